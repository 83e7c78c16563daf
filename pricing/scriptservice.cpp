/*
 * Runs the calls of one request through the script sandbox and hands their results back in frames.
 * evaluate takes the calls in order and gives each to billCall or cmeCall, by the engine kind
 * fixed at construction. Both write the call's inputs first, then run the script through
 * runScript, which turns a failed outcome into an error text. An Item carries stops from one call
 * to the next, so that a script stopped by a bound is not run again within the request. Error
 * texts live in the frame and results refer to them by index, so a result has meaning only
 * together with its own frame.
 */
#include "scriptservice.h"

#include <QJSValue>
#include <QSqlQuery>

#include <iterator>

#include "jsobjects.h"
#include "scriptsandbox.h"

using namespace scriptwire;

// Atomic because a stuck call is reported on the watchdog's thread while the script's own thread
// is still inside the call.
std::atomic<int> ScriptService::s_phase{0};

namespace {

// How often results go back while a long request runs: the program waits for each frame
// with a deadline, so a frame must come well within it.
constexpr auto kFrameInterval = std::chrono::milliseconds(200);
// Bounds the size of a frame when calls are so quick that the interval alone would let thousands
// more pile up.
constexpr int kFrameCalls = 8192;

const QString kInputsError = QStringLiteral("Error on jsElig line: ? error: the script inputs cannot be set");

// The three texts go in with one arg call, which replaces the markers in a single pass: a script
// message that itself contains "%1" stays as it is. Chained calls would substitute into it.
QString errorText(const char* script, const ScriptSandbox::Outcome& outcome)
{
    return QStringLiteral("Error on %1 line: %2 error: %3")
        .arg(QLatin1String(script), outcome.lineText(), outcome.message);
}

Stop stopOf(ScriptWatchdog::Reason reason)
{
    return reason == ScriptWatchdog::Reason::Memory ? Stop::Memory : Stop::Time;
}

// Gives the index of text in this frame's error list, appending it when needed. The comparison is
// with the last entry alone: texts A, A, B, A give the indexes 0, 0, 1, 2. After a flush the list
// is empty again, so a repeated text is stored anew.
qint32 errorIndex(Results& frame, const QString& text)
{
    // Many calls of one item fail alike: a repeated text is sent once.
    if (frame.errors.isEmpty() || frame.errors.constLast() != text)
        frame.errors.append(text);
    return qint32(frame.errors.size() - 1);
}

// Marks the phase for the length of a scope and sets it back to None on every way out, an
// exception included.
class PhaseGuard
{
public:
    PhaseGuard(std::atomic<int>& phase, Phase now) : m_phase(phase) { m_phase.store(int(now)); }
    ~PhaseGuard() { m_phase.store(int(Phase::None)); }
    PhaseGuard(const PhaseGuard&) = delete;
    PhaseGuard& operator=(const PhaseGuard&) = delete;

private:
    std::atomic<int>& m_phase;
};

} // namespace

// What one request knows of its item's stops.
struct ScriptService::Item
{
    // A reference, so an Item must not outlive the request passed to evaluate.
    const Evaluate& request;
    bool eligStopped = false;
    bool valueStopped = false;
    QString stopError;

    // Records a stop twice: in the item, where it holds for the rest of the request, and in the
    // frame, which tells the receiver and is reset by the next flush. One stopError serves both
    // phases, because once eligibility has stopped billCall returns before it looks at the value
    // stop.
    void stopped(Results& frame, Phase phase, ScriptWatchdog::Reason reason, const QString& error)
    {
        (phase == Phase::Elig ? eligStopped : valueStopped) = true;
        stopError = error;
        frame.stoppedIn = phase;
        frame.stop = stopOf(reason);
        frame.stopError = error;
    }
};

ScriptService::ScriptService(const Configure& config) : m_engine(config.engine)
{
    m_scripts = std::make_unique<ScriptSandbox>(config.memoryLimit);
    if (m_engine == Engine::Bill) {
        m_tubi = std::make_unique<JsSet>();
        m_cavi = std::make_unique<JsMap>();
        m_aFunz = std::make_unique<JsSet>();
        m_bFunz = std::make_unique<JsSet>();
        m_aFunzU = std::make_unique<JsSet>();
        m_bFunzU = std::make_unique<JsSet>();
        m_tubiNum = std::make_unique<JsMap>();
        m_scripts->publish({{QStringLiteral("tubi"), m_tubi.get()},
                            {QStringLiteral("cavi"), m_cavi.get()},
                            {QStringLiteral("a_funz"), m_aFunz.get()},
                            {QStringLiteral("b_funz"), m_bFunz.get()},
                            {QStringLiteral("a_funz_u"), m_aFunzU.get()},
                            {QStringLiteral("b_funz_u"), m_bFunzU.get()},
                            {QStringLiteral("tubi_num"), m_tubiNum.get()}});
        m_scripts->warmUp(QStringLiteral("tubi.has(0); cavi.count(0); tubi_num.total();"));
        return;
    }
    // The statements read the work database on a connection of their own that cannot write.
    m_connection = QStringLiteral("scriptservice");
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(config.dbPath);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    // A failure here does not throw: the objects are still built and published, and evaluate
    // answers the calls with this text. An empty path is refused before opening, since SQLite
    // takes an empty name for a private temporary database.
    if (config.dbPath.isEmpty() || !m_db.open())
        m_setupError = QStringLiteral("the work database cannot be read (%1)").arg(config.dbPath);
    m_sql1 = std::make_unique<JsQuery>(QStringLiteral("query1"), &m_db);
    m_sql2 = std::make_unique<JsQuery>(QStringLiteral("query2"), &m_db);
    m_scripts->publish({{QStringLiteral("sql1"), m_sql1.get()}, {QStringLiteral("sql2"), m_sql2.get()}});
    // The schema is read now, with the rest of the start, not by the first script's statement.
    if (m_setupError.isEmpty()) {
        QSqlQuery schema(m_db);
        schema.exec(QStringLiteral("select count(*) from sqlite_master"));
    }
    m_scripts->warmUp(QStringLiteral("sql1.isNull(0); sql2.getStr(0);"));
}

ScriptService::~ScriptService()
{
    m_scripts.reset(); // before the objects it publishes
    m_sql1.reset();
    m_sql2.reset();
    // Qt wants no query or handle left on a connection when it is removed. Hence the order: the
    // query objects go first, then m_db is replaced by an empty handle, then the name is removed.
    // A bill engine has no connection name and skips this.
    if (!m_connection.isEmpty()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

void ScriptService::setEscalation(std::chrono::milliseconds grace, void (*onStuck)(ScriptWatchdog::Reason))
{
    m_scripts->setEscalation(grace, onStuck);
}

bool ScriptService::writeGlobals(const BillCall& c)
{
    static const QString names[] = {
        QStringLiteral("t_gis"),    QStringLiteral("t_cat"),     QStringLiteral("t_tipo"),
        QStringLiteral("t_sede"),   QStringLiteral("t_sup"),     QStringLiteral("t_prop"),
        QStringLiteral("t_lung"),   QStringLiteral("infrastruttura"), QStringLiteral("id_cavo"),
        QStringLiteral("cavo_prop"), QStringLiteral("a_cat"),    QStringLiteral("a_tipoc"),
        QStringLiteral("a_mat"),    QStringLiteral("b_cat"),     QStringLiteral("b_mat"),
        QStringLiteral("b_tipoc"),  QStringLiteral("a_cat_u"),   QStringLiteral("a_tipoc_u"),
        QStringLiteral("a_mat_u"),  QStringLiteral("b_cat_u"),   QStringLiteral("b_tipoc_u"),
        QStringLiteral("b_mat_u"),  QStringLiteral("a_scorta"),  QStringLiteral("b_scorta"),
    };
    // Matched to names by position, so both lists must change together; the assertion below
    // compares their lengths, not their order. The length goes from centimetres to metres: 1250
    // becomes 12.5. The inputs ending in "_u" are 0 for a node already counted, and equal the
    // plain ones otherwise.
    const QJSValue values[] = {
        c.drawn,
        c.categoria,
        c.tipologia,
        c.sedePosa,
        c.superficie,
        c.proprietario,
        c.lengthCm / 100.0,
        c.infrastruttura,
        c.idCavo,
        c.cavoProp,
        c.nodeACat,
        c.nodeATipoc,
        c.nodeAMat,
        c.nodeBCat,
        c.nodeBMat,
        c.nodeBTipoc,
        c.nodeACounted ? 0 : c.nodeACat,
        c.nodeACounted ? 0 : c.nodeATipoc,
        c.nodeACounted ? 0 : c.nodeAMat,
        c.nodeBCounted ? 0 : c.nodeBCat,
        c.nodeBCounted ? 0 : c.nodeBTipoc,
        c.nodeBCounted ? 0 : c.nodeBMat,
        c.nodeAScorta,
        c.nodeBScorta,
    };
    static_assert(std::size(values) == std::size(names), "one value per input");
    QJSValueList inputs;
    for (std::size_t n = 0; n < std::size(names); ++n)
        inputs << QJSValue(names[n]) << values[n];
    const bool set = m_scripts->setInputs(inputs);

    // The same objects serve every bill call, so they are emptied before they are filled;
    // otherwise types of the previous row would still be found.
    m_tubi->clear();
    m_tubiNum->clear();
    for (const auto& [type, count] : c.tubiByType) {
        m_tubi->insert(type);
        m_tubiNum->insert(type, count);
    }
    m_cavi->clear();
    for (const auto& [type, count] : c.caviByType)
        m_cavi->insert(type, count);
    m_aFunz->clear();
    m_aFunzU->clear();
    for (const int f : c.nodeAFunz) {
        m_aFunz->insert(f);
        if (!c.nodeACounted)
            m_aFunzU->insert(f);
    }
    m_bFunz->clear();
    m_bFunzU->clear();
    for (const int f : c.nodeBFunz) {
        m_bFunz->insert(f);
        if (!c.nodeBCounted)
            m_bFunzU->insert(f);
    }
    return set;
}

// An eligibility answer of false returns without an error. When the quantity script fails or has
// been stopped, applies stays true beside the error, so the receiver can tell an item that applies
// but has no quantity from one that does not apply.
CallResult ScriptService::billCall(const BillCall& call, Item& item, Results& frame)
{
    CallResult result;
    if (item.eligStopped) {
        result.error = errorIndex(frame, item.stopError);
        return result;
    }
    if (!writeGlobals(call)) {
        result.error = errorIndex(frame, kInputsError);
        return result;
    }
    ScriptSandbox::Outcome elig;
    if (!runScript(item, frame, Phase::Elig, "jsElig", elig, result) || !elig.truth)
        return result;
    result.applies = true;
    if (item.valueStopped) {
        result.error = errorIndex(frame, item.stopError);
        return result;
    }
    ScriptSandbox::Outcome quantity;
    if (runScript(item, frame, Phase::Value, "jsValue", quantity, result))
        result.value = quantity.number;
    return result;
}

// The phase picks the script and the kind of answer, while wording only names the script in the
// error text. A plain exception fails this call alone and the next call runs the script again; a
// stop by a bound also marks the item.
bool ScriptService::runScript(Item& item, Results& frame, Phase phase, const char* wording,
                              ScriptSandbox::Outcome& outcome, CallResult& result)
{
    {
        PhaseGuard guard(s_phase, phase);
        outcome = phase == Phase::Elig ? m_scripts->run(item.request.elig, ScriptSandbox::Answer::Truth)
                                       : m_scripts->run(item.request.value, ScriptSandbox::Answer::Number);
    }
    if (outcome.ok)
        return true;
    const QString error = errorText(wording, outcome);
    if (outcome.stop != ScriptWatchdog::Reason::None)
        item.stopped(frame, phase, outcome.stop, error);
    result.error = errorIndex(frame, error);
    return false;
}

CallResult ScriptService::cmeCall(const CmeCall& call, Item& item, Results& frame)
{
    CallResult result;
    if (item.valueStopped) {
        result.error = errorIndex(frame, item.stopError);
        return result;
    }
    if (!m_scripts->setInputs({QStringLiteral("pgr"), call.primary, QStringLiteral("sgr"), call.secondary})) {
        result.error = errorIndex(frame, kInputsError);
        return result;
    }
    // A statement the script runs stops when the watchdog stops the script.
    SqlDeadline deadline;
    deadline.interrupted = m_scripts->interruptedFlag();
    m_sql1->setDeadline(deadline);
    m_sql2->setDeadline(deadline);
    // Every error worded as one of an eligibility script, as the CME bill logs it.
    ScriptSandbox::Outcome outcome;
    const bool ran = runScript(item, frame, Phase::Value, "jsElig", outcome, result);
    // Done before looking at ran, so that a failed script leaves no globals behind either. The
    // outcome already holds a plain number and does not depend on the engine any more.
    m_scripts->restoreGlobals();
    if (ran) {
        result.applies = true;
        result.value = outcome.number;
    }
    return result;
}

void ScriptService::evaluate(const Evaluate& request, const Sender& send)
{
    Results frame;
    auto sentAt = Clock::now();
    // Sends the frame and starts an empty one, so error indexes begin at 0 again. The clock
    // restarts after send returns, which keeps the time spent sending out of the next interval.
    const auto flush = [&](bool last) {
        frame.last = last;
        frame.compiled = m_scripts->compiledScripts();
        frame.engines = m_scripts->engines();
        send(frame);
        frame = Results();
        sentAt = Clock::now();
    };
    const bool bill = m_engine == Engine::Bill;
    const int calls = bill ? request.bill.size() : request.cme.size();
    if (!m_setupError.isEmpty()) {
        const QString error = QStringLiteral("Error on jsElig line: ? error: %1").arg(m_setupError);
        for (int i = 0; i < calls; ++i)
            frame.calls.append({false, 0, errorIndex(frame, error)});
        flush(true);
        return;
    }
    // A limit of zero or less becomes one millisecond.
    m_scripts->setTimeLimit(std::chrono::milliseconds(qMax(1, request.timeLimitMs)));
    if (request.newItem)
        m_scripts->restoreBuiltins();
    // A value stop can come in with the request, together with its text; the quantity script is
    // then not run at all, though a bill's eligibility script still is.
    Item item{request, false, request.valueStopped, request.stopError};
    for (int i = 0; i < calls; ++i) {
        frame.calls.append(bill ? billCall(request.bill.at(i), item, frame) : cmeCall(request.cme.at(i), item, frame));
        // The last call does not flush here, as the final flush below takes it: 8192 quick calls
        // make one frame, 8193 make two. The time is checked between calls, so a frame can be late
        // by the length of one call. A request without calls still gets one empty frame marked as
        // last.
        if (i + 1 < calls && (frame.calls.size() >= kFrameCalls || Clock::now() - sentAt >= kFrameInterval))
            flush(false);
    }
    flush(true);
}
