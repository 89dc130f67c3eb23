#pragma once

#include <QString>

class QQmlEngine;
class QQuickWindow;

namespace ombrel {

// Renders the app root in every status, the shared controls and every dialog, in the light and
// the dark theme, at 1120 x 720 and 900 x 580, into outDir as <what>-<theme>-<width>x<height>.png.
// Runs on the event loop and quits the application when done (exit code 1 when a file could not be
// written or the root failed to load). The screens get no vault: they show their empty state.
void renderGallery(QQuickWindow* window, QQmlEngine* engine, QString outDir);

} // namespace ombrel
