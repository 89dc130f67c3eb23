#pragma once

#include "core/vault_controller.h"
#include "ui/shell/app_export.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// View model of the setup screen (SetupScreen.qml), shown while there is no vault yet: choose the
// master password and create the vault. Created by its QML screen, it lives exactly as long as that
// screen and runs on the UI thread. `vault` is the controller the app root hands to every screen (not
// owned; null in the gallery, where the screen shows its empty state and starts nothing).
//
// The create runs as a coroutine on the controller; its result is delivered only while the model still
// exists. The model does not navigate: a successful create changes the controller's status and the
// root replaces the screen. A failed write ends the busy state with one Indonesian message; nothing the
// user typed is lost and nothing on disk is touched by the screen.

// The setup screen: two password fields, a reveal switch, the acknowledgement and "Buat vault".
class OMBREL_APP_EXPORT SetupScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ombrel::VaultController* vault READ vault WRITE setVault NOTIFY vaultChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY stateChanged)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY stateChanged)
    Q_PROPERTY(bool revealed READ revealed WRITE setRevealed NOTIFY stateChanged)
    Q_PROPERTY(bool acknowledged READ acknowledged WRITE setAcknowledged NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY stateChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY stateChanged)

public:
    static constexpr int kMinimumLength = 10;
    static constexpr int kSuggestedWords = 5;

    explicit SetupScreenModel(QObject* parent = nullptr);

    [[nodiscard]] VaultController* vault() const;
    void setVault(VaultController* vault);

    [[nodiscard]] QString password() const { return m_password; }
    void setPassword(const QString& password);
    [[nodiscard]] QString confirmation() const { return m_confirmation; }
    void setConfirmation(const QString& confirmation);
    // Both fields show their text in the clear.
    [[nodiscard]] bool revealed() const { return m_revealed; }
    void setRevealed(bool revealed);
    // Fixed while a create runs: what was acknowledged when it began stays shown.
    [[nodiscard]] bool acknowledged() const { return m_acknowledged; }
    void setAcknowledged(bool acknowledged);
    [[nodiscard]] bool busy() const { return m_busy; }

    // The first rule the password breaks, checked in this order: "Minimal 10 karakter" (length in
    // UTF-16 code units), "Terlalu mudah ditebak" (rated below fair), "Konfirmasi belum sama"; empty
    // when there is none. The screen shows nothing while the password is empty.
    [[nodiscard]] QString problem() const;
    // No problem, the acknowledgement ticked, and not busy.
    [[nodiscard]] bool ready() const;
    // Why the last create failed (it could not be written); empty otherwise. Cleared by any edit.
    [[nodiscard]] QString failure() const { return m_failure; }

    // Creates the vault with the password exactly as typed, when ready. Busy stays set on success (the
    // root replaces the screen); a failure clears it and sets `failure`, keeping every field.
    Q_INVOKABLE void submit();
    // Puts a fresh five-word passphrase into both fields and reveals them.
    Q_INVOKABLE void suggestPassphrase();

Q_SIGNALS:
    void vaultChanged();
    void stateChanged();

private:
    void setBusy(bool busy);
    void finishCreate(bool created);

    QPointer<VaultController> m_vault;
    QString m_password;
    QString m_confirmation;
    bool m_revealed = false;
    bool m_acknowledged = false;
    bool m_busy = false;
    QString m_failure;
};

} // namespace ombrel
