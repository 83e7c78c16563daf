/*
 * Tests polygon splitting, interior points, hulls, unit conversion and segment maths with Qt Test.
 * Qt runs the private slots as tests and feeds a slot from the table built by the slot of the same
 * name ending in _data, once per row. Shapes are mostly written as WKT, parsed by GEOS, passed
 * through splitGeometry and compared as text or numbers. The tests share one LabelEngine, made
 * before the first and deleted after the last, because they call GEOS directly and need it
 * initialised throughout.
 */
#include "lbl/geomfunctions.h"
#include "kvtestmain.h"
#include "lbl/labelengine.h"
#include "labelexceptions.h"
#include "lbltesthelpers.h"
#include "lbl/pointset.h"

#include <QtTest>

#include <cmath>

using namespace lbl;

namespace {

// Writes vertices as "x y" joined by semicolons, the form of the tables' firstPart column. The
// loop runs over x, so y must be at least as long.
QString coords(const std::vector<double>& x, const std::vector<double>& y)
{
    QStringList parts;
    for (size_t i = 0; i < x.size(); ++i)
        parts << QStringLiteral("%1 %2").arg(x[i]).arg(y[i]);
    return parts.join(QLatin1Char(';'));
}

// Builds a PointSet from the first part only and returns null when splitGeometry drops the shape.
// With a holes vector given, ownership of the hole rings moves to the caller; with null they are
// destroyed along with the parts.
std::unique_ptr<PointSet> polygonFromWkt(const char* wkt, std::vector<std::unique_ptr<PointSet>>* holes)
{
    GEOSGeometry* g = GEOSGeomFromWKT(wkt);
    auto parts = splitGeometry(g, "t");
    std::unique_ptr<PointSet> ps;
    if (!parts.empty()) {
        GeometryPart& p = *parts[0];
        ps = std::make_unique<PointSet>(p.nbPoints, p.x.data(), p.y.data());
        if (holes)
            for (auto& h : p.holes)
                holes->push_back(std::move(h));
    }
    GEOSGeom_destroy(g);
    return ps;
}

} // namespace

class TestGeometry : public QObject
{
    Q_OBJECT
    LabelEngine* m_engine = nullptr; // keeps GEOS initialised

private slots:
    void initTestCase() { m_engine = new LabelEngine; }
    void cleanupTestCase() { delete m_engine; }

    // An empty message means the printed output is not checked, not that nothing is printed. With
    // 0 parts, firstPart is not compared either.
    void splitGeometryReadsAndDropsShapes_data()
    {
        QTest::addColumn<QString>("wkt");
        QTest::addColumn<int>("parts");
        QTest::addColumn<QString>("firstPart");
        QTest::addColumn<QString>("message");
        // The ring's closing vertex is expected to go: five WKT vertices give four.
        QTest::newRow("closed square is ccw") << "POLYGON((0 0,10 0,10 10,0 10,0 0))" << 1
                                              << "0 0;10 0;10 10;0 10" << "";
        // Without its closing vertex the ring is 0 0;0 10;10 10;10 0, and reading that backwards
        // gives the expected text.
        QTest::newRow("clockwise square reversed") << "POLYGON((0 0,0 10,10 10,10 0,0 0))" << 1
                                                   << "10 0;10 10;0 10;0 0" << "";
        QTest::newRow("clockwise triangle reversed") << "POLYGON((0 0,0 10,10 0,0 0))" << 1 << "10 0;0 10;0 0" << "";
        QTest::newRow("ccw triangle kept") << "POLYGON((8 2,15 5,8 8,8 2))" << 1 << "8 2;15 5;8 8" << "";
        QTest::newRow("multipolygon in order")
            << "MULTIPOLYGON(((0 0,1 0,1 1,0 1,0 0)),((5 5,6 5,6 6,5 6,5 5)))" << 2 << "0 0;1 0;1 1;0 1" << "";
        // Leaving out the repeated 10 0 and the closing vertex, two distinct points remain, which
        // is below the three a polygon needs.
        QTest::newRow("two real points dropped") << "POLYGON((0 0,10 0,10 0,0 0))" << 0 << ""
                                                 << "Geometry t is invalid (less than 3 real points)";
        // The two diagonals cross at 5 5, and the two lobes run in opposite directions, so their
        // signed areas cancel to zero.
        QTest::newRow("bow tie dropped") << "POLYGON((0 0,10 10,10 0,0 10,0 0))" << 0 << "" << "";
        // Here the ring passes through 5 5 twice but does not cross itself, and both lobes run
        // counter-clockwise, so the order stays.
        QTest::newRow("self touching ring kept") << "POLYGON((0 0,10 0,5 5,10 10,0 10,5 5,0 0))" << 1
                                                 << "0 0;10 0;5 5;10 10;0 10;5 5" << "";
        // Four distinct vertices pass the three point minimum, but on one line they have no
        // direction to turn in, so the ring fails at the later ordering step.
        QTest::newRow("collinear ring dropped") << "POLYGON((0 0,5 0,10 0,15 0,0 0))" << 0 << ""
                                                << "Unable to reorder the polygon ...";
        QTest::newRow("point") << "POINT(3 4)" << 1 << "3 4" << "";
        QTest::newRow("line back to start loses last vertex") << "LINESTRING(0 0,10 0,0 0)" << 1 << "0 0;10 0" << "";
        QTest::newRow("multipoint flattened") << "MULTIPOINT((1 1),(2 2))" << 2 << "1 1" << "";
    }
    void splitGeometryReadsAndDropsShapes()
    {
        QFETCH(QString, wkt);
        QFETCH(int, parts);
        QFETCH(QString, firstPart);
        QFETCH(QString, message);
        GEOSGeometry* g = GEOSGeomFromWKT(wkt.toUtf8().constData());
        QVERIFY(g);
        // The capture has to exist before the call, or the message would go to the real output and
        // out would miss it.
        lbltest::Capture out(std::cout);
        auto result = splitGeometry(g, "t");
        // The parts are read after the geometry is gone, so they must hold coordinates of their
        // own.
        GEOSGeom_destroy(g);
        QCOMPARE(static_cast<int>(result.size()), parts);
        if (parts > 0)
            QCOMPARE(coords(result[0]->x, result[0]->y), firstPart);
        if (!message.isEmpty())
            QVERIFY2(QString::fromStdString(out.text()).contains(message), out.text().c_str());
    }

    void splitGeometryRejectsUnknownKinds_data()
    {
        QTest::addColumn<QString>("wkt");
        QTest::newRow("collection") << "GEOMETRYCOLLECTION(POINT(1 1),LINESTRING(0 0,1 1))";
        QTest::newRow("linear ring") << "LINEARRING(0 0,1 0,1 1,0 0)";
    }
    void splitGeometryRejectsUnknownKinds()
    {
        QFETCH(QString, wkt);
        GEOSGeometry* g = GEOSGeomFromWKT(wkt.toUtf8().constData());
        QVERIFY(g);
        // A flag carries the outcome past the catch block, so the geometry is freed before the
        // final check.
        bool thrown = false;
        try {
            splitGeometry(g, "t");
        } catch (const InternalException::UnknownGeometry& e) {
            thrown = true;
            // Compares the whole text literally, so a change to the message must be made here too.
            QCOMPARE(QString(e.what()), QString("Geometry Type is unknow"));
        }
        GEOSGeom_destroy(g);
        QVERIFY(thrown);
    }

    void polygonHolesAreRead()
    {
        GEOSGeometry* g = GEOSGeomFromWKT("POLYGON((0 0,10 0,10 10,0 10,0 0),(3 3,3 7,7 7,7 3,3 3))");
        auto parts = splitGeometry(g, "h");
        GEOSGeom_destroy(g);
        QCOMPARE(parts.size(), size_t(1));
        QCOMPARE(parts[0]->holes.size(), size_t(1));
        const PointSet& hole = *parts[0]->holes[0];
        QCOMPARE(hole.nbPoints, 5); // holes keep their closing vertex
        QCOMPARE(hole.xmin, 3.0);
        QCOMPARE(hole.ymax, 7.0);
    }

    // Interior points lie inside the shape and outside its holes.
    void interiorPointIsInsideTheShape_data()
    {
        QTest::addColumn<QString>("wkt");
        // The centroid, about 3.2 3.2, falls in the notch, so returning the centroid would fail
        // here.
        QTest::newRow("L shape") << "POLYGON((0 0,10 0,10 2,2 2,2 10,0 10,0 0))";
        QTest::newRow("triangle") << "POLYGON((0 0,10 0,0 10,0 0))";
        // The middle of the square, 5 5, lies in the hole.
        QTest::newRow("ring with hole") << "POLYGON((0 0,10 0,10 10,0 10,0 0),(2 2,2 8,8 8,8 2,2 2))";
        // About 141 long but only 0.014 wide at its broad end.
        QTest::newRow("thin diagonal sliver") << "POLYGON((0 0,100 100,99.99 100.01,0 0))";
        QTest::newRow("C shape") << "POLYGON((0 0,10 0,10 1,1 1,1 9,10 9,10 10,0 10,0 0))";
    }
    void interiorPointIsInsideTheShape()
    {
        QFETCH(QString, wkt);
        std::vector<std::unique_ptr<PointSet>> holes;
        auto ps = polygonFromWkt(wkt.toUtf8().constData(), &holes);
        QVERIFY(ps);
        // The start value lies outside all the shapes in the table, so outputs left unset fail the
        // check.
        double px = -1, py = -1;
        ps->interiorPoint(px, py, &holes);
        GEOSGeometry* shape = GEOSGeomFromWKT(wkt.toUtf8().constData());
        GEOSGeometry* pt = GEOSGeom_createPointFromXY(px, py);
        // GEOSContains gives 1 for true, 0 for false and 2 for an error, so an error counts as not
        // inside. A point on the boundary is not contained either.
        const bool inside = GEOSContains(shape, pt) == 1;
        GEOSGeom_destroy(pt);
        GEOSGeom_destroy(shape);
        QVERIFY2(inside, qPrintable(QStringLiteral("%1 %2").arg(px).arg(py)));
    }

    // A sliver one double wide: a grid step from its width is below the spacing of doubles
    // at its position, so a walk by that step would never move. The search ends and gives a
    // point of the sliver's box.
    void interiorPointOfSliverEnds_data()
    {
        QTest::addColumn<double>("x0");
        QTest::addColumn<double>("y0");
        QTest::newRow("just above 3e5") << 3.1e5 << 3.1e5;
        QTest::newRow("northern Italy") << 1300000.0 << 5500000.0;
        QTest::newRow("world edge, negative") << -2.0e7 << -1.9e7;
        QTest::newRow("near origin") << 0.5 << 2.0;
    }
    void interiorPointOfSliverEnds()
    {
        QFETCH(double, x0);
        QFETCH(double, y0);
        const double x1 = std::nextafter(x0, qInf());
        // In these rows h is 1.1e-7. At y0 = 5500000 doubles are about 9.3e-10 apart, and four
        // times that is only 3.7e-9. The second term wins for y0 beyond about 1.3e8, where it
        // keeps the three heights distinct.
        const double h = std::max(1.1e-7, 4 * (std::nextafter(y0, qInf()) - y0));
        const double xs[3] = {x0, x1, x0};
        const double ys[3] = {y0, y0 + h, y0 + 2 * h};
        PointSet sliver(3, xs, ys);
        // Comparisons with NaN are false, so outputs left unset fail the range check below.
        double px = qQNaN(), py = qQNaN();
        sliver.interiorPoint(px, py);
        // The bounds are inclusive because no double lies between x0 and x1. The 17 digits in the
        // message are enough to tell those two apart.
        QVERIFY2(px >= sliver.xmin && px <= sliver.xmax && py >= sliver.ymin && py <= sliver.ymax,
                 qPrintable(QStringLiteral("%1 %2").arg(px, 0, 'g', 17).arg(py, 0, 'g', 17)));
    }

    void interiorPointOfTriangleIsDeepestInsideGridPoint()
    {
        auto ps = polygonFromWkt("POLYGON((0 0,10 0,0 10,0 0))", nullptr);
        double px, py;
        ps->interiorPoint(px, py);
        // The exact deepest point is near 2.93 2.93. The expected 3 3 is 3 from both axes and
        // about 2.83 from the slanted side.
        QCOMPARE(px, 3.0);
        QCOMPARE(py, 3.0);
    }

    void convertUnitsBetweenScreenAndMap()
    {
        // 10 pixels at 96 per inch are 0.104 inch, or 0.00265 m on the screen, which at scale 1000
        // is about 2.65 m on the map.
        QCOMPARE(convertUnits(10, Pixel, Meter, 96, 1000, 100), 10.0 / 96 * 0.0254 * 1000);
        QVERIFY(std::fabs(convertUnits(convertUnits(10, Pixel, Meter, 96, 1000, 100), Meter, Pixel, 96, 1000, 100) - 10) < 1e-9);
        QCOMPARE(convertUnits(7, Meter, Meter, 96, 1000, 100), 7.0);
        QCOMPARE(convertUnits(1, Foot, Meter, 96, 1000, 100), 0.3048);
        lbltest::Capture err(std::cerr);
        QCOMPARE(convertUnits(1, Degree, Meter, 96, 1000, 100), 0.0);
        // The result 0 comes with two messages, written one after the other with no separator, and
        // the comparison is exact.
        QCOMPARE(QString::fromStdString(err.text()),
                 QString("Degree to meter not yet implementedUnable to convert. Unknown units"));
    }

    void hullBoxFindsTheRectangleAngle_data()
    {
        QTest::addColumn<double>("degrees");
        QTest::newRow("axis parallel") << 0.0;
        QTest::newRow("turned 30") << 30.0;
    }
    void hullBoxFindsTheRectangleAngle()
    {
        QFETCH(double, degrees);
        const double a = degrees * M_PI / 180;
        // u points along the long side and v is u turned a quarter turn counter-clockwise.
        const double ux = std::cos(a), uy = std::sin(a), vx = -uy, vy = ux;
        // A 20 x 5 rectangle turned by the angle, with a point inside it.
        const double x[5] = {0, 20 * ux, 20 * ux + 5 * vx, 5 * vx, 10 * ux + 2 * vx};
        const double y[5] = {0, 20 * uy, 20 * uy + 5 * vy, 5 * vy, 10 * uy + 2 * vy};
        PointSet ps(5, x, y);
        ps.computeHull();
        // The fifth point, 10 along u and 2 along v, lies inside the rectangle and must not appear
        // in the hull.
        QCOMPARE(ps.cHullSize, 4);
        const RotatedBox box = ps.computeHullBox();
        QVERIFY(std::fabs(box.alpha - a) < 1e-9);
        QVERIFY(std::fabs(box.length - 20) < 1e-6);
        QVERIFY(std::fabs(box.width - 5) < 1e-6);
        // Corner 0 reaches corner 1 along alpha and corner 3 along alpha minus a quarter turn.
        QVERIFY(std::fabs(box.x[1] - box.x[0] - 20 * ux) < 1e-6);
        // For 30 degrees vy is 0.866, so corner 3 must lie 4.33 below corner 0.
        QVERIFY(std::fabs(box.y[3] - box.y[0] + 5 * vy) < 1e-6);
    }

    void orientRingRefusesCollinearRing()
    {
        double x[4] = {0, 1, 2, 3}, y[4] = {0, 1, 2, 3};
        lbltest::Capture out(std::cout);
        QCOMPARE(orientRing(4, x, y), -1);
        QVERIFY(out.text().find("Warning wrong cHull -> geometry: 4") == 0);
        // Three collinear vertices enclose nothing and are left as they are.
        double tx[3] = {0, 1, 2}, ty[3] = {0, 1, 2};
        QCOMPARE(orientRing(3, tx, ty), 0);
    }

    void intersectionTests_data()
    {
        // p holds two segments, four numbers each: x and y of one end, then of the other.
        QTest::addColumn<QVector<double>>("p");
        QTest::addColumn<bool>("segments");
        QTest::addColumn<bool>("cross");
        QTest::newRow("x crossing") << QVector<double>{0, 0, 10, 10, 0, 10, 10, 0} << true << true;
        // The segments share the end 10 0. segmentIntersection counts that as a meeting, while
        // segmentsCross wants a proper crossing.
        QTest::newRow("touching end") << QVector<double>{0, 0, 10, 0, 10, 0, 10, 10} << true << false;
        QTest::newRow("apart") << QVector<double>{0, 0, 1, 0, 5, 5, 6, 6} << false << false;
    }
    void intersectionTests()
    {
        QFETCH(QVector<double>, p);
        QFETCH(bool, segments);
        QFETCH(bool, cross);
        double x, y;
        QCOMPARE(segmentIntersection(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], &x, &y), segments);
        QCOMPARE(segmentsCross(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]), cross);
    }

    void squaredDistanceToLineAndPolygon()
    {
        const double x[4] = {0, 10, 10, 0}, y[4] = {0, 0, 10, 10};
        PointSet square(4, x, y);
        double nx, ny;
        // The nearest place is 5 10 on the top edge, 2 away, hence 4.
        QCOMPARE(square.squaredDistanceTo(5, 12, &nx, &ny), 4.0);
        QCOMPARE(nx, 5.0);
        // The nearest edge is the closing one, from 0 10 back to 0 0, 3 away, hence 9.
        QCOMPARE(square.squaredDistanceTo(-3, 5), 9.0);
        PointSet line(square);
        line.type = LineType; // no closing edge
        // Without that edge the nearest places are the line's two ends, 3 across and 5 up or down:
        // 9 + 25 = 34.
        QCOMPARE(line.squaredDistanceTo(-3, 5), 34.0);
    }
};

// The moc include has to come after the class, since the generated code defines members of
// TestGeometry.
KV_TEST_GUILESS_MAIN(TestGeometry)
#include "tst_lbl_geometry.moc"
