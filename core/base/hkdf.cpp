/*
 * Derives key bytes with OpenSSL's fetched HKDF: the inputs are described in a parameter array
 * that points at the caller's memory, and the output is written straight into the SecureBytes
 * returned.
 */
#include "core/base/hkdf.h"

#include "core/base/errors.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

namespace ombrel {

namespace {

struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

void* bytesOf(QByteArrayView view)
{
    // OSSL_PARAM takes non-const pointers for input octet strings; OpenSSL only reads them.
    static char empty = 0;
    // An empty view may have a null data pointer, so OpenSSL gets a real address with length 0
    // instead.
    return view.isEmpty() ? &empty : const_cast<char*>(view.data());
}

} // namespace

SecureBytes hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, std::size_t length)
{
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    // A failed fetch also leaves the context null, so one check covers both.
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!context)
        throw Error("HKDF is not available");
    char digest[] = "SHA256";
    // The parameters hold pointers, not copies: digest and the three views must live until the
    // derivation returns.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, bytesOf(inputKey), std::size_t(inputKey.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, bytesOf(salt), std::size_t(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, bytesOf(info), std::size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    SecureBytes out(length);
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) <= 0)
        throw Error("HKDF failed");
    return out;
}

} // namespace ombrel
