// The model's map state: selection across projects, current codes, pending zoom, reload
// flags, the route reads of route editing, length texts and work-zone colour slots.
#include <QtTest>
#include "kvtestmain.h"

#include <QThread>

#include <geos/geom/MultiLineString.h>

#include "../workdb/workdbfixture.h"
#include "geometryhelpers.h"

namespace {

// Inserts by plain SQL, past the model's own editing calls, and hands a failed insert back as
// false so that the caller's QVERIFY stops the test at that spot.
bool addNode(WorkDbFixture& f, int pkid, const QString& code, double x, double y)
{
    QSqlQuery q(f.db());
    q.prepare(QStringLiteral("insert into nodi_pt(pkid,code,source,geom,xmin,ymin,xmax,ymax) values(?,?,0,?,?,?,?,?)"));
    q.addBindValue(pkid);
    q.addBindValue(code);
    q.addBindValue(vyk::pointToWkb(vyk::GPoint(x, y), f.model->geometryFactory()));
    // Rounding the minimum down and the maximum up keeps the point inside its integer box: x 99.2
    // is stored as xmin 99 and xmax 100, while a whole coordinate such as 100 gives the same
    // number twice.
    q.addBindValue(int(std::floor(x)));
    q.addBindValue(int(std::floor(y)));
    q.addBindValue(int(std::ceil(x)));
    q.addBindValue(int(std::ceil(y)));
    return q.exec();
}

// Stores the vertices as a one-part MultiLineString. The line needs at least one vertex: the box
// starts inverted at plus and minus 1e300, values that do not fit an int if no vertex replaces
// them.
bool addRoute(WorkDbFixture& f, int pkid, const QString& code, const std::vector<vyk::GPoint>& line)
{
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const auto& p : line) {
        minX = std::min(minX, p.x), minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x), maxY = std::max(maxY, p.y);
    }
    QSqlQuery q(f.db());
    q.prepare(QStringLiteral("insert into tratte_ln(pkid,code,source,geom,xmin,ymin,xmax,ymax) values(?,?,0,?,?,?,?,?)"));
    q.addBindValue(pkid);
    q.addBindValue(code);
    q.addBindValue(vyk::linesToWkbMultiLineString({line}, f.model->geometryFactory()));
    q.addBindValue(int(std::floor(minX)));
    q.addBindValue(int(std::floor(minY)));
    q.addBindValue(int(std::ceil(maxX)));
    q.addBindValue(int(std::ceil(maxY)));
    return q.exec();
}

} // namespace

// No test leans on another. Those that need tables build a WorkDbFixture and check its ok flag
// before touching f.model; the rest make a bare EdiModel or ReloadNotice, or call a static
// function.
class TestMapState : public QObject
{
    Q_OBJECT

private slots:
    void newProjectForgetsTheOldSelection()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        m.setSelNode(5);
        m.setSelRoute(6);
        m.setSelPhotoNode(7);
        m.setSelPhotoRoute(8);
        m.setCurrentNode(QStringLiteral("N5"));
        m.setCurrentSegment(QStringLiteral("T6"));
        m.selNodesSet = {1, 2};
        m.selRoutesSet = {3};
        // The spies are attached after the setters above, so the counts at the end hold only what
        // newProject itself emits.
        QSignalSpy nodeSpy(&m, &EdiModel::selNodeChanged);
        QSignalSpy routeSpy(&m, &EdiModel::selRouteChanged);
        QSignalSpy photoSpy(&m, &EdiModel::selPhotoNodeChanged);

        QVERIFY(m.newProject(44, QStringLiteral("P44"), QStringLiteral("d"), QDateTime::currentDateTime(), 0, 0, 1,
                             0, 0, QString(), 1, QString()));
        QCOMPARE(m.getSelectedNode(), 0);
        QCOMPARE(m.getSelectedRoute(), 0);
        QCOMPARE(m.getSelectedPhotoNode(), 0);
        QCOMPARE(m.getSelectedPhotoRoute(), 0);
        QCOMPARE(m.getWorkNode(), 0);
        QCOMPARE(m.getWorkRoute(), 0);
        QCOMPARE(m.getCurrentNode(), QString());
        QCOMPARE(m.getCurrentSegment(), QString());
        QVERIFY(m.selNodesSet.isEmpty());
        QVERIFY(m.selRoutesSet.isEmpty());
        // Exactly one signal each: a reset that announced the same change twice would fail here as
        // well as one that stayed silent.
        QCOMPARE(nodeSpy.count(), 1);
        QCOMPARE(routeSpy.count(), 1);
        QCOMPARE(photoSpy.count(), 1);
    }

    void emptyCodeTakesTheSelectedObjects()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(addNode(f, 7, QStringLiteral("N7"), 1, 1));
        QVERIFY(addRoute(f, 9, QStringLiteral("T9"), {{0, 0}, {5, 5}}));
        QVERIFY(f.addRow(QStringLiteral("node_photos"), QStringLiteral("F3")));
        QVERIFY(f.addRow(QStringLiteral("segment_photos"), QStringLiteral("F4")));
        // The photos name their object by code, not by pkid. The updates have no where clause and
        // so suit tables that hold just the one row added above.
        QVERIFY(f.exec({"update node_photos set pkid=3,code_node='N7'", "update segment_photos set pkid=4,code_segment='T9'"}));
        m.setCurrentNode(QString());
        QCOMPARE(m.getCurrentNode(), QString()); // nothing selected: the code of pkid 0
        m.setSelNode(7);
        m.setSelRoute(9);
        m.setCurrentNode(QString());
        m.setCurrentSegment(QString());
        QCOMPARE(m.getCurrentNode(), QStringLiteral("N7"));
        QCOMPARE(m.getCurrentSegment(), QStringLiteral("T9"));
        // A code that is not empty is taken as given, although node 7 is still selected and no
        // node is called OTHER.
        m.setCurrentNode(QStringLiteral("OTHER"));
        QCOMPARE(m.getCurrentNode(), QStringLiteral("OTHER"));

        m.setSelPhotoNode(3);
        m.setSelPhotoRoute(4);
        // Puts a different code in place first, so that the N7 checked below must have been
        // written by setCurrentNodeFromPhoto.
        m.setCurrentNode(QStringLiteral("X"));
        m.setCurrentNodeFromPhoto();
        m.setCurrentSegmentFromPhoto();
        QCOMPARE(m.getCurrentNode(), QStringLiteral("N7"));
        QCOMPARE(m.getCurrentSegment(), QStringLiteral("T9"));
    }

    void pendingZoomIsHandedOutOnce()
    {
        EdiModel m(QStringLiteral("KVCOLL"));
        // Start values that differ from the requested 12.5 and -3, so the comparisons prove that
        // processMapZoom filled both.
        double x = -1, y = -1;
        QVERIFY(!m.processMapZoom(x, y));
        m.setMapMustBeZoomed(true, 12.5, -3);
        QVERIFY(m.processMapZoom(x, y));
        QCOMPARE(x, 12.5);
        QCOMPARE(y, -3.0);
        // The call above used up the request, so a second map asking later gets false.
        QVERIFY(!m.processMapZoom(x, y));
    }

    void mapFilterReloadFlags()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QSignalSpy reload(&m, &EdiModel::mapNeedRelead);
        // Subscribed before the first call, because the load() checks look at what has gathered in
        // this handle since then.
        const auto layers = m.reloadNotice().subscribe();
        QVERIFY(f.exec({"insert into IDAVANZA(pkid,descr,show_in_map) values(901,'a',0),(902,'b',1)"}));
        m.prepareMapFilter(false);
        QCOMPARE(reload.count(), 0);
        QCOMPARE(layers->load(), 0);

        // Row 901 goes from hidden to shown, so the filter now differs from the one prepared by
        // the quiet call. This time the default argument is used, and both the signal and the
        // layer flags must arrive.
        QVERIFY(f.exec({"update IDAVANZA set show_in_map=1 where pkid=901"}));
        m.prepareMapFilter();
        QCOMPARE(reload.count(), 1);
        QCOMPARE(layers->load(), int(ReloadNotice::AllLayers));
    }

    void reloadNoticeReachesEachSubscriber()
    {
        ReloadNotice notice;
        auto first = notice.subscribe();
        auto second = notice.subscribe();
        notice.raise(ReloadNotice::Nodes);
        notice.raise(ReloadNotice::Routes | 64); // unknown bits are dropped
        // Flags of separate raises add up until they are collected. exchange(0) reads and clears
        // in one step, so a raise from another thread cannot get lost between the two.
        QCOMPARE(first->exchange(0), ReloadNotice::Nodes | ReloadNotice::Routes);
        QCOMPARE(first->load(), 0);
        second.reset(); // a closed map drops out
        notice.raise(ReloadNotice::Additionals);
        // Raising no bits must leave the pending ones alone: only Additionals is found below.
        notice.raise(0);
        QCOMPARE(first->load(), int(ReloadNotice::Additionals));
    }

    void segmentNodesAtBothEnds()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(addRoute(f, 1, QStringLiteral("T1"), {{100, 100}, {200, 100}, {300, 150}}));
        QVERIFY(addRoute(f, 2, QStringLiteral("T2"), {{500, 500}, {600, 500}, {600, 600}, {500, 500}})); // closed
        // Measured from the start (100, 100), A is about 0.71 away and B 0.8.
        QVERIFY(addNode(f, 10, QStringLiteral("A"), 100.5, 100.5)); // both within 1 of the start
        QVERIFY(addNode(f, 11, QStringLiteral("B"), 99.2, 100));
        QVERIFY(addNode(f, 12, QStringLiteral("C"), 102, 100)); // 2 units away
        // Exactly 1 from the end (300, 150), so the limit itself still counts.
        QVERIFY(addNode(f, 13, QStringLiteral("D"), 300, 151));
        QVERIFY(addNode(f, 14, QStringLiteral("E"), 200, 100)); // a middle vertex counts for nothing
        QVERIFY(addNode(f, 15, QStringLiteral("F"), 500, 500.5));
        // The rows were inserted past the model, so its spatial index has to be rebuilt before the
        // lookups.
        m.refreshSpatialIndex();

        QList<int> start, end;
        m.getSegmentNodes(1, start, end);
        // Only membership matters for the two start nodes, so sorting frees the check from the
        // order of the lookup.
        std::sort(start.begin(), start.end());
        QCOMPARE(start, (QList<int>{10, 11}));
        QCOMPARE(end, QList<int>{13});

        // Emptied before each further call, so the checks hold whether getSegmentNodes appends or
        // replaces.
        start.clear(), end.clear();
        m.getSegmentNodes(2, start, end);
        // On a closed route both ends are (500, 500), so F, half a unit away, has to appear in
        // both lists.
        QCOMPARE(start, QList<int>{15});
        QCOMPARE(end, QList<int>{15});

        start.clear(), end.clear();
        m.getSegmentNodes(404, start, end);
        QVERIFY(start.isEmpty() && end.isEmpty());
    }

    void selectedRouteGeometry()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(addRoute(f, 3, QStringLiteral("T3"), {{0, 0}, {30, 40}}));
        QVERIFY(!m.getSelectedRouteGeom()); // nothing selected
        m.setSelRoute(3);
        const auto line = m.getSelectedRouteGeom();
        QVERIFY(line);
        // A 3-4-5 triangle: 30 across and 40 up give a length of exactly 50.
        QCOMPARE(line->getLength(), 50.0);
        // One lone byte is too short for WKB. The selection has not changed, so the null result
        // also shows that the geometry is read from the table again at each call.
        QVERIFY(f.exec({"update tratte_ln set geom=x'00' where pkid=3"}));
        QVERIFY(!m.getSelectedRouteGeom()); // unreadable
    }

    void distanceTexts_data()
    {
        QTest::addColumn<int>("cm");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "0 m";
        QTest::newRow("cm") << 12345 << "123.45 m";
        // The switch to kilometres comes after 1000 m, not at it: 100000 cm is still written in
        // metres, and one more centimetre gives 1.00001 km, shortened to "1 km".
        QTest::newRow("1 km in metres") << 100000 << "1000 m";
        QTest::newRow("just above") << 100001 << "1 km";
        // 104999 cm is 1.04999 km, which rounds up to 1.05 rather than being cut to 1.04.
        QTest::newRow("10 m rounding") << 104999 << "1.05 km";
        QTest::newRow("two decimals") << 123456 << "1.23 km";
        QTest::newRow("trailing zero") << 250000 << "2.5 km";
    }
    void distanceTexts()
    {
        QFETCH(int, cm);
        QFETCH(QString, text);
        QCOMPARE(EdiModel::formatDistance(cm), text);
    }

    void workZoneSlotsWrapAfterEleven()
    {
        EdiModel m(QStringLiteral("KVCOLL"));
        for (int i = 1; i <= 11; ++i)
            QCOMPARE(m.getWorkSiteColorSlot(QStringLiteral("Z%1").arg(i)), i);
        // The twelfth new zone starts the round again, (12 - 1) % 11 + 1 = 1. Asking for the known
        // Z2 afterwards must not use up a turn, which is why Z13 gets 2 and not 3.
        QCOMPARE(m.getWorkSiteColorSlot(QStringLiteral("Z12")), 1);
        QCOMPARE(m.getWorkSiteColorSlot(QStringLiteral("Z2")), 2); // kept
        QCOMPARE(m.getWorkSiteColorSlot(QStringLiteral("Z13")), 2);
    }

    // Loader threads asking at once: every zone keeps one slot and the slots are handed out
    // in turn, none skipped.
    void workZoneSlotsFromSeveralThreads()
    {
        EdiModel m(QStringLiteral("KVCOLL"));
        std::vector<std::unique_ptr<QThread>> threads;
        // Sized before any thread starts, so the outer vector does not change while they run, and
        // each thread appends only to its own element.
        QVector<QVector<int>> seen(4);
        for (int t = 0; t < 4; ++t) {
            // t is captured by value because the loop goes on changing it while the thread runs.
            threads.emplace_back(QThread::create([&m, &seen, t] {
                for (int i = 0; i < 22; ++i)
                    seen[t].append(m.getWorkSiteColorSlot(QStringLiteral("Z%1").arg(i)));
            }));
            threads.back()->start();
        }
        for (auto& thread : threads)
            QVERIFY(thread->wait(60000));
        for (int t = 1; t < 4; ++t)
            QCOMPARE(seen[t], seen[0]);
        // Which zone gets which slot depends on the thread that asks first, so only the spread is
        // checked: 22 zones over 11 slots make two for each.
        QMap<int, int> perSlot;
        for (int slot : seen[0])
            ++perSlot[slot];
        QCOMPARE(perSlot.size(), 11);
        for (int count : perSlot)
            QCOMPARE(count, 2);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it.
KV_TEST_MAIN(TestMapState)
#include "tst_mapstate.moc"
