// libFuzzer harness for the payload reader: any text either reads as a payload or throws FormatError,
// exactly as a parsed document of the whole text reads (same payload or same message), and a payload
// that reads, written out by its writer, reads as the same entries, settings and unknown members.
#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/base/local_time.h"
#include "core/vault/vault_payload.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/payload_document.h"

#include <cstdlib>
#include <optional>
#include <string>

using namespace ombrel;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Times are written as local time without a zone: in UTC every instant has exactly one such text,
    // so the round trip below holds for all of them.
    setenv("TZ", "UTC", 1);
    resetLocalTimeCache();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = fuzz::paddedBytesOf(data, size);
    std::optional<VaultPayload> expected;
    std::string expectedError;
    try {
        expected = test::payloadFromDocument(text);
    } catch (const FormatError& error) {
        expectedError = error.what();
    }
    VaultPayload payload;
    try {
        payload = VaultPayload::fromBytes(text);
    } catch (const FormatError& error) {
        FUZZ_CHECK(!expected && error.what() == expectedError);
        return 0;
    }
    FUZZ_CHECK(expected && expected->settings.toJson() == payload.settings.toJson() &&
               test::sameEntries(expected->entries, payload.entries));
    const VaultPayload again = VaultPayload::fromBytes(payload.toBytes(0));
    FUZZ_CHECK(again.settings == payload.settings);
    FUZZ_CHECK(again.entries == payload.entries);
    FUZZ_CHECK(again.unknown == payload.unknown);
    return 0;
}
