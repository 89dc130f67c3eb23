/*
 * Serves browsers over a local socket from the window's side. Bytes arrive in read, which cuts
 * them into length-prefixed JSON frames for handle; a connection starts in clear text, where it
 * can pair or say hello, and after a successful hello it has a cipher and handleSealed answers its
 * requests from the vault. The pairing store follows the vault: followVault opens it when a key is
 * available, and closes it, ends the sessions and drops a waiting pairing when there is none. A
 * pairing waits in m_pending until the user confirms or refuses it, or its connection ends.
 * Coroutines copy m_alive and check it after each wait before they touch the service again.
 */
#include "core/browser/browser_service.h"

#include "core/base/base64.h"
#include "core/base/json.h"
#include "core/base/random.h"
#include "core/base/worker.h"
#include "core/browser/site_match.h"
#include "core/tools/totp.h"
#include "core/vault_controller.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ombrel::browser {

namespace {

// Texts a browser names itself with are shown in the window: kept short and printable.
constexpr qsizetype kMaxBrowserName = 40;

// SO_PEERCRED has the kernel report who connected, so the answer does not rest on anything the
// peer sends.
bool fromOurUser(qintptr descriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == geteuid();
}

// Reads errno, so it has to be called before anything else can change it.
QString systemError(const QString& what, const QString& path)
{
    return what + u' ' + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// A missing member and one that is not a string both give none, so get never meets another type
// and cannot throw.
std::optional<std::string> textMember(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// None unless the decoded bytes have exactly the given size; code that takes fixed-size keys and
// nonces relies on this.
std::optional<QByteArray> bytesMember(const Json& object, const char* key, qsizetype size)
{
    const auto text = textMember(object, key);
    if (!text)
        return std::nullopt;
    auto bytes = decodeBase64(*text);
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return bytes;
}

QString qtext(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return {bytes.constData(), std::size_t(bytes.size())};
}

QByteArray dump(const Json& json)
{
    // Invalid UTF-8 is replaced; the default handler would throw on it.
    const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    return {text.data(), qsizetype(text.size())};
}

// Unprintable characters are dropped before they count towards the limit. Trimming comes last, so
// a name of spaces alone also ends up as "Browser".
QString browserName(const std::optional<std::string>& given)
{
    QString name;
    for (const QChar c : qtext(given.value_or(std::string())))
        if (c.isPrint() && name.size() < kMaxBrowserName)
            name.append(c);
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("Browser") : name;
}

// The entry's one-time-password secret as code settings, when it holds a usable one. The key stays
// in wiped memory in the window; only codes computed from it go to the browser.
std::optional<TotpSpec> totpOf(const Entry& entry)
{
    return entry.totp().isEmpty() ? std::nullopt : TotpSpec::parse(entry.totp()).spec;
}

} // namespace

BrowserService::BrowserService(VaultController* controller, std::shared_ptr<PairingStore> pairings, QObject* parent)
    : QObject(parent), m_controller(controller), m_pairings(std::move(pairings))
{
    // Both signals lead to the same function, which compares the current state instead of relying
    // on which one fired. The direct call covers a vault that is already unlocked.
    connect(controller, &VaultController::changed, this, &BrowserService::followVault);
    connect(controller, &VaultController::keyReplaced, this, &BrowserService::followVault);
    followVault();
}

// A coroutine still waiting holds its own reference to the flag, so it can read it after this
// object is gone and return without touching members.
BrowserService::~BrowserService()
{
    *m_alive = false;
    // Connections go with the server; the socket file goes before the lock (see SingleInstance).
    delete m_server;
    m_server = nullptr;
    if (m_lockFd >= 0)
        close(m_lockFd);
}

QString BrowserService::socketPath(const QString& runtimeDirectory)
{
    return runtimeDirectory + QStringLiteral("/ombrel/browser");
}

// Prepares the folder, takes the lock, and only then replaces the socket file. On failure it
// returns false with the reason in m_error, and the lock is released again if it was taken.
bool BrowserService::listen(const QString& runtimeDirectory)
{
    if (runtimeDirectory.isEmpty()) {
        m_error = QStringLiteral("no runtime directory");
        return false;
    }
    const QString folder = runtimeDirectory + QStringLiteral("/ombrel");
    const QByteArray folderName = QFile::encodeName(folder);
    // An existing folder is no error here; whether it is acceptable is decided by the check below.
    if (mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST) {
        m_error = systemError(QStringLiteral("cannot create"), folder);
        return false;
    }
    struct stat status {};
    // lstat does not follow links, so a symbolic link in the folder's place fails S_ISDIR. A
    // folder of ours with other permissions, such as 0755, is set to 0700 and fails only if that
    // is impossible.
    if (lstat(folderName.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
        ((status.st_mode & 07777) != 0700 && chmod(folderName.constData(), 0700) != 0)) {
        m_error = folder + QStringLiteral(" is not a private folder of this user");
        return false;
    }
    const QString path = socketPath(runtimeDirectory);
    const QString lockPath = path + QStringLiteral(".lock");
    // O_CLOEXEC keeps the descriptor out of programs started from here; an inherited copy would
    // hold the lock after this window has closed its own. O_NOFOLLOW fails on a symbolic link.
    const int fd = open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = systemError(QStringLiteral("cannot open"), lockPath);
        return false;
    }
    // Fails at once instead of waiting for the other window. The kernel drops the lock when its
    // holder ends, even if killed, so a leftover lock file blocks nobody.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = QStringLiteral("another window serves the browsers");
        close(fd);
        return false;
    }
    // Holding the lock, a socket file at the path is one a killed window left behind.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        m_error = QStringLiteral("cannot listen on ") + path + QStringLiteral(": ") + m_server->errorString();
        delete m_server;
        m_server = nullptr;
        close(fd);
        return false;
    }
    chmod(QFile::encodeName(path).constData(), 0600);
    // The descriptor stays open while the service runs, because closing it gives up the lock.
    m_lockFd = fd;
    connect(m_server, &QLocalServer::newConnection, this, &BrowserService::accept);
    return true;
}

// Brings the pairing store into line with the vault's present key. It can be called at any time
// and as often as needed; when store and key already agree, it changes nothing.
void BrowserService::followVault()
{
    if (!m_controller)
        return;
    const std::optional<SecureBytes> key = m_controller->derivedKey(PairingStore::kKeyPurpose);
    if (!key) {
        if (m_pairings->isOpen())
            m_pairings->close();
        endSessions();
        dropPending();
        return;
    }
    // A file read is already under way; openPairings calls back here when it ends, so a key change
    // in the meantime is not lost.
    if (m_opening)
        return;
    if (!m_pairings->isOpen())
        openPairings(*key);
    else if (!m_pairings->isOpenWith(*key))
        // The master password changed: the same pairings, sealed under the new vault key. A failed
        // write leaves them in memory; the next change writes them again.
        startDetached(m_pairings->reseal(*key));
}

// The key is taken by value because the caller's copy is gone once this coroutine has suspended.
QCoro::Task<> BrowserService::openPairings(SecureBytes key)
{
    auto alive = m_alive;
    m_opening = true;
    try {
        co_await m_pairings->open(std::move(key));
    } catch (const std::exception&) {
    }
    if (!*alive)
        co_return;
    // Cleared before the call below, which would otherwise return early and miss the change.
    m_opening = false;
    // The vault may have locked, or its key changed, while the file was read.
    followVault();
}

void BrowserService::accept()
{
    // Takes every waiting connection, since more than one may have queued up by the time this
    // runs.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!fromOurUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The entry in m_connections is what makes a socket live: read ignores a socket without
        // one.
        m_connections.emplace(socket, Connection{});
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // Erasing is harmless when refuse or endSessions has removed the entry already. The socket
        // is deleted later because this runs inside one of its own signals.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_connections.erase(socket);
            if (m_pending && m_pending->socket == socket)
                dropPending();
            socket->deleteLater();
        });
    }
}

void BrowserService::read(QLocalSocket* socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    Connection& connection = found->second;
    // The buffer holds at most one largest frame and its prefix. The loop below always leaves less
    // than that, so each round has room for at least one more byte.
    connection.buffer.append(socket->read(kMaxFrame + 4 - connection.buffer.size()));
    while (connection.buffer.size() >= 4) {
        quint32 length = 0;
        // The prefix is in the machine's byte order and counts only the JSON: a frame holding {}
        // has length 2 and takes 6 bytes. An oversized length is refused before its bytes are
        // collected.
        std::memcpy(&length, connection.buffer.constData(), sizeof length);
        if (length > kMaxFrame) {
            refuse(socket);
            return;
        }
        if (connection.buffer.size() < qsizetype(4 + length))
            break;
        const QByteArray frame = connection.buffer.mid(4, length);
        connection.buffer.remove(0, 4 + length);
        handle(socket, connection, frame);
        // Handling a frame may have erased this connection, which leaves the reference dangling,
        // so the map is asked before the buffer is used again.
        if (m_connections.find(socket) == m_connections.end() || socket->state() != QLocalSocket::ConnectedState)
            return;
    }
    // The size limit can leave bytes in the socket, and readyRead does not fire again for bytes
    // that have already arrived. Queueing the next round lets other events run in between; the
    // QPointer covers a socket deleted by then.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this, socket = QPointer<QLocalSocket>(socket)] {
                if (socket)
                    read(socket);
            },
            Qt::QueuedConnection);
}

// Answers one frame. Without a cipher it accepts front, hello and pair; with one it accepts only
// sealed frames, so a connection cannot go back to clear text. After refuse the connection
// reference is no longer valid, so each such path returns at once.
void BrowserService::handle(QLocalSocket* socket, Connection& connection, const QByteArray& frame)
{
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
    // ends in refuse.
    const Json message = Json::parse(frame.begin(), frame.end(), nullptr, false);
    const auto type = message.is_object() ? textMember(message, "type") : std::nullopt;
    if (!type) {
        refuse(socket);
        return;
    }
    if (connection.cipher) {
        const auto iv = bytesMember(message, "iv", kIvBytes);
        const auto data = textMember(message, "data");
        const auto sealed = data ? decodeBase64(*data) : std::nullopt;
        std::optional<QByteArray> request;
        if (*type == "sealed" && iv && sealed)
            request = connection.cipher->open(*iv, *sealed);
        if (!request) {
            refuse(socket);
            return;
        }
        handleSealed(socket, connection, *request);
        wipeByteArray(*request);
        return;
    }
    // Works without a pairing and with a locked vault.
    if (*type == "front") {
        Q_EMIT frontRequested();
        send(socket, dump({{"type", "ok"}}));
        return;
    }
    // Right after unlocking, the pairings may still be loading; until they are open, browsers are
    // told the vault is locked.
    const bool open = m_controller && m_controller->status() == VaultStatus::unlocked && m_pairings->isOpen();
    if (*type == "hello") {
        const auto profile = textMember(message, "profile");
        const auto nonce = bytesMember(message, "nonce", kNonceBytes);
        if (!nonce) {
            refuse(socket);
            return;
        }
        // A locked or notPaired answer leaves the connection open and without a cipher, so the
        // browser can send another hello on it.
        if (!open) {
            send(socket, dump({{"type", "state"}, {"state", "locked"}}));
            return;
        }
        const Pairing* pairing = profile ? m_pairings->find(qtext(*profile)) : nullptr;
        if (!pairing) {
            send(socket, dump({{"type", "state"}, {"state", "notPaired"}}));
            return;
        }
        const QByteArray windowNonce = randomBytes(kNonceBytes);
        connection.cipher.emplace(pairing->key, *nonce, windowNonce, SessionCipher::Side::window);
        connection.profile = pairing->id;
        // Sent in clear text, as the browser needs this nonce to derive the session keys. The
        // profile kept above lets endSessions find the connection when its pairing is revoked.
        send(socket, dump({{"type", "hello"}, {"nonce", encodeBase64(windowNonce)}}));
        return;
    }
    if (*type == "pair") {
        const auto publicKey = bytesMember(message, "publicKey", kPublicKeyBytes);
        if (!open) {
            send(socket, dump({{"type", "state"}, {"state", "locked"}}));
            return;
        }
        if (!publicKey) {
            refuse(socket);
            return;
        }
        if (m_pending) {
            // One pairing at a time: a second popup does not replace the code on screen.
            send(socket, dump({{"type", "pairRefused"}}));
            return;
        }
        KeyPair own = KeyPair::generate();
        const std::optional<SecureBytes> shared = sharedSecret(own.secretKey, *publicKey);
        if (!shared) {
            refuse(socket);
            return;
        }
        // Nothing is stored yet. The browser receives only our public key and has to work out the
        // code itself, which is what makes comparing the two screens meaningful.
        m_pending = PendingPairing{socket, derivePairing(*shared, *publicKey, own.publicKey),
                                   browserName(textMember(message, "name"))};
        send(socket, dump({{"type", "pairing"}, {"publicKey", encodeBase64(own.publicKey)}}));
        Q_EMIT pairingRequested();
        return;
    }
    refuse(socket);
}

// Needs a connection whose cipher is set. A request with a type gets a sealed answer even if the
// type is unknown; one without a type ends the connection.
void BrowserService::handleSealed(QLocalSocket* socket, Connection& connection, const QByteArray& request)
{
    const Json message = Json::parse(request.begin(), request.end(), nullptr, false);
    const auto type = message.is_object() ? textMember(message, "type") : std::nullopt;
    Json answer;
    if (!type) {
        refuse(socket);
        return;
    }
    if (*type == "state") {
        answer = {{"type", "state"}, {"state", "unlocked"}};
    } else if (*type == "front") {
        Q_EMIT frontRequested();
        answer = {{"type", "ok"}};
    } else if (*type == "logins" || *type == "fill" || *type == "code") {
        const QString url = qtext(textMember(message, "url").value_or(std::string()));
        // All three requests see only entries that match the given address, so a fill or code
        // request with the id of another site's entry gets noMatch.
        const QList<Entry> matches = SiteMatch::matching(m_controller->entries(), url);
        if (*type == "logins") {
            Json logins = Json::array();
            // The list carries no passwords and only says whether a code is available; a password
            // takes a separate fill request.
            for (qsizetype i = 0; i < matches.size() && i < kMaxLogins; ++i)
                logins.push_back({{"id", utf8(matches[i].id())},
                                  {"title", utf8(matches[i].title())},
                                  {"username", utf8(matches[i].username())},
                                  {"totp", totpOf(matches[i]).has_value()}});
            answer = {{"type", "logins"}, {"logins", std::move(logins)}};
        } else {
            const QString id = qtext(textMember(message, "id").value_or(std::string()));
            // Stays the answer when no matching entry has the id, or when a code is asked of an
            // entry without a usable secret.
            answer = {{"type", "noMatch"}};
            for (const Entry& entry : matches) {
                if (entry.id() != id)
                    continue;
                if (*type == "fill") {
                    answer = {
                        {"type", "fill"}, {"username", utf8(entry.username())}, {"password", utf8(entry.password())}};
                } else if (const std::optional<TotpSpec> spec = totpOf(entry)) {
                    const TotpCode code = totpAt(*spec, m_controller->now());
                    answer = {{"type", "code"}, {"code", utf8(code.code)}, {"secondsLeft", code.secondsLeft}};
                }
            }
        }
    } else {
        answer = {{"type", "unknown"}};
    }
    // The text may hold a password, so this buffer is wiped as soon as the sealed copy exists.
    QByteArray plain = dump(answer);
    const SessionCipher::Box box = connection.cipher->seal(plain);
    wipeByteArray(plain);
    send(socket, dump({{"type", "sealed"}, {"iv", encodeBase64(box.iv)}, {"data", encodeBase64(box.data)}}));
}

// Writes the layout that read expects: {"type":"ok"} has 13 bytes and goes out as 17.
void BrowserService::send(QLocalSocket* socket, const QByteArray& json)
{
    const auto length = quint32(json.size());
    QByteArray frame(sizeof length, Qt::Uninitialized);
    std::memcpy(frame.data(), &length, sizeof length);
    socket->write(frame + json);
}

// Ends a connection after a bad message. The answer is in clear text even if a session was
// running. Erasing the entry stops the loop in read, and callers must not use their connection
// reference afterwards.
void BrowserService::refuse(QLocalSocket* socket)
{
    send(socket, dump({{"type", "refused"}}));
    socket->flush();
    m_connections.erase(socket);
    if (m_pending && m_pending->socket == socket)
        dropPending();
    socket->disconnectFromServer();
}

// An empty profile ends every session; otherwise only those of that pairing end. Connections
// without a cipher are left alone.
void BrowserService::endSessions(const QString& profile)
{
    // Collected first because erasing entries, here or in the disconnected handler, would
    // invalidate the iterator of a running loop over the map.
    std::vector<QLocalSocket*> ending;
    for (auto& [socket, connection] : m_connections)
        if (connection.cipher && (profile.isEmpty() || connection.profile == profile))
            ending.push_back(socket);
    for (QLocalSocket* socket : ending) {
        m_connections.erase(socket);
        socket->disconnectFromServer();
    }
}

// Does nothing, and emits nothing, when no pairing is waiting.
void BrowserService::dropPending()
{
    if (!m_pending)
        return;
    if (m_pending->socket) {
        send(m_pending->socket, dump({{"type", "pairRefused"}}));
        m_pending->socket->disconnectFromServer();
    }
    m_pending.reset();
    Q_EMIT pairingEnded();
}

void BrowserService::confirmPairing()
{
    if (!m_pending || !m_pairings->isOpen())
        return;
    // Taken out of m_pending before the store is written, so a second confirmation finds nothing
    // and a browser that disconnects meanwhile does not count as a dropped pairing.
    PendingPairing pending = std::move(*m_pending);
    m_pending.reset();
    Q_EMIT pairingEnded();
    storePairing(std::move(pending));
}

QCoro::Task<> BrowserService::storePairing(PendingPairing pending)
{
    auto alive = m_alive;
    // 16 random bytes become an id of 32 hex digits, which the browser later sends as its profile
    // in hello.
    Pairing pairing{QString::fromLatin1(randomBytes(16).toHex()), pending.browser, pending.secrets.key,
                    m_controller ? m_controller->now() : 0};
    // Copied now because the pairing is moved into the store before the answer needs its id.
    const QString id = pairing.id;
    bool stored = true;
    try {
        co_await m_pairings->add(std::move(pairing));
    } catch (const std::exception&) {
        stored = false;
    }
    // If the browser has gone by now, the pairing stays stored and there is nobody to tell.
    if (!*alive || !pending.socket)
        co_return;
    send(pending.socket, stored ? dump({{"type", "paired"}, {"profile", utf8(id)}}) : dump({{"type", "pairRefused"}}));
    pending.socket->disconnectFromServer();
}

void BrowserService::refusePairing()
{
    dropPending();
}

QCoro::Task<> BrowserService::revoke(QString id)
{
    // Sessions end before the store is written, so the browser is cut off without waiting for the
    // file. The id is used here first because the next line moves it away.
    endSessions(id);
    co_await m_pairings->revoke(std::move(id));
}

} // namespace ombrel::browser
