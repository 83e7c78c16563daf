// Geometry edits of the project map: moved nodes dragging route vertices and building
// terminations along, new and reshaped routes with their lengths, boxes and index entries,
// whole edits rolled back on a failing statement, and the small geometric services.
#include <QtTest>
#include "kvtestmain.h"
#include "recordsmodel.h"

#include <QThread>

#include <geos/geom/MultiLineString.h>

#include "routefixture.h"

namespace {

// Adds route rows with index entries and shortcuts for reading geometry back. Rows inserted by
// plain SQL are unknown to the spatial index, so a test that looks them up there must enter them
// too, as addIndexedRoute does.
struct GeomFixture : RouteFixture
{
    using RouteFixture::RouteFixture;

    // Gives an empty vector when the route does not exist, so check that it was inserted before
    // calling back() or front() on the result.
    std::vector<vyk::GPoint> routePoints(const QString& code)
    {
        std::vector<vyk::GPoint> points;
        QSqlQuery q(db());
        q.exec(QStringLiteral("select geom from tratte_ln where code='%1'").arg(code));
        if (q.next())
            vyk::wkbToVertices(q.value(0).toByteArray(), points);
        return points;
    }
    // A route row as the server left it, with its boxes, in tree 1; returns its pkid.
    int addIndexedRoute(const QString& code, const std::vector<vyk::GPoint>& line, int source = 0)
    {
        // The box is rounded outwards to whole units, in the row and in the index alike: a line
        // ending at x 850000.5 gets xmax 850001. The length 1 and the master id 77 are marks that
        // let a test see whether an edit replaced or cleared them.
        const QByteArray wkb = vyk::linesToWkbMultiLineString({line}, model->geometryFactory());
        vyk::GeoExtent box;
        box.fromWkb(wkb);
        QSqlQuery q(db());
        q.prepare(QStringLiteral("insert into tratte_ln(code,source,created,geom,lunghezza_cm,id_master,"
                                 "xmin,ymin,xmax,ymax) values(?,?,0,?,1,77,?,?,?,?)"));
        // The binds follow the seven question marks in order: code, source, geometry, then the
        // four box sides. The other columns are literals in the statement.
        q.addBindValue(code);
        q.addBindValue(source);
        q.addBindValue(wkb);
        q.addBindValue(std::floor(box.minX));
        q.addBindValue(std::floor(box.minY));
        q.addBindValue(std::ceil(box.maxX));
        q.addBindValue(std::ceil(box.maxY));
        // Leaves before the index is touched, so a failed insert does not leave an entry without a
        // row.
        if (!q.exec())
            return 0;
        const int pkid = q.lastInsertId().toInt();
        // The entry goes under the row's own pkid with the same rounded box, which is the state an
        // edit expects to find and replace.
        model->spatialIndex().insertBox(NttSpatialIndex::TratteLn, pkid,
                                        vyk::GeoExtent(std::floor(box.minX), std::floor(box.minY),
                                                       std::ceil(box.maxX), std::ceil(box.maxY)));
        return pkid;
    }
    // The index works on boxes, so a hit means that the point lies in an entry's box, not that it
    // lies on the route's line.
    QList<int> found(int tree, const vyk::GPoint& at)
    {
        std::vector<int> ids;
        model->spatialIndex().searchPoint(tree, at, ids);
        return QList<int>(ids.begin(), ids.end());
    }
    vyk::GPoint nodePoint(int pkid)
    {
        vyk::GPoint p;
        model->getNodeGeom(pkid, p, true);
        return p;
    }
    // EPSG:3857 line of the given length (metres measured in EPSG:32632), east from a point.
    QByteArray utmLine(double x, double y, double metres)
    {
        // Built in the metric system and then converted, so the expected length is known
        // beforehand: 250 metres must measure 25000 cm, however long the line is in map units.
        return vyk::linesToWkbMultiLineString({from32632({{x, y}, {x + metres, y}})}, model->geometryFactory());
    }
};

// The tolerance is absolute, in the unit of the values compared.
bool near(double a, double b, double tolerance = 1e-6)
{
    return std::abs(a - b) <= tolerance;
}

} // namespace

// Each test builds its own fixture, calls an edit, then compares the tables and the spatial index.
// Both are checked because an edit has to keep them in step, on success and on refusal.
class TestGeomEdits : public QObject
{
    Q_OBJECT

private slots:
    void movedNodeDragsNearVertices_data()
    {
        // Without the drag the node still moves, and no route may change.
        QTest::addColumn<bool>("drag");
        QTest::newRow("snap on") << true;
        QTest::newRow("snap off") << false;
    }
    void movedNodeDragsNearVertices()
    {
        QFETCH(bool, drag);
        GeomFixture f;
        QVERIFY(f.ok);
        // EPSG:3857 around Turin, so lengths are real ones.
        const vyk::GPoint old(850000.5, 5630000.5);
        // The halves make the rounded boxes predictable: a point at 850030.5 gets a box from
        // 850030 to 850031.
        const vyk::GPoint target(850030.5, 5630040.5);
        const int node = f.addNode(QStringLiteral("N1"), old);
        // Ends on the node; passes by with vertices at 0.8 and 1.2 from it.
        const int ending = f.addIndexedRoute(QStringLiteral("S1"), {{849900.5, 5630000.5}, old});
        // The second and third vertices lie on either side of the drag distance, so one route
        // shows both outcomes.
        const int passing = f.addIndexedRoute(
            QStringLiteral("S2"), {{850000.5, 5629900}, {old.x + 0.8, old.y}, {old.x, old.y + 1.2}, {850100, 5630100}});
        QVERIFY(node && ending && passing);
        // A length unlike the real one, so the test can see it replaced by the measured one.
        QVERIFY(f.addInf(QStringLiteral("S1"), 12345));
        // S2 has a sub-route and a row beyond its count, which the recount prunes.
        QVERIFY(f.addInf(QStringLiteral("S2"), 500, 1));
        // The count of 1 given to addInf above covers S2_SUB_1 only, which makes S2_SUB_2 the
        // surplus row.
        QVERIFY(f.exec("insert into tratte_inf(code,code_tratta,source,lun_tratto_cm) values"
                       "('IS2_1','S2_SUB_1',0,40),('IS2_2','S2_SUB_2',0,70)"));
        // Taken before the move, for the run without drag, where the routes must come out
        // identical, marks and lengths included.
        const QString before = f.dump("select code,source,geom,lunghezza_cm from tratte_ln order by code");

        QVERIFY(f.model->records().moveNode(node, target, drag));
        QVERIFY(!f.model->lockHeldByCurrentThread());
        // The moved node goes from source 0 to 2, loses its master id, gets the box around the
        // target and is stamped with a local time.
        QCOMPARE(f.one("select source,id_master is null,xmin,ymin,xmax,ymax,dt_local is not null from nodi_pt"),
                 QStringLiteral("2|1|850030|5630040|850031|5630041|1"));
        QVERIFY(f.found(NttSpatialIndex::NodiPt, target).contains(node));
        // The old entry has to go as well; otherwise the node would still be found where it no
        // longer is.
        QVERIFY(!f.found(NttSpatialIndex::NodiPt, old).contains(node));
        if (!drag) {
            QCOMPARE(f.dump("select code,source,geom,lunghezza_cm from tratte_ln order by code"), before);
            return;
        }
        const std::vector<vyk::GPoint> s1 = f.routePoints(QStringLiteral("S1"));
        QCOMPARE(int(s1.size()), 2);
        QCOMPARE(s1.back().x, target.x);
        QCOMPARE(s1.back().y, target.y);
        const std::vector<vyk::GPoint> s2 = f.routePoints(QStringLiteral("S2"));
        QCOMPARE(int(s2.size()), 4);
        QCOMPARE(s2[1].x, target.x); // 0.8 away: dragged
        QCOMPARE(s2[2].y, old.y + 1.2); // 1.2 away: stays
        // Lengths: the infrastructure takes the new GIS length, the route its sum.
        const int gis = f.model->records().getTratteLnGisLun(QStringLiteral("S1"), true);
        // A lower bound only. S1 now spans 130 by 40 map units, about 136, which near latitude 45
        // degrees is roughly 96 metres or 9600 cm.
        QVERIFY(gis > 5000);
        QCOMPARE(f.one("select lun_tratto_cm from tratte_inf where code_tratta='S1'"), QString::number(gis));
        // S1 has a single infrastructure row, so its sum is that row's length. The route is marked
        // changed and loses its master id like the node.
        QCOMPARE(f.one("select lunghezza_cm,source,id_master is null from tratte_ln where code='S1'"),
                 QStringLiteral("%1|2|1").arg(gis));
        QCOMPARE(f.one("select xmax,ymax from tratte_ln where code='S1'"), QStringLiteral("850031|5630041"));
        const int gis2 = f.model->records().getTratteLnGisLun(QStringLiteral("S2"), true);
        // Three fates in one recount: the main row takes the new length and mark 2, the sub-route
        // within the count keeps 40 and mark 0, and the surplus one is marked 3 but keeps its row.
        QCOMPARE(f.one("select group_concat(code_tratta||':'||lun_tratto_cm||':'||source) from tratte_inf "
                       "where code_tratta like 'S2%'"),
                 QStringLiteral("S2:%1:2,S2_SUB_1:40:0,S2_SUB_2:70:3").arg(gis2));
        // The sum is the main row plus the counted sub-route; the 70 of the pruned row is left
        // out.
        QCOMPARE(f.one("select lunghezza_cm from tratte_ln where code='S2'"), QString::number(gis2 + 40));
        QVERIFY(f.found(NttSpatialIndex::TratteLn, target).contains(ending));
        // Still one entry per route: the dragged boxes replaced the old ones and were not added
        // beside them.
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::TratteLn), 2);
    }

    void formatOneNodeAndRefusedMoves_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("editMode");
        QTest::addColumn<int>("nodeSource");
        QTest::addColumn<bool>("expected");
        // The last column tells whether the move is accepted. An accepted move turns node source 0
        // into 2 and leaves 1 as it is.
        QTest::newRow("format 1, no infrastructure") << 1 << 0 << 0 << true;
        QTest::newRow("format 0 without infrastructure") << 0 << 0 << 1 << true;
        // The two refusals have separate causes: here the node's own mark, in the next row the
        // edit mode of the project.
        QTest::newRow("deleted node") << 0 << 0 << 3 << false;
        QTest::newRow("read-only project") << 0 << 1 << 0 << false;
    }
    void formatOneNodeAndRefusedMoves()
    {
        QFETCH(int, format);
        QFETCH(int, editMode);
        QFETCH(int, nodeSource);
        QFETCH(bool, expected);
        GeomFixture f(format, editMode);
        QVERIFY(f.ok);
        const vyk::GPoint old(100.5, 200.5);
        const int node = f.addNode(QStringLiteral("N1"), old);
        // The table holds one node, so the statement needs no condition.
        QVERIFY(f.exec(QStringLiteral("update nodi_pt set source=%1").arg(nodeSource)));
        // The route ends on the node and has no infrastructure row, so the drag must work without
        // any length to update.
        QVERIFY(f.addIndexedRoute(QStringLiteral("S1"), {{0, 200.5}, old}));
        const QString beforeNodes = f.dump("select source,geom from nodi_pt");
        const QString beforeRoutes = f.dump("select source,geom from tratte_ln");
        QCOMPARE(f.model->records().moveNode(node, {150, 250}, true), expected);
        if (expected) {
            QCOMPARE(f.routePoints(QStringLiteral("S1")).back().x, 150.0);
            QCOMPARE(f.one("select source from nodi_pt"), QString::number(nodeSource == 0 ? 2 : 1));
        } else {
            // A refusal covers the node and the route together, and the index still finds the node
            // at its old place.
            QCOMPARE(f.dump("select source,geom from nodi_pt"), beforeNodes);
            QCOMPARE(f.dump("select source,geom from tratte_ln"), beforeRoutes);
            QVERIFY(f.found(NttSpatialIndex::NodiPt, old).contains(node));
        }
        QVERIFY(!f.model->records().moveNode(999, {150, 250}, true)); // no such node
    }

    void deletedRoutesAreNotDragged()
    {
        GeomFixture f;
        QVERIFY(f.ok);
        const vyk::GPoint old(100.5, 200.5);
        const int node = f.addNode(QStringLiteral("N1"), old);
        // Both routes touch the node with one end, so only the deleted mark on S1 can explain why
        // it stays behind.
        QVERIFY(f.addIndexedRoute(QStringLiteral("S1"), {{0, 200.5}, old}, 3));
        QVERIFY(f.addIndexedRoute(QStringLiteral("S2"), {old, {300, 200.5}}, 0));
        QVERIFY(f.model->records().moveNode(node, {150, 250}, true));
        // The deleted route keeps mark 3: turning it into 2 would bring it back to life.
        QCOMPARE(f.one("select group_concat(code||':'||source) from tratte_ln order by code"),
                 QStringLiteral("S1:3,S2:2"));
        QCOMPARE(f.routePoints(QStringLiteral("S1")).back().x, old.x);
        QCOMPARE(f.routePoints(QStringLiteral("S2")).front().x, 150.0);
    }

    void nodeWithoutPointDragsNothing()
    {
        GeomFixture f;
        QVERIFY(f.ok);
        const int node = f.addNode(QStringLiteral("N1"), {0, 0});
        // The node loses its geometry but keeps its row, so there is no old position to search
        // around.
        QVERIFY(f.exec("update nodi_pt set geom=NULL"));
        // The route ends about 0.7 from the origin, within the drag distance. If a missing point
        // were taken as (0, 0), this end would be dragged and the checks below would fail.
        QVERIFY(f.addIndexedRoute(QStringLiteral("S1"), {{-50, 0}, {0.5, 0.5}}));
        // The move itself succeeds and gives the node its point.
        QVERIFY(f.model->records().moveNode(node, {150, 250}, true));
        QCOMPARE(f.nodePoint(node).x, 150.0);
        QCOMPARE(f.routePoints(QStringLiteral("S1")).back().x, 0.5);
        QCOMPARE(f.one("select source from tratte_ln"), QStringLiteral("0"));
    }

    void failingRouteUpdateRollsBackTheWholeMove()
    {
        GeomFixture f;
        QVERIFY(f.ok);
        const vyk::GPoint old(5000.5, 6000.5);
        const vyk::GPoint target(5003.5, 6000.5);
        const int node = f.addNode(QStringLiteral("N1"), old);
        // The label is "12" and the termination below starts with num_ui 10, so the successful
        // move at the end shows the count changing to 12.
        QVERIFY(f.exec("insert into nodi_inf(code,code_node,etichetta,fk_categoria_nodo,source) "
                       "values('IN1','N1','12',13,0)"));
        // The termination lies exactly on the node, which is what makes it go along with the move.
        QVERIFY(f.exec(QStringLiteral("insert into terminazione(code,source,created,code_rete,num_ui,geom_civico) "
                                      "values('T1',0,0,'R1',10,x'%1')")
                           .arg(QString::fromLatin1(vyk::pointToWkb(old, f.model->geometryFactory()).toHex()))));
        // The row came in by plain SQL, so the tree has to be filled before its entries can be
        // looked up.
        f.model->refreshSpatialIndexTerminazione();
        const int term = f.count("select pkid from terminazione");
        const int route = f.addIndexedRoute(QStringLiteral("S1"), {{4000, 6000.5}, old});
        QVERIFY(f.addInf(QStringLiteral("S1"), 500));
        // One dump covers the four tables the move writes. The letter tells the tables apart, and
        // the 0 fills the fourth column, since every part of a union needs the same number of
        // columns.
        const QString tables = QStringLiteral("select 'n',source,geom,id_master from nodi_pt union all "
                                              "select 't',source,geom_civico,num_ui from terminazione union all "
                                              "select 'r',source,geom,lunghezza_cm from tratte_ln union all "
                                              "select 'i',source,lun_tratto_cm,0 from tratte_inf");
        const QString before = f.dump(tables);

        // Makes each update of tratte_ln fail, while the node and the termination could still be
        // written. Their changes therefore have to be undone together with the route's.
        QVERIFY(f.failOn(QStringLiteral("tratte_ln"), QStringLiteral("update")));
        QVERIFY(!f.model->records().moveNode(node, target, true));
        QVERIFY(!f.model->lockHeldByCurrentThread());
        QCOMPARE(f.dump(tables), before);
        // The database rollback does not reach the index in memory, so it is checked separately:
        // old positions are still found and the target is empty.
        QVERIFY(f.found(NttSpatialIndex::NodiPt, old).contains(node));
        QVERIFY(!f.found(NttSpatialIndex::NodiPt, target).contains(node));
        QVERIFY(f.found(NttSpatialIndex::Terminazione, old).contains(term));
        QVERIFY(!f.found(NttSpatialIndex::Terminazione, target).contains(term));
        QVERIFY(f.found(NttSpatialIndex::TratteLn, old).contains(route));

        // Without the fault the same move goes through, terminations included.
        QVERIFY(f.stopFailing(QStringLiteral("tratte_ln"), QStringLiteral("update")));
        // Proves that the refusal came from the injected fault alone, and that the failed attempt
        // left nothing behind that blocks a second one.
        QVERIFY(f.model->records().moveNode(node, target, true));
        QCOMPARE(f.one("select source,num_ui from terminazione"), QStringLiteral("2|12"));
        QVERIFY(f.found(NttSpatialIndex::Terminazione, target).contains(term));
        QCOMPARE(f.routePoints(QStringLiteral("S1")).back().x, target.x);
    }

    void newRouteMeasuredInUtm()
    {
        GeomFixture f;
        QVERIFY(f.ok);
        // 100 m east-west at latitude 45 degrees: about 141.4 map units.
        vyk::Proj& proj = f.model->projections();
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        QVERIFY(proj.projectPoint(proj.getProjection(4326), proj.getProjection(3857), 9.0, 45.0, x1, y1));
        // A degree of longitude is about 111320 metres at the equator and shrinks with the cosine
        // of the latitude, so 100 metres at 45 degrees is about 0.00127 degrees.
        const double lonStep = 100.0 / (111320.0 * std::cos(45.0 * M_PI / 180.0));
        QVERIFY(proj.projectPoint(proj.getProjection(4326), proj.getProjection(3857), 9.0 + lonStep, 45.0, x2, y2));
        // EPSG:3857 stretches distances by 1 / cos(latitude), about 1.414 here. A length taken
        // from map units would come out near 14140 cm instead of 10000.
        QVERIFY(near(x2 - x1, 141.4, 0.5));
        const QByteArray wkb =
            vyk::linesToWkbMultiLineString({{{x1, y1}, {x2, y2}}}, f.model->geometryFactory());

        // Starts with a text, so the test can see the call replace it.
        QString code = QStringLiteral("old");
        int length = 0;
        QVERIFY(f.model->records().addNewSegmentGeom(wkb, code, length));
        // Allows 30 cm in 100 metres, since the degree length used above is approximate and the
        // projection has a scale of its own.
        QVERIFY(std::abs(length - 10000) < 30);
        QVERIFY(code.contains(QLatin1String("_S")));
        // A new route has source and created at 1. The length column stays NULL: the measured
        // value comes back only through the argument. The geometry must be stored byte for byte,
        // and the box sides go through qint64 because a double would be printed in exponent form.
        QCOMPARE(f.one(QStringLiteral("select source,created,lunghezza_cm is null,xmin,ymin,xmax,ymax,"
                                      "dt_local is not null,geom=x'%1' from tratte_ln where code='%2'")
                           .arg(QString::fromLatin1(wkb.toHex()), code)),
                 QStringLiteral("1|1|1|%1|%2|%3|%4|1|1")
                     .arg(qint64(std::floor(x1)))
                     .arg(qint64(std::floor(y1)))
                     .arg(qint64(std::ceil(x2)))
                     .arg(qint64(std::ceil(y2))));
        const int pkid = f.count(QStringLiteral("select pkid from tratte_ln where code='%1'").arg(code));
        QVERIFY(f.found(NttSpatialIndex::TratteLn, {x1, y1}).contains(pkid));

        // A failed insert clears the code and leaves no index entry.
        QVERIFY(f.failOn(QStringLiteral("tratte_ln"), QStringLiteral("insert")));
        // The code still holds the name from the first insert, so the empty text below shows that
        // the call cleared it.
        QVERIFY(!f.model->records().addNewSegmentGeom(wkb, code, length));
        QVERIFY(code.isEmpty());
        // The one entry is that of the first route.
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::TratteLn), 1);
        QVERIFY(f.stopFailing(QStringLiteral("tratte_ln"), QStringLiteral("insert")));
        // Bytes that are no geometry.
        QVERIFY(!f.model->records().addNewSegmentGeom(QByteArray("no wkb"), code, length));
        QCOMPARE(f.count("select count(*) from tratte_ln"), 1);
    }

    void reshapedRoute_data()
    {
        // The mark follows the rule for other edits: 0 becomes 2, 1 and 2 stay, and a deleted
        // route refuses the new shape.
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<int>("newSource");
        QTest::newRow("from the server") << 0 << true << 2;
        QTest::newRow("changed here") << 2 << true << 2;
        QTest::newRow("created here") << 1 << true << 1;
        QTest::newRow("deleted") << 3 << false << 3;
    }
    void reshapedRoute()
    {
        QFETCH(int, source);
        QFETCH(bool, expected);
        QFETCH(int, newSource);
        GeomFixture f;
        QVERIFY(f.ok);
        const int route = f.addIndexedRoute(QStringLiteral("S1"), {{10, 10}, {20, 10}}, source);
        // Spy and subscription are set up before the save, so they see whatever it announces.
        QSignalSpy reload(f.model.get(), &EdiModel::mapNeedRelead);
        const auto layers = f.model->reloadNotice().subscribe();
        const QByteArray wkb = f.utmLine(400000, 5000000, 250);
        int length = 0;
        QCOMPARE(f.model->records().saveSegmentGeom(route, wkb, length), expected);
        // The length is measured and returned even when the save is refused, so a caller must go
        // by the result and not by the length.
        QCOMPARE(length, 25000);
        if (!expected) {
            // Nothing moved: mark 3, the marker length 1 and the master id 77 are all still there,
            // and no reload is announced.
            QCOMPARE(f.one("select source,lunghezza_cm,id_master from tratte_ln"), QStringLiteral("3|1|77"));
            QCOMPARE(reload.count(), 0);
            QVERIFY(f.found(NttSpatialIndex::TratteLn, {10, 10}).contains(route));
            return;
        }
        vyk::GeoExtent box;
        box.fromWkb(wkb);
        // The stored length is cleared rather than updated, and the master id goes with it, since
        // the row no longer matches the server's.
        QCOMPARE(f.one(QStringLiteral("select source,lunghezza_cm is null,id_master is null,xmin,xmax,"
                                      "geom=x'%1' from tratte_ln").arg(QString::fromLatin1(wkb.toHex()))),
                 QStringLiteral("%1|1|1|%2|%3|1").arg(newSource)
                     .arg(qint64(std::floor(box.minX)))
                     .arg(qint64(std::ceil(box.maxX))));
        QCOMPARE(reload.count(), 1);
        QVERIFY(*layers & ReloadNotice::Routes);
        // The new line lies far from the first, so a leftover entry would still be found at the
        // old place.
        QVERIFY(!f.found(NttSpatialIndex::TratteLn, {10, 10}).contains(route));
        QVERIFY(f.found(NttSpatialIndex::TratteLn, {box.minX, box.minY}).contains(route));
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::TratteLn), 1);
    }

    // A point or line from a map edit or a form with a coordinate no map can hold is refused
    // like an unreadable one: nothing is written, nothing enters the index.
    void unusableCoordinatesAreRefusedByEveryWriter_data()
    {
        // Each row pairs one bad coordinate with a usable 5.0, and the bad one is sometimes x and
        // sometimes y, so both have to be checked.
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::newRow("not a number") << qQNaN() << 5.0;
        QTest::newRow("infinite") << 5.0 << -qInf();
        QTest::newRow("near 1e131") << 1.5e131 << 5.0;
        // Finite, but EPSG:3857 ends at about 20037508 units from the origin, so a check for
        // finite values alone would accept it.
        QTest::newRow("past the world") << 5.0 << 21000001.0;
    }
    void unusableCoordinatesAreRefusedByEveryWriter()
    {
        QFETCH(double, x);
        QFETCH(double, y);
        GeomFixture f;
        QVERIFY(f.ok);
        const int node = f.addNode(QStringLiteral("N1"), {100, 200});
        const int route = f.addIndexedRoute(QStringLiteral("S1"), {{10, 10}, {20, 10}});
        // All columns of both tables, so a changed mark or time stamp counts as a write too.
        const QString before = f.dump("select * from nodi_pt") + f.dump("select * from tratte_ln");
        const int entries = f.model->spatialIndex().count(NttSpatialIndex::NodiPt)
            + f.model->spatialIndex().count(NttSpatialIndex::TratteLn);

        QVERIFY(f.model->createNode(x, y, false).isEmpty());
        QVERIFY(!f.model->records().createPoi(x, y, QStringLiteral("fontana")));
        QVERIFY(!f.model->records().moveNode(node, {x, y}, true));
        // GEOS writes any double into WKB: the line's bytes hold the value as given.
        const QByteArray line = vyk::linesToWkbMultiLineString({{{0, 0}, {x, y}, {30, 30}}}, f.model->geometryFactory());
        // Makes sure the refusals below come from the coordinate and not from empty bytes. The bad
        // vertex sits between two usable ones, so checking only the ends of a line would miss it.
        QVERIFY(!line.isEmpty());
        QString code;
        int length = 0;
        QVERIFY(!f.model->records().addNewSegmentGeom(line, code, length));
        // The route exists and may be edited, so the geometry is the only reason to refuse.
        QVERIFY(!f.model->records().saveSegmentGeom(route, line, length));

        QCOMPARE(f.dump("select * from nodi_pt") + f.dump("select * from tratte_ln"), before);
        QCOMPARE(f.count("select count(*) from poi"), 0);
        // Neither new entries nor lost ones: a refused reshape must not drop the route's old box
        // either.
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodiPt)
                     + f.model->spatialIndex().count(NttSpatialIndex::TratteLn),
                 entries);
        QVERIFY(f.found(NttSpatialIndex::NodiPt, {100, 200}).contains(node));

        // The user's direction line: a position no map can hold draws the line of no position.
        const QVariantMap user = f.model->fixUserPosition(y, x, 90);
        // Latitude comes first in fixUserPosition, hence y before x in the call above.
        QCOMPARE(user.value("startx").toDouble(), 0.0);
        QCOMPARE(user.value("starty").toDouble(), 0.0);
        // A usable position with an unusable direction must still give an end point that can be
        // drawn.
        QVERIFY(std::isfinite(f.model->fixUserPosition(45, 9, qQNaN()).value("endx").toDouble()));
    }

    void registryEnvelope()
    {
        GeomFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addNode(QStringLiteral("N1"), {10, 20}));
        QVERIFY(f.addNode(QStringLiteral("N2"), {30, 5}));
        // N3 and N4 lie far outside the other two, so counting either by mistake would stretch the
        // box and show up in the sides.
        QVERIFY(f.addNode(QStringLiteral("N3"), {500, 500})); // deleted node
        QVERIFY(f.addNode(QStringLiteral("N4"), {-500, -500})); // deleted link
        QVERIFY(f.exec("update nodi_pt set source=3 where code='N3'"));
        QVERIFY(f.exec("insert into anagrafica_nodi(code,source,code_anagrafica,code_ntt) values "
                       "('L1',0,'A1','N1'),('L2',0,'A1','N2'),('L3',0,'A1','N3'),('L4',3,'A1','N4'),"
                       "('L5',3,'A2','N1')"));
        // Only N1 (10, 20) and N2 (30, 5) count, which gives x from 10 to 30 and y from 5 to 20.
        // The node and the link are tested for the deleted mark separately.
        const geos::geom::Envelope e = f.model->getEnvNodesAnag(QStringLiteral("A1"));
        QVERIFY(!e.isNull());
        QCOMPARE(e.getMinX(), 10.0);
        QCOMPARE(e.getMinY(), 5.0);
        QCOMPARE(e.getMaxX(), 30.0);
        QCOMPARE(e.getMaxY(), 20.0);
        // The only link of A2 is deleted, so the envelope is null, just as for a code that does
        // not exist. Callers must test isNull before reading its sides.
        QVERIFY(f.model->getEnvNodesAnag(QStringLiteral("A2")).isNull());
        QVERIFY(f.model->getEnvNodesAnag(QStringLiteral("NONE")).isNull());
    }

    void allRouteLengthsInOneTransaction()
    {
        GeomFixture f;
        QVERIFY(f.ok);
        // Each route starts with length 1 and an infrastructure row of 700, so a recount that
        // reaches it is visible.
        for (const char* code : {"S1", "S2", "S3"}) {
            QVERIFY(f.addIndexedRoute(QLatin1String(code), {{0, 0}, {1, 1}}));
            QVERIFY(f.addInf(QLatin1String(code), 700));
        }
        // A deleted route is left out of the recount and keeps its 1.
        QVERIFY(f.exec("update tratte_ln set source=3 where code='S3'"));
        // With the count at 1, the sub-route inserted below is part of the sum: 700 + 50 = 750.
        QVERIFY(f.exec("update tratte_inf set num_tratti=1 where code_tratta='S2'"));
        QVERIFY(f.exec("insert into tratte_inf(code,code_tratta,source,lun_tratto_cm) values('IS2_1','S2_SUB_1',0,50)"));
        // In step but for a sub-route row beyond its count, which goes.
        QVERIFY(f.addIndexedRoute(QStringLiteral("S4"), {{0, 0}, {1, 1}}));
        QVERIFY(f.addInf(QStringLiteral("S4"), 300, 1));
        QVERIFY(f.exec("insert into tratte_inf(code,code_tratta,source,lun_tratto_cm) values"
                       "('IS4_1','S4_SUB_1',0,50),('IS4_2','S4_SUB_2',0,40)"));
        // Already equal to 300 + 50, so the recount has no new length to write here and must still
        // prune S4_SUB_2.
        QVERIFY(f.exec("update tratte_ln set lunghezza_cm=350 where code='S4'"));
        const QString lengths = QStringLiteral("select group_concat(code||':'||lunghezza_cm) from tratte_ln");

        // One route failing keeps every length as it was.
        QVERIFY(f.failOn(QStringLiteral("tratte_ln"), QStringLiteral("update"), QStringLiteral("new.code='S2'")));
        // recalcAllRouteLengths is called with the database lock already held. The result goes
        // into a variable because a failing QVERIFY returns at once and would skip the unlock.
        f.model->lockDb();
        bool ok = f.model->records().recalcAllRouteLengths();
        f.model->unlockDb();
        QVERIFY(!ok);
        QCOMPARE(f.one(lengths), QStringLiteral("S1:1,S2:1,S3:1,S4:350"));
        QVERIFY(f.stopFailing(QStringLiteral("tratte_ln"), QStringLiteral("update")));

        f.model->lockDb();
        ok = f.model->records().recalcAllRouteLengths();
        f.model->unlockDb();
        QVERIFY(ok);
        QCOMPARE(f.one(lengths), QStringLiteral("S1:700,S2:750,S3:1,S4:350"));
        // The counted sub-route keeps its mark, and the surplus one is marked deleted although the
        // length of S4 did not change.
        QCOMPARE(f.one("select group_concat(code_tratta||':'||source) from tratte_inf where code_tratta like 'S4%'"),
                 QStringLiteral("S4:0,S4_SUB_1:0,S4_SUB_2:3"));

        // The code list cannot be read.
        QVERIFY(f.exec("alter table tratte_ln rename to tratte_ln_away"));
        f.model->lockDb();
        ok = f.model->records().recalcAllRouteLengths();
        f.model->unlockDb();
        // The name is put back before the result is checked, so a failure does not leave the table
        // renamed.
        QVERIFY(f.exec("alter table tratte_ln_away rename to tratte_ln"));
        QVERIFY(!ok);
    }

    void userPositionLine_data()
    {
        // The azimuth runs clockwise from north and the line is 10 map units long, so dx is 10
        // times its sine and dy 10 times its cosine.
        QTest::addColumn<double>("azimuth");
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("dy");
        QTest::newRow("north") << 0.0 << 0.0 << 10.0;
        QTest::newRow("east") << 90.0 << 10.0 << 0.0;
        QTest::newRow("south") << 180.0 << 0.0 << -10.0;
        QTest::newRow("west") << 270.0 << -10.0 << 0.0;
    }
    void userPositionLine()
    {
        QFETCH(double, azimuth);
        QFETCH(double, dx);
        QFETCH(double, dy);
        GeomFixture f;
        QVERIFY(f.ok);
        // Takes latitude before longitude, while projectPoint below takes longitude first.
        const QVariantMap line = f.model->fixUserPosition(45.0, 9.0, azimuth);
        vyk::Proj& proj = f.model->projections();
        double x = 0, y = 0;
        QVERIFY(proj.projectPoint(proj.getProjection(4326), proj.getProjection(3857), 9.0, 45.0, x, y));
        QVERIFY(near(line.value("startx").toDouble(), x));
        QVERIFY(near(line.value("starty").toDouble(), y));
        // The difference from the start is compared, so the check concerns the direction alone. A
        // tolerance is needed because the sine and cosine of these angles are not exactly 0 in
        // floating point.
        QVERIFY(near(line.value("endx").toDouble() - x, dx));
        QVERIFY(near(line.value("endy").toDouble() - y, dy));
        QVERIFY(!f.model->getCheckPositionInOk());
    }

    void nodesMovedFromSeveralThreads()
    {
        GeomFixture f;
        QVERIFY(f.ok);
        constexpr int threads = 4;
        constexpr int moves = 20;
        std::vector<int> nodes;
        std::vector<vyk::GPoint> homes;
        for (int i = 0; i < threads; ++i) {
            // The homes are 100 units apart and a node strays at most 20 to the side, so no thread
            // ever drags another thread's route.
            const vyk::GPoint home(1000.5 + 100 * i, 2000.5);
            homes.push_back(home);
            nodes.push_back(f.addNode(QStringLiteral("N%1").arg(i), home));
            // The route ends on its node, so each move has to carry that end along. Were one drag
            // lost, the end would be out of reach for the next.
            QVERIFY(f.addIndexedRoute(QStringLiteral("S%1").arg(i), {{home.x, 1900.5}, home}));
            QVERIFY(f.addInf(QStringLiteral("S%1").arg(i), 100));
        }
        QAtomicInt failures = 0;
        std::vector<QThread*> workers;
        for (int i = 0; i < threads; ++i) {
            // The index is captured by value because the loop variable changes while the threads
            // run. The rest is shared by reference and stays alive until the threads are joined.
            workers.push_back(QThread::create([&, i] {
                for (int m = 0; m < moves; ++m) {
                    // Even moves go 20 units east of home and odd ones back to its x, while y
                    // rises by one each time, so successive targets lie well beyond the drag
                    // distance.
                    const vyk::GPoint to(homes[i].x + (m % 2 ? 0 : 20), homes[i].y + m);
                    if (!f.model->records().moveNode(nodes[i], to, true))
                        failures.fetchAndAddOrdered(1);
                }
            }));
        }
        // A recount runs beside them, as an export would.
        workers.push_back(QThread::create([&] {
            for (int m = 0; m < 5; ++m) {
                // The lock is held for one recount and released at the end of each pass, which
                // lets the moves in between.
                DbLocker locker(f.model.get());
                if (!f.model->records().recalcAllRouteLengths())
                    failures.fetchAndAddOrdered(1);
            }
        }));
        for (QThread* t : workers)
            t->start();
        for (QThread* t : workers) {
            // Two minutes is the limit, so a deadlock appears as a failed wait and not as a test
            // that never ends.
            QVERIFY(t->wait(120000));
            delete t;
        }
        QCOMPARE(failures.loadAcquire(), 0);
        for (int i = 0; i < threads; ++i) {
            // The last move is number 19, which is odd, so the node ends at its home x and 19
            // units above its home y.
            const vyk::GPoint last(homes[i].x, homes[i].y + moves - 1);
            const vyk::GPoint at = f.nodePoint(nodes[i]);
            QCOMPARE(at.x, last.x);
            QCOMPARE(at.y, last.y);
            const std::vector<vyk::GPoint> route = f.routePoints(QStringLiteral("S%1").arg(i));
            QCOMPARE(route.back().x, last.x);
            QCOMPARE(route.back().y, last.y);
            // Exactly one entry: the node is there once, and no other thread's node got in.
            QCOMPARE(f.found(NttSpatialIndex::NodiPt, last), QList<int>{nodes[i]});
            // Moves and recounts both write this column, so whichever came last, it must match the
            // length of the final geometry.
            const int gis = f.model->records().getTratteLnGisLun(QStringLiteral("S%1").arg(i), true);
            QCOMPARE(f.one(QStringLiteral("select lunghezza_cm from tratte_ln where code='S%1'").arg(i)),
                     QString::number(gis));
        }
        // After 80 moves there is still one entry per node and per route, so none was left behind
        // or lost along the way.
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodiPt), threads);
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::TratteLn), threads);
    }
};

KV_TEST_GUILESS_MAIN(TestGeomEdits)
#include "tst_geomedits.moc"
