// Drives the health section of the home screen in the real app root, offscreen, against a real vault
// controller on a temporary data directory: the score's colour bands, the three endings, the order of
// the flagged entries and opening one, and the breach check against a loopback range server (found,
// failed, a failed save, leaving the section while it runs, and a lock while it runs).

#include "core/net/breach_check.h"
#include "core/vault_controller.h"
#include "main/app_start.h"
#include "main/root_model.h"
#include "tests/support/app_window_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_kdf.h"
#include "ui/screens/health_view.h"
#include "ui/screens/home_screen.h"
#include "ui/shell/shell.h"
#include "ui/shell/theme.h"

#include <QAccessible>
#include <QCryptographicHash>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <chrono>
#include <memory>

Q_DECLARE_METATYPE(ombrel::test::LoopbackHttpServer::Reply)
Q_DECLARE_METATYPE(QList<ombrel::Entry>)

using namespace ombrel;
using namespace ombrel::test;
using namespace std::chrono_literals;

namespace {

constexpr Micros kNow = 1'750'000'000 * kMicrosPerSecond;

Entry entry(const QString& title, const QString& password, const QString& username = {}, int ageDays = 10)
{
    return Entry::Builder(Entry::create(kNow - ageDays * kMicrosPerDay))
        .title(title)
        .username(username)
        .password(password)
        .build();
}

// A strong password of its own for each number.
QString strong(int i)
{
    return QStringLiteral("Sungai-Bulan%1-Kopi-Pagi-Hujan").arg(10 + i);
}

// The line a range answer carries for a password found `count` times.
QByteArray rangeLine(const QString& password, int count)
{
    const QByteArray hash = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1).toHex().toUpper();
    return hash.mid(5) + ':' + QByteArray::number(count) + "\r\n";
}

} // namespace

class TestHealthView : public QObject, public AppWindowFixture {
    Q_OBJECT

private:
    std::unique_ptr<LoopbackHttpServer> m_server;

    // An unlocked vault holding entries, shown in the window with the health section open; breach
    // look-ups go to the loopback server.
    void showHealth(const QList<Entry>& entries)
    {
        makeVault()->setPasswordLookup(pwnedLookup({.baseUrl = m_server->url()}));
        await(m_vault->create(kPassword));
        await(m_vault->addAll(entries));
        showWindow();
        QTRY_VERIFY(home());
        openSection();
    }
    void openSection()
    {
        QTest::keyClick(&m_window, Qt::Key_3, Qt::ControlModifier);
        QTRY_VERIFY(health());
        QTRY_VERIFY(item(QStringLiteral("breachCheckButton")));
        QVERIFY(QQuickTest::qWaitForPolish(&m_window));
    }

    [[nodiscard]] HomeScreenModel* home() const
    {
        return m_root ? m_root->findChild<HomeScreenModel*>(QStringLiteral("homeModel")) : nullptr;
    }
    [[nodiscard]] HealthViewModel* health() const
    {
        return m_root ? m_root->findChild<HealthViewModel*>(QStringLiteral("healthModel")) : nullptr;
    }
    // The first visible item of that name, searched through the item tree (which also holds the
    // items that repeaters and lists make).
    [[nodiscard]] QQuickItem* item(const QString& name, QQuickItem* from = nullptr) const
    {
        for (QQuickItem* child : (from ? from : m_root)->childItems()) {
            if (!child->isVisible())
                continue;
            if (child->objectName() == name)
                return child;
            if (QQuickItem* found = item(name, child))
                return found;
        }
        return nullptr;
    }
    [[nodiscard]] QString textOf(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("<hidden>");
    }
    [[nodiscard]] QQuickItem* button() const { return item(QStringLiteral("breachCheckButton")); }
    [[nodiscard]] QString buttonLabel() const { return button()->property("label").toString(); }
    // The number on a stat card and its colour.
    [[nodiscard]] QQuickItem* statCount(const QString& key) const
    {
        return item(QStringLiteral("stat-") + key)->findChild<QQuickItem*>(QStringLiteral("statCount"));
    }
    [[nodiscard]] QString stat(const QString& key) const { return statCount(key)->property("text").toString(); }
    // The flagged rows as drawn, top to bottom: "title: pill, pill".
    [[nodiscard]] QStringList rowsShown() const
    {
        QQuickItem* list = item(QStringLiteral("flaggedList"));
        QList<QQuickItem*> rows;
        for (QQuickItem* child : list->property("contentItem").value<QQuickItem*>()->childItems()) {
            if (child->metaObject()->indexOfProperty("entryId") >= 0 && child->isVisible())
                rows.append(child);
        }
        std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        QStringList shown;
        for (QQuickItem* row : rows) {
            QStringList pills;
            for (const QVariant& pill : row->property("pills").toList())
                pills.append(pill.toMap().value(QStringLiteral("text")).toString());
            shown.append(row->property("title").toString() + QStringLiteral(": ") + pills.join(QStringLiteral(", ")));
        }
        return shown;
    }
    void click(QQuickItem* target)
    {
        QVERIFY(target);
        // Where the target is drawn once the layouts changed by the last step are done.
        QVERIFY(QQuickTest::qWaitForPolish(&m_window));
        const QPointF at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    }
    // Three entries with their own strong passwords: "Bank", "Email" and "Forum".
    static QList<Entry> threeHealthy()
    {
        return {entry("Bank", strong(1)), entry("Email", strong(2)), entry("Forum", strong(3))};
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_window.resize(1120, 720);
        m_window.show();
    }

    void init()
    {
        initFixture();
        m_server = std::make_unique<LoopbackHttpServer>();
        QVERIFY(m_server->isListening());
        // Unless a test says otherwise, the service knows none of the passwords.
        m_server->setHandler([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Reply{}; });
    }

    void cleanup()
    {
        // A check or save the screen started may still be on its way.
        cleanupFixture();
        m_server.reset();
    }

    void endings_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("score");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("canCheck");
        QTest::newRow("empty vault") << QList<Entry>{} << "100"
                                     << "healthEmptyText" << false;
        QTest::newRow("only entries without a password")
            << QList<Entry>{entry("Catatan", QString()), entry("Wifi", QString())} << "100"
            << "healthEmptyText" << false;
        QTest::newRow("healthy") << threeHealthy() << "100"
                                 << "healthGoodText" << true;
        QTest::newRow("one weak of three")
            << QList<Entry>{entry("Bank", strong(1)), entry("Email", "123456"), entry("Forum", strong(3))} << "80"
            << "flaggedHeading" << true;
    }

    // The score, the four cards, one ending of three, and whether the check can start.
    void endings()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, score);
        QFETCH(QString, ending);
        QFETCH(bool, canCheck);
        showHealth(entries);
        QCOMPARE(textOf(QStringLiteral("healthScore")), score);
        for (const char* each : {"healthEmptyText", "healthGoodText", "flaggedHeading"})
            QCOMPARE(item(QString::fromLatin1(each)) != nullptr, QString::fromLatin1(each) == ending);
        QCOMPARE(button()->property("active").toBool(), canCheck);
        QCOMPARE(button()->opacity() < 1, !canCheck);
        QCOMPARE(buttonLabel(), QStringLiteral("Cek kebocoran"));
        const bool flagged = ending == QStringLiteral("flaggedHeading");
        QCOMPARE(stat(QStringLiteral("weak")), flagged ? QStringLiteral("1") : QStringLiteral("0"));
        for (const char* key : {"reused", "old", "breached"}) {
            QCOMPARE(stat(QString::fromLatin1(key)), QStringLiteral("0"));
            QCOMPARE(statCount(QString::fromLatin1(key))->property("color").value<QColor>(),
                     Theme::instance()->faint());
        }
        if (flagged)
            QCOMPARE(textOf(QStringLiteral("flaggedHeading")), QStringLiteral("Perlu diperbaiki (1)"));
        // A disabled button ignores the click.
        click(button());
        if (canCheck) {
            QTRY_COMPARE(lastToast(), QStringLiteral("Tidak ada password yang bocor"));
            QCOMPARE(m_server->requests().size(), 3);
        } else {
            QTest::qWait(50);
            QVERIFY(m_server->requests().isEmpty());
            QVERIFY(m_toasts->isEmpty());
        }
    }

    void scoreBands_data()
    {
        QTest::addColumn<int>("breached"); // of 100 entries
        QTest::addColumn<QString>("band");
        QTest::newRow("100") << 0 << "success";
        QTest::newRow("80") << 20 << "success";
        QTest::newRow("79") << 21 << "warning";
        QTest::newRow("50") << 50 << "warning";
        QTest::newRow("49") << 51 << "danger";
        QTest::newRow("0") << 100 << "danger";
    }

    // The score and the filled part of its bar share the colour of the score's band.
    void scoreBands()
    {
        QFETCH(int, breached);
        QFETCH(QString, band);
        QList<Entry> entries;
        for (int i = 0; i < 100; ++i) {
            entries.append(entry(QStringLiteral("Akun %1").arg(i, 3, 10, QLatin1Char('0')), strong(i)));
            if (i < breached)
                entries.last() = entries.last().withBreachCount(3);
        }
        showHealth(entries);
        const QColor expected = band == QStringLiteral("success")   ? Theme::instance()->success()
                                : band == QStringLiteral("warning") ? Theme::instance()->warning()
                                                                    : Theme::instance()->danger();
        QCOMPARE(textOf(QStringLiteral("healthScore")), QString::number(100 - breached));
        QCOMPARE(item(QStringLiteral("healthScore"))->property("color").value<QColor>(), expected);
        QQuickItem* bar = item(QStringLiteral("healthBar"));
        QQuickItem* fill = bar->findChild<QQuickItem*>(QStringLiteral("healthBarFill"));
        QCOMPARE(fill->property("color").value<QColor>(), expected);
        QCOMPARE(fill->width(), bar->width() * (100 - breached) / 100);
        QCOMPARE(bar->property("color").value<QColor>(), Theme::instance()->border());
        QCOMPARE(statCount(QStringLiteral("breached"))->property("color").value<QColor>(),
                 breached ? Theme::instance()->danger() : Theme::instance()->faint());
    }

    // Entries with more issues come first, each with its pills in the order weak, reused, old,
    // breached; an edit elsewhere redraws them.
    void flaggedRowsWorstFirst()
    {
        QList<Entry> entries = {
            entry("Arsip", strong(1), "arsip@example.com", 400), // old
            entry("Bank", "123456", "budi", 400),                // weak, reused, old
            entry("Cloud", "123456", QString()),                 // weak, reused
            entry("Dompet", strong(4), QString()),               // healthy
            entry("Email", strong(5), "budi@example.com", 400),  // old, breached
        };
        entries[4] = entries[4].withBreachCount(12);
        showHealth(entries);
        QCOMPARE(rowsShown(), (QStringList{QStringLiteral("Bank: Lemah, Dipakai ulang, Lebih dari 1 tahun"),
                                           QStringLiteral("Cloud: Lemah, Dipakai ulang"),
                                           QStringLiteral("Email: Lebih dari 1 tahun, Bocor"),
                                           QStringLiteral("Arsip: Lebih dari 1 tahun")}));
        QCOMPARE(textOf(QStringLiteral("flaggedHeading")), QStringLiteral("Perlu diperbaiki (4)"));
        QCOMPARE(stat(QStringLiteral("old")), QStringLiteral("3"));
        QCOMPARE(statCount(QStringLiteral("old"))->property("color").value<QColor>(), Theme::instance()->warning());
        QCOMPARE(statCount(QStringLiteral("reused"))->property("color").value<QColor>(), Theme::instance()->danger());

        // An edit elsewhere redraws the list from the new report.
        await(m_vault->upsert(Entry::Builder(*m_vault->byId(entries[2].id())).password(strong(3)).build()));
        QTRY_COMPARE(rowsShown().size(), 3);
        QCOMPARE(textOf(QStringLiteral("nav-health-badge")), QStringLiteral("3"));
        QCOMPARE(rowsShown().first(), QStringLiteral("Bank: Lemah, Lebih dari 1 tahun"));
    }

    void openFlaggedEntry_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("click") << false;
        QTest::newRow("Return on the focused row") << true;
    }

    // A flagged row opens its entry in the list of all entries, with the search cleared; screen
    // readers hear the row's title and issues.
    void openFlaggedEntry()
    {
        QFETCH(bool, byKeyboard);
        const QList<Entry> entries = {entry("Arsip", strong(1), "arsip@example.com", 400), entry("Bank", "123456")};
        showHealth(entries);
        home()->setSearch(QStringLiteral("zzz"));
        QQuickItem* list = item(QStringLiteral("flaggedList"));
        QQuickItem* arsip = nullptr;
        for (QQuickItem* child : list->property("contentItem").value<QQuickItem*>()->childItems()) {
            if (child->property("title").toString() == QStringLiteral("Arsip"))
                arsip = child;
        }
        QVERIFY(arsip);
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(arsip);
        QCOMPARE(row->role(), QAccessible::Button);
        QCOMPARE(row->text(QAccessible::Name), QStringLiteral("Arsip, Lebih dari 1 tahun"));
        QCOMPARE(QAccessible::queryAccessibleInterface(button())->text(QAccessible::Name),
                 QStringLiteral("Cek kebocoran"));
        if (byKeyboard) {
            arsip->forceActiveFocus();
            QTest::keyClick(&m_window, Qt::Key_Return);
        } else {
            click(arsip);
        }
        QTRY_COMPARE(home()->section(), QStringLiteral("all"));
        QCOMPARE(home()->search(), QString());
        QCOMPARE(home()->selectedId(), entries[0].id());
        QCOMPARE(home()->shownId(), entries[0].id());
        QTRY_VERIFY(!health());
    }

    // A check that finds two of three passwords: the label counts the look-ups, then the toast, the
    // card and the pills show the two.
    void breachCheckFindsTwo()
    {
        m_server->setHandler([](const LoopbackHttpServer::Request&) {
            return LoopbackHttpServer::Reply{.body = rangeLine(strong(1), 7) + rangeLine(strong(3), 1) +
                                                     rangeLine(QStringLiteral("other"), 2),
                                             .delay = 250ms};
        });
        showHealth(threeHealthy());
        const int writes = m_files->writes();
        click(button());
        QCOMPARE(buttonLabel(), QStringLiteral("Memeriksa…"));
        QVERIFY(button()->property("busy").toBool());
        QVERIFY(!button()->property("active").toBool());
        QTRY_COMPARE(buttonLabel(), QStringLiteral("Memeriksa 1/3"));
        QTRY_COMPARE(buttonLabel(), QStringLiteral("Memeriksa 2/3"));
        // A click while busy starts nothing more.
        click(button());
        QTRY_COMPARE(lastToast(), QStringLiteral("2 password ditemukan di data bocor"));
        QCOMPARE(m_toasts->size(), 1);
        QCOMPARE(m_server->requests().size(), 3);
        QCOMPARE(buttonLabel(), QStringLiteral("Cek kebocoran"));
        QVERIFY(!button()->property("busy").toBool());
        QCOMPARE(stat(QStringLiteral("breached")), QStringLiteral("2"));
        QCOMPARE(rowsShown(), (QStringList{QStringLiteral("Bank: Bocor"), QStringLiteral("Forum: Bocor")}));
        QTRY_VERIFY(!m_vault->saving());
        QCOMPARE(m_files->writes(), writes + 1);
    }

    void breachCheckNothingFound()
    {
        m_server->setHandler([](const LoopbackHttpServer::Request&) {
            return LoopbackHttpServer::Reply{.body = rangeLine(QStringLiteral("other"), 2)};
        });
        showHealth(threeHealthy());
        click(button());
        QTRY_COMPARE(lastToast(), QStringLiteral("Tidak ada password yang bocor"));
        QCOMPARE(stat(QStringLiteral("breached")), QStringLiteral("0"));
        QCOMPARE(m_vault->entries().first().breachCount(), std::optional<qint64>(0));
    }

    void failedCheck_data()
    {
        QTest::addColumn<LoopbackHttpServer::Reply>("reply");
        QTest::newRow("status 500") << LoopbackHttpServer::Reply{.status = 500};
        QTest::newRow("status 429") << LoopbackHttpServer::Reply{.status = 429};
        QTest::newRow("count not a number")
            << LoopbackHttpServer::Reply{.body = rangeLine(strong(2), 0).replace("0\r\n", "viele\r\n")};
    }

    // A failing look-up (the second of three) ends the check with one toast; nothing changes, not even
    // an earlier finding.
    void failedCheck()
    {
        QFETCH(LoopbackHttpServer::Reply, reply);
        QList<Entry> entries = threeHealthy();
        entries[2] = entries[2].withBreachCount(4);
        showHealth(entries);
        m_server->enqueue({.body = rangeLine(strong(1), 9)});
        m_server->enqueue(reply);
        const int writes = m_files->writes();
        click(button());
        QTRY_COMPARE(lastToast(), QStringLiteral("Gagal terhubung. Periksa koneksi internet."));
        QCOMPARE(m_toasts->size(), 1);
        QCOMPARE(buttonLabel(), QStringLiteral("Cek kebocoran"));
        QVERIFY(!button()->property("busy").toBool());
        QCOMPARE(stat(QStringLiteral("breached")), QStringLiteral("1"));
        QCOMPARE(rowsShown(), QStringList{QStringLiteral("Forum: Bocor")});
        QCOMPARE(m_vault->entries().first().breachCount(), std::optional<qint64>());
        QCOMPARE(m_files->writes(), writes);
    }

    // The results are in memory but could not be written: the save toast, and the button is free again.
    void failedSaveAfterCheck()
    {
        m_server->setHandler([](const LoopbackHttpServer::Request&) {
            return LoopbackHttpServer::Reply{.body = rangeLine(strong(2), 5)};
        });
        showHealth(threeHealthy());
        m_files->failNext(FaultyFileSystem::Step::writeDurably);
        click(button());
        QTRY_COMPARE(lastToast(), QStringLiteral("Vault gagal disimpan. Periksa ruang disk dan izin folder; "
                                                 "perubahan disimpan lagi saat berikutnya."));
        QCOMPARE(m_toasts->size(), 1);
        QCOMPARE(buttonLabel(), QStringLiteral("Cek kebocoran"));
        QCOMPARE(stat(QStringLiteral("breached")), QStringLiteral("1"));
    }

    // Leaving the section while the check runs: it goes on, its results are stored and written, but no
    // toast comes; coming back shows them with the button idle.
    void leavingTheSectionKeepsTheCheckGoing()
    {
        m_server->setHandler([](const LoopbackHttpServer::Request&) {
            return LoopbackHttpServer::Reply{.body = rangeLine(strong(1), 7) + rangeLine(strong(2), 1), .delay = 200ms};
        });
        showHealth(threeHealthy());
        const int writes = m_files->writes();
        click(button());
        QTRY_COMPARE(buttonLabel(), QStringLiteral("Memeriksa 1/3"));
        QTest::keyClick(&m_window, Qt::Key_4, Qt::ControlModifier);
        QTRY_VERIFY(!health());
        QTRY_COMPARE(m_vault->health().count(Issue::breached), 2);
        QTRY_COMPARE(m_files->writes(), writes + 1);
        QTest::qWait(100);
        QVERIFY(m_toasts->isEmpty());
        QCOMPARE(m_server->requests().size(), 3);
        openSection();
        QCOMPARE(buttonLabel(), QStringLiteral("Cek kebocoran"));
        QCOMPARE(stat(QStringLiteral("breached")), QStringLiteral("2"));
    }

    // A lock while a look-up is on its way: afterwards nothing is applied, written or shown, and the
    // vault opens again without any breach count.
    void lockDuringTheCheckChangesNothing()
    {
        m_server->setHandler([](const LoopbackHttpServer::Request&) {
            return LoopbackHttpServer::Reply{.body = rangeLine(strong(1), 7), .delay = 200ms};
        });
        showHealth(threeHealthy());
        const int writes = m_files->writes();
        click(button());
        QTRY_COMPARE(m_server->requests().size(), 1);
        m_vault->lock();
        QTest::qWait(600);
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        QCOMPARE(m_files->writes(), writes);
        QVERIFY(m_toasts->isEmpty());
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(await(m_vault->unlock(kPassword)));
        for (const Entry& each : m_vault->entries())
            QCOMPARE(each.breachCount(), std::optional<qint64>());
        QTRY_VERIFY(home());
        openSection();
        QCOMPARE(buttonLabel(), QStringLiteral("Cek kebocoran"));
        QTest::qWait(300);
        QVERIFY(m_toasts->isEmpty());
    }
};

QTEST_MAIN(TestHealthView)
#include "tst_health_view.moc"
