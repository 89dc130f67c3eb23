import QtQuick
import Ombrel

// The maker line: "by " in faint, then "Corvane" in a serif, in muted.
Row {
    id: mark

    property real size: 12

    Text {
        anchors.baseline: name.baseline
        text: "by "
        color: Theme.faint
        font.family: Theme.fontFamily
        font.pointSize: 0.85 * mark.size * 0.75
    }
    Text {
        id: name

        text: "Corvane"
        color: Theme.muted
        font.family: Theme.serifFamily
        font.pointSize: 1.15 * mark.size * 0.75
        font.weight: Font.DemiBold
        font.letterSpacing: 0.4
    }
}
