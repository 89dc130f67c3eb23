#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace ombrel::test {

// A dbus-daemon of the test's own, standing in for the system or the session bus, with an allow-all
// policy, and python3-dbusmock services on it. Everything it started ends with it.
class PrivateBus {
public:
    enum class Kind { system, session };

    explicit PrivateBus(Kind kind);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // False (see error()) when dbus-daemon could not be started.
    [[nodiscard]] bool isRunning() const { return !m_address.isEmpty(); }
    [[nodiscard]] const QString& error() const { return m_error; }
    // Where the bus listens ("unix:path=..."); the same after restart().
    [[nodiscard]] const QString& address() const { return m_address; }

    // A new connection of the test's own to this bus (each call a separate one, with its own name).
    [[nodiscard]] QDBusConnection connect();

    // Starts `python3 -m dbusmock <arguments>` on this bus and waits until it owns service.
    // False when it did not appear within 20 s.
    bool startMock(const QStringList& arguments, const QString& service);
    // Starts dbusmock's logind template on this bus (through control, a connection to it) with one
    // session of this user per id, all on seat0. False when logind did not appear or a session could
    // not be added.
    bool startLogind(QDBusConnection control, const QStringList& sessionIds);
    // Ends every mock started so far and waits until service has no owner; false when it still has one
    // after 20 s.
    bool stopMocks(const QString& service);
    // The bus goes as a crashed daemon does (SIGKILL), with every mock on it, and a new daemon then
    // listens on the same address. Connections made before are dead; mocks must be started again.
    // False (see error()) when the new daemon did not start.
    bool restart();

private:
    bool startDaemon();
    void endMocks();
    void endDaemon();

    Kind m_kind;
    QTemporaryDir m_dir;
    QString m_config;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    std::vector<std::unique_ptr<QProcess>> m_mocks;
    QStringList m_connections;
};

// Calls a method of the org.freedesktop.DBus.Mock interface (or another) and waits for the reply;
// throws nothing, returns the reply message (check its type).
QDBusMessage callMock(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments = {});

// Has the mock object at path emit a signal: EmitSignal(interface, name, signature, arguments).
bool emitFromMock(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                  const QString& name, const QString& signature, const QVariantList& arguments);

} // namespace ombrel::test
