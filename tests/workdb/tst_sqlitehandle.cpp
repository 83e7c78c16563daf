// Statements stepped on the SQLite handle: typed binds store what they were given, and a
// failure keeps SQLite's own code.
#include <QtTest>

#include "kvtestmain.h"
#include "sqlitehandle.h"

namespace {

struct MemoryDb
{
    MemoryDb() { sqlite3_open(":memory:", &db); }
    ~MemoryDb() { sqlite3_close(db); }
    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    sqlite3* db = nullptr;
};

} // namespace

class TestSqliteHandle : public QObject
{
    Q_OBJECT

private slots:
    void typedBindsStoreWhatTheyWereGiven_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << QStringLiteral("N000123");
        QTest::newRow("accented") << QStringLiteral("Forlì-Cesena, già è");
        QTest::newRow("outside the BMP") << QString::fromUtf8("tubo \xF0\x9F\x98\x80 rosso");
        QTest::newRow("empty") << QStringLiteral("");
        QTest::newRow("null") << QString();
    }
    void typedBindsStoreWhatTheyWereGiven()
    {
        QFETCH(QString, text);
        MemoryDb m;
        QVERIFY(m.exec("create table t(a, b, c)"));
        SqliteQuery insert(m.db, "insert into t values(?,?,?)");
        QVERIFY(insert.isValid());
        // A longer text first: the placeholder's buffer then holds the shorter one alone.
        insert.bindText(0, QString(300, QLatin1Char('x')));
        insert.bindInt64(1, 1);
        insert.bindNull(2);
        QVERIFY(insert.exec());
        // The argument is gone before the step: the bind keeps its own copy.
        insert.bindText(0, QString(text));
        insert.bindInt64(1, Q_INT64_C(5000000000));
        insert.bindBlob(2, QByteArray("\0\1\2", 3));
        QVERIFY(insert.exec());

        SqliteQuery read(m.db, "select a, typeof(a), b, c from t order by rowid");
        QVERIFY(read.exec() && read.next());
        QCOMPARE(read.value(0).toString(), QString(300, QLatin1Char('x')));
        QVERIFY(read.value(3).isNull());
        QVERIFY(read.next());
        QCOMPARE(read.value(1).toString(), text.isNull() ? QStringLiteral("null") : QStringLiteral("text"));
        QCOMPARE(read.value(0).toString(), text);
        QCOMPARE(read.value(2).toLongLong(), Q_INT64_C(5000000000));
        QCOMPARE(read.value(3).toByteArray(), QByteArray("\0\1\2", 3));
    }

    void failureKeepsSqliteCode()
    {
        MemoryDb m;
        QVERIFY(m.exec("create table u(code text unique not null)"));
        SqliteQuery insert(m.db, "insert into u values(?)");
        insert.bindText(0, QStringLiteral("A"));
        QVERIFY(insert.exec());
        QCOMPARE(insert.lastErrorCode(), SQLITE_OK);
        QVERIFY(!insert.exec());
        QCOMPARE(insert.lastErrorCode(), SQLITE_CONSTRAINT_UNIQUE);
        QVERIFY(insert.lastError().contains("UNIQUE"));
        insert.bindNull(0);
        QVERIFY(!insert.exec());
        QCOMPARE(insert.lastErrorCode(), SQLITE_CONSTRAINT_NOTNULL);
        insert.bindText(0, QStringLiteral("B"));
        QVERIFY(insert.exec());
        QCOMPARE(insert.lastErrorCode(), SQLITE_OK);
        QVERIFY(insert.lastError().isEmpty());
    }
};

KV_TEST_MAIN(TestSqliteHandle)

#include "tst_sqlitehandle.moc"
