/*
 * Checks the three-way merge of a vault: a common base, our copy and their copy go into
 * mergeVaults, and the result is compared with what should remain. Small helpers build variants of
 * a single entry and turn an optional entry into a vault and back, so a table row can describe a
 * whole merge by four optional values. Entry rules and settings rules run from such tables.
 * Password history, merging without a base and members of a later version at payload level have
 * tests of their own. The tests share only a constant base entry, so they do not depend on their
 * order.
 */
#include "core/vault/vault_merge.h"

#include <QTest>

#include <algorithm>

using namespace ombrel;

namespace {

// Versions of one entry "e" as each side may hold it. Times: base 100, ours changed at 200 and
// theirs at 300 (later), unless a row says otherwise.
Entry version(const QString& password, Micros updatedAt, const QString& notes = {})
{
    // Id, title and creation time are fixed, so two versions differ only in password, notes and
    // times. passwordChangedAt follows updatedAt even when a row changes only the notes.
    return Entry::Builder()
        .id(QStringLiteral("e"))
        .title(QStringLiteral("Mail"))
        .password(password)
        .notes(notes)
        .createdAt(100)
        .updatedAt(updatedAt)
        .passwordChangedAt(updatedAt)
        .build();
}

const Entry kBase = version(QStringLiteral("base-pw"), 100);

// Members a later version wrote, as read: one member "key":value.
UnknownMembers later(const char* key, const char* value)
{
    // The value is raw JSON text, so a string must bring its own quotes: later("totp", "\"x\"")
    // stores "totp":"x", while later("theme", "1") stores the number form "theme":1.
    UnknownMembers members;
    members.append(UnknownMembers::kAtStart, key, QByteArray("\"") + key + "\":" + value);
    return members;
}

// An absent entry becomes an empty list, so the vault itself still exists. That keeps "not in the
// base" apart from "no base at all", which is passed as std::nullopt.
QList<Entry> listOf(const std::optional<Entry>& entry)
{
    return entry ? QList<Entry>{*entry} : QList<Entry>{};
}

// Reverses listOf for a merge result. It looks at the first entry only, so it suits merges where
// all sides use the same id.
std::optional<Entry> onlyEntry(const VaultContents& contents)
{
    if (contents.entries.isEmpty())
        return std::nullopt;
    return contents.entries.first();
}

} // namespace

class TestVaultMerge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One row per rule, on a single entry id: base, ours and theirs (none = absent) and what stays.
    void entryRules_data()
    {
        // Column names and types must match the QFETCH calls in entryRules. The rows therefore
        // wrap each entry in std::optional, and none is a typed empty optional, because a bare
        // Entry or std::nullopt would not have the column's type.
        QTest::addColumn<std::optional<Entry>>("base");
        QTest::addColumn<std::optional<Entry>>("ours");
        QTest::addColumn<std::optional<Entry>>("theirs");
        QTest::addColumn<std::optional<Entry>>("expected");

        const Entry oursChanged = version(QStringLiteral("base-pw"), 200, QStringLiteral("our note"));
        const Entry theirsChanged = version(QStringLiteral("base-pw"), 300, QStringLiteral("their note"));
        const std::optional<Entry> none;
        // An entry on one side only is an addition because the base lacks it. With the base
        // holding it, the same two sides mean a deletion, as in the "deleted there" rows.
        QTest::newRow("added here") << none << std::optional(oursChanged) << none << std::optional(oursChanged);
        QTest::newRow("added there") << none << none << std::optional(theirsChanged) << std::optional(theirsChanged);
        QTest::newRow("unchanged") << std::optional(kBase) << std::optional(kBase) << std::optional(kBase)
                                   << std::optional(kBase);
        QTest::newRow("changed here only")
            << std::optional(kBase) << std::optional(oursChanged) << std::optional(kBase) << std::optional(oursChanged);
        QTest::newRow("changed there only") << std::optional(kBase) << std::optional(kBase)
                                            << std::optional(theirsChanged) << std::optional(theirsChanged);
        QTest::newRow("changed on both, theirs later") << std::optional(kBase) << std::optional(oursChanged)
                                                       << std::optional(theirsChanged) << std::optional(theirsChanged);
        // Time 400 is later than their 300, so the winner flips from the row above. Together the
        // two rows show that updatedAt decides, not the side.
        const Entry oursLater = version(QStringLiteral("base-pw"), 400, QStringLiteral("our late note"));
        QTest::newRow("changed on both, ours later") << std::optional(kBase) << std::optional(oursLater)
                                                     << std::optional(theirsChanged) << std::optional(oursLater);
        QTest::newRow("deleted here, unchanged there") << std::optional(kBase) << none << std::optional(kBase) << none;
        QTest::newRow("deleted there, unchanged here") << std::optional(kBase) << std::optional(kBase) << none << none;
        // A change beats a deletion whichever side made it. Deletion wins only when the remaining
        // version still equals the base, as in the two rows above.
        QTest::newRow("deleted here, changed there")
            << std::optional(kBase) << none << std::optional(theirsChanged) << std::optional(theirsChanged);
        QTest::newRow("deleted there, changed here")
            << std::optional(kBase) << std::optional(oursChanged) << none << std::optional(oursChanged);
        QTest::newRow("deleted on both") << std::optional(kBase) << none << none << none;
        // A later version's members belong to the entry's version.
        const Entry theirsWithMember = Entry::Builder(theirsChanged).unknownMembers(later("totp", "\"x\"")).build();
        QTest::newRow("member of a later version added there")
            << std::optional(kBase) << std::optional(kBase) << std::optional(theirsWithMember)
            << std::optional(theirsWithMember);
    }
    void entryRules()
    {
        QFETCH(std::optional<Entry>, base);
        QFETCH(std::optional<Entry>, ours);
        QFETCH(std::optional<Entry>, theirs);
        QFETCH(std::optional<Entry>, expected);
        // Settings are left at their defaults on all three sides, so only the entry can differ.
        const VaultContents merged = mergeVaults(VaultContents{listOf(base), {}}, VaultContents{listOf(ours), {}},
                                                 VaultContents{listOf(theirs), {}});
        QCOMPARE(onlyEntry(merged), expected);
    }

    // Both sides changed the password: the later one wins and the other password is in its history,
    // with both histories united, newest first, at most 20 items. No password is lost.
    void bothChangedPasswordsKeepTheLoserInHistory()
    {
        QList<PasswordHistory> ourHistory;
        QList<PasswordHistory> theirHistory;
        for (int i = 0; i < 12; ++i) {
            // Our times are the even numbers 90 down to 68 and theirs the odd numbers 89 down to
            // 67. A correct union has to interleave the lists; appending one to the other would
            // break the order.
            ourHistory.append({QStringLiteral("ours-old-%1").arg(i), Micros(90 - 2 * i)});
            theirHistory.append({QStringLiteral("theirs-old-%1").arg(i), Micros(89 - 2 * i)});
        }
        theirHistory.prepend(ourHistory.first()); // one item both kept: it appears once
        const Entry ours = Entry::Builder(version(QStringLiteral("ours-pw"), 200)).history(ourHistory).build();
        const Entry theirs = Entry::Builder(version(QStringLiteral("theirs-pw"), 300)).history(theirHistory).build();

        const Entry merged =
            *onlyEntry(mergeVaults(VaultContents{{kBase}, {}}, VaultContents{{ours}, {}}, VaultContents{{theirs}, {}}));
        QCOMPARE(merged.password(), QStringLiteral("theirs-pw"));
        QCOMPARE(merged.updatedAt(), Micros(300));
        // The union has 24 distinct old items, and the losing password makes 25, so the limit must
        // cut the oldest ones.
        QCOMPARE(merged.history().size(), Entry::kMaxHistory);
        QCOMPARE(merged.history().first().password, QStringLiteral("ours-pw"));
        // Equal neighbouring times pass this check, so it would not notice the shared item
        // appearing twice. The count below does that.
        QVERIFY(std::is_sorted(merged.history().cbegin(), merged.history().cend(),
                               [](const auto& a, const auto& b) { return a.changedAt > b.changedAt; }));
        QCOMPARE(std::count(merged.history().cbegin(), merged.history().cend(), ourHistory.first()), 1);
    }

    // A conflict copy has no base: it adds and updates, and deletes nothing.
    void withoutBaseNothingIsDeleted()
    {
        const Entry onlyOurs = Entry::Builder(version(QStringLiteral("a"), 200)).id(QStringLiteral("a")).build();
        const Entry onlyTheirs = Entry::Builder(version(QStringLiteral("b"), 200)).id(QStringLiteral("b")).build();
        const Entry newer = version(QStringLiteral("newer-pw"), 300);
        // kBase is simply our version here, not the base. Its time 100 loses to 300, so its
        // password moves to the history. Two entries on each side with one shared id leave three.
        const VaultContents merged =
            mergeVaults(std::nullopt, VaultContents{{onlyOurs, kBase}, {}}, VaultContents{{onlyTheirs, newer}, {}});
        QCOMPARE(merged.entries.size(), 3);
        const auto shared = std::find_if(merged.entries.cbegin(), merged.entries.cend(),
                                         [](const Entry& e) { return e.id() == QLatin1String("e"); });
        QCOMPARE(shared->password(), QStringLiteral("newer-pw"));
        QCOMPARE(shared->history().first().password, QStringLiteral("base-pw"));
    }

    // Settings merge by member: one side's change wins; on both sides, ours.
    void settingsMergeByMember_data()
    {
        QTest::addColumn<UnlockSettings>("ours");
        QTest::addColumn<UnlockSettings>("theirs");
        QTest::addColumn<UnlockSettings>("expected");
        // The base has no column: it must equal the default UnlockSettings that the test body
        // passes as base, or "unchanged" would mean something else in these rows.
        const UnlockSettings base;
        UnlockSettings pinHere = base.copyWith({.pinSalt = QByteArray("s1"), .pinHash = QByteArray("h1")});
        UnlockSettings pinThere = base.copyWith({.pinSalt = QByteArray("s2"), .pinHash = QByteArray("h2")});
        UnlockSettings noUpdates = base.copyWith({.checkUpdates = false});
        QTest::newRow("PIN set there") << base << pinThere << pinThere;
        // Settings are not decided by time as entries are, so the argument order matters: with the
        // sides swapped, the other PIN would stay. Salt and hash must come from the same side,
        // since a hash only fits its own salt.
        QTest::newRow("PIN set on both") << pinHere << pinThere << pinHere;
        // Each side changed a different member, so both changes survive: our PIN and their
        // switched-off check.
        QTest::newRow("update check off there, PIN here")
            << pinHere << noUpdates << pinHere.copyWith({.checkUpdates = false});
        UnlockSettings touchThere = base.copyWith({.touchIdState = QStringLiteral("other computer")});
        // The exception to the rule that a single side's change wins: their value is ignored and
        // ours stays, even though ours equals the base.
        QTest::newRow("fingerprint state is this computer's") << base << touchThere << base;
        UnlockSettings themeHere = base;
        themeHere.unknown = later("theme", "1");
        UnlockSettings themeThere = base;
        themeThere.unknown = later("theme", "2");
        QTest::newRow("members of a later version set there") << base << themeThere << themeThere;
        QTest::newRow("members of a later version set on both") << themeHere << themeThere << themeHere;
    }
    void settingsMergeByMember()
    {
        QFETCH(UnlockSettings, ours);
        QFETCH(UnlockSettings, theirs);
        QFETCH(UnlockSettings, expected);
        QCOMPARE(mergeVaults(VaultContents{{}, UnlockSettings{}}, VaultContents{{}, ours}, VaultContents{{}, theirs})
                     .settings,
                 expected);
    }

    // The payload's members of a later version merge as one member, as a setting does.
    void payloadMembersMergeAsOneMember()
    {
        const VaultContents base;
        VaultContents here;
        here.unknown = later("format2", "1");
        VaultContents there;
        there.unknown = later("format2", "2");
        // Passing base twice makes our side unchanged, so their members must come through. The
        // next check mirrors this, and the last has both sides changed, where ours stays.
        QCOMPARE(mergeVaults(base, base, there).unknown, there.unknown);
        QCOMPARE(mergeVaults(base, here, base).unknown, here.unknown);
        QCOMPARE(mergeVaults(base, here, there).unknown, here.unknown);
    }
};

// Runs the private slots as tests without a GUI application, so no display is needed. The moc file
// has to be included below because the Q_OBJECT class is defined in this source file, not in a
// header.
QTEST_GUILESS_MAIN(TestVaultMerge)
#include "tst_vault_merge.moc"
