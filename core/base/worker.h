#pragma once

#include <QFuture>
#include <QUnhandledException>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <type_traits>

namespace ombrel {

// Runs function on Qt's worker pool and resumes the awaiting coroutine on its own thread with the
// result. An exception thrown on the worker reaches the awaiting caller with its own type (Qt wraps
// anything that is not a QException into QUnhandledException; this unwraps it).
//
// The function object is named before the co_await on purpose: GCC 12 destroys temporaries bound to
// references inside a co_await expression twice.
template <typename Function>
auto runOnWorker(Function function) -> QCoro::Task<std::invoke_result_t<Function>>
{
    using Result = std::invoke_result_t<Function>;
    QFuture<Result> future = QtConcurrent::run(std::move(function));
    try {
        if constexpr (std::is_void_v<Result>) {
            co_await future;
        } else {
            Result result = co_await future;
            co_return result;
        }
    } catch (const QUnhandledException& wrapped) {
        if (wrapped.exception())
            std::rethrow_exception(wrapped.exception());
        throw;
    }
}

// Starts a task nobody waits for. It runs to its end (QCoro keeps a started coroutine's frame alive
// until it finishes, also when the Task object is gone); a failure nobody waits for is dropped.
template <typename T>
void startDetached(QCoro::Task<T> task)
{
    [](QCoro::Task<T> running) -> QCoro::Task<> {
        try {
            co_await running;
        } catch (...) {
        }
    }(std::move(task));
}

} // namespace ombrel
