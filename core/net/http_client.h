#pragma once

#include <QObject>

#include <memory>

namespace ombrel {

class CurlMulti;

// The connections httpGet keeps open between requests: after an answer has been read to its end,
// its connection waits here for the next request to the same origin, so a breach check of many
// passwords makes one TLS handshake, not one per password. A kept connection the server has closed
// meanwhile is noticed before it is used again; a request that finds it dead before any byte of the
// answer came goes once more over a new connection.
//
// Lives on one thread, and httpGet calls that use it run on that thread. Destroying the client ends
// the requests still using it (NetworkError) and closes its connections at once, on the calling
// thread.
class HttpClient : public QObject {
public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // For httpGet: the event-loop driver that runs its transfers.
    [[nodiscard]] CurlMulti& multi() { return *m_multi; }

private:
    std::unique_ptr<CurlMulti> m_multi;
};

} // namespace ombrel
