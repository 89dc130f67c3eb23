#include "ui/dialogs/vault_dialog_model.h"

namespace ombrel {

void VaultDialogModel::setVault(VaultController* vault)
{
    if (m_vault == vault)
        return;
    if (m_vault)
        disconnect(m_vault, nullptr, this, nullptr);
    m_vault = vault;
    if (m_vault) {
        connect(m_vault, &VaultController::changed, this, [this] {
            if (m_vault && m_vault->status() != VaultStatus::unlocked)
                m_ended = true;
        });
    }
    Q_EMIT vaultChanged();
}

bool VaultDialogModel::live() const
{
    return !m_ended && m_vault && m_vault->status() == VaultStatus::unlocked;
}

} // namespace ombrel
