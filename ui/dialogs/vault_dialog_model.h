#pragma once

#include "core/vault_controller.h"
#include "ui/shell/app_export.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// What the view models of the dialogs that act on an open vault share (the PIN, the new master
// password, the password of a file re-keyed elsewhere): the vault they act on, and whether they still
// may. Once the vault has left the unlocked state the dialog has ended, even when it is unlocked
// again later: a result arriving then is dropped. UI thread only.
class OMBREL_APP_EXPORT VaultDialogModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

    Q_PROPERTY(ombrel::VaultController* vault READ vault WRITE setVault NOTIFY vaultChanged)

public:
    explicit VaultDialogModel(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] VaultController* vault() const { return m_vault.data(); }
    void setVault(VaultController* vault);

Q_SIGNALS:
    void vaultChanged();

protected:
    // The vault is set and unlocked, and has stayed unlocked since it was set.
    [[nodiscard]] bool live() const;

    QPointer<VaultController> m_vault;

private:
    bool m_ended = false;
};

} // namespace ombrel
