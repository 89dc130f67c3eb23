#include "tests/native/private_bus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>
#include <QUuid>

#include <unistd.h>

namespace ombrel::test {

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

} // namespace

PrivateBus::PrivateBus(Kind kind) : m_kind(kind)
{
    m_config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(m_config);
    if (!config.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return;
    }
    // A fixed socket, so that a restarted daemon is found where the first one was.
    config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>%1</type>
  <listen>unix:path=%2</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)")
                     .arg(kind == Kind::system ? QStringLiteral("system") : QStringLiteral("session"),
                          m_dir.filePath(QStringLiteral("bus")))
                     .toUtf8());
    config.close();
    startDaemon();
}

bool PrivateBus::startDaemon()
{
    m_address.clear();
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                   QStringLiteral("--config-file=") + m_config});
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return false;
    }
    QDeadlineTimer deadline(20000);
    QByteArray line;
    while (!line.contains('\n') && !deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
        m_daemon.waitForReadyRead(200);
        line += m_daemon.readAllStandardOutput();
    }
    // Without the daemon's guid, which a restarted daemon does not share: a client that expects one
    // refuses any other.
    m_address = QString::fromUtf8(line.trimmed()).section(QLatin1Char(','), 0, 0);
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon gave no address: ") + QString::fromUtf8(m_daemon.readAllStandardError());
        return false;
    }
    return true;
}

void PrivateBus::endMocks()
{
    for (auto& mock : m_mocks) {
        mock->terminate();
        if (!mock->waitForFinished(5000))
            mock->kill();
        mock->waitForFinished(5000);
    }
    m_mocks.clear();
}

void PrivateBus::endDaemon()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

PrivateBus::~PrivateBus()
{
    for (const QString& name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    endMocks();
    endDaemon();
}

bool PrivateBus::restart()
{
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
    endMocks();
    return startDaemon();
}

QDBusConnection PrivateBus::connect()
{
    const QString name = QStringLiteral("private-bus-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

bool PrivateBus::startMock(const QStringList& arguments, const QString& service)
{
    auto mock = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    mock->setProcessEnvironment(environment);
    mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mock->setStandardOutputFile(QProcess::nullDevice());
    QStringList command{QStringLiteral("-m"), QStringLiteral("dbusmock")};
    if (m_kind == Kind::system)
        command.append(QStringLiteral("--system"));
    mock->start(kPython, command + arguments);
    if (!mock->waitForStarted(10000))
        return false;
    m_mocks.push_back(std::move(mock));
    const QDBusConnection bus = connect();
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (bus.interface()->isServiceRegistered(service))
            return true;
        QTest::qWait(50);
    }
    return false;
}

bool PrivateBus::stopMocks(const QString& service)
{
    endMocks();
    const QDBusConnection bus = connect();
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (!bus.interface()->isServiceRegistered(service))
            return true;
        QTest::qWait(50);
    }
    return false;
}

bool PrivateBus::startLogind(QDBusConnection control, const QStringList& sessionIds)
{
    const QString login1 = QStringLiteral("org.freedesktop.login1");
    if (!startMock({QStringLiteral("--template"), QStringLiteral("logind")}, login1))
        return false;
    for (const QString& id : sessionIds) {
        const QDBusMessage added = callMock(
            control, login1, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.DBus.Mock"),
            QStringLiteral("AddSession"), {id, QStringLiteral("seat0"), uint(getuid()), QStringLiteral("user"), true});
        if (added.type() != QDBusMessage::ReplyMessage)
            return false;
    }
    return true;
}

QDBusMessage callMock(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, 10000);
}

bool emitFromMock(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                  const QString& name, const QString& signature, const QVariantList& arguments)
{
    const QDBusMessage reply =
        callMock(bus, service, path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"),
                 {interface, name, signature, QVariant::fromValue(arguments)});
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning().noquote() << "EmitSignal:" << reply.errorMessage();
    return reply.type() != QDBusMessage::ErrorMessage;
}

} // namespace ombrel::test
