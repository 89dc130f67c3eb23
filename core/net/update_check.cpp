#include "core/net/update_check.h"

#include "core/base/json_text.h"
#include "core/net/http_get.h"
#include "core/vault/entry.h"

#include <QUrl>

#include <nlohmann/json.hpp>

namespace ombrel {

namespace {

// Deeper than any manifest; stops a hostile body from building an arbitrarily deep value.
constexpr int kMaxJsonDepth = 16;

// Absent and null are allowed; anything but a string is not.
bool isOptionalString(const Json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null() || found->is_string();
}

// Collects the manifest's top-level "version", "macos", "linux" and "notes" and reads past everything else; a
// member that is an object or an array is kept as an empty one, since only its type is looked at. A
// document of the whole body would cost time quadratic in its number of members (Json finds each
// member by a linear search): seconds for a body of the largest size read, on the thread of the event
// loop. As in a document, a member given twice counts with its last value.
class ManifestMembers final : public JsonScalarHandler {
public:
    [[nodiscard]] const Json& members() const { return m_members; }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return m_depth > 0 && open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override
    {
        m_slot = m_depth == 1 && (key == "version" || key == "macos" || key == "linux" || key == "notes")
                     ? &m_members[key]
                     : nullptr;
        return true;
    }

private:
    bool scalar(Json value) override
    {
        if (m_depth == 0)
            return false; // not an object
        if (m_slot)
            *m_slot = std::move(value);
        m_slot = nullptr;
        return true;
    }

    bool open(Json container)
    {
        if (m_slot)
            *m_slot = std::move(container);
        m_slot = nullptr;
        ++m_depth;
        return true;
    }

    bool close()
    {
        --m_depth;
        return true;
    }

    Json m_members = Json::object();
    Json* m_slot = nullptr; // where the next value goes; null: dropped
    int m_depth = 0;        // 1 inside the manifest object
};

bool isHttpsLink(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

} // namespace

std::optional<AppUpdate> updateFromManifest(const QByteArray& body, const QString& site, const QString& current)
{
    ManifestMembers members;
    if (!readJson(body, members, kMaxJsonDepth)) {
        return std::nullopt; // not JSON, nested too deeply or not an object
    }
    const Json& manifest = members.members();
    const auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string()) {
        return std::nullopt;
    }
    AppUpdate update{toQString(version->get<std::string>()), site + QStringLiteral("#download")};
    if (!isNewer(update.version, current) || !isOptionalString(manifest, "macos") ||
        !isOptionalString(manifest, "linux") || !isOptionalString(manifest, "notes")) {
        return std::nullopt;
    }
    // This is the Linux build: it offers the "linux" link and never the one for the macOS build.
    if (const auto link = manifest.find("linux"); link != manifest.end() && link->is_string()) {
        const QString linkText = toQString(link->get<std::string>());
        if (isHttpsLink(linkText)) {
            update.downloadUrl = linkText;
        }
    }
    return update;
}

QCoro::Task<std::optional<AppUpdate>> checkForUpdate(UpdateCheckOptions options)
{
    HttpGetRequest request;
    request.url = QUrl(options.site + QStringLiteral("/latest.json"));
    request.headers = {{"User-Agent", "ombrel"}};
    request.timeout = options.timeout;
    request.maxBodyBytes = options.maxBodyBytes;
    QByteArray body;
    try {
        // Named before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
        QCoro::Task<HttpGetResponse> fetching = httpGet(options.client, std::move(request));
        body = (co_await std::move(fetching)).body;
    } catch (...) {
        co_return std::nullopt;
    }
    co_return updateFromManifest(body, options.site, options.currentVersion);
}

} // namespace ombrel
