#include "core/base/json_text.h"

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

// Passes a reader's events on to the handler, refusing nesting deeper than maxDepth.
class DepthLimit final : public nlohmann::json_sax<Json> {
public:
    DepthLimit(nlohmann::json_sax<Json>& handler, int maxDepth) : m_handler(handler), m_maxDepth(maxDepth) {}

    bool null() override { return m_handler.null(); }
    bool boolean(bool value) override { return m_handler.boolean(value); }
    bool number_integer(number_integer_t value) override { return m_handler.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) override { return m_handler.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) override
    {
        return m_handler.number_float(value, text);
    }
    bool string(string_t& value) override { return m_handler.string(value); }
    bool binary(binary_t& value) override { return m_handler.binary(value); }
    bool start_object(std::size_t size) override { return ++m_depth <= m_maxDepth && m_handler.start_object(size); }
    bool key(string_t& value) override { return m_handler.key(value); }
    bool end_object() override
    {
        --m_depth;
        return m_handler.end_object();
    }
    bool start_array(std::size_t size) override { return ++m_depth <= m_maxDepth && m_handler.start_array(size); }
    bool end_array() override
    {
        --m_depth;
        return m_handler.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    nlohmann::json_sax<Json>& m_handler;
    int m_maxDepth;
    int m_depth = 0;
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

bool readJson(QByteArrayView text, nlohmann::json_sax<Json>& handler, int maxDepth)
{
    DepthLimit limited(handler, maxDepth);
    return Json::sax_parse(text.begin(), text.end(), &limited);
}

} // namespace ombrel
