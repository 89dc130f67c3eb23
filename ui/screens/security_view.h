#pragma once

#include "core/host/system_bridge.h"
#include "core/vault_controller.h"
#include "ui/shell/app_export.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ombrel {

// View model of the home screen's "Keamanan" section (SecurityView.qml): the fingerprint, PIN,
// master-password and update-check rows. Created by its QML item, it lives as long as it and runs on the
// UI thread. `vault` is the controller (not owned; a destroyed controller counts as none, and then
// nothing can be started).
//
// It follows the controller's changes. The first change that finds the vault no longer unlocked ends
// the model for good: a wait that finishes afterwards (a save, a prompt) does nothing more, shows no
// toast and starts no further step, so a lock never leads to a write. A change that could not be
// written stays in memory (the controller writes it with the next change) and is reported with the
// could-not-be-saved toast; busy states always end.
class OMBREL_APP_EXPORT SecurityViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ombrel::VaultController* vault READ vault WRITE setVault NOTIFY vaultChanged)
    Q_PROPERTY(bool touchIdEnabled READ touchIdEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool touchIdSwitchEnabled READ touchIdSwitchEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString touchIdSubtitle READ touchIdSubtitle NOTIFY stateChanged)
    Q_PROPERTY(bool hasPin READ hasPin NOTIFY stateChanged)
    Q_PROPERTY(QString pinSubtitle READ pinSubtitle NOTIFY stateChanged)
    Q_PROPERTY(QString pinRemovalMessage READ pinRemovalMessage NOTIFY stateChanged)
    Q_PROPERTY(bool checkUpdates READ checkUpdates NOTIFY stateChanged)
    Q_PROPERTY(bool quickUnlockHint READ quickUnlockHint NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)

public:
    explicit SecurityViewModel(QObject* parent = nullptr);

    [[nodiscard]] VaultController* vault() const { return m_vault.data(); }
    void setVault(VaultController* vault);

    [[nodiscard]] bool touchIdEnabled() const;
    // Usable while not busy, when fingerprint unlock is on (to switch it off) or the host reported
    // the reader available.
    [[nodiscard]] bool touchIdSwitchEnabled() const;
    // First match: on; status not yet known; available; else why not (the status's error code).
    [[nodiscard]] QString touchIdSubtitle() const;
    [[nodiscard]] bool hasPin() const;
    [[nodiscard]] QString pinSubtitle() const;
    // The question before removing the PIN: what unlocking needs afterwards.
    [[nodiscard]] QString pinRemovalMessage() const;
    [[nodiscard]] bool checkUpdates() const;
    // Neither a PIN nor fingerprint unlock is set.
    [[nodiscard]] bool quickUnlockHint() const { return !hasPin() && !touchIdEnabled(); }
    // Fingerprint unlock is being switched on or off.
    [[nodiscard]] bool busy() const { return m_busy; }

    // Asks the host once for the fingerprint reader's status; the answer is kept if it arrives while
    // the vault is still open. Later calls do nothing. A host that fails to answer counts as a reader
    // that is not available.
    Q_INVOKABLE void start();
    // The switch: on asks for a fingerprint and toasts the outcome; off needs no confirmation.
    Q_INVOKABLE void setTouchId(bool on);
    // Removes the PIN (the screen has asked for confirmation).
    Q_INVOKABLE void removePin();
    Q_INVOKABLE void setCheckUpdates(bool on);

    // Export: asks first whether to write an unencrypted file ("Ekspor tanpa enkripsi?"); confirmed,
    // exportConfirmed(format) asks the screen for the file. format is "csv" or "json".
    Q_INVOKABLE void askExport(const QString& format);
    // Writes every entry to file (a local file that must not exist yet) on a worker, mode 0600, and
    // toasts the outcome while the vault is open: the count and that the file is not encrypted, or
    // why nothing was written.
    Q_INVOKABLE void exportTo(const QUrl& file, const QString& format);
    // "ombrel-ekspor-2027-01-03.csv" in the downloads folder, where the save dialog starts.
    Q_INVOKABLE QUrl exportSuggestion(const QString& format) const;
    Q_INVOKABLE QUrl exportFolder() const;

    // Gallery door: the reader's status as if the host had answered (none: not yet known).
    void TEST_setBiometryStatus(std::optional<BiometryStatus> status)
    {
        m_biometry = std::move(status);
        Q_EMIT stateChanged();
    }

Q_SIGNALS:
    void vaultChanged();
    void stateChanged();
    void exportConfirmed(const QString& format);

private:
    [[nodiscard]] bool live() const;
    void refresh();
    void setBusy(bool busy);
    // Shows the toast of a change that was not written (failure: its text, empty when written) while the
    // vault is still open.
    void reportWrite(const QString& failure);

    QPointer<VaultController> m_vault;
    std::optional<BiometryStatus> m_biometry;
    // Why the last switch-on failed, when that lasts beyond the attempt (no login keyring, no TPM):
    // the row keeps saying it until a switch-on succeeds.
    std::optional<BiometryError> m_lastingFailure;
    bool m_started = false;
    bool m_busy = false;
    bool m_ended = false;
};

} // namespace ombrel
