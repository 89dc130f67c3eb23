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
    QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return;
    }
    config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>%1</type>
  <listen>unix:dir=%2</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)")
                     .arg(kind == Kind::system ? QStringLiteral("system") : QStringLiteral("session"), m_dir.path())
                     .toUtf8());
    config.close();
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                   QStringLiteral("--config-file=") + config.fileName()});
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    QDeadlineTimer deadline(20000);
    QByteArray line;
    while (!line.contains('\n') && !deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
        m_daemon.waitForReadyRead(200);
        line += m_daemon.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(line.trimmed());
    if (m_address.isEmpty())
        m_error = QStringLiteral("dbus-daemon gave no address: ") + QString::fromUtf8(m_daemon.readAllStandardError());
}

PrivateBus::~PrivateBus()
{
    for (const QString& name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    for (auto& mock : m_mocks) {
        mock->terminate();
        if (!mock->waitForFinished(5000))
            mock->kill();
        mock->waitForFinished(5000);
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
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
    for (auto& mock : m_mocks) {
        mock->terminate();
        if (!mock->waitForFinished(5000))
            mock->kill();
        mock->waitForFinished(5000);
    }
    m_mocks.clear();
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
