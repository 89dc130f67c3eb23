#pragma once

#include <pthread.h>

#include <exception>
#include <functional>

namespace ombrel {

// Runs a piece of work on a thread of its own while the caller does another piece, to split one
// long computation over two processors. The thread is asked to start on a processor other than the
// caller's: Linux first places a new thread on its creator's processor and moves it to an idle one
// only at a later balancing, which leaves it waiting milliseconds behind a busy creator.
//
//     SideThread side([&] { second = readPart(b); });   // throws std::system_error: no thread
//     first = readPart(a);
//     side.join();                                      // rethrows what the work threw
class SideThread {
public:
    explicit SideThread(std::function<void()> work);
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;
    // Waits for the work when join() was not called (unwinding); what it threw is then dropped.
    ~SideThread();

    // Waits for the work to end and rethrows what it threw.
    void join();

private:
    static void* run(void* self);

    std::function<void()> m_work;
    std::exception_ptr m_error;
    pthread_t m_thread{};
    bool m_joined = false;
};

} // namespace ombrel
