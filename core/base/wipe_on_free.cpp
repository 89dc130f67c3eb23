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
// This works with the C library's own allocator only: free() hands blocks to it directly. When the
// process runs under another one (jemalloc or tcmalloc preloaded, or glibc's debugging allocator
// libc_malloc_debug.so, which MALLOC_CHECK_ needs), malloc() is not the C library's and every call
// here goes on, unchanged, to the free() and realloc() that would have served it without us.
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
#include <dlfcn.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

extern "C" {

void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
}

namespace {

// ------------------------------------------------------------------------------ whose allocator

using FreeFunction = void (*)(void*);
using ReallocFunction = void* (*)(void*, std::size_t);

enum State : int { kUndecided, kDeciding, kOwn, kOther };

std::atomic<int> g_state{kUndecided};
// Written once, before g_state says kOwn or kOther.
FreeFunction g_nextFree = nullptr;
ReallocFunction g_nextRealloc = nullptr;
std::uintptr_t g_cacheKey = 0;
thread_local bool t_deciding = false;

// glibc's free() puts a small block into the thread's cache, writing the cache's link into its first
// word and a key, one random value for the whole process, into its second. Seeing that key there is
// how its free() recognises a block freed twice: it then looks the block up in the cache and aborts
// ("double free detected in tcache 2"). The key is learnt from a block freed for the purpose; a block
// of a size outside the cache (the cache is full, or switched off) gets only its first word written,
// so a zero second word means "not learnt" and the mark is never looked for.
std::uintptr_t learnCacheKey()
{
    for (const std::size_t size : {24, 40, 56, 72, 88, 104, 120}) {
        auto* block = static_cast<unsigned char*>(__libc_malloc(size));
        if (!block)
            return 0;
        std::memset(block, 0, size);
        __libc_free(block);
        std::uintptr_t key = 0;
        std::memcpy(&key, block + sizeof(void*), sizeof key);
        if (key != 0)
            return key;
    }
    return 0;
}

// The definition of name that the executable's own would hide: the other allocator's. glibc's
// debugging allocator defines its functions only under the C library's first symbol version, which
// dlsym() does not look for, so that version is asked for when dlsym() finds the C library's own.
void* nextDefinition(const char* name, const char* cLibraryName)
{
    void* found = dlsym(RTLD_NEXT, name);
    void* cLibrarys = dlsym(RTLD_NEXT, cLibraryName);
#if defined(__x86_64__)
    constexpr const char* kFirstVersion = "GLIBC_2.2.5";
#elif defined(__aarch64__)
    constexpr const char* kFirstVersion = "GLIBC_2.17";
#else
    constexpr const char* kFirstVersion = nullptr;
#endif
    if (found == cLibrarys && kFirstVersion) {
        if (void* versioned = dlvsym(RTLD_NEXT, name, kFirstVersion))
            found = versioned;
    }
    return found;
}

// Whether malloc() is the C library's own. An executable's malloc may be resolved to another
// library's (preloaded); taking its address through the global offset table gives the function the
// process actually calls, and the C library's malloc is the same function as its __libc_malloc.
bool mallocIsTheCLibrarys()
{
#if defined(__PIE__) || defined(__PIC__)
    void* called = reinterpret_cast<void*>(&malloc);
    void* own = reinterpret_cast<void*>(&__libc_malloc);
    // Compared as the values loaded, never folded as the addresses of two distinct declarations.
    asm("" : "+r"(called), "+r"(own));
    return called == own;
#else
    // Without position-independent code the address of malloc is a stub in the executable; the
    // loader tells which definition comes after it.
    return nextDefinition("malloc", "__libc_malloc") == dlsym(RTLD_NEXT, "__libc_malloc");
#endif
}

// Decided at the first call, whichever thread makes it. Re-entered only from dlsym on the deciding
// thread (kDeciding is returned then); other threads wait for the answer.
int state()
{
    const int known = g_state.load(std::memory_order_acquire);
    if (known == kOwn || known == kOther)
        return known;
    if (t_deciding)
        return kDeciding;
    int expected = kUndecided;
    if (!g_state.compare_exchange_strong(expected, kDeciding, std::memory_order_acq_rel)) {
        int now = g_state.load(std::memory_order_acquire);
        while (now != kOwn && now != kOther) {
            sched_yield();
            now = g_state.load(std::memory_order_acquire);
        }
        return now;
    }
    t_deciding = true;
    int decided = kOwn;
    if (mallocIsTheCLibrarys()) {
        g_cacheKey = learnCacheKey();
    } else {
        // The definitions that follow this executable's: the other allocator's.
        g_nextFree = reinterpret_cast<FreeFunction>(nextDefinition("free", "__libc_free"));
        g_nextRealloc = reinterpret_cast<ReallocFunction>(nextDefinition("realloc", "__libc_realloc"));
        if (g_nextFree && g_nextRealloc)
            decided = kOther;
        else
            g_cacheKey = learnCacheKey(); // none found after all: the C library's is the one
    }
    t_deciding = false;
    g_state.store(decided, std::memory_order_release);
    return decided;
}

// Decided before main() in any case, while the process has one thread.
[[gnu::constructor]] void decideEarly()
{
    (void)state();
}

// --------------------------------------------------------------------------------------- wiping

constexpr std::size_t kPage = 4096;

// Clears a freed block. A large block is often reserved generously and only partly used (a parser's
// buffers sized for its whole input, a reserved list): writing zeros over pages never written would
// make the kernel supply each of them first, costing as much memory and time as the whole
// reservation. So past a few pages only the pages present in memory are cleared; a page that was
// never written holds nothing to clear.
void wipe(void* block, std::size_t size)
{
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

// Wipes a block about to be freed. Its first two words are left alone when they carry the cache's
// mark: the block is then most likely in the cache already (freed twice), and glibc's free() must
// still see the mark to stop. When it is not in the cache, free() puts it there and writes both
// words itself.
void wipeForFree(void* block, std::size_t usable)
{
    constexpr std::size_t kMarked = 2 * sizeof(void*);
    if (g_cacheKey != 0 && usable >= kMarked) {
        std::uintptr_t second = 0;
        std::memcpy(&second, static_cast<char*>(block) + sizeof(void*), sizeof second);
        if (second == g_cacheKey) {
            wipe(static_cast<char*>(block) + kMarked, usable - kMarked);
            return;
        }
    }
    wipe(block, usable);
}

// Whether glibc serves the block from a mapping of its own (the flag in the size word before it).
bool isMapped(const void* block)
{
    constexpr std::size_t kIsMapped = 0x2;
    std::size_t sizeWord = 0;
    std::memcpy(&sizeWord, static_cast<const char*>(block) - sizeof sizeWord, sizeof sizeWord);
    return (sizeWord & kIsMapped) != 0;
}

// A heap block that shrinks to half or less (and by a page or more) moves into a block of its new
// size, so the memory it gives up goes back to the heap. Otherwise it keeps its block, as a growing
// one keeps room to spare.
constexpr std::size_t kMoveWhenShrunkTo = 2; // the new size at most 1/2 of the block
// A growing heap block moves into one half as large again as asked, so a block grown step by step
// moves only a logarithmic number of times.
constexpr std::size_t kGrowthDivisor = 2; // spare room: 1/2 of the new size

} // namespace

extern "C" {

void free(void* block) noexcept
{
    if (!block)
        return;
    switch (state()) {
    case kOther:
        g_nextFree(block);
        return;
    case kDeciding:
        return; // freed by dlsym while it finds the other allocator: left, once
    default:
        break;
    }
    wipeForFree(block, malloc_usable_size(block));
    __libc_free(block);
}

// The C library's realloc() frees a moved block internally, past the free() above: a growing
// string would leave each of its earlier copies behind. This one moves heap blocks itself; the C
// library resizes only blocks on mappings of their own, whose pages it moves without copying them
// (mremap), or unmaps after a copy, so no copy stays in the process either way.
void* realloc(void* block, std::size_t size) noexcept
{
    const int allocator = state();
    if (allocator == kOther)
        return g_nextRealloc(block, size);
    if (allocator == kDeciding)
        return nullptr;
    if (!block)
        return __libc_malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    const std::size_t usable = malloc_usable_size(block);
    if (size <= usable) {
        // The bytes the caller gives up are cleared at once.
        explicit_bzero(static_cast<char*>(block) + size, usable - size);
        if (usable - size < kPage)
            return block;
        if (isMapped(block))
            return __libc_realloc(block, size); // the mapping shrinks in place
        if (size > usable / kMoveWhenShrunkTo)
            return block;
    } else if (isMapped(block)) {
        return __libc_realloc(block, size);
    }
    std::size_t wanted = size;
    if (size > usable && size <= SIZE_MAX / 2)
        wanted = size + size / kGrowthDivisor;
    void* moved = __libc_malloc(wanted);
    if (!moved && wanted != size)
        moved = __libc_malloc(size);
    if (!moved)
        return size <= usable ? block : nullptr; // the old block stays valid, as realloc() promises
    std::memcpy(moved, block, std::min(usable, size));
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
