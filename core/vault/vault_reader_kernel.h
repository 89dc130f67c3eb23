// The vault reader (see vault_reader.h) for one simdjson kernel. simdjson compiles its On-Demand
// parser for the kernel SIMDJSON_BUILTIN_IMPLEMENTATION names when its header is included, so each
// kernel's source defines that and includes this file; the code is the same for every kernel.
#ifndef SIMDJSON_BUILTIN_IMPLEMENTATION
#error "A kernel's source defines SIMDJSON_BUILTIN_IMPLEMENTATION before it includes this file"
#endif

#include <simdjson.h>

#include "core/base/base64.h"
#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/base/secure_bytes.h"
#include "core/base/side_thread.h"
#include "core/vault/vault_envelope.h"
#include "core/vault/vault_payload.h"
#include "core/vault/vault_reader.h"

#include <QScopeGuard>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombrel::vaultreader::SIMDJSON_BUILTIN_IMPLEMENTATION {

namespace {

namespace sj = simdjson::SIMDJSON_BUILTIN_IMPLEMENTATION::ondemand;
using sj::json_type;

static_assert(kPadding >= qsizetype(simdjson::SIMDJSON_PADDING));

constexpr const char* kNotAVault = "Not a ombrel vault";
constexpr const char* kUnsupportedAlgorithm = "Unsupported key derivation algorithm";
constexpr const char* kUnsupportedParameters = "Unsupported key derivation parameters";
constexpr const char* kDamaged = "Damaged vault file";
constexpr const char* kMalformedPayload = "Malformed vault payload";

// Nesting limits: the vault file is one object with one object inside; the payload holds entries in
// an array, their histories and whatever a later version adds.
constexpr int kEnvelopeDepth = 8;
constexpr int kPayloadDepth = 32;

// The text is not JSON, or nests deeper than its format allows: the format's message.
struct NotJson {};

[[noreturn]] void notJson()
{
    throw NotJson{};
}

template <typename T>
T need(simdjson::simdjson_result<T>&& result)
{
    T value;
    if (std::move(result).get(value) != simdjson::SUCCESS)
        notJson();
    return value;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view token)
{
    while (!token.empty() && isBlank(token.back()))
        token.remove_suffix(1);
    return token;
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

// Four hexadecimal digits at text[at], or -1.
int hex4(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size())
        return -1;
    int value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hexValue(text[at + i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Walks the escapes of a string's raw contents (between its quotes; the parser has checked the
// UTF-8 and that no control character or quote stands unescaped). For each run of plain bytes calls
// run(std::string_view), for each escape code(char32_t). False for an unknown escape, a short \u or a
// surrogate that is not one of a pair, or when a callback returns false.
template <typename Run, typename Code>
bool unescape(std::string_view raw, Run&& run, Code&& code)
{
    std::size_t from = 0;
    for (std::size_t escape = raw.find('\\'); escape != std::string_view::npos; escape = raw.find('\\', from)) {
        if (escape > from && !run(raw.substr(from, escape - from)))
            return false;
        if (escape + 1 >= raw.size())
            return false;
        std::size_t next = escape + 2;
        char32_t value = 0;
        switch (raw[escape + 1]) {
        case '"':
        case '\\':
        case '/':
            value = char32_t(raw[escape + 1]);
            break;
        case 'b':
            value = '\b';
            break;
        case 'f':
            value = '\f';
            break;
        case 'n':
            value = '\n';
            break;
        case 'r':
            value = '\r';
            break;
        case 't':
            value = '\t';
            break;
        case 'u': {
            const int unit = hex4(raw, escape + 2);
            next = escape + 6;
            if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                return false;
            value = char32_t(unit);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (next + 1 >= raw.size() || raw[next] != '\\' || raw[next + 1] != 'u')
                    return false;
                const int low = hex4(raw, next + 2);
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                value = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
                next += 6;
            }
            break;
        }
        default:
            return false;
        }
        if (!code(value))
            return false;
        from = next;
    }
    return from >= raw.size() || run(raw.substr(from));
}

bool validEscapes(std::string_view raw)
{
    if (raw.find('\\') == std::string_view::npos)
        return true;
    return unescape(
        raw, [](std::string_view) { return true; }, [](char32_t) { return true; });
}

// A string's raw contents decoded to UTF-8; nothing for bad escapes.
std::optional<std::string> utf8Of(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    const bool ok = unescape(
        raw,
        [&](std::string_view run) {
            out.append(run);
            return true;
        },
        [&](char32_t codePoint) {
            appendUtf8(out, codePoint);
            return true;
        });
    return ok ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

// A string's raw contents decoded to UTF-16, straight from the text; nothing for bad escapes. A
// leading U+FEFF is kept (toQString), in every run.
std::optional<QString> textOf(std::string_view raw)
{
    if (raw.find('\\') == std::string_view::npos)
        return toQString(raw);
    QString out;
    out.reserve(qsizetype(raw.size()));
    const bool ok = unescape(
        raw,
        [&](std::string_view run) {
            out.append(toQString(run));
            return true;
        },
        [&](char32_t codePoint) {
            if (codePoint >= 0x10000) {
                out.append(QChar(char16_t(0xD800 + ((codePoint - 0x10000) >> 10))));
                out.append(QChar(char16_t(0xDC00 + ((codePoint - 0x10000) & 0x3FF))));
            } else {
                out.append(QChar(char16_t(codePoint)));
            }
            return true;
        });
    return ok ? std::optional<QString>(std::move(out)) : std::nullopt;
}

// Standard Base64 in a string's raw contents that holds an escape, decoded in pieces (so a long one
// never stands unescaped in memory as a whole), each piece's bytes given to append in turn; false for
// anything else.
template <typename Append>
bool escapedBase64(std::string_view raw, const Append& append)
{
    constexpr std::size_t kPiece = 1 << 16; // characters, a multiple of 4
    std::string piece;
    piece.reserve(kPiece + 8);
    const auto flush = [&](bool last) {
        const std::size_t whole = last ? piece.size() : piece.size() / 4 * 4;
        // Padding ends the text: only the last piece may end with it.
        if (!last && whole > 0 && piece[whole - 1] == '=')
            return false;
        const auto decoded = decodeBase64(QByteArrayView(piece.data(), qsizetype(whole)));
        if (!decoded)
            return false;
        append(*decoded);
        piece.erase(0, whole);
        return true;
    };
    const bool ok = unescape(
        raw,
        [&](std::string_view run) {
            while (!run.empty()) {
                const std::size_t take = std::min(run.size(), kPiece - std::min(kPiece, piece.size()));
                piece.append(run.substr(0, take));
                run.remove_prefix(take);
                if (piece.size() >= kPiece && !flush(false))
                    return false;
            }
            return true;
        },
        [&](char32_t codePoint) {
            if (codePoint >= 0x80)
                return false; // outside the alphabet
            piece.push_back(char(codePoint));
            return piece.size() < kPiece || flush(false);
        });
    return ok && flush(true);
}

// Standard Base64 in a string's raw contents; nothing for anything else.
std::optional<QByteArray> bytesOf(std::string_view raw)
{
    if (raw.find('\\') == std::string_view::npos)
        return decodeBase64(QByteArrayView(raw.data(), qsizetype(raw.size())));
    QByteArray out;
    out.reserve(qsizetype(raw.size() / 4 * 3));
    if (!escapedBase64(raw, [&](const QByteArray& bytes) { out.append(bytes); }))
        return std::nullopt;
    return out;
}

// The same, decoded into to, at or before the raw contents in their own buffer: the bytes of what was
// read are at most three quarters of its characters, so they never reach what is still to be read.
// Returns the number of bytes; the contents are overwritten whatever the outcome.
std::optional<qsizetype> bytesInto(char* raw, std::size_t size, char* to)
{
    const std::string_view text(raw, size);
    if (text.find('\\') == std::string_view::npos)
        return decodeBase64InPlace(raw, qsizetype(size), to);
    qsizetype written = 0;
    if (!escapedBase64(text, [&](const QByteArray& bytes) {
            std::memmove(to + written, bytes.constData(), std::size_t(bytes.size()));
            written += bytes.size();
        }))
        return std::nullopt;
    return written;
}

// Decimal numbers are read the same way whatever the process's locale.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

// A number token as a parsed document reads it: an integer when it has neither fraction nor exponent
// and fits 64 bits (signed when negative), else a double, which must be finite.
struct Number {
    enum Kind { integer, unsignedInteger, real } kind = real;
    qint64 integerValue = 0;
    quint64 unsignedValue = 0;
    double realValue = 0;
};

std::optional<Number> numberOf(std::string_view token)
{
    const char* p = token.data();
    const char* const end = p + token.size();
    const auto digits = [&] {
        const char* start = p;
        while (p != end && *p >= '0' && *p <= '9')
            ++p;
        return p != start;
    };
    const bool negative = p != end && *p == '-';
    if (negative)
        ++p;
    if (p != end && *p == '0')
        ++p;
    else if (!digits())
        return std::nullopt;
    bool integral = true;
    if (p != end && *p == '.') {
        ++p;
        integral = false;
        if (!digits())
            return std::nullopt;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        integral = false;
        if (p != end && (*p == '+' || *p == '-'))
            ++p;
        if (!digits())
            return std::nullopt;
    }
    if (p != end)
        return std::nullopt;
    Number number;
    if (integral) {
        if (negative && std::from_chars(token.data(), end, number.integerValue).ec == std::errc()) {
            number.kind = Number::integer;
            return number;
        }
        if (!negative && std::from_chars(token.data(), end, number.unsignedValue).ec == std::errc()) {
            number.kind = Number::unsignedInteger;
            return number;
        }
    }
    // Read where it stands, not from a copy (a token may be megabytes long): the byte after a token is
    // a blank, a bracket, a comma or the padding, none of which continues a number.
    number.realValue = strtod_l(token.data(), nullptr, cLocale());
    if (!std::isfinite(number.realValue))
        return std::nullopt;
    return number;
}

// The share of a text's bytes that may be tokens: the parser indexes every token first, 4 bytes each.
// The densest vaults written (entries of empty texts) hold one ',', ':', '[' or '{' per 9 bytes, a
// vault file far fewer; a text beyond the bound is no vault and is refused before it costs memory.
// The budget is that of a text of forSize bytes (by default the text's own size).
bool withinTokenBudget(std::string_view text, std::size_t bytesPerToken, std::size_t forSize = 0)
{
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    const std::size_t budget = 4096 + std::max(size, forSize) / bytesPerToken;
    if (size <= budget)
        return true;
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
        if (count > budget)
            return false;
    }
#endif
    for (; i < size; ++i)
        count += data[i] == ',' || data[i] == ':' || data[i] == '[' || data[i] == '{';
    return count <= budget;
}

// The text a parsed document's reader reads: up to a NUL byte (see Input).
std::string_view untilNul(const QByteArray& bytes)
{
    const std::string_view text(bytes.constData(), std::size_t(bytes.size()));
    const void* nul = std::memchr(text.data(), '\0', text.size());
    return nul ? text.substr(0, std::size_t(static_cast<const char*>(nul) - text.data())) : text;
}

// A text as the parser takes it: without a leading byte-order mark, and ending at a NUL byte (where a
// parsed document's reader stops: before it, a NUL can only stand in a token, which then fails), in
// the caller's array when that has the padding allocated, else in a padded copy.
class Input {
public:
    Input(const char* data, qsizetype size, qsizetype capacity)
    {
        std::size_t length = std::size_t(size);
        std::size_t room = std::size_t(capacity);
        if (length >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
            data += 3;
            length -= 3;
            room -= 3;
        }
        if (const void* nul = std::memchr(data, '\0', length))
            length = std::size_t(static_cast<const char*>(nul) - data);
        if (room >= length + std::size_t(kPadding)) {
            m_view = simdjson::padded_string_view(data, length, room);
        } else {
            m_copy = simdjson::padded_string(data, length);
            m_view = m_copy;
        }
    }
    explicit Input(const QByteArray& text) : Input(text.constData(), text.size(), text.capacity()) {}
    explicit Input(QByteArrayView text) : Input(text.data(), text.size(), text.size()) {}
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    [[nodiscard]] simdjson::padded_string_view view() const { return m_view; }

private:
    simdjson::padded_string m_copy;
    simdjson::padded_string_view m_view;
};

// A member's key: its raw contents (between the quotes) and, when they hold escapes, the name.
struct Key {
    std::string_view raw;
    std::string unescaped;
    bool escaped = false;

    [[nodiscard]] std::string_view name() const { return escaped ? std::string_view(unescaped) : raw; }
};

// Walks a document: checks every value it is given whole (grammar, escapes, numbers, nesting) and
// tells where values stand in the text.
class Walker {
public:
    Walker(sj::document& document, int maxDepth) : m_document(document), m_maxDepth(maxDepth) {}

    // A container at this depth (the root is 1) opens.
    void enter(int depth) const
    {
        if (depth > m_maxDepth)
            notJson();
    }

    static Key keyOf(sj::raw_json_string key)
    {
        const char* start = reinterpret_cast<const char*>(key.raw());
        // The parser has found the string: it ends at the first quote not escaped.
        const char* end = start;
        for (;;) {
            end = static_cast<const char*>(std::strchr(end, '"'));
            std::size_t slashes = 0;
            while (end - std::ptrdiff_t(slashes) > start && end[-1 - std::ptrdiff_t(slashes)] == '\\')
                ++slashes;
            if (slashes % 2 == 0)
                break;
            ++end;
        }
        Key result{std::string_view(start, std::size_t(end - start)), {}, false};
        if (result.raw.find('\\') != std::string_view::npos) {
            auto name = utf8Of(result.raw);
            if (!name)
                notJson();
            result.unescaped = std::move(*name);
            result.escaped = true;
        }
        return result;
    }

    static std::string_view tokenOf(sj::value& value) { return trimmed(value.raw_json_token()); }

    // A string value's raw contents, checked; nothing for a value of another type.
    static std::optional<std::string_view> stringOf(sj::value& value, json_type type)
    {
        if (type != json_type::string)
            return std::nullopt;
        const std::string_view whole = value.raw_json_token();
        // A text followed by a colon is no value: the parser, skipping past it, would take it for a key
        // and read on from there.
        if (whole.data()[whole.size()] == ':')
            notJson();
        const std::string_view token = trimmed(whole);
        if (token.size() < 2 || token.front() != '"' || token.back() != '"')
            notJson();
        const std::string_view raw = token.substr(1, token.size() - 2);
        if (!validEscapes(raw))
            notJson();
        return raw;
    }

    // Checks a whole value at depth (of the value itself when it is a container).
    void skip(sj::value& value, int depth)
    {
        const json_type type = need(value.type());
        switch (type) {
        case json_type::object: {
            enter(depth);
            sj::object object = need(value.get_object());
            for (auto field : object) {
                sj::raw_json_string key;
                sj::value member;
                if (field.key().get(key) != simdjson::SUCCESS || field.value().get(member) != simdjson::SUCCESS)
                    notJson();
                (void)keyOf(key);
                skip(member, depth + 1);
            }
            break;
        }
        case json_type::array: {
            enter(depth);
            sj::array array = need(value.get_array());
            for (auto element : array) {
                sj::value item = need(std::move(element));
                skip(item, depth + 1);
            }
            break;
        }
        case json_type::string:
            (void)stringOf(value, type);
            break;
        case json_type::number:
            if (!numberOf(tokenOf(value)))
                notJson();
            break;
        case json_type::boolean: {
            const std::string_view token = tokenOf(value);
            if (token != "true" && token != "false")
                notJson();
            break;
        }
        case json_type::null:
            if (tokenOf(value) != "null")
                notJson();
            break;
        }
    }

    // Checks a whole value and returns its text as it stands (from its first byte to its last).
    std::string_view skipKeeping(sj::value& value, int depth)
    {
        const std::string_view token = value.raw_json_token();
        const json_type type = need(value.type());
        skip(value, depth);
        if (type != json_type::object && type != json_type::array)
            return trimmed(token);
        // After a container the parser stands at the token that follows it.
        const char* next = need(m_document.current_location());
        std::string_view text(token.data(), std::size_t(next - token.data()));
        return trimmed(text);
    }

    // Checks the value of an unknown member and keeps the member (from its key's quote on) in unknown.
    void keepUnknown(UnknownMembers& unknown, std::unordered_map<std::string, qsizetype>& index, int after,
                     const Key& key, sj::value& value, int depth)
    {
        const std::string_view text = skipKeeping(value, depth);
        const char* start = key.raw.data() - 1;
        QByteArray member(start, qsizetype(text.data() + text.size() - start));
        const std::string_view name = key.name();
        qsizetype found = -1;
        if (unknown.size() <= 16) {
            for (qsizetype i = 0; i < unknown.size() && found < 0; ++i) {
                if (unknown.keyAt(i) == QByteArrayView(name.data(), qsizetype(name.size())))
                    found = i;
            }
            if (found < 0 && unknown.size() == 16) {
                for (qsizetype i = 0; i < unknown.size(); ++i)
                    index.emplace(unknown.keyAt(i).toStdString(), i);
            }
        } else if (const auto it = index.find(std::string(name)); it != index.end()) {
            found = it->second;
        }
        if (found >= 0) {
            unknown.setText(found, std::move(member));
            return;
        }
        if (!index.empty())
            index.emplace(std::string(name), unknown.size());
        unknown.append(after, QByteArray(name.data(), qsizetype(name.size())), std::move(member));
    }

    // After the root value: nothing but blanks may follow.
    void requireEnd()
    {
        if (m_document.current_location().error() != simdjson::OUT_OF_BOUNDS)
            notJson();
    }

private:
    sj::document& m_document;
    int m_maxDepth;
};

// The known members of an object, by name: their index, or -1.
template <std::size_t N>
int memberIndex(const std::array<std::string_view, N>& names, std::string_view name, int& next)
{
    // Members mostly stand in written order: the one after the previous is tried first.
    if (next >= 0 && std::size_t(next) < N && names[std::size_t(next)] == name)
        return next++;
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) {
            next = int(i) + 1;
            return int(i);
        }
    }
    return -1;
}

// ---- Entries ----

// Sized by the member list itself, so a new member is still one line there.
#define OMBREL_ENTRY_ONE(key, name, Kind) +1
constexpr std::array<std::string_view, 0 OMBREL_ENTRY_MEMBERS(OMBREL_ENTRY_ONE)> kEntryNames{
#undef OMBREL_ENTRY_ONE
#define OMBREL_ENTRY_NAME(key, name, Kind) key,
    OMBREL_ENTRY_MEMBERS(OMBREL_ENTRY_NAME)
#undef OMBREL_ENTRY_NAME
};
constexpr std::size_t kEntryMembers = kEntryNames.size();

// How each kind of member value is read. Each returns nothing when the value is read, else the name
// its message gives; a value of the wrong type is still checked whole.
class EntryReader {
public:
    EntryReader(Walker& walker, int depth) : m_walker(walker), m_depth(depth) {}

    const char* read(entrymember::RequiredText, sj::value& value, QString& to, const char* key)
    {
        return readText(value, to, key, false);
    }
    const char* read(entrymember::Text, sj::value& value, QString& to, const char* key)
    {
        return readText(value, to, key, true);
    }
    const char* read(entrymember::OptionalText, sj::value& value, QString& to, const char* key)
    {
        return readText(value, to, key, true);
    }
    const char* read(entrymember::Flag, sj::value& value, bool& to, const char* key)
    {
        const json_type type = need(value.type());
        m_walker.skip(value, m_depth);
        if (type == json_type::null) {
            to = false;
            return nullptr;
        }
        if (type != json_type::boolean)
            return key;
        to = Walker::tokenOf(value) == "true";
        return nullptr;
    }
    const char* read(entrymember::Time, sj::value& value, Micros& to, const char* key)
    {
        const json_type type = need(value.type());
        const auto raw = Walker::stringOf(value, type);
        if (!raw) {
            m_walker.skip(value, m_depth);
            return key;
        }
        std::optional<Micros> instant;
        if (raw->find('\\') == std::string_view::npos) {
            instant = parseIsoDateTime(*raw);
        } else if (const auto text = textOf(*raw)) {
            instant = parseIsoDateTime(QStringView(*text));
        }
        if (!instant)
            return key;
        to = *instant;
        return nullptr;
    }
    const char* read(entrymember::Count, sj::value& value, std::optional<qint64>& to, const char* key)
    {
        const json_type type = need(value.type());
        m_walker.skip(value, m_depth);
        to.reset();
        if (type == json_type::null)
            return nullptr;
        if (type != json_type::number)
            return key;
        // A count stored as a JSON number: an integer, or a whole float such as 3.0 written by a
        // float-only JSON writer. Not fractions, nor values outside qint64.
        const Number number = *numberOf(Walker::tokenOf(value));
        if (number.kind == Number::integer) {
            to = number.integerValue;
        } else if (number.kind == Number::unsignedInteger) {
            if (number.unsignedValue <= quint64(std::numeric_limits<qint64>::max()))
                to = qint64(number.unsignedValue);
        } else if (number.realValue >= -0x1p63 && number.realValue < 0x1p63 &&
                   number.realValue == std::trunc(number.realValue)) {
            to = qint64(number.realValue);
        }
        return to ? nullptr : key;
    }
    const char* read(entrymember::History, sj::value& value, QList<PasswordHistory>& to, const char* key)
    {
        const json_type type = need(value.type());
        to.clear();
        if (type == json_type::null) {
            m_walker.skip(value, m_depth);
            return nullptr;
        }
        if (type != json_type::array) {
            m_walker.skip(value, m_depth);
            return key;
        }
        m_walker.enter(m_depth);
        const char* failure = nullptr;
        sj::array items = need(value.get_array());
        for (auto element : items) {
            sj::value item = need(std::move(element));
            if (failure) {
                m_walker.skip(item, m_depth + 1);
                continue;
            }
            if (need(item.type()) != json_type::object) {
                m_walker.skip(item, m_depth + 1);
                failure = key;
                continue;
            }
            PasswordHistory read;
            failure = readHistoryItem(item, read);
            to.append(std::move(read));
        }
        return failure;
    }

private:
    const char* readText(sj::value& value, QString& to, const char* key, bool nullIsEmpty)
    {
        const json_type type = need(value.type());
        if (type == json_type::null && nullIsEmpty) {
            m_walker.skip(value, m_depth);
            to.clear();
            return nullptr;
        }
        const auto raw = Walker::stringOf(value, type);
        if (!raw) {
            m_walker.skip(value, m_depth);
            return key;
        }
        to = *textOf(*raw);
        return nullptr;
    }

    const char* readHistoryItem(sj::value& value, PasswordHistory& to)
    {
        static constexpr std::array<std::string_view, 2> kNames{"password", "changedAt"};
        const int depth = m_depth + 1;
        m_walker.enter(depth);
        EntryReader inner(m_walker, depth + 1);
        const char* failed[2] = {nullptr, nullptr};
        bool seen[2] = {false, false};
        int last = UnknownMembers::kAtStart;
        int next = 0;
        std::unordered_map<std::string, qsizetype> index;
        sj::object object = need(value.get_object());
        for (auto field : object) {
            sj::raw_json_string rawKey;
            sj::value member;
            if (field.key().get(rawKey) != simdjson::SUCCESS || field.value().get(member) != simdjson::SUCCESS)
                notJson();
            const Key key = Walker::keyOf(rawKey);
            const int i = memberIndex(kNames, key.name(), next);
            if (i == 0)
                failed[0] = inner.read(entrymember::RequiredText{}, member, to.password, "password");
            else if (i == 1)
                failed[1] = inner.read(entrymember::Time{}, member, to.changedAt, "changedAt");
            else
                m_walker.keepUnknown(to.unknown, index, last, key, member, depth + 1);
            if (i >= 0) {
                if (!seen[i])
                    last = i;
                seen[i] = true;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (failed[i] || !seen[i])
                return i == 0 ? "password" : "changedAt";
        }
        return nullptr;
    }

    Walker& m_walker;
    int m_depth; // of the member values
};

// Reads an entry object at depth (the object's). Returns the entry, or sets error to the message of
// its first fault in the members' written order, as a check of the members one by one gives it.
std::optional<Entry> readEntryObject(Walker& walker, sj::value& value, int depth, std::string& error)
{
    walker.enter(depth);
    Entry::Builder entry;
    UnknownMembers unknown;
    std::unordered_map<std::string, qsizetype> index;
    EntryReader reader(walker, depth + 1);
    std::array<const char*, kEntryMembers> failed{};
    std::array<bool, kEntryMembers> seen{};
    // Read into the fields of a builder: the reader writes each through its setter.
    struct Fields {
#define OMBREL_ENTRY_FIELD(key, name, Kind) entrymember::Kind::Type name{};
        OMBREL_ENTRY_MEMBERS(OMBREL_ENTRY_FIELD)
#undef OMBREL_ENTRY_FIELD
    } fields;
    int last = UnknownMembers::kAtStart;
    int next = 0;
    sj::object object = need(value.get_object());
    for (auto field : object) {
        sj::raw_json_string rawKey;
        sj::value member;
        if (field.key().get(rawKey) != simdjson::SUCCESS || field.value().get(member) != simdjson::SUCCESS)
            notJson();
        const Key key = Walker::keyOf(rawKey);
        const int i = memberIndex(kEntryNames, key.name(), next);
        if (i < 0) {
            walker.keepUnknown(unknown, index, last, key, member, depth + 1);
            continue;
        }
        int at = 0;
#define OMBREL_READ_MEMBER(key, name, Kind)                                                                            \
    if (i == at)                                                                                                       \
        failed[std::size_t(i)] = reader.read(entrymember::Kind{}, member, fields.name, key);                           \
    ++at;
        OMBREL_ENTRY_MEMBERS(OMBREL_READ_MEMBER)
#undef OMBREL_READ_MEMBER
        // An unknown member stands after the known one seen first most recently: a member given again
        // keeps its first place, as in a parsed document.
        if (!seen[std::size_t(i)])
            last = i;
        seen[std::size_t(i)] = true;
    }
    constexpr bool kRequired[] = {
#define OMBREL_ENTRY_REQUIRED(key, name, Kind)                                                                         \
    std::is_same_v<entrymember::Kind, entrymember::RequiredText> ||                                                    \
        std::is_same_v<entrymember::Kind, entrymember::Time>,
        OMBREL_ENTRY_MEMBERS(OMBREL_ENTRY_REQUIRED)
#undef OMBREL_ENTRY_REQUIRED
    };
    for (std::size_t i = 0; i < kEntryMembers; ++i) {
        if (failed[i] || (kRequired[i] && !seen[i])) {
            error = std::string("Malformed entry: ") + (failed[i] ? failed[i] : kEntryNames[i].data());
            return std::nullopt;
        }
    }
#define OMBREL_SET_MEMBER(key, name, Kind) entry.name(std::move(fields.name));
    OMBREL_ENTRY_MEMBERS(OMBREL_SET_MEMBER)
#undef OMBREL_SET_MEMBER
    entry.unknownMembers(std::move(unknown));
    return std::move(entry).build();
}

// ---- Settings ----

// Reads a settings value (null: the defaults) at depth. Returns the settings, or sets error.
std::optional<UnlockSettings> readSettingsValue(Walker& walker, sj::value& value, int depth, std::string& error)
{
    static constexpr std::array<std::string_view, 5> kNames{"pinSalt", "pinHash", "touchIdState", "checkUpdates",
                                                            "touchIdStates"};
    const json_type type = need(value.type());
    if (type == json_type::null) {
        walker.skip(value, depth);
        return UnlockSettings{};
    }
    if (type != json_type::object) {
        walker.skip(value, depth);
        error = "Malformed settings: not an object";
        return std::nullopt;
    }
    walker.enter(depth);
    UnlockSettings settings;
    std::array<bool, 5> failed{};
    std::unordered_map<std::string, qsizetype> index;
    int last = UnknownMembers::kAtStart;
    unsigned firstSeen = 0;
    int next = 0;
    sj::object object = need(value.get_object());
    for (auto field : object) {
        sj::raw_json_string rawKey;
        sj::value member;
        if (field.key().get(rawKey) != simdjson::SUCCESS || field.value().get(member) != simdjson::SUCCESS)
            notJson();
        const Key key = Walker::keyOf(rawKey);
        const int i = memberIndex(kNames, key.name(), next);
        if (i < 0) {
            walker.keepUnknown(settings.unknown, index, last, key, member, depth + 1);
            continue;
        }
        if (!(firstSeen & (1u << i)))
            last = i;
        firstSeen |= 1u << i;
        const json_type memberType = need(member.type());
        bool ok = true;
        switch (i) {
        case UnlockSettings::kPinSalt:
        case UnlockSettings::kPinHash: {
            auto& to = i == UnlockSettings::kPinSalt ? settings.pinSalt : settings.pinHash;
            to.reset();
            if (memberType == json_type::null)
                break;
            const auto raw = Walker::stringOf(member, memberType);
            const auto bytes = raw ? bytesOf(*raw) : std::nullopt;
            ok = bytes.has_value();
            if (ok)
                to = *bytes;
            break;
        }
        case UnlockSettings::kTouchIdState: {
            settings.touchIdState.reset();
            if (memberType == json_type::null)
                break;
            const auto raw = Walker::stringOf(member, memberType);
            ok = raw.has_value();
            if (ok)
                settings.touchIdState = *textOf(*raw);
            break;
        }
        case UnlockSettings::kCheckUpdates:
            settings.checkUpdates = true;
            if (memberType == json_type::boolean)
                settings.checkUpdates = Walker::tokenOf(member) == "true";
            ok = memberType == json_type::boolean || memberType == json_type::null;
            break;
        case UnlockSettings::kTouchIdStates: {
            settings.touchIdStates.clear();
            if (memberType == json_type::null)
                break;
            if (memberType != json_type::object) {
                ok = false;
                break;
            }
            walker.enter(depth + 1);
            sj::object states = need(member.get_object());
            for (auto state : states) {
                sj::raw_json_string stateKey;
                sj::value stateValue;
                if (state.key().get(stateKey) != simdjson::SUCCESS ||
                    state.value().get(stateValue) != simdjson::SUCCESS)
                    notJson();
                const Key name = Walker::keyOf(stateKey);
                const json_type stateType = need(stateValue.type());
                const auto raw = Walker::stringOf(stateValue, stateType);
                if (!raw) {
                    walker.skip(stateValue, depth + 2);
                    ok = false;
                    continue;
                }
                settings.touchIdStates.insert(*textOf(name.raw), *textOf(*raw));
            }
            break;
        }
        }
        // Every value is checked whole (the states' object was, while read).
        if (i != UnlockSettings::kTouchIdStates || memberType != json_type::object)
            walker.skip(member, depth + 1);
        failed[std::size_t(i)] = !ok;
    }
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (failed[i]) {
            error = std::string("Malformed settings: ") + kNames[i].data();
            return std::nullopt;
        }
    }
    return settings;
}

// ---- The payload ----

// The members of a payload's top-level object, as a part read of it needs to know (readInTwoParts).
struct PayloadShape {
    int entriesMembers = 0;    // how often "entries" is given
    bool otherMembers = false; // anything besides "entries"
};

VaultPayload readPayloadText(simdjson::padded_string_view view, PayloadShape* shape = nullptr)
{
    static constexpr std::array<std::string_view, 3> kNames{"entries", "settings", "savedAt"};
    VaultPayload payload;
    PayloadShape seen;
    bool entriesArray = false;
    std::string entryError;
    std::string settingsError;
    try {
        sj::parser parser;
        sj::document document = need(parser.iterate(view));
        Walker walker(document, kPayloadDepth);
        if (need(document.type()) != json_type::object)
            notJson();
        sj::object top = need(document.get_object());
        std::unordered_map<std::string, qsizetype> index;
        int last = UnknownMembers::kAtStart;
        unsigned firstSeen = 0;
        int next = 0;
        for (auto field : top) {
            sj::raw_json_string rawKey;
            sj::value value;
            if (field.key().get(rawKey) != simdjson::SUCCESS || field.value().get(value) != simdjson::SUCCESS)
                notJson();
            const Key key = Walker::keyOf(rawKey);
            const int i = memberIndex(kNames, key.name(), next);
            seen.entriesMembers += i == VaultPayload::kEntries;
            seen.otherMembers = seen.otherMembers || i != VaultPayload::kEntries;
            if (i < 0) {
                walker.keepUnknown(payload.unknown, index, last, key, value, 2);
                continue;
            }
            if (!(firstSeen & (1u << i)))
                last = i;
            firstSeen |= 1u << i;
            if (i == VaultPayload::kSettings) {
                settingsError.clear();
                payload.settings = readSettingsValue(walker, value, 2, settingsError).value_or(UnlockSettings{});
                continue;
            }
            if (i == VaultPayload::kSavedAt || need(value.type()) != json_type::array) {
                if (i == VaultPayload::kEntries)
                    entriesArray = false;
                walker.skip(value, 2);
                continue;
            }
            // The entries: each element read as it comes; after the first bad one the rest are only
            // checked.
            entriesArray = true;
            entryError.clear();
            payload.entries.clear();
            payload.inTitleOrder = true;
            walker.enter(2);
            sj::array entries = need(value.get_array());
            for (auto element : entries) {
                sj::value item = need(std::move(element));
                if (!entryError.empty()) {
                    walker.skip(item, 3);
                    continue;
                }
                if (need(item.type()) != json_type::object) {
                    walker.skip(item, 3);
                    entryError = "Malformed entry: not an object";
                    continue;
                }
                if (auto entry = readEntryObject(walker, item, 3, entryError)) {
                    payload.entries.append(std::move(*entry));
                    const qsizetype n = payload.entries.size();
                    if (payload.inTitleOrder && n > 1)
                        payload.inTitleOrder =
                            Entry::compareTitles(payload.entries[n - 1].title(), payload.entries[n - 2].title()) >= 0;
                }
            }
        }
        walker.requireEnd();
    } catch (const NotJson&) {
        throw FormatError(kMalformedPayload);
    }
    if (shape)
        *shape = seen;
    if (!entriesArray)
        throw FormatError(kMalformedPayload);
    if (!settingsError.empty())
        throw FormatError(settingsError);
    if (!entryError.empty())
        throw FormatError(entryError);
    return payload;
}

// ---- The vault file ----

// The last value of a member the envelope reads: its type and token.
struct Slot {
    bool present = false;
    json_type type = json_type::null;
    std::string_view token;

    void take(sj::value& value, Walker& walker, int depth)
    {
        present = true;
        type = need(value.type());
        token = Walker::tokenOf(value);
        walker.skip(value, depth);
    }
    // The string's raw contents; nothing for another type or when absent.
    [[nodiscard]] std::optional<std::string_view> raw() const
    {
        if (!present || type != json_type::string)
            return std::nullopt;
        return token.substr(1, token.size() - 2);
    }
    [[nodiscard]] bool isText(std::string_view expected) const
    {
        const auto contents = raw();
        if (!contents)
            return false;
        if (contents->find('\\') == std::string_view::npos)
            return *contents == expected;
        return utf8Of(*contents) == std::string(expected);
    }
    [[nodiscard]] qint64 integer() const
    {
        if (!present || type != json_type::number)
            throw FormatError(kDamaged);
        const Number number = *numberOf(token);
        if (number.kind == Number::unsignedInteger) {
            // Larger than any bound; reported as out of range rather than wrapped.
            if (number.unsignedValue > quint64(std::numeric_limits<qint64>::max()))
                throw FormatError(kUnsupportedParameters);
            return qint64(number.unsignedValue);
        }
        if (number.kind != Number::integer)
            throw FormatError(kDamaged);
        return number.integerValue;
    }
    [[nodiscard]] QByteArray bytes() const
    {
        const auto contents = raw();
        auto decoded = contents ? bytesOf(*contents) : std::nullopt;
        if (!decoded)
            throw FormatError(kDamaged);
        return std::move(*decoded);
    }
};

// The text cut out of a vault file is not Base64 (see readEnvelope).
struct CutNotBase64 {};

// Reads a vault file; cutAt and cut: see readEnvelope.
// With buffer (the file's own array, taken over), the cipher text is decoded into the array's storage
// rather than into one of its own, once everything else held. With spend, a cut is decoded there
// unchecked, and a cut found not to be Base64 on the way throws BufferSpent: the file's bytes are gone.
VaultEnvelope readEnvelopeText(simdjson::padded_string_view view, const char* cutAt, std::string_view cut,
                               QByteArray* buffer, bool spend)
{
    static constexpr std::array<std::string_view, 5> kTop{"format", "kdf", "nonce", "cipherText", "mac"};
    static constexpr std::array<std::string_view, 5> kKdf{"algorithm", "memoryKiB", "iterations", "parallelism",
                                                          "salt"};
    Slot top[5];
    Slot kdf[5];
    try {
        sj::parser parser;
        sj::document document = need(parser.iterate(view));
        Walker walker(document, kEnvelopeDepth);
        if (need(document.type()) != json_type::object)
            notJson();
        sj::object object = need(document.get_object());
        int next = 0;
        for (auto field : object) {
            sj::raw_json_string rawKey;
            sj::value value;
            if (field.key().get(rawKey) != simdjson::SUCCESS || field.value().get(value) != simdjson::SUCCESS)
                notJson();
            const int i = memberIndex(kTop, Walker::keyOf(rawKey).name(), next);
            if (i != 1 || need(value.type()) != json_type::object) {
                if (i >= 0)
                    top[i].take(value, walker, 2);
                else
                    walker.skip(value, 2);
                continue;
            }
            // The key-derivation block: a later one replaces an earlier one whole.
            top[1].present = true;
            top[1].type = json_type::object;
            for (Slot& slot : kdf)
                slot = Slot{};
            walker.enter(2);
            sj::object block = need(value.get_object());
            int nextKdf = 0;
            for (auto member : block) {
                sj::raw_json_string memberKey;
                sj::value memberValue;
                if (member.key().get(memberKey) != simdjson::SUCCESS ||
                    member.value().get(memberValue) != simdjson::SUCCESS)
                    notJson();
                const int k = memberIndex(kKdf, Walker::keyOf(memberKey).name(), nextKdf);
                if (k >= 0)
                    kdf[k].take(memberValue, walker, 3);
                else
                    walker.skip(memberValue, 3);
            }
        }
        walker.requireEnd();
    } catch (const NotJson&) {
        throw FormatError(kNotAVault);
    }
    if (!top[0].isText("tavo-vault"))
        throw FormatError(kNotAVault);
    if (!top[1].present || top[1].type != json_type::object || !kdf[0].isText("argon2id"))
        throw FormatError(kUnsupportedAlgorithm);
    VaultEnvelope envelope;
    envelope.kdf.memoryKiB = kdf[1].integer();
    envelope.kdf.iterations = kdf[2].integer();
    envelope.kdf.parallelism = kdf[3].integer();
    envelope.kdf.salt = kdf[4].bytes();
    envelope.kdf.checkBounds();
    // Each fault here is "Damaged vault file": the long cipher text is decoded last, once the rest holds.
    envelope.sealed.nonce = top[2].bytes();
    envelope.sealed.mac = top[4].bytes();
    if (envelope.sealed.nonce.size() != Sealed::kNonceBytes || envelope.sealed.mac.size() != Sealed::kTagBytes ||
        !top[3].raw())
        throw FormatError(kDamaged);
    // Decodes text, inside buffer, into buffer's start; buffer then holds the cipher text only.
    const auto decodeInBuffer = [&](std::string_view text) {
        const qsizetype at = qsizetype(text.data() - buffer->constData());
        char* storage = buffer->data(); // the caller's only reference: no copy
        const auto length = bytesInto(storage + at, text.size(), storage);
        if (!length)
            throw FormatError(kDamaged);
        // The file's last quarter and its JSON are given back (a large block shrinks in place), with
        // room kept for the reader's padding: the plain text is decrypted here and read in place.
        buffer->resize(*length + kPadding);
        std::memset(buffer->data() + *length, ' ', std::size_t(kPadding));
        buffer->squeeze();
        buffer->resize(*length);
        envelope.sealed.cipherText = std::move(*buffer);
        *buffer = QByteArray();
    };
    const auto inBuffer = [&](std::string_view text) {
        return buffer && text.data() >= buffer->constData() &&
               text.data() + text.size() <= buffer->constData() + buffer->size();
    };
    if (top[3].token.data() == cutAt) {
        if (inBuffer(cut) && spend) {
            // A cut that is no Base64 is found while decoding, the file's bytes already spent on it.
            try {
                decodeInBuffer(cut);
            } catch (const FormatError&) {
                throw BufferSpent{};
            }
        } else if (inBuffer(cut)) {
            // Checked first: a cut that is no Base64 sends the caller to the whole file, still intact.
            if (!isBase64(QByteArrayView(cut.data(), qsizetype(cut.size()))))
                throw CutNotBase64{};
            decodeInBuffer(cut);
        } else {
            auto decoded = decodeBase64(QByteArrayView(cut.data(), qsizetype(cut.size())));
            if (!decoded)
                throw CutNotBase64{};
            envelope.sealed.cipherText = std::move(*decoded);
        }
    } else if (const std::string_view raw = *top[3].raw(); inBuffer(raw)) {
        decodeInBuffer(raw); // nothing reads the file after this
    } else {
        envelope.sealed.cipherText = top[3].bytes();
    }
    return envelope;
}

// An entry or settings object on its own, at the depth it has in a payload.
template <typename Record, typename Read>
Record readRecord(QByteArrayView bytes, int depth, const char* notJsonMessage, Read read)
{
    const Input input(bytes);
    std::string error;
    std::optional<Record> record;
    try {
        sj::parser parser;
        sj::document document = need(parser.iterate(input.view()));
        Walker walker(document, kPayloadDepth);
        sj::value value = need(document.get_value());
        record = read(walker, value, depth, error);
        walker.requireEnd();
    } catch (const NotJson&) {
        throw FormatError(notJsonMessage);
    }
    if (!record)
        throw FormatError(error);
    return std::move(*record);
}

} // namespace

VaultEnvelope readEnvelope(const QByteArray& bytes, QByteArray* buffer, bool spend)
{
    // A vault file is nearly all cipher text, which the parser need not see: the text between the first
    // "cipherText":" and the last ","mac":" near the file's end is cut out and the rest, with an empty
    // text in its place, is read. When the cut is Base64, that reads exactly as the whole file: the cut
    // holds no quote, backslash or other byte that could end or change a string, so the quote before
    // it opens a text in both (or the file before it is no JSON in both) and the quote after it closes
    // that text; the reader then judges as for any file whether that text is the top-level
    // "cipherText" (found by its place: cutAt), and decodes the cut only then, after the rest. When the
    // rest fails, or the cut is no Base64, the whole file is read, which gives the fault's own message.
    const auto whole = [&] {
        // A vault file is a few members and one long text: a file of many tokens is none.
        if (!withinTokenBudget(untilNul(bytes), 64))
            throw FormatError(kNotAVault);
        const Input input(bytes);
        return readEnvelopeText(input.view(), nullptr, {}, buffer, false);
    };
    const std::string_view file(bytes.constData(), std::size_t(bytes.size()));
    constexpr std::string_view kBefore = "\"cipherText\":\"";
    constexpr std::string_view kAfter = "\",\"mac\":\"";
    constexpr std::size_t kTail = 256; // what follows the cipher text: the "mac" member and a brace
    const std::size_t before = file.find(kBefore);
    if (before == std::string_view::npos)
        return whole();
    const std::size_t start = before + kBefore.size();
    const std::size_t tailStart = std::max(start, file.size() - std::min(file.size(), kTail));
    const std::size_t after = file.substr(tailStart).rfind(kAfter);
    if (after == std::string_view::npos)
        return whole();
    const std::size_t end = tailStart + after;
    const std::string_view cut = file.substr(start, end - start);
    // The rest must read as the parsed document's reader reads it: without a NUL byte (the cut has none
    // when it is Base64).
    const auto hasNul = [](std::string_view part) { return std::memchr(part.data(), '\0', part.size()) != nullptr; };
    if (cut.size() < 4096 || hasNul(file.substr(0, start)) || hasNul(file.substr(end)))
        return whole();
    QByteArray rest = paddedArray(qsizetype(file.size() - cut.size()));
    std::memcpy(rest.data(), file.data(), start);
    std::memcpy(rest.data() + start, file.data() + end, file.size() - end);
    // The cut holds no tokens: the rest has the whole file's, against the whole file's budget.
    if (!withinTokenBudget(std::string_view(rest.constData(), std::size_t(rest.size())), 64, file.size()))
        throw FormatError(kNotAVault);
    try {
        const Input input(rest);
        return readEnvelopeText(input.view(), rest.constData() + start - 1, cut, buffer, spend);
    } catch (const FormatError&) {
    } catch (const CutNotBase64&) {
    }
    rest = QByteArray();
    return whole();
}

// Reads a large payload in two parts at once, the second on a thread of its own, with the same reader.
// The text is cut at a comma before an entry object after its middle ("},{\"id\":\"", the cut between
// the comma and the brace):
//   first part:  the text up to the comma, closed with "]}" -- {"entries":[...]} -- read in place,
//                the comma and the brace rewritten as "]}" meanwhile and put back after;
//   second part: {"entries":[ and the text from the brace, read from a copy.
// The text must begin with {"entries":[ as the program writes it. The parts give the whole text's
// payload when both read without a fault, the first holding nothing but its "entries" and the second
// giving "entries" once: the first part is then complete JSON whose last "]" closes the array that
// opens at the text's start, so the cut stands between two elements of that array, outside any text;
// the second part holds the same tokens as the whole text from there on, at the same depths, and no
// later "entries" replaces the whole array. Anything else (a fault in either part, whatever it is)
// gives nothing, and the whole text is read on one thread, which also words the fault.
std::optional<VaultPayload> readInTwoParts(QByteArray& text)
{
    constexpr qsizetype kMinimumBytes = 1024 * 1024; // below this a thread costs more than it saves
    static constexpr QByteArrayView kStart = "{\"entries\":[";
    static constexpr QByteArrayView kCut = "},{\"id\":\"";
    if (text.size() < kMinimumBytes || !text.startsWith(kStart) || text.capacity() - text.size() < kPadding)
        return std::nullopt;
    const qsizetype found = QByteArrayView(text).indexOf(kCut, text.size() / 2);
    if (found < 0)
        return std::nullopt;
    const qsizetype cut = found + 2; // the brace that opens the second part's first entry
    char* const bytes = text.data();

    std::optional<VaultPayload> second;
    PayloadShape secondShape;
    const auto readSecond = [&second, &secondShape, from = bytes + cut + 1, length = text.size() - cut - 1] {
        QByteArray part = paddedArray(kStart.size() + 1 + length);
        const auto wipe = qScopeGuard([&] { wipeByteArray(part); });
        std::memcpy(part.data(), kStart.data(), std::size_t(kStart.size()));
        part[kStart.size()] = '{';
        std::memcpy(part.data() + kStart.size() + 1, from, std::size_t(length));
        try {
            second = readPayloadText(simdjson::padded_string_view(part.constData(), std::size_t(part.size()),
                                                                  std::size_t(part.size() + kPadding)),
                                     &secondShape);
        } catch (const FormatError&) {
        }
    };
    std::optional<SideThread> side;
    try {
        side.emplace(readSecond);
    } catch (const std::system_error&) {
        return std::nullopt; // no thread to be had: one thread reads it all
    }
    std::optional<VaultPayload> first;
    PayloadShape firstShape;
    {
        bytes[cut - 1] = ']';
        bytes[cut] = '}';
        const auto restore = qScopeGuard([&] {
            bytes[cut - 1] = ',';
            bytes[cut] = '{';
        });
        try {
            first = readPayloadText(
                simdjson::padded_string_view(bytes, std::size_t(cut + 1), std::size_t(cut + 1 + kPadding)),
                &firstShape);
        } catch (const FormatError&) {
        }
    }
    side->join();
    if (!first || !second || firstShape.otherMembers || firstShape.entriesMembers != 1 ||
        secondShape.entriesMembers != 1)
        return std::nullopt;
    second->inTitleOrder = first->inTitleOrder && second->inTitleOrder &&
                           (first->entries.isEmpty() || second->entries.isEmpty() ||
                            Entry::compareTitles(second->entries.front().title(), first->entries.back().title()) >= 0);
    first->entries.append(std::move(second->entries));
    second->entries = std::move(first->entries);
    return second;
}

VaultPayload readPayload(QByteArray& text)
{
    const std::string_view read = untilNul(text);
    if (!withinTokenBudget(read, 4))
        throw FormatError(kMalformedPayload);
    if (read.size() == std::size_t(text.size())) {
        if (auto payload = readInTwoParts(text))
            return std::move(*payload);
    }
    const Input input(text);
    return readPayloadText(input.view());
}

Entry readEntry(QByteArrayView text)
{
    return readRecord<Entry>(
        text, 3, "Malformed entry: not an object",
        [](Walker& walker, sj::value& value, int depth, std::string& error) -> std::optional<Entry> {
            if (need(value.type()) != json_type::object) {
                walker.skip(value, depth);
                error = "Malformed entry: not an object";
                return std::nullopt;
            }
            return readEntryObject(walker, value, depth, error);
        });
}

UnlockSettings readSettings(QByteArrayView text)
{
    // A document's null (no settings) on its own: the parser leaves a lone scalar unread.
    if (trimmed(std::string_view(text.data(), std::size_t(text.size()))) == "null")
        return UnlockSettings{};
    return readRecord<UnlockSettings>(text, 2, "Malformed settings: not an object", readSettingsValue);
}

} // namespace ombrel::vaultreader::SIMDJSON_BUILTIN_IMPLEMENTATION
