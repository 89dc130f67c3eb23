import QtQuick
import QtQuick.Controls.Basic
import Ombrel

// The theme's scrollbar: 6 thick, radius 3, thumb in faint at 50 %.
ScrollBar {
    id: bar

    padding: 2
    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: Qt.rgba(Theme.faint.r, Theme.faint.g, Theme.faint.b, 0.5)
        opacity: bar.policy === ScrollBar.AlwaysOn || bar.active || bar.hovered ? 1 : 0

        Behavior on opacity  {
            NumberAnimation {
                duration: 200
            }
        }
    }
    background: null
}
