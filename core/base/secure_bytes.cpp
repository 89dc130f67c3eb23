#include "core/base/secure_bytes.h"

#include <QStringEncoder>

#include <openssl/crypto.h>
#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

namespace ombrel {

SecureBytes::SecureBytes(std::size_t size)
{
    allocate(size);
}

SecureBytes::SecureBytes(QByteArrayView bytes)
{
    allocate(std::size_t(bytes.size()));
    if (m_size > 0)
        std::memcpy(m_data, bytes.data(), m_size);
}

SecureBytes SecureBytes::utf8Of(QStringView text)
{
    QStringEncoder encoder(QStringEncoder::Utf8);
    SecureBytes buffer(std::size_t(encoder.requiredSpace(text.size())));
    char* end = encoder.appendToBuffer(reinterpret_cast<char*>(buffer.data()), text);
    return SecureBytes(
        QByteArrayView(reinterpret_cast<const char*>(buffer.data()), end - reinterpret_cast<char*>(buffer.data())));
}

SecureBytes::SecureBytes(const SecureBytes& other) : SecureBytes(other.view()) {}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

SecureBytes& SecureBytes::operator=(const SecureBytes& other)
{
    if (this != &other) {
        SecureBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept
{
    if (this != &other) {
        wipe();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecureBytes::~SecureBytes()
{
    wipe();
}

void SecureBytes::allocate(std::size_t size)
{
    if (size == 0)
        return;
    // Pages of their own, between guard pages: locking and unlocking one buffer never touches the
    // pages of another (mlock works per page, so buffers sharing a page would unlock each other).
    // Locking is best effort: without the right to lock memory the bytes are still wiped, just
    // swappable.
    static const bool ready = sodium_init() >= 0;
    m_data = ready ? static_cast<unsigned char*>(sodium_malloc(size)) : nullptr;
    if (!m_data)
        throw std::bad_alloc();
    std::memset(m_data, 0, size);
    m_size = size;
}

void SecureBytes::wipe()
{
    if (!m_data)
        return;
    // sodium_free wipes the whole region before unlocking and unmapping it.
    sodium_free(m_data);
    m_data = nullptr;
    m_size = 0;
}

bool SecureBytes::equals(QByteArrayView other) const
{
    return constantTimeEquals(view(), other);
}

void wipeByteArray(QByteArray& bytes)
{
    if (!bytes.isEmpty() && !bytes.isDetached()) {
        // Shared data: other owners still need it, so only drop our reference.
        bytes.clear();
        return;
    }
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

// 64 KiB reaches past the deepest frames of the key derivation and the cipher, which keep their
// blocks and hash states well within 16 KiB.
[[gnu::noinline]] void wipeStackBelow()
{
    unsigned char stack[64 * 1024];
    sodium_memzero(stack, sizeof stack);
    // The barrier keeps the compiler from dropping the write to an array nobody reads.
    asm volatile("" : : "r"(stack) : "memory");
}

#if defined(__x86_64__)
namespace {

// Registers 16 to 31 exist only with AVX-512, where glibc's string functions prefer them.
[[gnu::noinline, gnu::target("avx512f")]] void wipeUpperVectorRegisters()
{
    asm volatile("vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
                 "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
                 "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
                 "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
                 "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
                 "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
                 "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
                 "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31"
                 :
                 :
                 : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26",
                   "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}

// vzeroall clears registers 0 to 15 whole (ymm, and zmm in 64-bit mode).
[[gnu::noinline, gnu::target("avx")]] void wipeAvxRegisters()
{
    asm volatile("vzeroall"
                 :
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
                   "xmm12", "xmm13", "xmm14", "xmm15");
}

[[gnu::noinline]] void wipeSseRegisters()
{
    asm volatile("pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
                 "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
                 "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\t"
                 "pxor %%xmm11, %%xmm11\n\tpxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\t"
                 "pxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
                 :
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
                   "xmm12", "xmm13", "xmm14", "xmm15");
}

} // namespace
#endif

void wipeVectorRegisters()
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) {
        wipeUpperVectorRegisters();
    }
    if (__builtin_cpu_supports("avx")) {
        wipeAvxRegisters();
    } else {
        wipeSseRegisters();
    }
#endif
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    if (a.isEmpty())
        return true;
    return CRYPTO_memcmp(a.data(), b.data(), std::size_t(a.size())) == 0;
}

} // namespace ombrel
