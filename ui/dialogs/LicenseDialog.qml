import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrel

// The licence page: headed with the product name, it lists every component the app ships with its
// licence, and shows the full licence text of the chosen one. The list is one Tab stop: Up, Down,
// Home and End move through it, Space or Return (or a click) shows the licence of the row.
AppDialog {
    id: dialog

    property int current: 0

    objectName: "licenseDialog"
    width: Math.min(parent ? parent.width - 80 : 760, 780)
    height: Math.min(parent ? parent.height - 80 : 560, 600)
    padding: 0

    onOpened: {
        current = 0;
        list.currentIndex = 0;
    }

    ListModel {
        id: components

        ListElement {
            name: "Qt"
            version: "6.4"
            license: "LGPL-3.0"
            file: "qt.txt"
        }
        ListElement {
            name: "OpenSSL"
            version: "3.0"
            license: "Apache-2.0"
            file: "openssl.txt"
        }
        ListElement {
            name: "libcurl"
            version: "7.88"
            license: "curl"
            file: "curl.txt"
        }
        ListElement {
            name: "Argon2 (libargon2)"
            version: "20171227"
            license: "Apache-2.0 / CC0-1.0"
            file: "argon2.txt"
        }
        ListElement {
            name: "libsodium"
            version: "1.0.18"
            license: "ISC"
            file: "libsodium.txt"
        }
        ListElement {
            name: "QCoro"
            version: "0.8"
            license: "MIT"
            file: "qcoro.txt"
        }
        ListElement {
            name: "simdjson"
            version: "3.0"
            license: "Apache-2.0"
            file: "simdjson.txt"
        }
        ListElement {
            name: "libpsl"
            version: "0.21"
            license: "MIT"
            file: "libpsl.txt"
        }
        ListElement {
            name: "tpm2-tss"
            version: "3.2"
            license: "BSD-2-Clause"
            file: "tpm2-tss.txt"
        }
        ListElement {
            name: "libsecret"
            version: "0.20"
            license: "LGPL-2.1-or-later"
            file: "libsecret.txt"
        }
        ListElement {
            name: "GLib"
            version: "2.74"
            license: "LGPL-2.1-or-later"
            file: "glib.txt"
        }
        ListElement {
            name: "JSON for Modern C++"
            version: "3.11"
            license: "MIT"
            file: "nlohmann-json.txt"
        }
        ListElement {
            name: "Inter"
            version: "4.0"
            license: "OFL-1.1"
            file: "inter.txt"
        }
        ListElement {
            name: "JetBrains Mono"
            version: "2.242"
            license: "OFL-1.1"
            file: "jetbrains-mono.txt"
        }
        ListElement {
            name: "Material Icons"
            version: "6.7"
            license: "Apache-2.0"
            file: "material-icons.txt"
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            Layout.bottomMargin: 16
            spacing: 12

            AppMark {
                size: 40
            }
            ColumnLayout {
                spacing: 2

                Text {
                    text: "ombrel"
                    color: Theme.foreground
                    font.family: Theme.fontFamily
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                }
                Text {
                    text: "Version " + Shell.version + " · Licenses of the components it contains"
                    color: Theme.muted
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }
            Item {
                Layout.fillWidth: true
            }
            AppIconButton {
                objectName: "licenseClose"
                icon: Icons.close
                tooltip: "Close"
                size: 30
                action: () => dialog.close()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Theme.border
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            ListView {
                id: list

                objectName: "licenseList"
                Layout.preferredWidth: 230
                Layout.fillHeight: true
                Layout.margins: 8
                clip: true
                model: components
                // The keyboard's row; the shown licence is dialog.current.
                currentIndex: 0
                keyNavigationEnabled: true
                activeFocusOnTab: true
                highlightFollowsCurrentItem: false
                spacing: 2
                ScrollBar.vertical: AppScrollBar {
                }

                Accessible.role: Accessible.List
                Accessible.name: "Licenses"

                Keys.onSpacePressed: dialog.current = currentIndex
                Keys.onReturnPressed: dialog.current = currentIndex
                Keys.onEnterPressed: dialog.current = currentIndex
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Home)
                        currentIndex = 0;
                    else if (event.key === Qt.Key_End)
                        currentIndex = count - 1;
                    else
                        return;
                    event.accepted = true;
                }

                delegate: Rectangle {
                    id: row

                    required property int index
                    required property string name
                    required property string version
                    required property string license

                    width: ListView.view.width
                    height: 46
                    radius: 8
                    color: index === dialog.current ? Theme.hover : rowHover.hovered ? Qt.rgba(Theme.hover.r, Theme.hover.g, Theme.hover.b, 0.6) : "transparent"
                    border.width: list.activeFocus && ListView.isCurrentItem ? 2 : 0
                    border.color: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.45)

                    Accessible.role: Accessible.ListItem
                    Accessible.name: row.name + " " + row.version + ", " + row.license
                    Accessible.selectable: true
                    Accessible.selected: row.index === dialog.current
                    Accessible.onPressAction: dialog.current = row.index

                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 12
                        width: parent.width - 24
                        spacing: 2

                        Text {
                            width: parent.width
                            text: row.name + "  " + row.version
                            color: Theme.foreground
                            elide: Text.ElideRight
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                            font.weight: row.index === dialog.current ? Font.Medium : Font.Normal
                        }
                        Text {
                            text: row.license
                            color: Theme.muted
                            font.family: Theme.fontFamily
                            font.pointSize: 11.5 * 0.75
                        }
                    }
                    HoverHandler {
                        id: rowHover

                        cursorShape: Qt.PointingHandCursor
                    }
                    TapHandler {
                        onTapped: {
                            list.currentIndex = row.index;
                            dialog.current = row.index;
                        }
                    }
                }
            }
            Rectangle {
                Layout.fillHeight: true
                width: 1
                color: Theme.border
            }
            ScrollView {
                id: textScroll

                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: availableWidth
                ScrollBar.vertical: AppScrollBar {
                }

                TextEdit {
                    objectName: "licenseText"
                    width: textScroll.availableWidth
                    padding: 18
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    // Laid out only while the page is shown: the texts are long.
                    text: dialog.visible ? Shell.readText(":/ombrel/licenses/" + components.get(dialog.current).file) : ""
                    color: Theme.foreground
                    selectionColor: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.30)
                    selectedTextColor: Theme.foreground
                    font.family: Theme.monoFamily
                    font.pointSize: 11.5 * 0.75
                }
            }
        }
    }
}
