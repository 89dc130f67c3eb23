#pragma once

namespace ombrel {

// Has the process keep a key derivation's block, wiped, for the next derivation instead of giving it
// back to the kernel (see large_blocks.cpp). The window turns this on: it derives a key at every
// unlock, and fresh pages cost more than the derivation. A command that derives once leaves it off,
// so the block's memory is back before the vault's contents are read. Programs linked with the
// allocator only; without it (sanitizer builds) this does nothing.
void keepDerivationMemory();

} // namespace ombrel
