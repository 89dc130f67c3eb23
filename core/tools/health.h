#pragma once

#include "core/base/local_time.h"
#include "core/vault/entry.h"

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

namespace ombrel {

// What is wrong with a stored password, in display order.
enum class Issue { weak = 0, reused = 1, old = 2, breached = 3 };

// The Indonesian label of an issue ("Lemah", "Dipakai ulang", "Lebih dari 1 tahun", "Bocor").
[[nodiscard]] QString issueLabel(Issue issue);

// The value's name as machine-readable text: "weak", "reused", "old", "breached".
[[nodiscard]] QString issueName(Issue issue);

// A set of issues; iteration order is always weak, reused, old, breached.
class IssueSet {
public:
    constexpr IssueSet() = default;

    void insert(Issue issue) { m_bits |= bit(issue); }
    [[nodiscard]] constexpr bool contains(Issue issue) const { return (m_bits & bit(issue)) != 0; }
    [[nodiscard]] constexpr bool isEmpty() const { return m_bits == 0; }
    // The issues present, in display order.
    [[nodiscard]] QList<Issue> toList() const;

    constexpr bool operator==(const IssueSet&) const = default;

private:
    static constexpr unsigned bit(Issue issue) { return 1u << static_cast<unsigned>(issue); }
    unsigned m_bits = 0;
};

// The health of a vault's passwords: which entries have which issues, and a score out of 100.
// An immutable value, built by analyze; cheap to copy (implicitly shared lists). Entries with an
// empty password are ignored entirely: never flagged, not counted in total, and they make no other
// entry reused.
class HealthReport {
public:
    // Rates entries as of the instant now. Pure and synchronous; never fails; safe on any thread.
    // - weak: estimateStrength of the password is veryWeak or weak;
    // - reused: another entry has exactly the same password (case-sensitive, untrimmed);
    // - old: passwordChangedAt lies strictly before now − 365 days (kOldAfter, an exact span of
    //   microseconds, no calendar arithmetic);
    // - breached: breachCount is present and above 0.
    // Penalty per flagged entry: 1.0 if breached, else 0.6 reused + 0.6 weak + 0.2 old, at most 1.0.
    // score = 100 × (1 − sum of penalties ÷ total), rounded half away from zero; 100 when total is 0.
    [[nodiscard]] static HealthReport analyze(const QList<Entry>& entries, Micros now);

    static constexpr Micros kOldAfter = 365 * kMicrosPerDay; // 31 536 000 000 000 µs

    // One item per flagged entry, in the order of the entries given; each set is non-empty.
    [[nodiscard]] const QList<std::pair<QString, IssueSet>>& issues() const { return m_issues; }
    // The issues of one entry; empty when it is not flagged or unknown.
    [[nodiscard]] IssueSet issuesOf(const QString& entryId) const;
    // The number of flagged entries whose set contains issue.
    [[nodiscard]] int count(Issue issue) const;
    [[nodiscard]] int score() const { return m_score; }
    // The number of entries with a non-empty password.
    [[nodiscard]] int total() const { return m_total; }

private:
    QList<std::pair<QString, IssueSet>> m_issues;
    QHash<QString, qsizetype> m_index; // entry id -> position in m_issues + 1
    int m_score = 100;
    int m_total = 0;
};

} // namespace ombrel
