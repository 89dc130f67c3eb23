#pragma once

// What the harnesses share: the input as bytes, and a check that ends the run when a property of a
// reader does not hold. abort() is reported by libFuzzer like a crash, with the input that caused it.

#include "core/vault/vault_reader.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

namespace ombrel::fuzz {

inline QByteArrayView bytesOf(const uint8_t* data, size_t size)
{
    return QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input in an array with spare bytes after it, as the vault file and the decrypted payload are
// given to their readers, which then parse it in place.
inline QByteArray paddedBytesOf(const uint8_t* data, size_t size)
{
    QByteArray bytes = vaultreader::paddedArray(qsizetype(size));
    if (size > 0)
        std::memcpy(bytes.data(), data, size);
    return bytes;
}

} // namespace ombrel::fuzz
