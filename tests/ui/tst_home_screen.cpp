// Drives the home screen and the entry detail in the real app root, offscreen, against a real vault
// controller on a temporary data directory: keyboard shortcuts with exact modifiers, the search
// field's keys, the selection rules, copies, the idle lock, the update banner, failed saves and the
// notice of changes not saved yet, other writers on the same directory (merges, a master password
// changed elsewhere, conflict copies), closing the window, and results that arrive after a lock.

#include "core/host/clipboard_guard.h"
#include "core/vault_controller.h"
#include "main/app_root.h"
#include "main/app_start.h"
#include "main/root_model.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_host.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_files.h"
#include "tests/support/test_kdf.h"
#include "ui/dialogs/rekeyed_dialog.h"
#include "ui/screens/entry_detail.h"
#include "ui/screens/entry_editor.h"
#include "ui/screens/home_screen.h"
#include "ui/shell/shell.h"
#include "ui/shell/user_texts.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <algorithm>
#include <memory>

using namespace ombrel;
using namespace ombrel::test;

namespace {

const QString kPassword = QStringLiteral("Kopi-Pantai42-Bulan");
const QString kElsewherePassword = QStringLiteral("Sandi-Baru-Dari-Laptop-88");
constexpr Micros kDay = 24 * Micros(3'600'000'000);
constexpr Micros kSecond = 1'000'000;

// Receives the addresses handed to the system's URL opener.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

// Each entry is stamped 1'749'000'000 s, which is 1'000'000 s (about eleven and a half days)
// before the time init gives the fake clock. That keeps relative dates on screen independent of
// the day the test runs.
Entry entry(const QString& title, const QString& username, const QString& password, const QString& url = {},
            bool favorite = false)
{
    return Entry::Builder(Entry::create(1'749'000'000 * kSecond))
        .title(title)
        .username(username)
        .password(password)
        .url(url)
        .favorite(favorite)
        .build();
}

} // namespace

class TestHomeScreen : public QObject {
    Q_OBJECT

private:
    QQmlEngine m_engine;
    QQuickWindow m_window;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<FaultyFileSystem> m_files;
    std::shared_ptr<FakePlainClipboard> m_clipboard;
    std::unique_ptr<FakeHost> m_host;
    std::unique_ptr<ClipboardGuard> m_guard;
    std::unique_ptr<VaultController> m_vault;
    // Becomes null by itself if the model is destroyed elsewhere, so the delete in cleanup cannot
    // hit it twice. The root is a plain pointer and has to be reset by hand.
    QPointer<RootModel> m_model;
    QQuickItem* m_root = nullptr;
    // Records what the process-wide Shell emits. It is replaced in init, so toasts from an earlier
    // test are not counted.
    std::unique_ptr<QSignalSpy> m_toasts;

    // An unlocked vault holding entries, shown in the window.
    void showHome(const QList<Entry>& entries, bool checkUpdates = false, bool withHost = false)
    {
        const QString path = m_dir->path();
        auto store = std::make_shared<VaultStore>([path] { return path; }, m_files);
        m_vault = std::make_unique<VaultController>(store, m_clock);
        // Replaces the real key derivation cost with a cheap one; create and unlock both derive a
        // key in nearly every test.
        m_vault->setKdfParamsFactory(&cheapKdf);
        // Without a host the bridge gets a null messenger, and copies end up in the fake plain
        // clipboard, where tests read them. With a host they go out as copySecret calls that a
        // test can hold back and release.
        const SystemBridge bridge(withHost ? m_host->appMessenger() : nullptr);
        m_vault->setSystemBridge(bridge);
        m_guard = std::make_unique<ClipboardGuard>(bridge, m_clipboard);
        m_vault->setClipboardGuard(m_guard.get());
        await(m_vault->init());
        await(m_vault->create(kPassword));
        await(m_vault->addAll(entries));
        await(m_vault->setCheckUpdates(checkUpdates));
        QVERIFY(await(m_vault->unlock(kPassword)));
        const ShownApp shown = showApp(&m_window, &m_engine, m_vault.get(), bridge);
        m_model = shown.model;
        m_root = shown.root;
        QVERIFY(m_root);
        m_window.requestActivate();
        QTRY_VERIFY(home());
        // Waits until the home slot is fully opaque, so that a test's first key or click does not
        // fall into the transition from the previous screen.
        QTRY_VERIFY(m_root->findChild<QQuickItem*>(QStringLiteral("slot-home"))->opacity() == 1.0);
    }

    // Another writer on the same directory (the command line, or a second computer through a sync
    // tool): its own controller and store on the real file system, opened with the password.
    std::unique_ptr<VaultController> otherWriter(const QString& password = kPassword)
    {
        const QString path = m_dir->path();
        auto other = std::make_unique<VaultController>(std::make_shared<VaultStore>([path] { return path; }), m_clock);
        other->setKdfParamsFactory(&cheapKdf);
        await(other->init());
        if (!await(other->unlock(password)))
            return nullptr;
        return other;
    }
    // The entries in the file now, as a fresh reader opens them with the password.
    QList<Entry> entriesOnDisk(const QString& password = kPassword)
    {
        const std::unique_ptr<VaultController> reader = otherWriter(password);
        return reader ? reader->entries() : QList<Entry>();
    }
    [[nodiscard]] QStringList listedTitles() const
    {
        QStringList titles;
        for (const auto& row : home()->entries()->rows())
            titles.append(row.title);
        return titles;
    }
    [[nodiscard]] QObject* popup(const QString& name) const { return m_root->findChild<QObject*>(name); }

    [[nodiscard]] HomeScreenModel* home() const
    {
        return m_root ? m_root->findChild<HomeScreenModel*>(QStringLiteral("homeModel")) : nullptr;
    }
    [[nodiscard]] EntryDetailModel* detail() const
    {
        return m_root ? m_root->findChild<EntryDetailModel*>(QStringLiteral("detailModel")) : nullptr;
    }
    [[nodiscard]] QQuickItem* item(const QString& name) const
    {
        const auto found = m_root->findChildren<QQuickItem*>(name);
        for (QQuickItem* each : found) {
            if (each->isVisible())
                return each;
        }
        return nullptr;
    }
    // The first visible item of that name in the item tree, which also holds what repeaters make.
    [[nodiscard]] QQuickItem* treeItem(const QString& name, QQuickItem* from = nullptr) const
    {
        for (QQuickItem* child : (from ? from : m_window.contentItem())->childItems()) {
            if (!child->isVisible())
                continue;
            if (child->objectName() == name)
                return child;
            if (QQuickItem* found = treeItem(name, child))
                return found;
        }
        return nullptr;
    }
    // The name of an item of the window whose selected text holds part of the secret, or empty.
    [[nodiscard]] QString selectedSecret(const QString& secret, QQuickItem* from = nullptr) const
    {
        for (QQuickItem* child : (from ? from : m_window.contentItem())->childItems()) {
            const QString selected = child->property("selectedText").toString();
            if (!selected.isEmpty() && secret.contains(selected))
                return child->objectName() + QStringLiteral(": ") + selected;
            const QString inside = selectedSecret(secret, child);
            if (!inside.isEmpty())
                return inside;
        }
        return {};
    }
    // The marker "<hidden>" keeps an item that is not shown apart from one that is shown with
    // empty text, such as the cleared search field.
    [[nodiscard]] QString textOf(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("<hidden>");
    }
    // Empty when there is no detail or when it has no entry. This is the entry on display, which
    // need not be the selected one: after an unlock the first entry is shown while selectedId is
    // still empty.
    [[nodiscard]] QString shownTitle() const { return detail() && detail()->exists() ? detail()->title() : QString(); }
    [[nodiscard]] QString lastToast() const
    {
        return m_toasts->isEmpty() ? QString() : m_toasts->last().at(0).toString();
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&m_window, key, modifiers);
    }
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(&m_window, c.toLatin1());
    }
    void click(const QString& name)
    {
        // Where the target is drawn once the layouts changed by the last step are done (a notice
        // that comes or goes moves everything below it).
        QVERIFY(QQuickTest::qWaitForPolish(&m_window));
        QQuickItem* target = item(name);
        QVERIFY2(target, qPrintable(name));
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    void focusSearch()
    {
        key(Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(item(QStringLiteral("searchField"))->property("editor").value<QQuickItem*>()->hasActiveFocus());
    }

    // Three entries in title order: Bank BCA, GitHub, Gmail (a favourite).
    static QList<Entry> threeEntries()
    {
        // The note holds both "dompet" and "gmail". A search that looked into notes would
        // therefore find Bank BCA for "dompet" and also add it to the result for "GMAIL".
        const Entry bank = Entry::Builder(entry("Bank BCA", "budi", "bca-Rahasia-2024", "klikbca.com"))
                               .notes(QStringLiteral("pin kartu: lihat dompet gmail"))
                               .build();
        return {bank, entry("GitHub", "budi@example.com", "gh-Sandi-Panjang-77", "https://github.com"),
                entry("Gmail", "budi@gmail.com", "gm-Kuat-Sekali-99", "https://mail.google.com", true)};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The close tests close the test window and show it again.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        m_window.resize(1120, 720);
        m_window.show();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // This start time is the reference for relative dates: a password changed at 1'750'000'000
        // s minus three days reads as "3 hari lalu".
        m_clock = std::make_shared<FakeClock>(1'750'000'000 * kSecond);
        m_files = std::make_shared<FaultyFileSystem>();
        m_clipboard = std::make_shared<FakePlainClipboard>();
        m_host = std::make_unique<FakeHost>();
        m_toasts = std::make_unique<QSignalSpy>(Shell::instance(), &Shell::toastRequested);
    }

    // Takes the test apart from the screen inwards: the items first, then the model they read
    // from, then the vault underneath. The null checks are needed for tests such as openAddress,
    // which never call showHome.
    void cleanup()
    {
        if (m_root) {
            delete m_root;
            m_root = nullptr;
        }
        delete m_model;
        // The engine outlives the test, so script objects left over from this screen are collected
        // now instead of during a later test.
        m_engine.collectGarbage();
        // A change the screen started may still be on its way to the disk.
        if (m_vault)
            QTRY_VERIFY(!m_vault->saving());
        // Runs the pending deleteLater calls while the vault still exists, so objects that refer
        // to it do not outlive it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The vault holds a bare pointer to the guard, and both were given a bridge to the host's
        // messenger. Hence the order: vault, guard, host.
        m_vault.reset();
        m_guard.reset();
        m_host.reset();
    }

    // Right after the unlock the first entry is shown, but nothing is selected: the copy commands do
    // nothing until the user picks an entry.
    void copyCommandsWaitForASelection()
    {
        showHome(threeEntries());
        QCOMPARE(shownTitle(), QStringLiteral("Bank BCA"));
        QCOMPARE(home()->selectedId(), QString());
        focusSearch();
        key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        key(Qt::Key_Return);
        // Gives a wrongly started copy time to reach the clipboard; without the wait, zero writes
        // would prove little.
        QTest::qWait(50);
        QCOMPARE(m_clipboard->writes, 0);

        // The first ↓ selects the entry already on display instead of moving past it: row 0, Bank
        // BCA. The next ↓ further down moves on to GitHub.
        key(Qt::Key_Down);
        QCOMPARE(home()->selectedId(), m_vault->entries().at(0).id());
        key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(m_clipboard->content, QStringLiteral("bca-Rahasia-2024"));
        QTRY_COMPARE(lastToast(), QStringLiteral("Password Bank BCA disalin · dihapus dalam 30 detik"));
        key(Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(m_clipboard->content, QStringLiteral("budi"));
        QTRY_COMPARE(lastToast(), QStringLiteral("Username Bank BCA disalin · dihapus dalam 30 detik"));
        // Return in the search field copies the password and leaves the focus there.
        key(Qt::Key_Down);
        key(Qt::Key_Return);
        QTRY_COMPARE(m_clipboard->content, QStringLiteral("gh-Sandi-Panjang-77"));
        QVERIFY(item(QStringLiteral("searchField"))->property("editor").value<QQuickItem*>()->hasActiveFocus());
    }

    // Each row gives a key, its modifiers and the expected outcome. The two "nothing" rows expect
    // "all", the section the screen starts in, and so prove that an extra Alt or Shift stops
    // Ctrl+2 from matching.
    void shortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("section"); // after the keys; "locked" / "locked, master" for a lock
        const int ctrl = Qt::ControlModifier;
        const int shift = Qt::ShiftModifier;
        QTest::newRow("Ctrl+2 favourites") << int(Qt::Key_2) << ctrl << "favorites";
        QTest::newRow("Ctrl+3 health") << int(Qt::Key_3) << ctrl << "health";
        QTest::newRow("Ctrl+4 generator") << int(Qt::Key_4) << ctrl << "generator";
        QTest::newRow("Ctrl+5 security") << int(Qt::Key_5) << ctrl << "security";
        QTest::newRow("Ctrl+Alt+2 nothing") << int(Qt::Key_2) << (ctrl | int(Qt::AltModifier)) << "all";
        QTest::newRow("Ctrl+Shift+2 nothing") << int(Qt::Key_2) << (ctrl | shift) << "all";
        QTest::newRow("Ctrl+L locks") << int(Qt::Key_L) << ctrl << "locked";
        QTest::newRow("Ctrl+Shift+L locks for the master password")
            << int(Qt::Key_L) << (ctrl | shift) << "locked, master";
    }

    void shortcuts()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, section);
        showHome(threeEntries());
        // A PIN makes quick unlock possible, which is what tells the two locks apart: after Ctrl+L
        // it is still offered, after Ctrl+Shift+L only the master password opens the vault.
        await(m_vault->setPin(QStringLiteral("135790")));
        // The fetched column named key hides the method of that name, hence the explicit this.
        this->key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (section.startsWith(QStringLiteral("locked"))) {
            QCOMPARE(m_vault->status(), VaultStatus::locked);
            QCOMPARE(m_vault->canQuickUnlock(), section == QStringLiteral("locked"));
            // A locked vault has no home screen, so the section checks below apply only to the
            // other rows.
            return;
        }
        QCOMPARE(home()->section(), section);
        this->key(Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(home()->section(), QStringLiteral("all"));
    }

    void search_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("titles");
        QTest::addRow("capitals match any case") << "GMAIL" << QStringList{"Gmail"};
        QTest::addRow("username") << "example.com" << QStringList{"GitHub"};
        QTest::addRow("web address") << "KLIKBCA" << QStringList{"Bank BCA"};
        QTest::addRow("notes are not searched") << "dompet" << QStringList{};
        // Three typed blanks are trimmed to an empty search, which lists everything; in the next
        // row " hub " is trimmed to "hub" and matches inside "GitHub".
        QTest::addRow("blanks show every entry") << "   " << QStringList{"Bank BCA", "GitHub", "Gmail"};
        QTest::addRow("surrounding blanks ignored") << " hub " << QStringList{"GitHub"};
    }

    void search()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, titles);
        showHome(threeEntries());
        focusSearch();
        type(typed);
        QStringList shown;
        for (const auto& row : home()->entries()->rows())
            shown.append(row.title);
        // Compares order as well as content, so rows have to come in title order.
        QCOMPARE(shown, titles);
        QCOMPARE(textOf(QStringLiteral("emptyListText")),
                 titles.isEmpty() ? QStringLiteral("Tidak ada hasil") : QStringLiteral("<hidden>"));
    }

    // ↑ on the first and ↓ on the last entry keep the selection; Escape clears a search and a second
    // Escape changes nothing; a search without results keeps the selected entry in the detail.
    void searchFieldKeys()
    {
        showHome(threeEntries());
        focusSearch();
        key(Qt::Key_Up);
        QCOMPARE(shownTitle(), QStringLiteral("Bank BCA"));
        key(Qt::Key_Up);
        QCOMPARE(shownTitle(), QStringLiteral("Bank BCA"));
        // One press more than there are entries. Whether or not ↑ has selected the first row, the
        // third or fourth press is at row 2 and the remaining ones must stay there.
        for (int i = 0; i < 4; ++i)
            key(Qt::Key_Down);
        QCOMPARE(shownTitle(), QStringLiteral("Gmail"));
        QCOMPARE(home()->shownRow(), 2);

        type(QStringLiteral("zzz"));
        QCOMPARE(textOf(QStringLiteral("emptyListText")), QStringLiteral("Tidak ada hasil"));
        QCOMPARE(shownTitle(), QStringLiteral("Gmail"));
        // With an empty result there is no row to move to, so the arrow must leave the shown entry
        // alone.
        key(Qt::Key_Down);
        QCOMPARE(shownTitle(), QStringLiteral("Gmail"));

        key(Qt::Key_Escape);
        QCOMPARE(home()->search(), QString());
        QCOMPARE(textOf(QStringLiteral("searchField")), QString());
        QCOMPARE(home()->entries()->rowCount(), 3);
        key(Qt::Key_Escape);
        QCOMPARE(home()->entries()->rowCount(), 3);
        QCOMPARE(shownTitle(), QStringLiteral("Gmail"));
    }

    // A search typed and erased again over a long list: each step shows only the tiles in view (and
    // the list's small cache), also when hundreds of rows come back in front of rows the search kept
    // at the end of the list ("4" keeps the last entries by their addresses).
    void erasedSearchBuildsOnlyTheTilesInView()
    {
        QList<Entry> entries;
        for (int i = 0; i < 1000; ++i)
            entries.append(entry(QStringLiteral("Account number %1 at example service").arg(i),
                                 QStringLiteral("user%1@example.org").arg(i), QStringLiteral("pw"),
                                 QStringLiteral("https://login.example%1.com/account/%2").arg(i % 500).arg(i)));
        showHome(entries);
        auto* list = item(QStringLiteral("entryListView"));
        QVERIFY(list);
        const auto tiles = [list] {
            int count = 0;
            for (QQuickItem* child : list->property("contentItem").value<QQuickItem*>()->childItems())
                count += child->metaObject()->indexOfProperty("entryId") >= 0 ? 1 : 0;
            return count;
        };
        const int inView = int(list->height() / 52) + 1;
        focusSearch();
        for (int i = 0; i < 8; ++i) {
            if (i < 4)
                type(QStringLiteral("4321").mid(i, 1));
            else
                key(Qt::Key_Backspace);
            QVERIFY(QQuickTest::qWaitForPolish(&m_window));
            QVERIFY2(tiles() <= 3 * inView,
                     qPrintable(QStringLiteral("%1 tiles for %2 rows in view").arg(tiles()).arg(inView)));
        }
        QCOMPARE(home()->entries()->rowCount(), 1000);
    }

    // Favourites move the selection to the first favourite, or to none; Ctrl+F from a tool section goes
    // back to the list with the search text selected; badges count, and hide at zero.
    void sectionsAndBadges()
    {
        QList<Entry> entries = threeEntries();
        // Gmail was the only favourite. Without it the favourites list is empty, which is what the
        // hidden badge and the empty detail below depend on.
        entries.last() = Entry::Builder(entries.last()).favorite(false).build();
        entries[1] = Entry::Builder(entries[1]).password(QStringLiteral("123456")).build(); // weak: flagged
        showHome(entries);
        QCOMPARE(textOf(QStringLiteral("nav-all-badge")), QStringLiteral("3"));
        QCOMPARE(textOf(QStringLiteral("nav-favorites-badge")), QStringLiteral("<hidden>"));
        QCOMPARE(textOf(QStringLiteral("nav-health-badge")), QStringLiteral("1"));
        QCOMPARE(textOf(QStringLiteral("nav-lock-badge")), QStringLiteral("Ctrl+L"));

        key(Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(home()->selectedId(), QString());
        QVERIFY(item(QStringLiteral("emptyDetail")));
        QCOMPARE(textOf(QStringLiteral("emptyListText")), QStringLiteral("Tidak ada hasil"));

        focusSearch();
        type(QStringLiteral("git"));
        // The text is typed in favourites and has to survive both section changes, to "all" and to
        // the generator, for Ctrl+F to find "git" again.
        key(Qt::Key_1, Qt::ControlModifier);
        key(Qt::Key_4, Qt::ControlModifier);
        QVERIFY(!item(QStringLiteral("searchField")));
        key(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(home()->section(), QStringLiteral("all"));
        auto* editor = item(QStringLiteral("searchField"))->property("editor").value<QQuickItem*>();
        QTRY_VERIFY(editor->hasActiveFocus());
        // Selected text means that the next typed character replaces the old search.
        QCOMPARE(editor->property("selectedText").toString(), QStringLiteral("git"));

        await(m_vault->toggleFavorite(m_vault->entries().at(2).id()));
        QCOMPARE(textOf(QStringLiteral("nav-favorites-badge")), QStringLiteral("1"));
    }

    // In favourites a new entry that is not a favourite would be invisible, so the screen has to
    // switch to "all" to show it; a favourite can be shown where the user already is.
    void addShowsTheNewEntry_data()
    {
        QTest::addColumn<bool>("favorite");
        QTest::addColumn<QString>("section");
        QTest::newRow("a favourite stays in favourites") << true << "favorites";
        QTest::newRow("another entry goes to all") << false << "all";
    }

    // Ctrl+N from favourites with a search typed: the new entry is stored and shown, the search
    // cleared; the screen's shortcuts stay quiet while the editor is open.
    void addShowsTheNewEntry()
    {
        QFETCH(bool, favorite);
        QFETCH(QString, section);
        showHome(threeEntries());
        key(Qt::Key_2, Qt::ControlModifier);
        focusSearch();
        type(QStringLiteral("gm"));
        key(Qt::Key_N, Qt::ControlModifier);
        QObject* dialog = m_root->findChild<QObject*>(QStringLiteral("entryEditor"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QVERIFY(home()->dialogOpen());
        // Ctrl+1 would normally switch to "all". The section staying "favorites" shows that the
        // open dialog holds the shortcut back.
        key(Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(home()->section(), QStringLiteral("favorites"));
        m_root->findChild<EntryEditorModel*>()->setFavorite(favorite);
        // Nothing is clicked first: the typed name only arrives if the editor opens with the focus
        // in its name field.
        type(QStringLiteral("Zoom"));
        key(Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(m_vault->entries().size(), 4);
        QTRY_COMPARE(shownTitle(), QStringLiteral("Zoom"));
        QCOMPARE(home()->section(), section);
        QCOMPARE(home()->search(), QString());
        // "Zoom" comes after the other three titles, so the new entry is the last one. Unlike
        // after an unlock, it is really selected and not merely shown.
        QCOMPARE(home()->selectedId(), m_vault->entries().last().id());
    }

    // Edit keeps the password revealed and stores the change in place.
    void editKeepsTheDetailOpen()
    {
        showHome(threeEntries());
        click(QStringLiteral("revealButton"));
        click(QStringLiteral("editButton"));
        QObject* dialog = m_root->findChild<QObject*>(QStringLiteral("entryEditor"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        m_root->findChild<EntryEditorModel*>()->setName(QStringLiteral("Bank BCA Utama"));
        // Ctrl+Return stores the edit here, while the test for a new entry uses Ctrl+S, so both
        // keys are covered.
        key(Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE(shownTitle(), QStringLiteral("Bank BCA Utama"));
        QVERIFY(detail()->revealed());
        // Still three entries: the edit replaced the old version instead of adding a second one.
        QCOMPARE(m_vault->entries().size(), 3);
    }

    void emptyVault()
    {
        showHome({});
        QCOMPARE(textOf(QStringLiteral("nav-all-badge")), QStringLiteral("0"));
        QCOMPARE(textOf(QStringLiteral("emptyListText")), QStringLiteral("Vault masih kosong"));
        QVERIFY(item(QStringLiteral("emptyAddButton")));
        QCOMPARE(home()->shownId(), QString());
    }

    // Five minutes without input lock the vault; a key press just before starts five new minutes, and a
    // pointer movement over the screen counts too.
    void idleLock()
    {
        showHome(threeEntries());
        QVERIFY(home()->TEST_idleRunning());
        m_clock->advance(299 * kSecond);
        key(Qt::Key_Shift);
        m_clock->advance(299 * kSecond);
        // Moving the fake clock does not fire real timers, so the handler is called by hand. 598 s
        // have passed since the screen appeared but only 299 s since the Shift key, just under the
        // limit of 300 s.
        home()->TEST_idleTimeout();
        QCOMPARE(m_vault->status(), VaultStatus::unlocked);
        QTest::mouseMove(&m_window, QPoint(500, 300));
        m_clock->advance(299 * kSecond);
        home()->TEST_idleTimeout();
        QCOMPARE(m_vault->status(), VaultStatus::unlocked);
        // 299 s plus 2 s make 301 s since the pointer moved, the first time the limit is passed.
        m_clock->advance(2 * kSecond);
        home()->TEST_idleTimeout();
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        QVERIFY(!m_vault->canQuickUnlock() || m_vault->status() == VaultStatus::locked);
    }

    void updateBanner_data()
    {
        QTest::addColumn<bool>("checkUpdates");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void updateBanner()
    {
        QFETCH(bool, checkUpdates);
        LoopbackHttpServer server;
        server.setHandler([](const LoopbackHttpServer::Request&) {
            return LoopbackHttpServer::Reply{.body = "{\"version\":\"99.0.0\",\"macos\":\"https://dl.example/"
                                                     "o.dmg\",\"linux\":\"https://dl.example/o.tgz\"}"};
        });
        // Set before showHome so that the app finds the local server's address from the start, and
        // removed at the end because the environment is shared with the tests that follow.
        qputenv("OMBREL_SITE_URL", server.url().toString().toUtf8());
        showHome(threeEntries(), checkUpdates);
        if (checkUpdates) {
            QTRY_VERIFY(item(QStringLiteral("updateBanner")));
            QTest::qWait(50); // laid out
            UrlRecorder recorder;
            // Catches the https address before the system's browser gets it. The reply lists one
            // download for each platform, and the check below expects the linux one.
            QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
            click(QStringLiteral("updateBanner"));
            QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
            QCOMPARE(recorder.urls, QList<QUrl>{QUrl(QStringLiteral("https://dl.example/o.tgz"))});
        } else {
            QTest::qWait(200);
            QVERIFY(!item(QStringLiteral("updateBanner")));
            // A hidden banner alone could also mean an ignored answer. Zero requests proves that
            // with the setting off the server is never asked.
            QCOMPARE(server.requests().size(), 0);
        }
        qunsetenv("OMBREL_SITE_URL");
    }

    // A change that cannot be written stays on screen and is reported; the next change writes it.
    void failedSaveIsReported()
    {
        showHome(threeEntries());
        // Fails a single write. The second click's write goes through and carries the earlier
        // change with it.
        m_files->failNext(FaultyFileSystem::Step::writeDurably);
        click(QStringLiteral("favoriteButton"));
        QTRY_COMPARE(lastToast(), QStringLiteral("Vault gagal disimpan. Periksa ruang disk dan izin folder; "
                                                 "perubahan disimpan lagi saat berikutnya."));
        QVERIFY(detail()->favorite());
        // Emptied so that the final check sees only toasts caused by the second click.
        m_toasts->clear();
        click(QStringLiteral("favoriteButton"));
        QTRY_VERIFY(!detail()->favorite());
        // The flag changes on screen before the write has finished, so a late failure message
        // needs time to show up.
        QTest::qWait(100);
        QVERIFY(m_toasts->isEmpty());
    }

    void lateResultsAreDropped_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::newRow("copy") << "copy";
        QTest::newRow("delete") << "delete";
        QTest::newRow("favourite") << "favourite";
        QTest::newRow("update check") << "update check";
    }

    // A lock while a copy, a change or the update check waits: when the wait ends nothing lands on
    // screen.
    void lateResultsAreDropped()
    {
        QFETCH(QString, wait);
        LoopbackHttpServer server;
        server.setHandler([](const LoopbackHttpServer::Request&) {
            // The delay keeps the update check open while the test locks the vault. The 500 ms
            // wait near the end is longer than these 300 ms, so the answer has arrived by the time
            // of the checks.
            return LoopbackHttpServer::Reply{.body = "{\"version\":\"99.0.0\"}",
                                             .delay = std::chrono::milliseconds(300)};
        });
        qputenv("OMBREL_SITE_URL", server.url().toString().toUtf8());
        showHome(threeEntries(), wait == QStringLiteral("update check"), true);
        qunsetenv("OMBREL_SITE_URL");
        // Turns null when the screen is destroyed, which lets the test see that the lock really
        // removed it instead of hiding it.
        QPointer<HomeScreenModel> model = home();
        if (wait == QStringLiteral("copy")) {
            // The host keeps the call unanswered, so the copy is certain to be in progress when
            // the vault locks. The success reply comes afterwards and must not produce a "copied"
            // toast.
            m_host->hold(QStringLiteral("copySecret"));
            click(QStringLiteral("copyPasswordButton"));
            QTRY_COMPARE(m_host->heldCount(QStringLiteral("copySecret")), 1);
            m_vault->lock();
            m_host->release(QStringLiteral("copySecret"), channel::Reply::success(channel::Value(qint64(7))));
        } else if (wait == QStringLiteral("delete")) {
            QObject* confirm = m_root->findChild<QObject*>(QStringLiteral("confirmDialog"));
            click(QStringLiteral("deleteButton"));
            QTRY_VERIFY(confirm->property("opened").toBool());
            click(QStringLiteral("confirmDelete"));
            // Locks straight after the confirming click, without running the event loop to wait
            // for the deletion's result.
            m_vault->lock();
        } else if (wait == QStringLiteral("favourite")) {
            // Called directly: a click would let the failed write come back before the lock.
            m_files->failNext(FaultyFileSystem::Step::writeDurably);
            detail()->toggleFavorite();
            m_vault->lock();
        } else {
            m_vault->lock();
        }
        QTest::qWait(500);
        QVERIFY(m_toasts->isEmpty());
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        QTRY_VERIFY(!model); // the screen went away with the lock
        QVERIFY(!m_root->findChild<QQuickItem*>(QStringLiteral("updateBanner")));
    }

    // The detail: twelve bullets whatever the length; revealing survives an edit of the same entry but
    // not a change of entry; a card with only a web address; the dates line; blank notes; delete asks.
    void detailShowsTheEntry()
    {
        QList<Entry> entries = threeEntries();
        // Four characters here and forty for Gmail below: both must show twelve bullets, so the
        // hidden text does not give the length away.
        entries[0] = Entry::Builder(entries[0])
                         .password(QStringLiteral("abcd"))
                         .breachCount(0)
                         .notes(QStringLiteral(" \n  \n"))
                         .history({{QStringLiteral("lama-dua"), 1'740'000'000 * kSecond},
                                   {QStringLiteral("lama-satu"), 1'730'000'000 * kSecond}})
                         .passwordChangedAt(1'750'000'000 * kSecond - 3 * kDay)
                         .build();
        entries[1] = Entry::Builder(entries[1])
                         .username(QString())
                         .password(QString())
                         .url(QStringLiteral("github.com/budi"))
                         .build();
        entries[2] = Entry::Builder(entries[2]).password(QString(40, QChar(u'x'))).build();
        showHome(entries);

        QCOMPARE(textOf(QStringLiteral("passwordText")), QString(12, QChar(0x2022)));
        QVERIFY(!item(QStringLiteral("notesText")));
        QVERIFY(
            textOf(QStringLiteral("datesText")).startsWith(QStringLiteral("Password diubah 3 hari lalu · dibuat ")));
        QVERIFY(textOf(QStringLiteral("datesText")).endsWith(QStringLiteral(" · tidak ditemukan di data bocor")));
        QVERIFY(item(QStringLiteral("adviceText")));
        QCOMPARE(detail()->historyHeader(), QStringLiteral("Riwayat password (2)"));
        // The rows with old passwords are only handed out once the history is open; the header
        // gives just their number.
        QVERIFY(detail()->history().isEmpty());

        click(QStringLiteral("revealButton"));
        click(QStringLiteral("historyHeader"));
        QCOMPARE(textOf(QStringLiteral("passwordText")), QStringLiteral("abcd"));
        const QVariantList rows = detail()->history();
        QCOMPARE(rows.size(), 2);
        // "3 hari lalu" matches passwordChangedAt, not the 1'740'000'000 s stored with this row,
        // which lies about 115 days back. The newest old password was in use until the current one
        // replaced it.
        QCOMPARE(rows.at(0).toMap().value(QStringLiteral("time")).toString(),
                 QStringLiteral("dipakai sampai 3 hari lalu"));
        QCOMPARE(rows.at(1).toMap().value(QStringLiteral("password")).toString(), QStringLiteral("lama-satu"));

        // A new version of the same entry keeps both flags.
        click(QStringLiteral("favoriteButton"));
        QTRY_VERIFY(detail()->favorite());
        QVERIFY(detail()->revealed());
        QVERIFY(detail()->historyOpen());

        // Another entry starts hidden and closed.
        focusSearch();
        // Two presses, because nothing is selected yet: the first selects Bank BCA, already on
        // display, and the second moves to GitHub.
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        QCOMPARE(shownTitle(), QStringLiteral("GitHub"));
        QVERIFY(!detail()->revealed());
        QVERIFY(!detail()->historyOpen());
        QVERIFY(!item(QStringLiteral("usernameRow")));
        QVERIFY(!item(QStringLiteral("passwordRow")));
        QVERIFY(item(QStringLiteral("websiteRow")));
        // The web address is the only row left on the card, so there is no neighbour to draw a
        // dividing line against.
        QCOMPARE(item(QStringLiteral("websiteRow"))->property("divider").toBool(), false);
        QVERIFY(!textOf(QStringLiteral("datesText")).contains(QStringLiteral("bocor")));

        key(Qt::Key_Down);
        QCOMPARE(textOf(QStringLiteral("passwordText")), QString(12, QChar(0x2022)));
    }

    // A password on screen leaves only through the clipboard guard: dragging over it, double-clicking
    // it and Ctrl+A select nothing (what is selected goes to the primary selection on X11), and Ctrl+C
    // on it makes the guarded copy of its copy button, with its toast, never a copy of the toolkit's own.
    void secretsAreNotSelectable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("toast");
        QTest::newRow("revealed password")
            << QStringLiteral("passwordText") << QStringLiteral("bca-Rahasia-2024")
            << QStringLiteral("Password disalin · dihapus dari clipboard dalam 30 detik");
        QTest::newRow("old password in the history")
            << QStringLiteral("historyPassword") << QStringLiteral("bca-Lama-2023")
            << QStringLiteral("Password lama disalin · dihapus dari clipboard dalam 30 detik");
        QTest::newRow("generated password") << QStringLiteral("generatedValue") << QString()
                                            << QStringLiteral("Disalin · dihapus dari clipboard dalam 30 detik");
    }
    void secretsAreNotSelectable()
    {
        QFETCH(QString, name);
        QFETCH(QString, secret);
        QFETCH(QString, toast);
        QList<Entry> entries = threeEntries();
        entries[0] =
            Entry::Builder(entries[0]).history({{QStringLiteral("bca-Lama-2023"), 1'740'000'000 * kSecond}}).build();
        showHome(entries);
        if (secret.isEmpty()) {
            key(Qt::Key_4, Qt::ControlModifier);
            QTRY_VERIFY(treeItem(name));
            secret = treeItem(name)->property("text").toString();
            QVERIFY(!secret.isEmpty());
        } else {
            click(QStringLiteral("revealButton"));
            click(QStringLiteral("historyHeader"));
        }
        QVERIFY(QQuickTest::qWaitForPolish(&m_window));
        QQuickItem* target = treeItem(name);
        QVERIFY(target);
        QCOMPARE(target->property("text").toString(), secret);
        QClipboard* system = QGuiApplication::clipboard();
        system->setText(QStringLiteral("sebelumnya"), QClipboard::Clipboard);
        if (system->supportsSelection())
            system->setText(QStringLiteral("sebelumnya"), QClipboard::Selection);

        const int y = int(target->height() / 2);
        const QPoint from = target->mapToScene(QPointF(1, y)).toPoint();
        const QPoint to = target->mapToScene(QPointF(target->width() - 1, y)).toPoint();
        QTest::mousePress(&m_window, Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(&m_window, from + (to - from) * step / 8);
        QTest::mouseRelease(&m_window, Qt::LeftButton, Qt::NoModifier, to);
        QTest::mouseDClick(&m_window, Qt::LeftButton, Qt::NoModifier, (from + to) / 2);
        QCOMPARE(selectedSecret(secret), QString());
        key(Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(lastToast(), toast);
        QCOMPARE(m_clipboard->content, secret);

        m_toasts->clear();
        key(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(selectedSecret(secret), QString());
        key(Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(lastToast(), toast);
        QCOMPARE(m_clipboard->content, secret);

        // The toolkit's clipboard and selection kept what they held (offscreen they serve this process
        // alone; on X11 they are what other programs paste).
        QVERIFY(!system->text(QClipboard::Clipboard).contains(secret));
        QVERIFY(!system->text(QClipboard::Selection).contains(secret));
    }

    // Only an address without a scheme gets https in front. An explicit http stays as it is, so
    // that a device on the local network remains reachable.
    void openAddress_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QUrl>("opened");
        QTest::newRow("bare host gets https") << "github.com/budi" << QUrl("https://github.com/budi");
        QTest::newRow("https kept") << "https://mail.google.com" << QUrl("https://mail.google.com");
        QTest::newRow("other scheme kept") << "http://router.local" << QUrl("http://router.local");
    }

    void openAddress()
    {
        QFETCH(QString, stored);
        QFETCH(QUrl, opened);
        QCOMPARE(EntryDetailModel::openableUrl(stored), opened);
    }

    void deleteAsksFirst()
    {
        showHome(threeEntries());
        QObject* confirm = m_root->findChild<QObject*>(QStringLiteral("confirmDialog"));
        click(QStringLiteral("deleteButton"));
        QTRY_VERIFY(confirm->property("opened").toBool());
        QCOMPARE(confirm->property("title").toString(), QStringLiteral("Hapus \"Bank BCA\"?"));
        click(QStringLiteral("confirmCancel"));
        // Waits for visible, not opened, to become false: the dialog is gone only then, and the
        // next click can reach the delete button beneath it.
        QTRY_VERIFY(!confirm->property("visible").toBool());
        QCOMPARE(m_vault->entries().size(), 3);

        click(QStringLiteral("deleteButton"));
        QTRY_VERIFY(confirm->property("opened").toBool());
        click(QStringLiteral("confirmDelete"));
        QTRY_COMPARE(m_vault->entries().size(), 2);
        QTRY_COMPARE(shownTitle(), QStringLiteral("GitHub"));
        // After the deletion the first remaining entry is shown but not selected, the same state
        // as after an unlock, so copy commands wait for a new choice.
        QCOMPARE(home()->selectedId(), QString());
    }

    void unsavedChangesStayInViewUntilWritten_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("toast");
        QTest::newRow("folder not writable") << "folder" << texts::saveFailed;
        QTest::newRow("lock held by another program")
            << "lock" << QStringLiteral("Vault sedang dipakai program lain. Coba lagi sebentar lagi.");
    }

    // A change that cannot be written: the toast names the cause and the notice stays, without the
    // window writing again and again; "Coba lagi" that fails again says so, runs once at a time, and
    // once the cause is gone writes the change, and the notice goes.
    void unsavedChangesStayInViewUntilWritten()
    {
        QFETCH(QString, cause);
        QFETCH(QString, toast);
        qputenv("OMBREL_LOCK_TIMEOUT_MS", "100");
        const auto restore = qScopeGuard([] { qunsetenv("OMBREL_LOCK_TIMEOUT_MS"); });
        showHome(threeEntries());
        const QString path = m_dir->path();
        VaultStore elsewhere([path] { return path; });
        VaultStore::WriteLock held;
        if (cause == QStringLiteral("lock"))
            held = await(elsewhere.lockForWriting());
        else
            m_files->failUntilHealed(FaultyFileSystem::Step::writeDurably);
        const QString shownId = home()->shownId();
        QVERIFY(!item(QStringLiteral("unsavedNotice")));

        click(QStringLiteral("favoriteButton"));
        QTRY_COMPARE(lastToast(), toast);
        QTRY_VERIFY(item(QStringLiteral("unsavedNotice")));
        QCOMPARE(textOf(QStringLiteral("unsavedNoticeTitle")), QStringLiteral("Perubahan belum tersimpan"));
        QVERIFY(detail()->favorite());
        const int attempts = m_files->writes();
        QTest::qWait(1500);
        QVERIFY(m_files->writes() <= attempts + 1);

        m_toasts->clear();
        click(QStringLiteral("unsavedNoticeAction"));
        QTRY_COMPARE(lastToast(), toast);
        QTRY_VERIFY(!home()->retrying());
        QVERIFY(item(QStringLiteral("unsavedNotice")));

        held.reset();
        m_files->heal();
        m_files->closeGate();
        click(QStringLiteral("unsavedNoticeAction"));
        QTRY_VERIFY(m_files->waitingAtGate() >= 1);
        QVERIFY(home()->retrying());
        QVERIFY(!item(QStringLiteral("unsavedNoticeAction"))->property("active").toBool());
        m_files->openGate();
        QTRY_VERIFY(!item(QStringLiteral("unsavedNotice")));
        QTRY_VERIFY(!home()->retrying());
        QVERIFY(!m_vault->unsavedChanges());
        QTRY_VERIFY(!m_vault->saving());
        const QList<Entry> onDisk = entriesOnDisk();
        const auto stored =
            std::find_if(onDisk.begin(), onDisk.end(), [&](const Entry& e) { return e.id() == shownId; });
        QVERIFY(stored != onDisk.end());
        QVERIFY(stored->favorite());
    }

    // Locked with a change not on disk: the unlock screen says it is kept; it goes once the change is
    // written, and the next opening holds it.
    void lockScreenTellsOfPendingChanges()
    {
        showHome(threeEntries());
        m_files->failUntilHealed(FaultyFileSystem::Step::writeDurably);
        const QString id = home()->shownId();
        click(QStringLiteral("favoriteButton"));
        QTRY_VERIFY(m_vault->unsavedChanges());
        key(Qt::Key_L, Qt::ControlModifier);
        QTRY_VERIFY(item(QStringLiteral("unlockPending")));
        QCOMPARE(textOf(QStringLiteral("unlockPending")),
                 QStringLiteral("Ada perubahan yang belum tersimpan; disimpan setelah vault dibuka."));
        m_files->heal();
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("unlockPending")), 8000);
        QVERIFY(await(m_vault->unlock(kPassword)));
        QVERIFY(m_vault->byId(id)->favorite());
    }

    // What another writer saves shows in the open window by itself, with one toast: the list changes in
    // place, while section, search, selection and the revealed detail stay.
    void anotherWritersChangesAppearInPlace()
    {
        showHome(threeEntries());
        focusSearch();
        type(QStringLiteral("g"));
        key(Qt::Key_Down);
        QCOMPARE(shownTitle(), QStringLiteral("GitHub"));
        const QString github = home()->selectedId();
        click(QStringLiteral("revealButton"));
        QCOMPARE(listedTitles(), QStringList({"GitHub", "Gmail"}));

        m_clock->advance(60 * kSecond);
        const std::unique_ptr<VaultController> cli = otherWriter();
        QVERIFY(cli);
        await(cli->upsert(entry(QStringLiteral("Gitea"), QStringLiteral("budi"), QStringLiteral("gt-Sandi-Baru-31"))));
        await(cli->remove(cli->entries().at(0).id())); // Bank BCA
        const Entry gmail = cli->entries().last();
        await(cli->upsert(
            gmail.edit({.favorite = true, .username = QStringLiteral("budi.s@gmail.com")}, m_clock->now())));

        QTRY_COMPARE_WITH_TIMEOUT(listedTitles(), QStringList({"Gitea", "GitHub", "Gmail"}), 5000);
        QTRY_COMPARE(lastToast(), QStringLiteral("Perubahan dari tempat lain digabungkan."));
        QCOMPARE(home()->section(), QStringLiteral("all"));
        QCOMPARE(home()->search(), QStringLiteral("g"));
        QCOMPARE(home()->selectedId(), github);
        QCOMPARE(shownTitle(), QStringLiteral("GitHub"));
        QVERIFY(detail()->revealed());
        QCOMPARE(home()->entries()->rows().last().subtitle, QStringLiteral("budi.s@gmail.com"));
        QCOMPARE(m_vault->entries().size(), qsizetype(3));
        QVERIFY(!m_vault->unsavedChanges());
    }

    // The selected entry deleted elsewhere: the detail moves on to the first visible entry, and the copy
    // commands do nothing until another entry is chosen, as after a deletion here.
    void selectedEntryDeletedElsewhere()
    {
        showHome(threeEntries());
        focusSearch();
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        QCOMPARE(shownTitle(), QStringLiteral("GitHub"));
        const std::unique_ptr<VaultController> cli = otherWriter();
        await(cli->remove(home()->selectedId()));
        QTRY_COMPARE_WITH_TIMEOUT(listedTitles(), QStringList({"Bank BCA", "Gmail"}), 5000);
        QCOMPARE(home()->selectedId(), QString());
        QCOMPARE(shownTitle(), QStringLiteral("Bank BCA"));
        key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::qWait(50);
        QCOMPARE(m_clipboard->writes, 0);
    }

    // The editor open on an entry while another writer changes it: the typing stays, and the save
    // keeps the other writer's change of the fields not edited here.
    void editorKeepsTypingThroughAMerge()
    {
        showHome(threeEntries());
        click(QStringLiteral("editButton"));
        QObject* dialog = popup(QStringLiteral("entryEditor"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        auto* editor = m_root->findChild<EntryEditorModel*>();
        editor->setNotes(QStringLiteral("ditulis di jendela"));
        const QString id = home()->shownId();

        m_clock->advance(60 * kSecond);
        const std::unique_ptr<VaultController> cli = otherWriter();
        const Entry bank = *cli->byId(id);
        await(cli->upsert(
            bank.edit({.favorite = false, .password = QStringLiteral("Dari-Terminal-Baru-5")}, m_clock->now())));
        QTRY_COMPARE_WITH_TIMEOUT(m_vault->byId(id)->password(), QStringLiteral("Dari-Terminal-Baru-5"), 5000);
        QVERIFY(dialog->property("visible").toBool());
        QCOMPARE(editor->notes(), QStringLiteral("ditulis di jendela"));

        m_clock->advance(60 * kSecond);
        key(Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTRY_VERIFY(!m_vault->saving());
        const std::optional<Entry> saved = m_vault->byId(id);
        QCOMPARE(saved->notes(), QStringLiteral("ditulis di jendela"));
        QCOMPARE(saved->password(), QStringLiteral("Dari-Terminal-Baru-5"));
        QCOMPARE(saved->history().first().password, QStringLiteral("bca-Rahasia-2024"));
        const QList<Entry> onDisk = entriesOnDisk();
        QCOMPARE(onDisk.first().notes(), QStringLiteral("ditulis di jendela"));
        QCOMPARE(onDisk.first().password(), QStringLiteral("Dari-Terminal-Baru-5"));
    }

    // The master password changed by another writer: the dialog asks for it; a wrong one is told and
    // changes nothing; "Nanti" leaves the vault open with a notice and nothing written over the other
    // file (a change here is refused and counts as not saved); the right password merges both sides.
    void fileRekeyedElsewhereAsksForItsPassword()
    {
        showHome(threeEntries());
        {
            const std::unique_ptr<VaultController> laptop = otherWriter();
            await(laptop->upsert(
                entry(QStringLiteral("Shopee"), QStringLiteral("budi"), QStringLiteral("sp-Belanja-99"))));
            await(laptop->changeMasterPassword(kElsewherePassword));
        }
        QObject* dialog = popup(QStringLiteral("rekeyedDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 5000);
        QVERIFY(home()->dialogOpen());
        QVERIFY(home()->rekeyedElsewhere());

        auto* rekeyed = m_root->findChild<RekeyedDialogModel*>();
        QTRY_VERIFY(item(QStringLiteral("rekeyedPassword"))->property("editor").value<QQuickItem*>()->hasActiveFocus());
        type(QStringLiteral("salah-tebak"));
        key(Qt::Key_Return);
        QTRY_COMPARE(textOf(QStringLiteral("rekeyedError")), QStringLiteral("Master password salah"));
        QCOMPARE(rekeyed->password(), QString());
        QVERIFY(dialog->property("visible").toBool());
        QVERIFY(home()->rekeyedElsewhere());

        click(QStringLiteral("rekeyedLater"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(item(QStringLiteral("rekeyedNotice")));
        const QString vaultFile = m_dir->filePath(QStringLiteral("vault.tavo"));
        const QByteArray theirs = readFile(vaultFile);
        QVERIFY(!theirs.isEmpty());
        m_toasts->clear();
        click(QStringLiteral("favoriteButton"));
        QTRY_COMPARE(lastToast(),
                     QStringLiteral("Master password vault diganti di tempat lain; perubahan belum disimpan."));
        QVERIFY(m_vault->unsavedChanges());
        QVERIFY(!item(QStringLiteral("unsavedNotice"))); // the re-keyed notice says why
        QTRY_VERIFY(!m_vault->saving());
        QCOMPARE(readFile(vaultFile), theirs);

        click(QStringLiteral("rekeyedNoticeAction"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(textOf(QStringLiteral("rekeyedError")), QStringLiteral("<hidden>"));
        QTRY_VERIFY(item(QStringLiteral("rekeyedPassword"))->property("editor").value<QQuickItem*>()->hasActiveFocus());
        type(kElsewherePassword);
        click(QStringLiteral("rekeyedMerge"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTRY_COMPARE(lastToast(), QStringLiteral("Perubahan dari tempat lain digabungkan."));
        QVERIFY(!item(QStringLiteral("rekeyedNotice")));
        QTRY_VERIFY(!m_vault->saving());
        QVERIFY(!m_vault->unsavedChanges());
        QCOMPARE(listedTitles(), QStringList({"Bank BCA", "GitHub", "Gmail", "Shopee"}));
        const QList<Entry> onDisk = entriesOnDisk(kElsewherePassword);
        QCOMPARE(onDisk.size(), qsizetype(4));
        QVERIFY(onDisk.first().favorite());
    }

    // A sync tool's conflict copy under another master password: told of once beside the vault, left
    // where it is.
    void unreadableConflictCopyIsToldOnce()
    {
        showHome(threeEntries());
        QTemporaryDir strangers;
        const QString strangersPath = strangers.path();
        VaultController stranger(std::make_shared<VaultStore>([strangersPath] { return strangersPath; }), m_clock);
        stranger.setKdfParamsFactory(&cheapKdf);
        await(stranger.init());
        await(stranger.create(kElsewherePassword));
        const QString copy = QStringLiteral("vault.sync-conflict-20270103-081500-KQ3ZT7M.tavo");
        QVERIFY(QFile::copy(strangers.filePath(QStringLiteral("vault.tavo")), m_dir->filePath(copy)));

        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("conflictNotice")), 5000);
        QCOMPARE(textOf(QStringLiteral("conflictNoticeDetail")),
                 QStringLiteral("Salinan konflik \"vault.sync-conflict-20270103-081500-KQ3ZT7M.tavo\" tidak bisa "
                                "dibuka dengan master password ini dan dibiarkan di folder vault."));
        QVERIFY(m_vault->unreadableConflictCopies.isEmpty());
        click(QStringLiteral("conflictNoticeDismiss"));
        QTRY_VERIFY(!item(QStringLiteral("conflictNotice")));

        // A later look at the directory (after a save here) does not tell again.
        click(QStringLiteral("favoriteButton"));
        QTRY_VERIFY(detail()->favorite());
        QTest::qWait(1000);
        QVERIFY(!item(QStringLiteral("conflictNotice")));
        QVERIFY(QFile::exists(m_dir->filePath(copy)));
    }

    void closingAsksFirstOnlyWithChangesNotOnDisk_data()
    {
        QTest::addColumn<QString>("state");  // "saved", "failed" or "writing"
        QTest::addColumn<QString>("answer"); // how the confirmation is answered ("" when none shows)
        QTest::addColumn<bool>("closes");
        QTest::newRow("all saved: closes at once") << "saved"
                                                   << "" << true;
        QTest::newRow("save failed, Batal: stays open") << "failed"
                                                        << "confirmCancel" << false;
        QTest::newRow("save failed, Escape: stays open") << "failed"
                                                         << "escape" << false;
        QTest::newRow("save failed, Tutup tanpa menyimpan: closes") << "failed"
                                                                    << "confirmDelete" << true;
        QTest::newRow("save under way, Batal: stays open") << "writing"
                                                           << "confirmCancel" << false;
    }

    void closingAsksFirstOnlyWithChangesNotOnDisk()
    {
        QFETCH(QString, state);
        QFETCH(QString, answer);
        QFETCH(bool, closes);
        const auto reopen = qScopeGuard([this] {
            m_files->openGate();
            if (!m_window.isVisible())
                m_window.show();
        });
        showHome(threeEntries());
        if (state == QStringLiteral("failed")) {
            m_files->failUntilHealed(FaultyFileSystem::Step::writeDurably);
            click(QStringLiteral("favoriteButton"));
            QTRY_VERIFY(m_vault->unsavedChanges());
        } else if (state == QStringLiteral("writing")) {
            m_files->closeGate();
            click(QStringLiteral("favoriteButton"));
            QTRY_COMPARE(m_files->waitingAtGate(), 1);
        }
        QObject* confirm = popup(QStringLiteral("confirmDialog"));
        const bool closedAtOnce = m_window.close();
        QCOMPARE(closedAtOnce, answer.isEmpty());
        if (!answer.isEmpty()) {
            QVERIFY(m_window.isVisible());
            QTRY_VERIFY(confirm->property("opened").toBool());
            QCOMPARE(confirm->property("title").toString(), QStringLiteral("Tutup tanpa menyimpan?"));
            QCOMPARE(item(QStringLiteral("confirmDelete"))->property("label").toString(),
                     QStringLiteral("Tutup tanpa menyimpan"));
            // A second close request while it asks changes nothing.
            QVERIFY(!m_window.close());
            if (answer == QStringLiteral("escape"))
                key(Qt::Key_Escape);
            else
                click(answer);
            QTRY_VERIFY(!confirm->property("visible").toBool());
        }
        QTRY_COMPARE(!m_window.isVisible(), closes);
        QTest::qWait(50);
        QCOMPARE(!m_window.isVisible(), closes);
    }
};

// Supplies main with an application object and runs the slots above. Both classes with Q_OBJECT
// live in this .cpp, so their generated code has to be included at the end.
QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
