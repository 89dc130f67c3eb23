#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

namespace ombrel {

// Owns the connection to one bus and makes a new one after the bus has gone away (its daemon
// restarted). QtDBus never reconnects a connection: QDBusConnection::systemBus() stays dead for the
// rest of the run, and every subscription and service watcher on it with it.
//
// Each connection is a named one made by the factory under a name of its own. The loss is noticed at
// once through the bus library's local Disconnected signal, and in any case by a check of
// isConnected() every Options::check. Then the dead connection is let go (disconnectFromBus),
// disconnected() is emitted, and new connections are tried after Options::firstRetry, each wait twice
// the one before, up to Options::maxRetry, until one connects; connected() follows. A bus that is not
// there when this object is made is tried in the same way.
//
// Users take connection() when they need it (an earlier copy may be dead by then) and, on
// connected(), subscribe to their signals again and ask their services again: nothing of theirs
// carries over to the new connection. Main thread only; must outlive its users.
class ReconnectingBus : public QObject {
    Q_OBJECT

public:
    // Connects to the bus under the given connection name; the result may be not connected.
    using Factory = std::function<QDBusConnection(const QString& name)>;

    struct Options {
        std::chrono::milliseconds check{2000};
        std::chrono::milliseconds firstRetry{500};
        std::chrono::milliseconds maxRetry{30000};
    };

    // Makes the first connection now.
    ReconnectingBus(Factory factory, Options options, QObject* parent = nullptr);
    explicit ReconnectingBus(Factory factory, QObject* parent = nullptr);
    ~ReconnectingBus() override;

    // The system bus, where DBUS_SYSTEM_BUS_ADDRESS or the default socket says it is.
    [[nodiscard]] static Factory systemBus();
    // The bus at a fixed address (e.g. "unix:path=/run/dbus/system_bus_socket").
    [[nodiscard]] static Factory atAddress(QString address);

    // The connection made last: connected, or dead until connected() is emitted.
    [[nodiscard]] QDBusConnection connection() const { return m_connection; }
    [[nodiscard]] bool isConnected() const { return m_connection.isConnected(); }

Q_SIGNALS:
    // The connection was lost; connection() is the dead one until connected().
    void disconnected();
    // A new connection is up (not emitted for one made connected in the constructor).
    void connected();

private Q_SLOTS:
    void check();

private:
    // Makes a new connection; false (and it is let go) when it did not connect.
    bool tryConnect();
    void retry();

    Factory m_factory;
    Options m_options;
    QDBusConnection m_connection{QString()};
    QTimer m_check;
    QTimer m_retry;
    std::chrono::milliseconds m_nextRetry;
};

} // namespace ombrel
