#pragma once

#include "core/breach_check.h"
#include "core/vault_controller.h"

#include <qcoro/qcorotask.h>

namespace ombrel::cli {

// The controller the command line works through.
class CliVault : public VaultController {
public:
    using VaultController::VaultController;

    // Looks every distinct password up in the breach service and stores the counts; yields the number
    // of passwords looked up. Uses the controller's own breach check when it has one.
    template <typename Self = VaultController>
    [[nodiscard]] QCoro::Task<int> breachCheck(BreachProgress onProgress)
    {
        Self& self = *this;
        if constexpr (requires(Self& s, BreachProgress p) { s.checkBreaches(p); }) {
            QCoro::Task<int> checking = self.checkBreaches(std::move(onProgress));
            co_return co_await std::move(checking);
        } else {
            // Entries are read at the start and again at the end, so edits made during the look-ups
            // survive; a vault locked meanwhile has no key to write with and keeps nothing.
            QCoro::Task<BreachCounts> lookingUp = lookUpBreaches(m_entries, pwnedLookup(), std::move(onProgress));
            const BreachCounts counts = co_await std::move(lookingUp);
            if (m_status != VaultStatus::unlocked)
                co_return int(counts.size());
            _setEntries(applyBreachCounts(m_entries, counts).entries);
            _notify();
            co_await _save();
            co_return int(counts.size());
        }
    }
};

} // namespace ombrel::cli
