/*
 * Turns the exceptions of an awaited save or clipboard copy into plain return values, so a caller
 * can await either without a try block of its own.
 */
#include "ui/shell/screen_tasks.h"

#include "core/base/errors.h"
#include "core/host/clipboard_guard.h"
#include "ui/shell/user_texts.h"

#include <exception>
#include <utility>

namespace ombrel {

QCoro::Task<QString> writeFailure(QCoro::Task<> change)
{
    try {
        co_await std::move(change);
        co_return QString();
    } catch (const InterruptedError&) {
        co_return QString();
    } catch (const std::exception& error) {
        co_return texts::saveFailure(error);
    }
}

QCoro::Task<bool> copied(QPointer<ClipboardGuard> guard, QString text)
{
    // QPointer reads null once the guard is destroyed, so a late call ends here.
    if (!guard)
        co_return false;
    try {
        auto copying = guard->copy(std::move(text));
        co_await std::move(copying);
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

} // namespace ombrel
