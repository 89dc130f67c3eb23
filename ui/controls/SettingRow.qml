import QtQuick
import QtQuick.Layouts
import Ombrel

// One row of a settings box: an icon, a title with a subtitle below it, and the row's controls (the
// children) at its right end. Every row but the first has a dividing line above it.
Item {
    id: row

    property string icon
    property string title
    property string subtitle
    property bool divider: true
    default property alias controls: controlRow.data

    implicitHeight: layout.implicitHeight + 28

    Rectangle {
        width: parent.width
        height: 1
        visible: row.divider
        color: Theme.border
    }

    RowLayout {
        id: layout

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 14

        Icon {
            Layout.alignment: Qt.AlignVCenter
            glyph: row.icon
            size: 20
            color: Theme.muted
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 3

            Text {
                Layout.fillWidth: true
                text: row.title
                color: Theme.foreground
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
            }
            Text {
                objectName: "settingSubtitle"
                Layout.fillWidth: true
                text: row.subtitle
                color: Theme.muted
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
        Row {
            id: controlRow

            Layout.alignment: Qt.AlignVCenter
            spacing: 8
        }
    }
}
