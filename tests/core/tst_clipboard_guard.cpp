#include "core/host/clipboard_guard.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_host.h"

#include <QElapsedTimer>
#include <QTest>

using namespace ombrel;
using namespace std::chrono_literals;
using channel::Reply;
using channel::Value;
using test::FakeHost;
using test::FakePlainClipboard;

namespace {

// Short enough for tests; checks below only ever bound times from below (a precise timer never
// fires early), and wait generously for what must happen.
constexpr auto kDelay = 300ms;
constexpr int kPatienceMs = 5000;

enum class HostKind { pasteboard, none, notImplemented };

struct Fixture {
    explicit Fixture(HostKind kind = HostKind::pasteboard)
    {
        if (kind == HostKind::pasteboard)
            host.servePasteboard();
    }
    [[nodiscard]] int clears() const { return int(host.argumentsOf("clearSecret").size()); }

    FakeHost host;
    std::shared_ptr<FakePlainClipboard> clipboard = std::make_shared<FakePlainClipboard>();
    ClipboardGuard guard{SystemBridge(host.appMessenger()), clipboard, kDelay};
};

} // namespace

Q_DECLARE_METATYPE(HostKind)

class TestClipboardGuard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Left alone, a copied secret is cleared by the change count its copy returned, not earlier than
    // the delay, and only once.
    void clearsAfterDelayByChangeCount()
    {
        Fixture f;
        QElapsedTimer sinceCopy;
        sinceCopy.start();
        ombrel::test::await(f.guard.copy("rahasia"));
        const qint64 count = f.host.changeCount();
        QCOMPARE(f.host.pasteboardText(), QStringLiteral("rahasia"));
        QCOMPARE(f.host.argumentsOf("copySecret"), QList<Value>{"rahasia"});
        QCOMPARE(f.clipboard->writes, 0);

        QTRY_COMPARE_WITH_TIMEOUT(f.clears(), 1, kPatienceMs);
        QVERIFY(sinceCopy.elapsed() >= kDelay.count());
        QCOMPARE(f.host.argumentsOf("clearSecret"), QList<Value>{count});
        QCOMPARE(f.host.pasteboardText(), QString());
        QVERIFY(!f.guard.isGuarding());
        QTest::qWait(int(kDelay.count()) * 2);
        QCOMPARE(f.clears(), 1);
    }

    // Another program's newer clipboard content survives the clear.
    void newerContentOfAnotherProgramSurvives()
    {
        Fixture f;
        ombrel::test::await(f.guard.copy("rahasia"));
        const qint64 count = f.host.changeCount();
        f.host.otherProgramCopies("daftar belanja");
        QTRY_COMPARE_WITH_TIMEOUT(f.clears(), 1, kPatienceMs);
        QCOMPARE(f.host.argumentsOf("clearSecret"), QList<Value>{count});
        QCOMPARE(f.host.pasteboardText(), QStringLiteral("daftar belanja"));
    }

    // A second copy restarts the delay: one clear, a full delay after the second copy, of the second.
    void secondCopyRestartsTheDelay()
    {
        Fixture f;
        ombrel::test::await(f.guard.copy("pertama"));
        QTest::qWait(int(kDelay.count()) / 2);
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        ombrel::test::await(f.guard.copy("kedua"));
        const qint64 second = f.host.changeCount();

        QTRY_COMPARE_WITH_TIMEOUT(f.clears(), 1, kPatienceMs);
        QVERIFY2(sinceSecond.elapsed() >= kDelay.count(), "cleared on the first copy's timer");
        QCOMPARE(f.host.argumentsOf("clearSecret"), QList<Value>{second});
        QCOMPARE(f.host.pasteboardText(), QString());
        QTest::qWait(int(kDelay.count()) * 2);
        QCOMPARE(f.clears(), 1);
    }

    // Locking clears at once (without being awaited) and nothing more happens at the delay mark.
    void clearNowClearsAtOnceAndStopsTheTimer()
    {
        Fixture f;
        ombrel::test::await(f.guard.copy("rahasia"));
        const qint64 count = f.host.changeCount();
        QVERIFY(f.guard.isClearPending());
        QTest::qWait(int(kDelay.count()) / 4);

        (void)f.guard.clearNow(); // as the controller's lock does: started, not awaited
        QVERIFY(!f.guard.isClearPending());
        QVERIFY(!f.guard.isGuarding());
        QTRY_COMPARE(f.clears(), 1);
        QCOMPARE(f.host.argumentsOf("clearSecret"), QList<Value>{count});
        QTest::qWait(int(kDelay.count()) * 2);
        QCOMPARE(f.clears(), 1);
    }

    // With nothing guarded the host is not asked, however often clearNow runs.
    void clearNowWithNothingGuardedCallsNobody()
    {
        Fixture f;
        ombrel::test::await(f.guard.clearNow());
        ombrel::test::await(f.guard.copy("rahasia"));
        ombrel::test::await(f.guard.clearNow());
        ombrel::test::await(f.guard.clearNow());
        QCOMPARE(f.clears(), 1);
        QCOMPARE(f.host.calls().size(), 2);
    }

    // Without the host's clipboard the toolkit's is used, and emptied only if it still holds the text.
    void toolkitClipboardWithoutHost_data()
    {
        QTest::addColumn<HostKind>("kind");
        QTest::addColumn<bool>("overwritten");
        QTest::newRow("no host, untouched") << HostKind::none << false;
        QTest::newRow("no host, overwritten") << HostKind::none << true;
        QTest::newRow("host lacks copySecret, untouched") << HostKind::notImplemented << false;
        QTest::newRow("host lacks copySecret, overwritten") << HostKind::notImplemented << true;
    }

    void toolkitClipboardWithoutHost()
    {
        QFETCH(HostKind, kind);
        QFETCH(bool, overwritten);
        auto clipboard = std::make_shared<FakePlainClipboard>();
        FakeHost host;
        ClipboardGuard guard(SystemBridge(kind == HostKind::none ? nullptr : host.appMessenger()), clipboard, kDelay);

        QElapsedTimer sinceCopy;
        sinceCopy.start();
        ombrel::test::await(guard.copy("rahasia"));
        QCOMPARE(clipboard->content, QStringLiteral("rahasia"));
        if (overwritten)
            clipboard->content = QStringLiteral("rahasia "); // another program, nearly the same text
        QTRY_VERIFY_WITH_TIMEOUT(!guard.isGuarding(), kPatienceMs);
        QVERIFY(sinceCopy.elapsed() >= kDelay.count());
        QCOMPARE(clipboard->content, overwritten ? QStringLiteral("rahasia ") : QString());
        QCOMPARE(clipboard->writes, overwritten ? 1 : 2);
        QVERIFY(host.argumentsOf("clearSecret").isEmpty());
    }

    // A clearNow while a copy still waits for the host sees the state before that copy; the copy then
    // guards its own secret.
    void clearNowWhileCopyWaits()
    {
        Fixture f;
        ombrel::test::await(f.guard.copy("pertama"));
        const qint64 first = f.host.changeCount();
        f.host.hold("copySecret");
        auto copying = f.guard.copy("kedua");
        QTRY_COMPARE(f.host.heldCount("copySecret"), 1);

        ombrel::test::await(f.guard.clearNow());
        QCOMPARE(f.host.argumentsOf("clearSecret"), QList<Value>{first});
        ombrel::test::await(f.guard.clearNow());
        QCOMPARE(f.clears(), 1);

        f.host.release("copySecret", Reply::success(42));
        ombrel::test::await(std::move(copying));
        QVERIFY(f.guard.isGuarding());
        ombrel::test::await(f.guard.clearNow());
        QCOMPARE(f.host.argumentsOf("clearSecret"), (QList<Value>{first, 42}));
    }

    // A failed copy reaches the caller; a secret guarded before is still cleared on time, never left
    // on the clipboard until the next lock.
    void failedCopyKeepsEarlierSecretGuarded()
    {
        Fixture f;
        ombrel::test::await(f.guard.copy("pertama"));
        const qint64 first = f.host.changeCount();
        f.host.answerBadArgs("copySecret");
        QVERIFY_THROWS_EXCEPTION(SystemChannelError, ombrel::test::await(f.guard.copy("kedua")));
        QVERIFY(f.guard.isGuarding());
        QVERIFY(f.guard.isClearPending());
        QTRY_COMPARE_WITH_TIMEOUT(f.clears(), 1, kPatienceMs);
        QCOMPARE(f.host.argumentsOf("clearSecret"), QList<Value>{first});
    }

    void failedCopyWithNothingGuardedLeavesGuardIdle()
    {
        auto clipboard = std::make_shared<FakePlainClipboard>();
        ClipboardGuard guard(SystemBridge(), clipboard, kDelay);
        clipboard->failNextWrite = true;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ombrel::test::await(guard.copy("rahasia")));
        QVERIFY(!guard.isGuarding());
        QVERIFY(!guard.isClearPending());
        QCOMPARE(clipboard->content, QString());
    }
};

QTEST_GUILESS_MAIN(TestClipboardGuard)
#include "tst_clipboard_guard.moc"
