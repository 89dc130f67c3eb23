import QtQuick
import Ombrel

// Five thin segments and a label rating `password` as it is typed: for level i (0 veryWeak ..
// 4 veryStrong) the first i + 1 segments are lit in the level's colour; an empty password lights none.
// A screen that must not hold the password itself gives `level` and `empty` instead.
Row {
    id: meter

    property string password

    property int level: StrengthRating.level(password)
    property bool empty: password.length === 0
    readonly property int lit: empty ? 0 : level + 1
    // Read from the list, not through a call, so the binding follows a change of theme.
    readonly property color levelColor: Theme.strengthColors[level] ?? Theme.faint

    spacing: 8
    height: 16

    Accessible.role: Accessible.StaticText
    Accessible.name: label.text

    Row {
        id: segments

        anchors.verticalCenter: parent.verticalCenter
        width: meter.width - label.width - meter.spacing
        spacing: 4

        Repeater {
            model: 5

            Rectangle {
                required property int index

                width: (segments.width - 4 * segments.spacing) / 5
                height: 4
                radius: 2
                color: index < meter.lit ? meter.levelColor : Theme.border

                Behavior on color  {
                    ColorAnimation {
                        duration: 200
                    }
                }
            }
        }
    }
    Text {
        id: label

        anchors.verticalCenter: parent.verticalCenter
        width: 84
        text: meter.empty ? "" : StrengthRating.label(meter.level)
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideNone
        wrapMode: Text.NoWrap
        color: meter.levelColor
        font.family: Theme.fontFamily
        font.pointSize: 11.5 * 0.75
    }
}
