import QtQuick
import QtQuick.Layouts
import Ombrel

// The confirmation before something that cannot be undone: title, message, "Batal" and the danger
// button ("Hapus" for a deletion). Only the danger button confirms; Escape or a click beside the dialog
// counts as "Batal". The answer goes to Shell when the dialog closes.
AppDialog {
    id: dialog

    property string message
    property string confirmLabel: "Hapus"
    property bool confirmed: false

    function ask(title, message, confirmLabel) {
        dialog.title = title;
        dialog.message = message;
        dialog.confirmLabel = confirmLabel;
        confirmed = false;
        open();
    }

    objectName: "confirmDialog"
    width: 360

    onClosed: Shell.answerConfirm(confirmed)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Text {
            Layout.fillWidth: true
            text: dialog.title
            color: Theme.foreground
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: dialog.message
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: 13
            lineHeight: 1.15
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 22
            spacing: 8

            AppButton {
                objectName: "confirmCancel"
                label: "Batal"
                kind: "ghost"
                action: () => dialog.close()
            }
            AppButton {
                objectName: "confirmDelete"
                label: dialog.confirmLabel
                kind: "danger"
                action: () => {
                    dialog.confirmed = true;
                    dialog.close();
                }
            }
        }
    }
}
