#pragma once

#include "core/vault/entry.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ombrel {

// The user settings stored inside the sealed vault: the PIN's salt and hash, the Touch ID state and
// whether the update check runs. A default-constructed value is the default settings.
struct UnlockSettings {
    std::optional<QByteArray> pinSalt;
    std::optional<QByteArray> pinHash;   // a PIN is set exactly when this is set
    std::optional<QString> touchIdState; // Touch ID is on exactly when this is set
    bool checkUpdates = true;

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

    // Members only when they carry information: the defaults serialise to {}.
    [[nodiscard]] Json toJson() const;
    // Accepts null (or a missing member, passed as null) as the default settings. Throws FormatError
    // for members of the wrong type or bad Base64.
    [[nodiscard]] static UnlockSettings fromJson(const Json& json);

    bool operator==(const UnlockSettings&) const = default;
};

} // namespace ombrel
