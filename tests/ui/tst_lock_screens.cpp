// Drives the setup and unlock screens in the real app root, offscreen, against a real vault
// controller on a temporary data directory: typing key by key, Return, clicks and focus.

#include "core/vault_controller.h"
#include "main/app_start.h"
#include "main/root_model.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_fingerprint_host.h"
#include "tests/support/fake_host.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/shown_window.h"
#include "ui/controls/text_input_accessible.h"
#include "ui/screens/setup_screen.h"
#include "ui/screens/unlock_screen.h"
#include "ui/shell/theme.h"

#include <QAccessible>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMetaProperty>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace ombrel;
using namespace ombrel::test;

namespace {

using channel::MethodCall;
using channel::Reply;
using channel::Value;

const QString kGoodPassword = QStringLiteral("Kopi-Pantai42-Bulan");
const QString kPin = QStringLiteral("135790");
constexpr Micros kHour = Micros(3'600'000'000);

// A host with a fingerprint reader and a key store, as the screens' controller talks to it.
struct FingerprintHost {
    FakeHost host;
    FakeFingerprintHost reader{host};
};

// Records every text an item shows, in order (to see a text that is on screen only briefly).
class TextRecorder : public QObject {
    Q_OBJECT

public:
    explicit TextRecorder(QObject* target) : m_target(target)
    {
        const QMetaProperty text = target->metaObject()->property(target->metaObject()->indexOfProperty("text"));
        connect(target, text.notifySignal(), this, metaObject()->method(metaObject()->indexOfSlot("record()")));
    }
    QStringList texts;

public Q_SLOTS:
    void record() { texts.append(m_target->property("text").toString()); }

private:
    QObject* m_target;
};

} // namespace

class TestLockScreens : public QObject {
    Q_OBJECT

private:
    QQmlEngine m_engine;
    QQuickWindow m_window;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<FaultyFileSystem> m_files;
    std::unique_ptr<FingerprintHost> m_fingerprints;
    std::unique_ptr<VaultController> m_vault;
    QPointer<RootModel> m_model; // belongs to the engine
    QQuickItem* m_root = nullptr;

    [[nodiscard]] QString vaultPath() const { return m_dir->filePath(QStringLiteral("vault.tavo")); }

    // A controller on the test's directory with cheap key derivation; not yet shown.
    std::unique_ptr<VaultController> newController()
    {
        const QString path = m_dir->path();
        auto store = std::make_shared<VaultStore>([path] { return path; }, m_files);
        auto controller = std::make_unique<VaultController>(store, m_clock);
        controller->setKdfParamsFactory(&cheapKdf);
        if (m_fingerprints)
            controller->setSystemBridge(SystemBridge(m_fingerprints->host.appMessenger()));
        return controller;
    }

    // Shows the app root for m_vault with the start-up code's own wiring, and waits for the status's screen.
    void showRoot()
    {
        const SystemBridge bridge(m_fingerprints ? m_fingerprints->host.appMessenger() : nullptr);
        const ShownApp shown = showApp(&m_window, &m_engine, m_vault.get(), bridge);
        m_model = shown.model;
        m_root = shown.root;
        QVERIFY(m_root);
        m_window.requestActivate();
        settle();
    }

    // Waits until one screen is left and it is fully shown.
    void settle()
    {
        const QString key = m_model->screenKey();
        QTRY_VERIFY(slot(key) && qFuzzyCompare(slot(key)->opacity(), 1.0));
        QTRY_COMPARE(m_root->findChildren<QQuickItem*>(QRegularExpression(QStringLiteral("^slot-"))).size(), 1);
    }

    // A vault on disk under password, and a freshly started controller that found it (locked).
    void startLockedWithVaultOnDisk(const QString& password)
    {
        {
            auto seed = newController();
            await(seed->init());
            await(seed->create(password));
        }
        m_vault = newController();
        await(m_vault->init());
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        showRoot();
    }

    // A vault created in this run with a PIN (and Touch ID when a fingerprint host is set), locked.
    void startLockedWithPin()
    {
        m_vault = newController();
        await(m_vault->init());
        await(m_vault->create(kGoodPassword));
        await(m_vault->setPin(kPin));
        if (m_fingerprints)
            QCOMPARE(await(m_vault->enableTouchId()), std::optional<BiometryError>());
        m_vault->lock();
        QVERIFY(m_vault->canQuickUnlock());
        showRoot();
    }

    // A vault with Touch ID set up in an earlier run (no PIN); this run starts locked.
    void startLockedWithTouchIdFromEarlierRun()
    {
        m_fingerprints = std::make_unique<FingerprintHost>();
        {
            auto earlier = newController();
            await(earlier->init());
            await(earlier->create(kGoodPassword));
            QCOMPARE(await(earlier->enableTouchId()), std::optional<BiometryError>());
        }
        m_vault = newController();
        await(m_vault->init());
        QVERIFY(m_vault->canUseTouchId());
    }

    // The application leaves or comes back to the foreground. (The offscreen platform keeps the
    // application active, so only the notification is sent.)
    static void announceApplicationState(Qt::ApplicationState state) { Q_EMIT qGuiApp->applicationStateChanged(state); }

    QQuickItem* slot(const QString& key) const { return m_root->findChild<QQuickItem*>(QStringLiteral("slot-") + key); }
    QQuickItem* item(const char* name) const
    {
        auto* found = m_root->findChild<QQuickItem*>(QString::fromLatin1(name));
        return found && found->isVisible() ? found : nullptr;
    }
    QString textOf(const char* name) const
    {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("<hidden>");
    }
    QColor colorOf(const char* name) const { return item(name)->property("color").value<QColor>(); }
    bool hasFocus(const char* name) const
    {
        QQuickItem* field = item(name);
        return field && field->property("editor").value<QQuickItem*>()->hasActiveFocus();
    }

    // The control holding the keyboard focus, named by the first of `names` at or above it. A field
    // counts only when its text holds the focus; otherwise what holds it is said.
    QString focusOwner(const QStringList& names) const
    {
        QQuickItem* focused = m_window.activeFocusItem();
        for (QQuickItem* at = focused; at; at = at->parentItem()) {
            if (!names.contains(at->objectName()))
                continue;
            const QVariant editor = at->property("editor");
            if (editor.isValid() && editor.value<QQuickItem*>() != focused)
                return at->objectName() + QStringLiteral(" (not its text)");
            return at->objectName();
        }
        return focused ? QString::fromLatin1(focused->metaObject()->className()) : QStringLiteral("<none>");
    }
    void tab(Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&m_window, modifiers & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab, modifiers);
    }
    // Presses Tab until `name` has the focus (at most ten times).
    void tabTo(const char* name)
    {
        QQuickItem* target = item(name);
        QVERIFY2(target, name);
        for (int i = 0; i < 10 && focusOwner({QString::fromLatin1(name)}) != QLatin1String(name); ++i)
            tab();
        QCOMPARE(focusOwner({QString::fromLatin1(name)}), QString::fromLatin1(name));
    }
    // The picture of an item and a few pixels around it (where focus rings are drawn).
    QImage around(const QImage& shot, const char* name) const
    {
        QQuickItem* target = item(name);
        const QRectF rect = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
        return shot.copy(rect.toAlignedRect().adjusted(-6, -6, 6, 6));
    }
    SetupScreenModel* setupModel() const { return m_root->findChild<SetupScreenModel*>(); }

    void click(QQuickItem* target, QPointF at = {-1, -1})
    {
        QVERIFY(target);
        if (at.x() < 0)
            at = QPointF(target->width() / 2, target->height() / 2);
        QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, target->mapToScene(at).toPoint());
    }
    void type(const QString& text)
    {
        for (QChar c : text)
            QTest::keyClick(&m_window, c.toLatin1());
    }
    // Focuses a field by clicking it, then types into it.
    void typeInto(const char* name, const QString& text)
    {
        QQuickItem* field = item(name);
        QVERIFY2(field, name);
        click(field, QPointF(20, field->height() / 2));
        QTRY_VERIFY(hasFocus(name));
        type(text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        Theme::instance()->setDark(false, true);
        QVERIFY(showWindow(&m_engine, &m_window));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_clock = std::make_shared<FakeClock>();
        m_files = std::make_shared<FaultyFileSystem>();
    }

    void cleanup()
    {
        m_window.resize(1120, 720);
        delete m_root;
        m_root = nullptr;
        delete m_model;
        m_vault.reset();
        m_fingerprints.reset();
        m_dir.reset();
    }

    // --- Setup screen

    void setupShowsTheFirstBrokenRuleAndEnablesCreateOnlyWhenReady_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<bool>("acknowledge");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<bool>("enabled");
        QTest::addRow("nothing typed") << QString() << QString() << true << QString() << false;
        QTest::addRow("nine characters, even when strong") << QStringLiteral("Kq7#vX2!m") << QStringLiteral("Kq7#vX2!m")
                                                           << true << QStringLiteral("Minimal 10 karakter") << false;
        QTest::addRow("long but easy to guess") << QStringLiteral("aaaaaaaaaaaa") << QStringLiteral("aaaaaaaaaaaa")
                                                << true << QStringLiteral("Terlalu mudah ditebak") << false;
        QTest::addRow("well-known password with digits")
            << QStringLiteral("password12345") << QStringLiteral("password12345") << true
            << QStringLiteral("Terlalu mudah ditebak") << false;
        QTest::addRow("confirmation differs")
            << kGoodPassword << kGoodPassword.chopped(1) << true << QStringLiteral("Konfirmasi belum sama") << false;
        QTest::addRow("good but not acknowledged") << kGoodPassword << kGoodPassword << false << QString() << false;
        QTest::addRow("ready") << kGoodPassword << kGoodPassword << true << QString() << true;
    }
    void setupShowsTheFirstBrokenRuleAndEnablesCreateOnlyWhenReady()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(bool, acknowledge);
        QFETCH(QString, problem);
        QFETCH(bool, enabled);

        m_vault = newController();
        await(m_vault->init());
        showRoot();
        QVERIFY(item("screen-setup"));
        // The password field has the focus from the start.
        QTRY_VERIFY(hasFocus("setupPassword"));
        type(password);
        typeInto("setupConfirm", confirmation);
        if (acknowledge)
            click(item("setupCheckbox"));

        QCOMPARE(textOf("setupProblem"), problem);
        QCOMPARE(colorOf("setupProblem"), Theme::instance()->muted());
        QCOMPARE(item("setupCreate")->property("active").toBool(), enabled);
        // Only an enabled button creates the vault.
        click(item("setupCreate"));
        if (enabled) {
            QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));
        } else {
            QTest::qWait(100);
            QCOMPARE(m_vault->status(), VaultStatus::needsSetup);
        }
    }

    // Return in the confirmation field submits, but only when ready; the password is used as typed.
    void returnInConfirmationCreatesTheVaultOnlyWhenReady()
    {
        const QString typed = kGoodPassword + QStringLiteral(" "); // a trailing blank is kept
        m_vault = newController();
        await(m_vault->init());
        showRoot();
        type(typed);
        typeInto("setupConfirm", typed);

        QTest::keyClick(&m_window, Qt::Key_Return); // not acknowledged yet
        QTest::qWait(100);
        QCOMPARE(m_vault->status(), VaultStatus::needsSetup);
        QVERIFY(!QFile::exists(vaultPath()));

        click(item("setupAcknowledge"), QPointF(200, 8)); // on the text, not the box
        QVERIFY(hasFocus("setupConfirm"));
        QTest::keyClick(&m_window, Qt::Key_Return);
        QCOMPARE(item("setupCreate")->property("label").toString(), QStringLiteral("Menyiapkan vault…"));
        QVERIFY(item("setupCreate")->property("busy").toBool());
        QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));

        auto reopened = newController();
        await(reopened->init());
        QVERIFY(!await(reopened->unlock(kGoodPassword)));
        QVERIFY(await(reopened->unlock(typed)));
    }

    // The acknowledgement line flips from its box and from its text; the box shows the state.
    void suggestedPassphraseFillsBothFieldsRevealsThemAndCreates()
    {
        m_vault = newController();
        await(m_vault->init());
        showRoot();
        QVERIFY(item("setupPassword")->property("obscure").toBool());

        click(item("setupSuggest"));
        const QString suggested = item("setupPassword")->property("text").toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z][a-z]+\\d{0,2}(-[A-Z][a-z]+\\d{0,2}){4}$"))
                     .match(suggested)
                     .hasMatch(),
                 qPrintable(suggested));
        QCOMPARE(suggested.count(QRegularExpression(QStringLiteral("\\d{2}"))), 1);
        QCOMPARE(item("setupConfirm")->property("text").toString(), suggested);
        QVERIFY(!item("setupPassword")->property("obscure").toBool());
        QVERIFY(!item("setupConfirm")->property("obscure").toBool());
        QCOMPARE(textOf("setupProblem"), QString());

        click(item("setupCheckbox"));
        click(item("setupAcknowledge"), QPointF(200, 8));
        QVERIFY(!item("setupCreate")->property("active").toBool());
        click(item("setupAcknowledge"), QPointF(200, 8));
        QVERIFY(item("setupCreate")->property("active").toBool());
        click(item("setupCreate"));
        QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));

        auto reopened = newController();
        await(reopened->init());
        QVERIFY(await(reopened->unlock(suggested)));
    }

    void revealButtonShowsAndHidesBothFields()
    {
        m_vault = newController();
        await(m_vault->init());
        showRoot();
        QQuickItem* reveal = item("setupReveal");
        QCOMPARE(reveal->property("tooltip").toString(), QStringLiteral("Tampilkan"));
        click(reveal);
        QVERIFY(!item("setupPassword")->property("obscure").toBool());
        QVERIFY(!item("setupConfirm")->property("obscure").toBool());
        QCOMPARE(reveal->property("tooltip").toString(), QStringLiteral("Sembunyikan"));
        click(reveal);
        QVERIFY(item("setupConfirm")->property("obscure").toBool());
    }

    // Suggesting, acknowledging and creating without the mouse; the acknowledgement keeps still while
    // the vault is being created.
    void setupCanBeCompletedWithTheKeyboardAlone()
    {
        m_vault = newController();
        await(m_vault->init());
        showRoot();
        QTRY_VERIFY(hasFocus("setupPassword"));
        tabTo("setupSuggest");
        QTest::keyClick(&m_window, Qt::Key_Return);
        const QString suggested = item("setupPassword")->property("text").toString();
        QVERIFY(!suggested.isEmpty());
        QCOMPARE(item("setupConfirm")->property("text").toString(), suggested);

        tab();
        QCOMPARE(focusOwner({QStringLiteral("setupAcknowledge")}), QStringLiteral("setupAcknowledge"));
        SetupScreenModel* setup = setupModel();
        for (bool expected : {true, false, true}) {
            QTest::keyClick(&m_window, Qt::Key_Space);
            QCOMPARE(setup->acknowledged(), expected);
        }
        setup->submit(); // as Return in the confirmation does, the focus staying on the acknowledgement
        QVERIFY(setup->busy());
        QTest::keyClick(&m_window, Qt::Key_Space);
        QVERIFY(setup->acknowledged());
        QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));

        auto reopened = newController();
        await(reopened->init());
        QVERIFY(await(reopened->unlock(suggested)));
    }

    // Every control says what it is and what it is called; a hidden password is password text and
    // its characters are not read out.
    void controlsTellScreenReadersWhatTheyAre()
    {
        m_vault = newController();
        await(m_vault->init());
        showRoot();
        QTRY_VERIFY(hasFocus("setupPassword"));
        type(kGoodPassword);
        const auto accessible = [this](const char* name) {
            QQuickItem* control = item(name);
            const QVariant editor = control->property("editor");
            return QAccessible::queryAccessibleInterface(editor.isValid() ? editor.value<QQuickItem*>() : control);
        };
        const struct {
            const char* name;
            QAccessible::Role role;
            QString label;
        } controls[] = {
            {"setupPassword", QAccessible::EditableText, QStringLiteral("Master password")},
            {"setupReveal", QAccessible::Button, QStringLiteral("Tampilkan")},
            {"setupConfirm", QAccessible::EditableText, QStringLiteral("Ulangi master password")},
            {"setupSuggest", QAccessible::Button, QStringLiteral("Sarankan passphrase")},
            {"setupAcknowledge", QAccessible::CheckBox,
             QStringLiteral("Saya mengerti master password tidak bisa dipulihkan jika lupa.")},
            {"setupCreate", QAccessible::Button, QStringLiteral("Buat vault")},
        };
        for (const auto& control : controls) {
            QAccessibleInterface* iface = accessible(control.name);
            QVERIFY2(iface, control.name);
            QCOMPARE(iface->role(), control.role);
            QCOMPARE(iface->text(QAccessible::Name), control.label);
        }

        // Hidden, the password is read as the bullets on screen: by value, through the text interface,
        // and in the edit events sent to screen readers.
        const QString bullets(kGoodPassword.size(), u'•');
        QAccessibleInterface* password = accessible("setupPassword");
        QVERIFY(password->state().passwordEdit);
        QCOMPARE(password->text(QAccessible::Value), bullets);
        QVERIFY(password->textInterface());
        QCOMPARE(password->textInterface()->text(0, password->textInterface()->characterCount()), bullets);
        QAccessibleTextUpdateEvent edit(password->object(), 0, kGoodPassword.left(3), kGoodPassword);
        const std::unique_ptr<QAccessibleEvent> masked = TextInputAccessible::masked(&edit);
        QVERIFY(masked);
        QCOMPARE(static_cast<QAccessibleTextUpdateEvent*>(masked.get())->textInserted(), bullets);
        QCOMPARE(static_cast<QAccessibleTextUpdateEvent*>(masked.get())->textRemoved(), bullets.left(3));

        click(item("setupReveal"));
        QVERIFY(!accessible("setupPassword")->state().passwordEdit);
        QVERIFY(!accessible("setupConfirm")->state().passwordEdit);
        QCOMPARE(accessible("setupPassword")->text(QAccessible::Value), kGoodPassword);
        QVERIFY(!TextInputAccessible::masked(&edit));

        QVERIFY(accessible("setupAcknowledge")->state().checkable);
        QVERIFY(!accessible("setupAcknowledge")->state().checked);
        click(item("setupCheckbox"));
        QVERIFY(accessible("setupAcknowledge")->state().checked);
    }

    // A create whose write fails leaves the busy state with a message and keeps what was typed. The
    // message is wholly on screen, in the smallest window too.
    void failedCreateShowsMessageKeepsFieldsAndCanBeRetried_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::addRow("1120 x 720") << QSize(1120, 720);
        QTest::addRow("900 x 580, the smallest") << QSize(900, 580);
    }
    void failedCreateShowsMessageKeepsFieldsAndCanBeRetried()
    {
        QFETCH(QSize, windowSize);
        m_window.resize(windowSize);
        m_vault = newController();
        await(m_vault->init());
        showRoot();
        type(kGoodPassword);
        typeInto("setupConfirm", kGoodPassword);
        click(item("setupCheckbox"));

        m_files->failNext(FaultyFileSystem::Step::writeDurably);
        click(item("setupCreate"));
        QTRY_COMPARE(textOf("setupFailure"),
                     QStringLiteral("Vault gagal disimpan. Periksa izin folder dan ruang disk, lalu coba lagi."));
        QCOMPARE(colorOf("setupFailure"), Theme::instance()->danger());
        QCOMPARE(item("setupCreate")->property("label").toString(), QStringLiteral("Buat vault"));
        QVERIFY(item("setupCreate")->property("active").toBool());
        QCOMPARE(item("setupPassword")->property("text").toString(), kGoodPassword);
        QCOMPARE(item("setupConfirm")->property("text").toString(), kGoodPassword);
        QCOMPARE(m_vault->status(), VaultStatus::needsSetup);

        QQuickItem* failure = item("setupFailure");
        QTRY_COMPARE(failure->height(), failure->implicitHeight());
        QVERIFY(!failure->property("truncated").toBool());
        QQuickItem* view = failure->parentItem();
        while (view && !view->inherits("QQuickFlickable"))
            view = view->parentItem();
        QVERIFY(view);
        const QRectF shown = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
        QTRY_VERIFY2(shown.contains(failure->mapRectToScene(QRectF(0, 0, failure->width(), failure->height()))),
                     "the message lies outside the visible part of the screen");

        QTRY_VERIFY(hasFocus("setupConfirm"));
        QTest::keyClick(&m_window, Qt::Key_Return);
        QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));
    }

    // --- Unlock screen, master password

    void wrongMasterPasswordEmptiesTheFieldAndKeepsItFocused_data()
    {
        QTest::addColumn<bool>("byArrow");
        QTest::addRow("Return in the field") << false;
        QTest::addRow("the arrow, from the keyboard") << true;
    }
    void wrongMasterPasswordEmptiesTheFieldAndKeepsItFocused()
    {
        QFETCH(bool, byArrow);
        startLockedWithVaultOnDisk(kGoodPassword);
        QCOMPARE(textOf("unlockStatus"), QStringLiteral("Vault terkunci"));
        QCOMPARE(item("unlockMaster")->property("hint").toString(), QStringLiteral("Master password"));
        QVERIFY(!item("unlockUseMaster"));
        QTRY_VERIFY(hasFocus("unlockMaster"));

        type(QStringLiteral("Kopi-Pantai42-Bulam"));
        TextRecorder line(item("unlockLine"));
        if (byArrow) {
            tab();
            QVERIFY(item("unlockOpen")->hasActiveFocus());
            QTest::keyClick(&m_window, Qt::Key_Space);
        } else {
            QTest::keyClick(&m_window, Qt::Key_Return);
        }
        QTRY_COMPARE(textOf("unlockLine"), QStringLiteral("Master password salah"));
        QCOMPARE(line.texts, QStringList({QStringLiteral("Membuka vault…"), QStringLiteral("Master password salah")}));
        QCOMPARE(colorOf("unlockLine"), Theme::instance()->danger());
        QCOMPARE(item("unlockMaster")->property("text").toString(), QString());
        QTRY_VERIFY(hasFocus("unlockMaster"));
        QCOMPARE(m_vault->status(), VaultStatus::locked);

        // Typing on goes into the same field; the arrow button submits too.
        type(kGoodPassword);
        click(item("unlockOpen"));
        QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));
    }

    void emptyMasterPasswordIsNotSubmitted()
    {
        startLockedWithVaultOnDisk(kGoodPassword);
        QTRY_VERIFY(hasFocus("unlockMaster"));
        QTest::keyClick(&m_window, Qt::Key_Return);
        QCOMPARE(textOf("unlockLine"), QString());
    }

    // A vault file that cannot be opened gives one message; the typed password and the file stay.
    void unreadableVaultFileShowsMessageAndLosesNothing_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: the file was removed
        QTest::addRow("not JSON") << QByteArray("\x01\x02garbage");
        QTest::addRow("another format") << QByteArray(R"({"format":"something-else","version":1})");
        QTest::addRow("removed") << QByteArray();
    }
    void unreadableVaultFileShowsMessageAndLosesNothing()
    {
        QFETCH(QByteArray, content);
        startLockedWithVaultOnDisk(kGoodPassword);
        if (content.isEmpty()) {
            QVERIFY(QFile::remove(vaultPath()));
        } else {
            QFile file(vaultPath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }

        QTRY_VERIFY(hasFocus("unlockMaster"));
        type(kGoodPassword);
        QTest::keyClick(&m_window, Qt::Key_Return);
        QTRY_COMPARE(textOf("unlockLine"), QStringLiteral("File vault rusak atau tidak bisa dibaca."));
        QCOMPARE(colorOf("unlockLine"), Theme::instance()->danger());
        QCOMPARE(item("unlockMaster")->property("text").toString(), kGoodPassword);
        QVERIFY(item("unlockMaster")->isEnabled());
        QTRY_VERIFY(hasFocus("unlockMaster"));
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        if (!content.isEmpty()) {
            QFile file(vaultPath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        }
    }

    // The screen goes while an unlock runs: its late result must not reach it.
    void resultAfterTheScreenHasGoneIsIgnored()
    {
        startLockedWithVaultOnDisk(kGoodPassword);
        QTRY_VERIFY(hasFocus("unlockMaster"));
        type(QStringLiteral("wrong password"));
        QTest::keyClick(&m_window, Qt::Key_Return);
        delete m_root;
        m_root = nullptr;
        // The derivation finishes on the worker; its result finds no screen.
        QTest::qWait(300);
        QCOMPARE(m_vault->status(), VaultStatus::locked);
    }

    // --- Unlock screen, PIN

    void pinFieldTakesDigitsOnlyAndSubmitsAtTheSixth()
    {
        startLockedWithPin();
        QCOMPARE(textOf("unlockStatus"), QStringLiteral("Terkunci"));
        QQuickItem* field = item("unlockPin");
        QVERIFY(field);
        QCOMPARE(field->property("hint").toString(), QStringLiteral("PIN 6 digit"));
        QVERIFY(field->property("monospace").toBool());
        QVERIFY(field->property("obscure").toBool());
        QVERIFY(!item("unlockOpen"));
        QTRY_VERIFY(hasFocus("unlockPin"));

        type(QStringLiteral("1a3-5 7x9"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("13579"));
        QTest::qWait(50);
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        type(QStringLiteral("0")); // no Return needed
        QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));
        // The fading screen keeps its PIN field instead of turning into the master-password screen.
        if (QQuickItem* leaving = slot(QStringLiteral("locked"))) {
            QVERIFY(leaving->findChild<QQuickItem*>(QStringLiteral("unlockPin")));
            QVERIFY(!leaving->findChild<QQuickItem*>(QStringLiteral("unlockMaster")));
        }
    }

    void wrongPinsCountDownAndTheThirdFallsBackToTheMasterPassword()
    {
        startLockedWithPin();
        QTRY_VERIFY(hasFocus("unlockPin"));
        for (const QString& expected :
             {QStringLiteral("PIN salah · sisa 2 percobaan"), QStringLiteral("PIN salah · sisa 1 percobaan")}) {
            type(QStringLiteral("000000"));
            QTRY_COMPARE(textOf("unlockLine"), expected);
            QCOMPARE(colorOf("unlockLine"), Theme::instance()->danger());
            QCOMPARE(item("unlockPin")->property("text").toString(), QString());
            QTRY_VERIFY(hasFocus("unlockPin"));
        }
        type(QStringLiteral("000000"));
        QTRY_COMPARE(textOf("unlockLine"), QStringLiteral("3 kali salah PIN. Masukkan master password."));
        QCOMPARE(colorOf("unlockLine"), Theme::instance()->danger());
        QVERIFY(!item("unlockPin"));
        QVERIFY(!item("unlockUseMaster"));
        QCOMPARE(textOf("unlockStatus"), QStringLiteral("Vault terkunci"));
        QTRY_VERIFY(hasFocus("unlockMaster"));
        QCOMPARE(item("unlockMaster")->property("text").toString(), QString());

        // The right PIN no longer helps; the master password does.
        type(kGoodPassword);
        QTest::keyClick(&m_window, Qt::Key_Return);
        QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));
    }

    // The 24 hours run out while the screen is shown: the attempt ends the session, not an error.
    void expiredQuickUnlockFallsBackToTheMasterPassword()
    {
        startLockedWithPin();
        QTRY_VERIFY(hasFocus("unlockPin"));
        m_clock->advance(24 * kHour);
        type(kPin);
        QTRY_COMPARE(textOf("unlockLine"), QStringLiteral("Sesi buka cepat berakhir. Masukkan master password."));
        QCOMPARE(colorOf("unlockLine"), Theme::instance()->muted());
        QVERIFY(item("unlockMaster"));
        QTRY_VERIFY(hasFocus("unlockMaster"));
        QCOMPARE(m_vault->status(), VaultStatus::locked);
    }

    void useMasterPasswordLinkGivesAFreshMasterField()
    {
        startLockedWithPin();
        QTRY_VERIFY(hasFocus("unlockPin"));
        type(QStringLiteral("12"));
        click(item("unlockUseMaster"));
        QVERIFY(!item("unlockPin"));
        QCOMPARE(item("unlockMaster")->property("text").toString(), QString());
        QCOMPARE(textOf("unlockStatus"), QStringLiteral("Vault terkunci"));
        QVERIFY(!item("unlockUseMaster"));
        QTRY_VERIFY(hasFocus("unlockMaster"));
        // The controller still offers the PIN, the screen stays in master mode on its notifications.
        type(QStringLiteral("x"));
        QTest::keyClick(&m_window, Qt::Key_Return);
        QTRY_COMPARE(textOf("unlockLine"), QStringLiteral("Master password salah"));
        QVERIFY(item("unlockMaster"));
        type(kGoodPassword);
        QTest::keyClick(&m_window, Qt::Key_Return);
        QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));
    }

    // --- Unlock screen, Touch ID

    // Once per screen by itself; cancelling leaves the button, and coming back to the foreground does
    // not prompt again. The button prompts on demand.
    void touchIdPromptsByItselfOnceAndCancelKeepsTheButton()
    {
        startLockedWithTouchIdFromEarlierRun();
        m_fingerprints->reader.unwrapError = QStringLiteral("cancel");
        showRoot();
        // Only Touch ID is offered: no field.
        QVERIFY(item("unlockTouchId"));
        QVERIFY(!item("unlockPin") && !item("unlockMaster"));
        QCOMPARE(textOf("unlockStatus"), QStringLiteral("Terkunci"));
        QTRY_COMPARE(m_fingerprints->reader.prompts(), 1);
        QTRY_VERIFY(!item("unlockTouchId")->property("busy").toBool());
        QCOMPARE(textOf("unlockLine"), QString());

        announceApplicationState(Qt::ApplicationInactive);
        announceApplicationState(Qt::ApplicationActive);
        QTest::qWait(100);
        QCOMPARE(m_fingerprints->reader.prompts(), 1);

        m_fingerprints->reader.unwrapError.clear();
        click(item("unlockTouchId"));
        QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));
        QCOMPARE(m_fingerprints->reader.prompts(), 2);
    }

    void failedTouchIdShowsWhyAndReadiesTheField_data()
    {
        QTest::addColumn<QString>("hostError");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("stillOffered");
        QTest::addColumn<bool>("pinStillOpens");
        QTest::addRow("fingerprints changed")
            << QStringLiteral("invalidated")
            << QStringLiteral("Daftar sidik jari di komputer ini berubah. Masukkan master password.") << false << true;
        QTest::addRow("sensor failed") << QStringLiteral("failed")
                                       << QStringLiteral("Sidik jari tidak bisa dipakai saat ini.") << true << true;
        // Too many no-matches: only the master password opens the vault now.
        QTest::addRow("locked out") << QStringLiteral("lockout")
                                    << QStringLiteral(
                                           "Sidik jari terkunci sementara. Buka dengan master password dulu.")
                                    << false << false;
    }
    void failedTouchIdShowsWhyAndReadiesTheField()
    {
        QFETCH(QString, hostError);
        QFETCH(QString, message);
        QFETCH(bool, stillOffered);
        m_fingerprints = std::make_unique<FingerprintHost>();
        m_fingerprints->reader.unwrapError = hostError;
        startLockedWithPin(); // PIN and Touch ID: both offered, the field without autofocus
        QVERIFY(item("unlockTouchId"));
        QVERIFY(item("unlockPin"));
        QTRY_COMPARE(textOf("unlockLine"), message);
        QCOMPARE(colorOf("unlockLine"), Theme::instance()->danger());
        QCOMPARE(bool(item("unlockTouchId")), stillOffered);
        QFETCH(bool, pinStillOpens);
        if (pinStillOpens) {
            QTRY_VERIFY(hasFocus("unlockPin"));
            type(kPin);
        } else {
            QVERIFY(!item("unlockPin"));
            QTRY_VERIFY(hasFocus("unlockMaster"));
            type(kGoodPassword);
            QTest::keyClick(&m_window, Qt::Key_Return);
        }
        QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));
    }

    // Only the fingerprint is offered and the reader fails: the keyboard alone gets to the master password.
    void keyboardAloneReachesTheMasterPasswordWhenTheReaderFails_data()
    {
        QTest::addColumn<int>("key");
        QTest::addRow("Return") << int(Qt::Key_Return);
        QTest::addRow("Space") << int(Qt::Key_Space);
    }
    void keyboardAloneReachesTheMasterPasswordWhenTheReaderFails()
    {
        QFETCH(int, key);
        startLockedWithTouchIdFromEarlierRun();
        m_fingerprints->reader.unwrapError = QStringLiteral("failed");
        showRoot();
        QTRY_COMPARE(textOf("unlockLine"), QStringLiteral("Sidik jari tidak bisa dipakai saat ini."));
        QVERIFY(!item("unlockMaster"));
        tabTo("unlockUseMaster");
        QTest::keyClick(&m_window, Qt::Key(key));
        QTRY_VERIFY(hasFocus("unlockMaster"));
        type(kGoodPassword);
        QTest::keyClick(&m_window, Qt::Key_Return);
        QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));
    }

    // Touch ID set up more than 7 days ago: the master password is asked for with a reminder.
    void staleTouchIdAsksForTheMasterPasswordWithAReminder()
    {
        startLockedWithTouchIdFromEarlierRun();
        m_clock->advance(7 * 24 * kHour);
        m_vault = newController();
        await(m_vault->init());
        QVERIFY(m_vault->touchIdNeedsMaster());
        showRoot();
        QVERIFY(!item("unlockTouchId"));
        QCOMPARE(textOf("unlockLine"), QStringLiteral("Sudah 7 hari. Masukkan master password sekali lagi."));
        QCOMPARE(colorOf("unlockLine"), Theme::instance()->muted());
        QTRY_VERIFY(hasFocus("unlockMaster"));
        type(kGoodPassword);
        QTest::keyClick(&m_window, Qt::Key_Return);
        QCOMPARE(textOf("unlockLine"), QStringLiteral("Membuka vault…"));
        QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));
        QCOMPARE(m_fingerprints->reader.prompts(), 0);
    }

    // --- Keyboard

    // Tab and Shift+Tab visit every control in reading order and come round again, the buttons inside
    // a field after its text; every control shows that it has the focus (its picture changes); and
    // after the round typing goes into the field.
    void tabCyclesThroughEveryControlInReadingOrder_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QStringList>("order");
        QTest::addRow("setup, filled in and acknowledged")
            << QStringLiteral("setup")
            << QStringList{QStringLiteral("setupPassword"),    QStringLiteral("setupReveal"),
                           QStringLiteral("setupConfirm"),     QStringLiteral("setupSuggest"),
                           QStringLiteral("setupAcknowledge"), QStringLiteral("setupCreate")};
        QTest::addRow("unlock, master password")
            << QStringLiteral("master") << QStringList{QStringLiteral("unlockMaster"), QStringLiteral("unlockOpen")};
        QTest::addRow("unlock, fingerprint and PIN")
            << QStringLiteral("pin")
            << QStringList{QStringLiteral("unlockTouchId"), QStringLiteral("unlockPin"),
                           QStringLiteral("unlockUseMaster")};
        QTest::addRow("unlock, fingerprint only")
            << QStringLiteral("fingerprint")
            << QStringList{QStringLiteral("unlockTouchId"), QStringLiteral("unlockUseMaster")};
    }
    void tabCyclesThroughEveryControlInReadingOrder()
    {
        QFETCH(QString, screen);
        QFETCH(QStringList, order);
        if (screen == QLatin1String("setup")) {
            m_vault = newController();
            await(m_vault->init());
            showRoot();
            QTRY_VERIFY(hasFocus("setupPassword"));
            type(kGoodPassword);
            typeInto("setupConfirm", kGoodPassword);
            click(item("setupCheckbox")); // a ticked box must show its focus as well
        } else if (screen == QLatin1String("master")) {
            startLockedWithVaultOnDisk(kGoodPassword);
        } else if (screen == QLatin1String("pin")) {
            m_fingerprints = std::make_unique<FingerprintHost>();
            m_fingerprints->reader.unwrapError = QStringLiteral("cancel");
            startLockedWithPin();
        } else {
            startLockedWithTouchIdFromEarlierRun();
            m_fingerprints->reader.unwrapError = QStringLiteral("cancel");
            showRoot();
        }
        if (m_fingerprints) {
            QTRY_COMPARE(m_fingerprints->reader.prompts(), 1);
            QTRY_VERIFY(!item("unlockTouchId")->property("busy").toBool());
        }
        tabTo(qPrintable(order.first()));

        QList<QImage> shots; // shots[i]: order[i] has the focus
        QStringList forward;
        for (qsizetype i = 0; i < order.size(); ++i) {
            shots.append(m_window.grabWindow());
            tab();
            forward.append(focusOwner(order));
        }
        QCOMPARE(forward, order.mid(1) + order.first(1));
        QStringList backward;
        for (qsizetype i = 0; i < order.size(); ++i) {
            tab(Qt::ShiftModifier);
            backward.append(focusOwner(order));
        }
        QStringList reversed(order.rbegin(), order.rend());
        QCOMPARE(backward, reversed);

        for (qsizetype i = 0; i < order.size(); ++i) {
            const QByteArray name = order[i].toLatin1();
            QVERIFY2(around(shots[i], name) != around(shots[(i + 1) % order.size()], name),
                     name + " does not show its focus");
        }

        const auto field = std::find_if(order.begin(), order.end(), [this](const QString& name) {
            return item(qPrintable(name))->property("editor").isValid();
        });
        if (field == order.end())
            return;
        tabTo(qPrintable(*field));
        const QString before = item(qPrintable(*field))->property("text").toString();
        type(QStringLiteral("7"));
        QCOMPARE(item(qPrintable(*field))->property("text").toString(), before + QStringLiteral("7"));
    }

    // A key typed while a button inside a field has the focus goes into the field's text.
    void typingOnAButtonInsideAFieldGoesIntoItsText()
    {
        startLockedWithVaultOnDisk(kGoodPassword);
        QTRY_VERIFY(hasFocus("unlockMaster"));
        type(kGoodPassword.left(4));
        tab();
        QVERIFY(item("unlockOpen")->hasActiveFocus());
        type(kGoodPassword.mid(4));
        QVERIFY(hasFocus("unlockMaster"));
        QCOMPARE(item("unlockMaster")->property("text").toString(), kGoodPassword);
        QTest::keyClick(&m_window, Qt::Key_Return);
        QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));
    }
};

QTEST_MAIN(TestLockScreens)
#include "tst_lock_screens.moc"
