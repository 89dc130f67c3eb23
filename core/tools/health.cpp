#include "core/tools/health.h"

#include "core/tools/strength.h"

#include <QVarLengthArray>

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

QString issueName(Issue issue)
{
    switch (issue) {
    case Issue::weak:
        return QStringLiteral("weak");
    case Issue::reused:
        return QStringLiteral("reused");
    case Issue::old:
        return QStringLiteral("old");
    case Issue::breached:
        return QStringLiteral("breached");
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
    // How many entries use each password: every distinct password gets a counter, and every entry
    // remembers its counter's position, so each password is hashed once.
    QHash<QString, qsizetype> counterOf; // password -> position in uses + 1
    counterOf.reserve(entries.size());
    QList<int> uses;
    QVarLengthArray<qsizetype, 256> usesOf(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].password().isEmpty())
            continue;
        qsizetype& counter = counterOf[entries[i].password()];
        if (counter == 0) {
            uses.append(0);
            counter = uses.size();
        }
        ++uses[counter - 1];
        usesOf[i] = counter - 1;
        ++report.m_total;
    }

    const Micros cutOff = now - kOldAfter;
    qint64 tenths = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        if (entry.password().isEmpty())
            continue;
        IssueSet issues;
        if (strengthIndex(estimateStrength(entry.password())) <= strengthIndex(Strength::weak))
            issues.insert(Issue::weak);
        if (uses[usesOf[i]] > 1)
            issues.insert(Issue::reused);
        if (entry.passwordChangedAt() < cutOff)
            issues.insert(Issue::old);
        if (entry.breachCount().value_or(0) > 0)
            issues.insert(Issue::breached);
        if (issues.isEmpty())
            continue;
        tenths += penaltyOf(issues);
        // Ids are unique in a vault; should one repeat, it keeps its first place and its latest issues.
        if (report.m_index.isEmpty())
            report.m_index.reserve(entries.size() - i);
        qsizetype& position = report.m_index[entry.id()]; // position in m_issues + 1
        if (position == 0) {
            report.m_issues.append({entry.id(), issues});
            position = report.m_issues.size();
        } else {
            report.m_issues[position - 1].second = issues;
        }
    }
    report.m_score = report.m_total == 0 ? 100 : scoreOf(tenths, report.m_total);
    return report;
}

IssueSet HealthReport::issuesOf(const QString& entryId) const
{
    const qsizetype position = m_index.value(entryId);
    return position == 0 ? IssueSet{} : m_issues.at(position - 1).second;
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
