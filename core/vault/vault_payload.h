#pragma once

#include "core/vault/entry.h"
#include "core/vault/unlock_settings.h"

#include <QByteArray>
#include <QList>

namespace ombrel {

// The sealed part of a vault once opened: the entries and the unlock settings.
struct VaultPayload {
    UnlockSettings settings;
    QList<Entry> entries;
    // The entries stand in title order (Entry::compareTitles), as the program saves them: found while
    // reading them, each entry at hand. False when not known.
    bool inTitleOrder = false;

    // Reads the payload's JSON text one entry at a time: what it holds is the entries read so far and
    // the document of one entry, never a document of the whole payload (that costs some 20 times the
    // text, gigabytes for a large vault). Throws FormatError: "Malformed vault payload" for text that
    // is not JSON, nests deeper than 32, is not an object or has no "entries" array; otherwise the
    // settings' message, then the first bad entry's. A member given twice counts with its last value.
    // The text holds the vault's secrets: it is taken over, read partly in place, and wiped before
    // this returns (a caller that keeps a copy keeps its own bytes).
    [[nodiscard]] static VaultPayload fromBytes(QByteArray text);
};

} // namespace ombrel
