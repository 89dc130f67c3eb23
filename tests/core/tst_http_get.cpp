/*
 * Checks httpGet from the outside: a loopback server plays scripted answers and the tests look at
 * what the caller gets back and at what the server saw. Each test sets up its replies first, by
 * queue or handler, and then calls get(), which blocks on a nested event loop and turns the result
 * or the exception into a plain Outcome. Most tests pass a null client and so use one connection
 * per request; those about reuse pass an HttpClient and count connections on both sides. The TLS
 * tests change the process-wide default SSL configuration and put it back before they end.
 */
#include "core/base/errors.h"
#include "core/net/http_client.h"
#include "core/net/http_get.h"
#include "tests/support/loopback_http_server.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QTest>

#include <exception>

using namespace ombrel;
using namespace std::chrono_literals;
using test::LoopbackHttpServer;

// Lets a Reply travel through the QTest data tables, which store their cells as QVariant. The
// macro specialises a Qt template, so it has to stand at global scope, outside the namespaces
// below.
Q_DECLARE_METATYPE(LoopbackHttpServer::Reply)

namespace {

// Holds either a response or an error text. On failure the response is default-constructed, so its
// body is empty; an empty error means the request succeeded.
struct Outcome {
    HttpGetResponse response;
    QString error; // "HttpError: HTTP 404", "NetworkError: ...", "FormatError: ...", or "" for none
};

// Runs one GET to its end on a nested event loop; the exception it ends with comes back as text.
Outcome get(HttpClient* client, QUrl url, qint64 maxHeaderBytes = kHttpMaxHeaderBytes)
{
    HttpGetRequest request;
    request.url = std::move(url);
    request.headers = {{"User-Agent", "ombrel"}};
    request.timeout = 5s;
    // The cap is 1,048,576 bytes. The two "past the cap" rows in answersNotTaken_data are built
    // against it, so raising it past 2,000,000 would make them stop testing the cap.
    request.maxBodyBytes = 1024 * 1024;
    request.maxHeaderBytes = maxHeaderBytes;
    // The task is named before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
    const auto capture = [](HttpClient* c, HttpGetRequest r) -> QCoro::Task<Outcome> {
        // Client and request come in as parameters, not captures: a coroutine copies its
        // parameters into its own frame, while captures stay in the lambda object. An exception of
        // a type not listed below leaves the task and is rethrown by waitFor into the test.
        try {
            QCoro::Task<HttpGetResponse> task = httpGet(c, std::move(r));
            HttpGetResponse response = co_await std::move(task);
            co_return Outcome{std::move(response), QString()};
        } catch (const HttpError& e) {
            co_return Outcome{{}, QStringLiteral("HttpError: ") + QString::fromUtf8(e.what())};
        } catch (const NetworkError& e) {
            co_return Outcome{{}, QStringLiteral("NetworkError: ") + QString::fromUtf8(e.what())};
        } catch (const FormatError& e) {
            co_return Outcome{{}, QStringLiteral("FormatError: ") + QString::fromUtf8(e.what())};
        }
    };
    // Spins an event loop until the task is done, so nothing after the call to get() can still
    // influence the answer; replies have to be set up before it.
    return QCoro::waitFor(capture(client, std::move(request)));
}

// Joins as text and lets QUrl parse the result, so the path may carry escapes, a query and a
// fragment. It must start with a slash, or it would run into the port number.
QUrl at(const LoopbackHttpServer& server, const QString& path)
{
    return QUrl(server.url().toString() + path);
}

// The location goes into the header as given, which lets callers test both relative targets such
// as "next?q=1" and absolute URLs.
LoopbackHttpServer::Reply redirectTo(const QByteArray& location, int status = 302)
{
    return {.status = status, .headers = {{"Location", location}}};
}

} // namespace

// QTest calls each private slot as a test and runs it once per row of the slot with the same name
// plus "_data", if there is one. The tests build their own servers and clients, so no connection
// or queued reply passes from one row to the next.
class TestHttpGet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestCarriesHostTargetAndOwnHeaders()
    {
        LoopbackHttpServer server;
        server.enqueue({.headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .body = "hello"});

        // The target carries an escaped blank, an escaped two-byte character and a fragment. The
        // escapes must reach the server unchanged, and the fragment must not be sent at all.
        const Outcome outcome = get(nullptr, at(server, QStringLiteral("/a%20b/c?x=1&y=%C3%A9#fragment")));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.response.body, QByteArray("hello"));
        QCOMPARE(outcome.response.contentType, QByteArray("text/plain; charset=utf-8"));

        const LoopbackHttpServer::Request& request = server.requests().at(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/a%20b/c?x=1&y=%C3%A9"));
        // The port belongs in Host because the server does not listen on the default port of its
        // scheme.
        QCOMPARE(request.header("Host"), "127.0.0.1:" + QByteArray::number(server.url().port()));
        QCOMPARE(request.header("User-Agent"), QByteArray("ombrel"));
        // Asks for an uncompressed body; the "gzip body" row of answersNotTaken_data shows that a
        // compressed one is refused, not decoded.
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
        // Without a client nobody would reuse the connection.
        QCOMPARE(request.header("Connection"), QByteArray("close"));
    }

    // The ways a body can be framed all yield the same bytes.
    void bodyFraming_data()
    {
        QTest::addColumn<LoopbackHttpServer::Reply>("reply");
        QTest::addColumn<QByteArray>("expectedBody");

        QTest::newRow("content length") << LoopbackHttpServer::Reply{.body = "0123456789"} << QByteArray("0123456789");
        QTest::newRow("empty") << LoopbackHttpServer::Reply{} << QByteArray();
        // Chunk sizes are hexadecimal: 4 covers "0123" and a covers the ten bytes "456789abcd", 14
        // in all. The extension after the semicolon and the X-Sum trailer after the zero chunk
        // must be skipped and not end up in the body.
        QTest::newRow("chunked, extension and trailer")
            << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "chunked"}},
                                         .body = "4\r\n0123\r\na;name=value\r\n456789abcd\r\n0\r\nX-Sum: 1\r\n\r\n"}
            << QByteArray("0123456789abcd");
        // The body arrives spread over time, so a size line or a line end may be split between two
        // reads. The decoder has to keep its place from one read to the next.
        QTest::newRow("chunked, trickled") << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "chunked"}},
                                                                        .body = "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
                                                                        .trickleEvery = 2ms}
                                           << QByteArray("abcde");
        // Here the close marks the end of the body. Compare "closed before the body ends" in
        // answersNotTaken_data, where an announced length turns the same close into an error.
        QTest::newRow("until the server closes")
            << LoopbackHttpServer::Reply{.body = "to the end", .closeAfterBody = true} << QByteArray("to the end");
        // The interim answer has no body; what the server sends after it is the final answer.
        QTest::newRow("100 Continue before the answer")
            << LoopbackHttpServer::Reply{.status = 100,
                                         .body = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                                         .closeAfterBody = true}
            << QByteArray("ok");
    }

    // Runs each framing over a fresh connection; a body that is cut, padded or still holds framing
    // bytes fails the last comparison.
    void bodyFraming()
    {
        QFETCH(LoopbackHttpServer::Reply, reply);
        QFETCH(QByteArray, expectedBody);
        LoopbackHttpServer server;
        server.enqueue(reply);

        const Outcome outcome = get(nullptr, at(server, QStringLiteral("/")));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.response.body, expectedBody);
    }

    // Answers this client does not take end with a NetworkError (or the status as HttpError) rather
    // than a wrong body.
    void answersNotTaken_data()
    {
        QTest::addColumn<LoopbackHttpServer::Reply>("reply");
        QTest::addColumn<QString>("expectedError");

        QTest::newRow("404") << LoopbackHttpServer::Reply{.status = 404, .body = "no"}
                             << QStringLiteral("HttpError: HTTP 404");
        QTest::newRow("gzip body") << LoopbackHttpServer::Reply{.headers = {{"Content-Encoding", "gzip"}}, .body = "x"}
                                   << QStringLiteral("NetworkError: Unsupported content coding");
        // The body is valid chunked data, so the refusal can come only from the gzip coding listed
        // before chunked.
        QTest::newRow("gzip transfer coding")
            << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "gzip, chunked"}}, .body = "0\r\n\r\n"}
            << QStringLiteral("NetworkError: Unsupported transfer coding");
        // "zz" has no hexadecimal digit, so the size of the chunk cannot be known.
        QTest::newRow("bad chunk size") << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "chunked"}},
                                                                     .body = "zz\r\nab\r\n0\r\n\r\n"}
                                        << QStringLiteral("NetworkError: Malformed HTTP answer");
        // The size line announces two bytes, "ab"; then "cd" stands where the line end must be.
        QTest::newRow("chunk without its line end")
            << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "chunked"}},
                                         .body = "2\r\nabcd\r\n0\r\n\r\n"}
            << QStringLiteral("NetworkError: Malformed HTTP answer");
        // With lengths 2 and 3 the body could be "ab" or "abc". Picking one would be a guess, so
        // the answer is refused.
        QTest::newRow("two different lengths")
            << LoopbackHttpServer::Reply{.headers = {{"Content-Length", "2"}, {"Content-Length", "3"}}, .body = "abc"}
            << QStringLiteral("NetworkError: Malformed HTTP answer");
        QTest::newRow("length not a number")
            << LoopbackHttpServer::Reply{.headers = {{"Content-Length", "-3"}}, .body = "abc"}
            << QStringLiteral("NetworkError: Malformed HTTP answer");
        // Announces 2,000,000 bytes against a cap of 1,048,576 but sends three. The refusal must
        // therefore come from the header and not from counting received bytes.
        QTest::newRow("announced length past the cap")
            << LoopbackHttpServer::Reply{.headers = {{"Content-Length", "2000000"}}, .body = "abc"}
            << QStringLiteral("FormatError: Response too large");
        // The chunked counterpart of the row above: the size 200000 is hexadecimal, 2,097,152
        // bytes, and again just three bytes follow.
        QTest::newRow("chunk past the cap")
            << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "chunked"}}, .body = "200000\r\nabc"}
            << QStringLiteral("FormatError: Response too large");
        // Three of ten announced bytes arrive before the close; the partial body must not be
        // handed out as an answer.
        QTest::newRow("closed before the body ends")
            << LoopbackHttpServer::Reply{.headers = {{"Content-Length", "10"}}, .body = "abc", .closeAfterBody = true}
            << QStringLiteral("NetworkError: Connection closed before the answer was complete");
        // The connection is new, so the second attempt that keptConnections shows for a reused one
        // does not happen and the failure reaches the caller.
        QTest::newRow("closed without an answer")
            << LoopbackHttpServer::Reply{.closeWithoutAnswer = true}
            << QStringLiteral("NetworkError: Connection closed before the answer was complete");
        // Unlike 100, which is followed by a final answer, 101 ends the request with an error.
        QTest::newRow("protocol switch") << LoopbackHttpServer::Reply{.status = 101}
                                         << QStringLiteral("NetworkError: Unexpected protocol switch");
    }

    void answersNotTaken()
    {
        QFETCH(LoopbackHttpServer::Reply, reply);
        QFETCH(QString, expectedError);
        LoopbackHttpServer server;
        server.enqueue(reply);

        const Outcome outcome = get(nullptr, at(server, QStringLiteral("/")));
        QCOMPARE(outcome.error, expectedError);
        QCOMPARE(outcome.response.body, QByteArray());
    }

    // The cap counts the status line and every header line; the head that fits is read.
    void headerCap_data()
    {
        QTest::addColumn<int>("valueBytes");
        QTest::addColumn<QString>("expectedError");

        // The cap in headerCap is 8192 bytes. With 8000 value bytes the line takes 8009 with
        // "X-Big: " and its line end, which leaves 183 for the status line and the other headers.
        // At 8200 the value alone is over, whatever else the server sends.
        QTest::newRow("well under") << 1000 << QString();
        QTest::newRow("just under") << 8000 << QString();
        QTest::newRow("just over") << 8200 << QStringLiteral("NetworkError: Response headers too large");
        QTest::newRow("far over") << 1'000'000 << QStringLiteral("NetworkError: Response headers too large");
    }

    void headerCap()
    {
        QFETCH(int, valueBytes);
        QFETCH(QString, expectedError);
        LoopbackHttpServer server;
        server.enqueue({.headers = {{"X-Big", QByteArray(valueBytes, 'v')}}, .body = "ok"});

        // Passes a cap of its own in place of get()'s default, so the rows do not depend on the
        // value of kHttpMaxHeaderBytes.
        const Outcome outcome = get(nullptr, at(server, QStringLiteral("/")), 8 * 1024);
        QCOMPARE(outcome.error, expectedError);
        QCOMPARE(outcome.response.body, expectedError.isEmpty() ? QByteArray("ok") : QByteArray());
    }

    void redirectsAreFollowed_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("301") << 301;
        QTest::newRow("302") << 302;
        QTest::newRow("303") << 303;
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }

    void redirectsAreFollowed()
    {
        QFETCH(int, status);
        LoopbackHttpServer first;
        LoopbackHttpServer second;
        // Two hops: a relative location first, resolved against "/dir/start" so that the last
        // segment is replaced and gives "/dir/next?q=1", then an absolute one to another server.
        // The caller's own headers must survive both.
        first.enqueue(redirectTo("next?q=1", status));
        first.enqueue(redirectTo(second.url().toEncoded() + "/final", status));
        second.enqueue({.body = "arrived"});

        const Outcome outcome = get(nullptr, at(first, QStringLiteral("/dir/start")));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.response.body, QByteArray("arrived"));
        QCOMPARE(first.requests().at(1).target, QByteArray("/dir/next?q=1"));
        QCOMPARE(second.requests().at(0).target, QByteArray("/final"));
        QCOMPARE(second.requests().at(0).header("User-Agent"), QByteArray("ombrel"));
    }

    void tooManyRedirects()
    {
        LoopbackHttpServer server;
        // A handler answers without end where a queue would run out, so the client has to be the
        // one that stops.
        server.setHandler([](const LoopbackHttpServer::Request&) { return redirectTo("/again"); });

        const Outcome outcome = get(nullptr, at(server, QStringLiteral("/")));
        QCOMPARE(outcome.error, QStringLiteral("NetworkError: Too many redirects"));
        // The first request plus ten followed redirects make 11; the redirect in the eleventh
        // answer raises the error.
        QCOMPARE(server.requests().size(), 11);
    }

    // A client keeps the connection between requests; one the server has given up on meanwhile is
    // replaced once, and only when nothing of the answer came over it.
    void keptConnections()
    {
        // The replies are used in queue order. Requests one and two share the first connection;
        // the third meets its close, and is sent again on a second connection for "three". Three
        // calls to get() thus make four requests over two connections.
        LoopbackHttpServer server;
        server.enqueue({.body = "one"});
        server.enqueue({.body = "two"});
        server.enqueue({.closeWithoutAnswer = true}); // the kept connection, given up on
        server.enqueue({.body = "three"});            // on a new connection
        HttpClient client;

        QCOMPARE(get(&client, at(server, QStringLiteral("/1"))).response.body, QByteArray("one"));
        QCOMPARE(client.idleConnectionCount(), 1);
        QCOMPARE(get(&client, at(server, QStringLiteral("/2"))).response.body, QByteArray("two"));
        QCOMPARE(server.connectionsAccepted(), 1);
        // With a client the Connection header is left out, in contrast to the "close" sent without
        // one.
        QVERIFY(!server.requests().at(0).hasHeader("Connection"));

        const Outcome third = get(&client, at(server, QStringLiteral("/3")));
        QCOMPARE(third.error, QString());
        QCOMPARE(third.response.body, QByteArray("three"));
        QCOMPARE(server.requests().size(), 4);
        QCOMPARE(server.connectionsAccepted(), 2);
    }

    void failedAnswerIsNotKept()
    {
        LoopbackHttpServer server;
        server.enqueue({.status = 500, .body = "broken"});
        HttpClient client;
        QCOMPARE(get(&client, at(server, QStringLiteral("/"))).error, QStringLiteral("HttpError: HTTP 500"));
        // An error status ends the request with an exception, and its connection must not come
        // back to the idle ones for the next request.
        QCOMPARE(client.idleConnectionCount(), 0);
    }

    void closedIdleConnectionIsDropped()
    {
        // Held by pointer so that the server can be destroyed while the client lives on with its
        // idle connection.
        auto server = std::make_unique<LoopbackHttpServer>();
        server->enqueue({.body = "one"});
        HttpClient client;
        QCOMPARE(get(&client, at(*server, QStringLiteral("/"))).response.body, QByteArray("one"));
        QCOMPARE(client.idleConnectionCount(), 1);
        server.reset();
        // The close reaches the client through the event loop, so the count needs a moment to
        // fall. No further request is made: the client has to notice by itself.
        QTRY_COMPARE(client.idleConnectionCount(), 0);
    }

    // Over TLS the server must prove it is the host asked for, with a certificate the system trusts.
    void tls_data()
    {
        QTest::addColumn<bool>("trustAuthority");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("answered");

        QTest::newRow("trusted") << true << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("untrusted authority") << false << QStringLiteral("127.0.0.1") << false;
        // The authority is trusted in this row, so what is left to refuse the server is the host
        // name, which its certificate must match.
        QTest::newRow("other host name") << true << QStringLiteral("localhost") << false;
    }

    void tls()
    {
        QFETCH(bool, trustAuthority);
        QFETCH(QString, host);
        QFETCH(bool, answered);

        // The default configuration is shared by the whole process; without putting it back, later
        // rows would run with the test authority trusted and "untrusted authority" would prove
        // nothing.
        const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
        if (trustAuthority) {
            QSslConfiguration trusting = original;
            trusting.addCaCertificate(LoopbackHttpServer::tlsAuthority());
            QSslConfiguration::setDefaultConfiguration(trusting);
        }
        // A guard and not a call at the end, because the refused rows return early and a failed
        // QCOMPARE leaves the function as well.
        const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(original); });

        LoopbackHttpServer server(LoopbackHttpServer::tlsIdentity());
        QVERIFY(server.isListening());
        server.setHandler(
            [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Reply{.body = "secret"}; });
        QUrl url = server.url();
        url.setHost(host);
        url.setPath(QStringLiteral("/x"));
        HttpClient client;

        const Outcome first = get(&client, url);
        if (!answered) {
            QVERIFY2(first.error.startsWith(u"NetworkError: "), qPrintable(first.error));
            // The handshake has to fail before the request is sent, so that neither the path nor
            // the headers reach a server that did not prove its identity.
            QCOMPARE(server.requests().size(), 0);
            return;
        }
        QCOMPARE(first.error, QString());
        QCOMPARE(first.response.body, QByteArray("secret"));
        QCOMPARE(get(&client, url).response.body, QByteArray("secret"));
        // Both answers came over one connection, so TLS connections are kept for reuse like plain
        // ones.
        QCOMPARE(server.connectionsAccepted(), 1);
    }

    void httpsNeverRedirectsToHttp()
    {
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        const QSslConfiguration original = trusting;
        // The first hop must succeed for the redirect to be seen; without this authority the
        // request would already end at the handshake with another error.
        trusting.addCaCertificate(LoopbackHttpServer::tlsAuthority());
        QSslConfiguration::setDefaultConfiguration(trusting);
        const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(original); });

        LoopbackHttpServer secure(LoopbackHttpServer::tlsIdentity());
        LoopbackHttpServer plain;
        secure.enqueue(redirectTo(plain.url().toEncoded() + "/downgraded"));

        const Outcome outcome = get(nullptr, at(secure, QStringLiteral("/")));
        QCOMPARE(outcome.error, QStringLiteral("NetworkError: Insecure redirect"));
        // The target must be refused before it is contacted, not after its answer arrived.
        QCOMPARE(plain.requests().size(), 0);
    }

    void unsupportedUrls_data()
    {
        // No server runs here: the URL itself decides, by a scheme other than http or https, a
        // missing host, or being empty.
        QTest::addColumn<QUrl>("url");
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://127.0.0.1/x"));
        QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd"));
        QTest::newRow("no host") << QUrl(QStringLiteral("http:///x"));
        QTest::newRow("empty") << QUrl();
    }

    void unsupportedUrls()
    {
        QFETCH(QUrl, url);
        QCOMPARE(get(nullptr, url).error, QStringLiteral("NetworkError: Unsupported URL"));
    }
};

// Supplies a main() with a QCoreApplication, which the sockets and the event loop in get() need,
// and no GUI. The moc include after it is required because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestHttpGet)
#include "tst_http_get.moc"
