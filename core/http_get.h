#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <utility>

class QNetworkAccessManager;

namespace ombrel {

// One GET with a limit on the whole request and on the size of the body.
struct HttpGetRequest
{
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers; // sent in addition to the client's own
    // Covers connecting, TLS, waiting and reading the body: a server that trickles its answer is cut
    // off as surely as one that never answers.
    std::chrono::milliseconds timeout{10'000};
    // The most body bytes (after any content decoding) the caller accepts; a longer body is aborted as
    // soon as it passes the cap, so memory stays bounded whatever the server sends.
    qint64 maxBodyBytes = 1 << 20;
};

struct HttpGetResponse
{
    QByteArray body;
    QByteArray contentType; // the Content-Type header as sent, empty when absent
};

// Sends the request and waits for the whole answer, on the calling thread's event loop (the UI
// thread in the app). `network` is not owned and must outlive the call; nullptr uses a manager made
// for this call only (no connection reuse). TLS certificates are verified; redirects follow Qt's
// default policy (never from https to http).
//
// Yields the body of a status 200 answer. Throws:
// - HttpError(status) for any other status, even when the body was cut off afterwards;
// - FormatError("Response too large") when a 200 body passes maxBodyBytes;
// - NetworkError when no status arrived or the transfer broke off: no connection, TLS failure, the
//   time-out (also while the body was still arriving).
QCoro::Task<HttpGetResponse> httpGet(QNetworkAccessManager* network, HttpGetRequest request);

} // namespace ombrel
