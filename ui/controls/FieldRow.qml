import QtQuick
import QtQuick.Layouts
import Ombrel

// One row of the detail's fields card: a caption above its value, the row's buttons at the right,
// and a line along the top edge when a row is above it.
Item {
    id: row

    property string caption
    property bool divider: false
    default property alias value: valueColumn.data
    property alias actions: actionRow.data

    implicitHeight: Math.max(valueColumn.implicitHeight + 8, actionRow.implicitHeight) + 24

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        visible: row.divider
        color: Theme.border
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 10
        spacing: 8

        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.alignment: Qt.AlignVCenter
            spacing: 4

            Text {
                text: row.caption
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: Font.Medium
            }
            ColumnLayout {
                id: valueColumn

                Layout.fillWidth: true
                spacing: 6
            }
        }
        Row {
            id: actionRow

            Layout.alignment: Qt.AlignVCenter
            spacing: 2
        }
    }
}
