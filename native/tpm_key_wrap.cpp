/*
 * Wraps a secret under a P-256 key that lives in the TPM and opens it again, with the TPM reached
 * through tpm2-tss ESYS and the software cryptography done by OpenSSL. Both directions derive the
 * storage primary first, because the stored key blob loads only under that same parent. They must
 * also arrive at the same shared x coordinate, one side through OpenSSL and the other inside the
 * TPM, since that coordinate alone feeds the box key. A connection object collects the handles
 * made along the way, so an early return at a failed step still flushes them.
 */
#include "native/tpm_key_wrap.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_tctildr.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace ombrel::tpm {

namespace {

// The HKDF salt. Every stored blob depends on it: it must never change.
constexpr char kSalt[] = "ombrel.touch";
// sizeof counts the terminating NUL, so 13 - 1 = 12 salt bytes. deriveKey passes the same reduced
// length; letting the NUL in would change each derived key.
static_assert(sizeof(kSalt) - 1 == 12);

// These sizes also fix the stored layouts: a point is 2 * 32 = 64 bytes, and a box carries 12 + 16
// = 28 bytes beyond its text. Changing one makes existing blobs unreadable.
constexpr int kCoordinate = 32;
constexpr int kNonce = 12;
constexpr int kTag = 16;

// Bytes that are wiped when they go.
class Secret {
public:
    // The buffer starts zeroed, which unwrap relies on for padding, and its size never changes
    // afterwards, so the vector does not reallocate and leave an unwiped copy on the heap.
    explicit Secret(size_t size = 0) : m_bytes(size) {}
    ~Secret() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }
    // No copies, and with these declarations no implicit moves either: a secret stays in one place
    // and is passed by reference.
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    unsigned char* data() { return m_bytes.data(); }
    [[nodiscard]] const unsigned char* data() const { return m_bytes.data(); }
    [[nodiscard]] size_t size() const { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};

// Deleters that let unique_ptr release OpenSSL objects on each return path of the functions below.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// --- The TPM ----------------------------------------------------------------------------------------

// One connection to the TPM, with every transient object and session it made flushed on the way out.
class Tpm {
public:
    // Does not throw on failure: m_context stays null instead, so callers must check reachable()
    // before they use context().
    explicit Tpm(const QByteArray& tcti)
    {
        if (Tss2_TctiLdr_Initialize(tcti.constData(), &m_tcti) != TSS2_RC_SUCCESS) {
            m_tcti = nullptr;
            return;
        }
        // m_tcti stays set when this fails, so the destructor still closes the transport even
        // though there is no ESYS context.
        if (Esys_Initialize(&m_context, m_tcti, nullptr) != TSS2_RC_SUCCESS)
            m_context = nullptr;
    }
    // The order matters: flushing needs a live ESYS context, and that context talks through the
    // TCTI, which ESYS does not finalize when the caller supplied it.
    ~Tpm()
    {
        if (m_context) {
            // Newest first, so that dependants go before what they were made from: after unwrap
            // that is the session, then the loaded key, then the primary.
            for (auto handle = m_handles.rbegin(); handle != m_handles.rend(); ++handle)
                Esys_FlushContext(m_context, *handle);
            Esys_Finalize(&m_context);
        }
        if (m_tcti)
            Tss2_TctiLdr_Finalize(&m_tcti);
    }
    // A copy would flush the same handles and finalize the same contexts a second time.
    Tpm(const Tpm&) = delete;
    Tpm& operator=(const Tpm&) = delete;

    [[nodiscard]] bool reachable() const { return m_context != nullptr; }
    [[nodiscard]] ESYS_CONTEXT* context() const { return m_context; }
    // Flushed when the connection closes.
    ESYS_TR keep(ESYS_TR handle)
    {
        m_handles.push_back(handle);
        return handle;
    }

private:
    TSS2_TCTI_CONTEXT* m_tcti = nullptr;
    ESYS_CONTEXT* m_context = nullptr;
    std::vector<ESYS_TR> m_handles;
};

// ESYS allocates its output structures itself, and they have to go back through Esys_Free.
template <typename T>
struct EsysFree {
    void operator()(T* value) const { Esys_Free(value); }
};
template <typename T>
using EsysPtr = std::unique_ptr<T, EsysFree<T>>;

// The storage primary: the standard ECC P-256 template, so the same TPM always derives the same key.
std::optional<ESYS_TR> storagePrimary(Tpm& tpm)
{
    // The TPM derives a primary from the hierarchy's seed and this template, so each field here is
    // part of the key's identity. Altering one yields a different primary, under which no stored
    // key blob loads any more.
    TPM2B_PUBLIC templ{};
    TPMT_PUBLIC& area = templ.publicArea;
    area.type = TPM2_ALG_ECC;
    area.nameAlg = TPM2_ALG_SHA256;
    // RESTRICTED together with DECRYPT is what makes this key a storage parent. Such a key needs
    // the symmetric cipher set below, which protects the private parts of its children.
    area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                            TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT | TPMA_OBJECT_NODA;
    area.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_AES;
    area.parameters.eccDetail.symmetric.keyBits.aes = 128;
    area.parameters.eccDetail.symmetric.mode.aes = TPM2_ALG_CFB;
    area.parameters.eccDetail.scheme.scheme = TPM2_ALG_NULL;
    area.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
    area.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
    // Only the sizes are set; the buffers stay zero from the initializer. The template thus holds
    // two 32-byte zero coordinates, which is not the same input as two empty ones and would derive
    // another key.
    area.unique.ecc.x.size = kCoordinate;
    area.unique.ecc.y.size = kCoordinate;

    // Gives the primary an empty auth value. That is why later commands can authorize its use
    // without setting one, and why the owner hierarchy is likewise used with its auth value left
    // unset.
    const TPM2B_SENSITIVE_CREATE sensitive{};
    const TPM2B_DATA outsideInfo{};
    const TPML_PCR_SELECTION pcrs{};
    ESYS_TR primary = ESYS_TR_NONE;
    TPM2B_PUBLIC* outPublic = nullptr;
    TPM2B_CREATION_DATA* creationData = nullptr;
    TPM2B_DIGEST* creationHash = nullptr;
    TPMT_TK_CREATION* ticket = nullptr;
    const TSS2_RC rc =
        Esys_CreatePrimary(tpm.context(), ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive,
                           &templ, &outsideInfo, &pcrs, &primary, &outPublic, &creationData, &creationHash, &ticket);
    // Freed before the result is checked, so both outcomes release them; after a failure they are
    // still null, which Esys_Free accepts.
    Esys_Free(outPublic);
    Esys_Free(creationData);
    Esys_Free(creationHash);
    Esys_Free(ticket);
    if (rc != TSS2_RC_SUCCESS)
        return std::nullopt;
    return tpm.keep(primary);
}

// An HMAC session salted with the primary: what travels to and from the TPM as the first parameter
// (the new key's auth value, the shared point) is encrypted, and the key's auth is proven by HMAC.
std::optional<ESYS_TR> saltedSession(Tpm& tpm, ESYS_TR primary)
{
    // The cipher for parameter encryption in the session, AES-128 in CFB mode. It is unrelated to
    // the AES-256 key that seals the box.
    const TPMT_SYM_DEF symmetric{TPM2_ALG_AES, {.aes = 128}, {.aes = TPM2_ALG_CFB}};
    ESYS_TR session = ESYS_TR_NONE;
    if (Esys_StartAuthSession(tpm.context(), primary, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, nullptr,
                              TPM2_SE_HMAC, &symmetric, TPM2_ALG_SHA256, &session) != TSS2_RC_SUCCESS)
        return std::nullopt;
    // Kept before the attributes are set, so the session is flushed even if that next step fails.
    tpm.keep(session);
    // DECRYPT covers the first parameter sent to the TPM and ENCRYPT the first one returned.
    // CONTINUESESSION keeps the session alive after a command; without it the TPM would drop the
    // session itself and the later flush would name a dead handle. The 0xff mask makes the call
    // write all the attribute bits.
    const TPMA_SESSION attributes = TPMA_SESSION_DECRYPT | TPMA_SESSION_ENCRYPT | TPMA_SESSION_CONTINUESESSION;
    if (Esys_TRSess_SetAttributes(tpm.context(), session, attributes, 0xff) != TSS2_RC_SUCCESS)
        return std::nullopt;
    return session;
}

// Refuses a value longer than the structure's buffer rather than cutting it short, since a
// shortened value would be a different secret. An empty value is accepted and gives size 0.
bool setAuth(TPM2B_AUTH& auth, const QByteArray& value)
{
    if (value.size() > static_cast<qsizetype>(sizeof(auth.buffer)))
        return false;
    auth.size = static_cast<UINT16>(value.size());
    std::memcpy(auth.buffer, value.constData(), static_cast<size_t>(value.size()));
    return true;
}

// Both parts go into one buffer: the first call advances offset and the second continues from
// there. Only the bytes up to offset are returned, and an empty array means failure.
QByteArray marshal(const TPM2B_PUBLIC& outPublic, const TPM2B_PRIVATE& outPrivate)
{
    std::array<uint8_t, sizeof(TPM2B_PUBLIC) + sizeof(TPM2B_PRIVATE)> buffer{};
    size_t offset = 0;
    if (Tss2_MU_TPM2B_PUBLIC_Marshal(&outPublic, buffer.data(), buffer.size(), &offset) != TSS2_RC_SUCCESS ||
        Tss2_MU_TPM2B_PRIVATE_Marshal(&outPrivate, buffer.data(), buffer.size(), &offset) != TSS2_RC_SUCCESS)
        return {};
    return {reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(offset)};
}

// The counterpart of marshal, for blobs that may be damaged. On false the output structures may be
// partly filled and must not be used.
bool unmarshal(const QByteArray& blob, TPM2B_PUBLIC& outPublic, TPM2B_PRIVATE& outPrivate)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(blob.constData());
    const auto size = static_cast<size_t>(blob.size());
    size_t offset = 0;
    if (Tss2_MU_TPM2B_PUBLIC_Unmarshal(bytes, size, &offset, &outPublic) != TSS2_RC_SUCCESS ||
        Tss2_MU_TPM2B_PRIVATE_Unmarshal(bytes, size, &offset, &outPrivate) != TSS2_RC_SUCCESS)
        return false;
    // Bytes left over after the two structures mean this is not a blob that marshal made.
    if (offset != size)
        return false;
    const TPMT_PUBLIC& area = outPublic.publicArea;
    // The type is tested first because the ECC members of the unions mean something only for an
    // ECC key.
    return area.type == TPM2_ALG_ECC && area.parameters.eccDetail.curveID == TPM2_ECC_NIST_P256 &&
           area.unique.ecc.x.size == kCoordinate && area.unique.ecc.y.size == kCoordinate;
}

// --- Software side ----------------------------------------------------------------------------------

Pkey publicPoint(const uint8_t* x, const uint8_t* y)
{
    // The uncompressed point encoding: the byte 0x04, X at offsets 1 to 32, Y at 33 to 64, 65
    // bytes in all. Both inputs must have 32 readable bytes, which wrap checks beforehand.
    std::array<unsigned char, 1 + 2 * kCoordinate> encoded{};
    encoded[0] = 0x04;
    std::memcpy(encoded.data() + 1, x, kCoordinate);
    std::memcpy(encoded.data() + 1 + kCoordinate, y, kCoordinate);
    // An array rather than a literal because OSSL_PARAM takes a non-const pointer. The length 0
    // passed with it makes OpenSSL measure the string.
    char group[] = "prime256v1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()),
        OSSL_PARAM_construct_end(),
    };
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) <= 0)
        return nullptr;
    return Pkey(key);
}

// The x coordinate of the one-time key's agreement with peer.
bool agree(EVP_PKEY* own, EVP_PKEY* peer, Secret& shared)
{
    // size goes in as the capacity and comes back as the bytes written. Requiring the full 32
    // keeps this side at a fixed width, which unwrap matches by padding the TPM's answer.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    size_t size = shared.size();
    return context && EVP_PKEY_derive_init(context.get()) > 0 && EVP_PKEY_derive_set_peer(context.get(), peer) > 0 &&
           EVP_PKEY_derive(context.get(), shared.data(), &size) > 0 && size == shared.size();
}

// HKDF-SHA256 over the shared coordinate with the fixed salt and empty info: the AES-256 key.
bool deriveKey(const Secret& shared, Secret& key)
{
    // Deterministic, as it must be: wrap and unwrap both call this, and the same coordinate has to
    // give the same key. The length of the key passed in decides how many bytes are derived, 32 in
    // both callers.
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        return false;
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> context(EVP_KDF_CTX_new(kdf.get()));
    char digest[] = "SHA256";
    char salt[sizeof(kSalt)];
    std::memcpy(salt, kSalt, sizeof kSalt);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(shared.data()), shared.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof(kSalt) - 1),
        OSSL_PARAM_construct_end(),
    };
    return context && EVP_KDF_derive(context.get(), key.data(), key.size(), params) > 0;
}

// Builds nonce, cipher text and tag in one array. A 32-byte input gives 60 bytes: nonce at 0 to
// 11, text at 12 to 43, tag at 44 to 59. Empty means failure and cannot be mistaken for a box,
// which has at least 28 bytes.
QByteArray seal(const Secret& key, const QByteArray& plain)
{
    QByteArray box(kNonce + plain.size() + kTag, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(box.data());
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int final = 0;
    // The chain runs in order and stops at the first failure. The nonce must be drawn before it is
    // used, the cipher chosen before its nonce length is set, and that length set before key and
    // nonce are loaded. The tag exists only after the final step. GCM adds no padding, so the text
    // is as long as the input.
    if (RAND_bytes(out, kNonce) != 1 || !context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), out) != 1 ||
        EVP_EncryptUpdate(context.get(), out + kNonce, &written,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + kNonce + written, &final) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTag, out + kNonce + plain.size()) != 1)
        return {};
    return box;
}

// An optional rather than an empty array for failure, because a box of exactly 28 bytes validly
// holds an empty text.
std::optional<QByteArray> open(const Secret& key, const QByteArray& box)
{
    // Without this check a shorter box would make textSize negative and the reads below run past
    // its end.
    if (box.size() < kNonce + kTag)
        return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(box.constData());
    const int textSize = static_cast<int>(box.size()) - kNonce - kTag;
    QByteArray plain(textSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int final = 0;
    // DecryptUpdate writes text before anything is verified; only DecryptFinal compares the tag,
    // so the tag has to be set before it. The result counts only if the whole chain succeeds.
    const bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
                    EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), in) == 1 &&
                    EVP_DecryptUpdate(context.get(), out, &written, in + kNonce, textSize) == 1 &&
                    EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTag,
                                        const_cast<unsigned char*>(in + kNonce + textSize)) == 1 &&
                    EVP_DecryptFinal_ex(context.get(), out + written, &final) == 1;
    // The buffer may already hold decrypted but unverified text, so it is wiped and not handed
    // out.
    if (!ok) {
        OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
        return std::nullopt;
    }
    return plain;
}

} // namespace

std::optional<Wrapped> wrap(const QByteArray& tcti, const QByteArray& vaultKey, const QByteArray& authValue)
{
    Tpm tpm(tcti);
    if (!tpm.reachable())
        return std::nullopt;
    const std::optional<ESYS_TR> primary = storagePrimary(tpm);
    if (!primary)
        return std::nullopt;
    const std::optional<ESYS_TR> session = saltedSession(tpm, *primary);
    if (!session)
        return std::nullopt;

    // Unlike the primary, this key is not RESTRICTED, because the TPM refuses ECDH_ZGen on a
    // restricted key. It is no parent either, so it has no symmetric cipher. The unique field
    // stays empty: the TPM generates the key pair itself.
    TPM2B_PUBLIC templ{};
    TPMT_PUBLIC& area = templ.publicArea;
    area.type = TPM2_ALG_ECC;
    area.nameAlg = TPM2_ALG_SHA256;
    area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                            TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_DECRYPT | TPMA_OBJECT_NODA;
    area.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_NULL;
    area.parameters.eccDetail.scheme.scheme = TPM2_ALG_ECDH;
    area.parameters.eccDetail.scheme.details.ecdh.hashAlg = TPM2_ALG_SHA256;
    area.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
    area.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;

    // The auth value sits in the first parameter of the create command, the one the salted session
    // encrypts.
    TPM2B_SENSITIVE_CREATE sensitive{};
    if (!setAuth(sensitive.sensitive.userAuth, authValue))
        return std::nullopt;
    const TPM2B_DATA outsideInfo{};
    const TPML_PCR_SELECTION pcrs{};
    TPM2B_PRIVATE* outPrivate = nullptr;
    TPM2B_PUBLIC* outPublic = nullptr;
    TPM2B_CREATION_DATA* creationData = nullptr;
    TPM2B_DIGEST* creationHash = nullptr;
    TPMT_TK_CREATION* ticket = nullptr;
    // The session does two jobs here: it authorizes the use of the primary and encrypts the auth
    // value on its way in.
    const TSS2_RC rc = Esys_Create(tpm.context(), *primary, *session, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &templ,
                                   &outsideInfo, &pcrs, &outPrivate, &outPublic, &creationData, &creationHash, &ticket);
    // Wiped before the result is looked at, so the copy of the auth value goes whether or not the
    // key was created.
    OPENSSL_cleanse(&sensitive, sizeof sensitive);
    // Ownership is taken before the check below, so its early return frees whatever was allocated.
    const EsysPtr<TPM2B_PRIVATE> keptPrivate(outPrivate);
    const EsysPtr<TPM2B_PUBLIC> keptPublic(outPublic);
    Esys_Free(creationData);
    Esys_Free(creationHash);
    Esys_Free(ticket);
    if (rc != TSS2_RC_SUCCESS || !outPrivate || !outPublic)
        return std::nullopt;
    const TPMS_ECC_POINT& point = outPublic->publicArea.unique.ecc;
    // publicPoint copies exactly 32 bytes from each buffer, so a coordinate of another length is
    // refused here.
    if (point.x.size != kCoordinate || point.y.size != kCoordinate)
        return std::nullopt;

    // The one-time key: it agrees with the TPM key's public point, then goes.
    Pkey tpmPoint = publicPoint(point.x.buffer, point.y.buffer);
    // A new pair for each wrap, so wrapping the same vault key twice gives a different shared
    // secret and a different box key.
    Pkey oneTime(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!tpmPoint || !oneTime)
        return std::nullopt;
    std::array<unsigned char, 1 + 2 * kCoordinate> encoded{};
    size_t encodedSize = 0;
    // Only the 65-byte uncompressed form is accepted, because the code below takes X and Y from
    // fixed offsets. A compressed point would have 33 bytes and fail the size test.
    if (EVP_PKEY_get_octet_string_param(oneTime.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, encoded.data(),
                                        encoded.size(), &encodedSize) != 1 ||
        encodedSize != encoded.size() || encoded[0] != 0x04)
        return std::nullopt;
    Secret shared(kCoordinate);
    Secret key(32);
    if (!agree(oneTime.get(), tpmPoint.get(), shared) || !deriveKey(shared, key))
        return std::nullopt;

    // The leading 0x04 is dropped, so 64 of the 65 encoded bytes are stored. seal and marshal
    // report failure as an empty array, which is why both fields are checked before the result is
    // returned.
    Wrapped wrapped;
    wrapped.sealed = seal(key, vaultKey);
    wrapped.tpmKey = marshal(*outPublic, *outPrivate);
    wrapped.ephemeralPublicKey = QByteArray(reinterpret_cast<const char*>(encoded.data()) + 1, 2 * kCoordinate);
    if (wrapped.sealed.isEmpty() || wrapped.tpmKey.isEmpty())
        return std::nullopt;
    return wrapped;
}

Unwrapped unwrap(const QByteArray& tcti, const Wrapped& wrapped, const QByteArray& authValue)
{
    // Checked before a connection is opened, so misshapen data is reported as invalidated even on
    // a machine where no TPM answers.
    TPM2B_PUBLIC keyPublic{};
    TPM2B_PRIVATE keyPrivate{};
    if (wrapped.ephemeralPublicKey.size() != 2 * kCoordinate || !unmarshal(wrapped.tpmKey, keyPublic, keyPrivate))
        return {};
    Tpm tpm(tcti);
    if (!tpm.reachable())
        return {std::nullopt, UnwrapError::tpmUnreachable};
    // Nothing of the wrapped key has been used yet at this point, so a failure is put down to the
    // TPM and not to the data.
    const std::optional<ESYS_TR> primary = storagePrimary(tpm);
    if (!primary)
        return {std::nullopt, UnwrapError::tpmUnreachable};
    ESYS_TR keyHandle = ESYS_TR_NONE;
    // The primary's empty auth value is enough to load a child. A blob made under another TPM's
    // primary fails here, because its private part is bound to that parent.
    if (Esys_Load(tpm.context(), *primary, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &keyPrivate, &keyPublic,
                  &keyHandle) != TSS2_RC_SUCCESS)
        return {};
    tpm.keep(keyHandle);
    // This only records the value on the ESYS side. A wrong one is noticed later, when ECDH_ZGen
    // has to prove it with the session's HMAC.
    TPM2B_AUTH auth{};
    if (!setAuth(auth, authValue) || Esys_TR_SetAuth(tpm.context(), keyHandle, &auth) != TSS2_RC_SUCCESS)
        return {};
    OPENSSL_cleanse(&auth, sizeof auth);
    const std::optional<ESYS_TR> session = saltedSession(tpm, *primary);
    if (!session)
        return {};

    // The stored one-time point, X from bytes 0 to 31 and Y from 32 to 63. The size check at the
    // top guarantees that all 64 bytes are there.
    TPM2B_ECC_POINT in{};
    in.point.x.size = kCoordinate;
    in.point.y.size = kCoordinate;
    std::memcpy(in.point.x.buffer, wrapped.ephemeralPublicKey.constData(), kCoordinate);
    std::memcpy(in.point.y.buffer, wrapped.ephemeralPublicKey.constData() + kCoordinate, kCoordinate);
    TPM2B_ECC_POINT* out = nullptr;
    const TSS2_RC rc = Esys_ECDH_ZGen(tpm.context(), keyHandle, *session, ESYS_TR_NONE, ESYS_TR_NONE, &in, &out);
    // The answer carries the shared point: wipe it before it is freed.
    const auto wipeAndFree = [](TPM2B_ECC_POINT* point) {
        if (point)
            OPENSSL_cleanse(point, sizeof *point);
        Esys_Free(point);
    };
    const std::unique_ptr<TPM2B_ECC_POINT, decltype(wipeAndFree)> shared(out, wipeAndFree);
    // The upper bound protects the subtraction below: a size above 32 would wrap around and place
    // the copy outside the buffer.
    if (rc != TSS2_RC_SUCCESS || !out || out->point.x.size == 0 || out->point.x.size > kCoordinate)
        return {};

    // The x coordinate, left-padded to its full width as the software side computes it.
    Secret coordinate(kCoordinate);
    // A 31-byte answer, for example, is copied to offset 1 and byte 0 keeps its zero. Without the
    // padding the HKDF input would differ from what wrap used and the box would not open.
    std::memcpy(coordinate.data() + (kCoordinate - out->point.x.size), out->point.x.buffer, out->point.x.size);
    Secret key(32);
    if (!deriveKey(coordinate, key))
        return {};
    // A coordinate that differs from the one in wrap shows up here as a tag that does not verify,
    // since a wrong key still decrypts to something.
    std::optional<QByteArray> opened = open(key, wrapped.sealed);
    if (!opened)
        return {};
    // The error value only fills the field here; with a key present it carries no meaning.
    return {std::move(opened), UnwrapError::invalidated};
}

// Applies the same shape checks that unwrap and open make before they work on the data. A true
// result does not promise that the key will open: the auth value, the parent and the tag are not
// tested.
bool wellFormed(const Wrapped& wrapped)
{
    TPM2B_PUBLIC keyPublic{};
    TPM2B_PRIVATE keyPrivate{};
    return wrapped.ephemeralPublicKey.size() == 2 * kCoordinate && wrapped.sealed.size() >= kNonce + kTag &&
           unmarshal(wrapped.tpmKey, keyPublic, keyPrivate);
}

} // namespace ombrel::tpm
