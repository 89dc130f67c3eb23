import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrel

// The health section: the score, the breach check, the four counts and the entries that need
// attention, worst first. A click on an entry asks for it to be opened in the list (openEntry).
Item {
    id: view

    property VaultController vault

    signal openEntry(string entryId)

    readonly property color bandColor: health.scoreBand === "success" ? Theme.success : health.scoreBand === "warning" ? Theme.warning : Theme.danger

    objectName: "healthView"

    HealthViewModel {
        id: health

        objectName: "healthModel"
        vault: view.vault

        onToast: message => Shell.showToast(message)
    }

    ListView {
        id: list

        objectName: "flaggedList"
        anchors.fill: parent
        clip: true
        model: health.flagged
        boundsBehavior: Flickable.StopAtBounds
        bottomMargin: 32
        keyNavigationEnabled: false

        ScrollBar.vertical: AppScrollBar {
        }

        header: ColumnLayout {
            x: 32
            width: list.width - 64
            spacing: 0

            Text {
                Layout.topMargin: 48
                text: "Kesehatan vault"
                color: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 20
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 6
                text: "Perbaiki dari yang paling berisiko. Beberapa akun per minggu sudah cukup."
                color: Theme.muted
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }

            // The score and the breach check.
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 22
                spacing: 6

                Text {
                    objectName: "healthScore"
                    Layout.alignment: Qt.AlignBaseline
                    text: health.score
                    color: view.bandColor
                    font.family: Theme.fontFamily
                    font.pixelSize: 44
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Skor " + health.score + " / 100"
                }
                Text {
                    Layout.alignment: Qt.AlignBaseline
                    Layout.fillWidth: true
                    text: "/ 100"
                    color: Theme.muted
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                }
                AppButton {
                    objectName: "breachCheckButton"
                    Layout.alignment: Qt.AlignVCenter
                    kind: "secondary"
                    icon: Icons.globeSearch
                    label: health.checkLabel
                    busy: health.checking
                    action: health.total > 0 ? () => health.checkBreaches() : null
                }
            }

            // The score as a bar.
            Rectangle {
                objectName: "healthBar"
                Layout.fillWidth: true
                Layout.topMargin: 10
                Layout.preferredHeight: 4
                radius: 2
                color: Theme.border

                Rectangle {
                    objectName: "healthBarFill"
                    width: parent.width * Math.max(0, Math.min(1, health.score / 100))
                    height: parent.height
                    radius: 2
                    color: view.bandColor
                }
            }

            Text {
                Layout.fillWidth: true
                Layout.topMargin: 12
                text: "Cek kebocoran memakai Have I Been Pwned. Hanya 5 karakter awal hash SHA-1 yang dikirim; " + "password tidak pernah meninggalkan perangkat ini."
                color: Theme.faint
                wrapMode: Text.WordWrap
                lineHeight: 1.2
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }

            // One card per issue.
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 20
                spacing: 10

                Repeater {
                    model: [{
                            "key": "weak",
                            "label": "Lemah",
                            "count": health.weakCount
                        }, {
                            "key": "reused",
                            "label": "Dipakai ulang",
                            "count": health.reusedCount
                        }, {
                            "key": "old",
                            "label": "Lebih dari 1 tahun",
                            "count": health.oldCount
                        }, {
                            "key": "breached",
                            "label": "Bocor",
                            "count": health.breachedCount
                        }]

                    Rectangle {
                        required property var modelData

                        objectName: "stat-" + modelData.key
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 78
                        radius: 10
                        color: "transparent"
                        border.width: 1
                        border.color: Theme.border

                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.label + ": " + modelData.count

                        Column {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.leftMargin: 14
                            anchors.rightMargin: 10
                            spacing: 2

                            Text {
                                objectName: "statCount"
                                text: modelData.count
                                color: modelData.count === 0 ? Theme.faint : modelData.key === "old" ? Theme.warning : Theme.danger
                                font.family: Theme.fontFamily
                                font.pixelSize: 24
                                font.weight: Font.DemiBold
                            }
                            Text {
                                width: parent.width
                                text: modelData.label
                                color: Theme.muted
                                elide: Text.ElideRight
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                            }
                        }
                    }
                }
            }

            // The ending: no password, all good, or the heading of the list below.
            Text {
                objectName: "healthEmptyText"
                Layout.topMargin: 28
                visible: health.ending === "empty"
                text: "Belum ada password di vault."
                color: Theme.faint
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
            RowLayout {
                Layout.topMargin: 28
                visible: health.ending === "healthy"
                spacing: 8

                Icon {
                    glyph: Icons.checkCircle
                    size: 18
                    color: Theme.success
                }
                Text {
                    objectName: "healthGoodText"
                    text: "Semua password dalam kondisi baik."
                    color: Theme.foreground
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
            }
            Text {
                objectName: "flaggedHeading"
                Layout.topMargin: 28
                Layout.bottomMargin: 8
                visible: health.ending === "flagged"
                text: "Perlu diperbaiki (" + health.flaggedCount + ")"
                color: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }

        delegate: Item {
            id: row

            required property string entryId
            required property string title
            required property string username
            required property var pills

            width: ListView.view.width
            height: 52
            activeFocusOnTab: true

            Accessible.role: Accessible.Button
            Accessible.name: title + ", " + pills.map(p => p.text).join(", ")
            Accessible.onPressAction: view.openEntry(entryId)

            Keys.onSpacePressed: view.openEntry(entryId)
            Keys.onReturnPressed: view.openEntry(entryId)

            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                radius: 8
                color: rowHover.hovered ? Theme.surface : "transparent"
                border.width: row.activeFocus ? 2 : 0
                border.color: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.45)
            }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 34
                anchors.rightMargin: 34
                spacing: 10

                EntryAvatar {
                    title: row.title
                    size: 30
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1

                    Text {
                        Layout.fillWidth: true
                        text: row.title
                        color: Theme.foreground
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: row.username.length > 0
                        text: row.username
                        color: Theme.muted
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }
                }
                Row {
                    objectName: "rowPills"
                    spacing: 6

                    Repeater {
                        model: row.pills

                        Pill {
                            required property var modelData

                            text: modelData.text
                            color: modelData.warning ? Theme.warning : Theme.danger
                        }
                    }
                }
                Icon {
                    glyph: Icons.chevronRight
                    size: 18
                    color: Theme.faint
                }
            }
            HoverHandler {
                id: rowHover

                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: view.openEntry(row.entryId)
            }
        }
    }
}
