import QtQuick
import QtQuick.Layouts
import Ombrel

// One row of the entry list: avatar, title, username (or domain) and a star for a favourite. The
// shown entry's row is filled; a hovered row lightly.
Item {
    id: tile

    required property string entryId
    required property string title
    required property string subtitle
    required property bool favorite
    property bool shown: false

    signal clicked

    implicitHeight: 52

    Accessible.role: Accessible.ListItem
    Accessible.name: subtitle.length > 0 ? title + ", " + subtitle : title
    Accessible.selected: shown

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        radius: 8
        color: Theme.surface
        opacity: tile.shown ? 1 : hover.hovered ? 0.6 : 0
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        spacing: 10

        EntryAvatar {
            title: tile.title
            size: 30
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1

            Text {
                Layout.fillWidth: true
                text: tile.title
                color: Theme.foreground
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: Font.Medium
            }
            Text {
                Layout.fillWidth: true
                visible: tile.subtitle.length > 0
                text: tile.subtitle
                color: Theme.muted
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
        Icon {
            visible: tile.favorite
            glyph: Icons.star
            size: 12
            color: Theme.faint
        }
    }
    HoverHandler {
        id: hover
    }
    TapHandler {
        onTapped: tile.clicked()
    }
}
