/*
 * Keeps the list of paired browsers in memory while a file key is held and mirrors it to one
 * sealed file. A read or a change runs on the UI thread, with the file work handed to a worker
 * through lambdas that own copies of what they need. The open call must come first, since adding,
 * revoking and resealing throw without a key. Each of those alters memory, then goes through the
 * one save loop, which merges what another process wrote before replacing the file. After each
 * wait the code checks again that the object still exists.
 */
#include "core/browser/pairing_store.h"

#include "core/base/base64.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "core/base/worker.h"
#include "core/vault/crypto.h"

#include <QFileInfo>

namespace ombrel::browser {

namespace {

// Both are written into the file in the clear and compared on reading, so changing either makes
// existing files read as an empty list.
constexpr char kFormat[] = "ombrel-browsers";
constexpr int kVersion = 1;

// The length comes from the UTF-8 bytes, not from the QString: "é" is one QChar but two bytes.
std::string text(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    return {utf8.constData(), std::size_t(utf8.size())};
}

QString qtext(const Json& value)
{
    const auto& s = value.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Gives none for a missing or non-string member instead of throwing, so that a damaged file can be
// rejected as a whole.
std::optional<QByteArray> member64(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return decodeBase64(it->get_ref<const std::string&>());
}

} // namespace

PairingStore::PairingStore(std::shared_ptr<VaultStore> vault, std::shared_ptr<FileSystem> fileSystem, QObject* parent)
    : QObject(parent), m_vault(std::move(vault)), m_fileSystem(std::move(fileSystem))
{
}

// Coroutines that are still suspended hold their own reference to this flag and read it on
// resuming, before they touch a member.
PairingStore::~PairingStore()
{
    *m_alive = false;
}

QString PairingStore::path() const
{
    const QString computer = m_vault->computer();
    const QString name = computer.isEmpty() ? QStringLiteral("browsers.tavo")
                                            : QStringLiteral("browsers-") + computer + QStringLiteral(".tavo");
    return m_vault->directory() + u'/' + name;
}

// The pointer goes into m_pairings and is good only until that list next changes, so don't hold it
// across a co_await.
const Pairing* PairingStore::find(const QString& id) const
{
    for (const Pairing& pairing : m_pairings)
        if (pairing.id == id)
            return &pairing;
    return nullptr;
}

QCoro::Task<> PairingStore::open(SecureBytes fileKey)
{
    auto alive = m_alive;
    auto fs = m_fileSystem;
    // The path is computed here, on the calling thread; the worker gets copies and never reaches
    // this object.
    auto work = [fs, path = path()]() -> std::pair<QByteArray, std::optional<FileStamp>> {
        if (!fs->exists(path))
            return {};
        FileStamp stamp;
        QByteArray bytes = fs->readAll(path, kMaxFileBytes, &stamp);
        return {std::move(bytes), stamp};
    };
    auto [bytes, stamp] = co_await runOnWorker(std::move(work));
    if (!*alive)
        co_return;
    // Empty bytes stand for a missing file as well as an empty one, and neither is passed on for
    // parsing.
    std::optional<QList<Pairing>> read = bytes.isEmpty() ? QList<Pairing>() : fromBytes(bytes, fileKey);
    m_pairings = read.value_or(QList<Pairing>());
    // The stamp is kept even when the contents did not open, so the next save does not take that
    // same file for someone else's write. With no file it is none, and a file that appears later
    // does count as foreign.
    m_stamp = stamp;
    m_revoked.clear();
    m_fileKey = std::move(fileKey);
    Q_EMIT changed();
}

void PairingStore::close()
{
    m_fileKey.reset();
    m_pairings.clear(); // each key is a SecureBytes: wiped as it goes
    m_revoked.clear();
    Q_EMIT changed();
}

QCoro::Task<> PairingStore::add(Pairing pairing)
{
    if (!m_fileKey)
        throw Error("The browser pairings are closed");
    // An id that is paired again must stop counting as revoked.
    m_revoked.remove(pairing.id);
    for (Pairing& existing : m_pairings) {
        if (existing.id == pairing.id) {
            // Replacing in place keeps the pairing's position. The function returns straight after
            // the save, because the list may have changed during the wait and the loop could not
            // go on over it.
            existing = std::move(pairing);
            Q_EMIT changed();
            co_await save();
            co_return;
        }
    }
    m_pairings.append(std::move(pairing));
    Q_EMIT changed();
    co_await save();
}

QCoro::Task<> PairingStore::revoke(QString id)
{
    if (!m_fileKey)
        throw Error("The browser pairings are closed");
    m_pairings.removeIf([&id](const Pairing& pairing) { return pairing.id == id; });
    // Remembered so that the merge in save() does not bring the pairing back from a file another
    // process wrote.
    m_revoked.insert(id);
    Q_EMIT changed();
    co_await save();
}

QCoro::Task<> PairingStore::reseal(SecureBytes fileKey)
{
    if (!m_fileKey)
        throw Error("The browser pairings are closed");
    // The list itself stays the same, so changed() is not emitted; the save reads the new key from
    // the member.
    m_fileKey = std::move(fileKey);
    co_await save();
}

QCoro::Task<> PairingStore::save()
{
    // One write at a time: a change made while one runs is picked up by its next round.
    if (m_writing) {
        m_again = true;
        co_return;
    }
    m_writing = true;
    auto alive = m_alive;
    auto fs = m_fileSystem;
    // The store's own coroutine resumes into it after its worker: held here, it outlives this object.
    auto vault = m_vault;
    const QString file = path();
    const QString dir = QFileInfo(file).absolutePath();
    try {
        do {
            m_again = false;
            // Checked in every round, since close() may have run during a wait and there is then
            // nothing to seal with.
            if (!m_fileKey)
                break;
            const VaultStore::WriteLock lock = co_await vault->lockForWriting();
            if (!*alive)
                co_return;
            auto look = [fs, file]() -> std::pair<QByteArray, std::optional<FileStamp>> {
                const std::optional<FileStamp> stamp = fs->stamp(file);
                if (!stamp)
                    return {};
                FileStamp read;
                QByteArray bytes = fs->readAll(file, kMaxFileBytes, &read);
                return {std::move(bytes), read};
            };
            auto [theirs, theirStamp] = co_await runOnWorker(std::move(look));
            if (!*alive)
                co_return;
            if (!m_fileKey)
                break;
            // No stamp means the file is gone, so there is nothing to merge and the write creates
            // it.
            if (theirStamp && theirStamp != m_stamp) {
                // Someone else wrote the file since: keep what they paired that we did not revoke.
                if (auto others = fromBytes(theirs, *m_fileKey)) {
                    // With A and B here, C revoked, and A, C and D in the file, only D is appended
                    // and the result is A, B, D.
                    for (Pairing& other : *others)
                        if (!find(other.id) && !m_revoked.contains(other.id))
                            m_pairings.append(std::move(other));
                }
            }
            wipeByteArray(theirs);
            // The list is sealed here, before the worker starts, so a later change or close()
            // cannot affect the bytes being written.
            auto write = [fs, file, dir, bytes = toBytes(m_pairings, *m_fileKey)] {
                const QString temp = file + QStringLiteral(".tmp");
                fs->makeDirectories(dir);
                try {
                    fs->writeDurably(temp, bytes);
                    fs->rename(temp, file);
                } catch (...) {
                    // A failed clean-up is swallowed so that the caller gets the error of the
                    // write itself.
                    try {
                        fs->remove(temp);
                    } catch (...) {
                    }
                    throw;
                }
                fs->syncDirectory(dir);
                return fs->stamp(file);
            };
            const std::optional<FileStamp> written = co_await runOnWorker(std::move(write));
            if (!*alive)
                co_return;
            // Recording our own write's stamp keeps the next round from treating it as foreign.
            m_stamp = written;
        } while (m_again);
    } catch (...) {
        // Left set, it would make every later save only ask for another round that nobody runs.
        if (*alive)
            m_writing = false;
        throw;
    }
    m_writing = false;
}

QByteArray PairingStore::toBytes(const QList<Pairing>& pairings, const SecureBytes& fileKey)
{
    Json list = Json::array();
    for (const Pairing& pairing : pairings)
        list.push_back({{"id", text(pairing.id)},
                        {"name", text(pairing.name)},
                        {"key", encodeBase64(pairing.key.toByteArray())},
                        {"createdAt", pairing.createdAt}});
    std::string plain = Json{{"pairings", std::move(list)}}.dump();
    const Sealed sealed = VaultCrypto::seal(fileKey, QByteArrayView(plain.data(), qsizetype(plain.size())));
    // The plain JSON holds every pairing key in Base64, so it is overwritten once sealed.
    explicit_bzero(plain.data(), plain.size());
    const Json file{{"format", kFormat},
                    {"version", kVersion},
                    {"nonce", encodeBase64(sealed.nonce)},
                    {"cipherText", encodeBase64(sealed.cipherText)},
                    {"mac", encodeBase64(sealed.mac)}};
    const std::string out = file.dump();
    return QByteArray(out.data(), qsizetype(out.size()));
}

std::optional<QList<Pairing>> PairingStore::fromBytes(QByteArrayView bytes, const SecureBytes& fileKey)
{
    // With exceptions off, malformed text gives a discarded value, which the object check below
    // turns away.
    const Json file = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!file.is_object() || file.value("format", std::string()) != kFormat || file.value("version", 0) != kVersion)
        return std::nullopt;
    auto nonce = member64(file, "nonce");
    auto cipherText = member64(file, "cipherText");
    auto mac = member64(file, "mac");
    if (!nonce || !cipherText || !mac || nonce->size() != Sealed::kNonceBytes || mac->size() != Sealed::kTagBytes)
        return std::nullopt;
    QByteArray plain;
    try {
        plain = VaultCrypto::open(fileKey, Sealed{*nonce, *cipherText, *mac});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    Json document = Json::parse(plain.begin(), plain.end(), nullptr, false);
    wipeByteArray(plain);
    QList<Pairing> pairings;
    const auto list = document.is_object() ? document.find("pairings") : document.end();
    if (list == document.end() || !list->is_array())
        return std::nullopt;
    // One malformed pairing rejects the whole list; no partial list is returned.
    for (Json& item : *list) {
        if (!item.is_object() || !item.contains("id") || !item["id"].is_string() || !item.contains("name") ||
            !item["name"].is_string() || !item.contains("createdAt") || !item["createdAt"].is_number_integer())
            return std::nullopt;
        auto key = member64(item, "key");
        if (!key || key->size() != 32)
            return std::nullopt;
        pairings.append(
            Pairing{qtext(item["id"]), qtext(item["name"]), SecureBytes(*key), item["createdAt"].get<Micros>()});
        wipeByteArray(*key);
        // The decoded text of the key is overwritten in the document before it goes.
        auto& encoded = item["key"].get_ref<std::string&>();
        explicit_bzero(encoded.data(), encoded.size());
    }
    return pairings;
}

} // namespace ombrel::browser
