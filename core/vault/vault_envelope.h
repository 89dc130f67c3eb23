#pragma once

#include "core/vault/entry.h"

#include <QByteArray>
#include <QByteArrayView>

namespace ombrel {

// Argon2id parameters of a vault. Files may carry any values within the bounds below; the program
// generates only kMemoryKiB / kIterations / kParallelism with a 16-byte salt.
struct KdfParams {
    qint64 memoryKiB = kMemoryKiB;
    qint64 iterations = kIterations;
    qint64 parallelism = kParallelism;
    QByteArray salt;

    static constexpr qint64 kMemoryKiB = 65536;
    static constexpr qint64 kIterations = 3;
    static constexpr qint64 kParallelism = 1;
    static constexpr qsizetype kSaltBytes = 16;

    // Bounds for parameters read from a file, so a hostile file cannot make the program allocate
    // gigabytes or derive for minutes: at most 1 GiB, 16 lanes, and 8 GiB-passes of work in all
    // (the generated parameters are 0.19 GiB-passes).
    static constexpr qint64 kMaxMemoryKiB = 1 << 20;
    static constexpr qint64 kMaxIterations = 64;
    static constexpr qint64 kMaxParallelism = 16;
    static constexpr qint64 kMaxWorkKiB = qint64(8) << 20; // memoryKiB * iterations
    static constexpr qsizetype kMinSaltBytes = 8;
    static constexpr qsizetype kMaxSaltBytes = 1024;

    // Fresh parameters: a new random salt and the fixed values.
    [[nodiscard]] static KdfParams generate();

    // Throws FormatError("Unsupported key derivation parameters") when outside the bounds.
    void checkBounds() const;

    [[nodiscard]] Json toJson() const;
    // Throws FormatError: "Unsupported key derivation algorithm" when "algorithm" is not "argon2id",
    // another message for wrong member types, bad Base64 or parameters outside the bounds.
    [[nodiscard]] static KdfParams fromJson(const Json& json);

    bool operator==(const KdfParams&) const = default;
};

// The result of sealing: 12-byte nonce, cipher text as long as the plaintext, 16-byte GCM tag.
struct Sealed {
    QByteArray nonce;
    QByteArray cipherText;
    QByteArray mac;

    static constexpr qsizetype kNonceBytes = 12;
    static constexpr qsizetype kTagBytes = 16;

    bool operator==(const Sealed&) const = default;
};

// The vault file: format marker, version, key-derivation block and sealed payload.
struct VaultEnvelope {
    KdfParams kdf;
    Sealed sealed;

    // The file's members in their fixed order.
    [[nodiscard]] Json toJson() const;
    // The file's bytes: compact JSON, UTF-8.
    [[nodiscard]] QByteArray toBytes() const;

    // Throws FormatError: "Not a ombrel vault" for a missing or other "format" (and for text that is
    // not a JSON object), "Unsupported key derivation algorithm", or another message for wrong member
    // types and bad Base64. "version" is not read.
    [[nodiscard]] static VaultEnvelope fromJson(const Json& json);
    [[nodiscard]] static VaultEnvelope fromBytes(const QByteArray& bytes);
};

} // namespace ombrel
