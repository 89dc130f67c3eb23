import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrel

// Opening the locked vault with Touch ID, the PIN or the master password. The card is a column 340
// wide, centred, scrolling when the window is too low; the maker line sits at the bottom. The PIN
// field and the master-password field are separate items, so a change of mode gives a fresh field.
Rectangle {
    id: screen

    property VaultController vault

    objectName: "screen-locked"
    color: Theme.background

    UnlockScreenModel {
        id: unlock

        vault: screen.vault
        window: screen.Window.window

        onFocusRequested: if (fieldLoader.item)
            fieldLoader.item.forceActiveFocus()
    }

    Binding {
        target: fieldLoader.item
        property: "text"
        value: unlock.input
        when: fieldLoader.item !== null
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
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 14
                text: "ombrel"
                color: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 22
                font.weight: Font.DemiBold
            }
            ProductTagline {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 6
                size: 10.5
            }
            Text {
                objectName: "unlockStatus"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 22
                text: unlock.statusText
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
            AppButton {
                objectName: "unlockTouchId"
                Layout.topMargin: 16
                visible: unlock.showTouch
                kind: "primary"
                expand: true
                label: "Buka dengan sidik jari"
                icon: Icons.fingerprint
                busy: unlock.busy
                action: () => unlock.startTouchId()
            }
            Loader {
                id: fieldLoader

                Layout.fillWidth: true
                Layout.topMargin: unlock.showTouch ? 10 : 16
                active: unlock.showField
                visible: active
                sourceComponent: unlock.showPin ? pinField : masterField
            }
            Text {
                objectName: "unlockLine"
                Layout.fillWidth: true
                Layout.topMargin: 10
                Layout.minimumHeight: Math.ceil(lineMetrics.height)
                text: unlock.lineText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: unlock.lineIsError ? Theme.danger : Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: 12

                FontMetrics {
                    id: lineMetrics

                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }
            AppLink {
                objectName: "unlockUseMaster"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                visible: unlock.quick
                enabled: !unlock.busy
                text: "Gunakan master password"
                action: () => unlock.useMasterPassword()
            }
            Text {
                objectName: "unlockPending"
                Layout.fillWidth: true
                Layout.topMargin: 8
                visible: text.length > 0
                text: unlock.pendingText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: Theme.warning
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }

    DeveloperMark {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        size: 13
    }

    Component {
        id: pinField

        AppTextField {
            objectName: "unlockPin"
            hint: "PIN 6 digit"
            obscure: true
            monospace: true
            autofocus: !unlock.showTouch
            enabled: !unlock.busy
            inputFilters: [InputFilters.digitsOnly, InputFilters.maxLength(6)]

            onEdited: text => unlock.input = text
            onSubmitted: unlock.submitPin()

            Spinner {
                anchors.verticalCenter: parent.verticalCenter
                visible: unlock.busy && !unlock.showTouch
                color: Theme.muted
            }
        }
    }
    Component {
        id: masterField

        AppTextField {
            objectName: "unlockMaster"
            hint: "Master password"
            obscure: true
            autofocus: true
            enabled: !unlock.busy

            onEdited: text => unlock.input = text
            onSubmitted: unlock.submitMaster()

            Spinner {
                anchors.verticalCenter: parent.verticalCenter
                visible: unlock.busy
                color: Theme.muted
            }
            AppIconButton {
                objectName: "unlockOpen"
                visible: !unlock.busy
                size: 26
                icon: Icons.arrowForward
                tooltip: "Buka"
                action: () => unlock.submitMaster()
            }
        }
    }
}
