// One window per data directory: the guard in-process (how a directory is keyed, what the server
// accepts and from whom, the private folder), the window coming back to the front, and the ombrel
// executable run as processes (a second start hands over and exits, another directory gets its own
// window, a killed window's socket does not block).

#include "core/vault/vault_store.h"
#include "native/main_window.h"
#include "native/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

using Start = SingleInstance::Start;

// Runs the event loop until condition() holds, at most timeoutMs; condition() is called until then,
// and not again once it held.
template <typename Condition>
bool eventually(Condition condition, int timeoutMs = 30000)
{
    // The condition is tried before the deadline is looked at, so even a timeout of 0 gets one
    // check, and a condition that comes true during the last 20 ms wait still counts. The wait
    // runs the event loop, which a SingleInstance living in this process needs in order to answer.
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Whether some process holds the flock on the file at path.
bool isLocked(const QString& path)
{
    // No O_CREAT: asking must not make the lock file. A file that cannot be opened, a missing one
    // included, counts as not locked.
    const int fd = open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A flock belongs to the open file description, so this fresh descriptor conflicts with a
    // holder even inside this same process. LOCK_NB turns the conflict into an immediate failure
    // instead of a wait. When it succeeds, the probe itself holds the lock for a moment, until the
    // close below drops it.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

// Permission bits of the path itself (lstat does not follow a symbolic link), with setuid, setgid
// and sticky bits kept by the 07777 mask. A missing path gives 0, which equals none of the modes
// the tests expect.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    if (lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// An ombrel process with its own runtime and data directories; killed at the end of the test if
// still running.
class Ombrel {
public:
    Ombrel(const QString& runtime, const QString& data, const QStringList& arguments = {})
    {
        // The rest of the environment is the test's own, so the child runs on the same display or
        // platform plugin. Only the two directories that decide the socket and its key are
        // replaced.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("OMBREL_DATA_DIR"), data);
        m_process.setProcessEnvironment(environment);
        // Does not wait for the process to come up: callers watch for its socket, its lock or its
        // exit.
        m_process.start(QStringLiteral(OMBREL_HOST_PATH), arguments);
    }
    ~Ombrel()
    {
        // Also true for a process still starting. Waiting after the kill makes sure that nothing
        // writes into the temporary directories any more when Place, declared before the ombrels
        // in each test, removes them.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Ombrel(const Ombrel&) = delete;
    Ombrel& operator=(const Ombrel&) = delete;

    // False while the process is still starting, and false when it could not be started at all.
    [[nodiscard]] bool running() const { return m_process.state() == QProcess::Running; }
    // Waits for the end; true when the process exited with 0.
    bool exitsWithSuccess(int timeoutMs = 30000)
    {
        // waitForFinished returns false for a process whose end was already noticed, so call this
        // straight after construction, with no event loop run in between. It also blocks this
        // thread's event loop, so it fits only where the primary is another process.
        return m_process.waitForFinished(timeoutMs) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

// What a test's ombrels share: a private runtime directory and a root for data directories.
struct Place {
    QTemporaryDir runtime;
    QTemporaryDir data;

    [[nodiscard]] QString dataDir(const QString& name) const { return data.filePath(name); }
    [[nodiscard]] QString socketFor(const QString& directory) const
    {
        // This instance is never started; it serves only to work out the path, so a test looks for
        // the socket exactly where an ombrel with the same two directories puts it.
        return SingleInstance(runtime.path(), directory).socketPath();
    }
};

// Connects as the user `uid`, writes "activate", and waits until the server hangs up; the child's
// exit code tells how far it got (0: the server hung up after the write).
pid_t connectAsUser(uid_t uid, const QString& socketPath)
{
    // The address is made before the fork because encoding the path allocates memory, which a
    // child forked from a threaded process may not do safely.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    // Copies at most one byte less than sun_path holds; the zeroed struct then supplies the
    // terminating NUL.
    std::memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof address.sun_path - 1));
    const pid_t child = fork();
    // The parent leaves here with the child's pid, or with -1 when the fork failed; the caller
    // checks for that.
    if (child != 0)
        return child;
    // Only system calls from here on: the parent has threads.
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
        _exit(2);
    // Root is given up by now. The supplementary groups and the group id had to go before the user
    // id, since an ordinary user may no longer change them.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        _exit(3);
    // The size less one leaves out the terminating NUL, so the server gets the bare request. A
    // short write counts as a failure too.
    if (write(fd, SingleInstance::kActivate, sizeof SingleInstance::kActivate - 1) !=
        ssize_t(sizeof SingleInstance::kActivate - 1))
        _exit(4);
    char byte;
    // Blocks until the server closes the connection (0) or resets it (-1); both count as hung up,
    // while a byte sent back gives 5. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(read(fd, &byte, 1) <= 0 ? 0 : 5);
}

} // namespace

// No state passes from one slot to the next: those that need directories make temporary ones,
// which gives each its own socket. Where the primary lives in this process, its signals arrive
// only while the test runs the event loop; where it is an ombrel process, the test sees it from
// outside, by its socket file, its lock, its output and its exit code.
class TestSingleInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // --- the guard in-process -------------------------------------------------------------------

    void directoryIsKeyedByWhereItIs_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        // Paths are taken from the fixture's root, which is the working directory; @ stands for it.
        QTest::newRow("as written") << "@/vault"
                                    << "@/vault" << true;
        QTest::newRow("with a trailing slash") << "@/vault"
                                               << "@/vault/" << true;
        QTest::newRow("with dot segments") << "@/vault"
                                           << "@/vault/./../vault" << true;
        QTest::newRow("relative to the working directory") << "@/vault"
                                                           << "vault" << true;
        QTest::newRow("through a symbolic link") << "@/vault"
                                                 << "@/link" << true;
        // Only the parent exists here, so the whole path cannot simply be resolved: Qt's
        // canonicalFilePath() gives an empty string for a missing file. The link in the existing
        // part still has to be followed.
        QTest::newRow("not created yet, through a symbolic link") << "@/vault/new"
                                                                  << "@/link/new" << true;
        QTest::newRow("not created yet, relative") << "@/new"
                                                   << "new/" << true;
        QTest::newRow("another directory") << "@/vault"
                                           << "@/other" << false;
        // The key is the whole path: sharing a parent with the guarded directory does not make it
        // the same one.
        QTest::newRow("a directory inside it") << "@/vault"
                                               << "@/vault/sub" << false;
    }
    void directoryIsKeyedByWhereItIs()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, same);
        QTemporaryDir runtime;
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("vault/sub")));
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("other")));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("vault")), root.filePath(QStringLiteral("link"))));
        const QString before = QDir::currentPath();
        // Declared after root, so it runs first: the working directory is back in place before the
        // temporary one is removed.
        const auto restore = qScopeGuard([&] { QDir::setCurrent(before); });
        QVERIFY(QDir::setCurrent(root.path()));
        // With root at /tmp/x, "@/vault" becomes "/tmp/x/vault", while "vault" has no @ and stays
        // relative, to be taken from the working directory set above.
        first.replace(u'@', root.path());
        second.replace(u'@', root.path());

        SingleInstance primary(runtime.path(), first);
        QCOMPARE(primary.start(), Start::primary);
        // The spy is in place before the second start, so a request that start makes cannot be
        // missed.
        QSignalSpy activations(&primary, &SingleInstance::activationRequested);
        SingleInstance later(runtime.path(), second);
        // The primary is still alive here. An equal key must therefore end in a handover, and a
        // different key must get a primary of its own, though both use the same runtime directory.
        QCOMPARE(later.start(0ms), same ? Start::handedOver : Start::primary);
        if (same)
            QVERIFY(activations.wait(5000));
        else
            QVERIFY(!activations.wait(200));
    }

    void dataDirectoryIsTheOneTheAppLibraryOpens_data()
    {
        QTest::addColumn<QString>("ombrelDataDir");
        QTest::addColumn<QString>("xdgDataHome");
        QTest::newRow("OMBREL_DATA_DIR set") << "/srv/vaults/mine"
                                             << "/home/u/.share";
        QTest::newRow("XDG_DATA_HOME only") << ""
                                            << "/home/u/.share";
        QTest::newRow("neither: the home's data folder") << ""
                                                         << "";
    }
    void dataDirectoryIsTheOneTheAppLibraryOpens()
    {
        QFETCH(QString, ombrelDataDir);
        QFETCH(QString, xdgDataHome);
        const QByteArray savedData = qgetenv("OMBREL_DATA_DIR");
        const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("OMBREL_DATA_DIR", savedData);
            qputenv("XDG_DATA_HOME", savedHome);
        });
        qputenv("OMBREL_DATA_DIR", ombrelDataDir.toLocal8Bit());
        qputenv("XDG_DATA_HOME", xdgDataHome.toLocal8Bit());
        // The two functions are compared with each other and not with a fixed path. If they read
        // the environment differently, the guard would be keyed by one directory while the
        // application opened another.
        QCOMPARE(SingleInstance::dataDirectory(), defaultDataDirectory());
    }

    void serverTakesOnlyAnActivateLine_data()
    {
        QTest::addColumn<QByteArrayList>("writes");
        QTest::addColumn<int>("activations");
        QTest::newRow("activate") << QByteArrayList{"activate\n"} << 1;
        QTest::newRow("activate in two writes") << QByteArrayList{"acti", "vate\n"} << 1;
        // One connection activates once at most, however many lines it carries.
        QTest::newRow("two requests on one connection") << QByteArrayList{"activate\nactivate\n"} << 1;
        QTest::newRow("another word") << QByteArrayList{"quit\n"} << 0;
        QTest::newRow("more on the line") << QByteArrayList{"activate now\n"} << 0;
        QTest::newRow("no newline before the end") << QByteArrayList{"activate"} << 0;
        QTest::newRow("nothing") << QByteArrayList{} << 0;
        QTest::newRow("a line longer than any request") << QByteArrayList{QByteArray(100000, 'a') + "\n"} << 0;
        // The line is 109 bytes long and would read as a request if its leading spaces were
        // trimmed; it must still be refused.
        QTest::newRow("activate after a long run of spaces")
            << QByteArrayList{QByteArray(100, ' ') + "activate\n"} << 0;
    }
    void serverTakesOnlyAnActivateLine()
    {
        QFETCH(QByteArrayList, writes);
        QFETCH(int, activations);
        QTemporaryDir runtime;
        QTemporaryDir data;
        SingleInstance primary(runtime.path(), data.path());
        QCOMPARE(primary.start(), Start::primary);
        QSignalSpy spy(&primary, &SingleInstance::activationRequested);

        QLocalSocket client;
        client.connectToServer(primary.socketPath());
        QVERIFY(client.waitForConnected(5000));
        // Each piece is flushed and followed by a short run of the event loop, so the server,
        // which lives in this thread, can read "acti" before "vate" arrives. Written in one go,
        // the two would reach it as a single read.
        for (const QByteArray& piece : writes) {
            client.write(piece);
            // The server may hang up before it all went through.
            client.waitForBytesWritten(5000);
            QTest::qWait(20);
        }
        client.disconnectFromServer();
        // A proper request afterwards shows the server still listens, and gives the bad one time to be
        // judged.
        SingleInstance later(runtime.path(), data.path());
        QCOMPARE(later.start(0ms), Start::handedOver);
        // The extra one is the proper request just sent: "activate" must end at 2, "quit" at 1.
        // The count is checked again after a pause, to catch an activation that comes late.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), activations + 1, 5000);
        QTest::qWait(200);
        QCOMPARE(spy.count(), activations + 1);
    }

    void serverIgnoresAnotherUser()
    {
        if (geteuid() != 0)
            QSKIP("connecting as another user needs root");
        QTemporaryDir runtime;
        QTemporaryDir data;
        SingleInstance primary(runtime.path(), data.path());
        QCOMPARE(primary.start(), Start::primary);
        QSignalSpy spy(&primary, &SingleInstance::activationRequested);
        // Open the way to the socket, as a careless mode on the folders would.
        QVERIFY(chmod(QFile::encodeName(runtime.path()).constData(), 0711) == 0);
        // Others need execute permission on both folders to pass through, and write permission on
        // the socket to connect. Without these three changes the child would end with 3 at
        // connect, and the server's own check of the user would not be reached.
        QVERIFY(chmod(QFile::encodeName(runtime.filePath(QStringLiteral("ombrel"))).constData(), 0711) == 0);
        QVERIFY(chmod(QFile::encodeName(primary.socketPath()).constData(), 0666) == 0);

        const uid_t nobody = 65534;
        const pid_t child = connectAsUser(nobody, primary.socketPath());
        QVERIFY(child > 0);
        int status = -1;
        // Polled with WNOHANG because the child waits for a server in this very thread: a blocking
        // waitpid would leave both waiting for each other. QTRY_VERIFY will not do, as it
        // evaluates its expression again after success, and a second waitpid on a reaped child
        // fails.
        QVERIFY(eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, 10000));
        // 0: it connected, wrote the request, and the server hung up on it.
        QVERIFY(WIFEXITED(status));
        // Other codes tell where it stopped: 2 changing user, 3 connecting, 4 writing, 5 when the
        // server sent something back.
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(spy.count(), 0);

        // The right user is still served after the refusal, so the silence above did not come from
        // a server that had stopped.
        SingleInstance later(runtime.path(), data.path());
        QCOMPARE(later.start(0ms), Start::handedOver);
        QVERIFY(spy.wait(5000));
    }

    void primaryListensInAPrivateFolder_data()
    {
        QTest::addColumn<int>("folderModeBefore"); // 0: no folder yet
        QTest::newRow("folder made") << 0;
        QTest::newRow("folder left open to others") << 0755;
        QTest::newRow("folder left without write access") << 0500;
    }
    void primaryListensInAPrivateFolder()
    {
        QFETCH(int, folderModeBefore);
        QTemporaryDir runtime;
        QTemporaryDir data;
        const QString folder = runtime.filePath(QStringLiteral("ombrel"));
        // With 0 the folder is left for start() to make. With the other modes it exists already,
        // and start() must bring it to 0700; at 0500 an ordinary user could not even create the
        // socket in it before that.
        if (folderModeBefore != 0)
            QVERIFY(mkdir(QFile::encodeName(folder).constData(), folderModeBefore) == 0);
        SingleInstance primary(runtime.path(), data.path());
        QCOMPARE(primary.start(), Start::primary);
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(primary.socketPath()), mode_t(0600));
        QCOMPARE(modeOf(primary.socketPath() + QStringLiteral(".lock")), mode_t(0600));
        QVERIFY(QFileInfo(primary.socketPath()).dir() == QDir(folder));
    }

    void runsUnguardedWithoutAPrivateFolder_data()
    {
        QTest::addColumn<bool>("runtimeKnown");
        QTest::newRow("no runtime directory") << false;
        QTest::newRow("a file where the folder goes") << true;
    }
    void runsUnguardedWithoutAPrivateFolder()
    {
        QFETCH(bool, runtimeKnown);
        QTemporaryDir runtime;
        QTemporaryDir data;
        // Opening it for writing creates a plain file where the private folder should go, so no
        // folder of that name can be made. In the row without a runtime directory the file plays
        // no part.
        QFile blocker(runtime.filePath(QStringLiteral("ombrel")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        SingleInstance instance(runtimeKnown ? runtime.path() : QString(), data.path());
        QCOMPARE(instance.start(), Start::unguarded);
        QVERIFY(!instance.error().isEmpty());
    }

    void quittingPrimaryLeavesTheNextOnesSocket()
    {
        QTemporaryDir runtime;
        QTemporaryDir data;
        // Held by pointer so that the test can destroy it midway; the destructor stands for
        // quitting.
        auto first = std::make_unique<SingleInstance>(runtime.path(), data.path());
        QCOMPARE(first->start(), Start::primary);
        const QString socket = first->socketPath();
        first.reset();
        QVERIFY(!QFileInfo::exists(socket));

        // The same two directories give the same path, so the check below for the first one's path
        // is a check for this one's socket.
        SingleInstance second(runtime.path(), data.path());
        QCOMPARE(second.start(), Start::primary);
        QVERIFY(QFileInfo::exists(socket));
    }

    // --- the window -------------------------------------------------------------------------------

    void activationBringsTheWindowToTheFront_data()
    {
        QTest::addColumn<int>("statesBefore");
        QTest::addColumn<int>("statesAfter");
        QTest::newRow("behind another window") << int(Qt::WindowNoState) << int(Qt::WindowNoState);
        QTest::newRow("minimised") << int(Qt::WindowMinimized) << int(Qt::WindowNoState);
        // Only the minimised bit may go: maximised plus minimised must come back as maximised, not
        // as a normal window.
        QTest::newRow("maximised, then minimised")
            << int(Qt::WindowMaximized | Qt::WindowMinimized) << int(Qt::WindowMaximized);
    }
    void activationBringsTheWindowToTheFront()
    {
        QFETCH(int, statesBefore);
        QFETCH(int, statesAfter);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A second window takes the focus, so the main window starts inactive even in the row
        // where its state does not change.
        QWindow other;
        other.show();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        window.setWindowStates(Qt::WindowStates(statesBefore));
        // The window system may apply a state change later, so the test waits for it; otherwise
        // activate() could run before the window is minimised.
        QTRY_COMPARE(int(window.windowStates()), statesBefore);
        QVERIFY(!window.isActive());

        window.activate();
        QTRY_VERIFY(window.isActive());
        QCOMPARE(int(window.windowStates()), statesAfter);
    }

    // --- the ombrel executable ----------------------------------------------------------------------

    void secondStartHandsOverAndExits()
    {
        Place place;
        const QString data = place.dataDir(QStringLiteral("vault"));
        Ombrel first(place.runtime.path(), data);
        // The socket file is the outside sign that the first ombrel listens. Started earlier, the
        // second could win the directory and become the primary itself.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(place.socketFor(data)), 30000);

        // Twice: the first window keeps serving after it has come to the front once.
        for (int start = 0; start < 2; ++start) {
            Ombrel second(place.runtime.path(), data);
            QVERIFY2(second.exitsWithSuccess(), second.process().readAllStandardError().constData());
            QCOMPARE(second.process().readAllStandardOutput(), QByteArray());
            QVERIFY(first.running());
        }
        // Gives the first time to end, should the last handover have upset it.
        QTest::qWait(300);
        QVERIFY(first.running());
    }

    void secondStartAsksTheFirstToActivate()
    {
        // The test itself is the first: it sees exactly what a second ombrel sends.
        Place place;
        const QString data = place.dataDir(QStringLiteral("vault"));
        SingleInstance primary(place.runtime.path(), data);
        QCOMPARE(primary.start(), Start::primary);
        QSignalSpy activations(&primary, &SingleInstance::activationRequested);

        Ombrel second(place.runtime.path(), data);
        // Waits with the event loop running, unlike exitsWithSuccess(), because the primary that
        // has to answer lives in this process.
        QTRY_COMPARE_WITH_TIMEOUT(second.process().state(), QProcess::NotRunning, 30000);
        QCOMPARE(second.process().exitCode(), 0);
        // The second may be gone before its request is handled here, so the signal gets a wait of
        // its own.
        QTRY_COMPARE_WITH_TIMEOUT(activations.count(), 1, 5000);
    }

    void startForAnotherDirectoryOpensItsOwnWindow()
    {
        Place place;
        const QString one = place.dataDir(QStringLiteral("one"));
        const QString two = place.dataDir(QStringLiteral("two"));
        Ombrel first(place.runtime.path(), one);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(place.socketFor(one)), 30000);
        Ombrel second(place.runtime.path(), two);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(place.socketFor(two)), 30000);
        // A socket shows only that each came up; the pause shows that neither gives way to the
        // other afterwards.
        QTest::qWait(300);
        QVERIFY(first.running());
        QVERIFY(second.running());
    }

    void startAfterAKilledWindowTakesItsPlace()
    {
        Place place;
        const QString data = place.dataDir(QStringLiteral("vault"));
        const QString socket = place.socketFor(data);
        {
            Ombrel killed(place.runtime.path(), data);
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);
            // On Unix this is SIGKILL, so no clean-up code runs. The socket file stays on disk,
            // but the kernel releases the flock with the process, which is what the two checks
            // below rely on.
            killed.process().kill();
            QVERIFY(killed.process().waitForFinished());
        }
        QVERIFY2(QFileInfo::exists(socket), "a killed ombrel leaves its socket file behind");
        const QString lock = socket + QStringLiteral(".lock");
        QVERIFY(!isLocked(lock));

        Ombrel next(place.runtime.path(), data);
        // The old socket file is still there, so its existence says nothing about the new ombrel;
        // the lock being taken does.
        QVERIFY(eventually([&] { return isLocked(lock); }));
        // It listens in the old socket's place: a start after it hands over to it.
        Ombrel probe(place.runtime.path(), data);
        QVERIFY2(probe.exitsWithSuccess(), probe.process().readAllStandardError().constData());
        QTest::qWait(300);
        QVERIFY(next.running());
    }

    void startWhileTheDirectoryIsBeingTaken_data()
    {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<bool>("startsItsWindow");
        // The holder of the lock never listens: like an ombrel between taking the lock and listening.
        QTest::newRow("holder lets go soon") << 500 << true;
        // 60 s outlasts the 30 s the test waits for the exit, so the lock stays taken for as long
        // as the later ombrel tries.
        QTest::newRow("holder never answers") << 60000 << false;
    }
    void startWhileTheDirectoryIsBeingTaken()
    {
        QFETCH(int, holdMs);
        QFETCH(bool, startsItsWindow);
        Place place;
        const QString data = place.dataDir(QStringLiteral("vault"));
        const QString socket = place.socketFor(data);
        // No ombrel has run in this runtime directory yet, and O_CREAT makes the lock file but not
        // its folder.
        QVERIFY(QDir().mkpath(QFileInfo(socket).path()));
        const int lock =
            open(QFile::encodeName(socket + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0);
        // Closing the descriptor also drops the lock if the timer has not fired. The timer is
        // declared later and so destroyed earlier, which means its handler cannot run on a closed
        // descriptor.
        const auto unlock = qScopeGuard([lock] { close(lock); });
        QVERIFY(flock(lock, LOCK_EX) == 0);
        QTimer release;
        release.setSingleShot(true);
        // Unlocks without closing, so the descriptor stays valid until the guard closes it.
        connect(&release, &QTimer::timeout, [lock] { flock(lock, LOCK_UN); });
        // Fires only while the event loop runs, which the waits below see to.
        release.start(holdMs);

        Ombrel later(place.runtime.path(), data);
        if (startsItsWindow) {
            // The holder makes no socket, so one appearing here can come only from the later
            // ombrel, once the lock was free.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);
            QTest::qWait(300);
            QVERIFY(later.running());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(later.process().state(), QProcess::NotRunning, 30000);
            // Exit code 1 and a message set this apart from a handover, which ends with 0. No
            // socket may appear either: without the lock it must not listen.
            QCOMPARE(later.process().exitCode(), 1);
            QVERIFY(later.process().readAllStandardError().contains("does not answer"));
            QVERIFY(!QFileInfo::exists(socket));
        }
    }
};

// QTEST_MAIN, not the guiless variant, because the window test needs a GUI application object.
QTEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
