#pragma once

class QQmlEngine;
class QQuickWindow;

namespace ombrel {

// The App library's start-up, in this order: the vault controller, its initialisation started
// without waiting, the subscription to the host's "lock" message, the app root given the controller.
// The controller and the root's model live as long as the engine. Returns false when the root
// could not be loaded.
bool startApp(QQuickWindow* window, QQmlEngine* engine, void* messenger);

} // namespace ombrel
