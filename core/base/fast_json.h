#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <string_view>

namespace ombrel::fastjson {

// Helpers for the vault's fast readers (simdjson On-Demand, see fast_json_simd.h). A fast reader
// returns a result only when it is sure a parsed document of the text gives the same one; for
// anything unusual it gives up and the caller reads the text the strict, slower way. So the helpers
// below accept less than JSON does, never more.

// Whether the fast readers may run: the parser's AVX2 kernel needs the processor's support.
[[nodiscard]] bool available();

// How many readable bytes the parser needs after a text's end (it loads whole vectors). A text whose
// byte array has that many spare bytes allocated is parsed where it is; any other is first copied
// into a larger buffer, which for a vault file or payload of megabytes costs more than parsing it.
inline constexpr qsizetype kPadding = 64;

// A byte array of the given size, its contents uninitialised, allocated with kPadding spare bytes
// after them (set to blanks): the fast readers parse it in place.
[[nodiscard]] QByteArray paddedArray(qsizetype size);

// Whether the text is worth a fast read. The parser keeps 4 bytes for every token of the text, so a
// text made of tiny values ("0,0,0,...") would cost 4 times its size: such texts, which no vault
// holds, are left to the strict reader, which needs far less.
[[nodiscard]] bool fewTokens(QByteArrayView text);

// The contents of a string token (its raw text between the quotes, escapes and all) decoded to
// UTF-16. The parser has already checked the whole text's UTF-8 and that no control character
// stands unescaped; this checks the escapes: nothing for an unknown escape, a short \u, or a
// surrogate that is not one of a pair. A text that begins with U+FEFF keeps it.
[[nodiscard]] std::optional<QString> decodeString(std::string_view raw);

// The contents of a string token as it stands when it has no escapes; nothing when it has any.
[[nodiscard]] std::optional<std::string_view> plainString(std::string_view raw);

// A raw string token ("..." plus any blanks up to the next token) without its quotes; nothing when
// the token is not a string.
[[nodiscard]] std::optional<std::string_view> stringContents(std::string_view token);

// A number token that is a plain integer of at most 18 digits (so it fits qint64 whatever the
// digits); nothing for anything else, which the strict reader then judges.
[[nodiscard]] std::optional<qint64> smallInteger(std::string_view token);

// A token without the blanks that follow it.
[[nodiscard]] std::string_view trimmed(std::string_view token);

} // namespace ombrel::fastjson
