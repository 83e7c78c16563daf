#pragma once
// What QJSEngine does not publish, read from its engine: a program's syntax error without
// running it, and where a thrown value was thrown. Only on the engine's thread.

#include <QJSValue>
#include <QString>

class QJSEngine;

namespace scriptinternals {

// The SyntaxError of the program, compiled as a global script and never run; undefined
// when it compiles.
QJSValue syntaxError(QJSEngine& engine, const QString& program);

struct Thrown
{
    bool thrown = false;
    QJSValue value;
    // Line of the innermost frame, outside the source skipSource, where the engine saw it
    // thrown (a value of any kind: a number or a text carries no line of its own); 0 when
    // it knows none.
    int line = 0;
};

// Calls the function with the global object as this. What it throws comes back in thrown
// (the result is then undefined).
QJSValue call(QJSEngine& engine, const QJSValue& function, const QJSValueList& args, const QString& skipSource,
              Thrown& thrown);

} // namespace scriptinternals
