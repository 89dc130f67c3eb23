/*
 * Merges two states of a vault against the one both started from, and compares two states whatever
 * their entry order. Maps from id to list position let one pass over our entries settle every id
 * we hold, and a second pass over theirs handle just the ids the first did not see. Pairs that
 * need a decision go through mergeEntryVersions; settings and unknown members follow. The inputs
 * are only read, and no state lasts between calls.
 */
#include "core/vault/vault_merge.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace ombrel {

namespace {

// The map holds positions, not entries, so it is valid only while the list stays unchanged.
QHash<QString, qsizetype> indexById(const QList<Entry>& entries)
{
    QHash<QString, qsizetype> index;
    index.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        index.insert(entries[i].id(), i); // should an id repeat, the last one counts
    return index;
}

} // namespace

Entry mergeEntryVersions(const Entry& ours, const Entry& theirs)
{
    if (ours == theirs)
        return ours;
    const bool oursWins = ours.updatedAt() >= theirs.updatedAt();
    const Entry& winner = oursWins ? ours : theirs;
    const Entry& loser = oursWins ? theirs : ours;

    QList<PasswordHistory> history = winner.history();
    // An empty password leaves no trace in the history, and an item both sides hold goes in once.
    const auto add = [&history](const PasswordHistory& item) {
        if (!item.password.isEmpty() && !history.contains(item))
            history.append(item);
    };
    for (const PasswordHistory& item : loser.history())
        add(item);
    if (loser.password() != winner.password())
        add(PasswordHistory{loser.password(), loser.passwordChangedAt()});
    // Items are only ever appended, so equality means nothing was added: the winner goes back as
    // it is, neither sorted nor cut.
    if (history == winner.history())
        return winner;
    // Items with equal times keep their order, the winner's before the loser's. Sorting must come
    // before the cut below, so that the oldest items are the ones dropped.
    std::stable_sort(history.begin(), history.end(),
                     [](const PasswordHistory& a, const PasswordHistory& b) { return a.changedAt > b.changedAt; });
    if (history.size() > Entry::kMaxHistory)
        history.resize(Entry::kMaxHistory);
    return Entry::Builder(winner).history(std::move(history)).build();
}

VaultContents mergeVaults(const std::optional<VaultContents>& base, const VaultContents& ours,
                          const VaultContents& theirs)
{
    const QHash<QString, qsizetype> baseIndex = base ? indexById(base->entries) : QHash<QString, qsizetype>();
    const QHash<QString, qsizetype> theirIndex = indexById(theirs.entries);
    // Gives nullptr for an id that base lacks and, as the index is then empty, for every id when
    // there is no base. Callers take nullptr as "added", which is why nothing is deleted without a
    // base.
    const auto baseVersion = [&](const QString& id) -> const Entry* {
        const auto it = baseIndex.constFind(id);
        return it == baseIndex.cend() ? nullptr : &base->entries[*it];
    };

    VaultContents merged;
    merged.entries.reserve(std::max(ours.entries.size(), theirs.entries.size()));
    QSet<QString> seen;
    seen.reserve(ours.entries.size());
    for (const Entry& mine : ours.entries) {
        seen.insert(mine.id());
        const Entry* before = baseVersion(mine.id());
        const auto theirsAt = theirIndex.constFind(mine.id());
        if (theirsAt == theirIndex.cend()) {
            // Not in theirs: new here, or deleted there. A deletion wins only over an unchanged entry.
            if (!before || !(*before == mine))
                merged.entries.append(mine);
            continue;
        }
        const Entry& other = theirs.entries[*theirsAt];
        // Times play no part when one side still equals base: their edit is taken even if its
        // updatedAt is earlier than ours.
        if (before && *before == mine)
            merged.entries.append(other);
        else if (before && *before == other)
            merged.entries.append(mine);
        else
            merged.entries.append(mergeEntryVersions(mine, other));
    }
    for (const Entry& other : theirs.entries) {
        if (seen.contains(other.id()))
            continue;
        // Not in ours: new there, or deleted here.
        const Entry* before = baseVersion(other.id());
        // If base and theirs both hold password A, our deletion stands; if theirs now holds B, the
        // entry comes back.
        if (!before || !(*before == other))
            merged.entries.append(other);
    }

    // Settings by member: the side that changed it, ours when both did. Without a base (a conflict
    // copy) nobody can tell who changed what: ours.
    merged.settings = ours.settings;
    merged.unknown = ours.unknown;
    if (!base)
        return merged;
    // Compared and taken as a whole: one changed member on our side keeps our entire set.
    if (ours.unknown == base->unknown)
        merged.unknown = theirs.unknown;
    const UnlockSettings& baseSettings = base->settings;
    const UnlockSettings& mine = ours.settings;
    const UnlockSettings& other = theirs.settings;
    // Hash and salt move together, since a hash from one side with the other's salt would match no
    // PIN.
    const bool pinChangedHere = mine.pinHash != baseSettings.pinHash || mine.pinSalt != baseSettings.pinSalt;
    if (!pinChangedHere) {
        merged.settings.pinHash = other.pinHash;
        merged.settings.pinSalt = other.pinSalt;
    }
    // A flag changed on both sides has the same new value on both, so this one cannot conflict.
    if (mine.checkUpdates == baseSettings.checkUpdates)
        merged.settings.checkUpdates = other.checkUpdates;
    // Other computers' fingerprint states are only ever changed there.
    if (mine.touchIdStates == baseSettings.touchIdStates)
        merged.settings.touchIdStates = other.touchIdStates;
    if (mine.unknown == baseSettings.unknown)
        merged.settings.unknown = other.unknown;
    return merged;
}

bool sameContents(const VaultContents& a, const VaultContents& b)
{
    // With ids unique in each list, equal counts make the one-way lookup below enough: b cannot
    // hold an extra entry.
    if (!(a.settings == b.settings) || !(a.unknown == b.unknown) || a.entries.size() != b.entries.size())
        return false;
    const QHash<QString, qsizetype> index = indexById(b.entries);
    return std::all_of(a.entries.cbegin(), a.entries.cend(), [&](const Entry& entry) {
        const auto it = index.constFind(entry.id());
        return it != index.cend() && b.entries[*it] == entry;
    });
}

} // namespace ombrel
