import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrel

// The middle pane: the search field with the add and import buttons, then the visible entries as
// tiles (built only as they scroll into view), or a text when there is none. In the search field, ↓
// and ↑ move the selection, Escape clears a search, Return copies the selected password.
Item {
    id: pane

    required property HomeScreenModel home

    // Gives the search field the focus, with its text selected (or the cursor where the text left it:
    // at the end of a text the model just set).
    function focusSearch(selected = true) {
        search.forceActiveFocus();
        if (selected)
            search.selectAll();
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 14
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            spacing: 6

            AppTextField {
                id: search

                objectName: "searchField"
                Layout.fillWidth: true
                hint: "Cari  Ctrl+F"
                prefixIcon: Icons.search

                onEdited: value => pane.home.search = value
                Keys.onPressed: event => {
                    switch (event.key) {
                    case Qt.Key_Down:
                        pane.home.moveSelection(1);
                        event.accepted = true;
                        break;
                    case Qt.Key_Up:
                        pane.home.moveSelection(-1);
                        event.accepted = true;
                        break;
                    case Qt.Key_Escape:
                        if (pane.home.search.length > 0) {
                            pane.home.search = "";
                            event.accepted = true;
                        }
                        break;
                    case Qt.Key_Return:
                    case Qt.Key_Enter:
                        if (event.modifiers === Qt.NoModifier || event.modifiers === Qt.KeypadModifier) {
                            pane.home.copySelected(false);
                            search.forceActiveFocus();
                            event.accepted = true;
                        }
                        break;
                    }
                }
            }
            AppIconButton {
                objectName: "addButton"
                size: 34
                icon: Icons.add
                tooltip: "Entri baru  Ctrl+N"
                action: () => pane.home.add()
            }
            AppIconButton {
                objectName: "importButton"
                size: 34
                icon: Icons.download
                tooltip: "Impor dari Chrome  Ctrl+Shift+I"
                action: () => pane.home.importEntries()
            }
        }

        // The model owns the search text: the field follows it (cleared by Escape, after an add).
        Binding {
            target: search
            property: "text"
            value: pane.home.search
        }

        ListView {
            id: list

            objectName: "entryListView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: pane.home.entries
            currentIndex: pane.home.shownRow
            highlightFollowsCurrentItem: false
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            spacing: 1
            topMargin: 2
            bottomMargin: 8
            keyNavigationEnabled: false

            onCurrentIndexChanged: if (currentIndex >= 0)
                positionViewAtIndex(currentIndex, ListView.Contain)

            ScrollBar.vertical: AppScrollBar {
            }

            Connections {
                function onResultsReplaced() {
                    list.positionViewAtBeginning();
                    if (list.currentIndex >= 0)
                        list.positionViewAtIndex(list.currentIndex, ListView.Contain);
                }

                target: pane.home
            }

            delegate: EntryTile {
                width: ListView.view.width
                shown: entryId === pane.home.shownId
                onClicked: pane.home.selectEntry(entryId)
            }
        }
    }

    Text {
        objectName: "emptyListText"
        anchors.centerIn: parent
        visible: list.count === 0
        text: pane.home.emptyListText
        color: Theme.faint
        font.family: Theme.fontFamily
        font.pixelSize: 13
    }
}
