/*
 * Runs script bodies in one QJSEngine under a memory bound and a watchdog. A run compiles the body
 * or takes it from the cache, calls it through the runner that the kit gave back, reads refusals
 * and thrown values while the watchdog call is still open, and turns all this into an Outcome;
 * then the heap is weighed. The cache, the kit's functions and the published objects' wrappers are
 * tied to the current engine, and makeEngine() renews them together. A heap over the bound, or
 * inputs or engine objects that cannot be put in place, end in such a renewal.
 */
#include "scriptsandbox.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QSettings>

#include <algorithm>
#include <cmath>

#include "ownersettings.h"
#include "scriptheap.h"
#include "scriptinternals.h"

namespace {

// Source name of the sandbox's own code, so that its frames can be told from the script's.
const QString kKitFile = QStringLiteral("kv-sandbox");

// Set up once per engine, before any script runs; it keeps its own references to the
// builtins it uses, so a script that replaces them changes nothing here. It gives back
// [runner, describe, snapshot, restore, refused, restoreBuiltins, setInputs].
const char* const kKit = R"JS((function (global, maxChars, maxItems) {
    var apply = Reflect.apply, define = Object.defineProperty, ownNames = Object.getOwnPropertyNames,
        ownDescriptor = Object.getOwnPropertyDescriptor, hasOwn = Object.prototype.hasOwnProperty,
        nullObject = Object.create, text = String, RangeErr = RangeError, Err = Error,
        indexOf = String.prototype.indexOf, lastIndexOf = String.prototype.lastIndexOf,
        substring = String.prototype.substring, parse = parseInt;
    var refusedAt = -1;

    // The line of the first frame of a stack that is not ours: the script's.
    function lineOf(stack) {
        var start = 0;
        while (start < stack.length) {
            var end = apply(indexOf, stack, ['\n', start]);
            if (end < 0)
                end = stack.length;
            var frame = apply(substring, stack, [start, end]);
            if (apply(indexOf, frame, ['kv-sandbox']) < 0) {
                var line = parse(apply(substring, frame, [apply(lastIndexOf, frame, [':']) + 1]), 10);
                return line === line ? line : 0;
            }
            start = end + 1;
        }
        return 0;
    }
    function refuse() {
        refusedAt = lineOf(text(new Err().stack));
        throw new RangeErr('memory limit');
    }
    function guard(object, name, tooLarge) {
        var original = object[name];
        define(object, name, {
            value: function () {
                if (tooLarge(this, arguments))
                    refuse();
                return apply(original, this, arguments);
            },
            writable: true, enumerable: false, configurable: true
        });
    }
    guard(String.prototype, 'repeat', function (self, args) {
        var count = +args[0];
        return count > 0 && count !== Infinity && text(self).length * count > maxChars;
    });
    guard(String.prototype, 'padStart', function (self, args) { return +args[0] > maxChars; });
    guard(String.prototype, 'padEnd', function (self, args) { return +args[0] > maxChars; });
    guard(Array.prototype, 'fill', function (self) { return +self.length > maxItems; });
    var join = Array.prototype.join;
    define(Array.prototype, 'join', {
        value: function (separator) {
            var length = +this.length;
            if (length > maxItems)
                refuse();
            var sep = separator === undefined ? ',' : text(separator);
            var parts = [], total = length > 0 ? (length - 1) * sep.length : 0;
            for (var i = 0; i < length; ++i) {
                var v = this[i];
                var part = v === undefined || v === null ? '' : text(v);
                total += part.length;
                if (total > maxChars)
                    refuse();
                define(parts, i, {value: part, writable: true, enumerable: true, configurable: true});
            }
            return apply(join, parts, [sep]);
        },
        writable: true, enumerable: false, configurable: true
    });

    // Buffers and typed arrays of a given size: a constructor in front of the original that
    // stands for it everywhere (prototype, statics, instanceof).
    var construct = Reflect.construct, setPrototypeOf = Object.setPrototypeOf,
        getPrototypeOf = Object.getPrototypeOf;
    function sizedConstructor(name, bytesPerItem) {
        var original = global[name];
        var sized = function () {
            var size = arguments[0];
            if (typeof size === 'number' && size * bytesPerItem > maxItems * 16)
                refuse();
            if (new.target === undefined)
                return apply(original, undefined, arguments);
            return construct(original, arguments, new.target === sized ? original : new.target);
        };
        var statics = ownNames(original);
        for (var i = 0; i < statics.length; ++i) {
            if (!apply(hasOwn, sized, [statics[i]]) || statics[i] === 'prototype' || statics[i] === 'name'
                || statics[i] === 'length')
                define(sized, statics[i], ownDescriptor(original, statics[i]));
        }
        setPrototypeOf(sized, getPrototypeOf(original));
        define(original.prototype, 'constructor', {value: sized, writable: true, enumerable: false, configurable: true});
        define(global, name, {value: sized, writable: true, enumerable: false, configurable: true});
    }
    sizedConstructor('ArrayBuffer', 1);
    var typed = [['Int8Array', 1], ['Uint8Array', 1], ['Uint8ClampedArray', 1], ['Int16Array', 2],
                 ['Uint16Array', 2], ['Int32Array', 4], ['Uint32Array', 4], ['Float32Array', 4], ['Float64Array', 8]];
    for (var t = 0; t < typed.length; ++t)
        sizedConstructor(typed[t][0], typed[t][1]);
    // A few elements can stand for a huge sparse array: the text is weighed before it is made.
    var stringify = JSON.stringify, SetCtor = Set, setHas = Set.prototype.has, setAdd = Set.prototype.add,
        keys = Object.keys, pop = Array.prototype.pop;
    define(JSON, 'stringify', {
        value: function (value) {
            var seen = new SetCtor(), pending = [value], items = 0;
            while (pending.length > 0) {
                var v = apply(pop, pending, []);
                if (v === null || typeof v !== 'object' || apply(setHas, seen, [v]))
                    continue;
                apply(setAdd, seen, [v]);
                var length = +v.length;
                if (length === length && length > 0)
                    items += length;
                var names = keys(v);
                items += names.length;
                if (items > maxItems)
                    refuse();
                for (var i = 0; i < names.length; ++i)
                    define(pending, pending.length, {value: v[names[i]], writable: true, enumerable: true,
                                                     configurable: true});
            }
            return apply(stringify, JSON, arguments);
        },
        writable: true, enumerable: false, configurable: true
    });

    function describe(e) {
        var message = 'exception', line = 0;
        try { message = text(e); } catch (ignored) {}
        try {
            if (e !== null && (typeof e === 'object' || typeof e === 'function')) {
                var stack = e.stack, n = e.lineNumber;
                if (typeof stack === 'string' && stack.length > 0)
                    line = lineOf(stack);
                else if (typeof n === 'number' && n === n)
                    line = n;
            }
        } catch (ignored) {}
        return [false, message, line, false];
    }
    // The answer itself, a number or a boolean, converted here: nothing of the script runs
    // once the caller has it. What the script throws goes through to the caller, which reads
    // where it was thrown; refused() says where a builtin was refused, -1 when none was.
    function run(f, wantNumber) {
        refusedAt = -1;
        var answer = f();
        return wantNumber ? +answer : !!answer;
    }
    function refused() {
        return refusedAt;
    }

    // The engine's own objects: the global object, every object reachable from it through
    // own properties and prototypes, and a few reachable only through what iterators and
    // generators give; each with its own properties, its prototype and whether it takes new
    // properties. Published objects of the program are kept by their global name only.
    var ownKeys = Reflect.ownKeys, getProto = Object.getPrototypeOf, setProto = Reflect.setPrototypeOf,
        defineR = Reflect.defineProperty, deleteR = Reflect.deleteProperty, isExtensible = Object.isExtensible,
        same = Object.is, MapCtor = Map, mapHas = Map.prototype.has, mapSet = Map.prototype.set;
    var builtins = nullObject(null), builtinCount = 0, baseline = nullObject(null);
    function copyDescriptor(d) {
        // Without a prototype: defining it back reads nothing a script may add to Object.prototype.
        var c = nullObject(null);
        if (apply(hasOwn, d, ['value'])) {
            c.value = d.value;
            c.writable = d.writable;
        } else {
            c.get = d.get;
            c.set = d.set;
        }
        c.enumerable = d.enumerable;
        c.configurable = d.configurable;
        return c;
    }
    function snapshot(published) {
        var seen = new MapCtor(), pending = nullObject(null), head = 0, tail = 0;
        for (var p = 0; p < published.length; ++p)
            apply(mapSet, seen, [published[p], true]);
        function reach(v) {
            if (v !== null && (typeof v === 'object' || typeof v === 'function') && !apply(mapHas, seen, [v])) {
                apply(mapSet, seen, [v, true]);
                pending[tail++] = v;
            }
        }
        reach(global);
        var samples = [function () { return [][Symbol.iterator](); }, function () { return ''[Symbol.iterator](); },
                       function () { return new Map()[Symbol.iterator](); },
                       function () { return new Set()[Symbol.iterator](); },
                       function () { return (function* () {})(); }, function () { return function* () {}; },
                       function () { return /x/[Symbol.split]; }];
        for (var s = 0; s < samples.length; ++s) {
            try { reach(getProto(samples[s]())); } catch (ignored) {}
        }
        builtins = nullObject(null);
        builtinCount = 0;
        while (head < tail) {
            var o = pending[head++];
            var entry = nullObject(null);
            entry.object = o;
            entry.proto = getProto(o);
            entry.extensible = isExtensible(o);
            entry.descriptors = nullObject(null);
            entry.keys = ownKeys(o);
            reach(entry.proto);
            for (var k = 0; k < entry.keys.length; ++k) {
                var d = ownDescriptor(o, entry.keys[k]);
                entry.descriptors[entry.keys[k]] = copyDescriptor(d);
                if (apply(hasOwn, d, ['value'])) {
                    reach(d.value);
                } else {
                    reach(d.get);
                    reach(d.set);
                }
            }
            builtins[builtinCount++] = entry;
        }
        baseline = builtins[0].descriptors; // the global object's
    }
    function unchanged(now, was) {
        if (now === undefined || now.enumerable !== was.enumerable || now.configurable !== was.configurable)
            return false;
        if (apply(hasOwn, was, ['value']))
            return apply(hasOwn, now, ['value']) && same(now.value, was.value) && now.writable === was.writable;
        return apply(hasOwn, now, ['get']) && now.get === was.get && now.set === was.set;
    }
    // Puts the engine's own objects back as they were. The global object's own properties
    // that a script added are its globals: dropped when dropGlobals, kept otherwise. False
    // when something cannot be put back (an object made non-extensible, a property made
    // non-configurable).
    function restoreBuiltins(dropGlobals) {
        var whole = true, i, e, k;
        // What was added first: nothing added (a getter on Object.prototype, say) is read
        // while the rest is put back.
        for (i = 0; i < builtinCount; ++i) {
            e = builtins[i];
            if (e.object === global && !dropGlobals)
                continue;
            var keys = ownKeys(e.object);
            for (k = 0; k < keys.length; ++k) {
                if (!apply(hasOwn, e.descriptors, [keys[k]]) && !deleteR(e.object, keys[k]))
                    whole = false;
            }
        }
        for (i = 0; i < builtinCount; ++i) {
            e = builtins[i];
            if (getProto(e.object) !== e.proto && !setProto(e.object, e.proto))
                whole = false;
            for (k = 0; k < e.keys.length; ++k) {
                var was = e.descriptors[e.keys[k]];
                if (!unchanged(ownDescriptor(e.object, e.keys[k]), was) && !defineR(e.object, e.keys[k], was))
                    whole = false;
            }
            if (e.extensible && !isExtensible(e.object))
                whole = false;
        }
        return whole;
    }
    // Only the global object's own properties: what a script added is dropped, what it
    // replaced is put back.
    function restore() {
        var names = ownKeys(global), whole = true, k;
        for (k = 0; k < names.length; ++k) {
            if (!apply(hasOwn, baseline, [names[k]]) && !deleteR(global, names[k]))
                whole = false;
        }
        var e = builtins[0];
        for (k = 0; k < e.keys.length; ++k) {
            var was = e.descriptors[e.keys[k]];
            if (!unchanged(ownDescriptor(global, e.keys[k]), was) && !defineR(global, e.keys[k], was))
                whole = false;
        }
        return whole;
    }
    // Writes the inputs of a call (name, value, name, value ...) as plain data properties of
    // the global object: whatever a script made of those names (a getter, a setter, a
    // read-only value) is replaced, and none of its code runs. False when one cannot be.
    function setInputs() {
        var whole = true;
        for (var i = 0; i + 1 < arguments.length; i += 2) {
            var d = nullObject(null);
            d.value = arguments[i + 1];
            d.writable = true;
            d.enumerable = true;
            d.configurable = true;
            if (!defineR(global, arguments[i], d))
                whole = false;
        }
        return whole;
    }
    return [run, describe, snapshot, restore, refused, restoreBuiltins, setInputs];
}))JS";

// In megabytes, like the two bounds below; configuredMemoryLimit() turns the chosen figure into
// bytes.
constexpr std::int64_t kDefaultMemoryMb = 256;
// A script engine needs some room to start; above this the machine would swap first.
constexpr std::int64_t kLeastMemoryMb = 16;
constexpr std::int64_t kMostMemoryMb = 16384;

// QV4 numbers the body of a Function constructor's code from line 2.
constexpr int kBodyLineOffset = 1;

} // namespace

// Hands the setting's text, the default and the bounds to boundedSetting and turns the result into
// bytes: 256 gives 256 * 1024 * 1024 = 268435456. The product is taken in 64 bits, since from 2048
// MB on it would not fit in an int.
std::int64_t ScriptSandbox::configuredMemoryLimit()
{
    const QString key = QStringLiteral("pricing/script_memory_mb");
    const qint64 mb = vyk::boundedSetting(key, QSettings().value(key).toString(), kDefaultMemoryMb, kLeastMemoryMb,
                                          kMostMemoryMb);
    return std::int64_t(mb) * 1024 * 1024;
}

// The watchdog starts without an engine, as none exists yet. m_memoryLimit must be set before
// makeEngine(), which derives the kit's size guards and the first heap check from it.
ScriptSandbox::ScriptSandbox(std::int64_t memoryLimit) : m_watchdog(nullptr)
{
    m_memoryLimit = memoryLimit;
    m_watchdog.setMemoryLimit(m_memoryLimit);
    makeEngine();
}

// Whatever refers to the engine goes before it: the compiled functions, the Function constructor
// and the kit's functions are values of that engine, and the watchdog holds a pointer to it.
// Destroying the engine first would leave that pointer dangling.
ScriptSandbox::~ScriptSandbox()
{
    m_compiled.clear();
    m_functionCtor = QJSValue();
    m_runner = m_describe = m_snapshot = m_restore = m_refused = m_restoreBuiltins = m_setInputs = QJSValue();
    m_watchdog.setEngine(nullptr);
    m_engine.reset();
}

// The kit receives its size bounds as arguments when it is evaluated, so a new limit needs a new
// engine. The compiled scripts and the scripts' globals go with the old one, while published
// objects are set again.
void ScriptSandbox::setMemoryLimit(std::int64_t bytes)
{
    m_memoryLimit = bytes;
    m_watchdog.setMemoryLimit(bytes);
    m_heapCheckAt = bytes;
    makeEngine(); // the guards hold the bound
}

// Replaces the engine in a fixed order: the old values are released, the watchdog lets go, the old
// engine is destroyed, and the new one gets the kit, then the published objects, then the
// snapshot. No script has run in it at that point, so the snapshot records the state before any
// script, with the kit's guards already in place. A caller must not go on using values it took
// from the old engine.
void ScriptSandbox::makeEngine()
{
    m_compiled.clear();
    m_functionCtor = QJSValue();
    m_runner = m_describe = m_snapshot = m_restore = m_refused = m_restoreBuiltins = m_setInputs = QJSValue();
    m_watchdog.setEngine(nullptr);
    m_engine.reset(); // the old one first: our objects are wrapped by one engine at a time
    m_engine = std::make_unique<QJSEngine>();
    m_watchdog.setEngine(m_engine.get());
    QJSValue global = m_engine->globalObject();
    // Taken before any script can replace the global Function; compile() calls this kept
    // reference.
    m_functionCtor = global.property(QStringLiteral("Function"));
    // A character is two bytes; a stored value about sixteen.
    const QJSValue kit = m_engine->evaluate(QString::fromLatin1(kKit), kKitFile, 1)
                             .call({global, double(m_memoryLimit / 2), double(m_memoryLimit / 16)});
    // The positions follow the array that the kit returns, so a change of order there must be made
    // here too. With a limit of 256 MB the kit has just been given bounds of 134217728 characters
    // and 16777216 items.
    m_runner = kit.property(0);
    m_describe = kit.property(1);
    m_snapshot = kit.property(2);
    m_restore = kit.property(3);
    m_refused = kit.property(4);
    m_restoreBuiltins = kit.property(5);
    m_setInputs = kit.property(6);
    // A new engine knows nothing of the objects published so far, so each is wrapped again under
    // its name. This must precede takeSnapshot(), which reads the wrappers back from the global
    // object.
    for (const auto& [name, object] : std::as_const(m_published))
        global.setProperty(name, m_engine->newQObject(object));
    takeSnapshot();
    // A threshold raised by heapOverLimit() belonged to the old engine's heap; the new one starts
    // from the limit itself.
    m_heapCheckAt = m_memoryLimit;
    ++m_engines;
}

// Sets the objects in the current engine and remembers them in m_published, from which
// makeEngine() sets them again later. The list holds bare pointers and the engine does not own the
// objects, so they must stay alive as long as an engine can be rebuilt.
void ScriptSandbox::publish(const QList<QPair<QString, QObject*>>& objects)
{
    for (const auto& [name, object] : objects) {
        // Ours: the engine must never collect it.
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        m_published.append({name, object});
        m_engine->globalObject().setProperty(name, m_engine->newQObject(object));
    }
    // Without a new snapshot, restoreGlobals() would take the new names for globals added by a
    // script and drop them. The snapshot takes the engine as it stands, so what a script changed
    // before this call would become part of the state to go back to.
    takeSnapshot();
}

// Records the present state as the one that restoreGlobals() and restoreBuiltins() go back to; a
// new record replaces the earlier one. The published wrappers are passed as already seen, so the
// kit's walk stops at them, though the global properties that hold them are recorded.
void ScriptSandbox::takeSnapshot()
{
    // The program's objects are not walked: their wrappers are not the engine's.
    QJSValue published = m_engine->newArray(uint(m_published.size()));
    QJSValue global = m_engine->globalObject();
    // Read back from the global object, so that the kit gets the very values its walk will meet
    // there: it tells objects apart by identity.
    for (int i = 0; i < m_published.size(); ++i)
        published.setProperty(quint32(i), global.property(m_published.at(i).first));
    m_snapshot.call({published});
}

// The handle belongs to the current engine. It must be fetched again after anything that may
// replace the engine, which includes run(), setInputs() and both restores.
QJSValue ScriptSandbox::globalObject() const
{
    return m_engine->globalObject();
}

// Any reason but Memory is worded as the time limit, so this is to be called for a real stop and
// not for None. The memory figure is in whole megabytes, rounded down: a limit of 1500000 bytes
// reads as 1 MB.
QString ScriptSandbox::stopText(ScriptWatchdog::Reason reason) const
{
    if (reason == ScriptWatchdog::Reason::Memory)
        return QStringLiteral("Interrupted: the script used more memory than the limit of %1 MB")
            .arg(m_memoryLimit / (1024 * 1024));
    return QStringLiteral("Interrupted: the script ran longer than the limit of %1 ms")
        .arg(qint64(m_watchdog.limit().count()));
}

// Sets the reason, the line and the message; the other fields keep their defaults. A line of 0
// stands for an unknown position.
ScriptSandbox::Outcome ScriptSandbox::stopped(ScriptWatchdog::Reason reason, int line) const
{
    Outcome out;
    out.stop = reason;
    out.line = line;
    out.message = stopText(reason);
    return out;
}

// Turns what run() gathered into an Outcome, trying three cases in order: a refused builtin, an
// answer, a thrown value. The refusal comes first because a script can catch the RangeError and
// still return an answer, and that must count as a memory stop all the same. Interrupted calls do
// not reach this method, since run() deals with them before.
ScriptSandbox::Outcome ScriptSandbox::readRunner(const Ran& ran, Answer answer) const
{
    Outcome out;
    if (ran.refusedAt >= 0)
        return stopped(ScriptWatchdog::Reason::Memory, std::max(0, ran.refusedAt - kBodyLineOffset));
    if (!ran.thrown.thrown) {
        // The runner's primitive answer: reading it runs no script code.
        out.ok = true;
        // The runner has already converted the answer to the wanted kind, so only the matching
        // field is filled and the other keeps its default.
        if (answer == Answer::Truth)
            out.truth = ran.result.toBool();
        else
            out.number = ran.result.toNumber();
        return out;
    }
    // In the array that describe() gives, index 1 is the message and index 2 the line. When there
    // is no such array the line reads as 0 and the fallback below applies.
    int line = ran.description.property(2).toInt();
    if (line <= 0) // a thrown value that carries no line: where the engine saw it thrown
        line = ran.thrown.line;
    out.line = std::max(0, line - kBodyLineOffset);
    // A script may throw a text of any length.
    out.message = ran.description.property(1).toString().left(1000);
    return out;
}

// Gives the cached entry of the key, or a fresh one that holds either a callable function or the
// line and message of an error. It does not fill the cache itself: run() stores a fresh entry once
// it knows that no interruption cut the compilation short. Syntax errors are stored too, so a
// faulty body is compiled once per engine and then answers from the cache.
ScriptSandbox::Compiled ScriptSandbox::compile(const QString& key, const QString& body, Answer answer)
{
    const auto it = m_compiled.constFind(key);
    if (it != m_compiled.constEnd())
        return it.value();
    // A body that runs to its end without a return then answers false or 0. Without the tail a
    // number would come out as NaN, because the runner would convert undefined. The leading
    // semicolon ends a last statement that the body left open.
    const QString tail = answer == Answer::Truth ? QStringLiteral(";return false;") : QStringLiteral(";return 0;");
    Compiled compiled;
    // First the text as the item wrapper reads it, compiled and not run: a syntax error is
    // reported with the body's own line, and nothing of a body that closes the wrapper (a
    // function declared beside it, say) takes effect. Then the body is compiled alone as a
    // function body, which refuses a body that would close it.
    const QJSValue error = scriptinternals::syntaxError(*m_engine, QStringLiteral("(function() {%1%2})").arg(body, tail));
    if (!error.isUndefined()) {
        const QJSValue d = m_describe.call({error});
        compiled.line = d.property(2).toInt();
        compiled.message = d.property(1).toString().left(1000);
    } else {
        // The same tail as in the text just checked, so that the function that runs ends the way
        // the checked one does.
        const QJSValue function = m_functionCtor.call({body + tail});
        if (function.isCallable()) {
            compiled.function = function;
        } else {
            compiled.line = 1;
            compiled.message = QStringLiteral("SyntaxError: the script is not the body of one function");
        }
    }
    compiled.fresh = true;
    return compiled;
}

// Weighs the heap in two steps, because a collection is costly. The bytes held, garbage included,
// are first compared with a threshold; only when they reach it is the garbage collected and the
// live part compared with the limit. Live bytes above the limit give true, on which run() replaces
// the engine; exactly at the limit they still pass.
bool ScriptSandbox::heapOverLimit()
{
    // The threshold starts at the limit and moves with the heap. With a limit of 256 MB and 300 MB
    // still held after a collection, the next one waits until 300 + 128 = 428 MB are held; with
    // 100 MB held, 228 is below the limit and the threshold stays at 256.
    if (scriptheap::heldBytes(*m_engine) < m_heapCheckAt)
        return false;
    if (scriptheap::liveBytes(*m_engine) > m_memoryLimit)
        return true;
    // Blocks stay allocated after a collection: wait for real growth before the next one.
    m_heapCheckAt = std::max(m_memoryLimit, scriptheap::heldBytes(*m_engine) + m_memoryLimit / 2);
    return false;
}

// Runs one body and gives its Outcome. Compiling, calling, asking for a refusal and describing a
// thrown value share one watchdog call, so one limit covers them together. An interruption takes
// precedence over a compile error, and both over what the runner gave. The heap is weighed last
// and can still turn the result into a memory stop.
ScriptSandbox::Outcome ScriptSandbox::run(const QString& body, Answer answer)
{
    Outcome out;
    {
        // The inner block ends the watched stretch before heapOverLimit(), so that the collection
        // made there is not charged to the script.
        ScriptWatchdog::Call call(m_watchdog);
        // The kind of answer is part of the key because it decides the tail: the body "return 1;"
        // is stored as "ereturn 1;" for a truth and as "vreturn 1;" for a number, two separate
        // functions.
        const QString key = (answer == Answer::Truth ? QLatin1Char('e') : QLatin1Char('v')) + body;
        Compiled compiled = compile(key, body, answer);
        Ran ran;
        // After a failed compilation ran stays empty, and the message from compile() is reported
        // further down.
        if (!compiled.function.isUndefined()) {
            // The second argument tells the runner whether to convert the answer to a number or to
            // a boolean. Frames of kKitFile are skipped, so that the line found for a throw is the
            // script's and not that of the runner or of a guard.
            ran.result = scriptinternals::call(*m_engine, m_runner, {compiled.function, answer == Answer::Number},
                                               kKitFile, ran.thrown);
            // Read while the watchdog still runs: describing a thrown object runs its toString.
            // An interrupted engine answers nothing here, and the interruption decides.
            const QJSValue refused = m_refused.call();
            // Anything but a number reads as no refusal.
            ran.refusedAt = refused.isNumber() ? refused.toInt() : -1;
            // A refusal gets its text from stopText(), so the thrown value needs describing only
            // when there was none.
            if (ran.thrown.thrown && ran.refusedAt < 0)
                ran.description = m_describe.call({ran.thrown.value});
        }
        // No script code may run past this point, since the watchdog would no longer stop it. That
        // is why refusals and thrown values are read above, and why the lines below use plain
        // values only.
        const ScriptWatchdog::Reason reason = call.release();
        // Kept only when the compilation was not cut short.
        if (compiled.fresh && reason == ScriptWatchdog::Reason::None) {
            // Cleared before the insert, so that the stored copy is not inserted again when
            // compile() hands it out later.
            compiled.fresh = false;
            m_compiled.insert(key, compiled);
        }
        if (reason != ScriptWatchdog::Reason::None) {
            // The engine gives no position for an interrupted call.
            out = stopped(reason, 0);
        } else if (compiled.function.isUndefined()) {
            // This line is already the body's own and needs no offset.
            out.line = compiled.line;
            out.message = compiled.message;
        } else {
            out = readRunner(ran, answer);
        }
    }
    // Weighed after stopped calls too: what a stopped call left is mostly garbage, which the
    // collection frees; what is still held must not weigh on the rows after it.
    if (heapOverLimit()) {
        // A stop found earlier keeps its reason and its line. Otherwise the call becomes a memory
        // stop, even if it succeeded or threw an error of its own, and its answer is dropped.
        if (out.stop == ScriptWatchdog::Reason::None)
            out = stopped(ScriptWatchdog::Reason::Memory, 0);
        // Whatever holds the memory goes with the old engine. So do the compiled scripts, the
        // inputs and all globals made by scripts; a caller that needs the inputs for another run
        // must set them again.
        makeEngine();
    }
    return out;
}

// Makes the engine compile and call a trivial function and then run the given program ahead of the
// real scripts. Neither step is under the watchdog or followed by a heap check, and errors are
// dropped, so the program must be the caller's own and must end by itself. Globals it makes come
// after the snapshot, so restoreGlobals() drops them.
void ScriptSandbox::warmUp(const QString& program)
{
    m_functionCtor.call({QStringLiteral("return 0;")}).call();
    // Carries the kit's source name, so frames of this program are passed over when the line of a
    // script error is looked for.
    m_engine->evaluate(program, kKitFile, 1);
}

// Takes a flat list of names and values: a, 2, b, true sets a to 2 and b to true, and a last name
// without a value is ignored. The result is false when even a fresh engine does not take them.
// True can still mean that the engine was replaced, in which case the compiled scripts and the
// scripts' globals are gone.
bool ScriptSandbox::setInputs(const QJSValueList& namesAndValues)
{
    // Defining data properties on the global object runs no script code: no limit is needed,
    // and the script's own limit (a few milliseconds, maybe) must not cut it short.
    if (m_setInputs.call(namesAndValues).toBool())
        return true;
    // A name made permanent by a script: only a fresh engine has it plain again.
    // The values are taken anew first: the call bound them to the engine being replaced.
    QJSValueList fresh;
    // Booleans, numbers and texts keep their kind in the new engine; a value of any other kind
    // arrives as its text.
    for (const QJSValue& v : namesAndValues)
        fresh << (v.isBool() ? QJSValue(v.toBool()) : v.isNumber() ? QJSValue(v.toNumber()) : QJSValue(v.toString()));
    qDebug() << "ScriptSandbox: the script inputs could not be set as plain values; a fresh engine takes over";
    makeEngine();
    return m_setInputs.call(fresh).toBool();
}

// Goes back to the snapshot for the global object's own properties alone, and in the same engine
// if that works. What a script changed inside other objects, such as a method on a prototype,
// stays as it is.
void ScriptSandbox::restoreGlobals()
{
    restoreWith(m_restore, {});
}

// Puts back the engine's own objects, prototypes included; the argument false keeps the globals
// that scripts have made. If the restore fails, the fresh engine that takes over has none of those
// globals.
void ScriptSandbox::restoreBuiltins()
{
    restoreWith(m_restoreBuiltins, {false});
}

// Calls one of the kit's restore functions and accepts nothing but a plain true from an
// uninterrupted call. An error value, a false or a restore cut halfway can leave objects partly
// put back, so the whole engine is replaced instead, at the price of the compiled scripts and the
// globals.
void ScriptSandbox::restoreWith(QJSValue& restorer, const QJSValueList& args)
{
    bool whole = false;
    {
        // The restorer walks whatever properties scripts have added, which may be many, so it runs
        // under the limit as well.
        ScriptWatchdog::Call call(m_watchdog);
        const QJSValue done = restorer.call(args);
        whole = call.release() == ScriptWatchdog::Reason::None && done.isBool() && done.toBool();
    }
    if (!whole) {
        qDebug() << "ScriptSandbox: the engine's objects could not be put back; a fresh engine takes over";
        makeEngine();
    }
}
