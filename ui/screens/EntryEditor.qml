import QtQuick
import QtQuick.Layouts
import Ombrel

// The modal editor of one entry: name, username, password (with reveal, generate and its strength),
// website, the one-time-password secret (checked as typed, a problem said below it), notes, a
// favourite star, "Batal" and "Simpan". It never writes to the vault: after a
// successful save it emits saved(editor), where the caller reads editor.result() and stores it, and
// closes. Closing any other way ("Batal", Escape, a click beside it) emits cancelled(). Once closed,
// the editor forgets every text it held.
//
// Ctrl+S and Ctrl+Return save while the focus is in the dialog (and do nothing while "Simpan" is
// disabled); Return alone never saves, and in the notes it breaks the line.
AppDialog {
    id: dialog

    property QtObject vault
    property bool savedThisTime: false
    property bool totpVisible: false

    signal saved(EntryEditorModel editor)
    signal cancelled()

    function openNew() {
        editor.startNew()
        // The name field takes the focus when the dialog opens.
        body.focus = true
        nameField.focus = true
        savedThisTime = false
        totpVisible = false
        open()
    }

    function openEdit(entryId) {
        editor.startEdit(entryId)
        // The dialog itself holds the focus when it opens: Tab goes on from the top.
        body.focus = true
        column.focus = true
        savedThisTime = false
        totpVisible = false
        open()
    }

    function save() {
        // Once per opening: a second press while the dialog fades out saves nothing more.
        if (!visible || savedThisTime || !editor.save())
            return
        savedThisTime = true
        saved(editor)
        close()
    }

    objectName: "entryEditor"
    width: 460

    onClosed: {
        if (!savedThisTime)
            cancelled()
        editor.clear()
    }

    EntryEditorModel {
        id: editor

        vault: dialog.vault
    }

    // The fields own their text while typing; the model's text flows back (start, generate, clear).
    Binding {
        target: nameField
        property: "text"
        value: editor.name
    }
    Binding {
        target: usernameField
        property: "text"
        value: editor.username
    }
    Binding {
        target: passwordField
        property: "text"
        value: editor.password
    }
    Binding {
        target: websiteField
        property: "text"
        value: editor.website
    }
    Binding {
        target: notesField
        property: "text"
        value: editor.notes
    }
    Binding {
        target: totpField
        property: "text"
        value: editor.totp
    }
    Binding {
        target: totpField.editor.Accessible
        property: "name"
        value: totpLabel.text
    }
    // Screen readers name each field by its caption; the hints are only examples.
    Binding {
        target: nameField.editor.Accessible
        property: "name"
        value: nameLabel.text
    }
    Binding {
        target: usernameField.editor.Accessible
        property: "name"
        value: usernameLabel.text
    }
    Binding {
        target: passwordField.editor.Accessible
        property: "name"
        value: passwordLabel.text
    }
    // While the password is hidden, Qt drops a given name and the field is named by its placeholder:
    // the password field has no visible hint, so it gets an invisible one carrying its caption.
    Binding {
        target: passwordField.editor
        property: "placeholderText"
        value: passwordLabel.text
    }
    Binding {
        target: passwordField.editor
        property: "placeholderTextColor"
        value: "transparent"
    }
    Binding {
        target: websiteField.editor.Accessible
        property: "name"
        value: websiteLabel.text
    }
    Binding {
        target: notesField.editor.Accessible
        property: "name"
        value: notesLabel.text
    }

    FocusScope {
        id: body

        anchors.fill: parent
        implicitWidth: column.implicitWidth
        implicitHeight: column.implicitHeight

        PrimaryShortcut {
            key: Qt.Key_S
            enabled: dialog.activeFocus
            onActivated: dialog.save()
        }
        PrimaryShortcut {
            key: Qt.Key_Return
            enabled: dialog.activeFocus
            onActivated: dialog.save()
        }
        PrimaryShortcut {
            key: Qt.Key_Enter
            enabled: dialog.activeFocus
            onActivated: dialog.save()
        }

        ColumnLayout {
            id: column

            anchors.fill: parent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Text {
                    objectName: "editorHeading"
                    Layout.fillWidth: true
                    text: editor.heading
                    elide: Text.ElideRight
                    color: Theme.foreground
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                AppIconButton {
                    objectName: "editorFavorite"
                    size: 30
                    icon: editor.favorite ? Icons.star : Icons.starOutline
                    color: editor.favorite ? Theme.warning : Theme.muted
                    tooltip: editor.favorite ? "Hapus dari favorit" : "Jadikan favorit"
                    action: () => editor.favorite = !editor.favorite
                }
            }

            FieldLabel {
                id: nameLabel

                Layout.topMargin: 14
                text: "Nama"
            }
            AppTextField {
                id: nameField

                objectName: "editorName"
                Layout.fillWidth: true
                Layout.topMargin: 6
                hint: "mis. Gmail, BCA, GitHub"

                onEdited: text => editor.name = text
            }

            FieldLabel {
                id: usernameLabel

                Layout.topMargin: 12
                text: "Username / email"
            }
            AppTextField {
                id: usernameField

                objectName: "editorUsername"
                Layout.fillWidth: true
                Layout.topMargin: 6
                hint: "nama@email.com"

                onEdited: text => editor.username = text
            }

            FieldLabel {
                id: passwordLabel

                Layout.topMargin: 12
                text: "Password"
            }
            AppTextField {
                id: passwordField

                objectName: "editorPassword"
                Layout.fillWidth: true
                Layout.topMargin: 6
                obscure: !editor.passwordVisible
                monospace: true

                onEdited: text => editor.password = text

                AppIconButton {
                    objectName: "editorReveal"
                    size: 26
                    icon: editor.passwordVisible ? Icons.eyeOff : Icons.eye
                    tooltip: editor.passwordVisible ? "Sembunyikan" : "Tampilkan"
                    action: () => editor.passwordVisible = !editor.passwordVisible
                }
                AppIconButton {
                    objectName: "editorGenerate"
                    size: 26
                    icon: Icons.sparkle
                    tooltip: "Buat password kuat"
                    action: () => editor.generatePassword()
                }
            }
            StrengthMeter {
                objectName: "editorStrength"
                Layout.fillWidth: true
                Layout.topMargin: 10
                password: editor.password
            }

            FieldLabel {
                id: websiteLabel

                Layout.topMargin: 12
                text: "Website"
            }
            AppTextField {
                id: websiteField

                objectName: "editorWebsite"
                Layout.fillWidth: true
                Layout.topMargin: 6
                hint: "https://"

                onEdited: text => editor.website = text
            }

            FieldLabel {
                id: totpLabel

                Layout.topMargin: 12
                text: "Kunci 2FA (TOTP)"
            }
            AppTextField {
                id: totpField

                objectName: "editorTotp"
                Layout.fillWidth: true
                Layout.topMargin: 6
                hint: "otpauth://totp/… atau kunci Base32"
                obscure: !dialog.totpVisible && editor.totp.length > 0
                monospace: true

                onEdited: text => editor.totp = text

                AppIconButton {
                    objectName: "editorTotpReveal"
                    visible: editor.totp.length > 0
                    size: 26
                    icon: dialog.totpVisible ? Icons.eyeOff : Icons.eye
                    tooltip: dialog.totpVisible ? "Sembunyikan" : "Tampilkan"
                    action: () => dialog.totpVisible = !dialog.totpVisible
                }
            }
            Text {
                objectName: "editorTotpProblem"
                Layout.fillWidth: true
                Layout.topMargin: 6
                visible: editor.totpProblem.length > 0
                text: editor.totpProblem
                wrapMode: Text.Wrap
                color: Theme.danger
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }

            FieldLabel {
                id: notesLabel

                Layout.topMargin: 12
                text: "Catatan"
            }
            AppTextField {
                id: notesField

                objectName: "editorNotes"
                Layout.fillWidth: true
                Layout.topMargin: 6
                // One line high while empty, growing with the text up to four lines, then scrolling.
                Layout.preferredHeight: Math.min(notesField.maxLines, Math.max(1, notesField.editor.lineCount))
                                        * notesField.lineHeight + 18
                hint: "Opsional"
                maxLines: 4

                onEdited: text => editor.notes = text
            }

            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 22
                spacing: 8

                AppButton {
                    objectName: "editorCancel"
                    label: "Batal"
                    kind: "ghost"
                    action: () => dialog.close()
                }
                AppButton {
                    objectName: "editorSave"
                    label: "Simpan"
                    kind: "primary"
                    action: editor.canSave ? () => dialog.save() : null
                }
            }
        }
    }
}
