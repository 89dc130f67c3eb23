import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrel

// Creating the vault: the master password twice, its strength, the first rule it breaks, a suggested
// passphrase, the acknowledgement that it cannot be recovered, and "Buat vault". The card is a column
// 340 wide, centred, scrolling when the window is too low; the maker line sits at the bottom.
Rectangle {
    id: screen

    property VaultController vault

    // Scrolls the card just enough to show `target` (an item inside it) whole: the control that takes
    // the keyboard focus, the message of a failed create. Needed when the window is low.
    function keepInView(target) {
        const margin = 12;
        const top = target.mapToItem(scroller.contentItem, 0, 0).y - margin;
        const bottom = top + target.height + 2 * margin;
        if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = bottom - scroller.height;
        if (top < scroller.contentY)
            scroller.contentY = Math.max(0, top);
    }

    objectName: "screen-setup"
    color: Theme.background

    SetupScreenModel {
        id: setup

        vault: screen.vault
    }

    // The fields own their text while typing; the model's text flows back (suggested passphrase).
    Binding {
        target: passwordField
        property: "text"
        value: setup.password
    }
    Binding {
        target: confirmField
        property: "text"
        value: setup.confirmation
    }

    // After a failed create the fields are editable again: Return in the confirmation retries.
    Connections {
        function onStateChanged() {
            if (setup.failure.length > 0 && !setup.busy && !passwordField.activeFocus)
                confirmField.forceActiveFocus();
        }
        target: setup
    }

    Connections {
        function onActiveFocusItemChanged() {
            for (let at = screen.Window.activeFocusItem; at; at = at.parent) {
                if (at === card) {
                    screen.keepInView(screen.Window.activeFocusItem);
                    return;
                }
            }
        }
        target: screen.Window.window
        ignoreUnknownSignals: true
    }

    Flickable {
        id: scroller

        anchors.fill: parent
        anchors.bottomMargin: 52
        contentWidth: width
        contentHeight: Math.max(height, card.implicitHeight + 56)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: AppScrollBar {
        }

        ColumnLayout {
            id: card

            width: 340
            x: Math.round((scroller.width - width) / 2)
            y: Math.max(28, Math.round((scroller.height - implicitHeight) / 2))
            spacing: 0

            AppMark {
                Layout.alignment: Qt.AlignHCenter
                size: 64
            }
            ProductTagline {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 14
                size: 10.5
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 26
                text: "Buat master password"
                horizontalAlignment: Text.AlignHCenter
                color: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: "Satu-satunya password yang perlu kamu ingat. Semua data dienkripsi dengannya dan disimpan hanya di perangkat ini."
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                lineHeight: 1.25
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
            AppTextField {
                id: passwordField

                objectName: "setupPassword"
                Layout.fillWidth: true
                Layout.topMargin: 24
                hint: "Master password"
                obscure: !setup.revealed
                autofocus: true
                enabled: !setup.busy

                onEdited: text => setup.password = text

                AppIconButton {
                    objectName: "setupReveal"
                    size: 26
                    icon: setup.revealed ? Icons.eyeOff : Icons.eye
                    tooltip: setup.revealed ? "Sembunyikan" : "Tampilkan"
                    action: () => setup.revealed = !setup.revealed
                }
            }
            AppTextField {
                id: confirmField

                objectName: "setupConfirm"
                Layout.fillWidth: true
                Layout.topMargin: 10
                hint: "Ulangi master password"
                obscure: !setup.revealed
                enabled: !setup.busy

                onEdited: text => setup.confirmation = text
                onSubmitted: setup.submit()
            }
            StrengthMeter {
                Layout.fillWidth: true
                Layout.topMargin: 14
                password: setup.password
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 10
                spacing: 12

                Text {
                    objectName: "setupProblem"
                    Layout.fillWidth: true
                    text: setup.password.length > 0 ? setup.problem : ""
                    elide: Text.ElideRight
                    color: Theme.muted
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
                AppLink {
                    objectName: "setupSuggest"
                    text: "Sarankan passphrase"
                    color: Theme.foreground
                    enabled: !setup.busy
                    action: () => setup.suggestPassphrase()
                }
            }
            // The acknowledgement: a click anywhere on the line, the box included, flips it; so does
            // Space while it has the focus. It keeps still while the vault is being created.
            Item {
                id: acknowledgement

                objectName: "setupAcknowledge"
                Layout.fillWidth: true
                Layout.topMargin: 18
                implicitHeight: Math.max(box.height, ackText.implicitHeight)
                enabled: !setup.busy
                activeFocusOnTab: true

                Accessible.role: Accessible.CheckBox
                Accessible.name: ackText.text
                Accessible.checkable: true
                Accessible.checked: setup.acknowledged
                Accessible.focusable: true
                Accessible.onToggleAction: setup.acknowledged = !setup.acknowledged
                Accessible.onPressAction: setup.acknowledged = !setup.acknowledged

                Keys.onSpacePressed: setup.acknowledged = !setup.acknowledged

                Rectangle {
                    id: box

                    objectName: "setupCheckbox"
                    y: 1
                    width: 16
                    height: 16
                    radius: 4
                    color: setup.acknowledged ? Theme.accent : Theme.background
                    border.width: setup.acknowledged ? 0 : 1
                    border.color: Theme.faint

                    Icon {
                        anchors.centerIn: parent
                        visible: setup.acknowledged
                        glyph: Icons.check
                        size: 13
                        color: Theme.onAccent
                    }
                }
                // The focus ring, drawn around the box whether it is ticked or not.
                Rectangle {
                    anchors.fill: box
                    anchors.margins: -3
                    radius: 6
                    color: "transparent"
                    border.width: 2
                    border.color: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.45)
                    visible: acknowledgement.activeFocus
                }
                Text {
                    id: ackText

                    anchors.left: box.right
                    anchors.leftMargin: 10
                    anchors.right: parent.right
                    text: "Saya mengerti master password tidak bisa dipulihkan jika lupa."
                    wrapMode: Text.WordWrap
                    lineHeight: 1.15
                    color: Theme.muted
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
                TapHandler {
                    onTapped: setup.acknowledged = !setup.acknowledged
                }
            }
            AppButton {
                objectName: "setupCreate"
                Layout.topMargin: 20
                kind: "primary"
                expand: true
                label: setup.busy ? "Menyiapkan vault…" : "Buat vault"
                busy: setup.busy
                action: setup.ready ? () => setup.submit() : null
            }
            Text {
                id: failure

                function reveal() {
                    if (visible && height > 0)
                        screen.keepInView(failure);
                }

                objectName: "setupFailure"
                Layout.fillWidth: true
                Layout.topMargin: 10
                visible: setup.failure.length > 0
                text: setup.failure
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: Theme.danger
                font.family: Theme.fontFamily
                font.pixelSize: 12

                // Shown below the button, it may lie below a low window's edge: bring it up, once it is
                // laid out.
                onVisibleChanged: reveal()
                onYChanged: reveal()
                onHeightChanged: reveal()
            }
        }
    }

    DeveloperMark {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        size: 13
    }
}
