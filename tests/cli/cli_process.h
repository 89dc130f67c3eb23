#pragma once

#include "core/vault_controller.h"

#include "tests/support/await_task.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_files.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>

#include <unistd.h>

namespace ombrel::test {

// What one run of ombrel-cli gave.
struct CliRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    [[nodiscard]] QString outText() const { return QString::fromUtf8(out); }
    [[nodiscard]] Json outJson() const { return Json::parse(out.constBegin(), out.constEnd()); }
    // Standard error is exactly one line.
    [[nodiscard]] bool errIsOneLine() const { return err.endsWith('\n') && err.count('\n') == 1 && err.size() > 1; }
};

// Runs ombrel-cli with the arguments and standard input given, in a new session (so it has no
// controlling terminal and can never prompt), and waits on an event loop so that servers living in
// the test process keep answering. env adds variables to the test's environment.
inline CliRun runCli(const QStringList& args, const QByteArray& input = {},
                     const QList<std::pair<QString, QString>>& env = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : env)
        environment.insert(name, value);
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([] { ::setsid(); });
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(QStringLiteral(OMBREL_CLI_PATH), args);
    if (!process.waitForStarted())
        return {};
    process.write(input);
    process.closeWriteChannel();
    QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    CliRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// ombrel-cli on the vault in dir, secrets from standard input.
inline CliRun runCliOn(const QString& dir, const QStringList& args, const QByteArray& input = {},
                       const QList<std::pair<QString, QString>>& env = {})
{
    return runCli(QStringList{QStringLiteral("--data-dir"), dir, QStringLiteral("--password-stdin")} + args, input,
                  env);
}

// A controller on the vault in dir that creates vaults with cheap key derivation, so that the CLI,
// which derives with the file's parameters, unlocks it quickly.
inline std::unique_ptr<VaultController> controllerOn(const QString& dir)
{
    auto vault = std::make_unique<VaultController>(std::make_shared<VaultStore>([dir] { return dir; }));
    vault->setKdfParamsFactory(cheapKdf);
    return vault;
}

// Creates a cheap vault in dir holding entries.
inline void makeVault(const QString& dir, const QString& password, const QList<Entry>& entries = {})
{
    auto vault = controllerOn(dir);
    await(vault->init());
    await(vault->create(password));
    await(vault->addAll(entries));
}

// The entries of the vault in dir, or nothing when the password does not open it.
inline std::optional<QList<Entry>> vaultEntries(const QString& dir, const QString& password)
{
    auto vault = controllerOn(dir);
    await(vault->init());
    if (!await(vault->unlock(password)))
        return std::nullopt;
    return vault->entries();
}

inline Entry makeEntry(const QString& title, const QString& username = {}, const QString& password = {},
                       const QString& url = {})
{
    return Entry::Builder(Entry::create(systemClock()->now()))
        .title(title)
        .username(username)
        .password(password)
        .url(url)
        .build();
}

} // namespace ombrel::test
