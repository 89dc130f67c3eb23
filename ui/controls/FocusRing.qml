import QtQuick
import Ombrel

// The keyboard-focus outline drawn around its parent (for toolkit controls that have none of their
// own); the parent sets `visible` from its visualFocus. It is drawn in the accent (the text colour) two
// pixels off the control, so it stands out against the background and stays apart from an accent
// track, in both themes.
Rectangle {
    anchors.fill: parent
    anchors.margins: -4
    radius: height / 2
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
}
