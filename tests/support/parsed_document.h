#pragma once

#include "core/base/errors.h"
#include "core/base/json.h"

#include <QByteArrayView>

namespace ombrel::test {

// The independent reference the readers are compared with: nlohmann's parsed document of the whole
// text, with nesting deeper than maxDepth refused first. Throws FormatError(message) for text that is
// not JSON or nests too deep.
inline Json parseJsonText(QByteArrayView text, int maxDepth, const char* message)
{
    // Open brackets outside strings, counted up to a NUL byte outside strings: in a text that parses,
    // that is where the parser stops reading.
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

} // namespace ombrel::test
