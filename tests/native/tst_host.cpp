// The ombrel executable: its window, and the process as a whole (loads the App library beside it,
// shows a frame, keeps core dumps off, watches logind on the system bus, runs without any bus,
// answers --version and --help without a display).

#include "native/main_window.h"
#include "tests/native/private_bus.h"

#include <QDBusArgument>
#include <QTemporaryDir>

#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>

using namespace ombrel;
using namespace ombrel::test;

namespace {

// The sleep inhibitors ombrel holds on the bus's logind.
int ombrelInhibitors(QDBusConnection bus)
{
    const QDBusMessage reply =
        callMock(bus, QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                 QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
    if (reply.type() != QDBusMessage::ReplyMessage)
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
        count += who == QLatin1String("ombrel") ? 1 : 0;
    }
    list.endArray();
    return count;
}

struct Run {
    int exitCode = -1;
    QByteArray output;
    QByteArray error;
};

// Runs ombrel where there is no display of any kind.
Run runWithoutDisplay(const QStringList& arguments)
{
    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    host.setProcessEnvironment(environment);
    host.start(QStringLiteral(OMBREL_HOST_PATH), arguments);
    if (!host.waitForFinished(30000) || host.exitStatus() != QProcess::NormalExit)
        return {};
    return {host.exitCode(), host.readAllStandardOutput(), host.readAllStandardError()};
}

} // namespace

class TestHost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowOpensAtItsSizeWithItsMinimum()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.title(), QStringLiteral("ombrel"));
        QCOMPARE(window.size(), QSize(1120, 720));
        QCOMPARE(window.minimumSize(), QSize(900, 580));
    }

    void hostLoadsTheAppLibraryAndDrawsAFrame()
    {
        QProcess host;
        host.start(QStringLiteral(OMBREL_HOST_PATH), {QStringLiteral("--first-frame")});
        QVERIFY(host.waitForFinished(60000));
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QVERIFY2(host.exitCode() == 0, host.readAllStandardError().constData());
        bool ok = false;
        host.readAllStandardOutput().trimmed().toLongLong(&ok);
        QVERIFY(ok);
    }

    void hostStartsWithoutAnyBus()
    {
        QTemporaryDir dir;
        QProcess host;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString nowhere = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus"));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), nowhere);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), nowhere);
        host.setProcessEnvironment(environment);
        host.start(QStringLiteral(OMBREL_HOST_PATH), {QStringLiteral("--first-frame")});
        QVERIFY(host.waitForFinished(60000));
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QVERIFY2(host.exitCode() == 0, host.readAllStandardError().constData());
    }

    void hostHoldsTheSleepInhibitorUntilSleep()
    {
        PrivateBus system(PrivateBus::Kind::system);
        QVERIFY2(system.isRunning(), qPrintable(system.error()));
        QDBusConnection bus = system.connect();
        QVERIFY(system.startMock({QStringLiteral("--template"), QStringLiteral("logind")},
                                 QStringLiteral("org.freedesktop.login1")));
        QTemporaryDir data;
        QProcess host;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), system.address());
        environment.insert(QStringLiteral("OMBREL_DATA_DIR"), data.path());
        host.setProcessEnvironment(environment);
        host.start(QStringLiteral(OMBREL_HOST_PATH), {});
        QVERIFY(host.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(ombrelInhibitors(bus), 1, 30000);

        const auto sleep = [&](bool start) {
            return emitFromMock(bus, QStringLiteral("org.freedesktop.login1"),
                                QStringLiteral("/org/freedesktop/login1"),
                                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                QStringLiteral("b"), {start});
        };
        QVERIFY(sleep(true));
        QTRY_COMPARE_WITH_TIMEOUT(ombrelInhibitors(bus), 0, 10000);
        QVERIFY(sleep(false));
        QTRY_COMPARE_WITH_TIMEOUT(ombrelInhibitors(bus), 1, 10000);
        host.kill();
        host.waitForFinished();
    }

    void hostRunsWithoutCoreDumps()
    {
        rlimit inherited{};
        getrlimit(RLIMIT_CORE, &inherited);
        if (inherited.rlim_max == 0)
            QSKIP("core dumps are already off for this test run");
        QProcess host;
        // Give the host a core limit of its own to drop.
        host.setChildProcessModifier([max = inherited.rlim_max] {
            const rlimit some{std::min<rlim_t>(max, 1 << 20), max};
            setrlimit(RLIMIT_CORE, &some);
        });
        host.start(QStringLiteral(OMBREL_HOST_PATH), {});
        QVERIFY(host.waitForStarted());
        const QString limits = QStringLiteral("/proc/%1/limits").arg(host.processId());
        QString coreLine;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QFile file(limits);
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                for (const QByteArray& line : file.readAll().split('\n')) {
                    if (line.startsWith("Max core file size"))
                        coreLine = QString::fromLatin1(line.simplified());
                }
                return coreLine.startsWith(QStringLiteral("Max core file size 0 0"));
            }(),
            10000);
        host.kill();
        host.waitForFinished();
    }

    void versionPrintsNameAndVersionWithoutADisplay_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--version") << "--version";
        QTest::newRow("-v") << "-v";
    }
    void versionPrintsNameAndVersionWithoutADisplay()
    {
        QFETCH(QString, option);
        const Run run = runWithoutDisplay({option});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.error, QByteArray());
        QCOMPARE(run.output, QByteArray("ombrel " OMBREL_VERSION "\n"));
    }

    void helpListsTheOptionsWithoutADisplay_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--help") << "--help";
        QTest::newRow("-h") << "-h";
    }
    void helpListsTheOptionsWithoutADisplay()
    {
        QFETCH(QString, option);
        const Run run = runWithoutDisplay({option});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.error, QByteArray());
        const QString output = QString::fromUtf8(run.output);
        QVERIFY2(output.startsWith(QStringLiteral("Usage: ombrel [options]\n")), qPrintable(output));
        for (const char* line : {"-h, --help", "-v, --version", "--gallery <dir>", "--first-frame"})
            QVERIFY2(output.contains(QString::fromLatin1(line)), line);
    }
};

QTEST_MAIN(TestHost)
#include "tst_host.moc"
