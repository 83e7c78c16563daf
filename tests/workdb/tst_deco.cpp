/*
 * Runs the model's decode-table calls against a fresh database: loading a table from a JSON reply,
 * hiding entries, comparing update times and reading values back as lists, single values or
 * through a cache. Each test makes its own WorkDbFixture, fills tables by plain SQL or decoInsert,
 * then compares return values and table dumps with expected text. In a dump, columns are joined by
 * |, rows by ; and a null shows as ~. The load test compares content and stored time together,
 * since a reply must change both or neither.
 */
#include "workdbfixture.h"
#include "kvtestmain.h"

#include "decocache.h"

namespace {

// The first time belongs to the content already held, the second to the download under test. They
// must differ, or deco_updates could not show whether a call wrote its time.
const QDateTime kT1(QDate(2024, 3, 1), QTime(10, 20, 30));
const QDateTime kT2(QDate(2024, 4, 2), QTime(8, 0, 0));

} // namespace

// QtTest runs a slot once for each newRow of the slot with the same name plus _data. A failed
// QVERIFY or QCOMPARE leaves only the current function.
class TestDeco : public QObject
{
    Q_OBJECT

private slots:
    // A refused row expects the seeded content back, such as "1|old", or a count of 0 where the
    // table was not seeded. An accepted row expects only the content of the reply.
    void decoInsertReplacesContent_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("dumpSql");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("time"); // deco_updates after the call

        // Every table starts with its old content and the time kT1 (see the test).
        const QString recorded = "2024-04-02 08:00:00";
        // This is kT1 and the text above is kT2, both as yyyy-MM-dd HH:mm:ss, so a change to
        // either constant has to be repeated here.
        const QString old = "2024-03-01 10:20:30";
        // An empty array is a valid reply that holds no rows: the seeded row goes, the dump is
        // empty and the time moves on to kT2.
        QTest::newRow("empty array empties")
            << "IDSTATO" << R"({"deco": []})" << "select pkid from idstato" << true << "" << recorded;
        // A reply without its rows, with rows of another form or with the key twice changes
        // nothing, not even the time: the next check asks for the table again.
        const QString kept = "select pkid,descr from idstato";
        // A well-formed object without the key must not pass for an empty table, or a refusal by
        // the server would wipe the content.
        QTest::newRow("refusal without deco") << "IDSTATO" << R"({"status":"KO"})" << kept << false << "1|old" << old;
        QTest::newRow("empty object") << "IDSTATO" << R"({})" << kept << false << "1|old" << old;
        QTest::newRow("array reply") << "IDSTATO" << R"([1,2])" << kept << false << "1|old" << old;
        QTest::newRow("not json") << "IDSTATO" << R"({"deco": [)" << kept << false << "1|old" << old;
        QTest::newRow("deco an object") << "IDSTATO" << R"({"deco": {"0": {"id": 5, "descr": "A"}}})" << kept << false
                                        << "1|old" << old;
        QTest::newRow("deco a string") << "IDSTATO" << R"({"deco": "none"})" << kept << false << "1|old" << old;
        QTest::newRow("deco null") << "IDSTATO" << R"({"deco": null})" << kept << false << "1|old" << old;
        // The second value is an empty array, so a parser that keeps the last of two equal keys
        // would see a valid reply and empty the table.
        QTest::newRow("deco twice") << "IDSTATO" << R"({"deco": [{"id": 5, "descr": "A"}], "deco": []})" << kept
                                    << false << "1|old" << old;
        QTest::newRow("a key twice in a row")
            << "IDSTATO" << R"({"deco": [{"id": 5, "descr": "A", "descr": "B"}]})" << kept << false << "1|old" << old;
        // Types are not converted: the text "7" is refused although it would read as a number.
        QTest::newRow("id a text") << "IDSTATO" << R"({"deco": [{"id": "7", "descr": "A"}]})" << kept << false
                                   << "1|old" << old;
        QTest::newRow("id a fraction") << "IDSTATO" << R"({"deco": [{"id": 7.5, "descr": "A"}]})" << kept << false
                                       << "1|old" << old;
        QTest::newRow("id missing") << "IDSTATO" << R"({"deco": [{"descr": "A"}]})" << kept << false << "1|old" << old;
        QTest::newRow("descr a number") << "IDSTATO" << R"({"deco": [{"id": 7, "descr": 3}]})" << kept << false
                                        << "1|old" << old;
        QTest::newRow("row an array") << "IDSTATO" << R"({"deco": [[7, "A"]]})" << kept << false << "1|old" << old;
        // The first row would be accepted alone, the second lacks descr. Expecting 1|old and not
        // 5|A shows that rows ahead of the bad one are not kept.
        QTest::newRow("good rows, then a bad one")
            << "IDSTATO" << R"({"deco": [{"id": 5, "descr": "A"}, {"id": 6}]})" << kept << false << "1|old" << old;
        // The type wanted for attr1 depends on the table: a number for IDCAVO, a text for IDMATER.
        // Neither table is seeded, so a row stored by mistake would turn the count from 0 to 1.
        QTest::newRow("attr1 a text where fibres belong")
            << "IDCAVO" << R"({"deco": [{"id": 1, "descr": "C", "attr1": "144"}]})" << "select count(*) from idcavo"
            << false << "0" << old;
        QTest::newRow("attr1 a number where a sigla belongs")
            << "IDMATER" << R"({"deco": [{"id": 1, "descr": "M", "attr1": 4}]})" << "select count(*) from idmater"
            << false << "0" << old;
        // Only regi is missing here. Unlike used, which has a default, it is required.
        QTest::newRow("province without its region")
            << "PROVINCE" << R"({"deco": [{"id": 1, "code": "TO", "descr": "Torino", "sigla": "TO"}]})"
            << "select pkid,deno from province" << false << "99|old" << old;
        // The key used may be left out, but when it is present it must be a number.
        QTest::newRow("region used a text")
            << "REGIONI" << R"({"deco": [{"id": 3, "code": "01", "descr": "Piemonte", "used": "1"}]})"
            << "select count(*) from regioni" << false << "0" << old;
        // Rows of this table are arrays of seven values, in the order id, descr, ammin, istatr,
        // istatp, istatc, pvisibility. This one stops before the last.
        QTest::newRow("owners: a row of six")
            << "IDPROPRIETARIO_ALL" << R"({"deco": [[9, "Comune", 1, "01", "001", ""]]})"
            << "select pkid,descr from idproprietario_all" << false << "1|old" << old;
        QTest::newRow("owners: an object row")
            << "IDPROPRIETARIO_ALL" << R"({"deco": [{"id": 9, "descr": "Comune"}]})"
            << "select pkid,descr from idproprietario_all" << false << "1|old" << old;
        QTest::newRow("owners: ammin a text")
            << "IDPROPRIETARIO_ALL" << R"({"deco": [[9, "Comune", "1", "01", "001", "", 5]]})"
            << "select pkid,descr from idproprietario_all" << false << "1|old" << old;
        // The key of this table is a text, so a number is the wrong form here, the reverse of id
        // in the other tables.
        QTest::newRow("groups: groupid a number")
            << "GROUPS" << R"({"deco": [{"groupid": 4, "descr": "Cluster AB"}]})" << "select groupid,descr from groups"
            << false << "OLD|old" << old;
        // The ids are 5, 6, 5: the last row replaces the first, so C stays and two rows remain.
        // The reply has no show_in_map, which comes out as 1.
        QTest::newRow("generic rows, later duplicate wins")
            << "IDSTATO" << R"({"deco": [{"id": 5, "descr": "A"}, {"id": 6, "descr": "B"}, {"id": 5, "descr": "C"}]})"
            << "select pkid,descr,show_in_map from idstato order by pkid" << true << "5|C|1;6|B|1" << recorded;
        // Torino sends no used and gets 1. Asti sends 0, which must be stored as it is and not be
        // taken for a missing value.
        QTest::newRow("province used defaults to 1")
            << "PROVINCE"
            << R"({"deco": [{"id": 1, "code": "TO", "descr": "Torino", "regi": 3, "sigla": "TO"},
                            {"id": 2, "code": "AT", "descr": "Asti", "regi": 3, "sigla": "AT", "used": 0}]})"
            << "select pkid,code,deno,pkid_regi,sigla,used from province order by pkid" << true
            << "1|TO|Torino|3|TO|1;2|AT|Asti|3|AT|0" << recorded;
        QTest::newRow("regions")
            << "REGIONI" << R"({"deco": [{"id": 3, "code": "01", "descr": "Piemonte"}]})"
            << "select pkid,code,deno,used from regioni" << true << "3|01|Piemonte|1" << recorded;
        // For this table attr1 goes to ntubo and attr2 to diametro, which is 0 when the reply
        // leaves it out.
        QTest::newRow("tubes: missing attr2 takes the default")
            << "IDTUBO" << R"({"deco": [{"id": 1, "descr": "T", "attr1": 4}]})"
            << "select pkid,ntubo,diametro from idtubo" << true << "1|4|0" << recorded;
        // An explicit null counts as a missing value, so row 1 gets ND while row 2 keeps its PE.
        QTest::newRow("sigla: null attr1 takes the default")
            << "IDMATER" << R"({"deco": [{"id": 1, "descr": "M", "attr1": null}, {"id": 2, "descr": "N", "attr1": "PE"}]})"
            << "select pkid,sigla from idmater order by pkid" << true << "1|ND;2|PE" << recorded;
        QTest::newRow("splice specs take sigla through their prefix")
            << "IDSPEC_ID_SPLICE" << R"({"deco": [{"id": 1, "descr": "S", "attr1": "AB"}]})"
            << "select pkid,sigla from IDSPEC_ID_SPLICE" << true << "1|AB" << recorded;
        QTest::newRow("cables carry fibres")
            << "IDCAVO" << R"({"deco": [{"id": 1, "descr": "C", "attr1": 144}]})"
            << "select pkid,nfibre from idcavo" << true << "1|144" << recorded;
        // The first row has only istatc empty, so one ~ appears; the second has all three codes
        // empty. An ammin of 0 stays 0 and does not become null.
        QTest::newRow("owners: positional rows, empty ISTAT codes become null")
            << "IDPROPRIETARIO_ALL" << R"({"deco": [[9, "Comune", 1, "01", "001", "", 5], [10, "Altro", 0, "", "", "", 1]]})"
            << "select pkid,descr,ammin,istatr,istatp,istatc,pvisibility from idproprietario_all order by pkid"
            << true << "9|Comune|1|01|001|~|5;10|Altro|0|~|~|~|1" << recorded;
        // Generic rows let a later duplicate win, but here the second 9 makes the whole load fail.
        // The removal of the old row has to be undone with it, which is why 1|old is expected.
        QTest::newRow("owners: duplicate key rolls back")
            << "IDPROPRIETARIO_ALL" << R"({"deco": [[9, "A", 0, "", "", "", 1], [9, "B", 0, "", "", "", 1]]})"
            << "select pkid,descr from idproprietario_all" << false << "1|old" << old;
        QTest::newRow("groups")
            << "GROUPS" << R"({"deco": [{"groupid": "VM", "descr": "Cluster AB"}]})"
            << "select groupid,descr from groups" << true << "VM|Cluster AB" << recorded;
        // The count of 1 is the node N1 added by the test, and the time is empty because the test
        // records none for this table.
        QTest::newRow("a table outside the decode list is refused")
            << "nodi_pt" << R"({"deco": []})" << "select count(*) from nodi_pt" << false << "1" << "";
    }

    void decoInsertReplacesContent()
    {
        QFETCH(QString, table);
        QFETCH(QString, reply);
        QFETCH(QString, dumpSql);
        QFETCH(bool, result);
        QFETCH(QString, rows);
        QFETCH(QString, time);

        WorkDbFixture f;
        QVERIFY(f.ok);
        // The seeded keys 1, 99 and OLD do not occur in the accepted replies for these tables, so
        // an old row that survived a load would show up in the dump.
        QVERIFY(f.exec({"insert into idstato(pkid,descr) values(1,'old')",
                        "insert into idproprietario_all(pkid,descr) values(1,'old')",
                        "insert into province(pkid,code,deno) values(99,'XX','old')",
                        "insert into groups(groupid,descr) values('OLD','old')"}));
        QVERIFY(f.addRow("nodi_pt", "N1"));
        // A refused table must not gain an entry in deco_updates, which can be seen only if none
        // is put there beforehand.
        if (table != QLatin1String("nodi_pt")) // the time of the rows held
            QVERIFY(f.exec({qPrintable(QStringLiteral("insert into deco_updates(tablename,dt_update) values('%1','%2')")
                                           .arg(table, kT1.toString("yyyy-MM-dd HH:mm:ss")))}));
        QCOMPARE(f.model->decoInsert(table, kT2, reply), result);
        QCOMPARE(f.dump(dumpSql), rows);
        QCOMPARE(f.dump(QStringLiteral("select dt_update from deco_updates where tablename='%1'").arg(table)), time);
        // Checked after accepted and refused replies alike: an early return must not leave the
        // lock with this thread.
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    // Hiding an entry lasts only until the next download: loading the same reply again sets
    // show_in_map back to 1 on both rows.
    void downloadShowsEveryRowAgain()
    {
        WorkDbFixture f;
        const QString reply = R"({"deco": [{"id": 1, "descr": "A"}, {"id": 2, "descr": "B"}]})";
        QVERIFY(f.model->decoInsert("IDAVANZA", kT1, reply));
        QVERIFY(f.model->decoSetShowInMap("IDAVANZA", 2, 0));
        QCOMPARE(f.dump("select pkid,show_in_map from idavanza order by pkid"), QString("1|1;2|0"));
        // A pkid of -1 addresses the whole table: row 1, shown until now, goes to 0 as well.
        QVERIFY(f.model->decoSetShowInMap("IDAVANZA", -1, 0));
        QCOMPARE(f.dump("select pkid,show_in_map from idavanza order by pkid"), QString("1|0;2|0"));
        QVERIFY(f.model->decoInsert("IDAVANZA", kT2, reply));
        QCOMPARE(f.dump("select pkid,show_in_map from idavanza order by pkid"), QString("1|1;2|1"));
        QVERIFY(!f.model->decoSetShowInMap("poi", -1, 0)); // not a decode table
    }

    void mustUpdateOnlyForOtherSecond_data()
    {
        QTest::addColumn<int>("deltaSeconds");
        QTest::addColumn<bool>("mustUpdate");
        QTest::newRow("same second") << 0 << false;
        QTest::newRow("one second later") << 1 << true;
        // An earlier time asks for an update too, because the rule is "different", not "newer".
        QTest::newRow("one second earlier") << -1 << true;
    }

    void mustUpdateOnlyForOtherSecond()
    {
        QFETCH(int, deltaSeconds);
        QFETCH(bool, mustUpdate);
        WorkDbFixture f;
        QVERIFY(f.model->decoMustUpdate("IDBAY", kT1)); // never downloaded
        // Even a download without rows records its time, so the calls below compare with kT1 and
        // no longer with nothing.
        QVERIFY(f.model->decoInsert("IDBAY", kT1, R"({"deco": []})"));
        QCOMPARE(f.model->decoMustUpdate("IDBAY", kT1.addSecs(deltaSeconds)), mustUpdate);
        // kT1 plus 400 ms is still 10:20:30. Comparing the milliseconds would ask for the same
        // table again and again.
        QCOMPARE(f.model->decoMustUpdate("IDBAY", kT1.addMSecs(400)), false); // to the second
    }

    void wholeTablesForPages()
    {
        WorkDbFixture f;
        // The rows go in as b, a, B so that the order expected below, B first and then a, cannot
        // come from the insertion or the key order.
        QVERIFY(f.exec({"insert into idcavo(pkid,descr,nfibre) values(1,'b',24),(2,'a',12),(3,'B',0)",
                        "insert into idstato(pkid,descr) values(4,'x')"}));
        const QVariantList cables = f.model->decoGet("IDCAVO");
        QCOMPARE(cables.size(), 3);
        QCOMPARE(cables.at(0).toMap(), (QVariantMap{{"pkid", 3}, {"descr", "B"}, {"nfibre", "0"}}));
        QCOMPARE(cables.at(1).toMap().value("descr").toString(), QString("a")); // binary collation
        // Comparing two QVariants may convert between number and text, so the type is checked by
        // itself.
        QCOMPARE(cables.at(1).toMap().value("nfibre").type(), QVariant::String);
        // The table name is accepted in lower case, and a table without an extra column yields
        // maps of pkid and descr alone.
        QCOMPARE(f.model->decoGet("idstato"), (QVariantList{QVariantMap{{"pkid", 4}, {"descr", "x"}}}));
        // A name outside the decode tables yields an empty list.
        QVERIFY(f.model->decoGet("sync_metadata").isEmpty());
    }

    void filteredSubsetsRunReadOnly()
    {
        WorkDbFixture f;
        QVERIFY(f.exec({"insert into idmateriale(pkid,descr,sigla) values(1,'a','ALL'),(2,'b','CD'),(3,'c','AB')"}));
        // Rows 1 and 2 match and row 3 with AB does not. The maps carry pkid and descr but not the
        // sigla used in the condition.
        const QVariantList rows = f.model->decoGetFilter("idmateriale", "sigla='ALL' or sigla='CD'");
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(1).toMap(), (QVariantMap{{"pkid", 2}, {"descr", "b"}}));
        // A condition that tries to run a second statement, or names another table, gets nothing.
        QVERIFY(f.model->decoGetFilter("idmateriale", "1=1; delete from idmateriale").isEmpty());
        QVERIFY(f.model->decoGetFilter("net_reference", "1=1").isEmpty());
        // An empty list alone would not prove that the delete behind the semicolon did not run;
        // the three rows still present do.
        QCOMPARE(f.count("idmateriale"), 3);
        // Reading another table inside the condition is still a read.
        QCOMPARE(f.model->decoGetFilter("idmateriale", "pkid in (select pkid from idmateriale where pkid>2)").size(), 1);
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    void singleValues_data()
    {
        QTest::addColumn<QString>("field"); // empty: decoValue
        QTest::addColumn<int>("pkid");
        QTest::addColumn<QString>("expected");
        QTest::newRow("description") << "" << 1 << "Rame";
        QTest::newRow("missing row") << "" << 9 << "def";
        // An empty descr counts as no value, so the caller gets its default, just as for a missing
        // row.
        QTest::newRow("empty description") << "" << 2 << "def";
        QTest::newRow("field") << "sigla" << 1 << "CU";
        QTest::newRow("field in other case") << "SIGLA" << 1 << "CU";
        // Pasted into a select, this text would read descr and turn the rest of the statement into
        // a comment. Getting the default shows that it is not used that way.
        QTest::newRow("not a column") << "descr from idmater --" << 1 << "def";
        QTest::newRow("field of missing row") << "sigla" << 9 << "def";
    }

    void singleValues()
    {
        QFETCH(QString, field);
        QFETCH(int, pkid);
        QFETCH(QString, expected);
        WorkDbFixture f;
        QVERIFY(f.exec({"insert into idmater(pkid,descr,sigla) values(1,'Rame','CU'),(2,'','X')"}));
        const auto value = [&](bool doLock) {
            return field.isEmpty() ? f.model->decoValue("IDMATER", pkid, "def", doLock)
                                   : f.model->decoValueField("IDMATER", pkid, "def", field, doLock);
        };
        // This call has to come before the locker below, so that it runs while the lock is free
        // and takes it by itself.
        QCOMPARE(value(true), expected);
        DbLocker held(f.model.get()); // callers that hold the lock pass false
        QCOMPARE(value(false), expected);
    }

    // The cache reads a key from the database once and remembers the outcome, found or not. The
    // test changes the table behind its back and expects the first answers again.
    void cacheAnswersMissesFromMemory()
    {
        WorkDbFixture f;
        QVERIFY(f.exec({"insert into IDSHEATH_ID(pkid,descr) values(1,'S1')"}));
        // Ties the number 25 used below to its table, so that a reordered table list fails here
        // first and not in a puzzling comparison later.
        QCOMPARE(QString(DecoCache::tableName(25)), QString("IDSHEATH_ID"));
        DecoCache cache(f.model->getDb());
        QCOMPARE(cache.getDescr(1, 25), QString("S1"));
        // There is no row 2 yet, so the key itself comes back as text, and this miss is remembered
        // too.
        QCOMPARE(cache.getDescrOrNumber(2, 25), QString("2"));
        // Later changes are not seen: hits and misses alike come from the cache.
        QVERIFY(f.exec({"update IDSHEATH_ID set descr='changed' where pkid=1",
                        "insert into IDSHEATH_ID(pkid,descr) values(2,'S2')"}));
        QCOMPARE(cache.getDescr(1, 25), QString("S1"));
        QCOMPARE(cache.getDescrOrNumber(2, 25), QString("2"));
        QCOMPARE(cache.getDescr(1, 26), QString());
        // A negative index has no table; it must give an empty string and not reach outside the
        // list.
        QCOMPARE(cache.getDescr(1, -1), QString());
        // Every cached table exists in the schema.
        for (int i = 0; i < DecoCache::tableCount; ++i)
            QVERIFY2(EdiModel::isDecodeTable(DecoCache::tableName(i)), DecoCache::tableName(i));
    }
};

// The Q_OBJECT class is declared in a .cpp file, so its moc output has to be included after it.
KV_TEST_GUILESS_MAIN(TestDeco)
#include "tst_deco.moc"
