#include "scriptwatchdog.h"

#include <QJSEngine>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Often enough that a doubling allocation is seen within one or two steps, rarely enough
// to cost nothing beside the script.
constexpr std::chrono::milliseconds kSampleInterval{5};

std::chrono::nanoseconds clockNow(clockid_t clock)
{
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0)
        return std::chrono::nanoseconds(0);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

} // namespace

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

void ScriptWatchdog::setEngine(QJSEngine* engine)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_engine = engine;
}

std::int64_t ScriptWatchdog::residentBytes()
{
    // The second field of statm: resident pages.
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    std::strtoll(text, &end, 10);
    const long long pages = std::strtoll(end, nullptr, 10);
    return std::int64_t(pages) * ::sysconf(_SC_PAGESIZE);
}

void ScriptWatchdog::arm()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread(&ScriptWatchdog::run, this);
    ++m_generation;
    m_armed = true;
    m_fired = Reason::None;
    m_escalated = false;
    m_deadline = std::chrono::steady_clock::now() + kWallFactor * m_limit;
    clockid_t clock;
    m_callerClock = ::pthread_getcpuclockid(::pthread_self(), &clock) == 0 ? clock : CLOCK_MONOTONIC;
    m_callerStart = clockNow(m_callerClock);
    m_wake.notify_all();
}

ScriptWatchdog::Reason ScriptWatchdog::disarm()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed = false;
    const Reason fired = m_fired;
    if (fired != Reason::None) {
        // Cleared under the mutex: the watchdog cannot interrupt again until the next arm.
        m_engine->setInterrupted(false);
        m_interrupted.store(false);
        m_fired = Reason::None;
    }
    m_wake.notify_all();
    return fired;
}

void ScriptWatchdog::fire(Reason reason)
{
    m_fired = reason;
    m_firedAt = std::chrono::steady_clock::now();
    m_interrupted.store(true);
    m_engine->setInterrupted(true);
}

void ScriptWatchdog::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (!m_armed || (m_fired != Reason::None && (!m_onStuck || m_escalated))) {
            m_wake.wait(lock);
            continue;
        }
        if (m_fired != Reason::None) {
            const std::uint64_t generation = m_generation;
            if (!m_wake.wait_until(lock, m_firedAt + m_grace,
                                   [&] { return m_stop || !m_armed || m_generation != generation; })) {
                m_escalated = true;
                m_onStuck(m_fired);
            }
            continue;
        }
        const std::uint64_t generation = m_generation;
        const auto wallDeadline = m_deadline;
        const clockid_t callerClock = m_callerClock;
        const auto callerStart = m_callerStart;
        const auto changed = [&] { return m_stop || !m_armed || m_generation != generation; };
        // Most calls end within microseconds: only one still running after the first
        // interval has its size watched, so short calls never pay for a reading.
        std::int64_t base = -1;
        while (!changed()) {
            const auto now = std::chrono::steady_clock::now();
            const auto left = m_limit - (clockNow(callerClock) - callerStart);
            if (left <= std::chrono::nanoseconds(0) || now >= wallDeadline) {
                fire(Reason::Time);
                break;
            }
            // The caller's processor time grows no faster than the wall clock: nothing to
            // look at before then.
            const auto deadline =
                std::min(wallDeadline, now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
            const std::int64_t bound = m_memoryLimit.load();
            if (bound > 0) {
                m_wake.wait_until(lock, std::min(deadline, now + kSampleInterval), changed);
                if (changed())
                    break;
                // Read without the lock: arming and disarming never wait for the file.
                lock.unlock();
                const std::int64_t size = residentBytes();
                lock.lock();
                if (changed())
                    break;
                if (base < 0 || size < base)
                    base = size;
                else if (size - base > bound) {
                    fire(Reason::Memory);
                    break;
                }
            } else {
                m_wake.wait_until(lock, deadline, changed);
            }
        }
    }
}
