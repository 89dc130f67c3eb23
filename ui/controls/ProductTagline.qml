import QtQuick
import Ombrel

// "PASSWORD MANAGER" in faint, widely spaced.
Text {
    property real size: 10.5

    text: "PASSWORD MANAGER"
    color: Theme.faint
    font.family: Theme.fontFamily
    font.pointSize: size * 0.75
    font.weight: Font.Medium
    font.letterSpacing: 0.18 * size
}
