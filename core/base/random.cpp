#include "core/base/random.h"

#include "core/base/errors.h"

#include <openssl/rand.h>

#include <cstring>
#include <limits>

namespace ombrel {

QByteArray randomBytes(qsizetype n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(n)) != 1)
        throw Error("Secure random source failed");
    return bytes;
}

quint32 randomBelow(quint32 bound)
{
    Q_ASSERT(bound >= 1);
    // Accept only draws below the largest multiple of bound, so every residue is equally likely.
    const quint32 limit = std::numeric_limits<quint32>::max() - std::numeric_limits<quint32>::max() % bound;
    for (;;) {
        quint32 value = 0;
        const QByteArray raw = randomBytes(sizeof value);
        std::memcpy(&value, raw.constData(), sizeof value);
        if (value < limit)
            return value % bound;
    }
}

} // namespace ombrel
