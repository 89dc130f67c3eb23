// The import dialog with a large export (100 000 logins, about 10 MB), over the home screen of a
// vault of 1 000 logins, in an offscreen window:
//   - choosing the file to the preview's first frame: median and worst of several choices, split into
//     the wait for the worker (reading and previewing) and building the list plus drawing the frame;
//   - reading the file and previewing it, each alone on this thread (what the worker does);
//   - the longest stretch the event loop was kept busy while a file was read, previewed and shown.
// Run: build/bin/bench_import_preview [rows]
#include "core/tools/importer.h"
#include "core/vault_controller.h"
#include "main/app_start.h"
#include "main/root_model.h"
#include "tests/support/await_task.h"
#include "tests/support/test_kdf.h"
#include "ui/dialogs/import_dialog.h"
#include "ui/screens/home_screen.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ombrel;

namespace {

const QString kPassword = QStringLiteral("perfpass-long-enough");

QList<Entry> makeEntries(int count)
{
    QList<Entry> entries;
    const Micros base = Micros(1'700'000'000) * kMicrosPerSecond;
    for (int i = 0; i < count; ++i) {
        entries.append(Entry::Builder(Entry::create(base + i))
                           .title(QStringLiteral("Service %1").arg(i))
                           .username(QStringLiteral("user%1@example.org").arg(i))
                           .password(QStringLiteral("pw-%1-Xq9!").arg(i * 7919))
                           .url(QStringLiteral("https://login.example%1.com/").arg(i))
                           .build());
    }
    return entries;
}

// A Chrome export: every tenth row is a login the vault holds, every fiftieth has no password.
QByteArray makeExport(int rows)
{
    QByteArray csv = "name,url,username,password,note\n";
    for (int i = 0; i < rows; ++i) {
        if (i % 10 == 0 && i / 10 < 1000) {
            const int known = i / 10;
            csv += QStringLiteral("login.example%1.com,https://login.example%1.com/,user%1@example.org,pw-%2-Xq9!,\n")
                       .arg(known)
                       .arg(known * 7919)
                       .toUtf8();
            continue;
        }
        const QByteArray password = i % 50 == 1 ? QByteArray() : "Sandi-" + QByteArray::number(i * 31337) + "-Kuat!";
        csv += "shop" + QByteArray::number(i) + ".example.co.id,https://www.shop" + QByteArray::number(i) +
               ".example.co.id/account/login,pengguna" + QByteArray::number(i) + "@example.co.id," + password + ",\n";
    }
    return csv;
}

struct Spread {
    double median = 0;
    double worst = 0;
};

Spread spreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100'000;

    QTemporaryDir dir;
    const QString vaultDir = dir.filePath(QStringLiteral("vault"));
    VaultController vault(std::make_shared<VaultStore>([vaultDir] { return vaultDir; }), systemClock());
    vault.setKdfParamsFactory(&test::cheapKdf);
    test::await(vault.init());
    test::await(vault.create(kPassword));
    test::await(vault.addAll(makeEntries(1000)));

    const QString csvPath = dir.filePath(QStringLiteral("Chrome Passwords.csv"));
    {
        QFile file(csvPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(makeExport(rows)) < 0)
            return 1;
    }
    std::printf("export: %d rows, %.1f MB; vault: %lld logins\n", rows, double(QFile(csvPath).size()) / 1e6,
                qint64(vault.entries().size()));

    std::vector<double> reads;
    std::vector<double> previews;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QString text = readCsvFile(csvPath);
        reads.push_back(msSince(timer));
        timer.restart();
        const ImportPreview preview = previewImport(text, vault.entries(), vault.now());
        previews.push_back(msSince(timer));
        if (round == 0)
            std::printf("preview: %lld new, %d existing, %d without password\n", qint64(preview.newEntries.size()),
                        preview.existing, preview.withoutPassword);
    }
    const Spread read = spreadOf(reads);
    const Spread preview = spreadOf(previews);
    std::printf("reading alone:    median %.1f ms, worst %.1f ms\n", read.median, read.worst);
    std::printf("previewing alone: median %.1f ms, worst %.1f ms\n", preview.median, preview.worst);

    QQmlEngine engine;
    QQuickWindow window;
    window.resize(1120, 720);
    window.show();
    const ShownApp shown = showApp(&window, &engine, &vault, SystemBridge());
    QTest::qWait(600);
    auto* home = shown.root->findChild<HomeScreenModel*>();
    auto* importer = shown.root->findChild<ImportDialogModel*>(QStringLiteral("importModel"));
    QObject* dialog = shown.root->findChild<QObject*>(QStringLiteral("importDialog"));
    if (!home || !importer || !dialog) {
        std::printf("import dialog not shown\n");
        return 1;
    }

    // The event loop's longest stretch without turning: a 2 ms timer that notes its gaps.
    QElapsedTimer loopClock;
    double lastTick = 0;
    double longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = msSince(loopClock);
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });

    std::vector<double> totals;
    std::vector<double> waits;
    std::vector<double> frames;
    for (int round = 0; round < 5; ++round) {
        home->importEntries();
        QTest::qWait(300);
        QElapsedTimer timer;
        timer.start();
        double previewReady = -1;
        double firstFrame = -1;
        const QMetaObject::Connection staged = QObject::connect(importer, &ImportDialogModel::stateChanged, [&] {
            if (previewReady < 0 && importer->stage() == QStringLiteral("preview"))
                previewReady = msSince(timer);
        });
        const QMetaObject::Connection drawn = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
            if (previewReady >= 0 && firstFrame < 0)
                firstFrame = msSince(timer);
        });
        loopClock.start();
        lastTick = 0;
        longestGap = 0;
        ticker.start();
        importer->chooseFile(QUrl::fromLocalFile(csvPath));
        while (firstFrame < 0 && timer.elapsed() < 30'000) {
            window.update();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        ticker.stop();
        QObject::disconnect(staged);
        QObject::disconnect(drawn);
        if (firstFrame < 0) {
            std::printf("preview never drawn\n");
            return 1;
        }
        totals.push_back(firstFrame);
        waits.push_back(previewReady);
        frames.push_back(firstFrame - previewReady);
        std::printf("round %d: longest event-loop gap %.1f ms\n", round + 1, longestGap);
        QMetaObject::invokeMethod(dialog, "close");
        QTest::qWait(300);
    }
    const Spread total = spreadOf(totals);
    const Spread wait = spreadOf(waits);
    const Spread frame = spreadOf(frames);
    std::printf("choice to first preview frame: median %.1f ms, worst %.1f ms\n", total.median, total.worst);
    std::printf("  worker (read + preview):     median %.1f ms, worst %.1f ms\n", wait.median, wait.worst);
    std::printf("  list + first frame:          median %.1f ms, worst %.1f ms\n", frame.median, frame.worst);
    return 0;
}
