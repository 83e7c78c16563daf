// The price-list editor against the project-server double: the bodies it sends, the replies
// it reads, the stored lots of the project's format, exact prices, and the item test run.
#include <QtTest>

#include "kvtestmain.h"
#include "logcapture.h"
#include "serverfixture.h"

namespace {

// The body and content type of the last request to a service, after the queue ran dry.
QByteArray lastBody(ServerFixture& f, const QString& service)
{
    // An empty result means the service was never called. A request with the wrong method, content
    // type or authorization comes back as a "bad request: ..." text, so the caller's comparison
    // with the expected JSON fails and prints what was sent.
    const auto calls = f.calls(service);
    if (calls.isEmpty())
        return {};
    const auto& sent = calls.last();
    if (sent.method != QLatin1String("POST") || sent.header("content-type") != QLatin1String("application/json")
        || !sent.header("authorization").startsWith("Basic "))
        return "bad request: " + sent.method.toUtf8() + ' ' + sent.header("content-type").toUtf8();
    return sent.body;
}

// Finds a row by its code, because the position of a row in the server's list is not fixed. With
// no match the map is empty, so later value lookups read as empty text or 0 and the comparisons
// fail without a crash.
QVariantMap byCode(const QVariantList& rows, const QString& code)
{
    for (const QVariant& r : rows)
        if (r.toMap().value("code").toString() == code)
            return r.toMap();
    return {};
}

} // namespace

// QtTest runs the private slots by name and feeds each one from the slot of the same name ending
// in _data, where there is one. Each test builds its own fixture or model, so none depends on what
// another has left behind.
class TestPriceListEditor : public ServerTestCase
{
    Q_OBJECT

private slots:
    void lotAndItemRoundTrip()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        EdiModel& m = f.model();
        // The input is deliberately untidy: the code must be trimmed and put in capitals, the
        // description trimmed, and a group text of blanks sent as null. The second group text is
        // not given at all and must also arrive as null.
        QVERIFY(m.computoSaveLotto({{"code", " lotto3_4 "}, {"intervento", "3"}, {"lotto", "4"},
                                    {"descrizione", "  Lotto quattro "}, {"formato", 1}, {"sql_group_1", "   "}}));
        // The awaited list holds the signal's arguments, the success flag and then the text for
        // the page. The body is compared after this wait, when the request has surely been sent.
        QCOMPARE(awaitSignal(m, &EdiModel::setLottiReady), (QVariantList{true, QString()}));
        // A row is an array without names, so the order of the values is the contract: code,
        // intervento, lotto, descrizione, formato, then the two group texts.
        QCOMPARE(lastBody(f, "setLotti"), QByteArray(R"({"data":[["LOTTO3_4","3","4","Lotto quattro",1,null,null]]})"));

        // Scripts follow other rules than the plain fields. An empty jsElig becomes null, while
        // jsValue keeps its outer blanks exactly as typed. The price travels as whole cents, 1235
        // for 12.35.
        QVERIFY(m.computoSaveVoce({{"code_lotto", "lotto3_4"}, {"code", " v1 "}, {"descrizione", " Scavo "},
                                   {"uom", " m "}, {"prezzo_cent", 1235}, {"jsElig", ""},
                                   {"jsValue", "  return 1;  "}, {"total_formula", "=D#ROW#"}}));
        QCOMPARE(awaitSignal(m, &EdiModel::setVociReady), (QVariantList{true, QString()}));
        QCOMPARE(lastBody(f, "setVoci"),
                 QByteArray(R"({"data":[["LOTTO3_4","V1","Scavo","m",1235,null,"  return 1;  ",null,"=D#ROW#"]]})"));

        // Read back as the editor lists them: every lot, the new one with its format.
        QVERIFY(m.computoAskLotti());
        QCOMPARE(awaitSignal(m, &EdiModel::lottiReady), (QVariantList{true, QString()}));
        // The lots are asked for without a filter, whereas the items below are asked for by lot in
        // the query.
        QVERIFY(f.calls("getLotti").last().query.isEmpty());
        // The lot is copied out here because getServerVarList holds the rows of the latest list
        // reply, and the request for items further down replaces them.
        const QVariantMap lot = byCode(m.getServerVarList(), "LOTTO3_4");
        QCOMPARE(lot.value("descrizione").toString(), QStringLiteral("Lotto quattro"));
        QCOMPARE(lot.value("formato").toInt(), 1);
        QCOMPARE(lot.value("sql_group_1").toString(), QString());
        QVERIFY(m.getServerVarList().size() > 1);
        QVERIFY(m.computoAskVoci("LOTTO3_4"));
        QCOMPARE(awaitSignal(m, &EdiModel::vociReady), (QVariantList{true, QString()}));
        QCOMPARE(f.calls("getVoci").last().query, QStringLiteral("lotto=LOTTO3_4"));
        QCOMPARE(m.getServerVarList().size(), 1);
        const QVariantMap item = m.getServerVarList().at(0).toMap();
        QCOMPARE(item.value("prezzo_cent").toInt(), 1235);
        QCOMPARE(item.value("jsValue").toString(), QStringLiteral("  return 1;  "));
        QCOMPARE(item.value("jsElig").toString(), QString()); // null reads as empty text

        // An item of an unknown lot is refused by the double, and the page told so.
        m.computoSaveVoce({{"code_lotto", "NOPE"}, {"code", "X"}, {"descrizione", "x"}, {"uom", "m"}});
        QCOMPARE(awaitSignal(m, &EdiModel::setVociReady), (QVariantList{false, QString()}));

        // A delete must tidy its keys just as a save does, or the row stored as LOTTO3_4 and V1
        // would not be found.
        QVERIFY(m.computoDelVoce(" lotto3_4", "v1 "));
        QCOMPARE(awaitSignal(m, &EdiModel::delVociReady), (QVariantList{true, QString()}));
        QCOMPARE(lastBody(f, "delVoci"), QByteArray(R"({"data":[["LOTTO3_4","V1"]]})"));
        QVERIFY(m.computoDelLotto("lotto3_4"));
        QCOMPARE(awaitSignal(m, &EdiModel::delLottiReady), (QVariantList{true, QString()}));
        QCOMPARE(lastBody(f, "delLotti"), QByteArray(R"({"data":[["LOTTO3_4"]]})"));
        // The same lot is deleted a second time. It is already gone, so the double refuses and the
        // flag must be false.
        m.computoDelLotto("lotto3_4");
        QCOMPARE(awaitSignal(m, &EdiModel::delLottiReady).value(0), QVariant(false));
    }

    void repliesTheEditorReads_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logged"); // what the log is told; the page gets an empty text
        // An empty "logged" text marks the row as a success. Only the exact lower-case "ok"
        // counts, as the next row shows with "OK".
        QTest::newRow("ok") << 200 << QByteArray(R"({"status":"ok"})") << "";
        QTest::newRow("OK in capitals") << 200 << QByteArray(R"({"status":"OK"})")
                                        << "Il server non ha eseguito la richiesta setLotti (OK)";
        // The body says "ok", yet the HTTP status decides, so the save still fails.
        QTest::newRow("HTTP 500") << 500 << QByteArray(R"({"status":"ok"})")
                                  << "Il server ha risposto con l'errore HTTP 500 a setLotti";
        // This is valid JSON, but an array at the top is reported as unreadable, the same as HTML.
        QTest::newRow("not an object") << 200 << QByteArray(R"(["ok"])")
                                       << "La risposta del server a setLotti non è leggibile";
        QTest::newRow("html") << 200 << QByteArray("<html>Bad gateway</html>")
                              << "La risposta del server a setLotti non è leggibile";
        QTest::newRow("no status") << 200 << QByteArray(R"({})")
                                   << "La risposta del server a setLotti non è valida (campo \"status\")";
        QTest::newRow("status a number") << 200 << QByteArray(R"({"status":1})")
                                         << "La risposta del server a setLotti non è valida (campo \"status\")";
        // A parser that keeps the last copy of a key would read "ok" here and report a refused
        // save as done. The reply must count as unreadable instead.
        QTest::newRow("status twice") << 200 << QByteArray(R"({"status":"KO","status":"ok"})")
                                      << "La risposta del server a setLotti non è leggibile";
    }
    void repliesTheEditorReads()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, logged);
        ServerFixture f;
        QVERIFY(f.ready());
        EdiModel& m = f.model();
        // The reply has to be in place before the save below sends its request.
        QVERIFY(f.server.cannedReply(QStringLiteral("/tivel/services/kvcoll/setLotti"), status, body));
        // The capture must exist before the request is made, or the message logged on the reply
        // would be missed.
        LogCapture log;
        m.computoSaveLotto({{"code", "A"}});
        // The expected flag is derived from the log text: no message means success. The second
        // argument stays empty in both cases, as the reason goes to the log.
        QCOMPARE(awaitSignal(m, &EdiModel::setLottiReady), (QVariantList{logged.isEmpty(), QString()}));
        if (!logged.isEmpty())
            QVERIFY2(!log.matching(logged).isEmpty(), qPrintable(log.lines().join('\n')));
    }

    void listRepliesAndFailures()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        EdiModel& m = f.model();
        const QString lots = QStringLiteral("/tivel/services/kvcoll/getLotti");
        // Eight positions: the date is not kept, empty group text stays empty text; a row of
        // four has no format.
        QVERIFY(f.server.cannedReply(
            lots, 200, R"({"data":[["L1","3","4","Uno","20260101120000",1,"select 1,2",""],["L2","x","y","z"]]})"));
        m.computoAskLotti();
        QCOMPARE(awaitSignal(m, &EdiModel::lottiReady), (QVariantList{true, QString()}));
        QCOMPARE(m.getServerVarList().size(), 2);
        const QVariantMap first = m.getServerVarList().at(0).toMap();
        // Whole maps are compared, so an extra key, such as one for the date in the fifth
        // position, would fail the test.
        QCOMPARE(first, (QVariantMap{{"code", "L1"}, {"intervento", "3"}, {"lotto", "4"}, {"descrizione", "Uno"},
                                     {"formato", qint64(1)}, {"sql_group_1", "select 1,2"}, {"sql_group_2", ""}}));
        QCOMPARE(m.getServerVarList().at(1).toMap().value("formato").toInt(), 0);
        // "data": [] succeeds with an empty list.
        QVERIFY(f.server.cannedReply(lots, 200, R"({"data":[]})"));
        m.computoAskLotti();
        QCOMPARE(awaitSignal(m, &EdiModel::lottiReady), (QVariantList{true, QString()}));
        QVERIFY(m.getServerVarList().isEmpty());
        // No "data", rows of another form, HTTP 500: failure with an empty text, the list emptied.
        for (const char* body : {R"({"rows":[]})", R"({"data":{"0":["L1","3","4","Uno"]}})", R"({"data":[["L2","x"]]})",
                                 R"({"data":[["L1","3","4","Uno","20260101120000","1"]]})"}) {
            // The four bodies are an object without "data", "data" as an object, a row of only two
            // values, and a row of six whose format is the text "1" instead of a number.
            QVERIFY(f.server.cannedReply(lots, 200, body));
            m.computoAskLotti();
            const QVariantList answer = awaitSignal(m, &EdiModel::lottiReady);
            QCOMPARE(answer.value(0), QVariant(false));
            QCOMPARE(answer.value(1).toString(), QString());
            QVERIFY(m.getServerVarList().isEmpty());
        }
        // The failure is set on the getLotti path alone. The request for items made first has its
        // own signal, so waiting on lottiReady picks out the answer for the lots.
        QVERIFY(f.server.fail(lots, kvtest::LoopbackServer::FailStatus, 500));
        m.computoAskVoci("L1");
        m.computoAskLotti();
        QCOMPARE(awaitSignal(m, &EdiModel::lottiReady), (QVariantList{false, QString()}));
        // A transport failure reads "Unknown error", the server that cannot be reached after it.
        const QString host = f.server.baseUrl();
        f.server.stop();
        m.computoDelVoce("L1", "V1");
        QCOMPARE(awaitSignal(m, &EdiModel::delVociReady),
                 (QVariantList{false, QStringLiteral("Unknown error\nIl server %1 non è raggiungibile").arg(host)}));
        // Other tags are left to the base.
        QVERIFY(!m.onOtherNetworkReply(nullptr, "getlotti", 0));
        QVERIFY(!m.onOtherNetworkReply(nullptr, "somethingElse", 0));
    }

    void storedLotsOfTheProjectFormat()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        EdiModel& m = f.model();
        // B is inserted before A and has the lower lotto, so finding A first below shows that
        // neither insertion order nor lotto decides the order.
        QVERIFY(f.db->exec({"insert into computo_lotti(code,intervento,lotto,descrizione,formato) values "
                            "('B','1','1','Beta',0),('A','1','2','Alfa',0),('C','2','1','Gamma',1)"}));
        // The last argument but one is the project's format, the only one that changes between the
        // calls in this test. Format 1 leaves just lot C.
        QVERIFY(m.newProject(1, "P", "P", QDateTime::currentDateTime(), 0, 0, 1, 0, 0, QString(), 1, QString()));
        QVariantList lots = m.getLotti();
        // These rows come back directly, with no signal to wait for. The description is built as
        // code, dash, description, giving "C - Gamma", and the format itself is not in the map.
        QCOMPARE(lots.size(), 1);
        QCOMPARE(lots.at(0).toMap(), (QVariantMap{{"code", "C"}, {"intervento", "2"}, {"lotto", "1"},
                                                  {"descrizione", "C - Gamma"}}));
        QVERIFY(m.newProject(1, "P", "P", QDateTime::currentDateTime(), 0, 0, 1, 0, 0, QString(), 0, QString()));
        lots = m.getLotti();
        QCOMPARE(lots.size(), 2);
        QCOMPARE(lots.at(0).toMap().value("descrizione").toString(), QStringLiteral("A - Alfa"));
        // With the stored lots all moved to format 0, a project of format 1 must get an empty list
        // and not lots of another format.
        QVERIFY(f.db->exec({"update computo_lotti set formato=0"}));
        QVERIFY(m.newProject(1, "P", "P", QDateTime::currentDateTime(), 0, 0, 1, 0, 0, QString(), 1, QString()));
        QVERIFY(m.getLotti().isEmpty());
    }

    // Prices are typed as text and kept as whole cents. The value -1 means the text was refused,
    // so it can never be taken for a price.
    void typedPricesAreReadExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cents");
        QTest::newRow("comma") << "12,35" << 1235;
        QTest::newRow("point") << "12.35" << 1235;
        // A single decimal counts tens of cents: "12,3" is 1230, not 1203.
        QTest::newRow("one decimal") << "12,3" << 1230;
        QTest::newRow("whole") << " 7 " << 700;
        QTest::newRow("a cent") << "0,01" << 1;
        QTest::newRow("trailing separator") << "5," << 500;
        // A third decimal is refused, not rounded to 1234 or 1235.
        QTest::newRow("three decimals") << "12,345" << -1;
        QTest::newRow("sign") << "-1" << -1;
        QTest::newRow("plus") << "+1" << -1;
        QTest::newRow("exponent") << "1e3" << -1;
        // Comma and point both serve as the decimal separator, so a text with a thousands
        // separator is refused instead of guessed at.
        QTest::newRow("thousands") << "1.234,50" << -1;
        QTest::newRow("empty") << "" << -1;
        // In cents this would be 9999999999900, far above the int limit of 2147483647. It must be
        // refused, not wrapped round.
        QTest::newRow("too large") << "99999999999" << -1;
    }
    void typedPricesAreReadExactly()
    {
        QFETCH(QString, text);
        QFETCH(int, cents);
        EdiModel model("KVCOLL");
        QCOMPARE(model.computoPriceCents(text), cents);
    }

    void testDataRoundTrip()
    {
        EdiModel m("KVCOLL");
        // A null text and an empty object both give the full table of 22 variables with their
        // defaults. Saving that table unchanged gives "{}", because values equal to the default
        // are not written.
        for (const QString& text : {QString(), QStringLiteral("{}")}) {
            const QVariantList list = m.loadComputoTestData(text);
            QCOMPARE(list.size(), 22);
            // A row carries both value_i and value_s, and its type, "i" or "s", tells which one
            // counts.
            QCOMPARE(list.at(0).toMap(), (QVariantMap{{"vari", "t_gis"}, {"des", "Tratta disegnata"}, {"type", "i"},
                                                      {"value_i", 1}, {"value_s", ""}}));
            QCOMPARE(list.at(6).toMap().value("value_i").toInt(), 200);
            QCOMPARE(list.at(18).toMap().value("type").toString(), QStringLiteral("s"));
            QCOMPARE(m.saveComputoTestData(list), QStringLiteral("{}"));
        }
        // Reads the field that the row's type points to. An index past the end gives an empty map
        // and so an empty text.
        auto value = [&](const QString& data, int index) {
            const QVariantMap v = m.loadComputoTestData(data).value(index).toMap();
            return v.value(v.value("type") == "s" ? "value_s" : "value_i").toString();
        };
        QCOMPARE(value(R"({"t_cat":"4"})", 1), QStringLiteral("0"));
        QCOMPARE(value(R"({"t_lung":350})", 6), QStringLiteral("350"));
        // A value of the wrong kind does not fall back to the default: 12.5 for t_lung reads as 0,
        // not 200. Likewise the number 5 given for a list below reads as empty text.
        QCOMPARE(value(R"({"t_lung":12.5})", 6), QStringLiteral("0"));
        QCOMPARE(value(R"({"tubi":"3;4","a_funz":5})", 18), QStringLiteral("3;4"));
        QCOMPARE(value(R"({"tubi":"3;4","a_funz":5})", 20), QString());
        // Text that does not parse gives no rows at all, which is different from the 22 default
        // rows of an empty object.
        QVERIFY(m.loadComputoTestData("{nope").isEmpty());

        QVariantList list = m.loadComputoTestData("{}");
        // toMap returns a copy, so the changed map has to be written back into the list.
        auto set = [&](int index, const char* key, const QVariant& v) {
            QVariantMap map = list.at(index).toMap();
            map.insert(key, v);
            list[index] = map;
        };
        set(0, "value_i", 0);        // t_gis 0 is stored
        set(18, "value_s", "3;4");   // tubi
        set(19, "value_s", "");      // empty list not stored
        // Saving goes by the rows it is given, not by the table of known names: "extra" is written
        // because its type is known, while "odd" is skipped for its type "x".
        list.append(QVariantMap{{"vari", "extra"}, {"type", "i"}, {"value_i", 9}});
        list.append(QVariantMap{{"vari", "odd"}, {"type", "x"}, {"value_i", 9}});
        const QString saved = m.saveComputoTestData(list);
        // t_gis is written although it is 0, since its default is 1. Leaving it out would bring
        // the 1 back on the next load.
        QCOMPARE(saved, QStringLiteral(R"({"extra":9,"t_gis":0,"tubi":"3;4"})"));
        // The name outside the table is dropped by the next load.
        QCOMPARE(m.saveComputoTestData(m.loadComputoTestData(saved)), QStringLiteral(R"({"t_gis":0,"tubi":"3;4"})"));
    }

    // The editor shows no variables for test data that name a key twice, as for data that do
    // not parse.
    void testDataWithARepeatedKeyLoadsNothing_data()
    {
        QTest::addColumn<QString>("data");
        QTest::newRow("number") << R"({"t_lung":350,"t_lung":10})";
        QTest::newRow("list, escaped") << R"({"tubi":"3;4","a_funz":"5","t\u0075bi":"9"})";
    }
    void testDataWithARepeatedKeyLoadsNothing()
    {
        QFETCH(QString, data);
        EdiModel m("KVCOLL");
        QCOMPARE(m.loadComputoTestData(data), QVariantList());
    }

    void testRun_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("elig");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("status");
        QTest::addColumn<bool>("eligible");
        QTest::addColumn<double>("quantity");
        QTest::addColumn<QString>("error");
        // This script is true only if the three variables hold their defaults, so it proves that
        // "{}" still fills the table before the scripts run.
        const QString defaults = "return t_gis == 1 && infrastruttura == 1 && t_lung == 200;";
        QTest::newRow("default row") << "{}" << defaults << "return t_lung * 2;" << true << true << 400.0 << "";
        // The list "3;3" contains 3 twice, so count(3) is 2 and the quantity is 120 + 2 = 122.
        QTest::newRow("data") << R"({"t_lung":120,"tubi":"3;3"})" << "return tubi.has(3);"
                              << "return t_lung + tubi_num.count(3);" << true << true << 122.0 << "";
        // An empty text is an error for the run, not a request for the defaults; those need "{}".
        QTest::newRow("empty data") << "" << defaults << "return 1;" << false << false << 0.0
                                    << "Error parsing test data";
        // An item that is not eligible is still a successful run. The quantity stays 0 although
        // the value script would return 1.
        QTest::newRow("not eligible") << "{}" << "return false;" << "return 1;" << true << false << 0.0 << "";
        // A key named twice hides a value: the data are refused, not read by their last copy.
        QTest::newRow("repeated key") << R"({"t_lung":120,"t_lung":300})" << "return true;" << "return t_lung;" << false
                                      << false << 0.0 << "Error parsing test data";
        // Eligibility is already settled as true when the value script fails, so it is reported
        // together with the false status. The message names the failing script and its line.
        QTest::newRow("value error") << "{}" << "return true;" << "return nosuch;" << false << true << 0.0
                                     << "Error on jsValue line: 1 error: ReferenceError: nosuch is not defined";
    }
    void testRun()
    {
        QFETCH(QString, data);
        QFETCH(QString, elig);
        QFETCH(QString, value);
        EdiModel m("KVCOLL");
        const QVariantMap outcome = m.executeComputoTest(data, elig, value);
        // QTEST compares with the column of the given name in the current data row, which is why
        // status, eligible, quantity and error are not fetched above.
        QTEST(outcome.value("status").toBool(), "status");
        QTEST(outcome.value("elig").toBool(), "eligible");
        QTEST(outcome.value("value").toDouble(), "quantity");
        QTEST(outcome.value("error").toString(), "error");
    }
};

// The test class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// here, after the class.
KV_TEST_GUILESS_MAIN(TestPriceListEditor)
#include "tst_pricelisteditor.moc"
