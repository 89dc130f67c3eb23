#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QDBusServiceWatcher;

namespace ombrel {

class ReconnectingBus;

// Watches the desktop for the moments the vault must lock and emits lockRequested() for each:
//
//   system bus, logind (org.freedesktop.login1):
//     Manager.PrepareForSleep(true)                    the machine is about to sleep
//     Session.Lock() on our session                    a lock was asked for (loginctl lock-session, idle)
//     our session's LockedHint turns true              the screen locker is up
//     our session's Active turns false                 the user switched away
//   session bus:
//     ActiveChanged(true) of org.freedesktop.ScreenSaver (at /org/freedesktop/ScreenSaver and
//     /ScreenSaver), org.gnome.ScreenSaver, org.mate.ScreenSaver, org.xfce.ScreenSaver
//     Mutter's DisplayConfig PowerSaveMode above 0     GNOME put the displays to sleep
//
// Every signal is matched by its service name, so a signal sent by a connection that does not own
// that name (a forged one) is dropped by QtDBus. Our session is the one of XDG_SESSION_ID, else the
// one logind gives for our process id, else the user's graphical ("Display") session. A property that
// arrives only as invalidated is read back before it is judged.
//
// Each lockRequested() carries a number, counting up from 1. While running, a logind delay inhibitor
// for sleep is held, so the machine waits (logind's InhibitDelayMaxSec at most) until the lock is
// through: after PrepareForSleep(true) it is released only once lockHandled() reports that lock's
// number (or a later one), and it is taken again when the machine has woken up. Nobody reporting
// keeps it through the sleep: logind goes on after its delay, and the inhibitor then serves the next one.
//
// logind may start after us or restart: its name is watched, and each time it gets an owner the
// session is resolved again and a new inhibitor is taken (one taken from the previous owner is
// dropped when that owner goes). The system bus may restart too: the observers follow the
// ReconnectingBus they are given, drop the inhibitor when its connection is lost (no sleep could be
// heard meanwhile, so it would only hold every sleep up) and, on the new connection, subscribe
// again, resolve the session again and take a new inhibitor.
//
// No system bus (null), a session bus that is not connected, or a service that is not there leaves
// its sources off without a word. Every call to a service is asynchronous; only QtDBus's own
// subscription to a service name asks the bus daemon (not the service) for the name's owner. Main
// thread only.
class LockObservers : public QObject {
    Q_OBJECT

public:
    // systemBus may be null; it must outlive the observers.
    LockObservers(ReconnectingBus* systemBus, QDBusConnection sessionBus, QObject* parent = nullptr);

    [[nodiscard]] bool holdsSleepInhibitor() const { return m_inhibitor.isValid(); }
    // The logind session path whose signals are watched; empty until resolved (or when none is found).
    [[nodiscard]] const QString& sessionPath() const { return m_sessionPath; }

    // The lock numbered lock, and every one before it, has been carried out (the app has locked and
    // cleared what it guards): a sleep waiting for one of them may go on.
    void lockHandled(quint64 lock);

Q_SIGNALS:
    void lockRequested(quint64 lock);

private Q_SLOTS:
    void onPrepareForSleep(bool start);
    void onSessionLock();
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                    const QStringList& invalidated);
    void onScreenSaverActiveChanged(bool active);
    void onDisplayPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                    const QStringList& invalidated);

private:
    void requestLock();
    // Subscribes to logind on the system bus's current connection and asks it for the session and
    // the inhibitor.
    void watchSystemBus();
    // logind's owner went (or the whole connection did): what was had of it is dropped.
    void forgetLogind();
    void onLogindOwnerChanged(const QString& newOwner);
    void takeSleepInhibitor();
    void resolveSession();
    void resolveSessionByPid();
    void resolveUserDisplaySession();
    void watchSession(const QString& path);
    void judgeSessionProperty(const QString& name, const QVariant& value);
    void judgeDisplayProperty(const QString& name, const QVariant& value);
    // Reads one property and hands it to judge when the read succeeds.
    void readProperty(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                      const QString& name, void (LockObservers::*judge)(const QString&, const QVariant&));

    ReconnectingBus* m_systemBus;
    // The system bus's connection the subscriptions are on.
    QDBusConnection m_system{QString()};
    QDBusServiceWatcher* m_logindWatcher = nullptr;
    QDBusConnection m_session;
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_inhibitPending = false;
    // Bumped whenever logind's owner changes: answers from an earlier owner are dropped.
    quint64 m_logindEpoch = 0;
    quint64 m_lastLock = 0;
    // The number of the lock a sleep waits for, 0 when none does.
    quint64 m_sleepLock = 0;
    QString m_sessionPath;
};

} // namespace ombrel
