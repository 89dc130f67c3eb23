#include "native/login_keyring.h"

#include <QSysInfo>

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <memory>

namespace ombrel::login_keyring {

namespace {

const SecretSchema kSchema = {
    "app.ombrel.Ombrel.FingerprintKey",
    SECRET_SCHEMA_NONE,
    {{"machine", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

constexpr char kLabel[] = "ombrel fingerprint unlock";

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// A proxy to the Secret Service on the session bus, with its attributes for this computer's item.
struct Session {
    std::unique_ptr<GDBusConnection, GObjectUnref> bus;
    std::unique_ptr<SecretService, GObjectUnref> service;
    std::unique_ptr<GHashTable, HashTableUnref> attributes;
};

std::optional<Session> open()
{
    Session session;
    session.bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!session.bus)
        return std::nullopt;
    // GLib's shared session connection ends the process when the bus goes away; the window decides
    // for itself what a lost bus means.
    g_dbus_connection_set_exit_on_close(session.bus.get(), FALSE);
    GError* error = nullptr;
    session.service.reset(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    g_clear_error(&error);
    if (!session.service)
        return std::nullopt;
    QByteArray machine = QSysInfo::machineUniqueId();
    if (machine.isEmpty())
        machine = "unknown";
    session.attributes.reset(secret_attributes_build(&kSchema, "machine", machine.constData(), nullptr));
    return session;
}

Fetched lookup(const Session& session)
{
    GError* error = nullptr;
    const std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
        session.service.get(), &kSchema, session.attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error));
    if (error != nullptr) {
        g_error_free(error);
        return {};
    }
    if (!items)
        return {Status::missing, {}};
    auto* item = static_cast<SecretItem*>(items->data);
    // Found but still locked: the unlock prompt was dismissed or could not be shown. The secret is
    // there, so this is no reason to give the fingerprint key up.
    if (secret_item_get_locked(item))
        return {};
    const std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value)
        return {};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (length != kSecretSize)
        return {Status::missing, {}}; // not one this program wrote: a new one replaces it
    return {Status::found, QByteArray(bytes, static_cast<qsizetype>(length))};
}

} // namespace

Fetched fetch()
{
    const std::optional<Session> session = open();
    if (!session)
        return {};
    return lookup(*session);
}

Fetched fetchOrCreate()
{
    const std::optional<Session> session = open();
    if (!session)
        return {};
    Fetched fetched = lookup(*session);
    if (fetched.status != Status::missing)
        return fetched;

    QByteArray secret(kSecretSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), kSecretSize) != 1)
        return {};
    const std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.constData(), kSecretSize, "application/octet-stream"));
    GError* error = nullptr;
    const gboolean stored = secret_service_store_sync(session->service.get(), &kSchema, session->attributes.get(),
                                                      SECRET_COLLECTION_DEFAULT, kLabel, value.get(), nullptr, &error);
    g_clear_error(&error);
    if (!stored) {
        OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()));
        return {};
    }
    return {Status::found, std::move(secret)};
}

} // namespace ombrel::login_keyring
