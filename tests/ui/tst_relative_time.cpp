#include "ui/shell/relative_time.h"

#include <QTest>

using namespace ombrel;

class TestRelativeTime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void relativeTimeRoundsDownPerUnit_data()
    {
        QTest::addColumn<Micros>("ago");
        QTest::addColumn<QString>("text");
        constexpr Micros second = kMicrosPerSecond;
        constexpr Micros minute = 60 * second;
        constexpr Micros day = kMicrosPerDay;
        QTest::addRow("59 s") << 59 * second << QStringLiteral("baru saja");
        QTest::addRow("60 s") << 60 * second << QStringLiteral("1 menit lalu");
        QTest::addRow("59 min 59 s") << 59 * minute + 59 * second << QStringLiteral("59 menit lalu");
        QTest::addRow("1 h") << kMicrosPerHour << QStringLiteral("1 jam lalu");
        QTest::addRow("23 h 59 min") << 23 * kMicrosPerHour + 59 * minute << QStringLiteral("23 jam lalu");
        QTest::addRow("24 h") << day << QStringLiteral("1 hari lalu");
        QTest::addRow("29 d") << 29 * day << QStringLiteral("29 hari lalu");
        QTest::addRow("30 d") << 30 * day << QStringLiteral("1 bulan lalu");
        QTest::addRow("59 d") << 59 * day << QStringLiteral("1 bulan lalu");
        QTest::addRow("364 d") << 364 * day << QStringLiteral("12 bulan lalu");
        QTest::addRow("365 d") << 365 * day << QStringLiteral("1 tahun lalu");
        QTest::addRow("729 d") << 729 * day << QStringLiteral("1 tahun lalu");
        QTest::addRow("one hour ahead") << -kMicrosPerHour << QStringLiteral("baru saja");
        QTest::addRow("one microsecond short of a minute") << minute - 1 << QStringLiteral("baru saja");
    }
    void relativeTimeRoundsDownPerUnit()
    {
        QFETCH(Micros, ago);
        QFETCH(QString, text);
        const Micros now = 1'750'000'000 * kMicrosPerSecond + 123'456;
        QCOMPARE(relativeTime(now - ago, now), text);
    }
};

QTEST_GUILESS_MAIN(TestRelativeTime)
#include "tst_relative_time.moc"
