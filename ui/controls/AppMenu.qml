import QtQuick
import QtQuick.Controls.Basic
import Ombrel

// A context menu in the theme's colours.
Menu {
    padding: 4
    background: Rectangle {
        implicitWidth: 160
        color: Theme.background
        border.color: Theme.border
        radius: 8
    }
}
