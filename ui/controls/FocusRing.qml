import QtQuick
import Ombrel

// The keyboard-focus outline drawn around its parent (for toolkit controls that have none of their
// own); the parent sets `visible` from its visualFocus.
Rectangle {
    anchors.fill: parent
    anchors.margins: -3
    radius: height / 2
    color: "transparent"
    border.width: 2
    border.color: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.45)
}
