// Password tools, health report and CSV import at realistic sizes.
//
//   BM_PreviewImport      previewImport of a 100 000-row export (about 10 MB) already in memory
//   BM_ReadAndPreview     readCsvFile (read + strict UTF-8 decode) and previewImport of the same file
//   BM_ParseCsv           parseCsv of the same text into a full list of rows (for reference)
//   BM_HealthAnalyze      HealthReport::analyze over 10 000 entries
//   BM_EstimateStrength   estimateStrength of one password (mixed set of 1 000)
//
// The export is generated from a fixed seed. When OMBREL_BENCH_CSV names a file, the export is
// written there first, so bench/csv_python.py can parse the identical bytes (bench/compare_tools.sh).
#include "core/tools/health.h"
#include "core/tools/importer.h"
#include "core/tools/strength.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <random>

using namespace ombrel;

namespace {

constexpr int kImportRows = 100'000;
constexpr int kHealthEntries = 10'000;

std::string randomText(std::mt19937_64& rng, int length, std::string_view alphabet)
{
    std::string text;
    for (int i = 0; i < length; ++i)
        text += alphabet[rng() % alphabet.size()];
    return text;
}

// A Chrome-style export: name,url,username,password,note. About one row in ten needs quoting (a
// comma, a quote or a line break in the password or the note), as real exports do.
QByteArray makeExport()
{
    std::mt19937_64 rng(20240501);
    constexpr std::string_view kPasswordChars =
        "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*-_=+?";
    std::string csv = "name,url,username,password,note\r\n";
    csv.reserve(std::size_t(kImportRows) * 110);
    for (int i = 0; i < kImportRows; ++i) {
        const std::string site = "site" + std::to_string(i % 60'000);
        std::string password = randomText(rng, 12 + int(rng() % 10), kPasswordChars);
        std::string note = (i % 3 == 0) ? "recovery codes in the safe" : "";
        if (i % 10 == 0)
            password = "\"" + password + ",\"\"x\"";
        if (i % 25 == 0)
            note = "\"line one\nline two, with comma\"";
        csv += site + ".example.com,https://www." + site + ".example.com/login?next=/home,user" + std::to_string(i) +
               "@mail.example.org," + password + "," + note + "\r\n";
    }
    return QByteArray::fromStdString(csv);
}

const QByteArray& exportBytes()
{
    static const QByteArray bytes = makeExport();
    return bytes;
}

QString exportPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const char* wanted = std::getenv("OMBREL_BENCH_CSV");
        const QString p = wanted && *wanted ? QString::fromLocal8Bit(wanted) : dir.filePath("export.csv");
        QFile file(p);
        if (!file.open(QIODevice::WriteOnly) || file.write(exportBytes()) != exportBytes().size())
            std::abort();
        return p;
    }();
    return path;
}

// Results are freed outside the timed region, as csv_python.py frees its rows after the clock stops.
template <typename T>
void freeUntimed(benchmark::State& state, std::unique_ptr<T> result)
{
    state.PauseTiming();
    result.reset();
    state.ResumeTiming();
}

void BM_PreviewImport(benchmark::State& state)
{
    const QString text = decodeCsvFile(exportBytes());
    for (auto _ : state) {
        auto preview = std::make_unique<ImportPreview>(previewImport(text, {}, 0));
        benchmark::DoNotOptimize(preview);
        freeUntimed(state, std::move(preview));
    }
    state.SetBytesProcessed(state.iterations() * exportBytes().size());
    state.SetItemsProcessed(state.iterations() * kImportRows);
}
BENCHMARK(BM_PreviewImport)->Unit(benchmark::kMillisecond);

void BM_ReadAndPreview(benchmark::State& state)
{
    const QString path = exportPath();
    for (auto _ : state) {
        auto preview = std::make_unique<ImportPreview>(previewImport(readCsvFile(path), {}, 0));
        benchmark::DoNotOptimize(preview);
        freeUntimed(state, std::move(preview));
    }
    state.SetBytesProcessed(state.iterations() * exportBytes().size());
    state.SetItemsProcessed(state.iterations() * kImportRows);
}
BENCHMARK(BM_ReadAndPreview)->Unit(benchmark::kMillisecond);

void BM_ParseCsv(benchmark::State& state)
{
    const QString text = decodeCsvFile(exportBytes());
    for (auto _ : state) {
        auto rows = std::make_unique<QList<QStringList>>(parseCsv(text));
        benchmark::DoNotOptimize(rows);
        freeUntimed(state, std::move(rows));
    }
    state.SetBytesProcessed(state.iterations() * exportBytes().size());
}
BENCHMARK(BM_ParseCsv)->Unit(benchmark::kMillisecond);

// A vault as people keep them: mostly distinct passwords, some shared, some weak, ages up to three
// years, a few breached.
QList<Entry> makeVault()
{
    std::mt19937_64 rng(7);
    constexpr std::string_view chars = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*-_=+?";
    QList<Entry> entries;
    for (int i = 0; i < kHealthEntries; ++i) {
        Entry::Builder e;
        e.id(QString::number(i, 16).rightJustified(16, QLatin1Char('0'))).title(QStringLiteral("Site %1").arg(i));
        if (i % 20 == 0)
            e.password(QStringLiteral("shared-%1").arg(i % 7));
        else if (i % 15 == 0)
            e.password(QStringLiteral("kucing%1").arg(i));
        else
            e.password(QString::fromStdString(randomText(rng, 16 + int(rng() % 8), chars)));
        e.passwordChangedAt(1'700'000'000'000'000 - Micros(rng() % (3ull * 365 * 86'400)) * 1'000'000);
        if (i % 50 == 0)
            e.breachCount(12);
        entries.append(std::move(e).build());
    }
    return entries;
}

void BM_HealthAnalyze(benchmark::State& state)
{
    const QList<Entry> entries = makeVault();
    for (auto _ : state) {
        HealthReport report = HealthReport::analyze(entries, 1'700'000'000'000'000);
        benchmark::DoNotOptimize(report);
    }
    state.SetItemsProcessed(state.iterations() * entries.size());
}
BENCHMARK(BM_HealthAnalyze)->Unit(benchmark::kMillisecond);

void BM_EstimateStrength(benchmark::State& state)
{
    QStringList passwords;
    for (const Entry& e : makeVault().first(1000))
        passwords.append(e.password());
    passwords[1] = QStringLiteral("Password123!");
    passwords[2] = QStringLiteral("correct horse battery staple");
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(estimateStrength(passwords[i]));
        i = (i + 1) % passwords.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EstimateStrength);

} // namespace

int main(int argc, char** argv)
{
    (void)exportPath(); // write the export before timing, so the file is there for the Python side
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
