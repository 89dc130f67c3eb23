// Every heap block is overwritten with zeros when it is freed, in every library of the process.
//
// Passwords travel through Qt's strings, JSON tokens and temporaries of the standard library, and
// each of them leaves its bytes behind in freed heap memory, where a core dump, a swap page or a
// process reading our memory finds them long after the vault is locked. Wiping at the one place all
// of them end, free(), clears those copies without asking every caller to do it. Every program
// links this file itself: an executable's own free() and realloc() come before the C library's in
// the symbol lookup of every library in the process, those loaded later with dlopen included, so
// Qt, OpenSSL and the C++ runtime use them too.
//
// The sanitizers replace the allocator with their own (which keeps freed blocks in quarantine); in
// their builds this file defines nothing.

#include <cstddef> // defines __GLIBC__

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define OMBREL_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OMBREL_OWN_ALLOCATOR 1
#endif

#if !defined(OMBREL_OWN_ALLOCATOR) && defined(__GLIBC__)

#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

extern "C" {

void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
}

namespace {

// Clears a freed block. A large block is often reserved generously and only partly used (a parser's
// buffers sized for its whole input, a reserved list): writing zeros over pages never written would
// make the kernel supply each of them first, costing as much memory and time as the whole
// reservation. So past a few pages only the pages present in memory are cleared; a page that was
// never written holds nothing to clear.
void wipe(void* block, std::size_t size)
{
    constexpr std::size_t kPage = 4096;
    constexpr std::size_t kSparse = 64 * kPage;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t firstPage = (start + kPage - 1) & ~std::uintptr_t(kPage - 1);
    const std::uintptr_t endPage = (start + size) & ~std::uintptr_t(kPage - 1);
    if (size < kSparse || endPage <= firstPage || ::sysconf(_SC_PAGESIZE) != long(kPage)) {
        explicit_bzero(block, size);
        return;
    }
    explicit_bzero(block, firstPage - start);
    explicit_bzero(reinterpret_cast<void*>(endPage), start + size - endPage);
    // Residency is asked for a window of pages at a time, so the answer needs no allocation.
    constexpr std::size_t kWindow = 1024;
    unsigned char present[kWindow];
    for (std::uintptr_t window = firstPage; window < endPage; window += kWindow * kPage) {
        const std::size_t pages = std::min<std::size_t>(kWindow, (endPage - window) / kPage);
        if (::mincore(reinterpret_cast<void*>(window), pages * kPage, present) != 0) {
            explicit_bzero(reinterpret_cast<void*>(window), pages * kPage);
            continue;
        }
        for (std::size_t i = 0; i < pages; ++i) {
            if (present[i] & 1)
                explicit_bzero(reinterpret_cast<void*>(window + i * kPage), kPage);
        }
    }
}

} // namespace

extern "C" {

void free(void* block) noexcept
{
    if (block)
        wipe(block, malloc_usable_size(block));
    __libc_free(block);
}

// The C library's realloc() frees a moved block internally, past the free() above: a growing
// string would leave each of its earlier copies behind. This one moves blocks itself.
void* realloc(void* block, std::size_t size) noexcept
{
    if (!block)
        return __libc_malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    const std::size_t usable = malloc_usable_size(block);
    if (size <= usable) {
        // Shrinking keeps the block; the bytes the caller gives up are cleared.
        explicit_bzero(static_cast<char*>(block) + size, usable - size);
        return block;
    }
    void* moved = __libc_malloc(size);
    if (!moved)
        return nullptr; // the old block stays valid, as realloc() promises
    std::memcpy(moved, block, usable);
    free(block);
    return moved;
}

void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept
{
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, bytes);
}

} // extern "C"

#endif
