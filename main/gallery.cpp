#include "main/gallery.h"

#include "main/app_root.h"
#include "main/root_model.h"
#include "ui/entry_editor.h"
#include "ui/lock_screens.h"
#include "ui/shell.h"
#include "ui/theme.h"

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

// The entry editor over the home screen of a throw-away unlocked vault: empty for a new entry
// ("editor-new"), and editing a filled-in favourite entry after a generated password was revealed
// ("editor-edit").
QCoro::Task<> showEntryEditor(QQuickWindow* window, QQmlEngine* engine, std::function<void(QString)> grab)
{
    QTemporaryDir dir;
    const QString path = dir.path();
    auto store = std::make_shared<VaultStore>([path] { return path; });
    VaultController vault(store, systemClock());
    vault.setKdfParamsFactory(&cheapKdf);
    Entry sample = Entry::create(vault.now() - 40 * kMicrosPerDay);
    sample.title = QStringLiteral("GitHub");
    sample.username = QStringLiteral("dewi.lestari@email.com");
    sample.password = QStringLiteral("hunter2");
    sample.url = QStringLiteral("https://github.com/login");
    sample.notes = QStringLiteral("Kode pemulihan 2FA ada di brankas kantor.\nGanti tiap 6 bulan.");
    sample.favorite = true;
    try {
        co_await vault.init();
        auto creating = vault.create(QStringLiteral("Kopi-Pantai42-Bulan"));
        co_await creating;
        auto adding = vault.upsert(sample);
        co_await adding;
    } catch (const std::exception&) {
        co_return;
    }
    RootModel model(&vault);
    model.update(vault.status());
    QQuickItem* root = mountRoot(window, engine, &model);
    if (!root)
        co_return;
    QQmlComponent component(engine);
    component.setData("import QtQuick\nimport Ombrel\nItem { anchors.fill: parent; EntryEditor {} }",
                      QUrl(QStringLiteral("gallery-editor.qml")));
    auto* scene = qobject_cast<QQuickItem*>(component.beginCreate(engine->rootContext()));
    if (!scene) {
        qWarning().noquote() << component.errorString();
        delete root;
        co_return;
    }
    scene->setParentItem(root);
    component.completeCreate();
    auto* dialog = scene->findChild<QObject*>(QStringLiteral("entryEditor"));
    auto* editor = dialog ? dialog->findChild<EntryEditorModel*>() : nullptr;
    if (editor) {
        dialog->setProperty("vault", QVariant::fromValue(static_cast<QObject*>(&vault)));
        QMetaObject::invokeMethod(dialog, "openNew");
        co_await QCoro::sleepFor(kSettle);
        grab(QStringLiteral("editor-new"));
        QMetaObject::invokeMethod(dialog, "close");
        co_await QCoro::sleepFor(kSettle);
        QMetaObject::invokeMethod(dialog, "openEdit", Q_ARG(QVariant, sample.id));
        editor->generatePassword();
        co_await QCoro::sleepFor(kSettle);
        grab(QStringLiteral("editor-edit"));
        QMetaObject::invokeMethod(dialog, "close");
        co_await QCoro::sleepFor(kSettle);
    }
    delete scene;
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
            auto showingEditor = showEntryEditor(window, engine, [&](const QString& what) { grab(what, dark); });
            co_await showingEditor;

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
