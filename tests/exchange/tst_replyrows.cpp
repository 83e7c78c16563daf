// The rows of a table service's reply as ReplyRows holds them: read as they stand, or
// through Qt's parser, they give the values and the row checks Qt's own reading gives.
#include <QtTest>
#include "kvtestmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <utility>

#include "replyrows.h"

namespace {

// The values of two readings are the same, position by position.
bool sameRows(const ReplyRows& a, const ReplyRows& b, QString& why)
{
    // The row counts are compared first, so that b.row(r) stays in range below. The first
    // difference ends the comparison and is described in why, which is left alone when all is
    // equal.
    if (a.size() != b.size()) {
        why = QStringLiteral("%1 rows against %2").arg(a.size()).arg(b.size());
        return false;
    }
    for (int r = 0; r < a.size(); ++r) {
        const ReplyRow x = a.row(r), y = b.row(r);
        // The shape is checked before the values, since the inner loop reads both rows up to the
        // size of the first.
        if (x.isArray != y.isArray || x.size != y.size) {
            why = QStringLiteral("row %1: shape").arg(r);
            return false;
        }
        for (int i = 0; i < x.size; ++i) {
            const ReplyValue& u = x.values[i];
            const ReplyValue& v = y.values[i];
            // Numbers are compared by their bytes and not with ==, so even the sign of a zero
            // counts. Texts are compared by length and bytes, so they need no terminator. For
            // other types an equal type is enough; the contents of nested arrays or objects are
            // not looked at.
            const bool same = u.type == v.type
                && (u.type != ReplyValue::Type::Number || std::memcmp(&u.number, &v.number, sizeof u.number) == 0)
                && (u.type != ReplyValue::Type::String
                    || QByteArray(u.text, u.size) == QByteArray(v.text, v.size));
            if (!same) {
                // Both value texts go into one arg() call, which fills its places in a single
                // pass, so a "%1" inside a reply's text is not taken for a placeholder.
                why = QStringLiteral("row %1 position %2: %3 against %4")
                          .arg(r)
                          .arg(i)
                          .arg(QString::fromUtf8(QJsonDocument(QJsonArray{u.toJsonValue()}).toJson(QJsonDocument::Compact)),
                               QString::fromUtf8(QJsonDocument(QJsonArray{v.toJsonValue()}).toJson(QJsonDocument::Compact)));
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Qt's own parser is the yardstick: ReplyRows::read either takes a reply and must agree with it,
// or answers false and holds no rows. The later tests cover the reuse of value stores and reply
// buffers, which must not change what is read.
class TestReplyRows : public QObject
{
    Q_OBJECT

private slots:
    void readsAsQtDoes_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("plain"); // read as it stands, not through Qt's parser

        // The integers cross two limits: 2147483648 is one past a 32-bit int, and
        // 123456789012345678 lies beyond 2^53 (9007199254740992), from where a double no longer
        // holds every integer.
        QTest::newRow("numbers") << QByteArray("{\"data\":[[1,-2,0,-0,2147483648,123456789012345678,0.5,-1.25e-3,1E3,"
                                               "1e+2,6.02214076e23,0.1]],\"srv\":104}")
                                 << true;
        // Here srv comes before data, blanks of all four JSON kinds stand between the tokens, and
        // the second row is empty.
        QTest::newRow("texts and words")
            << QByteArray("{ \"srv\" : 100 ,\n\t\"data\" : [ [ \"\" , \"a b\" , null , true , false ] ,\r\n [ ] ] }")
            << true;
        // The three texts hold UTF-8 sequences of two, three and four bytes.
        QTest::newRow("utf-8") << QByteArray("{\"data\":[[\"perch\xc3\xa9\",\"\xe2\x82\xac\",\"\xf0\x9f\x98\x80\"]]}")
                               << true;
        QTest::newRow("escapes") << QByteArray("{\"data\":[[\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\",\"\\u00e9\\u20ac\\u0041\"]]}") << true;
        QTest::newRow("no rows") << QByteArray("{\"data\":[]}") << true;
        QTest::newRow("other keys") << QByteArray("{\"status\":\"ok\",\"n\":3,\"data\":[[1]],\"x\":null}") << true;
        // Qt's parser reads these; the plain reader leaves them to it.
        QTest::newRow("surrogate pair") << QByteArray("{\"data\":[[\"\\ud83d\\ude00\"]]}") << false;
        QTest::newRow("nested array") << QByteArray("{\"data\":[[1,[2,3],{\"a\":1}]]}") << false;
        QTest::newRow("row not an array") << QByteArray("{\"data\":[[1],7,{\"a\":1},\"x\",null]}") << false;
        // The first number is above the largest signed 64-bit integer, 9223372036854775807, and
        // the second is exactly the smallest one.
        QTest::newRow("long integer") << QByteArray("{\"data\":[[12345678901234567890,-9223372036854775808]]}")
                                      << false;
        // The rows themselves are simple here; an object under any other key is enough to leave
        // the whole reply to Qt.
        QTest::newRow("object value") << QByteArray("{\"data\":[[1]],\"meta\":{\"a\":[1]}}") << false;
        // The key equals "data" only after its escape is decoded, so comparing the raw bytes would
        // miss it.
        QTest::newRow("escaped key") << QByteArray("{\"d\\u0061ta\":[[1]]}") << false;
    }

    // What the plain reader takes, it reads as Qt does; what it leaves, the conversion of Qt's
    // reading holds as Qt gave it.
    void readsAsQtDoes()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, plain);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(reply, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonArray data = doc.object().value(QLatin1String("data")).toArray();
        // This is the other way into ReplyRows: rows built from Qt's parsed array, for the replies
        // that read() does not take.
        const ReplyRows converted(data);

        ReplyRows rows;
        ReplyValue srv;
        bool hasData = false;
        QCOMPARE(rows.read(reply, srv, hasData), plain);
        if (!plain) {
            // A refusal can come after values were already read, as in the nested array case where
            // 1 comes first, and none of them may remain.
            QCOMPARE(rows.size(), 0);
            QCOMPARE(converted.toJsonArray(), data);
            return;
        }
        QVERIFY(hasData);
        QString why;
        QVERIFY2(sameRows(rows, converted, why), qPrintable(why));
        // A reply without srv must leave it undefined, which is different from an srv of null.
        QCOMPARE(srv.toJsonValue(), doc.object().contains(QLatin1String("srv")) ? doc.object().value(QLatin1String("srv"))
                                                                              : QJsonValue(QJsonValue::Undefined));
    }

    void leavesWhatIsNotCleanJson_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("array") << QByteArray("[[1]]");
        // Which of the two arrays counts is a question left to Qt's parser, so the plain reader
        // must notice the second key and not just take either one.
        QTest::newRow("repeated key") << QByteArray("{\"data\":[[1]],\"data\":[[2]]}");
        // The lead byte of a two-byte sequence is followed by the closing quote. A reader that
        // skips over the sequence without checking would run past the end of the text.
        QTest::newRow("broken utf-8") << QByteArray("{\"data\":[[\"a\xc3\"]]}");
        // These two bytes spell "/", which fits in one byte; UTF-8 allows only the shortest form.
        QTest::newRow("overlong utf-8") << QByteArray("{\"data\":[[\"\xc0\xaf\"]]}");
        // The three bytes encode U+D800, half of a surrogate pair, which UTF-8 does not allow.
        QTest::newRow("encoded surrogate") << QByteArray("{\"data\":[[\"\xed\xa0\x80\"]]}");
        QTest::newRow("control character") << QByteArray("{\"data\":[[\"a\nb\"]]}");
        // The escape is valid JSON, but the plain reader leaves it to Qt all the same.
        QTest::newRow("nul escape") << QByteArray("{\"data\":[[\"\\u0000\"]]}");
        QTest::newRow("lone surrogate") << QByteArray("{\"data\":[[\"\\ud800\"]]}");
        QTest::newRow("bad escape") << QByteArray("{\"data\":[[\"\\x41\"]]}");
        QTest::newRow("leading zero") << QByteArray("{\"data\":[[01]]}");
        QTest::newRow("bare fraction") << QByteArray("{\"data\":[[1.]]}");
        QTest::newRow("plus sign") << QByteArray("{\"data\":[[+1]]}");
        // The largest double is about 1.8e308, so this number would overflow to infinity.
        QTest::newRow("huge number") << QByteArray("{\"data\":[[1e400]]}");
        QTest::newRow("nan") << QByteArray("{\"data\":[[NaN]]}");
        // A reader that stops at the closing brace would miss this, so the bytes after the object
        // must be looked at too.
        QTest::newRow("garbage after") << QByteArray("{\"data\":[[1]]}x");
        QTest::newRow("unclosed") << QByteArray("{\"data\":[[1]");
        QTest::newRow("trailing comma") << QByteArray("{\"data\":[[1,]]}");
        QTest::newRow("data not an array") << QByteArray("{\"data\":{\"a\":1}}");
        QTest::newRow("unclosed text") << QByteArray("{\"data\":[[\"abc]]}");
    }

    // Anything else goes to Qt's parser, which reports it (or reads it) as before.
    void leavesWhatIsNotCleanJson()
    {
        QFETCH(QByteArray, reply);
        ReplyRows rows;
        ReplyValue srv;
        bool hasData = true;
        // Only the refusal is checked, not what Qt makes of the bytes, since for some of these it
        // may still give a document.
        QVERIFY(!rows.read(reply, srv, hasData));
        QCOMPARE(rows.size(), 0);
    }

    void noDataKey()
    {
        ReplyRows rows;
        ReplyValue srv;
        // It starts as true so that the check below proves that read() itself sets it to false.
        // The flag tells a reply without data from one with an empty array, as both are read
        // successfully with no rows.
        bool hasData = true;
        QVERIFY(rows.read("{\"srv\":\"104\"}", srv, hasData));
        QVERIFY(!hasData);
        // An srv written as text stays text; read() does not turn "104" into a number.
        QVERIFY(srv.isString());
        QCOMPARE(srv.toString(), QStringLiteral("104"));
    }

    // Large replies read one after another, the one before still held while the next is
    // read: their value stores go back to spares and are taken again, and each reply keeps
    // its own values.
    void largeRepliesOneAfterAnother()
    {
        // The seed shifts the numbers and texts, so replies of different sizes disagree from the
        // first row on. For instance, reply(2, 3) gives
        // {"data":[[3,"c0",null,2.5],[4,"c3",null,2.5]]}.
        auto reply = [](int rows, int seed) {
            QByteArray b = "{\"data\":[";
            for (int r = 0; r < rows; ++r) {
                if (r)
                    b += ',';
                b += '[' + QByteArray::number(r + seed) + ",\"c" + QByteArray::number(r * seed) + "\",null,2.5]";
            }
            return b + "]}";
        };
        auto viaQt = [](const QByteArray& bytes) {
            return ReplyRows(QJsonDocument::fromJson(bytes).object().value(QLatin1String("data")).toArray());
        };
        ReplyValue srv;
        bool hasData = false;
        ReplyRows held;
        QByteArray heldBytes;
        // Sizes up and down: stores of 80,000 values and more are kept as spares.
        for (const int rows : {20000, 30000, 21000, 45000, 20000, 60000}) {
            const QByteArray bytes = reply(rows, rows / 1000);
            ReplyRows read;
            QVERIFY(read.read(bytes, srv, hasData));
            QString why;
            QVERIFY2(sameRows(read, viaQt(bytes), why), qPrintable(why));
            // The previous reply is checked again after the next one was read, which would show a
            // store that was handed on while still in use. The first round has nothing to check.
            if (!heldBytes.isEmpty())
                QVERIFY2(sameRows(held, viaQt(heldBytes), why), qPrintable(why));
            // The move gives up the store of the reply held until now and keeps the new one alive
            // through the next round.
            held = std::move(read);
            heldBytes = bytes;
        }
        // Only unused stores may be freed here; the last reply still holds its own and must read
        // the same afterwards.
        ReplyValueStore::dropSpares();
        QString why;
        QVERIFY2(sameRows(held, viaQt(heldBytes), why), qPrintable(why));
    }

    // A download's replies come into the buffer of one before: a small reply after a large
    // one reads as itself, with nothing of the earlier bytes or values.
    void replyBufferReusedAfterALargerReply()
    {
        // For instance, reply(3, "s") gives {"data":[[1,"s0",7],[2,"s1",7],[3,"s2",7]],"srv":3}.
        auto reply = [](int rows, const QByteArray& text) {
            QByteArray b = "{\"data\":[";
            for (int r = 0; r < rows; ++r)
                b += (r ? ",[" : "[") + QByteArray::number(r + 1) + ",\"" + text + QByteArray::number(r) + "\",7]";
            return b + "],\"srv\":3}";
        };
        auto viaQt = [](const QByteArray& bytes) {
            return ReplyRows(QJsonDocument::fromJson(bytes).object().value(QLatin1String("data")).toArray());
        };
        // Spares are shared between tests, so earlier ones are dropped first; otherwise the
        // capacities checked below could come from another test's buffer.
        ReplyValueStore::dropSpares();
        QCOMPARE(ReplyRows::takeSpareBytes().capacity(), 0);
        ReplyValue srv;
        bool hasData = false;
        const QByteArray large = reply(40000, "large-row-");
        {
            QByteArray buffer = ReplyRows::takeSpareBytes();
            buffer.append(large.constData(), large.size()); // as the transfer appends
            ReplyRows rows;
            // The exchange hands over the only reference to the bytes. When rows goes out of scope
            // at the end of this block, the buffer can become the spare that is taken next.
            QVERIFY(rows.read(std::exchange(buffer, QByteArray()), srv, hasData));
            QCOMPARE(rows.size(), 40000);
        }
        QByteArray spare = ReplyRows::takeSpareBytes();
        QVERIFY(spare.isEmpty());
        // The spare comes back with no content but with its memory, enough for a reply as large as
        // the one before.
        QVERIFY(spare.capacity() >= large.size());
        // The address is kept to prove reuse: if it is the same after the appends, nothing was
        // allocated anew.
        const char* const room = spare.constData();
        const QByteArray small = reply(3, "s");
        // As the transfer appends its chunks.
        spare.append(small.constData(), 10);
        spare.append(small.constData() + 10, small.size() - 10);
        QCOMPARE(spare.constData(), room);
        ReplyRows rows;
        QVERIFY(rows.read(std::exchange(spare, QByteArray()), srv, hasData));
        QVERIFY(hasData);
        int layout = 0;
        // The number under srv is read as an int through the same helper namespace as the row
        // checks.
        QVERIFY(replyfields::readInt(srv, layout));
        QCOMPARE(layout, 3);
        QString why;
        QVERIFY2(sameRows(rows, viaQt(small), why), qPrintable(why));
        QCOMPARE(rows.toJsonArray(), QJsonDocument::fromJson(small).object().value(QLatin1String("data")).toArray());

        // Bytes the caller still holds stay the caller's.
        {
            // Here large itself still refers to the bytes after held is gone, so they must not
            // become a spare that someone else writes into. The other buffer is still held by
            // rows, which is why no spare is found below.
            ReplyRows held;
            QVERIFY(held.read(large, srv, hasData));
        }
        QCOMPARE(ReplyRows::takeSpareBytes().capacity(), 0);
        QCOMPARE(large, reply(40000, "large-row-"));
        // The end of a download frees the spares.
        rows = ReplyRows();
        // Emptying rows releases the buffer whose address was noted, and it comes back as the
        // spare. Taking it here also removes it, so the next step has to produce another.
        QCOMPARE(ReplyRows::takeSpareBytes().constData(), room);
        {
            ReplyRows again;
            QByteArray buffer = large;
            // Without the detach the buffer would share its bytes with large and, as shown above,
            // would not be kept. The copy has a single owner, so there is a spare for dropSpares()
            // to free.
            buffer.detach();
            QVERIFY(again.read(std::exchange(buffer, QByteArray()), srv, hasData));
        }
        ReplyValueStore::dropSpares();
        QCOMPARE(ReplyRows::takeSpareBytes().capacity(), 0);
    }

    // The row checks of the appliers give what they give on Qt's values.
    void rowChecksAsQt_data()
    {
        using K = replyfields::Kind;
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<int>("kind");
        // The integers include both neighbours just outside the 32-bit range, and 1e3, a whole
        // number written with an exponent. Among the times, 20240229235959 is a real leap day,
        // 20230229120000 is a day that 2023 does not have, 2024022912000 has 13 digits, and
        // 20240101246000 has hour 24 and minute 60.
        const QList<QByteArray> values = {"1",    "0",       "-3",          "2.5",        "2147483648", "-2147483649",
                                          "1e3",  "null",    "true",        "\"\"",       "\"x\"",      "\"20240229235959\"",
                                          "\"20230229120000\"", "\"2024022912000\"", "\"20240101246000\"",
                                          "[\"a\"]", "[1]",   "{}"};
        const std::vector<std::pair<const char*, K>> kinds = {
            {"Int", K::Int},   {"Number", K::Number},     {"Text", K::Text},   {"WireTime", K::WireTime},
            {"WireTimeOrEmpty", K::WireTimeOrEmpty}, {"Array", K::Array}, {"Object", K::Object},
            {"TextArray", K::TextArray}, {"Any", K::Any}, {"Key", K::Key},    {"Code", K::Code},
            {"IntValue", K::IntValue}};
        // Every value is paired with every kind, 18 by 12, which makes 216 cases named like "null
        // Int".
        for (const QByteArray& v : values) {
            for (const auto& [name, kind] : kinds)
                QTest::newRow(QByteArray(v + " " + name).constData()) << QByteArray("[" + v + "]") << int(kind);
        }
    }

    void rowChecksAsQt()
    {
        QFETCH(QByteArray, row);
        QFETCH(int, kind);
        const QJsonArray rows = QJsonDocument::fromJson("[" + row + "]").array();
        QCOMPARE(rows.size(), 1);
        const std::vector<replyfields::Kind> kinds{replyfields::Kind(kind)};
        const ReplyRows converted(rows);
        // The expected answer comes from isRow on Qt's value, so the test states no rule of its
        // own: a rule changed in both overloads alike would pass here.
        const bool expected = replyfields::isRow(rows.at(0), kinds, 1);
        QCOMPARE(replyfields::isRow(converted.row(0), kinds, 1), expected);
        // And as the plain reader reads it, where it takes it.
        ReplyRows plain;
        ReplyValue srv;
        bool hasData = false;
        // Nested values such as ["a"] or {} are not taken by the plain reader, so for them only
        // the converted rows are compared.
        if (plain.read("{\"data\":[" + row + "]}", srv, hasData))
            QCOMPARE(replyfields::isRow(plain.row(0), kinds, 1), expected);
        // A row shorter than required fails either way.
        QCOMPARE(replyfields::isRow(converted.row(0), kinds, 2), false);
    }
};

// The moc output follows because the class with Q_OBJECT is defined in this .cpp.
KV_TEST_GUILESS_MAIN(TestReplyRows)
#include "tst_replyrows.moc"
