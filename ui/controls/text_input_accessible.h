#pragma once

#include "ui/shell/app_export.h"

#include <QAccessibleEvent>
#include <QAccessibleObject>

#include <memory>

class QQuickItem;

namespace ombrel {

// What screen readers and other accessibility clients see of a single-line text input (TextInput,
// TextField). Qt Quick 6.4 hands them the clear text of an input that shows "•" (its value, its
// text interface, and the inserted and removed text of every edit), so a master password could be
// read out or read by any client of the accessibility bus. This interface gives them the displayed
// text instead whenever the input hides what is typed, and marks the input as password text; a
// visible input is exposed as Qt does. Lives as long as Qt's accessibility cache keeps it (until its
// item is destroyed); UI thread only.
class OMBREL_APP_EXPORT TextInputAccessible : public QAccessibleObject, public QAccessibleTextInterface {
public:
    explicit TextInputAccessible(QQuickItem* input);

    // Installs, once per process, the factory that gives every text input this interface, and the
    // filter that masks the text carried by edit events of inputs that hide their text.
    static void install();
    // The event to pass on for `event`: a copy with every character replaced by the input's password
    // character when it is an edit event of an input that hides its text; null to pass `event` as it is.
    [[nodiscard]] static std::unique_ptr<QAccessibleEvent> masked(QAccessibleEvent* event);

    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QString text(QAccessible::Text type) const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QRect rect() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    [[nodiscard]] QQuickItem* input() const;
    // The text a client may read: the clear text when shown, else what the input displays.
    [[nodiscard]] QString readableText() const;
};

} // namespace ombrel
