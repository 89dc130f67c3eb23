#pragma once

#include "core/base/secure_bytes.h"
#include "core/vault/vault_envelope.h"

#include <QByteArrayView>
#include <QString>

#include <qcoro/qcorotask.h>

namespace ombrel {

// Key derivation and payload sealing. Stateless; safe to call from any thread.
class VaultCrypto {
public:
    static constexpr std::size_t kKeyBytes = 32;

    // Argon2id (RFC 9106, version 0x13) over the password's UTF-8 bytes with the parameters' salt,
    // 32-byte tag, no secret and no associated data. Runs on a worker thread so the event loop stays
    // free; the parameters are checked against KdfParams' bounds first (FormatError).
    [[nodiscard]] static QCoro::Task<SecureBytes> deriveKey(QString password, KdfParams params);
    // The same derivation on the calling thread (benchmarks, the worker itself).
    [[nodiscard]] static SecureBytes deriveKeyNow(const QString& password, const KdfParams& params);
    [[nodiscard]] static SecureBytes deriveKeyNow(QByteArrayView passwordUtf8, const KdfParams& params);

    // AES-256-GCM with a fresh random 12-byte nonce and no associated data.
    [[nodiscard]] static Sealed seal(const SecureBytes& key, QByteArrayView plaintext);
    // The same, encrypting plaintext's own buffer: its bytes become the cipher text, so no copy of the
    // plain text remains (plaintext must hold the only reference to its bytes). Wiped on failure.
    [[nodiscard]] static Sealed sealInPlace(const SecureBytes& key, QByteArray&& plaintext);
    // Opens a sealed payload; throws WrongPasswordException when the tag does not verify (wrong key
    // or altered nonce, cipher text or tag).
    [[nodiscard]] static QByteArray open(const SecureBytes& key, const Sealed& sealed);
    // The same, decrypting the cipher text's own buffer: it becomes the plain text, so the payload is
    // not held twice. In place when the cipher text is its buffer's only reference with
    // vaultreader::kPadding spare bytes after it (so the payload reader reads it in place too), else
    // as open(). The buffer is wiped when the tag does not verify.
    [[nodiscard]] static QByteArray openInPlace(const SecureBytes& key, Sealed&& sealed);
};

namespace crypto_detail {
// Argon2id with every input of RFC 9106 (secret and associated data included), on the calling
// thread. deriveKeyNow is this with no secret and no associated data.
[[nodiscard]] SecureBytes argon2id(QByteArrayView password, QByteArrayView salt, QByteArrayView secret,
                                   QByteArrayView associatedData, quint32 iterations, quint32 memoryKiB, quint32 lanes,
                                   std::size_t tagBytes);
// AES-256-GCM sealing under a given nonce (known-answer tests; real sealing always draws a new one).
[[nodiscard]] Sealed sealWithNonce(const SecureBytes& key, QByteArrayView nonce, QByteArrayView plaintext);
[[nodiscard]] Sealed sealWithNonce(const SecureBytes& key, QByteArrayView nonce, QByteArray&& plaintext);
} // namespace crypto_detail

} // namespace ombrel
