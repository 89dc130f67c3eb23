import QtQuick
import Ombrel
// TEMPORARY STUB
AppDialog {
    id: dialog
    property VaultController vault
    signal saved(EntryEditorModel editor)
    function openNew() { open() }
    function openEdit(entryId) { open() }
    EntryEditorModel { id: editor }
}
