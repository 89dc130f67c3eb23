// Drives the entry editor dialog offscreen, key by key and click by click, against a real vault
// controller (temporary data directory, fake clock) that holds one entry to edit.

#include "core/vault_controller.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/shown_window.h"
#include "tests/support/test_kdf.h"
#include "ui/screens/entry_editor.h"
#include "ui/shell/theme.h"

#include <QAccessible>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ombrel;
using namespace ombrel::test;

namespace {

constexpr Micros kDay = 86'400'000'000;
const QString kEntryId = QStringLiteral("0123456789abcdef");

// The entry the edit tests open: it has a password history and a breach count.
Entry sampleEntry(Micros createdAt)
{
    return Entry::Builder()
        .id(kEntryId)
        .title(QStringLiteral("GitHub"))
        .username(QStringLiteral("dev@example.com"))
        .password(QStringLiteral("Old-Pass-123"))
        .url(QStringLiteral("github.com"))
        .notes(QStringLiteral("2FA aktif"))
        .createdAt(createdAt)
        .updatedAt(createdAt)
        .passwordChangedAt(createdAt)
        .history({{QStringLiteral("Older-Pass-9"), createdAt - kDay}})
        .breachCount(3)
        .build();
}

} // namespace

class TestEntryEditor : public QObject {
    Q_OBJECT

private:
    QQmlEngine m_engine;
    QQuickWindow m_window;
    QTemporaryDir m_dir;
    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>();
    std::unique_ptr<VaultController> m_vault;
    std::unique_ptr<QQuickItem> m_scene;
    QObject* m_dialog = nullptr; // belongs to the scene
    std::unique_ptr<QSignalSpy> m_saved;
    std::unique_ptr<QSignalSpy> m_cancelled;
    std::optional<Entry> m_result; // what the saved() handler read

    static QMetaMethod signalNamed(QObject* object, const char* name)
    {
        const QMetaObject* meta = object->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal && meta->method(i).name() == name)
                return meta->method(i);
        }
        return {};
    }

    EntryEditorModel* model() const { return m_dialog->findChild<EntryEditorModel*>(); }
    bool isOpen() const { return m_dialog->property("opened").toBool(); }
    QQuickItem* item(const char* name) const
    {
        auto* found = m_scene->findChild<QQuickItem*>(QString::fromLatin1(name));
        return found && found->isVisible() ? found : nullptr;
    }
    QString textOf(const char* name) const { return item(name)->property("text").toString(); }

    void openNew()
    {
        QMetaObject::invokeMethod(m_dialog, "openNew");
        QTRY_VERIFY(isOpen());
    }
    void openEdit(const QString& id)
    {
        QMetaObject::invokeMethod(m_dialog, "openEdit", Q_ARG(QVariant, id));
        QTRY_VERIFY(isOpen());
    }
    // Waits until the dialog has closed and cleaned up.
    void waitClosed() { QTRY_VERIFY(!m_dialog->property("visible").toBool()); }

    // The control holding the keyboard focus, named by the nearest objectName at or above it. A field
    // counts only when its text holds the focus.
    QString focusOwner() const
    {
        QQuickItem* focused = m_window.activeFocusItem();
        for (QQuickItem* at = focused; at; at = at->parentItem()) {
            if (!at->objectName().startsWith(QLatin1String("editor")))
                continue;
            const QVariant editor = at->property("editor");
            if (editor.isValid() && editor.value<QQuickItem*>() != focused)
                return at->objectName() + QStringLiteral(" (not its text)");
            return at->objectName();
        }
        return focused ? QString::fromLatin1(focused->metaObject()->className()) : QStringLiteral("<none>");
    }

    void click(QQuickItem* target, QPointF at = {-1, -1})
    {
        QVERIFY(target);
        if (at.x() < 0)
            at = QPointF(target->width() / 2, target->height() / 2);
        QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, target->mapToScene(at).toPoint());
    }
    // Types text key by key; a line break is a press of Return.
    void type(const QString& text)
    {
        for (QChar c : text) {
            if (c == u'\n')
                QTest::keyClick(&m_window, Qt::Key_Return);
            else
                QTest::keyClick(&m_window, c.toLatin1());
        }
    }
    // Clicks into a field, selects all it holds and types text over it.
    void typeInto(const char* name, const QString& text)
    {
        QQuickItem* field = item(name);
        QVERIFY2(field, name);
        click(field, QPointF(20, 18));
        QTRY_COMPARE(focusOwner(), QString::fromLatin1(name));
        QTest::keyClick(&m_window, Qt::Key_A, Qt::ControlModifier);
        type(text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        Theme::instance()->setDark(false, true);
        QVERIFY(showWindow(&m_engine, &m_window));

        QVERIFY(m_dir.isValid());
        const QString path = m_dir.path();
        m_vault = std::make_unique<VaultController>(std::make_shared<VaultStore>([path] { return path; }), m_clock);
        m_vault->setKdfParamsFactory(&cheapKdf);
        await(m_vault->init());
        await(m_vault->create(QStringLiteral("Kopi-Pantai42-Bulan")));
        await(m_vault->upsert(sampleEntry(m_clock->now() - 30 * kDay)));
    }

    // A fresh dialog in a small scene for every test; the clock moves on a day each time.
    void init()
    {
        m_clock->advance(kDay);
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Ombrel\nItem { anchors.fill: parent; EntryEditor {} }",
                          QUrl(QStringLiteral("scene.qml")));
        // Parented before completion, so the dialog finds the window's overlay.
        QObject* created = component.beginCreate(m_engine.rootContext());
        QVERIFY2(created, qPrintable(component.errorString()));
        m_scene.reset(qobject_cast<QQuickItem*>(created));
        m_scene->setParentItem(m_window.contentItem());
        component.completeCreate();
        m_dialog = m_scene->findChild<QObject*>(QStringLiteral("entryEditor"));
        QVERIFY(m_dialog);
        m_dialog->setProperty("vault", QVariant::fromValue(static_cast<QObject*>(m_vault.get())));
        const QMetaMethod saved = signalNamed(m_dialog, "saved");
        m_saved = std::make_unique<QSignalSpy>(m_dialog, saved);
        m_cancelled = std::make_unique<QSignalSpy>(m_dialog, signalNamed(m_dialog, "cancelled"));
        QVERIFY(m_saved->isValid() && m_cancelled->isValid());
        // As the caller does: the result is read while the dialog is still open.
        m_result.reset();
        QVERIFY(connect(m_dialog, saved, this, metaObject()->method(metaObject()->indexOfSlot("takeResult()"))));
    }

    void cleanup()
    {
        m_saved.reset();
        m_cancelled.reset();
        m_scene.reset();
        m_dialog = nullptr;
    }

    // Only Ctrl+S and Ctrl+Return save, and only when the name has more than white space. Return
    // alone never does; neither does a shortcut with another modifier.
    void onlyTheSaveShortcutsSaveANamedEntry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("saves");
        const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
        const auto none = Qt::KeyboardModifiers();
        QTest::addRow("empty name, Ctrl+S") << QString() << int(Qt::Key_S) << ctrl << false;
        QTest::addRow("blank name, Ctrl+S") << QStringLiteral("   ") << int(Qt::Key_S) << ctrl << false;
        QTest::addRow("blank name, Ctrl+Return") << QStringLiteral("   ") << int(Qt::Key_Return) << ctrl << false;
        QTest::addRow("named, Return") << QStringLiteral("GitHub") << int(Qt::Key_Return) << none << false;
        QTest::addRow("named, keypad Enter") << QStringLiteral("GitHub") << int(Qt::Key_Enter) << none << false;
        QTest::addRow("named, Ctrl+Shift+S")
            << QStringLiteral("GitHub") << int(Qt::Key_S) << (ctrl | Qt::ShiftModifier) << false;
        QTest::addRow("named, Ctrl+S") << QStringLiteral("GitHub") << int(Qt::Key_S) << ctrl << true;
        QTest::addRow("named, Ctrl+Return") << QStringLiteral("GitHub") << int(Qt::Key_Return) << ctrl << true;
    }
    void onlyTheSaveShortcutsSaveANamedEntry()
    {
        QFETCH(QString, name);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, saves);

        openNew();
        QTRY_COMPARE(focusOwner(), QStringLiteral("editorName"));
        type(name);
        const bool named = !name.trimmed().isEmpty();
        QCOMPARE(item("editorSave")->property("active").toBool(), named);
        // Also from another field than the name.
        typeInto("editorWebsite", QStringLiteral("x.com"));
        QTest::keyClick(&m_window, Qt::Key(key), modifiers);
        QTest::qWait(50);
        QCOMPARE(m_saved->size(), saves ? 1 : 0);
        QCOMPARE(isOpen(), !saves);
        if (!saves) {
            // A disabled "Simpan" ignores clicks too; an enabled one saves.
            click(item("editorSave"));
            QCOMPARE(m_saved->size(), named ? 1 : 0);
        }
        QCOMPARE(m_cancelled->size(), 0);
    }

    // A new entry: name, username and website lose their surrounding blanks, password and notes stay
    // exactly as typed (Return in the notes breaks the line); fresh id, all three times now.
    void newEntryIsTrimmedAndStampedNow()
    {
        openNew();
        QCOMPARE(textOf("editorHeading"), QStringLiteral("Entri baru"));
        QTRY_COMPARE(focusOwner(), QStringLiteral("editorName"));
        type(QStringLiteral("  GitHub  "));
        typeInto("editorUsername", QStringLiteral(" dev@example.com "));
        typeInto("editorPassword", QStringLiteral(" pa ss "));
        typeInto("editorWebsite", QStringLiteral("  https://github.com  "));
        typeInto("editorNotes", QStringLiteral(" kode 2FA\n  di laci "));
        QVERIFY(isOpen());
        click(item("editorFavorite"));
        click(item("editorSave"));

        QCOMPARE(m_saved->size(), 1);
        QVERIFY(m_result);
        const Entry& entry = *m_result;
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(entry.id()).hasMatch());
        QCOMPARE(entry.title(), QStringLiteral("GitHub"));
        QCOMPARE(entry.username(), QStringLiteral("dev@example.com"));
        QCOMPARE(entry.password(), QStringLiteral(" pa ss "));
        QCOMPARE(entry.url(), QStringLiteral("https://github.com"));
        QCOMPARE(entry.notes(), QStringLiteral(" kode 2FA\n  di laci "));
        QVERIFY(entry.favorite());
        QCOMPARE(entry.createdAt(), m_clock->now());
        QCOMPARE(entry.updatedAt(), m_clock->now());
        QCOMPARE(entry.passwordChangedAt(), m_clock->now());
        QVERIFY(entry.history().isEmpty());
        QVERIFY(!entry.breachCount());

        // The dialog closes and forgets what was typed; the vault is the caller's to change.
        waitClosed();
        QCOMPARE(model()->password(), QString());
        QCOMPARE(model()->name(), QString());
        QVERIFY(!model()->result());
        QCOMPARE(item("editorPassword"), nullptr);
        QCOMPARE(m_vault->entries().size(), 1);
        QCOMPARE(m_cancelled->size(), 0);

        // Opened again, it starts empty with the focus in the name.
        openNew();
        QCOMPARE(textOf("editorName"), QString());
        QCOMPARE(textOf("editorPassword"), QString());
        QTRY_COMPARE(focusOwner(), QStringLiteral("editorName"));
    }

    // The one-time-password field is checked as typed: a problem is said below it and keeps "Simpan"
    // (and its shortcut) from saving; a usable secret is saved without surrounding blanks.
    void oneTimeSecretIsCheckedAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("problem");
        QTest::addRow("bare Base32 with blanks") << "  JBSWY3DPEHPK3PXP  "
                                                 << "";
        QTest::addRow("otpauth address") << "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=8"
                                         << "";
        QTest::addRow("a digit outside Base32")
            << "JBSWY3DPEHPK3PX1" << QStringLiteral("Kunci harus berupa Base32: huruf A–Z dan angka 2–7.");
        QTest::addRow("too short")
            << "JBSWY3DP"
            << QStringLiteral("Kunci terlalu pendek. Salin kunci lengkapnya dari situs (min. 16 karakter).");
        QTest::addRow("counter-based address")
            << "otpauth://hotp/x?secret=JBSWY3DPEHPK3PXP"
            << QStringLiteral("Tempel alamat otpauth://totp/… atau kunci Base32 dari situs.");
        QTest::addRow("9 digits") << "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=9"
                                  << QStringLiteral("Jumlah digit harus 6, 7, atau 8.");
    }
    void oneTimeSecretIsCheckedAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(QString, problem);
        openNew();
        QTRY_COMPARE(focusOwner(), QStringLiteral("editorName"));
        type(QStringLiteral("GitHub"));
        typeInto("editorTotp", typed);
        QCOMPARE(model()->totp(), typed);
        QCOMPARE(model()->totpProblem(), problem);
        if (!problem.isEmpty()) {
            QCOMPARE(textOf("editorTotpProblem"), problem);
            QVERIFY(!model()->canSave());
            QTest::keyClick(&m_window, Qt::Key_S, Qt::ControlModifier);
            QCOMPARE(m_saved->size(), 0);
            QVERIFY(isOpen());
            return;
        }
        QCOMPARE(item("editorTotpProblem"), nullptr);
        click(item("editorSave"));
        QCOMPARE(m_saved->size(), 1);
        QVERIFY(m_result);
        QCOMPARE(m_result->totp(), typed.trimmed());
    }

    // Editing goes through Entry::edit: the old password moves to the front of the history only when
    // the password changed; otherwise history and breach count stay. updatedAt always moves.
    void editKeepsHistoryUnlessThePasswordChanges_data()
    {
        QTest::addColumn<QString>("newPassword");
        QTest::addRow("password kept") << QString();
        QTest::addRow("password changed") << QStringLiteral("New-Pass-456");
    }
    void editKeepsHistoryUnlessThePasswordChanges()
    {
        QFETCH(QString, newPassword);
        const Entry before = *m_vault->byId(kEntryId);

        openEdit(kEntryId);
        QCOMPARE(textOf("editorHeading"), QStringLiteral("Edit entri"));
        QCOMPARE(textOf("editorName"), before.title());
        QCOMPARE(textOf("editorUsername"), before.username());
        QCOMPARE(textOf("editorPassword"), before.password());
        QCOMPARE(textOf("editorWebsite"), before.url());
        QCOMPARE(textOf("editorNotes"), before.notes());
        QVERIFY(item("editorPassword")->property("obscure").toBool());
        typeInto("editorUsername", QStringLiteral("ops@example.com "));
        if (!newPassword.isEmpty())
            typeInto("editorPassword", newPassword);
        QTest::keyClick(&m_window, Qt::Key_S, Qt::ControlModifier);

        QCOMPARE(m_saved->size(), 1);
        QVERIFY(m_result);
        const Entry& after = *m_result;
        QCOMPARE(after.id(), before.id());
        QCOMPARE(after.createdAt(), before.createdAt());
        QCOMPARE(after.username(), QStringLiteral("ops@example.com"));
        QCOMPARE(after.updatedAt(), m_clock->now());
        if (newPassword.isEmpty()) {
            QCOMPARE(after.password(), before.password());
            QCOMPARE(after.history(), before.history());
            QCOMPARE(after.breachCount(), before.breachCount());
            QCOMPARE(after.passwordChangedAt(), before.passwordChangedAt());
        } else {
            QCOMPARE(after.password(), newPassword);
            QCOMPARE(after.history().size(), before.history().size() + 1);
            QCOMPARE(after.history().front(), (PasswordHistory{before.password(), before.passwordChangedAt()}));
            QCOMPARE(after.history().mid(1), before.history());
            QVERIFY(!after.breachCount());
            QCOMPARE(after.passwordChangedAt(), m_clock->now());
        }
    }

    // Generate puts a 20-character password in the field, reveals it, and the meter rates it at once.
    void generateFillsRevealsAndRatesAPassword()
    {
        openNew();
        QQuickItem* password = item("editorPassword");
        QVERIFY(password->property("obscure").toBool());
        click(item("editorGenerate"));
        const QString generated = textOf("editorPassword");
        QCOMPARE(generated.size(), 20);
        QCOMPARE(model()->password(), generated);
        QVERIFY(!password->property("obscure").toBool());
        QCOMPARE(item("editorReveal")->property("tooltip").toString(), QStringLiteral("Sembunyikan"));
        QQuickItem* meter = item("editorStrength");
        QCOMPARE(meter->property("password").toString(), generated);
        QCOMPARE(meter->property("lit").toInt(), meter->property("level").toInt() + 1);

        // Generating again replaces it; the reveal button hides it again.
        click(item("editorGenerate"));
        QVERIFY(textOf("editorPassword") != generated);
        click(item("editorReveal"));
        QVERIFY(password->property("obscure").toBool());
        QCOMPARE(item("editorReveal")->property("tooltip").toString(), QStringLiteral("Tampilkan"));
    }

    // Flipping the star, then leaving without saving (Batal, Escape, a click beside the dialog),
    // gives no result and leaves the entry as it was.
    void closingWithoutSavingGivesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addRow("Batal") << QStringLiteral("Batal");
        QTest::addRow("Escape") << QStringLiteral("Escape");
        QTest::addRow("click beside") << QStringLiteral("click beside");
    }
    void closingWithoutSavingGivesNothing()
    {
        QFETCH(QString, how);
        const Entry before = *m_vault->byId(kEntryId);
        openEdit(kEntryId);
        QQuickItem* star = item("editorFavorite");
        QCOMPARE(star->property("tooltip").toString(), QStringLiteral("Jadikan favorit"));
        click(star);
        QVERIFY(model()->favorite());
        QCOMPARE(star->property("tooltip").toString(), QStringLiteral("Hapus dari favorit"));
        QCOMPARE(star->property("color").value<QColor>(), Theme::instance()->warning());
        typeInto("editorName", QStringLiteral("Changed"));

        if (how == QLatin1String("Batal"))
            click(item("editorCancel"));
        else if (how == QLatin1String("Escape"))
            QTest::keyClick(&m_window, Qt::Key_Escape);
        else
            QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        waitClosed();
        QCOMPARE(m_saved->size(), 0);
        QCOMPARE(m_cancelled->size(), 1);
        QCOMPARE(*m_vault->byId(kEntryId), before);
        QCOMPARE(model()->name(), QString());
    }

    // An id the vault does not hold leaves nothing to edit: the editor never saves, whatever is typed.
    void editingAnUnknownEntryCannotSave()
    {
        openEdit(QStringLiteral("ffffffffffffffff"));
        QCOMPARE(textOf("editorHeading"), QStringLiteral("Edit entri"));
        QCOMPARE(textOf("editorName"), QString());
        typeInto("editorName", QStringLiteral("GitHub"));
        QVERIFY(!model()->canSave());
        QTest::keyClick(&m_window, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(!model()->save());
        QCOMPARE(m_saved->size(), 0);
        QVERIFY(isOpen());
    }

    // Tab follows the reading order and stays inside the dialog; Shift+Tab goes back.
    void tabFollowsTheReadingOrder()
    {
        openNew();
        QTRY_COMPARE(focusOwner(), QStringLiteral("editorName"));
        type(QStringLiteral("GitHub")); // so that "Simpan" is a stop
        const QStringList order = {
            QStringLiteral("editorUsername"), QStringLiteral("editorPassword"), QStringLiteral("editorReveal"),
            QStringLiteral("editorGenerate"), QStringLiteral("editorWebsite"),  QStringLiteral("editorTotp"),
            QStringLiteral("editorNotes"),    QStringLiteral("editorCancel"),   QStringLiteral("editorSave"),
            QStringLiteral("editorFavorite"), QStringLiteral("editorName"),
        };
        for (const QString& next : order) {
            QTest::keyClick(&m_window, Qt::Key_Tab);
            QCOMPARE(focusOwner(), next);
        }
        for (qsizetype i = order.size() - 2; i >= 0; --i) {
            QTest::keyClick(&m_window, Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(focusOwner(), order[i]);
        }
    }

    // The notes field is one line high when empty and grows with the text up to four lines.
    void notesGrowUpToFourLines()
    {
        openNew();
        QQuickItem* notes = item("editorNotes");
        const int line = notes->property("lineHeight").toInt();
        QCOMPARE(notes->height(), line + 18.0);
        typeInto("editorNotes", QStringLiteral("satu\ndua"));
        QTRY_COMPARE(notes->height(), 2 * line + 18.0);
        type(QStringLiteral("\ntiga\nempat\nlima\nenam"));
        QTRY_COMPARE(notes->height(), 4 * line + 18.0);
        QCOMPARE(model()->notes(), QStringLiteral("satu\ndua\ntiga\nempat\nlima\nenam"));
    }

    // Every control tells screen readers what it is and what it is called; the fields are named by
    // their captions, and a hidden password is password text read as bullets.
    void controlsTellScreenReadersWhatTheyAre()
    {
        openNew();
        typeInto("editorPassword", QStringLiteral("rahasia"));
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
            {"editorHeading", QAccessible::Heading, QStringLiteral("Entri baru")},
            {"editorFavorite", QAccessible::Button, QStringLiteral("Jadikan favorit")},
            {"editorName", QAccessible::EditableText, QStringLiteral("Nama")},
            {"editorUsername", QAccessible::EditableText, QStringLiteral("Username / email")},
            {"editorPassword", QAccessible::EditableText, QStringLiteral("Password")},
            {"editorReveal", QAccessible::Button, QStringLiteral("Tampilkan")},
            {"editorGenerate", QAccessible::Button, QStringLiteral("Buat password kuat")},
            {"editorWebsite", QAccessible::EditableText, QStringLiteral("Website")},
            {"editorNotes", QAccessible::EditableText, QStringLiteral("Catatan")},
            {"editorCancel", QAccessible::Button, QStringLiteral("Batal")},
            {"editorSave", QAccessible::Button, QStringLiteral("Simpan")},
        };
        for (const auto& control : controls) {
            QAccessibleInterface* iface = accessible(control.name);
            QVERIFY2(iface, control.name);
            QCOMPARE(iface->role(), control.role);
            QCOMPARE(iface->text(QAccessible::Name), control.label);
        }
        QAccessibleInterface* password = accessible("editorPassword");
        QVERIFY(password->state().passwordEdit);
        QCOMPARE(password->text(QAccessible::Value), QString(7, u'•'));
    }

public Q_SLOTS:
    void takeResult() { m_result = model()->result(); }
};

QTEST_MAIN(TestEntryEditor)
#include "tst_entry_editor.moc"
