/*
 * Runs httpGet against servers on the loopback interface and checks three things: the body, the
 * error text and what the server received. A test scripts the server with queued replies or a
 * handler, then calls get, getTrusting or run, which wait for the coroutine and fold its result or
 * exception into an Outcome. The client argument decides connection reuse: with nullptr a request
 * asks for its connection to be closed, while a shared HttpClient keeps it for the next request.
 * ConnectProxy and ProxyEnvironment serve the proxy test, where the environment must be emptied
 * before a proxy variable is set.
 */
#include "core/base/errors.h"
#include "core/net/http_client.h"
#include "core/net/http_get.h"
#include "tests/support/loopback_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <exception>
#include <memory>
#include <stop_token>

using namespace ombrel;
using namespace std::chrono_literals;
using test::LoopbackHttpServer;

// Lets Reply travel through the QVariant-based columns of addColumn and QFETCH. The macro
// specializes a Qt template, so it has to stand at global scope, before the first use of the type
// in a data table.
Q_DECLARE_METATYPE(LoopbackHttpServer::Reply)

namespace {

// A caught exception leaves the response default-constructed, so an error text comes with an empty
// body. The prefix can also be "InterruptedError: ", which the stop test expects.
struct Outcome {
    HttpGetResponse response;
    QString error; // "HttpError: HTTP 404", "NetworkError: ...", "FormatError: ...", or "" for none
};

// Builds the request the tests start from and then adjust. The header cap and the extra
// authorities are left as HttpGetRequest sets them; get and getTrusting override one each.
HttpGetRequest requestFor(QUrl url)
{
    HttpGetRequest request;
    request.url = std::move(url);
    request.headers = {{"User-Agent", "ombrel"}};
    request.timeout = 5s;
    // 1 MiB, or 1,048,576 bytes. The rows about answers past the cap are sized against this
    // number, so raising it to 2,000,000 or more would break them.
    request.maxBodyBytes = 1024 * 1024;
    return request;
}

// Runs one GET to its end on a nested event loop; the exception it ends with comes back as text.
Outcome run(HttpClient* client, HttpGetRequest request)
{
    // The task is named before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
    const auto capture = [](HttpClient* c, HttpGetRequest r) -> QCoro::Task<Outcome> {
        // Only these four exception types become text; the prefix records which handler caught it,
        // so a test can tell a refused status from a network failure by comparing one string.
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
        } catch (const InterruptedError& e) {
            co_return Outcome{{}, QStringLiteral("InterruptedError: ") + QString::fromUtf8(e.what())};
        }
    };
    // Client and request go in as parameters because a coroutine keeps its parameters in its own
    // frame, while captures would live in the lambda object and be valid only as long as that
    // object.
    return QCoro::waitFor(capture(client, std::move(request)));
}

// Takes the header cap as a parameter so that headerCap can test with a small one; other callers
// use the default.
Outcome get(HttpClient* client, QUrl url, qint64 maxHeaderBytes = kHttpMaxHeaderBytes)
{
    HttpGetRequest request = requestFor(std::move(url));
    request.maxHeaderBytes = maxHeaderBytes;
    return run(client, std::move(request));
}

// A GET that trusts the loopback TLS server's authority.
Outcome getTrusting(HttpClient* client, QUrl url)
{
    HttpGetRequest request = requestFor(std::move(url));
    request.extraAuthorities = LoopbackHttpServer::tlsAuthority().toPem();
    return run(client, std::move(request));
}

// An HTTP proxy on 127.0.0.1 that serves CONNECT only: records each target asked for, connects to
// it and relays the bytes both ways.
class ConnectProxy : public QObject {
public:
    // Connections are served by signals on the thread that owns the proxy, so it works only while
    // an event loop runs there. The nested loop in run provides that during a request.
    ConnectProxy()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // drained until it returns null.
            while (QTcpSocket* client = m_server.nextPendingConnection()) {
                serve(client);
            }
        });
        // Port 0 lets the system pick a free port. url reads the chosen port back, so it is
        // meaningful only after this call.
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    [[nodiscard]] QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()); }
    [[nodiscard]] const QList<QByteArray>& targets() const { return m_targets; }

private:
    // State of one client connection, shared by the lambdas in serve and freed with the last of
    // them. It moves from collecting the request head, to asked while the upstream connection is
    // being made, to open when bytes are relayed directly.
    struct Tunnel {
        QByteArray early; // what the client sent before the tunnel was open
        bool asked = false;
        bool open = false;
    };

    // Wires one client socket to a new upstream socket. The client's readyRead handler parses the
    // CONNECT head and starts the upstream connection; the upstream's connected signal opens the
    // tunnel; from then on both readyRead handlers just copy bytes. The proxy never interprets
    // what it relays, so TLS runs end to end between the client and the target server.
    void serve(QTcpSocket* client)
    {
        // Sockets from nextPendingConnection are children of the QTcpServer. Here the client
        // becomes a child of the proxy and the upstream socket a child of the client, so deleting
        // the client also deletes its upstream.
        client->setParent(this);
        auto* upstream = new QTcpSocket(client);
        const auto tunnel = std::make_shared<Tunnel>();
        connect(client, &QTcpSocket::readyRead, this, [this, client, upstream, tunnel] {
            if (tunnel->open) {
                upstream->write(client->readAll());
                return;
            }
            // TCP may split the head over several reads, so the bytes are gathered until the blank
            // line that ends it has arrived.
            tunnel->early += client->readAll();
            const qsizetype headEnd = tunnel->early.indexOf("\r\n\r\n");
            // Either the head is still incomplete, or the target was already asked for and the
            // upstream is not connected yet. In both cases the bytes stay in the buffer; in the
            // second they are flushed when the tunnel opens.
            if (headEnd < 0 || tunnel->asked) {
                return;
            }
            tunnel->asked = true;
            // For "CONNECT name:443 HTTP/1.1" the words are CONNECT, name:443 and HTTP/1.1, and
            // the target is name:443. value gives an empty array when a word is absent, so a short
            // line does not run out of range.
            const QList<QByteArray> words = tunnel->early.left(tunnel->early.indexOf("\r\n")).split(' ');
            const QByteArray target = words.value(0) == "CONNECT" ? words.value(1) : QByteArray();
            // Recorded before the target is checked, so a request with another method shows up in
            // targets as an empty entry instead of going unnoticed.
            m_targets.append(target);
            // Drops the head and the four bytes of its blank line. Whatever remains already
            // belongs to the tunnel and must reach the target unchanged.
            tunnel->early.remove(0, headEnd + 4);
            const qsizetype colon = target.lastIndexOf(':');
            // -1 means there is no colon, as with the empty target of a method other than CONNECT,
            // and 0 means the host part is empty. Both are answered with 405 and closed.
            if (colon <= 0) {
                client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            // With name:443 the colon is at index 4, so the host is the first 4 bytes and the port
            // is the text from index 5.
            upstream->connectToHost(QString::fromLatin1(target.left(colon)), quint16(target.mid(colon + 1).toUInt()));
        });
        connect(upstream, &QTcpSocket::connected, this, [client, upstream, tunnel] {
            // From here the client's readyRead handler bypasses the buffer, so the buffer has to
            // be flushed in this same handler. Otherwise bytes that arrive later would overtake
            // the earlier ones.
            tunnel->open = true;
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            if (!tunnel->early.isEmpty()) {
                upstream->write(std::exchange(tunnel->early, {}));
            }
        });
        // The upstream can deliver data only once it is connected, so the 200 line written in the
        // handler above comes before any relayed byte.
        connect(upstream, &QTcpSocket::readyRead, this, [client, upstream] { client->write(upstream->readAll()); });
        // disconnectFromHost first sends what is still waiting to be written, so the last relayed
        // bytes reach the client. The client's own disconnected signal then deletes the pair of
        // sockets.
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

    QTcpServer m_server;
    QList<QByteArray> m_targets;
};

// Sets environment variables for one test and puts every proxy variable back as it was after.
class ProxyEnvironment {
public:
    // Saves and unsets the listed variables, so that proxy settings of the machine running the
    // tests cannot decide the outcome. Create it before setting a variable for the test, or the
    // test's value would be saved and restored as the original.
    ProxyEnvironment()
    {
        for (const char* name : kNames) {
            // The flag is kept apart because qgetenv returns an empty array both for an unset
            // variable and for one set to nothing. The destructor needs the difference to restore
            // either state.
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qunsetenv(name);
        }
    }
    ~ProxyEnvironment()
    {
        for (const Saved& saved : std::as_const(m_saved)) {
            if (saved.set) {
                qputenv(saved.name, saved.value);
            } else {
                qunsetenv(saved.name);
            }
        }
    }
    // A copy would write the saved values back a second time, at its own end of life.
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    // A test may set only variables from this list; one that is absent here would stay set for the
    // tests that run afterwards.
    static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                             "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    struct Saved {
        // Points at a string literal from kNames, which lives as long as the program, so no copy
        // is needed.
        const char* name;
        QByteArray value;
        bool set;
    };
    QList<Saved> m_saved;
};

// The path is appended as text before QUrl parses the whole, so it may carry a query, a fragment
// and percent escapes. It has to begin with a slash to stay apart from the port.
QUrl at(const LoopbackHttpServer& server, const QString& path)
{
    return QUrl(server.url().toString() + path);
}

// The location may be absolute or relative; it goes into the header as given, and resolving it is
// left to the client.
LoopbackHttpServer::Reply redirectTo(const QByteArray& location, int status = 302)
{
    return {.status = status, .headers = {{"Location", location}}};
}

} // namespace

// The tests share no members: servers and clients are locals of a test, so no connection or queued
// reply carries over to the next. A slot named with the suffix _data fills the table, and Qt Test
// runs its partner once per row. A failing QCOMPARE returns from the function at once, so cleanup
// must sit in destructors.
class TestHttpGet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestCarriesHostTargetAndOwnHeaders()
    {
        LoopbackHttpServer server;
        server.enqueue({.headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .body = "hello"});

        const Outcome outcome = get(nullptr, at(server, QStringLiteral("/a%20b/c?x=1&y=%C3%A9#fragment")));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.response.body, QByteArray("hello"));
        QCOMPARE(outcome.response.contentType, QByteArray("text/plain; charset=utf-8"));

        const LoopbackHttpServer::Request& request = server.requests().at(0);
        QCOMPARE(request.method, QByteArray("GET"));
        // The escapes arrive exactly as written and the query is kept, but the fragment is not
        // sent, since it has meaning only on the client's side.
        QCOMPARE(request.target, QByteArray("/a%20b/c?x=1&y=%C3%A9"));
        QCOMPARE(request.header("Host"), "127.0.0.1:" + QByteArray::number(server.url().port()));
        QCOMPARE(request.header("User-Agent"), QByteArray("ombrel"));
        // Asks the server not to compress, which matches the gzip rows of answersNotTaken: a coded
        // body is refused, not decoded.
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
        // Chunk sizes are hexadecimal: 4 takes "0123", then a means 10 bytes, "456789abcd", for 14
        // in total. The extension after the semicolon and the trailer line after the zero chunk
        // must not leak into the body.
        QTest::newRow("chunked, extension and trailer")
            << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "chunked"}},
                                         .body = "4\r\n0123\r\na;name=value\r\n456789abcd\r\n0\r\nX-Sum: 1\r\n\r\n"}
            << QByteArray("0123456789abcd");
        QTest::newRow("chunked, trickled") << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "chunked"}},
                                                                        .body = "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
                                                                        .trickleEvery = 2ms}
                                           << QByteArray("abcde");
        QTest::newRow("until the server closes")
            << LoopbackHttpServer::Reply{.body = "to the end", .closeAfterBody = true} << QByteArray("to the end");
        // The interim answer has no body; what the server sends after it is the final answer.
        QTest::newRow("100 Continue before the answer")
            << LoopbackHttpServer::Reply{.status = 100,
                                         .body = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                                         .closeAfterBody = true}
            << QByteArray("ok");
    }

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
    // than a wrong body. An expected error of the class alone ("NetworkError: ") stands for curl's
    // own description.
    void answersNotTaken_data()
    {
        QTest::addColumn<LoopbackHttpServer::Reply>("reply");
        QTest::addColumn<QString>("expectedError");

        QTest::newRow("404") << LoopbackHttpServer::Reply{.status = 404, .body = "no"}
                             << QStringLiteral("HttpError: HTTP 404");
        QTest::newRow("gzip body") << LoopbackHttpServer::Reply{.headers = {{"Content-Encoding", "gzip"}}, .body = "x"}
                                   << QStringLiteral("NetworkError: Unsupported content coding");
        QTest::newRow("gzip transfer coding")
            << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "gzip, chunked"}}, .body = "0\r\n\r\n"}
            << QStringLiteral("NetworkError: Unsupported transfer coding");
        // "zz" has no hexadecimal digit, so no chunk length can be read.
        QTest::newRow("bad chunk size") << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "chunked"}},
                                                                     .body = "zz\r\nab\r\n0\r\n\r\n"}
                                        << QStringLiteral("NetworkError: ");
        // The size 2 covers "ab"; "cd" then stands where the line end of the chunk must be.
        QTest::newRow("chunk without its line end")
            << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "chunked"}},
                                         .body = "2\r\nabcd\r\n0\r\n\r\n"}
            << QStringLiteral("NetworkError: ");
        QTest::newRow("two different lengths")
            << LoopbackHttpServer::Reply{.headers = {{"Content-Length", "2"}, {"Content-Length", "3"}}, .body = "abc"}
            << QStringLiteral("NetworkError: Malformed HTTP answer");
        QTest::newRow("length not a number")
            << LoopbackHttpServer::Reply{.headers = {{"Content-Length", "-3"}}, .body = "abc"}
            << QStringLiteral("NetworkError: Malformed HTTP answer");
        // 2,000,000 is above the cap of 1,048,576, yet only three bytes follow, so the refusal has
        // to come from the announced length and not from counting what arrives.
        QTest::newRow("announced length past the cap")
            << LoopbackHttpServer::Reply{.headers = {{"Content-Length", "2000000"}}, .body = "abc"}
            << QStringLiteral("FormatError: Response too large");
        // The chunk announces hexadecimal 200000, or 2,097,152 bytes, and 1,126,400 of them are
        // supplied. That is already more than the cap of 1,048,576, although the chunk never ends.
        QTest::newRow("chunk past the cap")
            << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "chunked"}},
                                         .body = "200000\r\n" + QByteArray(1100 * 1024, 'a')}
            << QStringLiteral("FormatError: Response too large");
        // Read as framed by its length, the body would pass for a complete answer of the wrong bytes.
        QTest::newRow("folded transfer coding")
            << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "\r\n chunked"}},
                                         .body = "5\r\nabcde\r\n0\r\n\r\n",
                                         .closeAfterBody = true}
            << QStringLiteral("NetworkError: Malformed HTTP answer");
        QTest::newRow("folded length") << LoopbackHttpServer::Reply{.headers = {{"Content-Length", "\r\n 2"}},
                                                                    .body = "ab"}
                                       << QStringLiteral("NetworkError: Malformed HTTP answer");
        // Interim answers count against the one header cap: the stream ends long before the time limit.
        QTest::newRow("endless interim answers") << LoopbackHttpServer::Reply{.endlessInterimAnswers = true}
                                                 << QStringLiteral("NetworkError: Response headers too large");
        // The size is 2^63 - 1, so adding the 3 bytes already read would overflow a signed 64-bit
        // count. Only 6 body bytes arrive before the close, and the expected error is that close:
        // a huge chunk size alone does not count as passing the cap.
        QTest::newRow("largest chunk size after a chunk")
            << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "chunked"}},
                                         .body = "3\r\nabc\r\n7fffffffffffffff\r\nxyz",
                                         .closeAfterBody = true}
            << QStringLiteral("NetworkError: Connection closed before the answer was complete");
        // Seventeen digits give 2^64. Cut to 64 bits that would be 0, the mark of the last chunk,
        // and "abc" would pass for a complete body.
        QTest::newRow("chunk size past 64 bits")
            << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "chunked"}},
                                         .body = "3\r\nabc\r\n10000000000000000\r\nxyz\r\n0\r\n\r\n"}
            << QStringLiteral("NetworkError: ");
        // Each trailer line has 7 + 4000 + 2 = 4009 bytes, so the 20 lines make 80,180. The row
        // holds only while the default header cap stays below what the head and these lines add up
        // to.
        QTest::newRow("trailer past the header cap")
            << LoopbackHttpServer::Reply{.headers = {{"Transfer-Encoding", "chunked"}},
                                         .body = "2\r\nab\r\n0\r\n" +
                                                 QByteArray("X-Sum: " + QByteArray(4000, 's') + "\r\n").repeated(20) +
                                                 "\r\n"}
            << QStringLiteral("NetworkError: Response headers too large");
        QTest::newRow("closed before the body ends")
            << LoopbackHttpServer::Reply{.headers = {{"Content-Length", "10"}}, .body = "abc", .closeAfterBody = true}
            << QStringLiteral("NetworkError: Connection closed before the answer was complete");
        // The connection is new here, so an empty close is final. keptConnections covers the other
        // case, where a reused connection is replaced.
        QTest::newRow("closed without an answer")
            << LoopbackHttpServer::Reply{.closeWithoutAnswer = true}
            << QStringLiteral("NetworkError: Connection closed before the answer was complete");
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
        // The text after such a prefix comes from the library and may vary, so only the class and
        // the presence of some description are checked.
        if (expectedError.endsWith(u": ")) {
            QVERIFY2(outcome.error.startsWith(expectedError) && outcome.error.size() > expectedError.size(),
                     qPrintable(outcome.error));
        } else {
            QCOMPARE(outcome.error, expectedError);
        }
        QCOMPARE(outcome.response.body, QByteArray());
    }

    // The cap counts the status line and every header line; the head that fits is read.
    void headerCap_data()
    {
        QTest::addColumn<int>("valueBytes");
        QTest::addColumn<QString>("expectedError");

        // The cap in this test is 8192 bytes. A value of 8000 makes a header line of 7 + 8000 + 2
        // = 8009, which leaves 183 bytes for the status line and the other headers; a value of
        // 8200 is over the cap by itself.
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
        // The first location is relative: resolved against /dir/start it replaces the last segment
        // and gives /dir/next?q=1. The second is absolute and leads to another server, so both
        // ways of resolving are covered in one chain.
        first.enqueue(redirectTo("next?q=1", status));
        first.enqueue(redirectTo(second.url().toEncoded() + "/final", status));
        second.enqueue({.body = "arrived"});

        const Outcome outcome = get(nullptr, at(first, QStringLiteral("/dir/start")));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.response.body, QByteArray("arrived"));
        QCOMPARE(first.requests().at(1).target, QByteArray("/dir/next?q=1"));
        QCOMPARE(second.requests().at(0).target, QByteArray("/final"));
        // The caller's headers go along to the redirect's target, even on another port.
        QCOMPARE(second.requests().at(0).header("User-Agent"), QByteArray("ombrel"));
    }

    void tooManyRedirects()
    {
        LoopbackHttpServer server;
        server.setHandler([](const LoopbackHttpServer::Request&) { return redirectTo("/again"); });

        const Outcome outcome = get(nullptr, at(server, QStringLiteral("/")));
        QCOMPARE(outcome.error, QStringLiteral("NetworkError: Too many redirects"));
        // The first request plus ten followed redirects; the eleventh redirect answer is the one
        // refused.
        QCOMPARE(server.requests().size(), 11);
    }

    // A client keeps the connection between requests; one the server has given up on meanwhile is
    // replaced once, and only when nothing of the answer came over it.
    void keptConnections()
    {
        LoopbackHttpServer server;
        server.enqueue({.body = "one"});
        server.enqueue({.body = "two"});
        server.enqueue({.closeWithoutAnswer = true}); // the kept connection, given up on
        server.enqueue({.body = "three"});            // on a new connection
        HttpClient client;

        QCOMPARE(get(&client, at(server, QStringLiteral("/1"))).response.body, QByteArray("one"));
        QCOMPARE(get(&client, at(server, QStringLiteral("/2"))).response.body, QByteArray("two"));
        QCOMPARE(server.connectionsAccepted(), 1);
        // With a client the header is absent, which in HTTP/1.1 means the connection stays open.
        // Compare the "close" sent when the client is null.
        QVERIFY(!server.requests().at(0).hasHeader("Connection"));

        const Outcome third = get(&client, at(server, QStringLiteral("/3")));
        QCOMPARE(third.error, QString());
        QCOMPARE(third.response.body, QByteArray("three"));
        // Three calls but four requests: the third was sent on the kept connection, got nothing
        // back, and was sent again on a new one.
        QCOMPARE(server.requests().size(), 4);
        QCOMPARE(server.connectionsAccepted(), 2);
    }

    // A connection is not used again after an answer that was not read to its end, nor after the
    // server closed it while it waited.
    void connectionsNotKept_data()
    {
        QTest::addColumn<LoopbackHttpServer::Reply>("first");
        QTest::addColumn<QString>("firstError");

        QTest::newRow("status 500") << LoopbackHttpServer::Reply{.status = 500, .body = "broken"}
                                    << QStringLiteral("HttpError: HTTP 500");
        // The explicit length lets the first answer count as complete, so the close that follows
        // affects only the waiting connection and the first call reports no error.
        QTest::newRow("closed while idle")
            << LoopbackHttpServer::Reply{.headers = {{"Content-Length", "3"}}, .body = "one", .closeAfterBody = true}
            << QString();
    }

    void connectionsNotKept()
    {
        QFETCH(LoopbackHttpServer::Reply, first);
        QFETCH(QString, firstError);
        LoopbackHttpServer server;
        server.enqueue(first);
        server.enqueue({.body = "two"});
        HttpClient client;

        QCOMPARE(get(&client, at(server, QStringLiteral("/1"))).error, firstError);
        QTRY_COMPARE(server.connectionsAccepted(), 1);
        const Outcome second = get(&client, at(server, QStringLiteral("/2")));
        QCOMPARE(second.error, QString());
        QCOMPARE(second.response.body, QByteArray("two"));
        // Two requests, not three: the second call went straight to a new connection and was not
        // first tried on the old one.
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.connectionsAccepted(), 2);
    }

    // Over TLS the server must prove it is the host asked for, with a certificate the system trusts.
    void tls_data()
    {
        QTest::addColumn<bool>("trustAuthority");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("answered");

        QTest::newRow("trusted") << true << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("untrusted authority") << false << QStringLiteral("127.0.0.1") << false;
        // The authority is trusted in this row, so the failure can come only from the host name,
        // which the server's certificate does not cover.
        QTest::newRow("other host name") << true << QStringLiteral("localhost") << false;
    }

    void tls()
    {
        QFETCH(bool, trustAuthority);
        QFETCH(QString, host);
        QFETCH(bool, answered);

        LoopbackHttpServer server(LoopbackHttpServer::tlsIdentity());
        QVERIFY(server.isListening());
        // A handler instead of a queued reply, because the trusted row fetches twice.
        server.setHandler(
            [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Reply{.body = "secret"}; });
        QUrl url = server.url();
        url.setHost(host);
        url.setPath(QStringLiteral("/x"));
        HttpClient client;

        const auto fetch = [&] { return trustAuthority ? getTrusting(&client, url) : get(&client, url); };
        const Outcome first = fetch();
        if (!answered) {
            QVERIFY2(first.error.startsWith(u"NetworkError: "), qPrintable(first.error));
            // The handshake failed before any HTTP was sent, so neither the path nor the headers
            // reached a server that had not proved its identity.
            QCOMPARE(server.requests().size(), 0);
            return;
        }
        QCOMPARE(first.error, QString());
        QCOMPARE(first.response.body, QByteArray("secret"));
        QCOMPARE(fetch().response.body, QByteArray("secret"));
        // The second fetch reused the TLS connection of the first.
        QCOMPARE(server.connectionsAccepted(), 1);
    }

    void httpsNeverRedirectsToHttp()
    {
        LoopbackHttpServer secure(LoopbackHttpServer::tlsIdentity());
        LoopbackHttpServer plain;
        secure.enqueue(redirectTo(plain.url().toEncoded() + "/downgraded"));

        const Outcome outcome = getTrusting(nullptr, at(secure, QStringLiteral("/")));
        QCOMPARE(outcome.error, QStringLiteral("NetworkError: Insecure redirect"));
        // The refusal must come before connecting onward; checking the error alone would not show
        // that nothing was sent in plain text.
        QCOMPARE(plain.requests().size(), 0);
    }

    // https requests go through the proxy the environment names, unless no_proxy lists the host.
    void environmentProxy_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("noProxy");
        QTest::addColumn<bool>("proxied");

        QTest::newRow("https_proxy") << QByteArray("https_proxy") << QByteArray() << true;
        QTest::newRow("HTTPS_PROXY") << QByteArray("HTTPS_PROXY") << QByteArray() << true;
        QTest::newRow("all_proxy") << QByteArray("all_proxy") << QByteArray() << true;
        QTest::newRow("no_proxy names the host") << QByteArray("https_proxy") << QByteArray("127.0.0.1") << false;
    }

    void environmentProxy()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, noProxy);
        QFETCH(bool, proxied);
        // Declared first, so it is destroyed last and restores the variables even when a check
        // below returns early.
        const ProxyEnvironment environment;
        ConnectProxy proxy;
        LoopbackHttpServer server(LoopbackHttpServer::tlsIdentity());
        server.enqueue({.body = "through"});
        qputenv(variable.constData(), proxy.url());
        if (!noProxy.isEmpty()) {
            qputenv("no_proxy", noProxy);
        }

        const Outcome outcome = getTrusting(nullptr, at(server, QStringLiteral("/p")));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.response.body, QByteArray("through"));
        const QByteArray target = "127.0.0.1:" + QByteArray::number(server.url().port());
        // The body is the same with and without the proxy, so only the recorded targets show the
        // route: one CONNECT for the server's host and port, or none when no_proxy applies.
        QCOMPARE(proxy.targets(), proxied ? QList<QByteArray>{target} : QList<QByteArray>{});
    }

    // A stop request ends the request at once, before it is sent or while its answer is awaited.
    void stopEndsRequest_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("before the start") << true;
        QTest::newRow("while waiting for the answer") << false;
    }

    void stopEndsRequest()
    {
        QFETCH(bool, stopFirst);
        LoopbackHttpServer server;
        std::stop_source stop;
        // Stops from inside the handler, which runs only once the request has reached the server.
        // That places the stop in the waiting phase without relying on a delay.
        server.setHandler([&stop](const LoopbackHttpServer::Request&) {
            stop.request_stop();
            return LoopbackHttpServer::Reply{.neverAnswer = true};
        });
        if (stopFirst) {
            stop.request_stop();
        }
        HttpGetRequest request = requestFor(at(server, QStringLiteral("/")));
        // Far above the 60 seconds allowed below, so a request that ignored the stop and ran into
        // its time limit would fail the test.
        request.timeout = 120s;
        request.stop = stop.get_token();
        HttpClient client;

        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = run(&client, std::move(request));
        QCOMPARE(outcome.error, QStringLiteral("InterruptedError: Interrupted by a lock"));
        QVERIFY2(clock.elapsed() < 60'000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(server.requests().size(), stopFirst ? 0 : 1);
    }

    // The client may go while a request uses it: the request ends rather than waiting for its limit.
    void destroyingTheClientEndsItsRequests()
    {
        LoopbackHttpServer server;
        auto client = std::make_unique<HttpClient>();
        // Destroys the client while its request is under way. run holds only the raw pointer,
        // which dangles from this moment, so ending the request must not depend on reading through
        // it.
        server.setHandler([&client](const LoopbackHttpServer::Request&) {
            client.reset();
            return LoopbackHttpServer::Reply{.neverAnswer = true};
        });
        HttpGetRequest request = requestFor(at(server, QStringLiteral("/")));
        request.timeout = 120s;

        const Outcome outcome = run(client.get(), std::move(request));
        QCOMPARE(outcome.error, QStringLiteral("NetworkError: Request cancelled"));
        // Proves that the handler ran, so the cancellation came from the destruction and not from
        // an earlier failure.
        QVERIFY(!client);
    }

    void unsupportedUrls_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://127.0.0.1/x"));
        QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd"));
        QTest::newRow("no host") << QUrl(QStringLiteral("http:///x"));
        // Plain http is taken for the loopback address, as the other tests rely on, but refused
        // for other machines. The address is from a range reserved for documentation.
        QTest::newRow("plain http to another machine") << QUrl(QStringLiteral("http://192.0.2.1/x"));
        QTest::newRow("empty") << QUrl();
    }

    void unsupportedUrls()
    {
        QFETCH(QUrl, url);
        // The whole text is compared, so a URL that got as far as a connection attempt would fail
        // here with a different message.
        QCOMPARE(get(nullptr, url).error, QStringLiteral("NetworkError: Unsupported URL"));
    }
};

// Creates a QCoreApplication without a GUI, which the sockets and the nested event loops of run
// need.
QTEST_GUILESS_MAIN(TestHttpGet)
#include "tst_http_get.moc"
