// Statements stepped on the SQLite handle: typed binds store what they were given, and a
// failure keeps SQLite's own code.
#include <QtTest>

#include "kvtestmain.h"
#include "sqlitehandle.h"

namespace {

// A private in-memory database that lives as long as the object. Declare it before the queries
// that use it: locals are destroyed in reverse order, and sqlite3_close() refuses a connection
// that still has unfinalized statements.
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
        // Such a character takes two UTF-16 units but four bytes in UTF-8, so a length counted in
        // the wrong unit would cut the text.
        QTest::newRow("outside the BMP") << QString::fromUtf8("tubo \xF0\x9F\x98\x80 rosso");
        QTest::newRow("empty") << QStringLiteral("");
        // Null and empty compare equal as QString. Only the typeof() column of the read shows
        // which one was stored.
        QTest::newRow("null") << QString();
    }
    void typedBindsStoreWhatTheyWereGiven()
    {
        QFETCH(QString, text);
        MemoryDb m;
        QVERIFY(m.exec("create table t(a, b, c)"));
        // One statement writes both rows, so exec() has to leave it ready for new binds and
        // another run.
        SqliteQuery insert(m.db, "insert into t values(?,?,?)");
        QVERIFY(insert.isValid());
        // A longer text first: the placeholder's buffer then holds the shorter one alone.
        insert.bindText(0, QString(300, QLatin1Char('x')));
        insert.bindInt64(1, 1);
        insert.bindNull(2);
        QVERIFY(insert.exec());
        // The argument is gone before the step: the bind keeps its own copy.
        insert.bindText(0, QString(text));
        // 5000000000 is above 2147483647, the largest 32-bit value, so a bind through int would
        // change it.
        insert.bindInt64(1, Q_INT64_C(5000000000));
        // The length is given because the data starts with a zero byte, at which a C string would
        // end.
        insert.bindBlob(2, QByteArray("\0\1\2", 3));
        QVERIFY(insert.exec());

        // The rowid order is the order of insertion: first the long text, then the row under test.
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

    // The typed reads give what the QVariant conversions give, for every storage class;
    // where that conversion is undefined (a real beyond the range, an infinity) the nearest
    // limit.
    void typedReadsGiveWhatTheVariantGives_data()
    {
        QTest::addColumn<QString>("literal");
        QTest::addColumn<bool>("asTheVariant");
        QTest::addColumn<qint64>("expected"); // when not as the variant
        // Adds a row whose expected value is taken from the QVariant at run time. The 0 only fills
        // the column.
        const auto same = [](const char* name, const char* literal) {
            QTest::newRow(name) << QString::fromLatin1(literal) << true << qint64(0);
        };
        same("integer", "7");
        same("negative integer", "-3");
        same("integer beyond int", "5000000000");
        // QVariant rounds 2.5 to 3, while SQLite's own integer read would cut it to 2.
        same("real, half up", "2.5");
        same("real, half down", "-2.5");
        same("real below half", "2.4999");
        same("real near the limit", "-9.2e18");
        same("numeric text", "'12'");
        same("text with blanks", "' 12 '");
        // QVariant turns this text into 0, since it is not a whole number. SQLite's own conversion
        // would take the leading 12.
        same("text of a real", "'12.5'");
        same("other text", "'abc'");
        same("empty text", "''");
        same("blob of digits", "x'3432'");
        same("null", "NULL");
        const qint64 most = std::numeric_limits<qint64>::max(), least = std::numeric_limits<qint64>::min();
        QTest::newRow("huge real") << QStringLiteral("1e300") << false << most;
        QTest::newRow("huge negative real") << QStringLiteral("-1e300") << false << least;
        // 9e999 is too large for a double, and SQLite reads it as infinity.
        QTest::newRow("infinity") << QStringLiteral("9e999") << false << most;
        QTest::newRow("negative infinity") << QStringLiteral("-9e999") << false << least;
    }
    void typedReadsGiveWhatTheVariantGives()
    {
        QFETCH(QString, literal);
        QFETCH(bool, asTheVariant);
        QFETCH(qint64, expected);
        MemoryDb m;
        // The literal is pasted in, not bound, so that SQLite itself gives the value its storage
        // class.
        SqliteQuery read(m.db, QStringLiteral("select %1").arg(literal).toUtf8().constData());
        QVERIFY(read.isValid() && read.exec());
        QCOMPARE(read.int64Value(0), qint64(0)); // before the first row
        QVERIFY(read.next());
        if (asTheVariant) {
            QCOMPARE(read.int64Value(0), read.value(0).toLongLong());
            QCOMPARE(read.intValue(0), read.value(0).toInt());
        } else {
            QCOMPARE(read.int64Value(0), expected);
            // The int read narrows the 64-bit result and does not stop at the int limits: the
            // largest qint64 becomes -1, the smallest 0.
            QCOMPARE(read.intValue(0), int(expected));
        }
    }

    void failureKeepsSqliteCode()
    {
        MemoryDb m;
        QVERIFY(m.exec("create table u(code text unique not null)"));
        SqliteQuery insert(m.db, "insert into u values(?)");
        insert.bindText(0, QStringLiteral("A"));
        QVERIFY(insert.exec());
        QCOMPARE(insert.lastErrorCode(), SQLITE_OK);
        // The bound "A" is still in place after the first run, so running again inserts the same
        // value twice.
        QVERIFY(!insert.exec());
        // This is the extended code. The primary code, SQLITE_CONSTRAINT, would be the same here
        // and for the null below.
        QCOMPARE(insert.lastErrorCode(), SQLITE_CONSTRAINT_UNIQUE);
        QVERIFY(insert.lastError().contains("UNIQUE"));
        insert.bindNull(0);
        QVERIFY(!insert.exec());
        QCOMPARE(insert.lastErrorCode(), SQLITE_CONSTRAINT_NOTNULL);
        insert.bindText(0, QStringLiteral("B"));
        QVERIFY(insert.exec());
        // A success wipes the code and the text of the failure before it, so both always speak of
        // the last run.
        QCOMPARE(insert.lastErrorCode(), SQLITE_OK);
        QVERIFY(insert.lastError().isEmpty());
    }
};

KV_TEST_MAIN(TestSqliteHandle)

#include "tst_sqlitehandle.moc"
