#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <cstddef>

namespace ombrel {

// A byte buffer for key material. Its memory is locked against swapping where the system allows,
// and overwritten with zeros whenever the buffer is replaced, wiped or destroyed. Copies are deep
// (each copy is wiped on its own). Comparison runs in constant time for equal lengths.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t size); // zero-filled
    explicit SecureBytes(QByteArrayView bytes);
    SecureBytes(const SecureBytes& other);
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(const SecureBytes& other);
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    ~SecureBytes();

    // The UTF-8 form of a text, encoded straight into locked memory (for passwords and PINs).
    [[nodiscard]] static SecureBytes utf8Of(QStringView text);

    // Overwrites the bytes with zeros and releases them; the buffer is empty afterwards.
    void wipe();

    [[nodiscard]] unsigned char* data() { return m_data; }
    [[nodiscard]] const unsigned char* data() const { return m_data; }
    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool isEmpty() const { return m_size == 0; }
    [[nodiscard]] QByteArrayView view() const { return {reinterpret_cast<const char*>(m_data), qsizetype(m_size)}; }

    // Constant-time comparison of the contents (lengths are compared first and are not secret).
    [[nodiscard]] bool equals(QByteArrayView other) const;
    [[nodiscard]] bool operator==(const SecureBytes& other) const { return equals(other.view()); }

    // An ordinary copy, for handing the bytes to an API that needs a QByteArray. The caller owns
    // wiping it (see wipeByteArray).
    [[nodiscard]] QByteArray toByteArray() const { return QByteArray(view().data(), view().size()); }

private:
    void allocate(std::size_t size);

    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

// Overwrites a QByteArray's bytes with zeros (detaching first would copy, so it writes in place).
void wipeByteArray(QByteArray& bytes);

// Overwrites the stack below the caller's frame with zeros: the locals that finished calls left
// there (a hash function's output buffer holding a derived key, say). Call it right after the calls
// that handled a secret, on the thread that ran them.
void wipeStackBelow();

// Overwrites the calling thread's vector registers (xmm/ymm/zmm) with zeros. Copying and converting
// text leaves its last bytes there, and a later register save to the stack (the dynamic linker's
// lazy binding saves them all) would write them back into memory.
void wipeVectorRegisters();

// Constant-time equality of two byte strings of equal length; false when the lengths differ.
[[nodiscard]] bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

} // namespace ombrel
