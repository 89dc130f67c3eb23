#include "core/base/base64.h"

namespace ombrel {

std::string encodeBase64(const QByteArray& bytes)
{
    const QByteArray encoded = bytes.toBase64();
    return std::string(encoded.constData(), std::size_t(encoded.size()));
}

std::optional<QByteArray> decodeBase64(const std::string& text)
{
    return decodeBase64(QByteArrayView(text.data(), qsizetype(text.size())));
}

std::optional<QByteArray> decodeBase64(QByteArrayView text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    // Decoded straight from the caller's bytes: no copy of a cipher text of many megabytes.
    auto result = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), text.size()),
                                                 QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

} // namespace ombrel
