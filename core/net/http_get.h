#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <stop_token>
#include <utility>

namespace ombrel {

class HttpClient;

// The most bytes of status lines and header lines of one request, over every answer it receives:
// interim answers (1xx), redirects, the final answer and a chunked body's trailer. Real answers of
// the two services carry well under 4 KiB.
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
    // Likewise for the headers: a server whose headers (or interim answers) never end is cut off
    // once they pass this.
    qint64 maxHeaderBytes = kHttpMaxHeaderBytes;
    // Once stop is requested the request ends at once, on the thread that requests it: the
    // connection is closed and the call throws InterruptedError.
    std::stop_token stop;
    // Certificate authorities (PEM) trusted besides the system's, for tests against a TLS server on
    // this machine. Empty everywhere else.
    QByteArray extraAuthorities;
};

struct HttpGetResponse {
    QByteArray body;
    QByteArray contentType; // the Content-Type header as sent, empty when absent
};

// Sends the request over HTTP/1.1 with libcurl and waits for the whole answer, on the calling
// thread's event loop (the UI thread in the app): the transfer is driven by socket notifiers and a
// timer, so a time-out or a stop ends it with one synchronous call and nothing is left to wait for.
// `client` is not owned (destroying it ends the call with a NetworkError); its connections are kept
// alive for the next request. nullptr: a connection for this call only ("Connection: close").
//
// Only https is spoken, but for plain http to this machine (loopback addresses and "localhost",
// for tests). TLS certificates and host names are verified against curl's default CA store. The
// proxy the environment names (https_proxy, HTTPS_PROXY, all_proxy, no_proxy) is used for https;
// plain http to this machine never goes through a proxy. Redirects (301, 302, 303, 307, 308) are
// followed up to 10 times, never from https to http. The body is asked for without content coding
// ("Accept-Encoding: identity").
//
// Yields the body of a status 200 answer. Throws:
// - HttpError(status) for any other final status, without reading its body;
// - FormatError("Response too large") when a 200 body passes maxBodyBytes, or its announced length
//   does;
// - InterruptedError when `stop` was requested;
// - NetworkError when no complete answer arrived: "Unsupported URL", no connection, TLS failure,
//   the time-out ("Request timed out", also while headers or body were still arriving), headers
//   past maxHeaderBytes ("Response headers too large"), a malformed answer (a folded header line
//   among them), a content or transfer coding other than identity and chunked, a redirect to http
//   ("Insecure redirect") or too many redirects, the connection closed too early.
QCoro::Task<HttpGetResponse> httpGet(HttpClient* client, HttpGetRequest request);

} // namespace ombrel
