#pragma once

#include "ui/shell/app_export.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QWindow;

namespace ombrel {

// A keyboard shortcut of one key with the primary modifier (Ctrl here), optionally with Shift. It
// fires only when the modifiers match exactly: Ctrl+Shift+L never fires the Ctrl+L shortcut and Alt
// or Meta held blocks both. Keypad and Num Lock state are ignored; auto-repeat fires again. Declared
// inside an item, it listens to that item's window only while the item is visible and enabled, so a
// screen that is fading out or hidden no longer reacts. A matching key press is consumed.
class OMBREL_APP_EXPORT PrimaryShortcut : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int key READ key WRITE setKey NOTIFY keyChanged)
    Q_PROPERTY(bool shift READ shift WRITE setShift NOTIFY shiftChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString text READ text NOTIFY keyChanged)

public:
    explicit PrimaryShortcut(QObject* parent = nullptr);
    ~PrimaryShortcut() override;

    [[nodiscard]] int key() const { return m_key; }
    void setKey(int key);
    [[nodiscard]] bool shift() const { return m_shift; }
    void setShift(bool shift);
    [[nodiscard]] bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    // The hint for texts, e.g. "Ctrl+Shift+L".
    [[nodiscard]] QString text() const;

    // Whether a key press of key with modifiers fires a shortcut of key/shift.
    [[nodiscard]] static bool matches(int key, bool shift, int pressedKey, Qt::KeyboardModifiers modifiers);
    // The hint text of a shortcut ("Ctrl+F", "Ctrl+Shift+I").
    [[nodiscard]] static QString hint(int key, bool shift);

Q_SIGNALS:
    void activated();
    void keyChanged();
    void shiftChanged();
    void enabledChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] bool live(QObject* watched) const;

    int m_key = 0;
    bool m_shift = false;
    bool m_enabled = true;
};

} // namespace ombrel
