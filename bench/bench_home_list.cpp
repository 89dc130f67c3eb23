// The home screen with a large vault (10 000 entries), in an offscreen window:
//   - one keystroke of search: filtering every entry and updating the list model, the model alone and
//     with the real list drawn from it (median and worst over a typed sequence);
//   - the list's delegates: how many tiles exist once the list shows, and at most while it is
//     scrolled from top to bottom;
//   - the time from the unlock's result to the home screen's first frame (median of several unlocks).
// Run: build/bin/bench_home_list [entries]
#include "core/vault_controller.h"
#include "main/app_start.h"
#include "main/root_model.h"
#include "tests/support/await_task.h"
#include "tests/support/test_kdf.h"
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
#include <vector>

using namespace ombrel;

namespace {

const QString kPassword = QStringLiteral("perfpass-long-enough");

QList<Entry> makeEntries(int count)
{
    QList<Entry> entries;
    entries.reserve(count);
    const Micros base = Micros(1'700'000'000) * kMicrosPerSecond;
    for (int i = 0; i < count; ++i) {
        entries.append(Entry::Builder(Entry::create(base + i))
                           .title(QStringLiteral("Account number %1 at example service").arg(i))
                           .username(i % 3 == 0 ? QString() : QStringLiteral("user%1@example.org").arg(i))
                           .password(QStringLiteral("pw-%1-Xq9!").arg(i * 7919))
                           .url(QStringLiteral("https://login.example%1.com/account/%2").arg(i % 500).arg(i))
                           .favorite(i % 17 == 0)
                           .build());
    }
    return entries;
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

// Types a query key by key and deletes it again; the time of each keystroke in milliseconds.
std::vector<double> typeAndErase(HomeScreenModel& home, const QString& query, bool drawn, QQuickWindow* window)
{
    std::vector<double> times;
    QString text;
    const auto keystroke = [&] {
        QElapsedTimer timer;
        timer.start();
        home.setSearch(text);
        if (drawn)
            QCoreApplication::sendPostedEvents(); // includes the list's relayout requests
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (drawn)
            window->grabWindow(); // draws the frame before the next key
    };
    for (const QChar c : query) {
        text += c;
        keystroke();
    }
    while (!text.isEmpty()) {
        text.chop(1);
        keystroke();
    }
    return times;
}

int tilesIn(QQuickItem* list)
{
    int tiles = 0;
    for (QQuickItem* item : list->property("contentItem").value<QQuickItem*>()->childItems())
        tiles += item->metaObject()->indexOfProperty("entryId") >= 0 ? 1 : 0;
    return tiles;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;

    QTemporaryDir dir;
    const QString path = dir.path();
    VaultController vault(std::make_shared<VaultStore>([path] { return path; }), systemClock());
    vault.setKdfParamsFactory(&test::cheapKdf);
    test::await(vault.init());
    test::await(vault.create(kPassword));
    test::await(vault.addAll(makeEntries(count)));
    std::printf("entries: %d\n", count);

    {
        HomeScreenModel home;
        home.setVault(&vault);
        const Spread alone = spreadOf(typeAndErase(home, QStringLiteral("number 12"), false, nullptr));
        std::printf("keystroke, model alone:      median %.2f ms, worst %.2f ms\n", alone.median, alone.worst);
    }

    QQmlEngine engine;
    QQuickWindow window;
    window.resize(1120, 720);
    window.show();
    const ShownApp shown = showApp(&window, &engine, &vault, SystemBridge());
    QTest::qWait(600);
    auto* home = shown.root->findChild<HomeScreenModel*>();
    auto* list = shown.root->findChild<QQuickItem*>(QStringLiteral("entryListView"));
    if (!home || !list) {
        std::printf("home screen not shown\n");
        return 1;
    }
    const Spread drawn = spreadOf(typeAndErase(*home, QStringLiteral("number 12"), true, &window));
    std::printf("keystroke, with the list:    median %.2f ms, worst %.2f ms\n", drawn.median, drawn.worst);

    window.grabWindow();
    const int shownTiles = tilesIn(list);
    int mostTiles = shownTiles;
    const double contentHeight = list->property("contentHeight").toDouble();
    for (double y = 0; y < contentHeight; y += list->height() / 2) {
        list->setProperty("contentY", y);
        window.grabWindow();
        mostTiles = std::max(mostTiles, tilesIn(list));
    }
    std::printf("tiles: %d once shown, at most %d while scrolled end to end (%d rows fit)\n", shownTiles, mostTiles,
                int(list->height() / 53) + 1);

    std::vector<double> firstFrames;
    for (int round = 0; round < 7; ++round) {
        vault.lock();
        QTest::qWait(400);
        auto unlocking = vault.unlock(kPassword);
        test::await(std::move(unlocking));
        QElapsedTimer timer;
        timer.start();
        bool drawnHome = false;
        QMetaObject::Connection frames = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
            if (shown.root->findChild<HomeScreenModel*>())
                drawnHome = true;
        });
        while (!drawnHome && timer.elapsed() < 10'000) {
            window.update();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        firstFrames.push_back(double(timer.nsecsElapsed()) / 1e6);
        QObject::disconnect(frames);
    }
    const Spread frame = spreadOf(firstFrames);
    std::printf("unlock result to first home frame: median %.1f ms, worst %.1f ms (%zu unlocks)\n", frame.median,
                frame.worst, firstFrames.size());
    return 0;
}
