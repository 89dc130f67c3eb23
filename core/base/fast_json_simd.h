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
