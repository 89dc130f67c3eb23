#include "core/base/side_thread.h"

#include <sched.h>

#include <system_error>

namespace ombrel {

SideThread::SideThread(std::function<void()> work) : m_work(std::move(work))
{
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0)
        throw std::system_error(error, std::generic_category(), "pthread_attr_init");
    // The processors the process may use, less the caller's; with none left, any of them.
    cpu_set_t others;
    const int current = sched_getcpu();
    if (current >= 0 && sched_getaffinity(0, sizeof others, &others) == 0 && current < CPU_SETSIZE) {
        CPU_CLR(current, &others);
        if (CPU_COUNT(&others) > 0)
            pthread_attr_setaffinity_np(&attributes, sizeof others, &others);
    }
    const int error = pthread_create(&m_thread, &attributes, &SideThread::run, this);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "pthread_create");
}

SideThread::~SideThread()
{
    if (!m_joined)
        pthread_join(m_thread, nullptr);
}

void SideThread::join()
{
    if (!m_joined) {
        m_joined = true;
        pthread_join(m_thread, nullptr);
    }
    if (m_error)
        std::rethrow_exception(m_error);
}

void* SideThread::run(void* self)
{
    auto* side = static_cast<SideThread*>(self);
    try {
        side->m_work();
    } catch (...) {
        side->m_error = std::current_exception();
    }
    return nullptr;
}

} // namespace ombrel
