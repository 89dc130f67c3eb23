#include "cli/cli_app.h"
#include "cli/cli_error.h"
#include "cli/task_runner.h"
#include "cli/terminal.h"
#include "core/base/app_info.h"

#include <QCoreApplication>

#include <cstdio>

using namespace ombrel;

namespace {

// There is no log: Qt's own warnings would break the one-line error contract of standard error.
void dropQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

int main(int argc, char** argv)
{
    cli::disableCoreDumps();
    qInstallMessageHandler(dropQtMessages);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombrel"));
    QCoreApplication::setApplicationVersion(currentVersion());

    int status = cli::kExitUsage;
    std::unique_ptr<cli::CliApp> cliApp;
    try {
        cliApp = std::make_unique<cli::CliApp>(cli::parseGlobalOptions(app.arguments().mid(1)));
    } catch (...) {
        return cli::CliApp::statusFor(std::current_exception());
    }
    status = cli::runTask(
        app, [&] { return cliApp->run(); }, &cli::CliApp::statusFor);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("ombrel-cli: cannot write the output\n", stderr);
        if (status == cli::kExitOk)
            status = cli::kExitBadFile;
    }
    return status;
}
