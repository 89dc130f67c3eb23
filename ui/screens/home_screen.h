#pragma once

#include "core/base/local_time.h"
#include "core/net/update_check.h"
#include "core/vault/entry.h"
#include "core/vault_controller.h"
#include "ui/screens/entry_list.h"
#include "ui/shell/app_export.h"
#include "ui/shell/vault_link.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ombrel {

class EntryEditorModel;

// The view model of the home screen (HomeScreen.qml), the window's content while the vault is open:
// the section, the search, the selection and the visible list, the sidebar's counts, the keyboard
// commands, the idle lock, the one-off fingerprint notice and the update check. Created by its QML
// screen and living exactly as long as it; UI thread only. Nothing of it is kept across a lock.
//
// Every wait (a copy, a save, the update check) ends with nothing done once the screen has gone or
// the vault has left the unlocked state: a result never reaches another screen or a locked vault. A
// change that could not be written stays in memory and is reported with one toast, and for as long as
// it is not on disk the screen says so (unsavedChanges) and offers to try again.
//
// Other writers: what they save is merged into the open vault by the controller; the list follows in
// place (search, section and selection stay while the selected entry exists) and a toast tells of each
// merge. A file re-keyed elsewhere asks for its password (rekeyedElsewhere, rekeyedDialogRequested);
// conflict copies that do not open with this vault's key are told of once (conflictNotice).
class OMBREL_APP_EXPORT HomeScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ombrel::VaultController* vault READ vault WRITE setVault NOTIFY vaultChanged)
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(QString section READ section WRITE select NOTIFY sectionChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY selectionChanged)
    Q_PROPERTY(QString shownId READ shownId NOTIFY selectionChanged)
    Q_PROPERTY(int shownRow READ shownRow NOTIFY selectionChanged)
    Q_PROPERTY(ombrel::EntryListModel* entries READ entries CONSTANT)
    Q_PROPERTY(int entryCount READ entryCount NOTIFY countsChanged)
    Q_PROPERTY(int favoriteCount READ favoriteCount NOTIFY countsChanged)
    Q_PROPERTY(int flaggedCount READ flaggedCount NOTIFY countsChanged)
    Q_PROPERTY(bool vaultEmpty READ vaultEmpty NOTIFY countsChanged)
    Q_PROPERTY(QString emptyListText READ emptyListText NOTIFY countsChanged)
    Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY updateChanged)
    Q_PROPERTY(bool dialogOpen READ dialogOpen WRITE setDialogOpen NOTIFY dialogOpenChanged)
    Q_PROPERTY(bool unsavedChanges READ unsavedChanges NOTIFY saveStateChanged)
    Q_PROPERTY(bool retrying READ retrying NOTIFY saveStateChanged)
    Q_PROPERTY(bool rekeyedElsewhere READ rekeyedElsewhere NOTIFY saveStateChanged)
    Q_PROPERTY(QString conflictNotice READ conflictNotice NOTIFY conflictNoticeChanged)

public:
    // Lock after this long without a key event, or a pointer press, move or wheel over the screen.
    static constexpr Micros kIdleLimit = 300 * kMicrosPerSecond;

    explicit HomeScreenModel(QObject* parent = nullptr);
    ~HomeScreenModel() override;

    [[nodiscard]] VaultController* vault() const { return m_vault.get(); }
    void setVault(VaultController* vault);
    // The window the screen is drawn in: its pointer events count for the idle lock, and its first
    // frame after this is set brings the fingerprint notice.
    [[nodiscard]] QQuickWindow* window() const { return m_window.data(); }
    void setWindow(QQuickWindow* window);

    // "all", "favorites", "health", "generator" or "security".
    [[nodiscard]] QString section() const { return m_section; }
    [[nodiscard]] QString search() const { return m_search; }
    void setSearch(const QString& search);
    // The entry the user chose; empty for none (then the shown entry is the first visible one, but
    // the copy commands do nothing).
    [[nodiscard]] QString selectedId() const { return m_selectedId; }
    // The entry in the detail pane: the selected one if it still exists (visible or not), else the
    // first visible entry, else none.
    [[nodiscard]] QString shownId() const { return m_shownId; }
    // Its row in the list, -1 when it is not visible.
    [[nodiscard]] int shownRow() const;
    [[nodiscard]] EntryListModel* entries() const { return m_list; }
    [[nodiscard]] int entryCount() const;
    [[nodiscard]] int favoriteCount() const { return m_favoriteCount; }
    [[nodiscard]] int flaggedCount() const;
    [[nodiscard]] bool vaultEmpty() const { return entryCount() == 0; }
    // What the list shows instead of rows.
    [[nodiscard]] QString emptyListText() const;
    // The newer version the update check found; empty while there is none.
    [[nodiscard]] QString updateVersion() const { return m_update ? m_update->version : QString(); }
    // A dialog is open above the screen: only key events count for the idle lock then, and the
    // screen's shortcuts stay quiet.
    [[nodiscard]] bool dialogOpen() const { return m_dialogOpen; }
    void setDialogOpen(bool open);
    // A change accepted here is not on disk yet (its write failed; the controller tries again by itself).
    [[nodiscard]] bool unsavedChanges() const { return live() && m_vault->unsavedChanges(); }
    // retrySave() is waiting for its write.
    [[nodiscard]] bool retrying() const { return m_retrying; }
    // Another writer changed the master password of the file: nothing is written until it is given.
    [[nodiscard]] bool rekeyedElsewhere() const { return live() && m_vault->rekeyedElsewhere(); }
    // Which conflict copies were left beside the vault because they do not open with its key; empty
    // when there is nothing to tell or the user has dismissed it.
    [[nodiscard]] QString conflictNotice() const { return m_conflictNotice; }

    // Starts the screen's life: the idle timer, the watch on key events and the update check (when
    // switched on). Called once by the screen when it is complete.
    Q_INVOKABLE void start();
    Q_INVOKABLE void select(const QString& section);
    Q_INVOKABLE void selectEntry(const QString& id);
    // Moves the selection within the visible list by delta, stopping at its ends.
    Q_INVOKABLE void moveSelection(int delta);
    // Copies the selected entry's password (or username) through the clipboard guard.
    Q_INVOKABLE void copySelected(bool username = false);
    // To the list (from another section) and asks the search field for the focus with its text selected.
    Q_INVOKABLE void focusSearch();
    // A key typed while no field has the focus: in the list sections with no dialog open, a printable
    // character (not a space) becomes the search and the search field takes the focus with the cursor
    // after it (searchTyped), as after Ctrl+F and typing it. False when the key is not for the search.
    Q_INVOKABLE bool typeToSearch(const QString& typed);
    // Asks for the editor: for a new entry (add) or for an existing one (edit).
    Q_INVOKABLE void add();
    Q_INVOKABLE void edit(const QString& id);
    Q_INVOKABLE void importEntries();
    // The import dialog has closed.
    Q_INVOKABLE void importFinished();
    // Stores what the editor returned (new or edited) and, for a new entry, shows it.
    Q_INVOKABLE void storeEdited(ombrel::EntryEditorModel* editor);
    // From the health view: the entry in the list, with the search cleared.
    Q_INVOKABLE void openEntry(const QString& id);
    // The detail deleted the shown entry.
    Q_INVOKABLE void entryDeleted();
    Q_INVOKABLE void lock(bool requireMaster = false);
    // Opens the found update's download page.
    Q_INVOKABLE void openUpdate();
    // The screen saw user activity: the idle lock starts over.
    Q_INVOKABLE void resetIdle();
    // "Coba lagi": writes the unsaved changes now; a failure again is told with a toast.
    Q_INVOKABLE void retrySave();
    Q_INVOKABLE void dismissConflictNotice();

    // Test doors: the idle timer fires now (it locks only when the limit has passed by the clock).
    void TEST_idleTimeout() { idleTimeout(); }
    [[nodiscard]] bool TEST_idleRunning() const { return m_idleTimer.isActive(); }
    // Gallery door: shows the banner of an update as if the check had found it.
    void TEST_setUpdate(AppUpdate update)
    {
        m_update = std::move(update);
        Q_EMIT updateChanged();
    }

Q_SIGNALS:
    // A toast for the window to show (the screen hands it to the shell).
    void toast(const QString& message);
    // The update's download page, for the screen to open in the browser.
    void openUrlRequested(const QUrl& url);
    void vaultChanged();
    void windowChanged();
    void sectionChanged();
    void searchChanged();
    // The list holds the results of another search or section (emitted after the rows and the shown
    // row have changed): the view starts again at the top, with the shown row in sight.
    void resultsReplaced();
    void selectionChanged();
    void countsChanged();
    void updateChanged();
    void dialogOpenChanged();
    void saveStateChanged();
    void conflictNoticeChanged();
    // The file was found re-keyed elsewhere (once each time): the dialog asking for its password opens.
    void rekeyedDialogRequested();
    // The search field should take the focus and select its text.
    void searchFocusRequested();
    // A key typed elsewhere started the search: the search field should take the focus, keeping its text.
    void searchTyped();
    // The editor should open: for a new entry when entryId is empty.
    void editorRequested(const QString& entryId);
    void importRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the screen is still the one of this opening of the vault.
    [[nodiscard]] bool live() const { return m_vault.live(); }
    // The controller announced a change.
    void refresh();
    // The rows visible for a section with the current search (trimmed, lower-cased substring of title,
    // username or web address; notes are not searched), in the controller's order.
    [[nodiscard]] QList<EntryListModel::Row> visibleRows(const QString& section) const;
    // Recomputes the visible list and the shown entry.
    void refreshList();
    void setSelectedId(const QString& id);
    void showFirstFrameNotice();
    // Takes the controller's list of unreadable conflict copies into the notice and empties it.
    void takeConflictCopies();
    void idleTimeout();
    void startUpdateCheck();

    // What the search looks at, per entry of the controller in its order, lower-cased once per change
    // of the entries rather than on every keystroke.
    struct Searchable {
        EntryListModel::Row row;
        QString title;
        QString username;
        QString url;
    };

    VaultLink m_vault;
    QMetaObject::Connection m_mergedWatch;
    QPointer<QQuickWindow> m_window;
    EntryListModel* m_list;
    QList<Searchable> m_searchable;
    QString m_section = QStringLiteral("all");
    QString m_search;
    QString m_selectedId;
    QString m_shownId;
    int m_favoriteCount = 0;
    bool m_dialogOpen = false;
    bool m_retrying = false;
    bool m_rekeyedShown = false; // rekeyedElsewhere as last seen, to ask once when it turns true
    QStringList m_conflictCopies;
    QString m_conflictNotice;
    bool m_started = false;
    std::optional<AppUpdate> m_update;
    QTimer m_idleTimer;
    Micros m_idleDeadline = 0;
};

} // namespace ombrel
