/*
 * Checks the breached-password look-up at three levels: reading one range answer, one look-up over
 * HTTP, and the check of a whole entry list with its counts written back. The HTTP tests reach a
 * loopback server, or a closed local port, and the server gets its handler or queued reply before
 * the look-up starts. run() turns the end of a task into a value and an exception pointer, and
 * describe() turns that pointer into text, so success and failure are both compared as strings. A
 * slot with a _data twin runs once per row, and those that need a server make a new one for each
 * row.
 */
#include "core/base/errors.h"
#include "core/net/breach_check.h"
#include "tests/support/loopback_http_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <exception>
#include <memory>

using namespace ombrel;
using namespace std::chrono_literals;
using test::LoopbackHttpServer;

// failures_data() has a column of whole replies, and QTest can store and fetch a column type only
// if the meta-type system knows it.
Q_DECLARE_METATYPE(LoopbackHttpServer::Reply)

namespace {

// Runs a task to its end on a nested event loop. The exception it ends with comes back as a value,
// because QCoro::waitFor would wait forever for a task that throws.
template <typename T>
std::pair<T, std::exception_ptr> run(QCoro::Task<T> task)
{
    // The task is a parameter and not a capture: a coroutine moves its parameters into its own
    // frame, while captures stay in the lambda object and live only as long as that does.
    const auto capture = [](QCoro::Task<T> inner) -> QCoro::Task<std::pair<T, std::exception_ptr>> {
        std::exception_ptr error;
        try {
            co_return std::pair<T, std::exception_ptr>{co_await inner, nullptr};
        } catch (...) {
            // The pointer keeps the exception object alive after the handler is left, so that
            // describe() can rethrow it later.
            error = std::current_exception();
        }
        // A failed task still has to give a T, so T must be default-constructible. For a count
        // this is 0, which looks like a real answer; look at the error before using the value.
        co_return std::pair<T, std::exception_ptr>{T{}, error};
    };
    return QCoro::waitFor(capture(std::move(task)));
}

// "HttpError: HTTP 429", "NetworkError: ...", "FormatError: ...", or "" for no error.
QString describe(const std::exception_ptr& error)
{
    // rethrow_exception() must not be given a null pointer, so success is answered first.
    if (!error) {
        return {};
    }
    // Rethrowing gives the exception its type back, and the handlers are tried from the top. The
    // one for std::exception stays last, because a base class placed earlier would catch the
    // classes derived from it.
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        return QStringLiteral("HttpError: ") + QString::fromStdString(e.what());
    } catch (const NetworkError& e) {
        return QStringLiteral("NetworkError: ") + QString::fromStdString(e.what());
    } catch (const FormatError& e) {
        return QStringLiteral("FormatError: ") + QString::fromStdString(e.what());
    } catch (const std::exception& e) {
        return QStringLiteral("other: ") + QString::fromStdString(e.what());
    }
}

// Gives 40 upper-case hex digits. The tests split them into a prefix of 5 and a suffix of 35, and
// rangeService() compares upper case only.
QByteArray sha1Upper(const QString& password)
{
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1).toHex().toUpper();
}

// A range service that knows the given passwords: answers every prefix with the suffixes of those
// passwords under it, mixed with padding rows of count 0, using the line end given.
LoopbackHttpServer::Handler rangeService(QHash<QString, qint64> known, QByteArray lineEnd = "\r\n")
{
    // Both values are copied into the handler, since the server calls it long after rangeService()
    // has returned.
    return [known, lineEnd](const LoopbackHttpServer::Request& request) {
        // Taking what follows the last slash makes the service work under any path: /range/5BAA6
        // and /mirror/range/5BAA6 both give 5BAA6.
        const QByteArray prefix = request.target.mid(request.target.lastIndexOf('/') + 1);
        QByteArray body = "0018A45C4D1DEF81644B54AB7F969B88D65:0" + lineEnd;
        for (auto it = known.cbegin(); it != known.cend(); ++it) {
            const QByteArray hash = sha1Upper(it.key());
            if (hash.startsWith(prefix)) {
                body += hash.mid(5) + ':' + QByteArray::number(it.value()) + lineEnd;
            }
        }
        body += "FFFFF3E0AB1F1E3E6F3D7D4C4B8F90A2D1C:0";
        return LoopbackHttpServer::Reply{.headers = {{"Content-Type", "text/plain"}}, .body = body};
    };
}

// The fixed creation time keeps entries independent of the real clock. Without breachCount the
// entry has no count at all, which the tests tell apart from a count of 0.
Entry entry(const QString& title, const QString& password, std::optional<qint64> breachCount = std::nullopt)
{
    return Entry::Builder(Entry::create(1'700'000'000'000'000))
        .title(title)
        .password(password)
        .breachCount(breachCount)
        .build();
}

// Changes only the address. The time limit keeps its default, which endlessHeadersEndTheCheck()
// relies on.
PwnedOptions optionsFor(const LoopbackHttpServer& server)
{
    PwnedOptions options;
    options.baseUrl = server.url();
    return options;
}

} // namespace

// Holds no members, so no slot depends on what another one left behind in the object.
class TestBreachCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rangeAnswer_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QVariant>("expected"); // qint64 count, or the error text

        // Must stay the same text as the suffix in rangeAnswer(), or the rows meant to match would
        // match nothing.
        const QString s = QStringLiteral("1E4C9B93F3F0682250B6CF8331B7EE68FD8");
        const QString other = QStringLiteral("0018A45C4D1DEF81644B54AB7F969B88D65");
        QTest::newRow("match among rows")
            << other + ":3\n" + s + ":9545824\nFFFFF3E0AB1F1E3E6F3D7D4C4B8F90A2D1C:1" << QVariant(qint64(9545824));
        QTest::newRow("CRLF line ends") << other + ":3\r\n" + s + ":42\r\n" << QVariant(qint64(42));
        QTest::newRow("CR line ends") << other + ":3\r" + s + ":42\r" << QVariant(qint64(42));
        // A row with count 0 gives 0, the same answer as when no row matches, so padding needs no
        // special result.
        QTest::newRow("padding row with count 0") << s + ":0\n" + other + ":7" << QVariant(qint64(0));
        QTest::newRow("no matching row") << other + ":3\n" << QVariant(qint64(0));
        QTest::newRow("empty body") << QString() << QVariant(qint64(0));
        QTest::newRow("lower-case suffix does not match") << s.toLower() + ":5" << QVariant(qint64(0));
        QTest::newRow("blank before suffix does not match") << " " + s + ":5" << QVariant(qint64(0));
        // A malformed row must not end the search: the first row splits into three parts and is
        // passed over, and the second gives 6.
        QTest::newRow("row with extra colon skipped") << s + ":5:1\n" + s + ":6" << QVariant(qint64(6));
        QTest::newRow("row without colon skipped") << s + "\n" + s + ":6" << QVariant(qint64(6));
        QTest::newRow("count trimmed") << s + ": \t12 " << QVariant(qint64(12));
        // The word "many" does no harm under another suffix, but under the wanted one it is an
        // error, as the next row shows.
        QTest::newRow("bad count in another row ignored") << other + ":many\n" + s + ":2" << QVariant(qint64(2));
        QTest::newRow("count not a number") << s + ":many" << QVariant(QStringLiteral("Invalid breach count"));
        QTest::newRow("count empty") << s + ":" << QVariant(QStringLiteral("Invalid breach count"));
        QTest::newRow("count negative") << s + ":-1" << QVariant(QStringLiteral("Invalid breach count"));
        // The number is about 10^20 and the largest unsigned 64-bit value about 1.8 × 10^19, so it
        // must be reported and not wrapped or cut to some other count.
        QTest::newRow("count past 64 bits")
            << s + ":99999999999999999999" << QVariant(QStringLiteral("Invalid breach count"));
    }

    void rangeAnswer()
    {
        QFETCH(QString, body);
        QFETCH(QVariant, expected);
        const QString suffix = QStringLiteral("1E4C9B93F3F0682250B6CF8331B7EE68FD8");
        // The type inside the variant tells the two kinds of row apart. Counts therefore have to
        // be wrapped in qint64(): a plain int 42 would have another type and be taken for an error
        // text.
        if (expected.typeId() == QMetaType::LongLong) {
            QCOMPARE(countInRangeAnswer(body, suffix), expected.toLongLong());
        } else {
            try {
                (void)countInRangeAnswer(body, suffix);
                // Reached only if the call above returned a count where the row expects an error.
                QFAIL("no FormatError");
            } catch (const FormatError& e) {
                QCOMPARE(QString::fromStdString(e.what()), expected.toString());
            }
        }
    }

    // The request carries only the 5-digit prefix and the two fixed headers; the answer is read in
    // the charset the server names.
    void lookupOverHttp_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("expectedTarget");
        QTest::addColumn<QByteArray>("charset");

        // The literal prefix checks the hash without help from sha1Upper(). The next row does use
        // that helper, so what it adds is that the characters are hashed as UTF-8.
        QTest::newRow("known SHA-1") << QStringLiteral("password") << QByteArray("/range/5BAA6") << QByteArray();
        QTest::newRow("non-ASCII hashed as UTF-8")
            << QStringLiteral("kata sandi ñ 🔑") << "/range/" + sha1Upper(QStringLiteral("kata sandi ñ 🔑")).left(5)
            << QByteArray();
        QTest::newRow("UTF-16 answer") << QStringLiteral("password") << QByteArray("/range/5BAA6")
                                       << QByteArray("utf-16le");
    }

    void lookupOverHttp()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, expectedTarget);
        QFETCH(QByteArray, charset);

        LoopbackHttpServer server;
        QVERIFY(server.isListening());
        const auto service = rangeService({{password, 77}, {QStringLiteral("other"), 5}});
        // Capturing by reference is enough here: service and charset live until the slot ends, and
        // run() returns only when the look-up is over.
        server.setHandler([&](const LoopbackHttpServer::Request& request) {
            LoopbackHttpServer::Reply reply = service(request);
            // The body holds plain ASCII, which becomes two bytes per character in utf-16le. The
            // suffix can then be found only if the answer is decoded by the charset named in
            // Content-Type.
            if (!charset.isEmpty()) {
                QStringEncoder encoder(charset.constData());
                reply.body = encoder.encode(QString::fromLatin1(reply.body));
                reply.headers = {{"Content-Type", "text/plain; charset=" + charset}};
            }
            return reply;
        });

        const auto [count, error] = run(pwnedCount(password, optionsFor(server)));
        QCOMPARE(describe(error), QString());
        QCOMPARE(count, qint64(77));

        QCOMPARE(server.requests().size(), 1);
        const LoopbackHttpServer::Request& request = server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, expectedTarget);
        QCOMPARE(request.header("Add-Padding"), QByteArray("true"));
        QCOMPARE(request.header("User-Agent"), QByteArray("ombrel-macos"));
        // Neither the suffix nor the password leaves the machine.
        const QByteArray suffix = sha1Upper(password).mid(5);
        for (const auto& [name, value] : request.headers) {
            QVERIFY(!value.contains(suffix) && !value.contains(password.toUtf8()));
        }
        QVERIFY(!request.target.contains(suffix));
    }

    void baseUrlComesFromEnvironment()
    {
        LoopbackHttpServer server;
        server.setHandler(rangeService({{QStringLiteral("password"), 3}}));
        // The slash at the end is part of the test: joined with the range path it must give
        // /mirror/range/5BAA6, without a double slash.
        qputenv("OMBREL_PWNED_URL", (server.url().toString() + "/mirror/").toUtf8());
        const auto [count, error] = run(pwnedCount(QStringLiteral("password")));
        // Unset before the first check, because a failing QCOMPARE leaves the slot at once and the
        // variable would then stay set for the tests that follow.
        qunsetenv("OMBREL_PWNED_URL");

        QCOMPARE(describe(error), QString());
        QCOMPARE(count, qint64(3));
        QCOMPARE(server.requests().first().target, QByteArray("/mirror/range/5BAA6"));
        // With the variable gone the default address must be back, so the value from the call
        // above may not be remembered.
        QCOMPARE(pwnedBaseUrl(), QUrl(QStringLiteral("https://api.pwnedpasswords.com")));
    }

    // Every way a look-up can fail ends it with an error, and within its time limit.
    void failures_data()
    {
        QTest::addColumn<LoopbackHttpServer::Reply>("reply");
        QTest::addColumn<QString>("expectedError"); // the error's start
        QTest::addColumn<int>("timeoutMs");

        QTest::newRow("429") << LoopbackHttpServer::Reply{.status = 429, .body = "slow down"}
                             << QStringLiteral("HttpError: HTTP 429") << 5000;
        QTest::newRow("500") << LoopbackHttpServer::Reply{.status = 500} << QStringLiteral("HttpError: HTTP 500")
                             << 5000;
        // The status has to win over the size: this body alone would give "Response too large", as
        // in the last row.
        QTest::newRow("404 with huge body")
            << LoopbackHttpServer::Reply{.status = 404, .generatedBodyBytes = 100'000'000}
            << QStringLiteral("HttpError: HTTP 404") << 5000;
        QTest::newRow("never answers") << LoopbackHttpServer::Reply{.neverAnswer = true}
                                       << QStringLiteral("NetworkError: Request timed out") << 400;
        // Something arrives every 20 ms, so a limit that counts only silence would never strike.
        // The 400 ms must run over the whole transfer.
        QTest::newRow("trickles past the limit")
            << LoopbackHttpServer::Reply{.body = QByteArray(200, 'A'), .trickleEvery = 20ms}
            << QStringLiteral("NetworkError: Request timed out") << 400;
        QTest::newRow("100 MB answer") << LoopbackHttpServer::Reply{.generatedBodyBytes = 100'000'000}
                                       << QStringLiteral("FormatError: Response too large") << 5000;
    }

    void failures()
    {
        QFETCH(LoopbackHttpServer::Reply, reply);
        QFETCH(QString, expectedError);
        QFETCH(int, timeoutMs);

        LoopbackHttpServer server;
        server.enqueue(reply);
        PwnedOptions options = optionsFor(server);
        options.timeout = std::chrono::milliseconds(timeoutMs);

        QElapsedTimer clock;
        clock.start();
        const auto [count, error] = run(pwnedCount(QStringLiteral("password"), options));
        const qint64 elapsed = clock.elapsed();

        QVERIFY2(describe(error).startsWith(expectedError), qPrintable(describe(error)));
        // The margin is added to the row's own limit: a row with 400 ms must end before 1900 ms,
        // one with 5000 ms before 6500 ms.
        QVERIFY2(elapsed < timeoutMs + 1500, qPrintable(QString::number(elapsed)));
        // Only a time-out has a lower bound. Ending sooner would mean that something other than
        // the limit stopped the look-up, while the other errors may come at once.
        if (expectedError.endsWith(u"timed out")) {
            QVERIFY2(elapsed >= timeoutMs, qPrintable(QString::number(elapsed)));
        }
        // A huge answer is aborted as it arrives, not read to the end.
        QVERIFY2(server.bodyBytesSent() < 32 * 1024 * 1024, qPrintable(QString::number(server.bodyBytesSent())));
    }

    // Header lines that never end stop the whole check with a network error within the real limit,
    // the clean-up after it included: one line every 50 ms at the time limit, a flood once the
    // headers pass their cap (long before the limit).
    void endlessHeadersEndTheCheck_data()
    {
        QTest::addColumn<int>("lineEveryMs");
        QTest::addColumn<QString>("expectedError"); // the error's start
        QTest::addColumn<qint64>("minElapsedMs");
        QTest::addColumn<qint64>("maxElapsedMs");

        // This is the real limit and not a shortened one, so the first row takes at least that
        // long to run.
        const qint64 limit = kPwnedTimeout.count();
        QTest::newRow("a line every 50 ms")
            << 50 << QStringLiteral("NetworkError: Request timed out") << limit << limit + 2000;
        // Only the kind of error is fixed here; the text after the colon is left open.
        QTest::newRow("as fast as read") << 0 << QStringLiteral("NetworkError: ") << qint64(0) << qint64(3000);
    }

    void endlessHeadersEndTheCheck()
    {
        QFETCH(int, lineEveryMs);
        QFETCH(QString, expectedError);
        QFETCH(qint64, minElapsedMs);
        QFETCH(qint64, maxElapsedMs);

        LoopbackHttpServer server;
        server.enqueue({.endlessHeaders = true, .headerLineEvery = std::chrono::milliseconds(lineEveryMs)});
        const PwnedOptions options = optionsFor(server);
        QCOMPARE(options.timeout, kPwnedTimeout);

        QElapsedTimer clock;
        clock.start();
        // The namespace has to be written out in this class, because its slot lookUpBreaches()
        // hides the free function of that name. The empty last argument means a check without
        // progress reports.
        const auto [counts, error] = run(ombrel::lookUpBreaches({entry("a", "password")}, pwnedLookup(options), {}));
        // Objects handed to deleteLater() are destroyed here and now, so the time their
        // destruction takes counts in the elapsed time read next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const qint64 elapsed = clock.elapsed();

        QVERIFY2(describe(error).startsWith(expectedError), qPrintable(describe(error)));
        QVERIFY(counts.isEmpty());
        QVERIFY2(elapsed >= minElapsedMs && elapsed < maxElapsedMs, qPrintable(QString::number(elapsed)));
        QVERIFY2(server.headerBytesSent() < 32 * 1024 * 1024, qPrintable(QString::number(server.headerBytesSent())));
    }

    void connectionRefusedIsNetworkError()
    {
        // Listening for a moment yields a port number, and after close() nothing accepts
        // connections there. The port has to be read before closing, since serverPort() gives 0 on
        // a server that does not listen.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        PwnedOptions options;
        options.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
        closed.close();

        const auto [count, error] = run(pwnedCount(QStringLiteral("password"), options));
        QVERIFY2(describe(error).startsWith(u"NetworkError: "), qPrintable(describe(error)));
    }

    // Distinct non-empty passwords only, in order of first occurrence, strictly one after another.
    void lookUpBreaches_data()
    {
        QTest::addColumn<QStringList>("passwords");
        QTest::addColumn<QStringList>("expectedLookups");

        QTest::newRow("duplicates and empty") << QStringList{"x", "", "y", "x", "z", "y"} << QStringList{"x", "y", "z"};
        QTest::newRow("case matters") << QStringList{"abc", "ABC"} << QStringList{"abc", "ABC"};
        QTest::newRow("only empty passwords") << QStringList{"", ""} << QStringList{};
        QTest::newRow("no entries") << QStringList{} << QStringList{};
    }

    void lookUpBreaches()
    {
        QFETCH(QStringList, passwords);
        QFETCH(QStringList, expectedLookups);

        // Shared by the look-ups, the progress callback and the checks after the run; the shared
        // pointer keeps it alive for whichever of them lasts longest.
        struct State {
            QStringList asked;
            int inFlight = 0;
            int maxInFlight = 0;
            QList<std::pair<int, int>> progress;
        };
        const auto state = std::make_shared<State>();
        const auto slowLookup = [](std::shared_ptr<State> s, QString password) -> QCoro::Task<qint64> {
            s->asked.append(password);
            // Counted before the wait, so a second look-up started while this one is suspended
            // would raise maxInFlight to 2.
            s->maxInFlight = std::max(s->maxInFlight, ++s->inFlight);
            // The timer forces a real suspension. A look-up that finished at once could never
            // overlap with another, and the test would prove nothing about their order.
            QTimer timer;
            timer.start(5ms);
            co_await timer;
            --s->inFlight;
            co_return qint64(password.size());
        };

        QList<Entry> entries;
        for (const QString& password : passwords) {
            entries.append(entry(QStringLiteral("t"), password));
        }
        // The lambda passed in is no coroutine itself. It starts one and hands over the state as
        // an argument, so nothing depends on the lambda's captures after the first suspension.
        const auto [counts, error] = run(ombrel::lookUpBreaches(
            entries, [state, slowLookup](QString p, std::stop_token) { return slowLookup(state, std::move(p)); },
            [state](int done, int total) {
                state->progress.append({done, total});
            }));

        QCOMPARE(describe(error), QString());
        QCOMPARE(state->asked, expectedLookups);
        // Not an exact 1, because the rows without any look-up leave it at 0.
        QVERIFY(state->maxInFlight <= 1);
        QList<std::pair<int, int>> expectedProgress;
        // One report follows each look-up, and the total counts look-ups, not entries: the first
        // row has six entries and expects {1, 3}, {2, 3}, {3, 3}.
        for (int i = 1; i <= expectedLookups.size(); ++i) {
            expectedProgress.append({i, int(expectedLookups.size())});
        }
        QCOMPARE(state->progress, expectedProgress);
        QCOMPARE(counts.size(), expectedLookups.size());
        for (const QString& password : expectedLookups) {
            // The default of -1 tells a password missing from the result from one with a count of
            // 0.
            QCOMPARE(counts.value(password, -1), qint64(password.size()));
        }
    }

    // The whole check against a range service: one request per distinct password over one kept-alive
    // connection, and every entry with that password gets its count.
    void checkAgainstService()
    {
        LoopbackHttpServer server;
        server.setHandler(rangeService({{QStringLiteral("hunter2"), 17}, {QStringLiteral("old"), 0}}, "\n"));
        // The second entry starts with an outdated 4 and must drop to 0. The last has no password,
        // so it must stay without a count.
        const QList<Entry> entries{entry("a", "hunter2"), entry("b", "old", 4), entry("c", "hunter2"), entry("d", "")};

        const auto [counts, error] = run(ombrel::lookUpBreaches(entries, pwnedLookup(optionsFor(server)), {}));
        QCOMPARE(describe(error), QString());
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.connectionsAccepted(), 1);

        const BreachUpdate update = applyBreachCounts(entries, counts);
        QVERIFY(update.changed);
        QList<std::optional<qint64>> got;
        for (const Entry& e : update.entries) {
            got.append(e.breachCount());
        }
        // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
        // commas inside the braces.
        QCOMPARE(got, (QList<std::optional<qint64>>{17, 0, 17, std::nullopt}));
    }

    // The first failing look-up ends the check with its error; later passwords are not asked.
    void failedLookupEndsCheck()
    {
        LoopbackHttpServer server;
        const auto service = rangeService({{QStringLiteral("a"), 1}});
        // An empty request has an empty prefix, which every hash starts with, so the service
        // returns the row for "a" with count 1. That gives a ready reply to queue ahead of the
        // 429.
        server.enqueue(service({}));
        server.enqueue({.status = 429});
        QList<std::pair<int, int>> progress;

        const auto [counts, error] =
            run(ombrel::lookUpBreaches({entry("1", "a"), entry("2", "b"), entry("3", "c")},
                                       pwnedLookup(optionsFor(server)), [&progress](int done, int total) {
                                           progress.append({done, total});
                                       }));

        QCOMPARE(describe(error), QStringLiteral("HttpError: HTTP 429"));
        QCOMPARE(server.requests().size(), 2);
        // Only the look-up that succeeded is reported, while the total still names all three
        // passwords.
        QCOMPARE(progress, (QList<std::pair<int, int>>{{1, 3}}));
    }

    // Counts land on the list as it is at the end: entries added meanwhile get a count only when their
    // password was looked up; nothing but breachCount changes.
    void applyToChangedList()
    {
        const BreachCounts counts{{QStringLiteral("x"), 5}, {QStringLiteral("y"), 0}};
        const Entry stillX = entry("still x", "x");
        const Entry clearedY = entry("cleared y", "y", 9);
        const Entry addedWithX = entry("added with x", "x");
        const Entry addedWithNew = entry("added with new", "new", 2);
        const Entry empty = entry("empty", "");
        const QList<Entry> before{stillX, clearedY, addedWithX, addedWithNew, empty};

        const BreachUpdate update = applyBreachCounts(before, counts);
        QVERIFY(update.changed);
        QCOMPARE(update.entries.size(), before.size());
        // The 2 stays because "new" is not among the counts. The second entry goes from 9 to 0,
        // since a count of 0 is a result and not a missing one.
        const QList<std::optional<qint64>> expected{5, 0, 5, 2, std::nullopt};
        for (qsizetype i = 0; i < before.size(); ++i) {
            // The count is checked first. Then the old count is put back, and the entry must equal
            // the one before, so a change in any other compared field would show.
            QCOMPARE(update.entries[i].breachCount(), expected[i]);
            // ids, times, history untouched
            QCOMPARE(update.entries[i].withBreachCount(before[i].breachCount()), before[i]);
        }

        // Applying the same counts again alters nothing, and neither does an empty set of counts;
        // changed must be false for both.
        QVERIFY(!applyBreachCounts(update.entries, counts).changed);
        QVERIFY(!applyBreachCounts(before, {}).changed);
    }
};

// Sockets and timers need an event loop but no GUI. The include below brings in the meta-object
// code, which a Q_OBJECT class defined in a .cpp file needs.
QTEST_GUILESS_MAIN(TestBreachCheck)
#include "tst_breach_check.moc"
