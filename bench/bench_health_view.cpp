// The health section with a large vault (10 000 entries, 2 000 of them flagged), in an offscreen
// window:
//   - first frame: from selecting the section to its first drawn frame (median of several openings);
//   - redraw after one edit: from an edit of one flagged entry (the report computed again, the rows
//     replaced) to the next drawn frame (median of several edits).
// Run: build/bin/bench_health_view [entries] [flagged]
#include "core/vault_controller.h"
#include "main/app_start.h"
#include "main/root_model.h"
#include "tests/support/await_task.h"
#include "tests/support/test_kdf.h"
#include "ui/screens/health_view.h"
#include "ui/screens/home_screen.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace ombrel;

namespace {

const QString kPassword = QStringLiteral("perfpass-long-enough");

// Every fifth entry (up to `flagged`) shares a weak password; all others have strong ones of their own.
QList<Entry> makeEntries(int count, int flagged)
{
    QList<Entry> entries;
    entries.reserve(count);
    const Micros now = systemClock()->now();
    const int every = flagged > 0 ? std::max(1, count / flagged) : count + 1;
    int made = 0;
    for (int i = 0; i < count; ++i) {
        Entry::Builder entry(Entry::create(now));
        entry.title(QStringLiteral("Account number %1 at example service").arg(i))
            .username(QStringLiteral("user%1@example.org").arg(i));
        if (i % every == 0 && made < flagged) {
            entry.password(QStringLiteral("abc%1").arg(i % 3));
            ++made;
        } else {
            entry.password(QStringLiteral("Sungai-Bulan-%1-Kopi-Pagi!").arg(i * 7919));
        }
        entries.append(std::move(entry).build());
    }
    return entries;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds from step() to the next frame the window draws.
double toNextFrame(QQuickWindow& window, const std::function<void()>& step)
{
    bool drawn = false;
    QMetaObject::Connection frames = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
    QElapsedTimer timer;
    timer.start();
    step();
    while (!drawn && timer.elapsed() < 10'000) {
        window.update();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    QObject::disconnect(frames);
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const int flagged = argc > 2 ? std::atoi(argv[2]) : 2'000;

    QTemporaryDir dir;
    const QString path = dir.path();
    VaultController vault(std::make_shared<VaultStore>([path] { return path; }), systemClock());
    vault.setKdfParamsFactory(&test::cheapKdf);
    test::await(vault.init());
    test::await(vault.create(kPassword));
    test::await(vault.addAll(makeEntries(count, flagged)));
    std::printf("entries: %d, flagged: %d\n", count, int(vault.health().issues().size()));

    QQmlEngine engine;
    QQuickWindow window;
    window.resize(1120, 720);
    window.show();
    const ShownApp shown = showApp(&window, &engine, &vault, SystemBridge());
    QTest::qWait(600);
    auto* home = shown.root->findChild<HomeScreenModel*>();
    if (!home) {
        std::printf("home screen not shown\n");
        return 1;
    }

    std::vector<double> firstFrames;
    for (int round = 0; round < 7; ++round) {
        home->select(QStringLiteral("all"));
        QTest::qWait(100);
        firstFrames.push_back(toNextFrame(window, [&] { home->select(QStringLiteral("health")); }));
    }
    std::printf("select the section to its first frame: median %.1f ms\n", median(firstFrames));
    if (!shown.root->findChild<HealthViewModel*>()) {
        std::printf("health view not shown\n");
        return 1;
    }

    // Each edit gives one weak entry a strong password and back, so the flagged rows change each time.
    std::vector<double> redraws;
    const Entry target = *std::find_if(vault.entries().begin(), vault.entries().end(),
                                       [&](const Entry& e) { return !vault.health().issuesOf(e.id()).isEmpty(); });
    for (int round = 0; round < 9; ++round) {
        const Entry edited =
            Entry::Builder(*vault.byId(target.id()))
                .password(round % 2 == 0 ? QStringLiteral("Sungai-Bulan-Baru-Kopi-Pagi!") : target.password())
                .build();
        redraws.push_back(toNextFrame(window, [&] { auto saving = vault.upsert(edited); }));
        while (vault.saving())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::printf("one edit to the next frame: median %.1f ms\n", median(redraws));
    return 0;
}
