import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Dialogs
import Ombrel

// The import of a browser's password export in three stages: how to export from Chrome and choosing
// the CSV file; what the file would add; and, after the import, the urge to delete the file (it holds
// every password in plain text) with the button that does. All behaviour lives in ImportDialogModel;
// closing the dialog in any way forgets what it held.
AppDialog {
    id: dialog

    property QtObject vault
    readonly property ImportDialogModel model: importer
    readonly property string stage: importer.stage

    function openIntro() {
        importer.clear()
        body.focus = true
        open()
    }

    function chooseFile() {
        fileDialog.open()
    }

    objectName: "importDialog"
    width: 440

    // A stage's buttons go when the next stage comes: the focus goes back to the dialog, where Tab
    // starts from the top again.
    onStageChanged: if (visible) body.forceActiveFocus()

    onClosed: {
        fileDialog.close()
        importer.clear()
    }

    ImportDialogModel {
        id: importer

        objectName: "importModel"
        vault: dialog.vault
    }

    FileDialog {
        id: fileDialog

        objectName: "importFileDialog"
        // Inside a popup the dialog cannot find its window by itself.
        parentWindow: dialog.parent ? dialog.parent.Window.window : null
        title: "Pilih file CSV"
        fileMode: FileDialog.OpenFile
        currentFolder: importer.startFolder
        nameFilters: ["CSV (*.csv)", "JSON Bitwarden (*.json)"]

        onAccepted: importer.chooseFile(selectedFile)
    }

    component StepRow: RowLayout {
        id: step

        property int number
        property string text
        property string code // an address typed as it stands, after the text

        Layout.fillWidth: true
        spacing: 10

        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 22
            implicitHeight: 22
            radius: 6
            color: Theme.surface
            border.width: 1
            border.color: Theme.border

            Text {
                anchors.centerIn: parent
                text: step.number
                color: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 2
            text: step.text + step.code
            textFormat: Text.PlainText
            color: Theme.foreground
            wrapMode: Text.Wrap
            lineHeight: 1.2
            font.family: Theme.fontFamily
            font.pixelSize: 13
            Accessible.role: Accessible.StaticText
            Accessible.name: step.number + ". " + step.text + step.code
        }
    }

    component StatBox: Rectangle {
        id: stat

        property int count
        property string label

        Layout.fillWidth: true
        implicitHeight: 62
        radius: 10
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        Accessible.role: Accessible.StaticText
        Accessible.name: stat.count + " " + stat.label

        Column {
            anchors.centerIn: parent
            spacing: 2

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: stat.count
                color: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: stat.label
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }

    FocusScope {
        id: body

        anchors.fill: parent
        implicitWidth: 392
        implicitHeight: importer.stage === "intro" ? intro.implicitHeight
                        : importer.stage === "preview" ? preview.implicitHeight : done.implicitHeight

        // Stage intro: how to export from Chrome, then the file.
        ColumnLayout {
            id: intro

            objectName: "importIntro"
            anchors.fill: parent
            visible: importer.stage === "intro"
            spacing: 0

            Text {
                Layout.fillWidth: true
                text: "Impor dari Chrome"
                color: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            StepRow {
                Layout.topMargin: 16
                number: 1
                text: "Buka Chrome, lalu ketik "
                code: "chrome://password-manager/settings"
            }
            StepRow {
                Layout.topMargin: 10
                number: 2
                text: "Pilih \"Export passwords\" → \"Download file\""
            }
            StepRow {
                Layout.topMargin: 10
                number: 3
                text: "Pilih file .csv yang terunduh di sini"
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 16
                text: "Juga bisa membaca ekspor CSV dari Safari, Firefox, dan Bitwarden. Login yang sudah ada di ombrel akan dilewati."
                color: Theme.muted
                wrapMode: Text.Wrap
                lineHeight: 1.2
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            Text {
                objectName: "importError"
                Layout.fillWidth: true
                Layout.topMargin: 10
                visible: importer.errorMessage !== ""
                text: importer.errorMessage
                color: Theme.danger
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 12
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 22
                spacing: 8

                AppButton {
                    objectName: "importCancel"
                    label: "Batal"
                    kind: "ghost"
                    action: () => dialog.close()
                }
                AppButton {
                    objectName: "importChoose"
                    label: "Pilih file CSV"
                    kind: "primary"
                    icon: Icons.folder
                    busy: importer.reading
                    action: () => dialog.chooseFile()
                }
            }
        }

        // Stage preview: what the file would add.
        ColumnLayout {
            id: preview

            objectName: "importPreview"
            anchors.fill: parent
            visible: importer.stage === "preview"
            spacing: 0

            Text {
                objectName: "importFileName"
                Layout.fillWidth: true
                text: importer.fileName
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 14
                spacing: 8

                StatBox {
                    objectName: "importStatNew"
                    count: importer.newCount
                    label: "login baru"
                }
                StatBox {
                    objectName: "importStatExisting"
                    count: importer.existingCount
                    label: "sudah ada"
                }
                StatBox {
                    objectName: "importStatNoPassword"
                    count: importer.withoutPasswordCount
                    label: "tanpa password"
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 14
                Layout.preferredHeight: Math.min(200, newList.contentHeight + 2)
                visible: importer.newCount > 0
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: Theme.border

                ListView {
                    id: newList

                    objectName: "importList"
                    anchors.fill: parent
                    anchors.margins: 1
                    clip: true
                    model: importer.newEntries
                    reuseItems: true
                    boundsBehavior: Flickable.StopAtBounds
                    Accessible.role: Accessible.List
                    Accessible.name: "login baru"

                    ScrollBar.vertical: AppScrollBar {}

                    delegate: Item {
                        required property string title
                        required property string username

                        width: ListView.view.width
                        height: 30
                        Accessible.role: Accessible.ListItem
                        Accessible.name: username === "" ? title : title + ", " + username

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            spacing: 12

                            Text {
                                Layout.fillWidth: true
                                text: title
                                elide: Text.ElideRight
                                color: Theme.foreground
                                font.family: Theme.fontFamily
                                font.pixelSize: 13
                            }
                            Text {
                                Layout.maximumWidth: 170
                                text: username
                                elide: Text.ElideRight
                                color: Theme.muted
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                            }
                        }
                    }
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 22
                spacing: 8

                AppButton {
                    objectName: "importBack"
                    label: "Batal"
                    kind: "ghost"
                    action: () => dialog.close()
                }
                AppButton {
                    objectName: "importStart"
                    label: importer.importLabel
                    kind: "primary"
                    busy: importer.busy
                    action: importer.newCount > 0 ? () => importer.importAll() : null
                }
            }
        }

        // Stage done: the count, and the urge to delete the CSV file.
        ColumnLayout {
            id: done

            objectName: "importDone"
            anchors.fill: parent
            visible: importer.stage === "done"
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                Icon {
                    glyph: Icons.checkCircle
                    size: 22
                    color: Theme.success
                }
                Text {
                    objectName: "importedText"
                    Layout.fillWidth: true
                    text: importer.importedText
                    color: Theme.foreground
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 14
                implicitHeight: notice.implicitHeight + 24
                radius: 10
                color: importer.deleted ? Theme.surface
                                        : Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, 0.10)

                Text {
                    id: notice

                    objectName: "importNotice"
                    anchors.fill: parent
                    anchors.margins: 12
                    text: importer.noticeText
                    color: Theme.foreground
                    wrapMode: Text.Wrap
                    lineHeight: 1.2
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 14
                text: "Setelah yakin semuanya ada di ombrel, hapus juga password di Chrome agar tidak tersimpan di dua tempat. Cek menu Kesehatan untuk melihat password yang lemah atau dipakai ulang."
                color: Theme.muted
                wrapMode: Text.Wrap
                lineHeight: 1.2
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 22
                spacing: 8

                AppButton {
                    objectName: "importDelete"
                    visible: !importer.deleted && !importer.saveFailed
                    label: "Hapus file CSV"
                    kind: "danger"
                    icon: Icons.deleteOutline
                    action: () => importer.deleteFile()
                }
                AppButton {
                    objectName: "importFinish"
                    label: "Selesai"
                    kind: "primary"
                    action: () => dialog.close()
                }
            }
        }
    }
}
