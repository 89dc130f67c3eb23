#pragma once

#include "channel/messenger_abi.h"
#include "core/host/clipboard_guard.h"
#include "core/vault_controller.h"
#include "ui/shell/app_export.h"

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace ombrel {

class RootModel;
namespace browser {
class BrowserService;
}

// The services the App library runs on. Empty members take the real ones: the user's data directory,
// the system clock, Qt's clipboard and full-strength key derivation. Tests pass their own.
struct AppServices {
    std::shared_ptr<VaultStore> store;
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<PlainClipboard> clipboard;
    std::function<KdfParams()> newKdfParams;
};

// The App library's start-up, in this order: the vault controller, its initialisation started
// without waiting, the subscription to the host's "lock" message, the app root given the controller.
// host is the host's end of the system channel, or null without a host; the app's own end is
// written to app. The controller, the channel end and the root's model live as long as the engine.
// Returns false when the root could not be loaded.
bool startApp(QQuickWindow* window, QQmlEngine* engine, const OmbrelPort* host, OmbrelPort* app,
              AppServices services = {});

// The wiring of a controller into the window, as start-up does it: the controller follows the file
// (other writers' changes are merged while it is open), the host's "lock" message locks it (through
// bridge), the root model follows its changes, closing the window asks first while changes are not
// on disk (CloseGuard), the browser link listens in $XDG_RUNTIME_DIR (when no other window serves it)
// and brings the window to the front when a browser asks, and the root is mounted. The model belongs
// to the engine, the root item to the window's content item; root is null when the QML failed to load.
struct ShownApp {
    RootModel* model = nullptr;
    QQuickItem* root = nullptr;
    browser::BrowserService* browser = nullptr;
};
OMBREL_APP_EXPORT ShownApp showApp(QQuickWindow* window, QQmlEngine* engine, VaultController* controller,
                                   const SystemBridge& bridge);

} // namespace ombrel
