#pragma once
// Ends a script call that runs past its time limit. Price-item scripts come from the price
// list, so an endless loop must not hang the export: a thread of its own interrupts the
// engine (and raises the flag that a running statement's progress handler reads) when a
// call passes the limit. Arming, disarming and clearing happen under one mutex, so an
// interrupt meant for one call can never land on the next.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class QJSEngine;

class ScriptWatchdog
{
public:
    explicit ScriptWatchdog(QJSEngine* engine); // not owned; outlives the watchdog
    ~ScriptWatchdog();
    ScriptWatchdog(const ScriptWatchdog&) = delete;
    ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

    void setLimit(std::chrono::milliseconds limit) { m_limit = limit; }
    std::chrono::milliseconds limit() const { return m_limit; }

    // Raised while the current call stands interrupted.
    const std::atomic<bool>* interruptedFlag() const { return &m_interrupted; }

    // Holds the watchdog armed for one call; fired() after release says whether the call
    // was interrupted.
    class Call
    {
    public:
        explicit Call(ScriptWatchdog& dog) : m_dog(dog) { m_dog.arm(); }
        ~Call() { release(); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        // Disarms and clears the engine's interrupt; returns whether it had fired.
        bool release()
        {
            if (!m_released) {
                m_fired = m_dog.disarm();
                m_released = true;
            }
            return m_fired;
        }

    private:
        ScriptWatchdog& m_dog;
        bool m_released = false;
        bool m_fired = false;
    };

private:
    void arm();
    bool disarm();
    void run();

    QJSEngine* m_engine;
    std::chrono::milliseconds m_limit{2000};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread; // started with the first call
    bool m_armed = false;
    bool m_fired = false;
    bool m_stop = false;
    std::uint64_t m_generation = 0;
    std::chrono::steady_clock::time_point m_deadline;
    std::atomic<bool> m_interrupted{false};
};
