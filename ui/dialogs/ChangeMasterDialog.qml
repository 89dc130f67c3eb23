import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrel

// Changes the master password: the current one, the new one with its strength, the repetition, the
// error line, "Batal" and "Ganti". Return in the repetition submits. While the current password is
// checked and the new key derived the dialog stays open (Escape and "Batal" wait). Once closed it
// forgets every text. Behaviour lives in ChangeMasterDialogModel.
AppDialog {
    id: dialog

    property VaultController vault

    function openDialog() {
        master.clear();
        body.focus = true;
        currentField.focus = true;
        open();
    }

    objectName: "changeMasterDialog"
    width: 380
    closePolicy: master.busy ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onClosed: master.clear()

    ChangeMasterDialogModel {
        id: master

        objectName: "changeMasterModel"
        vault: dialog.vault

        onFinished: dialog.close()
        onToast: message => Shell.showToast(message)
    }

    Binding {
        target: currentField
        property: "text"
        value: master.current
    }
    Binding {
        target: freshField
        property: "text"
        value: master.fresh
    }
    Binding {
        target: repeatField
        property: "text"
        value: master.repeat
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
                text: "Ganti master password"
                color: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            AppTextField {
                id: currentField

                objectName: "masterCurrent"
                Layout.fillWidth: true
                Layout.topMargin: 16
                hint: "Master password saat ini"
                obscure: true

                onEdited: text => master.current = text
            }
            AppTextField {
                id: freshField

                objectName: "masterNew"
                Layout.fillWidth: true
                Layout.topMargin: 10
                hint: "Master password baru (min. 10 karakter)"
                obscure: true

                onEdited: text => master.fresh = text
            }
            AppTextField {
                id: repeatField

                objectName: "masterRepeat"
                Layout.fillWidth: true
                Layout.topMargin: 10
                hint: "Ulangi master password baru"
                obscure: true

                onEdited: text => master.repeat = text
                onSubmitted: master.submit()
            }
            StrengthMeter {
                objectName: "masterStrength"
                Layout.fillWidth: true
                Layout.topMargin: 12
                password: master.fresh
            }
            Text {
                objectName: "masterError"
                Layout.fillWidth: true
                Layout.topMargin: 10
                visible: text.length > 0
                text: master.error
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
                    objectName: "masterCancel"
                    label: "Batal"
                    kind: "ghost"
                    action: master.busy ? null : () => dialog.close()
                }
                AppButton {
                    objectName: "masterSubmit"
                    label: "Ganti"
                    Accessible.name: "Ganti master password"
                    kind: "primary"
                    busy: master.busy
                    action: master.ready ? () => master.submit() : null
                }
            }
        }
    }
}
