// Bill rows: one per infrastructure record of every route, sub-route and added piece, with
// the nodes at the route's ends, the tubes, cables and fibres laid in it; test-data rows.
#include <QtTest>

#include <cmath>
#include <limits>

#include "calccomputo.h"
#include "computoitemrun.h"
#include "kvtestmain.h"
#include "logcapture.h"
#include "pricingfixture.h"

namespace {

// Keeps the row order, so comparing the text checks which rows exist and how they are sorted.
QString codes(const QVector<ComputoRow>& rows)
{
    QStringList out;
    for (const ComputoRow& r : rows)
        out << r.infraCode;
    return out.join(',');
}

// Writes "type:count" pairs. A std::map is walked by ascending key, so the text does not depend on
// the order in which tubes or cables were added.
QString counts(const std::map<int, int>& m)
{
    QStringList out;
    for (const auto& [k, v] : m)
        out << QStringLiteral("%1:%2").arg(k).arg(v);
    return out.join(',');
}

// Routes R1 and R2 with one infrastructure record each.
void addTwoRoutes(PricingFixture& f, const QString& first, const QString& second)
{
    f.addRoute("R1", first);
    f.addInfra("R1_I", "R1");
    f.addRoute("R2", second);
    f.addInfra("R2_I", "R2");
}

} // namespace

// The database tests build a network, take a DbLocker, fill a CalcComputo and compare its rows and
// cables. The lock is declared before the CalcComputo and so outlives it. testData works without a
// model, from JSON alone.
class TestBillRows : public QObject
{
    Q_OBJECT

private slots:
    void subRoutesAndAddedPieceFollowTheirRoute()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        // The spaces around the label are there to be trimmed: the row is expected to show
        // "Pozzetto 1".
        f.addNode("N1", 0, 0, " Pozzetto 1 ", 4, 5, 6);
        f.addNode("N2", 100, 0, "   ");
        f.addRoute("R1", "0 0, 50 0, 100 0");
        // The fifth value on this line of thought is num_tratti, here 2: it admits R1_SUB_1 and
        // R1_SUB_2.
        f.addInfra("R1_I", "R1", 2, 10000, 3, 7);
        // Added before R1_SUB_1 on purpose, so that the expected order can only come from the
        // number in the code and not from the order of insertion.
        f.addInfra("R1_S2", "R1_SUB_2");
        f.addInfra("R1_S1", "R1_SUB_1");
        f.addInfra("R1_A", "R1_ADDU");
        f.addInfra("R1_S3", "R1_SUB_3"); // beyond num_tratti: not a row
        f.addRoute("R2", "500 500, 600 500");
        f.addInfra("R2_A", "R2_ADDU"); // no own record, still its added piece
        f.addRoute("R0", "900 900, 950 900", -1, 3); // deleted here
        f.addInfra("R0_I", "R0");
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 1));
        // For each route the order is its own record, the sub-routes by number, then the added
        // piece. R0 gives nothing although it has a record.
        QCOMPARE(codes(calc.rows()), QStringLiteral("R1_I,R1_S1,R1_S2,R1_A,R2_A"));
        const ComputoRow& own = calc.rows().at(0);
        QCOMPARE(own.nodeALabel, QStringLiteral("Pozzetto 1"));
        QCOMPARE(own.nodeBLabel, QStringLiteral("N2")); // blank label: the node code
        QCOMPARE(own.nodeACode, QStringLiteral("N1"));
        QCOMPARE((QList<int>{own.nodeACat, own.nodeATipoc, own.nodeAMat}), (QList<int>{4, 5, 6}));
        QCOMPARE(own.geomLength, 100.0);
        // Taken from the record's lun_tratto_cm, whereas geomLength above is measured on the
        // drawing; here both describe the same 100 metres.
        QCOMPARE(own.lengthCm, 10000);
        QCOMPARE(own.tipologia, 3);
        QCOMPARE(own.categoria, 7);
        QCOMPARE(own.tipologiaText, QStringLiteral("N.D."));
        QVERIFY(own.drawn);
        // These three records have no tratte_ln row of their own, so they are not drawn and take
        // their end nodes and length from R1.
        for (int i = 1; i <= 3; ++i) {
            const ComputoRow& r = calc.rows().at(i);
            QVERIFY(!r.drawn);
            QCOMPARE(r.nodeACode, QStringLiteral("N1"));
            QCOMPARE(r.nodeBCode, QStringLiteral("N2"));
            QCOMPARE(r.geomLength, 100.0);
        }
        QCOMPARE(calc.rows().at(3).routeCode, QStringLiteral("R1_ADDU"));
        // No cable is laid in this network, so the pseudo cable is the only entry.
        QCOMPARE(calc.cableOrder(), QStringList{CalcComputo::kNoCable});
    }

    // The route's row gives the count: the sub-routes that have a row up to it are read,
    // whatever the count (the largest int used to mean a query per number).
    void subRoutesReadUpToTheCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("rows");
        QTest::newRow("one") << 1 << "R1_I,R1_S1";
        // Numbers without a record, here 2 to 8, are passed over and do not end the search.
        QTest::newRow("nine") << 9 << "R1_I,R1_S1,R1_S9";
        QTest::newRow("none") << 0 << "R1_I";
        // A count below zero behaves like 0: only the route's own record is billed.
        QTest::newRow("negative") << -3 << "R1_I";
        QTest::newRow("largest int") << std::numeric_limits<int>::max() << "R1_I,R1_S1,R1_S9";
    }
    void subRoutesReadUpToTheCount()
    {
        QFETCH(int, count);
        QFETCH(QString, rows);
        PricingFixture f;
        QVERIFY(f.ok);
        f.addRoute("R1", "0 0, 100 0");
        f.addInfra("R1_I", "R1", count, 10000, 3, 7);
        f.addInfra("R1_S9", "R1_SUB_9");
        f.addInfra("R1_S1", "R1_SUB_1");
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 1));
        QCOMPARE(codes(calc.rows()), rows);
    }

    void routesEndingWhereNoNodeLiesShareOneVirtualNode()
    {
        PricingFixture f;
        f.addNode("N1", 0, 0);
        const int last = f.addNode("N2", 1000, 1000);
        // R1 ends at (50, 50) and R2 starts at (50.5, 50.5), about 0.71 apart and far from both
        // nodes, so the two ends meet in one virtual node.
        addTwoRoutes(f, "0 0, 50 50", "50.5 50.5, 80 80");
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 1));
        const ComputoRow& a = calc.rows().at(0);
        const ComputoRow& b = calc.rows().at(1);
        // Virtual nodes are numbered on from the highest node pkid, so their codes cannot match a
        // stored pkid: if N2 has pkid 2, the first one is VIR3.
        QCOMPARE(a.nodeBCode, QStringLiteral("VIR%1").arg(last + 1));
        QCOMPARE(b.nodeACode, a.nodeBCode);
        QCOMPARE(a.nodeBLabel, QStringLiteral("ASSENTE(1)"));
        QCOMPARE(b.nodeALabel, QStringLiteral("ASSENTE(1)"));
        // R2's far end at (80, 80) is near nothing and opens a second virtual node. The number in
        // the label counts virtual nodes, not rows.
        QCOMPARE(b.nodeBLabel, QStringLiteral("ASSENTE(2)"));
    }

    // Two route ends where no node lies share a virtual node when they are at most a metre
    // apart, wherever that puts them: either side of a metre line, below zero, far out.
    void nearbyEndsShareAVirtualNodeAcrossSquares_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("usable"); // inside the range a stored geometry may hold
        // The ends are about 0.73 apart, yet x rounds down to 9 for one and 10 for the other.
        // Looking only at ends within the same metre square would miss the match.
        QTest::newRow("either side of x=10") << "9.9 5" << "10.6 5.2" << true << true;
        QTest::newRow("diagonal squares") << "7.9 7.9" << "8.5 8.5" << true << true;
        QTest::newRow("below zero") << "-5.2 -7.9" << "-4.7 -7.4" << true << true;
        // Rounding toward zero would put x -0.3 and 0.4 in the same square, rounding down puts
        // them in -1 and 0; the ends must meet either way.
        QTest::newRow("across zero") << "-0.3 4.2" << "0.4 4.6" << true << true;
        // The limit is inclusive: exactly 1 is shared, while 1.001 in the next row is not.
        QTest::newRow("a metre apart") << "20 20" << "21 20" << true << true;
        QTest::newRow("just over a metre") << "20 20" << "21.001 20" << false << true;
        QTest::newRow("two squares apart") << "30.1 30" << "32.2 30" << false << true;
        QTest::newRow("near the edge of the range") << "20999999.2 5" << "20999999.9 5" << true << true;
        // Stored geometry beyond the map's range, or not a number, is taken as none: its
        // ends make no virtual node.
        QTest::newRow("beyond the range") << "1073741823.7 5" << "1073741824.4 5" << false << false;
        QTest::newRow("far beyond the range") << "-3000000000.2 5" << "-3000000000.9 5.1" << false << false;
        QTest::newRow("huge") << "1e300 5" << "1e300 5" << false << false;
        QTest::newRow("not a number") << "NaN 5" << "NaN 5" << false << false;
        QTest::newRow("infinite") << "Inf 5" << "Inf 5" << false << false;
    }
    void nearbyEndsShareAVirtualNodeAcrossSquares()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, shared);
        QFETCH(bool, usable);
        PricingFixture f;
        f.addNode("N1", 500, 500);
        // Only the two ends under test can meet: R1 starts on N1 and R2 finishes at (600, 600),
        // far from everything else. first is therefore R1's end B and second is R2's end A.
        addTwoRoutes(f, "500 500, " + first, second + ", 600 600");
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 1));
        // Checked before the usable case is split off, because a route whose geometry is rejected
        // must still be billed.
        QCOMPARE(calc.rows().size(), 2);
        const ComputoRow& a = calc.rows().at(0);
        const ComputoRow& b = calc.rows().at(1);
        if (!usable) {
            QVERIFY(!a.nodeBCode.startsWith("VIR"));
            QVERIFY(!b.nodeACode.startsWith("VIR"));
            return;
        }
        QVERIFY(a.nodeBCode.startsWith("VIR"));
        QVERIFY(b.nodeACode.startsWith("VIR"));
        QCOMPARE(b.nodeACode == a.nodeBCode, shared);
        // Unshared, R1's end B takes number 1 and R2's end A takes number 2; shared, both carry
        // number 1.
        QCOMPARE(b.nodeALabel, shared ? QStringLiteral("ASSENTE(1)") : QStringLiteral("ASSENTE(2)"));
    }

    void bothEndsNearOneNodeGetTwoNodes()
    {
        PricingFixture f;
        const int n1 = f.addNode("N1", 10, 10, "L1");
        // The ends lie 0.2 and 0.5 from N1, so both are within its reach. End A takes the node,
        // and end B gets a virtual one rather than closing the route on a single node.
        f.addRoute("R1", "10.2 10, 15 15, 10 10.5");
        f.addInfra("R1_I", "R1");
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 1));
        const ComputoRow& r = calc.rows().at(0);
        QCOMPARE(r.nodeACode, QStringLiteral("N1"));
        QCOMPARE(r.nodeBCode, QStringLiteral("VIR%1").arg(n1 + 1));
        QCOMPARE(r.nodeBLabel, QStringLiteral("ASSENTE(1)"));
    }

    void tubesCablesFibresAndNodeItems()
    {
        PricingFixture f;
        // Functions 1 and 3 contain the word "giunto" in different case and function 2 does not,
        // which is why nodeAGiunti is expected to be 2.
        QVERIFY(f.exec({"insert into idfunzione(pkid,descr) values (1,'Giunto di linea'),(2,'Derivazione'),"
                        "(3,'GIUNTO terminale')",
                        "insert into idcavo(pkid,descr,nfibre) values (7,'Cavo 24',24),(8,'Cavo 48',48)"}));
        f.addNode("N1", 0, 0);
        f.addNode("N2", 10, 0);
        // E4 has source 3 and must not count: the spares of N1 are 5 + 7 + 1 = 13, without the 100
        // of E4.
        f.run("insert into nodi_rete(code,code_node,fk_funzione,scorta,source) values"
              "('E1','N1',1,5,0),('E2','N1',2,7,0),('E3','N1',3,1,0),('E4','N1',3,100,3)");
        f.addRoute("R1", "0 0, 10 0");
        f.addInfra("R1_I", "R1");
        f.addTube("R1_I", "T1", 3);
        f.addTube("R1_I", "T2", 3);
        f.addTube("R1_I", "T3", 5);
        f.addCable("C1", 7);
        f.addCable("C2", 8, 0, QString(), QString(), 0);
        f.cableInTube("C1", "T1");
        f.cableInTube("C1", "T2"); // one cable through two tubes counts twice
        f.cableInTube("C2", "T3");
        f.addRoute("R2", "10 0, 20 0");
        f.addInfra("R2_I", "R2");
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 1));
        const ComputoRow& r = calc.rows().at(0);
        QCOMPARE(r.numTubi, 3);
        QCOMPARE(counts(r.tubiByType), QStringLiteral("3:2,5:1"));
        QCOMPARE(r.numCavi, 3);
        QCOMPARE(counts(r.caviByType), QStringLiteral("7:2,8:1"));
        // The set holds each cable once, while numCavi and caviByType count passages through
        // tubes: C1 adds two to the count and one to the set.
        QCOMPARE(r.cableSet, (std::set<QString>{"C1", "C2"}));
        // The fibres come from the cable type's nfibre and are added once per passage, so C1
        // brings 24 twice.
        QCOMPARE(r.numFibre, 24 + 24 + 48);
        QCOMPARE(r.nodeAFunz, (std::set<int>{1, 2, 3}));
        QCOMPARE(r.nodeAScorta, 13);
        QCOMPARE(r.nodeAGiunti, 2);
        const ComputoRow& bare = calc.rows().at(1);
        // A row without cables is filed under the pseudo cable, which adds nothing to the cable
        // and fibre counts.
        QCOMPARE(bare.cableSet, std::set<QString>{CalcComputo::kNoCable});
        QCOMPARE(bare.numCavi, 0);
        QCOMPARE(bare.numFibre, 0);
        QCOMPARE(calc.cableOrder(), (QStringList{"C1", "C2", CalcComputo::kNoCable}));
        // rowSet holds positions in rows(). C1 passes through two tubes of the same record, yet
        // row 0 appears once.
        QCOMPARE(calc.cables().value("C1").rowSet, std::set<int>{0});
        QCOMPARE(calc.cables().value(CalcComputo::kNoCable).rowSet, std::set<int>{1});
    }

    // A node ending several rows gives each the same facts; a later fill reads it again.
    void sharedNodeEndIsReadAgainByTheNextFill()
    {
        PricingFixture f;
        QVERIFY(f.exec({"insert into idfunzione(pkid,descr) values (1,'Giunto di linea'),(2,'Derivazione')"}));
        f.addNode("N1", 0, 0);
        f.addNode("N2", 10, 0, "Pozzetto", 4, 5, 6);
        f.addNode("N3", 20, 0);
        f.run("insert into nodi_rete(code,code_node,fk_funzione,scorta,source) values ('E1','N2',1,5,0)");
        // N2 lies at (10, 0), so it is end B of the first route and end A of the second.
        addTwoRoutes(f, "0 0, 10 0", "10 0, 20 0");
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 1));
        QCOMPARE(calc.rows().size(), 2);
        // Everything a row takes from the node at its end A or B.
        const auto node = [](const ComputoRow& r, bool isA) {
            const std::set<int>& functions = isA ? r.nodeAFunz : r.nodeBFunz;
            QStringList facts{isA ? r.nodeALabel : r.nodeBLabel, isA ? r.nodeACode : r.nodeBCode};
            for (const int n : {isA ? r.nodeACat : r.nodeBCat, isA ? r.nodeATipoc : r.nodeBTipoc,
                                isA ? r.nodeAMat : r.nodeBMat, isA ? r.nodeAScorta : r.nodeBScorta,
                                isA ? r.nodeAGiunti : r.nodeBGiunti, int(functions.size())})
                facts << QString::number(n);
            return facts;
        };
        // In order: label, code, category, tipoc, material, spares, giunti and the number of
        // functions.
        const QStringList before{"Pozzetto", "N2", "4", "5", "6", "5", "1", "1"};
        QCOMPARE(node(calc.rows().at(0), false), before);
        QCOMPARE(node(calc.rows().at(1), true), before);

        f.run("update nodi_inf set etichetta='Camera', fk_categoria_nodo=7 where code_node='N2'");
        f.run("insert into nodi_rete(code,code_node,fk_funzione,scorta,source) values ('E2','N2',2,4,0)");
        // The same object is filled again, so anything kept about N2 during the first fill must be
        // dropped or the old label and category would return.
        QVERIFY(calc.fillTratte(QString(), 1));
        // The spares become 5 + 4 = 9 and the functions two, but giunti stays 1 because function 2
        // is "Derivazione".
        const QStringList after{"Camera", "N2", "7", "5", "6", "9", "1", "2"};
        QCOMPARE(node(calc.rows().at(0), false), after);
        QCOMPARE(node(calc.rows().at(1), true), after);

        // Spares past an int's range add up to its largest value.
        f.run("update nodi_rete set scorta=2000000000 where code_node='N2'");
        QVERIFY(calc.fillTratte(QString(), 1));
        // Two items of 2000000000 make 4000000000, above 2147483647, so the sum stops at that
        // limit and does not wrap to a negative number.
        QCOMPARE(calc.rows().at(0).nodeBScorta, std::numeric_limits<int>::max());
    }

    // A node drawn but without its record still gives its rows its network functions.
    void nodeWithoutRecordKeepsItsFunctions()
    {
        PricingFixture f;
        QVERIFY(f.exec({"insert into idfunzione(pkid,descr) values (1,'Giunto di linea')"}));
        f.addNode("N1", 0, 0);
        f.addNode("N2", 10, 0, QString(), 0, 0, 0, false);
        f.run("insert into nodi_rete(code,code_node,fk_funzione,scorta,source) values ('E1','N2',1,3,0)");
        f.addRoute("R1", "0 0, 10 0");
        f.addInfra("R1_I", "R1");
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 1));
        QCOMPARE(calc.rows().size(), 1);
        const ComputoRow& row = calc.rows().at(0);
        // Both values come from nodi_rete alone; a query that reached it through nodi_inf would
        // lose them.
        QCOMPARE((QList<int>{row.nodeBScorta, row.nodeBGiunti}), (QList<int>{3, 1}));
        QCOMPARE(row.nodeBFunz, std::set<int>{1});
    }

    // Columns typed loosely by the server: a real is rounded, a whole-number text read, any
    // other text 0, as a Qt query's value converts them.
    void looselyTypedNumbersReadAsBefore()
    {
        PricingFixture f;
        f.addNode("N1", 0, 0);
        f.addNode("N2", 10, 0);
        f.addRoute("R1", "0 0, 10 0");
        f.addInfra("R1_I", "R1");
        QVERIFY(f.exec({"update tratte_inf set lun_tratto_cm=1234.6, ripristino_cm='250', fk_tipologia='7a'",
                        "update nodi_inf set fk_categoria_nodo=2.4 where code_node='N1'"}));
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 1));
        const ComputoRow& r = calc.rows().at(0);
        // 1234.6 becomes 1235 and 2.4 becomes 2, so reals are rounded and not cut. '7a' gives 0,
        // not the 7 it begins with.
        QCOMPARE((QList<int>{r.lengthCm, r.ripristinoCm, r.tipologia, r.nodeACat}), (QList<int>{1235, 250, 0, 2}));
    }

    void cableFilterKeepsThatCableOnly()
    {
        PricingFixture f;
        // Four nodes stand at x 0, 10, 20 and 30, and three routes join neighbours, so the path is
        // a straight chain from N1 to N4.
        for (int i = 1; i <= 4; ++i)
            f.addNode(QStringLiteral("N%1").arg(i), (i - 1) * 10, 0, QStringLiteral("P%1").arg(i));
        for (int i = 1; i <= 3; ++i) {
            const QString r = QStringLiteral("R%1").arg(i);
            f.addRoute(r, QStringLiteral("%1 0, %2 0").arg((i - 1) * 10).arg(i * 10));
            f.addInfra(r + "_I", r);
            f.addTube(r + "_I", r + "_T", 1);
        }
        // The stored ends are inner nodes of the cable's real path N1 to N4. That lets the checks
        // below tell a stored end from one found by walking the routes.
        f.addCable("C1", 1, 5, "N2", "N3");
        f.addCable("C0", 1, 1);
        f.cableInTube("C1", "R1_T");
        f.cableInTube("C1", "R2_T");
        f.cableInTube("C1", "R3_T");
        f.cableInTube("C0", "R3_T");
        {
            // The lock lives only in this block, so getCavoStartEnd is called below without it,
            // and the last check of the test makes sure none is left held.
            DbLocker lock(f.model.get());
            CalcComputo calc(f.model.get());
            QVERIFY(calc.fillTratte("C0", 1));
            // R3 also carries C1, but under the filter only C0 is listed.
            QCOMPARE(codes(calc.rows()), QStringLiteral("R3_I"));
            QCOMPARE(calc.cableOrder(), QStringList{"C0"});
            QVERIFY(calc.cables().value("C0").startNode.isEmpty());
            QVERIFY(calc.fillTratte(QString(), 1));
            // Without a filter the pseudo cable is listed last even though every route here
            // carries a cable; with the filter above it is absent.
            QCOMPARE(calc.cableOrder(), (QStringList{"C0", "C1", CalcComputo::kNoCable}));
            QCOMPARE(calc.cables().value("C1").startNode, QStringLiteral("N2"));
        }
        // The cable form's query: ends from the walk, the stored ones ignored.
        const QVariantMap ends = f.model->getCavoStartEnd("C1");
        QCOMPARE(ends.value("found").toBool(), true);
        QCOMPARE(ends.value("startNode").toString(), QStringLiteral("N4"));
        QCOMPARE(ends.value("endNode").toString(), QStringLiteral("N1"));
        QCOMPARE(f.model->getCavoStartEnd("NONE").value("found").toBool(), false);
        // A deleted node keeps its index entry, but it ends no cable any more.
        QVERIFY(f.run(QStringLiteral("update nodi_pt set source=3 where code='N1'")) >= 0);
        const QVariantMap afterDeletion = f.model->getCavoStartEnd("C1");
        const QStringList endsNow{afterDeletion.value("startNode").toString(), afterDeletion.value("endNode").toString()};
        QVERIFY(endsNow.contains(QStringLiteral("N4")));
        // The order of the two ends is left open here; what matters is that N4 stays an end and N1
        // is gone.
        QVERIFY(!endsNow.contains(QStringLiteral("N1")));
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    void pairsCountInfrastructureAndNodesOnce()
    {
        PricingFixture f;
        f.addNode("N1", 0, 0, "", 1);
        f.addNode("N2", 10, 0, "", 2);
        f.addNode("N3", 20, 0, "", 3);
        for (int i = 1; i <= 2; ++i) {
            const QString r = QStringLiteral("R%1").arg(i);
            f.addRoute(r, QStringLiteral("%1 0, %2 0").arg((i - 1) * 10).arg(i * 10));
            f.addInfra(r + "_I", r);
            f.addTube(r + "_I", r + "_T", 1);
        }
        f.addCable("C1", 7, 1, QString(), QString(), 1);
        f.addCable("C2", 8, 2, QString(), QString(), 2);
        f.cableInTube("C1", "R1_T");
        f.cableInTube("C1", "R2_T");
        f.cableInTube("C2", "R1_T");
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 0));
        const QString elig = QStringLiteral("return true");
        // Each source has its own place in the number. C1 on R2_I gives (2 + 3) * 10000 + 1000 +
        // 70 + 1 = 51071. On R1_I node N2 is already used, so only category 1 counts: 11071. C2
        // then meets R1_I with its infrastructure and nodes used up and keeps just 8 * 10 + 2 =
        // 82.
        const QString value =
            QStringLiteral("return infrastruttura * 1000 + id_cavo * 10 + cavo_prop + (a_cat_u + b_cat_u) * 10000");
        ComputoItemRun run(calc, elig, value);
        QStringList pairs;
        for (const QString& code : calc.cableOrder())
            for (const int row : calc.cables().value(code).orderedRows) {
                double v = 0;
                QVERIFY(run.evaluatePair(calc.cables().value(code), row, v));
                pairs << QStringLiteral("%1/%2=%3").arg(code, calc.rows().at(row).infraCode).arg(v);
            }
        // C1 runs from N3 to N1 (no stored ends: the last leaf starts).
        QCOMPARE(pairs.join(','), QStringLiteral("C1/R2_I=51071,C1/R1_I=11071,C2/R1_I=82"));
        // A new run of the same item starts counting afresh.
        const ComputoItemTotals totals = computoItemTotals(calc, elig, value);
        QCOMPARE(totals.eligiblePairs, 3);
        // Had the earlier run's marks carried over, each pair would keep only its cable part and
        // the sum would be 71 + 71 + 82 = 224.
        QCOMPARE(totals.quantity, 51071.0 + 11071 + 82);
        QCOMPARE(totals.errors, 0);
        const ComputoItemTotals failing = computoItemTotals(calc, "return true", "return nope");
        QCOMPARE(failing.eligiblePairs, 3);
        QCOMPARE(failing.quantity, 0.0);
        // An unknown name in the value expression fails once per pair. The pairs still count as
        // eligible, but they add nothing to the quantity.
        QCOMPARE(failing.errors, 3);
        // A sum past what adds up exactly is no quantity, and says so.
        QVERIFY(!totals.valuesMissing);
        // A double holds every whole number only up to 2^53, about 9e15, so values of 1e25 are far
        // past exact addition.
        const ComputoItemTotals huge = computoItemTotals(calc, "return true", "return 1e25");
        QCOMPARE(huge.eligiblePairs, 3);
        QVERIFY(std::isnan(huge.quantity));
        QVERIFY(huge.valuesMissing);
    }

    void statementErrorStopsTheFill_data()
    {
        // Each entry is a list of statements run in order. The real table is renamed and a view
        // takes its name, so the fill's own queries read the view; creating it succeeds and only
        // reading N3's row fails.
        QTest::addColumn<QStringList>("failing");
        // Reading node N3 fails at run time (an integer overflow in a view).
        QTest::newRow("node record") << QStringList{
            "alter table nodi_inf rename to nodi_inf_data",
            "create view nodi_inf as select code_node, fk_categoria_nodo, fk_tipochiusino, fk_materiale,"
            " case when code_node='N3' then abs(-9223372036854775807-1) else etichetta end as etichetta"
            " from nodi_inf_data"};
        // N3 needs a nodi_rete row first, otherwise the view would have no row on which to fail.
        QTest::newRow("node functions") << QStringList{
            "insert into idfunzione(pkid,descr) values (1,'Giunto di linea')",
            "insert into nodi_rete(code,code_node,fk_funzione,scorta,source) values ('E3','N3',1,1,0)",
            "alter table nodi_rete rename to nodi_rete_data",
            "create view nodi_rete as select code, code_node, fk_funzione, source,"
            " case when code_node='N3' then abs(-9223372036854775807-1) else scorta end as scorta"
            " from nodi_rete_data"};
    }
    void statementErrorStopsTheFill()
    {
        QFETCH(QStringList, failing);
        PricingFixture f;
        f.addNode("N1", 0, 0);
        f.addNode("N2", 10, 0);
        f.addNode("N3", 20, 0);
        for (int i = 1; i <= 3; ++i) {
            const QString r = QStringLiteral("R%1").arg(i);
            f.addRoute(r, QStringLiteral("%1 0, %2 0").arg((i - 1) * 10).arg(i * 10));
            f.addInfra(r + "_I", r);
        }
        // Runs after the network is complete, because addNode inserts into nodi_inf and a plain
        // view accepts no inserts.
        for (const QString& sql : failing)
            QVERIFY2(f.run(sql) != -1, qPrintable(sql));
        LogCapture log;
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(!calc.fillTratte(QString(), 0));
        // R2 ends at N3, so the error strikes while R2 is worked on and its row is already in the
        // list. R3 starts at N3 as well but is not tried, which also explains the single log line.
        QCOMPARE(codes(calc.rows()), QStringLiteral("R1_I,R2_I")); // R3 never reached
        QCOMPARE(log.matching("Error on CalcComputo::fillTratta: ").size(), 1);
        // The walk did not run: the pseudo cable has its rows unordered and unlabelled.
        QVERIFY(calc.cables().value(CalcComputo::kNoCable).orderedRows.isEmpty());
    }

    void testData_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("lengthCm");
        QTest::addColumn<QString>("tubes");
        QTest::addColumn<QString>("summary"); // drawn, infra flag, category, node A functions
        QTest::newRow("defaults") << "{}" << true << 20000 << "" << "1,1,0,";
        // t_lung is in metres and lengthCm in centimetres, so 12 becomes 1200. With no key at all
        // the default of 20000 stays.
        QTest::newRow("whole metres") << R"({"t_lung":12})" << true << 1200 << "" << "1,1,0,";
        // A number that is not whole is neither rounded nor replaced by the default: both length
        // and category become 0.
        QTest::newRow("fraction is 0") << R"({"t_lung":12.5,"t_cat":2.5})" << true << 0 << "" << "1,1,0,";
        QTest::newRow("beyond 32 bits is 0") << R"({"t_lung":3e9,"t_cat":3e9})" << true << 0 << "" << "1,1,0,";
        // 30000000 fits an int, but times 100 it is 3000000000, above 2147483647, so the length is
        // 0.
        QTest::newRow("centimetres beyond 32 bits") << R"({"t_lung":30000000})" << true << 0 << "" << "1,1,0,";
        // A number written as text is treated as if the key were absent, so the length keeps its
        // default and the row stays drawn despite "0".
        QTest::newRow("text number ignored") << R"({"t_lung":"12","t_gis":"0"})" << true << 20000 << "" << "1,1,0,";
        QTest::newRow("tubes listed") << R"({"tubi":"3;3;5","t_gis":0,"infrastruttura":0,"t_cat":4})" << true
                                      << 20000 << "3:2,5:1" << "0,0,4,";
        QTest::newRow("empty tube text") << R"({"tubi":""})" << true << 20000 << "0:1" << "1,1,0,";
        // The list is split at semicolons and an item that is no number reads as 0. The set then
        // sorts the values, hence 0;7;9.
        QTest::newRow("functions") << R"({"a_funz":"7;x;9"})" << true << 20000 << "" << "1,1,0,0;7;9";
        // Bad JSON makes the call return false, yet one row with the defaults remains.
        QTest::newRow("invalid") << "{" << false << 20000 << "" << "1,1,0,";
    }
    void testData()
    {
        QFETCH(QString, json);
        QFETCH(bool, ok);
        QFETCH(int, lengthCm);
        QFETCH(QString, tubes);
        QFETCH(QString, summary);
        LogCapture log;
        // No model is given, so the test-data path has to work without any database.
        CalcComputo calc(nullptr);
        QCOMPARE(calc.fillTrattaByTestData(json), ok);
        // A parse failure must leave exactly one error line, and a good text none, even when some
        // of its values were ignored.
        QCOMPARE(log.matching("ERROR JSON parsing on CalcComputo::fillTrattaByTestData: ").size(), ok ? 0 : 1);
        QCOMPARE(calc.rows().size(), 1);
        const ComputoRow& r = calc.rows().at(0);
        QCOMPARE(r.lengthCm, lengthCm);
        QCOMPARE(counts(r.tubiByType), tubes);
        QStringList funz;
        for (const int v : r.nodeAFunz)
            funz << QString::number(v);
        QCOMPARE(QStringLiteral("%1,%2,%3,%4").arg(int(r.drawn)).arg(r.infrastruttura).arg(r.categoria).arg(funz.join(';')),
                 summary);
    }
};

KV_TEST_GUILESS_MAIN(TestBillRows)
#include "tst_billrows.moc"
