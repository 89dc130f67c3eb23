#include "core/base/fast_json_simd.h"

#include "core/base/json_text.h"

#include "core/vault/entry.h"

#include <QStringDecoder>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <string>

namespace ombrel::fastjson {

namespace {

#define OMBREL_STRINGIFY2(x) #x
#define OMBREL_STRINGIFY(x) OMBREL_STRINGIFY2(x)

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<char32_t> hex4(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size())
        return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hexValue(text[at + i]);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + char32_t(digit);
    }
    return value;
}

QString fromUtf8(std::string_view utf8)
{
    return toQString(utf8);
}

} // namespace

bool available()
{
    static const bool supported = [] {
        const simdjson::implementation* kernel =
            simdjson::get_available_implementations()[OMBREL_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION)];
        return kernel && kernel->supported_by_runtime_system();
    }();
    return supported;
}

QByteArray paddedArray(qsizetype size)
{
    QByteArray bytes(size + kPadding, Qt::Uninitialized);
    std::memset(bytes.data() + size, ' ', std::size_t(kPadding));
    // Shrinking an array keeps its allocation, so the blanks stay behind the text.
    bytes.resize(size);
    return bytes;
}

bool fewTokens(QByteArrayView text)
{
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = std::size_t(text.size());
    std::size_t count = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Each match subtracts -1 from its byte's counter; the counters are summed before they can wrap.
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i colon = _mm_set1_epi8(':');
    const __m128i bracket = _mm_set1_epi8('[');
    const __m128i brace = _mm_set1_epi8('{');
    while (i + 16 <= size) {
        __m128i counters = _mm_setzero_si128();
        for (int round = 0; round < 255 && i + 16 <= size; ++round, i += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i hits =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, comma), _mm_cmpeq_epi8(block, colon)),
                             _mm_or_si128(_mm_cmpeq_epi8(block, bracket), _mm_cmpeq_epi8(block, brace)));
            counters = _mm_sub_epi8(counters, hits);
        }
        const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        count += std::size_t(_mm_cvtsi128_si64(sums)) + std::size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; i < size; ++i)
        count += data[i] == ',' || data[i] == ':' || data[i] == '[' || data[i] == '{';
    return count <= size / 8;
}

std::optional<std::string_view> stringContents(std::string_view token)
{
    token = trimmed(token);
    if (token.size() < 2 || token.front() != '"' || token.back() != '"')
        return std::nullopt;
    return token.substr(1, token.size() - 2);
}

std::optional<std::string_view> plainString(std::string_view raw)
{
    if (raw.find('\\') != std::string_view::npos)
        return std::nullopt;
    return raw;
}

std::optional<QString> decodeString(std::string_view raw)
{
    std::size_t escape = raw.find('\\');
    if (escape == std::string_view::npos)
        return fromUtf8(raw);
    std::string out;
    out.reserve(raw.size());
    std::size_t from = 0;
    while (escape != std::string_view::npos) {
        out.append(raw.substr(from, escape - from));
        if (escape + 1 >= raw.size())
            return std::nullopt;
        const char kind = raw[escape + 1];
        std::size_t next = escape + 2;
        switch (kind) {
        case '"':
        case '\\':
        case '/':
            out.push_back(kind);
            break;
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'u': {
            auto unit = hex4(raw, escape + 2);
            if (!unit)
                return std::nullopt;
            next = escape + 6;
            char32_t codePoint = *unit;
            if (codePoint >= 0xDC00 && codePoint <= 0xDFFF)
                return std::nullopt;
            if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                if (next + 1 >= raw.size() || raw[next] != '\\' || raw[next + 1] != 'u')
                    return std::nullopt;
                const auto low = hex4(raw, next + 2);
                if (!low || *low < 0xDC00 || *low > 0xDFFF)
                    return std::nullopt;
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (*low - 0xDC00);
                next += 6;
            }
            appendUtf8(out, codePoint);
            break;
        }
        default:
            return std::nullopt;
        }
        from = next;
        escape = raw.find('\\', from);
    }
    out.append(raw.substr(from));
    return fromUtf8(out);
}

std::optional<qint64> smallInteger(std::string_view token)
{
    token = trimmed(token);
    const bool negative = !token.empty() && token.front() == '-';
    const std::string_view digits = token.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits.front() == '0'))
        return std::nullopt;
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::string_view trimmed(std::string_view token)
{
    while (!token.empty() && isBlank(token.back()))
        token.remove_suffix(1);
    return token;
}

} // namespace ombrel::fastjson
