// The real host services and an unlocked vault in this process, on a real X server (a private Xvfb:
// only there does the host own the clipboard and take a copy off it) and a private system bus with
// logind: when the machine goes to sleep, the copied secret is off the clipboard before the sleep
// inhibitor is let go.

#include "channel/messenger.h"
#include "core/host/clipboard_guard.h"
#include "core/vault_controller.h"
#include "native/system_host.h"
#include "tests/native/private_bus.h"
#include "tests/native/x_server.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_host.h"
#include "tests/support/test_kdf.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cstdio>

using namespace ombrel;
using namespace ombrel::test;

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPassword = QStringLiteral("kata sandi utama 42");

} // namespace

class TestSleepWaitsForClear : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateBus> m_system;
    QDBusConnection m_systemTest{QString()};

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_SESSION_ID", "c1");
        m_system = std::make_unique<PrivateBus>(PrivateBus::Kind::system);
        QVERIFY2(m_system->isRunning(), qPrintable(m_system->error()));
        m_systemTest = m_system->connect();
        QVERIFY(m_system->startLogind(m_systemTest, {QStringLiteral("c1")}));
    }

    void cleanupTestCase()
    {
        m_systemTest = QDBusConnection(QString());
        m_system.reset();
    }

    void copiedSecretIsClearedBeforeTheInhibitorGoes()
    {
        QTemporaryDir dir;
        const QString path = dir.path();
        auto store = std::make_shared<VaultStore>([path] { return path; });
        auto clock = std::make_shared<FakeClock>();
        {
            VaultController seed(store, clock);
            seed.setKdfParamsFactory(&cheapKdf);
            await(seed.init());
            await(seed.create(kPassword));
        }

        channel::Messenger appEnd;
        channel::Messenger hostEnd;
        channel::connectLoopback(appEnd, hostEnd);
        SystemHost::Services services;
        services.clipboard = QGuiApplication::clipboard();
        ReconnectingBus systemBus(ReconnectingBus::atAddress(m_system->address()));
        services.systemBus = &systemBus;
        SystemHost host(&hostEnd, std::move(services));

        // The app's side as the App library wires it: the controller locks on "lock" and its guard
        // clears the copy through the host.
        const SystemBridge bridge(&appEnd);
        VaultController controller(store, clock);
        ClipboardGuard guard(bridge, std::make_shared<FakePlainClipboard>());
        controller.setSystemBridge(bridge);
        controller.setClipboardGuard(&guard);
        bridge.listenForLock([&] { controller.lock(); });
        await(controller.init());
        QVERIFY(await(controller.unlock(kPassword)));
        await(guard.copy(QStringLiteral("rahasia di papan klip")));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("rahasia di papan klip"));
        QTRY_VERIFY(host.lockObservers().holdsSleepInhibitor());

        QList<bool> heldWhenCleared;
        connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [&](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard && QGuiApplication::clipboard()->text().isEmpty())
                heldWhenCleared.append(host.lockObservers().holdsSleepInhibitor());
        });
        QVERIFY(emitFromMock(m_systemTest, kLogin1, kManagerPath, kManager, QStringLiteral("PrepareForSleep"),
                             QStringLiteral("b"), {true}));
        QTRY_VERIFY(!host.lockObservers().holdsSleepInhibitor());
        QCOMPARE(controller.status(), VaultStatus::locked);
        QTRY_VERIFY(!heldWhenCleared.isEmpty());
        QCOMPARE(heldWhenCleared.first(), true);
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
        // The host answers in order: once this clear (of a change count that is never current) is
        // answered, the lock's is too, and no call is left waiting when the channel goes. The guard's
        // own clearNow() would not ask the host again: after the lock it holds nothing to clear.
        await(bridge.clearSecret(-1));
    }
};

int main(int argc, char** argv)
{
    // A real X server: offscreen, the host never owns the clipboard and so never clears it.
    XServer server;
    if (server.display().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 1;
    }
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        TestSleepWaitsForClear test;
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tst_sleep_waits_for_clear.moc"
