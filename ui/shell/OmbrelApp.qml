import QtQuick
import QtQuick.Controls.Basic
import Ombrel

// The root of the window: shows the screen for the vault's status ("loading", "setup", "locked",
// "home"). While the key stays the same the screen stays and keeps its state; a new key discards the
// old screen with all it held and cross-fades to a fresh one over 180 ms. It also owns the toast and
// the window-wide dialogs that Shell asks for, and the dialog that confirms a browser's pairing.
Item {
    id: app

    required property RootModel model
    property Item current: null
    readonly property int fadeDuration: 180

    function componentFor(key) {
        switch (key) {
        case "setup": return setupScreen
        case "locked": return unlockScreen
        case "home": return homeScreen
        default: return loadingScreen
        }
    }

    function show(key, animated) {
        const slot = slotComponent.createObject(stage, { key: key, opacity: animated ? 0 : 1 })
        const properties = key === "home" ? { vault: app.model.vault, browser: app.model.browser }
                                          : { vault: app.model.vault }
        const screen = componentFor(key).createObject(slot, properties)
        screen.anchors.fill = slot
        slot.screen = screen
        const previous = current
        current = slot
        if (previous)
            previous.leave()
        if (animated)
            slot.opacity = 1
    }

    // Closes every dialog and the toast (a pending confirmation answers false).
    function closeOverlays() {
        confirm.close()
        licenses.close()
        about.close()
        toast.close()
    }

    anchors.fill: parent
    focus: true

    Component.onCompleted: show(model.screenKey, false)

    Binding {
        target: app.Window.window
        property: "color"
        value: Theme.background
        when: app.Window.window !== null
    }

    Binding {
        target: Shell
        property: "dialogOpen"
        value: confirm.visible || about.visible || licenses.visible || pairing.visible
    }

    Connections {
        function onScreenKeyChanged() {
            app.closeOverlays()
            app.show(app.model.screenKey, true)
        }
        function onNotified() {
            const screen = app.current ? app.current.screen : null
            if (screen && typeof screen.update === "function")
                screen.update()
        }
        target: app.model
    }
    Connections {
        function onToastRequested(message) { toast.show(message) }
        function onConfirmRequested(title, message, confirmLabel) { confirm.ask(title, message, confirmLabel) }
        function onAboutRequested() { about.open() }
        function onLicensesRequested() { licenses.open() }
        target: Shell
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Item {
        id: stage

        anchors.fill: parent
    }

    Component {
        id: slotComponent

        // Holds one screen while it is shown and while it fades out; a leaving screen takes no input
        // and is destroyed when it has faded out.
        Item {
            id: slot

            property string key
            property bool leaving: false
            property Item screen: null

            function leave() {
                leaving = true
                // A screen that has not begun to appear has nothing to fade: setting 0 again would
                // change nothing and the screen would never be destroyed.
                if (opacity === 0)
                    slot.destroy()
                else
                    opacity = 0
            }

            objectName: "slot-" + key
            anchors.fill: parent
            enabled: !leaving

            onOpacityChanged: if (leaving && opacity === 0) slot.destroy()
            Component.onDestruction: if (app.model) app.model.screenDiscarded(app.Window.window) // no model while the whole root is torn down

            Behavior on opacity {
                NumberAnimation { duration: app.fadeDuration; easing.type: Easing.InOutQuad }
            }
        }
    }
    Component {
        id: loadingScreen

        LoadingScreen {}
    }
    Component {
        id: setupScreen

        SetupScreen {}
    }
    Component {
        id: unlockScreen

        UnlockScreen {}
    }
    Component {
        id: homeScreen

        HomeScreen {}
    }

    Toast {
        id: toast
    }
    ConfirmDialog {
        id: confirm
    }
    AboutDialog {
        id: about
    }
    LicenseDialog {
        id: licenses
    }
    BrowserPairingDialog {
        id: pairing

        service: app.model.browser
    }
}
