#include "main/app_start.h"

#include "channel/messenger.h"
#include "core/system_bridge.h"
#include "core/vault_controller.h"
#include "main/app_root.h"
#include "main/root_model.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include <qcoro/qcorotask.h>

namespace ombrel {

namespace {
// init runs on its own. The program has no message for a data directory it cannot look into: a
// failure leaves the loading page, and the window stays usable for quitting.
QCoro::Task<> initInBackground(QPointer<VaultController> controller)
{
    try {
        co_await controller->init();
    } catch (const std::exception&) {
    }
}
} // namespace

bool startApp(QQuickWindow* window, QQmlEngine* engine, const OmbrelPort* host, OmbrelPort* app)
{
    // The app's end of the system channel. Without a host it stays unattached and every call gets
    // the not-implemented answer, so each bridge operation takes its fallback.
    auto* messenger = new channel::Messenger(engine);
    if (host && messenger->attach(*host) && app)
        *app = messenger->port();
    const SystemBridge bridge(messenger);

    prepareEngine(engine);
    auto* controller = new VaultController(std::make_shared<VaultStore>(), systemClock(), engine);
    auto* model = new RootModel(controller, engine);
    QObject::connect(controller, &VaultController::changed, model,
                     [model, controller] { model->update(controller->status()); });
    initInBackground(controller);
    QPointer<VaultController> locking(controller);
    bridge.listenForLock([locking] {
        if (locking)
            locking->lock();
    });
    return mountRoot(window, engine, model) != nullptr;
}

} // namespace ombrel
