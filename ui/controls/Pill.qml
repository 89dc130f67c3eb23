import QtQuick
import Ombrel

// A small rounded tag: text in color on color at 12 %.
Item {
    id: pill

    property string text
    property color color: Theme.muted

    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 4
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(pill.color.r, pill.color.g, pill.color.b, 0.12)
    }
    Text {
        id: label

        anchors.centerIn: parent
        text: pill.text
        color: pill.color
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.weight: Font.Medium
    }
}
