#pragma once

#include "core/vault/vault_envelope.h"

namespace ombrel::test {

// Cheap key-derivation parameters for tests where derivation is not the point.
inline KdfParams cheapKdf()
{
    KdfParams params = KdfParams::generate();
    params.memoryKiB = 64;
    params.iterations = 1;
    return params;
}

} // namespace ombrel::test
