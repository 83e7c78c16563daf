// Reading server replies strictly: one object per reply, no key named twice in an object,
// fields and positional rows of the kinds the program reads.
#include <QtTest>

#include "kvtestmain.h"
#include "replyfields.h"

using replyfields::Kind;

// The parsing and checking functions report a failure twice: by returning false and through a
// stored record that takeLastFailure() hands over and clears. Tests that look at the record
// therefore take it once per data row, so that it cannot leak into the next one.
class TestReplyFields : public QObject
{
    Q_OBJECT

private slots:
    void repeatedKeysAreFound_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("repeated");
        // The key "a" occurs four times, but in four different objects, which is allowed.
        QTest::newRow("distinct keys") << QByteArray(R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})") << false;
        QTest::newRow("top level") << QByteArray(R"({"deco":[],"deco":[1]})") << true;
        QTest::newRow("nested object") << QByteArray(R"({"p":{"x":1,"y":2,"x":3}})") << true;
        QTest::newRow("object inside an array") << QByteArray(R"({"rows":[{"id":1},{"id":2,"id":3}]})") << true;
        QTest::newRow("same key spelt with an escape") << QByteArray(R"({"a":1,"\u0061":2})") << true;
        // The braces and repeated keys in the first value are only text. The last value is a
        // single escaped backslash, so the quote after it really closes the string.
        QTest::newRow("quotes and braces inside strings")
            << QByteArray("{\"a\":\"{\\\"a\\\":1,\\\"a\\\":2}\",\"b\":\"}\",\"c\":\"\\\\\"}") << false;
        QTest::newRow("a value equal to a key") << QByteArray(R"({"a":"a","b":"a"})") << false;
        // The keys seen in the outer object must be remembered while the nested one is scanned;
        // "a" returns only after it has closed.
        QTest::newRow("keys after a nested object") << QByteArray(R"({"a":{"b":1},"b":2,"a":3})") << true;
        // The key is a, backslash, quote, closing brace. Its second use sits in a nested object
        // and is fine; the third is back at the top level and is the repeat.
        QTest::newRow("backslash then escaped quote in a key")
            << QByteArray("{\"a\\\\\\\"}\":1,\"b\":{\"a\\\\\\\"}\":2},\"a\\\\\\\"}\":3}") << true;
        // The text ends right after a backslash inside a string, so the scan has to stop there and
        // not step over the end. Broken text is not reported as a repeated key; parsing rejects
        // it.
        QTest::newRow("cut text") << QByteArray("{\"a\":1,\"b\\") << false;
    }
    void repeatedKeysAreFound()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, repeated);
        QCOMPARE(replyfields::hasRepeatedKey(json), repeated);
    }

    void onlyOneObjectParses_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("ok");
        QTest::newRow("object") << QByteArray(R"({"a":1})") << true;
        QTest::newRow("array") << QByteArray("[1]") << false;
        QTest::newRow("html") << QByteArray("<html><body>Bad gateway</body></html>") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // Both values are equal, and the reply is refused all the same.
        QTest::newRow("key twice") << QByteArray(R"({"a":1,"a":1})") << false;
    }
    void onlyOneObjectParses()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ok);
        QJsonObject out;
        // Discards whatever an earlier check recorded, so the failure read below belongs to this
        // parse.
        replyfields::takeLastFailure();
        QCOMPARE(replyfields::parseObject(reply, "test", out), ok);
        const replyfields::Failure failure = replyfields::takeLastFailure();
        QCOMPARE(failure.found, !ok);
        // A reply refused as a whole has no field to blame, so the key stays empty even in the
        // "key twice" row.
        QVERIFY(failure.key.isEmpty());
    }

    void fieldsHoldTheirKinds_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("wrongKey"); // empty: every field reads
        QTest::newRow("all there") << QByteArray(R"({"n":3,"t":"x","w":"20240101120000","l":["a"]})") << "";
        // For an optional field, null means the same as absent; for the required "n", two rows
        // down, null is a failure.
        QTest::newRow("optional ones absent or null") << QByteArray(R"({"n":3,"t":null})") << "";
        QTest::newRow("required one absent") << QByteArray(R"({"t":"x"})") << "n";
        QTest::newRow("required one null") << QByteArray(R"({"n":null})") << "n";
        QTest::newRow("number as text") << QByteArray(R"({"n":"3"})") << "n";
        QTest::newRow("fraction") << QByteArray(R"({"n":3.5})") << "n";
        // 4294967296 is 2 to the 32nd, which a double holds exactly, so the range has to be
        // checked as well as the absence of a fraction.
        QTest::newRow("beyond 32 bits") << QByteArray(R"({"n":4294967296})") << "n";
        QTest::newRow("boolean for a number") << QByteArray(R"({"n":true})") << "n";
        QTest::newRow("text as number") << QByteArray(R"({"n":1,"t":5})") << "t";
        QTest::newRow("time that is no date") << QByteArray(R"({"n":1,"w":"20241301000000"})") << "w";
        // One wrong element fails the whole list, and the failure names the list's key.
        QTest::newRow("list with a number") << QByteArray(R"({"n":1,"l":["a",2]})") << "l";
    }
    void fieldsHoldTheirKinds()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, wrongKey);
        QJsonObject o;
        QVERIFY(replyfields::parseObject(reply, "test", o));
        // Only "n" is required. Each failing row has one wrong field, so the reported key does not
        // depend on the order of checking.
        const bool ok = replyfields::checkFields(
            o, {{"n", Kind::Int, true}, {"t", Kind::Text}, {"w", Kind::WireTime}, {"l", Kind::TextArray}}, "test");
        QCOMPARE(ok, wrongKey.isEmpty());
        QCOMPARE(replyfields::takeLastFailure().key, wrongKey);
    }

    void rowsHoldTheirKinds_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("ok");
        // The second row shows two allowances: null is accepted in the text and time positions,
        // and values beyond the described kinds are ignored.
        QTest::newRow("rows") << QByteArray(R"({"data":[[1,"a","20240101120000"],[2,null,null,"extra"]]})") << true;
        QTest::newRow("empty") << QByteArray(R"({"data":[]})") << true;
        QTest::newRow("short row") << QByteArray(R"({"data":[[1]]})") << false;
        QTest::newRow("optional position left out") << QByteArray(R"({"data":[[1,"a"]]})") << true;
        QTest::newRow("object row") << QByteArray(R"({"data":[{"id":1}]})") << false;
        QTest::newRow("text for a number") << QByteArray(R"({"data":[["1","a"]]})") << false;
        QTest::newRow("no time") << QByteArray(R"({"data":[[1,"a","ieri"]]})") << false;
        // An object with numeric keys is not taken for an array.
        QTest::newRow("data an object") << QByteArray(R"({"data":{"0":[1,"a"]}})") << false;
        QTest::newRow("data missing") << QByteArray(R"({})") << false;
    }
    void rowsHoldTheirKinds()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ok);
        QJsonObject o;
        QVERIFY(replyfields::parseObject(reply, "test", o));
        // The 2 is the shortest row length accepted: [1] fails and [1,"a"] passes without its
        // time. It does not demand a value there, since a null in the second position passes.
        QCOMPARE(replyfields::checkRows(o, "data", {Kind::Int, Kind::Text, Kind::WireTime}, 2, "test"), ok);
        QCOMPARE(replyfields::takeLastFailure().found, !ok);
    }

    // Reply times are read field by field, whatever the zone: the hour local clocks skip in
    // spring is a time a server (or a UTC reading) can send.
    void wireTimesReadInEveryZone_data()
    {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<bool>("ok");
        // On 29 March 2026 clocks in Rome jump from 02:00 to 03:00, so 02:30 is not a local time
        // there. A plain local QDateTime would be invalid or shifted.
        QTest::newRow("skipped hour in Rome") << "20260329023000" << true;
        QTest::newRow("start of the skipped hour") << "20260329020000" << true;
        // On 25 October 2026 the hour from 02:00 runs twice in Rome; the fields must come back
        // unchanged whichever one is meant.
        QTest::newRow("repeated hour in Rome") << "20261025023000" << true;
        QTest::newRow("leap day") << "20240229235959" << true;
        QTest::newRow("no leap day") << "20230229120000" << false;
        QTest::newRow("hour 24") << "20260329240000" << false;
        QTest::newRow("second 60") << "20260329023060" << false;
        QTest::newRow("month 13") << "20261301000000" << false;
        QTest::newRow("year 0") << "00000101000000" << false;
        // It has the right length of 14, and a number parser would accept the sign, so every
        // character must be checked to be a digit.
        QTest::newRow("signed year") << "+0240101120000" << false;
        QTest::newRow("short") << "2026032902300" << false;
        QTest::newRow("long") << "202603290230000" << false;
        QTest::newRow("space") << "20260329 23000" << false;
        // The first character is a full-width 2, which Unicode counts as a digit; only ASCII
        // digits are accepted.
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("\uFF120260329023000") << false;
    }
    void wireTimesReadInEveryZone()
    {
        QFETCH(QString, wire);
        QFETCH(bool, ok);
        const QByteArray oldTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Rome");
        // Makes the C library reread TZ; without it the zone set above might not take effect in
        // this process.
        tzset();
        QDateTime read;
        QDateTime server;
        const bool readOk = replyfields::readWireTime(wire, read);
        const bool serverOk = replyfields::readServerTime(wire, server);
        const bool holds = replyfields::holds(wire, Kind::WireTime);
        const bool holdsOrEmpty = replyfields::holds(wire, Kind::WireTimeOrEmpty);
        // The lists, the project record and the lot check read their times with this.
        const QDateTime listed = replyfields::wireTimeOf(wire);
        // Formatted while the Rome zone is still set, because that is where a skipped hour would
        // show up changed.
        const QString readBack = read.toString(QStringLiteral("yyyyMMddHHmmss"));
        const bool after = read.isValid() && read > QDateTime(QDate(2026, 3, 29), QTime(1, 59, 59));
        // The zone is put back before the first QCOMPARE: a failing one returns from the function
        // at once and would leave Rome set for the tests that follow.
        if (oldTz.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
        QCOMPARE(readOk, ok);
        QCOMPARE(serverOk, ok);
        QCOMPARE(holds, ok);
        QCOMPARE(holdsOrEmpty, ok);
        QCOMPARE(listed.isValid(), ok);
        if (ok) {
            QCOMPARE(listed, read);
            // Kept as a usable time with the fields it was sent with.
            QVERIFY(read.isValid());
            QCOMPARE(readBack, wire);
            // Wire times have a fixed width and run from year to second, so comparing them as text
            // gives their order in time. The leap day row is earlier than the limit and expects
            // false.
            QCOMPARE(after, wire >= QLatin1String("20260329020000"));
        }
    }

    void serverTimesFollowTheEpoch_data()
    {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<bool>("ok");
        // The epoch itself is refused and the next second accepted. TZ is not set in this test, so
        // the limit is expected at these clock fields whatever zone the machine uses.
        QTest::newRow("epoch") << "19700101000000" << false;
        QTest::newRow("before") << "19691231235959" << false;
        QTest::newRow("a second after") << "19700101000001" << true;
        QTest::newRow("a day after") << "19700102000000" << true;
    }
    void serverTimesFollowTheEpoch()
    {
        QFETCH(QString, wire);
        QFETCH(bool, ok);
        QDateTime t;
        QCOMPARE(replyfields::readServerTime(wire, t), ok);
        // All four rows are valid wire times, so a refusal above comes from the server time limit
        // and not from the format.
        QVERIFY(replyfields::readWireTime(wire, t));
    }
};

KV_TEST_GUILESS_MAIN(TestReplyFields)
#include "tst_replyfields.moc"
