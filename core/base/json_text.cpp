#include "core/base/json_text.h"

#include "core/base/errors.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace ombrel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscapedUtf8(QByteArray& out, const char* data, qsizetype size)
{
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(data + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        default: {
            const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
            out.append(escape, 6);
        }
        }
    }
    out.append(data + runStart, size - runStart);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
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

// Decimal numbers are read the same way whatever the process's locale (the application sets the
// user's, where the decimal separator may be a comma).
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

// One pass over the text with a cursor; recursion is bounded by maxDepth.
class JsonReader {
public:
    JsonReader(QByteArrayView text, nlohmann::json_sax<Json>& handler, int maxDepth)
        : m_pos(text.data()), m_end(text.data() + text.size()), m_handler(handler), m_maxDepth(maxDepth)
    {
    }

    bool read()
    {
        if (m_pos != m_end && static_cast<unsigned char>(*m_pos) == 0xEF) {
            if (m_end - m_pos < 3 || static_cast<unsigned char>(m_pos[1]) != 0xBB ||
                static_cast<unsigned char>(m_pos[2]) != 0xBF)
                return false;
            m_pos += 3;
        }
        if (!value(0))
            return false;
        skipWhitespace();
        // A NUL byte where a token may start ends the text, as it does for the document parser.
        return m_pos == m_end || *m_pos == '\0';
    }

private:
    [[nodiscard]] bool at(char c) const { return m_pos != m_end && *m_pos == c; }

    void skipWhitespace()
    {
        while (m_pos != m_end && (*m_pos == ' ' || *m_pos == '\t' || *m_pos == '\n' || *m_pos == '\r'))
            ++m_pos;
    }

    bool value(int depth)
    {
        skipWhitespace();
        if (m_pos == m_end)
            return false;
        switch (*m_pos) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"': {
            std::string text;
            return string(text) && m_handler.string(text);
        }
        case 't':
            return literal("true") && m_handler.boolean(true);
        case 'f':
            return literal("false") && m_handler.boolean(false);
        case 'n':
            return literal("null") && m_handler.null();
        default:
            return number();
        }
    }

    bool object(int depth)
    {
        if (depth > m_maxDepth || !m_handler.start_object(std::size_t(-1)))
            return false;
        ++m_pos;
        skipWhitespace();
        if (at('}')) {
            ++m_pos;
            return m_handler.end_object();
        }
        for (;;) {
            skipWhitespace();
            std::string key;
            if (!at('"') || !string(key) || !m_handler.key(key))
                return false;
            skipWhitespace();
            if (!at(':'))
                return false;
            ++m_pos;
            if (!value(depth))
                return false;
            skipWhitespace();
            if (at('}')) {
                ++m_pos;
                return m_handler.end_object();
            }
            if (!at(','))
                return false;
            ++m_pos;
        }
    }

    bool array(int depth)
    {
        if (depth > m_maxDepth || !m_handler.start_array(std::size_t(-1)))
            return false;
        ++m_pos;
        skipWhitespace();
        if (at(']')) {
            ++m_pos;
            return m_handler.end_array();
        }
        for (;;) {
            if (!value(depth))
                return false;
            skipWhitespace();
            if (at(']')) {
                ++m_pos;
                return m_handler.end_array();
            }
            if (!at(','))
                return false;
            ++m_pos;
        }
    }

    bool literal(std::string_view word)
    {
        if (std::string_view(m_pos, std::size_t(m_end - m_pos)).substr(0, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }

    bool digits()
    {
        if (m_pos == m_end || !isDigit(*m_pos))
            return false;
        while (m_pos != m_end && isDigit(*m_pos))
            ++m_pos;
        return true;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?: an integer when it has neither fraction nor
    // exponent and fits 64 bits (signed when negative), else a finite double.
    bool number()
    {
        const char* start = m_pos;
        const bool negative = at('-');
        if (negative)
            ++m_pos;
        if (at('0'))
            ++m_pos;
        else if (!digits())
            return false;
        bool integral = true;
        if (at('.')) {
            ++m_pos;
            integral = false;
            if (!digits())
                return false;
        }
        if (at('e') || at('E')) {
            ++m_pos;
            integral = false;
            if (at('+') || at('-'))
                ++m_pos;
            if (!digits())
                return false;
        }
        if (integral) {
            if (negative) {
                qint64 n = 0;
                if (std::from_chars(start, m_pos, n).ec == std::errc())
                    return m_handler.number_integer(n);
            } else {
                quint64 n = 0;
                if (std::from_chars(start, m_pos, n).ec == std::errc())
                    return m_handler.number_unsigned(n);
            }
        }
        const std::string token(start, m_pos);
        const double n = strtod_l(token.c_str(), nullptr, cLocale());
        return std::isfinite(n) && m_handler.number_float(n, token);
    }

    // Reads a string token into out (unescaped), checking escapes and UTF-8.
    bool string(std::string& out)
    {
        ++m_pos;
        const char* run = m_pos;
        for (;;) {
            if (m_pos == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_pos);
            if (c == '"') {
                out.append(run, m_pos);
                ++m_pos;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                out.append(run, m_pos);
                ++m_pos;
                if (!escape(out))
                    return false;
                run = m_pos;
            } else if (c < 0x80) {
                ++m_pos;
            } else if (!utf8Sequence()) {
                return false;
            }
        }
    }

    bool escape(std::string& out)
    {
        if (m_pos == m_end)
            return false;
        switch (*m_pos++) {
        case '"':
            out.push_back('"');
            return true;
        case '\\':
            out.push_back('\\');
            return true;
        case '/':
            out.push_back('/');
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        int codePoint = hex4();
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            // A high surrogate must be followed by an escaped low one.
            if (m_end - m_pos < 2 || m_pos[0] != '\\' || m_pos[1] != 'u')
                return false;
            m_pos += 2;
            const int low = hex4();
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
        } else if (codePoint < 0 || (codePoint >= 0xDC00 && codePoint <= 0xDFFF)) {
            return false;
        }
        appendUtf8(out, char32_t(codePoint));
        return true;
    }

    // Four hexadecimal digits, or -1.
    int hex4()
    {
        if (m_end - m_pos < 4)
            return -1;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(m_pos[i]);
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        m_pos += 4;
        return value;
    }

    // One well-formed UTF-8 sequence of two to four bytes: no overlong forms, no surrogates, nothing
    // above U+10FFFF.
    bool utf8Sequence()
    {
        const auto lead = static_cast<unsigned char>(*m_pos);
        int continuation = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        ++m_pos;
        for (int i = 0; i < continuation; ++i, ++m_pos) {
            if (m_pos == m_end)
                return false;
            const auto byte = static_cast<unsigned char>(*m_pos);
            if (byte < low || byte > high)
                return false;
            low = 0x80;
            high = 0xBF;
        }
        return true;
    }

    const char* m_pos;
    const char* m_end;
    nlohmann::json_sax<Json>& m_handler;
    int m_maxDepth;
};

} // namespace

void appendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(char(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(char(0xC0 | (codePoint >> 6)));
        out.push_back(char(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(char(0xE0 | (codePoint >> 12)));
        out.push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(char(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (codePoint >> 18)));
        out.push_back(char(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(char(0x80 | (codePoint & 0x3F)));
    }
}

void appendJsonString(QByteArray& out, QStringView text)
{
    // Most texts of a vault are ASCII without characters to escape: those are written quotes and all
    // in one step. Otherwise the clean ASCII runs are copied and the rest escaped; at the first
    // character beyond ASCII the rest goes through UTF-8 (a text from there on converts exactly as the
    // whole text would, the part before being ASCII).
    const char16_t* const chars = text.utf16();
    const qsizetype size = text.size();
    qsizetype start = out.size();
    out.resize(start + size + 2);
    char* to = out.data() + start;
    *to++ = '"';
    qsizetype i = 0;
    for (; i < size; ++i) {
        const char16_t c = chars[i];
        if (c >= 0x80 || c < 0x20 || c == u'"' || c == u'\\')
            break;
        to[i] = char(c);
    }
    if (i == size) {
        to[size] = '"';
        return;
    }
    out.resize(start + 1 + i);
    while (i < size) {
        if (chars[i] >= 0x80) {
            const QByteArray utf8 = text.sliced(i).toUtf8();
            appendEscapedUtf8(out, utf8.constData(), utf8.size());
            break;
        }
        const char c = char(chars[i]);
        appendEscapedUtf8(out, &c, 1);
        ++i;
        start = out.size();
        out.resize(start + (size - i));
        to = out.data() + start;
        qsizetype n = 0;
        while (i + n < size) {
            const char16_t d = chars[i + n];
            if (d >= 0x80 || d < 0x20 || d == u'"' || d == u'\\')
                break;
            to[n] = char(d);
            ++n;
        }
        out.resize(start + n);
        i += n;
    }
    out.append('"');
}

void appendJsonString(QByteArray& out, QByteArrayView latin1Text)
{
    out.append('"');
    appendEscapedUtf8(out, latin1Text.data(), latin1Text.size());
    out.append('"');
}

void appendJsonKey(QByteArray& out, const char* key, bool first)
{
    if (!first)
        out.append(',');
    out.append('"');
    out.append(key);
    out.append("\":", 2);
}

Json parseJsonText(QByteArrayView text, int maxDepth, const char* message)
{
    // One pass over the text counting open brackets outside strings, up to a NUL byte outside strings:
    // in a text that parses, that is where the parser stops reading.
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0' && !inString)
            break;
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maxDepth)
                throw FormatError(message);
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    Json json = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded())
        throw FormatError(message);
    return json;
}

bool readJson(QByteArrayView text, nlohmann::json_sax<Json>& handler, int maxDepth)
{
    return JsonReader(text, handler, maxDepth).read();
}

} // namespace ombrel
