// The comparison of the work tables with their original copies.
#include <QSqlQuery>
#include <QtTest>

#include <cmath>

#include "datadiff.h"
#include "kvtestmain.h"
#include "netmapfixture.h"

namespace {

// The same row in the working table and its "_orig" copy (orig values override).
bool both(WorkDbFixture& f, const QString& table, const QString& code, const QVariantMap& work,
          const QVariantMap& orig)
{
    // The shared code is what makes the object common to both tables. The two maps are not merged:
    // a column given just in work stays unset in the copy, as for route A further down, whose
    // original has a length and no geometry.
    return putRow(f, table, code, work) && putRow(f, table + "_orig", code, orig);
}

// A node with its point and the integer box the spatial index is built from.
bool node(WorkDbFixture& f, const QString& code, double x, double y)
{
    // The box is rounded outwards so that it contains the point: (0.5, 0) gives x from 0 to 1 and
    // y from 0 to 0. Storing it is not enough for a lookup by position; refreshSpatialIndex() has
    // to run after the last node is added.
    return putRow(f, "nodi_pt", code,
                  vals({{"geom", pointWkb(*f.model, x, y)}, {"xmin", std::floor(x)}, {"ymin", std::floor(y)},
                        {"xmax", std::ceil(x)}, {"ymax", std::ceil(y)}}));
}

// The comparison works on the database, geometry factory and spatial index of the fixture, so f
// must outlive the returned object. The format has to be the one passed to setFormat() for the
// same fixture.
std::unique_ptr<DataDiff> makeDiff(WorkDbFixture& f, int mode, int format)
{
    return std::make_unique<DataDiff>(f.model->getDb(), f.model->geometryFactory(), &f.model->spatialIndex(), 0, mode,
                                      format);
}

} // namespace

class TestDataDiff : public QObject
{
    Q_OBJECT

private slots:
    void statesFromBothCopies();
    void columnComparisons_data();
    void columnComparisons();
    void emptyColumnListMakesCommonObjectsUnchanged();
    void routeLabelsAndInspections();
    void parentsOfEveryKindOfObject();
    void themeMarksNodeThroughChangedInfrastructure();
    void themeOfRoutesComparesGeometry();
    void missingOriginalTableFails();
    void sampleProjectAsBuiltCopy();
};

// Enumeration alone settles the objects found on one side; those found on both wait for
// checkTableRecords(). The four routes cover a row only here, a row only in the original, a common
// row marked deleted by source 3, and a plain common row.
void TestDataDiff::statesFromBothCopies()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QVERIFY(putRow(f, "tratte_ln", "NEW", vals({{"lunghezza_cm", 500}})));
    QVERIFY(putRow(f, "tratte_ln_orig", "GONE", vals({{"lunghezza_cm", 700}})));
    QVERIFY(both(f, "tratte_ln", "DELHERE", vals({{"source", 3}}), vals({{"lunghezza_cm", 900}})));
    QVERIFY(both(f, "tratte_ln", "BOTH", vals({{"lunghezza_cm", 1100}}), vals({{"lunghezza_cm", 1000}})));
    auto diff = makeDiff(f, DataDiff::Differences, 0);
    QVERIFY(diff->enumerateTableObjects("tratte_ln", SlotRoutes));
    // A reference, not a copy: the checks after checkTableRecords() read the new states through
    // this same variable.
    const auto& map = diff->entries(SlotRoutes);
    QCOMPARE(map.keys(), (QStringList{"BOTH", "DELHERE", "GONE", "NEW"}));
    QCOMPARE(map["NEW"].state, int(DiffNew));
    // measuredLength comes from the working row and asBuiltLength from the original, which is why
    // NEW fills the first and GONE the second.
    QCOMPARE(map["NEW"].measuredLength, 500);
    QCOMPARE(map["GONE"].state, int(DiffDeleted));
    QCOMPARE(map["GONE"].asBuiltLength, 700);
    QCOMPARE(map["DELHERE"].state, int(DiffDeleted)); // deleted here, not common
    // In both tables but with no column looked at yet, so it is neither the same nor changed,
    // although the two lengths already differ.
    QCOMPARE(map["BOTH"].state, int(DiffNotCompared));
    QCOMPARE(map["BOTH"].measuredLength, 1100);
    QCOMPARE(map["BOTH"].asBuiltLength, 1000);
    QVERIFY(diff->checkTableRecords("tratte_ln", SlotRoutes, {{"lunghezza_cm", DiffInteger}}));
    QCOMPARE(map["BOTH"].state, int(DiffChanged));
    // The working value comes first in the pair and the original second.
    QCOMPARE(map["BOTH"].changes.value("lunghezza_cm"), qMakePair(QString("1100"), QString("1000")));
    QCOMPARE(map["NEW"].state, int(DiffNew)); // only common objects are compared
}

// Each row puts one value in the working table and one in the original, with the expected pair
// joined by a bar. The kind travels as an int and is cast back to DiffColumnKind in the test.
void TestDataDiff::columnComparisons_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariant>("work");
    QTest::addColumn<QVariant>("orig");
    QTest::addColumn<QString>("changed"); // "" for equal, else "working|original"

    QTest::newRow("NULL integer equals 0") << "tratte_ln" << "lunghezza_cm" << int(DiffInteger) << QVariant() << QVariant(0) << "";
    QTest::newRow("integers differ") << "nodi_inf" << "fk_stato" << int(DiffInteger) << QVariant(2) << QVariant(1) << "2|1";
    QTest::newRow("NULL text equals empty") << "nodi_inf" << "etichetta" << int(DiffText) << QVariant() << QVariant("") << "";
    QTest::newRow("blanks trimmed") << "nodi_inf" << "etichetta" << int(DiffText) << QVariant(" P1 ") << QVariant("P1") << "";
    // Blanks are ignored when comparing but kept in the report: the changed pair still shows "p1 "
    // with its trailing blank.
    QTest::newRow("case differs") << "nodi_inf" << "etichetta" << int(DiffText) << QVariant("p1 ") << QVariant("P1") << "p1 |P1";
    // The values differ by 0.00000001, which counts as equal. In the next row 1.5 against 1.25 is
    // a change, reported with two decimals as 1.50 and 1.25.
    QTest::newRow("real within epsilon") << "nodi_inf" << "profondita_cm" << int(DiffReal) << QVariant(1.0) << QVariant(1.0 + 1e-8)
                                         << "";
    QTest::newRow("real differs") << "nodi_inf" << "profondita_cm" << int(DiffReal) << QVariant(1.5) << QVariant(1.25)
                                  << "1.50|1.25";
}

void TestDataDiff::columnComparisons()
{
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(int, kind);
    QFETCH(QVariant, work);
    QFETCH(QVariant, orig);
    QFETCH(QString, changed);
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QVERIFY(both(f, table, "I1", {{column, work}}, {{column, orig}}));
    auto diff = makeDiff(f, DataDiff::Differences, 0);
    // The slot just says where the results are kept. The tratte_ln case is stored in SlotNodiInf
    // as well, so that one test body serves both tables.
    QVERIFY(diff->enumerateTableObjects(table, SlotNodiInf));
    QVERIFY(diff->checkTableRecords(table, SlotNodiInf, {{column, DiffColumnKind(kind)}}));
    // value() gives a default entry when I1 was not enumerated, so the state is compared in each
    // case, also when no change is expected.
    const DiffEntry e = diff->entries(SlotNodiInf).value("I1");
    QCOMPARE(e.state, changed.isEmpty() ? int(DiffSame) : int(DiffChanged));
    if (!changed.isEmpty()) {
        const auto pair = e.changes.value(column);
        QCOMPARE(pair.first + "|" + pair.second, changed);
    }
}

// The same routes are compared twice, first with no columns and then by geometry. The first run
// must call them all the same, even A and C, whose shapes differ; the second must tell them apart.
void TestDataDiff::emptyColumnListMakesCommonObjectsUnchanged()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    std::vector<vyk::GPoint> line{{0, 0}, {10, 0}, {20, 0}};
    std::vector<vyk::GPoint> reshaped{{0, 0}, {10, 0.0001}, {20, 0}}; // same length and centroid within 0.001
    // Still 20 long, but its centroid is at (10, 5) instead of (10, 0). A comparison of lengths
    // alone would miss this move.
    std::vector<vyk::GPoint> moved{{0, 5}, {10, 5}, {20, 5}};
    // The original has a length but no geometry, so the geometry run compares a line with nothing.
    QVERIFY(both(f, "tratte_ln", "A", vals({{"geom", lineWkb(*f.model, line)}}), vals({{"lunghezza_cm", 1}})));
    QVERIFY(both(f, "tratte_ln", "B", vals({{"geom", lineWkb(*f.model, reshaped)}}),
                 vals({{"geom", lineWkb(*f.model, line)}})));
    QVERIFY(both(f, "tratte_ln", "C", vals({{"geom", lineWkb(*f.model, moved)}}),
                 vals({{"geom", lineWkb(*f.model, line)}})));
    QVERIFY(both(f, "tratte_ln", "D", vals({}), vals({})));
    // Points: moves below 0.001 are none; the pair is the distance and the original point.
    QVERIFY(both(f, "nodi_pt", "N1", vals({{"geom", pointWkb(*f.model, 100.0004, 200)}}),
                 vals({{"geom", pointWkb(*f.model, 100, 200)}})));
    QVERIFY(both(f, "nodi_pt", "N2", vals({{"geom", pointWkb(*f.model, 100.04, 200)}}),
                 vals({{"geom", pointWkb(*f.model, 100, 200)}})));
    QVERIFY(both(f, "nodi_pt", "N3", vals({{"geom", pointWkb(*f.model, 112.46, 200)}}),
                 vals({{"geom", pointWkb(*f.model, 100, 200)}})));
    QVERIFY(both(f, "nodi_pt", "N4", vals({}), vals({})));
    // With no original point the comparison starts from (0, 0), which makes the distance to (3, 4)
    // exactly 5.
    QVERIFY(both(f, "nodi_pt", "N5", vals({{"geom", pointWkb(*f.model, 3, 4)}}), vals({})));

    auto diff = makeDiff(f, DataDiff::Differences, 0);
    QVERIFY(diff->enumerateTableObjects("tratte_ln", SlotRoutes));
    QVERIFY(diff->enumerateTableObjects("nodi_pt", SlotNodes));
    QVERIFY(diff->checkTableRecords("tratte_ln", SlotRoutes, {}));
    for (const DiffEntry& e : diff->entries(SlotRoutes))
        QCOMPARE(e.state, int(DiffSame));

    // A second comparison starts again from entries not yet compared; the first one has already
    // marked its routes as the same.
    auto geom = makeDiff(f, DataDiff::Differences, 0);
    QVERIFY(geom->enumerateTableObjects("tratte_ln", SlotRoutes));
    QVERIFY(geom->enumerateTableObjects("nodi_pt", SlotNodes));
    QVERIFY(geom->checkTableRecords("tratte_ln", SlotRoutes, {{"geom", DiffGeometry}}));
    QVERIFY(geom->checkTableRecords("nodi_pt", SlotNodes, {{"geom", DiffPoint}}));
    const auto& routes = geom->entries(SlotRoutes);
    QCOMPARE(routes["A"].state, int(DiffChanged)); // a line against NULL (empty)
    // For a line the pair holds the two lengths, and a NULL geometry counts as length 0.00.
    QCOMPARE(routes["A"].changes.value("geom"), qMakePair(QString("20.00"), QString("0.00")));
    QCOMPARE(routes["B"].state, int(DiffSame));
    QCOMPARE(routes["C"].state, int(DiffChanged)); // same length, centroid moved
    QCOMPARE(routes["D"].state, int(DiffSame));    // NULL against NULL
    const auto& nodes = geom->entries(SlotNodes);
    QCOMPARE(nodes["N1"].state, int(DiffSame));
    // A move of 0.04 is above the 0.001 tolerance and so is a change, yet with one decimal it
    // reads as 0.0 m. The text must not be used to decide whether a point moved. N3 moves by 12.46
    // and reads 12.5.
    QCOMPARE(nodes["N2"].changes.value("geom"), qMakePair(QString("0.0 m"), QString("100.00,200.00")));
    QCOMPARE(nodes["N3"].changes.value("geom"), qMakePair(QString("12.5 m"), QString("100.00,200.00")));
    QCOMPARE(nodes["N4"].state, int(DiffSame));
    QCOMPARE(nodes["N5"].changes.value("geom"), qMakePair(QString("5.0 m"), QString("0.00,0.00")));
}

// A route's label joins the labels of the nodes found at its two ends. R1 runs from (0, 0) to
// (100, 0), with A and A2 near its start and B 0.9 away from its end; R2 runs back from (150, 0)
// to the same end.
void TestDataDiff::routeLabelsAndInspections()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QVERIFY(node(f, "A", 0.5, 0));
    QVERIFY(putRow(f, "nodi_inf", "IA", vals({{"code_node", "A"}, {"etichetta", "PZ1"}})));
    QVERIFY(node(f, "A2", 0.2, 0)); // nearer, no label
    QVERIFY(putRow(f, "nodi_inf", "IA2", vals({{"code_node", "A2"}, {"etichetta", ""}})));
    QVERIFY(node(f, "B", 100, 0.9));
    QVERIFY(putRow(f, "nodi_inf", "IB", vals({{"code_node", "B"}, {"etichetta", "PZ2"}, {"fk_categoria_nodo", 4}})));
    QVERIFY(node(f, "FAR", 150, 1.5)); // 1.5 away from R2's start: too far
    QVERIFY(putRow(f, "tratte_ln", "R1", vals({{"geom", lineWkb(*f.model, {{0, 0}, {50, 0}, {100, 0}})},
                                               {"notes", "nota"}})));
    QVERIFY(putRow(f, "tratte_inf", "T1", vals({{"code_tratta", "R1"}, {"fk_categoria_inf", 1}, {"fk_tipologia", 3}})));
    QVERIFY(putRow(f, "tratte_ln", "R2", vals({{"geom", lineWkb(*f.model, {{150, 0}, {100, 0}})}})));
    QVERIFY(putRow(f, "tratte_inf", "T2", vals({{"code_tratta", "R2"}, {"fk_categoria_inf", 2}, {"fk_tipologia", 3}})));
    QVERIFY(putRow(f, "tratte_ln", "R3", vals({})));
    QVERIFY(putRow(f, "tratte_inf", "T3", vals({{"code_tratta", "R3"}})));
    // Two flags are set on R1, and the result must carry both bits. R2 has a row with its flags at
    // zero and R3 has no row at all; both must come out as 0.
    QVERIFY(putRow(f, "zaruruza_tratte", "R1", vals({{"fl_da_coll", 1}, {"fl_anomalia", 2}})));
    QVERIFY(putRow(f, "zaruruza_tratte", "R2", vals({{"fl_da_coll", 0}, {"fl_zaruruza", 0}, {"fl_anomalia", 0}})));
    QVERIFY(putRow(f, "zaruruza_nodi", "B", vals({{"fl_zaruruza", 1}})));
    // The end nodes are looked up through the index, so it is rebuilt after the last node is
    // inserted and before the labels are worked out.
    QVERIFY(f.model->refreshSpatialIndex());

    auto diff = makeDiff(f, DataDiff::FullList, 0);
    QVERIFY(diff->enumerateTableObjects("nodi_pt", SlotNodes));
    QVERIFY(diff->enumerateTableObjects("tratte_ln", SlotRoutes));
    // Works on entries that already exist, so nodes and routes are enumerated first.
    QVERIFY(diff->fillParentCode());
    const auto& routes = diff->entries(SlotRoutes);
    QCOMPARE(routes["R1"].label, QStringLiteral("ANONIMO-PZ2")); // the nearest node wins, even unnamed
    // FAR is 1.5 away from the start, too far to count, so that end reads ASSENTE, no node found.
    // ANONIMO in R1 is a different case: a node was found but its label is empty.
    QCOMPARE(routes["R2"].label, QStringLiteral("ASSENTE-PZ2"));
    // R3 has no geometry and therefore no ends to look up, so a single word replaces the pair.
    QCOMPARE(routes["R3"].label, QStringLiteral("ANONIMA"));
    QCOMPARE(routes["R1"].category, 1);
    QCOMPARE(routes["R1"].typology, 3);
    QCOMPARE(routes["R2"].typology, 0); // only category 1 has a typology
    QCOMPARE(routes["R1"].notes, QStringLiteral("nota"));
    QCOMPARE(routes["R1"].parents, QSet<QString>{"R1"});
    QCOMPARE(routes["R1"].inspection, int(InspectToDo | InspectAnomaly));
    QCOMPARE(routes["R2"].inspection, 0);
    QCOMPARE(routes["R3"].inspection, 0);
    const auto& nodes = diff->entries(SlotNodes);
    QCOMPARE(nodes["A2"].label, QStringLiteral("ANONIMO"));
    QCOMPARE(nodes["B"].label, QStringLiteral("PZ2"));
    QCOMPARE(nodes["B"].category, 4);
    QCOMPARE(nodes["B"].inspection, int(InspectDone));
    // FAR has no infrastructure row and keeps an empty label, whereas A2 above has a row with an
    // empty label and becomes ANONIMO.
    QCOMPARE(nodes["FAR"].label, QString()); // no infrastructure row
}

// Each kind of object is tied to its node or route through its own rows, whatever order
// SQLite and the comparison keep their codes in: a duct in two routes belongs to both, an
// object with several infrastructure rows keeps the values of the last one, and an object
// left only in the original copy belongs to nothing.
void TestDataDiff::parentsOfEveryKindOfObject()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QVERIFY(putRow(f, "nodi_pt", "N1", vals({{"notes", "nodo"}})));
    // N1 gets two infrastructure rows with different categories and labels. The checks expect 3
    // and "B", both from I2, while the node's notes stay "nodo" from its own row and are not
    // replaced by "seconda".
    QVERIFY(putRow(f, "nodi_inf", "I1", vals({{"code_node", "N1"}, {"fk_categoria_nodo", 2}, {"etichetta", "A"}})));
    QVERIFY(putRow(f, "nodi_inf", "I2", vals({{"code_node", "N1"}, {"fk_categoria_nodo", 3}, {"etichetta", "B"},
                                              {"notes", "seconda"}})));
    // U+FFFD sorts before U+1F600 in SQLite (UTF-8) and after it in the comparison (UTF-16).
    const QString late = QString::fromUtf8("\xef\xbf\xbd"), early = QString::fromUtf8("\xf0\x9f\x98\x80");
    QVERIFY(putRow(f, "nodi_pt", "N2", vals({})));
    // The two codes sort in opposite orders in the database and in the map. A pass that walked
    // both lists side by side, trusting one order, would lose an object or tie it to the wrong
    // node.
    QVERIFY(putRow(f, "nodi_rete", late + "G", vals({{"code_node", "N1"}})));
    QVERIFY(putRow(f, "nodi_rete", early + "G", vals({{"code_node", "N2"}})));
    // The termination names no node itself. It reaches N2 through the network node it points to,
    // so two steps are needed.
    QVERIFY(putRow(f, "terminazione", "E1", vals({{"code_rete", early + "G"}, {"notes", "ui"}})));
    QVERIFY(putRow(f, "tratte_ln", "R1", vals({})));
    QVERIFY(putRow(f, "tratte_ln", "R2", vals({})));
    QVERIFY(putRow(f, "tratte_inf", "T1", vals({{"code_tratta", "R1"}})));
    QVERIFY(putRow(f, "tratte_inf", "T2", vals({{"code_tratta", "R2"}})));
    QVERIFY(putRow(f, "tratte_tubi", "D1", vals({{"notes", "tubo"}})));
    // D1 is tied to routes through two rows: U1 leads by T1 to R1 and U2 by T2 to R2. Each of
    // these rows keeps its one route, and the duct collects both.
    QVERIFY(putRow(f, "tubi_in_tratte", "U1", vals({{"code_tratta_inf", "T1"}, {"code_tubo", "D1"}})));
    QVERIFY(putRow(f, "tubi_in_tratte", "U2", vals({{"code_tratta_inf", "T2"}, {"code_tubo", "D1"}})));
    QVERIFY(putRow(f, "tratte_tubi_orig", "D9", vals({})));

    auto diff = makeDiff(f, DataDiff::Differences, 0);
    // All tables of the plan are enumerated before fillParentCode(), because an object can get its
    // parent through the rows of another table.
    for (const DiffTablePlan& p : DataDiff::reportPlan())
        QVERIFY(diff->enumerateTableObjects(p.table, p.slot));
    QVERIFY(diff->fillParentCode());
    using Parents = QSet<QString>;
    const DiffEntry n1 = diff->entries(SlotNodes).value("N1");
    QCOMPARE(n1.parents, Parents{"N1"});
    QCOMPARE(n1.notes, QStringLiteral("nodo"));
    QCOMPARE(n1.category, 3);
    QCOMPARE(n1.label, QStringLiteral("B"));
    // Nothing in nodi_inf names N2, so it has no parent, not even itself, although a network node
    // refers to it and does get N2 as parent.
    QCOMPARE(diff->entries(SlotNodes).value("N2").parents, Parents{}); // no infrastructure row
    QCOMPARE(diff->entries(SlotNodiInf).value("I2").parents, Parents{"N1"});
    QCOMPARE(diff->entries(SlotNodiInf).value("I2").notes, QStringLiteral("seconda"));
    QCOMPARE(diff->entries(SlotNodiRete).value(late + "G").parents, Parents{"N1"});
    QCOMPARE(diff->entries(SlotNodiRete).value(early + "G").parents, Parents{"N2"});
    QCOMPARE(diff->entries(SlotTerminazione).value("E1").parents, Parents{"N2"});
    QCOMPARE(diff->entries(SlotTerminazione).value("E1").notes, QStringLiteral("ui"));
    QCOMPARE(diff->entries(SlotRoutes).value("R2").parents, Parents{"R2"});
    QCOMPARE(diff->entries(SlotTratteInf).value("T1").parents, Parents{"R1"});
    QCOMPARE(diff->entries(SlotTubiInTratte).value("U2").parents, Parents{"R2"});
    QCOMPARE(diff->entries(SlotTratteTubi).value("D1").parents, (Parents{"R1", "R2"}));
    QCOMPARE(diff->entries(SlotTratteTubi).value("D1").notes, QStringLiteral("tubo"));
    QCOMPARE(diff->entries(SlotTratteTubi).value("D9").state, int(DiffDeleted));
    QCOMPARE(diff->entries(SlotTratteTubi).value("D9").parents, Parents{});
}

// The result maps the pkid of a node to a value. N1 is there because an attribute of its
// infrastructure row differs, N3 because its point moved; N2 differs in notes only and NEW has no
// original, and neither may appear.
void TestDataDiff::themeMarksNodeThroughChangedInfrastructure()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 1));
    for (const char* code : {"N1", "N2", "N3"})
        QVERIFY(both(f, "nodi_pt", code, vals({{"geom", pointWkb(*f.model, 10, 10)}}),
                     vals({{"geom", pointWkb(*f.model, 10, 10)}})));
    QVERIFY(f.exec({"update nodi_pt set geom=(select geom from nodi_pt where code='N1') where code='N3'"}));
    QVERIFY(both(f, "nodi_inf_ab", "I1", vals({{"code_node", "N1"}, {"fk_propri", 2}}),
                 vals({{"code_node", "N1"}, {"fk_propri", 1}})));
    QVERIFY(both(f, "nodi_inf_ab", "I2", vals({{"code_node", "N2"}, {"notes", "only notes"}}),
                 vals({{"code_node", "N2"}})));
    QSqlQuery move(f.db());
    // Moves N3 by 5 in the working table alone; the original stays at (10, 10).
    move.prepare("update nodi_pt set geom=? where code='N3'");
    move.addBindValue(pointWkb(*f.model, 15, 10));
    QVERIFY(move.exec());
    QVERIFY(putRow(f, "nodi_pt", "NEW", vals({{"geom", pointWkb(*f.model, 1, 1)}})));
    // The map is keyed by pkid and not by code, so the keys are read from the database instead of
    // being assumed from the order of insertion.
    const QMap<QString, int> pkids{{"N1", f.dump("select pkid from nodi_pt where code='N1'").toInt()},
                                   {"N3", f.dump("select pkid from nodi_pt where code='N3'").toInt()}};
    // Starts with an entry that belongs to no node. The comparison below is exact, so it also
    // proves that the call clears what was in the map.
    QMap<int, int> out{{999, 3}};
    QVERIFY(makeDiff(f, DataDiff::Differences, 1)->fillThemeNodi(out));
    QCOMPARE(out, (QMap<int, int>{{pkids["N1"], 3}, {pkids["N3"], 3}}));
    // Here out still holds the two nodes of the first call, so an empty map shows that this mode
    // clears it as well and does not merely add nothing.
    QVERIFY(makeDiff(f, DataDiff::FullList, 1)->fillThemeNodi(out));
    QVERIFY(out.isEmpty()); // only the differences mode compares
}

// Two separate reasons for a route to be marked: R1 has a different geometry, 12 long against 10,
// while R2 has the same line on both sides and differs only in its infrastructure row.
void TestDataDiff::themeOfRoutesComparesGeometry()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 1));
    const auto line = lineWkb(*f.model, {{0, 0}, {10, 0}});
    QVERIFY(both(f, "tratte_ln", "R1", vals({{"geom", lineWkb(*f.model, {{0, 0}, {12, 0}})}}), vals({{"geom", line}})));
    QVERIFY(both(f, "tratte_ln", "R2", vals({{"geom", line}}), vals({{"geom", line}})));
    QVERIFY(both(f, "tratte_inf_ab", "T2", vals({{"code_tratta", "R2"}, {"fk_guy_type", 1}}),
                 vals({{"code_tratta", "R2"}})));
    QMap<int, int> out;
    QVERIFY(makeDiff(f, DataDiff::Differences, 1)->fillThemeTratte(out));
    // Checking the size first matters, since it rules out extra routes that the two lookups below
    // would not notice.
    QCOMPARE(out.size(), 2);
    QCOMPARE(out.value(f.dump("select pkid from tratte_ln where code='R1'").toInt()), 3);
    QCOMPARE(out.value(f.dump("select pkid from tratte_ln where code='R2'").toInt()), 3);
}

// A table that cannot be read must make the call return false. An empty result would be
// misleading, since each working row would then look new.
void TestDataDiff::missingOriginalTableFails()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QVERIFY(f.exec({"drop table nodi_inf_orig"}));
    auto diff = makeDiff(f, DataDiff::Differences, 0);
    // Has to come before the call that logs. QtTest also fails the test if no matching message
    // arrives, so this checks that the error names the table.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("DataDiff::enumerateTableObjects Db error:.*nodi_inf_orig"));
    QVERIFY(!diff->enumerateTableObjects("nodi_inf", SlotNodiInf));
    // The whole plan must fail too, not go on with the remaining tables. It runs on a new object,
    // so the failure above has no part in it.
    QVERIFY(!makeDiff(f, DataDiff::Differences, 0)->runReportPlan());
}

// The generated as-built copy against the live rows, each object checked on its own:
// moves under a millimetre unchanged, others changed, codes on one side new or deleted.
void TestDataDiff::sampleProjectAsBuiltCopy()
{
    WorkDbFixture f;
    QVERIFY(f.ok);
    QVERIFY(loadSampleProject(*f.model, 0, 400, 3));
    // The loaded nodes must be in the index before the report plan runs, since route labels depend
    // on it.
    f.model->refreshSpatialIndex();
    auto diff = makeDiff(f, DataDiff::Differences, 0);
    f.model->lockDb();
    // The outcome is kept in a variable and checked after unlockDb(). A failing QVERIFY returns
    // from the function at once, so placing it here would leave the database locked.
    const bool ran = diff->runReportPlan();
    f.model->unlockDb();
    QVERIFY(ran);

    QSqlQuery q(*f.model->getDb());
    // Reads a point straight from a table, without going through DataDiff, so the expected state
    // is worked out independently. Returns false when the query fails, the code is not found or
    // the bytes are not a point.
    auto point = [&](const QString& table, const QString& code, vyk::GPoint& p) {
        q.prepare(QStringLiteral("select geom from %1 where code=?").arg(table));
        q.addBindValue(code);
        return q.exec() && q.next() && vyk::wkbToPoint(p, q.value(0).toByteArray());
    };
    // Indexed directly by state, so it needs one place for each DiffState value; a new state means
    // a larger array.
    int counts[5] = {};
    int nearMoves = 0;
    const auto& nodes = diff->entries(SlotNodes);
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        ++counts[it->state];
        if (it->state == DiffNew || it->state == DiffDeleted) {
            // In the sample, codes ending in "_AB" exist only in the original copy. The equality
            // works both ways: a deleted node must have the suffix and a new one must not.
            QVERIFY2(it.key().endsWith("_AB") == (it->state == DiffDeleted), qPrintable(it.key()));
            continue;
        }
        vyk::GPoint live, built;
        QVERIFY(point("nodi_pt", it.key(), live) && point("nodi_pt_orig", it.key(), built));
        const double d = std::hypot(live.x - built.x, live.y - built.y);
        // Adds 1 for a point that moved by less than 0.001. These are the cases that exercise the
        // tolerance, and an exact match with d = 0 is not counted.
        nearMoves += d > 0 && d < 0.001;
        // The generator changes nothing else of a node.
        QCOMPARE(it->state, int(d < 0.001 ? DiffSame : DiffChanged));
    }
    // Each kind of outcome has to occur, otherwise the loop could pass without testing it. The
    // next check holds because the sample has as many new nodes as deleted ones.
    QVERIFY(counts[DiffSame] > 0 && counts[DiffChanged] > 0 && counts[DiffNew] > 0);
    QCOMPARE(counts[DiffNew], counts[DiffDeleted]);
    QCOMPARE(counts[DiffNotCompared], 0);
    QVERIFY(nearMoves > 0);

    // Routes: lengths and shapes; the other tables: one attribute per changed row.
    int changed[SlotCount] = {};
    for (int slot = 0; slot < SlotCount; ++slot) {
        for (const DiffEntry& e : diff->entries(DiffSlot(slot))) {
            // After the plan has run, no object in any slot may be left uncompared. This would
            // catch a table that was enumerated but never checked.
            QVERIFY(e.state != DiffNotCompared);
            changed[slot] += e.state == DiffChanged;
            if (e.state == DiffChanged && slot != SlotNodes && slot != SlotRoutes)
                QCOMPARE(e.changes.size(), 1);
        }
    }
    for (const DiffSlot slot : {SlotRoutes, SlotNodiInf, SlotTratteInf, SlotTratteTubi})
        QVERIFY2(changed[slot] > 0, qPrintable(QString::number(slot)));
    // Looks for at least one route whose shape differs, since a changed route may differ in length
    // alone. The pointer leads into the map held by diff, which is not modified after this.
    const DiffEntry* reshaped = nullptr;
    for (const DiffEntry& e : diff->entries(SlotRoutes)) {
        if (e.changes.contains("geom"))
            reshaped = &e;
    }
    QVERIFY(reshaped);
}

KV_TEST_GUILESS_MAIN(TestDataDiff)
#include "tst_datadiff.moc"
