// libFuzzer harness for the channel's decoders: any input either decodes or throws CodecError (no
// crash, no read outside the input, no runaway allocation or recursion), and whatever decodes
// re-encodes to bytes that decode to the same thing. Those bytes are the one encoding of the value
// (the input itself need not be: a small integer may come as 64 bits, map members in any order), so
// they re-encode identically.
#include "channel/codec.h"
#include "tests/fuzz/fuzz_check.h"

using namespace ombrel::channel;

namespace {

template <typename T, typename Decode, typename Encode>
void check(QByteArrayView bytes, Decode decodeFn, Encode encodeFn)
{
    T decoded;
    try {
        decoded = decodeFn(bytes);
    } catch (const CodecError&) {
        return;
    }
    const QByteArray encoded = encodeFn(decoded);
    const T again = decodeFn(encoded);
    FUZZ_CHECK(again == decoded);
    FUZZ_CHECK(encodeFn(again) == encoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes = ombrel::fuzz::bytesOf(data, size);
    check<Value>(bytes, &decode, &encode);
    check<MethodCall>(bytes, &decodeCall, &encodeCall);
    check<Reply>(bytes, &decodeReply, &encodeReply);
    return 0;
}
