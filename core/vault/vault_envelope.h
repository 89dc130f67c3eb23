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

    // The "kdf" object (read as part of the vault file: VaultEnvelope::fromBytes).
    [[nodiscard]] Json toJson() const;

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

    // Reads the file with the vault's reader (vault_reader.h). Throws FormatError: "Not a ombrel vault"
    // for a missing or other "format" (and for text that is not a JSON object, nests deeper than 8 or
    // holds more tokens than a vault file does), "Unsupported key derivation algorithm",
    // "Unsupported key derivation parameters" for parameters outside the bounds, "Damaged vault file"
    // for wrong member types, bad Base64 or a nonce or tag of the wrong size. "version" is not read;
    // other members are read past. A member given twice counts with its last value.
    [[nodiscard]] static VaultEnvelope fromBytes(const QByteArray& bytes);
    // The same, taking the file's array over: the cipher text is decoded into its storage (which the
    // file's bytes held) rather than beside them, so the file costs its own size once, not 7/4 of it.
    [[nodiscard]] static VaultEnvelope fromBytes(QByteArray&& bytes);
    // The same, the cipher text not checked before it is decoded over the file's bytes (one pass less
    // over megabytes): nullopt when it proved not to be Base64 on the way, the bytes then spent. The
    // caller reads the file again and passes it to fromBytes(const QByteArray&), whose judgement of the
    // whole file gives the fault's own message (or reads a cipher text written with escapes).
    [[nodiscard]] static std::optional<VaultEnvelope> fromFileBytes(QByteArray&& bytes);
    // The same, from a document of the file.
    [[nodiscard]] static VaultEnvelope fromJson(const Json& json);
};

} // namespace ombrel
