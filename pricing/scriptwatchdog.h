#pragma once
// Ends a script call that runs past its time limit or grows the process past its memory
// bound. The time limit counts the processor time of the thread that runs the call, so a
// loaded machine does not stop a sound script; a call that waits without computing is
// still stopped at ten times the limit in wall time. Price-item scripts come from the price list, so an endless loop must not hang the
// export nor a runaway allocation exhaust the program's memory: a thread of its own
// interrupts the engine (and raises the flag that a running statement's progress handler
// reads) when a call passes the limit, and while a call runs it samples the resident size
// of the process every few milliseconds against the size when the call began. Arming,
// disarming and clearing happen under one mutex, so an interrupt meant for one call can
// never land on the next.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <ctime>

class QJSEngine;

class ScriptWatchdog
{
public:
    enum class Reason { None, Time, Memory };
    // A call that waits rather than computes (a statement on a locked database) ends at this
    // many times its limit in wall time.
    static constexpr int kWallFactor = 10;

    explicit ScriptWatchdog(QJSEngine* engine); // not owned; outlives the watchdog
    ~ScriptWatchdog();
    ScriptWatchdog(const ScriptWatchdog&) = delete;
    ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

    // The engine interrupted from now on; only while no call is armed.
    void setEngine(QJSEngine* engine);

    void setLimit(std::chrono::milliseconds limit) { m_limit = limit; }
    std::chrono::milliseconds limit() const { return m_limit; }
    // Growth of the resident size within one call that stops it; 0: none.
    void setMemoryLimit(std::int64_t bytes) { m_memoryLimit.store(bytes); }
    // A call still running this long after it was interrupted (a builtin that never looks at
    // the interrupt) is not waited for: onStuck runs on the watchdog's thread with the reason.
    // Only for an owner that can end its whole process there.
    void setEscalation(std::chrono::milliseconds grace, void (*onStuck)(Reason))
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_grace = grace;
        m_onStuck = onStuck;
    }

    // Raised while the current call stands interrupted.
    const std::atomic<bool>* interruptedFlag() const { return &m_interrupted; }

    // The resident size of this process in bytes; 0 when it cannot be read.
    static std::int64_t residentBytes();

    // Holds the watchdog armed for one call; release() says why the call was interrupted.
    class Call
    {
    public:
        explicit Call(ScriptWatchdog& dog) : m_dog(dog) { m_dog.arm(); }
        ~Call() { release(); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        // Disarms and clears the engine's interrupt.
        Reason release()
        {
            if (!m_released) {
                m_reason = m_dog.disarm();
                m_released = true;
            }
            return m_reason;
        }

    private:
        ScriptWatchdog& m_dog;
        bool m_released = false;
        Reason m_reason = Reason::None;
    };

private:
    void arm();
    Reason disarm();
    void run();
    void fire(Reason reason);

    QJSEngine* m_engine;
    std::chrono::milliseconds m_limit{2000};
    std::atomic<std::int64_t> m_memoryLimit{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread; // started with the first call
    bool m_armed = false;
    Reason m_fired = Reason::None;
    bool m_stop = false;
    std::uint64_t m_generation = 0;
    std::chrono::steady_clock::time_point m_deadline; // the wall-time backstop
    clockid_t m_callerClock = CLOCK_MONOTONIC;        // the calling thread's processor clock
    std::chrono::nanoseconds m_callerStart{0};
    std::chrono::steady_clock::time_point m_firedAt;
    std::chrono::milliseconds m_grace{0};
    void (*m_onStuck)(Reason) = nullptr;
    bool m_escalated = false;
    std::atomic<bool> m_interrupted{false};
};
