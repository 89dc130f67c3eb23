#include "cli/cli_app.h"
#include "cli/cli_error.h"
#include "cli/task_runner.h"
#include "cli/terminal.h"
#include "core/base/app_info.h"

#include <QCoreApplication>
#ifdef OMBREL_CLI_CLIPBOARD
#include <QGuiApplication>
#endif

#include <cstdio>

using namespace ombrel;

namespace {

// There is no log: Qt's own warnings would break the one-line error contract of standard error. A
// fatal one ends the program (the display of clip cannot be reached): it gets the one line.
void dropQtMessages(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type == QtFatalMsg)
        std::fputs("ombrel-cli: the display cannot be reached (check DISPLAY or WAYLAND_DISPLAY)\n", stderr);
}

// The arguments after the program's name, decoded as Qt decodes them.
QStringList argumentsOf(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return args;
}

// Only a copy to the clipboard needs the display: every other command runs without one. Qt aborts
// when the display it is told to use cannot be reached, so a session without one is caught first.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv, const cli::GlobalOptions& options)
{
#ifdef OMBREL_CLI_CLIPBOARD
    const bool help = options.help || options.commandArgs.contains(QStringLiteral("--help"));
    if (options.command == QLatin1String("clip") && !help) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            throw cli::usageError(QStringLiteral("clip needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY "
                                                 "is set)"));
        return std::make_unique<QGuiApplication>(argc, argv);
    }
#else
    Q_UNUSED(options);
#endif
    return std::make_unique<QCoreApplication>(argc, argv);
}

} // namespace

int main(int argc, char** argv)
{
    cli::disableCoreDumps();
    qInstallMessageHandler(dropQtMessages);
    int status = cli::kExitUsage;
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<cli::CliApp> cliApp;
    try {
        cli::GlobalOptions options = cli::parseGlobalOptions(argumentsOf(argc, argv));
        app = makeApplication(argc, argv, options);
        QCoreApplication::setApplicationName(QStringLiteral("ombrel"));
        QCoreApplication::setApplicationVersion(currentVersion());
        cliApp = std::make_unique<cli::CliApp>(std::move(options));
    } catch (...) {
        return cli::CliApp::statusFor(std::current_exception());
    }
    status = cli::runTask(
        *app, [&] { return cliApp->run(); }, &cli::CliApp::statusFor);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("ombrel-cli: cannot write the output\n", stderr);
        if (status == cli::kExitOk)
            status = cli::kExitBadFile;
    }
    return status;
}
