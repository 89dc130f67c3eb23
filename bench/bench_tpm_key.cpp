// Wrapping and unwrapping the vault key with the TPM-held key, on a swtpm the benchmark starts on
// loopback (a real TPM chip is slower still). Each operation opens its own TPM connection, derives
// the storage primary and flushes everything again, as the host does per channel call.
// Medians: bench_tpm_key --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

#include "native/tpm_key_wrap.h"
#include "tests/native/software_tpm.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>

#include <cstdio>
#include <memory>

namespace {

std::unique_ptr<ombrel::test::SoftwareTpm> g_tpm;

const QByteArray kKey(32, '\x5a');
const QByteArray kAuth = QCryptographicHash::hash("domain state", QCryptographicHash::Sha256);

void BM_Wrap(benchmark::State& state)
{
    for (auto _ : state) {
        auto wrapped = ombrel::tpm::wrap(g_tpm->tcti(), kKey, kAuth);
        if (!wrapped)
            state.SkipWithError("wrap failed");
        benchmark::DoNotOptimize(wrapped);
    }
}
BENCHMARK(BM_Wrap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Unwrap(benchmark::State& state)
{
    const auto wrapped = ombrel::tpm::wrap(g_tpm->tcti(), kKey, kAuth);
    if (!wrapped) {
        state.SkipWithError("wrap failed");
        return;
    }
    for (auto _ : state) {
        auto opened = ombrel::tpm::unwrap(g_tpm->tcti(), *wrapped, kAuth);
        if (opened.key != kKey)
            state.SkipWithError("unwrap failed");
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_Unwrap)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("TSS2_LOG", "all+none");
    g_tpm = std::make_unique<ombrel::test::SoftwareTpm>();
    if (!g_tpm->isRunning()) {
        std::fprintf(stderr, "swtpm: %s\n", qPrintable(g_tpm->error()));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_tpm.reset();
    return 0;
}
