import QtQuick
import QtQuick.Layouts
import Ombrel

// The home screen's left pane: the product's header, the sections with their counts, the update
// banner, security, the lock and, at the foot, the maker's mark that opens the about dialog.
Rectangle {
    id: sidebar

    required property HomeScreenModel home

    color: Theme.sidebar

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 20
        anchors.bottomMargin: 16
        spacing: 2

        RowLayout {
            Layout.leftMargin: 6
            Layout.bottomMargin: 18
            spacing: 10

            AppMark {
                size: 28
            }
            ColumnLayout {
                spacing: 1

                Text {
                    text: "ombrel"
                    color: Theme.foreground
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                ProductTagline {
                    size: 8.5
                }
            }
        }

        NavItem {
            objectName: "nav-all"
            Layout.fillWidth: true
            icon: Icons.grid
            label: "Semua"
            badge: String(sidebar.home.entryCount)
            current: sidebar.home.section === "all"
            action: () => sidebar.home.select("all")
        }
        NavItem {
            objectName: "nav-favorites"
            Layout.fillWidth: true
            icon: Icons.starOutline
            label: "Favorit"
            badge: sidebar.home.favoriteCount > 0 ? String(sidebar.home.favoriteCount) : ""
            current: sidebar.home.section === "favorites"
            action: () => sidebar.home.select("favorites")
        }
        Text {
            Layout.leftMargin: 10
            Layout.topMargin: 14
            Layout.bottomMargin: 4
            text: "Alat"
            color: Theme.faint
            font.family: Theme.fontFamily
            font.pixelSize: 11
            font.weight: Font.Medium
        }
        NavItem {
            objectName: "nav-health"
            Layout.fillWidth: true
            icon: Icons.shield
            label: "Kesehatan"
            badge: sidebar.home.flaggedCount > 0 ? String(sidebar.home.flaggedCount) : ""
            badgeColor: Theme.danger
            current: sidebar.home.section === "health"
            action: () => sidebar.home.select("health")
        }
        NavItem {
            objectName: "nav-generator"
            Layout.fillWidth: true
            icon: Icons.sparkle
            label: "Generator"
            current: sidebar.home.section === "generator"
            action: () => sidebar.home.select("generator")
        }

        Item {
            Layout.fillHeight: true
        }

        UpdateBanner {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            visible: sidebar.home.updateVersion !== ""
            version: sidebar.home.updateVersion
            action: () => sidebar.home.openUpdate()
        }
        NavItem {
            objectName: "nav-security"
            Layout.fillWidth: true
            icon: Icons.shieldCheck
            label: "Keamanan"
            current: sidebar.home.section === "security"
            action: () => sidebar.home.select("security")
        }
        NavItem {
            objectName: "nav-lock"
            Layout.fillWidth: true
            icon: Icons.lock
            label: "Kunci"
            badge: "Ctrl+L"
            action: () => sidebar.home.lock(false)
        }

        Item {
            id: maker

            objectName: "makerLine"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 14
            implicitWidth: mark.implicitWidth
            implicitHeight: mark.implicitHeight
            activeFocusOnTab: true

            Accessible.role: Accessible.Link
            Accessible.name: "Tentang ombrel"
            Keys.onSpacePressed: Shell.showAbout()
            Keys.onReturnPressed: Shell.showAbout()

            DeveloperMark {
                id: mark

                size: 11
            }
            Rectangle {
                anchors.fill: parent
                anchors.margins: -4
                radius: 6
                color: "transparent"
                border.width: maker.activeFocus ? 2 : 0
                border.color: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.45)
            }
            HoverHandler {
                id: makerHover

                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: Shell.showAbout()
            }
            AppToolTip {
                visible: makerHover.hovered
                text: "Tentang ombrel"
            }
        }
    }
}
