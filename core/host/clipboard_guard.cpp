#include "core/host/clipboard_guard.h"

#include "core/base/worker.h"

#include <QPointer>

namespace ombrel {

ClipboardGuard::ClipboardGuard(SystemBridge bridge, std::shared_ptr<PlainClipboard> clipboard,
                               std::chrono::milliseconds clearDelay, QObject* parent)
    : QObject(parent), m_bridge(std::move(bridge)), m_clipboard(std::move(clipboard))
{
    Q_ASSERT(m_clipboard != nullptr);
    m_timer.setSingleShot(true);
    // Never early: a coarse timer may fire up to 5 % before the delay.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(clearDelay);
    connect(&m_timer, &QTimer::timeout, this, [this] { startDetached(clearNow()); });
}

QCoro::Task<> ClipboardGuard::copy(QString text)
{
    m_timer.stop();
    const QPointer<ClipboardGuard> self(this);
    const std::shared_ptr<PlainClipboard> clipboard = m_clipboard;

    std::optional<qint64> changeCount;
    try {
        changeCount = co_await m_bridge.copySecret(text);
        if (!changeCount)
            clipboard->setText(text);
    } catch (...) {
        if (self)
            self->restartTimerIfGuarding();
        throw;
    }
    if (!self)
        co_return;
    m_copiedText = std::move(text);
    m_changeCount = changeCount;
    m_timer.start();
}

QCoro::Task<> ClipboardGuard::clearNow()
{
    m_timer.stop();
    const std::optional<QString> copiedText = std::exchange(m_copiedText, std::nullopt);
    const std::optional<qint64> changeCount = std::exchange(m_changeCount, std::nullopt);
    if (!copiedText)
        co_return;
    if (changeCount) {
        co_await m_bridge.clearSecret(*changeCount);
        co_return;
    }
    if (m_clipboard->text() == *copiedText)
        m_clipboard->setText(QString());
}

void ClipboardGuard::restartTimerIfGuarding()
{
    if (m_copiedText)
        m_timer.start();
}

} // namespace ombrel
