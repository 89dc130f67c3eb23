#pragma once

#include "core/host/system_bridge.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace ombrel {

// The toolkit's plain-text clipboard, used when the host does not copy secrets itself. The app layer
// implements it over QClipboard (core links no Gui); tests use a fake. Main thread only. A failing
// setText throws.
class PlainClipboard {
public:
    virtual ~PlainClipboard() = default;
    [[nodiscard]] virtual QString text() const = 0;
    virtual void setText(const QString& text) = 0;
};

// Puts one secret at a time on the clipboard and takes it off again clearDelay (30 s) after the last
// copy, or at once when clearNow() is called (the controller's lock does, without waiting).
//
// Through the host, a secret is cleared by the change count the host returned for it, so whatever was
// copied afterwards, in this or any other program, is never wiped. Without the host (copySecret answers
// none), the text goes to the PlainClipboard and is cleared only if the clipboard still holds exactly
// that text.
//
// One object for the program, on the main thread. A secret still guarded when it is destroyed is not
// cleared. A copy or clear still waiting for the host when the guard is destroyed finishes without
// touching it.
class ClipboardGuard : public QObject {
public:
    static constexpr std::chrono::milliseconds kClearDelay{30'000};

    ClipboardGuard(SystemBridge bridge, std::shared_ptr<PlainClipboard> clipboard,
                   std::chrono::milliseconds clearDelay = kClearDelay, QObject* parent = nullptr);

    // Stops a pending clear, copies through the host or else the PlainClipboard, then guards the text
    // and starts the clear timer. A failure (error reply from the host, failed clipboard write) is
    // thrown; a secret guarded before stays guarded and its clear timer is started again, so it is
    // never left on the clipboard for good.
    QCoro::Task<> copy(QString text);

    // Stops a pending clear and forgets the guarded secret; then, if there was one, asks the host to
    // clear it by its change count, or clears the PlainClipboard if it still holds the text. With
    // nothing guarded, nothing happens (no host call). May be started without being awaited; a failure
    // of a clear nobody awaits is dropped.
    QCoro::Task<> clearNow();

    [[nodiscard]] bool isGuarding() const { return m_copiedText.has_value(); }
    [[nodiscard]] bool isClearPending() const { return m_timer.isActive(); }

private:
    void restartTimerIfGuarding();

    SystemBridge m_bridge;
    std::shared_ptr<PlainClipboard> m_clipboard;
    QTimer m_timer;
    std::optional<QString> m_copiedText;
    std::optional<qint64> m_changeCount; // none: the copy went through the PlainClipboard
};

} // namespace ombrel
