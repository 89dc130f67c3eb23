#pragma once

#include <QClipboard>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace ombrel {

// The clipboard as the channel methods "copySecret" and "clearSecret" use it: a write that returns a
// change count, and a clear that takes one back. Main thread only.
class SecretClipboard {
public:
    virtual ~SecretClipboard() = default;
    // Puts the secret on the clipboard and returns the change count after the write.
    virtual qint64 copy(const QString& text) = 0;
    // Clears the clipboard if and only if its change count still equals changeCount.
    virtual void clear(qint64 changeCount) = 0;
};

// SecretClipboard over Qt's CLIPBOARD selection (never PRIMARY, which a middle click pastes).
//
// A secret goes out as text/plain with "x-kde-passwordManagerHint" = "secret" (clipboard histories
// that honour it do not record the copy) and the two pasteboard marker types as empty entries.
//
// The change count is our own counter, since Qt has none: it moves with each of our writes (the new
// value is the token copy() returns), with our own clears, and with every clipboard change seen while
// we do not own the clipboard, i.e. a write by another program. Changes seen while we still own it are
// not counted: on Wayland the compositor echoes our own write back, and counting that echo would make
// an untouched secret look overwritten. A clear needs the current count and ownership both.
//
// At quit a secret still on the clipboard is cleared: Qt hands clipboard data it owns to an X11
// clipboard manager at exit, which would keep the secret for good.
//
// On Wayland a write is honoured only with a recent input event, so copy() is called in answer to the
// user's copy action. Some compositors (GNOME's) refuse a clear from a window that is not focused and
// Qt cannot tell: a clear asked for while the window is in the background is therefore repeated once
// the window is next activated, as long as no other program has written to the clipboard since.
class QtSecretClipboard final : public QObject, public SecretClipboard {
    Q_OBJECT

public:
    static constexpr char kHintFormat[] = "x-kde-passwordManagerHint";
    static constexpr char kConcealedFormat[] = "org.nspasteboard.ConcealedType";
    static constexpr char kTransientFormat[] = "org.nspasteboard.TransientType";

    // clipboard: the application's (QGuiApplication::clipboard()). repeatClearOnActivation: the
    // Wayland rule above (main.cpp sets it on Wayland).
    explicit QtSecretClipboard(QClipboard* clipboard, bool repeatClearOnActivation = false, QObject* parent = nullptr);

    qint64 copy(const QString& text) override;
    void clear(qint64 changeCount) override;

    // Clears a secret of ours still on the clipboard (connected to aboutToQuit).
    void clearGuardedSecret();

    [[nodiscard]] qint64 changeCount() const { return m_changeCount; }
    [[nodiscard]] bool isClearRepeatPending() const { return m_repeatClearAt.has_value(); }

    // Tests: what activating the window does (a headless X server has no window manager to do it).
    void TEST_applicationActivated() { onApplicationStateChanged(Qt::ApplicationActive); }

private:
    void onChanged(QClipboard::Mode mode);
    void onApplicationStateChanged(Qt::ApplicationState state);
    void clearNow();

    QPointer<QClipboard> m_clipboard;
    bool m_repeatClearOnActivation;
    bool m_writing = false; // inside our own setMimeData/clear: its changed() is counted by us
    qint64 m_changeCount = 0;
    std::optional<qint64> m_guarded;       // change count of our secret while it is on the clipboard
    std::optional<qint64> m_repeatClearAt; // change count after a background clear (Wayland)
};

} // namespace ombrel
