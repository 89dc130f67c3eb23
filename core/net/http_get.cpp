#include "core/net/http_get.h"

#include "core/base/errors.h"
#include "core/net/curl_multi.h"
#include "core/net/http_client.h"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

// libcurl reads the answers (status lines, header lines, chunked framing, interim answers, kept-alive
// connections, TLS, proxies); this file decides what a request may ask for and what of an answer is
// taken. It watches every header line through curl's header callback, which sees each line whole,
// and every body byte through the write callback, and aborts the transfer from there.

namespace ombrel {

namespace {

constexpr int kMaxRedirects = 10;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isLoopbackHost(const QUrl& url)
{
    const QString host = url.host();
    QHostAddress address;
    return host.compare(u"localhost", Qt::CaseInsensitive) == 0 || (address.setAddress(host) && address.isLoopback());
}

// https anywhere; plain http only to this machine.
bool isAllowedUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    return url.scheme() == u"https" || (url.scheme() == u"http" && isLoopbackHost(url));
}

// A field name or value we send must not break the request's framing.
bool isSafeFieldText(QByteArrayView text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool isDecimal(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

QByteArrayView withoutLineEnd(QByteArrayView line)
{
    if (line.endsWith('\n')) {
        line.chop(1);
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

// The comma-separated, lower-cased tokens of a field value, empty ones left out.
void appendTokens(QList<QByteArray>& tokens, QByteArrayView value)
{
    for (const QByteArray& token : value.toByteArray().split(',')) {
        const QByteArray trimmed = token.trimmed().toLower();
        if (!trimmed.isEmpty()) {
            tokens.append(trimmed);
        }
    }
}

// Keeps the first failure of a run of curl_easy_setopt calls.
class OptionResults {
public:
    void operator()(CURLcode result)
    {
        if (m_first == CURLE_OK) {
            m_first = result;
        }
    }
    [[nodiscard]] bool ok() const { return m_first == CURLE_OK; }

private:
    CURLcode m_first = CURLE_OK;
};

// What one answer's head said, as far as it matters here.
struct Head {
    int status = 0;
    QList<QByteArray> contentLengths;
    QList<QByteArray> transferCodings;
    QList<QByteArray> contentCodings;
    QByteArray contentType;
    QByteArray location;
    bool seenContentType = false;
};

// One request from start to its end, redirects included, on the thread that started it.
class Transfer : public QObject {
public:
    Transfer(HttpClient* client, bool ownClient, HttpGetRequest request)
        : m_client(client), m_ownClient(ownClient), m_request(std::move(request))
    {
        // A precise timer: a coarse one may fire up to 5 % early.
        m_deadline.setSingleShot(true);
        m_deadline.setTimerType(Qt::PreciseTimer);
        connect(&m_deadline, &QTimer::timeout, this, [this] { abortWith(NetworkError("Request timed out")); });
    }

    ~Transfer() override { abandon(); }

    void start()
    {
        m_deadline.start(m_request.timeout);
        if (m_request.stop.stop_possible()) {
            // Runs at once when the stop was requested already.
            m_onStop.emplace(m_request.stop, StopAction{this});
        }
        if (m_done) {
            return;
        }
        for (const auto& [name, value] : std::as_const(m_request.headers)) {
            if (name.isEmpty() || name.contains(':') || !isSafeFieldText(name) || !isSafeFieldText(value)) {
                fail(NetworkError("Invalid request header"));
                return;
            }
            // "Name;" is curl's way to send a field with an empty value ("Name:" would remove it).
            append(value.isEmpty() ? name + ';' : name + ": " + value);
        }
        append("Accept-Encoding: identity");
        if (m_ownClient) {
            append("Connection: close");
        }
        m_easy = curl_easy_init();
        if (m_easy == nullptr) {
            fail(NetworkError("Cannot start a request"));
            return;
        }
        // Every option matters (the protocols, the proxy rule, the callbacks): one that does not take
        // ends the request before anything is sent.
        OptionResults check;
        check(curl_easy_setopt(m_easy, CURLOPT_PRIVATE, this));
        check(curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L));
        // Ending a transfer while its host name is being resolved leaves the resolver thread to finish
        // on its own; without this, curl waits for it (as long as the system's resolver takes), on
        // this thread, however soon the deadline or a stop came.
        check(curl_easy_setopt(m_easy, CURLOPT_QUICK_EXIT, 1L));
        check(curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorText));
        check(curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers));
        check(curl_easy_setopt(m_easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)));
        // Redirects are followed here, hop by hop, so every target is checked before it is asked.
        check(curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L));
        // An https proxy's CONNECT answer is the proxy's business, not part of the answer.
        check(curl_easy_setopt(m_easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
        check(curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader));
        check(curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this));
        check(curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody));
        check(curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this));
        if (m_ownClient) {
            check(curl_easy_setopt(m_easy, CURLOPT_FORBID_REUSE, 1L));
        }
        if (!m_request.extraAuthorities.isEmpty()) {
            curl_blob authorities{m_request.extraAuthorities.data(), std::size_t(m_request.extraAuthorities.size()),
                                  CURL_BLOB_COPY};
            check(curl_easy_setopt(m_easy, CURLOPT_CAINFO_BLOB, &authorities));
        }
        if (!check.ok()) {
            fail(NetworkError("Cannot start a request"));
            return;
        }
        hop(m_request.url);
    }

    // Awaiting it resumes the coroutine from the event loop once the transfer has ended (at once
    // when it already has), never from inside a curl call or the stop request that ended it.
    struct Done {
        Transfer* transfer;
        [[nodiscard]] bool await_ready() const noexcept { return transfer->m_done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { transfer->m_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    [[nodiscard]] Done done() { return Done{this}; }

    // The answer, or the failure rethrown.
    [[nodiscard]] HttpGetResponse takeResult()
    {
        if (m_error) {
            std::rethrow_exception(m_error);
        }
        return std::move(m_response);
    }

    // For the owner going away: no resumption after this, the transfer is removed and its
    // connection closed.
    void abandon()
    {
        m_waiter = {};
        m_onStop.reset();
        m_deadline.stop();
        release();
        m_done = true;
    }

private:
    struct StopAction {
        Transfer* transfer;
        void operator()() const { transfer->abortWith(InterruptedError()); }
    };

    void append(const QByteArray& line) { m_headers = curl_slist_append(m_headers, line.constData()); }

    // Asks for url, the request's own or a redirect's target.
    void hop(const QUrl& url)
    {
        if (!isAllowedUrl(url)) {
            fail(NetworkError("Unsupported URL"));
            return;
        }
        m_url = url;
        m_head = Head{};
        m_inBody = false;
        m_redirectTo.reset();
        const bool plain = url.scheme() == u"http";
        OptionResults check;
        check(curl_easy_setopt(m_easy, CURLOPT_URL, url.toEncoded(QUrl::RemoveFragment).constData()));
        check(curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https"));
        // Plain http goes to this machine only, never to a proxy; https uses the environment's.
        check(curl_easy_setopt(m_easy, CURLOPT_NOPROXY, plain ? "*" : static_cast<const char*>(nullptr)));
        // Curl's own limit as a second guard: m_deadline ends the request first.
        check(curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS, long(std::max(1, m_deadline.remainingTime())) + 1000L));
        if (!check.ok()) {
            fail(NetworkError("Cannot start a request"));
            return;
        }
        if (m_client == nullptr) {
            fail(NetworkError("Request cancelled"));
            return;
        }
        m_running = true;
        m_client->multi().start(m_easy, [this](CURLcode result) {
            m_running = false;
            ended(result);
        });
    }

    void ended(CURLcode result)
    {
        if (m_done) {
            return;
        }
        if (m_error) {
            finish();
            return;
        }
        if (result == CURLE_ABORTED_BY_CALLBACK) {
            fail(NetworkError("Request cancelled")); // the client went away
            return;
        }
        if (m_redirectTo) {
            follow(*m_redirectTo);
            return;
        }
        if (result == CURLE_OK) {
            if (m_inBody) {
                finish();
            } else {
                fail(NetworkError("Malformed HTTP answer"));
            }
            return;
        }
        switch (result) {
        case CURLE_OPERATION_TIMEDOUT:
            fail(NetworkError("Request timed out"));
            break;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
            fail(NetworkError("Connection closed before the answer was complete"));
            break;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL: // an answer without a status line (HTTP/0.9)
        case CURLE_BAD_CONTENT_ENCODING:
            fail(NetworkError("Malformed HTTP answer"));
            break;
        case CURLE_OUT_OF_MEMORY:
            // Curl refuses a single header line past its own limit (100 KiB) this way.
            fail(m_inBody ? NetworkError("Out of memory") : NetworkError("Response headers too large"));
            break;
        default:
            fail(NetworkError(m_errorText[0] != '\0' ? m_errorText : curl_easy_strerror(result)));
            break;
        }
    }

    void follow(const QUrl& target)
    {
        if (m_redirects == kMaxRedirects) {
            fail(NetworkError("Too many redirects"));
            return;
        }
        ++m_redirects;
        if (m_url.scheme() == u"https" && target.scheme() != u"https") {
            fail(NetworkError("Insecure redirect"));
            return;
        }
        hop(target);
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self)
    {
        return static_cast<Transfer*>(self)->takeHeaderLine(QByteArrayView(data, qsizetype(size * count)));
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self)
    {
        return static_cast<Transfer*>(self)->takeBody(QByteArrayView(data, qsizetype(size * count)));
    }

    // Each call is one whole line (curl joins what arrives in pieces). Returning anything but the
    // line's size aborts the transfer.
    std::size_t takeHeaderLine(QByteArrayView line)
    {
        const auto size = std::size_t(line.size());
        if (m_error || m_redirectTo) {
            return 0;
        }
        // One count for the whole request: an endless run of interim answers ends here too.
        m_headerBytes += line.size();
        if (m_headerBytes > m_request.maxHeaderBytes) {
            setError(NetworkError("Response headers too large"));
            return 0;
        }
        if (m_inBody) {
            return size; // a chunked body's trailer: counted, not read
        }
        const QByteArrayView text = withoutLineEnd(line);
        if (text.startsWith("HTTP/")) {
            return takeStatusLine(text) ? size : 0;
        }
        if (text.isEmpty()) {
            return takeEndOfHead() ? size : 0;
        }
        if (text.front() == ' ' || text.front() == '\t') {
            // An obsolete folded continuation line: curl has read the line before it on its own, so
            // the answer cannot be trusted to be framed as it seems.
            setError(NetworkError("Malformed HTTP answer"));
            return 0;
        }
        const qsizetype colon = text.indexOf(':');
        if (colon <= 0) {
            setError(NetworkError("Malformed HTTP answer"));
            return 0;
        }
        const QByteArray name = text.first(colon).trimmed().toByteArray().toLower();
        const QByteArrayView value = text.sliced(colon + 1).trimmed();
        if (name == "content-length") {
            m_head.contentLengths.append(value.toByteArray());
        } else if (name == "transfer-encoding") {
            appendTokens(m_head.transferCodings, value);
        } else if (name == "content-encoding") {
            appendTokens(m_head.contentCodings, value);
        } else if (name == "content-type" && !m_head.seenContentType) {
            m_head.contentType = value.toByteArray();
            m_head.seenContentType = true;
        } else if (name == "location" && m_head.location.isEmpty()) {
            m_head.location = value.toByteArray();
        }
        return size;
    }

    // "HTTP/1.1 200 OK": a new answer begins (after an interim one, perhaps).
    bool takeStatusLine(QByteArrayView text)
    {
        m_head = Head{};
        const qsizetype space = text.indexOf(' ');
        const QByteArrayView rest = space < 0 ? QByteArrayView() : text.sliced(space + 1);
        const QByteArrayView code = rest.first(std::min<qsizetype>(3, rest.size()));
        if (code.size() != 3 || !isDecimal(code) || code[0] == '0' || (rest.size() > 3 && rest[3] != ' ')) {
            setError(NetworkError("Malformed HTTP answer"));
            return false;
        }
        m_head.status = code.toInt();
        if (m_head.status == 101) {
            setError(NetworkError("Unexpected protocol switch"));
            return false;
        }
        return true;
    }

    // Whether the transfer goes on into the body.
    bool takeEndOfHead()
    {
        const Head& head = m_head;
        if (head.status == 0) {
            setError(NetworkError("Malformed HTTP answer"));
            return false;
        }
        if (head.status < 200) {
            return true; // an interim answer; curl reads the final one next
        }
        if (isRedirect(head.status) && !head.location.isEmpty()) {
            // The redirect's own body is not read: its connection is closed instead.
            QUrl target = m_url.resolved(QUrl::fromEncoded(head.location, QUrl::StrictMode));
            target.setFragment(QString());
            m_redirectTo = target;
            return false;
        }
        if (head.status != 200) {
            setError(HttpError(head.status));
            return false;
        }
        if (std::any_of(head.contentCodings.begin(), head.contentCodings.end(),
                        [](const QByteArray& coding) { return coding != "identity"; })) {
            setError(NetworkError("Unsupported content coding"));
            return false;
        }
        if (!head.transferCodings.isEmpty()) {
            if (head.transferCodings != QList<QByteArray>{"chunked"}) {
                setError(NetworkError("Unsupported transfer coding"));
                return false;
            }
        } else if (!head.contentLengths.isEmpty()) {
            const QByteArray& first = head.contentLengths.first();
            bool ok = false;
            const qint64 length = isDecimal(first) ? first.toLongLong(&ok) : 0;
            if (!ok || std::any_of(head.contentLengths.begin(), head.contentLengths.end(),
                                   [&first](const QByteArray& v) { return v != first; })) {
                setError(NetworkError("Malformed HTTP answer"));
                return false;
            }
            if (length > m_request.maxBodyBytes) {
                setError(FormatError("Response too large"));
                return false;
            }
        }
        m_response.contentType = head.contentType;
        m_inBody = true;
        return true;
    }

    std::size_t takeBody(QByteArrayView bytes)
    {
        if (m_error || !m_inBody) {
            return 0;
        }
        if (m_response.body.size() + bytes.size() > m_request.maxBodyBytes) {
            m_response.body = QByteArray();
            setError(FormatError("Response too large"));
            return 0;
        }
        m_response.body += bytes;
        return std::size_t(bytes.size());
    }

    // From a callback: the failure is reported once curl has given the transfer up.
    template <typename Exception>
    void setError(Exception error)
    {
        if (!m_error) {
            m_error = std::make_exception_ptr(std::move(error));
        }
        m_response = {};
    }

    // From outside curl (the deadline, a stop): ends the transfer at once.
    template <typename Exception>
    void abortWith(Exception error)
    {
        if (m_done) {
            return;
        }
        release();
        fail(std::move(error));
    }

    template <typename Exception>
    void fail(Exception error)
    {
        if (m_done) {
            return;
        }
        setError(std::move(error));
        finish();
    }

    // Removes the transfer from the client (closing its connection unless the answer was read to its
    // end) and frees curl's handle.
    void release()
    {
        if (m_running && m_client != nullptr) {
            m_client->multi().cancel(m_easy);
        }
        m_running = false;
        if (m_easy != nullptr) {
            curl_easy_cleanup(std::exchange(m_easy, nullptr));
        }
        if (m_headers != nullptr) {
            curl_slist_free_all(std::exchange(m_headers, nullptr));
        }
    }

    void finish()
    {
        if (m_done) {
            return;
        }
        m_done = true;
        m_deadline.stop();
        release();
        if (m_waiter) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {})) {
                        waiter.resume();
                    }
                },
                Qt::QueuedConnection);
        }
    }

    QPointer<HttpClient> m_client;
    bool m_ownClient;
    HttpGetRequest m_request;
    QTimer m_deadline;
    std::optional<std::stop_callback<StopAction>> m_onStop;

    CURL* m_easy = nullptr;
    curl_slist* m_headers = nullptr;
    char m_errorText[CURL_ERROR_SIZE] = {};
    bool m_running = false; // in the client's multi handle

    QUrl m_url; // of the current hop
    int m_redirects = 0;
    qint64 m_headerBytes = 0;
    Head m_head;
    bool m_inBody = false; // the final answer's head has been taken
    std::optional<QUrl> m_redirectTo;

    HttpGetResponse m_response;
    std::exception_ptr m_error;
    bool m_done = false;
    std::coroutine_handle<> m_waiter;
};

// The transfer is abandoned at once and deleted from the event loop: the coroutine ends inside the
// transfer's own queued call.
struct AbandonLater {
    void operator()(Transfer* transfer) const
    {
        transfer->abandon();
        transfer->deleteLater();
    }
};

} // namespace

QCoro::Task<HttpGetResponse> httpGet(HttpClient* client, HttpGetRequest request)
{
    // Without a client, one for this call only; it goes (and closes its connection) after the transfer.
    std::unique_ptr<HttpClient> ownClient;
    if (client == nullptr) {
        ownClient = std::make_unique<HttpClient>();
    }
    const std::unique_ptr<Transfer, AbandonLater> transfer(
        new Transfer(ownClient ? ownClient.get() : client, ownClient != nullptr, std::move(request)));
    transfer->start();
    co_await transfer->done();
    co_return transfer->takeResult();
}

} // namespace ombrel
