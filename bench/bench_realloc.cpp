// realloc() of the process (core/base/wipe_on_free.cpp): one block grown step by step, on the heap and
// past the size where it gets a mapping of its own, and what a shrunk block keeps. bench_realloc_plain
// is the same program with the C library's allocator alone (no wiping, no large-block settings).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

// Grows one block from step to last in steps, touching the last byte of each new size.
void growInSteps(benchmark::State& state, std::size_t step, std::size_t last)
{
    for (auto _ : state) {
        auto* block = static_cast<char*>(std::malloc(step));
        block[0] = 1;
        for (std::size_t size = 2 * step; size <= last; size += step) {
            block = static_cast<char*>(std::realloc(block, size));
            block[size - 1] = 1;
        }
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}

void BM_GrowTo16MiBIn64KiBSteps(benchmark::State& state)
{
    growInSteps(state, std::size_t(64) << 10, std::size_t(16) << 20);
}
BENCHMARK(BM_GrowTo16MiBIn64KiBSteps)->Unit(benchmark::kMillisecond);

void BM_GrowTo256MiBIn1MiBSteps(benchmark::State& state)
{
    growInSteps(state, std::size_t(1) << 20, std::size_t(256) << 20);
}
BENCHMARK(BM_GrowTo256MiBIn1MiBSteps)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 1 MiB block shrunk to 16 bytes: what it still holds is reported as "kept".
void BM_Shrink1MiBTo16B(benchmark::State& state)
{
    std::size_t kept = 0;
    for (auto _ : state) {
        auto* block = static_cast<char*>(std::malloc(std::size_t(1) << 20));
        std::memset(block, 1, std::size_t(1) << 20);
        block = static_cast<char*>(std::realloc(block, 16));
        kept = malloc_usable_size(block);
        std::free(block);
    }
    state.counters["kept"] = double(kept);
}
BENCHMARK(BM_Shrink1MiBTo16B)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
