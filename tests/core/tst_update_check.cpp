/*
 * Tests the update check at two levels: version comparison and manifest parsing as plain function
 * calls, then the whole request against an HTTP server on the loopback interface. The HTTP tests
 * enqueue their replies first, run the coroutine to its end with QCoro::waitFor, and then compare
 * the result with what the server recorded. Tests with a table take their rows from the slot of
 * the same name ending in _data. The later tests also measure time and bytes sent, so a slow or
 * endless server has to be cut off as well as ignored.
 */
#include "core/base/app_info.h"
#include "core/net/update_check.h"
#include "tests/support/loopback_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

using namespace ombrel;
using namespace std::chrono_literals;
using test::LoopbackHttpServer;

// Qt Test keeps table cells by meta type, and failuresYieldNothing_data has a Reply column. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(LoopbackHttpServer::Reply)

namespace {

// Used where no request is made; it shows up in results as the start of the fallback link.
const QString kSite = QStringLiteral("https://ombrel.example");

// Leaves the timeout at its default, which the tests of the real limit rely on. The default
// version 1.0.0 is older than the 2.0.0 of kNewerManifest, so a check that yields nothing was
// stopped by something other than the version.
UpdateCheckOptions optionsFor(const LoopbackHttpServer& server, const QString& current = QStringLiteral("1.0.0"))
{
    UpdateCheckOptions options;
    options.site = server.url().toString();
    options.currentVersion = current;
    return options;
}

// Valid and newer, with a different link for each platform, so the result tells which member was
// read. Failing replies carry it too: without the failure it would produce an update.
const QByteArray kNewerManifest =
    "{\"version\":\"2.0.0\",\"macos\":\"https://dl.example/ombrel-2.0.0.dmg\",\"linux\":\"https://dl.example/"
    "ombrel-2.0.0.tar.gz\",\"notes\":\"x\"}";

} // namespace

class TestUpdateCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void isNewer_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("expected");

        // As text "9" sorts after "10", which would turn this result round.
        QTest::newRow("numeric, not textual") << "1.2.10"
                                              << "1.2.9" << true;
        QTest::newRow("older patch") << "1.2.9"
                                     << "1.2.10" << false;
        // Parts are compared from the left: 3 against 2 decides, and the patch of 9 no longer
        // counts.
        QTest::newRow("minor beats patch") << "1.3"
                                           << "1.2.9" << true;
        QTest::newRow("major beats all") << "2.0.0"
                                         << "1.99.99" << true;
        // 1.2 reads as 1.2.0, and an equal version is not newer.
        QTest::newRow("missing part is 0") << "1.2"
                                           << "1.2.0" << false;
        QTest::newRow("equal") << "1.2.3"
                               << "1.2.3" << false;
        QTest::newRow("build metadata ignored") << "2.0.0+5"
                                                << "2.0.0+4" << false;
        // Splitting at the dots first would give 1, "3+build" and 9; the middle part is no number
        // and would count as 0, making the candidate older.
        QTest::newRow("cut at + before splitting") << "1.3+build.9"
                                                   << "1.2.9" << true;
        QTest::newRow("fourth part ignored") << "1.2.3.9"
                                             << "1.2.3" << false;
        // The "x" counts as 0, so both sides are 1.0.0.
        QTest::newRow("non-number candidate part is 0") << "1.x"
                                                        << "1.0" << false;
        QTest::newRow("non-number current part is 0") << "1.0"
                                                      << "1.x" << false;
        QTest::newRow("leading zeros") << "1.02"
                                       << "1.2" << false;
        QTest::newRow("leading zeros, larger") << "1.10"
                                               << "1.09" << true;
        // The current patch is 2^64 - 1, the largest unsigned 64-bit value, and the candidate's is
        // larger still. A conversion that fails and gives 0 would call the candidate older. Both
        // have 20 digits, so length alone does not decide either.
        QTest::newRow("parts past 64 bits") << "1.2.99999999999999999999"
                                            << "1.2.18446744073709551615" << true;
        // An empty string compares as 0.0.0, here below 0.0.1 and in the next row the other way
        // round.
        QTest::newRow("empty candidate") << ""
                                         << "0.0.1" << false;
        QTest::newRow("empty current") << "0.0.1"
                                       << "" << true;
    }

    void isNewer()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, current);
        QFETCH(bool, expected);
        // The qualifier is needed: inside this class the plain name finds the slot itself.
        QCOMPARE(ombrel::isNewer(candidate, current), expected);
    }

    // What a manifest body yields to a program at version 1.2.0.
    void manifest_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expectedVersion"); // null: no update
        QTest::addColumn<QString>("expectedLink");

        const QString fallback = kSite + "#download";
        QTest::newRow("newer with link") << QByteArray("{\"version\":\"1.3.0\",\"linux\":\"https://dl.example/a.tgz\"}")
                                         << "1.3.0"
                                         << "https://dl.example/a.tgz";
        // The comparison ignores "+b7", yet the reported version keeps it. A null "notes" and an
        // unknown member do no harm.
        QTest::newRow("version kept as written")
            << QByteArray("{\"version\":\"1.10+b7\",\"notes\":null,\"other\":[1]}") << "1.10+b7" << fallback;
        QTest::newRow("newer without link") << QByteArray("{\"version\":\"1.3.0\"}") << "1.3.0" << fallback;
        QTest::newRow("link null") << QByteArray("{\"version\":\"1.3.0\",\"linux\":null}") << "1.3.0" << fallback;
        // A link that is a string but not acceptable costs only the link: the update is still
        // reported, with the download section of the site in its place.
        QTest::newRow("http link not offered")
            << QByteArray("{\"version\":\"1.3.0\",\"linux\":\"http://dl.example/a.tgz\"}") << "1.3.0" << fallback;
        QTest::newRow("script link not offered")
            << QByteArray("{\"version\":\"1.3.0\",\"linux\":\"javascript:evil\"}") << "1.3.0" << fallback;
        QTest::newRow("file link not offered")
            << QByteArray("{\"version\":\"1.3.0\",\"linux\":\"file:///etc/passwd\"}") << "1.3.0" << fallback;
        // The scheme is right but the host is empty, so a look at the scheme alone would let it
        // through.
        QTest::newRow("hostless https not offered")
            << QByteArray("{\"version\":\"1.3.0\",\"linux\":\"https:///a\"}") << "1.3.0" << fallback;
        QTest::newRow("same version") << QByteArray("{\"version\":\"1.2.0\"}") << QString() << QString();
        QTest::newRow("older version") << QByteArray("{\"version\":\"1.1.9\"}") << QString() << QString();
        // A member of the wrong type discards the whole manifest, unlike a null or an unsuitable
        // link.
        QTest::newRow("notes a number") << QByteArray("{\"version\":\"1.3.0\",\"notes\":5}") << QString() << QString();
        QTest::newRow("link a number") << QByteArray("{\"version\":\"1.3.0\",\"linux\":5}") << QString() << QString();
        // The type of "macos" counts even though the expected links here come from "linux".
        QTest::newRow("other build's link a number")
            << QByteArray("{\"version\":\"1.3.0\",\"macos\":5}") << QString() << QString();
        QTest::newRow("other build's link never offered")
            << QByteArray("{\"version\":\"1.3.0\",\"macos\":\"https://dl.example/a.dmg\"}") << "1.3.0" << fallback;
        // 1.3 without quotes is a JSON number, and it is not converted to text.
        QTest::newRow("version a number") << QByteArray("{\"version\":1.3}") << QString() << QString();
        QTest::newRow("version missing") << QByteArray("{\"macos\":\"https://dl.example/a\"}") << QString()
                                         << QString();
        QTest::newRow("array") << QByteArray("[{\"version\":\"1.3.0\"}]") << QString() << QString();
        QTest::newRow("not JSON") << QByteArray("<html>update</html>") << QString() << QString();
        QTest::newRow("empty") << QByteArray() << QString() << QString();
        // The byte 0xff cannot occur in UTF-8, so the text is refused although its JSON structure
        // is complete.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"version\":\"1.3.0\xff\"}") << QString() << QString();
        // A parser that recurses once per bracket could run out of stack here.
        QTest::newRow("nested 100000 deep") << QByteArray(100'000, '[') << QString() << QString();
        // The brackets are balanced, so this is well-formed JSON; depth alone refuses it, even in
        // an unknown member that follows a good version.
        QTest::newRow("nested object deep inside")
            << "{\"version\":\"1.3.0\",\"x\":" + QByteArray(5'000, '[') + QByteArray(5'000, ']') + "}" << QString()
            << QString();
        // A body of the largest size read, in as many members as fit (a document of it took three
        // seconds); the version given again at the end counts.
        QByteArray members = "{\"version\":\"1.3.0\",\"macos\":{\"a\":1}";
        // Base 36 keeps the names short, so more members fit. The loop stops about 64 bytes below
        // the cap, which leaves room for the 32-byte tail added below.
        for (int i = 0; members.size() < kUpdateMaxBodyBytes - 64; ++i)
            members += ",\"" + QByteArray::number(i, 36) + "\":0";
        // The last of two equal names wins for both: 1.4.0 replaces 1.3.0, and the null replaces
        // an object that would otherwise be a wrong type for "macos".
        QTest::newRow("many members") << members + ",\"version\":\"1.4.0\",\"macos\":null}"
                                      << "1.4.0" << fallback;
    }

    void manifest()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expectedVersion);
        QFETCH(QString, expectedLink);

        const std::optional<AppUpdate> update = updateFromManifest(body, kSite, QStringLiteral("1.2.0"));
        // Only a default-built QString is null, so a row has to use QString() and not "" to expect
        // no update.
        if (expectedVersion.isNull()) {
            QVERIFY(!update);
        } else {
            // QVERIFY leaves the slot on failure, so an empty optional is not dereferenced below.
            QVERIFY(update);
            QCOMPARE(update->version, expectedVersion);
            QCOMPARE(update->downloadUrl, expectedLink);
        }
    }

    void checkOverHttp()
    {
        LoopbackHttpServer server;
        QVERIFY(server.isListening());
        server.enqueue({.headers = {{"Content-Type", "application/json"}}, .body = kNewerManifest});

        const std::optional<AppUpdate> update = QCoro::waitFor(checkForUpdate(optionsFor(server)));
        // Of the two links in the manifest the "linux" one is taken.
        QCOMPARE(update, (AppUpdate{"2.0.0", "https://dl.example/ombrel-2.0.0.tar.gz"}));
        QCOMPARE(server.requests().size(), 1);
        const LoopbackHttpServer::Request& request = server.requests().first();
        QCOMPARE(request.target, QByteArray("/latest.json"));
        QCOMPARE(request.header("User-Agent"), QByteArray("ombrel"));
        QVERIFY(!request.hasHeader("Add-Padding"));
    }

    void siteAndVersionFromTheBuild()
    {
        LoopbackHttpServer server;
        // The first reply names the running version itself and must yield nothing; the second is
        // newer than any real release and has no link.
        server.enqueue({.body = "{\"version\":\"" + currentVersion().toUtf8() + "\"}"});
        server.enqueue({.body = "{\"version\":\"99999.0.0\"}"});
        // The slash at the end is deliberate: the expected link and the request target below show
        // that it is dropped and not doubled.
        qputenv("OMBREL_SITE_URL", (server.url().toString() + "/").toUtf8());

        const std::optional<AppUpdate> same = QCoro::waitFor(checkForUpdate());
        const std::optional<AppUpdate> newer = QCoro::waitFor(checkForUpdate());
        // Unset before the comparisons, because a failing one leaves the slot and later tests
        // would inherit the variable. The last check also needs it gone to see the site from the
        // build.
        qunsetenv("OMBREL_SITE_URL");

        QCOMPARE(currentVersion(), QStringLiteral(OMBREL_VERSION));
        QVERIFY(!same);
        QCOMPARE(newer, (AppUpdate{"99999.0.0", server.url().toString() + "#download"}));
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests().last().target, QByteArray("/latest.json"));
        QVERIFY(siteUrl().startsWith(u"https://"));
    }

    // Every failure yields nothing, quietly and within the limit. Limits are short here; the real
    // one is shown below.
    void failuresYieldNothing_data()
    {
        QTest::addColumn<LoopbackHttpServer::Reply>("reply");
        QTest::addColumn<bool>("serverDown");

        // The body would be a good update, so the status alone has to reject it.
        QTest::newRow("404") << LoopbackHttpServer::Reply{.status = 404, .body = kNewerManifest} << false;
        QTest::newRow("500") << LoopbackHttpServer::Reply{.status = 500, .body = kNewerManifest} << false;
        QTest::newRow("not JSON") << LoopbackHttpServer::Reply{.body = "<html></html>"} << false;
        QTest::newRow("never answers") << LoopbackHttpServer::Reply{.neverAnswer = true} << false;
        QTest::newRow("answers too late")
            << LoopbackHttpServer::Reply{.body = kNewerManifest, .delay = 1000ms} << false;
        // The manifest has 126 bytes; one every 20 ms takes about 2.5 s, far past the 400 ms
        // limit, with no long silence in between.
        QTest::newRow("trickles past the limit")
            << LoopbackHttpServer::Reply{.body = kNewerManifest, .trickleEvery = 20ms} << false;
        QTest::newRow("100 MB body") << LoopbackHttpServer::Reply{.generatedBodyBytes = 100'000'000} << false;
        QTest::newRow("no server") << LoopbackHttpServer::Reply{} << true;
    }

    void failuresYieldNothing()
    {
        QFETCH(LoopbackHttpServer::Reply, reply);
        QFETCH(bool, serverDown);

        LoopbackHttpServer server;
        server.enqueue(reply);
        UpdateCheckOptions options = optionsFor(server);
        options.timeout = 400ms;
        if (serverDown) {
            // Listening gets a free port from the system. The server closes at the end of this
            // block, so nothing accepts connections there when the check runs.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            options.site = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        }

        QElapsedTimer clock;
        clock.start();
        const std::optional<AppUpdate> update = QCoro::waitFor(checkForUpdate(options));
        QVERIFY(!update);
        // 400 ms for the limit and the rest as slack for a busy machine. The reply delayed by 1000
        // ms could still arrive within this bound; the check for no update above catches that one.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        // Far below the 100,000,000 bytes on offer, with room for what socket buffers take in
        // before the connection closes.
        QVERIFY2(server.bodyBytesSent() < 32 * 1024 * 1024, qPrintable(QString::number(server.bodyBytesSent())));
    }

    // The real 6-second limit covers the whole request: a server that sends its headers at once and
    // then one byte every 100 ms (never silent for long) is cut off after 6 s.
    void realLimitCoversTheWholeRequest()
    {
        LoopbackHttpServer server;
        // Spaces after the JSON keep it valid. The 166 bytes would take about 16.6 s, so only the
        // limit can end the request near 6 s.
        server.enqueue({.body = kNewerManifest + QByteArray(40, ' '), .trickleEvery = 100ms});
        const UpdateCheckOptions options = optionsFor(server);
        // Fails if the default changes, since the bounds below are written for 6 s.
        QCOMPARE(options.timeout, 6000ms);

        QElapsedTimer clock;
        clock.start();
        const std::optional<AppUpdate> update = QCoro::waitFor(checkForUpdate(options));
        const qint64 elapsed = clock.elapsed();

        QVERIFY(!update);
        QVERIFY2(elapsed >= 6000 && elapsed < 7000, qPrintable(QString::number(elapsed)));
        QVERIFY(server.bodyBytesSent() > 40); // it kept sending until cut off
    }

    // Header lines that never end yield nothing within the real 6-second limit, the clean-up after
    // the check included: one line every 50 ms (never silent for long) at the limit, like a trickled
    // body; a flood once the headers pass their cap, long before the limit, so memory stays bounded.
    void endlessHeadersYieldNothing_data()
    {
        QTest::addColumn<int>("lineEveryMs");
        QTest::addColumn<qint64>("minElapsedMs");
        QTest::addColumn<qint64>("maxElapsedMs");

        // The upper bound leaves 2 s beyond the limit for the clean-up.
        QTest::newRow("a line every 50 ms") << 50 << qint64(6000) << qint64(8000);
        QTest::newRow("as fast as read") << 0 << qint64(0) << qint64(3000);
    }

    void endlessHeadersYieldNothing()
    {
        QFETCH(int, lineEveryMs);
        QFETCH(qint64, minElapsedMs);
        QFETCH(qint64, maxElapsedMs);

        LoopbackHttpServer server;
        server.enqueue({.endlessHeaders = true, .headerLineEvery = std::chrono::milliseconds(lineEveryMs)});
        const UpdateCheckOptions options = optionsFor(server);
        QCOMPARE(options.timeout, 6000ms);

        QElapsedTimer clock;
        clock.start();
        const std::optional<AppUpdate> update = QCoro::waitFor(checkForUpdate(options));
        // Objects handed to deleteLater are destroyed here, so the time this takes counts in the
        // measurement.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const qint64 elapsed = clock.elapsed();

        QVERIFY(!update);
        QVERIFY2(elapsed >= minElapsedMs && elapsed < maxElapsedMs, qPrintable(QString::number(elapsed)));
        QVERIFY(server.headerBytesSent() > 100 * 100); // it kept sending until cut off
        QVERIFY2(server.headerBytesSent() < 32 * 1024 * 1024, qPrintable(QString::number(server.headerBytesSent())));
    }
};

// Runs the slots under a QCoreApplication, which gives the event loop that networking needs
// without a display.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
