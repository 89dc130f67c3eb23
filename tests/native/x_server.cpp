#include "tests/native/x_server.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ombrel::test {

XServer::XServer()
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("pipe failed");
        return;
    }
    const QByteArray fd = QByteArray::number(pipeFds[1]);
    m_pid = fork();
    if (m_pid == 0) {
        // The child: keep only the pipe's write end open across exec.
        fcntl(pipeFds[1], F_SETFD, 0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    if (m_pid < 0) {
        close(pipeFds[0]);
        m_error = QStringLiteral("fork failed");
        return;
    }
    QByteArray number;
    pollfd poll{pipeFds[0], POLLIN, 0};
    QDeadlineTimer deadline(20000);
    char buffer[32];
    while (!number.contains('\n') && !deadline.hasExpired()) {
        if (::poll(&poll, 1, 200) <= 0)
            continue;
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, n);
    }
    close(pipeFds[0]);
    if (number.trimmed().isEmpty())
        m_error = QStringLiteral("Xvfb gave no display number (is xvfb installed?)");
    else
        m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

XServer::~XServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

ClientRun runXclip(const QString& display, const QStringList& arguments, const QByteArray& input)
{
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    client.setProcessEnvironment(environment);
    QEventLoop loop;
    QObject::connect(&client, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&client, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    client.start(QStringLiteral("xclip"), arguments);
    client.write(input);
    client.closeWriteChannel();
    if (client.state() != QProcess::NotRunning)
        loop.exec();
    if (client.state() != QProcess::NotRunning) {
        client.kill();
        client.waitForFinished(5000);
        return {};
    }
    ClientRun run;
    run.exitCode = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
    run.output = client.readAllStandardOutput();
    return run;
}

} // namespace ombrel::test
