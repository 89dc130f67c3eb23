#pragma once

#include "core/base/secure_bytes.h"

#include <QByteArrayView>

#include <cstddef>

namespace ombrel {

// HKDF-SHA256 (RFC 5869): extract with salt, expand with info to length bytes (at most 8160).
// Throws ombrel::Error when OpenSSL fails. Safe to call from any thread.
[[nodiscard]] SecureBytes hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info,
                                     std::size_t length);

} // namespace ombrel
