#pragma once

#include "core/vault/entry.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace ombrel {

// The user settings stored inside the sealed vault: the PIN's salt and hash, the Touch ID state and
// whether the update check runs. A default-constructed value is the default settings.
//
// Fingerprint unlock belongs to one computer (its key lives in that computer's TPM), while a sync
// tool carries the vault to others. So the file keeps every computer's state in "touchIdStates"
// (computer key -> state) besides "touchIdState", this computer's state as last written. In memory,
// forComputer gives the form the program works with: touchIdState is this computer's state and
// touchIdStates holds the other computers' ones, which are written back unchanged (forFile).
struct UnlockSettings {
    std::optional<QByteArray> pinSalt;
    std::optional<QByteArray> pinHash;   // a PIN is set exactly when this is set
    std::optional<QString> touchIdState; // Touch ID is on exactly when this is set
    bool checkUpdates = true;
    QMap<QString, QString> touchIdStates;
    // Members of a later version, written back where they stood (see kMembers for their places).
    UnknownMembers unknown;

    // The settings object's members in written order; unknown members are placed by these indexes.
    enum Member { kPinSalt, kPinHash, kTouchIdState, kCheckUpdates, kTouchIdStates };

    // The form in memory for the computer with this key. A file without "touchIdStates" comes from a
    // version that knew one computer only: its "touchIdState" counts for this one.
    [[nodiscard]] UnlockSettings forComputer(const QString& computer) const;
    // The form to write, back from forComputer's.
    [[nodiscard]] UnlockSettings forFile(const QString& computer) const;

    struct Changes {
        std::optional<QByteArray> pinSalt;
        std::optional<QByteArray> pinHash;
        std::optional<QString> touchIdState;
        std::optional<bool> checkUpdates;
        bool clearPin = false;     // wins over a given pinSalt/pinHash
        bool clearTouchId = false; // wins over a given touchIdState
    };
    [[nodiscard]] UnlockSettings copyWith(const Changes& changes) const;

    [[nodiscard]] bool hasPin() const { return pinHash.has_value(); }
    [[nodiscard]] bool touchIdEnabled() const { return touchIdState.has_value(); }

    // Members only when they carry information: the defaults serialise to {}. "touchIdStates" comes
    // last, only when not empty. appendJson appends the same object as compact JSON text.
    [[nodiscard]] Json toJson() const;
    void appendJson(QByteArray& out) const;
    // Reads the settings through the vault's reader (see VaultPayload). Accepts null (or a missing
    // member, passed as null) as the default settings. Throws FormatError for members of the wrong type
    // or bad Base64.
    [[nodiscard]] static UnlockSettings fromJson(const Json& json);

    bool operator==(const UnlockSettings&) const = default;
};

} // namespace ombrel
