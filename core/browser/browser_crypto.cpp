/*
 * Turns a key exchange into sealed messages between a browser and the window. A fresh key pair and
 * the peer's public key give a shared secret, from which derivePairing makes the pairing key and
 * the code; a SessionCipher then expands that key, with two nonces, into one key per direction.
 * Its seal and open number the messages and pass the number to the AES-GCM functions as associated
 * data, so both ends must process them in the same order. A failure to seal throws, while input
 * that does not open gives an empty optional.
 */
#include "core/browser/browser_crypto.h"

#include "core/base/errors.h"
#include "core/base/hkdf.h"
#include "core/base/random.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <memory>

namespace ombrel::browser {

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

const auto* bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char*>(view.data());
}

// The associated data of one message: "to-window" with number 0 gives "to-window 0".
QByteArray label(const char* direction, quint64 number)
{
    return QByteArray(direction) + ' ' + QByteArray::number(number);
}

} // namespace

KeyPair KeyPair::generate()
{
    // A repeated call returns 1, so only a negative result is a failure.
    if (sodium_init() < 0)
        throw Error("libsodium failed to start");
    KeyPair pair{SecureBytes(crypto_scalarmult_SCALARBYTES), QByteArray(crypto_scalarmult_BYTES, Qt::Uninitialized)};
    randombytes_buf(pair.secretKey.data(), pair.secretKey.size());
    crypto_scalarmult_base(reinterpret_cast<unsigned char*>(pair.publicKey.data()), pair.secretKey.data());
    return pair;
}

std::optional<SecureBytes> sharedSecret(const SecureBytes& secretKey, QByteArrayView peerPublic)
{
    // crypto_scalarmult takes bare pointers and reads 32 bytes from each, so both lengths are
    // checked first.
    if (peerPublic.size() != kPublicKeyBytes || secretKey.size() != crypto_scalarmult_SCALARBYTES)
        return std::nullopt;
    SecureBytes shared(crypto_scalarmult_BYTES);
    if (crypto_scalarmult(shared.data(), secretKey.data(), bytes(peerPublic)) != 0)
        return std::nullopt;
    return shared;
}

PairingSecrets derivePairing(const SecureBytes& shared, QByteArrayView browserPublic, QByteArrayView windowPublic)
{
    // The browser's key comes first whichever end computes this; with the halves swapped, the ends
    // would derive different keys and codes.
    const QByteArray salt = browserPublic.toByteArray() + windowPublic.toByteArray();
    PairingSecrets secrets;
    secrets.key = hkdfSha256(shared.view(), salt, "ombrel browser pairing key", 32);
    const SecureBytes digits = hkdfSha256(shared.view(), salt, "ombrel browser pairing code", 4);
    // Four bytes read big-endian, then cut to six digits with leading zeros kept: 00 0F 42 47 is
    // 1000007, which becomes "000007".
    const quint32 value = quint32(digits.data()[0]) << 24 | quint32(digits.data()[1]) << 16 |
                          quint32(digits.data()[2]) << 8 | quint32(digits.data()[3]);
    secrets.code = QStringLiteral("%1").arg(value % 1000000, 6, 10, QLatin1Char('0'));
    return secrets;
}

QByteArray sealGcm(const SecureBytes& key, QByteArrayView iv, QByteArrayView associated, QByteArrayView plain)
{
    QByteArray out(plain.size() + kTagBytes, Qt::Uninitialized);
    auto* target = reinterpret_cast<unsigned char*>(out.data());
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int final = 0;
    // The chain stops at the first failure, so a key or IV of the wrong size is never read. The
    // update without an output buffer feeds in the associated data, which has to precede the text.
    if (key.size() != 32 || iv.size() != kIvBytes || !context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes(iv)) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &written, bytes(associated), int(associated.size())) != 1 ||
        EVP_EncryptUpdate(context.get(), target, &written, bytes(plain), int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), target + written, &final) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, target + plain.size()) != 1)
        throw Error("AES-GCM sealing failed");
    return out;
}

std::optional<QByteArray> openGcm(const SecureBytes& key, QByteArrayView iv, QByteArrayView associated,
                                  QByteArrayView sealed)
{
    if (key.size() != 32 || iv.size() != kIvBytes || sealed.size() < kTagBytes)
        return std::nullopt;
    // 20 sealed bytes are 4 of text and 16 of tag; exactly 16 are an empty message.
    const qsizetype length = sealed.size() - kTagBytes;
    QByteArray plain(length, Qt::Uninitialized);
    auto* target = reinterpret_cast<unsigned char*>(plain.data());
    QByteArray tag = sealed.sliced(length).toByteArray();
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int final = 0;
    const bool opened =
        context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes(iv)) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &written, bytes(associated), int(associated.size())) == 1 &&
        EVP_DecryptUpdate(context.get(), target, &written, bytes(sealed), int(length)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), target + written, &final) == 1;
    // Decryption writes plain text before the final call has checked the tag, so on failure the
    // buffer holds unverified text that must not reach the caller.
    if (!opened) {
        wipeByteArray(plain);
        return std::nullopt;
    }
    return plain;
}

SessionCipher::SessionCipher(const SecureBytes& pairingKey, QByteArrayView browserNonce, QByteArrayView windowNonce,
                             Side side)
{
    const QByteArray salt = browserNonce.toByteArray() + windowNonce.toByteArray();
    SecureBytes toWindow = hkdfSha256(pairingKey.view(), salt, "ombrel browser to window", 32);
    SecureBytes toBrowser = hkdfSha256(pairingKey.view(), salt, "ombrel window to browser", 32);
    // The two ends mirror each other: the key the browser sends with is the one the window
    // receives with.
    const bool browser = side == Side::browser;
    m_sendKey = browser ? std::move(toWindow) : std::move(toBrowser);
    m_receiveKey = browser ? std::move(toBrowser) : std::move(toWindow);
    m_sendLabel = browser ? "to-window" : "to-browser";
    m_receiveLabel = browser ? "to-browser" : "to-window";
}

SessionCipher::Box SessionCipher::seal(QByteArrayView plain)
{
    Box box{randomBytes(kIvBytes), {}};
    // The number goes up only after sealing succeeded; a throw leaves m_sent unchanged.
    box.data = sealGcm(m_sendKey, box.iv, label(m_sendLabel.constData(), m_sent), plain);
    ++m_sent;
    return box;
}

std::optional<QByteArray> SessionCipher::open(QByteArrayView iv, QByteArrayView data)
{
    // A message that fails to open does not use up its number.
    auto plain = openGcm(m_receiveKey, iv, label(m_receiveLabel.constData(), m_received), data);
    if (plain)
        ++m_received;
    return plain;
}

} // namespace ombrel::browser
