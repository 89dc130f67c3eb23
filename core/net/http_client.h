#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QTcpSocket;

namespace ombrel {

// The connections httpGet keeps open between requests: after an answer has been read to its end,
// its connection waits here for the next request to the same origin (scheme, host and port), so a
// breach check of many passwords makes one TLS handshake, not one per password. One idle connection
// per origin; a connection the server closes, or on which anything arrives unasked, is dropped.
//
// Lives on one thread, and httpGet calls that use it run on that thread. Requests in flight own
// their connections, so destroying the client ends no request; it closes the idle connections at
// once, on the calling thread (there is no network thread to wait for).
class HttpClient : public QObject {
public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // For httpGet: the idle connection to origin, or nullptr when there is none that is still open.
    // The caller owns the connection from then on.
    [[nodiscard]] QTcpSocket* takeIdleConnection(const QString& origin);
    // For httpGet: keeps a connection whose last answer was read completely; replaces (and closes) an
    // older idle one to the same origin.
    void keepIdleConnection(const QString& origin, QTcpSocket* socket);
    // Connections waiting for a request.
    [[nodiscard]] int idleConnectionCount() const { return int(m_idle.size()); }

private:
    void dropIdleConnection(QTcpSocket* socket);

    QHash<QString, QTcpSocket*> m_idle;
};

} // namespace ombrel
