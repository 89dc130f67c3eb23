#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace ombrel {

class ClipboardGuard;

// Outcomes of the waits the screens start, as values, so that a screen always hears back and never
// sees an exception.

// Whether a change reached the disk: empty when it did, else the toast telling why not (the change
// stays in memory; the home screen shows that it is not saved yet). A change overtaken by a lock
// counts as written: there is no screen left to tell.
QCoro::Task<QString> writeFailure(QCoro::Task<> change);
// Whether text went onto the clipboard through the guard (false when there is no guard).
QCoro::Task<bool> copied(QPointer<ClipboardGuard> guard, QString text);

} // namespace ombrel
