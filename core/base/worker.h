#pragma once

#include <QFuture>
#include <QFutureInterface>
#include <QRunnable>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#if defined(__SANITIZE_THREAD__)
#define OMBREL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OMBREL_TSAN 1
#endif
#endif

#ifdef OMBREL_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace ombrel {

namespace worker_detail {

// Qt's thread pool hands jobs over, and reports them finished, through futexes ThreadSanitizer
// cannot see (Qt is not built with it). These two tell it about exactly those hand-overs, so every
// access in the job and in its caller is still checked. Nothing in other builds.
inline void handOver([[maybe_unused]] void* token)
{
#ifdef OMBREL_TSAN
    __tsan_release(token);
#endif
}
inline void takeOver([[maybe_unused]] void* token)
{
#ifdef OMBREL_TSAN
    __tsan_acquire(token);
#endif
}

// Overwrites 256 KiB of the stack below the caller's frame (what finished calls left there) with
// zeros; header-only, as programs that do not link core (the host) run jobs too.
[[gnu::noinline]] inline void wipeStack()
{
    unsigned char stack[256 * 1024];
    explicit_bzero(stack, sizeof stack);
    asm volatile("" : : "r"(stack) : "memory");
}

template <typename Result>
struct Outcome {
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
    std::exception_ptr error;
};

// One function run on the pool; the pool deletes it on the worker when it has run.
template <typename Function, typename Result>
class Job : public QRunnable {
public:
    Job(Function function, std::shared_ptr<Outcome<Result>> outcome)
        : m_function(std::move(function)), m_outcome(std::move(outcome))
    {
        m_done.reportStarted();
    }

    [[nodiscard]] QFuture<void> future() { return m_done.future(); }

    void run() override
    {
        takeOver(this);
        try {
            if constexpr (std::is_void_v<Result>) {
                (*m_function)();
                m_outcome->value = true;
            } else {
                m_outcome->value.emplace((*m_function)());
            }
        } catch (...) {
            m_outcome->error = std::current_exception();
        }
        // What the function captured (a password, a key) goes before the caller resumes, not when the
        // pool gets round to deleting the job: on a busy machine that came after the caller had locked.
        m_function.reset();
        // Jobs handle secrets (payload texts, keys); the frames they leave below this one must not
        // keep pieces of them until some later job happens to write over them.
        wipeStack();
        handOver(m_outcome.get());
        // From here the caller alone owns the result, so a value or an exception it holds is
        // destroyed on the caller's thread, never on this one while the caller still reads it.
        m_outcome.reset();
        m_done.reportFinished();
    }

private:
    std::optional<Function> m_function;
    std::shared_ptr<Outcome<Result>> m_outcome;
    QFutureInterface<void> m_done;
};

} // namespace worker_detail

// Runs function on Qt's worker pool and resumes the awaiting coroutine on its own thread with the
// result. An exception thrown on the worker reaches the awaiting caller as it was thrown.
//
// The awaited future is named before the co_await on purpose: GCC 12 destroys temporaries bound to
// references inside a co_await expression twice.
template <typename Function>
auto runOnWorker(Function function) -> QCoro::Task<std::invoke_result_t<Function>>
{
    using Result = std::invoke_result_t<Function>;
    auto outcome = std::make_shared<worker_detail::Outcome<Result>>();
    auto* job = new worker_detail::Job<Function, Result>(std::move(function), outcome);
    QFuture<void> done = job->future();
    worker_detail::handOver(job);
    QThreadPool::globalInstance()->start(job);
    co_await done;
    worker_detail::takeOver(outcome.get());
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<Result>) {
        Result result = std::move(*outcome->value);
        co_return result;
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
