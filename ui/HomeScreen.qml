import QtQuick
import QtQuick.Layouts
import Ombrel

// Placeholder of the home screen: the product marks on the page background.
Rectangle {
    id: screen

    property QtObject vault

    objectName: "screen-home"
    color: Theme.background

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 0

        AppMark {
            Layout.alignment: Qt.AlignHCenter
            size: 72
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            text: "ombrel"
            color: Theme.foreground
            font.family: Theme.fontFamily
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }
        ProductTagline {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            size: 10.5
        }
    }
    DeveloperMark {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        size: 11
    }
}
