import QtQuick
import QtQuick.Layouts
import Ombrel

// One row of the sidebar: icon, label and an optional badge at the right. The current item is filled
// and in the foreground colour; another is muted and lightly filled under the pointer. Reachable by
// Tab, run with Space or Return.
Item {
    id: item

    property string icon
    property string label
    property string badge
    property color badgeColor: Theme.faint
    property bool current: false
    property var action: null

    readonly property bool hovered: hover.hovered

    function click() {
        if (typeof action === "function")
            action();
    }

    implicitHeight: 32
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: badge.length > 0 ? label + ", " + badge : label
    Accessible.focusable: true
    Accessible.onPressAction: click()

    Keys.onSpacePressed: click()
    Keys.onReturnPressed: click()
    Keys.onEnterPressed: click()

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: Theme.hover
        opacity: item.current ? 1 : item.hovered ? 0.6 : 0
    }
    // The focus ring has its own rectangle: the fill above is transparent on an item that is neither
    // current nor hovered.
    Rectangle {
        anchors.fill: parent
        radius: 7
        color: "transparent"
        visible: item.activeFocus
        border.width: 2
        border.color: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.45)
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 10

        Icon {
            glyph: item.icon
            size: 16
            color: item.current ? Theme.foreground : Theme.muted
        }
        Text {
            Layout.fillWidth: true
            text: item.label
            color: item.current ? Theme.foreground : Theme.muted
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: item.current ? Font.Medium : Font.Normal
        }
        Text {
            objectName: item.objectName + "-badge"
            visible: item.badge.length > 0
            text: item.badge
            color: item.badgeColor
            font.family: Theme.fontFamily
            font.pixelSize: 11
        }
    }
    HoverHandler {
        id: hover

        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: item.click()
    }
}
