// The ombrel executable: its window, and the process as a whole (loads the App library beside it,
// shows a frame, keeps core dumps off).

#include "native/main_window.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>

using namespace ombrel;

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
};

QTEST_MAIN(TestHost)
#include "tst_host.moc"
