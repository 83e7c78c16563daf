/*
 * Checks the table model that feeds the grids: sorting, appended rows, loading from SQL, column
 * definitions, highlighting and the text of a row. A test defines columns, loads rows from a list,
 * a record or a query, and reads the cells back in display order through data(). The query tests
 * give the model a TestDb, an in-memory connection that counts the lock calls, and one gives it a
 * real EdiModel. The SQL function lockprobe() lets a statement report, while it runs, whether the
 * lock is held.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>

#include <sqlite3.h>

#include "edimodel.h"
#include "tablemodel.h"

using vyk::TableColumn;
using vyk::TableModel;

namespace {

// The driver's handle is a QVariant that holds a sqlite3 pointer, so constData() points to that
// pointer and has to be dereferenced. The driver keeps ownership: do not close the result, and use
// it only while the connection is open.
sqlite3* handleOf(QSqlDatabase& db)
{
    return *static_cast<sqlite3* const*>(db.driver()->handle().constData());
}

// lockprobe() answers 1 while the flag it is given is set: lets SQL observe the lock.
void lockProbe(sqlite3_context* ctx, int, sqlite3_value**)
{
    // The user data is the address given at registration, so that std::function must live as long
    // as SQL can call lockprobe().
    auto* probe = static_cast<std::function<bool()>*>(sqlite3_user_data(ctx));
    sqlite3_result_int(ctx, (*probe)() ? 1 : 0);
}

// A private SQLite connection that records how the model takes its lock.
class TestDb : public vyk::TableDatabase
{
public:
    TestDb()
    {
        // Qt keeps connections in one list by name, and adding a name again replaces the older
        // connection. The counter gives each object a name of its own.
        static int serial = 0;
        m_name = QStringLiteral("tablemodel_%1").arg(++serial);
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(QStringLiteral(":memory:"));
        m_db.open();
        sqlite3_create_function(handleOf(m_db), "lockprobe", 0, SQLITE_UTF8, &m_probe, lockProbe,
                                nullptr, nullptr);
        exec("create table t (s text, d double, i integer, dt text, ts text)");
    }
    ~TestDb() override
    {
        // The order matters: close, let go of the last QSqlDatabase copy, then remove the name. Qt
        // warns that the connection is still in use if a copy is alive at removal.
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase* getDb() override { return &m_db; }
    // Nothing blocks here: the lock is a flag with two counters, so a test can see both an
    // unbalanced pair and a lock held at the wrong time.
    void lockForQuery() override { ++locks; held = true; }
    void unlockForQuery() override { ++unlocks; held = false; }

    bool exec(const QString& sql)
    {
        QSqlQuery q(m_db);
        return q.exec(sql);
    }
    // Gives -1 when the query fails, for instance because the table is gone, so a count of 2 also
    // proves that the table was not dropped.
    int count()
    {
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("select count(*) from t"));
        return q.next() ? q.value(0).toInt() : -1;
    }

    int locks = 0;
    int unlocks = 0;
    bool held = false;

private:
    QString m_name;
    QSqlDatabase m_db;
    // Reads the flag at the moment of the call. It is initialized before the constructor body,
    // which registers its address.
    std::function<bool()> m_probe = [this] { return held; };
};

// One column for defineColumns(). As the tests use it, sort is 0 for none, 1 for ascending and 2
// for descending.
struct Col
{
    QString role;
    int type;
    int sort;
};

void defineColumns(TableModel& m, const QVector<Col>& cols)
{
    m.clearColumnsDef();
    for (const Col& c : cols) {
        const int id = m.addColumnDef();
        // The true asks for defaults in what the map leaves out. With false, as in later calls,
        // the other properties keep their values.
        m.setColumnDef(id, true, {{"role", c.role}, {"dataType", c.type}, {"sort", c.sort}, {"title", c.role}});
    }
    m.endUpdateColumns();
}

// Reads one column from top to bottom as displayed. Nulls become "<null>", so they cannot be taken
// for empty strings.
QStringList column(const TableModel& m, int col)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) {
        const QVariant v = m.data(m.index(r, col), TableModel::DisplayRole);
        out << (v.isNull() ? QStringLiteral("<null>") : v.toString());
    }
    return out;
}

} // namespace

class TestTableModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void modelPassesItemModelTester()
    {
        TableModel m;
        // The tester follows the model's signals and fails the test when they do not fit the rows
        // and columns. That is why many steps below have no check of their own.
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        defineColumns(m, {{"a", TableColumn::Str, 1}, {"b", TableColumn::Dbl, 0}, {"c", TableColumn::Date, 0}});
        QVariantList rows;
        // i % 7 repeats the keys over the 20 rows, so the sort also meets ties.
        for (int i = 0; i < 20; ++i)
            rows << QVariantMap{{"a", QString::number(i % 7)}, {"b", i * 0.5}, {"c", "2024-01-02"}};
        m.addFromList(rows);
        QCOMPARE(m.rowCount(), 20);
        m.setColumnDef(0, false, {{"sort", 2}});
        m.endUpdateColumns();
        m.updateLayout();
        m.setHighlightRow(3);
        TestDb db;
        db.exec("insert into t values ('x', 1.5, 2, '2024-03-04', '2024-03-04 10:11:12')");
        m.setDbRef(&db);
        QVERIFY(m.addFromQuery("select s, d, dt from t", {}));
        // The query replaced the 20 listed rows instead of adding to them.
        QCOMPARE(m.rowCount(), 1);
        m.beginReset();
        m.addRecord({"p", 1.0, "2024-01-01"});
        m.endReset();
        // The row from the query is gone: a reset starts from an empty table.
        QCOMPARE(m.rowCount(), 1);
        // A cell has no children: the model is a flat table, and a valid parent must give 0.
        QCOMPARE(m.rowCount(m.index(0, 0)), 0);
    }

    void sortRules_data()
    {
        QTest::addColumn<int>("type1");
        QTest::addColumn<int>("sort1");
        QTest::addColumn<QVariantList>("keys1");
        QTest::addColumn<QVariantList>("keys2"); // second key: Int ascending
        QTest::addColumn<QList<int>>("expected"); // load positions in display order

        const QVariant null;
        // Row 2 is null and comes first, then "a" at 3. The rows 0, 1 and 4 tie as "b", and their
        // second keys 3, 1 and 2 put them in the order 1, 4, 0.
        QTest::newRow("str asc: nulls first, case ties go to next key")
            << int(TableColumn::Str) << 1 << QVariantList{"b", "B", null, "a", "b"}
            << QVariantList{3, 1, 0, 0, 2} << QList<int>{2, 3, 1, 4, 0};
        QTest::newRow("str desc: nulls last")
            << int(TableColumn::Str) << 2 << QVariantList{null, "a", "C", "b"}
            << QVariantList{0, 0, 0, 0} << QList<int>{2, 3, 1, 0};
        // 0.5 comes first. The other three lie within 2e-8 of each other and count as equal, so
        // the second keys 3, 1 and 2 decide: 1, 3, 0.
        QTest::newRow("dbl within tolerance is a tie")
            << int(TableColumn::Dbl) << 1 << QVariantList{1.0, 1.0 + 1e-8, 0.5, 1.0 - 1e-8}
            << QVariantList{3, 1, 0, 2} << QList<int>{2, 1, 3, 0};
        // A gap of 1e-6 is no longer a tie. The smaller value goes first although its second key
        // is the larger.
        QTest::newRow("dbl beyond tolerance orders")
            << int(TableColumn::Dbl) << 1 << QVariantList{1.0, 1.0 - 1e-6}
            << QVariantList{0, 1} << QList<int>{1, 0};
        QTest::newRow("int desc, nulls last")
            << int(TableColumn::Int) << 2 << QVariantList{1, null, 3, 2}
            << QVariantList{0, 0, 0, 0} << QList<int>{2, 3, 0, 1};
        // Both records of 2 May tie, and the second keys 5 and 4 put position 2 before position 0.
        QTest::newRow("date same day ties, ISO records")
            << int(TableColumn::Date) << 1 << QVariantList{"2024-05-02", "2024-05-01", "2024-05-02"}
            << QVariantList{5, 9, 4} << QList<int>{1, 2, 0};
        QTest::newRow("date-time asc")
            << int(TableColumn::DateTime) << 1
            << QVariantList{"2024-05-02T10:00:01", "2024-05-02T10:00:00", null}
            << QVariantList{0, 0, 0} << QList<int>{2, 1, 0};
    }

    void sortRules()
    {
        QFETCH(int, type1);
        QFETCH(int, sort1);
        QFETCH(QVariantList, keys1);
        QFETCH(QVariantList, keys2);
        QFETCH(QList<int>, expected);

        TableModel m;
        // The unsorted third column carries the load position, so reading it from top to bottom
        // gives the order the sort produced.
        defineColumns(m, {{"k1", type1, sort1}, {"k2", TableColumn::Int, 1}, {"pos", TableColumn::Int, 0}});
        QVariantList rows;
        for (int i = 0; i < keys1.size(); ++i) {
            QVariantMap row{{"k2", keys2.at(i)}, {"pos", i}};
            // A null key is left out of the map altogether, which the model has to read as null.
            if (!keys1.at(i).isNull())
                row.insert("k1", keys1.at(i));
            rows << row;
        }
        m.addFromList(rows);
        QList<int> got;
        for (int r = 0; r < m.rowCount(); ++r)
            got << m.data(m.index(r, 2), TableModel::DisplayRole).toInt();
        QCOMPARE(got, expected);
    }

    void sortKeepsLoadOrderOfFullTies()
    {
        TableModel m;
        defineColumns(m, {{"k", TableColumn::Str, 1}, {"pos", TableColumn::Int, 0}});
        QVariantList rows;
        // "x" and "X" are equal to the sort, so all 50 rows tie and only a stable sort keeps them
        // in order. With a handful of rows an unstable sort could pass by luck.
        for (int i = 0; i < 50; ++i)
            rows << QVariantMap{{"k", i % 2 ? "x" : "X"}, {"pos", i}};
        m.addFromList(rows);
        for (int r = 1; r < m.rowCount(); ++r)
            QVERIFY(m.data(m.index(r - 1, 1), 0).toInt() < m.data(m.index(r, 1), 0).toInt());
    }

    void removingSortKeysRestoresLoadOrder()
    {
        TableModel m;
        defineColumns(m, {{"k", TableColumn::Int, 2}});
        m.addFromList({QVariantMap{{"k", 1}}, QVariantMap{{"k", 2}}});
        QCOMPARE(column(m, 0), QStringList({"2", "1"}));
        // Only the sort changes. With no key left the rows return to 1, 2, so the sort must not
        // have lost the order of loading.
        m.setColumnDef(0, false, {{"sort", 0}});
        m.endUpdateColumns();
        QCOMPARE(column(m, 0), QStringList({"1", "2"}));
    }

    void rowsAppendedAfterSortAreShownAndAnnounced_data()
    {
        QTest::addColumn<bool>("asRecord");
        QTest::newRow("addFromList without reset") << false;
        QTest::newRow("addRecord") << true;
    }

    void rowsAppendedAfterSortAreShownAndAnnounced()
    {
        QFETCH(bool, asRecord);
        TableModel m;
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        defineColumns(m, {{"k", TableColumn::Int, 2}, {"name", TableColumn::Str, 0}});
        m.addFromList({QVariantMap{{"k", 1}, {"name", "a"}}, QVariantMap{{"k", 3}, {"name", "c"}}});
        QCOMPARE(column(m, 0), QStringList({"3", "1"}));

        // Created after the first load, so it records only the rows appended below.
        QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
        if (asRecord) {
            m.addRecord({2, "b"});
            m.addRecord({0, "z"});
        } else {
            // The false means no reset: the two sorted rows stay and the new ones go after them.
            m.addFromList({QVariantMap{{"k", 2}, {"name", "b"}}, QVariantMap{{"k", 0}, {"name", "z"}}}, false);
        }
        QCOMPARE(m.rowCount(), 4);
        int announced = 0;
        for (const QList<QVariant>& args : qAsConst(inserted)) {
            // Arguments 1 and 2 are the first and last new row. The sum accepts one signal for
            // both rows as well as one signal for each.
            QVERIFY(args.at(1).toInt() >= 2);
            announced += args.at(2).toInt() - args.at(1).toInt() + 1;
        }
        QCOMPARE(announced, 2);
        // The new rows follow the sorted ones in load order until the next sort.
        QCOMPARE(column(m, 0), QStringList({"3", "1", "2", "0"}));
        // The row number is the displayed one, also for rows added after the sort.
        QCOMPARE(m.getRowString(3), QString("{\"k\": 0, \"name\": \"z\"}"));
        // sortData() follows a call that marks the order as out of date. Sorting by k downwards
        // then gives 3, 2, 1, 0, which is c, b, a, z.
        m.dataNeedSort();
        m.sortData();
        QCOMPARE(column(m, 1), QStringList({"c", "b", "a", "z"}));
    }

    void queryRowsUseStoredFormats()
    {
        TestDb db;
        db.exec("insert into t values (null, 2.5, 7, '2024-03-04', '2024-03-04 10:11:12')");
        TableModel m;
        defineColumns(m, {{"s", TableColumn::Str, 0}, {"d", TableColumn::Dbl, 0}, {"i", TableColumn::Int, 0},
                          {"dt", TableColumn::Date, 0}, {"ts", TableColumn::DateTime, 0}, {"x", TableColumn::Str, 0}});
        m.setDbRef(&db);
        QVERIFY(m.addFromQuery("select s, d, i, dt, ts from t where i = ?", {7}));
        QCOMPARE(m.rowCount(), 1);
        QVERIFY(m.data(m.index(0, 0), 0).isNull());
        // The null still carries the column's type: it is a null string, not an invalid QVariant.
        QCOMPARE(m.data(m.index(0, 0), 0).type(), QVariant::String);
        QCOMPARE(m.data(m.index(0, 1), 0).toDouble(), 2.5);
        QCOMPARE(m.data(m.index(0, 2), 0).toInt(), 7);
        QCOMPARE(m.data(m.index(0, 3), 0).toDate(), QDate(2024, 3, 4));
        QCOMPARE(m.data(m.index(0, 4), 0).toDateTime(), QDateTime(QDate(2024, 3, 4), QTime(10, 11, 12)));
        QVERIFY(m.data(m.index(0, 5), 0).isNull()); // fewer query columns than model columns
        // One load takes the lock once and gives it back once.
        QCOMPARE(db.locks, 1);
        QCOMPARE(db.unlocks, 1);
    }

    void frontRecordsComeFirst()
    {
        TestDb db;
        db.exec("insert into t(s) values ('q1'), ('q2')");
        TableModel m;
        defineColumns(m, {{"s", TableColumn::Str, 0}});
        m.setDbRef(&db);
        // Front records are stored in the model and put before the rows of each later query,
        // outside the query's own order.
        m.setFrontRecords({QVariantMap{{"s", "front"}}});
        QVERIFY(m.addFromQuery("select s from t order by s", {}));
        QCOMPARE(column(m, 0), QStringList({"front", "q1", "q2"}));
        // An empty list takes them away again, which shows at the next load.
        m.setFrontRecords({});
        QVERIFY(m.addFromQuery("select s from t order by s", {}));
        QCOMPARE(column(m, 0), QStringList({"q1", "q2"}));
    }

    void queryRunsUnderTheLock()
    {
        TestDb db;
        TableModel m;
        defineColumns(m, {{"p", TableColumn::Int, 0}});
        m.setDbRef(&db);
        QVERIFY(m.addFromQuery("select lockprobe()", {}));
        // The function ran as part of the statement, so 1 means that the lock was already held
        // when the row was read.
        QCOMPARE(m.data(m.index(0, 0), 0).toInt(), 1);
        QVERIFY(!db.held);
    }

    void workDatabaseLockIsTakenForGrids()
    {
        EdiModel model("KVCOLL");
        QVERIFY(model.openDb());
        // Asks for the current thread, so a lock held by another thread would not pass for the
        // model's own.
        std::function<bool()> probe = [&model] { return model.lockHeldByCurrentThread(); };
        sqlite3_create_function(handleOf(*model.getDb()), "lockprobe", 0, SQLITE_UTF8, &probe, lockProbe,
                                nullptr, nullptr);
        TableModel m;
        defineColumns(m, {{"p", TableColumn::Int, 0}});
        m.setDbRef(&model);
        QVERIFY(m.addFromQuery("select lockprobe()", {}));
        QCOMPARE(m.data(m.index(0, 0), 0).toInt(), 1);
        QVERIFY(!model.lockHeldByCurrentThread());
        // Null callbacks remove the function, so the connection no longer keeps the address of the
        // local probe.
        sqlite3_create_function(handleOf(*model.getDb()), "lockprobe", 0, SQLITE_UTF8, nullptr, nullptr,
                                nullptr, nullptr);
        model.closeDb();
    }

    void failuresLeaveRowsUnchanged_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("syntax error") << "selec s from t";
        QTest::newRow("missing table") << "select s from nowhere";
        QTest::newRow("delete") << "delete from t";
        // The text does not begin with the word that writes, and neither does the next one, so
        // looking at its start is not enough to recognize a write.
        QTest::newRow("delete after comment") << "/* list */ DELETE FROM t";
        QTest::newRow("cte delete") << "WITH c AS (SELECT 1) DELETE FROM t";
        QTest::newRow("update") << "update t set s = 'x'";
        QTest::newRow("insert select") << "insert into t(s) select s from t";
        QTest::newRow("drop") << "drop table t";
        QTest::newRow("create") << "create table u(a)";
        QTest::newRow("attach") << "attach database ':memory:' as other";
        QTest::newRow("pragma") << "pragma writable_schema = 1";
        // The first statement alone would be accepted. The text is refused for what follows it.
        QTest::newRow("second statement") << "select s from t; delete from t";
    }

    void failuresLeaveRowsUnchanged()
    {
        QFETCH(QString, sql);
        TestDb db;
        db.exec("insert into t(s) values ('a'), ('b')");
        TableModel m;
        defineColumns(m, {{"s", TableColumn::Str, 0}});
        m.setDbRef(&db);
        QVERIFY(m.addFromQuery("select s from t order by s", {}));
        QVERIFY(!m.addFromQuery(sql, {}));
        QCOMPARE(column(m, 0), QStringList({"a", "b"}));
        QCOMPARE(db.count(), 2);
        // Two loads, two pairs: the refused query gives the lock back just like the successful
        // one.
        QCOMPARE(db.locks, 2);
        QCOMPARE(db.unlocks, 2);
        // The connection is usable for writing by its owner afterwards.
        QVERIFY(db.exec("insert into t(s) values ('c')"));
    }

    void errorAfterFetchingKeepsRowsReadSoFar()
    {
        TestDb db;
        db.exec("insert into t(i) values (1), (2), (3)");
        TableModel m;
        defineColumns(m, {{"i", TableColumn::Int, 0}});
        m.setDbRef(&db);
        // abs() of the smallest integer overflows at the third row only.
        QVERIFY(!m.addFromQuery(
            "select case when i = 3 then abs(-9223372036854775807 - 1) else i end from t", {}));
        // False does not mean unchanged here: the error came after two rows were read, and these
        // replace the old content. Compare failuresLeaveRowsUnchanged(), where no row was fetched.
        QCOMPARE(column(m, 0), QStringList({"1", "2"}));
    }

    void withoutDatabaseNothingChanges()
    {
        TableModel m;
        defineColumns(m, {{"s", TableColumn::Str, 0}});
        m.addFromList({QVariantMap{{"s", "kept"}}});
        // Has to stand before the call that logs. It also makes the test fail if the message never
        // comes.
        QTest::ignoreMessage(QtDebugMsg, "No database");
        QVERIFY(!m.addFromQuery("select 1", {}));
        // Setting a null database acts the same as never setting one.
        m.setDbRef(nullptr);
        QTest::ignoreMessage(QtDebugMsg, "No database");
        QVERIFY(!m.addFromQuery("select 1", {}));
        QCOMPARE(column(m, 0), QStringList({"kept"}));
    }

    void columnDefinitions()
    {
        TableModel m;
        const int id = m.addColumnDef();
        QCOMPARE(id, 0);
        m.setColumnDef(id, true, {{"title", "T"}});
        QCOMPARE(m.getColWidth(0), 100);
        m.setColumnDef(id, false, {{"width", 40}});
        QCOMPARE(m.getColWidth(0), 40);
        m.setColumnDef(id, false, {{"title", "U"}}); // no width, no defaults: kept
        QCOMPARE(m.getColWidth(0), 40);
        // A width of 0 stands for the default of 100, not for a column without width. Hiding is
        // done through "visible".
        m.setColumnDef(id, false, {{"width", 0}});
        QCOMPARE(m.getColWidth(0), 100);
        m.setColumnDef(id, false, {{"width", "abc"}}); // unconvertible: 0, then 100
        QCOMPARE(m.getColWidth(0), 100);
        m.setColumnDef(id, false, {{"visible", false}});
        QCOMPARE(m.getColWidth(0), 0);
        // Out of range gives two answers: 100 below the first column and 0 past the last.
        QCOMPARE(m.getColWidth(-1), 100);
        QCOMPARE(m.getColWidth(5), 0);
        m.setColumnDef(7, true, {}); // not a column: ignored
        QCOMPARE(m.columnCount(), 1);
    }

    void referencedColumnFeedsRef1()
    {
        TableModel m;
        m.addColumnDef();
        m.addColumnDef();
        m.addColumnDef();
        // Column 0 names another column's role in dataRef1, so its Ref1Role reads that column's
        // cell in the same row.
        m.setColumnDef(0, true, {{"role", "name"}, {"dataRef1", "code"}});
        m.setColumnDef(1, true, {{"role", "code"}});
        // "Code" is a different role from "code", and "missing" names no column, so this Ref1Role
        // gives an empty string.
        m.setColumnDef(2, true, {{"role", "Code"}, {"dataRef1", "missing"}});
        m.endUpdateColumns();
        m.beginReset();
        // Four values for three columns: the last one has no column and is dropped.
        m.addRecord({"ignored", "C1", "x", "beyond"});
        m.endReset();
        QVERIFY(m.data(m.index(0, 0), 0).isNull()); // a referencing column takes no value
        QCOMPARE(m.data(m.index(0, 0), TableModel::Ref1Role).toString(), QString("C1"));
        QCOMPARE(m.data(m.index(0, 2), TableModel::Ref1Role), QVariant(QString()));
        // An unknown role gives an invalid QVariant, as Qt expects of data().
        QCOMPARE(m.data(m.index(0, 1), 999), QVariant());
        QCOMPARE(m.roleNames().value(TableModel::Ref1Role), QByteArray("ref1"));
    }

    void mapRecordWithoutKeyGivesNull()
    {
        TableModel m;
        defineColumns(m, {{"a", TableColumn::Dbl, 0}, {"b", TableColumn::DateTime, 0}});
        m.addFromList({QVariantMap{{"b", "2024-01-02T03:04:05"}}});
        QVERIFY(m.data(m.index(0, 0), 0).isNull());
        // The missing value is a null of the column's type, here Double.
        QCOMPARE(m.data(m.index(0, 0), 0).type(), QVariant::Double);
        QCOMPARE(m.data(m.index(0, 1), 0).toDateTime(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    }

    void highlightTogglesAndResets()
    {
        TableModel m;
        QSignalSpy spy(&m, &TableModel::highlightRowChanged);
        m.setHighlightRow(2);
        QCOMPARE(m.getHighlightRow(), 2);
        // Setting the row that is already highlighted switches the highlight off, which is -1.
        m.setHighlightRow(2);
        QCOMPARE(m.getHighlightRow(), -1);
        m.setHighlightRow(1);
        m.beginReset();
        m.endReset();
        QCOMPARE(m.getHighlightRow(), -1);
        // One signal per change: 2, -1 by the second call, 1, and -1 by the reset.
        QCOMPARE(spy.count(), 4);
    }

    void rowTextForClipboard()
    {
        TableModel m;
        m.clearColumnsDef();
        // Without a title the text uses "column_" and the position counted from 1, here
        // "column_1".
        m.setColumnDef(m.addColumnDef(), true, {{"dataType", TableColumn::Str}});
        // A command column holds a button, not data, and is left out of the text.
        m.setColumnDef(m.addColumnDef(), true, {{"command", 3}, {"title", "Act"}});
        m.setColumnDef(m.addColumnDef(), true, {{"title", "L"}, {"dataType", TableColumn::Dbl}});
        // A hidden column still appears in the row text.
        m.setColumnDef(m.addColumnDef(), true, {{"title", "D"}, {"dataType", TableColumn::Date}, {"visible", false}});
        m.endUpdateColumns();
        m.beginReset();
        // A record has one value per column, so the command column needs one too, although the
        // text skips it.
        m.addRecord({"x", "button", 2.5, "2024-02-03"});
        m.endReset();
        const QString expected = "{\"column_1\": \"x\", \"L\": 2.5, \"D\": \"2024-02-03\"}";
        QCOMPARE(m.getRowString(0), expected);
        QVERIFY(m.copyRowToClipboard(0));
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    }
};

// The clipboard belongs to QGuiApplication, so these tests need a main with a GUI application.
KV_TEST_MAIN(TestTableModel)
#include "tst_tablemodel.moc"
