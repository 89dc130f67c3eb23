// Drives the security section of the home screen and its two dialogs in the real app root, offscreen,
// against a real vault controller on a temporary data directory and a scripted host: what the rows
// show for each fingerprint and PIN state, the PIN dialog's typing rules, changing the master
// password, failed saves, and results that arrive after a lock.

#include "core/vault_controller.h"
#include "main/app_root.h"
#include "main/app_start.h"
#include "main/root_model.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_fingerprint_host.h"
#include "tests/support/fake_host.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/pool_gate.h"
#include "tests/support/test_files.h"
#include "tests/support/test_kdf.h"
#include "ui/dialogs/change_master_dialog.h"
#include "ui/dialogs/pin_dialog.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/security_view.h"
#include "ui/shell/shell.h"

#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ombrel;
using namespace ombrel::test;
using channel::Reply;
using channel::Value;

namespace {

// Both passwords also pass the dialog's rules for a new master password; masterReadiness uses each
// of them in a row that must be ready.
const QString kPassword = QStringLiteral("Kopi-Pantai42-Bulan");
const QString kNewPassword = QStringLiteral("Hujan-Senja-Gunung-81");
// failedSaveIsReported expects this same text whichever change could not be written.
const QString kSaveFailed = QStringLiteral(
    "Vault gagal disimpan. Periksa ruang disk dan izin folder; perubahan disimpan lagi saat berikutnya.");
const QString kTooEasy = QStringLiteral("Terlalu mudah ditebak (mis. 123456 atau 111111)");
const QString kMismatch = QStringLiteral("PIN tidak sama");
const QString kChecking = QStringLiteral("Memeriksa…");
const QString kReady = QStringLiteral("Buka ombrel dengan sidik jari, juga saat baru dibuka");
const QString kGuarded = QStringLiteral("Aktif · kunci dijaga chip TPM, hanya sidik jari");
const QString kNotEnrolled = QStringLiteral("Belum ada sidik jari terdaftar di komputer ini.");
constexpr Micros kSecond = 1'000'000;

} // namespace

// A test scripts the host, calls showSecurity to build the app around a fresh vault, acts through
// mouse, keys or the models, and reads the result from item properties found by object name. init
// and cleanup give each test its own directory, clock, file system, host and toast spy, while the
// engine and the window are shared by all tests.
class TestSecurityView : public QObject {
    Q_OBJECT

private:
    // The engine and the window live as long as the test object, so whatever a test puts into them
    // has to be taken out again by cleanup.
    QQmlEngine m_engine;
    QQuickWindow m_window;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<FakeClock> m_clock;
    // Shared with the store that showSecurity builds, so a test can make writes fail while the app
    // is running.
    std::shared_ptr<FaultyFileSystem> m_files;
    std::unique_ptr<FakeHost> m_host;
    std::unique_ptr<FakeFingerprintHost> m_fingerprints;
    std::unique_ptr<VaultController> m_vault;
    // Turns null if the model is destroyed elsewhere, in which case the delete in cleanup does
    // nothing.
    QPointer<RootModel> m_model;
    // Null until showSecurity has run and again after cleanup; masterReadiness runs without it
    // from start to end.
    QQuickItem* m_root = nullptr;
    // Records the toasts of the one Shell instance. It is renewed for each test, so toasts of an
    // earlier test are not counted.
    std::unique_ptr<QSignalSpy> m_toasts;

    // An unlocked vault shown on the home screen's security section. The host answers the status
    // question as scripted before this is called (by default: a reader with an enrolled finger).
    void showSecurity(bool withPin = false)
    {
        const QString path = m_dir->path();
        auto store = std::make_shared<VaultStore>([path] { return path; }, m_files);
        m_vault = std::make_unique<VaultController>(store, m_clock);
        m_vault->setKdfParamsFactory(&cheapKdf);
        const SystemBridge bridge(m_host->appMessenger());
        // The controller and the shown app get the same bridge, so the questions of both reach the
        // one scripted host.
        m_vault->setSystemBridge(bridge);
        await(m_vault->init());
        await(m_vault->create(kPassword));
        // The PIN is set before the screen is built, so the PIN row has it from the start.
        if (withPin)
            await(m_vault->setPin(QStringLiteral("135790")));
        QVERIFY(await(m_vault->unlock(kPassword)));
        const ShownApp shown = showApp(&m_window, &m_engine, m_vault.get(), bridge);
        m_model = shown.model;
        m_root = shown.root;
        QVERIFY(m_root);
        m_window.requestActivate();
        QTRY_VERIFY(home());
        // The slot is fully opaque once the screen has finished appearing; a click sent earlier
        // could fall into the change of screens.
        QTRY_VERIFY(m_root->findChild<QQuickItem*>(QStringLiteral("slot-home"))->opacity() == 1.0);
        // Opening the section is what makes it ask for the fingerprint status, so answers to that
        // question have to be scripted before this point.
        home()->select(QStringLiteral("security"));
        QTRY_VERIFY(security());
        // Laid out: the section fills the space beside the sidebar.
        QTRY_VERIFY(item(QStringLiteral("securityView")) && item(QStringLiteral("securityView"))->width() > 600);
    }

    // Looked up anew on each call and not kept, because a lock takes the home screen and its
    // models away. Null means that the screen is not there.
    [[nodiscard]] HomeScreenModel* home() const
    {
        return m_root ? m_root->findChild<HomeScreenModel*>(QStringLiteral("homeModel")) : nullptr;
    }
    [[nodiscard]] SecurityViewModel* security() const
    {
        return m_root ? m_root->findChild<SecurityViewModel*>(QStringLiteral("securityModel")) : nullptr;
    }
    // Needs showSecurity to have run, as m_root is followed without a check; the same goes for
    // masterModel and dialog.
    [[nodiscard]] PinDialogModel* pinModel() const
    {
        return m_root->findChild<PinDialogModel*>(QStringLiteral("pinModel"));
    }
    [[nodiscard]] ChangeMasterDialogModel* masterModel() const
    {
        return m_root->findChild<ChangeMasterDialogModel*>(QStringLiteral("changeMasterModel"));
    }
    // Returns a QObject because a Qt Quick popup is not an item. It finds closed dialogs too, so
    // callers read "opened" or "visible" to learn the state.
    [[nodiscard]] QObject* dialog(const QString& name) const { return m_root->findChild<QObject*>(name); }
    // Gives the first item of that name that is visible together with all its parents. An item in
    // a hidden row or a closed dialog therefore counts as absent, which the tests use to check
    // that something is not shown.
    [[nodiscard]] QQuickItem* item(const QString& name) const
    {
        if (!m_root)
            return nullptr;
        const auto found = m_root->findChildren<QQuickItem*>(name);
        for (QQuickItem* each : found) {
            if (each->isVisible())
                return each;
        }
        return nullptr;
    }
    [[nodiscard]] QString textOf(const QString& name) const
    {
        QQuickItem* found = item(name);
        // The marker keeps a hidden text apart from an empty one: a PIN problem line that is shown
        // but blank gives "", a missing one gives "<hidden>".
        return found ? found->property("text").toString() : QStringLiteral("<hidden>");
    }
    [[nodiscard]] QString labelOf(const QString& button) const
    {
        QQuickItem* found = item(button);
        return found ? found->property("label").toString() : QStringLiteral("<hidden>");
    }
    // The subtitle of a settings row.
    [[nodiscard]] QString subtitleOf(const QString& row) const
    {
        // The rows name their subtitles alike, so the search starts inside the row and not at the
        // root.
        QQuickItem* found = item(row);
        auto* subtitle = found ? found->findChild<QQuickItem*>(QStringLiteral("settingSubtitle")) : nullptr;
        return subtitle ? subtitle->property("text").toString() : QStringLiteral("<hidden>");
    }
    // False also when the item is missing or hidden, so a positive result means that the user can
    // see it and use it.
    [[nodiscard]] bool enabledOf(const QString& name) const
    {
        QQuickItem* found = item(name);
        if (!found || !found->isEnabled())
            return false;
        // A button is usable when active; a switch when enabled.
        const QVariant active = found->property("active");
        // An item without an "active" property gives an invalid variant, and then being enabled is
        // enough.
        return !active.isValid() || active.toBool();
    }
    [[nodiscard]] QString lastToast() const
    {
        // The text is the signal's first argument. With no toast yet the result is a null string,
        // which compares equal to an empty one.
        return m_toasts->isEmpty() ? QString() : m_toasts->last().at(0).toString();
    }
    [[nodiscard]] QByteArray vaultFile() const
    {
        // Reads the file directly and not through m_files, so injected write failures do not
        // affect what is read here. A file that cannot be opened gives an empty array.
        QFile file(m_vault->store().vaultPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The event is sent to the window, which passes it to the item that has the focus.
        QTest::keyClick(&m_window, key, modifiers);
    }
    void type(const QString& text)
    {
        // Each character is sent as one Latin-1 byte, so text typed in these tests has to stay
        // within that set.
        for (const QChar c : text)
            QTest::keyClick(&m_window, c.toLatin1());
    }
    void click(const QString& name)
    {
        QQuickItem* target = item(name);
        // A missing item ends just this helper and not the calling test; the message carries the
        // name that was looked for.
        QVERIFY2(target, qPrintable(name));
        // The centre is worked out in the item's own coordinates and then mapped to the window: an
        // item of 40 by 20 whose corner is at (100, 50) is clicked at (120, 60).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    void openDialog(const QString& button, const QString& name)
    {
        click(button);
        // "opened" turns true when the opening transition is over, later than "visible". Waiting
        // for it lets the dialog have the focus before the first key is sent.
        QTRY_VERIFY(dialog(name)->property("opened").toBool());
    }
    // Fills the change-master dialog by typing, field by field with Tab.
    void typeMaster(const QString& current, const QString& fresh, const QString& repeat)
    {
        // Expects the focus in the current password field, where the dialog puts it on opening.
        // The focus ends in the repetition, so a Return sent next submits from there.
        type(current);
        key(Qt::Key_Tab);
        type(fresh);
        key(Qt::Key_Tab);
        type(repeat);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The window is sized once for all tests; showSecurity relies on its width when it waits
        // for the section to be wider than 600.
        m_window.resize(1120, 720);
        m_window.show();
    }

    // Runs before each test and each data row. The vault is not made here, so that a test can
    // still script the host or break it before showSecurity asks the first question.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // A fixed start of 1,750,000,000 seconds, held in microseconds, keeps the entries' times
        // independent of the machine's clock.
        m_clock = std::make_shared<FakeClock>(1'750'000'000 * kSecond);
        m_files = std::make_shared<FaultyFileSystem>();
        m_host = std::make_unique<FakeHost>();
        // Works on the host it is given a reference to, so it is made after that host and
        // destroyed before it.
        m_fingerprints = std::make_unique<FakeFingerprintHost>(*m_host);
        m_toasts = std::make_unique<QSignalSpy>(Shell::instance(), &Shell::toastRequested);
    }

    // Runs after failed tests as well, so each step allows for a test that stopped halfway. The
    // order goes from the users to the used: items, model, controller, hosts.
    void cleanup()
    {
        if (m_root) {
            // The items show the model and the vault, so they go while both still exist.
            delete m_root;
            m_root = nullptr;
        }
        delete m_model;
        // Frees the script objects that the deleted screens left in the shared engine, which would
        // otherwise live on into the next test.
        m_engine.collectGarbage();
        if (m_vault)
            QTRY_VERIFY(!m_vault->saving());
        // Objects given to deleteLater wait for the event loop; they are destroyed now, before the
        // controller they may refer to.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The controller goes first, as its bridge leads to the messenger of m_host.
        m_vault.reset();
        m_fingerprints.reset();
        m_host.reset();
    }

    // What the rows show before and after the host answers, and for a reader that cannot be used.
    void fingerprintRowFollowsTheHost_data()
    {
        QTest::addColumn<QString>("host"); // how biometryStatus is answered
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("switchEnabled");
        QTest::newRow("not answered yet") << "held" << kChecking << false;
        QTest::newRow("reader ready") << "available" << kReady << true;
        QTest::newRow("no finger enrolled") << "not_enrolled" << kNotEnrolled << false;
        QTest::newRow("no host at all") << "absent"
                                        << QStringLiteral(
                                               "Pemindai sidik jari tidak tersedia saat ini (mis. laptop tertutup).")
                                        << false;
        QTest::newRow("malformed answer") << "bad_args" << QStringLiteral("Sidik jari gagal.") << false;
    }

    void fingerprintRowFollowsTheHost()
    {
        QFETCH(QString, host);
        QFETCH(QString, subtitle);
        QFETCH(bool, switchEnabled);
        // "available" matches no branch and keeps the host's default answer. A word without a
        // branch of its own, such as "not_enrolled", is sent as the error of a reader that cannot
        // be used.
        if (host == QStringLiteral("held"))
            m_host->hold(QStringLiteral("biometryStatus"));
        else if (host == QStringLiteral("absent"))
            m_host->answerNotImplemented(QStringLiteral("biometryStatus"));
        else if (host == QStringLiteral("bad_args"))
            m_host->answerBadArgs(QStringLiteral("biometryStatus"));
        else if (host != QStringLiteral("available"))
            m_host->answer(QStringLiteral("biometryStatus"), Value::Map{{"available", false}, {"error", host}});
        showSecurity();
        // The answer arrives through the event loop, hence the wait. In the "held" row the text
        // has to be the one for a question still open.
        QTRY_COMPARE(subtitleOf(QStringLiteral("fingerprintRow")), subtitle);
        QCOMPARE(enabledOf(QStringLiteral("fingerprintSwitch")), switchEnabled);
        QCOMPARE(item(QStringLiteral("fingerprintSwitch"))->property("checked").toBool(), false);
        // Asked once per opening of the section.
        QTRY_COMPARE(m_host->argumentsOf(QStringLiteral("biometryStatus")).size(), 1);
        // Answering the held question late has to update the row in place, without the section
        // being opened again.
        if (host == QStringLiteral("held")) {
            m_host->release(QStringLiteral("biometryStatus"), Reply::success(Value::Map{{"available", true}}));
            QTRY_COMPARE(subtitleOf(QStringLiteral("fingerprintRow")), kReady);
        }
    }

    // Switching fingerprint unlock on and off; with it on, a reader that lost its fingers still lets
    // the user switch it off. The hint under the box shows only while neither quick unlock is set.
    void fingerprintSwitch()
    {
        showSecurity();
        QTRY_VERIFY(enabledOf(QStringLiteral("fingerprintSwitch")));
        QVERIFY(item(QStringLiteral("quickUnlockHint")));
        click(QStringLiteral("fingerprintSwitch"));
        // The toast marks the end of the whole switch-on, prompt and save included, so the checks
        // after it do not wait.
        QTRY_COMPARE(lastToast(), QStringLiteral("Sidik jari aktif"));
        QVERIFY(m_vault->settings().touchIdEnabled());
        QCOMPARE(subtitleOf(QStringLiteral("fingerprintRow")), kGuarded);
        QVERIFY(item(QStringLiteral("fingerprintSwitch"))->property("checked").toBool());
        QVERIFY(!item(QStringLiteral("quickUnlockHint")));

        // The fingers are gone, but the switch still turns it off, without a question or a toast.
        home()->select(QStringLiteral("all"));
        // The new answer is scripted while another section is shown, because coming back asks the
        // host again; the second recorded call shows that it did.
        m_host->answer(QStringLiteral("biometryStatus"), Value::Map{{"available", false}, {"error", "not_enrolled"}});
        home()->select(QStringLiteral("security"));
        QTRY_COMPARE(m_host->argumentsOf(QStringLiteral("biometryStatus")).size(), 2);
        QVERIFY(enabledOf(QStringLiteral("fingerprintSwitch")));
        // Forgets the toast from switching on, so that the last check sees just what switching off
        // causes.
        m_toasts->clear();
        click(QStringLiteral("fingerprintSwitch"));
        QTRY_VERIFY(!m_vault->settings().touchIdEnabled());
        // With fingerprint unlock off there is nothing left to switch off, so the row falls back
        // to the reader's state and the switch is disabled.
        QTRY_COMPARE(subtitleOf(QStringLiteral("fingerprintRow")), kNotEnrolled);
        QVERIFY(!enabledOf(QStringLiteral("fingerprintSwitch")));
        QVERIFY(item(QStringLiteral("quickUnlockHint")));
        // The absence of a toast cannot be waited for, so a late one gets 50 ms to show up.
        QTest::qWait(50);
        QVERIFY(m_toasts->isEmpty());
    }

    // A prompt the user cancels leaves the switch off and says why.
    void fingerprintRefusedStaysOff()
    {
        // Just the prompt is scripted; the status question keeps its default answer, without which
        // the switch could not be clicked.
        m_host->answer(QStringLiteral("authenticateBiometric"), Value::Map{{"ok", false}, {"error", "cancel"}});
        showSecurity();
        QTRY_VERIFY(enabledOf(QStringLiteral("fingerprintSwitch")));
        click(QStringLiteral("fingerprintSwitch"));
        QTRY_VERIFY(!m_toasts->isEmpty());
        QCOMPARE(lastToast(), QStringLiteral("Dibatalkan."));
        QVERIFY(!m_vault->settings().touchIdEnabled());
        // The click alone must not leave the switch showing on: "checked" has to agree with the
        // stored setting.
        QVERIFY(!item(QStringLiteral("fingerprintSwitch"))->property("checked").toBool());
        QVERIFY(enabledOf(QStringLiteral("fingerprintSwitch")));
    }

    // A host that cannot wrap for a reason that lasts (no login keyring, no TPM): the toast and then the
    // row say why, the switch stays off and may be tried again; a later success clears the reason.
    void fingerprintRefusedByTheMachineStaysShown_data()
    {
        QTest::addColumn<QString>("keyringError"); // empty: touchWrap answers null
        QTest::addColumn<QString>("reason");
        QTest::newRow("no login keyring") << "no_keyring"
                                          << QStringLiteral("Keyring login tidak tersedia. Buka dengan sidik jari "
                                                            "butuh keyring (mis. GNOME Keyring atau KWallet).");
        QTest::newRow("no TPM") << QString() << QStringLiteral("Chip TPM tidak tersedia di komputer ini.");
    }

    void fingerprintRefusedByTheMachineStaysShown()
    {
        QFETCH(QString, keyringError);
        QFETCH(QString, reason);
        // The two rows fail in different ways. "no_keyring" makes the wrap end with that error
        // while canWrap stays true; the empty string sets no error but turns canWrap off, so the
        // wrap answers null.
        m_fingerprints->wrapError = keyringError;
        m_fingerprints->canWrap = !keyringError.isEmpty();
        showSecurity();
        QTRY_VERIFY(enabledOf(QStringLiteral("fingerprintSwitch")));
        click(QStringLiteral("fingerprintSwitch"));
        QTRY_COMPARE(lastToast(), reason);
        QTRY_COMPARE(subtitleOf(QStringLiteral("fingerprintRow")), reason);
        QVERIFY(!m_vault->settings().touchIdEnabled());
        QVERIFY(!item(QStringLiteral("fingerprintSwitch"))->property("checked").toBool());
        QVERIFY(enabledOf(QStringLiteral("fingerprintSwitch")));

        // The machine is now able to wrap, and the same click has to succeed without the section
        // being reopened.
        m_fingerprints->wrapError.clear();
        m_fingerprints->canWrap = true;
        click(QStringLiteral("fingerprintSwitch"));
        QTRY_COMPARE(lastToast(), QStringLiteral("Sidik jari aktif"));
        QCOMPARE(subtitleOf(QStringLiteral("fingerprintRow")), kGuarded);
    }

    // The PIN row's buttons and subtitle follow the PIN; removing asks first, with the text that fits.
    void pinRowAndRemoval()
    {
        showSecurity(true);
        QCOMPARE(subtitleOf(QStringLiteral("pinRow")),
                 QStringLiteral("Aktif selama ombrel terbuka · 3 kali salah, master password wajib"));
        QCOMPARE(labelOf(QStringLiteral("setPinButton")), QStringLiteral("Ganti"));
        // Either quick unlock is enough to hide the hint; here it is the PIN, with fingerprint
        // unlock still off.
        QVERIFY(!item(QStringLiteral("quickUnlockHint")));

        // One dialog object serves all questions of this section, so its title and message are
        // read after it has opened for the question at hand.
        QObject* confirm = dialog(QStringLiteral("confirmDialog"));
        click(QStringLiteral("removePinButton"));
        QTRY_VERIFY(confirm->property("opened").toBool());
        QCOMPARE(confirm->property("title").toString(), QStringLiteral("Hapus PIN?"));
        QCOMPARE(confirm->property("message").toString(),
                 QStringLiteral("Setiap vault terkunci, kamu perlu master password."));
        click(QStringLiteral("confirmCancel"));
        // Waits for the dialog to be gone altogether, closing transition included, so that the
        // next click reaches the button below it.
        QTRY_VERIFY(!confirm->property("visible").toBool());
        QVERIFY(m_vault->settings().hasPin());

        // A result that tests false means there was no error. With fingerprint unlock on as well,
        // the same button has to warn in other words.
        QVERIFY(!await(m_vault->enableTouchId()));
        click(QStringLiteral("removePinButton"));
        QTRY_VERIFY(confirm->property("opened").toBool());
        QCOMPARE(confirm->property("message").toString(),
                 QStringLiteral("Saat sidik jari tidak bisa dipakai, kamu perlu master password."));
        // The accepting button has this name whatever the question is; the export test clicks it
        // to go on with the export.
        click(QStringLiteral("confirmDelete"));
        QTRY_VERIFY(!m_vault->settings().hasPin());
        QTRY_COMPARE(subtitleOf(QStringLiteral("pinRow")), QStringLiteral("Belum diatur"));
        QCOMPARE(labelOf(QStringLiteral("setPinButton")), QStringLiteral("Atur PIN"));
        QVERIFY(!item(QStringLiteral("removePinButton")));
    }

    // "Ekspor" asks first whether to write an unencrypted file: "Batal" leaves it there, "Ekspor" opens
    // the save dialog for the format chosen. The file is written 0600 with every entry, and a file
    // that is there already is never replaced.
    void exportWarnsThenWritesAPrivateFile()
    {
        showSecurity();
        // Added straight through the controller. This single entry is the "1 entri" that the toast
        // counts further down.
        await(m_vault->addAll({Entry::Builder(Entry::create(m_clock->now()))
                                   .title(QStringLiteral("GitHub"))
                                   .password(QStringLiteral("gh-Sandi-Panjang-77"))
                                   .totp(QStringLiteral("JBSWY3DPEHPK3PXP"))
                                   .build()}));
        QObject* confirm = dialog(QStringLiteral("confirmDialog"));
        QObject* fileDialog = dialog(QStringLiteral("exportFileDialog"));
        QVERIFY(confirm && fileDialog);
        click(QStringLiteral("exportCsvButton"));
        QTRY_VERIFY(confirm->property("opened").toBool());
        QCOMPARE(confirm->property("title").toString(), QStringLiteral("Ekspor tanpa enkripsi?"));
        QCOMPARE(confirm->property("message").toString(),
                 QStringLiteral("File ekspor tidak dienkripsi: semua password, catatan, dan kunci 2FA bisa dibaca "
                                "siapa pun yang membuka file itu. Simpan di tempat aman dan hapus setelah dipakai."));
        QCOMPARE(confirm->property("confirmLabel").toString(), QStringLiteral("Ekspor"));
        click(QStringLiteral("confirmCancel"));
        QTRY_VERIFY(!confirm->property("visible").toBool());
        // Gives a save dialog that would wrongly follow the refusal time to appear.
        QTest::qWait(50);
        QVERIFY(!fileDialog->property("visible").toBool());

        click(QStringLiteral("exportJsonButton"));
        QTRY_VERIFY(confirm->property("opened").toBool());
        click(QStringLiteral("confirmDelete"));
        QTRY_VERIFY(fileDialog->property("visible").toBool());
        // The filter shows that the format of the button clicked was carried through the question
        // to the file dialog.
        QCOMPARE(fileDialog->property("nameFilters").toStringList(), QStringList{QStringLiteral("JSON (*.json)")});
        // Closed without a name being chosen; the test then makes the call to the model itself,
        // with a path in its own directory.
        QMetaObject::invokeMethod(fileDialog, "close");
        QTRY_VERIFY(!fileDialog->property("visible").toBool());

        // What the dialog's "Simpan" asks for.
        const QString path = m_dir->filePath(QStringLiteral("ekspor.json"));
        security()->exportTo(QUrl::fromLocalFile(path), QStringLiteral("json"));
        QTRY_COMPARE(lastToast(), QStringLiteral("1 entri diekspor · file tidak dienkripsi, hapus setelah dipakai"));
        // Takes reading and writing by the owner away from the permissions and expects nothing to
        // be left. Qt reports the owner and the current user as separate bits, so both are masked:
        // 0600 leaves nothing, while 0644 would leave the read bits of the group and of others.
        QCOMPARE(QFileInfo(path).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::Permissions());
        const QByteArray written = readFile(path);
        // The secrets stand in the file as plain text, and the search text also fixes the compact
        // form, with no space after the colon.
        QVERIFY(written.contains("\"password\":\"gh-Sandi-Panjang-77\""));
        QVERIFY(written.contains("\"totp\":\"JBSWY3DPEHPK3PXP\""));

        m_toasts->clear();
        // Same path, other format: the refusal depends on the file being there, and its bytes have
        // to stay those of the first export.
        security()->exportTo(QUrl::fromLocalFile(path), QStringLiteral("csv"));
        QTRY_COMPARE(lastToast(), QStringLiteral("File itu sudah ada. Pilih nama lain."));
        QCOMPARE(readFile(path), written);
    }

    // Typing into the PIN dialog: what each field keeps, the problem line and whether "Simpan" works.
    void pinDialogTyping_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("repeated");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<bool>("ready");
        // Of "2a4b6-8 1x3" the digits 2, 4, 6, 8, 1 and 3 stay. The repetition is typed without
        // the extra characters and still matches, as the kept digits are what counts.
        QTest::newRow("letters dropped") << "2a4b6-8 1x3"
                                         << "246813"
                                         << "246813"
                                         << "" << true;
        // The first field keeps 246813 of the eight digits and the repetition keeps the same six
        // of its seven, so the two agree.
        QTest::newRow("cut at six digits") << "24681357"
                                           << "2468135"
                                           << "246813"
                                           << "" << true;
        QTest::newRow("too short says nothing") << "24681"
                                                << "24681"
                                                << "24681"
                                                << "" << false;
        QTest::newRow("ascending run") << "345678"
                                       << "345678"
                                       << "345678" << kTooEasy << false;
        // The repetition is still empty: a PIN that is too easy is reported as soon as its six
        // digits are there.
        QTest::newRow("descending run") << "876543"
                                        << ""
                                        << "876543" << kTooEasy << false;
        // The step from 9 to 0 counts as part of an ascending run, so 567890 is refused like
        // 345678.
        QTest::newRow("run ending in zero") << "567890"
                                            << ""
                                            << "567890" << kTooEasy << false;
        QTest::newRow("one digit six times") << "111111"
                                             << "111111"
                                             << "111111" << kTooEasy << false;
        // The two fields are compared once both have six digits: 246810 against 246813 is a
        // mismatch, while the five digits of the next row say nothing yet.
        QTest::newRow("different repetition") << "246813"
                                              << "246810"
                                              << "246813" << kMismatch << false;
        QTest::newRow("repetition not complete") << "246813"
                                                 << "24681"
                                                 << "246813"
                                                 << "" << false;
    }

    void pinDialogTyping()
    {
        QFETCH(QString, typed);
        QFETCH(QString, repeated);
        QFETCH(QString, kept);
        QFETCH(QString, problem);
        QFETCH(bool, ready);
        showSecurity();
        openDialog(QStringLiteral("setPinButton"), QStringLiteral("pinDialog"));
        type(typed);
        key(Qt::Key_Tab);
        type(repeated);
        QCOMPARE(item(QStringLiteral("pinNew"))->property("text").toString(), kept);
        // The repetition has the same limit of six; its exact content shows indirectly, through
        // the problem line and the button.
        QVERIFY(item(QStringLiteral("pinRepeat"))->property("text").toString().size() <= 6);
        QCOMPARE(textOf(QStringLiteral("pinProblem")), problem);
        QCOMPARE(enabledOf(QStringLiteral("pinSave")), ready);
        // The fields are password fields for assistive technology.
        auto* editor = item(QStringLiteral("pinNew"))->property("editor").value<QQuickItem*>();
        QCOMPARE(editor->property("echoMode").toInt(), 2 /* TextInput.Password */);
    }

    void pinDialogCloses_data()
    {
        QTest::addColumn<int>("closingKey");
        QTest::addColumn<bool>("saved");
        QTest::newRow("Return in the repetition saves") << int(Qt::Key_Return) << true;
        QTest::newRow("Escape cancels") << int(Qt::Key_Escape) << false;
    }

    // Return saves and says so; Escape changes nothing; either way the dialog opens empty next time.
    void pinDialogCloses()
    {
        QFETCH(int, closingKey);
        QFETCH(bool, saved);
        showSecurity();
        QObject* pinDialog = dialog(QStringLiteral("pinDialog"));
        openDialog(QStringLiteral("setPinButton"), QStringLiteral("pinDialog"));
        type(QStringLiteral("246813"));
        key(Qt::Key_Tab);
        type(QStringLiteral("246813"));
        key(Qt::Key(closingKey));
        QTRY_VERIFY(!pinDialog->property("visible").toBool());
        // Waits in both rows, but after Escape the value is right from the start, so the checks on
        // the closed dialog and on the toast carry that case.
        QTRY_COMPARE(m_vault->settings().hasPin(), saved);
        QTRY_VERIFY(!m_vault->saving());
        QCOMPARE(lastToast(), saved ? QStringLiteral("PIN disimpan") : QString());
        if (saved) {
            // The stored PIN is proved by use: after a lock, the digits typed in the dialog have
            // to open the vault.
            m_vault->lock();
            QCOMPARE(await(m_vault->unlockWithPin(QStringLiteral("246813"))), PinResult::ok);
            return;
        }
        // The model has to forget the digits on closing, and the field has to be empty on
        // reopening, since text and model could differ.
        QCOMPARE(pinModel()->pin(), QString());
        openDialog(QStringLiteral("setPinButton"), QStringLiteral("pinDialog"));
        QCOMPARE(item(QStringLiteral("pinNew"))->property("text").toString(), QString());
    }

    void masterReadiness_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<bool>("ready");
        // Any text will do as the current password here: readiness asks just that it is not empty,
        // and whether it is right is found out on submitting.
        QTest::newRow("all good") << "x" << kNewPassword << kNewPassword << true;
        // Choosing the current password again is allowed.
        QTest::newRow("same as the current one") << kPassword << kPassword << kPassword << true;
        QTest::newRow("no current password") << "" << kNewPassword << kNewPassword << false;
        // Varied characters, but one short of the ten required; the next row has the length and
        // fails on strength alone.
        QTest::newRow("nine characters") << "x"
                                         << "Hj#8kq!Zp"
                                         << "Hj#8kq!Zp" << false;
        QTest::newRow("ten characters but weak") << "x"
                                                 << "aaaaaaaaaa"
                                                 << "aaaaaaaaaa" << false;
        QTest::newRow("repetition differs") << "x" << kNewPassword << "Hujan-Senja-Gunung-82" << false;
    }

    // "Ganti" waits for a current password and a new one of ten characters, fair or better, repeated.
    void masterReadiness()
    {
        QFETCH(QString, current);
        QFETCH(QString, fresh);
        QFETCH(QString, repeat);
        QFETCH(bool, ready);
        // The model is used on its own, without window or vault, as readiness follows from the
        // three texts alone.
        ChangeMasterDialogModel model;
        model.setCurrent(current);
        model.setFresh(fresh);
        model.setRepeat(repeat);
        QCOMPARE(model.ready(), ready);
    }

    // A wrong current password is refused with the fields kept; the right one re-keys the vault: the
    // new password opens it, the old one no longer does.
    void changeMasterPassword()
    {
        showSecurity();
        QObject* masterDialog = dialog(QStringLiteral("changeMasterDialog"));
        openDialog(QStringLiteral("changeMasterButton"), QStringLiteral("changeMasterDialog"));
        typeMaster(QStringLiteral("Salah-Sekali-123"), kNewPassword, kNewPassword);
        key(Qt::Key_Return);
        QTRY_COMPARE(textOf(QStringLiteral("masterError")), QStringLiteral("Master password saat ini salah"));
        // The dialog has to be usable again after a refusal, or the second attempt below could not
        // be submitted.
        QVERIFY(!masterModel()->busy());
        QVERIFY(masterDialog->property("visible").toBool());
        // Keeping the new password means that the user has to correct just the field that was
        // wrong.
        QCOMPARE(item(QStringLiteral("masterNew"))->property("text").toString(), kNewPassword);
        QCOMPARE(item(QStringLiteral("masterCurrent"))->property("text").toString(),
                 QStringLiteral("Salah-Sekali-123"));

        // Back to the first field (Shift+Tab twice), its text replaced, and submitted with "Ganti".
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_VERIFY(item(QStringLiteral("masterCurrent"))->property("editor").value<QQuickItem*>()->hasActiveFocus());
        key(Qt::Key_A, Qt::ControlModifier);
        type(kPassword);
        click(QStringLiteral("masterSubmit"));
        QTRY_VERIFY(!masterDialog->property("visible").toBool());
        QCOMPARE(lastToast(), QStringLiteral("Master password diganti"));
        QTRY_VERIFY(!m_vault->saving());
        // A closed dialog must not hold on to the master password that was typed into it.
        QCOMPARE(masterModel()->current(), QString());

        m_vault->lock();
        // The old password is tried first: its refusal leaves the vault locked, so the new one
        // then has to do the unlocking.
        QVERIFY(!await(m_vault->unlock(kPassword)));
        QVERIFY(await(m_vault->unlock(kNewPassword)));
    }

    void lockButtonRequiresTheMasterPassword()
    {
        // The PIN is needed for the test to mean something, since without any quick unlock the
        // last check would hold after an ordinary lock too.
        showSecurity(true);
        click(QStringLiteral("lockMasterButton"));
        // Locking takes effect within the click, so the status is compared without waiting.
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        QVERIFY(!m_vault->canQuickUnlock());
    }

    void failedSaveIsReported_data()
    {
        // The text selects the branch in the test below. A row with a text of its own needs a
        // branch too, as anything unknown is treated as the change of master password.
        QTest::addColumn<QString>("change");
        QTest::newRow("set PIN") << "set PIN";
        QTest::newRow("remove PIN") << "remove PIN";
        QTest::newRow("update check") << "update check";
        QTest::newRow("fingerprint on") << "fingerprint on";
        QTest::newRow("fingerprint off") << "fingerprint off";
        QTest::newRow("master password") << "master password";
    }

    // A change whose write fails: one toast, no busy state left, the vault file as it was (every write
    // fails: the window would soon write the change by itself).
    void failedSaveIsReported()
    {
        QFETCH(QString, change);
        // Removing a PIN and switching fingerprint unlock off both need it to be set beforehand,
        // while writes still succeed.
        showSecurity(change == QStringLiteral("remove PIN"));
        if (change == QStringLiteral("fingerprint off"))
            QVERIFY(!await(m_vault->enableTouchId()));
        // Waits for the host's answer in all rows, so that the status question is settled before
        // toasts are counted.
        QTRY_VERIFY(enabledOf(QStringLiteral("fingerprintSwitch")));
        // Taken after the set-up and before the first failure, so it is the state that has to
        // survive.
        const QByteArray before = vaultFile();
        m_toasts->clear();
        m_files->failUntilHealed(FaultyFileSystem::Step::writeDurably);
        if (change == QStringLiteral("set PIN")) {
            openDialog(QStringLiteral("setPinButton"), QStringLiteral("pinDialog"));
            type(QStringLiteral("246813"));
            key(Qt::Key_Tab);
            type(QStringLiteral("246813"));
            key(Qt::Key_Return);
            QTRY_VERIFY(!dialog(QStringLiteral("pinDialog"))->property("visible").toBool());
            // The dialog closes although the write failed; the toast alone carries the bad news,
            // and the model must not stay busy.
            QVERIFY(!pinModel()->busy());
        } else if (change == QStringLiteral("remove PIN")) {
            click(QStringLiteral("removePinButton"));
            QTRY_VERIFY(dialog(QStringLiteral("confirmDialog"))->property("opened").toBool());
            click(QStringLiteral("confirmDelete"));
        } else if (change == QStringLiteral("update check")) {
            click(QStringLiteral("updateSwitch"));
        } else if (change.startsWith(QStringLiteral("fingerprint"))) {
            // One click serves both rows, "on" and "off", because the set-up above decided which
            // way the switch goes.
            click(QStringLiteral("fingerprintSwitch"));
        } else {
            openDialog(QStringLiteral("changeMasterButton"), QStringLiteral("changeMasterDialog"));
            typeMaster(kPassword, kNewPassword, kNewPassword);
            key(Qt::Key_Return);
            QTRY_VERIFY(!dialog(QStringLiteral("changeMasterDialog"))->property("visible").toBool());
            QVERIFY(!masterModel()->busy());
        }
        QTRY_COMPARE(lastToast(), kSaveFailed);
        QTRY_VERIFY(!m_vault->saving());
        // Exactly one: neither a success message beside the failure nor the same failure reported
        // twice.
        QCOMPARE(m_toasts->size(), 1);
        QVERIFY(!security()->busy());
        QCOMPARE(vaultFile(), before);
    }

    void lateResultsAreDropped_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<bool>("fileKept"); // nothing may be written after the lock
        QTest::newRow("fingerprint status") << "fingerprint status" << true;
        QTest::newRow("fingerprint prompt") << "fingerprint prompt" << true;
        QTest::newRow("current password check") << "current password check" << true;
        QTest::newRow("PIN save") << "PIN save" << false;
    }

    // A lock while the section waits: nothing lands on screen afterwards and nothing more is written
    // (a PIN whose save had begun before the lock is written as it was sealed then).
    void lateResultsAreDropped()
    {
        QFETCH(QString, wait);
        QFETCH(bool, fileKept);
        if (wait == QStringLiteral("fingerprint status"))
            m_host->hold(QStringLiteral("biometryStatus"));
        // Both host questions are held before the section opens: the status is asked right on
        // opening, the prompt after a click.
        if (wait == QStringLiteral("fingerprint prompt"))
            m_host->hold(QStringLiteral("authenticateBiometric"));
        showSecurity();
        const QByteArray before = vaultFile();
        // Kept as a QPointer to see the model being destroyed: it turns null then, which is
        // checked at the end.
        QPointer<SecurityViewModel> model = security();
        m_toasts->clear();
        if (wait == QStringLiteral("fingerprint status")) {
            // The question has to have reached the host before the lock, or there would be no late
            // answer to release.
            QTRY_COMPARE(m_host->heldCount(QStringLiteral("biometryStatus")), 1);
            m_vault->lock();
            m_host->release(QStringLiteral("biometryStatus"), Reply::success(Value::Map{{"available", true}}));
        } else if (wait == QStringLiteral("fingerprint prompt")) {
            QTRY_VERIFY(enabledOf(QStringLiteral("fingerprintSwitch")));
            click(QStringLiteral("fingerprintSwitch"));
            QTRY_COMPARE(m_host->heldCount(QStringLiteral("authenticateBiometric")), 1);
            QVERIFY(model->busy());
            m_vault->lock();
            // The finger is accepted after the lock. This must not lead on to wrapping the key,
            // which the count of wraps below shows.
            m_host->release(QStringLiteral("authenticateBiometric"), Reply::success(Value::Map{{"ok", true}}));
        } else if (wait == QStringLiteral("current password check")) {
            // Called directly: typed keys let the event loop run, and the check could end before the lock.
            openDialog(QStringLiteral("changeMasterButton"), QStringLiteral("changeMasterDialog"));
            masterModel()->setCurrent(kPassword);
            masterModel()->setFresh(kNewPassword);
            masterModel()->setRepeat(kNewPassword);
            // The check must still be running when the lock comes: a check that finished at once would
            // rightly go on to re-key.
            test::PoolGate gate;
            // While the gate holds the worker pool the check cannot finish, so the model is sure
            // to be busy when the lock comes.
            masterModel()->submit();
            QVERIFY(masterModel()->busy());
            m_vault->lock();
            // Lets the check end after the lock. It finds the password right, yet no re-keying may
            // follow, so the file has to stay as it was.
            gate.release();
        } else {
            openDialog(QStringLiteral("setPinButton"), QStringLiteral("pinDialog"));
            // Set and saved by direct calls as well, so that no event loop runs between the start
            // of the save and the lock.
            pinModel()->setPin(QStringLiteral("246813"));
            pinModel()->setRepeat(QStringLiteral("246813"));
            pinModel()->save();
            QVERIFY(pinModel()->busy());
            m_vault->lock();
        }
        // Things that must not happen cannot be waited for, so late results get 300 ms to do harm
        // before the checks.
        QTest::qWait(300);
        QTRY_VERIFY(!m_vault->saving());
        QVERIFY(m_toasts->isEmpty());
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        QTRY_VERIFY(!model); // the section went away with the lock
        // Holds for all four rows: in none of them may a key have been wrapped for the fingerprint
        // reader.
        QCOMPARE(m_fingerprints->wraps, 0);
        if (fileKept)
            QCOMPARE(vaultFile(), before);
        // The old password still opening the vault shows that no change of master password slipped
        // through after the lock.
        QVERIFY(await(m_vault->unlock(kPassword)));
        QVERIFY(!m_vault->settings().touchIdEnabled());
    }
};

QTEST_MAIN(TestSecurityView)
#include "tst_security_view.moc"
