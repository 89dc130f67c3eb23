import QtQuick
import QtQuick.Controls.Basic
import Ombrel

// The theme's slider: a 3-high track, accent before the thumb and border after it, an accent thumb
// of radius 7, no tick marks and no press overlay. Besides the arrow keys, Home and End move it to
// its ends; each key that moves it reports moved(), as a drag does.
Slider {
    id: control

    // Steps to one end with the slider's own increase()/decrease(), which keep a binding on value.
    function moveToEnd(toEnd) {
        const before = value;
        for (let i = 0; i < 100000 && (toEnd ? value < to : value > from); ++i) {
            if (toEnd)
                increase();
            else
                decrease();
        }
        if (value !== before)
            moved();
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Home || event.key === Qt.Key_End) {
            moveToEnd(event.key === Qt.Key_End);
            event.accepted = true;
        }
    }

    background: Item {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - height / 2
        implicitWidth: 200
        implicitHeight: 14
        width: control.availableWidth
        height: 3

        Rectangle {
            anchors.fill: parent
            radius: 1.5
            color: Theme.border
        }
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 1.5
            color: Theme.accent
        }
    }
    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        implicitWidth: 14
        implicitHeight: 14
        radius: 7
        color: Theme.accent
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
