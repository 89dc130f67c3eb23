#include "core/health.h"

#include "core/strength.h"

namespace ombrel {

namespace {

// Penalties in tenths, so the sum and the score are exact (no binary-fraction drift at .5).
constexpr int kBreachedPenalty = 10;
constexpr int kReusedPenalty = 6;
constexpr int kWeakPenalty = 6;
constexpr int kOldPenalty = 2;
constexpr int kMaxPenalty = 10;

int penaltyOf(IssueSet issues)
{
    int penalty = issues.contains(Issue::breached) ? kBreachedPenalty : 0;
    if (issues.contains(Issue::reused))
        penalty += kReusedPenalty;
    if (issues.contains(Issue::weak))
        penalty += kWeakPenalty;
    if (issues.contains(Issue::old))
        penalty += kOldPenalty;
    return qMin(penalty, kMaxPenalty);
}

// round(100 × (1 − tenths / (10 × total))) with halves away from zero, in integers:
// 100 × (10·total − tenths) / (10·total) = 10 × (10·total − tenths) / total.
int scoreOf(qint64 tenths, qint64 total)
{
    const qint64 numerator = 10 * (10 * total - tenths); // never negative: tenths ≤ 10 × total
    return int((2 * numerator + total) / (2 * total));
}

} // namespace

QString issueLabel(Issue issue)
{
    switch (issue) {
    case Issue::weak:
        return QStringLiteral("Lemah");
    case Issue::reused:
        return QStringLiteral("Dipakai ulang");
    case Issue::old:
        return QStringLiteral("Lebih dari 1 tahun");
    case Issue::breached:
        return QStringLiteral("Bocor");
    }
    return {};
}

QList<Issue> IssueSet::toList() const
{
    QList<Issue> list;
    for (const Issue issue : {Issue::weak, Issue::reused, Issue::old, Issue::breached}) {
        if (contains(issue))
            list.append(issue);
    }
    return list;
}

HealthReport HealthReport::analyze(const QList<Entry>& entries, Micros now)
{
    HealthReport report;
    QHash<QString, int> uses;
    for (const Entry& entry : entries) {
        if (!entry.password.isEmpty()) {
            ++uses[entry.password];
            ++report.m_total;
        }
    }

    const Micros cutOff = now - kOldAfter;
    qint64 tenths = 0;
    for (const Entry& entry : entries) {
        if (entry.password.isEmpty())
            continue;
        IssueSet issues;
        if (strengthIndex(estimateStrength(entry.password)) <= strengthIndex(Strength::weak))
            issues.insert(Issue::weak);
        if (uses.value(entry.password) > 1)
            issues.insert(Issue::reused);
        if (entry.passwordChangedAt < cutOff)
            issues.insert(Issue::old);
        if (entry.breachCount.value_or(0) > 0)
            issues.insert(Issue::breached);
        if (issues.isEmpty())
            continue;
        tenths += penaltyOf(issues);
        // Ids are unique in a vault; should one repeat, it keeps its first place and its latest issues.
        const auto known = report.m_index.constFind(entry.id);
        if (known != report.m_index.cend()) {
            report.m_issues[*known].second = issues;
        } else {
            report.m_index.insert(entry.id, report.m_issues.size());
            report.m_issues.append({entry.id, issues});
        }
    }
    report.m_score = report.m_total == 0 ? 100 : scoreOf(tenths, report.m_total);
    return report;
}

IssueSet HealthReport::issuesOf(const QString& entryId) const
{
    const auto it = m_index.constFind(entryId);
    return it == m_index.cend() ? IssueSet{} : m_issues.at(*it).second;
}

int HealthReport::count(Issue issue) const
{
    int n = 0;
    for (const auto& item : m_issues) {
        if (item.second.contains(issue))
            ++n;
    }
    return n;
}

} // namespace ombrel
