#include "cli/terminal.h"

#include "cli/cli_error.h"
#include "core/base/secure_bytes.h"

#include <QScopeGuard>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace ombrel::cli {

namespace {

// The terminal state to put back when a signal ends the program while echo is off.
int g_ttyFd = -1;
struct termios g_savedTermios;
volatile sig_atomic_t g_echoOff = 0;

void restoreEchoAndReraise(int signal)
{
    if (g_echoOff)
        tcsetattr(g_ttyFd, TCSAFLUSH, &g_savedTermios);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// Reads bytes up to a newline from fd into line (without the newline). Returns false at end of input
// before any byte. One byte at a time, so nothing after the line is consumed.
bool readLine(int fd, QByteArray& line)
{
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw CliError(kExitUsage,
                           QStringLiteral("cannot read the input: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        }
        if (n == 0)
            return any;
        any = true;
        if (c == '\n')
            break;
        if (line.size() >= SecretInput::kMaxLineBytes)
            throw usageError(QStringLiteral("input line too long"));
        line.append(c);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

QString decodeStrictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw usageError(QStringLiteral("input is not UTF-8 text"));
    return text;
}

void writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        done += n;
    }
}

} // namespace

void disableCoreDumps()
{
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

bool isTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

std::optional<QString> SecretInput::readStdinLine()
{
    QByteArray line;
    const auto wipe = qScopeGuard([&] { wipeByteArray(line); });
    if (!readLine(STDIN_FILENO, line))
        return std::nullopt;
    return decodeStrictUtf8(line);
}

QString SecretInput::read(const QString& prompt)
{
    if (m_fromStdin) {
        std::optional<QString> line = readStdinLine();
        if (!line)
            throw usageError(QStringLiteral("standard input ended before the %1").arg(prompt.toLower()));
        return *line;
    }

    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw usageError(QStringLiteral("no terminal to ask for the %1 (use --password-stdin)").arg(prompt.toLower()));
    const auto closeTty = qScopeGuard([fd] { ::close(fd); });

    writeAll(fd, prompt.toUtf8() + ": ");
    struct termios saved;
    const bool canSilence = tcgetattr(fd, &saved) == 0;
    struct sigaction previous[std::size(kRestoredSignals)];
    if (canSilence) {
        g_ttyFd = fd;
        g_savedTermios = saved;
        struct sigaction action = {};
        action.sa_handler = restoreEchoAndReraise;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i)
            sigaction(kRestoredSignals[i], &action, &previous[i]);
        struct termios silent = saved;
        silent.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
        silent.c_lflag |= ICANON;
        g_echoOff = 1;
        tcsetattr(fd, TCSAFLUSH, &silent);
    }
    const auto restore = qScopeGuard([&] {
        if (!canSilence)
            return;
        tcsetattr(fd, TCSAFLUSH, &saved);
        g_echoOff = 0;
        for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i)
            sigaction(kRestoredSignals[i], &previous[i], nullptr);
        writeAll(fd, "\n");
    });

    QByteArray line;
    const auto wipe = qScopeGuard([&] { wipeByteArray(line); });
    if (!readLine(fd, line))
        throw usageError(QStringLiteral("no %1 entered").arg(prompt.toLower()));
    return decodeStrictUtf8(line);
}

QString SecretInput::readNew(const QString& prompt, const QString& repeatPrompt)
{
    QString first = read(prompt);
    if (m_fromStdin)
        return first;
    const QString second = read(repeatPrompt);
    if (second != first)
        throw usageError(QStringLiteral("the two entries differ"));
    return first;
}

} // namespace ombrel::cli
