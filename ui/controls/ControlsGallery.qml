import QtQuick
import QtQuick.Layouts
import Ombrel

// Every shared control in its states on one page, for the picture gallery.
Rectangle {
    color: Theme.background

    Flickable {
        anchors.fill: parent
        anchors.margins: 28
        contentHeight: grid.implicitHeight
        clip: true

        GridLayout {
            id: grid

            width: parent.width
            columns: 2
            columnSpacing: 40
            rowSpacing: 16

            FieldLabel {
                text: "AppButton"
            }
            Flow {
                Layout.fillWidth: true
                spacing: 8

                AppButton {
                    label: "Simpan"
                    kind: "primary"
                    action: () => {}
                }
                AppButton {
                    label: "Ganti"
                    kind: "secondary"
                    action: () => {}
                }
                AppButton {
                    label: "Batal"
                    kind: "ghost"
                    action: () => {}
                }
                AppButton {
                    label: "Hapus"
                    kind: "danger"
                    icon: Icons.deleteOutline
                    action: () => {}
                }
                AppButton {
                    label: "Tambah entri"
                    kind: "primary"
                    icon: Icons.add
                    action: () => {}
                }
                AppButton {
                    label: "Membuka"
                    kind: "primary"
                    busy: true
                }
                AppButton {
                    label: "Nonaktif"
                    kind: "secondary"
                }
            }

            FieldLabel {
                text: "AppIconButton"
            }
            Row {
                spacing: 6

                Repeater {
                    model: [Icons.eye, Icons.eyeOff, Icons.copy, Icons.edit, Icons.deleteOutline, Icons.refresh, Icons.sparkle, Icons.add, Icons.download, Icons.starOutline]

                    AppIconButton {
                        required property string modelData

                        icon: modelData
                        size: 30
                    }
                }
                AppIconButton {
                    icon: Icons.star
                    color: Theme.warning
                    size: 30
                }
            }

            FieldLabel {
                text: "Ikon"
            }
            Flow {
                Layout.fillWidth: true
                spacing: 12

                Repeater {
                    model: [Icons.grid, Icons.starOutline, Icons.shield, Icons.sparkle, Icons.shieldCheck, Icons.lock, Icons.fingerprint, Icons.dialpad, Icons.key, Icons.update, Icons.search, Icons.globeSearch, Icons.folder, Icons.checkCircle, Icons.arrowForward, Icons.warning, Icons.info, Icons.globe]

                    Icon {
                        required property string modelData

                        glyph: modelData
                        size: 18
                        color: Theme.muted
                    }
                }
            }

            FieldLabel {
                text: "AppTextField"
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8

                AppTextField {
                    Layout.fillWidth: true
                    hint: "Cari  Ctrl+F"
                    prefixIcon: Icons.search
                }
                AppTextField {
                    Layout.fillWidth: true
                    text: "correct horse battery"
                    obscure: true

                    AppIconButton {
                        icon: Icons.eye
                        tooltip: "Tampilkan"
                        size: 26
                    }
                    AppIconButton {
                        icon: Icons.sparkle
                        tooltip: "Buat password kuat"
                        size: 26
                    }
                }
                AppTextField {
                    Layout.fillWidth: true
                    text: "x7#Qp2!vLm9@"
                    monospace: true
                }
                AppTextField {
                    Layout.fillWidth: true
                    hint: "Catatan"
                    maxLines: 3
                }
            }

            FieldLabel {
                text: "StrengthMeter"
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6

                Repeater {
                    model: ["", "abc", "monyet12", "Kopi-Pagi-77", "x7#Qp2!vLm9@Tr0ub4dor", "w9$Lq!2zR#v8Kp@4Xc&7Nm^3Tb*6Hy%1Jd+5Fs=0Gu"]

                    StrengthMeter {
                        required property string modelData

                        Layout.fillWidth: true
                        password: modelData
                    }
                }
            }

            FieldLabel {
                text: "EntryAvatar · Pill"
            }
            Row {
                spacing: 10

                EntryAvatar {
                    title: "GitHub"
                    size: 48
                }
                EntryAvatar {
                    title: "  bank jago "
                    size: 30
                    anchors.verticalCenter: parent.verticalCenter
                }
                EntryAvatar {
                    title: "   "
                    size: 30
                    anchors.verticalCenter: parent.verticalCenter
                }
                Pill {
                    text: "Lemah"
                    color: Theme.danger
                    anchors.verticalCenter: parent.verticalCenter
                }
                Pill {
                    text: "Lama"
                    color: Theme.warning
                    anchors.verticalCenter: parent.verticalCenter
                }
                Pill {
                    text: "Bocor"
                    color: Theme.danger
                    anchors.verticalCenter: parent.verticalCenter
                }
                Pill {
                    text: "Aman"
                    color: Theme.success
                    anchors.verticalCenter: parent.verticalCenter
                }
            }

            FieldLabel {
                text: "Switch · Slider"
            }
            Row {
                spacing: 20

                AppSwitch {
                    checked: true
                }
                AppSwitch {
                    checked: false
                }
                AppSlider {
                    width: 220
                    from: 8
                    to: 64
                    value: 20
                    anchors.verticalCenter: parent.verticalCenter
                }
            }

            FieldLabel {
                text: "Merek"
            }
            Row {
                spacing: 18

                AppMark {
                    size: 48
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6

                    ProductTagline {
                        size: 10.5
                    }
                    DeveloperMark {
                        size: 12
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: Shell.relativeTime(Date.now() * 1000 - 5 * 60 * 1000000)
                    color: Theme.muted
                    font.pixelSize: 12
                }
            }
        }
    }
}
