#include "workerpool.h"

#include <algorithm>

namespace lbl {

WorkerPool::WorkerPool(int threads)
{
    try {
        m_helpers.reserve(static_cast<std::size_t>(std::max(0, threads - 1)));
        for (int w = 1; w < threads; ++w)
            m_helpers.emplace_back([this, w] { helperLoop(w); });
    } catch (const std::exception&) {
        // No more threads to be had: the pool works with the helpers it has.
    }
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_helpers)
        t.join();
}

void WorkerPool::run(int count, const std::function<void(int, int)>& task)
{
    if (count <= 0)
        return;
    std::lock_guard<std::mutex> runLock(m_runMutex);
    if (m_helpers.empty() || count == 1) {
        for (int i = 0; i < count; ++i)
            task(i, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_task = &task;
        m_count = count;
        m_next = 0;
        m_running = 0;
        m_error = nullptr;
        ++m_run;
    }
    m_wake.notify_all();
    work(0);
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Every task is handed out (or a failure stopped that); wait for those still running.
        m_done.wait(lock, [this] { return m_running == 0; });
        // Helpers that wake from here on find nothing to take.
        m_count = 0;
        m_task = nullptr;
        error = m_error;
        m_error = nullptr;
    }
    if (error)
        std::rethrow_exception(error);
}

void WorkerPool::helperLoop(int worker)
{
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_run != seen; });
            if (m_stop)
                return;
            seen = m_run;
        }
        work(worker);
    }
}

void WorkerPool::work(int worker)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // After a failure the tasks not yet started are left out.
        if (m_next >= m_count || m_error)
            return;
        const int i = m_next++;
        ++m_running;
        lock.unlock();
        try {
            (*m_task)(i, worker);
        } catch (...) {
            lock.lock();
            if (!m_error)
                m_error = std::current_exception();
            lock.unlock();
        }
        lock.lock();
        if (--m_running == 0 && (m_next >= m_count || m_error))
            m_done.notify_all();
    }
}

} // namespace lbl
