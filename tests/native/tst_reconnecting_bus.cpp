// The bus connection that follows its bus: a bus that is not there yet is reached once it is, after
// failed tries; a bus that restarts is let go and reached again on a connection of its own. (The lock
// observers and fprintd over a restarting bus are in their own tests.)

#include "native/reconnecting_bus.h"
#include "tests/native/private_bus.h"

#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace ombrel;
using namespace ombrel::test;

namespace {

// Mocks and a restarted daemon may be slow to come up on a loaded machine.
constexpr int kComeback = 30000;

const ReconnectingBus::Options kQuick{std::chrono::seconds(2), std::chrono::milliseconds(50),
                                      std::chrono::milliseconds(400)};

} // namespace

class TestReconnectingBus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void busThatComesLaterIsReached()
    {
        std::unique_ptr<PrivateBus> bus;
        int tries = 0;
        ReconnectingBus link(
            [&](const QString& name) {
                ++tries;
                return QDBusConnection::connectToBus(bus ? bus->address() : QStringLiteral("unix:path=/nonexistent"),
                                                     name);
            },
            kQuick);
        QSignalSpy connected(&link, &ReconnectingBus::connected);
        QSignalSpy lost(&link, &ReconnectingBus::disconnected);
        QVERIFY(!link.isConnected());
        QTRY_VERIFY(tries >= 3);
        QCOMPARE(connected.size(), 0);

        bus = std::make_unique<PrivateBus>(PrivateBus::Kind::system);
        QVERIFY2(bus->isRunning(), qPrintable(bus->error()));
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, kComeback);
        QVERIFY(link.isConnected());
        QVERIFY(link.connection().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")));
        QCOMPARE(lost.size(), 0);
    }

    void restartedBusIsReachedOnANewConnection()
    {
        PrivateBus bus(PrivateBus::Kind::system);
        QVERIFY2(bus.isRunning(), qPrintable(bus.error()));
        ReconnectingBus link(ReconnectingBus::atAddress(bus.address()), kQuick);
        QVERIFY(link.isConnected());
        const QDBusConnection first = link.connection();
        QSignalSpy connected(&link, &ReconnectingBus::connected);
        QSignalSpy lost(&link, &ReconnectingBus::disconnected);

        QVERIFY2(bus.restart(), qPrintable(bus.error()));
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kComeback);
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, kComeback);
        QVERIFY(link.isConnected());
        QVERIFY(link.connection().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")));
        // The dead connection was let go: its name no longer finds it.
        QVERIFY(!QDBusConnection(first.name()).isConnected());
        QTest::qWait(200);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(connected.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestReconnectingBus)
#include "tst_reconnecting_bus.moc"
