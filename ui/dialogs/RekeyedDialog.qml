import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrel

// Asks for the master password that another writer sealed the vault file under, to merge that file
// with the open vault: the explanation, the password field, the error line, "Nanti" and "Gabungkan".
// "Nanti" (or Escape) leaves the vault open with its changes not saved yet; the home screen's notice
// opens the dialog again. While the password is tried the dialog stays open. Once closed it forgets
// the password. Behaviour lives in RekeyedDialogModel.
AppDialog {
    id: dialog

    property VaultController vault

    function openDialog() {
        if (visible)
            return;
        rekeyed.clear();
        body.focus = true;
        passwordField.focus = true;
        open();
    }

    objectName: "rekeyedDialog"
    width: 400
    closePolicy: rekeyed.busy ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onClosed: rekeyed.clear()

    RekeyedDialogModel {
        id: rekeyed

        objectName: "rekeyedModel"
        vault: dialog.vault

        onFinished: dialog.close()
        onToast: message => Shell.showToast(message)
    }

    Binding {
        target: passwordField
        property: "text"
        value: rekeyed.password
    }

    FocusScope {
        id: body

        anchors.fill: parent
        implicitWidth: column.implicitWidth
        implicitHeight: column.implicitHeight

        ColumnLayout {
            id: column

            anchors.fill: parent
            spacing: 0

            Text {
                Layout.fillWidth: true
                text: "Master password diganti di tempat lain"
                color: Theme.foreground
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                objectName: "rekeyedMessage"
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: "Master password vault ini diganti di tempat lain, mis. di komputer lain. Masukkan master " + "password yang baru untuk menggabungkan perubahan dari sana dengan perubahan di sini."
                color: Theme.muted
                wrapMode: Text.Wrap
                lineHeight: 1.15
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
            AppTextField {
                id: passwordField

                objectName: "rekeyedPassword"
                Layout.fillWidth: true
                Layout.topMargin: 16
                hint: "Master password baru"
                obscure: true
                enabled: !rekeyed.busy

                onEdited: text => rekeyed.password = text
                onSubmitted: rekeyed.submit()
            }
            Text {
                objectName: "rekeyedError"
                Layout.fillWidth: true
                Layout.topMargin: 10
                visible: text.length > 0
                text: rekeyed.error
                color: Theme.danger
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 20
                spacing: 8

                AppButton {
                    objectName: "rekeyedLater"
                    label: "Nanti"
                    kind: "ghost"
                    action: rekeyed.busy ? null : () => dialog.close()
                }
                AppButton {
                    objectName: "rekeyedMerge"
                    label: "Gabungkan"
                    kind: "primary"
                    busy: rekeyed.busy
                    action: rekeyed.ready ? () => rekeyed.submit() : null
                }
            }
        }
    }
}
