#pragma once

#include "core/base/local_time.h"
#include "core/vault/entry.h"
#include "core/vault/unknown_members.h"
#include "core/vault/unlock_settings.h"

#include <QByteArray>
#include <QList>

namespace ombrel {

// The sealed part of a vault: its entries and unlock settings, one JSON object written compact:
// {"entries":[...],"settings":{...},"savedAt":"..."}, members of a later version where they stood.
struct VaultPayload {
    UnlockSettings settings; // in the file's form (UnlockSettings::forFile)
    QList<Entry> entries;
    // Members of a later version; written back where they stood (placed by Member).
    UnknownMembers unknown;
    // The entries stand in title order (Entry::compareTitles), as the program saves them: found while
    // reading them, each entry at hand. False when not known.
    bool inTitleOrder = false;

    // The payload object's members in written order. "savedAt" is written with the time of each save
    // and not read.
    enum Member { kEntries, kSettings, kSavedAt };

    // The payload's text, saved at savedAt. expectedBytes (the size of the last payload written, or 0)
    // reserves room, so the text does not grow in steps (each copying, and wiping, megabytes).
    [[nodiscard]] QByteArray toBytes(Micros savedAt, qsizetype expectedBytes = 0) const;

    // Reads the payload's JSON text with the vault's reader (vault_reader.h), straight into entries:
    // never a document of the whole payload (that costs some 20 times the text). Throws FormatError:
    // "Malformed vault payload" for text that is not JSON, nests deeper than 32, holds more tokens
    // than a vault does, is not an object or has no "entries" array; otherwise the settings' message,
    // then the first bad entry's. A member given twice counts with its last value. The text holds the
    // vault's secrets: it is taken over and wiped before this returns (a caller that keeps a copy keeps
    // its own bytes); with vaultreader::kPadding bytes allocated after it, it is read in place.
    [[nodiscard]] static VaultPayload fromBytes(QByteArray text);
};

} // namespace ombrel
