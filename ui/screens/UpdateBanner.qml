import QtQuick
import QtQuick.Layouts
import Ombrel

// The sidebar's notice of a newer version; a click (or Space / Return) opens its download page.
Rectangle {
    id: banner

    property string version
    property var action: null

    function click() {
        if (typeof action === "function")
            action();
    }

    objectName: "updateBanner"
    implicitHeight: column.implicitHeight + 16
    radius: 8
    color: Theme.background
    border.width: activeFocus ? 2 : 1
    border.color: activeFocus ? Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.6) : Theme.border
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: title.text
    Accessible.focusable: true
    Accessible.onPressAction: click()
    Keys.onSpacePressed: click()
    Keys.onReturnPressed: click()

    RowLayout {
        anchors.fill: parent
        anchors.margins: 8
        anchors.leftMargin: 10
        spacing: 9

        Icon {
            Layout.alignment: Qt.AlignTop
            glyph: Icons.download
            size: 16
            color: Theme.accent
        }
        ColumnLayout {
            id: column

            Layout.fillWidth: true
            spacing: 1

            Text {
                id: title

                Layout.fillWidth: true
                text: "Versi " + banner.version + " tersedia"
                color: Theme.foreground
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
            }
            Text {
                Layout.fillWidth: true
                text: "Klik untuk mengunduh"
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: 11
            }
        }
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: banner.click()
    }
}
