#pragma once

#include "native/reconnecting_bus.h"
#include "tests/native/private_bus.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <memory>

namespace ombrel::test {

// fprintd on a private system bus (tests/native/fprintd_template.py), and the script calls the
// template offers. Everything ends with the object.
class MockFprintd {
public:
    // started false: the bus only, fprintd is not running on it.
    explicit MockFprintd(bool started = true);

    // False (see error()) when the bus or the mock did not start.
    [[nodiscard]] bool isRunning() const { return m_running; }
    [[nodiscard]] QString error() const { return m_bus.error(); }

    // A connection of its own for the code under test.
    [[nodiscard]] QDBusConnection connect() { return m_bus.connect(); }
    [[nodiscard]] const QString& address() const { return m_bus.address(); }
    // The bus as the host follows it (shared by whoever takes it; it outlives them in the test).
    [[nodiscard]] ReconnectingBus& link() { return *m_link; }
    // The bus restarts and fprintd comes back on it with no reader; false when either did not.
    bool restartBus();

    // The reader's path ("" on failure).
    QString addDevice(const QString& name, const QStringList& fingers);
    bool setEnrolledFingers(const QString& device, const QStringList& fingers);
    // VerifyStatus results sent after the next VerifyStart, up to the first that ends a verification.
    bool queueVerifyStatus(const QString& device, const QStringList& results);
    // Sends one VerifyStatus now.
    bool emitVerifyStatus(const QString& device, const QString& result, bool done);
    // Every later call of method on path fails with the D-Bus error name (empty: no longer).
    bool setError(const QString& path, const QString& method, const QString& error);
    [[nodiscard]] int callCount(const QString& path, const QString& method);
    // fprintd leaves the bus.
    bool vanish();

    // A call to the device as another client would make it; returns the error name, empty on success.
    QString callDevice(const QString& device, const QString& method, const QVariantList& arguments);

    static const QString managerPath;

private:
    PrivateBus m_bus{PrivateBus::Kind::system};
    std::unique_ptr<ReconnectingBus> m_link;
    QDBusConnection m_control{QString()};
    bool m_running = false;
};

} // namespace ombrel::test
