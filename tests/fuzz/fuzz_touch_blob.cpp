// libFuzzer harness for the Touch ID blob reader: any bytes either read as a blob or throw
// FormatError, and a blob that reads is written (touchBlobToBytes) as bytes that read as the same blob.
#include "core/base/errors.h"
#include "core/vault/vault_store.h"
#include "tests/fuzz/fuzz_check.h"

using namespace ombrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TouchBlob blob;
    try {
        blob = VaultStore::touchBlobFromBytes(fuzz::bytesOf(data, size));
    } catch (const FormatError&) {
        return 0;
    }
    FUZZ_CHECK(VaultStore::touchBlobFromBytes(VaultStore::touchBlobToBytes(blob)) == blob);
    return 0;
}
