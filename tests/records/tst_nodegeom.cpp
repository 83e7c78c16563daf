// Node points for the map's linking and the route forms' end lookup: the stored point of a
// node row and the nearest node around a point, whatever order the index hands them out.
#include <QtTest>
#include "kvtestmain.h"

#include "../workdb/workdbfixture.h"
#include "geometryhelpers.h"

namespace {

bool addNode(WorkDbFixture& f, int pkid, double x, double y, int source = 0)
{
    QSqlQuery q(f.db());
    q.prepare(QStringLiteral("insert into nodi_pt(pkid,code,source,geom,xmin,ymin,xmax,ymax) values(?,?,?,?,?,?,?,?)"));
    q.addBindValue(pkid);
    q.addBindValue(QStringLiteral("N%1").arg(pkid));
    q.addBindValue(source);
    q.addBindValue(vyk::pointToWkb(vyk::GPoint(x, y), f.model->geometryFactory()));
    q.addBindValue(int(std::floor(x)));
    q.addBindValue(int(std::floor(y)));
    q.addBindValue(int(std::ceil(x)));
    q.addBindValue(int(std::ceil(y)));
    return q.exec();
}

// Puts the node pkids into the node tree in the given order.
void indexNodes(EdiModel& m, const QList<QPair<int, vyk::GPoint>>& nodes)
{
    m.spatialIndex().clear(NttSpatialIndex::NodiPt);
    for (const auto& n : nodes)
        m.spatialIndex().insertPoint(NttSpatialIndex::NodiPt, n.first, n.second);
}

} // namespace

class TestNodeGeom : public QObject
{
    Q_OBJECT

private slots:
    void readsThePointOfALiveRow()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(addNode(f, 7, 1000.25, 2000.5));
        QVERIFY(addNode(f, 8, 30, 40, 3));
        QVERIFY(addNode(f, 9, 50, 60, 2));
        vyk::GPoint p;
        QVERIFY(m.getNodeGeom(9, p, true));
        QCOMPARE(p.x, 50.0);
        QVERIFY(m.getNodeGeom(7, p, true));
        QCOMPARE(p.x, 1000.25);
        QCOMPARE(p.y, 2000.5);
        QVERIFY(!m.lockHeldByCurrentThread());

        // No row, or one marked deleted: false and the point left as it was.
        for (int pkid : {99, 8}) {
            QVERIFY(!m.getNodeGeom(pkid, p, true));
            QCOMPARE(p.x, 1000.25);
            QCOMPARE(p.y, 2000.5);
        }

        // Inside a caller's lock.
        m.lockDb();
        p = vyk::GPoint();
        const bool found = m.getNodeGeom(7, p, false);
        m.unlockDb();
        QVERIFY(found);
        QCOMPARE(p.y, 2000.5);
    }

    void nearestNodeWhateverTheIndexOrder()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        const vyk::GPoint target(500, 500);
        QVERIFY(addNode(f, 1, 500.6, 500));   // 0.6 away
        QVERIFY(addNode(f, 2, 500, 499.7));   // 0.3 away
        QVERIFY(addNode(f, 3, 501.2, 500));   // 1.2 away: outside
        QVERIFY(addNode(f, 4, 499.4, 500));   // 0.6 away, the other side
        const QList<QPair<int, vyk::GPoint>> rows = {{1, {500.6, 500}}, {2, {500, 499.7}}, {3, {501.2, 500}},
                                                     {4, {499.4, 500}}, {42, {500, 500}}}; // 42 has no row
        QList<QPair<int, vyk::GPoint>> order = rows;
        for (int turn = 0; turn < 2; ++turn) {
            indexNodes(m, order);
            m.lockDb();
            const int nearest = m.getNearestNode(target, 1.0);
            const int none = m.getNearestNode(vyk::GPoint(502.5, 500), 1.0);
            m.unlockDb();
            QCOMPARE(nearest, 2);
            QCOMPARE(none, 0);
            std::reverse(order.begin(), order.end());
        }

        // Equal distances: the first one the index hands out.
        QVERIFY(addNode(f, 5, 500.5, 500));
        QVERIFY(addNode(f, 6, 499.5, 500));
        indexNodes(m, {{5, {500.5, 500}}, {6, {499.5, 500}}});
        std::vector<int> visit;
        m.spatialIndex().search(NttSpatialIndex::NodiPt, vyk::GeoExtent(499, 499, 501, 501), visit);
        QCOMPARE(int(visit.size()), 2);
        m.lockDb();
        const int tie = m.getNearestNode(target, 1.0);
        // A radius below both distances finds nothing.
        const int tight = m.getNearestNode(target, 0.4);
        m.unlockDb();
        QCOMPARE(tie, visit.front());
        QCOMPARE(tight, 0);
    }

    // A deleted node keeps its index entry until the index is rebuilt; nothing that looks
    // for a node by its place may find it: not the nearest-node search of the route forms,
    // not the ends a reshaped route drags along.
    void deletedNodesAreFoundByNoPlace()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(addNode(f, 1, 100.1, 100, 3)); // deleted, nearer
        QVERIFY(addNode(f, 2, 100.5, 100));    // live, further
        QVERIFY(addNode(f, 3, 300, 100, 3));   // deleted, alone at the other end
        indexNodes(m, {{1, {100.1, 100}}, {2, {100.5, 100}}, {3, {300, 100}}});
        m.lockDb();
        const int nearest = m.getNearestNode(vyk::GPoint(100, 100), 1.0);
        const int alone = m.getNearestNode(vyk::GPoint(300, 100), 1.0);
        m.unlockDb();
        QCOMPARE(nearest, 2);
        QCOMPARE(alone, 0);

        const QByteArray line =
            vyk::linesToWkbMultiLineString({{vyk::GPoint(100, 100), vyk::GPoint(300, 100)}}, m.geometryFactory());
        QVERIFY(!line.isEmpty());
        QSqlQuery q(f.db());
        q.prepare(QStringLiteral("insert into tratte_ln(pkid,code,source,geom) values(5,'S5',0,?)"));
        q.addBindValue(line);
        QVERIFY(q.exec());
        QList<int> starts, ends;
        m.getSegmentNodes(5, starts, ends);
        QCOMPARE(starts, QList<int>({2}));
        QCOMPARE(ends, QList<int>());
        QVERIFY(!m.lockHeldByCurrentThread());
    }
};

KV_TEST_GUILESS_MAIN(TestNodeGeom)
#include "tst_nodegeom.moc"
