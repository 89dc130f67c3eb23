import QtQuick
import QtQuick.Controls.Basic
import Ombrel

// The theme's switch: a background-coloured thumb on an accent track when on, a border-coloured
// track when off, no outline.
Switch {
    id: control

    padding: 0
    implicitWidth: indicator.implicitWidth + (text.length > 0 ? contentItem.implicitWidth : 0)
    implicitHeight: 20
    indicator: Rectangle {
        implicitWidth: 36
        implicitHeight: 20
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: height / 2
        color: control.checked ? Theme.accent : Theme.border
        opacity: control.enabled ? 1 : 0.4

        Behavior on color  {
            ColorAnimation {
                duration: 120
            }
        }

        Rectangle {
            width: 16
            height: 16
            radius: 8
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: Theme.background

            Behavior on x  {
                NumberAnimation {
                    duration: 120
                    easing.type: Easing.OutCubic
                }
            }
        }
    }
    contentItem: Text {
        leftPadding: control.text.length > 0 ? control.indicator.width + 8 : 0
        text: control.text
        color: Theme.foreground
        font.family: Theme.fontFamily
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
