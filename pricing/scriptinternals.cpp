/*
 * Works on the private QV4 layer below QJSEngine: one function parses a program without running
 * it, the other calls a function and notes where a throw came from. Both take a pending exception
 * off the engine with catchException and hand it back as a plain value.
 */
#include "scriptinternals.h"

#include <QJSEngine>

#include <private/qjsvalue_p.h>
#include <private/qv4engine_p.h>
#include <private/qv4functionobject_p.h>
#include <private/qv4script_p.h>

namespace scriptinternals {

QJSValue syntaxError(QJSEngine& engine, const QString& program)
{
    QV4::ExecutionEngine* v4 = engine.handle();
    QV4::Scope scope(v4);
    QV4::Script script(v4->rootContext(), QV4::Compiler::ContextType::Global, program, QString(), 1);
    script.parse();
    if (!v4->hasException)
        return QJSValue();
    QV4::ScopedValue error(scope, v4->catchException());
    return QJSValue(v4, error->asReturnedValue());
}

QJSValue call(QJSEngine& engine, const QJSValue& function, const QJSValueList& args, const QString& skipSource,
              Thrown& thrown)
{
    thrown = Thrown();
    QV4::ExecutionEngine* v4 = engine.handle();
    QV4::Scope scope(v4);
    QV4::ScopedFunctionObject f(scope, QJSValuePrivate::convertedToValue(v4, function));
    // A value that is not a function gives undefined with thrown left cleared.
    if (!f)
        return QJSValue();
    // The arguments lie on the engine's own stack, in scope, where the garbage collector sees
    // them.
    QV4::Value* argv = scope.alloc(args.size());
    for (int i = 0; i < args.size(); ++i)
        argv[i] = QJSValuePrivate::convertedToValue(v4, args.at(i));
    QV4::ScopedValue self(scope, v4->globalObject->asReturnedValue());
    QV4::ScopedValue result(scope, f->call(self, argv, args.size()));
    if (!v4->hasException)
        return QJSValue(v4, result->asReturnedValue());
    // Caught here with its trace: a catch inside the engine forgets where it was thrown.
    QV4::StackTrace trace;
    QV4::ScopedValue error(scope, v4->catchException(&trace));
    thrown.thrown = true;
    thrown.value = QJSValue(v4, error->asReturnedValue());
    // Frames come innermost first; line stays 0 when none qualifies.
    for (const QV4::StackFrame& frame : std::as_const(trace)) {
        if (frame.source != skipSource && frame.line > 0) {
            thrown.line = frame.line;
            break;
        }
    }
    return QJSValue();
}

} // namespace scriptinternals
