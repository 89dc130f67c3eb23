#pragma once

#include <QByteArray>

#include <optional>

namespace ombrel::tpm {

// The vault key wrapped under a key held by the TPM: an ephemeral-static P-256 agreement.
//
// wrap creates a P-256 ECDH key in the TPM under the storage primary of the owner hierarchy (the
// standard ECC template, made again on each use), with authValue as its auth value (noDA: a wrong value
// never counts towards the TPM's lock-out). A one-time software P-256 key agrees with its public point;
// HKDF-SHA256 over the shared x coordinate (the fixed 12-byte salt, empty info) gives an AES-256-GCM
// key that seals the vault key. The one-time private key and every shared secret are wiped.
//
// unwrap loads the key under the same primary, computes the shared point with TPM2_ECDH_ZGen in a
// salted session that encrypts the answer on its way from the TPM, and opens the box.
//
// tcti is a TCTI configuration for Tss2_TctiLdr_Initialize ("device:/dev/tpmrm0" on a real machine,
// "swtpm:host=127.0.0.1,port=N" in tests). Each call opens its own connection and leaves no object or
// session behind in the TPM. Blocking: run them off the window's thread. Safe to run concurrently.

struct Wrapped {
    QByteArray tpmKey;             // TPM2B_PUBLIC then TPM2B_PRIVATE, marshalled
    QByteArray ephemeralPublicKey; // X then Y, 32 bytes each
    QByteArray sealed;             // nonce (12), cipher text, tag (16)
};

// The wrapped key, or none when the TPM cannot be reached or any step fails.
[[nodiscard]] std::optional<Wrapped> wrap(const QByteArray& tcti, const QByteArray& vaultKey,
                                          const QByteArray& authValue);

enum class UnwrapError { tpmUnreachable, invalidated };

struct Unwrapped {
    std::optional<QByteArray> key; // set on success
    UnwrapError error = UnwrapError::invalidated;
};

// The vault key, or why not: the TPM could not be reached, or the key no longer opens (another TPM,
// a different auth value, damaged data, a tag that does not verify).
[[nodiscard]] Unwrapped unwrap(const QByteArray& tcti, const Wrapped& wrapped, const QByteArray& authValue);

// Whether the fields have the shape wrap gives them: a TPM key blob that unmarshals exactly, a 64-byte
// point and a box of at least nonce and tag. Nothing is asked of the TPM.
[[nodiscard]] bool wellFormed(const Wrapped& wrapped);

} // namespace ombrel::tpm
