import QtQuick
import QtQuick.Layouts
import Ombrel

// A text button in one of four kinds: "primary", "secondary", "ghost", "danger". It is enabled when
// it has an action and is not busy; a disabled button is drawn at 40 %, a busy one shows a spinner
// in place of its icon at full opacity. Both ignore clicks.
Item {
    id: button

    property string label
    property string icon
    property var action: null
    property string kind: "secondary"
    property bool busy: false
    property bool expand: false

    readonly property bool active: typeof action === "function" && !busy
    readonly property bool hovered: hover.hovered
    readonly property color foregroundColor: kind === "primary" ? Theme.onAccent : kind === "danger" ? Theme.danger : Theme.foreground

    function click() {
        if (active)
            action();
    }

    implicitHeight: 34
    implicitWidth: content.implicitWidth + (label.length > 0 ? 28 : 20)
    width: expand && parent && !(parent instanceof RowLayout || parent instanceof ColumnLayout) ? parent.width : implicitWidth
    height: implicitHeight
    Layout.fillWidth: expand
    // A button that turns inactive while it has the focus (pressed from the keyboard, now busy) keeps
    // it: Qt refuses to take an active focus item out of the Tab chain. It leaves the chain once the
    // focus moves on.
    activeFocusOnTab: active || activeFocus
    opacity: !active && !busy ? 0.4 : (kind === "primary" && active && hovered ? 0.88 : 1)

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.focusable: active
    Accessible.onPressAction: click()

    Behavior on opacity  {
        NumberAnimation {
            duration: 120
        }
    }

    Keys.onSpacePressed: click()
    Keys.onReturnPressed: click()
    Keys.onEnterPressed: click()

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: {
            const hot = button.active && button.hovered;
            switch (button.kind) {
            case "primary":
                return Theme.accent;
            case "ghost":
                return hot ? Theme.hover : "transparent";
            case "danger":
                return hot ? Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.10) : Theme.background;
            default:
                return hot ? Theme.hover : Theme.background;
            }
        }
        border.width: button.kind === "ghost" ? 0 : 1
        border.color: button.kind === "primary" ? Theme.accent : Theme.border
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        radius: 10
        color: "transparent"
        border.width: 2
        border.color: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.45)
        visible: button.activeFocus
    }

    Row {
        id: content

        anchors.centerIn: parent
        spacing: 7

        Spinner {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.busy
            color: button.foregroundColor
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            visible: !button.busy && button.icon.length > 0
            glyph: button.icon
            size: 16
            color: button.foregroundColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.label.length > 0
            text: button.label
            color: button.foregroundColor
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.Medium
        }
    }

    HoverHandler {
        id: hover

        cursorShape: button.active ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: button.click()
    }
}
