import QtQuick
import Ombrel

// The letter avatar of an entry: the first letter of the trimmed title, upper-cased ("?" for a blank
// title), the same colours for every entry.
Rectangle {
    id: avatar

    property string title
    property real size: 30

    readonly property string letter: {
        const trimmed = title.trim();
        return trimmed.length === 0 ? "?" : String.fromCodePoint(trimmed.codePointAt(0)).toUpperCase();
    }

    width: size
    height: size
    radius: 0.28 * size
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    Text {
        anchors.centerIn: parent
        text: avatar.letter
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pointSize: 0.42 * avatar.size * 0.75
        font.weight: Font.DemiBold
    }
}
