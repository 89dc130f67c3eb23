// The App library in this process, served by the real host services over the system channel, with
// logind on a private system bus: sleep locks an unlocked vault on screen, a lock that arrives while
// an unlock is still deriving its key ends locked, and copies go through the host's clipboard.

#include "channel/messenger.h"
#include "core/host/clipboard_guard.h"
#include "core/vault_controller.h"
#include "main/app_start.h"
#include "main/root_model.h"
#include "native/system_host.h"
#include "tests/native/private_bus.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_host.h"
#include "tests/support/shown_window.h"
#include "tests/support/test_kdf.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace ombrel;
using namespace ombrel::test;

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPassword = QStringLiteral("kata sandi utama 42");

} // namespace

class TestHostLockEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateBus> m_system;
    std::unique_ptr<ReconnectingBus> m_systemLink;
    QDBusConnection m_systemTest{QString()};

    // A vault in a directory of its own, created under kPassword with the given derivation cost.
    struct Vault {
        QTemporaryDir dir;
        std::shared_ptr<VaultStore> store;
        std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

        explicit Vault(const std::function<KdfParams()>& kdf)
        {
            const QString path = dir.path();
            store = std::make_shared<VaultStore>([path] { return path; });
            VaultController seed(store, clock);
            seed.setKdfParamsFactory(kdf);
            await(seed.init());
            await(seed.create(kPassword));
        }
    };

    // The two ends of the system channel, the host's served by the real host services.
    struct Channel {
        channel::Messenger appEnd;
        channel::Messenger hostEnd;
        std::unique_ptr<SystemHost> host;

        explicit Channel(ReconnectingBus* systemBus)
        {
            channel::connectLoopback(appEnd, hostEnd);
            SystemHost::Services services;
            services.clipboard = QGuiApplication::clipboard();
            services.systemBus = systemBus;
            host = std::make_unique<SystemHost>(&hostEnd, std::move(services));
        }
    };

    bool sleepNow()
    {
        return emitFromMock(m_systemTest, kLogin1, kManagerPath, kManager, QStringLiteral("PrepareForSleep"),
                            QStringLiteral("b"), {true});
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_SESSION_ID", "c1");
        m_system = std::make_unique<PrivateBus>(PrivateBus::Kind::system);
        QVERIFY2(m_system->isRunning(), qPrintable(m_system->error()));
        m_systemTest = m_system->connect();
        QVERIFY(m_system->startLogind(m_systemTest, {QStringLiteral("c1")}));
        m_systemLink = std::make_unique<ReconnectingBus>(ReconnectingBus::atAddress(m_system->address()));
    }

    void cleanupTestCase()
    {
        m_systemTest = QDBusConnection(QString());
        m_systemLink.reset();
        m_system.reset();
    }

    void sleepShowsTheUnlockScreenAndDropsTheKey()
    {
        Vault vault(&cheapKdf);
        QQmlEngine engine;
        QQuickWindow window;
        QVERIFY(showWindow(&engine, &window));

        Channel channel(m_systemLink.get());
        VaultController controller(vault.store, vault.clock);
        await(controller.init());
        const ShownApp shown = showApp(&window, &engine, &controller, SystemBridge(&channel.appEnd));
        QVERIFY(shown.root);
        auto* field = shown.root->findChild<QQuickItem*>(QStringLiteral("unlockMaster"));
        QVERIFY(field);
        QTRY_VERIFY(field->property("editor").value<QQuickItem*>()->hasActiveFocus());
        for (QChar c : kPassword)
            QTest::keyClick(&window, c.toLatin1());
        QTest::keyClick(&window, Qt::Key_Return);
        QTRY_COMPARE(shown.model->screenKey(), QStringLiteral("home"));
        QVERIFY(controller.TEST_key());
        QTRY_VERIFY(channel.host->lockObservers().holdsSleepInhibitor());

        QVERIFY(sleepNow());
        QTRY_COMPARE(shown.model->screenKey(), QStringLiteral("locked"));
        QCOMPARE(controller.status(), VaultStatus::locked);
        QVERIFY(!controller.TEST_key());
        QVERIFY(controller.entries().isEmpty());
        delete shown.root;
        delete shown.model;
    }

    void lockDuringKeyDerivationEndsLocked()
    {
        // Derivation costly enough to be still running when the lock arrives.
        Vault vault([] {
            KdfParams params = KdfParams::generate();
            params.memoryKiB = 64 * 1024;
            params.iterations = 16;
            return params;
        });
        Channel channel(m_systemLink.get());
        VaultController controller(vault.store, vault.clock);
        await(controller.init());
        SystemBridge bridge(&channel.appEnd);
        bridge.listenForLock([&] { controller.lock(); });
        QTRY_VERIFY(channel.host->lockObservers().holdsSleepInhibitor());

        bool finished = false;
        std::optional<bool> unlocked;
        // The coroutine's lambda must outlive it: named, not a temporary.
        auto unlock = [&]() -> QCoro::Task<> {
            try {
                unlocked = co_await controller.unlock(kPassword);
            } catch (const std::exception&) {
            }
            finished = true;
        };
        auto unlocking = unlock();
        QSignalSpy lockSent(&channel.host->lockObservers(), &LockObservers::lockRequested);
        QVERIFY(sleepNow());
        QTRY_COMPARE(lockSent.size(), 1);
        QVERIFY2(!finished, "the derivation ended before the lock arrived: make it costlier");
        QTRY_VERIFY_WITH_TIMEOUT(finished, 120000);
        QVERIFY(unlocked != std::optional<bool>(true));
        QCOMPARE(controller.status(), VaultStatus::locked);
        QVERIFY(!controller.TEST_key());
    }

    void copiesGoThroughTheHostAndNotTheFallback()
    {
        Channel channel{nullptr};
        auto fallback = std::make_shared<FakePlainClipboard>();
        ClipboardGuard guard(SystemBridge(&channel.appEnd), fallback);
        await(guard.copy(QStringLiteral("rahasia")));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("rahasia"));
        QCOMPARE(channel.host->clipboard().changeCount(), 1);
        QCOMPARE(fallback->writes, 0);
        QVERIFY(guard.isGuarding());

        // Without a host the same guard type takes its fallback.
        channel::Messenger alone;
        ClipboardGuard withoutHost(SystemBridge(&alone), fallback);
        await(withoutHost.copy(QStringLiteral("lain")));
        QCOMPARE(fallback->content, QStringLiteral("lain"));
    }
};

QTEST_MAIN(TestHostLockEndToEnd)
#include "tst_host_lock_end_to_end.moc"
