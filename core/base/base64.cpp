#include "core/base/base64.h"

#include <array>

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

namespace {

// The value of each Base64 character; 0xFF for every other byte.
constexpr std::array<unsigned char, 256> kDecode = [] {
    std::array<unsigned char, 256> table{};
    table.fill(0xFF);
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}();

} // namespace

std::optional<QByteArray> decodeBase64(QByteArrayView text)
{
    // A vault's cipher text is megabytes of Base64: decoded four characters at a time. Accepted are
    // whole groups of four characters of the alphabet, the last group ending in one or two "=";
    // bits left over after the last whole byte are dropped.
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return std::nullopt;
    const qsizetype padding = size == 0 ? 0 : in[size - 1] != '=' ? 0 : in[size - 2] == '=' ? 2 : 1;
    const qsizetype body = size - padding;
    QByteArray out(body * 6 / 8, Qt::Uninitialized);
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    unsigned invalid = 0;
    qsizetype i = 0;
    for (; i + 4 <= body; i += 4) {
        const unsigned a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]], d = kDecode[in[i + 3]];
        invalid |= a | b | c | d;
        const unsigned group = (a << 18) | (b << 12) | (c << 6) | d;
        *to++ = static_cast<unsigned char>(group >> 16);
        *to++ = static_cast<unsigned char>(group >> 8);
        *to++ = static_cast<unsigned char>(group);
    }
    if (body - i >= 2) {
        const unsigned a = kDecode[in[i]], b = kDecode[in[i + 1]];
        const unsigned c = body - i == 3 ? kDecode[in[i + 2]] : 0;
        invalid |= a | b | c;
        *to++ = static_cast<unsigned char>((a << 2) | ((b & 0x3F) >> 4));
        if (body - i == 3)
            *to++ = static_cast<unsigned char>(((b & 0xF) << 4) | ((c & 0x3F) >> 2));
    }
    // Every valid value is below 64; 0xFF sets the high bits.
    if (invalid & 0xC0)
        return std::nullopt;
    return out;
}

} // namespace ombrel
