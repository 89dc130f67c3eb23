#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>

class QQuickItem;

namespace ombrel {

// The import dialog over a home screen (root holds it, with a vault of sample logins): the intro with
// the format-error message, the preview with and without new logins, and the done stage before and
// after deleting the CSV file. Each state ends with grab(name). Imports into the screen's vault.
QCoro::Task<> showImportScenes(QQuickItem* root, std::function<void(const QString&)> grab);

} // namespace ombrel
