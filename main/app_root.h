#pragma once

#include "ui/shell/app_export.h"

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace ombrel {

class RootModel;

// Prepares an engine for the Ombrel module: the qrc import path, the UI font, the theme's palette and
// the accessibility of text inputs (TextInputAccessible). Call once per engine before mountRoot, after
// the window exists.
OMBREL_APP_EXPORT void prepareEngine(QQmlEngine* engine);

// Creates the app root (OmbrelApp.qml) on the window's content item, filling it, following model.
// The item belongs to the window's content item; null (with a warning) when the QML fails to load.
OMBREL_APP_EXPORT QQuickItem* mountRoot(QQuickWindow* window, QQmlEngine* engine, RootModel* model);

} // namespace ombrel
