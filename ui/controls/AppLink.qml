import QtQuick
import Ombrel

// Underlined text that runs `action` when clicked, or when Space or Return is pressed while it has the
// focus (it is a Tab stop; a ring shows the focus). Disabled, it ignores both and leaves the Tab chain.
// Screen readers see a button named by its text.
Item {
    id: link

    property string text
    property var action: null
    property color color: Theme.muted
    property real pixelSize: 12

    readonly property bool hovered: hover.hovered

    function click() {
        if (enabled && typeof action === "function")
            action();
    }

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: click()

    Keys.onSpacePressed: click()
    Keys.onReturnPressed: click()
    Keys.onEnterPressed: click()

    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        anchors.leftMargin: -5
        anchors.rightMargin: -5
        radius: 6
        color: "transparent"
        border.width: 2
        border.color: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.45)
        visible: link.activeFocus
    }
    Text {
        id: label

        text: link.text
        color: link.color
        font.family: Theme.fontFamily
        font.pixelSize: link.pixelSize
        font.underline: true
    }
    HoverHandler {
        id: hover

        cursorShape: link.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: link.click()
    }
}
