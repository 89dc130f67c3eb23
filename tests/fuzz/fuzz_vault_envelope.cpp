// libFuzzer harness for the vault file reader: any bytes either read as an envelope or throw
// FormatError, and an envelope that reads is written (toBytes) as bytes that read as the same envelope.
#include "core/base/errors.h"
#include "core/vault/vault_envelope.h"
#include "tests/fuzz/fuzz_check.h"

using namespace ombrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VaultEnvelope envelope;
    try {
        envelope = VaultEnvelope::fromBytes(fuzz::paddedBytesOf(data, size));
    } catch (const FormatError&) {
        return 0;
    }
    const VaultEnvelope again = VaultEnvelope::fromBytes(envelope.toBytes());
    FUZZ_CHECK(again.kdf == envelope.kdf);
    FUZZ_CHECK(again.sealed == envelope.sealed);
    return 0;
}
