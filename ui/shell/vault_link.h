#pragma once

#include "core/vault_controller.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

namespace ombrel {

// The vault a view model acts on, and whether it still may: a member of each model that acts on an open
// vault. The controller is not owned; a destroyed one counts as none. A model belongs to one opening of
// the vault: the first time the link finds the vault not unlocked (when it is set, or at a change the
// controller announces) it ends for good, even if the vault is unlocked again later, so a wait that
// finishes afterwards does nothing. UI thread only.
class VaultLink {
public:
    VaultLink() = default;
    VaultLink(const VaultLink&) = delete;
    VaultLink& operator=(const VaultLink&) = delete;
    ~VaultLink() { QObject::disconnect(m_changed); }

    // Follows vault from now on (none: follows nothing). At every change the controller announces the
    // link first notes whether it has ended, then calls onEnded (once, when it just ended) and onChanged,
    // both on receiver's behalf (not after receiver is gone). Returns false, doing nothing, when vault is
    // the one already followed.
    bool set(VaultController* vault, QObject* receiver, std::function<void()> onChanged = {},
             std::function<void()> onEnded = {});

    [[nodiscard]] VaultController* get() const { return m_vault.data(); }
    VaultController* operator->() const { return m_vault.data(); }
    explicit operator bool() const { return !m_vault.isNull(); }

    // Not ended, and the vault is there and unlocked.
    [[nodiscard]] bool live() const { return !m_ended && m_vault && m_vault->status() == VaultStatus::unlocked; }
    // The vault has been found not unlocked since it was set.
    [[nodiscard]] bool ended() const { return m_ended; }

private:
    // Ends the link when the vault is not unlocked; true when it has just ended.
    bool noteStatus();

    QPointer<VaultController> m_vault;
    QMetaObject::Connection m_changed;
    bool m_ended = false;
};

} // namespace ombrel
