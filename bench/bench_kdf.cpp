// Argon2id key derivation: ombrel's own derivation against Debian's libargon2 called the default way
// (argon2id_hash_raw) and libsodium's crypto_pwhash, on the same password, salt and parameters.
// libsodium is loaded at run time so the benchmark links nothing beyond ombrel_core. Before timing,
// every implementation must give the same tag.
#include "core/vault/crypto.h"

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace ombrel;

namespace {

const QByteArray kPassword = "correct horse battery staple";
const QByteArray kSalt = "0123456789abcdef"; // 16 bytes, libsodium's only salt size

struct Params {
    quint32 memoryKiB;
    quint32 iterations;
    quint32 lanes;
};

QByteArray ours(const Params& p)
{
    KdfParams params{p.memoryKiB, p.iterations, p.lanes, kSalt};
    const SecureBytes key = VaultCrypto::deriveKeyNow(QByteArrayView(kPassword), params);
    return QByteArray(reinterpret_cast<const char*>(key.data()), qsizetype(key.size()));
}

QByteArray libargon2(const Params& p)
{
    QByteArray tag(32, '\0');
    const int rc =
        argon2id_hash_raw(p.iterations, p.memoryKiB, p.lanes, kPassword.constData(), size_t(kPassword.size()),
                          kSalt.constData(), size_t(kSalt.size()), tag.data(), size_t(tag.size()));
    if (rc != ARGON2_OK)
        std::abort();
    return tag;
}

// libsodium's crypto_pwhash, Argon2id 1.3 (one lane only).
struct Sodium {
    using Init = int (*)();
    using Pwhash = int (*)(unsigned char*, unsigned long long, const char*, unsigned long long, const unsigned char*,
                           unsigned long long, size_t, int);
    using Alg = int (*)();
    Pwhash pwhash = nullptr;
    int argon2id13 = 0;

    Sodium()
    {
        void* lib = dlopen("libsodium.so.23", RTLD_NOW);
        if (!lib)
            return;
        auto init = reinterpret_cast<Init>(dlsym(lib, "sodium_init"));
        auto alg = reinterpret_cast<Alg>(dlsym(lib, "crypto_pwhash_alg_argon2id13"));
        pwhash = reinterpret_cast<Pwhash>(dlsym(lib, "crypto_pwhash"));
        if (!init || !alg || !pwhash || init() < 0)
            pwhash = nullptr;
        else
            argon2id13 = alg();
    }
};

const Sodium& sodium()
{
    static const Sodium instance;
    return instance;
}

QByteArray libsodium(const Params& p)
{
    QByteArray tag(32, '\0');
    const int rc =
        sodium().pwhash(reinterpret_cast<unsigned char*>(tag.data()), quint64(tag.size()), kPassword.constData(),
                        quint64(kPassword.size()), reinterpret_cast<const unsigned char*>(kSalt.constData()),
                        p.iterations, size_t(p.memoryKiB) * 1024, sodium().argon2id13);
    if (rc != 0)
        std::abort();
    return tag;
}

template <QByteArray (*Derive)(const Params&)>
void derive(benchmark::State& state)
{
    const Params p{quint32(state.range(0)), quint32(state.range(1)), quint32(state.range(2))};
    for (auto _ : state)
        benchmark::DoNotOptimize(Derive(p));
}

constexpr int kIterationsPerRun = 3;

} // namespace

// bench_kdf [--rotate=K] [--no-check] [google benchmark flags]: the K-th rotation of the order below;
// --no-check skips the tag cross-check (done once per comparison run, not every round).
int main(int argc, char** argv)
{
    int rotate = 0;
    bool check = true;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rotate=", 9) == 0)
            rotate = std::atoi(argv[i] + 9);
        else if (std::strcmp(argv[i], "--no-check") == 0)
            check = false;
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    if (!sodium().pwhash) {
        std::fprintf(stderr, "libsodium.so.23 not found\n");
        return 1;
    }
    // The three must agree bit for bit.
    for (const Params& p : {Params{256, 2, 1}, Params{65536, 3, 1}}) {
        if (!check)
            break;
        const QByteArray a = ours(p), b = libargon2(p), c = libsodium(p);
        if (a != b || a != c) {
            std::fprintf(stderr, "tags differ for %u KiB / %u / %u\n", p.memoryKiB, p.iterations, p.lanes);
            return 1;
        }
    }
    if (check && ours({32768, 4, 2}) != libargon2({32768, 4, 2})) {
        std::fprintf(stderr, "tags differ for 32768 KiB / 4 / 2\n");
        return 1;
    }
    struct Variant {
        const char* name;
        void (*function)(benchmark::State&);
        Params params;
    };
    const Variant variants[] = {
        {"kdf/ours", derive<ours>, {65536, 3, 1}},
        {"kdf/argon2id_hash_raw", derive<libargon2>, {65536, 3, 1}},
        {"kdf/crypto_pwhash", derive<libsodium>, {65536, 3, 1}},
        {"kdf/ours", derive<ours>, {32768, 4, 2}},
        {"kdf/argon2id_hash_raw", derive<libargon2>, {32768, 4, 2}},
    };
    const std::size_t count = std::size(variants);
    for (std::size_t i = 0; i < count; ++i) {
        const Variant& v = variants[(i + std::size_t(rotate)) % count];
        benchmark::RegisterBenchmark(v.name, v.function)
            ->Args({v.params.memoryKiB, v.params.iterations, v.params.lanes})
            ->Iterations(kIterationsPerRun)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
