/*
 * Tests how candidate labels for polygons are generated and rated, then how a full placement uses
 * them. AreaFixture puts one polygon on an engine layer and generates its candidates at once, so a
 * test starts with a filled list. The rating tests pass that list to rateAreaCandidates, which
 * reorders it and rewrites the costs, so candidates are looked up again by centre and not by
 * index. The last test skips the fixture and runs placeLabels on three shapes. Layers refer to
 * geometries owned by the tests, so they must be cleared before those geometries are destroyed.
 */
#include "lbl/feature.h"
#include "kvtestmain.h"
#include "lbl/labelengine.h"
#include "labelproblem.h"
#include "lbl/layer.h"
#include "lbltesthelpers.h"

#include <QtTest>

#include <cmath>
#include <set>

using namespace lbl;

namespace {

const double kPi = std::acos(-1.0);
const double kFar[4] = {-1e4, -1e4, 1e4, 1e4};
// The same square as kFar, given as four corners running counterclockwise from the lower left. It
// reaches far beyond the fixtures' polygons, so its edges stay clear of them.
const double kFarX[4] = {-1e4, 1e4, 1e4, -1e4};
const double kFarY[4] = {-1e4, -1e4, 1e4, 1e4};

// One polygon feature on a layer with an area arrangement, label sizes in metres; keeps the
// feature alive while its candidates are rated.
struct AreaFixture
{
    AreaFixture(const char* wkt, Arrangement arrangement, double w, double h)
        : geometry(wkt)
    {
        layer = engine.createLayer("areas", -1, -1, arrangement, Meter, 1.0, false, true, true);
        layer->insertFeature("1", &geometry, w, h);
        // Plain pointer into the layer, which owns the feature; it is valid until clearLayers
        // runs.
        feature = layer->features().front().get();
        feature->loadCoordinates();
        // The copy has to be taken while the coordinates are loaded. Unloading straight afterwards
        // balances the load, which the later useCount checks of 0 depend on.
        PointSet shape(*feature);
        feature->unloadCoordinates();
        const double mn[2] = {kFar[0], kFar[1]}, mx[2] = {kFar[2], kFar[3]};
        feature->makeCandidates(1000, candidates, mn, mx, &shape, &index);
    }
    ~AreaFixture()
    {
        candidates.clear();
        engine.clearLayers(); // before the geometry goes
    }

    // Corners 0 and 2 are opposite, so their midpoint is the centre even for a turned label.
    // Returns null if no centre lies within 1e-6 in both x and y; the candidate stays owned by the
    // list.
    const LabelPosition* at(double cx, double cy) const
    {
        for (const auto& c : candidates)
            if (std::fabs((c->x[0] + c->x[2]) / 2 - cx) < 1e-6 && std::fabs((c->y[0] + c->y[2]) / 2 - cy) < 1e-6)
                return c.get();
        return nullptr;
    }

    // Members are destroyed in reverse order, so geometry would go before engine; this is why the
    // destructor clears the layers itself.
    LabelEngine engine;
    lbltest::WktGeometry geometry;
    Layer* layer = nullptr;
    Feature* feature = nullptr;
    std::vector<std::unique_ptr<LabelPosition>> candidates;
    RTree<LabelPosition*> index;
};

// Angle of a label's reading direction, folded into [0, pi).
double folded(double alpha)
{
    // fmod keeps the sign of its argument, so a negative angle needs one more half turn: -30
    // degrees becomes 150.
    double a = std::fmod(alpha, kPi);
    if (a < 0)
        a += kPi;
    // An angle a rounding error below pi reads the same as 0, so it is folded to 0 and compares
    // equal to a level label.
    return a > kPi - 1e-9 ? 0 : a;
}

} // namespace

class TestPolygons : public QObject
{
    Q_OBJECT

private slots:
    void squareGetsHorizontalGridOfHalfTheLabelHeight()
    {
        AreaFixture fx("POLYGON((0 0,100 0,100 100,0 100,0 0))", Horizontal, 20, 10);
        QVERIFY(!fx.candidates.empty());
        std::set<std::pair<int, int>> centres;
        for (const auto& c : fx.candidates) {
            QCOMPARE(c->alpha, 0.0);
            // Before rating, the candidates share one base cost; only rateAreaCandidates tells
            // them apart.
            QCOMPARE(c->cost, 0.0001);
            QVERIFY(std::fabs(c->x[1] - c->x[0] - 20) < 1e-9);
            QVERIFY(std::fabs(c->y[3] - c->y[0] - 10) < 1e-9);
            const double cx = (c->x[0] + c->x[2]) / 2, cy = (c->y[0] + c->y[2]) / 2;
            QVERIFY(cx >= -1e-9 && cx <= 100 + 1e-9 && cy >= -1e-9 && cy <= 100 + 1e-9);
            const double gx = std::round(cx / 5), gy = std::round(cy / 5);
            QVERIFY(std::fabs(cx - gx * 5) < 1e-9 && std::fabs(cy - gy * 5) < 1e-9); // step 5
            // Insertion fails on a repeated pair, so two candidates on the same grid point fail
            // the test.
            QVERIFY(centres.insert({int(gx), int(gy)}).second);
        }
        // Indices 1 to 19 stand for centres 5 to 95. At x = 5 the 20 wide label reaches from -5 to
        // 15, so a candidate may stick out of the polygon as long as its centre is inside. Centres
        // on the border are allowed but not required, hence the upper bound of 21 * 21.
        for (int i = 1; i < 20; ++i) // every grid point strictly inside
            for (int j = 1; j < 20; ++j)
                QVERIFY(centres.count({i, j}));
        QVERIFY(centres.size() <= 21 * 21);
        std::set<int> ids;
        for (const auto& c : fx.candidates)
            ids.insert(c->id);
        QCOMPARE(ids.size(), fx.candidates.size());
    }

    void thinRotatedRectangleTurnsLabelsAlongItsLength_data()
    {
        QTest::addColumn<int>("arrangement");
        QTest::addColumn<double>("degrees"); // direction of the long side
        QTest::addColumn<double>("expected"); // folded label angle, degrees
        QTest::newRow("free, 30 degrees") << int(Free) << 30.0 << 30.0;
        QTest::newRow("free, 120 degrees") << int(Free) << 120.0 << 120.0;
        QTest::newRow("free, 165 degrees") << int(Free) << 165.0 << 165.0;
        QTest::newRow("horizontal, 30 degrees") << int(Horizontal) << 30.0 << 0.0;
    }
    void thinRotatedRectangleTurnsLabelsAlongItsLength()
    {
        QFETCH(int, arrangement);
        QFETCH(double, degrees);
        QFETCH(double, expected);
        // 200 x 16 centred on (500, 500); the label 30 x 6 fits only along the length.
        const double a = degrees * kPi / 180;
        // u points along the length and v is u turned 90 degrees counterclockwise. At 30 degrees
        // the corner (-100, -8) lands at about (417.4, 443.1).
        const double ux = std::cos(a), uy = std::sin(a), vx = -uy, vy = ux;
        QString wkt = QStringLiteral("POLYGON((");
        const double corners[5][2] = {{-100, -8}, {100, -8}, {100, 8}, {-100, 8}, {-100, -8}};
        for (int k = 0; k < 5; ++k)
            wkt += QStringLiteral("%1 %2%3")
                       .arg(500 + corners[k][0] * ux + corners[k][1] * vx, 0, 'g', 17)
                       .arg(500 + corners[k][0] * uy + corners[k][1] * vy, 0, 'g', 17)
                       .arg(k < 4 ? "," : "))");
        AreaFixture fx(qPrintable(wkt), Arrangement(arrangement), 30, 6);
        QVERIFY(fx.candidates.size() > 10);
        for (const auto& c : fx.candidates) {
            QVERIFY2(std::fabs(folded(c->alpha) - expected * kPi / 180) < 1e-6, qPrintable(QString::number(c->alpha)));
            // The centre lies inside the rectangle.
            const double dx = (c->x[0] + c->x[2]) / 2 - 500, dy = (c->y[0] + c->y[2]) / 2 - 500;
            // Projecting the offset on u and v undoes the rotation, so the bounds are simply half
            // the length and half the width.
            QVERIFY(std::fabs(dx * ux + dy * uy) <= 100 + 1e-6);
            QVERIFY(std::fabs(dx * vx + dy * vy) <= 8 + 1e-6);
        }
    }

    void ratingMakesCentreCheapestAndBorderDearest()
    {
        AreaFixture fx("POLYGON((0 0,100 0,100 100,0 100,0 0))", Horizontal, 10, 5);
        const int n = static_cast<int>(fx.candidates.size());
        QVERIFY(n > 100);
        rateAreaCandidates(fx.candidates, n, n, nullptr, kFarX, kFarY);
        QCOMPARE(static_cast<int>(fx.candidates.size()), n);
        for (int i = 1; i < n; ++i)
            QVERIFY(fx.candidates[i - 1]->cost <= fx.candidates[i]->cost);
        const LabelPosition* centre = fx.at(50, 50);
        QVERIFY(centre);
        QVERIFY(std::fabs(centre->cost - 0.0001) < 1e-12);
        // Rating spreads costs from 0.0001 for the roomiest candidate to 0.0021 for the tightest.
        QVERIFY(std::fabs(fx.candidates.back()->cost - 0.0021) < 1e-12);
        // The label is 10 wide, so centred at x = 5 its left side touches the border.
        const LabelPosition* nearBorder = fx.at(5, 50);
        QVERIFY(nearBorder);
        QVERIFY(nearBorder->cost > 0.0019);
        QVERIFY(fx.at(25, 50)->cost > centre->cost);
        QVERIFY(fx.at(25, 50)->cost < nearBorder->cost);
        QCOMPARE(fx.feature->useCount, 0); // every fetch released
    }

    void ratingKeepsOnlyTheFirstCandidatesCosted()
    {
        AreaFixture fx("POLYGON((0 0,100 0,100 100,0 100,0 0))", Horizontal, 10, 5);
        const int n = static_cast<int>(fx.candidates.size());
        rateAreaCandidates(fx.candidates, n, 8, nullptr, kFarX, kFarY);
        QVERIFY(std::fabs(fx.candidates[0]->cost - 0.0001) < 1e-12);
        // The scale covers just the eight kept candidates: the last of them gets the top cost
        // although it still lies near the centre.
        QVERIFY(std::fabs(fx.candidates[7]->cost - 0.0021) < 1e-12);
        for (int i = 0; i < 8; ++i) // the eight roomiest sit round the centre
            QVERIFY(std::hypot((fx.candidates[i]->x[0] + fx.candidates[i]->x[2]) / 2 - 50,
                               (fx.candidates[i]->y[0] + fx.candidates[i]->y[2]) / 2 - 50)
                    < 10);
    }

    void holeOfItsOwnPolygonLowersTheRating()
    {
        AreaFixture fx("POLYGON((0 0,200 0,200 100,0 100,0 0),(20 40,40 40,40 60,20 60,20 40))", Horizontal, 10, 5);
        const int n = static_cast<int>(fx.candidates.size());
        // Both centres are 60 from their nearer short side and 50 from the long sides, but the
        // hole's edge at x = 40 is only 20 from the first. The pointers survive the reordering
        // because the list moves owners, not labels.
        const LabelPosition* nearHole = fx.at(60, 50);
        const LabelPosition* mirrored = fx.at(140, 50);
        QVERIFY(nearHole && mirrored);

        rateAreaCandidates(fx.candidates, n, n, nullptr, kFarX, kFarY);
        QVERIFY(std::fabs(nearHole->cost - mirrored->cost) < 1e-12); // the same room without the hole

        // Without an obstacle tree the hole has no effect on the rating, so it is entered here by
        // its bounding box. The tree holds a plain pointer; the feature keeps ownership.
        RTree<PointSet*> obstacles;
        PointSet* hole = fx.feature->holes.front().get();
        const double mn[2] = {hole->xmin, hole->ymin}, mx[2] = {hole->xmax, hole->ymax};
        obstacles.insert(mn, mx, hole);
        rateAreaCandidates(fx.candidates, n, n, &obstacles, kFarX, kFarY);
        QVERIFY(nearHole->cost > mirrored->cost + 1e-6);
        QCOMPARE(fx.feature->useCount, 0);
    }

    // Through the extraction: area polygons are labelled, inside their shape, without overlaps.
    void areaLayersAreLabelledInside_data()
    {
        QTest::addColumn<int>("arrangement");
        QTest::newRow("horizontal") << int(Horizontal);
        QTest::newRow("free") << int(Free);
    }
    void areaLayersAreLabelledInside()
    {
        QFETCH(int, arrangement);
        LabelEngine e;
        Layer* layer = e.createLayer("zones", -1, -1, Arrangement(arrangement), Meter, 1.0, false, true, true);
        // The layer is given plain pointers, and holding each geometry by unique_ptr keeps its
        // address fixed while the vector grows.
        std::vector<std::unique_ptr<lbltest::WktGeometry>> geoms;
        // The L's centroid, about (497, 97), lies outside it, so labelling at the centroid would
        // fail. The diagonal strip is about 28 wide, while a level 40 x 12 label spans about 37
        // across it; only the centre is therefore tested.
        const char* wkts[] = {"POLYGON((0 0,300 0,300 200,0 200,0 0))",
                              "POLYGON((400 0,700 0,700 60,460 60,460 300,400 300,400 0))", // an L
                              "POLYGON((100 400,300 600,280 620,80 420,100 400))"};         // thin, diagonal
        for (int i = 0; i < 3; ++i) {
            geoms.push_back(std::make_unique<lbltest::WktGeometry>(wkts[i]));
            layer->insertFeature(std::to_string(i).c_str(), geoms.back().get(), 40, 12);
        }
        const double box[4] = {-50, -50, 800, 800};
        LabelStats stats;
        lbltest::Capture out(std::cout);
        auto labels = e.placeLabels(1000, box, &stats, false);
        QCOMPARE(stats.nbLabelled, 3);
        QCOMPARE(lbltest::overlappingPairs(labels, 1e-6), 0);
        for (const auto& l : labels) {
            // Feature ids were inserted as the loop index, so the id leads back to the geometry.
            const int i = std::stoi(l->featureId());
            GEOSGeometry* c = GEOSGeom_createPointFromXY((l->cornerX(0) + l->cornerX(2)) / 2,
                                                         (l->cornerY(0) + l->cornerY(2)) / 2);
            // GEOSContains returns 2 on an exception, so comparing with 1 keeps an error from
            // passing as true. A centre exactly on the border does not count as contained.
            QVERIFY(GEOSContains(geoms[i]->geometry(), c) == 1);
            GEOSGeom_destroy(c);
        }
        // geoms is declared after the engine and destroyed before it, so the layers have to let go
        // of the geometries here.
        e.clearLayers();
    }
};

KV_TEST_GUILESS_MAIN(TestPolygons)
#include "tst_lbl_polygons.moc"
