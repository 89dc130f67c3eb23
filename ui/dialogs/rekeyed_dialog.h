#pragma once

#include "core/vault_controller.h"
#include "ui/dialogs/vault_dialog_model.h"
#include "ui/shell/app_export.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// View model of the dialog (RekeyedDialog.qml) that the home screen opens when another writer has
// sealed the vault file under another master password: it takes that password and has the controller
// merge the file with the open vault. Created by its dialog and living as long as it; UI thread only.
//
// A wrong password keeps the dialog open with "Master password salah" and an empty field. A right one
// ends with finished(); the merge itself is told by the home screen's toast, and a save after it that
// fails by its own toast (the changes then show as not saved yet). A lock meanwhile ends the dialog
// silently with the screen.
class OMBREL_APP_EXPORT RekeyedDialogModel : public ombrel::VaultDialogModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)

public:
    explicit RekeyedDialogModel(QObject* parent = nullptr);

    [[nodiscard]] QString password() const { return m_password; }
    void setPassword(const QString& password);
    [[nodiscard]] bool busy() const { return m_busy; }
    // Why the last attempt failed; empty otherwise. Kept while typing, cleared by the next attempt.
    [[nodiscard]] QString error() const { return m_error; }
    // A password is typed and no attempt runs.
    [[nodiscard]] bool ready() const { return !m_password.isEmpty() && !m_busy; }

    // When ready: tries the password on the file re-keyed elsewhere.
    Q_INVOKABLE void submit();
    // Forgets the password and the error (the dialog has closed).
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void stateChanged();
    // The file was merged (or is no longer re-keyed): the dialog closes.
    void finished();

private:
    QString m_password;
    bool m_busy = false;
    QString m_error;
};

} // namespace ombrel
