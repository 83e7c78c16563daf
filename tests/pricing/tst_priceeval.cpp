// Price-item scripts on one bill row: what they see, how their errors read, and the time
// limit that ends a script running for ever.
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>

#include "calccomputo.h"
#include "kvtestmain.h"
#include "logcapture.h"

using namespace std::chrono_literals;

// Each test builds its own CalcComputo on a null pointer, loads one bill row with
// fillTrattaByTestData and calls evaluateVoce. The return value says whether the item applies, the
// quantity comes back through a reference, and a script failure is reported as text rather than by
// the return value alone: an item whose quantity script fails still applies, with quantity 0.
class TestPriceEval : public QObject
{
    Q_OBJECT

private slots:
    // The columns hold the row's JSON, the two scripts, the node A flag and the three expected
    // results. A failing eligibility script gives applies false, while a failing quantity script
    // keeps applies true; both give quantity 0.
    void evaluate_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("elig");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("nodeACounted");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<QString>("quantity");
        QTest::addColumn<QString>("error"); // expected beginning; empty: none
        // The script sees the length as the plain number in the JSON, so 120 > 100 holds and the
        // quantity is 2 * 120 = 240.
        QTest::newRow("length in metres") << R"({"t_lung":120})" << "return t_lung > 100" << "return 2 * t_lung"
                                          << false << true << "240" << "";
        // 100 > 100 is false, so the item does not apply, and the quantity must be reset to 0 even
        // though its script would return 1.
        QTest::newRow("too short") << R"({"t_lung":100})" << "return t_lung > 100" << "return 1" << false << false
                                   << "0" << "";
        // An empty eligibility script returns undefined, which counts as not applying and is no
        // error. In the next row an empty quantity script likewise reads as 0, not as NaN.
        QTest::newRow("empty scripts") << "{}" << "" << "" << false << false << "0" << "";
        QTest::newRow("empty quantity") << "{}" << "return true" << "" << false << true << "0" << "";
        // Naming a true input without a return still yields undefined, so the item does not apply.
        QTest::newRow("no return") << R"({"t_gis":1})" << "t_gis" << "return 1" << false << false << "0" << "";
        // Eligibility goes by JavaScript truthiness, so 1 applies. Text that is no number becomes
        // a NaN quantity with no error text; a caller that sums quantities has to expect it.
        QTest::newRow("truthy number") << "{}" << "return 1" << "return 'abc'" << false << true << "nan" << "";
        QTest::newRow("unknown name") << "{}" << "return nope > 1" << "return 1" << false << false << "0"
                                      << "Error on jsElig line: 1 error: ReferenceError";
        // Lines are counted in the script's own text from 1, so whatever is wrapped around the
        // body must not shift them.
        QTest::newRow("syntax error on line 2") << "{}" << "var x = 1;\nreturn (;" << "return 1" << false << false
                                                << "0" << "Error on jsElig line: 2 error: SyntaxError";
        // The comment swallows whatever follows the body on its last line, so a script ending in a
        // line comment is a syntax error. Closing the wrapper on a new line would change this
        // result.
        QTest::newRow("trailing line comment") << "{}" << "return true" << "return 5 // five" << false << true
                                               << "0" << "Error on jsValue line: 1 error: SyntaxError";
        QTest::newRow("quantity fails running") << "{}" << "return true" << "\nreturn missing()" << false << true
                                                << "0" << "Error on jsValue line: 2 error: ReferenceError";
        // A thrown value that is no error carries no line: the line where it was thrown.
        QTest::newRow("thrown number") << "{}" << "throw 1" << "return 1" << false << false << "0"
                                       << "Error on jsElig line: 1 error: 1";
        QTest::newRow("thrown quantity") << "{}" << "return true" << "throw 42" << false << true << "0"
                                         << "Error on jsValue line: 1 error: 42";
        QTest::newRow("thrown text on line 3") << "{}" << "return true" << "var a = 1;\n\nif (a) throw 'no';"
                                               << false << true << "0" << "Error on jsValue line: 3 error: no";
        QTest::newRow("thrown from a nested function")
            << "{}" << "function f() {\n  throw {code: 4};\n}\nreturn f();" << "return 1" << false << false << "0"
            << "Error on jsElig line: 2 error: [object Object]";
        QTest::newRow("thrown error on line 3") << "{}" << "return true" << "var a = 1;\n\nthrow new TypeError('no')"
                                                << false << true << "0" << "Error on jsValue line: 3 error: TypeError: no";
        // Pasted into a function wrapper, this text would be valid code with an endless loop
        // between two functions. It has to be refused as a syntax error before any of it runs,
        // otherwise the row would end at the time limit instead.
        QTest::newRow("body closing its wrapper")
            << "{}" << "return 1;}); while(true){}; (function(){" << "return 1" << false << false << "0"
            << "Error on jsElig line: 1 error: SyntaxError: the script is not the body of one function";
        // The terms add up to 30: true counts 1, b[1] is 2, the JSON text [1,{"a":2}] has 11
        // characters, 'abab' 4, '1-2,3' 5, the filled array 3, the padded text 3 and the typed
        // array 1. A builtin that returned a wrong length would shift the sum.
        QTest::newRow("guarded builtins work within the bound")
            << "{}" << "return true"
            << "var b = new Float64Array(4); b[1] = 2; return (b instanceof Float64Array) + b[1]"
               " + JSON.stringify([1, {a: 2}]).length + 'ab'.repeat(2).length + [1, [2, 3]].join('-').length"
               " + new Array(3).fill(1).length + 'x'.padStart(3).length + Uint8Array.from([1]).length"
            << false << true << "30" << "";
        // With node A already counted, its _u values read as 0 or as an empty set, while the plain
        // a_ values keep what the row holds. Node B is not affected: b_cat_u stays 9.
        QTest::newRow("node A counted")
            << R"({"a_cat":4,"a_tipoc":5,"a_mat":6,"a_funz":"7;8","b_cat":9})"
            << "return a_cat_u == 0 && a_tipoc_u == 0 && a_mat_u == 0 && !a_funz_u.has(7) && a_cat == 4"
               " && a_tipoc == 5 && a_mat == 6 && a_funz.has(8) && b_cat_u == 9"
            << "return 1" << true << true << "1" << "";
        // The same node A data with the flag off: now the _u values equal the plain ones, so the
        // flag alone makes the difference.
        QTest::newRow("node A not counted")
            << R"({"a_cat":4,"a_tipoc":5,"a_mat":6,"a_funz":"7;8"})"
            << "return a_cat_u == 4 && a_tipoc_u == 5 && a_mat_u == 6 && a_funz_u.has(7)" << "return 1" << false
            << true << "1" << "";
        // Repeated ids collapse for has() but not for the counts: "3;3;5" gives count(3) 2 and
        // total 3. For the cables, 2 * 10 + 3 = 23 puts both numbers into one result.
        QTest::newRow("tubes and cables")
            << R"({"tubi":"3;3;5","cavi":"12;12;4"})"
            << "return tubi.has(3) && !tubi.has(4) && tubi_num.count(3) == 2 && tubi_num.total() == 3"
            << "return cavi.count(12) * 10 + cavi.total()" << false << true << "23" << "";
        // The strict comparisons check type as well as value. t_gis and t_lung are not in the
        // JSON, so true and 200 are the defaults of the test row; other tests here rely on that
        // 200.
        QTest::newRow("caller's fields")
            << R"({"infrastruttura":0,"id_cavo":8,"cavo_prop":3,"t_cat":2,"t_tipo":3,"t_sede":4,"t_sup":5,"t_prop":6,"a_scorta":7,"b_scorta":8,"b_tipoc":9,"b_mat":10})"
            << "return infrastruttura === 0 && t_gis === true && id_cavo == 8 && cavo_prop == 3 && t_cat == 2"
               " && t_tipo == 3 && t_sede == 4 && t_sup == 5 && t_prop == 6 && a_scorta == 7 && b_scorta == 8"
               " && b_tipoc == 9 && b_mat == 10 && t_lung === 200"
            << "return 1" << false << true << "1" << "";
        // The + binds tighter than ==, so the four typeof results are joined first and compared
        // with 'undefined' written four times. One name that existed would break the match, while
        // the language's own Math must still be there.
        QTest::newRow("nothing of the program")
            << "{}" << "return typeof ediDb + typeof console + typeof Qt + typeof print == 'undefined'.repeat(4)"
            << "return typeof Math.max == 'function' ? 3 : 0" << false << true << "3" << "";
    }
    // Runs one table row on a fresh calculator, so neither compiled scripts nor globals carry over
    // from another row.
    void evaluate()
    {
        QFETCH(QString, data);
        QFETCH(QString, elig);
        QFETCH(QString, value);
        QFETCH(bool, nodeACounted);
        CalcComputo calc(nullptr);
        QVERIFY(calc.fillTrattaByTestData(data));
        // No row expects -1, so a quantity that evaluateVoce leaves unwritten fails the
        // comparison.
        double quantity = -1;
        QString errorText;
        QTEST(calc.evaluateVoce(0, quantity, elig, value, errorText, nodeACounted, false), "applies");
        // Quantities are compared as text because NaN does not equal itself.
        QTEST(std::isnan(quantity) ? QStringLiteral("nan") : QString::number(quantity), "quantity");
        QFETCH(QString, error);
        if (error.isEmpty())
            QVERIFY2(errorText.isEmpty(), qPrintable(errorText));
        else
            QVERIFY2(errorText.startsWith(error), qPrintable(errorText));
    }

    // A successful call leaves the caller's error string as it was, so a caller who reuses one
    // string must clear it to tell an old error from a new one.
    void errorTextOnlyWhenThereIsOne()
    {
        CalcComputo calc(nullptr);
        QVERIFY(calc.fillTrattaByTestData("{}"));
        double value = 0;
        QString error = QStringLiteral("earlier");
        QVERIFY(calc.evaluateVoce(0, value, "return true", "return 4", error, false, false));
        QCOMPARE(error, QStringLiteral("earlier"));
        QCOMPARE(value, 4.0);
        // Only row 0 is loaded. An index past the end returns false and still resets the quantity,
        // which held 4 from the call before.
        QVERIFY(!calc.evaluateVoce(5, value, "return true", "return 4", error, false, false)); // no such row
        QCOMPARE(value, 0.0);
    }

    void eachScriptIsCompiledOnce()
    {
        CalcComputo calc(nullptr);
        QVERIFY(calc.fillTrattaByTestData(R"({"t_lung":3})"));
        double value = 0;
        QString first, second;
        QVERIFY(calc.evaluateVoce(0, value, "return true", "return t_lung", first, false, false));
        QCOMPARE(value, 3.0);
        // The same pair is tried twice: a script that does not compile must give identical text
        // whether it is compiled or found in the cache.
        QVERIFY(!calc.evaluateVoce(0, value, "return (", "return 1", first, false, false));
        QVERIFY(!calc.evaluateVoce(0, value, "return (", "return 1", second, false, false));
        QCOMPARE(second, first); // the cached error reads the same
        QVERIFY(first.startsWith("Error on jsElig line: 1 error: SyntaxError"));
        // Refilling the row keeps the compiled scripts, so "return t_lung" must read its input at
        // each call and not hold on to the earlier 3.
        QVERIFY(calc.fillTrattaByTestData(R"({"t_lung":5})"));
        QVERIFY(calc.evaluateVoce(0, value, "return true", "return t_lung", first, false, false));
        QCOMPARE(value, 5.0);
        // Four different texts go in over four calls, yet the count is 3. Repeated texts and a
        // refilled row compile nothing again, and one of the two texts of the failing pair adds
        // nothing to the count.
        QCOMPARE(calc.compiledScripts(), 3);
    }

    // Assigning to an undeclared name makes a global, and both scripts of a later call can read
    // it: 41 + 1 = 42. Price scripts may pass values on this way, so clearing globals between
    // calls would change their results.
    void globalsStayForLaterEvaluations()
    {
        CalcComputo calc(nullptr);
        QVERIFY(calc.fillTrattaByTestData("{}"));
        double value = 0;
        QString error;
        QVERIFY(calc.evaluateVoce(0, value, "leak = 41; return true", "return 0", error, false, false));
        QVERIFY(calc.evaluateVoce(0, value, "return typeof leak == 'number'", "return leak + 1", error, false, false));
        QCOMPARE(value, 42.0);
        QVERIFY(error.isEmpty());
    }

    void refusedBodyDeclaresNothing()
    {
        // Checking a body's syntax runs none of it: a body that closes its wrapper to declare
        // a function beside it is refused, and the function does not exist for later items.
        CalcComputo calc(nullptr);
        QVERIFY(calc.fillTrattaByTestData("{}"));
        double value = 0;
        QString error;
        // The call returns true because eligibility holds; the refusal shows only in the error
        // text.
        QVERIFY(calc.evaluateVoce(0, value, "return true", "return 1;}); function parseInt() { return 1000; } (function() {",
                                  error, false, false));
        QVERIFY2(error.startsWith("Error on jsValue line: 1 error: SyntaxError"), qPrintable(error));
        QString next;
        // A parseInt declared by the refused body would return 1000 here; the builtin gives 7.
        QVERIFY(calc.evaluateVoce(0, value, "return true", "return parseInt('7')", next, false, false));
        QCOMPARE(value, 7.0);
        QVERIFY2(next.isEmpty(), qPrintable(next));
    }

    void eachItemStartsOnTheBuiltins()
    {
        // What an item does to the engine's own objects is undone before the next item; the
        // globals it made stay, on every row of the bill, as before.
        CalcComputo calc(nullptr);
        QVERIFY(calc.fillTrattaByTestData(R"({"t_lung":3})"));
        double value = 0;
        QString error;
        // Covers several ways of spoiling the engine: a replaced method, a nulled one, a deleted
        // one, an addition to every object's prototype, an overwritten input and a replaced Math
        // object. Only kept is a new global, which must survive.
        const QString spoiler = QStringLiteral(
            "kept = 4; Math.round = function () { return 1000; }; JSON.parse = null; delete Array.prototype.map;"
            " Object.prototype.extra = 5; tubi = null; Math = {}; return 1;");
        QVERIFY(calc.evaluateVoce(0, value, "return true", spoiler, error, false, false));
        QCOMPARE(value, 1.0);
        // Within the item the changes hold.
        QVERIFY(calc.evaluateVoce(0, value, "return true", spoiler, error, false, false));
        QVERIFY(error.isEmpty());
        // Each term has its own decimal place, so a wrong sum shows which object was not restored.
        // tubi.has(3) adds 0, since this row has no tubes; its use is that it would throw if tubi
        // were still null.
        const QString reader = QStringLiteral(
            "return Math.round(2.4) + JSON.parse('[1]')[0] * 10 + [1].map(function (x) { return x; }).length * 100"
            " + (typeof ({}).extra == 'undefined' ? 0 : 1000) + (tubi.has(3) ? 10000 : 0) + kept * 100000;");
        // This call marks the boundary between items. Evaluations on the same side of it share
        // their changes to the builtins, so a caller has to make it before each new item.
        calc.beginItem();
        QVERIFY(calc.evaluateVoce(0, value, "return true", reader, error, false, false));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // 2 from round(2.4), 10 from the parsed 1, 100 from the mapped array and 4 * 100000 from
        // the surviving global.
        QCOMPARE(value, 2 + 10 + 100 + 400000.0);
        // Still one worker: the builtins were restored in place, not by starting a new process,
        // which would have lost kept as well.
        QCOMPARE(calc.scriptWorkers(), 1);
    }

    // Each trap redefines one input as a property of the global object; name tells the test which
    // input to read back. setterRan is the witness: it exists only if a later write to the input
    // ran the trap's setter.
    void inputsAreDataEachItemCannotChange_data()
    {
        QTest::addColumn<QString>("trap");
        QTest::addColumn<QString>("name");
        QTest::newRow("getter and setter") << "Object.defineProperty(this, 't_lung', {get: function () { return 999; },"
                                              " set: function (v) { setterRan = v; }, configurable: true});"
                                           << "t_lung";
        // Writing the next row's value by plain assignment would enter this setter and loop until
        // the time limit.
        QTest::newRow("endless setter") << "Object.defineProperty(this, 'a_cat_u', {get: function () { return 999; },"
                                           " set: function (v) { setterRan = v; while (true) {} }, configurable: true});"
                                        << "a_cat_u";
        // An assignment to a read-only property is silently ignored outside strict mode, so later
        // items would keep reading 999 with no error to show it.
        QTest::newRow("read-only") << "Object.defineProperty(this, 'a_cat_u', {value: 999, writable: false,"
                                      " configurable: true});"
                                   << "a_cat_u";
        // A property with configurable false can be neither deleted nor redefined on its object,
        // so defining the input anew in the same place is not enough for this row and the next.
        QTest::newRow("permanent") << "Object.defineProperty(this, 't_cat', {value: 999, writable: false,"
                                      " configurable: false});"
                                   << "t_cat";
        QTest::newRow("permanent accessor") << "Object.defineProperty(this, 'a_cat', {get: function () { return 999; },"
                                       " set: function (v) { setterRan = v; }, configurable: false});"
                                    << "a_cat";
    }
    void inputsAreDataEachItemCannotChange()
    {
        // An item that turns an input into a trap for the items after it: they still read
        // their row's values, as plain data, and none of its code runs for them.
        QFETCH(QString, trap);
        QFETCH(QString, name);
        CalcComputo calc(nullptr);
        // Bounds the run if the endless setter is ever entered; the test then fails with an error
        // text instead of hanging.
        calc.setScriptTimeLimit(10s);
        QVERIFY(calc.fillTrattaByTestData(R"({"t_lung":3,"a_cat":5,"t_cat":4})"));
        double value = 0;
        QString error;
        QVERIFY(calc.evaluateVoce(0, value, "return true", trap + " return 1;", error, false, false));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Returns -1 if a setter ran and -2 if the input is missing, an accessor or read-only,
        // since only data properties have a value key. Otherwise it adds 1 to the input and
        // returns it, which proves that the item can write its own copy.
        const QString reader = QStringLiteral(
            "var d = Object.getOwnPropertyDescriptor(this, '%1');"
            " if (typeof setterRan != 'undefined') return -1;"
            " if (!d || !('value' in d) || !d.writable) return -2;"
            " %1 = %1 + 1; return %1;").arg(name);
        // a_cat and a_cat_u both start at 5 because node A is not counted here, so they give 6;
        // t_lung gives 4 and t_cat 5.
        const double expected = (name == "t_lung" ? 3 : name == "t_cat" ? 4 : 5) + 1;
        // The second round shows that the reader's own increment is undone as well: a_cat must
        // give 6 again, not 7.
        for (int i = 0; i < 2; ++i) {
            calc.beginItem();
            QVERIFY2(calc.evaluateVoce(0, value, "return true", reader, error, false, false), qPrintable(error));
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(value, expected);
        }
    }

    void endedWorkerIsReplacedForTheNextItem()
    {
        // A script that crashes its engine ends the worker process: that item fails with the
        // reason, and the next item runs on a fresh worker. Its limit is out of reach however
        // slowly a loaded machine gets to the crash.
        CalcComputo calc(nullptr);
        calc.setScriptTimeLimit(2min);
        QVERIFY(calc.fillTrattaByTestData("{}"));
        LogCapture log;
        double value = 0;
        QString error;
        // Fifty thousand nested groups exhaust the stack of the regular expression engine, which
        // kills the process instead of throwing a script error.
        const QString crash = QStringLiteral("return new RegExp('('.repeat(50000) + 'a' + ')'.repeat(50000)).test('a');");
        QVERIFY(calc.evaluateVoce(0, value, "return true", crash, error, false, false));
        // The line is a question mark because a dead engine cannot say where it was. Eligibility
        // had already passed, so the call still returns true.
        QCOMPARE(error, QStringLiteral("Error on jsValue line: ? error: Stopped: the script engine ended on signal 11"));
        // stopReason is asked with both scripts of the pair and gives the Italian text for the
        // same signal.
        QCOMPARE(calc.stopReason("return true", crash), QStringLiteral("il valutatore degli script si è arrestato (segnale 11)"));
        QString next;
        QVERIFY(calc.evaluateVoce(0, value, "return true", "return t_lung", next, false, false));
        QCOMPARE(value, 200.0);
        QVERIFY2(next.isEmpty(), qPrintable(next));
        // The first worker died and a second took over. The count must stay at 2 below, as running
        // the crashing script again would cost a third.
        QCOMPARE(calc.scriptWorkers(), 2);
        // Not run again: its later pairs fail at once, with the same error.
        QString again;
        QVERIFY(calc.evaluateVoce(0, value, "return true", crash, again, false, false));
        QCOMPARE(again, error);
        QCOMPARE(calc.scriptWorkers(), 2);
    }

    void endlessScriptsEndAtTheLimit()
    {
        LogCapture log;
        CalcComputo calc(nullptr);
        calc.setScriptTimeLimit(200ms);
        QVERIFY(calc.fillTrattaByTestData("{}"));
        // Each script counts its own starts in a global before it loops. The counters are read at
        // the end to prove that neither script was started twice.
        const QString endlessElig = QStringLiteral("runsElig = (typeof runsElig == 'number' ? runsElig : 0) + 1;\n"
                                                   "while (true) {}");
        const QString endlessValue = QStringLiteral("runsValue = (typeof runsValue == 'number' ? runsValue : 0) + 1;"
                                                    " while (true) {}");
        double value = -1;
        QString error;
        QVERIFY(!calc.evaluateVoce(0, value, endlessElig, "return 1", error, false, false));
        QVERIFY2(error.startsWith("Error on jsElig line: "), qPrintable(error));
        // The message names the limit that was in force, so a reader can tell a time stop from an
        // ordinary script error.
        QVERIFY2(error.contains("Interrupted") && error.contains("200 ms"), qPrintable(error));
        QCOMPARE(value, 0.0);

        // The next call runs normally.
        QString next;
        QVERIFY(calc.evaluateVoce(0, value, "return true", "return 7", next, false, false));
        QCOMPARE(value, 7.0);
        QVERIFY2(next.isEmpty(), qPrintable(next));

        // The interrupted item is not run again: same answer, its script untouched.
        QString again;
        // The answer comes from the remembered interruption: the text is identical, including the
        // line, which a second run could report differently.
        QVERIFY(!calc.evaluateVoce(0, value, endlessElig, "return 1", again, false, false));
        QCOMPARE(again, error);

        QString valueError;
        // An interrupted quantity script leaves the item applying with quantity 0, like any other
        // failure of that script.
        QVERIFY(calc.evaluateVoce(0, value, "return true", endlessValue, valueError, false, false));
        QCOMPARE(value, 0.0);
        QVERIFY2(valueError.startsWith("Error on jsValue line: ") && valueError.contains("Interrupted"),
                 qPrintable(valueError));
        QString valueAgain;
        QVERIFY(calc.evaluateVoce(0, value, "return true", endlessValue, valueAgain, false, false));
        QCOMPARE(valueAgain, valueError);
        // Its eligibility still decides.
        QVERIFY(calc.fillTrattaByTestData(R"({"t_gis":0})"));
        // A remembered interruption of the quantity script must not decide the item: with t_gis 0
        // the eligibility script says no, and that answer counts.
        QVERIFY(!calc.evaluateVoce(0, value, "return t_gis", endlessValue, valueAgain, false, false));

        QVERIFY(calc.evaluateVoce(0, value, "return true", "return runsElig * 10 + runsValue", next, false, false));
        // 1 * 10 + 1: each endless script started exactly once. Reading both counters also shows
        // that an interruption, unlike a crash, keeps the globals.
        QCOMPARE(value, 11.0);
        QCOMPARE(log.matching("Interrupted").size(), 2); // each item logged once
    }

    void lateInterruptNeverHitsTheNextCall()
    {
        // Several calculators, each on its own thread, run scripts that end just around a
        // tiny limit; the call after each one, under a long limit, must never be interrupted.
        constexpr int threads = 4;
        constexpr int rounds = 60;
        std::atomic<int> badNext{0}, interrupted{0}, completed{0};
        QVector<QThread*> workers;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop goes on changing it while the threads start.
            // The calculator is created inside the lambda so that it is built and used on its own
            // thread.
            workers << QThread::create([&, t] {
                CalcComputo calc(nullptr);
                calc.fillTrattaByTestData("{}");
                for (int i = 0; i < rounds; ++i) {
                    calc.setScriptTimeLimit(3ms);
                    // The loops last 0 to 5 ms, on both sides of the 3 ms limit. Thread and round
                    // numbers in the closing comment make every text different; otherwise a script
                    // interrupted once would be answered from memory and not run again.
                    const QString busy = QStringLiteral("var end = Date.now() + %1; while (Date.now() < end) {}"
                                                        " return true; /* %2 %3 */")
                                             .arg(i % 6)
                                             .arg(t)
                                             .arg(i);
                    double value = 0;
                    QString error;
                    calc.evaluateVoce(0, value, busy, "return 1", error, false, false);
                    if (error.isEmpty())
                        ++completed;
                    else if (error.contains("Interrupted"))
                        ++interrupted;
                    // The long limit leaves a leftover interrupt from the call before as the only
                    // likely cause of an interruption here.
                    calc.setScriptTimeLimit(60s);
                    QString nextError;
                    const bool ok = calc.evaluateVoce(0, value, "return true", "return 2", nextError, false, false);
                    if (!ok || value != 2.0 || !nextError.isEmpty())
                        ++badNext;
                }
            });
            workers.last()->start();
        }
        for (QThread* w : std::as_const(workers)) {
            // Waits at most five minutes per thread, so a hung evaluation fails the test instead
            // of blocking the whole run.
            QVERIFY(w->wait(300000));
            delete w;
        }
        QCOMPARE(badNext.load(), 0);
        // Every one of the 240 rounds must end in one of the two ways. Any other error text is
        // counted nowhere and leaves the sum short.
        QCOMPARE(interrupted.load() + completed.load(), threads * rounds);
        QVERIFY(interrupted.load() > 0); // 5 ms busy loops against a 3 ms limit
    }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in this source file
// rather than in a header.
KV_TEST_GUILESS_MAIN(TestPriceEval)
#include "tst_priceeval.moc"
