/*
 * Passes the vault to the link and announces it when set() returns true.
 */
#include "ui/dialogs/vault_dialog_model.h"

namespace ombrel {

void VaultDialogModel::setVault(VaultController* vault)
{
    if (m_vault.set(vault, this))
        Q_EMIT vaultChanged();
}

} // namespace ombrel
