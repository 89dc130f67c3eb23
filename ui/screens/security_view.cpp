/*
 * Backs the security settings of an open vault: fingerprint unlock, the PIN, the update-check
 * switch and the plain-text export. Getters read the controller's settings directly, and one
 * stateChanged signal tells QML to read them again. Actions check live() first, start a coroutine
 * or worker job, and check live() again when the result arrives, since the vault may lock during
 * the wait. Failures travel as values (an EnableOutcome or a text that is empty on success), so
 * the callbacks have no exceptions to handle. An export takes two calls: askExport() gets the
 * confirmation, then exportTo() writes the file.
 */
#include "ui/screens/security_view.h"

#include "core/base/errors.h"
#include "core/base/worker.h"
#include "core/tools/exporter.h"
#include "core/tools/strength.h"
#include "core/unlock/quick_unlock.h"
#include "ui/shell/screen_tasks.h"
#include "ui/shell/shell.h"
#include "ui/shell/user_texts.h"

#include <QDate>
#include <QStandardPaths>

#include <qcoro/qcorotask.h>

#include <exception>
#include <utility>

namespace ombrel {

namespace {

// The outcome of switching fingerprint unlock on, for the screen: the toast to show (none when a lock
// overtook it: nothing to tell then) and the host's reason when it refused.
struct EnableOutcome {
    std::optional<QString> toast;
    std::optional<BiometryError> error;
};

// Turns each way the switch-on can end into a value: a returned error gives both toast and error,
// an interruption gives neither, and a failed write gives a toast with no error.
QCoro::Task<EnableOutcome> fingerprintToast(QCoro::Task<std::optional<BiometryError>> enabling)
{
    try {
        const std::optional<BiometryError> error = co_await std::move(enabling);
        co_return EnableOutcome{error ? texts::biometryError(*error) : texts::fingerprintEnabled, error};
    } catch (const InterruptedError&) {
        co_return EnableOutcome{};
    } catch (const SystemChannelError&) {
        // The host answered something the app cannot use: the switch-on failed, nothing was written.
        co_return EnableOutcome{texts::biometryError(BiometryError::failed), BiometryError::failed};
    } catch (const std::exception& error) {
        // The blob or the vault could not be written.
        co_return EnableOutcome{texts::saveFailure(error), std::nullopt};
    }
}

// Tells errors that would meet the next attempt too from passing ones; only the former may replace
// the row's subtitle.
bool lasts(BiometryError error)
{
    return error == BiometryError::noKeyring || error == BiometryError::noSecureKeyStore;
}

// The reader's status; a host that fails to answer counts as a reader that is not available.
QCoro::Task<BiometryStatus> statusOf(SystemBridge bridge)
{
    // The bridge is taken by value, so the coroutine frame keeps its own copy across the
    // suspension.
    try {
        auto asking = bridge.biometryStatus();
        BiometryStatus status = co_await std::move(asking);
        co_return status;
    } catch (const std::exception&) {
        co_return BiometryStatus{};
    }
}

} // namespace

SecurityViewModel::SecurityViewModel(QObject* parent) : QObject(parent) {}

void SecurityViewModel::setVault(VaultController* vault)
{
    if (m_vault == vault)
        return;
    // Drops every connection from the old controller, so its later changes cannot end or refresh
    // this model.
    if (m_vault)
        disconnect(m_vault, nullptr, this, nullptr);
    m_vault = vault;
    if (m_vault)
        connect(m_vault, &VaultController::changed, this, &SecurityViewModel::refresh);
    Q_EMIT vaultChanged();
    // Judges the new controller at once: one that is not unlocked ends the model here, without
    // waiting for a change.
    refresh();
}

bool SecurityViewModel::live() const
{
    // m_ended is tested as well as the status, so a vault that is unlocked again does not revive
    // this model.
    return !m_ended && m_vault && m_vault->status() == VaultStatus::unlocked;
}

void SecurityViewModel::refresh()
{
    if (m_ended)
        return;
    if (m_vault && m_vault->status() != VaultStatus::unlocked) {
        // Locked: the section is on its way out and keeps showing what it showed.
        m_ended = true;
        return;
    }
    // Also reached with no controller, where the getters fall back to their defaults.
    Q_EMIT stateChanged();
}

bool SecurityViewModel::touchIdEnabled() const
{
    return m_vault && m_vault->settings().touchIdEnabled();
}

bool SecurityViewModel::touchIdSwitchEnabled() const
{
    // The reader's status matters only for switching on; an enabled fingerprint can be switched
    // off even when the reader is missing or its status unknown.
    return !m_busy && (touchIdEnabled() || (m_biometry && m_biometry->available));
}

QString SecurityViewModel::touchIdSubtitle() const
{
    if (touchIdEnabled())
        return texts::fingerprintGuarded;
    if (!m_biometry)
        return texts::checkingFingerprint;
    // An available reader can still have failed a switch-on for a lasting reason, such as
    // noKeyring; that reason then replaces the ready text.
    if (m_biometry->available)
        return m_lastingFailure ? texts::biometryError(*m_lastingFailure) : texts::fingerprintReady;
    return texts::biometryError(biometryErrorOf(m_biometry->error));
}

bool SecurityViewModel::hasPin() const
{
    return m_vault && m_vault->settings().hasPin();
}

QString SecurityViewModel::pinSubtitle() const
{
    return hasPin() ? texts::pinActive : texts::pinUnset;
}

QString SecurityViewModel::pinRemovalMessage() const
{
    return touchIdEnabled() ? texts::pinRemovalWithFingerprint : texts::pinRemovalMasterOnly;
}

bool SecurityViewModel::checkUpdates() const
{
    // Without a controller the switch shows the default of a fresh UnlockSettings.
    return m_vault ? m_vault->settings().checkUpdates : UnlockSettings{}.checkUpdates;
}

void SecurityViewModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT stateChanged();
}

void SecurityViewModel::reportWrite(const QString& failure)
{
    if (!failure.isEmpty() && live())
        Shell::instance()->showToast(failure);
}

void SecurityViewModel::start()
{
    // m_started is set only past this check, so a call made before the vault is there does not use
    // up the single query.
    if (m_started || !live())
        return;
    m_started = true;
    QCoro::connect(statusOf(m_vault->systemBridge()), this, [this](const BiometryStatus& status) {
        if (!live())
            return;
        m_biometry = status;
        Q_EMIT stateChanged();
    });
}

void SecurityViewModel::setTouchId(bool on)
{
    if (!live() || !touchIdSwitchEnabled() || on == touchIdEnabled())
        return;
    // Set before the task starts: touchIdSwitchEnabled() is false from here on, which turns away a
    // second toggle during the wait.
    setBusy(true);
    if (on) {
        QCoro::connect(fingerprintToast(m_vault->enableTouchId()), this, [this](const EnableOutcome& outcome) {
            if (!live())
                return;
            // An outcome without an error clears the kept reason and a lasting error replaces it.
            // A passing one, such as failed, leaves it as it was.
            if (!outcome.error || lasts(*outcome.error))
                m_lastingFailure = outcome.error;
            // Comes after the reason is stored, because the stateChanged it emits makes QML read
            // the subtitle again.
            setBusy(false);
            if (outcome.toast)
                Shell::instance()->showToast(*outcome.toast);
        });
    } else {
        QCoro::connect(writeFailure(m_vault->disableTouchId()), this, [this](const QString& failure) {
            if (!live())
                return;
            setBusy(false);
            reportWrite(failure);
        });
    }
}

void SecurityViewModel::removePin()
{
    if (!live() || !hasPin())
        return;
    QCoro::connect(writeFailure(m_vault->removePin()), this, [this](const QString& failure) { reportWrite(failure); });
}

void SecurityViewModel::setCheckUpdates(bool on)
{
    if (!live() || on == checkUpdates())
        return;
    QCoro::connect(writeFailure(m_vault->setCheckUpdates(on)), this,
                   [this](const QString& failure) { reportWrite(failure); });
}

void SecurityViewModel::askExport(const QString& format)
{
    if (!live() || (format != u"csv" && format != u"json"))
        return;
    Shell::instance()->confirmWith(texts::exportConfirmTitle, texts::exportConfirmMessage, texts::exportConfirmButton,
                                   [this, format, guard = QPointer<SecurityViewModel>(this)](bool confirmed) {
                                       // The shell holds this callback and the model may be
                                       // destroyed before the user answers, so guard must be
                                       // tested before live() touches the object.
                                       if (guard && confirmed && live())
                                           Q_EMIT exportConfirmed(format);
                                   });
}

QUrl SecurityViewModel::exportFolder() const
{
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

QUrl SecurityViewModel::exportSuggestion(const QString& format) const
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Any format other than json gets the csv ending, so an unknown one still yields a usable
    // name.
    const QString name = QStringLiteral("ombrel-ekspor-%1.%2")
                             .arg(QDate::currentDate().toString(Qt::ISODate), format == u"json" ? u"json" : u"csv");
    return QUrl::fromLocalFile(folder + u'/' + name);
}

void SecurityViewModel::exportTo(const QUrl& file, const QString& format)
{
    // Checked anew, since the vault may have locked while the user was choosing a file.
    if (!live() || !file.isLocalFile() || (format != u"csv" && format != u"json"))
        return;
    // The worker gets its own list and path and captures no pointer to the model or controller, so
    // neither is touched off the UI thread.
    const QList<Entry> entries = m_vault->entries();
    const int count = int(entries.size());
    auto write = [path = file.toLocalFile(), entries, json = format == u"json"]() -> QString {
        try {
            writePrivateFile(path, json ? exportJson(entries) : exportCsv(entries), false);
            return {};
        } catch (const FileExistsError&) {
            // This handler has to stand before the general one, as handlers are tried in order and
            // the first match wins.
            return texts::exportExists;
        } catch (const std::exception&) {
            return texts::exportFailed;
        }
    };
    QCoro::connect(runOnWorker(std::move(write)), this, [this, count](const QString& failure) {
        // An empty text means the file was written; the toast then gives the count taken before
        // the job started, which matches the list that was exported.
        if (live())
            Shell::instance()->showToast(failure.isEmpty() ? texts::exportDone(count) : failure);
    });
}

} // namespace ombrel
