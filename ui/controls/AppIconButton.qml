import QtQuick
import Ombrel

// A square icon-only button with a tooltip; the icon in color, else in muted. Reachable by Tab,
// pressed with Space or Return; a ring shows the focus. Screen readers read the tooltip as its name.
Item {
    id: button

    property string icon
    property string tooltip
    property var action: null
    property color color: Theme.muted
    property real size: 30

    readonly property bool hovered: hover.hovered

    function click() {
        if (typeof action === "function")
            action();
    }

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Accessible.focusable: true
    Accessible.onPressAction: click()

    Keys.onSpacePressed: click()
    Keys.onReturnPressed: click()
    Keys.onEnterPressed: click()

    Rectangle {
        anchors.fill: parent
        radius: Math.round(button.size * 0.24)
        color: button.hovered ? Theme.hover : "transparent"
        border.width: button.activeFocus ? 2 : 0
        border.color: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.45)
    }
    Icon {
        anchors.centerIn: parent
        glyph: button.icon
        size: 16
        color: button.color
    }
    HoverHandler {
        id: hover

        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: button.click()
    }
    AppToolTip {
        visible: button.hovered && button.tooltip.length > 0
        text: button.tooltip
    }
}
