#pragma once

#include "main/app_root.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QSize>
#include <QTest>

namespace ombrel::test {

// Prepares engine as the app prepares its own, then shows window at size (the app's own by
// default). False when the window was not exposed in time.
inline bool showWindow(QQmlEngine* engine, QQuickWindow* window, QSize size = QSize(1120, 720))
{
    prepareEngine(engine);
    window->resize(size);
    window->show();
    return QTest::qWaitForWindowExposed(window);
}

} // namespace ombrel::test
