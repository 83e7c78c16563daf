/*
 * Runs the engine from registered features to placed labels, and checks what it refuses, what it
 * places and what it reports. Tests fill layers through small helpers and call placeLabels, or
 * call buildProblem to look at the candidates behind a placement. Results are judged by GEOS
 * overlaps, by the statistics, or by text keys that hold the corners to the last bit and so allow
 * two placements to be compared. Layers refer to geometries owned by the test, so clearLayers has
 * to run before those go. Later tests cover passes, in which features are kept, dropped or reused
 * between placements, and the copying of map geometries.
 */
#include "lbl/feature.h"
#include "kvtestmain.h"
#include "lbl/labelengine.h"
#include "labelexceptions.h"
#include "labelproblem.h"
#include "lbl/layer.h"
#include "lbltesthelpers.h"
#include "lbl/vyklabelgeom.h"

#include <geos/geom/Geometry.h>
#include <geos/io/WKBWriter.h>
#include <geos/io/WKTReader.h>
#include <geos/util/Machine.h>

#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>

using namespace lbl;

namespace {

using Geoms = std::vector<std::unique_ptr<lbltest::WktGeometry>>;

// The -1 defaults leave the scale open; layers made with them are labelled at 1:1000 throughout
// these tests.
Layer* pointLayer(LabelEngine& e, const char* name, double minScale = -1, double maxScale = -1)
{
    return e.createLayer(name, minScale, maxScale, AroundPoint, Meter, 1.0, false, true, true);
}

Layer* lineLayer(LabelEngine& e, const char* name)
{
    return e.createLayer(name, -1, -1, BothSidesOfLine, Meter, 1.0, false, true, true);
}

// The geometry is stored before it is registered, so a test can still look at geoms.back() when
// insertFeature throws. Each one sits behind its own pointer and keeps its address when the vector
// grows. In the tests Geoms is declared after the engine and therefore destroyed before it, which
// is why they call clearLayers themselves.
void addFeature(Layer* layer, Geoms& geoms, const char* id, const char* wkt, double w, double h)
{
    geoms.push_back(std::make_unique<lbltest::WktGeometry>(wkt));
    layer->insertFeature(id, geoms.back().get(), w, h);
}

// Lower x, lower y, upper x, upper y.
const double kBox[4] = {0, 0, 1000, 1000};

// Points, lines and small squares at random in [0, extent) on both axes, labels 40 x 12.
int addRandomScene(LabelEngine& e, Geoms& geoms, int seed, int count, double extent)
{
    // The seed fixes the scene, so a test can build it again in another engine and expect the same
    // features.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(0, extent), step(-40, 40);
    Layer* points = pointLayer(e, "n_P");
    Layer* lines = e.createLayer("r_L", -1, -1, BothSidesOfLine, Meter, 1, false, true, true);
    Layer* polys = pointLayer(e, "z_O");
    for (int i = 0; i < count; ++i) {
        const QByteArray id = QByteArray::number(i);
        const double x = pos(rng), y = pos(rng);
        // Features take turns as point, line and square. The number i serves as the id in
        // whichever layer the feature goes to, so ids do not repeat anywhere in the scene.
        if (i % 3 == 0) {
            addFeature(points, geoms, id.constData(), qPrintable(QStringLiteral("POINT(%1 %2)").arg(x).arg(y)), 40, 12);
        } else if (i % 3 == 1) {
            QString wkt = QStringLiteral("LINESTRING(%1 %2").arg(x).arg(y);
            double cx = x, cy = y;
            // Four further vertices, each up to 80 away from the last on both axes, so a line can
            // run out of the extent its first point was drawn from.
            for (int k = 0; k < 4; ++k) {
                cx += step(rng) * 2;
                cy += step(rng) * 2;
                wkt += QStringLiteral(",%1 %2").arg(cx).arg(cy);
            }
            addFeature(lines, geoms, id.constData(), qPrintable(wkt + ")"), 40, 12);
        } else {
            // The sides of the squares range from 10 to 50, so some are smaller than the 40 x 12
            // label and some larger.
            const double r = 10 + std::fabs(step(rng));
            addFeature(polys, geoms, id.constData(),
                       qPrintable(QStringLiteral("POLYGON((%1 %2,%3 %2,%3 %4,%1 %4,%1 %2))").arg(x).arg(y).arg(x + r).arg(y + r)),
                       40, 12);
        }
    }
    return count;
}

// Layer name, feature id and corners of every label, in the order given.
std::vector<std::string> labelKeys(const std::vector<std::unique_ptr<PlacedLabel>>& labels)
{
    std::vector<std::string> keys;
    for (const auto& l : labels) {
        // %a writes a double exactly, in hexadecimal, so equal keys mean corners equal to the last
        // bit. Four such numbers take at most about 100 characters, which leaves room in the
        // buffer. Corners 0 and 2 are opposite and fix an upright rectangle.
        char corners[160];
        std::snprintf(corners, sizeof corners, " %a %a %a %a", l->cornerX(0), l->cornerY(0), l->cornerX(2),
                      l->cornerY(2));
        keys.push_back(l->layerName() + "/" + l->featureId() + corners);
    }
    return keys;
}

// Whether the label's rectangle and the candidate's overlap with some area (touching does not).
bool overlaps(const PlacedLabel& label, const LabelPosition& candidate)
{
    // The placed label gives its corners one at a time, while labelPolygon wants arrays. Should
    // GEOS return no intersection, the area stays 0 and the answer is no overlap.
    double lx[4], ly[4];
    for (int i = 0; i < 4; ++i) {
        lx[i] = label.cornerX(i);
        ly[i] = label.cornerY(i);
    }
    GEOSGeometry* a = lbltest::labelPolygon(lx, ly);
    GEOSGeometry* b = lbltest::labelPolygon(candidate.x, candidate.y);
    GEOSGeometry* common = GEOSIntersection(a, b);
    double area = 0;
    if (common) {
        GEOSArea(common, &area);
        GEOSGeom_destroy(common);
    }
    GEOSGeom_destroy(a);
    GEOSGeom_destroy(b);
    return area > 1e-6;
}

} // namespace

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    // Layer names are unique in the engine, but feature ids only within a layer: "12" is refused a
    // second time in "a" and accepted in "b". A refused feature must leave the layer's list as it
    // was and its geometry released.
    void duplicateNamesAndIdsAreRefused()
    {
        LabelEngine e;
        Geoms geoms;
        Layer* a = pointLayer(e, "a");
        try {
            pointLayer(e, "a");
            QFAIL("no exception");
        } catch (const LabelException::LayerExists& ex) {
            QCOMPARE(QString(ex.what()), QString("Layers names must be unique"));
        }
        QCOMPARE(e.layerList().size(), size_t(1));
        addFeature(a, geoms, "12", "POINT(1 1)", 5, 5);
        try {
            addFeature(a, geoms, "12", "POINT(2 2)", 5, 5);
            QFAIL("no exception");
        } catch (const LabelException::FeatureExists& ex) {
            QCOMPARE(QString(ex.what()), QString("Features IDs must be unique within a layer"));
        }
        QCOMPARE(a->features().size(), size_t(1));
        QCOMPARE(geoms.back()->uses, 0); // handed back although it was refused
        Layer* b = pointLayer(e, "b");
        addFeature(b, geoms, "12", "POINT(3 3)", 5, 5);
        QCOMPARE(b->features().size(), size_t(1));
        // Missing id or negative size: nothing happens.
        b->insertFeature(nullptr, geoms.back().get(), 5, 5);
        b->insertFeature("13", geoms.back().get(), -1, 5);
        QCOMPARE(b->features().size(), size_t(1));
        e.clearLayers();
    }

    // The exception leaves insertFeature halfway. The second insertion shows what must have been
    // undone by then: the geometry is released, the id "1" is free again, and the layer's lock is
    // open, without which the call would not return.
    void unknownGeometryLeavesLayerUsable()
    {
        LabelEngine e;
        Geoms geoms;
        Layer* a = pointLayer(e, "a");
        QVERIFY_EXCEPTION_THROWN(addFeature(a, geoms, "1", "GEOMETRYCOLLECTION(POINT(1 1))", 5, 5),
                                 InternalException::UnknownGeometry);
        QCOMPARE(geoms.back()->uses, 0);
        addFeature(a, geoms, "1", "POINT(1 1)", 5, 5); // the mutex was released
        QCOMPARE(a->features().size(), size_t(1));
        e.clearLayers();
    }

    // The first part has no length and gives no feature. The remaining one must keep its place in
    // the geometry, part 1 of 2, because loadCoordinates fetches the coordinates anew and would
    // otherwise read the part at (0, 0).
    void multiLineFeatureFetchesItsOwnPart()
    {
        LabelEngine e;
        Geoms geoms;
        Layer* l = lineLayer(e, "l");
        lbltest::Capture out(std::cout);
        addFeature(l, geoms, "7", "MULTILINESTRING((0 0,0 0),(5 5,10 5))", 2, 1);
        QCOMPARE(l->features().size(), size_t(1));
        Feature* f = l->features()[0].get();
        QCOMPARE(f->partIndex, 1);
        QCOMPARE(f->partCount, 2);
        QVERIFY(!f->hasCoordinates());
        f->loadCoordinates();
        QCOMPARE(f->x, (std::vector<double>{5, 10}));
        f->unloadCoordinates();
        QCOMPARE(l->featureById("7"), f);
        e.clearLayers();
    }

    // Each refused value leaves the earlier setting in place; only the unknown search method is
    // checked for a message. Choosing a valid method also changes the tuning values that go with
    // it: the subproblem size is 30 for method 3 and 25 for method 1.
    void settingsIgnoreInvalidValues()
    {
        LabelEngine e;
        QCOMPARE(e.screenDpi(), 72);
        QCOMPARE(e.maxChainDepth(), 50);
        lbltest::Capture err(std::cerr);
        e.setSearchMethod(7);
        QCOMPARE(QString::fromStdString(err.text()), QString("Unknown search method...\n"));
        QCOMPARE(e.searchMethod(), 0);
        e.setScreenDpi(0);
        QCOMPARE(e.screenDpi(), 72);
        e.setDistanceUnit(4);
        QCOMPARE(e.distanceUnit(), 1);
        e.setSearchMethod(3);
        QCOMPARE(e.subproblemSize(), 30);
        QCOMPARE(e.idleIterationsPerFeature(), 2);
        e.setSearchMethod(1);
        QCOMPARE(e.subproblemSize(), 25);
    }

    // The layer's minimum is 5000 with no maximum. The bound itself still counts as inside, so
    // 5000 gives a label and 4999 none.
    void scaleDecidesWhetherALayerIsLabelled_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("labels");
        QTest::newRow("at the minimum") << 5000.0 << 1;
        QTest::newRow("below the minimum") << 4999.0 << 0;
        QTest::newRow("scale below 1") << 0.5 << 0;
    }
    void scaleDecidesWhetherALayerIsLabelled()
    {
        QFETCH(double, scale);
        QFETCH(int, labels);
        LabelEngine e;
        Geoms geoms;
        Layer* a = pointLayer(e, "a", 5000, -1);
        addFeature(a, geoms, "1", "POINT(500 500)", 20, 10);
        LabelStats stats;
        // A value no run here could give, so the checks also show that the statistics are written
        // when nothing is placed.
        stats.nbFeatures = 99;
        lbltest::Capture out(std::cout);
        auto result = e.placeLabels(scale, kBox, &stats, false);
        QCOMPARE(static_cast<int>(result.size()), labels);
        QCOMPARE(stats.nbLabelled, labels);
        QCOMPARE(stats.nbFeatures, labels);
        e.clearLayers();
    }

    // The second of the three flags of createLayer is off here, and the feature gets no label
    // although its layer is open at this scale. The statistics pointer may be null.
    void inactiveLayerContributesNothing()
    {
        LabelEngine e;
        Geoms geoms;
        Layer* a = e.createLayer("a", -1, -1, AroundPoint, Meter, 1, false, false, true);
        addFeature(a, geoms, "1", "POINT(500 500)", 20, 10);
        QVERIFY(e.placeLabels(1000, kBox, nullptr, false).empty());
        e.clearLayers();
    }

    void obstacleLayerPushesLabelsAway()
    {
        LabelEngine e;
        Geoms geoms;
        Layer* a = pointLayer(e, "a");
        addFeature(a, geoms, "p", "POINT(500 500)", 20, 10);
        // A building to the upper right of the point, where the cheapest candidate lies.
        Layer* obstacles = e.createLayer("o", -1, -1, AroundPoint, Meter, 1, true, true, false);
        addFeature(obstacles, geoms, "b", "POLYGON((501 501,530 501,530 530,501 530,501 501))", 0, 0);
        lbltest::Capture out(std::cout);
        // The obstacle layer is named in the request but does not appear among the labelled
        // layers; it only affects the candidates of "a". The label above right of the point would
        // cover 500 to 520 by 500 to 510 and so run into the building, which starts at 501.
        auto problem = e.buildProblem({"a", "o"}, {1, 1}, kBox, 1000);
        QVERIFY(problem);
        QCOMPARE(problem->labelledLayers, (std::vector<std::string>{"a"}));
        // The band keeps the candidates without penalty; the covered one is gone.
        for (int j = 0; j < problem->featureCount[0]; ++j)
            QVERIFY(problem->candidates[problem->featureStart[0] + j]->cost < 1);
        problem.reset();
        auto labels = e.placeLabels(1000, kBox, nullptr, false);
        QCOMPARE(labels.size(), size_t(1));
        QCOMPARE(labels[0]->featureId(), std::string("p"));
        QCOMPARE(labels[0]->layerName(), std::string("a"));
        QVERIFY(!(labels[0]->cornerX(0) >= 500 && labels[0]->cornerY(0) >= 500)); // not in the building
        // A rectangle has corners 0 to 3; any other index, such as 4 here, gives -1 rather than
        // reading past the end.
        QCOMPARE(labels[0]->cornerX(4), -1.0);
        e.clearLayers();
    }

    // No border of the polygon crosses the box, so the part to label is the box itself. The label
    // may stand out of it by up to its own width of 20.
    void polygonCoveringTheBoxIsLabelledInside()
    {
        LabelEngine e;
        Geoms geoms;
        Layer* o = pointLayer(e, "o");
        addFeature(o, geoms, "big", "POLYGON((-500 -500,2000 -500,2000 2000,-500 2000,-500 -500))", 20, 10);
        lbltest::Capture out(std::cout);
        auto labels = e.placeLabels(1000, kBox, nullptr, false);
        QCOMPARE(labels.size(), size_t(1));
        for (int i = 0; i < 4; ++i) {
            QVERIFY(labels[0]->cornerX(i) >= -20 && labels[0]->cornerX(i) <= 1020);
            QVERIFY(labels[0]->cornerY(i) >= -20 && labels[0]->cornerY(i) <= 1020);
        }
        e.clearLayers();
    }

    // A polygon cut by the view border is labelled in the part of it inside the view,
    // whichever way its ring turns.
    void borderPolygonIsLabelledInsideItselfInEitherTurn()
    {
        // The triangle reaches from x = 8 to x = 15 and is cut at x = 10. The first text runs
        // counterclockwise, the second clockwise, over the same three points.
        const double box[4] = {0, 0, 10, 10};
        const char* turns[2] = {"POLYGON((8 2,15 5,8 8,8 2))", "POLYGON((8 2,8 8,15 5,8 2))"};
        double anchors[2][2];
        for (int k = 0; k < 2; ++k) {
            LabelEngine e;
            Geoms geoms;
            addFeature(pointLayer(e, "o"), geoms, "t", turns[k], 0.5, 0.25);
            lbltest::Capture out(std::cout);
            auto labels = e.placeLabels(1000, box, nullptr, false);
            QCOMPARE(labels.size(), size_t(1));
            // Corner 0 may lie a label width of 0.5 to the left of the side at x = 8; the bound of
            // 7.4 adds 0.1 to that.
            anchors[k][0] = labels[0]->cornerX(0);
            anchors[k][1] = labels[0]->cornerY(0);
            // The visible triangle runs from x = 8 to the border; its labels stay about it.
            QVERIFY2(anchors[k][0] > 7.4 && anchors[k][0] < 10, turns[k]);
            e.clearLayers();
        }
        // Both turns must give the same place, compared with the small relative tolerance that
        // QCOMPARE has for doubles.
        QCOMPARE(anchors[1][0], anchors[0][0]);
        QCOMPARE(anchors[1][1], anchors[0][1]);
    }

    // Touching the view at its corner from outside leaves nothing of the line to label.
    void lineGrazingAViewCornerGetsNoLabel()
    {
        LabelEngine e;
        Geoms geoms;
        Layer* l = lineLayer(e, "l");
        // The line follows y = x + 1000 and so meets the box only in its corner (0, 1000), a
        // single point without length.
        addFeature(l, geoms, "g", "LINESTRING(-100 900,100 1100)", 20, 5);
        addFeature(l, geoms, "in", "LINESTRING(-100 500,100 500)", 20, 5); // control: crosses the side
        lbltest::Capture out(std::cout);
        auto labels = e.placeLabels(1000, kBox, nullptr, false);
        QCOMPARE(labels.size(), size_t(1));
        QCOMPARE(labels[0]->featureId(), std::string("in"));
        e.clearLayers();
    }

    // Equally good positions along long lines are kept from the whole line, not only from
    // its start, so crowded parallel lines still find room further along.
    void parallelLongLinesAllGetLabels()
    {
        // The lines lie 5 apart and the labels are 8 high, so labels at the same x on neighbouring
        // lines collide. Along 1000 units there is ample room for three labels of 40, provided the
        // candidates kept for each line are spread out.
        LabelEngine e;
        Geoms geoms;
        Layer* l = lineLayer(e, "l");
        addFeature(l, geoms, "a", "LINESTRING(0 500,1000 500)", 40, 8);
        addFeature(l, geoms, "b", "LINESTRING(0 505,1000 505)", 40, 8);
        addFeature(l, geoms, "c", "LINESTRING(0 510,1000 510)", 40, 8);
        const double box[4] = {-100, -100, 1100, 1100};
        lbltest::Capture out(std::cout);
        auto labels = e.placeLabels(1000, box, nullptr, false);
        QCOMPARE(labels.size(), size_t(3));
        QCOMPARE(lbltest::overlappingPairs(labels, 1e-9), 0);
        e.clearLayers();
    }

    // Features with coordinates the engine cannot use (not finite, or past any map) are left
    // out at registration, a view or scale that is no number places nothing, and the features
    // beside them are labelled as usual.
    void unusableGeometriesAndViewsPlaceNothingOfThem()
    {
        // One unusable number is enough to leave a feature out: a NaN or infinite vertex, a
        // polygon at 1e18, a NaN in a hole of an otherwise sound ring, or an infinite label width.
        // Only "ok" stays among the points.
        LabelEngine e;
        Geoms geoms;
        Layer* lines = lineLayer(e, "l");
        Layer* points = pointLayer(e, "p");
        addFeature(lines, geoms, "nan", "LINESTRING(0 0,NaN 5,10 10)", 20, 5);
        addFeature(lines, geoms, "inf", "LINESTRING(0 0,100 inf)", 20, 5);
        addFeature(points, geoms, "far", "POLYGON((1e18 1e18,1.1e18 1e18,1.1e18 1.1e18,1e18 1.1e18,1e18 1e18))", 20, 5);
        addFeature(points, geoms, "hole", "POLYGON((0 0,900 0,900 900,0 900,0 0),(10 10,20 10,20 NaN,10 10))", 20, 5);
        addFeature(points, geoms, "wide", "POINT(300 300)", qInf(), 5);
        addFeature(points, geoms, "ok", "POINT(500 500)", 20, 5);
        QCOMPARE(lines->features().size(), size_t(0));
        QCOMPARE(points->features().size(), size_t(1));
        lbltest::Capture out(std::cout);
        auto labels = e.placeLabels(1000, kBox, nullptr, false);
        QCOMPARE(labels.size(), size_t(1));
        QCOMPARE(labels[0]->featureId(), std::string("ok"));

        // The boxes fail in different ways: one limit is NaN, the limits lie beyond the range the
        // engine takes, or the lower x is greater than the upper x. Each must give an empty
        // result, like a scale that is NaN or infinite.
        const double nanBox[4] = {0, 0, qQNaN(), 1000};
        const double hugeBox[4] = {-2e18, -2e18, 2e18, 2e18};
        const double turnedBox[4] = {1000, 0, 0, 1000};
        for (const double* box : {nanBox, hugeBox, turnedBox})
            QVERIFY(e.placeLabels(1000, box, nullptr, false).empty());
        QVERIFY(e.placeLabels(qQNaN(), kBox, nullptr, false).empty());
        QVERIFY(e.placeLabels(qInf(), kBox, nullptr, false).empty());
        e.clearLayers();
    }

    // A polygon huge against its label is searched on a bounded grid: placement ends and the
    // label lands inside the polygon.
    void hugePolygonAgainstItsLabelIsLabelledInBoundedTime()
    {
        LabelEngine e;
        Geoms geoms;
        Layer* areas = e.createLayer("a", -1, -1, Horizontal, Meter, 1.0, false, true, true);
        // Cells of the size of the 20 x 10 label would make a grid of 2e10 by 3e10, or 6e20 cells,
        // so the search cannot go in label-sized steps here.
        addFeature(areas, geoms, "big", "POLYGON((0 0,4e11 0,4e11 3e11,0 3e11,0 0))", 20, 10);
        const double box[4] = {-1e11, -1e11, 5e11, 5e11};
        lbltest::Capture out(std::cout);
        auto labels = e.placeLabels(1000, box, nullptr, false);
        QCOMPARE(labels.size(), size_t(1));
        for (int i = 0; i < 4; ++i) {
            QVERIFY(labels[0]->cornerX(i) >= 0 && labels[0]->cornerX(i) <= 4e11);
            QVERIFY(labels[0]->cornerY(i) >= 0 && labels[0]->cornerY(i) <= 3e11);
        }
        e.clearLayers();
    }

    // Slivers one double wide at map positions: every arrangement places in bounded time; a
    // sliver that gets a label gets it at its place.
    void sliversAreLabelledInBoundedTime()
    {
        // The places differ in size and sign because the gap between neighbouring doubles grows
        // with the coordinate: near 1300000 it is about 2.3e-10.
        const struct
        {
            double x, y;
        } at[] = {{3.1e5, 3.1e5}, {1300000, 5500000}, {-2.0e7, 1.9e7}};
        for (const Arrangement arrangement : {AroundPoint, Horizontal, Free, BothSidesOfLine}) {
            LabelEngine e;
            Geoms geoms;
            Layer* layer = e.createLayer("s", -1, -1, arrangement, Meter, 1.0, false, true, true);
            int id = 0;
            for (const auto& p : at) {
                // The narrowest width a double can express at this place. Together with a height
                // of 2.2e-7 it gives a triangle with almost no area, and seventeen digits keep it
                // from collapsing when it is written as text.
                const double x1 = std::nextafter(p.x, qInf());
                const QString wkt = QStringLiteral("POLYGON((%1 %2,%3 %4,%1 %5,%1 %2))")
                                        .arg(p.x, 0, 'g', 17)
                                        .arg(p.y, 0, 'g', 17)
                                        .arg(x1, 0, 'g', 17)
                                        .arg(p.y + 1.1e-7, 0, 'g', 17)
                                        .arg(p.y + 2.2e-7, 0, 'g', 17);
                addFeature(layer, geoms, QByteArray::number(++id).constData(), qPrintable(wkt), 20, 5);
            }
            // The slivers have to be registered, not left out, for the placements below to deal
            // with them.
            QCOMPARE(layer->features().size(), std::size(at));
            for (const auto& p : at) {
                const double box[4] = {p.x - 500, p.y - 500, p.x + 500, p.y + 500};
                lbltest::Capture out(std::cout);
                // An empty result passes; the checks apply only to labels that were placed, which
                // must lie within the box of 500 around the sliver.
                for (const auto& label : e.placeLabels(1000, box, nullptr, false)) {
                    QVERIFY(std::fabs(label->cornerX(0) - p.x) < 500);
                    QVERIFY(std::fabs(label->cornerY(0) - p.y) < 500);
                }
            }
            e.clearLayers();
        }
    }

    // 96 pixels at 96 dpi are one inch, or 0.0254 m, which at 1:1000 covers 25.4 map units. The
    // width is measured from corner 0 to corner 1, so it would hold for a turned label too.
    void labelSizesInPixelsFollowDpiAndScale()
    {
        LabelEngine e;
        e.setScreenDpi(96);
        Geoms geoms;
        Layer* a = e.createLayer("a_P", -1, -1, AroundPoint, Pixel, 1, false, true, true);
        addFeature(a, geoms, "1", "POINT(500 500)", 96, 48); // one inch by half an inch
        lbltest::Capture out(std::cout);
        auto labels = e.placeLabels(1000, kBox, nullptr, false);
        QCOMPARE(labels.size(), size_t(1));
        const double w = std::hypot(labels[0]->cornerX(1) - labels[0]->cornerX(0), labels[0]->cornerY(1) - labels[0]->cornerY(0));
        QVERIFY(std::fabs(w - 25.4) < 1e-9); // 0.0254 m at 1:1000
        e.clearLayers();
    }

    // The features lie far apart, so each gets its label and the expected numbers do not depend on
    // the search. The id "1" occurs in both layers and must be counted once for each.
    void statisticsCountPerLayer()
    {
        LabelEngine e;
        Geoms geoms;
        Layer* a = pointLayer(e, "a");
        Layer* b = pointLayer(e, "b");
        addFeature(a, geoms, "1", "POINT(100 100)", 20, 10);
        addFeature(a, geoms, "2", "POINT(300 300)", 20, 10);
        addFeature(b, geoms, "1", "POINT(600 600)", 20, 10);
        LabelStats stats;
        lbltest::Capture out(std::cout);
        auto labels = e.placeLabels(1000, kBox, &stats, false);
        QCOMPARE(labels.size(), size_t(3));
        QCOMPARE(stats.nbFeatures, 3);
        QCOMPARE(stats.nbLabelled, 3);
        QCOMPARE(stats.layerNames, (std::vector<std::string>{"a", "b"}));
        QCOMPARE(stats.layerFeatures, (std::vector<int>{2, 1}));
        QVERIFY(out.text().find("NbFt : 3") != std::string::npos);
        e.clearLayers();
    }

    // Random scenes: nothing overlaps by GEOS; with displayAll every feature gets a label.
    void randomScenesLeaveNoOverlaps_data()
    {
        // Method 0 runs over four seeds; the other search methods get one seed each, and the last
        // two rows add displayAll after different methods.
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("displayAll");
        for (int s = 1; s <= 4; ++s)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(s))) << s << 0 << false;
        QTest::newRow("best chain") << 5 << 1 << false;
        QTest::newRow("seed chains") << 6 << 3 << false;
        QTest::newRow("display all") << 9 << 0 << true;
        QTest::newRow("display all after seed chains") << 10 << 3 << true;
    }
    void randomScenesLeaveNoOverlaps()
    {
        QFETCH(int, seed);
        QFETCH(int, method);
        QFETCH(bool, displayAll);
        LabelEngine e;
        e.setSearchMethod(method);
        Geoms geoms;
        const int features = addRandomScene(e, geoms, seed, 150, 1000);
        LabelStats stats;
        lbltest::Capture out(std::cout), err(std::cerr);
        auto labels = e.placeLabels(1000, kBox, &stats, displayAll);
        QVERIFY(!labels.empty());
        // With displayAll overlaps are accepted, so only the number of labels is checked, and that
        // the engine has its own search method back afterwards. Otherwise the labels must not
        // overlap, and more than half of the 150 features must have one.
        if (displayAll) {
            QCOMPARE(static_cast<int>(labels.size()), stats.nbFeatures);
            QCOMPARE(e.searchMethod(), method); // restored
        } else {
            QCOMPARE(stats.nbLabelled, static_cast<int>(labels.size()));
            QCOMPARE(lbltest::overlappingPairs(labels, 1e-6), 0);
            QVERIFY(labels.size() > size_t(features) / 2);
        }
        e.clearLayers();
    }

    // A crowded scene gets the same labels to the last bit whatever the number of threads its
    // conflict counting is shared over, also when an engine places them again in the memory
    // of its last placement.
    void placementIsTheSameForAnyThreadCount()
    {
        // Holds the labels of the first pass with one thread; the other five placements are
        // compared with them.
        std::vector<std::string> first;
        for (const int threads : {1, 2, 4}) {
            LabelEngine e;
            e.setThreadCount(threads);
            QCOMPARE(e.threadCount(), threads);
            Geoms geoms;
            addRandomScene(e, geoms, 21, 900, 250);
            lbltest::Capture out(std::cout), err(std::cerr);
            // The second pass runs on the same engine, whose working memory then holds what the
            // first one left behind.
            for (int pass = 0; pass < 2; ++pass) {
                const auto labels = e.placeLabels(1000, kBox, nullptr, false);
                QCOMPARE(lbltest::overlappingPairs(labels, 1e-6), 0);
                std::vector<std::string> placed;
                for (const auto& l : labels) {
                    char corners[160];
                    std::snprintf(corners, sizeof corners, " %a %a %a %a", l->cornerX(0), l->cornerY(0), l->cornerX(2),
                                  l->cornerY(2));
                    placed.push_back(l->layerName() + "/" + l->featureId() + corners);
                }
                if (first.empty()) {
                    // A scene with few labels would say little about the order of the counting, so
                    // more than 60 are required.
                    QVERIFY2(placed.size() > 60, qPrintable(QString::number(placed.size())));
                    first = placed;
                }
                QCOMPARE(placed, first);
            }
            e.clearLayers();
        }
    }

    // The placed set is that of the plain rule on the same candidates: overlap counts from a
    // search of the candidate index built one candidate at a time, the reduction, the
    // fewest-overlaps-first greedy start (equal counts by candidate number) and the chain
    // search. Sparse and crowded scenes, with points, lines and areas, and the search methods
    // the map and displayAll use. The plain index is also built backwards: the order an index
    // holds the candidates in must not change the counts.
    void placementIsThatOfThePlainRule_data()
    {
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("extent");
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("backwards");
        // The same 3000 features or fewer are spread over 1000, 500 or 250 units to vary the
        // crowding. The rows with a backward index repeat the seed, count, extent and method of
        // the row they are paired with.
        QTest::newRow("sparse") << 3 << 600 << 1000.0 << 0 << false;
        QTest::newRow("crowded") << 7 << 3000 << 1000.0 << 0 << false;
        QTest::newRow("crowded, index built backwards") << 7 << 3000 << 1000.0 << 0 << true;
        QTest::newRow("packed") << 13 << 3000 << 250.0 << 0 << false;
        QTest::newRow("crowded, single moves") << 8 << 1500 << 500.0 << 2 << false;
        QTest::newRow("crowded, single moves, index built backwards") << 8 << 1500 << 500.0 << 2 << true;
    }
    void placementIsThatOfThePlainRule()
    {
        QFETCH(int, seed);
        QFETCH(int, count);
        QFETCH(double, extent);
        QFETCH(int, method);
        QFETCH(bool, backwards);
        LabelEngine e;
        e.setSearchMethod(method);
        Geoms geoms;
        addRandomScene(e, geoms, seed, count, extent);
        lbltest::Capture out(std::cout), err(std::cerr);
        std::vector<std::string> names;
        std::vector<double> priorities;
        for (const auto& layer : e.layerList()) {
            names.push_back(layer->name());
            priorities.push_back(layer->priority());
        }
        // This problem is already reduced: its featureCount holds what is left for each feature,
        // while featureStart and allCandidates still describe the full set.
        auto made = e.buildProblem(names, priorities, kBox, 1000);
        QVERIFY(made);

        // The same candidates, counted and reduced the plain way.
        auto plain = std::make_unique<LabelProblem>(&e, kBox, 1000.0);
        plain->nbFeatures = made->nbFeatures;
        plain->inactiveCost = made->inactiveCost;
        plain->featureStart = made->featureStart;
        // Restores the counts from before the reduction as the distance between neighbouring
        // starts, the last feature running up to allCandidates. With starts 0, 8, 22 and 30
        // candidates the counts are 8, 14 and 8.
        for (int f = 0; f < made->nbFeatures; ++f)
            plain->featureCount.push_back((f + 1 < made->nbFeatures ? made->featureStart[f + 1] : made->allCandidates)
                                          - made->featureStart[f]);
        for (const auto& lp : made->candidates) {
            auto copy = std::make_unique<LabelPosition>(*lp);
            // The copy brings along the count made by the engine; it has to start at 0 because the
            // search below adds to it.
            copy->nbOverlap = 0;
            plain->candidates.push_back(std::move(copy));
        }
        RTree<LabelPosition*> all;
        for (std::size_t k = 0; k < plain->candidates.size(); ++k)
            plain->candidates[backwards ? plain->candidates.size() - 1 - k : k]->insertIntoIndex(&all);
        plain->allCandidates = plain->nbCandidates = made->allCandidates;
        for (auto& lp : plain->candidates) {
            double mn[2], mx[2];
            lp->boundingBox(mn, mx);
            LabelPosition* self = lp.get();
            // The index returns candidates whose boxes meet, the candidate itself among them. Each
            // real conflict adds 1, as the condition turns into 0 or 1.
            all.search(mn, mx, [&](LabelPosition* o) {
                self->nbOverlap += o != self && self->conflictsWith(*o);
                return true;
            });
        }
        // Comes after the counting, since the overlap counts must be complete for the full set
        // before it is reduced. From here on the two problems should be the same.
        plain->pruneCandidates();
        QCOMPARE(plain->featureCount, made->featureCount);
        QCOMPARE(plain->nbCandidates, made->nbCandidates);

        // Both problems are solved by the same code, so a difference in the solutions can only
        // come from the candidates, their counts or their reduction.
        for (LabelProblem* p : {made.get(), plain.get()}) {
            if (method == 0)
                p->ejectionChainSearch();
            else
                p->subproblemSearch();
        }
        QVERIFY2(std::count_if(plain->solution.begin(), plain->solution.end(), [](int c) { return c != -1; }) > 150,
                 "too few labels to tell");
        QCOMPARE(made->solution, plain->solution);
        // The whole way through placeLabels must end in the same labels as the problem put
        // together by hand, down to the last bit of the corners.
        const auto labels = e.placeLabels(1000, kBox, nullptr, false);
        QCOMPARE(labelKeys(labels), labelKeys(plain->solutionLabels(false)));
        QCOMPARE(lbltest::overlappingPairs(labels, 1e-6), 0);
        e.clearLayers();
    }

    // A pass places the features registered or kept in it; the others stay registered
    // until told to go, and an id that went may be registered again.
    void passesPlaceWhatTheyRegisteredOrKept()
    {
        // Without a pass the features registered so far all take part: two points and the two
        // parts of "m" make four labels.
        LabelEngine e;
        Geoms geoms;
        Layer* l = pointLayer(e, "n_P");
        addFeature(l, geoms, "1", "POINT(100 100)", 20, 10);
        addFeature(l, geoms, "2", "POINT(600 600)", 20, 10);
        addFeature(l, geoms, "m", "MULTIPOINT((300 300),(800 200))", 20, 10);
        lbltest::Capture out(std::cout);
        QCOMPARE(e.placeLabels(1000, kBox, nullptr, false).size(), size_t(4));

        // From here only what is kept or registered again counts. keepFeature takes the label size
        // anew and returns false for an unknown id or a size that is not a number, so "2" is not
        // kept by the failed call.
        e.beginPass();
        QVERIFY(l->keepFeature("1", 30, 10));
        QVERIFY(l->keepFeature("m", 20, 10));
        QVERIFY(!l->keepFeature("3", 30, 10));
        QVERIFY(!l->keepFeature("2", std::nan(""), 10));
        auto labels = e.placeLabels(1000, kBox, nullptr, false);
        std::vector<std::string> ids;
        for (const auto& label : labels)
            ids.push_back(label->featureId());
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, (std::vector<std::string>{"1", "m", "m"}));
        for (const auto& label : labels)
            if (label->featureId() == "1") // the size it was kept with, in map units at 1:1000
                QVERIFY(std::fabs(label->cornerX(1) - label->cornerX(0) - 30) < 1e-9);

        // Only "2" was neither kept nor registered in this pass. The three features left are "1"
        // and the two parts of "m", which share one id.
        QCOMPARE(l->removeStaleFeatures(), 1);
        QCOMPARE(l->features().size(), size_t(3));
        QVERIFY(!l->keepFeature("2", 20, 10));
        addFeature(l, geoms, "2", "POINT(600 600)", 20, 10); // gone, so not a duplicate
        // One call takes away both parts under the id, so a second call finds nothing.
        QVERIFY(l->removeFeature("m"));
        QVERIFY(!l->removeFeature("m"));
        QCOMPARE(l->features().size(), size_t(2));
        // Removals move features about in the list, and the slot of a feature must still lie
        // within it afterwards.
        QCOMPARE(l->featureById("1")->slot < l->features().size(), true);
        labels = e.placeLabels(1000, kBox, nullptr, false);
        ids.clear();
        for (const auto& label : labels)
            ids.push_back(label->featureId());
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, (std::vector<std::string>{"1", "2"}));

        // A layer can go by name, with the features it held.
        QVERIFY(e.removeLayer("n_P"));
        QVERIFY(!e.removeLayer("n_P"));
        QVERIFY(e.layerList().empty());
    }

    // The index takes features when it is next searched: features that go before that, and
    // after it, are gone from it, and all held are in it, whether a few entered one by one
    // or many were packed with those it held.
    void theIndexHoldsExactlyTheFeaturesHeld()
    {
        LabelEngine e;
        Layer* l = pointLayer(e, "n_P");
        Geoms geoms;
        // The numbers from and up to, but not including, to serve as ids. The multipliers 7 and 13
        // scatter the points over the layer.
        const auto add = [&](int from, int to) {
            for (int i = from; i < to; ++i)
                addFeature(l, geoms, std::to_string(i).c_str(),
                           qPrintable(QStringLiteral("POINT(%1 %2)").arg(i * 7 % 1000).arg(i * 13 % 1000)), 20, 10);
        };
        const auto check = [&](const char* when) {
            // The layer's mutex is held while its list and index are read. Multisets are compared,
            // so a feature that entered the index twice would show as well as one that is missing.
            // The search is also what makes the index take in waiting features.
            std::lock_guard<std::mutex> lock(l->mutex());
            std::multiset<const Feature*> found, held;
            for (const auto& f : l->features())
                held.insert(f.get());
            const double mn[2] = {-1, -1}, mx[2] = {2000, 2000};
            l->featureIndex().Search(mn, mx, [&](Feature* f) {
                found.insert(f);
                return true;
            });
            QVERIFY2(found == held, when);
        };
        add(0, 12);
        for (const char* id : {"3", "11", "0"}) // before the index took them
            QVERIFY(l->removeFeature(id));
        check("after removals before the first search");
        add(12, 14); // a few: inserted one by one
        // "5" entered the index at the check before, while "13" was added just now and still
        // waits; both ways of leaving must work.
        QVERIFY(l->removeFeature("5"));
        QVERIFY(l->removeFeature("13"));
        check("after one indexed and one waiting feature went");
        add(14, 100); // many: packed with those held
        for (const char* id : {"1", "20", "99"})
            QVERIFY(l->removeFeature(id));
        check("after a packing");
        QVERIFY(l->removeFeature("2"));
        check("after a removal from the packed index");
        // Three, two, three and one features were removed, nine in total, which leaves 91.
        QCOMPARE(l->features().size(), size_t(100 - 9));
    }

    // The same features registered in a pass get the same labels however many features
    // came and went before: the problem follows the pass's registration order, not the
    // order an index worn by earlier passes returns them in.
    void labelsDoNotDependOnEarlierPasses()
    {
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> pos(0, 300);
        std::vector<std::string> wkts, extra;
        for (int i = 0; i < 400; ++i)
            wkts.push_back(QStringLiteral("POINT(%1 %2)").arg(pos(rng)).arg(pos(rng)).toStdString());
        for (int i = 0; i < 300; ++i)
            extra.push_back(QStringLiteral("POINT(%1 %2)").arg(pos(rng)).arg(pos(rng)).toStdString());
        lbltest::Capture out(std::cout), err(std::cerr);

        LabelEngine fresh;
        Geoms freshGeoms;
        Layer* f = pointLayer(fresh, "n_P");
        for (std::size_t i = 0; i < wkts.size(); ++i)
            addFeature(f, freshGeoms, std::to_string(i).c_str(), wkts[i].c_str(), 40, 12);
        // The reference comes from an engine that has seen nothing but these points, registered in
        // the order 0 to 399.
        const std::vector<std::string> expected = labelKeys(fresh.placeLabels(1000, kBox, nullptr, false));
        // Fewer than 300 labels for 400 points shows that they compete for room, so a different
        // order of the features could change the outcome.
        QVERIFY2(expected.size() > 40 && expected.size() < 300, qPrintable(QString::number(expected.size())));

        LabelEngine worn;
        Geoms wornGeoms;
        Layer* w = pointLayer(worn, "n_P");
        // The extra features first and in between, then the view's in reverse.
        for (std::size_t i = 0; i < extra.size(); ++i)
            addFeature(w, wornGeoms, ("x" + std::to_string(i)).c_str(), extra[i].c_str(), 40, 12);
        for (std::size_t i = wkts.size(); i-- > 0;)
            addFeature(w, wornGeoms, std::to_string(i).c_str(), wkts[i].c_str(), 40, 12);
        // This placement makes the index take in all 700 features before the extra ones leave it.
        worn.placeLabels(1000, kBox, nullptr, false);
        worn.beginPass();
        // Keeping the points in ascending order sets the order of this pass, although they were
        // registered in descending order.
        for (std::size_t i = 0; i < wkts.size(); ++i)
            QVERIFY(w->keepFeature(std::to_string(i).c_str(), 40, 12));
        QCOMPARE(w->removeStaleFeatures(), static_cast<int>(extra.size()));
        QCOMPARE(labelKeys(worn.placeLabels(1000, kBox, nullptr, false)), expected);
        fresh.clearLayers();
        worn.clearLayers();
    }

    // A pass that keeps the same features in the same order, in the same view, gets the
    // labels of the pass before without solving again (the problem's size line is written
    // once); any change of what the placement depends on places afresh.
    void unchangedPassReusesItsPlacement_data()
    {
        // Each row changes one thing between two passes. Only "none" may reuse the stored
        // placement.
        QTest::addColumn<QString>("change");
        QTest::newRow("none") << "none";
        QTest::newRow("label size") << "size";
        QTest::newRow("features left out") << "leftOut";
        QTest::newRow("registration order") << "order";
        QTest::newRow("new feature") << "new";
        QTest::newRow("box") << "box";
        QTest::newRow("taken box") << "taken";
        QTest::newRow("layer removed") << "layer";
    }

    void unchangedPassReusesItsPlacement()
    {
        QFETCH(QString, change);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> pos(0, 300);
        LabelEngine e;
        e.setReuseUnchangedPlacement(true);
        Geoms geoms;
        Layer* l = pointLayer(e, "n_P");
        Layer* other = pointLayer(e, "o_P");
        constexpr int kCount = 200;
        // The first pass registers everything anew; its labels are what an unchanged second pass
        // has to return.
        e.beginPass();
        for (int i = 0; i < kCount; ++i)
            addFeature(l, geoms, std::to_string(i).c_str(),
                       QStringLiteral("POINT(%1 %2)").arg(pos(rng)).arg(pos(rng)).toStdString().c_str(), 40, 12);
        addFeature(other, geoms, "far", "POINT(800 800)", 40, 12);
        lbltest::Capture out(std::cout), err(std::cerr);
        const auto firstLabels = e.placeLabels(1000, kBox, nullptr, false);
        const std::vector<std::string> first = labelKeys(firstLabels);

        e.beginPass();
        std::vector<int> kept;
        // "leftOut" keeps only the even numbers, "order" keeps the same features from last to
        // first, and "size" widens the label of feature 0 from 40 to 80.
        for (int i = 0; i < kCount; ++i)
            if (change != "leftOut" || i % 2 == 0)
                kept.push_back(i);
        if (change == "order")
            std::reverse(kept.begin(), kept.end());
        for (int i : kept)
            QVERIFY(l->keepFeature(std::to_string(i).c_str(), change == "size" && i == 0 ? 80 : 40, 12));
        // The layer case drops "o_P" with its one feature instead of keeping that feature.
        if (change != "layer")
            QVERIFY(other->keepFeature("far", 40, 12));
        else
            QVERIFY(e.removeLayer("o_P"));
        if (change == "new")
            addFeature(l, geoms, "new", "POINT(600 600)", 40, 12);
        // A copy, so the "box" row can cut the view at x = 150, through the middle of the points.
        double box[4] = {kBox[0], kBox[1], kBox[2], kBox[3]};
        if (change == "box")
            box[2] = 150;
        if (change == "taken") {
            // Blocks the exact place of the first label as lower left corner, width, height and
            // angle 0, so that label at least has to give way. The sizes are read from the
            // corners, which works because labels around points are upright.
            const PlacedLabel& taken = *firstLabels.front();
            e.setTakenBoxes({{taken.cornerX(0), taken.cornerY(0), taken.cornerX(1) - taken.cornerX(0),
                              taken.cornerY(3) - taken.cornerY(0), 0}});
        }
        const std::vector<std::string> again = labelKeys(e.placeLabels(1000, box, nullptr, false));
        // The reference: the same pass placed from scratch.
        e.setReuseUnchangedPlacement(true);
        // Switching the setting on again drops the stored placement, so this run solves the same
        // pass from the start. The counts below confirm it: even the unchanged row shows two
        // solutions.
        const std::vector<std::string> fresh = labelKeys(e.placeLabels(1000, box, nullptr, false));
        QCOMPARE(again, fresh);
        const std::string text = out.text();
        int solved = 0;
        // A solved problem writes one line with "NbFt", so the number of hits is the number of
        // times the engine solved one.
        for (std::size_t at = text.find("NbFt"); at != std::string::npos; at = text.find("NbFt", at + 1))
            ++solved;
        if (change == "none") {
            QCOMPARE(again, first);
            QCOMPARE(solved, 2); // the first placement and the reference
        } else {
            // Each change has to alter the labels; otherwise a placement reused by mistake would
            // go unnoticed.
            QVERIFY(fresh != first);
            QCOMPARE(solved, 3);
        }
        e.clearLayers();
    }

    // A hundred short lines stacked on one another (cables along one route) crowd the spot
    // under their two labels; a point just beyond has its candidates in the problem like
    // every other and gets room for its label beside theirs.
    void stackedLinesLeaveRoomBesideTheirLabels()
    {
        // The lines are 10 long under labels of 40, so these overhang by 15 at each end: 85 to
        // 125. The point at 126 can take a label to its right without touching them.
        LabelEngine e;
        Geoms geoms;
        Layer* lines = lineLayer(e, "l_L");
        Layer* points = pointLayer(e, "n_P");
        // Labels 40 x 10 at 1:1000 (cells of 5): the lines' labels span x 85 to 125.
        for (int i = 0; i < 100; ++i)
            addFeature(lines, geoms, std::to_string(i).c_str(), "LINESTRING(100 500,110 500)", 40, 10);
        addFeature(points, geoms, "beside", "POINT(126 500)", 40, 10);
        lbltest::Capture out(std::cout), err(std::cerr);
        auto problem = e.buildProblem({"l_L", "n_P"}, {1.0, 1.0}, kBox, 1000);
        QVERIFY(problem);
        // The candidates are checked apart from the labels, to tell a point missing from the
        // problem from one that lost its place in the search.
        QVERIFY(std::any_of(problem->candidates.begin(), problem->candidates.end(),
                            [](const auto& lp) { return lp->feature->uid == "beside"; }));
        LabelStats stats;
        const auto labels = e.placeLabels(1000, kBox, &stats, false);
        QCOMPARE(lbltest::overlappingPairs(labels, 1e-6), 0);
        // The hundred lines have only two places between them, so 98 of them stay without a label.
        // The point's label comes last, as its layer was created last.
        QCOMPARE(labels.size(), size_t(3)); // above and below the lines, and beside
        QCOMPARE(labels.back()->featureId(), std::string("beside"));
        QCOMPARE(stats.nbLabelled, 3);
        QCOMPARE(stats.layerNames, (std::vector<std::string>{"l_L", "n_P"}));
        QCOMPARE(stats.layerFeatures[1], 1);
        QCOMPARE(stats.layerLabelled, (std::vector<int>{2, 1}));
        e.clearLayers();
    }

    // The dearest feature to leave unlabelled keeps its label, registered after a crowd on
    // its spot.
    void dearestFeatureGetsRoomFirst()
    {
        // The key layer has 0.2 where the crowd has 1.0, and the smaller number makes a feature
        // dearer to leave out. All 151 points share one spot and therefore the same candidate
        // places, so the key label, registered last, needs that weight to get one.
        LabelEngine e;
        Geoms geoms;
        Layer* crowd = pointLayer(e, "crowd_P");
        Layer* key = e.createLayer("key_P", -1, -1, AroundPoint, Meter, 0.2, false, true, true);
        for (int i = 0; i < 150; ++i)
            addFeature(crowd, geoms, std::to_string(i).c_str(), "POINT(500 500)", 40, 10);
        addFeature(key, geoms, "k", "POINT(500 500)", 40, 10);
        lbltest::Capture out(std::cout), err(std::cerr);
        const auto labels = e.placeLabels(1000, kBox, nullptr, false);
        QCOMPARE(lbltest::overlappingPairs(labels, 1e-6), 0);
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](const auto& lb) { return lb->layerName() == "key_P"; }));
        e.clearLayers();
    }

    // A crowded view: no label overlaps another, and every feature left without a label has
    // no candidate that would fit beside the labels placed.
    void crowdedViewIsLabelledWhereverALabelFits()
    {
        LabelEngine e;
        Geoms geoms;
        addRandomScene(e, geoms, 13, 3000, 250);
        lbltest::Capture out(std::cout), err(std::cerr);
        LabelStats stats;
        const auto labels = e.placeLabels(1000, kBox, &stats, false);
        QCOMPARE(lbltest::overlappingPairs(labels, 1e-6), 0);
        QCOMPARE(stats.nbLabelled, static_cast<int>(labels.size()));

        std::vector<std::string> names;
        std::vector<double> priorities;
        for (const auto& layer : e.layerList()) {
            names.push_back(layer->name());
            priorities.push_back(layer->priority());
        }
        // Built again from the same features only to list the candidates; this problem is not
        // solved.
        auto every = e.buildProblem(names, priorities, kBox, 1000);
        QVERIFY(every);
        std::set<std::string> placed;
        std::vector<std::array<double, 4>> boxes;
        for (const auto& l : labels) {
            placed.insert(l->layerName() + "/" + l->featureId());
            // Upright bounds of each label, as a turned label has its extremes at any of the four
            // corners.
            boxes.push_back({std::min({l->cornerX(0), l->cornerX(1), l->cornerX(2), l->cornerX(3)}),
                             std::min({l->cornerY(0), l->cornerY(1), l->cornerY(2), l->cornerY(3)}),
                             std::max({l->cornerX(0), l->cornerX(1), l->cornerX(2), l->cornerX(3)}),
                             std::max({l->cornerY(0), l->cornerY(1), l->cornerY(2), l->cornerY(3)})});
        }
        int unlabelled = 0;
        // Looks at each candidate of the features without a label. The counter therefore counts
        // candidates, not features, and its final check makes sure that there were some to look
        // at.
        for (const auto& lp : every->candidates) {
            if (placed.count(lp->feature->layer->name() + "/" + lp->feature->uid))
                continue;
            ++unlabelled;
            double mn[2], mx[2];
            lp->boundingBox(mn, mx);
            bool blocked = false;
            // The four comparisons of bounds come first because they are cheap and rule out most
            // pairs before overlaps builds polygons in GEOS. Bounds that only touch are no
            // overlap.
            for (std::size_t k = 0; k < labels.size() && !blocked; ++k)
                blocked = boxes[k][0] < mx[0] && mn[0] < boxes[k][2] && boxes[k][1] < mx[1] && mn[1] < boxes[k][3]
                    && overlaps(*labels[k], *lp);
            QVERIFY2(blocked, qPrintable(QString::fromStdString("room for " + lp->feature->uid)));
        }
        QVERIFY(unlabelled > 0);
        e.clearLayers();
    }

    // The engine's copy of a map geometry is what writing its two-dimensional WKB and reading
    // that back gives, for every type, with holes, nested collections, empty parts, a third
    // dimension and coordinates down to the last bit.
    void vykLabelGeomIsWhatWkbGives_data()
    {
        // The text serves as the row name too. The coordinates include the largest finite double
        // and the smallest one above zero, which a detour through rounded text would spoil.
        QTest::addColumn<QString>("wkt");
        for (const char* wkt :
             {"POINT (1 2)", "POINT Z (1300000.0000000002 5500000.00000011 7)", "POINT EMPTY",
              "LINESTRING (0 0, 1e-300 3, 1.7976931348623157e308 -4.9e-324)", "LINESTRING Z (0 0 1, 5 5 2)",
              "LINEARRING (0 0, 1 0, 1 1, 0 0)", "LINESTRING EMPTY",
              "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 4, 4 4, 4 2, 2 2), (6 6, 6 8, 8 8, 6 6))",
              "POLYGON EMPTY", "MULTIPOINT ((1 1), (2 2))", "MULTIPOINT ((1 1), EMPTY)",
              "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3, 4 2))", "MULTILINESTRING EMPTY",
              "MULTIPOLYGON (((0 0, 10 0, 10 10, 0 0)), ((20 20, 30 20, 30 30, 20 20), (22 21, 28 21, 28 27, 22 21)))",
              "GEOMETRYCOLLECTION (POINT (1 1), LINESTRING (0 0, 2 2), GEOMETRYCOLLECTION (POINT (3 3)))",
              "GEOMETRYCOLLECTION (POINT (1 1), POINT EMPTY)", "GEOMETRYCOLLECTION EMPTY"})
            QTest::newRow(wkt) << QString::fromLatin1(wkt);
    }

    void vykLabelGeomIsWhatWkbGives()
    {
        QFETCH(QString, wkt);
        LabelEngine e; // sets up the plain interface
        geos::io::WKTReader reader;
        const auto g = reader.read(wkt.toStdString());
        std::ostringstream bytes;
        // Two output dimensions, the machine's byte order and no SRID: the third dimension is lost
        // here, so the copy must come without one as well.
        geos::io::WKBWriter(2, getMachineByteOrder(), false).write(*g, bytes);
        const std::string wkb = bytes.str();
        GEOSWKBReader* wkbReader = GEOSWKBReader_create();
        GEOSGeometry* expected
            = GEOSWKBReader_read(wkbReader, reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size());
        GEOSWKBReader_destroy(wkbReader);
        QVERIFY(expected);
        // Compared as WKB of up to three dimensions: every bit of every coordinate.
        GEOSWKBWriter* writer = GEOSWKBWriter_create();
        GEOSWKBWriter_setOutputDimension(writer, 3);
        // The writer allows three dimensions, so a z value left in the copy would change the text.
        // The buffer belongs to GEOS and is freed after its bytes have been turned into hex.
        const auto text = [writer](const GEOSGeometry* geometry) {
            std::size_t size = 0;
            unsigned char* written = GEOSWKBWriter_write(writer, geometry, &size);
            const QByteArray out = QByteArray(reinterpret_cast<const char*>(written), int(size)).toHex();
            GEOSFree(written);
            return out;
        };
        GeosWkbConverter converter;
        {
            // The inner block ends the copy's life while the GEOS objects around it still exist;
            // the handle is released before that, as a copy still in use when destroyed writes a
            // message.
            VykLabelGeom copy(converter, *g);
            const GEOSGeometry* handle = copy.acquireGeometry();
            QVERIFY(handle);
            QCOMPARE(text(handle), text(expected));
            QCOMPARE(GEOSGeomTypeId(handle), GEOSGeomTypeId(expected));
            QCOMPARE(GEOSHasZ(handle), GEOSHasZ(expected));
            copy.releaseGeometry(handle);
        }
        GEOSWKBWriter_destroy(writer);
        GEOSGeom_destroy(expected);
    }

    // The balanced uses, by hand and through insertFeature, bring the count back to 0. An object
    // that goes with nothing outstanding is silent, while one with an acquisition left over
    // reports how many there were.
    void vykLabelGeomRoundTripsThroughWkb()
    {
        LabelEngine e;
        GeosWkbConverter converter;
        geos::io::WKTReader reader;
        auto mp = reader.read("MULTIPOLYGON(((0 0,10 0,10 10,0 10,0 0),(2 2,2 4,4 4,4 2,2 2)),((20 20,30 20,30 30,20 20)))");
        {
            VykLabelGeom geom(converter, *mp);
            const GEOSGeometry* g = geom.acquireGeometry();
            QVERIFY(g);
            QCOMPARE(GEOSGetNumGeometries(g), 2);
            QCOMPARE(GEOSGetNumInteriorRings(GEOSGetGeometryN(g, 0)), 1);
            QCOMPARE(GEOSGetNumInteriorRings(GEOSGetGeometryN(g, 1)), 0);
            geom.releaseGeometry(g);

            Layer* l = pointLayer(e, "x_O");
            l->insertFeature("5", &geom, 10, 5);
            QCOMPARE(geom.useCount(), 0);
            // The multipolygon becomes one feature for each of its two parts. They refer to geom,
            // so the layers are cleared before the block ends.
            QCOMPARE(l->features().size(), size_t(2));
            e.clearLayers();
            lbltest::Capture out(std::cout);
            {
                VykLabelGeom other(converter, *mp);
            }
            QCOMPARE(QString::fromStdString(out.text()), QString());
        }
        lbltest::Capture out(std::cout);
        {
            VykLabelGeom leaked(converter, *mp);
            leaked.acquireGeometry();
        }
        QCOMPARE(QString::fromStdString(out.text()), QString("nb should be 0, not 1\n"));
    }
};

KV_TEST_GUILESS_MAIN(TestEngine)
#include "tst_lbl_engine.moc"
