#pragma once

#include "tests/native/private_bus.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace ombrel::test {

// A login keyring for the test: gnome-keyring-daemon serving the Secret Service on a session bus of
// the test's own, its keyring files in a temporary folder, unlocked with a fixed password.
//
// The constructor points this process's session bus (DBUS_SESSION_BUS_ADDRESS) at that bus, so it
// must run before anything in the process opens the session bus, and only once per process: GLib
// keeps the first session connection for the life of the process.
class LoginKeyringDaemon {
public:
    LoginKeyringDaemon();
    ~LoginKeyringDaemon();
    LoginKeyringDaemon(const LoginKeyringDaemon&) = delete;
    LoginKeyringDaemon& operator=(const LoginKeyringDaemon&) = delete;

    // False (see error()) when the bus or the daemon could not be started.
    [[nodiscard]] bool isRunning() const { return m_daemon.state() == QProcess::Running; }
    [[nodiscard]] const QString& error() const { return m_error; }

    // Starts the daemon on the kept keyring files; true once it owns the Secret Service's name.
    bool start();
    // Ends the daemon: the bus stays, with nobody serving the Secret Service.
    void stop();
    // A keyring that lost everything: the daemon starts again on a fresh login keyring.
    bool wipe();

private:
    PrivateBus m_bus;
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_error;
};

} // namespace ombrel::test
