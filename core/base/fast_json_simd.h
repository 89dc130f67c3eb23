#pragma once

// simdjson chooses the kernels of its On-Demand parser when this header is compiled, from the
// compiler's target flags. The program is built for any x86-64 processor, which would give the
// portable scalar kernel; the AVX2 one is named here instead, and fastjson::available() checks the
// processor before any of it runs. Include simdjson only through this header, so that every file
// sees the same choice.
#if defined(__x86_64__) && !defined(SIMDJSON_BUILTIN_IMPLEMENTATION)
#define SIMDJSON_BUILTIN_IMPLEMENTATION haswell
#endif
#include <simdjson.h>

#include "core/base/fast_json.h"

namespace ombrel::fastjson {

static_assert(kPadding >= qsizetype(simdjson::SIMDJSON_PADDING));

// A text as the parser takes it: the array's own bytes when it has kPadding spare bytes allocated
// after them (see paddedArray), otherwise a padded copy.
class ParserInput {
public:
    explicit ParserInput(const QByteArray& text)
    {
        if (text.capacity() - text.size() >= kPadding) {
            m_view = simdjson::padded_string_view(text.constData(), std::size_t(text.size()),
                                                  std::size_t(text.size() + kPadding));
        } else {
            m_copy = simdjson::padded_string(text.constData(), std::size_t(text.size()));
            m_view = m_copy;
        }
    }
    ParserInput(const ParserInput&) = delete;
    ParserInput& operator=(const ParserInput&) = delete;

    [[nodiscard]] simdjson::padded_string_view view() const { return m_view; }

private:
    simdjson::padded_string m_copy;
    simdjson::padded_string_view m_view;
};

} // namespace ombrel::fastjson
