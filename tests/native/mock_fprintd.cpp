#include "tests/native/mock_fprintd.h"

#include <QDBusMessage>
#include <QDBusObjectPath>

namespace ombrel::test {

namespace {

const QString kService = QStringLiteral("net.reactivated.Fprint");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kDevice = QStringLiteral("net.reactivated.Fprint.Device");

} // namespace

const QString MockFprintd::managerPath = QStringLiteral("/net/reactivated/Fprint/Manager");

MockFprintd::MockFprintd(bool started)
{
    if (!m_bus.isRunning())
        return;
    // Quick to come back in tests, where the bus restarts at once.
    m_link = std::make_unique<ReconnectingBus>(
        ReconnectingBus::atAddress(m_bus.address()),
        ReconnectingBus::Options{std::chrono::seconds(2), std::chrono::milliseconds(100), std::chrono::seconds(1)});
    m_control = m_bus.connect();
    if (!started) {
        m_running = true;
        return;
    }
    m_running = m_bus.startMock({QStringLiteral("--template"), QStringLiteral(OMBREL_FPRINTD_TEMPLATE)}, kService);
}

bool MockFprintd::restartBus()
{
    if (!m_bus.restart())
        return false;
    m_control = m_bus.connect();
    return m_bus.startMock({QStringLiteral("--template"), QStringLiteral(OMBREL_FPRINTD_TEMPLATE)}, kService);
}

QString MockFprintd::addDevice(const QString& name, const QStringList& fingers)
{
    const QDBusMessage reply =
        callMock(m_control, kService, managerPath, kMock, QStringLiteral("AddDevice"), {name, fingers});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments().value(0).value<QDBusObjectPath>().path();
}

bool MockFprintd::setEnrolledFingers(const QString& device, const QStringList& fingers)
{
    return callMock(m_control, kService, managerPath, kMock, QStringLiteral("SetEnrolledFingers"),
                    {QVariant::fromValue(QDBusObjectPath(device)), fingers})
               .type() == QDBusMessage::ReplyMessage;
}

bool MockFprintd::queueVerifyStatus(const QString& device, const QStringList& results)
{
    return callMock(m_control, kService, managerPath, kMock, QStringLiteral("QueueVerifyStatus"),
                    {QVariant::fromValue(QDBusObjectPath(device)), results})
               .type() == QDBusMessage::ReplyMessage;
}

bool MockFprintd::emitVerifyStatus(const QString& device, const QString& result, bool done)
{
    return emitFromMock(m_control, kService, device, kDevice, QStringLiteral("VerifyStatus"), QStringLiteral("sb"),
                        {result, done});
}

bool MockFprintd::setError(const QString& path, const QString& method, const QString& error)
{
    return callMock(m_control, kService, managerPath, kMock, QStringLiteral("SetError"),
                    {QVariant::fromValue(QDBusObjectPath(path)), method, error})
               .type() == QDBusMessage::ReplyMessage;
}

int MockFprintd::callCount(const QString& path, const QString& method)
{
    const QDBusMessage reply = callMock(m_control, kService, managerPath, kMock, QStringLiteral("CallCount"),
                                        {QVariant::fromValue(QDBusObjectPath(path)), method});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return -1;
    return static_cast<int>(reply.arguments().value(0).toUInt());
}

bool MockFprintd::vanish()
{
    return callMock(m_control, kService, managerPath, kMock, QStringLiteral("Vanish")).type() ==
           QDBusMessage::ReplyMessage;
}

QString MockFprintd::callDevice(const QString& device, const QString& method, const QVariantList& arguments)
{
    const QDBusMessage reply = callMock(m_control, kService, device, kDevice, method, arguments);
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QString();
}

} // namespace ombrel::test
