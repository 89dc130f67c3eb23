import QtQuick
import Ombrel

// One glyph of the icon font, size x size, in color.
Text {
    id: icon

    property string glyph
    property real size: 16

    width: size
    height: size
    text: glyph
    color: Theme.foreground
    font.family: Theme.iconFamily
    font.pixelSize: Math.round(size)
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    visible: glyph.length > 0
}
