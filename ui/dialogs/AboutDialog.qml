import QtQuick
import QtQuick.Layouts
import Ombrel

// The about dialog: mark, name, tagline, version, the privacy sentence, links to the web site, the
// privacy page and the licence page, and the maker line.
AppDialog {
    id: dialog

    objectName: "aboutDialog"
    width: 340
    topPadding: 28
    bottomPadding: 22

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        AppMark {
            Layout.alignment: Qt.AlignHCenter
            size: 64
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            text: "ombrel"
            color: Theme.foreground
            font.family: Theme.fontFamily
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        ProductTagline {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            size: 10.5
        }
        Text {
            objectName: "aboutVersion"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 10
            text: "Versi " + (Shell.version.length > 0 ? Shell.version : "…")
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: 12
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 14
            text: "Gratis untuk dipakai. Semua data dienkripsi dan disimpan hanya di perangkat ini; ombrel tidak punya server dan tidak mengumpulkan data."
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pointSize: 12.5 * 0.75
            lineHeight: 1.2
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Flow {
            id: links

            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 18
            Layout.maximumWidth: parent.width
            Layout.preferredWidth: Math.min(parent.width, site.width + privacy.width + licenses.width + 2 * spacing)
            spacing: 8

            AppButton {
                id: site

                label: "Situs web"
                action: () => Shell.openUrl(Shell.siteUrl)
            }
            AppButton {
                id: privacy

                label: "Privasi"
                action: () => Shell.openUrl(Shell.privacyUrl)
            }
            AppButton {
                id: licenses

                objectName: "aboutLicenses"
                label: "Lisensi"
                action: () => Shell.showLicenses()
            }
        }
        DeveloperMark {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            size: 12
        }
    }
}
