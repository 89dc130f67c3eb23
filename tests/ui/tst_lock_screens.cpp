// Drives the setup and unlock screens in the real app root, offscreen, against a real vault
// controller on a temporary data directory: typing key by key, Return, clicks and focus.

#include "core/vault_controller.h"
#include "main/app_root.h"
#include "main/root_model.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_file_system.h"
#include "ui/theme.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ombrel;
using namespace ombrel::test;

namespace {

const QString kGoodPassword = QStringLiteral("Kopi-Pantai42-Bulan");

} // namespace

class TestLockScreens : public QObject {
    Q_OBJECT

private:
    QQmlEngine m_engine;
    QQuickWindow m_window;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<FaultyFileSystem> m_files;
    std::unique_ptr<VaultController> m_vault;
    std::unique_ptr<RootModel> m_model;
    QQuickItem* m_root = nullptr;

    [[nodiscard]] QString vaultPath() const { return m_dir->filePath(QStringLiteral("vault.tavo")); }

    // A controller on the test's directory with cheap key derivation; not yet shown.
    std::unique_ptr<VaultController> newController()
    {
        const QString path = m_dir->path();
        auto store = std::make_shared<VaultStore>([path] { return path; }, m_files);
        auto controller = std::make_unique<VaultController>(store, m_clock);
        controller->setKdfParamsFactory(&cheapKdf);
        return controller;
    }

    // Shows the app root for m_vault, as the start-up code wires it, and waits for the status's screen.
    void showRoot()
    {
        m_model = std::make_unique<RootModel>(m_vault.get());
        connect(m_vault.get(), &VaultController::changed, m_model.get(),
                [this] { m_model->update(m_vault->status()); });
        m_model->update(m_vault->status());
        m_root = mountRoot(&m_window, &m_engine, m_model.get());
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

    QQuickItem* slot(const QString& key) const
    {
        return m_root->findChild<QQuickItem*>(QStringLiteral("slot-") + key);
    }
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
        prepareEngine(&m_engine);
        Theme::instance()->setDark(false, true);
        m_window.resize(1120, 720);
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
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
        delete m_root;
        m_root = nullptr;
        m_model.reset();
        m_vault.reset();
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
        QTest::addRow("well-known password with digits") << QStringLiteral("password12345")
                                                         << QStringLiteral("password12345") << true
                                                         << QStringLiteral("Terlalu mudah ditebak") << false;
        QTest::addRow("confirmation differs") << kGoodPassword << kGoodPassword.chopped(1) << true
                                              << QStringLiteral("Konfirmasi belum sama") << false;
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

    // A create whose write fails leaves the busy state with a message and keeps what was typed.
    void failedCreateShowsMessageKeepsFieldsAndCanBeRetried()
    {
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

        click(item("setupCreate"));
        QTRY_COMPARE(m_model->screenKey(), QStringLiteral("home"));
    }

    // --- Unlock screen, master password

    void wrongMasterPasswordEmptiesTheFieldAndKeepsItFocused()
    {
        startLockedWithVaultOnDisk(kGoodPassword);
        QCOMPARE(textOf("unlockStatus"), QStringLiteral("Vault terkunci"));
        QCOMPARE(item("unlockMaster")->property("hint").toString(), QStringLiteral("Master password"));
        QVERIFY(!item("unlockUseMaster"));
        QTRY_VERIFY(hasFocus("unlockMaster"));

        type(QStringLiteral("Kopi-Pantai42-Bulam"));
        QTest::keyClick(&m_window, Qt::Key_Return);
        QCOMPARE(textOf("unlockLine"), QStringLiteral("Membuka vault…"));
        QTRY_COMPARE(textOf("unlockLine"), QStringLiteral("Master password salah"));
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
};

QTEST_MAIN(TestLockScreens)
#include "tst_lock_screens.moc"
