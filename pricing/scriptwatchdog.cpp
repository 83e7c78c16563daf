#include "scriptwatchdog.h"

#include <QJSEngine>

ScriptWatchdog::ScriptWatchdog(QJSEngine* engine) : m_engine(engine) {}

ScriptWatchdog::~ScriptWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ScriptWatchdog::arm()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread(&ScriptWatchdog::run, this);
    ++m_generation;
    m_armed = true;
    m_fired = false;
    m_deadline = std::chrono::steady_clock::now() + m_limit;
    m_wake.notify_all();
}

bool ScriptWatchdog::disarm()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed = false;
    const bool fired = m_fired;
    if (fired) {
        // Cleared under the mutex: the watchdog cannot interrupt again until the next arm.
        m_engine->setInterrupted(false);
        m_interrupted.store(false);
        m_fired = false;
    }
    m_wake.notify_all();
    return fired;
}

void ScriptWatchdog::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (!m_armed || m_fired) {
            m_wake.wait(lock);
            continue;
        }
        const std::uint64_t generation = m_generation;
        const auto deadline = m_deadline;
        m_wake.wait_until(lock, deadline, [&] { return m_stop || !m_armed || m_generation != generation; });
        if (m_stop || !m_armed || m_generation != generation)
            continue;
        if (std::chrono::steady_clock::now() < deadline)
            continue;
        m_fired = true;
        m_interrupted.store(true);
        m_engine->setInterrupted(true);
    }
}
