/*
 * Works out whether the desktop prefers dark and keeps that answer current. The constructor either
 * takes a fixed value from the environment and stops there, or subscribes to the portal's change
 * signal and then asks for the present value without blocking. The reply and later signals both
 * end in apply, which unwraps the value, stores the flag and emits darkChanged. Until the reply
 * arrives the flag reads light.
 */
#include "ui/shell/appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaType>

namespace ombrel {

namespace {
constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr auto kGroup = "org.freedesktop.appearance";
constexpr auto kKey = "color-scheme";

// Read answers v(v(u)) and SettingChanged carries v(u): unwrap however deep it is.
QVariant unwrap(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

Appearance::Appearance(QObject* parent) : QObject(parent)
{
    const QByteArray forced = qgetenv("OMBREL_APPEARANCE").trimmed().toLower();
    if (forced == "dark" || forced == "light") {
        m_forced = true;
        m_dark = forced == "dark";
        // Returning before any bus work means a forced appearance emits no darkChanged.
        return;
    }

    qRegisterMetaType<QDBusVariant>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Connecting with the portal's service name drops signals forged by other bus clients.
    bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));

    // Asked after subscribing, so a change made while the reply is on its way is still heard.
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                       QString::fromLatin1(kSettingsInterface), QStringLiteral("Read"));
    call << QString::fromLatin1(kGroup) << QString::fromLatin1(kKey);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *w;
        // An error, including no answer within 2000 ms, keeps the present value and emits nothing.
        if (reply.isError())
            return;
        apply(QVariant::fromValue(reply.value()), true);
    });
}

void Appearance::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group != QLatin1String(kGroup) || key != QLatin1String(kKey))
        return;
    apply(QVariant::fromValue(value), false);
}

void Appearance::apply(const QVariant& value, bool first)
{
    const QVariant plain = unwrap(value);
    bool ok = false;
    const uint scheme = plain.toUInt(&ok);
    // A value that does not convert to a number counts as light, as do 0 and 2.
    const bool dark = ok && scheme == 1;
    // The first reply is announced even when it matches the stored flag; a later signal that
    // repeats the value is dropped.
    if (dark == m_dark && !first)
        return;
    m_dark = dark;
    Q_EMIT darkChanged(m_dark, first);
}

} // namespace ombrel
