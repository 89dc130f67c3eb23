#pragma once

#include "core/vault/entry.h"
#include "core/vault/unlock_settings.h"

#include <QByteArray>
#include <QByteArrayView>

namespace ombrel {

struct VaultEnvelope;
struct VaultPayload;

// The one reader of the vault's JSON formats: the vault file (VaultEnvelope), the sealed payload
// (VaultPayload) with its entries and settings, and an entry or settings object on its own. Built on
// simdjson's On-Demand parser, which checks UTF-8 and finds the tokens; this reader walks every value
// of the text (so it accepts exactly strict JSON, as a parsed document does, nesting bounded per
// format) and takes the members it knows straight into the records, without a document. Unknown
// members of entries, history items, settings and the payload are kept as they stand (see
// UnknownMembers); elsewhere nothing is copied that is not kept.
//
// Every text is indexed whole first, 4 bytes per token: so a text denser in tokens than any vault
// (see kMaxTokenShare) is refused with the format's message before that, which bounds the memory a
// hostile file costs to about its own size.
//
// simdjson finds the tokens with the best kernel of its library for the processor. The walk over
// them is compiled into this reader twice, for AVX2 and for simdjson's portable kernel: the first
// runs where the processor has AVX2, the second everywhere else; both are the same code, and the
// tests run both. Runs on any thread.
namespace vaultreader {

// How many bytes a text's array must have allocated after its end to be read in place (the parser
// loads whole vectors); others are first copied into a larger buffer.
inline constexpr qsizetype kPadding = 64;

// A byte array of the given size, its contents uninitialised, with kPadding spare bytes allocated
// after them: a text there is read in place.
[[nodiscard]] QByteArray paddedArray(qsizetype size);

// See VaultEnvelope::fromBytes and VaultPayload::fromBytes.
[[nodiscard]] VaultEnvelope readEnvelope(const QByteArray& bytes);
// The same, the file's array taken over: the cipher text is decoded into its storage.
[[nodiscard]] VaultEnvelope readEnvelope(QByteArray&& bytes);
// The same, without first checking the cipher text: nullopt when it proved not to be Base64 while
// decoded over the file's bytes (see VaultEnvelope::fromFileBytes).
[[nodiscard]] std::optional<VaultEnvelope> readEnvelopeOnce(QByteArray&& bytes);
// Thrown inside the readers when a cipher text decoded unchecked proved not to be Base64.
struct BufferSpent {};
// The payload's text is read partly in place: a large one may be changed meanwhile (and is restored).
[[nodiscard]] VaultPayload readPayload(QByteArray& text);
// One entry or settings object as the payload holds it: the same rules and messages.
[[nodiscard]] Entry readEntry(QByteArrayView text);
[[nodiscard]] UnlockSettings readSettings(QByteArrayView text);

// Test door: walks with the portable kernel from now on (false: the one chosen for this processor),
// so the tests run both on a machine with AVX2.
void TEST_usePortableKernel(bool portable);
[[nodiscard]] bool TEST_avx2KernelAvailable();

} // namespace vaultreader

} // namespace ombrel
