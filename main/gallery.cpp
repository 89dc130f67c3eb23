#include "main/gallery.h"

#include "main/app_root.h"
#include "main/gallery_import.h"
#include "main/gallery_security.h"
#include "main/gallery_tools.h"
#include "main/gallery_writers.h"
#include "main/root_model.h"
#include "ui/screens/entry_detail.h"
#include "ui/screens/entry_editor.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/setup_screen.h"
#include "ui/screens/unlock_screen.h"
#include "ui/shell/shell.h"
#include "ui/shell/theme.h"
#include "ui/shell/user_texts.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace ombrel {

namespace {

using namespace std::chrono_literals;

// Long enough for the 180 ms cross-fade, the 200 ms restyle and the dialogs' open transitions.
constexpr auto kSettle = 450ms;

// Cheap key derivation for the gallery's throw-away vaults.
KdfParams cheapKdf()
{
    KdfParams params = KdfParams::generate();
    params.memoryKiB = 64;
    params.iterations = 1;
    return params;
}

// The unlock screen of a real vault (in a throw-away directory) in PIN mode after one wrong PIN,
// drawn over the gallery's root; cheap key derivation, the vault is never used again.
QCoro::Task<> showWrongPin(QQuickWindow* window, QQmlEngine* engine, std::function<void()> grab)
{
    QTemporaryDir dir;
    const QString path = dir.path();
    auto store = std::make_shared<VaultStore>([path] { return path; });
    VaultController vault(store, systemClock());
    vault.setKdfParamsFactory(&cheapKdf);
    const QString password = QStringLiteral("Kopi-Pantai42-Bulan");
    const QString pin = QStringLiteral("135790");
    try {
        co_await vault.init();
        auto creating = vault.create(password);
        co_await creating;
        auto settingPin = vault.setPin(pin);
        co_await settingPin;
    } catch (const std::exception&) {
        co_return;
    }
    vault.lock();
    RootModel model(&vault);
    model.update(vault.status());
    QQuickItem* root = mountRoot(window, engine, &model);
    if (!root)
        co_return;
    co_await QCoro::sleepFor(kSettle);
    if (auto* unlock = root->findChild<UnlockScreenModel*>())
        unlock->setInput(QStringLiteral("000000"));
    co_await QCoro::sleepFor(kSettle);
    grab();
    delete root;
}

// The setup screen after a create that could not be written: its data directory would have to be made
// below a plain file. Drawn over the gallery's root.
QCoro::Task<> showFailedCreate(QQuickWindow* window, QQmlEngine* engine, std::function<void()> grab)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    if (!blocker.open(QIODevice::WriteOnly))
        co_return;
    blocker.close();
    const QString path = blocker.fileName() + QStringLiteral("/ombrel");
    auto store = std::make_shared<VaultStore>([path] { return path; });
    VaultController vault(store, systemClock());
    vault.setKdfParamsFactory(&cheapKdf);
    try {
        co_await vault.init();
    } catch (const std::exception&) {
        co_return;
    }
    RootModel model(&vault);
    model.update(vault.status());
    QQuickItem* root = mountRoot(window, engine, &model);
    if (!root)
        co_return;
    co_await QCoro::sleepFor(kSettle);
    if (auto* setup = root->findChild<SetupScreenModel*>()) {
        setup->suggestPassphrase();
        setup->setAcknowledged(true);
        setup->submit();
    }
    co_await QCoro::sleepFor(kSettle);
    grab();
    delete root;
}

// Closes dialogs and toasts in every root in the window (the gallery's own and one drawn over it
// both answer the window-wide requests).
void closeAllOverlays(QQuickWindow* window)
{
    for (QQuickItem* child : window->contentItem()->childItems()) {
        if (child->metaObject()->indexOfMethod("closeOverlays()") >= 0)
            QMetaObject::invokeMethod(child, "closeOverlays");
    }
}

// Sample logins for the home screen, dated against now: one weak and reused, one with a history, a
// favourite, one without a username.
QList<Entry> sampleEntries(Micros now)
{
    const auto make = [now](const char* title, const char* username, const char* password, const char* url,
                            int ageDays) {
        return Entry::Builder(Entry::create(now - ageDays * kMicrosPerDay))
            .title(QString::fromUtf8(title))
            .username(QString::fromUtf8(username))
            .password(QString::fromUtf8(password))
            .url(QString::fromUtf8(url));
    };
    const QList<Entry> entries = {
        make("Bank BCA", "budi.santoso", "bca12345", "https://klikbca.com", 40).build(),
        make("GitHub", "budi@example.com", "gh-Sandi-Panjang-77-Kopi", "https://github.com/login", 200)
            .history({{QStringLiteral("gh-lama-2024"), now - 200 * kMicrosPerDay},
                      {QStringLiteral("github123"), now - 600 * kMicrosPerDay}})
            .passwordChangedAt(now - 21 * kMicrosPerDay)
            .notes(QStringLiteral("Kunci pemulihan 2FA ada di lemari, map biru."))
            .breachCount(0)
            .totp(QStringLiteral("otpauth://totp/GitHub:budi?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=GitHub"))
            .build(),
        make("Gmail", "budi.santoso@gmail.com", "Pantai-Bulan-Kopi-Hujan-42", "https://mail.google.com", 90)
            .favorite(true)
            .build(),
        make("Netflix", "budi.santoso@gmail.com", "bca12345", "netflix.com", 500).build(),
        make("Router rumah", "", "admin-Router-5G!", "http://192.168.1.1", 12).build(),
        make("Tokopedia", "budi_s", "Toko#Sandi2023", "https://www.tokopedia.com", 30).favorite(true).build(),
    };
    return entries;
}

// The home screen of a real vault with sample logins (or none) in a throw-away directory, drawn over
// the gallery's root; each state it steps through ends with a picture.
QCoro::Task<> showHome(QQuickWindow* window, QQmlEngine* engine, bool withEntries,
                       std::function<void(const QString&)> grab)
{
    QTemporaryDir dir;
    const QString path = dir.path();
    auto store = std::make_shared<VaultStore>([path] { return path; });
    VaultController vault(store, systemClock());
    vault.setKdfParamsFactory(&cheapKdf);
    try {
        co_await vault.init();
        auto creating = vault.create(QStringLiteral("Kopi-Pantai42-Bulan"));
        co_await creating;
        if (withEntries) {
            auto adding = vault.addAll(sampleEntries(vault.now()));
            co_await adding;
        }
    } catch (const std::exception&) {
        co_return;
    }
    RootModel model(&vault);
    model.update(vault.status());
    QQuickItem* root = mountRoot(window, engine, &model);
    if (!root)
        co_return;
    co_await QCoro::sleepFor(kSettle);
    auto* home = root->findChild<HomeScreenModel*>();
    auto* detail = root->findChild<EntryDetailModel*>();
    if (!withEntries || !home || !detail) {
        grab(QStringLiteral("home-empty-vault"));
        delete root;
        co_return;
    }
    grab(QStringLiteral("home-list"));

    home->selectEntry(vault.entries().at(1).id());
    detail->setRevealed(true);
    detail->setHistoryOpen(true);
    home->TEST_setUpdate(AppUpdate{QStringLiteral("1.4.0"), Shell::instance()->siteUrl().toString()});
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("home-detail-revealed-history-update"));

    // The one-time code with its countdown, the password hidden.
    detail->setRevealed(false);
    detail->setHistoryOpen(false);
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("home-detail-totp"));

    home->selectEntry(vault.entries().at(3).id());
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("home-detail-health-advice"));

    home->setSearch(QStringLiteral("zzz"));
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("home-search-no-results"));
    home->setSearch(QString());

    home->select(QStringLiteral("favorites"));
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("home-favorites"));
    home->select(QStringLiteral("all"));

    if (auto* pane = root->findChild<QQuickItem*>(QStringLiteral("entryDetail")))
        QMetaObject::invokeMethod(pane, "askDelete");
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("home-delete-confirm"));
    closeAllOverlays(window);

    // The editor over the screen: empty for a new entry, then editing an entry after a generated
    // password was revealed.
    home->add();
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("editor-new"));
    QObject* editorDialog = root->findChild<QObject*>(QStringLiteral("entryEditor"));
    if (editorDialog)
        QMetaObject::invokeMethod(editorDialog, "close");
    co_await QCoro::sleepFor(kSettle);
    home->edit(vault.entries().at(1).id());
    if (auto* editor = root->findChild<EntryEditorModel*>())
        editor->generatePassword();
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("editor-edit"));
    // A pasted one-time-password address of the wrong kind, said below its field.
    if (auto* editor = root->findChild<EntryEditorModel*>())
        editor->setTotp(QStringLiteral("otpauth://hotp/GitHub:budi?secret=JBSWY3DPEHPK3PXP&counter=3"));
    if (editorDialog)
        editorDialog->setProperty("totpVisible", true);
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("editor-totp-problem"));
    if (editorDialog)
        QMetaObject::invokeMethod(editorDialog, "close");
    co_await QCoro::sleepFor(kSettle);

    // The gallery's vault has no clipboard guard to copy through: the toast a copy brings.
    home->selectEntry(vault.entries().at(0).id());
    Shell::instance()->showToast(texts::copiedFromList(QStringLiteral("Password"), vault.entries().at(0).title()));
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("home-copied-toast"));
    closeAllOverlays(window);
    co_await QCoro::sleepFor(kSettle);
    auto importing = showImportScenes(root, grab);
    co_await importing;
    auto showingSecurity = showSecurityScenes(root, &vault, grab);
    co_await showingSecurity;
    auto showingTools = showToolSections(root, &vault, home, grab);
    co_await showingTools;
    delete root;
}

QCoro::Task<> run(QPointer<QQuickWindow> window, QQmlEngine* engine, QString outDir)
{
    // Start from inside the event loop, so quitting works even when loading fails at once.
    co_await QCoro::sleepFor(1ms);
    bool ok = QDir().mkpath(outDir);
    prepareEngine(engine);
    auto* model = new RootModel(nullptr, engine);
    QQuickItem* root = mountRoot(window, engine, model);
    QQmlComponent controlsComponent(engine, QUrl(QStringLiteral("qrc:/qt/qml/Ombrel/ControlsGallery.qml")));
    if (!root || controlsComponent.isError()) {
        qWarning().noquote() << controlsComponent.errorString();
        qApp->exit(1);
        co_return;
    }

    auto grab = [&](const QString& what, bool dark) {
        const QString name = QStringLiteral("%1/%2-%3-%4x%5.png")
                                 .arg(outDir, what, dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                 .arg(window->width())
                                 .arg(window->height());
        if (!window->grabWindow().save(name)) {
            qWarning().noquote() << "could not write" << name;
            ok = false;
        }
    };

    const QList<QSize> sizes = {QSize(1120, 720), QSize(900, 580)};
    const QList<VaultStatus> statuses = {VaultStatus::loading, VaultStatus::needsSetup, VaultStatus::locked,
                                         VaultStatus::unlocked};
    for (bool dark : {false, true}) {
        Theme::instance()->setDark(dark, true);
        for (const QSize& size : sizes) {
            window->resize(size);
            for (VaultStatus status : statuses) {
                model->update(status);
                co_await QCoro::sleepFor(kSettle);
                grab(QStringLiteral("screen-") + RootModel::keyFor(status), dark);
            }
            // The setup screen filled in with a suggested passphrase, ready to create.
            model->update(VaultStatus::needsSetup);
            co_await QCoro::sleepFor(kSettle);
            if (auto* setup = root->findChild<SetupScreenModel*>()) {
                setup->suggestPassphrase();
                setup->setAcknowledged(true);
            }
            co_await QCoro::sleepFor(kSettle);
            grab(QStringLiteral("screen-setup-filled"), dark);
            auto showingFailure =
                showFailedCreate(window, engine, [&] { grab(QStringLiteral("screen-setup-failed"), dark); });
            co_await showingFailure;
            auto showingPin = showWrongPin(window, engine, [&] { grab(QStringLiteral("screen-locked-pin"), dark); });
            co_await showingPin;
            for (bool withEntries : {false, true}) {
                auto showingHome =
                    showHome(window, engine, withEntries, [&](const QString& what) { grab(what, dark); });
                co_await showingHome;
            }
            auto showingWriters = showWriterScenes(window, engine, sampleEntries(systemClock()->now()),
                                                   [&](const QString& what) { grab(what, dark); });
            co_await showingWriters;

            QObject* controls = controlsComponent.create();
            if (auto* item = qobject_cast<QQuickItem*>(controls)) {
                item->setParentItem(root);
                item->setSize(root->size());
                co_await QCoro::sleepFor(kSettle);
                grab(QStringLiteral("controls"), dark);
            }
            delete controls;

            Shell* shell = Shell::instance();
            const QList<std::pair<QString, std::function<void()>>> dialogs = {
                {QStringLiteral("dialog-about"), [shell] { shell->showAbout(); }},
                {QStringLiteral("dialog-licenses"), [shell] { shell->showLicenses(); }},
                {QStringLiteral("dialog-confirm"),
                 [shell] {
                     shell->confirm(QStringLiteral("Hapus entri?"),
                                    QStringLiteral("\"GitHub\" akan dihapus permanen dari vault."), QJSValue());
                 }},
                {QStringLiteral("toast"), [shell] { shell->showToast(QStringLiteral("Password disalin")); }},
            };
            for (const auto& [what, open] : dialogs) {
                open();
                co_await QCoro::sleepFor(kSettle);
                grab(what, dark);
                QMetaObject::invokeMethod(root, "closeOverlays");
                co_await QCoro::sleepFor(kSettle);
            }
        }
    }
    qApp->exit(ok ? 0 : 1);
}

} // namespace

void renderGallery(QQuickWindow* window, QQmlEngine* engine, QString outDir)
{
    run(window, engine, std::move(outDir));
}

} // namespace ombrel
