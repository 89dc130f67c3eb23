import QtQuick

// A password on screen. It is a plain Text, never an editor: nothing of it can be selected, so it
// never reaches the primary selection (a middle click elsewhere) or the clipboard unguarded. The one
// way out is `copyAction`, the guarded copy of the copy button, which Ctrl+C runs while the text has
// the focus; a click gives it the focus, as clicking the text did when it was an editor.
Text {
    id: secret

    // The guarded copy of this secret.
    property var copyAction: null

    // Markup in a password is shown as typed.
    textFormat: Text.PlainText

    Keys.onPressed: event => {
        if (event.matches(StandardKey.Copy)) {
            event.accepted = true;
            if (secret.copyAction)
                secret.copyAction();
        }
    }

    TapHandler {
        onTapped: secret.forceActiveFocus()
    }
}
