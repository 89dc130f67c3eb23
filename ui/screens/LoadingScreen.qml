import QtQuick
import Ombrel

// Shown while the vault file is being looked for: an empty page in the background colour.
Rectangle {
    property VaultController vault

    objectName: "screen-loading"
    color: Theme.background
}
