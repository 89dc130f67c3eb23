import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrel

// The generator section: a password or passphrase made on the spot, its strength, and the settings
// of the current mode. Every change makes a new value; the section starts from the defaults each time
// it is opened, since it gets a new view model each time.
Item {
    id: view

    property VaultController vault

    objectName: "generatorView"

    GeneratorViewModel {
        id: gen

        objectName: "generatorModel"
        vault: view.vault

        onToast: message => Shell.showToast(message)
    }

    Flickable {
        id: flick

        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 72
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: AppScrollBar {
        }

        ColumnLayout {
            id: column

            x: Math.max(24, (flick.width - width) / 2)
            y: 48
            width: Math.min(520, flick.width - 48)
            spacing: 0

            Text {
                text: "Generator"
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
                text: "Password acak untuk akun baru, atau passphrase yang mudah diingat dan diketik."
                color: Theme.muted
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }

            // The two modes as one segmented switch.
            Rectangle {
                Layout.topMargin: 22
                Layout.preferredWidth: 260
                Layout.preferredHeight: 34
                radius: 8
                color: Theme.surface

                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 3
                    spacing: 3

                    Repeater {
                        model: [{
                                "label": "Acak",
                                "passphrase": false,
                                "name": "segmentRandom"
                            }, {
                                "label": "Passphrase",
                                "passphrase": true,
                                "name": "segmentPassphrase"
                            }]

                        Rectangle {
                            id: segment

                            required property var modelData
                            readonly property bool current: gen.passphrase === modelData.passphrase

                            objectName: modelData.name
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            radius: 6
                            color: current ? Theme.background : segmentHover.hovered ? Theme.hover : "transparent"
                            border.width: current ? 1 : 0
                            border.color: Theme.border
                            activeFocusOnTab: true

                            Accessible.role: Accessible.RadioButton
                            Accessible.name: modelData.label
                            Accessible.checkable: true
                            Accessible.checked: current
                            Accessible.onPressAction: gen.chooseMode(modelData.passphrase)

                            Keys.onSpacePressed: gen.chooseMode(modelData.passphrase)
                            Keys.onReturnPressed: gen.chooseMode(modelData.passphrase)

                            Text {
                                anchors.centerIn: parent
                                text: segment.modelData.label
                                color: segment.current ? Theme.foreground : Theme.muted
                                font.family: Theme.fontFamily
                                font.pixelSize: 13
                                font.weight: segment.current ? Font.Medium : Font.Normal
                            }
                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: -2
                                radius: 8
                                color: "transparent"
                                border.width: 2
                                border.color: Qt.rgba(Theme.muted.r, Theme.muted.g, Theme.muted.b, 0.45)
                                visible: segment.activeFocus
                            }
                            HoverHandler {
                                id: segmentHover

                                cursorShape: Qt.PointingHandCursor
                            }
                            TapHandler {
                                onTapped: gen.chooseMode(segment.modelData.passphrase)
                            }
                        }
                    }
                }
            }

            // The value with its two buttons.
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.preferredHeight: Math.max(64, valueText.implicitHeight + 32)
                radius: 10
                color: Theme.surface

                FocusRing {
                    radius: 14
                    visible: valueText.activeFocus
                }
                SecretText {
                    id: valueText

                    objectName: "generatedValue"
                    anchors.left: parent.left
                    anchors.right: buttons.left
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 16
                    anchors.rightMargin: 10
                    text: gen.value
                    copyAction: () => gen.copy()
                    activeFocusOnTab: true
                    wrapMode: Text.WrapAnywhere
                    color: Theme.foreground
                    font.family: Theme.monoFamily
                    font.pixelSize: 16
                    font.letterSpacing: 0.3

                    Accessible.role: Accessible.StaticText
                    Accessible.name: gen.passphrase ? "Passphrase" : "Password"
                    Accessible.description: text
                }
                Row {
                    id: buttons

                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4

                    AppIconButton {
                        objectName: "regenerateButton"
                        icon: Icons.refresh
                        tooltip: "Buat ulang"
                        size: 34
                        action: () => gen.regenerate()
                    }
                    AppIconButton {
                        objectName: "copyGeneratedButton"
                        icon: Icons.copy
                        tooltip: "Salin"
                        size: 34
                        action: () => gen.copy()
                    }
                }
            }

            StrengthMeter {
                objectName: "generatorStrength"
                Layout.fillWidth: true
                Layout.topMargin: 12
                password: gen.value
            }

            // Passphrase mode: the number of words.
            SliderRow {
                objectName: "wordsRow"
                Layout.fillWidth: true
                Layout.topMargin: 26
                visible: gen.passphrase
                label: "Jumlah kata"
                from: 3
                to: 10
                value: gen.words
                shown: gen.wordsShown
                onMoved: value => gen.words = value
            }

            // Password mode: the length and the three classes.
            SliderRow {
                objectName: "lengthRow"
                Layout.fillWidth: true
                Layout.topMargin: 26
                visible: !gen.passphrase
                label: "Panjang"
                from: 8
                to: 64
                value: gen.length
                shown: gen.lengthShown
                onMoved: value => gen.length = value
            }
            Repeater {
                model: [{
                        "label": "Huruf besar (A–Z)",
                        "key": "upper"
                    }, {
                        "label": "Angka (0–9)",
                        "key": "digits"
                    }, {
                        "label": "Simbol (!@#…)",
                        "key": "symbols"
                    }]

                RowLayout {
                    required property var modelData
                    required property int index

                    Layout.fillWidth: true
                    Layout.topMargin: index === 0 ? 18 : 12
                    visible: !gen.passphrase

                    Text {
                        Layout.fillWidth: true
                        text: modelData.label
                        color: Theme.foreground
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                    }
                    AppSwitch {
                        id: classSwitch

                        objectName: "switch-" + modelData.key
                        checked: gen[modelData.key]
                        focusPolicy: Qt.StrongFocus
                        Accessible.name: modelData.label
                        onToggled: gen[modelData.key] = checked

                        FocusRing {
                            visible: classSwitch.activeFocus
                        }
                    }
                }
            }
        }
    }

    // A caption, a slider of whole numbers and the number it stands at.
    component SliderRow: RowLayout {
        id: row

        property string label
        property real from
        property real to
        property real value
        property int shown

        signal moved(real value)

        spacing: 14

        Text {
            Layout.preferredWidth: 96
            text: row.label
            color: Theme.foreground
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
        AppSlider {
            id: slider

            objectName: row.objectName + "-slider"
            Layout.fillWidth: true
            from: row.from
            to: row.to
            stepSize: 1
            snapMode: Slider.SnapAlways
            value: row.value
            focusPolicy: Qt.StrongFocus
            Accessible.name: row.label
            onMoved: row.moved(value)

            FocusRing {
                visible: slider.activeFocus
            }
        }
        Text {
            objectName: row.objectName + "-number"
            Layout.preferredWidth: 28
            horizontalAlignment: Text.AlignRight
            text: row.shown
            color: Theme.foreground
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.Medium
        }
    }
}
