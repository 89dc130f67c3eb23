#pragma once

#include "core/host/system_bridge.h"
#include "core/vault_controller.h"
#include "ui/app_export.h"
#include "ui/vault_dialog_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ombrel {

// View models of the home screen's "Keamanan" section (SecurityView.qml) and of the two dialogs it
// opens: setting the PIN and changing the master password. Each is created by its QML item, lives as
// long as it and runs on the UI thread. `vault` is the controller (not owned; a destroyed controller
// counts as none, and then nothing can be started).
//
// Every model follows the controller's changes. The first change that finds the vault no longer
// unlocked ends the model for good: a wait that finishes afterwards (a save, a prompt, a key
// derivation) does nothing more, shows no toast and starts no further step, so a lock never leads to
// a write. A change that could not be written stays in memory (the controller writes it with the
// next change) and is reported with the could-not-be-saved toast; busy states always end.

// The section itself: the fingerprint, PIN, master-password and update-check rows.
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

    // Gallery door: the reader's status as if the host had answered (none: not yet known).
    void TEST_setBiometryStatus(std::optional<BiometryStatus> status)
    {
        m_biometry = std::move(status);
        Q_EMIT stateChanged();
    }

Q_SIGNALS:
    void vaultChanged();
    void stateChanged();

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

// The PIN dialog: a new PIN and its repetition, six digits each.
class OMBREL_APP_EXPORT PinDialogModel : public VaultDialogModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString pin READ pin WRITE setPin NOTIFY stateChanged)
    Q_PROPERTY(QString repeat READ repeat WRITE setRepeat NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY stateChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)

public:
    static constexpr int kPinLength = 6;

    explicit PinDialogModel(QObject* parent = nullptr);

    [[nodiscard]] QString pin() const { return m_pin; }
    void setPin(const QString& pin);
    [[nodiscard]] QString repeat() const { return m_repeat; }
    void setRepeat(const QString& repeat);
    [[nodiscard]] bool busy() const { return m_busy; }

    // Nothing until the new PIN is complete; then a PIN that is too easy to guess, else (once the
    // repetition is complete too) a repetition that differs.
    [[nodiscard]] QString problem() const;
    // The new PIN is acceptable and repeated exactly.
    [[nodiscard]] bool ready() const;

    // When ready and not busy: stores the PIN, then emits finished() with a toast ("PIN disimpan", or
    // the could-not-be-saved text when the write failed; the PIN is set in memory either way).
    Q_INVOKABLE void save();
    // Forgets both texts (the dialog has closed).
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void stateChanged();
    // The save is over: the dialog closes.
    void finished();

private:
    QString m_pin;
    QString m_repeat;
    bool m_busy = false;
};

// The change-master-password dialog: the current password, the new one and its repetition.
class OMBREL_APP_EXPORT ChangeMasterDialogModel : public VaultDialogModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString current READ current WRITE setCurrent NOTIFY stateChanged)
    Q_PROPERTY(QString fresh READ fresh WRITE setFresh NOTIFY stateChanged)
    Q_PROPERTY(QString repeat READ repeat WRITE setRepeat NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)

public:
    static constexpr int kMinimumLength = 10;

    explicit ChangeMasterDialogModel(QObject* parent = nullptr);

    [[nodiscard]] QString current() const { return m_current; }
    void setCurrent(const QString& current);
    [[nodiscard]] QString fresh() const { return m_fresh; }
    void setFresh(const QString& fresh);
    [[nodiscard]] QString repeat() const { return m_repeat; }
    void setRepeat(const QString& repeat);
    [[nodiscard]] bool busy() const { return m_busy; }
    // Why the last attempt failed; empty otherwise. Kept while typing, cleared by the next attempt.
    [[nodiscard]] QString error() const { return m_error; }

    // The current password is not empty, the new one has at least 10 characters (UTF-16 code units)
    // and rates fair or better, and the repetition equals it. The new one may equal the current one.
    [[nodiscard]] bool ready() const;

    // When ready and not busy: checks the current password (a wrong one ends with "Master password saat
    // ini salah", every field kept), then re-keys the vault and emits finished() with a toast
    // ("Master password diganti", or the could-not-be-saved text when the re-keyed file could not be
    // written: the new password then holds in memory and is written with the next change).
    Q_INVOKABLE void submit();
    // Forgets the three texts and the error (the dialog has closed).
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void stateChanged();
    void finished();

private:
    void verified(std::optional<bool> matches);

    QString m_current;
    QString m_fresh;
    QString m_repeat;
    bool m_busy = false;
    QString m_error;
};

} // namespace ombrel
