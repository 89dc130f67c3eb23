#pragma once

// The App library's entry points, resolved by the ombrel host with QLibrary. Everything else in the
// library is hidden. The host owns the application object, the window and the engine; the library
// puts its root into the window and lives until the application quits.

#include "channel/messenger_abi.h"

class QQmlEngine;
class QQuickWindow;

#define OMBREL_ENTRY extern "C" __attribute__((visibility("default")))

// The version of this interface; the host refuses a library that answers another one.
inline constexpr int kOmbrelAppAbi = 2;
OMBREL_ENTRY int ombrel_app_abi(void);

// Starts the app in the window: constructs the vault controller, starts its initialisation, and
// shows the app root. host is the host's end of the system channel (may be null: the app then uses
// its fallbacks); the app attaches to it and writes its own end to app, which the host attaches to.
// Returns 0 on success, non-zero when the root could not be loaded.
OMBREL_ENTRY int ombrel_app_start(QQuickWindow* window, QQmlEngine* engine, const OmbrelPort* host, OmbrelPort* app);

// Renders every screen and dialog, light and dark, at 1120 x 720 and 900 x 580, into PNG files in
// outDir, then quits the application with 0 (or 1 when something failed). Returns at once.
OMBREL_ENTRY int ombrel_app_gallery(QQuickWindow* window, QQmlEngine* engine, const char* outDir);
