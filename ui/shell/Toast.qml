import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Ombrel

// The floating toast: 320 wide, flat, 13-px text in background on a foreground box. show() hides a
// toast on display at once and shows the new message for 2 seconds; toasts never queue.
Popup {
    id: toast

    property string message
    readonly property int duration: 2000

    function show(text) {
        hideTimer.stop();
        close();
        opacity = 0;
        message = text;
        open();
        hideTimer.restart();
    }

    objectName: "toast"
    parent: T.Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - 28 : 0
    width: 320
    padding: 12
    leftPadding: 16
    rightPadding: 16
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose

    contentItem: Text {
        // The last two words stay on one line, so a wrapped toast never ends on a lone word.
        text: toast.message.replace(/ (\S+)$/, "\u00a0$1")
        color: Theme.background
        font.family: Theme.fontFamily
        font.pixelSize: 13
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
    background: Rectangle {
        color: Theme.foreground
        radius: 10
    }
    enter: Transition {
        NumberAnimation {
            property: "opacity"
            from: 0
            to: 1
            duration: 120
        }
    }
    exit: Transition {
        NumberAnimation {
            property: "opacity"
            to: 0
            duration: 160
        }
    }

    Timer {
        id: hideTimer

        interval: toast.duration
        onTriggered: toast.close()
    }
}
