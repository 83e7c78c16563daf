// The script objects as scripts see them, and the read-only statement that scripts from
// the price list may run on the work database.
#include <QJSEngine>
#include <QQmlEngine>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "jsobjects.h"
#include "kvtestmain.h"
#include "logcapture.h"
#include "scriptwatchdog.h"

namespace {

// Makes the object a global of the engine under the given name. Ownership has to be set before
// newQObject, which otherwise gives an object without a parent to the garbage collector; the tests
// pass objects that live on the stack, and the engine must not delete those.
QJSValue publish(QJSEngine& engine, const char* name, QObject* object)
{
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    const QJSValue wrapped = engine.newQObject(object);
    engine.globalObject().setProperty(QString::fromLatin1(name), wrapped);
    return wrapped;
}

// The marker text keeps a file that can't be opened apart from an empty one.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
}

} // namespace

// The test functions share one SQLite file with three rows, while each builds its own engine and
// script objects. A test that changed table t would break the later ones, which count on three
// rows and on the NULLs in rows 2 and 3. m_dir is declared before m_db, so the folder is removed
// after the database handle is gone.
class TestScriptObjects : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    QSqlDatabase m_db;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("work.db"));
        // A named connection stays apart from the program's default one, and cleanupTestCase must
        // remove it under the same name.
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("scriptobjects"));
        m_db.setDatabaseName(m_path);
        QVERIFY(m_db.open());
        QSqlQuery q(m_db);
        QVERIFY(q.exec("create table t(id integer, name text, v real)"));
        QVERIFY(q.exec("insert into t values (1,'uno',1.5),(2,NULL,2.5),(3,'tre',NULL)"));
    }

    void cleanupTestCase()
    {
        m_db.close();
        // Qt wants no live handle on a connection when it is removed, so the member is replaced by
        // an empty handle first.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("scriptobjects"));
    }

    // Every row's script runs against a fresh, empty set s and map m, and joins what it saw into
    // one text.
    void setAndMapFromScript_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent key counts 0 and stays absent") << "[m.count(3), m.has(3)].join()" << "0,false";
        // Presence and count are separate: key 3 is stored with 0, so has() is true while count()
        // is 0, and the total is 4 + 0.
        QTest::newRow("key with value 0 is present")
            << "m.insert(1, 4); m.insert(3, 0); [m.has(3), m.count(3), m.total()].join()" << "true,0,4";
        // Three calls with one argument add 1 each, so count and total are both 3. The array is
        // built before insert(3, 5), which replaces the 3 instead of adding to it, so the last
        // value is 5 and not 8.
        QTest::newRow("one argument counts, two set")
            << "m.insert(3); m.insert(3); m.insert(3); var a = [m.count(3), m.total()];"
               " m.insert(3, 5); a.concat([m.count(3)]).join()"
            << "3,3,5";
        // e is read while the map is empty and stays 0; the second total is 2 + 3.
        QTest::newRow("total") << "var e = m.total(); m.insert(1, 2); m.insert(7, 3); [e, m.total()].join()"
                               << "0,5";
        QTest::newRow("clear map") << "m.insert(2); m.clear(); [m.has(2), m.total()].join()" << "false,0";
        QTest::newRow("set members once, cleared")
            << "s.insert(4); s.insert(4); var a = [s.has(4), s.has(5)]; s.clear(); a.concat([s.has(4)]).join()"
            << "true,false,false";
        QTest::newRow("negative members") << "s.insert(-7); m.insert(-1, -2); [s.has(-7), m.total()].join()"
                                          << "true,-2";
        // Counts and totals past int's range stop at its ends instead of wrapping.
        QTest::newRow("total past the largest int")
            << "m.insert(1, 2147483647); m.insert(2, 1); var a = [m.total()]; m.insert(2, -2147483648);"
               " m.insert(3, -2147483648); a.concat([m.total()]).join()"
            << "2147483647,-2147483648";
        // insert(5) would add 1 to a count already at the largest int, so the count must stay
        // where it is.
        QTest::newRow("count past the largest int") << "m.insert(5, 2147483647); m.insert(5); m.count(5)"
                                                    << "2147483647";
    }
    void setAndMapFromScript()
    {
        QFETCH(QString, script);
        QFETCH(QString, expected);
        QJSEngine engine;
        JsSet set;
        JsMap map;
        publish(engine, "s", &set);
        publish(engine, "m", &map);
        const QJSValue result = engine.evaluate(script);
        // A script exception comes back as an error value. Checking it first reports the script's
        // own message instead of a plain text mismatch.
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(result.toString(), expected);
    }

    void objectsSurviveTheEngine()
    {
        // C++ ownership: collecting garbage or deleting the engine leaves the objects alone.
        JsSet set;
        {
            // The inner block destroys the engine while the set is still in scope, so the check
            // after it reads an object that has outlived its wrapper.
            QJSEngine engine;
            publish(engine, "s", &set);
            // Setting s to null drops the script's reference, which leaves the wrapper free for
            // the collector on the next line.
            engine.evaluate(QStringLiteral("s.insert(9); s = null;"));
            engine.collectGarbage();
        }
        QVERIFY(set.has(9));
    }

    // The values 1, "uno" and 3.0 fill the question marks in the order they are added. Row 1 fails
    // on its name, and row 3 because its NULL v makes the comparison with 3.0 not true. Only row 2
    // is left, with its NULL name read as empty text: "2::true:2.5".
    void queryReadsRowsWithPositionalValues()
    {
        QJSEngine engine;
        JsQuery query(QStringLiteral("query1"), &m_db);
        publish(engine, "q", &query);
        // The first next() comes before any prepare and must give false. The reads after the loop
        // find no current row, so they give 0, empty text and true for isNull.
        const QJSValue result = engine.evaluate(QStringLiteral(R"(
            var out = [q.next()];
            out.push(q.prepare("select id, name, v from t where id >= ? and (name is null or name <> ?) and v < ?"
                               + " order by id"));
            q.addInt(1); q.addStr("uno"); q.addDbl(3.0);
            out.push(q.exec());
            while (q.next())
                out.push(q.getInt(0) + ":" + q.getStr(1) + ":" + q.isNull(1) + ":" + q.getDbl(2));
            out.push(q.getInt(0), q.getStr(5), q.isNull(9));
            out.join("|");
        )"));
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        // Before exec: no row; after the last row: invalid values.
        QCOMPARE(result.toString(), QStringLiteral("false|true|true|2::true:2.5|0||true"));
    }

    // Two texts are prepared in turn, three times each, and only two compilations may result, so a
    // statement is found again by its text. The values must still be new on each run: 0 + 10, 1 +
    // 10 and 2 + 10 give 10, 11 and 12.
    void queryKeepsOneStatementPerText()
    {
        LogCapture log;
        JsQuery query(QStringLiteral("query1"), &m_db);
        const QString sum = QStringLiteral("select ? + ?");
        QString out;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(query.prepare(sum));
            query.addInt(i);
            query.addInt(10);
            QVERIFY(query.exec() && query.next());
            out += QString::number(query.getInt(0)) + ' ';
            QVERIFY(query.prepare(QStringLiteral("select name from t where id = ?")));
            query.addInt(1);
            QVERIFY(query.exec() && query.next());
            out += query.getStr(0) + ' ';
        }
        QCOMPARE(out, QStringLiteral("10 uno 11 uno 12 uno "));
        QCOMPARE(query.compiledStatements(), 2);
        // A kept statement does not run on the values of its last run: one value short is
        // refused as on a fresh statement.
        QVERIFY(query.prepare(sum));
        // Only one of the two values is added, although the earlier runs of this statement had
        // both.
        query.addInt(1);
        QVERIFY(!query.exec());
        QCOMPARE(log.matching(QStringLiteral("SQL Error on JsQuery::exec query1 : Parameter count mismatch")).size(), 1);
        QVERIFY(!query.next());
        // Texts made up per call do not pile up: past the bound the kept ones go.
        for (int i = 0; i < JsQuery::kMaxStatements; ++i)
            QVERIFY(query.prepare(QStringLiteral("select %1").arg(i)));
        QVERIFY(query.prepare(sum));
        // The counter is a running total, not the number of statements held: 2 from the first
        // part, one for each made-up text, and 1 because sum was dropped and had to be compiled
        // again.
        QCOMPARE(query.compiledStatements(), 2 + JsQuery::kMaxStatements + 1);
    }

    // A failed prepare logs one line, and the exec after it logs a second one under its own name.
    // Each line carries the query's name and the database's message but not the SQL text, which is
    // why "select" must not appear.
    void queryOnMissingTableLogsOnce()
    {
        LogCapture log;
        JsQuery query(QStringLiteral("query2"), &m_db);
        QVERIFY(!query.prepare(QStringLiteral("select * from no_such_table")));
        QStringList lines = log.matching(QStringLiteral("SQL Error on"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("SQL Error on JsQuery::prepare query2 : ")),
                 qPrintable(lines.first()));
        QVERIFY(lines.first().contains(QStringLiteral("no such table")));
        QVERIFY(!lines.first().contains(QStringLiteral("select")));
        QVERIFY(!query.exec());
        lines = log.matching(QStringLiteral("SQL Error on"));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.last().startsWith(QStringLiteral("SQL Error on JsQuery::exec query2 : ")));
        QVERIFY(!query.next());
    }

    void refusedStatementsLeaveTheFileAlone_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("delete") << "delete from t";
        QTest::newRow("update") << "update t set id=5";
        QTest::newRow("insert") << "insert into t values (9,'x',0)";
        QTest::newRow("drop") << "drop table t";
        QTest::newRow("attach") << "attach database ':memory:' as other";
        QTest::newRow("pragma") << "pragma user_version=7";
        QTest::newRow("pragma read") << "pragma table_info(t)";
        QTest::newRow("begin") << "begin";
        QTest::newRow("create temp table") << "create temp table x(a)";
        QTest::newRow("two statements") << "select 1; delete from t";
        QTest::newRow("cte writing") << "with c(x) as (select 1) delete from t where id in (select x from c)";
    }
    void refusedStatementsLeaveTheFileAlone()
    {
        QFETCH(QString, sql);
        // The whole file is compared byte by byte, which also shows changes a row count would
        // miss, such as user_version in the header.
        const QByteArray before = fileBytes(m_path);
        LogCapture log;
        JsQuery query(QStringLiteral("query1"), &m_db);
        QVERIFY(!query.prepare(sql));
        QVERIFY(!query.exec());
        // Only the prepare lines are counted, because the exec after a refused prepare is expected
        // to fail as well.
        QCOMPARE(log.matching(QStringLiteral("SQL Error on JsQuery::prepare query1 :")).size(), 1);
        QCOMPARE(fileBytes(m_path), before);
        QSqlQuery check(m_db);
        QVERIFY(check.exec(QStringLiteral("select count(*) from t")) && check.next());
        QCOMPARE(check.value(0).toInt(), 3);
        // The checker is gone afterwards: the program's own writes still work.
        QVERIFY(check.exec(QStringLiteral("create temp table own_scratch(a)")));
        QVERIFY(check.exec(QStringLiteral("drop table own_scratch")));
    }

    // The recursion has no end condition, and count(*) can't give its one row before the recursion
    // ends, so only the deadline can stop this statement. The limit is a point on the steady
    // clock, which changes of the system time don't move.
    void endlessStatementEndsAtTheDeadline()
    {
        LogCapture log;
        JsQuery query(QStringLiteral("query1"), &m_db);
        SqlDeadline deadline;
        deadline.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        query.setDeadline(deadline);
        QVERIFY(query.prepare(
            QStringLiteral("with recursive c(x) as (select 1 union all select x+1 from c) select count(*) from c")));
        QVERIFY(!query.exec());
        QCOMPARE(log.matching(QStringLiteral("SQL Error on JsQuery::exec query1 :")).size(), 1);
        // The connection is usable again at once.
        QSqlQuery check(m_db);
        QVERIFY(check.exec(QStringLiteral("select count(*) from t")) && check.next());
    }

    void watchdogEndsScriptAndItsStatement()
    {
        // The watchdog's flag reaches the statement: a script stuck in an endless query and
        // then in an endless loop is ended as a whole.
        QJSEngine engine;
        ScriptWatchdog dog(&engine);
        dog.setLimit(std::chrono::milliseconds(200));
        JsQuery query(QStringLiteral("query1"), &m_db);
        SqlDeadline deadline;
        // The deadline gets no time of its own here; the statement ends when the watchdog sets the
        // shared flag.
        deadline.interrupted = dog.interruptedFlag();
        query.setDeadline(deadline);
        const QJSValue q = publish(engine, "q", &query);
        // Evaluating this text only builds the function, so the endless part starts at f.call()
        // with the guard in place. ran is assigned without var and so becomes a global, which the
        // test can read after the function was cut off.
        QJSValue f = engine.evaluate(QStringLiteral(
            "(function() { q.prepare('with recursive c(x) as (select 1 union all select x+1 from c) "
            "select count(*) from c'); ran = q.exec(); while (true) {} })"));
        QVERIFY(f.isCallable());
        ScriptWatchdog::Reason fired = ScriptWatchdog::Reason::None;
        {
            // The limit applies to the span covered by this guard, and release() tells why the
            // call ended, or None.
            ScriptWatchdog::Call call(dog);
            f.call();
            fired = call.release();
        }
        QVERIFY(fired == ScriptWatchdog::Reason::Time);
        QCOMPARE(engine.globalObject().property(QStringLiteral("ran")).toBool(), false);
        // Nothing of the interruption is left for the next call.
        QVERIFY(!engine.isInterrupted());
        // The same watchdog and engine serve a second, short call, which must neither be cut off
        // nor inherit the earlier reason.
        ScriptWatchdog::Call call(dog);
        QCOMPARE(engine.evaluate(QStringLiteral("6 * 7")).toInt(), 42);
        QVERIFY(call.release() == ScriptWatchdog::Reason::None);
    }
};

KV_TEST_GUILESS_MAIN(TestScriptObjects)
#include "tst_scriptobjects.moc"
