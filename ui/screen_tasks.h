#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace ombrel {

class ClipboardGuard;

// Outcomes of the waits the screens start, as values, so that a screen always hears back and never
// sees an exception.

// Whether a change reached the disk. A change overtaken by a lock counts as done: there is no screen
// left to tell.
QCoro::Task<bool> written(QCoro::Task<> change);
// Whether text went onto the clipboard through the guard (false when there is no guard).
QCoro::Task<bool> copied(QPointer<ClipboardGuard> guard, QString text);

} // namespace ombrel
