// Terminations to buildings: the drawing data of an item, the verdicts of a new
// termination with what it stores, and building nodes whose terminations follow them.
#include <QtTest>
#include "kvtestmain.h"

#include "recordsmodel.h"
#include "routefixture.h"
#include "termpoint.h"

namespace {

// Base point for the tests that measure distances. Second nodes are placed by adding metres to x
// alone, so the offset is the whole distance.
const vyk::GPoint kUtmA(400000, 5000000); // EPSG:32632 metres

// Adds the rows and helpers that terminations need to the route fixture. The add helpers write by
// SQL and return 0 on failure, so a test can check a pkid with QVERIFY. Rows written this way
// reach the spatial index only after a refresh.
struct TermFixture : RouteFixture
{
    // These values make up the prefix of a building code: region 01, province 001 and istatc 272
    // turn node NB into 01_001272_NB. The province is found through id_prov, so removing either
    // row leaves newTerm without a prefix.
    TermFixture()
    {
        ok = ok && exec("insert into REGIONI(pkid,code,deno) values(1,'01','PIEMONTE')")
            && exec("insert into PROVINCE(pkid,pkid_regi,code,sigla,deno) values(5,1,'001','TO','TORINO')")
            && exec("update net_reference set id_prov=5, istatc='272'");
    }

    // A node at a point given in EPSG:32632.
    int addUtmNode(const QString& code, const vyk::GPoint& utm) { return addNode(code, from32632({utm}).front()); }
    // Gives the node's position in the coordinates that the spatial index is searched with, not in
    // EPSG:32632. The result of the lookup is ignored, so ask only for nodes that exist and have a
    // point.
    vyk::GPoint nodePoint(int pkid)
    {
        vyk::GPoint p;
        model->getNodeGeom(pkid, p, true);
        return p;
    }
    // A network item of the node; returns its pkid.
    int addItem(const QString& code, const QString& node)
    {
        // The pkid is read back by code, so each code may be used once per fixture.
        return exec(QStringLiteral("insert into nodi_rete(code,code_node,source) values('%1','%2',0)").arg(code, node))
            ? count(QStringLiteral("select pkid from nodi_rete where code='%1'").arg(code))
            : 0;
    }
    int addInf(const QString& node, const QString& label, int category)
    {
        return exec(QStringLiteral("insert into nodi_inf(code,code_node,etichetta,fk_categoria_nodo,source) "
                                   "values('I%1','%1','%2',%3,0)")
                        .arg(node, label)
                        .arg(category))
            ? count(QStringLiteral("select pkid from nodi_inf where code='I%1'").arg(node))
            : 0;
    }
    // A termination as the server left it; returns its pkid. An empty access point is NULL.
    int addTerm(const QString& code, const QString& item, const vyk::GPoint& node, const vyk::GPoint& building,
                int units, int source = 0, bool withAccess = true)
    {
        // Every row gets building code 'B', which is no node's code in these tests, and a distance
        // of 500 cm. The follow-up tests therefore depend on a termination being found by its
        // building point.
        QSqlQuery q(db());
        q.prepare(QStringLiteral("insert into terminazione(code,source,created,code_rete,code_building,num_ui,"
                                 "distanza_acc_cm,geom,geom_civico,geom_acc) values(?,?,0,?,'B',?,500,?,?,?)"));
        q.addBindValue(code);
        q.addBindValue(source);
        q.addBindValue(item);
        q.addBindValue(units);
        q.addBindValue(vyk::pointToWkb(node, model->geometryFactory()));
        q.addBindValue(vyk::pointToWkb(building, model->geometryFactory()));
        // The access point lies 5 east and 5 north of the building: a building at x 1010 gives
        // 1015. The typed null variant is bound as SQL NULL, which differs from an empty blob.
        q.addBindValue(withAccess ? QVariant(vyk::pointToWkb(vyk::GPoint(building.x + 5, building.y + 5),
                                                              model->geometryFactory()))
                                  : QVariant(QVariant::ByteArray));
        if (!q.exec())
            return 0;
        return q.lastInsertId().toInt();
    }
    // Reads the stored point from the table, so it can be compared separately from the index. A
    // missing row leaves the point as constructed.
    vyk::GPoint buildingPoint(int termPkid)
    {
        vyk::GPoint p;
        QSqlQuery q(db());
        q.exec(QStringLiteral("select geom_civico from terminazione where pkid=%1").arg(termPkid));
        if (q.next())
            vyk::wkbToPoint(p, q.value(0).toByteArray());
        return p;
    }
    // Searches the index around a point and looks for the pkid among the hits, since other
    // terminations may lie at the same place.
    bool indexed(int termPkid, const vyk::GPoint& at)
    {
        std::vector<int> ids;
        model->spatialIndex().searchPoint(NttSpatialIndex::Terminazione, at, ids);
        return std::find(ids.begin(), ids.end(), termPkid) != ids.end();
    }
    // The caller must hold the database lock around updateTerminazioneFromNodo, so it is taken
    // here and released before the result is returned. The old point is meant to count only when
    // hasOld is true.
    bool follow(int infPkid, bool hasOld, const vyk::GPoint& old)
    {
        model->lockDb();
        const bool result = model->records().updateTerminazioneFromNodo(infPkid, hasOld, old);
        model->unlockDb();
        return result;
    }
    // Moves the node by plain SQL, past the model, so that nothing has updated its terminations
    // before follow is called. It returns true even when no row has this code.
    bool placeNode(const QString& code, const vyk::GPoint& p)
    {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("update nodi_pt set geom=? where code=?"));
        q.addBindValue(vyk::pointToWkb(p, model->geometryFactory()));
        q.addBindValue(code);
        return q.exec();
    }
};

} // namespace

// Each test builds its own TermFixture, so rows, triggers and index entries do not carry over. An
// empty string from newTerm means that the termination was stored; DIST, EXISTS and KO are
// refusals.
class TestTerminations : public QObject
{
    Q_OBJECT

private slots:
    void termPointsOfAnItem()
    {
        TermFixture f;
        QVERIFY(f.ok);
        // This point is in the model's own coordinates and is not converted, so the values below
        // can be compared exactly.
        const vyk::GPoint node(1000, 2000);
        QVERIFY(f.addNode(QStringLiteral("NA"), node));
        const int item = f.addItem(QStringLiteral("R1"), QStringLiteral("NA"));
        const int empty = f.addItem(QStringLiteral("R2"), QStringLiteral("NA"));
        QVERIFY(item > 0 && empty > 0);
        const int t1 = f.addTerm(QStringLiteral("T1"), QStringLiteral("R1"), node, {1010, 2000}, 4);
        const int t2 = f.addTerm(QStringLiteral("T2"), QStringLiteral("R1"), node, {1020, 2000}, 6, 1, false);
        // T3 has source 3, so it must not be drawn: three rows go in and two lines come out.
        QVERIFY(f.addTerm(QStringLiteral("T3"), QStringLiteral("R1"), node, {1030, 2000}, 8, 3));

        std::vector<TermPoint> lines;
        vyk::GPoint origin;
        QVERIFY(f.model->records().getTermPoints(item, lines, origin));
        QCOMPARE(origin.x, 1000.0);
        QCOMPARE(int(lines.size()), 2);
        for (const TermPoint& line : lines) {
            // A line runs from node to building to access point, always three points. T1 gives x
            // 1000, 1010 and 1015.
            QCOMPARE(int(line.points.size()), 3);
            QCOMPARE(line.points[0].x, 1000.0);
            QCOMPARE(line.points[0].y, 2000.0);
            QCOMPARE(line.distanza_acc_cm, 500);
            // The order of the lines is not fixed, so each one is recognised by its pkid.
            if (line.pkid == t1) {
                QCOMPARE(line.num_ui, 4);
                QCOMPARE(line.points[1].x, 1010.0);
                QCOMPARE(line.points[2].x, 1015.0);
            } else {
                // Without an access point the line ends on the building.
                QCOMPARE(line.pkid, t2);
                QCOMPARE(line.num_ui, 6);
                QCOMPARE(line.points[1].x, 1020.0);
                QCOMPARE(line.points[2].x, 1020.0);
            }
        }

        // Cleared first, so that the emptiness below speaks for this call. An item without
        // terminations is a success with no lines, not an error.
        lines.clear();
        QVERIFY(f.model->records().getTermPoints(empty, lines, origin));
        QVERIFY(lines.empty());
        // getTermPoints must have released the database lock by the time it returns.
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    // Distance is in whole centimetres and units come from the label of the building node. Both
    // columns are used only when the verdict is empty; the zeros beside DIST and KO are fillers.
    void newTermVerdicts_data()
    {
        QTest::addColumn<double>("metres");
        QTest::addColumn<QString>("label"); // "-" no infrastructure row
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("distance");
        QTest::addColumn<int>("units");
        // Half a millimetre apart counts as the same point, so there is no line to store.
        QTest::newRow("same point") << 0.0005 << "24" << "" << "DIST" << 0 << 0;
        // 12.345 m is 1234.5 cm and is rounded up to 1235; 12.3449 m in the next row is 1234.49 cm
        // and gives 1234. The distance is rounded, not cut off.
        QTest::newRow("half a centimetre up") << 12.345 << "24" << "" << "" << 1235 << 24;
        QTest::newRow("just below half") << 12.3449 << "24" << "" << "" << 1234 << 24;
        // A label that is not a plain number gives 0 units, not 24. A missing or deleted
        // infrastructure row does the same, and none of the three prevents the termination.
        QTest::newRow("label with a letter") << 30.0 << "24a" << "" << "" << 3000 << 0;
        QTest::newRow("no infrastructure") << 30.0 << "-" << "" << "" << 3000 << 0;
        QTest::newRow("deleted infrastructure") << 30.0 << "24" << "delete inf" << "" << 3000 << 0;
        QTest::newRow("no reference row") << 30.0 << "24" << "no reference" << "KO" << 0 << 0;
        QTest::newRow("no province") << 30.0 << "24" << "no province" << "KO" << 0 << 0;
        QTest::newRow("building node missing") << 30.0 << "24" << "no B" << "KO" << 0 << 0;
        QTest::newRow("building without point") << 30.0 << "24" << "B without point" << "KO" << 0 << 0;
        QTest::newRow("item missing") << 30.0 << "24" << "no item" << "KO" << 0 << 0;
        QTest::newRow("read-only project") << 30.0 << "24" << "read only" << "KO" << 0 << 0;
    }
    void newTermVerdicts()
    {
        QFETCH(double, metres);
        QFETCH(QString, label);
        QFETCH(QString, setup);
        QFETCH(QString, verdict);
        QFETCH(int, distance);
        QFETCH(int, units);
        TermFixture f;
        QVERIFY(f.ok);
        const int a = f.addUtmNode(QStringLiteral("NA"), kUtmA);
        int b = f.addUtmNode(QStringLiteral("NB"), vyk::GPoint(kUtmA.x + metres, kUtmA.y));
        int item = f.addItem(QStringLiteral("R1"), QStringLiteral("NA"));
        QVERIFY(a && b && item);
        if (label != QLatin1String("-"))
            QVERIFY(f.addInf(QStringLiteral("NB"), label, 13));
        // The setups run after all rows exist, so each case differs from a working one in a single
        // point. The id 999 belongs to no row. For the read-only case editmode is changed by SQL,
        // and the model is refreshed before newTerm is called.
        if (setup == QLatin1String("delete inf"))
            QVERIFY(f.exec("update nodi_inf set source=3"));
        else if (setup == QLatin1String("no reference"))
            QVERIFY(f.exec("delete from net_reference"));
        else if (setup == QLatin1String("no province"))
            QVERIFY(f.exec("delete from PROVINCE"));
        else if (setup == QLatin1String("no B"))
            b = 999;
        else if (setup == QLatin1String("B without point"))
            QVERIFY(f.exec("update nodi_pt set geom=NULL where code='NB'"));
        else if (setup == QLatin1String("no item"))
            item = 999;
        else if (setup == QLatin1String("read only"))
            QVERIFY(f.exec("update net_reference set editmode=1") && f.model->refreshSpatialIndex());

        const QString result = f.model->records().newTerm(a, b, item);
        // Checked before the verdict, because the refusals must release the lock just as the
        // successful path does.
        QVERIFY(!f.model->lockHeldByCurrentThread());
        QCOMPARE(result, verdict);
        // A refusal must leave neither a row nor an index entry behind.
        if (!verdict.isEmpty()) {
            QCOMPARE(f.count("select count(*) from terminazione"), 0);
            QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::Terminazione), 0);
            return;
        }
        // The row is new here (source 1, created 1), its code starts with T1_T and dt_local is
        // set. The access point starts out equal to the building point, so the comparison gives 1.
        // The building code is the prefix from the fixture plus NB.
        QCOMPARE(f.one("select code_rete,code_building,distanza_acc_cm,num_ui,source,created,substr(code,1,4),"
                       "geom_civico=geom_acc,dt_local is not null from terminazione"),
                 QStringLiteral("R1|01_001272_NB|%1|%2|1|1|T1_T|1|1").arg(distance).arg(units));
        const int pkid = f.count("select pkid from terminazione");
        // The index entry sits at the building node, not at the item's node, and a second entry
        // would show in the count below.
        QVERIFY(f.indexed(pkid, f.nodePoint(b)));
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::Terminazione), 1);
    }

    // The link is identified by item and building, so a live termination blocks a second one, and
    // a deleted one does not.
    void existingLinkThenAgainAfterDeletion()
    {
        TermFixture f;
        QVERIFY(f.ok);
        const int a = f.addUtmNode(QStringLiteral("NA"), kUtmA);
        const int b = f.addUtmNode(QStringLiteral("NB"), vyk::GPoint(kUtmA.x + 20, kUtmA.y));
        const int item = f.addItem(QStringLiteral("R1"), QStringLiteral("NA"));
        QCOMPARE(f.model->records().newTerm(a, b, item), QString());
        QCOMPARE(f.model->records().newTerm(a, b, item), QStringLiteral("EXISTS"));
        // EXISTS wins over a same-point verdict.
        QCOMPARE(f.model->records().newTerm(b, b, item), QStringLiteral("EXISTS"));
        QCOMPARE(f.count("select count(*) from terminazione"), 1);

        const int first = f.count("select pkid from terminazione");
        // newTerm leaves created at 1, and deleting such a row would remove it. Set to a server
        // row, it is marked with source 3 and stays in the table, which is the state this test
        // needs.
        QVERIFY(f.exec(QStringLiteral("update terminazione set source=0, created=0 where pkid=%1").arg(first)));
        QVERIFY(f.model->deleteTerminazione(first));
        QCOMPARE(f.model->records().newTerm(a, b, item), QString());
        // Two rows remain, the marked one and the new one, but one is live and one is indexed: the
        // deletion took the old entry out of the index.
        QCOMPARE(f.count("select count(*) from terminazione where source!=3"), 1);
        QCOMPARE(f.count("select count(*) from terminazione"), 2);
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::Terminazione), 1);
    }

    // A termination is drawn from a live item between live nodes only.
    void deletedNodeOrItemRefused_data()
    {
        // Each value is a whole SQL statement. It changes source and nothing else, so the pkids
        // passed to newTerm still exist and the refusal has to come from the mark.
        QTest::addColumn<QString>("deleted");
        QTest::newRow("item") << "update nodi_rete set source=3 where code='R1'";
        QTest::newRow("node of the item") << "update nodi_pt set source=3 where code='NA'";
        QTest::newRow("building node") << "update nodi_pt set source=3 where code='NB'";
    }
    void deletedNodeOrItemRefused()
    {
        QFETCH(QString, deleted);
        TermFixture f;
        QVERIFY(f.ok);
        const int a = f.addUtmNode(QStringLiteral("NA"), kUtmA);
        const int b = f.addUtmNode(QStringLiteral("NB"), vyk::GPoint(kUtmA.x + 20, kUtmA.y));
        const int item = f.addItem(QStringLiteral("R1"), QStringLiteral("NA"));
        QVERIFY(f.exec(deleted));
        QCOMPARE(f.model->records().newTerm(a, b, item), QStringLiteral("KO"));
        QCOMPARE(f.count("select count(*) from terminazione"), 0);
        // An item id of 0 is refused in the same way and stores nothing.
        QCOMPARE(f.model->records().newTerm(a, b, 0), QStringLiteral("KO"));
        QCOMPARE(f.count("select count(*) from terminazione"), 0);
    }

    // newTerm inserts the row and then reads it back by its code. When the second step fails, the
    // insert must be undone, or the table would hold a termination that the index does not know.
    void failedReadBackLeavesNoRow()
    {
        TermFixture f;
        QVERIFY(f.ok);
        const int a = f.addUtmNode(QStringLiteral("NA"), kUtmA);
        const int b = f.addUtmNode(QStringLiteral("NB"), vyk::GPoint(kUtmA.x + 20, kUtmA.y));
        const int item = f.addItem(QStringLiteral("R1"), QStringLiteral("NA"));
        // The row lands under another code, so reading it back by its code finds nothing.
        QVERIFY(f.exec("create temp trigger recode after insert on terminazione begin "
                       "update terminazione set code=new.code||'X' where pkid=new.pkid; end"));
        QCOMPARE(f.model->records().newTerm(a, b, item), QStringLiteral("KO"));
        QCOMPARE(f.count("select count(*) from terminazione"), 0);
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::Terminazione), 0);

        // A failing insert is a KO as well.
        QVERIFY(f.exec("drop trigger recode"));
        QVERIFY(f.failOn(QStringLiteral("terminazione"), QStringLiteral("insert")));
        QCOMPARE(f.model->records().newTerm(a, b, item), QStringLiteral("KO"));
        QCOMPARE(f.count("select count(*) from terminazione"), 0);
        // With the failure lifted, the same call succeeds. Had the failed attempts left a row for
        // this link, the verdict would be EXISTS.
        QVERIFY(f.stopFailing(QStringLiteral("terminazione"), QStringLiteral("insert")));
        QCOMPARE(f.model->records().newTerm(a, b, item), QString());
    }

    // A termination belongs to the node when its building point is less than 1.0 from the node's
    // old point. It is rewritten when the node moved far enough or the label gives another number
    // of units, and deleted when the category is no longer a building.
    void buildingNodeFollowUp_data()
    {
        QTest::addColumn<double>("moveBy"); // the node's new point, east of the old one
        QTest::addColumn<QString>("newLabel");
        QTest::addColumn<int>("category");
        QTest::addColumn<double>("termOffset"); // building point east of the node's old point
        QTest::addColumn<int>("termSource");
        QTest::addColumn<QString>("expected"); // "same", "moved", "deleted"
        QTest::addColumn<int>("expectedUnits");
        // A shift of 0.1 is too small to count and nothing is written; 0.3 counts as a move.
        QTest::newRow("moved 0.1, same label") << 0.1 << "10" << 13 << 0.0 << 0 << "same" << 10;
        QTest::newRow("moved 0.3") << 0.3 << "10" << 13 << 0.0 << 0 << "moved" << 10;
        // Categories 13 and 27 both count as buildings here, while 5 further down does not.
        QTest::newRow("category 27 moved 0.3") << 0.3 << "10" << 27 << 0.0 << 0 << "moved" << 10;
        // The label alone is enough: 10 units become 12 and the row is marked as changed, although
        // the point stays where it was.
        QTest::newRow("label 10 to 12, no move") << 0.0 << "12" << 13 << 0.0 << 0 << "moved" << 12;
        QTest::newRow("label with a letter") << 0.0 << "12b" << 13 << 0.0 << 0 << "moved" << 0;
        QTest::newRow("no longer a building") << 0.0 << "10" << 5 << 0.0 << 0 << "deleted" << 10;
        // The node moves 0.3 towards the building point, which is then 0.7 from the new position
        // but 1.0 from the old one. It stays untouched, so the old position decides and the limit
        // itself is outside.
        QTest::newRow("building point 1.0 away") << 0.3 << "12" << 13 << 1.0 << 0 << "same" << 10;
        QTest::newRow("building point 0.9 away") << 0.3 << "10" << 13 << 0.9 << 0 << "moved" << 10;
        // Both the label and the category would call for a change, but a row that is already
        // deleted is left alone.
        QTest::newRow("deleted termination") << 0.3 << "12" << 5 << 0.0 << 3 << "same" << 10;
    }
    void buildingNodeFollowUp()
    {
        QFETCH(double, moveBy);
        QFETCH(QString, newLabel);
        QFETCH(int, category);
        QFETCH(double, termOffset);
        QFETCH(int, termSource);
        QFETCH(QString, expected);
        QFETCH(int, expectedUnits);
        TermFixture f;
        QVERIFY(f.ok);
        const vyk::GPoint old(5000.5, 6000.5);
        const vyk::GPoint moved(old.x + moveBy, old.y);
        QVERIFY(f.addNode(QStringLiteral("NB"), old));
        // The infrastructure row already holds the new label and category, while the termination
        // still has the 10 units from before the change.
        const int inf = f.addInf(QStringLiteral("NB"), newLabel, category);
        QVERIFY(inf > 0);
        const vyk::GPoint building(old.x + termOffset, old.y);
        const int term = f.addTerm(QStringLiteral("T1"), QStringLiteral("R1"), {4000, 6000}, building, 10, termSource);
        QVERIFY(term > 0);
        // The termination was inserted by SQL, so the index has to be reloaded before follow can
        // find it there.
        f.model->refreshSpatialIndexTerminazione();
        // The deleted termination is put into the index by hand. A search then returns it, and the
        // source in its row has to be what keeps it from being changed.
        if (termSource == 3)
            f.model->spatialIndex().insertPoint(NttSpatialIndex::Terminazione, term, building);
        QVERIFY(f.placeNode(QStringLiteral("NB"), moved));

        // The counter of changed rows is taken after the setup is complete. If it is the same
        // after follow, not even an update with equal values was written.
        const int changesBefore = f.totalChanges();
        // With moveBy 0 there is no old point to pass on, so the node's present point has to serve
        // for finding the terminations.
        QVERIFY(f.follow(inf, moveBy != 0.0, old));
        const QString row = f.one(QStringLiteral("select source,num_ui,id_master is null from terminazione"));
        if (expected == QLatin1String("same")) {
            QCOMPARE(f.totalChanges(), changesBefore);
            QCOMPARE(row, QStringLiteral("%1|10|1").arg(termSource));
            QCOMPARE(f.buildingPoint(term).x, building.x);
        } else if (expected == QLatin1String("moved")) {
            // Source goes from 0 to 2, so the change of a server row is kept for synchronisation.
            QCOMPARE(row, QStringLiteral("2|%1|1").arg(expectedUnits));
            QCOMPARE(f.buildingPoint(term).x, moved.x);
            // The entry must be found at the new point, and the count of 1 below shows that the
            // one at the old point was replaced, not joined by another.
            QVERIFY(f.indexed(term, moved));
            QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::Terminazione), 1);
            QVERIFY(!f.one("select dt_local from terminazione").isEmpty());
        } else {
            // The row has created 0, so it is marked with source 3 and not removed, but its index
            // entry goes at once.
            QCOMPARE(row.section('|', 0, 0), QStringLiteral("3"));
            QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::Terminazione), 0);
        }
    }

    // Having nothing to do is a success: id 999 has no infrastructure row, and the building NB has
    // no termination. If either returned false, an ordinary edit of a node would look failed.
    void nodeWithoutInfrastructureOrTerminations()
    {
        TermFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addNode(QStringLiteral("NB"), {10, 10}));
        const int inf = f.addInf(QStringLiteral("NB"), QStringLiteral("4"), 13);
        QVERIFY(f.follow(999, false, {}));
        QVERIFY(f.follow(inf, false, {}));
        QCOMPARE(f.count("select count(*) from terminazione"), 0);
    }

    // Both terminations sit on the same building point and the label asks for 12 units where they
    // have 10, so both need an update. Either both are written or neither is.
    void oneFailingTerminationFailsAllOfThem()
    {
        TermFixture f;
        QVERIFY(f.ok);
        const vyk::GPoint old(5000.5, 6000.5);
        QVERIFY(f.addNode(QStringLiteral("NB"), old));
        const int inf = f.addInf(QStringLiteral("NB"), QStringLiteral("12"), 13);
        const int t1 = f.addTerm(QStringLiteral("T1"), QStringLiteral("R1"), {4000, 6000}, old, 10);
        const int t2 = f.addTerm(QStringLiteral("T2"), QStringLiteral("R2"), {4000, 6000}, old, 10);
        f.model->refreshSpatialIndexTerminazione();
        // Whichever of the two comes first, the other one's update fails.
        for (int failing : {t1, t2}) {
            // The condition makes the update fail for one pkid only, so the other termination can
            // be written first and then has to be rolled back.
            QVERIFY(f.failOn(QStringLiteral("terminazione"), QStringLiteral("update"),
                             QStringLiteral("new.pkid=%1").arg(failing)));
            QVERIFY(!f.follow(inf, false, {}));
            // Both rows read alike, so the result does not depend on the order in which
            // group_concat joins them.
            QCOMPARE(f.one("select group_concat(source||':'||num_ui) from terminazione"), QStringLiteral("0:10,0:10"));
            QVERIFY(f.stopFailing(QStringLiteral("terminazione"), QStringLiteral("update")));
        }
        // After the failures are lifted, the same call updates both, so the rolled back attempts
        // did not stop a later one.
        QVERIFY(f.follow(inf, false, {}));
        QCOMPARE(f.one("select group_concat(source||':'||num_ui) from terminazione"), QStringLiteral("2:12,2:12"));
    }
};

KV_TEST_GUILESS_MAIN(TestTerminations)
#include "tst_terminations.moc"
