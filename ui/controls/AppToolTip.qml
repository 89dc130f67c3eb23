import QtQuick
import QtQuick.Controls.Basic
import Ombrel

// The theme's tooltip: after 500 ms, 12-px text in background on a foreground box (inverted).
ToolTip {
    id: tip

    delay: 500
    padding: 6
    leftPadding: 9
    rightPadding: 9
    font.family: Theme.fontFamily
    font.pixelSize: 12

    contentItem: Text {
        text: tip.text
        font: tip.font
        color: Theme.background
    }
    background: Rectangle {
        color: Theme.foreground
        radius: 6
    }
    enter: Transition {
        NumberAnimation {
            property: "opacity"
            from: 0
            to: 1
            duration: 100
        }
    }
    exit: Transition {
        NumberAnimation {
            property: "opacity"
            from: 1
            to: 0
            duration: 80
        }
    }
}
