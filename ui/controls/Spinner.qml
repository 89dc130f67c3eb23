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

    // Turned in steps by a timer, at most 30 frames a second. A render-thread animator, or an
    // animation that advances every frame, makes the window draw again as fast as the swap returns:
    // where it does not wait for the display (software GL, a virtual machine's desktop) that is
    // hundreds of whole-window frames a second for a 14 px ring, taking the processor from the key
    // derivation and the screen change the spinner waits for.
    Timer {
        interval: 33
        repeat: true
        running: spinner.visible
        onTriggered: spinner.rotation = (spinner.rotation + 12) % 360
    }
}
