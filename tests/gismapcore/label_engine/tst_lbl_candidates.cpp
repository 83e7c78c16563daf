/*
 * Checks the label candidates made for single features: their number, position, cost and angle,
 * and the conflict test between two of them. Most tests register one geometry in a one-feature
 * layer and call makeCandidates on it directly, so no placement runs. The candidates come back in
 * a vector that owns them and in an index that holds plain pointers to them. The layer has to be
 * cleared before the geometry it was given goes out of scope, which is why the tests end with
 * clearLayers or leave it to candidatesFor.
 */
#include "lbl/feature.h"
#include "kvtestmain.h"
#include "lbl/labelengine.h"
#include "lbl/layer.h"
#include "lbltesthelpers.h"

#include <QtTest>

#include <cmath>
#include <random>
#include <set>

using namespace lbl;

namespace {

// Lower and upper corner of an extent wide enough that the small shapes given to candidatesFor
// lose no candidate to it.
const double kBig[2][2] = {{-1e6, -1e6}, {1e6, 1e6}};

// The index points at the candidates without owning them. It is declared last, so it is destroyed
// first and does not outlive what it points to.
struct Made
{
    std::vector<std::unique_ptr<LabelPosition>> candidates;
    RTree<LabelPosition*> index;
};

// Candidates of the first feature of a one-feature layer, in map units (labels in metres).
void candidatesFor(LabelEngine& engine, const char* wkt, Arrangement arrangement, double w, double h, Made& made)
{
    Layer* layer = engine.createLayer("l", -1, -1, arrangement, Meter, 1.0, false, true, true);
    lbltest::WktGeometry geom(wkt);
    layer->insertFeature("1", &geom, w, h);
    Feature* f = layer->features().front().get();
    f->loadCoordinates();
    // The shape is copied while the coordinates are loaded, so it stays usable after the unload. A
    // point feature is handed over as its own shape instead. The candidates outlive the feature
    // once the layers are cleared, so callers should read only the candidates' own numbers.
    PointSet shape(*f);
    f->unloadCoordinates();
    f->makeCandidates(1000, made.candidates, kBig[0], kBig[1], f->type == PointType ? f : &shape, &made.index);
    engine.clearLayers(); // before the geometry goes
}

} // namespace

class TestCandidates : public QObject
{
    Q_OBJECT

private slots:
    // x and y are the lower left corner of a 20 x 10 label around (100, 100): "above" is centred
    // on the point, so x = 100 - 20 / 2 = 90, and "left" gives y = 100 - 10 / 2 = 95. The id
    // follows the position counterclockwise from the upper right, while the rank is the order of
    // preference, 0 being the cheapest.
    void pointCandidatesAroundThePoint_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<int>("rank");
        QTest::newRow("above right") << 0 << 100.0 << 100.0 << 0;
        QTest::newRow("above") << 1 << 90.0 << 100.0 << 2;
        QTest::newRow("above left") << 2 << 80.0 << 100.0 << 4;
        QTest::newRow("left") << 3 << 80.0 << 95.0 << 6;
        QTest::newRow("below left") << 4 << 80.0 << 90.0 << 7;
        QTest::newRow("below") << 5 << 90.0 << 90.0 << 5;
        QTest::newRow("below right") << 6 << 100.0 << 90.0 << 3;
        QTest::newRow("right") << 7 << 100.0 << 95.0 << 1;
    }
    void pointCandidatesAroundThePoint()
    {
        QFETCH(int, id);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(int, rank);
        LabelEngine engine;
        Made made;
        candidatesFor(engine, "POINT(100 100)", AroundPoint, 20, 10, made);
        QCOMPARE(made.candidates.size(), size_t(8));
        // The list comes sorted by cost, not by id, so the wanted position has to be looked up by
        // its id below.
        for (size_t i = 1; i < made.candidates.size(); ++i)
            QVERIFY(made.candidates[i - 1]->cost <= made.candidates[i]->cost);
        const LabelPosition* lp = nullptr;
        for (const auto& c : made.candidates)
            if (c->id == id)
                lp = c.get();
        QVERIFY(lp);
        QVERIFY(std::fabs(lp->x[0] - x) < 1e-9);
        QVERIFY(std::fabs(lp->y[0] - y) < 1e-9);
        QVERIFY(std::fabs(lp->x[2] - (x + 20)) < 1e-9);
        QVERIFY(std::fabs(lp->y[2] - (y + 10)) < 1e-9);
        // Costs rise evenly from 0.0001 at rank 0 to 0.0021 at rank 7; rank 1, to the right, costs
        // about 0.000386.
        QVERIFY(std::fabs(lp->cost - (0.0001 + rank * 0.002 / 7)) < 1e-12);
    }

    // The label is 30 x 10. On the line of 100 it starts at 0, 10, ..., 60, which makes 7
    // positions, and labelling both sides gives 14. A line of 20 is shorter than the label, so
    // there is one position, centred at (20 - 30) / 2 = -5, and its cost grows with the missing
    // share of the length: (1 - 20 / 30) / 100, about 0.0033.
    void lineCandidatesAlongTheLine_data()
    {
        QTest::addColumn<QString>("wkt");
        QTest::addColumn<int>("arrangement");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("firstX");
        QTest::addColumn<double>("cost");
        QTest::newRow("centred positions 0..60") << "LINESTRING(0 0,100 0)" << int(AlongLine) << 7 << 0.0 << 0.0001;
        QTest::newRow("both sides doubles them") << "LINESTRING(0 0,100 0)" << int(BothSidesOfLine) << 14 << 0.0 << 0.0001;
        QTest::newRow("short line overhangs") << "LINESTRING(0 0,20 0)" << int(AlongLine) << 1 << -5.0
                                              << (1 - 20.0 / 30) / 100;
    }
    void lineCandidatesAlongTheLine()
    {
        QFETCH(QString, wkt);
        QFETCH(int, arrangement);
        QFETCH(int, count);
        QFETCH(double, firstX);
        QFETCH(double, cost);
        LabelEngine engine;
        Made made;
        candidatesFor(engine, wkt.toUtf8().constData(), Arrangement(arrangement), 30, 10, made);
        QCOMPARE(static_cast<int>(made.candidates.size()), count);
        double minX = 1e9;
        std::set<int> ids;
        for (const auto& c : made.candidates) {
            minX = std::min(minX, c->x[0]);
            ids.insert(c->id);
            QVERIFY(std::fabs(c->cost - cost) < 1e-12);
            QVERIFY(std::fabs(c->alpha) < 1e-12);
        }
        QVERIFY(std::fabs(minX - firstX) < 1e-9);
        if (arrangement == AlongLine && count == 7) {
            // Centred on the line: from y -5 to 5; positions every 10 (the label height).
            QCOMPARE(made.candidates[0]->y[0], -5.0);
            QCOMPARE(ids, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
            double maxX = -1e9;
            for (const auto& c : made.candidates)
                maxX = std::max(maxX, c->x[0]);
            QCOMPARE(maxX, 60.0);
        }
    }

    // A line shape whose length is not finite (a NaN vertex, or lengths that overflow) gets
    // no candidate; the positions along it are found by an ordered search of its lengths.
    void lineOfNoFiniteLengthGivesNoCandidates_data()
    {
        QTest::addColumn<QVector<double>>("xy");
        const double nan = std::nan("");
        QTest::newRow("NaN vertex") << QVector<double>{0, 0, nan, 5, 10, 10};
        QTest::newRow("NaN last vertex") << QVector<double>{0, 0, 10, 10, 20, nan};
        // Each coordinate is finite here, but the step from 1e308 to -1e308 is 2e308 long, beyond
        // the range of a double, so the length becomes infinite.
        QTest::newRow("length overflows") << QVector<double>{0, 0, 1e308, 0, -1e308, 0};
        QTest::newRow("infinite vertex") << QVector<double>{0, 0, HUGE_VAL, 0};
    }
    void lineOfNoFiniteLengthGivesNoCandidates()
    {
        QFETCH(QVector<double>, xy);
        LabelEngine engine;
        Layer* layer = engine.createLayer("l", -1, -1, AlongLine, Meter, 1.0, false, true, true);
        lbltest::WktGeometry geom("LINESTRING(0 0,100 0)");
        layer->insertFeature("1", &geom, 30, 10);
        Feature* f = layer->features().front().get();
        // The bad shape is built by hand and passed beside a feature with a sound line, so that
        // makeCandidates itself meets the bad lengths rather than the registration of the feature.
        PointSet shape;
        shape.type = LineType;
        for (int i = 0; i + 1 < xy.size(); i += 2) {
            shape.x.push_back(xy[i]);
            shape.y.push_back(xy[i + 1]);
        }
        shape.nbPoints = int(shape.x.size());
        std::vector<std::unique_ptr<LabelPosition>> out;
        RTree<LabelPosition*> index;
        QCOMPARE(f->makeCandidates(1000, out, kBig[0], kBig[1], &shape, &index), 0);
        engine.clearLayers();
    }

    // However long a line against its label, its positions are bounded and spread over it.
    void veryLongLineHasBoundedPositionsOverItsWholeLength()
    {
        LabelEngine engine;
        Made made;
        // The line is 5e11 long and would leave kBig, so this test brings its own extent.
        const double far[2][2] = {{-1e12, -1e12}, {1e12, 1e12}};
        Layer* layer = engine.createLayer("l", -1, -1, AlongLine, Meter, 1.0, false, true, true);
        lbltest::WktGeometry geom("LINESTRING(0 0,500000000000 0)");
        layer->insertFeature("1", &geom, 30, 10);
        Feature* f = layer->features().front().get();
        f->loadCoordinates();
        PointSet shape(*f);
        f->unloadCoordinates();
        // One position per label height would mean 5e11 / 10 = 5e10 candidates. The count has to
        // stay within 4097, and the check on maxX below asks that the last ones still lie in the
        // final 2% of the line rather than bunch at its start.
        const int n = f->makeCandidates(1000, made.candidates, far[0], far[1], &shape, &made.index);
        QVERIFY(n > 1000 && n <= 4097);
        double maxX = 0;
        for (const auto& c : made.candidates)
            maxX = std::max(maxX, c->x[0]);
        QVERIFY(maxX > 4.9e11);
        engine.clearLayers();
    }

    // The label is 10 x 2 with its origin at (0, 0). At an angle of pi it covers x from -10 to 0
    // and y from -2 to 0; turned upright it covers the same area, but its corner 0 is now the
    // former corner 2, at (-10, -2). A label that needs no turning keeps its origin, and a
    // negative angle is brought into 0 to 2 pi: -pi / 4 becomes 7 pi / 4.
    void upsideDownLabelsAreTurned_data()
    {
        QTest::addColumn<double>("alpha");
        QTest::addColumn<double>("turned");
        QTest::addColumn<double>("x0");
        QTest::addColumn<double>("y0");
        QTest::newRow("pointing left") << M_PI << 0.0 << -10.0 << -2.0;
        QTest::newRow("pointing down") << 3 * M_PI / 2 << M_PI / 2 << 2.0 << -10.0;
        QTest::newRow("pointing up stays") << M_PI / 2 << M_PI / 2 << 0.0 << 0.0;
        QTest::newRow("negative angle wraps") << -M_PI / 4 << 7 * M_PI / 4 << 0.0 << 0.0;
    }
    // The direction check uses std::remainder to bring the expected angle into the range of atan2,
    // so 7 pi / 4 is compared as -pi / 4.
    void upsideDownLabelsAreTurned()
    {
        QFETCH(double, alpha);
        QFETCH(double, turned);
        QFETCH(double, x0);
        QFETCH(double, y0);
        LabelPosition lp(0, 0, 0, 10, 2, alpha, 0, nullptr);
        QVERIFY(std::fabs(lp.alpha - turned) < 1e-12);
        QVERIFY(std::fabs(lp.x[0] - x0) < 1e-9);
        QVERIFY(std::fabs(lp.y[0] - y0) < 1e-9);
        // Corner 0 to corner 1 runs along the label's direction.
        QVERIFY(std::fabs(std::atan2(lp.y[1] - lp.y[0], lp.x[1] - lp.x[0]) - std::remainder(turned, 2 * M_PI)) < 1e-9);
    }

    void conflictsAgreeWithPolygonIntersection()
    {
        LabelEngine engine; // GEOS for the oracle
        LabelPosition a(0, 0, 0, 10, 5, 0, 0, nullptr);
        LabelPosition sharesEdge(1, 10, 0, 10, 5, 0, 0, nullptr);
        LabelPosition overlapping(2, 9, 4, 10, 5, 0.3, 0, nullptr);
        a.featureIndex = 0;
        sharesEdge.featureIndex = 1;
        overlapping.featureIndex = 2;
        QVERIFY(!a.conflictsWith(sharesEdge));
        QVERIFY(a.conflictsWith(overlapping));
        // The same two rectangles as in the check above, so only the shared feature index can
        // change the answer.
        overlapping.featureIndex = 0;
        QVERIFY(!a.conflictsWith(overlapping)); // same feature part never conflicts

        // Turned rectangles that share an edge or a corner touch without conflicting.
        LabelPosition turned(0, 1e6 + 3, 5e6 + 7, 10, 5, 0.7, 0, nullptr);
        // The neighbours start at computed corners of the turned label. Near 5e6 neighbouring
        // doubles lie about 1e-9 apart, so rounding can make the rectangles overlap by a trace,
        // and that must not count as a conflict.
        LabelPosition alongside(1, turned.x[1], turned.y[1], 8, 5, 0.7, 0, nullptr);
        LabelPosition above(2, turned.x[3], turned.y[3], 10, 3, 0.7, 0, nullptr);
        turned.featureIndex = 0;
        alongside.featureIndex = 1;
        above.featureIndex = 2;
        QVERIFY(!turned.conflictsWith(alongside) && !alongside.conflictsWith(turned));
        QVERIFY(!turned.conflictsWith(above) && !above.conflictsWith(turned));

        // Upright and turned rectangles mixed, so every pairing of the two kinds is met.
        std::mt19937 rng(99);
        std::uniform_real_distribution<double> pos(0, 50), len(1, 20), ang(0, 2 * M_PI);
        // Half of the angles are exactly 0, so upright with upright, upright with turned, and
        // turned with turned all occur often in 4000 rounds.
        const auto angle = [&]() { return rng() % 2 ? 0.0 : ang(rng); };
        for (int k = 0; k < 4000; ++k) {
            LabelPosition p(0, pos(rng), pos(rng), len(rng), len(rng), angle(), 0, nullptr);
            LabelPosition q(1, pos(rng), pos(rng), len(rng), len(rng), angle(), 0, nullptr);
            p.featureIndex = 0;
            q.featureIndex = 1;
            GEOSGeometry* gp = lbltest::labelPolygon(p.x, p.y);
            GEOSGeometry* gq = lbltest::labelPolygon(q.x, q.y);
            GEOSGeometry* inter = GEOSIntersection(gp, gq);
            double area = 0;
            GEOSArea(inter, &area);
            GEOSGeom_destroy(inter);
            GEOSGeom_destroy(gp);
            GEOSGeom_destroy(gq);
            // Overlap areas above 1e-6 must be conflicts in both directions and an area of exactly
            // 0 must not be one. Areas between the two are left unjudged, since rounding may
            // decide them either way.
            if (area > 1e-6)
                QVERIFY(p.conflictsWith(q) && q.conflictsWith(p));
            else if (area == 0)
                QVERIFY(!p.conflictsWith(q));
        }
    }

    void candidatesOutsideTheExtentAreDropped()
    {
        LabelEngine engine;
        Layer* layer = engine.createLayer("l", -1, -1, AroundPoint, Meter, 1.0, false, true, true);
        lbltest::WktGeometry geom("POINT(0 0)");
        layer->insertFeature("1", &geom, 20, 10);
        Feature* f = layer->features().front().get();
        std::vector<std::unique_ptr<LabelPosition>> out;
        RTree<LabelPosition*> index;
        // Extent to the upper right of the point: only the candidates reaching into it stay.
        const double mn[2] = {1, 1}, mx[2] = {100, 100};
        // Of the eight 20 x 10 labels around (0, 0), those above right (0 to 20, 0 to 10), above
        // (-10 to 10, 0 to 10) and right (0 to 20, -5 to 5) reach past (1, 1). The others end at x
        // = 0 or y = 0 at the latest, or stay below.
        QCOMPARE(f->makeCandidates(1000, out, mn, mx, f, &index), 3);
        for (const auto& c : out)
            QVERIFY(c->isInsideExtent(1, 1, 100, 100));
        const double qmn[2] = {-1e6, -1e6}, qmx[2] = {1e6, 1e6};
        // The dropped candidates must be missing from the index too, or later searches would meet
        // labels that are not in the list.
        QCOMPARE(index.search(qmn, qmx, [](LabelPosition*) { return true; }), 3);
        engine.clearLayers();
    }

    // Loads are counted: the second loadCoordinates fetches nothing new, and only the unload that
    // matches the first load hands the geometry back. The holes are loaded and freed together with
    // their outer ring.
    void releasingTwiceFetchedFeatureFreesOnSecondRelease()
    {
        LabelEngine engine;
        Layer* layer = engine.createLayer("l", -1, -1, AroundPoint, Meter, 1.0, false, true, true);
        lbltest::WktGeometry geom("POLYGON((0 0,10 0,10 10,0 10,0 0),(2 2,2 4,4 4,4 2,2 2))");
        layer->insertFeature("1", &geom, 2, 1);
        QCOMPARE(geom.uses, 0);
        Feature* f = layer->features().front().get();
        QVERIFY(!f->hasCoordinates() && !f->holes[0]->hasCoordinates());
        // The ring is written with five points, but the closing one, which repeats the first, is
        // not stored.
        QCOMPARE(f->nbPoints, 4);
        f->loadCoordinates();
        f->loadCoordinates();
        QCOMPARE(geom.acquisitions, 2); // once at registration, once for the fetch
        QVERIFY(f->hasCoordinates() && f->holes[0]->hasCoordinates());
        f->unloadCoordinates();
        QVERIFY(f->hasCoordinates());
        QCOMPARE(geom.uses, 1);
        f->unloadCoordinates();
        QVERIFY(!f->hasCoordinates() && !f->holes[0]->hasCoordinates());
        QCOMPARE(geom.uses, 0);
        engine.clearLayers();
    }

    void polygonAroundPointAvoidsItsHole()
    {
        LabelEngine engine;
        Made made;
        // A square whose middle is a hole: the label anchor must not sit in the hole.
        candidatesFor(engine, "POLYGON((0 0,30 0,30 30,0 30,0 0),(5 5,5 25,25 25,25 5,5 5))", AroundPoint, 1, 1, made);
        QCOMPARE(made.candidates.size(), size_t(8));
        const LabelPosition& first = *made.candidates[0]; // anchored at the interior point
        const double px = first.x[0], py = first.y[0];
        QVERIFY(!(px > 5 && px < 25 && py > 5 && py < 25));
        QVERIFY(px >= 0 && px <= 30 && py >= 0 && py <= 30);
    }
};

KV_TEST_GUILESS_MAIN(TestCandidates)
#include "tst_lbl_candidates.moc"
