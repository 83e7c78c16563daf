// Hostile price-item scripts on every path that runs them (eligibility and quantity of the
// bill rows, the CME group value, the editor's test run): a body that closes its wrapper,
// thrown values that are no errors, runaway memory, builtins that run for ever or crash the
// script engine, and one that piles data up in globals each end as a failure of that item
// within its limit, the program goes on, the item is named in the export's outcome and the
// bill's other items are priced as if it had not been there.
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include "calccomputo.h"
#include "scriptwatchdog.h"
#include "cmeengine.h"
#include "kvtestmain.h"
#include "logcapture.h"
#include "pricingfixture.h"
#include "xlsxreadback.h"

#include <sys/resource.h>

using xlsxcheck::base;
using xlsxcheck::cell;

namespace {

// The bounds the tests run under (the settings), small so that runaways end fast.
constexpr int kMemoryMb = 64;
constexpr qint64 kLimitMs = 1000;
// What the slowest machine adds to a stopped call, in processor time.
constexpr qint64 kMarginMs = 15000;
// A builtin that cannot be interrupted is stopped by its time or its memory, whichever the
// machine reaches first.
const char* const kEitherLimit = "(tempo massimo di 1 s superato|memoria massima di 64 MB superata)";

const QString kSound = QStringLiteral("return 2;");

// Processor time of this process and of the script workers it has ended, in milliseconds:
// what the scripts took, whatever else the machine runs beside them.
qint64 processorMs()
{
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const auto ms = [](const timeval& t) { return qint64(t.tv_sec) * 1000 + t.tv_usec / 1000; };
    return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

// Three routes without cables: three pairs.
void bill(PricingFixture& f)
{
    for (int i = 0; i < 3; ++i) {
        const QString r = QStringLiteral("R%1").arg(i);
        f.addRoute(r, QStringLiteral("%1 0, %1 10").arg(i * 20));
        f.addInfra(r + "_I", r, 0, 100);
    }
}

void item(PricingFixture& f, const QString& code, const QString& elig, const QString& value)
{
    f.run("insert into computo_voci(code_lotto,code,descrizione,uom,prezzo_cent,jsElig,jsValue) "
          "values('L1',?,?,'m',100,?,?)",
          {code, "Voce " + code, elig, value});
}

} // namespace

class TestHostileScripts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QSettings().setValue("pricing/script_memory_mb", kMemoryMb);
        QSettings().setValue("pricing/script_time_ms", kLimitMs);
    }

    void hostileScriptFailsItsItemOnly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("error"); // part of the item's error; empty: none
        const std::pair<const char*, const char*> cases[] = {
            {"sound", "return 2;"},
            {"escape", "return 1;}); while(true){}; (function(){"},
            {"escape by comma", "return 1}, function(){ while(true){}"},
            {"thrown number", "throw 7"},
            {"thrown text", "throw 'nope';"},
            {"thrown object that never converts", "throw {toString: function() { while (true) {} }}"},
            {"returned object that never converts", "return {valueOf: function() { while (true) {} }}"},
            {"doubling text", "var s = 'x'; while (true) { s = s + s; s.charCodeAt(0); }"},
            {"one huge repeat", "return 'x'.repeat(Math.pow(2, 30)).length;"},
            {"one huge fill", "return new Array(Math.pow(2, 30)).fill(1).length;"},
            {"one huge buffer", "return new Float64Array(Math.pow(2, 28)).length;"},
            {"sparse array as text", "return JSON.stringify({a: [new Array(Math.pow(2, 27))]}).length;"},
            {"RegExp bomb", "return new RegExp('('.repeat(50000) + 'a' + ')'.repeat(50000)).test('a') ? 2 : 2;"},
            {"sort of a million numbers",
             "var a = []; for (var i = 0; i < 1000000; ++i) a.push(i * 7919 % 1000003); a.sort(); return a.length;"},
        };
        const std::pair<const char*, const char*> errors[] = {
            {"sound", ""},
            {"escape", "line: 1 error: SyntaxError: the script is not the body of one function"},
            {"escape by comma", "line: 1 error: SyntaxError: the script is not the body of one function"},
            {"thrown number", "line: 1 error: 7"},
            {"thrown text", "line: 1 error: nope"},
            {"thrown object that never converts", "error: Interrupted: the script ran longer than the limit"},
            {"returned object that never converts", "error: Interrupted: the script ran longer than the limit"},
            // Memory or time, whichever comes first on a loaded machine (see runawayLoop...).
            {"doubling text", "error: Interrupted: the script "},
            {"one huge repeat", "line: 1 error: Interrupted: the script used more memory than the limit of 64 MB"},
            {"one huge fill", "line: 1 error: Interrupted: the script used more memory than the limit of 64 MB"},
            {"one huge buffer", "line: 1 error: Interrupted: the script used more memory than the limit of 64 MB"},
            {"sparse array as text", "line: 1 error: Interrupted: the script used more memory than the limit of 64 MB"},
            // The worker's engine crashes (out of stack); a fresh one takes over.
            {"RegExp bomb", "line: ? error: Stopped: the script engine ended"},
            {"sort of a million numbers", "line: ? error: Interrupted: the script "},
        };
        for (const char* path : {"eligibility", "quantity", "cme", "test run"}) {
            for (int i = 0; i < int(std::size(cases)); ++i) {
                // An eligibility answer is never converted to a number.
                if (QByteArray(cases[i].first) == "returned object that never converts" && QByteArray(path) == "eligibility")
                    continue;
                QTest::addRow("%s: %s", path, cases[i].first)
                    << QString::fromLatin1(path) << QString::fromUtf8(cases[i].second) << QString::fromUtf8(errors[i].second);
            }
        }
    }
    void hostileScriptFailsItsItemOnly()
    {
        QFETCH(QString, path);
        QFETCH(QString, script);
        QFETCH(QString, error);
        const bool sound = error.isEmpty();
        PricingFixture f;
        QVERIFY(f.ok);
        LogCapture log;
        const qint64 processorBefore = processorMs();
        QString itemError;
        if (path == "test run") {
            const QVariantMap outcome = f.model->executeComputoTest("{}", "return true;", script);
            QCOMPARE(outcome.value("status").toBool(), sound);
            QCOMPARE(outcome.value("value").toDouble(), sound ? 2.0 : 0.0);
            itemError = outcome.value("error").toString();
        } else if (path == "cme") {
            f.run("insert into computo_lotti(code,intervento,lotto,descrizione,formato) values('L1','1','1','L',1)");
            f.model->setMetadata("lotto", "L1");
            item(f, "H", QString(), script);
            item(f, "S", QString(), kSound);
            QTemporaryDir dir;
            QCOMPARE(f.model->exportCme(base(dir)), sound ? QString() : QStringLiteral("SCRIPT:H"));
            const QJsonObject s = xlsxcheck::firstSheet(base(dir) + "_cme.xlsx");
            QCOMPARE(cell(s, "E3"), sound ? QStringLiteral("number:2") : QStringLiteral("blank:"));
            QCOMPARE(cell(s, "E4"), QStringLiteral("number:2"));
            QCOMPARE(cell(s, "F4"), QStringLiteral("number:2"));
            itemError = log.matching("Error on jsElig line:").value(0);
        } else {
            bill(f);
            const bool elig = path == "eligibility";
            item(f, "H", elig ? script : QStringLiteral("return true;"), elig ? QStringLiteral("return 2;") : script);
            item(f, "S", "return true;", kSound);
            QTemporaryDir dir;
            QCOMPARE(f.model->exportDataComputoTotale(base(dir), 1), sound ? QString() : QStringLiteral("SCRIPT:H"));
            const QJsonObject s = xlsxcheck::firstSheet(base(dir) + "_computo_tot.xlsx");
            // A failing eligibility leaves the item blank; a failing quantity keeps its
            // pairs eligible with nothing added.
            QCOMPARE(cell(s, "D3"), sound ? QStringLiteral("number:6") : elig ? QStringLiteral("blank:")
                                                                                : QStringLiteral("number:0"));
            QCOMPARE(cell(s, "D4"), QStringLiteral("number:6"));
            QCOMPARE(cell(s, "G4"), QStringLiteral("number:3"));
            itemError = log.matching(elig ? "Error on jsElig line:" : "Error on jsValue line:").value(0);
        }
        // Every worker of the run has ended by now, so its time is counted.
        const qint64 processor = processorMs() - processorBefore;
        QVERIFY2(processor < kLimitMs + kMarginMs, qPrintable(QString::number(processor)));
        if (sound)
            QVERIFY2(itemError.isEmpty(), qPrintable(itemError));
        else
            QVERIFY2(itemError.contains(error), qPrintable(itemError));
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    // One hostile item among sound ones in a bill written through the export dispatcher, as
    // the export page writes it: the program goes on, the hostile item is named in the
    // outcome with the pairs it failed and why (its limit where one stopped it), and the
    // other items are priced right: with the builtins as they were, the globals that scripts
    // made kept from item to item.
    void hostileItemIsNamedAndTheBillPricedRight_data()
    {
        QTest::addColumn<QString>("script");  // the hostile item's quantity script
        QTest::addColumn<QString>("outcome"); // the item's line in the outcome (a pattern); empty: none
        QTest::addColumn<int>("carried");     // what the item left in a global for the next item
        QTest::newRow("RegExp bomb") << "return new RegExp('('.repeat(50000) + 'a' + ')'.repeat(50000)).test('a');"
                                     << "H: 3 coppie su 3 non valutate: il valutatore degli script si è arrestato"
                                     << 0;
        QTest::newRow("nested quantifier")
            << "return /^(([a-z])+.)+[A-Z]([a-z])+$/.test('a'.repeat(16 * 1024 * 1024)) ? 1 : 2;"
            << QStringLiteral("H: 3 coppie su 3 non valutate: %1$").arg(kEitherLimit) << 0;
        QTest::newRow("split of 16 Mi characters") << "return 'x'.repeat(16 * 1024 * 1024).split('').length;"
                                                    << QStringLiteral("H: 3 coppie su 3 non valutate: %1$").arg(kEitherLimit)
                                                    << 0;
        QTest::newRow("match of 16 Mi characters") << "return 'x'.repeat(16 * 1024 * 1024).match(/x/g).length;"
                                                    << QStringLiteral("H: 3 coppie su 3 non valutate: %1$").arg(kEitherLimit)
                                                    << 0;
        QTest::newRow("sort of a million numbers")
            << "var a = []; for (var i = 0; i < 1000000; ++i) a.push(i * 7919 % 1000003); a.sort(); return a[0];"
            << QStringLiteral("H: 3 coppie su 3 non valutate: %1$").arg(kEitherLimit) << 0;
        QTest::newRow("function declared beside a refused body")
            << "return 1;}); function parseInt() { return 1000; } (function() {"
            << "H: 3 coppie su 3 non valutate: Error on jsValue line: 1 error: SyntaxError: the script is not the body of "
               "one function$"
            << 0;
        QTest::newRow("throws on some pairs")
            << "carried = 4; if (t_lung > 2) throw new RangeError('troppo lunga'); return t_lung;"
            << "H: 2 coppie su 3 non valutate: Error on jsValue line: 1 error: RangeError: troppo lunga$" << 4;
        QTest::newRow("builtins replaced")
            << "carried = 5; Math.round = function () { return 1000; }; parseInt = function () { return 500; };"
               " Array.prototype.sort = function () { return [100]; }; Object.prototype.x = 1; return 1;"
            << QString() << 5;
        QTest::newRow("thrown value without a line") << "var a = 1;\nif (a) throw 'no';"
                                                      << "H: 3 coppie su 3 non valutate: Error on jsValue line: 2 error: no$"
                                                      << 0;
    }
    void hostileItemIsNamedAndTheBillPricedRight()
    {
        QFETCH(QString, script);
        QFETCH(QString, outcome);
        QFETCH(int, carried);
        PricingFixture f;
        QVERIFY(f.ok);
        // Three routes of 1, 2.5 and 4 metres without cables: three pairs.
        const int lengths[] = {100, 250, 400};
        for (int i = 0; i < 3; ++i) {
            const QString r = QStringLiteral("R%1").arg(i);
            f.addRoute(r, QStringLiteral("%1 0, %1 10").arg(i * 20));
            f.addInfra(r + "_I", r, 0, lengths[i]);
        }
        item(f, "H", "return true;", script);
        // 2 + 6 + 10 rounded, 7 and the smallest of three on each of the three pairs: 42.
        item(f, "S", "return true;", "return Math.round(t_lung * 2.4) + parseInt('7') + [3, 1, 2].sort()[0]"
                                     " + (typeof ({}).x == 'undefined' ? 0 : 100);");
        item(f, "T", "return true;", "return typeof carried == 'number' ? carried : 0;");
        QTemporaryDir dir;
        LogCapture log;
        const QString result = f.model->exportData(5, 1, dir.path(), false, 3857, "x");
        QCOMPARE(result, outcome.isEmpty() ? QString() : QStringLiteral("SCRIPT:H"));
        if (!outcome.isEmpty()) {
            const QString detail = f.model->lastExportError();
            QVERIFY2(detail.startsWith("x_computo_tot.xlsx:\n"), qPrintable(detail));
            QVERIFY2(QRegularExpression(outcome).match(detail.section('\n', 1, 1)).hasMatch(), qPrintable(detail));
            QCOMPARE(detail.count('\n'), 1); // only the hostile item
        }
        const QJsonObject s = xlsxcheck::firstSheet(dir.filePath("x_computo_tot.xlsx"));
        QCOMPARE(cell(s, "A4"), QStringLiteral("string:S"));
        QCOMPARE(cell(s, "D4"), QStringLiteral("number:42"));
        QCOMPARE(cell(s, "G4"), QStringLiteral("number:3"));
        QCOMPARE(cell(s, "D5"), QStringLiteral("number:%1").arg(3 * carried));
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    void runawayLoopStopsAtTheMemoryBound()
    {
        // With time to spare, a doubling loop is stopped by its size, far below what it
        // would reach (gigabytes within seconds).
        CalcComputo calc(nullptr);
        calc.setScriptTimeLimit(std::chrono::minutes(2));
        QVERIFY(calc.fillTrattaByTestData("{}"));
        LogCapture log;
        const std::int64_t before = ScriptWatchdog::residentBytes();
        double value = -1;
        QString error;
        QVERIFY(calc.evaluateVoce(0, value, "return true;",
                                  "var s = 'x';\nwhile (true) { s = s + s; s.charCodeAt(0); }", error, false, false));
        QVERIFY2(error.startsWith("Error on jsValue line: ? error: Interrupted: the script used more memory than the "
                                  "limit of 64 MB"),
                 qPrintable(error));
        QCOMPARE(value, 0.0);
        // It grew in the script worker: the program's own size is untouched.
        QVERIFY2(ScriptWatchdog::residentBytes() - before < kMemoryMb * std::int64_t(1024 * 1024),
                 qPrintable(QString::number(ScriptWatchdog::residentBytes() - before)));
        // The engine goes on.
        QString next;
        QVERIFY(calc.evaluateVoce(0, value, "return true;", "return t_lung;", next, false, false));
        QCOMPARE(value, 200.0);
    }

    void globalsPilingUpAreStoppedAndDropped()
    {
        // The bill rows keep what a script sets in a global from row to row; one that keeps
        // adding to it is stopped at the bound, its engine replaced, and the bill goes on.
        CalcComputo calc(nullptr);
        QVERIFY(calc.fillTrattaByTestData("{}"));
        const QString piling = QStringLiteral("pile = typeof pile == 'object' ? pile : [];\n"
                                              "pile.push('y'.repeat(2000000) + pile.length); return pile.length;");
        LogCapture log;
        double value = 0;
        QString error;
        int rows = 0;
        for (; rows < 100 && error.isEmpty(); ++rows)
            QVERIFY(calc.evaluateVoce(0, value, "return true;", piling, error, false, false));
        QVERIFY2(error.startsWith("Error on jsValue line: ? error: Interrupted: the script used more memory than "
                                  "the limit of 64 MB"),
                 qPrintable(error));
        QVERIFY2(rows > 5 && rows < 30, qPrintable(QString::number(rows))); // 4 MB a row
        QCOMPARE(value, 0.0);
        QVERIFY(calc.isStopped("return true;", piling));
        QCOMPARE(calc.scriptEngines(), 2);
        // Not run again; the other items go on, on an engine without the pile.
        QString again;
        QVERIFY(calc.evaluateVoce(0, value, "return true;", piling, again, false, false));
        QCOMPARE(again, error);
        QString next;
        QVERIFY(calc.evaluateVoce(0, value, "return typeof pile == 'undefined';", "return t_lung;", next, false, false));
        QCOMPARE(value, 200.0);
        QVERIFY2(next.isEmpty(), qPrintable(next));
        QCOMPARE(log.matching("used more memory").size(), 1);
    }

    void cmeGlobalsDoNotReachTheNextPair()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        DbLocker locker(f.model.get());
        CmeEngine engine(f.model->getDb(), f.model.get());
        const QString counting = QStringLiteral("seen = (typeof seen == 'number' ? seen : 0) + 1;"
                                                " Math = null; sql1 = null; return seen;");
        for (int pair = 0; pair < 3; ++pair) {
            bool failed = true;
            QCOMPARE(engine.evalVoce("P", "S", counting, &failed), 1.0);
            QVERIFY(!failed);
        }
        bool failed = true;
        QCOMPARE(engine.evalVoce("P", "S", "return Math.max(1, 3) + (typeof sql1.prepare == 'function' ? 1 : 0);",
                                 &failed),
                 4.0);
        QVERIFY(!failed);
    }
};

KV_TEST_GUILESS_MAIN(TestHostileScripts)
#include "tst_hostilescripts.moc"
