/*
 * Plays two scenes on temporary vaults, drawing each vault's root over the gallery's window and
 * calling grab at the states worth a picture. The first drives one vault through a file system
 * that can be told to fail or to stall. The second uses three controllers, two of them on the same
 * folder, so that the writes of one reach the other through the file. Vault changes get to the
 * screen through the model wired in mountFollowing(), and the fixed waits leave time for that.
 */
#include "main/gallery_writers.h"

#include "core/base/errors.h"
#include "core/vault_controller.h"
#include "main/app_root.h"
#include "main/close_guard.h"
#include "main/root_model.h"
#include "ui/dialogs/rekeyed_dialog.h"
#include "ui/screens/home_screen.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSemaphore>
#include <QTemporaryDir>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>

namespace ombrel {

namespace {

using namespace std::chrono_literals;

// Long enough for the cross-fade and the dialogs' open transitions.
constexpr auto kSettle = 450ms;
// A toast has gone (it shows for 2 seconds).
constexpr auto kToastGone = 2300ms;

const QString kPassword = QStringLiteral("Kopi-Pantai42-Bulan");

// Keeps what generate() chose except for the cost: 64 KiB and one pass make creating and unlocking
// quick, which suits only vaults that are thrown away.
KdfParams cheapKdf()
{
    KdfParams params = KdfParams::generate();
    params.memoryKiB = 64;
    params.iterations = 1;
    return params;
}

// The real file system, whose writes fail while `failing` is set (a full disk) and wait while `held`
// (a slow one).
class GalleryFileSystem final : public FileSystem {
public:
    std::atomic<bool> failing{false};

    // From here a write blocks its own thread at the gate, so release() has to be called from a
    // different thread than the writing one.
    void hold() { m_held = true; }
    void release()
    {
        // The flag goes down first, so writes that start later skip the gate; the permit then lets
        // in a write already waiting.
        m_held = false;
        m_gate.release();
    }

    // Everything except writeDurably() goes straight to the real file system, so the vault can
    // still be read and locked while its writes fail.
    bool exists(const QString& path) override { return m_real->exists(path); }
    QByteArray readAll(const QString& path, qint64 maxBytes, FileStamp* stamp) override
    {
        return m_real->readAll(path, maxBytes, stamp);
    }
    std::optional<FileStamp> stamp(const QString& path) override { return m_real->stamp(path); }
    FileLock lockExclusive(const QString& path, std::chrono::milliseconds timeout) override
    {
        return m_real->lockExclusive(path, timeout);
    }
    QStringList list(const QString& dir) override { return m_real->list(dir); }
    void writeDurably(const QString& path, QByteArrayView data) override
    {
        if (m_held) {
            m_gate.acquire();
            // The permit is put back at once, so one release() lets through every waiting write,
            // one after another.
            m_gate.release();
        }
        // Tested after the gate, so a held write can still fail once released. Nothing has been
        // written by then, and the file at path keeps its content.
        if (failing)
            throw FileError("No space left on the gallery's device");
        m_real->writeDurably(path, data);
    }
    FileHold snapshot(const QString& from, const QString& to) override { return m_real->snapshot(from, to); }
    void rename(const QString& from, const QString& to) override { m_real->rename(from, to); }
    void syncDirectory(const QString& dir) override { m_real->syncDirectory(dir); }
    void remove(const QString& path) override { m_real->remove(path); }
    void makeDirectories(const QString& dir) override { m_real->makeDirectories(dir); }

private:
    std::shared_ptr<FileSystem> m_real = posixFileSystem();
    std::atomic<bool> m_held{false};
    QSemaphore m_gate;
};

std::unique_ptr<VaultController> controllerIn(const QString& path,
                                              std::shared_ptr<FileSystem> files = posixFileSystem())
{
    // The lambda holds its own copy of path, since the store may ask for it long after this
    // function has returned. Two controllers given the same path work on the same vault.
    auto vault =
        std::make_unique<VaultController>(std::make_shared<VaultStore>([path] { return path; }, files), systemClock());
    // Set before the controller is handed out, so that a later create() or change of password uses
    // the cheap parameters.
    vault->setKdfParamsFactory(&cheapKdf);
    return vault;
}

// Closes dialogs and toasts in every root in the window: the gallery's own and the one drawn over it
// both answer the window-wide requests.
void closeAllOverlays(QQuickWindow* window)
{
    for (QQuickItem* child : window->contentItem()->childItems()) {
        // Looked up by name, so no root type has to be known here and children without the method
        // are passed over.
        if (child->metaObject()->indexOfMethod("closeOverlays()") >= 0)
            QMetaObject::invokeMethod(child, "closeOverlays");
    }
}

// The root of a vault drawn over the gallery's, following the vault's status as start-up wires it.
QQuickItem* mountFollowing(QQuickWindow* window, QQmlEngine* engine, RootModel* model, VaultController* vault)
{
    // With model as the context, the connection ends when either the vault or the model is
    // destroyed.
    QObject::connect(vault, &VaultController::changed, model, [model, vault] { model->update(vault->status()); });
    // The vault may have reached its status before the connection was made. Without this call an
    // unlocked vault would be mounted with the key "loading" instead of "home".
    model->update(vault->status());
    return mountRoot(window, engine, model);
}

// Waits for a signal of the vault, at most timeout; false when it did not come.
template <class Signal>
QCoro::Task<bool> signalled(VaultController* vault, Signal signal, std::chrono::milliseconds timeout)
{
    // Listening starts here, so a signal emitted before the call is not seen. The result is an
    // optional that stays empty on a time-out.
    auto waiting = qCoro(vault, signal, timeout);
    const auto arrived = co_await waiting;
    co_return arrived.has_value();
}

// Changes that cannot be written: the notice, the retry at work, the question when the window is
// closed, and the lock screen's line once the vault is locked with them.
QCoro::Task<> showUnsaved(QQuickWindow* window, QQmlEngine* engine, QList<Entry> entries,
                          std::function<void(const QString&)> grab)
{
    // Declared first and so destroyed last: the folder outlives the controller that writes in it.
    QTemporaryDir dir;
    auto files = std::make_shared<GalleryFileSystem>();
    auto vault = controllerIn(dir.path(), files);
    try {
        co_await vault->init();
        auto creating = vault->create(kPassword);
        co_await creating;
        auto adding = vault->addAll(entries);
        co_await adding;
    } catch (const std::exception&) {
        co_return;
    }
    RootModel model(vault.get());
    QPointer<QQuickItem> root = mountFollowing(window, engine, &model, vault.get());
    if (!root)
        co_return;
    co_await QCoro::sleepFor(kSettle);
    auto* home = root->findChild<HomeScreenModel*>();
    if (!home)
        co_return;
    // The scene needs at least two entries, as at(1) takes the second one.
    home->selectEntry(vault->entries().at(1).id());
    // Set only now, because creating and filling the vault above needed working writes.
    files->failing = true;
    try {
        // The failed write may come back as an exception. It is the very state wanted here, so the
        // scene goes on.
        auto favouring = vault->toggleFavorite(vault->entries().at(1).id());
        co_await favouring;
    } catch (const std::exception&) {
    }
    co_await QCoro::sleepFor(kToastGone);
    grab(QStringLiteral("home-unsaved-notice"));

    // The gate closes before the retry starts, which keeps the retry at work for its picture.
    // Since failing is still set, release() then lets it run into the error for the next one.
    files->hold();
    home->retrySave();
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("home-unsaved-retrying"));
    files->release();
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("home-unsaved-retry-failed"));
    co_await QCoro::sleepFor(kToastGone);

    // The window's close button: the guard asks instead of letting the window close.
    if (vault->unsavedChanges()) {
        // The guard lives only in this block, so it is gone before the vault is locked.
        // sendEvent() delivers before it returns, so the event can be a local.
        CloseGuard guard(window, vault.get());
        QCloseEvent close;
        QCoreApplication::sendEvent(window, &close);
        co_await QCoro::sleepFor(kSettle);
        grab(QStringLiteral("home-close-confirm"));
        closeAllOverlays(window);
        co_await QCoro::sleepFor(kSettle);
    }

    // Writes still fail, so the change is locked in unsaved; the model hears of the lock through
    // changed() and switches the screen.
    vault->lock();
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("screen-locked-pending"));
    // The root goes before the model and the vault it was given, which are locals of this
    // coroutine.
    delete root;
    // Returning destroys the vault and removes its folder, so a save still running has to end
    // first.
    while (vault->saving())
        co_await QCoro::sleepFor(50ms);
}

// Another writer's work while the vault is open: a conflict copy under another password found at the
// opening, a merge of an added entry, then the file re-keyed elsewhere.
QCoro::Task<> showOtherWriters(QQuickWindow* window, QQmlEngine* engine, QList<Entry> entries,
                               std::function<void(const QString&)> grab)
{
    QTemporaryDir dir;
    // The stranger gets a folder of its own, so its create() does not meet the vault already in
    // dir.
    QTemporaryDir strangersDir;
    auto vault = controllerIn(dir.path());
    auto stranger = controllerIn(strangersDir.path());
    try {
        co_await vault->init();
        auto creating = vault->create(kPassword);
        co_await creating;
        auto adding = vault->addAll(entries);
        co_await adding;
        co_await stranger->init();
        auto creatingOther = stranger->create(QStringLiteral("Sandi-Laptop-Kantor-77"));
        co_await creatingOther;
    } catch (const std::exception&) {
        co_return;
    }
    // The stranger's vault file has another password, so kPassword cannot open the copy. It has to
    // be in place before the unlock below, which is the opening that finds it.
    QFile::copy(stranger->store().vaultPath(),
                dir.filePath(QStringLiteral("vault.sync-conflict-20270103-081500-KQ3ZT7M.tavo")));
    vault->lock();
    try {
        auto unlocking = vault->unlock(kPassword);
        co_await unlocking;
    } catch (const std::exception&) {
        co_return;
    }
    // The merge and the re-keying below rely on this vault noticing what other writes to the file.
    vault->setFollowsFile(true);
    RootModel model(vault.get());
    QPointer<QQuickItem> root = mountFollowing(window, engine, &model, vault.get());
    if (!root)
        co_return;
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("home-conflict-notice"));
    // Cleared away so that it does not show in the later pictures.
    if (auto* home = root->findChild<HomeScreenModel*>())
        home->dismissConflictNotice();

    // Plays the second device: it opens the same folder with the same password but keeps its own
    // state in memory.
    auto other = controllerIn(dir.path());
    try {
        co_await other->init();
        auto unlocking = other->unlock(kPassword);
        co_await unlocking;
        const Entry added = Entry::Builder(Entry::create(other->now()))
                                .title(QStringLiteral("Shopee"))
                                .username(QStringLiteral("budi.santoso"))
                                .password(QStringLiteral("Belanja-Hemat-2027"))
                                .url(QStringLiteral("https://shopee.co.id"))
                                .build();
        auto adding = other->upsert(added);
        co_await adding;
    } catch (const std::exception&) {
        co_return;
    }
    // If no merge is announced within 3 seconds, its picture is left out and the scene goes on.
    auto merging = signalled(vault.get(), &VaultController::mergedFromElsewhere, 3000ms);
    if (co_await merging) {
        co_await QCoro::sleepFor(kSettle);
        grab(QStringLiteral("home-merged-toast"));
    }
    co_await QCoro::sleepFor(kToastGone);

    try {
        auto rekeying = other->changeMasterPassword(QStringLiteral("Sandi-Baru-Dari-Laptop-88"));
        co_await rekeying;
    } catch (const std::exception&) {
        co_return;
    }
    // Polls for at most 60 times 50 ms, or 3 seconds, then goes on whether or not the change was
    // noticed.
    for (int i = 0; i < 60 && !vault->rekeyedElsewhere(); ++i)
        co_await QCoro::sleepFor(50ms);
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("home-rekeyed-dialog"));
    // The root may have gone during the waits; the QPointer then reads null and the dialog steps
    // are skipped.
    QPointer<RekeyedDialogModel> dialog = root ? root->findChild<RekeyedDialogModel*>() : nullptr;
    if (dialog) {
        // Wrong on purpose, to bring up the dialog's answer to a bad password.
        dialog->setPassword(QStringLiteral("salah-tebak"));
        dialog->submit();
        // The dialog is tested again on each round, since it may be destroyed while this coroutine
        // sleeps.
        for (int i = 0; i < 60 && dialog && dialog->busy(); ++i)
            co_await QCoro::sleepFor(50ms);
        co_await QCoro::sleepFor(kSettle);
        grab(QStringLiteral("home-rekeyed-wrong-password"));
    }
    // Closed without the new password, so the vault stays behind the file and the notice can be
    // pictured.
    if (QObject* popup = root ? root->findChild<QObject*>(QStringLiteral("rekeyedDialog")) : nullptr)
        QMetaObject::invokeMethod(popup, "close");
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("home-rekeyed-notice"));
    delete root;
    // Both controllers write in dir, so both must be idle before it is removed.
    while (vault->saving() || other->saving())
        co_await QCoro::sleepFor(50ms);
}

} // namespace

// The list and the callback are taken by value, as a coroutine may outlive its caller's arguments;
// window and engine must last until it ends. A scene that gives up early does not keep the next
// from running.
QCoro::Task<> showWriterScenes(QQuickWindow* window, QQmlEngine* engine, QList<Entry> entries,
                               std::function<void(const QString&)> grab)
{
    auto unsaved = showUnsaved(window, engine, entries, grab);
    co_await unsaved;
    auto others = showOtherWriters(window, engine, entries, grab);
    co_await others;
}

} // namespace ombrel
