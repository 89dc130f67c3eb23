#pragma once

#include "core/vault/entry.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QQmlEngine;
class QQuickWindow;

namespace ombrel {

// The gallery's scenes of several writers, each on a throw-away vault holding entries, drawn over the
// gallery's root: changes that cannot be written (the notice, "Coba lagi" at work, the question on
// closing the window, the lock screen's line), and another writer's work (a conflict copy that does
// not open, a merge with its toast, a master password changed elsewhere with its dialog and notice).
// Each scene ends with grab(name).
QCoro::Task<> showWriterScenes(QQuickWindow* window, QQmlEngine* engine, QList<Entry> entries,
                               std::function<void(const QString&)> grab);

} // namespace ombrel
