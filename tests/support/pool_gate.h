#pragma once

#include <QSemaphore>
#include <QThreadPool>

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
        for (int i = 0; i < m_threads; ++i)
            QThreadPool::globalInstance()->start([gate = m_gate] { gate->acquire(); });
    }
    PoolGate(const PoolGate&) = delete;
    PoolGate& operator=(const PoolGate&) = delete;
    ~PoolGate() { release(); }

    void release()
    {
        if (m_released)
            return;
        m_released = true;
        m_gate->release(m_threads);
    }

private:
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    int m_threads;
    bool m_released = false;
};

} // namespace ombrel::test
