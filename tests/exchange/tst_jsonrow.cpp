// The row codecs: stored values to positional JSON and downloaded JSON to bound values.
#include <QtTest>
#include "kvtestmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <ctime>
#include <functional>

#include <geos/geom/GeometryFactory.h>

#include "jsonrow.h"
#include "sqlitehandle.h"

namespace {

// The added outer brackets turn the row into the single element of an array, which is then taken
// out again: [1,"c"] is parsed as [[1,"c"]]. Text that does not parse gives an empty array and no
// error, so a typing mistake in a test's row looks to the binder like a row with no fields.
QJsonArray parseRow(const char* json)
{
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0).toArray();
}

} // namespace

// The shared connection m_db holds two scratch tables made by initTestCase: bindRow empties and
// refills b for the binder tests, and the builder test does the same with s. Both work on one row
// at a time, so a test leaves nothing that the next one depends on. The recorded-value tests stand
// apart: they open their own sqlite3 handle, because their statements are SqliteQuery objects and
// not QSqlQuery ones.
class TestJsonRow : public QObject
{
    Q_OBJECT

    QSqlDatabase m_db;
    // Binders are given the bare pointer from get(), so the factory has to outlive them; as a
    // member it lasts as long as the test object.
    geos::geom::GeometryFactory::Ptr m_factory = geos::geom::GeometryFactory::create();

    // Binds the given calls into a one-row table of five loosely typed columns and reads
    // back each value with its SQLite type ("null", "integer", "text", "blob").
    QVariantList bindRow(const QJsonArray& row, const std::function<void(JsonRowBinder&)>& bind,
                         QStringList* types = nullptr, JsonRowBinder* external = nullptr)
    {
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("delete from b"));
        QSqlQuery insert(m_db);
        if (!insert.prepare(QStringLiteral("insert into b(c0,c1,c2,c3,c4,c5,c6,c7) values(?,?,?,?,?,?,?,?)")))
            qWarning() << insert.lastError().text();
        // A caller passes its own binder when it must look at the binder's state after the insert,
        // such as envelope or geometryFailed(). Otherwise a local one serves, and it is gone when
        // the method returns.
        JsonRowBinder own(m_factory.get());
        JsonRowBinder& binder = external ? *external : own;
        binder.setQuery(&insert);
        // The two numbers are the positions of the id and the code within the row, so the fields
        // under test start at index 2.
        binder.loadRow(row, 0, 1);
        bind(binder);
        // The statement has eight placeholders but a callback may fill fewer, so the rest are
        // padded with nulls. A geometry bound with its box takes five places and leaves three to
        // pad; a single bindInt leaves seven.
        while (binder.boundCount() < 8)
            binder.bindValue(QVariant());
        if (!insert.exec())
            qWarning() << insert.lastError().text();
        // typeof() is asked of SQLite itself because a QVariant converted to a number or a string
        // no longer tells NULL from 0 or from an empty text.
        q.exec(QStringLiteral("select c0,c1,c2,c3,c4,c5,c6,c7,typeof(c0),typeof(c1),typeof(c2),typeof(c3),typeof(c4),"
                              "typeof(c5) from b"));
        QVariantList values;
        if (q.next()) {
            for (int i = 0; i < 8; ++i)
                values << q.value(i);
            if (types) {
                // Result columns 0 to 7 are the values and 8 to 13 the type names of c0 to c5; c6
                // and c7 have no type reported. Names are appended, so the caller's list should
                // start empty.
                for (int i = 8; i < 14; ++i)
                    *types << q.value(i).toString();
            }
        }
        // If the insert failed the list is empty, and value(i) on it gives an invalid QVariant:
        // the caller's comparison fails, where at(i) would go out of range.
        return values;
    }

private slots:
    // Values recorded for a later bind come back as bound straight: every type, text beyond
    // ASCII, an empty text apart from a null one, bytes with a zero in them.
    void recordedValuesBindAsBoundDirectly()
    {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "create table t(a,b,c,d,e,f)", nullptr, nullptr, nullptr), SQLITE_OK);
        const geos::geom::GeometryFactory::Ptr factory = geos::geom::GeometryFactory::create();
        {
            // The recorder and the queries live in inner blocks that end before sqlite3_close,
            // which answers SQLITE_BUSY while a prepared statement is still open on the handle.
            RecordedValues values;
            JsonRowBinder binder(factory.get());
            binder.setQuery(&values);
            binder.appendInt(-7);
            binder.appendText(QStringLiteral("perché"));
            binder.appendNull(binder.nullText);
            // The length is given because a QByteArray built from the bare literal would stop at
            // the zero byte and hold just "a". It is checked again through length(d), which is 3
            // for a blob but would be 1 for a text, where SQLite counts up to the first zero.
            binder.appendBytes(QByteArray("a\0b", 3));
            binder.bindValue(2.5);
            // This string is empty but not null, and bindValue must keep it so: typeof(f) is
            // expected to be text, against null for column c. The bindString calls of the other
            // tests differ, as they turn an empty text into NULL.
            binder.bindValue(QString(""));
            QCOMPARE(binder.boundCount(), 6);
            QCOMPARE(values.size(), 6);
            SqliteQuery insert(db, "insert into t values(?,?,?,?,?,?)");
            // The arguments are the first recorded value and how many to bind, so one recording
            // can feed several statements or several runs of one.
            values.bindTo(insert, 0, 6);
            QVERIFY2(insert.exec(), qPrintable(insert.lastError()));
        }
        {
            SqliteQuery read(db, "select a,b,c,d,e,f,typeof(c),typeof(f),length(d) from t");
            QVERIFY(read.exec() && read.next());
            QCOMPARE(read.value(0).toLongLong(), -7);
            QCOMPARE(read.value(1).toString(), QStringLiteral("perché"));
            QCOMPARE(read.value(6).toString(), QStringLiteral("null"));
            QCOMPARE(read.value(3).toByteArray(), QByteArray("a\0b", 3));
            QCOMPARE(read.value(8).toInt(), 3);
            QCOMPARE(read.value(4).toDouble(), 2.5);
            QCOMPARE(read.value(7).toString(), QStringLiteral("text"));
            QVERIFY(!read.next());
        }
        QCOMPARE(sqlite3_close(db), SQLITE_OK);
    }

    // Texts of a reply's rows are recorded where they are; those of a row the binder
    // converted itself are copied, since its next row replaces them.
    void recordedTextsOutliveTheBindersRows()
    {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "create table t(a,b)", nullptr, nullptr, nullptr), SQLITE_OK);
        const geos::geom::GeometryFactory::Ptr factory = geos::geom::GeometryFactory::create();
        // Declared ahead of the recorder and therefore destroyed after it: the recorded texts may
        // still point into these rows when bindTo reads them. The second row holds an escaped
        // quote, which must arrive in the table as a"b, without its backslash.
        ReplyRows rows;
        ReplyValue srv;
        bool hasData = false;
        QVERIFY(rows.read("{\"data\":[[1,\"N1\",\"testo\"],[2,\"N2\",\"a\\\"b\"]]}", srv, hasData));
        RecordedValues values;
        JsonRowBinder binder(factory.get());
        binder.setQuery(&values);
        for (int r = 0; r < rows.size(); ++r) {
            binder.loadRow(rows.row(r), 0, 1);
            binder.bindString(1);
            binder.bindString(2);
        }
        // Each pass replaces the row held by the binder, and the temporary document is gone as
        // well, before anything is bound to a statement. Had the recorder kept references to the
        // first row, primo and uno could not be relied on below.
        for (const char* row : {"[3,\"primo\",\"uno\"]", "[4,\"secondo-più-lungo\",\"\"]"}) {
            binder.loadRow(QJsonDocument::fromJson(row).array(), 0, 1);
            binder.bindString(1);
            binder.bindString(2);
        }
        QCOMPARE(values.size(), 8);
        QStringList stored;
        {
            SqliteQuery insert(db, "insert into t values(?,?)");
            // Four rows of two texts make eight values, taken in pairs from 0, 2, 4 and 6. The
            // same insert is run four times, hence finish() after each run: SQLite refuses new
            // bindings on a statement that has run and has not been reset.
            for (int first = 0; first < values.size(); first += 2) {
                values.bindTo(insert, first, 2);
                QVERIFY2(insert.exec(), qPrintable(insert.lastError()));
                insert.finish();
            }
            // ifnull makes the last row tell a null from an empty text: it reads
            // secondo-più-lungo=NULL, where a stored empty string would leave nothing after the
            // equals sign.
            SqliteQuery read(db, "select a,ifnull(b,'NULL') from t order by rowid");
            QVERIFY(read.exec());
            while (read.next())
                stored << read.value(0).toString() + "=" + read.value(1).toString();
        }
        QCOMPARE(stored, QStringList({"N1=testo", "N2=a\"b", "primo=uno", QStringLiteral("secondo-più-lungo=NULL")}));
        QCOMPARE(sqlite3_close(db), SQLITE_OK);
    }

    // QtTest runs this slot before the test slots, wherever it stands in the class, so they can
    // count on the zone, the connection and both tables.
    void initTestCase()
    {
        // Dates must not depend on the zone: run in one with a daylight-saving gap.
        qputenv("TZ", "Europe/Rome");
        // Makes the C library read TZ again, so the zone is in force before any date is converted.
        // In Rome the clock went from 02:00 straight to 03:00 on 28 March 2021, so the 02:30 used
        // in the date rows never existed there as local time.
        tzset();
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("codecs"));
        m_db.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(m_db.open());
        QSqlQuery q(m_db);
        // Columns declared without a type have no affinity, so SQLite stores a value with the type
        // it was bound with. A TEXT column would turn a bound 12 into '12' and typeof() could no
        // longer show what the binder did.
        QVERIFY(q.exec(QStringLiteral("create table b(c0,c1,c2,c3,c4,c5,c6,c7)")));
        QVERIFY(q.exec(QStringLiteral("create table s(t, n)")));
    }

    void builderEncodesStoredValues_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("asDate"); // compact JSON of addDate
        QTest::addColumn<QString>("asString");
        QTest::addColumn<QString>("asInt");
        // NULL stays null as a date and as a string but becomes 0 as an integer. Values that are
        // present but are no date in the asked format give an empty string instead, as the "day
        // first", "empty" and "integer" rows show.
        QTest::newRow("NULL") << QVariant() << "null" << "null" << "0";
        // The integer expected here is 0, although SQLite's own cast would take 1970 from the
        // leading digits: a text that is not wholly a number counts as none.
        QTest::newRow("epoch") << QVariant("1970-01-01 00:00:00") << "\"19700101000000\""
                               << "\"1970-01-01 00:00:00\"" << "0";
        QTest::newRow("day first") << QVariant("28/03/2021 02:30:00") << "\"\"" << "\"28/03/2021 02:30:00\"" << "0";
        QTest::newRow("daylight-saving hour") << QVariant("2021-03-28 02:30:00") << "\"20210328023000\""
                                              << "\"2021-03-28 02:30:00\"" << "0";
        QTest::newRow("empty") << QVariant("") << "\"\"" << "\"\"" << "0";
        QTest::newRow("integer") << QVariant(12) << "\"\"" << "\"12\"" << "12";
        QTest::newRow("32-bit limit") << QVariant(qint64(-2147483648LL)) << "\"\"" << "\"-2147483648\""
                                      << "-2147483648";
    }
    void builderEncodesStoredValues()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, asDate);
        QFETCH(QString, asString);
        QFETCH(QString, asInt);
        QSqlQuery q(m_db);
        QVERIFY(q.exec(QStringLiteral("delete from s")));
        QVERIFY(q.prepare(QStringLiteral("insert into s(t) values(?)")));
        q.bindValue(0, stored);
        QVERIFY(q.exec());
        QSqlQuery read(m_db);
        QVERIFY(read.exec(QStringLiteral("select t from s")));
        // The builder is made on the executed query before next() and reads whichever row the
        // query stands on when an add method is called. Column 0 is read three times, so one
        // stored value passes through the three encoders; endRow() then closes the array that is
        // found in rows.
        JsonRowBuilder builder(read);
        QVERIFY(read.next());
        builder.addDate(0, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        builder.addString(0);
        builder.addInt(0);
        builder.endRow();
        QCOMPARE(builder.rows.size(), 1);
        const QString json = QString::fromUtf8(QJsonDocument(builder.rows.at(0).toArray()).toJson(QJsonDocument::Compact));
        QCOMPARE(json, QStringLiteral("[%1,%2,%3]").arg(asDate, asString, asInt));
    }

    void binderReadsDates_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("epoch") << "[1,\"c\",\"19700101000000\"]" << QVariant("1970-01-01 00:00:00");
        QTest::newRow("daylight-saving hour") << "[1,\"c\",\"20210328023000\"]" << QVariant("2021-03-28 02:30:00");
        QTest::newRow("null") << "[1,\"c\",null]" << QVariant();
        // A date is accepted in the full fourteen-digit text form and must exist in the calendar.
        // Eight digits, 30 February and the right digits sent as a number all bind NULL, just like
        // a null or a missing field.
        QTest::newRow("date only") << "[1,\"c\",\"20210328\"]" << QVariant();
        QTest::newRow("empty") << "[1,\"c\",\"\"]" << QVariant();
        QTest::newRow("no such day") << "[1,\"c\",\"20210230120000\"]" << QVariant();
        QTest::newRow("number") << "[1,\"c\",20210328023000]" << QVariant();
        QTest::newRow("past the end") << "[1,\"c\"]" << QVariant();
    }
    void binderReadsDates()
    {
        QFETCH(QString, row);
        QFETCH(QVariant, expected);
        QStringList types;
        const QVariantList v = bindRow(parseRow(row.toUtf8().constData()), [](JsonRowBinder& b) { b.bindDate(2); }, &types);
        // The type is checked apart from the value because a NULL and an empty text would both
        // read back as an empty string.
        QCOMPARE(types.value(0), expected.isNull() ? QStringLiteral("null") : QStringLiteral("text"));
        QCOMPARE(v.value(0).toString(), expected.toString());
    }

    void binderReadsIntegers_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("zeroForNull");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("12") << "12" << false << QVariant(12);
        // A fraction is not truncated to 12 but gives 0, as do texts, booleans and objects, even
        // when zeroForNull is false. That flag decides the result for a null or a missing field
        // alone.
        QTest::newRow("12.5") << "12.5" << false << QVariant(0);
        QTest::newRow("text 12") << "\"12\"" << false << QVariant(0);
        QTest::newRow("true") << "true" << false << QVariant(0);
        QTest::newRow("object") << "{}" << false << QVariant(0);
        QTest::newRow("null, zero asked") << "null" << true << QVariant(0);
        QTest::newRow("null, NULL asked") << "null" << false << QVariant();
        // 2147483648 is one more than a 32-bit int can hold and gives 0 instead of wrapping round
        // to a negative number; -2147483648, the lowest int, still passes.
        QTest::newRow("2147483648") << "2147483648" << true << QVariant(0);
        QTest::newRow("-2147483648") << "-2147483648" << true << QVariant(-2147483648LL);
    }
    void binderReadsIntegers()
    {
        QFETCH(QString, value);
        QFETCH(bool, zeroForNull);
        QFETCH(QVariant, expected);
        const QJsonArray row = parseRow(QStringLiteral("[1,\"c\",%1]").arg(value).toUtf8().constData());
        QStringList types;
        const QVariantList v = bindRow(row, [&](JsonRowBinder& b) { b.bindInt(2, zeroForNull); }, &types);
        QCOMPARE(types.value(0), expected.isNull() ? QStringLiteral("null") : QStringLiteral("integer"));
        if (!expected.isNull())
            QCOMPARE(v.value(0).toLongLong(), expected.toLongLong());
    }

    void loadRowReadsIdAndCode()
    {
        JsonRowBinder b(m_factory.get());
        b.loadRow(parseRow("[42,\"N_1\"]"), 0, 1);
        QCOMPARE(b.idMaster, 42);
        QCOMPARE(b.code, QStringLiteral("N_1"));
        // The same binder is loaded again, so 42 and N_1 must not survive: a fractional id gives 0
        // and a numeric code an empty string.
        b.loadRow(parseRow("[4.5,7]"), 0, 1);
        QCOMPARE(b.idMaster, 0);
        QCOMPARE(b.code, QString());
        QCOMPARE(JsonRowBinder::layoutOf(QJsonValue()), 0);
        QCOMPARE(JsonRowBinder::layoutOf(QJsonValue(104)), 104);
        QCOMPARE(JsonRowBinder::layoutOf(QJsonValue(QStringLiteral("104"))), 0);
    }

    void shortRowBindsNullAndZeroPastItsEnd()
    {
        QStringList types;
        const QVariantList v = bindRow(parseRow("[1,\"c\",\"x\"]"),
                                       [](JsonRowBinder& b) {
                                           // The row ends at index 2, so the calls from index 3 on
                                           // read past it. With zeroForNull the integer is a
                                           // stored 0, without it NULL, and the geometry asked for
                                           // without a box takes one place, which makes six values
                                           // for the six reported types.
                                           b.bindString(2);
                                           b.bindInt(3, true);
                                           b.bindInt(4, false);
                                           b.bindString(5);
                                           b.bindDate(6);
                                           b.bindGeometry(7, false, 0);
                                       },
                                       &types);
        QCOMPARE(v.value(0), QVariant("x"));
        QCOMPARE(v.value(1).toInt(), 0);
        QCOMPARE(types, (QStringList{"text", "integer", "null", "null", "null", "null"}));
    }

    void emptyOrNullTextBindsNull()
    {
        QStringList types;
        // A start value that differs from the expected one, so the comparison also fails if the
        // callback never ran. The number 5 in the row shows that bindString does not convert: what
        // is not a text binds NULL.
        QString returned = "unset";
        bindRow(parseRow("[1,\"c\",\"\",null,5]"),
                [&](JsonRowBinder& b) {
                    returned = b.bindStringValue(2);
                    b.bindString(3);
                    b.bindString(4);
                },
                &types);
        QCOMPARE(returned, QString());
        QCOMPARE(types.mid(0, 3), (QStringList{"null", "null", "null"}));
    }

    void pointBindsExactWkbAndEnclosingBox()
    {
        JsonRowBinder b(m_factory.get());
        const QVariantList v =
            bindRow(parseRow("[1,\"c\",\"POINT (-10.5 20.25)\"]"), [](JsonRowBinder& x) { x.bindGeometry(2, true, 0); },
                    nullptr, &b);
        // One byte for little-endian order, four for type 1, a point, then two doubles of eight
        // bytes: 21 in all. The box that follows is rounded outwards to whole numbers, minimum
        // down and maximum up, so -10.5 gives -11 and -10, and 20.25 gives 20 and 21.
        QByteArray expected = QByteArray::fromHex("0101000000");
        const double xy[2] = {-10.5, 20.25};
        expected.append(reinterpret_cast<const char*>(xy), sizeof(xy)); // little-endian machine
        QCOMPARE(v.value(0).toByteArray(), expected);
        QCOMPARE(v.value(0).toByteArray().size(), 21);
        QCOMPARE((QVariantList{v.value(1).toInt(), v.value(2).toInt(), v.value(3).toInt(), v.value(4).toInt()}),
                 (QVariantList{-11, 20, -10, 21}));
        QCOMPARE(b.envelope.getMinX(), -10.5);
        QVERIFY(!b.geometryFailed());
    }

    void zOrdinateIsDropped()
    {
        const QVariantList v =
            bindRow(parseRow("[1,\"c\",\"POINT Z (1 2 3)\"]"), [](JsonRowBinder& b) { b.bindGeometry(2, false, 0); });
        // A third ordinate would make 29 bytes; 21 means just x and y were written. The type must
        // stay that of a plain point as well, or a reader would expect eight bytes more.
        QCOMPARE(v.value(0).toByteArray().size(), 21);
        QCOMPARE(v.value(0).toByteArray().mid(1, 4), QByteArray::fromHex("01000000"));
    }

    void threeSlotsKeepThreeGeometries()
    {
        const QVariantList v = bindRow(parseRow("[1,\"c\",\"POINT (1 1)\",\"POINT (2 2)\",\"LINESTRING (0 0, 3 3)\"]"),
                                       [](JsonRowBinder& b) {
                                           // The last argument picks a slot, a different one for
                                           // each geometry of the row. The statement runs after
                                           // the three calls, so the bytes of the first must still
                                           // be intact once the third has been written.
                                           b.bindGeometry(2, false, 0);
                                           b.bindGeometry(3, false, 1);
                                           b.bindGeometry(4, false, 2);
                                       });
        // Bytes 5 to 12 of a point are its x: 1.0 for the first and 2.0 for the second. The line
        // takes 41 bytes: 5 of header, 4 for the point count and 32 for two points.
        QCOMPARE(v.value(0).toByteArray().mid(5, 8), QByteArray::fromHex("000000000000f03f"));
        QCOMPARE(v.value(1).toByteArray().mid(5, 8), QByteArray::fromHex("0000000000000040"));
        QCOMPARE(v.value(2).toByteArray().size(), 41);
    }

    void unreadableOrEmptyGeometryBindsNull_data()
    {
        QTest::addColumn<QString>("wkt");
        QTest::addColumn<bool>("failed");
        QTest::newRow("unreadable") << "POINT (1 oops)" << true;
        // Geometries no map can hold are refused like unreadable ones.
        QTest::newRow("huge coordinate") << "POINT (1e300 5)" << true;
        QTest::newRow("nan in a line") << "LINESTRING (0 0, NaN 5, 10 10)" << true;
        QTest::newRow("infinite") << "POINT (inf 5)" << true;
        QTest::newRow("past the world") << "POINT (5 -21000000.5)" << true;
        QTest::newRow("beyond int") << "POLYGON ((0 0, 3e9 0, 0 3e9, 0 0))" << true;
        // Nothing to draw is not a failure: an empty geometry or text binds NULL with
        // geometryFailed() false, while the rows above bind the same NULL and raise the flag.
        QTest::newRow("empty geometry") << "LINESTRING EMPTY" << false;
        QTest::newRow("empty text") << "" << false;
    }
    void unreadableOrEmptyGeometryBindsNull()
    {
        QFETCH(QString, wkt);
        QFETCH(bool, failed);
        JsonRowBinder b(m_factory.get());
        QJsonArray row{1, QStringLiteral("c"), wkt};
        QStringList types;
        const QVariantList v = bindRow(row, [](JsonRowBinder& x) { x.bindGeometry(2, true, 0); }, &types, &b);
        QCOMPARE(types.value(0), QStringLiteral("null"));
        QCOMPARE((QVariantList{v.value(1).toInt(), v.value(2).toInt(), v.value(3).toInt(), v.value(4).toInt()}),
                 (QVariantList{0, 0, 0, 0}));
        QVERIFY(b.envelope.isNull());
        QCOMPARE(b.geometryFailed(), failed);
        // The next row starts clean.
        b.loadRow(row, 0, 1);
        QVERIFY(!b.geometryFailed());
    }
};

KV_TEST_GUILESS_MAIN(TestJsonRow)
#include "tst_jsonrow.moc"
