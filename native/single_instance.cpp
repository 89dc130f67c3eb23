#include "native/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace ombrel {

namespace {

// A request longer than this without a newline is not one of ours.
constexpr qint64 kMaxRequest = 64;

constexpr auto kRetryInterval = std::chrono::milliseconds(50);

bool fromOurUser(qintptr descriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == geteuid();
}

QString systemError(const QString& what, const QString& path)
{
    return what + QStringLiteral(" ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

SingleInstance::SingleInstance(const QString& runtimeDirectory, const QString& dataDirectory, QObject* parent)
    : QObject(parent)
{
    if (!runtimeDirectory.isEmpty())
        m_folder = runtimeDirectory + QStringLiteral("/ombrel");
    // 128 bits of the hash keep directories apart and the socket's path well inside sun_path.
    const QByteArray key =
        QCryptographicHash::hash(canonicalDirectory(dataDirectory).toUtf8(), QCryptographicHash::Sha256).left(16);
    m_socketPath = m_folder + QStringLiteral("/") + QString::fromLatin1(key.toHex());
}

SingleInstance::~SingleInstance()
{
    // The server removes its socket file by path when it closes. It goes before the lock: once the lock
    // is free, a new primary may already have put its own socket at that path.
    delete m_server;
    m_server = nullptr;
    if (m_lockFd >= 0)
        close(m_lockFd);
}

SingleInstance::Start SingleInstance::start(std::chrono::milliseconds patience)
{
    if (!preparePrivateFolder())
        return Start::unguarded;
    const QDeadlineTimer deadline(patience);
    for (;;) {
        if (tryLock())
            return listen() ? Start::primary : Start::unguarded;
        if (!m_error.isEmpty())
            return Start::unguarded;
        if (sendActivate())
            return Start::handedOver;
        if (deadline.hasExpired())
            return Start::noAnswer;
        std::this_thread::sleep_for(kRetryInterval);
    }
}

QString SingleInstance::dataDirectory()
{
    const QString overridden = qEnvironmentVariable("OMBREL_DATA_DIR");
    if (!overridden.isEmpty())
        return overridden;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ombrel");
}

QString SingleInstance::canonicalDirectory(const QString& directory)
{
    // Walk up to the deepest part that exists, resolve that, and put the rest back as written.
    QString head = directory.isEmpty() ? QStringLiteral(".") : directory;
    QString tail;
    for (;;) {
        const QString canonical = QFileInfo(head).canonicalFilePath();
        if (!canonical.isEmpty())
            return QDir::cleanPath(canonical + tail);
        const qsizetype slash = head.lastIndexOf(u'/');
        if (slash < 0) {
            tail.prepend(QStringLiteral("/") + head);
            head = QStringLiteral(".");
        } else {
            tail.prepend(head.mid(slash));
            head = slash == 0 ? QStringLiteral("/") : head.left(slash);
        }
    }
}

bool SingleInstance::preparePrivateFolder()
{
    if (m_folder.isEmpty()) {
        m_error = QStringLiteral("no runtime directory");
        return false;
    }
    const QByteArray folder = QFile::encodeName(m_folder);
    if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        m_error = systemError(QStringLiteral("cannot create"), m_folder);
        return false;
    }
    struct stat status {};
    if (lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
        m_error = m_folder + QStringLiteral(" is not a folder of this user");
        return false;
    }
    // mkdir's mode passes through the umask, which may have left the owner without write access.
    if ((status.st_mode & 07777) != 0700 && chmod(folder.constData(), 0700) != 0) {
        m_error = systemError(QStringLiteral("cannot make private"), m_folder);
        return false;
    }
    return true;
}

bool SingleInstance::tryLock()
{
    const QString lockPath = m_socketPath + QStringLiteral(".lock");
    const int fd = open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = systemError(QStringLiteral("cannot open"), lockPath);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            m_error = systemError(QStringLiteral("cannot lock"), lockPath);
        close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

bool SingleInstance::listen()
{
    // Holding the lock, a socket file at the path is one a killed primary left behind.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        m_error = QStringLiteral("cannot listen on ") + m_socketPath + QStringLiteral(": ") + m_server->errorString();
        delete m_server;
        m_server = nullptr;
        // Without a socket the lock would only keep later ombrels waiting for an answer.
        close(m_lockFd);
        m_lockFd = -1;
        return false;
    }
    // Qt leaves the owner's execute bit on, which means nothing on a socket.
    chmod(QFile::encodeName(m_socketPath).constData(), 0600);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::sendActivate() const
{
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), path.size());
    // Non-blocking: a primary that is stopped with a full backlog makes connect fail, not hang.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const auto length = static_cast<ssize_t>(sizeof kActivate - 1);
    const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      send(fd, kActivate, length, MSG_NOSIGNAL) == length;
    close(fd);
    return sent;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!fromOurUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt reads no more than this from the kernel, so a peer cannot make the buffer grow.
        socket->setReadBufferSize(kMaxRequest);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void SingleInstance::readRequest(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= kMaxRequest) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    const QByteArray line = socket->readLine(kMaxRequest + 1);
    // One request per connection.
    socket->abort();
    socket->deleteLater();
    if (line == kActivate)
        Q_EMIT activationRequested();
}

} // namespace ombrel
