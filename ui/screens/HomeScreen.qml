import QtQuick
import QtQuick.Layouts
import Ombrel

// The window while the vault is open: the sidebar, then the entry list and the detail for "Semua"
// and "Favorit", or the view of a tool section, below the notices of changes not saved yet, of a file
// re-keyed elsewhere and of conflict copies left unread. It owns the keyboard shortcuts of the open
// vault, the entry editor, the import dialog and the dialog for a file re-keyed elsewhere. All
// behaviour lives in HomeScreenModel.
Rectangle {
    id: screen

    property VaultController vault
    // The browser link, for the security section's browser rows (none: no rows).
    property BrowserService browser
    // The view of each tool section, made when the section opens and dropped when it closes.
    readonly property var sectionViews: ({
        health: healthView,
        generator: generatorView,
        security: securityView
    })
    readonly property bool listShown: home.section === "all" || home.section === "favorites"

    objectName: "screen-home"
    color: Theme.background
    focus: true

    Component.onCompleted: {
        home.start()
        forceActiveFocus()
    }

    HomeScreenModel {
        id: home

        objectName: "homeModel"
        vault: screen.vault
        window: screen.Window.window
        dialogOpen: editor.visible || importDialog.visible || rekeyedDialog.visible || Shell.dialogOpen
                    || (sectionLoader.item?.dialogOpen ?? false)

        onSearchFocusRequested: entryList.focusSearch()
        onEditorRequested: entryId => entryId === "" ? editor.openNew() : editor.openEdit(entryId)
        onImportRequested: importDialog.openIntro()
        onRekeyedDialogRequested: rekeyedDialog.openDialog()
        onRekeyedElsewhereChanged: if (!rekeyedElsewhere) rekeyedDialog.close()
    }

    // Shortcuts act while no dialog is open above the screen.
    Repeater {
        model: [
            { key: Qt.Key_N, shift: false, run: () => home.add() },
            { key: Qt.Key_I, shift: true, run: () => home.importEntries() },
            { key: Qt.Key_F, shift: false, run: () => home.focusSearch() },
            { key: Qt.Key_L, shift: false, run: () => home.lock(false) },
            { key: Qt.Key_L, shift: true, run: () => home.lock(true) },
            { key: Qt.Key_C, shift: true, run: () => home.copySelected(false) },
            { key: Qt.Key_U, shift: true, run: () => home.copySelected(true) },
            { key: Qt.Key_1, shift: false, run: () => home.select("all") },
            { key: Qt.Key_2, shift: false, run: () => home.select("favorites") },
            { key: Qt.Key_3, shift: false, run: () => home.select("health") },
            { key: Qt.Key_4, shift: false, run: () => home.select("generator") },
            { key: Qt.Key_5, shift: false, run: () => home.select("security") }
        ]
        delegate: Item {
            required property var modelData

            PrimaryShortcut {
                key: modelData.key
                shift: modelData.shift
                enabled: !home.dialogOpen
                onActivated: modelData.run()
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        HomeSidebar {
            Layout.preferredWidth: 210
            Layout.fillHeight: true
            home: home
        }
        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.border
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // A file re-keyed elsewhere is the reason nothing can be saved: then it alone is told.
            NoticeBar {
                objectName: "rekeyedNotice"
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                visible: home.rekeyedElsewhere
                tone: "danger"
                icon: Icons.key
                title: "Master password diganti di tempat lain"
                detail: "Perubahan di sini belum bisa disimpan. Masukkan master password yang baru untuk "
                        + "menggabungkannya."
                actionLabel: "Masukkan password"
                action: () => rekeyedDialog.openDialog()
            }
            NoticeBar {
                objectName: "unsavedNotice"
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                visible: home.unsavedChanges && !home.rekeyedElsewhere
                tone: "warning"
                title: "Perubahan belum tersimpan"
                detail: "ombrel mencoba lagi sendiri; periksa ruang disk dan izin folder vault."
                actionLabel: "Coba lagi"
                busy: home.retrying
                action: () => home.retrySave()
            }
            NoticeBar {
                objectName: "conflictNotice"
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                visible: home.conflictNotice !== ""
                tone: "neutral"
                icon: Icons.info
                detail: home.conflictNotice
                dismiss: () => home.dismissConflictNotice()
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                EntryList {
                    id: entryList

                    Layout.preferredWidth: 300
                    Layout.fillHeight: true
                    visible: screen.listShown
                    home: home
                }
                Rectangle {
                    Layout.preferredWidth: 1
                    Layout.fillHeight: true
                    visible: screen.listShown
                    color: Theme.border
                }
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: screen.listShown

                    EntryDetail {
                        anchors.fill: parent
                        visible: home.shownId !== ""
                        vault: screen.vault
                        entryId: home.shownId
                        dialogOpen: home.dialogOpen
                        onEditRequested: home.edit(entryId)
                        onDeleted: home.entryDeleted()
                    }
                    EmptyDetail {
                        anchors.fill: parent
                        visible: home.shownId === ""
                        vaultEmpty: home.vaultEmpty
                        onAddRequested: home.add()
                        onImportRequested: home.importEntries()
                    }
                }
                Loader {
                    id: sectionLoader

                    objectName: "sectionView"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: !screen.listShown
                    active: !screen.listShown
                    sourceComponent: screen.sectionViews[home.section] ?? null
                }
            }
        }
    }

    Component {
        id: healthView

        HealthView {
            vault: screen.vault
            onOpenEntry: entryId => home.openEntry(entryId)
        }
    }
    Component {
        id: generatorView

        GeneratorView {
            vault: screen.vault
        }
    }
    Component {
        id: securityView

        SecurityView {
            vault: screen.vault
            browser: screen.browser
            homeModel: home
        }
    }

    EntryEditor {
        id: editor

        vault: screen.vault
        onSaved: result => home.storeEdited(result)
    }

    ImportDialog {
        id: importDialog

        vault: screen.vault
        onClosed: home.importFinished()
    }

    RekeyedDialog {
        id: rekeyedDialog

        vault: screen.vault
    }
}
