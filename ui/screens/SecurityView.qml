import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Ombrel

// The "Keamanan" section: fingerprint unlock, the PIN, the master password, the update check and the
// export (after a warning that the file is not encrypted, then a save dialog), each in one row, and the button that locks so that only the master password opens the vault again. It
// owns the PIN dialog and the change-master-password dialog. Behaviour lives in SecurityViewModel.
Item {
    id: view

    property VaultController vault
    // The browser link: its paired browsers and the host's registration (none: the rows are hidden).
    property BrowserService browser
    // The home screen's commands: the lock button runs its Ctrl+Shift+L command.
    property HomeScreenModel homeModel
    readonly property bool dialogOpen: pinDialog.visible || masterDialog.visible || exportFileDialog.visible

    function askRevoke(profile) {
        Shell.confirm("Lepaskan " + profile.name + "?",
                      "Ekstensi ombrel di browser itu tidak bisa mengisi login lagi sampai dipasangkan ulang.",
                      confirmed => {
            if (confirmed)
                browserLink.revoke(profile.id)
        })
    }

    function askRemovePin() {
        Shell.confirm("Hapus PIN?", security.pinRemovalMessage, confirmed => {
            if (confirmed)
                security.removePin()
        })
    }

    objectName: "securityView"

    Component.onCompleted: security.start()

    BrowserLinkModel {
        id: browserLink

        objectName: "browserLinkModel"
        service: view.browser
    }

    SecurityViewModel {
        id: security

        objectName: "securityModel"
        vault: view.vault
    }

    Flickable {
        id: flick

        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: AppScrollBar {}

        ColumnLayout {
            id: column

            x: 32
            y: 24
            width: Math.min(flick.width - 64, 640)
            spacing: 0

            Text {
                text: "Keamanan"
                color: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 20
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: "Sidik jari membuka ombrel kapan saja, termasuk tepat setelah dibuka atau komputer restart. "
                      + "PIN berlaku sampai ombrel ditutup (maks. 24 jam). Master password tetap diminta setiap "
                      + "7 hari, setelah 3 kali salah PIN, atau jika daftar sidik jari di komputer ini berubah."
                color: Theme.muted
                wrapMode: Text.Wrap
                lineHeight: 1.15
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }

            Rectangle {
                objectName: "securityBox"
                Layout.fillWidth: true
                Layout.topMargin: 20
                implicitHeight: rows.implicitHeight
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: Theme.border

                ColumnLayout {
                    id: rows

                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 0

                    SettingRow {
                        objectName: "fingerprintRow"
                        Layout.fillWidth: true
                        divider: false
                        icon: Icons.fingerprint
                        title: "Sidik jari"
                        subtitle: security.touchIdSubtitle

                        AppSwitch {
                            id: touchSwitch

                            objectName: "fingerprintSwitch"
                            checked: security.touchIdEnabled
                            enabled: security.touchIdSwitchEnabled
                            Accessible.name: "Sidik jari"

                            onToggled: {
                                security.setTouchId(checked)
                                checked = Qt.binding(() => security.touchIdEnabled)
                            }

                            FocusRing { visible: touchSwitch.visualFocus }
                        }
                    }
                    SettingRow {
                        objectName: "pinRow"
                        Layout.fillWidth: true
                        icon: Icons.dialpad
                        title: "PIN 6 digit"
                        subtitle: security.pinSubtitle

                        AppButton {
                            objectName: "removePinButton"
                            visible: security.hasPin
                            label: "Hapus"
                            kind: "ghost"
                            action: () => view.askRemovePin()
                        }
                        AppButton {
                            objectName: "setPinButton"
                            label: security.hasPin ? "Ganti" : "Atur PIN"
                            Accessible.name: security.hasPin ? "Ganti PIN" : "Atur PIN"
                            action: () => pinDialog.openDialog()
                        }
                    }
                    SettingRow {
                        objectName: "masterRow"
                        Layout.fillWidth: true
                        icon: Icons.key
                        title: "Master password"
                        subtitle: "Satu-satunya cara membuka vault setelah ombrel dibuka ulang"

                        AppButton {
                            objectName: "changeMasterButton"
                            label: "Ganti"
                            Accessible.name: "Ganti master password"
                            action: () => masterDialog.openDialog()
                        }
                    }
                    SettingRow {
                        objectName: "updateRow"
                        Layout.fillWidth: true
                        icon: Icons.update
                        title: "Cek pembaruan otomatis"
                        subtitle: "Hanya membaca nomor versi terbaru dari situs ombrel, tanpa mengirim data apa pun"

                        AppSwitch {
                            id: updateSwitch

                            objectName: "updateSwitch"
                            checked: security.checkUpdates
                            Accessible.name: "Cek pembaruan otomatis"

                            onToggled: {
                                security.setCheckUpdates(checked)
                                checked = Qt.binding(() => security.checkUpdates)
                            }

                            FocusRing { visible: updateSwitch.visualFocus }
                        }
                    }
                    SettingRow {
                        objectName: "exportRow"
                        Layout.fillWidth: true
                        icon: Icons.upload
                        title: "Ekspor"
                        subtitle: "Semua entri ke file CSV atau JSON, tanpa enkripsi"

                        RowLayout {
                            spacing: 8

                            AppButton {
                                objectName: "exportCsvButton"
                                label: "CSV"
                                Accessible.name: "Ekspor sebagai CSV"
                                action: () => security.askExport("csv")
                            }
                            AppButton {
                                objectName: "exportJsonButton"
                                label: "JSON"
                                Accessible.name: "Ekspor sebagai JSON"
                                action: () => security.askExport("json")
                            }
                        }
                    }
                }
            }

            Text {
                objectName: "quickUnlockHint"
                Layout.fillWidth: true
                Layout.topMargin: 14
                visible: security.quickUnlockHint
                text: "Aktifkan sidik jari atau PIN agar tidak perlu mengetik master password setiap vault terkunci."
                color: Theme.muted
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }

            RowLayout {
                Layout.topMargin: 22
                spacing: 12

                AppButton {
                    objectName: "lockMasterButton"
                    icon: Icons.lock
                    label: "Kunci & wajibkan master password"
                    action: view.homeModel ? () => view.homeModel.lock(true) : null
                }
                Text {
                    text: "Ctrl+Shift+L"
                    color: Theme.faint
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }
            Text {
                Layout.topMargin: 32
                visible: view.browser !== null
                text: "Browser"
                color: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Rectangle {
                objectName: "browserBox"
                Layout.fillWidth: true
                Layout.topMargin: 12
                visible: view.browser !== null
                implicitHeight: browserRows.implicitHeight
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: Theme.border

                ColumnLayout {
                    id: browserRows

                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 0

                    SettingRow {
                        objectName: "browserHostRow"
                        Layout.fillWidth: true
                        divider: false
                        icon: Icons.globe
                        title: "Ekstensi browser"
                        subtitle: "Daftarkan ombrel di Chromium, Chrome dan Firefox agar ekstensinya bisa mengisi login"

                        AppButton {
                            objectName: "registerBrowserHostButton"
                            label: "Daftarkan"
                            Accessible.name: "Daftarkan ombrel di browser"
                            busy: browserLink.busy
                            action: () => browserLink.registerHost()
                        }
                    }
                    Repeater {
                        model: browserLink.profiles

                        SettingRow {
                            required property var modelData

                            objectName: "browserProfileRow"
                            Layout.fillWidth: true
                            icon: Icons.shieldCheck
                            title: modelData.name
                            subtitle: "Dipasangkan " + Shell.relativeTime(modelData.pairedAt)

                            AppButton {
                                objectName: "revokeBrowserButton"
                                label: "Lepaskan"
                                kind: "ghost"
                                Accessible.name: "Lepaskan " + modelData.name
                                action: browserLink.busy ? null : () => view.askRevoke(modelData)
                            }
                        }
                    }
                }
            }

        }
    }

    FileDialog {
        id: exportFileDialog

        property string format: "csv"

        objectName: "exportFileDialog"
        parentWindow: view.Window.window
        title: "Simpan ekspor"
        fileMode: FileDialog.SaveFile
        nameFilters: format === "json" ? ["JSON (*.json)"] : ["CSV (*.csv)"]

        onAccepted: security.exportTo(selectedFile, format)
    }
    Connections {
        target: security

        function onExportConfirmed(format) {
            exportFileDialog.format = format
            exportFileDialog.currentFolder = security.exportFolder()
            exportFileDialog.selectedFile = security.exportSuggestion(format)
            exportFileDialog.open()
        }
    }

    PinDialog {
        id: pinDialog

        vault: view.vault
    }
    ChangeMasterDialog {
        id: masterDialog

        vault: view.vault
    }
}
