import QtQuick
import Ombrel

// A small circular progress spinner: a three-quarter ring turning once a second.
Item {
    id: spinner

    property color color: Theme.foreground
    property real lineWidth: 1.75

    implicitWidth: 14
    implicitHeight: 14

    Canvas {
        id: ring

        anchors.fill: parent
        antialiasing: true
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = spinner.lineWidth
            ctx.lineCap = "round"
            ctx.strokeStyle = spinner.color
            const r = Math.min(width, height) / 2 - spinner.lineWidth
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, Math.PI * 1.5)
            ctx.stroke()
        }

        Connections {
            function onColorChanged() { ring.requestPaint() }
            target: spinner
        }
    }

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        running: spinner.visible
    }
}
