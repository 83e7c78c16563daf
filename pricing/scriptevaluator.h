#pragma once
// Price items evaluated in a script worker (scriptworker.h), for one bill: the calls of an
// item go to the worker in slices, one request each; an item whose script was stopped at a
// bound, or whose script ended the worker, is never run again (its later calls get the same
// error at once, after its eligibility where only its quantity script was stopped); the
// first call of each item runs on the engine's own objects as they were before any script
// ran, with the globals that earlier scripts made.

#include <QHash>
#include <QString>
#include <QVector>

#include <chrono>
#include <cstdint>
#include <memory>

#include "scriptwire.h"

class ScriptWorker;

class ScriptEvaluator
{
public:
    struct Result
    {
        bool applies = false; // CME: the script gave its value
        double value = 0;
        QString error; // "Error on jsElig line: ..." or empty
    };

    // dbPath: the work database that the CME statements read.
    explicit ScriptEvaluator(scriptwire::Engine engine, const QString& dbPath = QString());
    ~ScriptEvaluator();
    ScriptEvaluator(const ScriptEvaluator&) = delete;
    ScriptEvaluator& operator=(const ScriptEvaluator&) = delete;

    // The limit of one script call ("pricing/script_time_ms", 2 s unless set).
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimitMs = int(qBound<qint64>(1, limit.count(), 1 << 30)); }
    int timeLimitMs() const { return m_timeLimitMs; }
    // The memory bound of the scripts ("pricing/script_memory_mb"); a new worker takes it.
    void setMemoryLimit(std::int64_t bytes);
    std::int64_t memoryLimit() const { return m_config.memoryLimit; }

    // The next call starts a new item.
    void beginItem() { m_itemBegins = true; }

    // A bound on all the evaluations from now on (the whole bill): calls are sent in slices
    // that cannot run past it, and a script call is cut at it. Once passed, every call fails
    // with the bound's error and pastDeadline() is true. None by default.
    void setDeadline(scriptwire::Clock::time_point until, int boundSeconds);
    // Starts the worker process now (not counted against a deadline set after).
    void startWorker();
    bool pastDeadline() const { return m_pastDeadline; }

    // The item on the bill calls, in order.
    QVector<Result> evaluate(const QString& elig, const QString& value, const QVector<scriptwire::BillCall>& calls);
    // The CME quantity script on the group pairs, in order.
    QVector<Result> evaluate(const QString& value, const QVector<scriptwire::CmeCall>& calls);

    bool isStopped(const QString& elig, const QString& value) const { return m_stopped.contains(key(elig, value)); }
    // Why the item was stopped, in Italian; empty when it was not.
    QString stopReason(const QString& elig, const QString& value) const
    {
        return m_stopped.value(key(elig, value)).reason;
    }

    int compiledScripts() const;
    int engines() const;
    int workerStarts() const;

    static std::chrono::milliseconds configuredTimeLimit();

private:
    struct Stopped
    {
        bool inElig = false;
        QString error;
        QString reason;
    };
    static QString key(const QString& elig, const QString& value) { return elig + QChar(0) + value; }
    template <typename Call>
    QVector<Result> run(const QString& elig, const QString& value, const QVector<Call>& calls);
    void stop(const QString& itemKey, bool inElig, const QString& error, const QString& reason);
    QString errorText(scriptwire::Phase phase, const QString& message) const;

    scriptwire::Configure m_config;
    std::unique_ptr<ScriptWorker> m_worker;
    int m_timeLimitMs;
    bool m_itemBegins = true;
    QString m_lastItem;
    QHash<QString, Stopped> m_stopped;
    int m_startsBefore = 0;
    int m_enginesBefore = 0;
    bool m_hasDeadline = false;
    scriptwire::Clock::time_point m_deadline;
    int m_deadlineSeconds = 0;
    bool m_pastDeadline = false;
};
