// How the process gets large blocks of memory. Like the wiping allocator, this goes into every
// program itself: only an executable's own mmap() comes first for every library.
//
// Fresh pages are costly here: each 4 KiB page costs a fault when first written, which on virtual
// machines takes longer than most of what the program does with the page. Two rules keep large
// blocks in few, reused pages:
//  - The C library gives a large freed block back to the kernel (its own mapping, or trimming the
//    heap's top) by an adaptive rule that depends on what the process did before. A save builds and
//    frees megabytes at a time (payload text, cipher text, the file's bytes); when they go back, the
//    next save has the kernel supply every page again: measured at 10 000 entries, 3 900 faults per
//    save, more time than writing and flushing the file. Blocks up to 32 MiB come from the heap and up
//    to 64 MiB free at its top stays, the values the adaptive rule ends at after freeing a 32 MiB block.
//  - A private anonymous mapping asked to be populated whole (MAP_POPULATE: libsodium's Argon2 memory,
//    64 MiB for every vault we write) is aligned to 2 MiB and marked for transparent huge pages. The
//    caller uses all of it, so huge pages cost no memory, and they save 16 384 faults and most of the
//    misses of Argon2's random reads in the address translation: the key derivation of `ombrel-cli ls`
//    took 0.19 s with them against 0.28 s without.
//  - In a program that asks for it (keepDerivationMemory(): the window), such a block, when it is
//    unmapped, is wiped and kept (one at a time) for the next request of the same length instead of
//    going back to the kernel. A window process derives a key at every unlock,
//    minutes or hours apart: by then a virtual machine's host has taken the freed pages back, and
//    supplying 64 MiB of them again took 100-200 ms of an unlock, against 45 ms for the whole
//    derivation in reused pages. Wiped, the block reads as zeros, as a fresh mapping does.
//
// The sanitizers bring their own allocator and intercept mmap(); in their builds this file defines
// nothing.

#include "core/base/large_blocks.h"

#include <cstddef> // defines __GLIBC__

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define OMBREL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OMBREL_SANITIZED 1
#endif

#if !defined(OMBREL_SANITIZED) && defined(__GLIBC__) && defined(__linux__)

#include <atomic>
#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

[[gnu::constructor]] void keepLargeBlocks()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void* mapPages(void* address, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    return reinterpret_cast<void*>(::syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kSmallestHuge = std::size_t(8) << 20;

// The whole blocks handed out and not unmapped yet (a derivation holds one; a few at once at most),
// and the one block kept for reuse (ready once wiped).
struct Block {
    void* address = nullptr;
    std::size_t length = 0;
};
constexpr int kTracked = 8;
std::mutex blocksMutex;
Block handedOut[kTracked];
Block kept;
bool keptReady = false;
std::atomic<bool> keeping{false};

// Notes a block handed out, under blocksMutex; when there is no room it is unmapped as usual later.
void track(void* block, std::size_t length)
{
    for (Block& slot : handedOut) {
        if (slot.address == nullptr) {
            slot = {block, length};
            return;
        }
    }
}

void trackLocked(void* block, std::size_t length)
{
    const std::lock_guard lock(blocksMutex);
    track(block, length);
}

// The kept block when it is ready and has the length asked for.
void* takeKept(std::size_t length)
{
    const std::lock_guard lock(blocksMutex);
    if (kept.address == nullptr || !keptReady || kept.length != length)
        return nullptr;
    void* block = kept.address;
    kept = {};
    keptReady = false;
    track(block, length);
    return block;
}

// Whether the range is one of our blocks, now kept and wiped instead of unmapped. A range that cuts
// into a block makes it no longer whole: it is forgotten and the range unmapped.
bool keep(void* address, std::size_t length)
{
    if (!keeping.load(std::memory_order_relaxed))
        return false;
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    {
        const std::lock_guard lock(blocksMutex);
        bool whole = false;
        for (Block& each : handedOut) {
            const auto start = reinterpret_cast<std::uintptr_t>(each.address);
            if (each.address == nullptr || begin >= start + each.length || begin + length <= start)
                continue;
            whole = whole || (each.address == address && each.length == length);
            each = {};
        }
        if (!whole || kept.address != nullptr)
            return false;
        kept = {address, length};
        keptReady = false;
    }
    // Wiped outside the lock, so that other unmappings do not wait; nobody takes it until ready.
    explicit_bzero(address, length);
    const std::lock_guard lock(blocksMutex);
    keptReady = true;
    return true;
}

} // namespace

void ombrel::keepDerivationMemory()
{
    keeping.store(true, std::memory_order_relaxed);
}

extern "C" int munmap(void* address, std::size_t length) noexcept
{
    if (keep(address, length))
        return 0;
    return int(::syscall(SYS_munmap, address, length));
}

extern "C" void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) noexcept
{
    constexpr int kKind = MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE;
    const bool wholeBlock =
        address == nullptr &&
        (flags & (kKind | MAP_SHARED | MAP_FIXED | MAP_FIXED_NOREPLACE | MAP_HUGETLB | MAP_GROWSDOWN)) == kKind &&
        protection == (PROT_READ | PROT_WRITE) && length >= kSmallestHuge && length % 4096 == 0 &&
        length <= SIZE_MAX - kHugePage;
    if (!wholeBlock)
        return mapPages(address, length, protection, flags, fd, offset);
    if (void* reused = takeKept(length))
        return reused;
    // Map a huge page more than asked, keep the aligned part, and populate it once marked.
    void* raw = mapPages(nullptr, length + kHugePage, protection, flags & ~MAP_POPULATE, -1, 0);
    if (raw == MAP_FAILED)
        return raw;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t(kHugePage) - 1);
    if (aligned > start)
        ::syscall(SYS_munmap, raw, aligned - start);
    const std::uintptr_t end = start + length + kHugePage;
    if (end > aligned + length)
        ::syscall(SYS_munmap, reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    auto* block = reinterpret_cast<void*>(aligned);
    (void)::madvise(block, length, MADV_HUGEPAGE);
    (void)::madvise(block, length, MADV_POPULATE_WRITE);
    trackLocked(block, length);
    return block;
}

#else

void ombrel::keepDerivationMemory() {}

#endif
