import QtQuick
import QtQuick.Controls.Basic
import Ombrel

// The theme's slider: a 3-high track, accent before the thumb and border after it, an accent thumb
// of radius 7, no tick marks and no press overlay.
Slider {
    id: control

    background: Item {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - height / 2
        implicitWidth: 200
        implicitHeight: 14
        width: control.availableWidth
        height: 3

        Rectangle {
            anchors.fill: parent
            radius: 1.5
            color: Theme.border
        }
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 1.5
            color: Theme.accent
        }
    }
    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        implicitWidth: 14
        implicitHeight: 14
        radius: 7
        color: Theme.accent
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
