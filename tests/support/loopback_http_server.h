#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <utility>

class QTcpServer;

namespace ombrel::test {

// A scripted HTTP/1.1 server on 127.0.0.1 for tests of code that talks HTTP. It lives on the test's
// thread and is served by that thread's event loop, so it answers while the test waits in
// QCoro::waitFor (or QTRY_*, QSignalSpy::wait).
//
// Scripting: each request, in order of arrival over all connections, takes the next Reply given to
// enqueue(); when none is queued, the handler decides; without a handler the answer is 404. A Reply
// can wait before answering, never answer, trickle its body one byte at a time or produce a body of
// any size without holding it in memory. Connections are kept alive between requests.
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
class LoopbackHttpServer : public QObject
{
public:
    struct Reply
    {
        int status = 200;
        // Sent as given, in order. Content-Length is added from the body unless given here.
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
    };

    struct Request
    {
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
    ~LoopbackHttpServer() override;

    [[nodiscard]] bool isListening() const;
    // http://127.0.0.1:<port>, without a trailing slash.
    [[nodiscard]] QUrl url() const;

    void enqueue(Reply reply);
    void setHandler(Handler handler);

    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    // Body bytes handed to the sockets so far, over all replies (at most 256 KiB of it may still sit
    // in a socket's send buffer): shows how much of a huge body a client took before giving up.
    [[nodiscard]] qint64 bodyBytesSent() const { return m_bodyBytesSent; }
    // Connections the server has accepted so far.
    [[nodiscard]] int connectionsAccepted() const { return m_connectionsAccepted; }

private:
    class Connection;
    friend class Connection;

    Reply nextReply(const Request& request);

    QTcpServer* m_server;
    QList<Reply> m_queue;
    Handler m_handler;
    QList<Request> m_requests;
    qint64 m_bodyBytesSent = 0;
    int m_connectionsAccepted = 0;
};

} // namespace ombrel::test
