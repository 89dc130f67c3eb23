/*
 * Checks the password health report against small vaults with known flaws. Helpers build entries
 * whose password strength, age and breach count are chosen exactly, and the tests hand them to
 * HealthReport::analyze with a fixed time, so no result depends on the clock. The table-driven
 * test expands a Mix into entries and compares total, score and the number of entries per issue.
 * The others look at single rules: what counts as reuse, where the age limit lies, and in which
 * order issues and labels come.
 */
#include "core/tools/health.h"

#include <QTest>

using namespace ombrel;

namespace {

// Fixed instant so cut-off arithmetic is exact; entries default to healthy: a strong unique
// password changed at now.
constexpr Micros kNow = 1'780'000'000'000'000;

// The id doubles as title, and changedAt fills the creation, update and password times alike.
Entry entry(const QString& id, const QString& password, Micros changedAt = kNow,
            std::optional<qint64> breachCount = std::nullopt)
{
    return Entry::Builder()
        .id(id)
        .title(id)
        .password(password)
        .createdAt(changedAt)
        .updatedAt(changedAt)
        .passwordChangedAt(changedAt)
        .breachCount(breachCount)
        .build();
}

// The number replaces %1 at the end, so strong(12) ends in "w12". Distinct numbers matter, because
// two equal passwords would be reported as reused.
QString strong(int i)
{
    return QStringLiteral("Vx7#qLm2$Tz9!w%1").arg(i);
}

// Six lower-case letters, distinct per i: at most 6 × log2 26 ≈ 28.2 bits, so weak or very weak.
QString weak(int i)
{
    QString text = QStringLiteral("kuc");
    // Writes i in base 26 with the lowest digit first: weak(1) is "kucbaa" and weak(27) is
    // "kucbba". Three digits repeat after 17576 values, far more than the table uses.
    for (int k = 0; k < 3; ++k, i /= 26)
        text.append(QLatin1Char(char('a' + i % 26)));
    return text;
}

} // namespace

// A vault described compactly: how many entries of each kind, and what the report must say.
struct Mix {
    int healthy = 0;
    int weakOnly = 0;        // unique weak passwords
    // Counted in pairs: a 1 here adds two entries and raises the reused count by 2.
    int reusedPairs = 0;     // pairs sharing a strong password
    int weakReusedPairs = 0; // pairs sharing a weak password
    int oldOnly = 0;
    int weakOld = 0;
    int breached = 0;
    int breachedWeakOld = 0;
    int emptyPassword = 0;
};
// Makes Mix usable as a column type for addColumn and QFETCH. The macro has to be used at global
// scope, and so Mix is declared outside the unnamed namespace.
Q_DECLARE_METATYPE(Mix)

class TestHealth : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scoresPenaltiesAndCounts_data();
    void scoresPenaltiesAndCounts();
    void reuseIsExactAndIgnoresEmptyPasswords();
    void oldMeansStrictlyBeforeYearCutOff();
    void issuesFollowEntryOrderWithOrderedSets();
    void labelsAndNames();
};

void TestHealth::scoresPenaltiesAndCounts_data()
{
    QTest::addColumn<Mix>("mix");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("score");
    QTest::addColumn<QList<int>>("counts"); // weak, reused, old, breached

    // With no password to judge there is nothing to divide by, and the score is defined as 100.
    QTest::addRow("empty vault") << Mix{} << 0 << 100 << QList<int>{0, 0, 0, 0};
    QTest::addRow("only empty passwords") << Mix{.emptyPassword = 3} << 0 << 100 << QList<int>{0, 0, 0, 0};
    QTest::addRow("all healthy") << Mix{.healthy = 5} << 5 << 100 << QList<int>{0, 0, 0, 0};
    // The rows imply these penalties per entry: 1.0 for breached, 0.6 each for weak and reused,
    // 0.2 for old, their sum capped at 1.0. The score is 100 × (1 − sum / total), here 100 × (1 −
    // 1/10) = 90.
    QTest::addRow("one breached of ten") << Mix{.healthy = 9, .breached = 1} << 10 << 90 << QList<int>{0, 0, 0, 1};
    QTest::addRow("ten old") << Mix{.oldOnly = 10} << 10 << 80 << QList<int>{0, 0, 10, 0};
    // weak + reused clamps 1.2 to 1.0 for each of the pair.
    QTest::addRow("weak reused pair of four")
        << Mix{.healthy = 2, .weakReusedPairs = 1} << 4 << 50 << QList<int>{2, 2, 0, 0};
    QTest::addRow("weak of four") << Mix{.healthy = 3, .weakOnly = 1} << 4 << 85 << QList<int>{1, 0, 0, 0};
    QTest::addRow("reused pair of five") << Mix{.healthy = 3, .reusedPairs = 1} << 5 << 76 << QList<int>{0, 2, 0, 0};
    QTest::addRow("weak and old is 0.8") << Mix{.healthy = 4, .weakOld = 1} << 5 << 84 << QList<int>{1, 0, 1, 0};
    // Uncapped, the penalty would be 0.6 + 0.2 + 1.0 = 1.8 and the score 10 instead of 50.
    QTest::addRow("breached caps at 1.0")
        << Mix{.healthy = 1, .breachedWeakOld = 1} << 2 << 50 << QList<int>{1, 0, 1, 1};
    // The total must be 2, giving 100 × (1 − 0.2/2) = 90. Dividing by all six entries would give
    // 97.
    QTest::addRow("empty passwords not counted")
        << Mix{.healthy = 1, .oldOnly = 1, .emptyPassword = 4} << 2 << 90 << QList<int>{0, 0, 1, 0};
    // Halves round away from zero, computed exactly: 100 × (1 − 0.2/8) = 97.5 → 98, and
    // 100 × (1 − 3.4/8) = 57.5 → 58 (summing 0.6 and 0.2 in binary floating point gives 57.4999…).
    QTest::addRow("97.5 rounds up") << Mix{.healthy = 7, .oldOnly = 1} << 8 << 98 << QList<int>{0, 0, 1, 0};
    QTest::addRow("57.5 rounds up") << Mix{.healthy = 1, .weakOnly = 5, .oldOnly = 2} << 8 << 58
                                    << QList<int>{5, 0, 2, 0};
    QTest::addRow("93.33 rounds down") << Mix{.healthy = 2, .oldOnly = 1} << 3 << 93 << QList<int>{0, 0, 1, 0};
}

void TestHealth::scoresPenaltiesAndCounts()
{
    QFETCH(Mix, mix);
    QFETCH(int, total);
    QFETCH(int, score);
    QFETCH(QList<int>, counts);

    const Micros old = kNow - HealthReport::kOldAfter - 1;
    QList<Entry> entries;
    int n = 0;
    // Here n grows only after the caller's strong(n) or weak(n) has been evaluated, so each unique
    // password gets a number not used before, and ids run from 1.
    const auto add = [&](const QString& password, Micros changedAt = kNow, std::optional<qint64> breaches = {}) {
        entries.append(entry(QString::number(++n), password, changedAt, breaches));
    };
    for (int i = 0; i < mix.healthy; ++i)
        add(strong(n));
    for (int i = 0; i < mix.weakOnly; ++i)
        add(weak(n));
    for (int i = 0; i < mix.reusedPairs; ++i) {
        // Starting at 1000 keeps shared passwords apart from the unique ones, whose numbers stay
        // small.
        const QString shared = strong(1000 + i);
        add(shared);
        add(shared);
    }
    for (int i = 0; i < mix.weakReusedPairs; ++i) {
        const QString shared = weak(1000 + i);
        add(shared);
        add(shared);
    }
    for (int i = 0; i < mix.oldOnly; ++i)
        add(strong(n), old);
    for (int i = 0; i < mix.weakOld; ++i)
        add(weak(n), old);
    for (int i = 0; i < mix.breached; ++i)
        add(strong(n), kNow, 3);
    for (int i = 0; i < mix.breachedWeakOld; ++i)
        add(weak(n), old, 1);
    // These entries are also old and have a breach count, yet the table expects no issue for them:
    // an empty password is left out before any rule applies.
    for (int i = 0; i < mix.emptyPassword; ++i)
        add(QString(), old, 5);

    const HealthReport report = HealthReport::analyze(entries, kNow);
    QCOMPARE(report.total(), total);
    QCOMPARE(report.score(), score);
    const QList<int> actual = {report.count(Issue::weak), report.count(Issue::reused), report.count(Issue::old),
                               report.count(Issue::breached)};
    QCOMPARE(actual, counts);
}

void TestHealth::reuseIsExactAndIgnoresEmptyPasswords()
{
    const QString shared = strong(1);
    const QList<Entry> entries = {
        entry("a", shared),
        entry("b", shared),
        entry("c", shared.toUpper()), // other letter case: a different password
        entry("d", shared + " "),     // not trimmed
        entry("e", ""),
        entry("f", ""),
        entry("g", strong(2), kNow, 0), // looked up, found in no breach
    };
    const HealthReport report = HealthReport::analyze(entries, kNow);
    QCOMPARE(report.issues().size(), 2);
    QVERIFY(report.issuesOf("a").contains(Issue::reused));
    QVERIFY(report.issuesOf("b").contains(Issue::reused));
    // An id that is not in the list yields an empty set, just like an entry without issues.
    for (const char* id : {"c", "d", "e", "f", "g", "unknown"})
        QVERIFY2(report.issuesOf(id).isEmpty(), id);
    // Seven entries minus the two with empty passwords.
    QCOMPARE(report.total(), 5);
}

void TestHealth::oldMeansStrictlyBeforeYearCutOff()
{
    // This is 365 days of 86,400 seconds in microseconds; leap days play no part.
    QCOMPARE(HealthReport::kOldAfter, Micros(31'536'000'000'000));
    const Micros cutOff = kNow - HealthReport::kOldAfter;
    const QList<Entry> entries = {
        entry("exactly a year", strong(1), cutOff),
        entry("a microsecond more", strong(2), cutOff - 1),
        entry("a microsecond less", strong(3), cutOff + 1),
    };
    const HealthReport report = HealthReport::analyze(entries, kNow);
    QVERIFY(report.issuesOf("exactly a year").isEmpty());
    QCOMPARE(report.issuesOf("a microsecond more").toList(), QList<Issue>{Issue::old});
    QVERIFY(report.issuesOf("a microsecond less").isEmpty());

    // The same entries a microsecond later: the year has now run out for the first one.
    QVERIFY(HealthReport::analyze(entries, kNow + 1).issuesOf("exactly a year").contains(Issue::old));
}

void TestHealth::issuesFollowEntryOrderWithOrderedSets()
{
    const Micros old = kNow - HealthReport::kOldAfter - 1;
    const QList<Entry> entries = {
        entry("z", weak(1), old, 2),
        entry("healthy", strong(1)),
        entry("a", weak(2), old),
        entry("m", strong(2), kNow, 1),
    };
    const HealthReport report = HealthReport::analyze(entries, kNow);
    QStringList ids;
    for (const auto& [id, issues] : report.issues())
        ids.append(id);
    // The healthy entry has no row at all, and the rest keep the order of the input rather than
    // that of their ids.
    QCOMPARE(ids, (QStringList{"z", "a", "m"}));
    QCOMPARE(report.issues().first().second.toList(), (QList<Issue>{Issue::weak, Issue::old, Issue::breached}));
    QCOMPARE(report.issuesOf("a").toList(), (QList<Issue>{Issue::weak, Issue::old}));
    QCOMPARE(report.issuesOf("m").toList(), QList<Issue>{Issue::breached});
}

void TestHealth::labelsAndNames()
{
    const QList<std::tuple<Issue, QString, QString>> expected = {
        {Issue::weak, "Lemah", "weak"},
        {Issue::reused, "Dipakai ulang", "reused"},
        {Issue::old, "Lebih dari 1 tahun", "old"},
        {Issue::breached, "Bocor", "breached"},
    };
    for (int i = 0; i < expected.size(); ++i) {
        const auto& [issue, label, name] = expected[i];
        // The numeric values are fixed as well, from 0 for weak to 3 for breached. The sets in the
        // test above list their issues in this same order.
        QCOMPARE(int(issue), i);
        QCOMPARE(issueLabel(issue), label);
        QCOMPARE(issueName(issue), name);
    }
}

QTEST_GUILESS_MAIN(TestHealth)
#include "tst_health.moc"
