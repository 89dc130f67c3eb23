#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <utility>

class QSslCertificate;
class QSslConfiguration;
class QTcpServer;

namespace ombrel::test {

// A scripted HTTP/1.1 server on 127.0.0.1 for tests of code that talks HTTP. It lives on the test's
// thread and is served by that thread's event loop, so it answers while the test waits in
// QCoro::waitFor (or QTRY_*, QSignalSpy::wait).
//
// Scripting: each request, in order of arrival over all connections, takes the next Reply given to
// enqueue(); when none is queued, the handler decides; without a handler the answer is 404. A Reply
// can wait before answering, never answer, trickle its body one byte at a time, produce a body of
// any size without holding it in memory, or send header lines that never end. Connections are kept
// alive between requests.
//
// Recording: every request is recorded (method, target, headers) the moment it has been read, before
// it is answered, so a test can check what a client sent even when the client gave up.
//
//     LoopbackHttpServer server;
//     server.enqueue({.status = 429});
//     server.enqueue({.body = "hello", .trickleEvery = 100ms});
//     ... run the client against server.url() ...
//     QCOMPARE(server.requests().at(0).target, "/range/5BAA6");
//     QCOMPARE(server.requests().at(0).header("user-agent"), "ombrel");
class LoopbackHttpServer : public QObject {
public:
    struct Reply {
        int status = 200;
        // Sent as given, in order. Content-Length is added from the body unless given here, unless a
        // Transfer-Encoding is given (then the body is sent as it is: chunk it yourself), and unless
        // closeAfterBody is set.
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Wait this long before sending anything.
        std::chrono::milliseconds delay{0};
        // Keep the connection open and say nothing, ever.
        bool neverAnswer = false;
        // When positive: send the status line and headers at once, then the body one byte per interval.
        std::chrono::milliseconds trickleEvery{0};
        // When not negative: instead of `body`, a body of this many bytes ('0' repeated), written as the
        // client reads it, so a gigabyte costs the test no memory.
        qint64 generatedBodyBytes = -1;
        // Send the status line, then header lines without end: the blank line that would end the
        // headers never comes. One line per headerLineEvery, or as fast as the client reads them when
        // that is 0. `headers` and the body are not sent.
        bool endlessHeaders = false;
        std::chrono::milliseconds headerLineEvery{0};
        // Send "HTTP/1.1 100 Continue" interim answers without end, as fast as the client reads them
        // (or one per headerLineEvery); the final answer never comes.
        bool endlessInterimAnswers = false;
        // Send no Content-Length and mark the end of the body by closing the connection.
        bool closeAfterBody = false;
        // Close the connection instead of answering (as a server does with a kept-alive connection it
        // has just given up on).
        bool closeWithoutAnswer = false;
    };

    struct Request {
        QByteArray method;
        QByteArray target;                                // path and query as sent, e.g. "/range/5BAA6"
        QList<std::pair<QByteArray, QByteArray>> headers; // as received, in order
        // The value of the first header of that name (compared case-insensitively); empty when absent.
        [[nodiscard]] QByteArray header(QByteArrayView name) const;
        // Whether a header of that name was sent at all.
        [[nodiscard]] bool hasHeader(QByteArrayView name) const;
    };

    using Handler = std::function<Reply(const Request&)>;

    // Listens at once on a free port of 127.0.0.1; check isListening() in the test.
    explicit LoopbackHttpServer(QObject* parent = nullptr);
    // The same over TLS with the given server identity, e.g. tlsIdentity().
    explicit LoopbackHttpServer(const QSslConfiguration& tls, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // A server identity for 127.0.0.1 (IP address only, no host name), valid 2020 to 2120, issued by
    // tlsAuthority(); a client trusts it only when it trusts that authority.
    [[nodiscard]] static QSslConfiguration tlsIdentity();
    [[nodiscard]] static QSslCertificate tlsAuthority();

    [[nodiscard]] bool isListening() const;
    // http://127.0.0.1:<port> (https:// over TLS), without a trailing slash.
    [[nodiscard]] QUrl url() const;

    void enqueue(Reply reply);
    void setHandler(Handler handler);

    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    // Body bytes handed to the sockets so far, over all replies (at most 256 KiB of it may still sit
    // in a socket's send buffer): shows how much of a huge body a client took before giving up.
    [[nodiscard]] qint64 bodyBytesSent() const { return m_bodyBytesSent; }
    // Status line and header bytes handed to the sockets so far, over all replies.
    [[nodiscard]] qint64 headerBytesSent() const { return m_headerBytesSent; }
    // Connections the server has accepted so far.
    [[nodiscard]] int connectionsAccepted() const { return m_connectionsAccepted; }

private:
    class Connection;
    friend class Connection;

    Reply nextReply(const Request& request);
    void listen();

    QTcpServer* m_server;
    bool m_tls = false;
    QList<Reply> m_queue;
    Handler m_handler;
    QList<Request> m_requests;
    qint64 m_bodyBytesSent = 0;
    qint64 m_headerBytesSent = 0;
    int m_connectionsAccepted = 0;
};

} // namespace ombrel::test
