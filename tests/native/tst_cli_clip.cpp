#include "tests/cli/cli_process.h"
#include "tests/native/x_server.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace ombrel;
using namespace ombrel::test;

namespace {

const QString kMaster = QStringLiteral("kuda-lari-cepat-42");

} // namespace

// ombrel-cli's clip against a real X server, read back by another X client (xclip): what it offers,
// and the two ways a copy ends early. (The 30-second clear is the window's timer, tested there.)
class TestCliClip : public QObject {
    Q_OBJECT

public:
    explicit TestCliClip(QString display) : m_display(std::move(display)) {}

private:
    std::optional<QByteArray> pasted(const char* selection = "clipboard", const char* target = "UTF8_STRING") const
    {
        const ClientRun run =
            runXclip(m_display, {QStringLiteral("-selection"), QString::fromLatin1(selection), QStringLiteral("-o"),
                                 QStringLiteral("-t"), QString::fromLatin1(target)});
        if (run.exitCode != 0)
            return std::nullopt;
        return run.output;
    }

    // Starts `clip ENTRY` on the vault and waits for its line saying the copy is there.
    void startClip(QProcess& process, const QStringList& args)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(OMBREL_CLI_PATH),
                      QStringList{QStringLiteral("--data-dir"), m_dir.path(), QStringLiteral("--password-stdin"),
                                  QStringLiteral("clip")} +
                          args);
        QVERIFY(process.waitForStarted());
        process.write(kMaster.toUtf8() + '\n');
        process.closeWriteChannel();
        QByteArray err;
        QTRY_VERIFY2_WITH_TIMEOUT((err += process.readAllStandardError()).contains("cleared in 30 s"), err.constData(),
                                  60'000);
    }

    QString m_display;
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        Entry entry = makeEntry(QStringLiteral("Bank"), QStringLiteral("budi"), QStringLiteral("sandi-rahasia-9"));
        makeVault(m_dir.path(), kMaster, {entry});
    }

    // The copy offers the text with the secret hint, on the clipboard only; another program's copy
    // ends the command at once and is left alone.
    void offersASecretAndYieldsToAnotherCopy()
    {
        QProcess clip;
        startClip(clip, {QStringLiteral("Bank")});
        QCOMPARE(pasted(), std::optional<QByteArray>("sandi-rahasia-9"));
        QCOMPARE(pasted("clipboard", "x-kde-passwordManagerHint"), std::optional<QByteArray>("secret"));
        QVERIFY(pasted("primary") != std::optional<QByteArray>("sandi-rahasia-9"));
        QCOMPARE(clip.state(), QProcess::Running);

        runXclip(m_display, {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "teks lain");
        QVERIFY(clip.waitForFinished(30'000));
        QCOMPARE(clip.exitCode(), 0);
        QVERIFY(clip.readAllStandardError().contains("left alone"));
        QCOMPARE(pasted(), std::optional<QByteArray>("teks lain"));
    }

    // Ended by a signal (Ctrl+C, a closed terminal), the command takes its copy off first.
    void signalClearsTheCopy_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("password") << QString() << QByteArray("sandi-rahasia-9");
        QTest::newRow("username") << QStringLiteral("username") << QByteArray("budi");
    }
    void signalClearsTheCopy()
    {
        QFETCH(QString, field);
        QFETCH(QByteArray, value);
        QProcess clip;
        startClip(clip, field.isEmpty() ? QStringList{QStringLiteral("bank")}
                                        : QStringList{QStringLiteral("bank"), QStringLiteral("--field"), field});
        QCOMPARE(pasted(), std::optional<QByteArray>(value));
        clip.terminate();
        QVERIFY(clip.waitForFinished(30'000));
        QCOMPARE(clip.exitStatus(), QProcess::NormalExit);
        QCOMPARE(clip.exitCode(), 0);
        QVERIFY(pasted() != std::optional<QByteArray>(value));
    }
};

int main(int argc, char** argv)
{
    XServer server;
    if (server.display().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 1;
    }
    int result = 0;
    {
        // The vault is made in-process; the clipboard is ombrel-cli's, read by xclip.
        QCoreApplication app(argc, argv);
        TestCliClip test(server.display());
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tst_cli_clip.moc"
