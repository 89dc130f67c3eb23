import QtQuick
import QtQuick.Layouts
import Ombrel

// A lasting notice at the top of the home screen's content, boxed like the update banner: an icon in
// the colour of its tone ("warning", "danger" or "neutral"), a title and a line of detail, and at the
// right an optional button (busy while its action runs) and, when dismiss is given, a close button.
Rectangle {
    id: bar

    property string tone: "warning"
    property string icon: Icons.warning
    property string title
    property string detail
    property string actionLabel
    property var action: null
    property bool busy: false
    property var dismiss: null

    readonly property color toneColor: tone === "danger" ? Theme.danger : tone === "warning" ? Theme.warning : Theme.muted

    implicitHeight: row.implicitHeight + 20
    radius: 8
    color: tone === "neutral" ? Theme.background : Qt.tint(Theme.background, Qt.rgba(toneColor.r, toneColor.g, toneColor.b, Theme.dark ? 0.14 : 0.08))
    border.width: 1
    border.color: tone === "neutral" ? Theme.border : Qt.rgba(toneColor.r, toneColor.g, toneColor.b, 0.5)

    Accessible.role: Accessible.AlertMessage
    Accessible.name: title
    Accessible.description: detail

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.margins: 10
        anchors.leftMargin: 12
        spacing: 10

        Icon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            glyph: bar.icon
            size: 18
            color: bar.toneColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2

            Text {
                objectName: bar.objectName + "Title"
                Layout.fillWidth: true
                visible: text.length > 0
                text: bar.title
                color: Theme.foreground
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: Font.Medium
            }
            Text {
                objectName: bar.objectName + "Detail"
                Layout.fillWidth: true
                visible: text.length > 0
                text: bar.detail
                color: Theme.muted
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
        AppButton {
            objectName: bar.objectName + "Action"
            Layout.alignment: Qt.AlignVCenter
            visible: bar.actionLabel.length > 0
            label: bar.actionLabel
            kind: "secondary"
            busy: bar.busy
            action: bar.action
        }
        AppIconButton {
            objectName: bar.objectName + "Dismiss"
            Layout.alignment: Qt.AlignTop
            visible: typeof bar.dismiss === "function"
            size: 26
            icon: Icons.close
            tooltip: "Tutup"
            action: bar.dismiss
        }
    }
}
