// The vault reader with simdjson's portable kernel, for every other processor (see vault_reader.cpp).
#define SIMDJSON_BUILTIN_IMPLEMENTATION fallback
#include "core/vault/vault_reader_kernel.h"
