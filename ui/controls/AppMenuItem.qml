import QtQuick
import QtQuick.Controls.Basic
import Ombrel

MenuItem {
    id: item

    implicitHeight: 28
    font.family: Theme.fontFamily
    font.pixelSize: 13
    contentItem: Text {
        leftPadding: 6
        text: item.text
        font: item.font
        color: item.enabled ? Theme.foreground : Theme.faint
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 5
        color: item.highlighted && item.enabled ? Theme.hover : "transparent"
    }
}
