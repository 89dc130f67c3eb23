#pragma once

#include "core/vault_controller.h"
#include "ui/shell/app_export.h"
#include "ui/shell/vault_link.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// What the view models of the dialogs that act on an open vault share (the PIN, the new master
// password, the password of a file re-keyed elsewhere): the vault they act on, and whether they still
// may. Once the vault has left the unlocked state the dialog has ended, even when it is unlocked
// again later: a result arriving then is dropped. UI thread only.
//
// Subclasses name it with its namespace (`public ombrel::VaultDialogModel`): Qt 6.4's QML type
// registration does not resolve a bare base name inside a namespace, and qmllint and qmlcachegen then
// miss what the dialogs inherit (vault, toast, objectName).
class OMBREL_APP_EXPORT VaultDialogModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

    Q_PROPERTY(ombrel::VaultController* vault READ vault WRITE setVault NOTIFY vaultChanged)

public:
    explicit VaultDialogModel(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] VaultController* vault() const { return m_vault.get(); }
    void setVault(VaultController* vault);

Q_SIGNALS:
    // A toast for the window to show (the screen hands it to the shell).
    void toast(const QString& message);
    void vaultChanged();

protected:
    // The vault is set and unlocked, and has stayed unlocked since it was set.
    [[nodiscard]] bool live() const { return m_vault.live(); }

    VaultLink m_vault;
};

} // namespace ombrel
