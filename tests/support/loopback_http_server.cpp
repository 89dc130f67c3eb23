#include "tests/support/loopback_http_server.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace ombrel::test {

namespace {

constexpr qint64 kSendBufferBytes = 256 * 1024;
constexpr qint64 kGeneratedChunkBytes = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A test certificate authority and a server certificate it issued for IP address 127.0.0.1, both
// P-256, valid from 2020-01-01 to 2120-01-01. Test material only: the key is public.
constexpr char kAuthorityPem[] = R"(-----BEGIN CERTIFICATE-----
MIIBdDCCARqgAwIBAgICEAAwCgYIKoZIzj0EAwIwIDEeMBwGA1UEAwwVb21icmVs
IHRlc3QgYXV0aG9yaXR5MCAXDTIwMDEwMTAwMDAwMFoYDzIxMjAwMTAxMDAwMDAw
WjAgMR4wHAYDVQQDDBVvbWJyZWwgdGVzdCBhdXRob3JpdHkwWTATBgcqhkjOPQIB
BggqhkjOPQMBBwNCAARqrNTlOmSgR8bS+Jb1VDLTx4xLKlKNriQFKkExeo1pQ2w3
m1K87r/xiIpvhL5PPoDuQZacR2flnZC6FD7V6u18o0IwQDAPBgNVHRMBAf8EBTAD
AQH/MA4GA1UdDwEB/wQEAwIBBjAdBgNVHQ4EFgQUJfbCTnZwPXEf3InCs8/70Jnq
9YkwCgYIKoZIzj0EAwIDSAAwRQIgUYTlyHFJCQf6bChHaiV+KCtOP33Kb4CTJT77
Y2AqDx0CIQCJerzIi7y16BN+b6OBB70asV7Flf6Fni/q0hKIDm+w3Q==
-----END CERTIFICATE-----
)";
constexpr char kServerPem[] = R"(-----BEGIN CERTIFICATE-----
MIIBqjCCAVGgAwIBAgICEAEwCgYIKoZIzj0EAwIwIDEeMBwGA1UEAwwVb21icmVs
IHRlc3QgYXV0aG9yaXR5MCAXDTIwMDEwMTAwMDAwMFoYDzIxMjAwMTAxMDAwMDAw
WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNC
AASsaQZXYcyZpzz40blHyQf/1xEaamQUhEzNej3fVDG8hmRLHw3uIsxfoLWNnxmT
y8icRqkaKcdE27agaYb8nDNro4GEMIGBMAkGA1UdEwQCMAAwDwYDVR0RBAgwBocE
fwAAATATBgNVHSUEDDAKBggrBgEFBQcDATAOBgNVHQ8BAf8EBAMCB4AwHwYDVR0j
BBgwFoAUJfbCTnZwPXEf3InCs8/70Jnq9YkwHQYDVR0OBBYEFMWRFpPc+SQj5ukS
ky/K631UCNUMMAoGCCqGSM49BAMCA0cAMEQCIEYX1L+rORZT50tqM0bhK7Qr7Dmw
9YIWDuCZLR5JfljNAiAd0D4adBLgiA7zSCJTNw8wGa+pBhbh4zRP3IYFY2mK1Q==
-----END CERTIFICATE-----
)";
constexpr char kServerKeyPem[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgZWogNZTlvLNZ65Iu
+snQpZaIlYWJKBWmJrvz0pTK7OuhRANCAASsaQZXYcyZpzz40blHyQf/1xEaamQU
hEzNej3fVDG8hmRLHw3uIsxfoLWNnxmTy8icRqkaKcdE27agaYb8nDNr
-----END PRIVATE KEY-----
)";

} // namespace

// One accepted connection: reads requests one after another and answers each before reading the next.
class LoopbackHttpServer::Connection : public QObject {
public:
    Connection(LoopbackHttpServer* server, QTcpSocket* socket) : QObject(server), m_server(server), m_socket(socket)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            m_input += m_socket->readAll();
            takeRequest();
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { writeGenerated(); });
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

private:
    // Parses one complete request from the input, if there is one and no answer is under way.
    void takeRequest()
    {
        if (m_busy) {
            return;
        }
        const qsizetype headEnd = m_input.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        const QList<QByteArray> lines = m_input.left(headEnd).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qint64 contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
        }
        contentLength = request.header("Content-Length").toLongLong();
        if (m_input.size() < headEnd + 4 + contentLength) {
            return; // the request body is still arriving
        }
        m_input.remove(0, headEnd + 4 + contentLength);

        m_busy = true;
        m_server->m_requests.append(request);
        m_reply = m_server->nextReply(request);
        if (m_reply.neverAnswer) {
            return;
        }
        if (m_reply.closeWithoutAnswer) {
            m_socket->disconnectFromHost();
            return;
        }
        QTimer::singleShot(m_reply.delay, this, [this] { answer(); });
    }

    void answer()
    {
        if (m_reply.endlessHeaders || m_reply.endlessInterimAnswers) {
            if (m_reply.endlessHeaders) {
                sendHead("HTTP/1.1 " + QByteArray::number(m_reply.status) + ' ' + reasonPhrase(m_reply.status) +
                         "\r\n");
            }
            m_endlessHeaders = true;
            if (m_reply.headerLineEvery.count() > 0) {
                auto* ticker = new QTimer(this);
                ticker->setTimerType(Qt::PreciseTimer);
                connect(ticker, &QTimer::timeout, this, [this] { sendHead(nextFillerLine()); });
                ticker->start(m_reply.headerLineEvery);
            } else {
                writeEndlessHeaders();
            }
            return; // the connection is never free again
        }
        const bool generated = m_reply.generatedBodyBytes >= 0;
        const qint64 bodySize = generated ? m_reply.generatedBodyBytes : m_reply.body.size();
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(m_reply.status) + ' ' + reasonPhrase(m_reply.status) + "\r\n";
        bool hasLength = m_reply.closeAfterBody;
        for (const auto& [name, value] : std::as_const(m_reply.headers)) {
            head += name + ": " + value + "\r\n";
            hasLength = hasLength || sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding");
        }
        if (!hasLength) {
            head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
        }
        sendHead(head + "\r\n");

        if (generated) {
            m_generatedLeft = bodySize;
            writeGenerated();
        } else if (m_reply.trickleEvery.count() > 0 && !m_reply.body.isEmpty()) {
            auto* ticker = new QTimer(this);
            ticker->setTimerType(Qt::PreciseTimer);
            connect(ticker, &QTimer::timeout, this, [this, ticker, sent = qsizetype(0)]() mutable {
                m_socket->write(m_reply.body.mid(sent, 1));
                m_server->m_bodyBytesSent += 1;
                if (++sent == m_reply.body.size()) {
                    ticker->deleteLater();
                    finishAnswer();
                }
            });
            ticker->start(m_reply.trickleEvery);
        } else {
            m_socket->write(m_reply.body);
            m_server->m_bodyBytesSent += m_reply.body.size();
            finishAnswer();
        }
    }

    void sendHead(const QByteArray& bytes)
    {
        m_socket->write(bytes);
        m_server->m_headerBytesSent += bytes.size();
    }

    QByteArray nextFillerLine()
    {
        if (m_reply.endlessInterimAnswers) {
            return "HTTP/1.1 100 Continue\r\n\r\n";
        }
        return "X-Filler-" + QByteArray::number(++m_fillerLines) + ": " + QByteArray(100, 'f') + "\r\n";
    }

    // Tops the socket's send buffer up with header lines while endless headers are sent at full speed.
    void writeEndlessHeaders()
    {
        while (m_socket->bytesToWrite() < kSendBufferBytes) {
            QByteArray lines;
            while (lines.size() < kGeneratedChunkBytes)
                lines += nextFillerLine();
            sendHead(lines);
        }
    }

    // Tops the socket's send buffer up with filler while a generated body or endless headers are
    // being sent.
    void writeGenerated()
    {
        if (m_endlessHeaders && m_reply.headerLineEvery.count() == 0) {
            writeEndlessHeaders();
            return;
        }
        if (m_generatedLeft <= 0) {
            return;
        }
        while (m_generatedLeft > 0 && m_socket->bytesToWrite() < kSendBufferBytes) {
            const qint64 n = std::min(m_generatedLeft, kGeneratedChunkBytes);
            m_socket->write(QByteArray(qsizetype(n), '0'));
            m_generatedLeft -= n;
            m_server->m_bodyBytesSent += n;
        }
        if (m_generatedLeft == 0) {
            finishAnswer();
        }
    }

    void finishAnswer()
    {
        if (m_reply.closeAfterBody) {
            m_socket->disconnectFromHost(); // after what is still to be written
            return;
        }
        m_busy = false;
        takeRequest(); // a request that arrived meanwhile
    }

    LoopbackHttpServer* m_server;
    QTcpSocket* m_socket;
    QByteArray m_input;
    bool m_busy = false;
    Reply m_reply;
    qint64 m_generatedLeft = 0;
    bool m_endlessHeaders = false;
    qint64 m_fillerLines = 0;
};

QByteArray LoopbackHttpServer::Request::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            return value;
        }
    }
    return {};
}

bool LoopbackHttpServer::Request::hasHeader(QByteArrayView name) const
{
    return std::any_of(headers.begin(), headers.end(), [name](const auto& h) { return sameName(h.first, name); });
}

LoopbackHttpServer::LoopbackHttpServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    listen();
}

LoopbackHttpServer::LoopbackHttpServer(const QSslConfiguration& tls, QObject* parent) : QObject(parent), m_tls(true)
{
    auto* server = new QSslServer(this);
    server->setSslConfiguration(tls);
    m_server = server;
    listen();
}

void LoopbackHttpServer::listen()
{
    // Every connection waits in the queue (a TLS one only once its handshake is done) and is
    // announced by pendingConnectionAvailable; newConnection comes too early for TLS.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            ++m_connectionsAccepted;
            new Connection(this, socket);
        }
    });
    m_server->listen(QHostAddress::LocalHost, 0);
}

QSslConfiguration LoopbackHttpServer::tlsIdentity()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain({QSslCertificate(QByteArray(kServerPem)), tlsAuthority()});
    config.setPrivateKey(QSslKey(QByteArray(kServerKeyPem), QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

QSslCertificate LoopbackHttpServer::tlsAuthority()
{
    return QSslCertificate(QByteArray(kAuthorityPem));
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

bool LoopbackHttpServer::isListening() const
{
    return m_server->isListening();
}

QUrl LoopbackHttpServer::url() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? u"https" : u"http").arg(m_server->serverPort()));
}

void LoopbackHttpServer::enqueue(Reply reply)
{
    m_queue.append(std::move(reply));
}

void LoopbackHttpServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

LoopbackHttpServer::Reply LoopbackHttpServer::nextReply(const Request& request)
{
    if (!m_queue.isEmpty()) {
        return m_queue.takeFirst();
    }
    if (m_handler) {
        return m_handler(request);
    }
    return Reply{.status = 404, .body = "no scripted reply"};
}

} // namespace ombrel::test
