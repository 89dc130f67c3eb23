#include "ui/shell/vault_link.h"

#include <utility>

namespace ombrel {

bool VaultLink::set(VaultController* vault, QObject* receiver, std::function<void()> onChanged,
                    std::function<void()> onEnded)
{
    if (m_vault == vault)
        return false;
    QObject::disconnect(m_changed);
    m_vault = vault;
    if (!vault)
        return true;
    m_changed = QObject::connect(vault, &VaultController::changed, receiver,
                                 [this, onChanged = std::move(onChanged), onEnded]() {
                                     if (noteStatus() && onEnded)
                                         onEnded();
                                     if (onChanged)
                                         onChanged();
                                 });
    if (noteStatus() && onEnded)
        onEnded();
    return true;
}

bool VaultLink::noteStatus()
{
    if (m_ended || !m_vault || m_vault->status() == VaultStatus::unlocked)
        return false;
    m_ended = true;
    return true;
}

} // namespace ombrel
