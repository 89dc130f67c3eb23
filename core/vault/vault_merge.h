#pragma once

#include "core/vault/entry.h"
#include "core/vault/unknown_members.h"
#include "core/vault/unlock_settings.h"

#include <QList>

#include <optional>

namespace ombrel {

// What a vault holds once opened: its entries, its settings and the payload's members of a later
// version (VaultPayload::unknown).
struct VaultContents {
    QList<Entry> entries;
    UnlockSettings settings;
    UnknownMembers unknown;
};

// Merges what two writers made of one vault. base is what both started from (the file this process
// last read or wrote); none for a sync tool's conflict copy, which then adds and updates but deletes
// nothing. ours is this process's state, theirs the other writer's. Entries are matched by id:
// - added on either side: kept;
// - changed on one side only: that side's version;
// - changed on both (or added on both, differently): the later updatedAt wins (ours on a tie), and the
//   other side's password, when it differs, goes into the winner's history together with the other
//   history (united, newest first, at most Entry::kMaxHistory): no password is lost;
// - deleted on one side and unchanged on the other: deleted; deleted on one side and changed on the
//   other: the changed entry stays.
// Settings merge by member (the PIN as one member): changed on one side only, that side's value; on
// both, ours. The members of a later version merge the same way, those of the settings as one member
// and those of the payload as one; an entry's go with the entry (they are part of its version). The settings are in
// their form for this computer (UnlockSettings::forComputer): its Touch ID state is always ours, the other computers'
// states merge as one member. The entries come out in no particular order.
[[nodiscard]] VaultContents mergeVaults(const std::optional<VaultContents>& base, const VaultContents& ours,
                                        const VaultContents& theirs);

// The entry of two versions that a merge keeps when both changed (see mergeVaults).
[[nodiscard]] Entry mergeEntryVersions(const Entry& ours, const Entry& theirs);

// The same settings and the same entries, in any order.
[[nodiscard]] bool sameContents(const VaultContents& a, const VaultContents& b);

} // namespace ombrel
