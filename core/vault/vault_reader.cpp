/*
 * Passes each read of vault JSON to one of two builds of the same reader, picked anew on every
 * call from a cached processor check and a test switch. It parses nothing itself; the only other
 * work is allocating padded arrays and turning a spent buffer into nullopt.
 */
#include "core/vault/vault_reader.h"

#include "core/vault/vault_envelope.h"
#include "core/vault/vault_payload.h"

#define SIMDJSON_BUILTIN_IMPLEMENTATION fallback // as vault_reader_portable.cpp
#include <simdjson.h>

#include <atomic>
#include <cstring>

namespace ombrel::vaultreader {

// The readers of the kernels (vault_reader_kernel.h, compiled once per kernel).
#define OMBREL_KERNEL_READERS                                                                                          \
    VaultEnvelope readEnvelope(const QByteArray& bytes, QByteArray* buffer, bool spend);                               \
    VaultPayload readPayload(QByteArray& text);                                                                        \
    Entry readEntry(QByteArrayView text);                                                                              \
    UnlockSettings readSettings(QByteArrayView text);
namespace fallback {
OMBREL_KERNEL_READERS
}
#if defined(__x86_64__)
namespace haswell {
OMBREL_KERNEL_READERS
}
#endif
#undef OMBREL_KERNEL_READERS

namespace {

bool avx2Available()
{
#if defined(__x86_64__)
    // Checked once, on first use; the lookup gives null when the library was built without this
    // kernel.
    static const bool supported = [] {
        const simdjson::implementation* kernel = simdjson::get_available_implementations()["haswell"];
        return kernel && kernel->supported_by_runtime_system();
    }();
    return supported;
#else
    return false;
#endif
}

// Relaxed order is enough, as the flag guards no other data.
std::atomic<bool> forcePortable{false};

// The switch can only turn AVX2 off, so no setting runs it on a processor that lacks it.
bool useAvx2()
{
    return avx2Available() && !forcePortable.load(std::memory_order_relaxed);
}

} // namespace

#if defined(__x86_64__)
#define OMBREL_DISPATCH(call) (useAvx2() ? haswell::call : fallback::call)
#else
#define OMBREL_DISPATCH(call) fallback::call
#endif

QByteArray paddedArray(qsizetype size)
{
    // For size 100, 164 bytes are allocated and bytes 100 to 163 become blanks. The reader looks
    // at the byte after a token, and a blank there ends a number.
    QByteArray bytes(size + kPadding, Qt::Uninitialized);
    std::memset(bytes.data() + size, ' ', std::size_t(kPadding));
    // Shrinking an array keeps its allocation, so the padding stays behind the text.
    bytes.resize(size);
    return bytes;
}

VaultEnvelope readEnvelope(const QByteArray& bytes)
{
    return OMBREL_DISPATCH(readEnvelope(bytes, nullptr, false));
}

VaultEnvelope readEnvelope(QByteArray&& bytes)
{
    // The array is passed both as text and as storage to decode into; the cipher text is checked
    // first, so a failed cut leaves the file intact for a full read.
    return OMBREL_DISPATCH(readEnvelope(bytes, &bytes, false));
}

std::optional<VaultEnvelope> readEnvelopeOnce(QByteArray&& bytes)
{
    try {
        return OMBREL_DISPATCH(readEnvelope(bytes, &bytes, true));
    } catch (const BufferSpent&) {
        // Only a spent buffer ends here; format errors still reach the caller. The array's
        // contents are no longer the file's.
        return std::nullopt;
    }
}

VaultPayload readPayload(QByteArray& text)
{
    return OMBREL_DISPATCH(readPayload(text));
}

Entry readEntry(QByteArrayView text)
{
    return OMBREL_DISPATCH(readEntry(text));
}

UnlockSettings readSettings(QByteArrayView text)
{
    return OMBREL_DISPATCH(readSettings(text));
}

void TEST_usePortableKernel(bool portable)
{
    forcePortable.store(portable, std::memory_order_relaxed);
}

bool TEST_avx2KernelAvailable()
{
    return avx2Available();
}

} // namespace ombrel::vaultreader
