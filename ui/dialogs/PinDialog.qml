import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrel

// Sets or replaces the PIN: the new PIN and its repetition (digits only, six at most), the problem
// line, "Batal" and "Simpan". Return in the repetition saves. While the PIN is being saved the dialog
// stays open (Escape and "Batal" wait); it closes when the save is over. Once closed it forgets both
// texts. Behaviour lives in PinDialogModel.
AppDialog {
    id: dialog

    property VaultController vault

    function openDialog() {
        pin.clear();
        body.focus = true;
        newField.focus = true;
        open();
    }

    objectName: "pinDialog"
    width: 340
    closePolicy: pin.busy ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onClosed: pin.clear()

    PinDialogModel {
        id: pin

        objectName: "pinModel"
        vault: dialog.vault

        onFinished: dialog.close()
        onToast: message => Shell.showToast(message)
    }

    Binding {
        target: newField
        property: "text"
        value: pin.pin
    }
    Binding {
        target: repeatField
        property: "text"
        value: pin.repeat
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
                text: "Atur PIN"
                color: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 6
                text: "6 digit untuk membuka cepat. Hindari tanggal lahir atau angka berurutan."
                color: Theme.muted
                wrapMode: Text.Wrap
                lineHeight: 1.15
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
            AppTextField {
                id: newField

                objectName: "pinNew"
                Layout.fillWidth: true
                Layout.topMargin: 16
                hint: "PIN baru"
                obscure: true
                monospace: true
                inputFilters: [InputFilters.digitsOnly, InputFilters.maxLength(6)]

                onEdited: text => pin.pin = text
            }
            AppTextField {
                id: repeatField

                objectName: "pinRepeat"
                Layout.fillWidth: true
                Layout.topMargin: 10
                hint: "Ulangi PIN"
                obscure: true
                monospace: true
                inputFilters: [InputFilters.digitsOnly, InputFilters.maxLength(6)]

                onEdited: text => pin.repeat = text
                onSubmitted: pin.save()
            }
            Text {
                objectName: "pinProblem"
                Layout.fillWidth: true
                Layout.topMargin: 8
                // The line keeps its height while empty, so the buttons do not jump.
                Layout.minimumHeight: problemMetrics.height
                text: pin.problem
                color: Theme.danger
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: text

                FontMetrics {
                    id: problemMetrics

                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 14
                spacing: 8

                AppButton {
                    objectName: "pinCancel"
                    label: "Batal"
                    kind: "ghost"
                    action: pin.busy ? null : () => dialog.close()
                }
                AppButton {
                    objectName: "pinSave"
                    label: "Simpan"
                    kind: "primary"
                    busy: pin.busy
                    action: pin.ready ? () => pin.save() : null
                }
            }
        }
    }
}
