import QtQuick
import Ombrel

// The caption above a field or block.
Text {
    color: Theme.muted
    font.family: Theme.fontFamily
    font.pixelSize: 12
    font.weight: Font.Medium
}
