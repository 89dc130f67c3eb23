#include "core/vault/crypto.h"

#include "core/base/errors.h"
#include "core/base/random.h"
#include "core/base/worker.h"
#include "core/vault/vault_reader.h"

#include <argon2.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace ombrel {

namespace {

// libargon2's working memory comes from our own mapping, aligned to 2 MiB and marked for transparent
// huge pages, then populated in one call (libsodium's gets the same from base/large_blocks.cpp).
// Fresh 4 KiB pages cost a fault each on first write, which on virtual machines takes longer than the
// hashing itself; huge pages cut the derivation time roughly in half. libargon2 wipes the memory
// before handing it back.
constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t pageRounded(std::size_t bytes)
{
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

int allocateArgonMemory(uint8_t** memory, size_t bytes)
{
    const std::size_t length = pageRounded(bytes);
    const std::size_t mapped = length + kHugePage;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return ARGON2_MEMORY_ALLOCATION_ERROR;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t(kHugePage) - 1);
    // Give back the slack before and after the aligned block, so freeing needs only the block.
    if (aligned > start)
        munmap(raw, aligned - start);
    const std::uintptr_t end = start + mapped;
    if (end > aligned + length)
        munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    auto* block = reinterpret_cast<void*>(aligned);
    (void)madvise(block, length, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    (void)madvise(block, length, MADV_POPULATE_WRITE);
#endif
    *memory = static_cast<uint8_t*>(block);
    return ARGON2_OK;
}

void freeArgonMemory(uint8_t* memory, size_t bytes)
{
    munmap(memory, pageRounded(bytes));
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

const EVP_CIPHER* aes256Gcm()
{
    // Fetched once and shared by every call (the fetch is the costly part of a small seal).
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher)
        throw Error("AES-256-GCM is not available");
    return cipher;
}

CipherContext newContext()
{
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throw Error("Out of memory");
    return context;
}

// Encrypts out.size() bytes at plaintext into out, which may be the plain text's own buffer (AES-GCM
// encrypts in place). out is wiped on failure.
Sealed sealInto(const SecureBytes& key, QByteArrayView nonce, const char* plaintext, QByteArray out)
{
    Sealed sealed;
    sealed.cipherText = std::move(out);
    auto* text = reinterpret_cast<unsigned char*>(sealed.cipherText.data());
    if (key.size() != VaultCrypto::kKeyBytes || nonce.size() != Sealed::kNonceBytes) {
        wipeByteArray(sealed.cipherText);
        throw Error("Bad key or nonce size");
    }
    sealed.nonce = nonce.toByteArray();
    sealed.mac.resize(Sealed::kTagBytes);
    CipherContext context = newContext();
    int length = 0;
    bool ok = EVP_EncryptInit_ex2(context.get(), aes256Gcm(), key.data(),
                                  reinterpret_cast<const unsigned char*>(sealed.nonce.constData()), nullptr) == 1;
    ok = ok && EVP_EncryptUpdate(context.get(), text, &length, reinterpret_cast<const unsigned char*>(plaintext),
                                 int(sealed.cipherText.size())) == 1;
    int finalLength = 0;
    ok = ok && EVP_EncryptFinal_ex(context.get(), text + length, &finalLength) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(Sealed::kTagBytes), sealed.mac.data()) == 1;
    if (!ok) {
        wipeByteArray(sealed.cipherText);
        throw Error("Encryption failed");
    }
    return sealed;
}

} // namespace

namespace crypto_detail {

SecureBytes argon2id(QByteArrayView password, QByteArrayView salt, QByteArrayView secret, QByteArrayView associatedData,
                     quint32 iterations, quint32 memoryKiB, quint32 lanes, std::size_t tagBytes)
{
    const auto bytes = [](QByteArrayView view) { return reinterpret_cast<uint8_t*>(const_cast<char*>(view.data())); };
    SecureBytes tag(tagBytes);
    argon2_context context{};
    context.out = tag.data();
    context.outlen = uint32_t(tag.size());
    // libargon2 writes to none of these inputs (no clear flags are set).
    context.pwd = bytes(password);
    context.pwdlen = uint32_t(password.size());
    context.salt = bytes(salt);
    context.saltlen = uint32_t(salt.size());
    context.secret = secret.isEmpty() ? nullptr : bytes(secret);
    context.secretlen = uint32_t(secret.size());
    context.ad = associatedData.isEmpty() ? nullptr : bytes(associatedData);
    context.adlen = uint32_t(associatedData.size());
    context.t_cost = iterations;
    context.m_cost = memoryKiB;
    context.lanes = lanes;
    context.threads = lanes;
    context.version = ARGON2_VERSION_13;
    context.allocate_cbk = allocateArgonMemory;
    context.free_cbk = freeArgonMemory;
    context.flags = ARGON2_DEFAULT_FLAGS;
    const int result = argon2id_ctx(&context);
    if (result != ARGON2_OK)
        throw Error(std::string("Key derivation failed: ") + argon2_error_message(result));
    return tag;
}

Sealed sealWithNonce(const SecureBytes& key, QByteArrayView nonce, QByteArrayView plaintext)
{
    return sealInto(key, nonce, plaintext.data(), QByteArray(plaintext.size(), Qt::Uninitialized));
}

Sealed sealWithNonce(const SecureBytes& key, QByteArrayView nonce, QByteArray&& plaintext)
{
    // The cipher text is written over the plain text in its own buffer: no second buffer as large as
    // the payload, and no plain text left behind to wipe. data() makes the buffer this one's alone.
    const char* text = plaintext.data();
    return sealInto(key, nonce, text, std::move(plaintext));
}

} // namespace crypto_detail

SecureBytes VaultCrypto::deriveKeyNow(QByteArrayView passwordUtf8, const KdfParams& params)
{
    params.checkBounds();
#ifdef __GLIBC__
    // The derivation's memory (64 MiB for every vault we write) comes fresh from the kernel. First
    // the heap gives back what it holds freed (the file's bytes just read, for one), so the process's
    // peak is the derivation and what is in use, not also what was.
    malloc_trim(0);
#endif
    // One lane with a 16-byte salt is every vault this program writes: libsodium computes it with
    // vectorised code, about twice as fast as libargon2's portable build. Other files (more lanes,
    // other salt lengths, which libsodium does not take) go through libargon2.
    if (params.parallelism == 1 && params.salt.size() == qsizetype(crypto_pwhash_SALTBYTES) &&
        std::size_t(params.memoryKiB) * 1024 >= crypto_pwhash_MEMLIMIT_MIN && sodium_init() >= 0) {
        SecureBytes key(kKeyBytes);
        if (crypto_pwhash(key.data(), key.size(), passwordUtf8.data(), quint64(passwordUtf8.size()),
                          reinterpret_cast<const unsigned char*>(params.salt.constData()), quint64(params.iterations),
                          std::size_t(params.memoryKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
            throw Error("Key derivation failed: out of memory");
        wipeStackBelow();
        return key;
    }
    SecureBytes key = crypto_detail::argon2id(passwordUtf8, params.salt, {}, {}, quint32(params.iterations),
                                              quint32(params.memoryKiB), quint32(params.parallelism), kKeyBytes);
    wipeStackBelow();
    return key;
}

SecureBytes VaultCrypto::deriveKeyNow(const QString& password, const KdfParams& params)
{
    const SecureBytes utf8 = SecureBytes::utf8Of(password);
    return deriveKeyNow(utf8.view(), params);
}

QCoro::Task<SecureBytes> VaultCrypto::deriveKey(QString password, KdfParams params)
{
    params.checkBounds();
    auto work = [password, params] { return deriveKeyNow(password, params); };
    SecureBytes key = co_await runOnWorker(std::move(work));
    co_return key;
}

Sealed VaultCrypto::seal(const SecureBytes& key, QByteArrayView plaintext)
{
    return crypto_detail::sealWithNonce(key, randomBytes(Sealed::kNonceBytes), plaintext);
}

Sealed VaultCrypto::sealInPlace(const SecureBytes& key, QByteArray&& plaintext)
{
    return crypto_detail::sealWithNonce(key, randomBytes(Sealed::kNonceBytes), std::move(plaintext));
}

namespace {

// AES-256-GCM decryption of size bytes from in to out (which may be in itself); wipes out and throws
// WrongPasswordException when the tag does not verify.
void decrypt(const SecureBytes& key, const Sealed& sealed, const char* in, qsizetype size, char* out)
{
    CipherContext context = newContext();
    int length = 0;
    bool ok = EVP_DecryptInit_ex2(context.get(), aes256Gcm(), key.data(),
                                  reinterpret_cast<const unsigned char*>(sealed.nonce.constData()), nullptr) == 1;
    ok = ok && EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out), &length,
                                 reinterpret_cast<const unsigned char*>(in), int(size)) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(Sealed::kTagBytes),
                                   const_cast<char*>(sealed.mac.constData())) == 1;
    if (!ok)
        throw Error("Decryption failed");
    int finalLength = 0;
    if (EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out) + length, &finalLength) != 1) {
        sodium_memzero(out, std::size_t(size));
        throw WrongPasswordException();
    }
}

void requireShape(const SecureBytes& key, const Sealed& sealed)
{
    if (key.size() != VaultCrypto::kKeyBytes || sealed.nonce.size() != Sealed::kNonceBytes ||
        sealed.mac.size() != Sealed::kTagBytes)
        throw WrongPasswordException();
}

} // namespace

QByteArray VaultCrypto::open(const SecureBytes& key, const Sealed& sealed)
{
    requireShape(key, sealed);
    // Allocated so that the payload reader parses the text in place, not in a copy of it.
    QByteArray plaintext = vaultreader::paddedArray(sealed.cipherText.size());
    decrypt(key, sealed, sealed.cipherText.constData(), sealed.cipherText.size(), plaintext.data());
    return plaintext;
}

QByteArray VaultCrypto::openInPlace(const SecureBytes& key, Sealed&& sealed)
{
    QByteArray& text = sealed.cipherText;
    if (!text.isDetached() || text.capacity() < text.size() + vaultreader::kPadding)
        return open(key, sealed);
    requireShape(key, sealed);
    decrypt(key, sealed, text.constData(), text.size(), text.data());
    return std::exchange(text, QByteArray());
}

} // namespace ombrel
