#pragma once

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace ombrel::cli {

// Runs a coroutine on the application's event loop until it ends and returns its exit status. An
// exception the coroutine ends with is handed to onError, whose result is then the status.
// (QCoro::waitFor is not used: it never returns when the task throws.)
int runTask(QCoreApplication& app, const std::function<QCoro::Task<int>()>& start,
            const std::function<int(std::exception_ptr)>& onError);

} // namespace ombrel::cli
