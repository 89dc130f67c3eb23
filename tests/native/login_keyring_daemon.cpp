/*
 * Runs gnome-keyring-daemon as a child process on a private session bus for as long as the object
 * lives. The constructor exports the bus address, prepares the folders and makes the first start;
 * stop() and start() can then alternate on the same keyring files, and wipe() deletes them in
 * between. Both directions poll the bus for the service name, since the process state alone does
 * not show whether the service can be reached. A successful start leaves an earlier m_error in
 * place, so isRunning() tells the state, not an empty error().
 */
#include "tests/native/login_keyring_daemon.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

namespace ombrel::test {

namespace {

const QString kService = QStringLiteral("org.freedesktop.secrets");

} // namespace

LoginKeyringDaemon::LoginKeyringDaemon() : m_bus(PrivateBus::Kind::session)
{
    if (!m_bus.isRunning()) {
        m_error = m_bus.error();
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
    // The XDG rules want the runtime folder open to its owner alone (mode 0700), while mkpath
    // leaves the mode to the umask.
    QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    (void)start();
}

LoginKeyringDaemon::~LoginKeyringDaemon()
{
    // Runs while m_bus is still alive, since members are destroyed only after this body and stop()
    // needs the bus.
    stop();
}

bool LoginKeyringDaemon::start()
{
    if (isRunning())
        return true;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --unlock reads the login password from standard input and creates the login keyring under it
    // when there is none.
    m_daemon.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                                            QStringLiteral("--components=secrets")});
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start: ") + m_daemon.errorString();
        return false;
    }
    // Written out now: the wait below runs no event loop that would write it later.
    m_daemon.write("login password");
    m_daemon.waitForBytesWritten(5000);
    m_daemon.closeWriteChannel();
    QDBusConnection bus = m_bus.connect();
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && isRunning()) {
        if (bus.interface()->isServiceRegistered(kService))
            return true;
        QThread::msleep(50);
    }
    // Composed before stop(), which would change the state and exit code reported here.
    m_error = QStringLiteral("gnome-keyring-daemon did not serve %1 (%2, exit code %3)")
                  .arg(kService, isRunning() ? QStringLiteral("running") : QStringLiteral("ended"))
                  .arg(m_daemon.exitCode());
    // A daemon left running without its name would make the next start() return true at once.
    stop();
    return false;
}

void LoginKeyringDaemon::stop()
{
    // Also covers a bus that never came up: no connection to it is tried.
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(10000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    // The name is released with the connection; wait for the bus to have seen it go.
    QDBusConnection bus = m_bus.connect();
    // Without this wait, a start() right after could take the old owner's name for the new
    // daemon's.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && bus.interface()->isServiceRegistered(kService))
        QThread::msleep(50);
}

bool LoginKeyringDaemon::wipe()
{
    // The daemon must be gone before its files are, or it could write them again.
    stop();
    QDir(m_dir.filePath(QStringLiteral("data"))).removeRecursively();
    return start();
}

} // namespace ombrel::test
