// Fingerprint unlock through the real host services and the App library in this process, with a mock
// fprintd on a private system bus, swtpm on loopback and gnome-keyring's Secret Service on a private
// session bus as the machine: switched on in one run, used
// to open the vault in the next run, and switched off when another finger is enrolled (the master
// password is asked for and the home screen says why, once).

#include "channel/messenger.h"
#include "core/vault_controller.h"
#include "main/app_start.h"
#include "main/root_model.h"
#include "native/fprintd_tpm_services.h"
#include "native/system_host.h"
#include "tests/native/login_keyring_daemon.h"
#include "tests/native/mock_fprintd.h"
#include "tests/native/software_tpm.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/shown_window.h"
#include "tests/support/test_kdf.h"
#include "ui/shell/user_texts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrel;
using namespace ombrel::test;

namespace {

const QString kPassword = QStringLiteral("kata sandi utama 42");
const QString kReader = QStringLiteral("Elan Fingerprint Reader");

} // namespace

class TestFingerprintUnlockEndToEnd : public QObject {
    Q_OBJECT

    // One run of the program: the two ends of the system channel, the host's served by the real host
    // services with fprintd and the TPM of the test's machine.
    struct Run {
        channel::Messenger appEnd;
        channel::Messenger hostEnd;
        std::unique_ptr<SystemHost> host;
        FprintdBiometrics* biometrics = nullptr;

        Run(MockFprintd& fprintd, const SoftwareTpm& tpm, QWindow* window)
        {
            channel::connectLoopback(appEnd, hostEnd);
            SystemHost::Services services;
            services.clipboard = QGuiApplication::clipboard();
            auto owned = std::make_unique<FprintdBiometrics>(fprintd.link(), window);
            biometrics = owned.get();
            services.fingerprint = std::make_unique<FprintdTpmServices>(std::move(owned), tpm.tcti());
            host = std::make_unique<SystemHost>(&hostEnd, std::move(services));
        }
    };

    // The item of that name on the screen shown now (a screen on its way out may still have one).
    static QQuickItem* shownItem(QQuickItem* root, const QString& name)
    {
        QQuickItem* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QQuickItem* item : root->findChildren<QQuickItem*>(name)) {
                    if (item->isVisible() && item->isEnabled() && item->opacity() > 0)
                        found = item;
                }
                return found != nullptr;
            },
            10000);
        return found;
    }

    static void click(QQuickWindow& window, QQuickItem* item)
    {
        QVERIFY(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    }

    static void typeMasterPassword(QQuickWindow& window, QQuickItem* root)
    {
        QQuickItem* field = shownItem(root, QStringLiteral("unlockMaster"));
        QVERIFY(field);
        QTRY_VERIFY(field->property("editor").value<QQuickItem*>()->hasActiveFocus());
        for (QChar c : kPassword)
            QTest::keyClick(&window, c.toLatin1());
        QTest::keyClick(&window, Qt::Key_Return);
    }

private Q_SLOTS:
    void fingerOpensAfterRestartUntilTheFingersChange()
    {
        const LoginKeyringDaemon keyring;
        QVERIFY2(keyring.isRunning(), qPrintable(keyring.error()));
        MockFprintd fprintd;
        QVERIFY2(fprintd.isRunning(), qPrintable(fprintd.error()));
        const QString device = fprintd.addDevice(kReader, {QStringLiteral("right-index-finger")});
        const SoftwareTpm tpm;
        QVERIFY2(tpm.isRunning(), qPrintable(tpm.error()));
        QTemporaryDir dir;
        const QString path = dir.path();
        auto store = std::make_shared<VaultStore>([path] { return path; });
        auto clock = std::make_shared<FakeClock>();

        // First run: create the vault and switch fingerprint unlock on (one touch).
        {
            Run run(fprintd, tpm, nullptr);
            VaultController controller(store, clock);
            controller.setKdfParamsFactory(&cheapKdf);
            controller.setSystemBridge(SystemBridge(&run.appEnd));
            await(controller.init());
            await(controller.create(kPassword));
            QVERIFY(fprintd.queueVerifyStatus(device, {QStringLiteral("verify-match")}));
            QCOMPARE(await(controller.enableTouchId()), std::optional<BiometryError>());
            QVERIFY(controller.settings().touchIdState);
        }

        // Second run: the window, the unlock screen, a finger.
        QQmlEngine engine;
        QQuickWindow window;
        QVERIFY(showWindow(&engine, &window));
        Run run(fprintd, tpm, &window);
        VaultController controller(store, clock);
        controller.setKdfParamsFactory(&cheapKdf);
        controller.setSystemBridge(SystemBridge(&run.appEnd));
        await(controller.init());
        const ShownApp shown = showApp(&window, &engine, &controller, SystemBridge(&run.appEnd));
        QVERIFY(shown.root);
        QCOMPARE(shown.model->screenKey(), QStringLiteral("locked"));
        QVERIFY(controller.canUseTouchId());
        QVERIFY(fprintd.queueVerifyStatus(device, {QStringLiteral("verify-match")}));
        click(window, shownItem(shown.root, QStringLiteral("unlockTouchId")));
        QTRY_COMPARE_WITH_TIMEOUT(shown.model->screenKey(), QStringLiteral("home"), 20000);
        // Through the reader: the switch-on touch and this one.
        QCOMPARE(fprintd.callCount(device, QStringLiteral("VerifyStart")), 2);
        QVERIFY(!run.biometrics->openPrompt());

        // Another finger is enrolled: the finger still matches, the key no longer opens.
        controller.lock();
        QTRY_COMPARE(shown.model->screenKey(), QStringLiteral("locked"));
        QVERIFY(
            fprintd.setEnrolledFingers(device, {QStringLiteral("right-index-finger"), QStringLiteral("left-thumb")}));
        QVERIFY(fprintd.queueVerifyStatus(device, {QStringLiteral("verify-match")}));
        click(window, shownItem(shown.root, QStringLiteral("unlockTouchId")));
        QQuickItem* line = shownItem(shown.root, QStringLiteral("unlockLine"));
        QVERIFY(line);
        QTRY_COMPARE_WITH_TIMEOUT(line->property("text").toString(), texts::fingerprintsChanged, 20000);
        QVERIFY(!controller.canUseTouchId());
        QTRY_VERIFY(!line->parentItem()->findChild<QQuickItem*>(QStringLiteral("unlockTouchId"))->isVisible());

        typeMasterPassword(window, shown.root);
        QTRY_COMPARE(shown.model->screenKey(), QStringLiteral("home"));
        QVERIFY(!controller.settings().touchIdState);
        auto* toast = shown.root->findChild<QObject*>(QStringLiteral("toast"));
        QVERIFY(toast);
        QTRY_VERIFY(toast->property("opened").toBool());
        QCOMPARE(toast->property("message").toString(), texts::fingerprintReset);
        QTRY_VERIFY_WITH_TIMEOUT(!toast->property("visible").toBool(), 5000);

        // Once: the next master-password unlock says nothing more.
        controller.lock();
        QTRY_COMPARE(shown.model->screenKey(), QStringLiteral("locked"));
        typeMasterPassword(window, shown.root);
        QTRY_COMPARE(shown.model->screenKey(), QStringLiteral("home"));
        QTest::qWait(300);
        QVERIFY(!toast->property("visible").toBool());
        QCOMPARE(fprintd.callCount(device, QStringLiteral("Claim")),
                 fprintd.callCount(device, QStringLiteral("Release")));
        QCOMPARE(tpm.loadedHandles(), 0);
        delete shown.root;
        delete shown.model;
    }
};

QTEST_MAIN(TestFingerprintUnlockEndToEnd)
#include "tst_fingerprint_unlock_end_to_end.moc"
