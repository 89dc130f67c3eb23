#include "cli/task_runner.h"

namespace ombrel::cli {

int runTask(QCoreApplication& app, const std::function<QCoro::Task<int>()>& start,
            const std::function<int(std::exception_ptr)>& onError)
{
    int status = 0;
    bool done = false;
    // The lambda and everything it refers to live on this stack frame until the loop has ended.
    const auto wrapper = [&]() -> QCoro::Task<> {
        try {
            QCoro::Task<int> task = start();
            status = co_await std::move(task);
        } catch (...) {
            status = onError(std::current_exception());
        }
        done = true;
        app.quit();
    };
    QCoro::Task<> running = wrapper();
    // A task that ended without waiting has already quit: exec would then never return.
    if (!done)
        app.exec();
    return status;
}

} // namespace ombrel::cli
