#pragma once
// The engine that runs price-item scripts. The scripts come from the price list kept on the
// project server and are typed by administrators, so every step that can run their code is
// bounded:
// - a body is compiled as a function body only (through the engine's own Function
//   constructor), never spliced into a wrapper it could close; its syntax is checked by
//   compiling the item's wrapper without running it, and the compilation runs under the
//   watchdog like the call;
// - any exception, whatever was thrown, ends the evaluation as failed with its message; the
//   answer is converted inside the engine, so no getter, valueOf or toString of the script
//   runs after the watchdog let go;
// - a call past the time limit, or one that grows the process by more than the memory bound
//   while it runs, is interrupted; the builtins that make one large string or array out of
//   a number or a sparse array (repeat, padStart, padEnd, fill, join, JSON.stringify, array
//   buffers and typed arrays) refuse results over the bound, since a single native step
//   cannot be interrupted half way;
// - after each call the engine's own heap is weighed: one that keeps more than the bound
//   (data piled up in globals over many rows) fails the call and is replaced by a fresh
//   engine, so the rest of the bill goes on. The process's size is no measure for that:
//   the workbook being written grows it too; the engine's own count is exact and cheap.

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

#include "scriptinternals.h"
#include "scriptwatchdog.h"

class QJSEngine;
class QObject;

class ScriptSandbox
{
public:
    enum class Answer { Truth, Number };

    struct Outcome
    {
        bool ok = false;    // the script ran to its end
        bool truth = false; // Answer::Truth: its answer by the language's truth rules
        double number = 0;  // Answer::Number: its answer converted to a number (may be NaN)
        int line = 0;       // failures: line of the body the engine names, 0 when it names none
        QString message;    // failures: the exception as text, or why the script was stopped
        ScriptWatchdog::Reason stop = ScriptWatchdog::Reason::None;

        // The line for an error text: "?" where the engine names none (an interrupted call,
        // a thrown value that is no error).
        QString lineText() const { return line > 0 ? QString::number(line) : QStringLiteral("?"); }
    };

    // The memory bound of the setting "pricing/script_memory_mb" (256 MB unless set).
    static std::int64_t configuredMemoryLimit();

    explicit ScriptSandbox(std::int64_t memoryLimit = configuredMemoryLimit());
    ~ScriptSandbox();
    ScriptSandbox(const ScriptSandbox&) = delete;
    ScriptSandbox& operator=(const ScriptSandbox&) = delete;

    // Publishes objects under global names, now and in every fresh engine. Not owned; they
    // must outlive the sandbox.
    void publish(const QList<QPair<QString, QObject*>>& objects);
    QJSValue globalObject() const;

    // Runs body as the body of a function with no arguments; running off its end gives
    // false (Truth) or 0 (Number).
    Outcome run(const QString& body, Answer answer);

    // Runs the program's own code once before any script (calls on the published objects,
    // say), and compiles one body: what the first call of each kind costs is paid here, at
    // the start, not within a script's limit.
    void warmUp(const QString& program);
    // Sets the inputs of a call (name, value, name, value ...) as plain writable globals,
    // whatever earlier scripts made of those names, running none of their code; a fresh
    // engine when that cannot be done. False only when even a fresh engine refused.
    bool setInputs(const QJSValueList& namesAndValues);
    // Removes the globals scripts made and puts back the ones they replaced, so that one
    // evaluation leaves nothing to the next; a fresh engine when that cannot be done.
    void restoreGlobals();
    // Puts back every object of the engine's own (Math, the prototypes, the global functions
    // ...) and the published objects as they were before any script ran; the globals that
    // scripts made stay. A fresh engine when that cannot be done.
    void restoreBuiltins();
    // See ScriptWatchdog::setEscalation.
    void setEscalation(std::chrono::milliseconds grace, void (*onStuck)(ScriptWatchdog::Reason))
    {
        m_watchdog.setEscalation(grace, onStuck);
    }

    void setTimeLimit(std::chrono::milliseconds limit) { m_watchdog.setLimit(limit); }
    void setMemoryLimit(std::int64_t bytes);

    // Raised while a call stands interrupted (statements a script runs stop with it).
    const std::atomic<bool>* interruptedFlag() const { return m_watchdog.interruptedFlag(); }
    // Distinct bodies compiled so far by the current engine.
    int compiledScripts() const { return m_compiled.size(); }
    // Engines made since construction (1 until one was replaced).
    int engines() const { return m_engines; }

    // The text of a stopped call.
    QString stopText(ScriptWatchdog::Reason reason) const;

private:
    struct Compiled
    {
        QJSValue function; // undefined when it did not compile
        int line = 0;
        QString message;
        bool fresh = false; // compiled by this call, not yet kept
    };
    void makeEngine();
    void takeSnapshot();
    void restoreWith(QJSValue& restorer, const QJSValueList& args);
    Outcome stopped(ScriptWatchdog::Reason reason, int line) const;
    // What one run of the runner gave: its answer, or what it threw and the description of
    // that [ok, text, line, guard stop]; where a builtin was refused.
    struct Ran
    {
        QJSValue result;
        scriptinternals::Thrown thrown;
        QJSValue description;
        int refusedAt = -1;
    };
    Outcome readRunner(const Ran& ran, Answer answer) const;
    Compiled compile(const QString& key, const QString& body, Answer answer);
    bool heapOverLimit();

    std::unique_ptr<QJSEngine> m_engine;
    ScriptWatchdog m_watchdog;
    QJSValue m_functionCtor; // the engine's own, taken before any script ran
    QJSValue m_runner;
    QJSValue m_describe;
    QJSValue m_snapshot;
    QJSValue m_restore;
    QJSValue m_refused;
    QJSValue m_restoreBuiltins;
    QJSValue m_setInputs;
    QList<QPair<QString, QObject*>> m_published;
    QHash<QString, Compiled> m_compiled; // by answer kind and body
    std::int64_t m_memoryLimit = 0;
    std::int64_t m_heapCheckAt = 0; // heap size at which the next collection is due
    int m_engines = 0;
};
