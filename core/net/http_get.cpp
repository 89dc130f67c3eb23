#include "core/net/http_get.h"

#include "core/base/errors.h"
#include "core/net/http_client.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

// Why not QNetworkAccessManager: in Qt 6.4 its HTTP/1 reader takes header lines without any limit
// (the limits came with Qt 6.5), one byte per read() call, on its own thread and in a loop that only
// returns to that thread's event loop when the socket runs dry. A server that keeps sending header
// lines faster than that keeps the loop going: the abort we queue to the thread is never handled,
// the headers grow without bound, and destroying the manager blocks the calling (UI) thread for
// 5 s waiting for the thread to quit. Here the whole exchange runs on the calling thread, where an
// abort is one synchronous call and every byte is counted as it arrives.

namespace ombrel {

namespace {

// How much the socket may buffer between two of our reads.
constexpr qint64 kReadBufferBytes = 64 * 1024;
constexpr int kMaxRedirects = 10;
// A chunk-size line is a hex number and perhaps extensions; nothing real comes near this.
constexpr qsizetype kMaxChunkLineBytes = 1024;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isHttpScheme(const QString& scheme)
{
    return scheme == u"http" || scheme == u"https";
}

// A field name or value we send must not break the request's framing.
bool isSafeFieldText(QByteArrayView text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// A number written in nothing but digits of that base (10 or 16: no sign, no blanks) that fits in
// qint64, else nothing.
std::optional<qint64> parseUnsigned(QByteArrayView text, int base)
{
    const auto isDigit = [base](char c) { return base == 16 ? std::isxdigit(uchar(c)) != 0 : c >= '0' && c <= '9'; };
    bool ok = false;
    const qint64 value =
        !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit) ? text.toLongLong(&ok, base) : 0;
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// A line without its line end ("\n" or "\r\n").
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

// The status line and header fields of one answer.
struct Head {
    int status = 0;
    int minorVersion = 1;
    QList<std::pair<QByteArray, QByteArray>> fields; // names in lower case, values trimmed

    [[nodiscard]] QByteArray value(QByteArrayView name) const
    {
        for (const auto& [key, value] : fields) {
            if (key == name) {
                return value;
            }
        }
        return {};
    }

    [[nodiscard]] QList<QByteArray> values(QByteArrayView name) const
    {
        QList<QByteArray> found;
        for (const auto& [key, value] : fields) {
            if (key == name) {
                found.append(value);
            }
        }
        return found;
    }

    // The comma-separated, lower-cased tokens of every field of that name, empty ones left out.
    [[nodiscard]] QList<QByteArray> tokens(QByteArrayView name) const
    {
        QList<QByteArray> found;
        for (const QByteArray& value : values(name)) {
            for (const QByteArray& token : value.split(',')) {
                const QByteArray trimmed = token.trimmed().toLower();
                if (!trimmed.isEmpty()) {
                    found.append(trimmed);
                }
            }
        }
        return found;
    }
};

// Reads "HTTP/1.x SSS reason" and the field lines that follow; nothing when it is no HTTP/1 answer.
std::optional<Head> parseHead(QByteArrayView text)
{
    Head head;
    qsizetype start = 0;
    bool first = true;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        end = end < 0 ? text.size() : end + 1;
        const QByteArrayView line = withoutLineEnd(text.sliced(start, end - start));
        start = end;
        if (first) {
            first = false;
            // "HTTP/1.1 200" at least; the reason phrase may be empty or absent.
            if (line.size() < 12 || !line.startsWith("HTTP/1.") || line[8] != ' ' || line[7] < '0' || line[7] > '9' ||
                (line.size() > 12 && line[12] != ' ')) {
                return std::nullopt;
            }
            const std::optional<qint64> status = parseUnsigned(line.sliced(9, 3), 10);
            if (!status || *status < 100) {
                return std::nullopt;
            }
            head.status = int(*status);
            head.minorVersion = line[7] - '0';
            continue;
        }
        if (line.isEmpty()) {
            break; // the end of the head
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.front() == ' ' || line.front() == '\t') {
            continue; // not a field (or an obsolete folded line): ignored, as browsers do
        }
        head.fields.append(
            {line.first(colon).trimmed().toByteArray().toLower(), line.sliced(colon + 1).trimmed().toByteArray()});
    }
    if (first) {
        return std::nullopt;
    }
    return head;
}

// One request from start to its end (redirects and a retry included) on the thread that started it.
// A state machine driven by socket signals and the deadline; the coroutine below waits for done().
class HttpExchange : public QObject {
public:
    HttpExchange(HttpClient* client, HttpGetRequest request) : m_client(client), m_request(std::move(request))
    {
        // A precise timer: a coarse one may fire up to 5 % early.
        m_deadline.setSingleShot(true);
        m_deadline.setTimerType(Qt::PreciseTimer);
        connect(&m_deadline, &QTimer::timeout, this, [this] { fail(NetworkError("Request timed out")); });
    }

    ~HttpExchange() override { releaseSocket(false); }

    void start()
    {
        m_deadline.start(m_request.timeout);
        for (const auto& [name, value] : std::as_const(m_request.headers)) {
            if (name.isEmpty() || !isSafeFieldText(name) || !isSafeFieldText(value)) {
                fail(NetworkError("Invalid request header"));
                return;
            }
        }
        open(m_request.url);
    }

    // Awaiting it resumes the coroutine from the event loop once the exchange has ended (at once
    // when it already has), never from inside the socket signal that ended it.
    struct Done {
        HttpExchange* exchange;
        [[nodiscard]] bool await_ready() const noexcept { return exchange->m_done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { exchange->m_waiter = waiter; }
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

    // For the owner going away: no resumption after this.
    void abandon()
    {
        m_waiter = {};
        releaseSocket(false);
    }

private:
    enum class Stage { head, body, chunkSize, chunkData, chunkDataEnd, trailer };
    enum class Framing { length, chunked, untilClose };

    // Starts one hop (the first request or a redirect) at url.
    void open(const QUrl& url)
    {
        if (!url.isValid() || !isHttpScheme(url.scheme()) || url.host().isEmpty()) {
            fail(NetworkError("Unsupported URL"));
            return;
        }
        m_url = url;
        m_origin = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded) + u':' +
                   QString::number(url.port(defaultPort()));
        connectSocket(true);
    }

    [[nodiscard]] int defaultPort() const { return m_url.scheme() == u"https" ? 443 : 80; }

    void connectSocket(bool mayReuse)
    {
        m_input.clear();
        m_scanFrom = 0;
        m_stage = Stage::head;
        m_answerStarted = false;
        m_trailerBytes = 0;
        m_keepAlive = false;
        m_response = {};

        QTcpSocket* idle = mayReuse && m_client ? m_client->takeIdleConnection(m_origin) : nullptr;
        m_reused = idle != nullptr;
        if (idle != nullptr) {
            adopt(idle);
            sendRequest();
            return;
        }
        const QString host = m_url.host(QUrl::FullyEncoded);
        const quint16 port = quint16(m_url.port(defaultPort()));
        if (m_url.scheme() == u"https") {
            auto* socket = new QSslSocket(this);
            adopt(socket);
            connect(socket, &QSslSocket::encrypted, this, &HttpExchange::sendRequest);
            socket->connectToHostEncrypted(host, port);
        } else {
            auto* socket = new QTcpSocket(this);
            adopt(socket);
            connect(socket, &QAbstractSocket::connected, this, &HttpExchange::sendRequest);
            socket->connectToHost(host, port);
        }
    }

    void adopt(QTcpSocket* socket)
    {
        m_socket = socket;
        socket->setParent(this);
        socket->setReadBufferSize(kReadBufferBytes);
        connect(socket, &QIODevice::readyRead, this, &HttpExchange::readAvailable);
        connect(socket, &QAbstractSocket::disconnected, this, &HttpExchange::endOfStream);
        connect(socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::socketFailed);
    }

    void sendRequest()
    {
        if (m_done || m_socket == nullptr) {
            return;
        }
        QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
        if (host.contains(':')) {
            host = '[' + host + ']'; // an IPv6 address
        }
        if (m_url.port() != -1 && m_url.port() != defaultPort()) {
            host += ':' + QByteArray::number(m_url.port());
        }
        QByteArray target = m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (!target.startsWith('/')) {
            target.prepend('/'); // no path, perhaps a query
        }
        QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        for (const auto& [name, value] : std::as_const(m_request.headers)) {
            head += name + ": " + value + "\r\n";
        }
        head += "Accept-Encoding: identity\r\n";
        if (!m_client) {
            head += "Connection: close\r\n";
        }
        m_socket->write(head + "\r\n");
    }

    void readAvailable()
    {
        QTcpSocket* const socket = m_socket;
        while (!m_done && socket != nullptr && m_socket == socket && socket->bytesAvailable() > 0) {
            const QByteArray data = socket->read(kReadBufferBytes);
            if (data.isEmpty()) {
                break;
            }
            m_answerStarted = true;
            m_input += data;
            consume();
        }
    }

    // Works through the bytes received so far, as far as they go.
    void consume()
    {
        while (!m_done) {
            switch (m_stage) {
            case Stage::head:
                if (!takeHead()) {
                    return;
                }
                break;
            case Stage::body:
                takeBody();
                if (!m_done) {
                    return; // all taken; the rest is still to come
                }
                break;
            case Stage::chunkSize:
                if (!takeChunkSize()) {
                    return;
                }
                break;
            case Stage::chunkData:
                if (!takeChunkData()) {
                    return;
                }
                break;
            case Stage::chunkDataEnd:
                if (!takeChunkDataEnd()) {
                    return;
                }
                break;
            case Stage::trailer:
                if (!takeTrailerLine()) {
                    return;
                }
                break;
            }
        }
    }

    // Whether a whole head was read and handled, and the exchange goes on.
    bool takeHead()
    {
        // Look for the empty line that ends the head, from where the last look stopped.
        qsizetype headEnd = -1;
        while (headEnd < 0) {
            const qsizetype newline = m_input.indexOf('\n', m_scanFrom);
            if (newline < 0) {
                break;
            }
            const QByteArrayView line = QByteArrayView(m_input).sliced(m_scanFrom, newline + 1 - m_scanFrom);
            m_scanFrom = newline + 1;
            if (withoutLineEnd(line).isEmpty()) {
                headEnd = m_scanFrom; // (an empty first line makes a malformed head)
            }
        }
        if (headEnd < 0 ? m_input.size() > m_request.maxHeaderBytes : headEnd > m_request.maxHeaderBytes) {
            fail(NetworkError("Response headers too large"));
            return false;
        }
        if (headEnd < 0) {
            return false;
        }
        const std::optional<Head> head = parseHead(QByteArrayView(m_input).first(headEnd));
        m_input.remove(0, headEnd);
        m_scanFrom = 0;
        if (!head) {
            fail(NetworkError("Malformed HTTP answer"));
            return false;
        }
        handleHead(*head);
        return !m_done;
    }

    void handleHead(const Head& head)
    {
        if (head.status == 101) {
            fail(NetworkError("Unexpected protocol switch"));
            return;
        }
        if (head.status < 200) {
            return; // an interim answer; the final one follows
        }
        if (isRedirect(head.status) && !head.value("location").isEmpty()) {
            redirect(head.value("location"));
            return;
        }
        if (head.status != 200) {
            fail(HttpError(head.status));
            return;
        }
        for (const QByteArray& coding : head.tokens("content-encoding")) {
            if (coding != "identity") {
                fail(NetworkError("Unsupported content coding"));
                return;
            }
        }
        const QList<QByteArray> transferCodings = head.tokens("transfer-encoding");
        const QList<QByteArray> lengths = head.values("content-length");
        if (!transferCodings.isEmpty()) {
            if (transferCodings != QList<QByteArray>{"chunked"}) {
                fail(NetworkError("Unsupported transfer coding"));
                return;
            }
            m_framing = Framing::chunked;
        } else if (!lengths.isEmpty()) {
            const std::optional<qint64> length = parseUnsigned(lengths.first(), 10);
            if (!length || std::any_of(lengths.begin(), lengths.end(),
                                       [&](const QByteArray& v) { return v != lengths.first(); })) {
                fail(NetworkError("Malformed HTTP answer"));
                return;
            }
            if (*length > m_request.maxBodyBytes) {
                fail(FormatError("Response too large"));
                return;
            }
            m_framing = Framing::length;
            m_remaining = *length;
        } else {
            m_framing = Framing::untilClose;
        }
        m_keepAlive =
            head.minorVersion >= 1 && !head.tokens("connection").contains("close") && m_framing != Framing::untilClose;
        m_response.contentType = head.value("content-type");
        m_stage = m_framing == Framing::chunked ? Stage::chunkSize : Stage::body;
        if (m_framing == Framing::length && m_remaining == 0) {
            succeed();
        }
    }

    void redirect(const QByteArray& location)
    {
        if (++m_redirects > kMaxRedirects) {
            fail(NetworkError("Too many redirects"));
            return;
        }
        QUrl target = m_url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
        target.setFragment(QString());
        if (m_url.scheme() == u"https" && target.scheme() == u"http") {
            fail(NetworkError("Insecure redirect"));
            return;
        }
        // The redirect's own body is not read: its connection is closed instead.
        releaseSocket(false);
        open(target);
    }

    // Appends body bytes, failing once the body passes the cap.
    bool appendBody(QByteArrayView bytes)
    {
        if (m_response.body.size() + bytes.size() > m_request.maxBodyBytes) {
            m_response.body = QByteArray();
            fail(FormatError("Response too large"));
            return false;
        }
        m_response.body += bytes;
        return true;
    }

    void takeBody()
    {
        if (m_framing == Framing::untilClose) {
            if (appendBody(m_input)) {
                m_input.clear();
            }
            return;
        }
        const qsizetype take = qsizetype(qMin<qint64>(m_remaining, m_input.size()));
        if (!appendBody(QByteArrayView(m_input).first(take))) {
            return;
        }
        m_input.remove(0, take);
        m_remaining -= take;
        if (m_remaining == 0) {
            succeed();
        }
    }

    bool takeChunkSize()
    {
        const qsizetype newline = m_input.indexOf('\n');
        if (newline < 0) {
            if (m_input.size() > kMaxChunkLineBytes) {
                fail(NetworkError("Malformed HTTP answer"));
            }
            return false;
        }
        QByteArrayView line = withoutLineEnd(QByteArrayView(m_input).first(newline + 1));
        if (const qsizetype extension = line.indexOf(';'); extension >= 0) {
            line = line.first(extension);
        }
        const std::optional<qint64> size = parseUnsigned(line.trimmed(), 16);
        m_input.remove(0, newline + 1);
        if (!size) {
            fail(NetworkError("Malformed HTTP answer"));
            return false;
        }
        if (*size == 0) {
            m_stage = Stage::trailer;
            return true;
        }
        if (m_response.body.size() + *size > m_request.maxBodyBytes) {
            m_response.body = QByteArray();
            fail(FormatError("Response too large"));
            return false;
        }
        m_remaining = *size;
        m_stage = Stage::chunkData;
        return true;
    }

    bool takeChunkData()
    {
        const qsizetype take = qsizetype(qMin<qint64>(m_remaining, m_input.size()));
        if (take == 0) {
            return false;
        }
        if (!appendBody(QByteArrayView(m_input).first(take))) {
            return false;
        }
        m_input.remove(0, take);
        m_remaining -= take;
        if (m_remaining > 0) {
            return false;
        }
        m_stage = Stage::chunkDataEnd;
        return true;
    }

    bool takeChunkDataEnd()
    {
        const qsizetype newline = m_input.indexOf('\n');
        if (newline < 0) {
            if (m_input.size() > 1) {
                fail(NetworkError("Malformed HTTP answer"));
            }
            return false;
        }
        if (!withoutLineEnd(QByteArrayView(m_input).first(newline + 1)).isEmpty()) {
            fail(NetworkError("Malformed HTTP answer"));
            return false;
        }
        m_input.remove(0, newline + 1);
        m_stage = Stage::chunkSize;
        return true;
    }

    bool takeTrailerLine()
    {
        const qsizetype newline = m_input.indexOf('\n');
        if (newline < 0) {
            if (m_trailerBytes + m_input.size() > m_request.maxHeaderBytes) {
                fail(NetworkError("Response headers too large"));
            }
            return false;
        }
        m_trailerBytes += newline + 1;
        if (m_trailerBytes > m_request.maxHeaderBytes) {
            fail(NetworkError("Response headers too large"));
            return false;
        }
        const bool last = withoutLineEnd(QByteArrayView(m_input).first(newline + 1)).isEmpty();
        m_input.remove(0, newline + 1);
        if (last) {
            succeed();
        }
        return true;
    }

    // The server closed the connection (or it broke off with an error that means as much).
    void endOfStream()
    {
        QTcpSocket* const socket = m_socket;
        if (m_done || socket == nullptr) {
            return;
        }
        readAvailable(); // what arrived together with the close
        if (m_done || m_socket != socket) {
            return; // ended, or gone on elsewhere (a redirect)
        }
        if (m_stage == Stage::body && m_framing == Framing::untilClose) {
            m_keepAlive = false;
            succeed();
            return;
        }
        if (retryOnFreshConnection()) {
            return;
        }
        fail(NetworkError("Connection closed before the answer was complete"));
    }

    void socketFailed(QAbstractSocket::SocketError error)
    {
        if (m_done || m_socket == nullptr) {
            return;
        }
        if (error == QAbstractSocket::RemoteHostClosedError) {
            endOfStream();
            return;
        }
        if (retryOnFreshConnection()) {
            return;
        }
        fail(NetworkError(m_socket->errorString().toStdString()));
    }

    // A kept-alive connection the server closed meanwhile fails before any byte of the answer: the
    // request (a GET, safe to repeat) goes once more over a new connection.
    bool retryOnFreshConnection()
    {
        if (!m_reused || m_answerStarted) {
            return false;
        }
        releaseSocket(false);
        connectSocket(false);
        return true;
    }

    void succeed()
    {
        releaseSocket(m_keepAlive && m_input.isEmpty());
        finish();
    }

    template <typename Exception>
    void fail(Exception error)
    {
        if (m_done) {
            return;
        }
        m_error = std::make_exception_ptr(std::move(error));
        m_response = {};
        releaseSocket(false);
        finish();
    }

    // Hands a connection whose answer was read completely to the client, and closes any other at
    // once: abort() needs no other thread and returns when the socket is closed.
    void releaseSocket(bool keep)
    {
        QTcpSocket* const socket = std::exchange(m_socket, nullptr);
        if (socket == nullptr) {
            return;
        }
        socket->disconnect(this);
        if (keep && m_client && socket->state() == QAbstractSocket::ConnectedState) {
            m_client->keepIdleConnection(m_origin, socket);
            return;
        }
        socket->abort();
        socket->deleteLater(); // possibly inside one of its own signals
    }

    void finish()
    {
        if (m_done) {
            return;
        }
        m_done = true;
        m_deadline.stop();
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
    HttpGetRequest m_request;
    QTimer m_deadline;
    QUrl m_url;
    QString m_origin; // scheme://host:port of m_url
    int m_redirects = 0;

    QTcpSocket* m_socket = nullptr; // owned
    bool m_reused = false;          // taken from the client's idle connections
    bool m_answerStarted = false;   // a byte of the answer arrived on this connection

    QByteArray m_input;       // received and not yet worked through
    qsizetype m_scanFrom = 0; // where the search for the end of the head goes on
    Stage m_stage = Stage::head;
    Framing m_framing = Framing::untilClose;
    qint64 m_remaining = 0; // body bytes (length framing) or chunk bytes still to come
    qint64 m_trailerBytes = 0;
    bool m_keepAlive = false;

    HttpGetResponse m_response;
    std::exception_ptr m_error;
    bool m_done = false;
    std::coroutine_handle<> m_waiter;
};

// The exchange is abandoned and deleted from the event loop: the coroutine ends inside the
// exchange's own queued call.
struct AbandonLater {
    void operator()(HttpExchange* exchange) const
    {
        exchange->abandon();
        exchange->deleteLater();
    }
};

} // namespace

QCoro::Task<HttpGetResponse> httpGet(HttpClient* client, HttpGetRequest request)
{
    const std::unique_ptr<HttpExchange, AbandonLater> exchange(new HttpExchange(client, std::move(request)));
    exchange->start();
    co_await exchange->done();
    co_return exchange->takeResult();
}

} // namespace ombrel
