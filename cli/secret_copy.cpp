#include "cli/secret_copy.h"

#include "native/secret_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ombrel::cli {

namespace {

// What the wait awaits: emitted once, by whichever of the three ends comes first.
class CopyWatch : public QObject {
    Q_OBJECT

public:
    void finish(CopyEnd end)
    {
        if (m_end)
            return;
        m_end = end;
        Q_EMIT ended();
    }
    [[nodiscard]] std::optional<CopyEnd> end() const { return m_end; }

Q_SIGNALS:
    void ended();

private:
    std::optional<CopyEnd> m_end;
};

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// Turns the terminating signals into a readable byte while it lives, so the wait can clear the copy
// before the process ends (the default action would leave the secret with a clipboard manager).
class SignalsToPipe {
public:
    SignalsToPipe()
    {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (const int sig : kSignals)
            ::sigaction(sig, &action, nullptr);
    }
    ~SignalsToPipe()
    {
        for (const int sig : kSignals)
            ::signal(sig, SIG_DFL);
        for (int& fd : g_signalPipe) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
    SignalsToPipe(const SignalsToPipe&) = delete;
    SignalsToPipe& operator=(const SignalsToPipe&) = delete;

    [[nodiscard]] int readEnd() const { return g_signalPipe[0]; }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
};

} // namespace

bool clipboardAvailable()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

QCoro::Task<CopyEnd> copyAndGuard(QString text, std::chrono::milliseconds clearAfter, std::function<void()> announce)
{
    QClipboard* system = QGuiApplication::clipboard();
    // The window's rule on Wayland: a clear the compositor would refuse empties our offer instead.
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    QtSecretClipboard clipboard(system, wayland);
    SignalsToPipe stopSignals;
    CopyWatch watch;

    const qint64 token = clipboard.copy(text);
    announce();

    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &watch, [&watch] { watch.finish(CopyEnd::cleared); });
    // Connected after the secret clipboard's own handler, which counts another program's copy first.
    QObject::connect(system, &QClipboard::changed, &watch, [&watch, &clipboard, token](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && clipboard.changeCount() != token)
            watch.finish(CopyEnd::replaced);
    });
    std::unique_ptr<QSocketNotifier> notifier;
    if (stopSignals.readEnd() >= 0) {
        notifier = std::make_unique<QSocketNotifier>(stopSignals.readEnd(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &watch,
                         [&watch] { watch.finish(CopyEnd::interrupted); });
    }
    timer.start(clearAfter);
    if (clipboard.changeCount() != token)
        watch.finish(CopyEnd::replaced);
    if (!watch.end())
        co_await qCoro(&watch, &CopyWatch::ended);
    clipboard.clear(token);
    co_return *watch.end();
}

} // namespace ombrel::cli

#include "secret_copy.moc"
