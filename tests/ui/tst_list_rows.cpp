// The entry list's model as another writer's merge or a search changes it: what the view is told
// (removed, inserted and changed rows, or a reset for a change of many rows) must turn the old rows
// into the new ones, and rows that keep their place through a small change must stay the same rows
// for the view (persistent indices survive), so the list keeps its delegates and scroll position.

#include "ui/screens/entry_list.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

using namespace ombrel;

namespace {

using Row = EntryListModel::Row;

// Rows from "id" or "id:title" words; the title defaults to the id.
QList<Row> rowsOf(const QString& words)
{
    QList<Row> rows;
    for (const QString& word : words.split(u' ', Qt::SkipEmptyParts)) {
        const QString id = word.section(u':', 0, 0);
        const QString title = word.contains(u':') ? word.section(u':', 1) : id;
        rows.append({id, title, QString(), false});
    }
    return rows;
}

QStringList idsOf(const EntryListModel& model)
{
    QStringList ids;
    for (int i = 0; i < model.rowCount(); ++i)
        ids.append(model.data(model.index(i), EntryListModel::IdRole).toString());
    return ids;
}

QStringList titlesOf(const EntryListModel& model)
{
    QStringList titles;
    for (int i = 0; i < model.rowCount(); ++i)
        titles.append(model.data(model.index(i), EntryListModel::TitleRole).toString());
    return titles;
}

int rowsIn(const QSignalSpy& spy)
{
    int count = 0;
    for (const QList<QVariant>& signal : spy)
        count += signal.at(2).toInt() - signal.at(1).toInt() + 1;
    return count;
}

} // namespace

class TestListRows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowsThatKeepTheirPlaceStay_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("watched"); // a row that must stay the same row for the view
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("changed");
        QTest::addRow("one added in the middle") << "a b c d e"
                                                 << "a b x c d e"
                                                 << "d" << 0 << 1 << 0;
        QTest::addRow("added at both ends") << "b c d e f"
                                            << "a b c d e f g"
                                            << "d" << 0 << 2 << 0;
        QTest::addRow("added and deleted far apart") << "a b c d e f"
                                                     << "a0 a b c d f g"
                                                     << "c" << 1 << 2 << 0;
        QTest::addRow("renamed so it sorts later") << "a b c d e"
                                                   << "b c a:zz d e"
                                                   << "c" << 1 << 1 << 0;
        QTest::addRow("texts changed in place") << "a b c d"
                                                << "a b:B c:C d"
                                                << "c" << 0 << 0 << 2;
        QTest::addRow("texts changed beside an addition") << "a b c d e"
                                                          << "a0 a b:B c d e e0"
                                                          << "b" << 0 << 2 << 1;
        QTest::addRow("all gone") << "a b c"
                                  << ""
                                  << "" << 3 << 0 << 0;
        QTest::addRow("nothing before") << ""
                                        << "a b"
                                        << "" << 0 << 2 << 0;
    }

    void rowsThatKeepTheirPlaceStay()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, watched);
        QFETCH(int, removed);
        QFETCH(int, inserted);
        QFETCH(int, changed);
        EntryListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(rowsOf(before));
        QPersistentModelIndex kept;
        if (!watched.isEmpty())
            kept = model.index(int(idsOf(model).indexOf(watched)));
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        const QList<Row> next = rowsOf(after);
        model.setRows(next);

        QStringList ids;
        QStringList titles;
        for (const Row& row : next) {
            ids.append(row.id);
            titles.append(row.title);
        }
        QCOMPARE(idsOf(model), ids);
        QCOMPARE(titlesOf(model), titles);
        QCOMPARE(model.rows(), next);
        QCOMPARE(rowsIn(removals), removed);
        QCOMPARE(rowsIn(insertions), inserted);
        QCOMPARE(int(changes.size()), changed);
        if (!watched.isEmpty()) {
            QVERIFY(kept.isValid());
            QCOMPARE(kept.data(EntryListModel::IdRole).toString(), watched);
        }
    }

    // A search that hides most of a long list is told as a reset, not as hundreds of single rows (nor
    // as a block of hundreds of rows inserted or removed, for which a list view builds a delegate each).
    void searchHidingManyRowsResets()
    {
        QList<Row> all;
        QList<Row> some;
        for (int i = 0; i < 600; ++i) {
            all.append({QString::number(i), QStringLiteral("t%1").arg(i), QString(), false});
            if (i % 3 == 1)
                some.append(all.last());
        }
        EntryListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(all);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
        model.setRows(some);
        QCOMPARE(model.rows(), some);
        QCOMPARE(int(resets.size()), 1);
        QCOMPARE(int(removals.size()), 0);
        QCOMPARE(int(insertions.size()), 0);

        // Two more rows hidden by the next key: only they go.
        QList<Row> fewer = some;
        fewer.removeAt(150);
        fewer.removeAt(20);
        resets.clear();
        model.setRows(fewer);
        QCOMPARE(model.rows(), fewer);
        QCOMPARE(rowsIn(removals), 2);
        QCOMPARE(int(insertions.size()), 0);
        QCOMPARE(int(resets.size()), 0);

        // The search erased: all rows back at once.
        model.setRows(all);
        QCOMPARE(model.rows(), all);
        QCOMPARE(int(resets.size()), 1);
    }
};

QTEST_MAIN(TestListRows)
#include "tst_list_rows.moc"
