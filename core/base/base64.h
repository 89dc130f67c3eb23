#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string>

namespace ombrel {

// Standard Base64 with "=" padding and no line breaks (RFC 4648 section 4).
[[nodiscard]] std::string encodeBase64(const QByteArray& bytes);

// Decodes standard padded Base64; nothing for any other text (wrong alphabet, length or padding).
[[nodiscard]] std::optional<QByteArray> decodeBase64(const std::string& text);
[[nodiscard]] std::optional<QByteArray> decodeBase64(QByteArrayView text);

// Whether text is standard padded Base64, as decodeBase64 accepts it; allocates nothing.
[[nodiscard]] bool isBase64(QByteArrayView text);

// Decodes standard padded Base64 of size characters at text into to, which may be text itself or
// any place before it in the same buffer (the bytes are written behind the characters still to be
// read); returns the number of bytes, nothing for a text decodeBase64 refuses. Allocates nothing.
// The characters are overwritten whatever the outcome.
[[nodiscard]] std::optional<qsizetype> decodeBase64InPlace(char* text, qsizetype size, char* to);

} // namespace ombrel
