import QtQuick
import QtQuick.Layouts
import Ombrel

// The detail pane without an entry: a first-run invitation in an empty vault, else a hint to pick one.
Item {
    id: empty

    property bool vaultEmpty: false

    signal addRequested
    signal importRequested

    objectName: "emptyDetail"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 380)
        visible: empty.vaultEmpty
        spacing: 0

        Icon {
            Layout.alignment: Qt.AlignHCenter
            glyph: Icons.key
            size: 36
            color: Theme.faint
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 14
            text: "Simpan password pertamamu"
            color: Theme.foreground
            font.family: Theme.fontFamily
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: "Mulai dari akun terpenting: email utama, bank, dan akun kerja. Atau pindahkan semuanya dari Chrome."
            color: Theme.muted
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            lineHeight: 1.3
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            spacing: 10

            AppButton {
                objectName: "emptyAddButton"
                kind: "primary"
                icon: Icons.add
                label: "Tambah entri"
                action: () => empty.addRequested()
            }
            AppButton {
                objectName: "emptyImportButton"
                kind: "secondary"
                icon: Icons.download
                label: "Impor dari Chrome"
                action: () => empty.importRequested()
            }
        }
    }
    Text {
        anchors.centerIn: parent
        visible: !empty.vaultEmpty
        text: "Pilih entri"
        color: Theme.faint
        font.family: Theme.fontFamily
        font.pixelSize: 13
    }
}
