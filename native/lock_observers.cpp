#include "native/lock_observers.h"

#include "native/reconnecting_bus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <unistd.h>

#include <array>

namespace ombrel {

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kUserInterface = QStringLiteral("org.freedesktop.login1.User");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kMutter = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString kMutterPath = QStringLiteral("/org/gnome/Mutter/DisplayConfig");

struct ScreenSaver {
    const char* service; // also its interface
    const char* path;
};
constexpr std::array<ScreenSaver, 5> kScreenSavers{{
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.freedesktop.ScreenSaver", "/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
    {"org.mate.ScreenSaver", "/org/mate/ScreenSaver"},
    {"org.xfce.ScreenSaver", "/org/xfce/ScreenSaver"},
}};

// Shown by tools that list what holds up sleep (systemd-inhibit --list).
const QString kInhibitWho = QStringLiteral("ombrel");
const QString kInhibitWhy = QStringLiteral("Mengunci vault sebelum tidur");

// Runs then(reply) when the asynchronous call completes; the watcher goes with its reply.
template <typename Then>
void onReply(QObject* context, const QDBusPendingCall& call, Then then)
{
    auto* watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, then](QDBusPendingCallWatcher*) {
        watcher->deleteLater();
        then(*watcher);
    });
}

QDBusMessage managerCall(const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, method);
    message.setArguments(arguments);
    return message;
}

} // namespace

LockObservers::LockObservers(ReconnectingBus* systemBus, QDBusConnection sessionBus, QObject* parent)
    : QObject(parent), m_systemBus(systemBus), m_session(std::move(sessionBus))
{
    if (m_systemBus) {
        // QtDBus follows the name's owner for the subscriptions; the session and the inhibitor are
        // asked of each new owner here.
        m_logindWatcher =
            new QDBusServiceWatcher(kLogin1, m_systemBus->connection(), QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_logindWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) { onLogindOwnerChanged(newOwner); });
        connect(m_systemBus, &ReconnectingBus::disconnected, this, [this] {
            forgetLogind();
            // Its subscriptions went with the connection.
            m_sessionPath.clear();
        });
        connect(m_systemBus, &ReconnectingBus::connected, this, &LockObservers::watchSystemBus);
        if (m_systemBus->isConnected())
            watchSystemBus();
    }
    if (m_session.isConnected()) {
        for (const ScreenSaver& saver : kScreenSavers) {
            const QString service = QString::fromLatin1(saver.service);
            m_session.connect(service, QString::fromLatin1(saver.path), service, QStringLiteral("ActiveChanged"), this,
                              SLOT(onScreenSaverActiveChanged(bool)));
        }
        m_session.connect(kMutter, kMutterPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                          SLOT(onDisplayPropertiesChanged(QString, QVariantMap, QStringList)));
    }
}

void LockObservers::watchSystemBus()
{
    m_system = m_systemBus->connection();
    m_logindWatcher->setConnection(m_system);
    m_system.connect(kLogin1, kLogin1Path, kManager, QStringLiteral("PrepareForSleep"), this,
                     SLOT(onPrepareForSleep(bool)));
    takeSleepInhibitor();
    resolveSession();
}

void LockObservers::lockHandled(quint64 lock)
{
    if (m_sleepLock == 0 || lock < m_sleepLock)
        return;
    m_sleepLock = 0;
    m_inhibitor = QDBusUnixFileDescriptor();
}

void LockObservers::requestLock()
{
    Q_EMIT lockRequested(++m_lastLock);
}

void LockObservers::onPrepareForSleep(bool start)
{
    if (!start) {
        // Awake again: a lock nobody reported no longer holds anything up, and the inhibitor still
        // held (if so) serves the next sleep.
        m_sleepLock = 0;
        takeSleepInhibitor();
        return;
    }
    // Numbered before the signal goes out, so a handler that reports at once is heard.
    m_sleepLock = m_lastLock + 1;
    requestLock();
}

void LockObservers::forgetLogind()
{
    // The inhibitor of an owner that is gone guards nothing; answers still on their way from it are
    // dropped by the epoch.
    ++m_logindEpoch;
    m_inhibitor = QDBusUnixFileDescriptor();
    m_inhibitPending = false;
    m_sleepLock = 0;
}

void LockObservers::onLogindOwnerChanged(const QString& newOwner)
{
    forgetLogind();
    if (newOwner.isEmpty())
        return;
    takeSleepInhibitor();
    resolveSession();
}

void LockObservers::takeSleepInhibitor()
{
    if (m_inhibitor.isValid() || m_inhibitPending ||
        !(m_system.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
        return;
    m_inhibitPending = true;
    const QDBusMessage call = managerCall(QStringLiteral("Inhibit"),
                                          {QStringLiteral("sleep"), kInhibitWho, kInhibitWhy, QStringLiteral("delay")});
    onReply(this, m_system.asyncCall(call), [this, epoch = m_logindEpoch](const QDBusPendingCall& done) {
        if (epoch != m_logindEpoch)
            return;
        m_inhibitPending = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = done;
        if (reply.isValid())
            m_inhibitor = reply.value();
    });
}

void LockObservers::resolveSession()
{
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    if (id.isEmpty()) {
        resolveSessionByPid();
        return;
    }
    onReply(this, m_system.asyncCall(managerCall(QStringLiteral("GetSession"), {id})),
            [this, epoch = m_logindEpoch](const QDBusPendingCall& done) {
                if (epoch != m_logindEpoch)
                    return;
                const QDBusPendingReply<QDBusObjectPath> reply = done;
                if (reply.isValid())
                    watchSession(reply.value().path());
                else
                    resolveSessionByPid();
            });
}

void LockObservers::resolveSessionByPid()
{
    const QDBusMessage call = managerCall(QStringLiteral("GetSessionByPID"), {quint32(getpid())});
    onReply(this, m_system.asyncCall(call), [this, epoch = m_logindEpoch](const QDBusPendingCall& done) {
        if (epoch != m_logindEpoch)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = done;
        if (reply.isValid())
            watchSession(reply.value().path());
        else
            resolveUserDisplaySession();
    });
}

void LockObservers::resolveUserDisplaySession()
{
    onReply(this, m_system.asyncCall(managerCall(QStringLiteral("GetUser"), {quint32(getuid())})),
            [this, epoch = m_logindEpoch](const QDBusPendingCall& done) {
                const QDBusPendingReply<QDBusObjectPath> user = done;
                if (epoch != m_logindEpoch || !user.isValid())
                    return;
                QDBusMessage get =
                    QDBusMessage::createMethodCall(kLogin1, user.value().path(), kProperties, QStringLiteral("Get"));
                get.setArguments({kUserInterface, QStringLiteral("Display")});
                onReply(this, m_system.asyncCall(get), [this, epoch](const QDBusPendingCall& done) {
                    const QDBusPendingReply<QDBusVariant> display = done;
                    if (epoch != m_logindEpoch || !display.isValid())
                        return;
                    // Display is (so): the session's id and path; "/" when the user has none.
                    const auto argument = display.value().variant().value<QDBusArgument>();
                    QString id;
                    QDBusObjectPath path;
                    argument.beginStructure();
                    argument >> id >> path;
                    argument.endStructure();
                    if (!path.path().isEmpty() && path.path() != QStringLiteral("/"))
                        watchSession(path.path());
                });
            });
}

void LockObservers::watchSession(const QString& path)
{
    if (path == m_sessionPath)
        return;
    if (!m_sessionPath.isEmpty()) {
        m_system.disconnect(kLogin1, m_sessionPath, kSessionInterface, QStringLiteral("Lock"), this,
                            SLOT(onSessionLock()));
        m_system.disconnect(kLogin1, m_sessionPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                            SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    }
    m_system.connect(kLogin1, path, kSessionInterface, QStringLiteral("Lock"), this, SLOT(onSessionLock()));
    m_system.connect(kLogin1, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                     SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    m_sessionPath = path;
}

void LockObservers::onSessionLock()
{
    requestLock();
}

void LockObservers::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                               const QStringList& invalidated)
{
    if (interface != kSessionInterface)
        return;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        judgeSessionProperty(it.key(), it.value());
    for (const QString& name : invalidated) {
        if (name == QLatin1String("LockedHint") || name == QLatin1String("Active"))
            readProperty(m_system, kLogin1, m_sessionPath, kSessionInterface, name,
                         &LockObservers::judgeSessionProperty);
    }
}

void LockObservers::judgeSessionProperty(const QString& name, const QVariant& value)
{
    if ((name == QLatin1String("LockedHint") && value.toBool()) || (name == QLatin1String("Active") && !value.toBool()))
        requestLock();
}

void LockObservers::onScreenSaverActiveChanged(bool active)
{
    if (active)
        requestLock();
}

void LockObservers::onDisplayPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                               const QStringList& invalidated)
{
    if (interface != kMutter)
        return;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        judgeDisplayProperty(it.key(), it.value());
    if (invalidated.contains(QStringLiteral("PowerSaveMode")))
        readProperty(m_session, kMutter, kMutterPath, kMutter, QStringLiteral("PowerSaveMode"),
                     &LockObservers::judgeDisplayProperty);
}

void LockObservers::judgeDisplayProperty(const QString& name, const QVariant& value)
{
    // 0 on, 1 standby, 2 suspend, 3 off, -1 unknown.
    if (name == QLatin1String("PowerSaveMode") && value.toInt() > 0)
        requestLock();
}

void LockObservers::readProperty(QDBusConnection bus, const QString& service, const QString& path,
                                 const QString& interface, const QString& name,
                                 void (LockObservers::*judge)(const QString&, const QVariant&))
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, kProperties, QStringLiteral("Get"));
    get.setArguments({interface, name});
    onReply(this, bus.asyncCall(get), [this, name, judge](const QDBusPendingCall& done) {
        const QDBusPendingReply<QDBusVariant> reply = done;
        if (reply.isValid())
            (this->*judge)(name, reply.value().variant());
    });
}

} // namespace ombrel
