#pragma once
// The script engine inside a worker process (kv-scriptworker): one sandbox with the objects
// and globals of its kind, running the calls of one request after the other.
// - Bill rows: each call's row goes into the 24 globals and the seven objects, then the
//   eligibility script runs, and the quantity script where the item applies. Globals that
//   scripts make stay from call to call and from item to item.
// - CME bill: each call sets the group codes pgr and sgr, runs the quantity script, whose
//   statements sql1 and sql2 read the work database through a read-only connection of the
//   worker's own, and drops the globals the script made.
// Before the first call of a new item the engine's own objects are put back as they were;
// before every call its inputs are written as plain data, whatever a script made of them.
// What the first call of each kind costs is paid at the start, outside any script's limit.

#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "scriptsandbox.h"
#include "scriptwatchdog.h"
#include "scriptwire.h"

class JsMap;
class JsQuery;
class JsSet;

class ScriptService
{
public:
    explicit ScriptService(const scriptwire::Configure& config);
    ~ScriptService();
    ScriptService(const ScriptService&) = delete;
    ScriptService& operator=(const ScriptService&) = delete;

    // Why the engine cannot run scripts; empty when it can.
    const QString& setupError() const { return m_setupError; }

    // A call still running this long after the sandbox interrupted it is not waited for:
    // onStuck runs on the watchdog's thread and must end the process.
    void setEscalation(std::chrono::milliseconds grace, void (*onStuck)(ScriptWatchdog::Reason));

    // Runs the request's calls in order; send gets their results in frames, the last one
    // marked, at least every few hundred milliseconds while calls run.
    using Sender = std::function<void(const scriptwire::Results&)>;
    void evaluate(const scriptwire::Evaluate& request, const Sender& send);

    // The script running now, for a process that ends in the middle of a call.
    static scriptwire::Phase currentPhase() { return scriptwire::Phase(s_phase.load()); }

private:
    struct Item;
    scriptwire::CallResult billCall(const scriptwire::BillCall& call, Item& item, scriptwire::Results& frame);
    scriptwire::CallResult cmeCall(const scriptwire::CmeCall& call, Item& item, scriptwire::Results& frame);
    // Runs the item's eligibility or quantity script; false, with the error in result (and
    // the item stopped where a bound stopped the script), when it failed.
    bool runScript(Item& item, scriptwire::Results& frame, scriptwire::Phase phase, const char* wording,
                   ScriptSandbox::Outcome& outcome, scriptwire::CallResult& result);
    // False when the inputs cannot be set (the call then fails).
    bool writeGlobals(const scriptwire::BillCall& call);

    scriptwire::Engine m_engine;
    QString m_setupError;
    QString m_connection;
    QSqlDatabase m_db; // CME only
    std::unique_ptr<JsSet> m_tubi, m_aFunz, m_bFunz, m_aFunzU, m_bFunzU;
    std::unique_ptr<JsMap> m_cavi, m_tubiNum;
    std::unique_ptr<JsQuery> m_sql1, m_sql2;
    std::unique_ptr<ScriptSandbox> m_scripts;

    static std::atomic<int> s_phase;
};
