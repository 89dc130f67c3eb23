// A vault of 10 000 entries (about 400 bytes of JSON each; --entries=N for another count): sealing
// and opening its payload, saving it through the controller against its floor, and unlocking it
// without the key derivation against its floor.
//   save floor: seal the same payload bytes, Base64 them (OpenSSL), write and fsync a new file, fsync
//               the directory;
//   unlock floor: read the vault file, decode the cipher text's Base64 (OpenSSL), open the AES-GCM box.
//
//   bench_vault [--entries=N] [--rotate=K] [google benchmark flags]
//                                      runs the benchmarks, the K-th rotation of their order
//   bench_vault [--entries=N] --write-fixture DIR PASSWORD
//                                      writes DIR/vault.tavo (generated key-derivation parameters)
//                                      and DIR/entries.json with the same entries
//
// BENCH_DIR chooses where the temporary files go (default: the system's temporary directory).
#include "core/vault/crypto.h"
#include "core/vault/vault_payload.h"
#include "core/vault/vault_reader.h"
#include "core/vault_controller.h"

#include "tests/support/await_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

using namespace ombrel;
using test::await;

namespace {

int kEntries = 10'000;
const QString kPassword = QStringLiteral("perfpass-long-enough");

using BenchVault = VaultController;

// Deterministic entries of about 400 bytes of stored JSON each.
QList<Entry> makeEntries(int count)
{
    std::mt19937 random(20261216);
    const QString alphabet = QStringLiteral("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*-_=+?");
    std::uniform_int_distribution<int> pick(0, int(alphabet.size()) - 1);
    const Micros base = Micros(1'700'000'000) * kMicrosPerSecond;
    QList<Entry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString password;
        for (int c = 0; c < 20; ++c)
            password += alphabet[pick(random)];
        const Micros createdAt = base + Micros(i) * kMicrosPerHour;
        entries.append(Entry::Builder()
                           .id(QStringLiteral("%1").arg(quint64(i) * 0x9e3779b97f4a7c15ull % 0xffffffffffffffull, 16,
                                                        16, QLatin1Char('0')))
                           .title(QStringLiteral("Account number %1 at example service").arg(i))
                           .username(QStringLiteral("user%1@example.org").arg(i))
                           .password(std::move(password))
                           .url(QStringLiteral("https://login.example%1.com/account/%2").arg(i % 500).arg(i))
                           .notes(QStringLiteral("Customer number %1; security question answered with a made-up city. "
                                                 "Recovery codes are kept in the safe.")
                                      .arg(100000 + i))
                           .createdAt(createdAt)
                           .updatedAt(createdAt + 1234)
                           .passwordChangedAt(createdAt)
                           .build());
    }
    return entries;
}

QString benchRoot()
{
    const QString dir = qEnvironmentVariable("BENCH_DIR");
    return dir.isEmpty() ? QDir::tempPath() : dir;
}

std::unique_ptr<BenchVault> vaultIn(const QString& dir)
{
    return std::make_unique<BenchVault>(std::make_shared<VaultStore>([dir] { return dir; }));
}

// One unlocked 10 000-entry vault (real key-derivation parameters) shared by the benchmarks.
struct Fixture {
    QTemporaryDir dir{benchRoot() + QStringLiteral("/ombrel-bench-XXXXXX")};
    std::unique_ptr<BenchVault> vault;
    QByteArray payload;
    SecureBytes key{VaultCrypto::kKeyBytes};
    Sealed sealed;
    qint64 fileBytes = 0;

    Fixture()
    {
        vault = vaultIn(dir.path());
        await(vault->init());
        await(vault->create(kPassword));
        await(vault->addAll(makeEntries(kEntries)));
        payload = vault->TEST_payload();
        key = VaultCrypto::deriveKeyNow(kPassword, KdfParams::generate());
        sealed = VaultCrypto::seal(key, payload);
        fileBytes = QFileInfo(vault->store().vaultPath()).size();
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void seal(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(VaultCrypto::seal(f.key, f.payload));
    state.SetBytesProcessed(state.iterations() * f.payload.size());
}

void open(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(VaultCrypto::open(f.key, f.sealed));
    state.SetBytesProcessed(state.iterations() * f.payload.size());
}

// One part of an unlock after the derivation, to see where its time goes (vault/read is the file's
// part): reading the payload text into entries, from an array as the decryption gives it.
void readPayload(benchmark::State& state)
{
    Fixture& f = fixture();
    const QByteArray text = VaultCrypto::open(f.key, f.sealed);
    for (auto _ : state) {
        // The reader takes its text over, as an unlock hands it the decrypted bytes.
        state.PauseTiming();
        QByteArray copy = vaultreader::paddedArray(text.size());
        std::memcpy(copy.data(), text.constData(), std::size_t(text.size()));
        state.ResumeTiming();
        benchmark::DoNotOptimize(VaultPayload::fromBytes(std::move(copy)).entries.size());
    }
}

// The parts of a save, to see where its time goes: the payload text, the file's bytes, and the
// store's write (file's bytes, temporary file, fsync, backup link, rename, directory fsync).
void payload(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.vault->TEST_payload());
}

void envelopeBytes(benchmark::State& state)
{
    Fixture& f = fixture();
    const VaultEnvelope envelope{KdfParams::generate(), f.sealed};
    for (auto _ : state)
        benchmark::DoNotOptimize(envelope.toBytes());
}

void storeWrite(benchmark::State& state)
{
    Fixture& f = fixture();
    const VaultStore store([dir = f.dir.path() + QStringLiteral("/store")] { return dir; });
    const VaultEnvelope envelope{KdfParams::generate(), f.sealed};
    for (auto _ : state)
        await(store.write(envelope));
}

// The parts of an unlock other than the derivation: reading and parsing the file.
void read(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(await(f.vault->store().read()));
}

// The two sides of each ratio (a save and its floor, an unlock and its floor) first run two rounds
// untimed, so that the figures compare steady states rather than which side met the process's fresh
// memory and threads first. Here the first unlock in a process took 37 ms and the second, whose
// entries came from memory the first had freed, 20 ms; from the third on 11 ms. A cold start is what
// `ombrel-cli ls` measures.
template <typename Round>
void warmUp(const Round& round)
{
    for (int i = 0; i < 2; ++i)
        (void)round();
}

// A whole save through the controller: payload, seal, backup, temporary file, fsync, rename and
// directory fsync.
void save(benchmark::State& state)
{
    Fixture& f = fixture();
    bool checkUpdates = false;
    const auto once = [&] {
        await(f.vault->setCheckUpdates(checkUpdates));
        checkUpdates = !checkUpdates;
    };
    warmUp(once);
    for (auto _ : state)
        once();
    state.counters["fileBytes"] = double(f.fileBytes);
}

// The floor of a save: the same payload sealed, its Base64, written to a new file, fsynced, and the
// directory fsynced.
void saveFloor(benchmark::State& state)
{
    Fixture& f = fixture();
    const QByteArray path = (f.dir.path() + QStringLiteral("/floor.tmp")).toLocal8Bit();
    const QByteArray dir = f.dir.path().toLocal8Bit();
    const auto once = [&] {
        const Sealed sealed = VaultCrypto::seal(f.key, f.payload);
        QByteArray text((sealed.cipherText.size() + 2) / 3 * 4 + 1, Qt::Uninitialized);
        const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                           reinterpret_cast<const unsigned char*>(sealed.cipherText.constData()),
                                           int(sealed.cipherText.size()));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, text.constData(), size_t(length)) != length || ::fsync(fd) != 0)
            state.SkipWithError("write failed");
        ::close(fd);
        const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0 || ::fsync(dirFd) != 0)
            state.SkipWithError("directory fsync failed");
        ::close(dirFd);
    };
    warmUp(once);
    ::unlink(path.constData());
    for (auto _ : state) {
        once();
        state.PauseTiming();
        ::unlink(path.constData());
        state.ResumeTiming();
    }
}

// The floor of an unlock without the derivation: read the vault file, decode the cipher text's
// Base64, open the AES-GCM box.
void unlockFloor(benchmark::State& state)
{
    Fixture& f = fixture();
    const QByteArray path = f.vault->store().vaultPath().toLocal8Bit();
    const QByteArray marker = "\"cipherText\":\"";
    const VaultEnvelope envelope = await(f.vault->store().read());
    const SecureBytes key = VaultCrypto::deriveKeyNow(kPassword, envelope.kdf);
    const auto once = [&] {
        QFile file(QString::fromLocal8Bit(path));
        if (!file.open(QIODevice::ReadOnly))
            state.SkipWithError("read failed");
        const QByteArray bytes = file.readAll();
        const qsizetype start = bytes.indexOf(marker) + marker.size();
        const qsizetype end = bytes.indexOf('"', start);
        QByteArray cipherText((end - start) / 4 * 3, Qt::Uninitialized);
        const int length =
            EVP_DecodeBlock(reinterpret_cast<unsigned char*>(cipherText.data()),
                            reinterpret_cast<const unsigned char*>(bytes.constData() + start), int(end - start));
        cipherText.resize(length - int(bytes.mid(end - 2, 2).count('=')));
        const Sealed sealed{envelope.sealed.nonce, cipherText, envelope.sealed.mac};
        benchmark::DoNotOptimize(VaultCrypto::open(key, sealed));
    };
    warmUp(once);
    for (auto _ : state)
        once();
}

// The floor for a durable write: the same number of bytes written to a new file and fsynced.
void bareWriteFsync(benchmark::State& state)
{
    Fixture& f = fixture();
    const QByteArray bytes(f.fileBytes, 'x');
    const QByteArray path = (f.dir.path() + QStringLiteral("/bare.tmp")).toLocal8Bit();
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fsync(fd) != 0)
            state.SkipWithError("write failed");
        ::close(fd);
        state.PauseTiming();
        ::unlink(path.constData());
        state.ResumeTiming();
    }
}

// Unlock from the file: read, derive (64 MiB, 3 passes), open, parse and sort 10 000 entries.
void unlock(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        auto vault = vaultIn(f.dir.path());
        await(vault->init());
        if (!await(vault->unlock(kPassword)))
            state.SkipWithError("unlock failed");
    }
}

// Everything of unlock but the key derivation: read the file, open, parse and sort 10 000 entries.

void unlockWithoutDerivation(benchmark::State& state)
{
    Fixture& f = fixture();
    const SecureBytes key = VaultCrypto::deriveKeyNow(kPassword, await(f.vault->store().read()).kdf);
    const auto once = [&] {
        VaultEnvelope envelope = await(f.vault->store().read());
        auto opener = std::make_unique<VaultController>(std::make_shared<VaultStore>());
        await(opener->TEST_openWith(key, std::move(envelope)));
        benchmark::DoNotOptimize(opener->entries().size());
        return opener;
    };
    warmUp(once);
    for (auto _ : state) {
        auto opener = once();
        // Letting the entries go belongs to locking, not to unlocking.
        state.PauseTiming();
        opener.reset();
        state.ResumeTiming();
    }
}

struct Registered {
    std::string name;
    void (*function)(benchmark::State&);
    int iterations;
};

int writeFixture(const QString& dir, const QString& password)
{
    auto vault = vaultIn(dir);
    await(vault->init());
    if (vault->status() != VaultStatus::needsSetup) {
        std::fprintf(stderr, "%s already holds a vault\n", qPrintable(dir));
        return 1;
    }
    await(vault->create(password));
    await(vault->addAll(makeEntries(kEntries)));
    Json list = Json::array();
    for (const Entry& entry : vault->entries())
        list.push_back({{"title", toStdString(entry.title())},
                        {"username", toStdString(entry.username())},
                        {"password", toStdString(entry.password())},
                        {"url", toStdString(entry.url())},
                        {"notes", toStdString(entry.notes())}});
    QFile out(dir + QStringLiteral("/entries.json"));
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write(QByteArray::fromStdString(list.dump()));
    std::printf("%d entries, vault file %lld bytes, payload %lld bytes (%.0f bytes per entry)\n", kEntries,
                QFileInfo(vault->store().vaultPath()).size(), qint64(vault->TEST_payload().size()),
                double(vault->TEST_payload().size()) / kEntries);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    int rotate = 0;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rotate=", 9) == 0)
            rotate = std::atoi(argv[i] + 9);
        else if (std::strncmp(argv[i], "--entries=", 10) == 0)
            kEntries = std::atoi(argv[i] + 10);
        else
            rest.push_back(argv[i]);
    }
    if (rest.size() == 4 && std::strcmp(rest[1], "--write-fixture") == 0)
        return writeFixture(QString::fromLocal8Bit(rest[2]), QString::fromLocal8Bit(rest[3]));
    int restCount = int(rest.size());
    // "1k", "10k", "100k" or the count itself.
    const std::string scale = kEntries % 1000 == 0 ? std::to_string(kEntries / 1000) + "k" : std::to_string(kEntries);
    const std::vector<Registered> all = {
        {"vault/seal/" + scale, seal, 20},
        {"vault/open/" + scale, open, 20},
        {"vault/read-payload/" + scale, readPayload, 10},
        {"vault/save/" + scale, save, 10},
        {"vault/payload/" + scale, payload, 10},
        {"vault/envelope-bytes/" + scale, envelopeBytes, 10},
        {"vault/store-write/" + scale, storeWrite, 10},
        {"vault/read/" + scale, read, 5},
        {"vault/bare-write-fsync/" + scale, bareWriteFsync, 10},
        {"vault/unlock/" + scale, unlock, 3},
        {"vault/unlock-without-kdf/" + scale, unlockWithoutDerivation, 5},
        {"vault/save-floor/" + scale, saveFloor, 10},
        {"vault/unlock-floor/" + scale, unlockFloor, 10},
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Registered& r = all[(i + std::size_t(rotate)) % all.size()];
        benchmark::RegisterBenchmark(r.name.c_str(), r.function)
            ->Iterations(r.iterations)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    fixture(); // built before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
