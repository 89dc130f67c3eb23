#include "core/json_text.h"

#include "core/errors.h"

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
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        default: {
            const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
            out.append(escape, 6);
        }
        }
    }
    out.append(data + runStart, size - runStart);
}

} // namespace

void appendJsonString(QByteArray& out, QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    appendEscapedUtf8(out, utf8.constData(), utf8.size());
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
    // One pass over the text counting open brackets outside strings.
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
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

} // namespace ombrel
