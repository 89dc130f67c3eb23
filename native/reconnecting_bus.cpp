#include "native/reconnecting_bus.h"

#include <algorithm>

namespace ombrel {

namespace {

// Sent by the bus library itself to its own connection when the socket closes (no sender, never on
// the bus). QtDBus delivers it to a subscription like any other signal.
const QString kLocalPath = QStringLiteral("/org/freedesktop/DBus/Local");
const QString kLocalInterface = QStringLiteral("org.freedesktop.DBus.Local");

// Connection names are per process; each connection gets one of its own, so a dead one that a user
// still holds is never confused with its successor.
QString nextConnectionName()
{
    static quint64 made = 0;
    return QStringLiteral("ombrel-bus-%1").arg(++made);
}

} // namespace

ReconnectingBus::ReconnectingBus(Factory factory, Options options, QObject* parent)
    : QObject(parent), m_factory(std::move(factory)), m_options(options), m_nextRetry(options.firstRetry)
{
    m_check.setInterval(m_options.check);
    connect(&m_check, &QTimer::timeout, this, &ReconnectingBus::check);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &ReconnectingBus::retry);
    if (tryConnect())
        m_check.start();
    else
        m_retry.start(m_nextRetry);
}

ReconnectingBus::ReconnectingBus(Factory factory, QObject* parent)
    : ReconnectingBus(std::move(factory), Options{}, parent)
{
}

ReconnectingBus::~ReconnectingBus()
{
    if (!m_connection.name().isEmpty())
        QDBusConnection::disconnectFromBus(m_connection.name());
}

ReconnectingBus::Factory ReconnectingBus::systemBus()
{
    return [](const QString& name) { return QDBusConnection::connectToBus(QDBusConnection::SystemBus, name); };
}

ReconnectingBus::Factory ReconnectingBus::atAddress(QString address)
{
    return [address = std::move(address)](const QString& name) { return QDBusConnection::connectToBus(address, name); };
}

bool ReconnectingBus::tryConnect()
{
    const QString name = nextConnectionName();
    QDBusConnection made = m_factory(name);
    if (!made.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return false;
    }
    made.connect(QString(), kLocalPath, kLocalInterface, QStringLiteral("Disconnected"), this, SLOT(check()));
    m_connection = std::move(made);
    return true;
}

void ReconnectingBus::check()
{
    // Also reached through a late Disconnected of a connection let go earlier: only the current one
    // counts.
    if (m_retry.isActive() || m_connection.isConnected())
        return;
    m_check.stop();
    if (!m_connection.name().isEmpty())
        QDBusConnection::disconnectFromBus(m_connection.name());
    m_nextRetry = m_options.firstRetry;
    m_retry.start(m_nextRetry);
    Q_EMIT disconnected();
}

void ReconnectingBus::retry()
{
    if (!tryConnect()) {
        m_nextRetry = std::min(m_nextRetry * 2, m_options.maxRetry);
        m_retry.start(m_nextRetry);
        return;
    }
    m_check.start();
    Q_EMIT connected();
}

} // namespace ombrel
