/*
 * Turns key presses arriving at windows into an activated() signal. Each object filters the events
 * of the whole application, and a press passes through cheap tests first: event type, receiver,
 * key and modifiers, then whether the shortcut is live. A ShortcutOverride is only accepted; the
 * KeyPress after it fires the signal.
 */
#include "ui/controls/primary_shortcut.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QQuickItem>
#include <QQuickWindow>

namespace ombrel {

PrimaryShortcut::PrimaryShortcut(QObject* parent) : QObject(parent)
{
    // The application sees a key press for the window before the focused item does, so a shortcut
    // also works while a text field has focus.
    qApp->installEventFilter(this);
}

// Qt drops a destroyed event filter by itself, so nothing has to be uninstalled here.
PrimaryShortcut::~PrimaryShortcut() = default;

void PrimaryShortcut::setKey(int key)
{
    if (key == m_key)
        return;
    m_key = key;
    Q_EMIT keyChanged();
}

void PrimaryShortcut::setShift(bool shift)
{
    if (shift == m_shift)
        return;
    m_shift = shift;
    Q_EMIT shiftChanged();
    // text also depends on shift but notifies through keyChanged, so bindings to the hint refresh
    // only if this is emitted too.
    Q_EMIT keyChanged();
}

void PrimaryShortcut::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged();
}

QString PrimaryShortcut::text() const
{
    return hint(m_key, m_shift);
}

bool PrimaryShortcut::matches(int key, bool shift, int pressedKey, Qt::KeyboardModifiers modifiers)
{
    // Key 0 means no key is set, so a fresh object matches nothing.
    if (key == 0 || pressedKey != key)
        return false;
    // Drops the keypad bit before the exact comparison below, which would otherwise fail for Ctrl
    // with a keypad key.
    const Qt::KeyboardModifiers relevant =
        modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    const Qt::KeyboardModifiers wanted = Qt::ControlModifier | (shift ? Qt::ShiftModifier : Qt::NoModifier);
    return relevant == wanted;
}

QString PrimaryShortcut::hint(int key, bool shift)
{
    QString text = QStringLiteral("Ctrl+");
    if (shift)
        text += QStringLiteral("Shift+");
    return text + QKeySequence(key).toString(QKeySequence::NativeText);
}

bool PrimaryShortcut::live(QObject* watched) const
{
    if (!m_enabled)
        return false;
    auto* item = qobject_cast<QQuickItem*>(parent());
    // Without a parent item there is no window to compare with, so a press in any window counts.
    if (!item)
        return qobject_cast<QWindow*>(watched) != nullptr;
    return item->window() == watched && item->isVisible() && item->isEnabled();
}

bool PrimaryShortcut::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    if (!watched->isWindowType())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!matches(m_key, m_shift, key->key(), key->modifiers()) || !live(watched))
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Claim the key so no toolkit shortcut takes it; the press follows.
        event->accept();
        return true;
    }
    Q_EMIT activated();
    return true;
}

} // namespace ombrel
