#pragma once
// The program's side of a script worker, the process kv-scriptworker that runs price-item
// scripts (scriptservice.h): started when first needed and reused for every request of its
// owner (one bill), configured, sent requests whose results it reads back with a deadline.
// A worker that ends in the middle of a request (a script it stopped at its time or memory
// bound, a crash) or that stops answering (then killed here) is reported with the reason,
// and the next request starts a fresh one. Nothing here waits without a deadline, so the
// thread that asks is never held by a script for longer than the script's limit.
//
// Owned by one thread at a time.

#include <QString>

#include <sys/types.h>

#include "scriptwire.h"

class ScriptWorker
{
public:
    explicit ScriptWorker(const scriptwire::Configure& config);
    ~ScriptWorker();
    ScriptWorker(const ScriptWorker&) = delete;
    ScriptWorker& operator=(const ScriptWorker&) = delete;

    struct Reply
    {
        QVector<scriptwire::CallResult> calls; // the calls answered, from the first, in order
        QStringList errors;                    // their error texts
        // The worker stopped a script of the item itself (the calls after it ran stopped).
        scriptwire::Phase stoppedIn = scriptwire::Phase::None;
        scriptwire::Stop stop = scriptwire::Stop::None;
        QString stopError;
        // The worker ended before it answered every call (or could not be started): why,
        // and the message for the item's error text.
        bool ended = false;
        scriptwire::Ending ending;
        QString endMessage;
    };
    Reply evaluate(const scriptwire::Evaluate& request);
    // Starts the process now when it is not running, so that its start is not counted
    // against what follows; false when it cannot be started (evaluate then says why).
    bool startNow();

    // Distinct bodies compiled by the current engine; engines made by every worker so far.
    int compiledScripts() const { return m_compiled; }
    int engines() const { return m_enginesBefore + m_engines; }
    // Worker processes started so far.
    int starts() const { return m_starts; }

    // The reason, in Italian, for the export's outcome.
    static QString reasonText(scriptwire::Stop stop, const scriptwire::Ending& ending, int timeLimitMs,
                              qint64 memoryLimit);
    // The sandbox's message for a stop (also the worker's, when it ends itself).
    static QString stopMessage(scriptwire::Stop stop, int timeLimitMs, qint64 memoryLimit);
    // The program kv-scriptworker: beside this program, else where the build put it.
    static QString program();

private:
    bool start(QString* error);
    // Waits for the process to end, killing it first when asked.
    scriptwire::Ending reap(bool kill);
    void finish();
    QString endMessage(const scriptwire::Ending& ending, int timeLimitMs) const;

    scriptwire::Configure m_config;
    pid_t m_pid = -1;
    int m_fd = -1;
    int m_compiled = 0;
    int m_engines = 0;
    int m_enginesBefore = 0;
    int m_starts = 0;
};
