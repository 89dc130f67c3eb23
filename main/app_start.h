#pragma once

#include "channel/messenger_abi.h"

class QQmlEngine;
class QQuickWindow;

namespace ombrel {

// The App library's start-up, in this order: the vault controller, its initialisation started
// without waiting, the subscription to the host's "lock" message, the app root given the controller.
// host is the host's end of the system channel, or null without a host; the app's own end is
// written to app. The controller, the channel end and the root's model live as long as the engine.
// Returns false when the root could not be loaded.
bool startApp(QQuickWindow* window, QQmlEngine* engine, const OmbrelPort* host, OmbrelPort* app);

} // namespace ombrel
