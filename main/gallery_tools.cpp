#include "main/gallery_tools.h"

#include "core/tools/password_tools.h"
#include "ui/screens/generator_view.h"
#include "ui/screens/health_view.h"
#include "ui/screens/home_screen.h"

#include <QQuickItem>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace ombrel {

namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 450ms;

} // namespace

QCoro::Task<> showToolSections(QQuickItem* root, VaultController* vault, HomeScreenModel* home,
                               std::function<void(const QString&)> grab)
{
    home->select(QStringLiteral("generator"));
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("generator-password"));
    if (auto* gen = root->findChild<GeneratorViewModel*>())
        gen->chooseMode(true);
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("generator-passphrase"));

    home->select(QStringLiteral("health"));
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("health-flagged"));
    if (auto* health = root->findChild<HealthViewModel*>())
        health->TEST_showProgress(3, 12);
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("health-checking"));

    // Every password replaced by a fresh strong one, then every entry gone.
    try {
        QList<Entry> entries = vault->entries();
        for (Entry& entry : entries) {
            entry = Entry::Builder(entry)
                        .password(generatePassword())
                        .passwordChangedAt(vault->now())
                        .breachCount(std::nullopt)
                        .build();
            auto saving = vault->upsert(entry);
            co_await saving;
        }
        // A new opening of the section: the progress shown above belongs to the old one.
        home->select(QStringLiteral("all"));
        co_await QCoro::sleepFor(kSettle);
        home->select(QStringLiteral("health"));
        co_await QCoro::sleepFor(kSettle);
        grab(QStringLiteral("health-healthy"));
        for (const Entry& entry : entries) {
            auto removing = vault->remove(entry.id());
            co_await removing;
        }
    } catch (const std::exception&) {
        co_return;
    }
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("health-empty"));
    home->select(QStringLiteral("all"));
    co_await QCoro::sleepFor(kSettle);
}

} // namespace ombrel
