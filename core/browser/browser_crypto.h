#pragma once

#include "core/base/secure_bytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace ombrel::browser {

// The primitives both ends of the browser link use, chosen so that the extension can compute the
// same with WebCrypto alone: X25519, HKDF-SHA256 and AES-256-GCM with associated data.

constexpr qsizetype kPublicKeyBytes = 32;
constexpr qsizetype kNonceBytes = 16; // the session nonces each side draws
constexpr qsizetype kIvBytes = 12;
constexpr qsizetype kTagBytes = 16;

struct KeyPair {
    SecureBytes secretKey;
    QByteArray publicKey;

    [[nodiscard]] static KeyPair generate();
};

// The X25519 shared secret of our secret key and the peer's public key; none when the public key has
// the wrong length or is a low-order point (the result would be all zeros).
[[nodiscard]] std::optional<SecureBytes> sharedSecret(const SecureBytes& secretKey, QByteArrayView peerPublic);

// What a pairing agrees on: the long-lived pairing key and the six digits both sides show the user.
// Both come from the shared secret and both public keys, so a relay that swapped keys would show
// different digits on the two screens.
struct PairingSecrets {
    SecureBytes key;
    QString code;
};
[[nodiscard]] PairingSecrets derivePairing(const SecureBytes& shared, QByteArrayView browserPublic,
                                           QByteArrayView windowPublic);

// AES-256-GCM; the result is cipher text followed by the 16-byte tag (WebCrypto's layout).
[[nodiscard]] QByteArray sealGcm(const SecureBytes& key, QByteArrayView iv, QByteArrayView associated,
                                 QByteArrayView plain);
// None when the tag does not verify (wrong key, altered data, other associated data).
[[nodiscard]] std::optional<QByteArray> openGcm(const SecureBytes& key, QByteArrayView iv, QByteArrayView associated,
                                                QByteArrayView sealed);

// One connection's keys, derived from the pairing key and both sides' fresh nonces: one key per
// direction, and every message bound to its position through the associated data
// ("<direction> <number>"). A message opens only once, in order, in its own direction: a replayed,
// reordered, reflected or altered message fails, as does any message of an earlier connection (the
// window draws a new nonce for each).
class SessionCipher {
public:
    enum class Side { browser, window };

    SessionCipher(const SecureBytes& pairingKey, QByteArrayView browserNonce, QByteArrayView windowNonce, Side side);

    struct Box {
        QByteArray iv;
        QByteArray data;
    };
    [[nodiscard]] Box seal(QByteArrayView plain);
    // The next message from the other side; none when it does not verify (the connection must end).
    [[nodiscard]] std::optional<QByteArray> open(QByteArrayView iv, QByteArrayView data);

private:
    SecureBytes m_sendKey;
    SecureBytes m_receiveKey;
    QByteArray m_sendLabel;
    QByteArray m_receiveLabel;
    quint64 m_sent = 0;
    quint64 m_received = 0;
};

} // namespace ombrel::browser
