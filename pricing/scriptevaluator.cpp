#include "scriptevaluator.h"

#include <QDebug>
#include <QSettings>

#include <algorithm>

#include "ownersettings.h"
#include "scriptsandbox.h"
#include "scriptworker.h"

using namespace scriptwire;

namespace {

constexpr int kDefaultTimeMs = 2000;
// Below this no script engine even starts a call; above it a stuck bill would hold for hours.
constexpr int kLeastTimeMs = 10;
constexpr int kMostTimeMs = 600000;
// Calls per request: few enough to keep a request small, many enough that the round trip
// costs nothing beside the scripts.
constexpr int kSlice = 4096;

void setCalls(Evaluate& request, QVector<BillCall> calls)
{
    request.bill = std::move(calls);
}

void setCalls(Evaluate& request, QVector<CmeCall> calls)
{
    request.cme = std::move(calls);
}

} // namespace

std::chrono::milliseconds ScriptEvaluator::configuredTimeLimit()
{
    const QString key = QStringLiteral("pricing/script_time_ms");
    return std::chrono::milliseconds(
        vyk::boundedSetting(key, QSettings().value(key).toString(), kDefaultTimeMs, kLeastTimeMs, kMostTimeMs));
}

ScriptEvaluator::ScriptEvaluator(Engine engine, const QString& dbPath)
    : m_timeLimitMs(int(qMin<qint64>(configuredTimeLimit().count(), 1 << 30)))
{
    m_config.engine = engine;
    m_config.dbPath = dbPath;
    m_config.memoryLimit = ScriptSandbox::configuredMemoryLimit();
}

ScriptEvaluator::~ScriptEvaluator() = default;

void ScriptEvaluator::setMemoryLimit(std::int64_t bytes)
{
    m_config.memoryLimit = bytes;
    if (m_worker) {
        m_startsBefore += m_worker->starts();
        m_enginesBefore += m_worker->engines();
        m_worker.reset();
    }
}

void ScriptEvaluator::setDeadline(Clock::time_point until, int boundSeconds)
{
    m_hasDeadline = true;
    m_deadline = until;
    m_deadlineSeconds = boundSeconds;
    m_pastDeadline = false;
}

void ScriptEvaluator::startWorker()
{
    if (!m_worker)
        m_worker = std::make_unique<ScriptWorker>(m_config);
    m_worker->startNow();
}

int ScriptEvaluator::compiledScripts() const
{
    return m_worker ? m_worker->compiledScripts() : 0;
}

int ScriptEvaluator::engines() const
{
    return m_enginesBefore + (m_worker ? m_worker->engines() : 0);
}

int ScriptEvaluator::workerStarts() const
{
    return m_startsBefore + (m_worker ? m_worker->starts() : 0);
}

void ScriptEvaluator::stop(const QString& itemKey, bool inElig, const QString& error, const QString& reason)
{
    // Logged once: the item's later calls are not run.
    m_stopped.insert(itemKey, {inElig, error, reason});
    qWarning().noquote() << "ScriptEvaluator:" << error;
}

QString ScriptEvaluator::errorText(Phase phase, const QString& message) const
{
    // The CME bill words every error as one of an eligibility script.
    const bool value = phase == Phase::Value && m_config.engine == Engine::Bill;
    return QStringLiteral("Error on %1 line: ? error: %2")
        .arg(value ? QLatin1String("jsValue") : QLatin1String("jsElig"), message);
}

QVector<ScriptEvaluator::Result> ScriptEvaluator::evaluate(const QString& elig, const QString& value,
                                                           const QVector<BillCall>& calls)
{
    return run(elig, value, calls);
}

QVector<ScriptEvaluator::Result> ScriptEvaluator::evaluate(const QString& value, const QVector<CmeCall>& calls)
{
    return run(QString(), value, calls);
}

template <typename Call>
QVector<ScriptEvaluator::Result> ScriptEvaluator::run(const QString& elig, const QString& value,
                                                      const QVector<Call>& calls)
{
    QVector<Result> results(calls.size());
    const QString itemKey = key(elig, value);
    bool newItem = m_itemBegins || itemKey != m_lastItem;
    m_itemBegins = false;
    m_lastItem = itemKey;
    // Once past the bill's bound, nothing more runs.
    const QString pastDeadline = errorText(Phase::Elig, QStringLiteral("Interrupted: the bill ran longer than its limit of %1 s")
                                                            .arg(m_deadlineSeconds));
    int done = 0;
    while (done < calls.size()) {
        const auto stopped = m_stopped.constFind(itemKey);
        if (stopped != m_stopped.constEnd() && (stopped->inElig || m_config.engine == Engine::Cme)) {
            for (; done < calls.size(); ++done)
                results[done].error = stopped->error;
            break;
        }
        // Within the bill's bound: a slice whose calls, each at its limit, end before it, and
        // a limit cut to what is left.
        int limitMs = m_timeLimitMs;
        int slice = kSlice;
        if (m_hasDeadline) {
            const qint64 left =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
            if (m_pastDeadline || left <= 0) {
                m_pastDeadline = true;
                for (; done < calls.size(); ++done)
                    results[done].error = pastDeadline;
                break;
            }
            const int scripts = m_config.engine == Engine::Bill ? 2 : 1;
            limitMs = int(std::min<qint64>(limitMs, left));
            slice = int(std::clamp<qint64>(left / (qint64(scripts) * m_timeLimitMs), 1, kSlice));
        }
        if (!m_worker)
            m_worker = std::make_unique<ScriptWorker>(m_config);
        Evaluate request;
        request.timeLimitMs = limitMs;
        request.newItem = newItem;
        newItem = false;
        request.elig = elig;
        request.value = value;
        if (stopped != m_stopped.constEnd()) {
            request.valueStopped = true;
            request.stopError = stopped->error;
        }
        const int end = std::min<int>(calls.size(), done + slice);
        setCalls(request, calls.mid(done, end - done));
        const ScriptWorker::Reply reply = m_worker->evaluate(request);
        for (const CallResult& call : reply.calls) {
            Result& r = results[done++];
            r.applies = call.applies;
            r.value = call.value;
            if (call.error >= 0)
                r.error = reply.errors.value(call.error);
        }
        if (reply.stoppedIn != Phase::None) {
            // A call cut at the bill's bound: the bill stops, not only the item.
            const bool cut = reply.stop == Stop::Time && limitMs < m_timeLimitMs;
            if (cut)
                m_pastDeadline = true;
            stop(itemKey, reply.stoppedIn == Phase::Elig, cut ? pastDeadline : reply.stopError,
                 cut ? QStringLiteral("tempo massimo del computo di %1 s superato").arg(m_deadlineSeconds)
                     : ScriptWorker::reasonText(reply.stop, Ending(), m_timeLimitMs, m_config.memoryLimit));
        }
        if (reply.ended && done < end) {
            // The call it was running when it ended: the item stops there. Where the worker
            // could not tell which script ran, the item stops as a whole.
            const bool inValue = reply.ending.phase == Phase::Value && m_config.engine == Engine::Bill;
            const QString error = errorText(inValue ? Phase::Value : Phase::Elig, reply.endMessage);
            stop(itemKey, !inValue, error,
                 ScriptWorker::reasonText(reply.ending.stop, reply.ending, m_timeLimitMs, m_config.memoryLimit));
            results[done].applies = inValue;
            results[done].error = error;
            ++done;
        }
    }
    return results;
}
