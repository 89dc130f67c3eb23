#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <utility>

namespace ombrel {

class HttpClient;

// The most bytes of one answer's status line and header lines (and of a chunked body's trailer).
// Real answers of the two services carry well under 4 KiB.
inline constexpr qint64 kHttpMaxHeaderBytes = 64 * 1024;

// One GET with a limit on the whole request and on the size of the headers and the body.
struct HttpGetRequest {
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers; // sent in addition to the client's own
    // Covers connecting, TLS, waiting, the headers, redirects and reading the body: a server that
    // trickles its answer, headers included, is cut off as surely as one that never answers.
    std::chrono::milliseconds timeout{10'000};
    // The most body bytes the caller accepts; a longer body is aborted as soon as it passes the cap
    // (or at once when its announced length does), so memory stays bounded whatever the server sends.
    qint64 maxBodyBytes = 1 << 20;
    // Likewise for the headers: a server whose headers never end is cut off once they pass this.
    qint64 maxHeaderBytes = kHttpMaxHeaderBytes;
};

struct HttpGetResponse {
    QByteArray body;
    QByteArray contentType; // the Content-Type header as sent, empty when absent
};

// Sends the request over HTTP/1.1 and waits for the whole answer, on the calling thread's event loop
// (the UI thread in the app): no other thread is involved, so the time limit aborts the connection
// right away and nothing is left to wait for afterwards. `client` is not owned and must outlive the
// call; it lends and takes back kept-alive connections. nullptr: a connection for this call only.
// TLS certificates and host names are verified (QSslSocket's defaults, system certificates).
// Redirects (301, 302, 303, 307, 308) are followed up to 10 times, never from https to http. The
// body is asked for without content coding ("Accept-Encoding: identity").
//
// Yields the body of a status 200 answer. Throws:
// - HttpError(status) for any other final status, without reading its body;
// - FormatError("Response too large") when a 200 body passes maxBodyBytes;
// - NetworkError when no complete answer arrived: no connection, TLS failure, the time-out
//   ("Request timed out", also while headers or body were still arriving), headers past
//   maxHeaderBytes ("Response headers too large"), a malformed answer, a content coding other than
//   identity, a redirect to http or too many redirects, the connection closed too early.
QCoro::Task<HttpGetResponse> httpGet(HttpClient* client, HttpGetRequest request);

} // namespace ombrel
