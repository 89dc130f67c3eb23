// The lock observers on private system and session buses, with python3-dbusmock's logind and small
// mocks of the screensavers and of Mutter: each source asks for a lock, look-alikes and forged
// signals do not, the sleep inhibitor is released after the lock and taken again after resume, and
// logind or the whole system bus coming (back) later is followed.

#include "native/lock_observers.h"
#include "native/reconnecting_bus.h"
#include "tests/native/private_bus.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

#include <memory>

using namespace ombrel;
using namespace ombrel::test;

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kOurSession = QStringLiteral("/org/freedesktop/login1/session/c1");
const QString kOtherSession = QStringLiteral("/org/freedesktop/login1/session/c2");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kMutter = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString kMutterPath = QStringLiteral("/org/gnome/Mutter/DisplayConfig");

struct Saver {
    QString service;
    QString path;
};
const QList<Saver> kSavers{
    {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver")},
    {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/ScreenSaver")},
    {QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver")},
    {QStringLiteral("org.mate.ScreenSaver"), QStringLiteral("/org/mate/ScreenSaver")},
    {QStringLiteral("org.xfce.ScreenSaver"), QStringLiteral("/org/xfce/ScreenSaver")},
};

// One method of a dbusmock object: name, in and out signatures, Python code (a(ssss) on the bus).
struct MockMethod {
    QString name, in, out, code;
};

QDBusArgument& operator<<(QDBusArgument& argument, const MockMethod& method)
{
    argument.beginStructure();
    argument << method.name << method.in << method.out << method.code;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MockMethod& method)
{
    argument.beginStructure();
    argument >> method.name >> method.in >> method.out >> method.code;
    argument.endStructure();
    return argument;
}

bool succeeded(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning().noquote() << reply.errorName() << reply.errorMessage();
    return reply.type() == QDBusMessage::ReplyMessage;
}

// How logind comes to the observers after they started.
enum class Comeback { logindLate, logindRestarts, busRestarts };

} // namespace

Q_DECLARE_METATYPE(MockMethod)
Q_DECLARE_METATYPE(Comeback)

class TestLockObservers : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateBus> m_system;
    std::unique_ptr<PrivateBus> m_session;
    // The system bus as the host follows it, shared by the observers as by the host's services.
    std::unique_ptr<ReconnectingBus> m_systemLink;
    QDBusConnection m_systemTest{QString()};
    QDBusConnection m_sessionTest{QString()};

    // Observers (on a session bus connection of their own), once they watch our session and hold the
    // inhibitor.
    std::unique_ptr<LockObservers> startObservers()
    {
        QDBusConnection system = m_systemLink->connection();
        QDBusConnection session = m_session->connect();
        auto observers = std::make_unique<LockObservers>(m_systemLink.get(), session);
        if (!QTest::qWaitFor([&] { return !observers->sessionPath().isEmpty() && observers->holdsSleepInhibitor(); },
                             10000))
            return nullptr;
        // The subscriptions are in place once a round trip on the same connections is done.
        system.interface()->isServiceRegistered(kLogin1);
        session.interface()->isServiceRegistered(kMutter);
        return observers;
    }

    // The delay inhibitors for sleep that ombrel holds, as logind lists them.
    int ourInhibitors()
    {
        const QDBusMessage reply =
            callMock(m_systemTest, kLogin1, kManagerPath, kManager, QStringLiteral("ListInhibitors"));
        if (!succeeded(reply))
            return -1;
        const auto list = reply.arguments().at(0).value<QDBusArgument>();
        int count = 0;
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            if (what == QLatin1String("sleep") && who == QLatin1String("ombrel") && mode == QLatin1String("delay"))
                ++count;
        }
        list.endArray();
        return count;
    }

    bool sessionProperty(const QString& path, const QString& name, bool value)
    {
        return succeeded(callMock(m_systemTest, kLogin1, path, kProperties, QStringLiteral("Set"),
                                  {kSession, name, QVariant::fromValue(QDBusVariant(value))}));
    }

    bool trigger(const QString& source)
    {
        if (source == QLatin1String("sleep"))
            return emitFromMock(m_systemTest, kLogin1, kManagerPath, kManager, QStringLiteral("PrepareForSleep"),
                                QStringLiteral("b"), {true});
        if (source == QLatin1String("session Lock"))
            return succeeded(callMock(m_systemTest, kLogin1, kOurSession, kSession, QStringLiteral("Lock")));
        if (source == QLatin1String("LockedHint true"))
            return sessionProperty(kOurSession, QStringLiteral("LockedHint"), true);
        if (source == QLatin1String("Active false"))
            return sessionProperty(kOurSession, QStringLiteral("Active"), false);
        if (source == QLatin1String("LockedHint invalidated") || source == QLatin1String("Active invalidated"))
            return emitFromMock(m_systemTest, kLogin1, kOurSession, kProperties, QStringLiteral("PropertiesChanged"),
                                QStringLiteral("sa{sv}as"),
                                {kSession, QVariantMap(), QStringList{source.section(QLatin1Char(' '), 0, 0)}});
        for (const Saver& saver : kSavers) {
            if (source == saver.service + saver.path)
                return emitFromMock(m_sessionTest, saver.service, saver.path, saver.service,
                                    QStringLiteral("ActiveChanged"), QStringLiteral("b"), {true});
        }
        if (source == QLatin1String("displays asleep"))
            return succeeded(callMock(m_sessionTest, kMutter, kMutterPath, kMock, QStringLiteral("UpdateProperties"),
                                      {kMutter, QVariantMap{{QStringLiteral("PowerSaveMode"), 3}}}));
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        qDBusRegisterMetaType<MockMethod>();
        qDBusRegisterMetaType<QList<MockMethod>>();
        qputenv("XDG_SESSION_ID", "c1");
        m_system = std::make_unique<PrivateBus>(PrivateBus::Kind::system);
        m_session = std::make_unique<PrivateBus>(PrivateBus::Kind::session);
        QVERIFY2(m_system->isRunning(), qPrintable(m_system->error()));
        QVERIFY2(m_session->isRunning(), qPrintable(m_session->error()));
        m_systemTest = m_system->connect();
        m_sessionTest = m_session->connect();
        m_systemLink = std::make_unique<ReconnectingBus>(ReconnectingBus::atAddress(m_system->address()));

        QVERIFY(m_system->startLogind(m_systemTest, {QStringLiteral("c1"), QStringLiteral("c2")}));

        for (const Saver& saver : kSavers) {
            if (saver.path == QLatin1String("/ScreenSaver")) {
                // KDE's second path, on the same service.
                QVERIFY(succeeded(
                    callMock(m_sessionTest, saver.service, QStringLiteral("/org/freedesktop/ScreenSaver"), kMock,
                             QStringLiteral("AddObject"),
                             {saver.path, saver.service, QVariantMap(), QVariant::fromValue(QList<MockMethod>())})));
                continue;
            }
            QVERIFY(m_session->startMock({saver.service, saver.path, saver.service}, saver.service));
        }
        QVERIFY(m_session->startMock({kMutter, kMutterPath, kMutter}, kMutter));
        QVERIFY(succeeded(callMock(m_sessionTest, kMutter, kMutterPath, kMock, QStringLiteral("AddProperty"),
                                   {kMutter, QStringLiteral("PowerSaveMode"), QVariant::fromValue(QDBusVariant(0))})));
    }

    void cleanupTestCase()
    {
        m_systemTest = QDBusConnection(QString());
        m_sessionTest = QDBusConnection(QString());
        m_systemLink.reset();
        m_session.reset();
        m_system.reset();
    }

    void init()
    {
        // Our session starts unlocked and in the foreground, the displays on.
        QVERIFY(sessionProperty(kOurSession, QStringLiteral("LockedHint"), false));
        QVERIFY(sessionProperty(kOurSession, QStringLiteral("Active"), true));
    }

    void eachSourceAsksForALock_data()
    {
        QTest::addColumn<QString>("source");
        for (const char* source : {"sleep", "session Lock", "LockedHint true", "Active false", "LockedHint invalidated",
                                   "Active invalidated", "displays asleep"})
            QTest::newRow(source) << QString::fromLatin1(source);
        for (const Saver& saver : kSavers)
            QTest::newRow(qPrintable(saver.service + saver.path)) << saver.service + saver.path;
    }

    void eachSourceAsksForALock()
    {
        QFETCH(QString, source);
        // An invalidated property carries no value: the observer must read it back.
        if (source == QLatin1String("LockedHint invalidated"))
            QVERIFY(sessionProperty(kOurSession, QStringLiteral("LockedHint"), true));
        if (source == QLatin1String("Active invalidated"))
            QVERIFY(sessionProperty(kOurSession, QStringLiteral("Active"), false));
        const auto observers = startObservers();
        QVERIFY(observers);
        QSignalSpy locks(observers.get(), &LockObservers::lockRequested);
        QVERIFY(trigger(source));
        QTRY_COMPARE(locks.size(), 1);
        QTest::qWait(50);
        QCOMPARE(locks.size(), 1);
    }

    // Each of these is followed by a session Lock from logind; only that one may count.
    void lookAlikesAndForgeriesAreIgnored_data()
    {
        QTest::addColumn<QString>("what");
        for (const char* what : {"resume", "screensaver off", "displays on", "other session locked", "forged sleep",
                                 "forged screensaver", "forged session Lock", "forged LockedHint"})
            QTest::newRow(what) << QString::fromLatin1(what);
    }

    void lookAlikesAndForgeriesAreIgnored()
    {
        QFETCH(QString, what);
        const auto observers = startObservers();
        QVERIFY(observers);
        QSignalSpy locks(observers.get(), &LockObservers::lockRequested);

        // A forged signal comes from the test's own connection, which owns none of the names.
        auto forge = [&](QDBusConnection bus, const QString& path, const QString& interface, const QString& name,
                         const QVariantList& arguments) {
            QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
            signal.setArguments(arguments);
            return bus.send(signal);
        };
        bool sent = false;
        if (what == QLatin1String("resume"))
            sent = emitFromMock(m_systemTest, kLogin1, kManagerPath, kManager, QStringLiteral("PrepareForSleep"),
                                QStringLiteral("b"), {false});
        else if (what == QLatin1String("screensaver off"))
            sent = emitFromMock(m_sessionTest, kSavers[2].service, kSavers[2].path, kSavers[2].service,
                                QStringLiteral("ActiveChanged"), QStringLiteral("b"), {false});
        else if (what == QLatin1String("displays on"))
            sent = succeeded(callMock(m_sessionTest, kMutter, kMutterPath, kMock, QStringLiteral("UpdateProperties"),
                                      {kMutter, QVariantMap{{QStringLiteral("PowerSaveMode"), 0}}}));
        else if (what == QLatin1String("other session locked"))
            sent = succeeded(callMock(m_systemTest, kLogin1, kOtherSession, kSession, QStringLiteral("Lock")));
        else if (what == QLatin1String("forged sleep"))
            sent = forge(m_systemTest, kManagerPath, kManager, QStringLiteral("PrepareForSleep"), {true});
        else if (what == QLatin1String("forged screensaver"))
            sent = forge(m_sessionTest, kSavers[2].path, kSavers[2].service, QStringLiteral("ActiveChanged"), {true});
        else if (what == QLatin1String("forged session Lock"))
            sent = forge(m_systemTest, kOurSession, kSession, QStringLiteral("Lock"), {});
        else if (what == QLatin1String("forged LockedHint"))
            sent = forge(m_systemTest, kOurSession, kProperties, QStringLiteral("PropertiesChanged"),
                         {kSession, QVariantMap{{QStringLiteral("LockedHint"), true}}, QStringList()});
        QVERIFY(sent);
        // Sent after the above on the same connection, so it arrives after it.
        QVERIFY(trigger(QStringLiteral("session Lock")));
        QTRY_COMPARE(locks.size(), 1);
        QTest::qWait(50);
        QCOMPARE(locks.size(), 1);
    }

    void sleepInhibitorIsReleasedAfterTheLockAndRetakenOnResume()
    {
        QCOMPARE(ourInhibitors(), 0);
        const auto observers = startObservers();
        QVERIFY(observers);
        QTRY_COMPARE(ourInhibitors(), 1);

        QList<bool> heldAtLock;
        QList<quint64> numbers;
        connect(observers.get(), &LockObservers::lockRequested, this, [&](quint64 lock) {
            heldAtLock.append(observers->holdsSleepInhibitor());
            numbers.append(lock);
        });
        QVERIFY(trigger(QStringLiteral("session Lock")));
        QVERIFY(trigger(QStringLiteral("sleep")));
        QTRY_COMPARE(heldAtLock, (QList<bool>{true, true}));
        QCOMPARE(numbers.size(), 2);
        QVERIFY(numbers.at(1) > numbers.at(0));

        // The sleep waits until its own lock is through: neither time nor an earlier lock lets it go.
        QTest::qWait(200);
        observers->lockHandled(numbers.at(0));
        QVERIFY(observers->holdsSleepInhibitor());
        QCOMPARE(ourInhibitors(), 1);
        observers->lockHandled(numbers.at(1));
        QVERIFY(!observers->holdsSleepInhibitor());
        QTRY_COMPARE(ourInhibitors(), 0);

        QVERIFY(emitFromMock(m_systemTest, kLogin1, kManagerPath, kManager, QStringLiteral("PrepareForSleep"),
                             QStringLiteral("b"), {false}));
        QTRY_VERIFY(observers->holdsSleepInhibitor());
        QTRY_COMPARE(ourInhibitors(), 1);
        QCOMPARE(heldAtLock.size(), 2);
    }

    // A sleep whose lock nobody reports keeps the inhibitor, which serves the next sleep after resume.
    void unreportedSleepKeepsTheInhibitorForTheNext()
    {
        const auto observers = startObservers();
        QVERIFY(observers);
        QSignalSpy locks(observers.get(), &LockObservers::lockRequested);
        QVERIFY(trigger(QStringLiteral("sleep")));
        QTRY_COMPARE(locks.size(), 1);
        QVERIFY(emitFromMock(m_systemTest, kLogin1, kManagerPath, kManager, QStringLiteral("PrepareForSleep"),
                             QStringLiteral("b"), {false}));
        QTest::qWait(100);
        QVERIFY(observers->holdsSleepInhibitor());
        QCOMPARE(ourInhibitors(), 1);
        // The report of the first sleep's lock, late, must not release the inhibitor of the next.
        observers->lockHandled(locks.at(0).at(0).toULongLong());
        QVERIFY(observers->holdsSleepInhibitor());

        QVERIFY(trigger(QStringLiteral("sleep")));
        QTRY_COMPARE(locks.size(), 2);
        observers->lockHandled(locks.at(1).at(0).toULongLong());
        QVERIFY(!observers->holdsSleepInhibitor());
        QTRY_COMPARE(ourInhibitors(), 0);
    }

    // On a system bus of their own: logind is started after the observers, or goes and comes back, or
    // the bus daemon itself dies and a new one (with a new logind) takes its place. Each time the
    // session's signals lock and a new inhibitor is held.

    void logindThatComesLaterIsWatched_data()
    {
        QTest::addColumn<Comeback>("comeback");
        QTest::newRow("logind appears late") << Comeback::logindLate;
        QTest::newRow("logind restarts") << Comeback::logindRestarts;
        QTest::newRow("system bus restarts") << Comeback::busRestarts;
    }

    void logindThatComesLaterIsWatched()
    {
        QFETCH(Comeback, comeback);
        // Mocks and a restarted daemon may be slow to come up on a loaded machine.
        constexpr int kComeback = 30000;
        PrivateBus system(PrivateBus::Kind::system);
        QVERIFY2(system.isRunning(), qPrintable(system.error()));
        QDBusConnection control = system.connect();
        const auto startLogind = [&] { return system.startLogind(control, {QStringLiteral("c1")}); };
        const auto holdsOne = [&] {
            const QDBusMessage reply =
                callMock(control, kLogin1, kManagerPath, kManager, QStringLiteral("ListInhibitors"));
            if (!succeeded(reply))
                return false;
            const auto list = reply.arguments().at(0).value<QDBusArgument>();
            int count = 0;
            list.beginArray();
            while (!list.atEnd()) {
                QString what, who, why, mode;
                uint uid = 0, pid = 0;
                list.beginStructure();
                list >> what >> who >> why >> mode >> uid >> pid;
                list.endStructure();
                count += who == QLatin1String("ombrel") ? 1 : 0;
            }
            list.endArray();
            return count == 1;
        };

        if (comeback != Comeback::logindLate)
            QVERIFY(startLogind());
        // Quick to retry: the new daemon is up at once here.
        ReconnectingBus link(ReconnectingBus::atAddress(system.address()),
                             {std::chrono::seconds(2), std::chrono::milliseconds(100), std::chrono::seconds(1)});
        QVERIFY(link.isConnected());
        LockObservers observers(&link, QDBusConnection(QString()));
        QSignalSpy locks(&observers, &LockObservers::lockRequested);
        switch (comeback) {
        case Comeback::logindLate:
            QTest::qWait(200);
            QVERIFY(!observers.holdsSleepInhibitor());
            QVERIFY(observers.sessionPath().isEmpty());
            break;
        case Comeback::logindRestarts:
            QTRY_VERIFY(observers.holdsSleepInhibitor());
            QTRY_COMPARE(observers.sessionPath(), kOurSession);
            QVERIFY(system.stopMocks(kLogin1));
            QTRY_VERIFY(!observers.holdsSleepInhibitor());
            break;
        case Comeback::busRestarts: {
            QTRY_VERIFY(observers.holdsSleepInhibitor());
            QTRY_COMPARE(observers.sessionPath(), kOurSession);
            QSignalSpy lost(&link, &ReconnectingBus::disconnected);
            QVERIFY2(system.restart(), qPrintable(system.error()));
            QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kComeback);
            QVERIFY(!observers.holdsSleepInhibitor());
            QVERIFY(observers.sessionPath().isEmpty());
            control = system.connect();
            break;
        }
        }

        QVERIFY(startLogind());
        QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), kComeback);
        QTRY_VERIFY_WITH_TIMEOUT(observers.holdsSleepInhibitor(), kComeback);
        QTRY_COMPARE_WITH_TIMEOUT(observers.sessionPath(), kOurSession, kComeback);
        QTRY_VERIFY(holdsOne());
        link.connection().interface()->isServiceRegistered(kLogin1); // the subscriptions are in place

        QVERIFY(succeeded(callMock(control, kLogin1, kOurSession, kSession, QStringLiteral("Lock"))));
        QTRY_COMPARE(locks.size(), 1);
        QVERIFY(succeeded(callMock(control, kLogin1, kOurSession, kProperties, QStringLiteral("Set"),
                                   {kSession, QStringLiteral("LockedHint"), QVariant::fromValue(QDBusVariant(true))})));
        QTRY_COMPARE(locks.size(), 2);
        QVERIFY(emitFromMock(control, kLogin1, kManagerPath, kManager, QStringLiteral("PrepareForSleep"),
                             QStringLiteral("b"), {true}));
        QTRY_COMPARE(locks.size(), 3);
        observers.lockHandled(locks.at(2).at(0).toULongLong());
        QVERIFY(!observers.holdsSleepInhibitor());
        QTest::qWait(50);
        QCOMPARE(locks.size(), 3);
    }

    void sessionIsFoundWithoutXdgSessionId()
    {
        qunsetenv("XDG_SESSION_ID");
        const auto restore = qScopeGuard([] { qputenv("XDG_SESSION_ID", "c1"); });

        // No GetSessionByPID (the mock has none): the user's graphical session. (The template's own
        // GetUser fails on its integer argument; this one answers as logind does.)
        QVERIFY(succeeded(callMock(m_systemTest, kLogin1, kManagerPath, kMock, QStringLiteral("AddMethod"),
                                   {kManager, QStringLiteral("GetUser"), QStringLiteral("u"), QStringLiteral("o"),
                                    QStringLiteral("ret = '/org/freedesktop/login1/user/%d' % args[0]")})));
        QDBusArgument display;
        display.beginStructure();
        display << QStringLiteral("c2") << QDBusObjectPath(kOtherSession);
        display.endStructure();
        const QString user = QStringLiteral("/org/freedesktop/login1/user/%1").arg(getuid());
        QVERIFY(succeeded(callMock(m_systemTest, kLogin1, user, kProperties, QStringLiteral("Set"),
                                   {QStringLiteral("org.freedesktop.login1.User"), QStringLiteral("Display"),
                                    QVariant::fromValue(QDBusVariant(QVariant::fromValue(display)))})));
        {
            LockObservers observers(m_systemLink.get(), m_session->connect());
            QTRY_COMPARE(observers.sessionPath(), kOtherSession);
        }

        // logind knows our process: its session wins.
        QVERIFY(succeeded(callMock(m_systemTest, kLogin1, kManagerPath, kMock, QStringLiteral("AddMethod"),
                                   {kManager, QStringLiteral("GetSessionByPID"), QStringLiteral("u"),
                                    QStringLiteral("o"), QStringLiteral("ret = '%1'").arg(kOurSession)})));
        LockObservers observers(m_systemLink.get(), m_session->connect());
        QTRY_COMPARE(observers.sessionPath(), kOurSession);
    }

    void withoutBusesNothingIsWatched()
    {
        LockObservers observers{nullptr, QDBusConnection(QString())};
        QSignalSpy locks(&observers, &LockObservers::lockRequested);
        QTest::qWait(100);
        QVERIFY(observers.sessionPath().isEmpty());
        QVERIFY(!observers.holdsSleepInhibitor());
        QCOMPARE(locks.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLockObservers)
#include "tst_lock_observers.moc"
