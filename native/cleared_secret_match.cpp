/*
 * Remembers a text as a keyed digest and compares later texts by digesting them under the same
 * key; the key, the digests and the UTF-8 copies are wiped after use.
 */
#include "native/cleared_secret_match.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <QByteArray>

namespace ombrel {

ClearedSecretMatch::ClearedSecretMatch() = default;

ClearedSecretMatch::~ClearedSecretMatch()
{
    forget();
}

void ClearedSecretMatch::remember(const QString& text)
{
    // The old digest goes first, so it cannot survive a failure below.
    forget();
    // Without a fresh key there is nothing safe to hold: stay empty, so nothing will match.
    if (RAND_bytes(m_key.data(), static_cast<int>(m_key.size())) != 1) {
        forget();
        return;
    }
    m_digest = digestOf(text);
    m_held = true;
}

bool ClearedSecretMatch::matches(const QString& text) const
{
    // An empty object matches nothing, not even an empty text.
    if (!m_held)
        return false;
    Digest other = digestOf(text);
    // The time taken does not show how many leading bytes agree.
    const bool same = CRYPTO_memcmp(other.data(), m_digest.data(), other.size()) == 0;
    OPENSSL_cleanse(other.data(), other.size());
    return same;
}

void ClearedSecretMatch::forget()
{
    // Unlike a plain fill, this wipe is not optimised away.
    OPENSSL_cleanse(m_key.data(), m_key.size());
    OPENSSL_cleanse(m_digest.data(), m_digest.size());
    m_held = false;
}

ClearedSecretMatch::Digest ClearedSecretMatch::digestOf(const QString& text) const
{
    QByteArray utf8 = text.toUtf8();
    Digest digest{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), m_key.data(), static_cast<int>(m_key.size()),
         reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<size_t>(utf8.size()), digest.data(), &length);
    // Wipes only this copy; the caller's QString is left as it is.
    OPENSSL_cleanse(utf8.data(), static_cast<size_t>(utf8.size()));
    return digest;
}

} // namespace ombrel
