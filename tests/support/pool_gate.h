#pragma once

#include "core/base/worker.h"

#include <QSemaphore>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace ombrel::test {

// Keeps every thread of Qt's worker pool busy until release() (or until the gate goes), so work handed
// to the pool meanwhile waits in its queue. A test can then act while that work is surely still
// pending: awaiting work that has already finished resumes at once, without the event loop, so on a
// busy machine an operation can otherwise run to its end before the test's next line.
class PoolGate {
public:
    PoolGate() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        // The pool hands the job over through Qt's own locks, which ThreadSanitizer does not see: the
        // hand-over is announced on a token outside the job.
        static char handOverToken;
        for (int i = 0; i < m_threads; ++i) {
            QRunnable* job = QRunnable::create([gate = m_gate, holding = m_holding] {
                worker_detail::takeOver(&handOverToken);
                ++*holding;
                gate->acquire();
            });
            worker_detail::handOver(&handOverToken);
            QThreadPool::globalInstance()->start(job);
        }
    }
    PoolGate(const PoolGate&) = delete;
    PoolGate& operator=(const PoolGate&) = delete;
    ~PoolGate() { release(); }

    // Whether every thread of the pool waits at the gate: work that was running when the gate was
    // made has finished by then.
    [[nodiscard]] bool holdsEveryThread() const { return *m_holding == m_threads; }

    void release()
    {
        if (m_released)
            return;
        m_released = true;
        m_gate->release(m_threads);
    }

private:
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    std::shared_ptr<std::atomic<int>> m_holding = std::make_shared<std::atomic<int>>(0);
    int m_threads;
    bool m_released = false;
};

} // namespace ombrel::test
