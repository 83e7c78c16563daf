/*
 * Checks how the client refreshes its decode tables, its lot list and the items of the chosen lot.
 * One group of tests runs the services against a local test server: it scripts a reply, runs a
 * check, then compares the requests the server saw with what the work database and its metadata
 * hold. The other group hands JSON text straight to the model's insert methods, with no server
 * involved. A replacement must be complete or leave rows and stored times as they were, since
 * those times decide what the next check fetches. Every test builds a fixture of its own, so none
 * relies on another having run.
 */
#include <QtTest>

#include "kvtestmain.h"
#include "serverfixture.h"

namespace {

// Scripted replies are keyed by this full path, while the request log is read by the last segment,
// decoUpdates.
const QString kDecoUpdates = QStringLiteral("/tivel/services/kvcoll/decoUpdates");

// One element of a reply's tables list. The time travels as 14 digits, so 20240101000000 here is
// 2024-01-01 00:00:00 once stored in deco_updates.
QJsonObject tableEntry(const char* table, const char* when)
{
    return {{"table", table}, {"dt_update", when}};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending.
class TestSyncDecodes : public ServerTestCase
{
    Q_OBJECT

private slots:
    // The whole query string is compared, so the order, the percent encoding and the values sent
    // empty are all part of what is checked.
    void queryCarriesElevenValuesInOrder()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        // The server's tables carry today's times: its clock stands after them.
        QVERIFY(f.server.setClock("20900301101010"));
        QVERIFY(f.model().setSeed("Ab12"));
        QVERIFY(f.model().setMetadata("last_user", "mario rossi"));
        // Only the second call, which passes true, sends this time, as dt_data; the first leaves
        // dt_data empty although dt_sync is already set.
        QVERIFY(f.model().setMetadata("dt_sync", "2024-02-03 04:05:06"));
        QVERIFY(f.services->syncDecodes());
        QVERIFY(f.services->syncDecodes(true, "PUSH"));
        const auto calls = f.calls("decoUpdates");
        QCOMPARE(calls.size(), 2);
        // With no refresh done yet, dt_deco is the epoch. The seed travels unchanged as cli, while
        // the user name is upper-cased and its space becomes %20.
        QCOMPARE(calls.at(0).query, QStringLiteral("version=8&work_app=KVCOLL&dt_deco=19700101000000&project=0&dt_data="
                                                   "&format=0&usr=MARIO%20ROSSI&cli=Ab12&ev=&vari=MAIN&swv=518"));
        // The second check sends the time of the first complete refresh and the data time.
        QCOMPARE(calls.at(1).query, QStringLiteral("version=8&work_app=KVCOLL&dt_deco=20900301101010&project=0"
                                                   "&dt_data=20240203040506&format=0&usr=MARIO%20ROSSI&cli=Ab12&ev=PUSH"
                                                   "&vari=MAIN&swv=518"));
        // The id held is the one from the latest reply, so two checks leave 2.
        QCOMPARE(f.services->syncLogId(), 2);
    }

    // Here ok is the result of syncDecodes, fetched the decode tables it then asks for, and
    // dtSyncDeco the refresh time stored afterwards, empty where none is written.
    void replyShapes_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("fetched");
        QTest::addColumn<QString>("dtSyncDeco");
        // The two times are an hour apart to show which goes where: dt_utc becomes the server
        // time, 10:10:10, and dt_local the refresh time, 11:10:10.
        const QJsonObject times{{"dt_utc", "20240301101010"}, {"dt_local", "20240301111010"}, {"id_log", 9}};
        auto with = [&](const QJsonObject& more) {
            QJsonObject o = times;
            for (auto it = more.begin(); it != more.end(); ++it)
                o.insert(it.key(), it.value());
            return o;
        };
        // The test body stores this very time for IDCAVO first. An equal time means the table is
        // current, yet the check still succeeds and moves the refresh time on.
        QTest::newRow("same time as held") << with({{"tables", QJsonArray{tableEntry("IDCAVO", "20200101000000")}}})
                                           << true << QStringList{} << "2024-03-01 11:10:10";
        QTest::newRow("newer time") << with({{"tables", QJsonArray{tableEntry("IDCAVO", "20240101000000")}}}) << true
                                    << QStringList{"IDCAVO"} << "2024-03-01 11:10:10";
        QTest::newRow("COMUNI is never fetched")
            << with({{"tables", QJsonArray{tableEntry("COMUNI", "20240101000000")}}}) << true << QStringList{}
            << "2024-03-01 11:10:10";
        // Names match by exact case against the known decode tables. An unknown name is skipped
        // and does not fail the check.
        QTest::newRow("unknown and lower-case names ignored")
            << with({{"tables", QJsonArray{tableEntry("IDFOO", "20240101000000"), tableEntry("idcavo", "20240101000000"),
                                           tableEntry("nodi_pt", "20240101000000")}}})
            << true << QStringList{} << "2024-03-01 11:10:10";
        // An empty tables list still counts as a completed refresh, so a time is written; without
        // dt_local that time is the epoch.
        QTest::newRow("no dt_local gives the epoch") << QJsonObject{{"tables", QJsonArray{}}} << true << QStringList{}
                                                     << "1970-01-01 00:00:00";
        // Without a tables list there was no decode refresh, so dt_sync_deco stays unset although
        // the check succeeds.
        QTest::newRow("data only") << with({{"data", QJsonArray{QJsonObject{{"table", "nodi_pt"}, {"edits", 0}}}}})
                                   << true << QStringList{} << "";
        // The check fails, but the body still expects the server time and the log id from this
        // reply: both are taken before the missing lists end it.
        QTest::newRow("neither data nor tables") << times << false << QStringList{} << "";
    }

    void replyShapes()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, ok);
        QFETCH(QStringList, fetched);
        QFETCH(QString, dtSyncDeco);
        ServerFixture f;
        QVERIFY(f.ready());
        // Row 77 is a marker absent from the server's own IDCAVO. A fetch replaces the whole
        // table, so the marker's survival tells whether one took place.
        QVERIFY(f.db->exec({"insert into deco_updates(tablename,dt_update) values('IDCAVO','2020-01-01 00:00:00')",
                            "insert into IDCAVO(pkid,descr,nfibre) values(77,'kept',4)"}));
        QVERIFY(f.server.cannedReply(kDecoUpdates, 200, json(reply)));
        QCOMPARE(f.services->syncDecodes(true), ok);
        QCOMPARE(f.decoTablesFetched(), fetched);
        // The lot list has a service of its own, and no reply here names COMPUTO_LOTTI, so that
        // service must stay unasked.
        QVERIFY(f.calls("getLotti").isEmpty());
        QCOMPARE(f.model().getMetadata("dt_sync_deco"), dtSyncDeco);
        QCOMPARE(f.db->dump("select count(*) from IDCAVO where pkid=77"), fetched.isEmpty() ? "1" : "0");
        if (reply.contains("dt_utc")) {
            QCOMPARE(f.services->serverTime().toString("yyyyMMddHHmmss"), QStringLiteral("20240301101010"));
            QCOMPARE(f.services->syncLogId(), 9);
        }
    }

    // A table counts as updated unless the reply gives it 0 edits, so a table left out is still
    // downloaded rather than skipped.
    void editsDecideWhichTablesCountAsUpdated_data()
    {
        QTest::addColumn<QJsonArray>("data");
        QTest::addColumn<bool>("nodiPt");
        QTest::addColumn<bool>("tratteLn");
        QTest::newRow("no edits listed") << QJsonArray{} << true << true;
        QTest::newRow("nodi_pt with 3")
            << QJsonArray{QJsonObject{{"table", "nodi_pt"}, {"edits", 3}}} << true << true;
        // The entries for nodi_pt are read in order, 2 and then 0, and the last one stands: not
        // updated. The single edit of tratte_ln leaves it updated.
        QTest::newRow("nodi_pt with 0, later entry wins")
            << QJsonArray{QJsonObject{{"table", "nodi_pt"}, {"edits", 2}}, QJsonObject{{"table", "nodi_pt"}, {"edits", 0}},
                          QJsonObject{{"table", "tratte_ln"}, {"edits", 1}}}
            << false << true;
    }

    void editsDecideWhichTablesCountAsUpdated()
    {
        QFETCH(QJsonArray, data);
        QFETCH(bool, nodiPt);
        QFETCH(bool, tratteLn);
        ServerFixture f;
        QVERIFY(f.ready());
        // This first check marks nodi_pt as not updated. The rows that expect true afterwards
        // would fail if that mark outlived the check.
        QVERIFY(f.server.cannedReply(kDecoUpdates, 200, json({{"data", QJsonArray{QJsonObject{{"table", "nodi_pt"}, {"edits", 0}}}}})));
        QVERIFY(f.services->syncDecodes(true));
        QVERIFY(!f.services->isTableUpdated("nodi_pt"));
        // The next check starts from an empty map.
        QVERIFY(f.server.cannedReply(kDecoUpdates, 200, json({{"data", data}})));
        QVERIFY(f.services->syncDecodes(true));
        QCOMPARE(f.services->isTableUpdated("nodi_pt"), nodiPt);
        QCOMPARE(f.services->isTableUpdated("tratte_ln"), tratteLn);
        // No reply names cavo, so it shows the answer for an unlisted table.
        QVERIFY(f.services->isTableUpdated("cavo"));
    }

    // Tables are taken in the order of the reply and each is stored with its own time, so a
    // failure halfway costs only the tables from that point on. The overall refresh time moves
    // only when all are in.
    void failedTableKeepsEarlierOnesAndTheOldRefreshTime()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        // An earlier time is stored first, so that the check below can tell a kept value from one
        // that was never written.
        QVERIFY(f.model().setMetadata("dt_sync_deco", "2023-01-01 00:00:00"));
        const QJsonObject reply{{"dt_local", "20240301111010"},
                                {"tables", QJsonArray{tableEntry("COMPUTO_LOTTI", "20240101000000"),
                                                      tableEntry("IDCAVO", "20240101000000"),
                                                      tableEntry("IDTUBO", "20240101000000")}}};
        QVERIFY(f.server.cannedReply(kDecoUpdates, 200, json(reply)));
        // This fails the service of the ordinary decode tables. The lot list comes from getLotti
        // and still succeeds, which puts the failure at the second table of three.
        QVERIFY(f.server.fail("/tivel/services/kvcoll/getDeco", kvtest::LoopbackServer::FailStatus, 500));
        QVERIFY(!f.services->syncDecodes());
        // The list holds requests, not successes: IDCAVO was asked and failed, and IDTUBO after it
        // was not asked.
        QCOMPARE(f.decoTablesFetched(), QStringList({"IDCAVO"}));
        QVERIFY(f.db->count("computo_lotti") > 0);
        QCOMPARE(f.db->dump("select tablename,dt_update from deco_updates"),
                 QStringLiteral("COMPUTO_LOTTI|2024-01-01 00:00:00"));
        QCOMPARE(f.model().getMetadata("dt_sync_deco"), QStringLiteral("2023-01-01 00:00:00"));

        // The next check fetches the rest.
        QVERIFY(f.server.cannedReply(kDecoUpdates, 200, json(reply)));
        QVERIFY(f.services->syncDecodes());
        // The log covers both checks: the failed IDCAVO, then IDCAVO again and IDTUBO. The lot
        // list is not asked a second time, because its stored time already equals the one in the
        // reply.
        QCOMPARE(f.decoTablesFetched(), QStringList({"IDCAVO", "IDCAVO", "IDTUBO"}));
        QCOMPARE(f.calls("getLotti").size(), 1);
        QCOMPARE(f.model().getMetadata("dt_sync_deco"), QStringLiteral("2024-03-01 11:10:10"));
    }

    // The items are fetched when lotto_version differs from the time of the chosen lot. Each step
    // below changes one side of that comparison and counts the getVoci requests.
    void lotItemsFollowTheChosenLot()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(!f.services->syncLotto()); // no lot chosen: no items asked
        QVERIFY(f.calls("getVoci").isEmpty());

        const QString lot = f.db->dump("select code from computo_lotti order by code limit 1");
        QVERIFY(!lot.isEmpty());
        // The lot's time is stored as 14-digit text, the same form as lotto_version, so the two
        // can be compared as they stand.
        const QString lotTime = f.db->dump(QStringLiteral("select dt_update from computo_lotti where code='%1'").arg(lot));
        QVERIFY(f.model().setMetadata("lotto", lot));
        // The epoch stands for items not yet fetched and makes the first call ask for them.
        QVERIFY(f.model().setMetadata("lotto_version", "19700101000000"));
        QVERIFY(f.services->syncLotto());
        QCOMPARE(f.calls("getVoci").size(), 1);
        QCOMPARE(QUrlQuery(f.calls("getVoci").at(0).query).queryItemValue("lotto"), lot);
        QVERIFY(f.db->count("computo_voci") > 0);
        // The table holds the items of one lot at a time, so no row may belong to another.
        QCOMPARE(f.db->dump(QStringLiteral("select count(*) from computo_voci where code_lotto!='%1'").arg(lot)), "0");
        QCOMPARE(f.model().getMetadata("lotto_version"), lotTime);

        QVERIFY(f.services->syncLotto()); // current: nothing fetched
        QCOMPARE(f.calls("getVoci").size(), 1);

        QVERIFY(f.model().setMetadata("lotto_version", "19700101000000")); // the page chose the lot again
        QVERIFY(f.services->syncLotto());
        QCOMPARE(f.calls("getVoci").size(), 2);

        QVERIFY(f.server.setClock("20300101101010")); // the server's clock at the lot's new time
        // The lot changes on the server alone and no syncDecodes follows, so syncLotto itself has
        // to learn the new time before it compares.
        const QString bumped = f.server.bumpLot(lot, "20300101000000");
        QCOMPARE(bumped, QStringLiteral("20300101000000"));
        QVERIFY(f.services->syncLotto());
        QCOMPARE(f.calls("getVoci").size(), 3);
        QCOMPARE(f.model().getMetadata("lotto_version"), QStringLiteral("20300101000000"));
    }

    // --- the local copies, written directly
    void lotListReplacesTheLocalCopy()
    {
        WorkDbFixture db;
        QVERIFY(db.ok);
        EdiModel& m = *db.model;
        const QDateTime when = QDateTime::fromString("20240102030405", "yyyyMMddHHmmss");
        // L8 has all eight fields, the last one empty; L4 stops after the four required ones and
        // shows the defaults.
        QVERIFY(m.decoInsertLotti("COMPUTO_LOTTI", when,
                                  R"({"data":[["L8","3","4","Lotto otto","20231231120000",1,"select 1",""],
                                              ["L4","1","2","Lotto quattro"]]})"));
        // In a dump, fields are parted by a bar, rows by a semicolon, and a tilde is a null. L4
        // gets the epoch, format 0 and two nulls; the empty last field of L8 is stored as null
        // too.
        QCOMPARE(db.dump("select code,intervento,lotto,descrizione,dt_update,formato,sql_group_1,sql_group_2 "
                         "from computo_lotti order by code"),
                 QStringLiteral("L4|1|2|Lotto quattro|19700101000000|0|~|~;L8|3|4|Lotto otto|20231231120000|1|select 1|~"));
        // This is the time passed by the caller, not one taken from the rows, and it is stored in
        // the dashed form.
        QCOMPARE(db.dump("select dt_update from deco_updates where tablename='COMPUTO_LOTTI'"),
                 QStringLiteral("2024-01-02 03:04:05"));
        QCOMPARE(m.getLottoUpdate("L8").toString("yyyyMMddHHmmss"), QStringLiteral("20231231120000"));
        // An unknown lot gives the epoch rather than an invalid time, so callers can compare the
        // result without a special case.
        QCOMPARE(m.getLottoUpdate("NONE").toString("yyyyMMddHHmmss"), QStringLiteral("19700101000000"));
    }

    // The rows cover refusals at different depths: text that does not parse, a data value of the
    // wrong shape, a field of the wrong type, and an insert the database rejects.
    void failedLotReplacementKeepsEverything_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("reply");
        // N1 is good and N2 has three fields where four are required, so one good row must not be
        // enough to replace the list.
        QTest::newRow("short row after a good one") << "COMPUTO_LOTTI" << R"({"data":[["N1","1","1","a"],["N2","1","1"]]})";
        // Both rows are well formed, so this one fails in the database after N1 has gone in, and
        // only a rollback brings OLD back.
        QTest::newRow("duplicate code fails the insert")
            << "COMPUTO_LOTTI" << R"({"data":[["N1","1","1","a"],["N1","2","2","b"]]})";
        QTest::newRow("not json") << "COMPUTO_LOTTI" << R"({"data":[)";
        QTest::newRow("a refusal without data") << "COMPUTO_LOTTI" << R"({"status":"KO"})";
        QTest::newRow("data an object") << "COMPUTO_LOTTI" << R"({"data":{"0":["N1","1","1","a"]}})";
        QTest::newRow("data a string") << "COMPUTO_LOTTI" << R"({"data":"none"})";
        // A repeated key is refused rather than resolved: taking the second value, an empty array,
        // would wipe the list.
        QTest::newRow("data twice") << "COMPUTO_LOTTI" << R"({"data":[["N1","1","1","a"]],"data":[]})";
        QTest::newRow("a row an object") << "COMPUTO_LOTTI" << R"({"data":[{"code":"N1"}]})";
        QTest::newRow("code a number") << "COMPUTO_LOTTI" << R"({"data":[[1,"1","1","a"]]})";
        // The format must be a JSON number; the text "1" is not converted.
        QTest::newRow("formato a text") << "COMPUTO_LOTTI" << R"({"data":[["N1","1","1","a","20240101000000","1"]]})";
        QTest::newRow("dt_update no time") << "COMPUTO_LOTTI" << R"({"data":[["N1","1","1","a","ieri",1]]})";
        // The data is an array as required, so this case turns on the table name.
        QTest::newRow("other table name") << "computo_lotti; drop table nodi_pt" << R"({"data":[]})";
    }

    void failedLotReplacementKeepsEverything()
    {
        QFETCH(QString, table);
        QFETCH(QString, reply);
        WorkDbFixture db;
        QVERIFY(db.ok);
        const QDateTime first = QDateTime::fromString("20240101000000", "yyyyMMddHHmmss");
        QVERIFY(db.model->decoInsertLotti("COMPUTO_LOTTI", first, R"({"data":[["OLD","1","1","old"]]})"));
        // The refused call carries the next day, so a time stored in spite of the failure would
        // show as 2024-01-02 below.
        QVERIFY(!db.model->decoInsertLotti(table, first.addDays(1), reply));
        QCOMPARE(db.dump("select code from computo_lotti"), QStringLiteral("OLD"));
        QCOMPARE(db.dump("select dt_update from deco_updates"), QStringLiteral("2024-01-01 00:00:00"));
        // A good list must go in right after the failure, which would not work if the failed call
        // left its transaction open.
        QVERIFY(db.model->decoInsertLotti("COMPUTO_LOTTI", first.addDays(2), R"({"data":[["NEW","1","1","new"]]})"));
        QCOMPARE(db.dump("select code from computo_lotti"), QStringLiteral("NEW"));
    }

    void itemsReplaceEveryLotsItems()
    {
        WorkDbFixture db;
        QVERIFY(db.ok);
        EdiModel& m = *db.model;
        const QDateTime t1 = QDateTime::fromString("20240101000000", "yyyyMMddHHmmss");
        // A full row of nine fields: lot, code, description, unit, price in cents, three script or
        // test texts and the total formula. The nulls must stay nulls and not become empty text.
        QVERIFY(m.decoInsertVoci("COMPUTO_VOCI", R"({"data":[["A","V1","uno","m",150,"return true;",null,null,"=B#ROW#"]]})", t1));
        QCOMPARE(db.dump("select code_lotto,code,prezzo_cent,jsElig,jsValue,testData,total_formula from computo_voci"),
                 QStringLiteral("A|V1|150|return true;|~|~|=B#ROW#"));
        // The insert itself stores the version, so the items and the time they stand for change
        // together.
        QCOMPARE(m.getMetadata("lotto_version"), QStringLiteral("20240101000000"));

        const QDateTime t2 = QDateTime::fromString("20240202000000", "yyyyMMddHHmmss");
        // V1 lacks the formula and V2 stops after the unit, to show the defaults of the optional
        // fields.
        QVERIFY(m.decoInsertVoci("COMPUTO_VOCI", R"({"data":[["B","V1","uno","n.",7,"",null,"{}"],["B","V2","due","mq"]]})", t2));
        // The rows of lot A are gone although the reply spoke only of B. In V2 a missing price
        // becomes 0, the three missing texts become empty, and the missing formula becomes null.
        QCOMPARE(db.dump("select code_lotto,code,prezzo_cent,jsElig,jsValue,testData,total_formula from computo_voci order by code"),
                 QStringLiteral("B|V1|7||~|{}|~;B|V2|0||||~"));
        QCOMPARE(m.getMetadata("lotto_version"), QStringLiteral("20240202000000"));

        // A broken row rolls the replacement back and leaves the version alone.
        QVERIFY(!m.decoInsertVoci("COMPUTO_VOCI", R"({"data":[["C","V1","x","m"],["C","V2"]]})", t1));
        QCOMPARE(db.dump("select distinct code_lotto from computo_voci"), QStringLiteral("B"));
        QCOMPARE(m.getMetadata("lotto_version"), QStringLiteral("20240202000000"));
    }

    // Neither a lot list nor the items of a lot count without a "data" array of rows: the
    // lots would be gone under the server's date, or the chosen lot would count as current
    // over another lot's items.
    void replyWithoutDataKeepsLotsAndItems()
    {
        WorkDbFixture db;
        QVERIFY(db.ok);
        EdiModel& m = *db.model;
        const QDateTime t1 = QDateTime::fromString("20240101000000", "yyyyMMddHHmmss");
        QVERIFY(m.decoInsertLotti("COMPUTO_LOTTI", t1, R"({"data":[["L1","1","1","a"]]})"));
        QVERIFY(m.decoInsertVoci("COMPUTO_VOCI", R"({"data":[["L1","V1","a","m",1]]})", t1));
        const QDateTime t2 = t1.addDays(1);
        // The expected warning has to be announced before the call. Qt Test fails the test if it
        // does not appear, so this also checks that the refusal is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("decoInsertLotti.*no readable \"data\""));
        QVERIFY(!m.decoInsertLotti("COMPUTO_LOTTI", t2, R"({"status":"ok"})"));
        // The last reply has the right shape but gives the price as the text "2"; a mistyped field
        // is reported in the same way as missing data.
        for (const char* reply : {R"({})", R"({"data":{"0":["L2","V1","b","m",2]}})", R"({"data":"none"})",
                                  R"({"data":[["L2","V1","b","m","2"]]})"}) {
            // One announcement covers one message, so it is repeated for each reply.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("decoInsertVoci.*no readable \"data\""));
            QVERIFY(!m.decoInsertVoci("COMPUTO_VOCI", QString::fromUtf8(reply), t2));
        }
        QCOMPARE(db.count("computo_lotti"), 1);
        QCOMPARE(db.dump("select code_lotto from computo_voci"), QStringLiteral("L1"));
        QCOMPARE(db.dump("select dt_update from deco_updates where tablename='COMPUTO_LOTTI'"),
                 QStringLiteral("2024-01-01 00:00:00"));
        QCOMPARE(m.getMetadata("lotto_version"), QStringLiteral("20240101000000"));
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file; Qt
// Test finds the slots to run through it.
KV_TEST_GUILESS_MAIN(TestSyncDecodes)
#include "tst_syncdecodes.moc"
