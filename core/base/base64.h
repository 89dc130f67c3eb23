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

} // namespace ombrel
