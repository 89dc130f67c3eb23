/*
 * Keeps the entry list, search, selection and section in step with the vault, and locks the vault
 * after a stretch without input. The controller's changed signal leads to refresh(), which
 * rebuilds the lower-cased search texts; refreshList() then filters them and settles the shown
 * entry. m_selectedId is the chosen entry, m_shownId the displayed one, which can fall back to the
 * first row. Once refresh() finds the vault no longer unlocked it sets m_ended, which makes live()
 * false, so callbacks of pending tasks check live() before using the vault or showing a toast.
 */
#include "ui/screens/home_screen.h"

#include "ui/screens/entry_editor.h"
#include "ui/shell/screen_tasks.h"
#include "ui/shell/shell.h"
#include "ui/shell/user_texts.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace ombrel {

namespace {

const QString kAll = QStringLiteral("all");
const QString kFavorites = QStringLiteral("favorites");
// select() ignores names outside this list.
const QStringList kSections = {kAll, kFavorites, QStringLiteral("health"), QStringLiteral("generator"),
                               QStringLiteral("security")};

// The search's query: the text trimmed and lower-cased.
QString queryOf(const QString& search)
{
    return search.trimmed().toLower();
}

// Whether a lower-cased title, username or address holds the query (an empty query matches all).
bool matches(const QString& query, const QString& title, const QString& username, const QString& url)
{
    return query.isEmpty() || title.contains(query) || username.contains(query) || url.contains(query);
}

} // namespace

HomeScreenModel::HomeScreenModel(QObject* parent) : QObject(parent), m_list(new EntryListModel(this))
{
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &HomeScreenModel::idleTimeout);
}

HomeScreenModel::~HomeScreenModel()
{
    // Releases the search text with the screen.
    m_search.clear();
    if (m_started)
        qApp->removeEventFilter(this);
}

void HomeScreenModel::setVault(VaultController* vault)
{
    if (m_vault == vault)
        return;
    // Cuts the former vault's signals, or its changes would go on refreshing this model.
    if (m_vault)
        disconnect(m_vault, nullptr, this, nullptr);
    m_vault = vault;
    if (m_vault) {
        connect(m_vault, &VaultController::changed, this, &HomeScreenModel::refresh);
        connect(m_vault, &VaultController::mergedFromElsewhere, this, [this] {
            if (live())
                Shell::instance()->showToast(texts::mergedFromElsewhere);
        });
    }
    Q_EMIT vaultChanged();
    refresh();
}

void HomeScreenModel::setWindow(QQuickWindow* window)
{
    if (m_window == window)
        return;
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    if (m_window) {
        // Waits for a frame on screen, then drops the connection, since frameSwapped fires for
        // each frame.
        connect(m_window, &QQuickWindow::frameSwapped, this, &HomeScreenModel::showFirstFrameNotice,
                Qt::SingleShotConnection);
    }
    Q_EMIT windowChanged();
}

bool HomeScreenModel::live() const
{
    return !m_ended && m_vault && m_vault->status() == VaultStatus::unlocked;
}

void HomeScreenModel::start()
{
    // m_started stays false while the vault is not unlocked, so a later call can still succeed;
    // after that, further calls do nothing.
    if (m_started || !live())
        return;
    m_started = true;
    qApp->installEventFilter(this);
    resetIdle();
    if (m_vault->settings().checkUpdates)
        startUpdateCheck();
}

void HomeScreenModel::refresh()
{
    if (m_ended)
        return;
    if (m_vault && m_vault->status() != VaultStatus::unlocked) {
        // Locked: this screen is on its way out and nothing it still waits for may land.
        m_ended = true;
        m_idleTimer.stop();
        return;
    }
    // An entry gone (deleted by another writer) is no longer selected: the detail moves to the first
    // visible entry, as after a deletion here.
    if (!m_selectedId.isEmpty() && (!m_vault || !m_vault->byId(m_selectedId)))
        m_selectedId.clear();
    int favorites = 0;
    // Texts are lower-cased here on a vault change, so typing in the search need not convert them
    // again.
    m_searchable.clear();
    if (m_vault) {
        m_searchable.reserve(m_vault->entries().size());
        for (const Entry& entry : m_vault->entries()) {
            favorites += entry.favorite() ? 1 : 0;
            m_searchable.append({EntryListModel::rowOf(entry), entry.title().toLower(), entry.username().toLower(),
                                 entry.url().toLower()});
        }
    }
    m_favoriteCount = favorites;
    refreshList();
    Q_EMIT countsChanged();
    Q_EMIT saveStateChanged();
    // The dialog is requested only on the step from not re-keyed to re-keyed; otherwise each
    // further change signal would ask again.
    const bool rekeyed = rekeyedElsewhere();
    if (rekeyed && !m_rekeyedShown)
        Q_EMIT rekeyedDialogRequested();
    m_rekeyedShown = rekeyed;
    takeConflictCopies();
}

void HomeScreenModel::takeConflictCopies()
{
    if (!live() || m_vault->unreadableConflictCopies.isEmpty())
        return;
    // Takes the copies over and empties the controller's list, so the next refresh does not add
    // them twice. They pile up until dismissed: two now and one later give a notice for three.
    m_conflictCopies.append(m_vault->unreadableConflictCopies);
    m_vault->unreadableConflictCopies.clear();
    m_conflictNotice = texts::unreadableConflictCopies(m_conflictCopies);
    Q_EMIT conflictNoticeChanged();
}

void HomeScreenModel::dismissConflictNotice()
{
    m_conflictCopies.clear();
    m_conflictNotice.clear();
    Q_EMIT conflictNoticeChanged();
}

void HomeScreenModel::retrySave()
{
    // One retry at a time. The callback clears m_retrying before it checks live(), so a lock
    // during the write cannot leave it set.
    if (!live() || m_retrying || !m_vault->unsavedChanges())
        return;
    m_retrying = true;
    Q_EMIT saveStateChanged();
    QCoro::connect(writeFailure(m_vault->retrySave()), this, [this](const QString& failure) {
        m_retrying = false;
        Q_EMIT saveStateChanged();
        if (!failure.isEmpty() && live())
            Shell::instance()->showToast(failure);
    });
}

QList<EntryListModel::Row> HomeScreenModel::visibleRows(const QString& section) const
{
    QList<EntryListModel::Row> rows;
    const QString query = queryOf(m_search);
    // Sections other than favourites are not filtered here, so for them the search alone decides.
    const bool favoritesOnly = section == kFavorites;
    for (const Searchable& each : m_searchable) {
        if ((!favoritesOnly || each.row.favorite) && matches(query, each.title, each.username, each.url))
            rows.append(each.row);
    }
    return rows;
}

void HomeScreenModel::refreshList()
{
    m_list->setRows(visibleRows(m_section));

    QString shown;
    // A selected entry that the search hides is still shown, as the test is against the vault and
    // not the list. The first row stands in when nothing valid is selected.
    if (!m_selectedId.isEmpty() && m_vault && m_vault->byId(m_selectedId))
        shown = m_selectedId;
    else if (!m_list->rows().isEmpty())
        shown = m_list->rows().first().id;
    m_shownId = shown;
    Q_EMIT selectionChanged();
}

int HomeScreenModel::shownRow() const
{
    const QList<EntryListModel::Row>& rows = m_list->rows();
    const auto found = std::find_if(rows.begin(), rows.end(), [this](const auto& row) { return row.id == m_shownId; });
    // -1 means the shown entry is filtered out of the list, or there is none.
    return found == rows.end() ? -1 : int(found - rows.begin());
}

int HomeScreenModel::entryCount() const
{
    return m_vault ? int(m_vault->entries().size()) : 0;
}

int HomeScreenModel::flaggedCount() const
{
    return m_vault && !m_vault->entries().isEmpty() ? int(m_vault->health().issues().size()) : 0;
}

QString HomeScreenModel::emptyListText() const
{
    return vaultEmpty() ? texts::vaultEmpty : texts::noResults;
}

void HomeScreenModel::setDialogOpen(bool open)
{
    if (m_dialogOpen == open)
        return;
    m_dialogOpen = open;
    Q_EMIT dialogOpenChanged();
}

void HomeScreenModel::setSearch(const QString& search)
{
    if (m_search == search)
        return;
    m_search = search;
    Q_EMIT searchChanged();
    refreshList();
}

void HomeScreenModel::setSelectedId(const QString& id)
{
    m_selectedId = id;
    refreshList();
}

void HomeScreenModel::select(const QString& section)
{
    if (!kSections.contains(section))
        return;
    const bool changed = m_section != section;
    m_section = section;
    if (changed)
        Q_EMIT sectionChanged();
    if (section == kAll || section == kFavorites) {
        // Runs even when the section was already active. A selection hidden by the section or the
        // search gives way to the first visible row: entering favourites with a plain entry
        // selected picks the first favourite.
        const QList<EntryListModel::Row> visible = visibleRows(m_section);
        const bool selectedVisible =
            std::any_of(visible.begin(), visible.end(), [this](const auto& row) { return row.id == m_selectedId; });
        if (!selectedVisible)
            m_selectedId = visible.isEmpty() ? QString() : visible.first().id;
    }
    refreshList();
}

void HomeScreenModel::selectEntry(const QString& id)
{
    setSelectedId(id);
}

void HomeScreenModel::moveSelection(int delta)
{
    const QList<EntryListModel::Row>& rows = m_list->rows();
    if (rows.isEmpty())
        return;
    const auto found =
        std::find_if(rows.begin(), rows.end(), [this](const auto& row) { return row.id == m_selectedId; });
    // -1 puts a missing selection just before the first row, so a step down lands on row 0. The
    // clamp stops at the ends: with 5 rows, row 4 plus 1 stays 4.
    const qsizetype at = found == rows.end() ? -1 : found - rows.begin();
    const qsizetype target = std::clamp<qsizetype>(at + delta, 0, rows.size() - 1);
    // The list stays as it is (it follows the vault and the search already): only the selection
    // moves, without filtering every entry again at each step of a held key.
    m_selectedId = rows[target].id;
    m_shownId = m_selectedId;
    Q_EMIT selectionChanged();
}

void HomeScreenModel::copySelected(bool username)
{
    if (!live())
        return;
    const std::optional<Entry> entry = m_vault->byId(m_selectedId);
    if (!entry)
        return;
    const QString value = username ? entry->username() : entry->password();
    if (value.isEmpty())
        return;
    // Built before the wait, as the selection may have moved by the time the copy is done.
    const QString message =
        texts::copiedFromList(username ? QStringLiteral("Username") : QStringLiteral("Password"), entry->title());
    QCoro::connect(copied(m_vault->clipboardGuard(), value), this, [this, message](bool done) {
        if (done && live())
            Shell::instance()->showToast(message);
    });
}

void HomeScreenModel::focusSearch()
{
    if (m_section != kAll && m_section != kFavorites)
        select(kAll);
    Q_EMIT searchFocusRequested();
}

void HomeScreenModel::add()
{
    // The empty id stands for a new entry, which is why edit() refuses one.
    if (live())
        Q_EMIT editorRequested(QString());
}

void HomeScreenModel::edit(const QString& id)
{
    if (live() && !id.isEmpty())
        Q_EMIT editorRequested(id);
}

void HomeScreenModel::importEntries()
{
    if (live())
        Q_EMIT importRequested();
}

void HomeScreenModel::importFinished()
{
    if (!live() || m_section == kAll)
        return;
    m_section = kAll;
    Q_EMIT sectionChanged();
    refreshList();
}

void HomeScreenModel::storeEdited(EntryEditorModel* editor)
{
    if (!editor || !live())
        return;
    const std::optional<Entry> result = editor->result();
    if (!result)
        return;
    // Copied out now because the callback runs after the write, when the editor may be gone.
    const bool isNew = editor->isNew();
    const Entry entry = *result;
    QCoro::connect(writeFailure(m_vault->upsert(entry)), this, [this, isNew, entry](const QString& failure) {
        if (!live())
            return;
        if (!failure.isEmpty())
            Shell::instance()->showToast(failure);
        if (!isNew)
            return;
        // The new entry is in memory even when it could not be written: show it.
        if (!(m_section == kFavorites && entry.favorite()) && m_section != kAll) {
            // A new favourite is visible in the favourites section, so that section stays; from
            // elsewhere the list moves to all entries.
            m_section = kAll;
            Q_EMIT sectionChanged();
        }
        // The search must be empty before setSelectedId() rebuilds the list, or the new entry
        // could be filtered out.
        m_search.clear();
        Q_EMIT searchChanged();
        setSelectedId(entry.id());
    });
}

void HomeScreenModel::openEntry(const QString& id)
{
    // Section and search are reset first because either could hide the entry; setSelectedId() then
    // rebuilds the list.
    if (m_section != kAll) {
        m_section = kAll;
        Q_EMIT sectionChanged();
    }
    if (!m_search.isEmpty()) {
        m_search.clear();
        Q_EMIT searchChanged();
    }
    setSelectedId(id);
}

void HomeScreenModel::entryDeleted()
{
    setSelectedId(QString());
}

void HomeScreenModel::lock(bool requireMaster)
{
    if (m_vault)
        m_vault->lock(requireMaster);
}

void HomeScreenModel::openUpdate()
{
    if (m_update)
        Shell::instance()->openUrl(QUrl(m_update->downloadUrl));
}

void HomeScreenModel::resetIdle()
{
    if (!live())
        return;
    // The deadline is in microseconds and the timer in milliseconds, hence the division.
    // idleTimeout() goes by the deadline, not by the timer having fired.
    m_idleDeadline = m_vault->now() + kIdleLimit;
    m_idleTimer.start(std::chrono::milliseconds(kIdleLimit / 1000));
}

void HomeScreenModel::idleTimeout()
{
    if (!live())
        return;
    // A remainder is rounded up to whole milliseconds, so 1 microsecond left waits 1 ms; rounding
    // down would restart the timer with 0 until the deadline passed.
    const Micros left = m_idleDeadline - m_vault->now();
    if (left > 0) {
        // The timer ran early by the clock (a suspended process, a clock set back): wait the rest.
        m_idleTimer.start(std::chrono::milliseconds((left + 999) / 1000));
        return;
    }
    m_vault->lock();
}

bool HomeScreenModel::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on the application object, so it sees events for objects throughout the program.
    // Pointer input counts on the main window while no dialog is open; keys count with a dialog
    // open too.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Any key anywhere in the program; watched only, never taken.
        if (watched->isWindowType())
            resetIdle();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
        if (watched == m_window && !m_dialogOpen)
            resetIdle();
        break;
    // Movement with a button held does not restart the countdown; a drag does so by its initial
    // press.
    case QEvent::MouseMove:
        if (watched == m_window && !m_dialogOpen && static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
            resetIdle();
        break;
    default:
        break;
    }
    // False lets the event go on to its receiver.
    return false;
}

void HomeScreenModel::showFirstFrameNotice()
{
    if (!live() || !m_vault->touchIdResetNotice)
        return;
    // The flag lives in the controller, so clearing it keeps the notice from showing again on a
    // later screen.
    m_vault->touchIdResetNotice = false;
    Shell::instance()->showToast(texts::fingerprintReset);
}

void HomeScreenModel::startUpdateCheck()
{
    QCoro::connect(checkForUpdate(), this, [this](const std::optional<AppUpdate>& update) {
        // A result that arrives after a lock is dropped, and finding no update stays silent.
        if (!update || !live())
            return;
        m_update = update;
        Q_EMIT updateChanged();
    });
}

} // namespace ombrel
