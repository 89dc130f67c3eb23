#include "cli_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace ombrel;
using namespace ombrel::test;

namespace {

const QString kMaster = QStringLiteral("kuda-lari-cepat-42");
const QByteArray kMasterLine = kMaster.toUtf8() + '\n';

// Every writer of the vault takes an exclusive flock on this file in the data directory.
const QString kLockFile = QStringLiteral("vault.lock");

// The files a data directory may hold once every writer has exited.
const QStringList kFilesAtRest = {QStringLiteral("vault.tavo"), QStringLiteral("vault.tavo.bak"), kLockFile};

// The lock of another writer: an exclusive flock on the data directory's lock file, held from
// construction until release() or destruction.
class HeldLock {
public:
    explicit HeldLock(const QString& dir)
        : m_fd(::open(QFile::encodeName(dir + QLatin1Char('/') + kLockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC,
                      0600))
    {
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
            release();
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { release(); }

    [[nodiscard]] bool held() const { return m_fd >= 0; }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// One ombrel-cli command and the standard input it gets.
struct CliCall {
    QStringList args;
    QByteArray input;
};

// Starts every call at once on the vault in dir (each in its own session, like runCli) and waits
// for all of them on an event loop, which feeds every standard input at the same time. A run that
// does not end within two minutes is killed and reported with exit -1.
QList<CliRun> runAllAtOnce(const QString& dir, const QList<CliCall>& calls,
                           const QList<std::pair<QString, QString>>& env = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : env)
        environment.insert(name, value);
    QEventLoop loop;
    qsizetype running = 0;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const CliCall& call : calls) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setChildProcessModifier([] { ::setsid(); });
        QObject::connect(process.get(), &QProcess::finished, &loop, [&] {
            if (--running == 0)
                loop.quit();
        });
        process->start(QStringLiteral(OMBREL_CLI_PATH),
                       QStringList{QStringLiteral("--data-dir"), dir, QStringLiteral("--password-stdin")} + call.args);
        if (process->waitForStarted()) {
            ++running;
            process->write(call.input);
            process->closeWriteChannel();
        }
        processes.push_back(std::move(process));
    }
    QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
    if (running > 0)
        loop.exec();
    QList<CliRun> runs;
    for (const auto& process : processes) {
        CliRun run;
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        } else if (process->exitStatus() == QProcess::NormalExit && process->error() != QProcess::FailedToStart) {
            run.exitCode = process->exitCode();
        }
        run.out = process->readAllStandardOutput();
        run.err = process->readAllStandardError();
        runs.append(run);
    }
    return runs;
}

// The titles `ombrel-cli ls --json` lists, or the run's failure as the only element.
QStringList listedTitles(const QString& dir)
{
    const CliRun listed = runCliOn(dir, {QStringLiteral("ls"), QStringLiteral("--json")}, kMasterLine);
    if (listed.exitCode != 0)
        return {QStringLiteral("<ls exited %1: %2>").arg(listed.exitCode).arg(QString::fromUtf8(listed.err))};
    QStringList titles;
    for (const Json& item : listed.outJson())
        titles.append(toQString(item.at("title").get<std::string>()));
    return titles;
}

// Names in dir other than the vault, its backup and the lock file.
QStringList strayFiles(const QString& dir)
{
    QStringList stray =
        QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : kFilesAtRest)
        stray.removeAll(name);
    return stray;
}

// Every file in dir with its bytes, the lock file left out: its content is no part of the vault.
QMap<QString, QByteArray> vaultFilesOf(const QString& dir)
{
    QMap<QString, QByteArray> files;
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (info.fileName() != kLockFile)
            files.insert(info.fileName(), readFile(info.filePath()));
    }
    return files;
}

// An export of count logins that the vault does not hold yet, each with its own site.
QByteArray csvOfLogins(int count)
{
    QByteArray csv = "name,url,username,password,note\n";
    for (int i = 1; i <= count; ++i)
        csv += QStringLiteral("site %1,https://site%1.example/login,user%1,\"pw-%1-\"\"q\"\",x\",imported row %1\n")
                   .arg(i)
                   .toUtf8();
    return csv;
}

} // namespace

class TestCliWriters : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    int m_next = 0;

    QString freshDir() { return m_root.filePath(QStringLiteral("vault-%1").arg(++m_next)); }

private Q_SLOTS:
    void concurrentAddsAreAllKept()
    {
        constexpr int kImported = 200;
        constexpr int kRounds = 3;
        constexpr int kWriters = 8;
        // The vault that init makes derives its key with the real parameters: every add spends that time
        // between reading the file and writing it, which is where writers overlap.
        const QString dir = freshDir();
        QCOMPARE(runCliOn(dir, {QStringLiteral("init")}, kMasterLine).exitCode, 0);
        const QString csvPath = m_root.filePath(QStringLiteral("logins.csv"));
        writeFile(csvPath, csvOfLogins(kImported));
        const CliRun imported =
            runCliOn(dir, {QStringLiteral("import"), csvPath, QStringLiteral("--json")}, kMasterLine);
        QCOMPARE(imported.exitCode, 0);
        QCOMPARE(imported.outJson().at("imported").get<int>(), kImported);

        // Each add waits for the others' locks: the bound is far above eight saves of this vault.
        const QList<std::pair<QString, QString>> patient = {{QStringLiteral("OMBREL_LOCK_TIMEOUT_MS"), "60000"}};
        QMap<QString, QString> added; // title -> password
        for (int round = 1; round <= kRounds; ++round) {
            QList<CliCall> calls;
            QStringList titles;
            for (int writer = 1; writer <= kWriters; ++writer) {
                const QString title = QStringLiteral("round %1 writer %2").arg(round).arg(writer);
                const QString password = QStringLiteral("pw %1/%2 \"é\"").arg(round).arg(writer);
                titles.append(title);
                added.insert(title, password);
                calls.append({{QStringLiteral("add"), QStringLiteral("--title"), title, QStringLiteral("--username"),
                               QStringLiteral("writer%1").arg(writer)},
                              kMasterLine + password.toUtf8() + '\n'});
            }
            const QList<CliRun> runs = runAllAtOnce(dir, calls, patient);
            for (qsizetype i = 0; i < runs.size(); ++i)
                QVERIFY2(runs[i].exitCode == 0, qPrintable(QStringLiteral("round %1: add \"%2\" exited %3: %4")
                                                               .arg(round)
                                                               .arg(titles[i])
                                                               .arg(runs[i].exitCode)
                                                               .arg(QString::fromUtf8(runs[i].err).trimmed())));

            const QStringList listed = listedTitles(dir);
            QStringList lost;
            for (auto it = added.cbegin(); it != added.cend(); ++it) {
                if (!listed.contains(it.key()))
                    lost.append(it.key());
            }
            QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("after round %1, acknowledged adds missing: %2")
                                                    .arg(round)
                                                    .arg(lost.join(QStringLiteral(", ")))));
            QCOMPARE(listed.size(), kImported + added.size());
            QVERIFY2(strayFiles(dir).isEmpty(), qPrintable(strayFiles(dir).join(QStringLiteral(", "))));
        }

        // Every field of every entry made it through the merges, the imported ones included.
        const std::optional<QList<Entry>> entries = vaultEntries(dir, kMaster);
        QVERIFY(entries);
        int importedSeen = 0;
        for (const Entry& entry : *entries) {
            if (added.contains(entry.title())) {
                QCOMPARE(entry.password(), added.value(entry.title()));
                QCOMPARE(entry.username(), QStringLiteral("writer") + entry.title().section(QLatin1Char(' '), -1));
            } else {
                const QString n = entry.username().mid(4);
                QCOMPARE(entry.title(), QStringLiteral("site ") + n);
                QCOMPARE(entry.password(), QStringLiteral("pw-%1-\"q\",x").arg(n));
                QCOMPARE(entry.notes(), QStringLiteral("imported row ") + n);
                ++importedSeen;
            }
        }
        QCOMPARE(importedSeen, kImported);
    }

    void addWaitsForAnotherWritersLock_data()
    {
        QTest::addColumn<int>("releaseAfterMs"); // -1: never released while the add runs
        QTest::addColumn<int>("boundMs");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("released within the bound") << 600 << 30'000 << 0;
        QTest::newRow("held past the bound") << -1 << 500 << 3;
    }

    void addWaitsForAnotherWritersLock()
    {
        QFETCH(int, releaseAfterMs);
        QFETCH(int, boundMs);
        QFETCH(int, exitCode);
        const QString dir = freshDir();
        makeVault(dir, kMaster, {makeEntry(QStringLiteral("first"), QStringLiteral("u"), QStringLiteral("pw"))});
        const auto before = vaultFilesOf(dir);

        HeldLock lock(dir);
        QVERIFY(lock.held());
        if (releaseAfterMs >= 0)
            QTimer::singleShot(releaseAfterMs, [&lock] { lock.release(); });
        QElapsedTimer clock;
        clock.start();
        const CliRun run = runCliOn(dir, {QStringLiteral("add"), QStringLiteral("--title"), QStringLiteral("waited")},
                                    kMasterLine + "waited-pw\n",
                                    {{QStringLiteral("OMBREL_LOCK_TIMEOUT_MS"), QString::number(boundMs)}});
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(run.exitCode == exitCode, qPrintable(QStringLiteral("exit %1 after %2 ms: %3")
                                                          .arg(run.exitCode)
                                                          .arg(elapsed)
                                                          .arg(QString::fromUtf8(run.err).trimmed())));
        if (exitCode == 0) {
            // It saved only once the lock was free, and then its entry is there.
            QVERIFY2(elapsed >= releaseAfterMs, qPrintable(QString::number(elapsed)));
            QCOMPARE(listedTitles(dir), (QStringList{QStringLiteral("first"), QStringLiteral("waited")}));
            return;
        }
        // It gave up after its bound, not at once and not much later, and wrote nothing.
        QVERIFY2(run.errIsOneLine(), run.err.constData());
        QVERIFY(run.out.isEmpty());
        QVERIFY2(elapsed >= boundMs && elapsed < boundMs + 15'000, qPrintable(QString::number(elapsed)));
        QCOMPARE(vaultFilesOf(dir), before);
        QVERIFY2(strayFiles(dir).isEmpty(), qPrintable(strayFiles(dir).join(QStringLiteral(", "))));

        // The same add succeeds once the other writer is done.
        lock.release();
        const CliRun again = runCliOn(dir, {QStringLiteral("add"), QStringLiteral("--title"), QStringLiteral("waited")},
                                      kMasterLine + "waited-pw\n");
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(listedTitles(dir), (QStringList{QStringLiteral("first"), QStringLiteral("waited")}));
    }
};

QTEST_GUILESS_MAIN(TestCliWriters)
#include "tst_cli_writers.moc"
