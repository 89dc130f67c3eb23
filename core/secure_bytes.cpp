#include "core/secure_bytes.h"

#include <openssl/crypto.h>
#include <sys/mman.h>

#include <cstdlib>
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
    m_data = static_cast<unsigned char*>(std::calloc(size, 1));
    if (!m_data)
        throw std::bad_alloc();
    m_size = size;
    // Best effort: without the right to lock memory the bytes are still wiped, just swappable.
    (void)mlock(m_data, m_size);
}

void SecureBytes::wipe()
{
    if (!m_data)
        return;
    OPENSSL_cleanse(m_data, m_size);
    (void)munlock(m_data, m_size);
    std::free(m_data);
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

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    if (a.isEmpty())
        return true;
    return CRYPTO_memcmp(a.data(), b.data(), std::size_t(a.size())) == 0;
}

} // namespace ombrel
