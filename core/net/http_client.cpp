#include "core/net/http_client.h"

#include <QTcpSocket>

namespace ombrel {

HttpClient::HttpClient(QObject* parent) : QObject(parent) {}

HttpClient::~HttpClient()
{
    // The sockets are children and go with this object; abort first so none lingers in a close
    // handshake.
    for (QTcpSocket* socket : std::as_const(m_idle)) {
        socket->disconnect(this);
        socket->abort();
    }
}

QTcpSocket* HttpClient::takeIdleConnection(const QString& origin)
{
    QTcpSocket* const socket = m_idle.take(origin);
    if (socket == nullptr) {
        return nullptr;
    }
    socket->disconnect(this);
    socket->setParent(nullptr);
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0) {
        socket->abort();
        socket->deleteLater();
        return nullptr;
    }
    return socket;
}

void HttpClient::keepIdleConnection(const QString& origin, QTcpSocket* socket)
{
    if (QTcpSocket* const older = m_idle.take(origin)) {
        older->disconnect(this);
        older->abort();
        older->deleteLater();
    }
    socket->setParent(this);
    m_idle.insert(origin, socket);
    // Nothing may arrive on an idle connection: data or a close makes it useless for the next request.
    const auto drop = [this, socket] { dropIdleConnection(socket); };
    connect(socket, &QIODevice::readyRead, this, drop);
    connect(socket, &QAbstractSocket::disconnected, this, drop);
    connect(socket, &QAbstractSocket::errorOccurred, this, drop);
}

void HttpClient::dropIdleConnection(QTcpSocket* socket)
{
    const QString origin = m_idle.key(socket);
    if (origin.isNull()) {
        return;
    }
    m_idle.remove(origin);
    socket->disconnect(this);
    socket->abort();
    // Possibly inside one of the socket's own signals.
    socket->deleteLater();
}

} // namespace ombrel
