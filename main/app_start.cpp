#include "main/app_start.h"

#include "channel/messenger.h"
#include "core/base/worker.h"
#include "core/browser/browser_service.h"
#include "main/app_root.h"
#include "main/close_guard.h"
#include "main/qt_plain_clipboard.h"
#include "main/root_model.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include <qcoro/qcorotask.h>

#include <sys/mman.h>

#include <cstddef>

namespace ombrel {

namespace {

// Maps the memory a key derivation with the generated parameters asks for, has it populated, and
// gives it back. The window's allocator (core/base/large_blocks.cpp, turned on by its main()) keeps
// such a block, wiped, for the next request of its length, so the first unlock finds its 64 MiB ready: fresh pages cost
// a virtual machine 100-200 ms for them, more than the derivation itself. The window holds the block from then on; the
// command line, which derives once and quits, does not do this.
void prepareDerivationMemory()
{
    const std::size_t length = std::size_t(KdfParams::kMemoryKiB) * 1024;
    void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (block != MAP_FAILED)
        ::munmap(block, length);
}

// init runs on its own. The program has no message for a data directory it cannot look into: a
// failure leaves the loading page, and the window stays usable for quitting. Then, while the user
// types, the derivation's memory is made ready.
QCoro::Task<> initInBackground(QPointer<VaultController> controller)
{
    try {
        co_await controller->init();
    } catch (const std::exception&) {
        co_return;
    }
    auto preparing = runOnWorker(&prepareDerivationMemory);
    co_await preparing;
}

} // namespace

bool startApp(QQuickWindow* window, QQmlEngine* engine, const OmbrelPort* host, OmbrelPort* app, AppServices services)
{
    // The app's end of the system channel. Without a host it stays unattached and every call gets
    // the not-implemented answer, so each bridge operation takes its fallback.
    auto* messenger = new channel::Messenger(engine);
    if (host && messenger->attach(*host) && app)
        *app = messenger->port();
    const SystemBridge bridge(messenger);

    prepareEngine(engine);
    auto* controller = new VaultController(services.store ? services.store : std::make_shared<VaultStore>(),
                                           services.clock ? services.clock : systemClock(), engine);
    if (services.newKdfParams)
        controller->setKdfParamsFactory(services.newKdfParams);
    auto clipboard = services.clipboard ? services.clipboard : std::make_shared<QtPlainClipboard>();
    auto* clipboardGuard = new ClipboardGuard(bridge, std::move(clipboard), ClipboardGuard::kClearDelay, engine);
    controller->setSystemBridge(bridge);
    controller->setClipboardGuard(clipboardGuard);
    // At exit Qt hands clipboard data it owns to the X11 clipboard manager, which would keep a copied
    // secret for good: take a still-guarded secret off first.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, clipboardGuard,
                     [clipboardGuard] { startDetached(clipboardGuard->clearNow()); });
    initInBackground(controller);
    return showApp(window, engine, controller, bridge).root != nullptr;
}

ShownApp showApp(QQuickWindow* window, QQmlEngine* engine, VaultController* controller, const SystemBridge& bridge)
{
    // The window shows what other writers (the command line, a sync tool) save while it is open.
    controller->setFollowsFile(true);
    auto* model = new RootModel(controller, engine);
    // Closing the window asks first while a change is not on disk; the guard goes with the model.
    new CloseGuard(window, controller, model);
    QObject::connect(controller, &VaultController::changed, model,
                     [model, controller] { model->update(controller->status()); });
    model->update(controller->status());
    QPointer<VaultController> locking(controller);
    bridge.listenForLock([locking] {
        if (locking)
            locking->lock();
    });
    auto* browserLink = new browser::BrowserService(
        controller, std::make_shared<browser::PairingStore>(controller->sharedStore()), model);
    browserLink->listen(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    model->setBrowser(browserLink);
    QPointer<QQuickWindow> shownWindow(window);
    QObject::connect(browserLink, &browser::BrowserService::frontRequested, model, [shownWindow] {
        if (!shownWindow)
            return;
        shownWindow->show();
        shownWindow->raise();
        shownWindow->requestActivate();
    });
    return {model, mountRoot(window, engine, model), browserLink};
}

} // namespace ombrel
