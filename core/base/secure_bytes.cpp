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

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    if (a.isEmpty())
        return true;
    return CRYPTO_memcmp(a.data(), b.data(), std::size_t(a.size())) == 0;
}

} // namespace ombrel
