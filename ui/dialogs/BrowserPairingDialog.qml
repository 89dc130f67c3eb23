import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrel

// Asks the user to confirm a browser's pairing: the browser's name and the six digits its popup
// shows too, "Tolak" and "Pasangkan". Opens when a browser asks and closes when the pairing ends
// (confirmed, refused, its browser gone, or the vault locked). Escape refuses. Behaviour lives in
// BrowserLinkModel.
AppDialog {
    id: dialog

    property BrowserService service

    objectName: "browserPairingDialog"
    width: 400
    closePolicy: Popup.CloseOnEscape

    // Closing by Escape refuses; after confirm or refuse the model has nothing pending any more.
    onClosed: if (link.pairingPending)
        link.refusePairing()

    BrowserLinkModel {
        id: link

        objectName: "browserPairingModel"
        service: dialog.service
        onToast: message => Shell.showToast(message)

        onPairingRequested: dialog.open()
        onPairingEnded: dialog.close()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Text {
            Layout.fillWidth: true
            text: "Pasangkan browser"
            color: Theme.foreground
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "browserPairingMessage"
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: link.pairingBrowser + " ingin mengisi login dari ombrel. Pasangkan hanya jika kode di bawah " + "sama dengan kode di jendela ekstensi ombrel di browser itu."
            color: Theme.muted
            wrapMode: Text.Wrap
            lineHeight: 1.15
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
        Text {
            objectName: "browserPairingCode"
            Layout.topMargin: 16
            Layout.alignment: Qt.AlignHCenter
            text: link.pairingCode
            color: Theme.foreground
            font.family: Theme.monoFamily
            font.pixelSize: 28
            font.weight: Font.DemiBold
            font.letterSpacing: 4
            Accessible.role: Accessible.StaticText
            Accessible.name: "Kode " + text
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 20
            spacing: 8

            AppButton {
                objectName: "browserPairingRefuse"
                label: "Tolak"
                kind: "ghost"
                action: () => link.refusePairing()
            }
            AppButton {
                objectName: "browserPairingConfirm"
                label: "Pasangkan"
                kind: "primary"
                action: () => link.confirmPairing()
            }
        }
    }
}
