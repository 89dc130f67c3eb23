#include "core/base/base64.h"

namespace ombrel {

std::string encodeBase64(const QByteArray& bytes)
{
    const QByteArray encoded = bytes.toBase64();
    return std::string(encoded.constData(), std::size_t(encoded.size()));
}

std::optional<QByteArray> decodeBase64(const std::string& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                                 QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

} // namespace ombrel
