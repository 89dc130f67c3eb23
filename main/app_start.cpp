#include "main/app_start.h"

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

bool startApp(QQuickWindow* window, QQmlEngine* engine, void* messenger)
{
    // The host's channel is wired here once the channel client exists; until then the app runs on
    // its fallbacks (no host lock message, the toolkit's clipboard).
    Q_UNUSED(messenger);

    prepareEngine(engine);
    auto* controller = new VaultController(std::make_shared<VaultStore>(), systemClock(), engine);
    auto* model = new RootModel(controller, engine);
    QObject::connect(controller, &VaultController::changed, model,
                     [model, controller] { model->update(controller->status()); });
    initInBackground(controller);
    return mountRoot(window, engine, model) != nullptr;
}

} // namespace ombrel
