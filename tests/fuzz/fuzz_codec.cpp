// libFuzzer harness for the channel's decoders: any input either decodes or throws CodecError (no
// crash, no read outside the input, no runaway allocation or recursion), and whatever decodes
// re-encodes to bytes that decode to the same thing.
#include "channel/codec.h"

#include <cstddef>
#include <cstdint>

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
    const QByteArray again = encodeFn(decoded);
    if (!(decodeFn(again) == decoded))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    check<Value>(bytes, &decode, &encode);
    check<MethodCall>(bytes, &decodeCall, &encodeCall);
    check<Reply>(bytes, &decodeReply, &encodeReply);
    return 0;
}
