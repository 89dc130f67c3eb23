#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace ombrel {

// n bytes from the system's cryptographically secure random source (OpenSSL RAND_bytes), each
// uniform over 0..255. Throws ombrel::Error if the source fails; it never falls back to a weaker one.
[[nodiscard]] QByteArray randomBytes(qsizetype n);

// A uniform integer in [0, bound) from randomBytes, by rejection sampling (no modulo bias).
// bound must be at least 1.
[[nodiscard]] quint32 randomBelow(quint32 bound);

} // namespace ombrel
