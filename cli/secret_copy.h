#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace ombrel::cli {

// Whether this process can reach a clipboard: a QGuiApplication was created for it.
[[nodiscard]] bool clipboardAvailable();

// What ended a copy's wait.
enum class CopyEnd {
    cleared,     // the delay ran out and the copy was taken off the clipboard
    replaced,    // something else was copied meanwhile; it was left alone
    interrupted, // SIGINT, SIGTERM or SIGHUP: the copy was taken off at once
};

// Puts text on the CLIPBOARD selection the way the window does (marked as a secret for clipboard
// histories, with the empty marker types; never the middle-click selection), calls announce once
// it is there, then waits on the event loop (which serves the selection to other programs) until
// clearAfter has passed, another program took the clipboard, or a terminating signal came. A copy
// still ours is then cleared. Main thread; needs clipboardAvailable().
[[nodiscard]] QCoro::Task<CopyEnd> copyAndGuard(QString text, std::chrono::milliseconds clearAfter,
                                                std::function<void()> announce);

} // namespace ombrel::cli
