#pragma once

#include "native/cleared_secret_match.h"
#include "native/secret_mime_data.h"

#include <QClipboard>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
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
// A secret goes out as SecretMimeData: text/plain with "x-kde-passwordManagerHint" = "secret" (clipboard
// histories that honour it do not record the copy) and the two pasteboard marker types as empty entries.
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
// user's copy action. GNOME's compositor ignores a selection change from a window that is not focused
// or that carries no input serial newer than the copy's (Qt sends the latest press's; being switched to
// with Alt+Tab brings none), and when a client's data source goes away it offers its own plain copy of
// the text (saved when the secret was copied, without the hint). With repeatClearOnActivation (the
// Wayland rule), a clear asked for while the window is in the background, or focused but not pressed
// since the copy, therefore keeps the data source and empties it: the text is wiped and every format
// serves empty data, so a paste gets nothing and the compositor's copy is not brought back. The real
// clear follows once the window is focused:
//   - if our emptied source is still the selection, at the next key or button press in the window;
//   - if the clipboard has changed hands, on activation, and only when the offered text is the cleared
//     secret (the compositor's copy). The secret is recognised by a keyed hash (ClearedSecretMatch),
//     kept at most kForgetClearedAfter and wiped once the repeat is through; another program's
//     different text is left alone.
// At quit an emptied source still ours is cleared too (accepted when the window is focused).
class QtSecretClipboard final : public QObject, public SecretClipboard {
    Q_OBJECT

public:
    // How long the keyed hash of a secret cleared in the background is kept for the repeat.
    static constexpr std::chrono::minutes kForgetClearedAfter{10};

    // clipboard: the application's (QGuiApplication::clipboard()). repeatClearOnActivation: the
    // Wayland rule above (main.cpp sets it on Wayland).
    explicit QtSecretClipboard(QClipboard* clipboard, bool repeatClearOnActivation = false, QObject* parent = nullptr);

    qint64 copy(const QString& text) override;
    void clear(qint64 changeCount) override;

    // Clears a secret of ours still on the clipboard, or our emptied source (connected to aboutToQuit).
    void clearGuardedSecret();

    [[nodiscard]] qint64 changeCount() const { return m_changeCount; }
    [[nodiscard]] bool isClearRepeatPending() const { return m_repeatPending; }
    // True while the keyed hash of a secret cleared in the background is held.
    [[nodiscard]] bool holdsClearedSecretHash() const { return m_cleared.isHeld(); }

    // Tests: what activating the window does (a headless X server has no window manager to do it),
    // and a shorter bound for the keyed hash.
    void TEST_applicationActivated() { onApplicationStateChanged(Qt::ApplicationActive); }
    void TEST_setForgetClearedAfter(std::chrono::milliseconds after) { m_forgetTimer.setInterval(after); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onChanged(QClipboard::Mode mode);
    void onApplicationStateChanged(Qt::ApplicationState state);
    void clearNow();
    // Our emptied source is still what the clipboard offers.
    [[nodiscard]] bool offersOurEmptiedSource() const;
    // The repeat once focused: clears our emptied source, or an offer of the cleared secret's text.
    void completeRepeat();
    void forgetCleared();

    QPointer<QClipboard> m_clipboard;
    bool m_repeatClearOnActivation;
    bool m_writing = false; // inside our own setMimeData/clear: its changed() is counted by us
    qint64 m_changeCount = 0;
    std::optional<qint64> m_guarded;    // change count of our secret while it is on the clipboard
    QPointer<SecretMimeData> m_offered; // our last copy while the clipboard owns it
    bool m_active;                      // the application is active (focused)
    bool m_pressedSinceCopy = false;    // a key or button press came after our last copy
    bool m_repeatPending = false;       // an emptied source or cleared text waits for the window
    ClearedSecretMatch m_cleared;
    QTimer m_forgetTimer;
};

} // namespace ombrel
