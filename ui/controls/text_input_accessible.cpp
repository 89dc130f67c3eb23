/*
 * Gives accessibility clients an interface for text inputs and masks the text of edit events when
 * the input hides it. install() hooks in both parts: a factory that builds the interface for an
 * object, and an update handler through which accessibility events pass. The interface keeps no
 * copy of the input's state; it reads and changes the item by property and method name at each
 * call. Reads of the content go through readableText(), so the value, the text ranges and the
 * character count agree with each other.
 */
#include "ui/controls/text_input_accessible.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace ombrel {

namespace {

// The update handler is a plain function with no object of its own, so the handler it replaced is
// kept here. install() sets it once.
QAccessible::UpdateHandler previousHandler = nullptr;

bool isTextInput(const QObject* object)
{
    // inherits() looks at the whole chain of base classes by name, so types derived from the
    // input, such as TextField, match too. Null gives false.
    return object && object->inherits("QQuickTextInput");
}

// TextInput.Normal is 0; Password, NoEcho and PasswordEchoOnEdit hide what is typed.
bool hidesText(const QObject* object)
{
    return isTextInput(object) && object->property("echoMode").toInt() != 0;
}

// The Accessible attached object QML gave the item, if any (it is the item's child).
QObject* attachedAccessible(const QObject* item)
{
    for (QObject* child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    }
    return nullptr;
}

QString masking(const QObject* input, const QString& text)
{
    const QString character = input->property("passwordCharacter").toString();
    // Keeps the length in UTF-16 units so the positions in the event still fit: "abc" with '*'
    // becomes "***", and an empty string stays empty.
    return QString(text.size(), character.isEmpty() ? QChar(u'•') : character.front());
}

QAccessibleInterface* createFor(const QString&, QObject* object)
{
    // Null tells Qt that this factory does not handle the object, so it goes on to its other
    // factories.
    if (!isTextInput(object))
        return nullptr;
    return new TextInputAccessible(static_cast<QQuickItem*>(object));
}

// Passes every event on to the handler that was there before (Qt's own delivery when none), with
// the text of edits masked for inputs that hide it. Qt calls the installed handler in place of its own
// delivery, so the handler steps aside for the one call that delivers.
void deliverMasked(QAccessibleEvent* event)
{
    // Holds the masked copy until the function ends, because the delivery below uses only a bare
    // pointer to it.
    const std::unique_ptr<QAccessibleEvent> replacement = TextInputAccessible::masked(event);
    // updateAccessibility() calls the installed handler, so leaving this one in place would make
    // it call itself without end.
    QAccessible::installUpdateHandler(previousHandler);
    QAccessible::updateAccessibility(replacement ? replacement.get() : event);
    QAccessible::installUpdateHandler(&deliverMasked);
}

} // namespace

TextInputAccessible::TextInputAccessible(QQuickItem* input) : QAccessibleObject(input) {}

void TextInputAccessible::install()
{
    // The static initializer runs a single time however often install() is called. A second run
    // would get deliverMasked back as the previous handler, and delivery would then recurse
    // forever.
    static const bool installed = [] {
        QAccessible::installFactory(&createFor);
        previousHandler = QAccessible::installUpdateHandler(&deliverMasked);
        return true;
    }();
    (void)installed;
}

std::unique_ptr<QAccessibleEvent> TextInputAccessible::masked(QAccessibleEvent* event)
{
    QObject* object = event->object();
    // An event can be made for an interface and carry no object, so the input is then looked up
    // through the interface.
    if (!object && event->accessibleInterface())
        object = event->accessibleInterface()->object();
    if (!hidesText(object))
        return nullptr;
    switch (event->type()) {
    // The position is copied and only the characters change: replacing "ab" by "xyz" at 3 is
    // reported as two mask characters replaced by three at 3.
    case QAccessible::TextUpdated: {
        const auto* update = static_cast<const QAccessibleTextUpdateEvent*>(event);
        return std::make_unique<QAccessibleTextUpdateEvent>(object, update->changePosition(),
                                                            masking(object, update->textRemoved()),
                                                            masking(object, update->textInserted()));
    }
    case QAccessible::TextInserted: {
        const auto* insert = static_cast<const QAccessibleTextInsertEvent*>(event);
        return std::make_unique<QAccessibleTextInsertEvent>(object, insert->changePosition(),
                                                            masking(object, insert->textInserted()));
    }
    case QAccessible::TextRemoved: {
        const auto* remove = static_cast<const QAccessibleTextRemoveEvent*>(event);
        return std::make_unique<QAccessibleTextRemoveEvent>(object, remove->changePosition(),
                                                            masking(object, remove->textRemoved()));
    }
    default:
        return nullptr;
    }
}

QQuickItem* TextInputAccessible::input() const
{
    // The cast holds because the constructor accepts only a QQuickItem. object() turns null once
    // the item is destroyed, and the methods here use the result unchecked, so call them only
    // while the interface is valid.
    return static_cast<QQuickItem*>(object());
}

QString TextInputAccessible::readableText() const
{
    return input()->property(hidesText(input()) ? "displayText" : "text").toString();
}

QWindow* TextInputAccessible::window() const
{
    return input()->window();
}

// The nearest ancestor that is itself in the accessibility tree (an item given an Accessible role,
// or the window at the top), as Qt Quick's own items find theirs.
QAccessibleInterface* TextInputAccessible::parent() const
{
    QQuickWindow* window = input()->window();
    for (QQuickItem* ancestor = input()->parentItem(); ancestor; ancestor = ancestor->parentItem()) {
        // The content item stands for the window itself, so reaching it ends the walk with the
        // window's interface. Items on the way without an Accessible object, such as a plain
        // layout, are skipped.
        if (window && ancestor == window->contentItem())
            return QAccessible::queryAccessibleInterface(window);
        if (attachedAccessible(ancestor))
            return QAccessible::queryAccessibleInterface(ancestor);
    }
    // Reached when the walk runs out of ancestors; an input that is in no window has no parent to
    // report.
    return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
}

// The input is a leaf in the accessibility tree. This method, childCount(), indexOfChild(),
// focusChild() and childAt() all say so and have to change together.
QAccessibleInterface* TextInputAccessible::child(int) const
{
    return nullptr;
}

int TextInputAccessible::childCount() const
{
    return 0;
}

int TextInputAccessible::indexOfChild(const QAccessibleInterface*) const
{
    return -1;
}

QAccessibleInterface* TextInputAccessible::focusChild() const
{
    return nullptr;
}

QAccessibleInterface* TextInputAccessible::childAt(int, int) const
{
    return nullptr;
}

QString TextInputAccessible::text(QAccessible::Text type) const
{
    const QObject* attached = attachedAccessible(input());
    switch (type) {
    case QAccessible::Name: {
        // Qt keeps the given name from password text; the placeholder names the field then.
        const QString name = attached ? attached->property("name").toString() : QString();
        // An input without a placeholderText property yields an invalid variant here, which
        // becomes an empty name.
        return name.isEmpty() ? input()->property("placeholderText").toString() : name;
    }
    case QAccessible::Description:
        return attached ? attached->property("description").toString() : QString();
    case QAccessible::Value:
        return readableText();
    default:
        return {};
    }
}

QAccessible::Role TextInputAccessible::role() const
{
    return QAccessible::EditableText;
}

QAccessible::State TextInputAccessible::state() const
{
    // Built afresh from the item at each call, so nothing has to be updated when focus, echo mode
    // or visibility change.
    QAccessible::State state;
    const QQuickItem* item = input();
    state.focusable = true;
    state.focused = item->hasActiveFocus();
    state.selectableText = true;
    state.readOnly = item->property("readOnly").toBool();
    state.editable = !state.readOnly;
    state.passwordEdit = hidesText(item);
    state.disabled = !item->isEnabled();
    state.invisible = !item->isVisible();
    return state;
}

QRect TextInputAccessible::rect() const
{
    const QQuickItem* item = input();
    const QQuickWindow* window = item->window();
    // Without a window there is no screen position, so the rectangle is empty.
    if (!window)
        return {};
    // Goes from item to scene to screen: a 200 by 30 item at scene (10, 20) in a window whose
    // content starts at (100, 100) gives (110, 120) with size 200 by 30. Mapping the whole
    // rectangle also takes in any scaling of the ancestors.
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return QRect(window->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
}

void* TextInputAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast matters because the text interface is the second base class and sits at another
    // address than the object's start; a void pointer made straight from this would point to the
    // wrong part.
    return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface*>(this) : nullptr;
}

void TextInputAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
    // Index 0 is the one selection an input can have. Both offsets are already 0 here, so other
    // indexes and an empty selection give a defined result.
    if (selectionIndex != 0 || selectionCount() == 0)
        return;
    *startOffset = input()->property("selectionStart").toInt();
    *endOffset = input()->property("selectionEnd").toInt();
}

int TextInputAccessible::selectionCount() const
{
    return input()->property("selectionStart") != input()->property("selectionEnd") ? 1 : 0;
}

void TextInputAccessible::addSelection(int startOffset, int endOffset)
{
    // There is room for one selection only, so adding one replaces the current one.
    setSelection(0, startOffset, endOffset);
}

void TextInputAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        QMetaObject::invokeMethod(input(), "deselect");
}

void TextInputAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        QMetaObject::invokeMethod(input(), "select", Q_ARG(int, startOffset), Q_ARG(int, endOffset));
}

int TextInputAccessible::cursorPosition() const
{
    return input()->property("cursorPosition").toInt();
}

void TextInputAccessible::setCursorPosition(int position)
{
    input()->setProperty("cursorPosition", position);
}

QString TextInputAccessible::text(int startOffset, int endOffset) const
{
    const QString text = readableText();
    startOffset = qBound(0, startOffset, int(text.size()));
    // The end is bound by the clamped start, so the length is never negative. With 5 characters,
    // (3, 99) becomes 3 to 5 and returns two characters, while (4, 2) becomes 4 to 4 and returns
    // none.
    endOffset = qBound(startOffset, endOffset, int(text.size()));
    return text.mid(startOffset, endOffset - startOffset);
}

int TextInputAccessible::characterCount() const
{
    // Counts what a client may read, which keeps its offsets valid for text() even when the
    // display differs from the content.
    return int(readableText().size());
}

QRect TextInputAccessible::characterRect(int offset) const
{
    QRectF local;
    QMetaObject::invokeMethod(input(), "positionToRectangle", Q_RETURN_ARG(QRectF, local), Q_ARG(int, offset));
    const QQuickWindow* window = input()->window();
    // local stays null if the call by name fails, and the result is then an empty rectangle
    // instead of a point at the item's corner.
    if (!window || local.isNull())
        return {};
    const QRectF scene = input()->mapRectToScene(local);
    return QRect(window->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
}

int TextInputAccessible::offsetAtPoint(const QPoint&) const
{
    // Reports no character for any point, so clients cannot turn a screen position into an offset.
    return -1;
}

void TextInputAccessible::scrollToSubstring(int, int) {}

// Reports the whole text as a single run without attributes, whatever offset is asked for, so a
// client stepping from run to run reaches the end after one step.
QString TextInputAccessible::attributes(int, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

} // namespace ombrel
