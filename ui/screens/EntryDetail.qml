import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrel

// The right-hand pane: one entry in full — title row with favourite, edit and delete; health tags;
// the fields card with copy, reveal and open, and the one-time code with its countdown; notes; dates; the password history; advice for a weak
// password. Behaviour lives in EntryDetailModel.
Item {
    id: pane

    property VaultController vault
    property string entryId
    // A dialog of the home screen is open: the pane's shortcut keeps still.
    property bool dialogOpen: false

    signal editRequested(string entryId)
    signal deleted()

    objectName: "entryDetail"

    function askDelete() {
        Shell.confirm(detail.deleteTitle, "Entri ini akan dihapus permanen dari vault.", confirmed => {
            if (confirmed)
                detail.remove()
        })
    }

    EntryDetailModel {
        id: detail

        objectName: "detailModel"
        vault: pane.vault
        entryId: pane.entryId

        onDeleted: pane.deleted()
    }

    // Ctrl+Shift+T copies the shown entry's one-time code, as its copy button does.
    PrimaryShortcut {
        id: copyTotpShortcut

        key: Qt.Key_T
        shift: true
        enabled: pane.visible && detail.totpUsable && !pane.dialogOpen
        onActivated: detail.copyTotp()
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
            width: flick.width - 64
            spacing: 0

            // Title row.
            RowLayout {
                Layout.fillWidth: true
                spacing: 14

                EntryAvatar {
                    title: detail.title
                    size: 48
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Text {
                        objectName: "detailTitle"
                        Layout.fillWidth: true
                        text: detail.title
                        color: Theme.foreground
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: 20
                        font.weight: Font.DemiBold
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: detail.domain.length > 0
                        text: detail.domain
                        color: Theme.muted
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                    }
                }
                AppIconButton {
                    objectName: "favoriteButton"
                    size: 30
                    icon: detail.favorite ? Icons.star : Icons.starOutline
                    color: detail.favorite ? Theme.warning : Theme.muted
                    tooltip: detail.favorite ? "Hapus dari favorit" : "Jadikan favorit"
                    action: () => detail.toggleFavorite()
                }
                AppIconButton {
                    objectName: "editButton"
                    size: 30
                    icon: Icons.edit
                    tooltip: "Edit"
                    action: () => pane.editRequested(detail.entryId)
                }
                AppIconButton {
                    objectName: "deleteButton"
                    size: 30
                    icon: Icons.deleteOutline
                    tooltip: "Hapus"
                    action: () => pane.askDelete()
                }
            }

            // Health tags.
            Flow {
                objectName: "healthPills"
                Layout.fillWidth: true
                Layout.topMargin: 14
                visible: detail.pills.length > 0
                spacing: 6

                Repeater {
                    model: detail.pills

                    Pill {
                        required property var modelData

                        text: modelData.text
                        color: modelData.warning ? Theme.warning : Theme.danger
                    }
                }
            }

            // Fields card.
            Rectangle {
                objectName: "fieldsCard"
                Layout.fillWidth: true
                Layout.topMargin: 20
                implicitHeight: Math.max(fields.implicitHeight, 2)
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: Theme.border

                ColumnLayout {
                    id: fields

                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 0

                    FieldRow {
                        objectName: "usernameRow"
                        Layout.fillWidth: true
                        visible: detail.username.length > 0
                        caption: "Username"

                        TextEdit {
                            Layout.fillWidth: true
                            text: detail.username
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            color: Theme.foreground
                            selectionColor: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.30)
                            selectedTextColor: Theme.foreground
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                        }
                        actions: [
                            AppIconButton {
                                objectName: "copyUsernameButton"
                                icon: Icons.copy
                                tooltip: "Salin username"
                                action: () => detail.copyUsername()
                            }
                        ]
                    }
                    FieldRow {
                        objectName: "passwordRow"
                        Layout.fillWidth: true
                        visible: detail.hasPassword
                        divider: detail.username.length > 0
                        caption: "Password"

                        SecretText {
                            objectName: "passwordText"
                            Layout.fillWidth: true
                            text: detail.passwordText
                            copyAction: () => detail.copyPassword()
                            wrapMode: Text.WrapAnywhere
                            color: Theme.foreground
                            font.family: detail.revealed ? Theme.monoFamily : Theme.fontFamily
                            font.pixelSize: 14
                            font.letterSpacing: detail.revealed ? 0.3 : 1.5
                            Accessible.role: Accessible.EditableText
                            Accessible.name: "Password"
                            Accessible.passwordEdit: !detail.revealed
                        }
                        StrengthMeter {
                            Layout.fillWidth: true
                            Layout.maximumWidth: 260
                            Layout.minimumWidth: 0
                            level: detail.strengthLevel
                            empty: !detail.hasPassword
                        }
                        actions: [
                            AppIconButton {
                                objectName: "revealButton"
                                icon: detail.revealed ? Icons.eyeOff : Icons.eye
                                tooltip: detail.revealed ? "Sembunyikan" : "Tampilkan"
                                action: () => detail.revealed = !detail.revealed
                            },
                            AppIconButton {
                                objectName: "copyPasswordButton"
                                icon: Icons.copy
                                tooltip: "Salin password"
                                action: () => detail.copyPassword()
                            }
                        ]
                    }
                    FieldRow {
                        objectName: "websiteRow"
                        Layout.fillWidth: true
                        visible: detail.url.length > 0
                        divider: detail.username.length > 0 || detail.hasPassword
                        caption: "Website"

                        Text {
                            Layout.fillWidth: true
                            text: detail.url
                            color: Theme.foreground
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                        }
                        actions: [
                            AppIconButton {
                                objectName: "openWebsiteButton"
                                icon: Icons.openInNew
                                tooltip: "Buka di browser"
                                action: () => detail.openWebsite()
                            }
                        ]
                    }
                    FieldRow {
                        objectName: "totpRow"
                        Layout.fillWidth: true
                        visible: detail.hasTotp
                        divider: detail.username.length > 0 || detail.hasPassword || detail.url.length > 0
                        caption: "Kode 2FA"

                        SecretText {
                            objectName: "totpCode"
                            Layout.fillWidth: true
                            visible: detail.totpUsable
                            text: detail.totpCode
                            copyAction: () => detail.copyTotp()
                            color: Theme.foreground
                            font.family: Theme.monoFamily
                            font.pixelSize: 20
                            font.letterSpacing: 1
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "Kode 2FA " + detail.totpCode
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            visible: detail.totpUsable
                            spacing: 8

                            // The time left of this code's period, emptying towards the next one.
                            Rectangle {
                                objectName: "totpTimeBar"
                                Layout.preferredWidth: 72
                                Layout.preferredHeight: 4
                                radius: 2
                                color: Theme.border

                                Rectangle {
                                    width: parent.width * detail.totpSecondsLeft / Math.max(1, detail.totpPeriod)
                                    height: parent.height
                                    radius: 2
                                    color: detail.totpSecondsLeft <= 5 ? Theme.warning : Theme.muted
                                }
                            }
                            Text {
                                objectName: "totpCountdown"
                                Layout.fillWidth: true
                                text: detail.totpCountdown
                                color: Theme.muted
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                            }
                        }
                        Text {
                            objectName: "totpUnusable"
                            Layout.fillWidth: true
                            visible: !detail.totpUsable
                            text: "Kunci 2FA tidak bisa dipakai. Buka Edit untuk memperbaikinya."
                            wrapMode: Text.Wrap
                            color: Theme.danger
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                        }
                        actions: [
                            AppIconButton {
                                objectName: "copyTotpButton"
                                visible: detail.totpUsable
                                icon: Icons.copy
                                tooltip: "Salin kode  " + copyTotpShortcut.text
                                action: () => detail.copyTotp()
                            }
                        ]
                    }
                }
            }

            // Notes.
            FieldLabel {
                Layout.topMargin: 22
                visible: detail.showNotes
                text: "Catatan"
            }
            TextEdit {
                objectName: "notesText"
                Layout.fillWidth: true
                Layout.topMargin: 6
                visible: detail.showNotes
                text: detail.notes
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Theme.foreground
                selectionColor: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.30)
                selectedTextColor: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }

            // Dates.
            Text {
                objectName: "datesText"
                Layout.fillWidth: true
                Layout.topMargin: 20
                text: detail.datesText
                color: Theme.faint
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }

            // Password history.
            Item {
                id: historyHeader

                objectName: "historyHeader"
                Layout.topMargin: 18
                visible: detail.historyCount > 0
                implicitWidth: headerRow.implicitWidth
                implicitHeight: headerRow.implicitHeight + 4
                activeFocusOnTab: visible

                Accessible.role: Accessible.Button
                Accessible.name: headerText.text
                Accessible.onPressAction: detail.historyOpen = !detail.historyOpen
                Keys.onSpacePressed: detail.historyOpen = !detail.historyOpen
                Keys.onReturnPressed: detail.historyOpen = !detail.historyOpen

                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -3
                    radius: 5
                    color: "transparent"
                    border.width: historyHeader.activeFocus ? 2 : 0
                    border.color: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.45)
                }
                Row {
                    id: headerRow

                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4

                    Text {
                        id: headerText

                        text: detail.historyHeader
                        color: Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: detail.historyOpen ? Icons.expandLess : Icons.expandMore
                        size: 16
                        color: Theme.muted
                    }
                }
                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
                TapHandler {
                    onTapped: detail.historyOpen = !detail.historyOpen
                }
            }
            Repeater {
                model: detail.history

                RowLayout {
                    required property var modelData
                    required property int index

                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    spacing: 10

                    SecretText {
                        objectName: "historyPassword"
                        Layout.fillWidth: true
                        text: modelData.password
                        copyAction: () => detail.copyHistory(index)
                        wrapMode: Text.WrapAnywhere
                        color: Theme.muted
                        font.family: Theme.monoFamily
                        font.pixelSize: 12
                    }
                    Text {
                        text: modelData.time
                        color: Theme.faint
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                    }
                    AppIconButton {
                        size: 26
                        icon: Icons.copy
                        tooltip: "Salin"
                        action: () => detail.copyHistory(index)
                    }
                }
            }

            // Advice.
            Text {
                objectName: "adviceText"
                Layout.fillWidth: true
                Layout.topMargin: 18
                visible: detail.showAdvice
                text: "Password ini mudah ditebak. Buka Edit, lalu klik ikon kilau untuk membuat password acak yang kuat."
                color: Theme.muted
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }
}
