#pragma once
// A few helper threads that share out numbered tasks with the calling thread, for the parts
// of a placement that split into independent pieces. Callers keep results apart per task or
// per worker and combine them in task order, so the outcome never depends on the thread
// count or on which thread ran what.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lbl {

class WorkerPool
{
public:
    // `threads` counts the caller too: 1 runs every task on the caller.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threadCount() const { return static_cast<int>(m_helpers.size()) + 1; }

    // Calls task(i, worker) for every i in [0, count) and returns when all are done. `worker`
    // (0 for the caller, below threadCount()) names the thread, for scratch of its own. The
    // first exception a task throws is thrown here, once every thread has stopped. One run
    // at a time; a task must not start another run. A run never waits for a helper that
    // has not taken a task: on a busy machine a helper may get a core only much later.
    void run(int count, const std::function<void(int, int)>& task);

private:
    void helperLoop(int worker);
    void work(int worker);

    std::vector<std::thread> m_helpers;
    std::mutex m_runMutex; // one run at a time
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void(int, int)>* m_task = nullptr;
    int m_count = 0;
    int m_next = 0;         // the next task to hand out
    int m_running = 0;      // tasks handed out and not yet done
    std::uint64_t m_run = 0; // number of the current run
    bool m_stop = false;
    std::exception_ptr m_error;
};

} // namespace lbl
