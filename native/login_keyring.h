#pragma once

#include <QByteArray>

#include <optional>

namespace ombrel::login_keyring {

// The 32-byte secret that the fingerprint key's TPM auth value mixes in, kept in the user's login
// keyring through the Secret Service (gnome-keyring, KWallet) on the session bus. The disk and the TPM
// alone then do not open the key: the keyring file is encrypted under the login password.
//
// One item per computer (schema "app.ombrel.Ombrel.FingerprintKey", attribute "machine" = the machine
// id), in the default collection. A locked keyring is unlocked through the service's own prompt.
//
// Blocking, and may wait for that prompt: call them off the window's thread. Each call opens its own
// proxy to the service; safe to run concurrently.

enum class Status { found, missing, unavailable };

struct Fetched {
    Status status = Status::unavailable;
    QByteArray secret; // 32 bytes when found; the caller wipes it
};

// The stored secret; missing when the keyring holds none (it was wiped or never had one); unavailable
// when no session bus or Secret Service answers, or the item stays locked.
[[nodiscard]] Fetched fetch();

// The stored secret, or a new random one stored now; unavailable as above, or when it cannot be stored.
[[nodiscard]] Fetched fetchOrCreate();

inline constexpr int kSecretSize = 32;

} // namespace ombrel::login_keyring
