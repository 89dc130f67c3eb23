// The vault reader with simdjson's AVX2 kernel, for processors that have it (see vault_reader.cpp).
#if defined(__x86_64__)
#define SIMDJSON_BUILTIN_IMPLEMENTATION haswell
#include "core/vault/vault_reader_kernel.h"
#endif
