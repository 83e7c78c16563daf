/*
 * Exercises the model's small lookup and count queries against a real work database. In the tests
 * that read tables, rows are inserted with plain SQL through WorkDbFixture, one model method is
 * called, and the returned list, map or number is compared with a literal. Each test function, and
 * each data row of a data-driven one, builds its own fixture, so rows never carry over and the
 * tests may run in any order. A source value of 3 marks a deleted row in these tables, and several
 * cases hinge on whether a query skips it.
 */
#include "workdbfixture.h"
#include "kvtestmain.h"

namespace {

// Pulls one field out of a list of row maps, keeping row order, so comparing the result also
// checks the query's sorting. A key that a row lacks yields an empty string rather than a shorter
// list.
QStringList column(const QVariantList& rows, const char* key)
{
    QStringList out;
    for (const QVariant& row : rows)
        out << row.toMap().value(QLatin1String(key)).toString();
    return out;
}

} // namespace

class TestRefLists : public QObject
{
    Q_OBJECT

private slots:
    void regionsAndProvinces()
    {
        WorkDbFixture f;
        // Piemonte goes in before Aosta and Torino before Asti, the reverse of name order, so a
        // query without sorting would fail below.
        QVERIFY(f.exec({"insert into regioni(pkid,code,deno,used) values(1,'01','Piemonte',1),(2,'02','Aosta',0)",
                        "insert into province(pkid,pkid_regi,code,sigla,deno,used) values"
                        "(10,1,'001','TO','Torino',1),(11,1,'005','AT','Asti',0)"}));
        // False returns unused regions too; true keeps those with used=1, which leaves Piemonte
        // alone.
        QCOMPARE(column(f.model->getRegioni(false), "deno"), QStringList({"Aosta", "Piemonte"}));
        const QVariantList used = f.model->getRegioni(true);
        QCOMPARE(used.size(), 1);
        // Comparing whole maps pins the set of keys as well: an extra one, such as used, would
        // break the test.
        QCOMPARE(used.first().toMap(), (QVariantMap{{"pkid", 1}, {"code", "01"}, {"deno", "Piemonte"}}));

        // Asti (005) comes before Torino (001), so provinces are sorted by name and not by code.
        QCOMPARE(column(f.model->getProvince(1, false, false), "code"), QStringList({"005", "001"}));
        // The second argument puts the "any" entry in front, the third drops unused provinces,
        // here Asti.
        QCOMPARE(column(f.model->getProvince(1, true, true), "deno"), QStringList({"QUALSIASI", "Torino"}));
        // Region 2 has no provinces, yet the query succeeds, so the "any" entry is still returned.
        const QVariantList none = f.model->getProvince(2, true, false);
        QCOMPARE(none.size(), 1);
        QCOMPARE(none.first().toMap(), (QVariantMap{{"pkid", 0}, {"code", "XXXX"}, {"deno", "QUALSIASI"}}));
        // A failed query gives nothing, not even the "any" entry.
        QVERIFY(f.exec({"drop table province"}));
        QVERIFY(f.model->getProvince(1, true, false).isEmpty());
    }

    void municipalitiesAndOwners()
    {
        WorkDbFixture f;
        // Owners 1 and 2 are municipalities (ammin=1) of the same region but of provinces 001 and
        // 005. The net_reference row points to province pkid 10, whose code is 001, and to istatc
        // 272; together they lead to owner 1.
        QVERIFY(f.exec({"insert into idproprietario_all(pkid,descr,ammin,istatr,istatp,istatc,pvisibility) values"
                        "(1,'COMUNE DI TORINO',1,'01','001','272',1),"
                        "(2,'COMUNE DI ASTI',1,'01','005','005',1),"
                        "(3,'ENEL SPA',0,null,null,null,4),"
                        "(4,'ENERGIA SRL',0,null,null,null,2)",
                        "insert into province(pkid,pkid_regi,code,sigla,deno) values(10,1,'001','TO','Torino')",
                        "insert into net_reference(pkid,code,descr,dt_load,id_prov,istatc) values(1,'P','d','t',10,'272')",
                        "insert into groups(groupid,descr) values('VM','Cluster AB'),('MRV','Altro')"}));
        const QVariantList comuni = f.model->getComuniNt2("01", "001", true);
        QCOMPARE(column(comuni, "deno"), QStringList({"QUALSIASI", "COMUNE DI TORINO"}));
        // The code given back is the municipality's istatc, not its pkid.
        QCOMPARE(comuni.at(1).toMap(), (QVariantMap{{"pkid", 1}, {"code", "272"}, {"deno", "COMUNE DI TORINO"}}));

        // The second argument works as a bit mask on pvisibility: 4 finds ENEL SPA alone, 6 (4+2)
        // finds both companies, and 2 leaves ENEL SPA out even though the text matches. The search
        // text is trimmed and ignores case, and an empty one does not filter.
        QCOMPARE(column(f.model->decoGetProprietari(0, 4, ""), "descr"), QStringList({"ENEL SPA"}));
        QCOMPARE(column(f.model->decoGetProprietari(0, 6, "  en "), "descr"), QStringList({"ENEL SPA", "ENERGIA SRL"}));
        QCOMPARE(column(f.model->decoGetProprietari(0, 2, "enel"), "descr"), QStringList());
        QCOMPARE(column(f.model->decoGetComuneCorrenteNt2(), "pkid"), QStringList({"1"}));
        // MRV sorts before VM by id and also by description (Altro, Cluster AB), so this shows
        // that the list is sorted but not by which column.
        QCOMPARE(column(f.model->getGroups(), "groupid"), QStringList({"MRV", "VM"}));
    }

    void pointsOfInterest()
    {
        WorkDbFixture f;
        // P1 is inserted first but described as 'b', so it must come second in the list. P2 has
        // neither a date nor a readable geometry and must still be listed.
        QVERIFY(f.exec({"insert into poi(code,descr,dt_local,geom,xmin,ymin,xmax,ymax) values"
                        "('P1','b','2024-01-02 03:04:05','{\"coordinates\":[7.5,45.25]}',0,0,0,0),"
                        "('P2','a',null,'nothing',0,0,0,0)"}));
        const QVariantList pois = f.model->getPoiList();
        QCOMPARE(pois.size(), 2);
        const QVariantMap p1 = pois.at(1).toMap();
        // The coordinates array holds x first, then y; swapping them would give 45.25 here.
        QCOMPARE(p1.value("thex").toDouble(), 7.5);
        QCOMPARE(p1.value("they").toDouble(), 45.25);
        QCOMPARE(p1.value("dt_local").toDateTime(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
        QCOMPARE(pois.at(0).toMap().value("thex").toDouble(), 0.0);
    }

    // The text is a run of "count type" pairs separated by spaces; expected lists them as
    // count:type joined by commas.
    void decodeTubi_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two entries") << "3 10x12 2 10x14" << "3:10x12,2:10x14";
        // Runs of spaces and a trailing one must not produce empty words, which would shift counts
        // and types against each other.
        QTest::newRow("double spaces") << "3  10x12   2 10x14 " << "3:10x12,2:10x14";
        QTest::newRow("count only") << "3" << "";
        QTest::newRow("empty") << "" << "";
        // A count that does not parse becomes 0 and its type is kept, so the pairs after it would
        // stay aligned.
        QTest::newRow("count not a number") << "x 10x12" << "0:10x12";
        // A last count with no type after it is dropped, while the complete pairs before it
        // survive.
        QTest::newRow("dangling count") << "1 A 2" << "1:A";
    }

    void decodeTubi()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        WorkDbFixture f;
        QStringList got;
        for (const QVariant& v : f.model->decodeTubi(text)) {
            const QVariantMap m = v.toMap();
            got << m.value("num_tubi").toString() + ":" + m.value("tipo").toString();
        }
        // An empty list joins to an empty string, which is what the "count only" and "empty" rows
        // expect.
        QCOMPARE(got.join(','), expected);
    }

    void streetTypeWord_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("word and space") << "VIA ROMA 1" << "VIA";
        // VIALE begins with VIA, but the type has to be followed by a space to count.
        QTest::newRow("longer word") << "VIALE ROMA" << "";
        QTest::newRow("case matters") << "via roma" << "";
        QTest::newRow("row with pkid 0 unused") << "ND ROMA" << "";
    }

    void streetTypeWord()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        WorkDbFixture f;
        // Row 0 holds ND, so "ND ROMA" would match if the query did not leave pkid 0 out.
        QVERIFY(f.exec({"insert into IDEBW_PARTIC(pkid,descr) values(0,'ND'),(1,'VIA'),(2,'PIAZZA')"}));
        QCOMPARE(f.model->checkIndStartsPartic(address), expected);
    }

    void sheathChecks()
    {
        WorkDbFixture f;
        // T1 has deleted rows only, T2 one laid and one unlaid sheath, T3 two laid ones. C2 has
        // fk_sheath_posato 2, so values other than 1 count as laid too.
        QVERIFY(f.exec({"insert into tratte_sheath(code,code_tratta,code_sheath,fk_sheath_posato,source) values"
                        "('A1','T1','S1',0,3),('A2','T1','S2',2,3),"
                        "('B1','T2','S1',1,0),('B2','T2','S2',0,0),"
                        "('C1','T3','S1',1,0),('C2','T3','S2',2,1)",
                        "insert into nodi_sheath(code,code_node,code_sheath,source) values('NS1','N1','S1',0),('NS2','N2','S1',3)"}));
        QCOMPARE(f.model->checkTratteSheathAllPosati("T1"), 0); // every row deleted
        // The three results are 1 when all live rows are laid, -1 when at least one is not, and 0
        // when there is no live row, whether deleted or never there.
        QCOMPARE(f.model->checkTratteSheathAllPosati("T2"), -1);
        QCOMPARE(f.model->checkTratteSheathAllPosati("T3"), 1);
        QCOMPARE(f.model->checkTratteSheathAllPosati("none"), 0);
        QVERIFY(f.model->existTratteSheath("T2", "S1"));
        // A1 links T1 to S1 but is deleted, so the link does not exist for the caller; NS2 below
        // is the same case for nodes.
        QVERIFY(!f.model->existTratteSheath("T1", "S1"));
        QVERIFY(f.model->existsNodoSheath("S1", "N1"));
        QVERIFY(!f.model->existsNodoSheath("S1", "N2"));
    }

    void countsForForms()
    {
        WorkDbFixture f;
        // Labels differ in case and outer spaces on purpose. In zaruruza_nodi one row out of four
        // qualifies: N2 already has fl_zaruruza set, N3's node is deleted and N9 has no node at
        // all.
        QVERIFY(f.exec({"insert into nodi_inf(code,code_node,etichetta,source) values"
                        "('I1','N1','  Roe 1 ',0),('I2','N2','ROE 1',0),('I3','N3','roe 1',3),('I4','N4','ROE 2',0)",
                        "insert into node_photos(code,dt_exec,code_node,geom,source) values"
                        "('F1','t','N1','[0,0]',0),('F2','t','N1','[0,0]',3)",
                        "insert into segment_photos(code,dt_exec,code_segment,geom) values('G1','t','T1','[0,0]')",
                        "insert into nodi_pt(code,source) values('N1',0),('N2',0),('N3',3)",
                        "insert into zaruruza_nodi(code,fl_da_coll,fl_zaruruza,source) values"
                        "('N1',1,0,0),('N2',1,1,0),('N3',1,0,0),('N9',1,0,0)"}));
        QCOMPARE(f.model->countFormNodiInfByEtichetta("N1", " roe 1"), 1);  // N2 only: own and deleted rows skipped
        // N9 owns no row, so I1 and I2 both count; I3 is deleted and I4 has another label.
        QCOMPARE(f.model->countFormNodiInfByEtichetta("N9", "ROE 1 "), 2);
        // F2 has source 3 and is counted all the same: photo counts do not skip deleted rows.
        QCOMPARE(f.model->countNodePhotos("N1"), 2);
        QCOMPARE(f.model->countSegmentPhotos("T1"), 1);
        // The table name is accepted in upper case. A name that is not an inspection table, such
        // as nodi_pt below, gives 0.
        QCOMPARE(f.model->countNttsToZaruruza("ZARURUZA_NODI"), 1);
        QCOMPARE(f.model->countNttsToZaruruza("zaruruza_tratte"), 0);
        QCOMPARE(f.model->countNttsToZaruruza("nodi_pt"), 0);
    }

    void cableEndsWithoutCalculator()
    {
        WorkDbFixture f;
        // With no calculator set, the answer holds found=false and no other key, so callers must
        // test found before reading the ends. The lock must also be released on this early way
        // out.
        QCOMPARE(f.model->getCavoStartEnd("C1"), (QVariantMap{{"found", false}}));
        QVERIFY(!f.model->lockHeldByCurrentThread());
        QVERIFY(!f.model->getCheckPositionInOk());
    }

    void extractBracketed_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("appended");
        // The brackets themselves are part of the result. When one is absent, the text runs from
        // the start or to the end instead.
        QTest::newRow("both") << "POINT [1 2] x" << "[1 2]";
        QTest::newRow("no open") << "1 2] x" << "1 2]";
        QTest::newRow("no close") << "a [1 2" << "[1 2";
        // A closing bracket ahead of the opening one is ignored; the result starts at "[" and,
        // with no "]" after it, runs to the end.
        QTest::newRow("close before open") << "] a [1" << "[1";
        QTest::newRow("neither") << "1 2" << "";
    }

    void extractBracketed()
    {
        QFETCH(QString, source);
        QFETCH(QString, appended);
        // Starting from non-empty text shows that the method appends and does not overwrite what
        // the caller already has.
        QString out = QStringLiteral("pre");
        EdiModel::extractBracketed(source, out);
        QCOMPARE(out, "pre" + appended);
    }
};

KV_TEST_GUILESS_MAIN(TestRefLists)
#include "tst_reflists.moc"
