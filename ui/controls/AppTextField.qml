import QtQuick
import QtQuick.Controls.Basic
import Ombrel

// The single text input of every screen. One line (Return reports submitted) unless maxLines is
// above 1 (Return breaks the line). obscure shows every character as "•" and forces one line.
// inputFilters (functions text -> text) run on every edit; children become the suffix (for example
// reveal and copy buttons). The caller owns the text: read and set `text`, or use selectAll(),
// clear() and forceActiveFocus().
// Tab reaches the text first, then the suffix buttons, then leaves the field. Whenever the focus leaves
// the field, the text becomes the field's focus again, so coming back (by Tab, Shift+Tab or
// forceActiveFocus) always lands in the text, never in a button that had it last or that was hidden
// meanwhile. A character typed while a suffix button has the focus goes into the text.
FocusScope {
    id: field

    property string text
    property string hint
    property bool obscure: false
    property bool autofocus: false
    property bool monospace: false
    property int maxLines: 1
    property string prefixIcon
    property var inputFilters: []
    default property alias suffix: suffixRow.data

    readonly property bool multiline: !obscure && maxLines !== 1
    readonly property Item editor: multiline ? area : line
    readonly property int lineHeight: Math.ceil(metrics.height)

    signal edited(string text)
    signal submitted(string text)

    function selectAll() {
        editor.selectAll();
    }
    function clear() {
        text = "";
    }

    function filtered(value) {
        let result = value;
        for (const filter of inputFilters)
            result = filter(result);
        return result;
    }

    function accept(editorItem) {
        const kept = filtered(editorItem.text);
        if (kept !== editorItem.text) {
            const cursor = Math.min(editorItem.cursorPosition, kept.length);
            editorItem.text = kept;
            editorItem.cursorPosition = cursor;
        }
        if (field.text !== kept) {
            field.text = kept;
            field.edited(kept);
        }
    }

    implicitWidth: 240
    implicitHeight: multiline ? Math.max(1, maxLines) * lineHeight + 18 : 36

    Component.onCompleted: if (autofocus)
        editor.forceActiveFocus()
    onTextChanged: if (editor.text !== text)
        editor.text = text
    // The scope itself is never a tab stop: the editor is. Focus given to the scope goes on to the
    // text; focus leaving it resets the scope's focus child to the text.
    onActiveFocusChanged: {
        if (!activeFocus)
            editor.focus = true;
        else if (Window.activeFocusItem === field)
            editor.forceActiveFocus();
    }

    FontMetrics {
        id: metrics

        font: line.font
    }

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.surface
        border.width: field.editor.activeFocus ? 1 : 0
        border.color: Theme.faint
    }

    Icon {
        id: prefix

        x: 10
        anchors.verticalCenter: field.multiline ? undefined : parent.verticalCenter
        y: field.multiline ? 10 : 0
        visible: field.prefixIcon.length > 0
        glyph: field.prefixIcon
        size: 16
        color: Theme.faint
    }

    TextField {
        id: line

        anchors.left: prefix.visible ? prefix.right : parent.left
        anchors.leftMargin: prefix.visible ? 2 : 0
        anchors.right: suffixRow.left
        anchors.verticalCenter: parent.verticalCenter
        visible: !field.multiline
        focus: !field.multiline
        leftPadding: prefix.visible ? 6 : 11
        rightPadding: 6
        echoMode: field.obscure ? TextInput.Password : TextInput.Normal
        passwordCharacter: "•"
        inputMethodHints: field.obscure ? Qt.ImhHiddenText | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData : Qt.ImhNoPredictiveText
        placeholderText: field.hint
        placeholderTextColor: Theme.muted
        color: Theme.foreground
        selectionColor: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.30)
        selectedTextColor: Theme.foreground
        selectByMouse: true
        // What screen readers get of it (the typed characters only while shown): TextInputAccessible.
        Accessible.role: Accessible.EditableText
        Accessible.name: field.hint
        Accessible.passwordEdit: field.obscure
        font.family: field.monospace ? Theme.monoFamily : Theme.fontFamily
        font.pixelSize: 13
        font.letterSpacing: field.monospace ? 0.3 : 0
        background: null
        cursorDelegate: Rectangle {
            width: 1
            color: Theme.foreground
            visible: line.cursorVisible
        }

        onTextEdited: field.accept(line)
        onAccepted: field.submitted(field.text)

        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: menu.popupFor(line)
        }
    }

    ScrollView {
        id: scroll

        anchors.fill: parent
        anchors.leftMargin: prefix.visible ? 28 : 0
        anchors.rightMargin: suffixRow.width
        visible: field.multiline
        ScrollBar.vertical: AppScrollBar {
        }

        TextArea {
            id: area

            focus: field.multiline
            padding: 9
            leftPadding: 11
            wrapMode: TextEdit.Wrap
            placeholderText: field.hint
            placeholderTextColor: Theme.muted
            color: Theme.foreground
            selectionColor: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.30)
            selectedTextColor: Theme.foreground
            selectByMouse: true
            Accessible.role: Accessible.EditableText
            Accessible.name: field.hint
            Accessible.multiLine: true
            font: line.font
            background: null
            cursorDelegate: Rectangle {
                width: 1
                color: Theme.foreground
                visible: area.cursorVisible
            }

            onTextChanged: if (activeFocus || field.text !== text)
                field.accept(area)
            // Tab and Shift+Tab move on, as from every other field, instead of typing a tab.
            Keys.onTabPressed: event => area.nextItemInFocusChain(!(event.modifiers & Qt.ShiftModifier)).forceActiveFocus(Qt.TabFocusReason)
            Keys.onBacktabPressed: area.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: menu.popupFor(area)
            }
        }
    }

    Row {
        id: suffixRow

        anchors.right: parent.right
        anchors.rightMargin: children.length > 0 ? 5 : 0
        anchors.verticalCenter: field.multiline ? undefined : parent.verticalCenter
        y: field.multiline ? 5 : 0
        spacing: 2

        // Keys a suffix button does not use come here. A printable character goes into the text as if
        // typed there, and the text takes the focus; shortcuts and navigation keys pass on.
        Keys.onPressed: event => {
            const typed = event.text;
            if (typed.length === 0 || typed.charCodeAt(0) < 0x20 || typed.charCodeAt(0) === 0x7f || (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)))
                return;
            const target = field.editor;
            target.forceActiveFocus();
            if (target.selectedText.length > 0)
                target.remove(target.selectionStart, target.selectionEnd);
            target.insert(target.cursorPosition, typed);
            field.accept(target);
            event.accepted = true;
        }
    }

    AppMenu {
        id: menu

        property Item target: null

        function popupFor(target) {
            menu.target = target;
            popup();
        }

        AppMenuItem {
            text: "Cut"
            enabled: !!menu.target && !field.obscure && menu.target.selectedText.length > 0
            onTriggered: menu.target.cut()
        }
        AppMenuItem {
            text: "Copy"
            enabled: !!menu.target && !field.obscure && menu.target.selectedText.length > 0
            onTriggered: menu.target.copy()
        }
        AppMenuItem {
            text: "Paste"
            enabled: !!menu.target && menu.target.canPaste
            onTriggered: menu.target.paste()
        }
        AppMenuItem {
            text: "Select All"
            enabled: !!menu.target && menu.target.length > 0
            onTriggered: menu.target.selectAll()
        }
    }
}
