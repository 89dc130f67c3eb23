#include "main/gallery_security.h"

#include "channel/system_channel.h"
#include "core/vault_controller.h"
#include "ui/dialogs/change_master_dialog.h"
#include "ui/dialogs/pin_dialog.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/security_view.h"
#include "ui/shell/shell.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <exception>
#include <utility>

namespace ombrel {

namespace {

using namespace std::chrono_literals;

// Long enough for the section's cross-fade and the dialogs' open transitions.
constexpr auto kSettle = 450ms;

BiometryStatus unavailable(const char* code)
{
    return {.available = false, .domainState = std::nullopt, .error = QString::fromLatin1(code)};
}

} // namespace

QCoro::Task<> showSecurityScenes(QQuickItem* root, VaultController* vault, std::function<void(const QString&)> grab)
{
    QPointer<QQuickItem> screen(root);
    auto* home = root->findChild<HomeScreenModel*>();
    if (!home)
        co_return;
    home->select(QStringLiteral("security"));
    co_await QCoro::sleepFor(kSettle);
    QPointer<SecurityViewModel> security = screen ? screen->findChild<SecurityViewModel*>() : nullptr;
    if (!security)
        co_return;

    // Without a host the answer comes at once; the gallery sets each status itself.
    security->TEST_setBiometryStatus(std::nullopt);
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("security-checking-no-quick-unlock"));

    const QList<std::pair<QString, BiometryStatus>> statuses = {
        {QStringLiteral("security-fingerprint-ready"), BiometryStatus{.available = true}},
        {QStringLiteral("security-fingerprint-not-enrolled"), unavailable(system_channel::code::notEnrolled)},
        {QStringLiteral("security-fingerprint-not-available"), unavailable(system_channel::code::notAvailable)},
        {QStringLiteral("security-fingerprint-lockout"), unavailable(system_channel::code::lockout)},
        {QStringLiteral("security-fingerprint-failed"), unavailable(system_channel::code::failed)},
    };
    for (const auto& [name, status] : statuses) {
        if (!security)
            co_return;
        security->TEST_setBiometryStatus(status);
        co_await QCoro::sleepFor(kSettle);
        grab(name);
    }

    // PIN and fingerprint unlock both on.
    try {
        auto settingPin = vault->setPin(QStringLiteral("135790"));
        co_await settingPin;
    } catch (const std::exception&) {
        co_return;
    }
    UnlockSettings settings = vault->settings();
    settings.touchIdState = QStringLiteral("c2lkaWstamFyaS0x");
    vault->TEST_setSettings(settings);
    if (!security)
        co_return;
    security->TEST_setBiometryStatus(BiometryStatus{.available = true});
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("security-pin-and-fingerprint-on"));
    settings.touchIdState.reset();
    vault->TEST_setSettings(settings);
    security->TEST_setBiometryStatus(BiometryStatus{.available = true});

    // The PIN dialog: empty, a PIN too easy to guess, a repetition that differs.
    QObject* pinDialog = screen ? screen->findChild<QObject*>(QStringLiteral("pinDialog")) : nullptr;
    auto* pin = screen ? screen->findChild<PinDialogModel*>() : nullptr;
    if (!pinDialog || !pin)
        co_return;
    QMetaObject::invokeMethod(pinDialog, "openDialog");
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("security-pin-dialog"));
    pin->setPin(QStringLiteral("123456"));
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("security-pin-dialog-too-easy"));
    pin->setPin(QStringLiteral("246813"));
    pin->setRepeat(QStringLiteral("246810"));
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("security-pin-dialog-mismatch"));
    QMetaObject::invokeMethod(pinDialog, "close");
    co_await QCoro::sleepFor(kSettle);

    // The change-master dialog: a weak new password, then a wrong current one.
    QObject* masterDialog = screen ? screen->findChild<QObject*>(QStringLiteral("changeMasterDialog")) : nullptr;
    auto* master = screen ? screen->findChild<ChangeMasterDialogModel*>() : nullptr;
    if (!masterDialog || !master)
        co_return;
    QMetaObject::invokeMethod(masterDialog, "openDialog");
    master->setCurrent(QStringLiteral("Kopi-Pantai42-Bulan"));
    master->setFresh(QStringLiteral("bulan12345"));
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("security-master-dialog-weak"));
    master->setCurrent(QStringLiteral("Salah-Sekali-123"));
    master->setFresh(QStringLiteral("Hujan-Senja-Gunung-81"));
    master->setRepeat(QStringLiteral("Hujan-Senja-Gunung-81"));
    master->submit();
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("security-master-dialog-wrong-current"));
    QMetaObject::invokeMethod(masterDialog, "close");
    co_await QCoro::sleepFor(kSettle);

    // The warning before an export.
    if (security) {
        security->askExport(QStringLiteral("csv"));
        co_await QCoro::sleepFor(kSettle);
        grab(QStringLiteral("security-export-confirm"));
        Shell::instance()->answerConfirm(false);
        co_await QCoro::sleepFor(kSettle);
    }
}

} // namespace ombrel
