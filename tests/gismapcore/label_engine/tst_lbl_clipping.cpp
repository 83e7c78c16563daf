/*
 * Checks how shapes are prepared for labelling: vertices classified against an extent, lines and
 * polygons cut to it, and concave polygons split at their pockets. The cutting tests go through
 * clip, which classifies a shape first, because the clippers take the classified copy with its
 * vertex status. Results are compared as coordinate text where the exact ring matters and by area
 * where only the covered surface does. GEOS gives the reference area for the random polygons.
 */
#include "lbl/geomfunctions.h"
#include "kvtestmain.h"
#include "lbl/labelengine.h"
#include "lbltesthelpers.h"
#include "lbl/pointset.h"

#include <QtTest>

#include <cmath>
#include <random>

using namespace lbl;

namespace {

// The corners of the extent from (0, 0) to (10, 10), counterclockwise from the lower left, as
// parallel x and y arrays.
const double kCx[4] = {0, 10, 10, 0};
const double kCy[4] = {0, 0, 10, 10};

// xy holds x and y in turn. An empty list gives an empty shape to be filled by hand; the caller
// then has to set nbPoints, and call computeBBox again if the bounds are needed.
std::unique_ptr<PointSet> shape(int type, const QVector<double>& xy)
{
    auto ps = std::make_unique<PointSet>();
    ps->type = type;
    for (int i = 0; i + 1 < xy.size(); i += 2) {
        ps->x.push_back(xy[i]);
        ps->y.push_back(xy[i + 1]);
    }
    ps->nbPoints = static_cast<int>(ps->x.size());
    ps->computeBBox();
    return ps;
}

// arg() writes a double with six significant digits, so rounding errors in the last bits of a
// crossing do not show in the comparison.
QString coords(const PointSet& ps)
{
    QStringList parts;
    for (int i = 0; i < ps.nbPoints; ++i)
        parts << QStringLiteral("%1 %2").arg(ps.x[i]).arg(ps.y[i]);
    return parts.join(QLatin1Char(';'));
}

std::vector<std::unique_ptr<PointSet>> clip(int type, const QVector<double>& xy)
{
    auto ps = shape(type, xy);
    // The two flags are not consulted here, so shapes wholly outside the extent reach the clippers
    // as well and have to give an empty result there.
    bool allOut = false, allIn = false;
    auto classified = ps->classifyAgainstExtent(kCx, kCy, allOut, allIn);
    std::vector<std::unique_ptr<PointSet>> out;
    if (type == LineType)
        PointSet::clipLineToExtent(std::move(classified), out, kCx, kCy);
    else
        PointSet::clipPolygonToExtent(std::move(classified), out, kCx, kCy);
    return out;
}

// Shoelace formula. The last vertex is joined to the first, as rings are stored without a closing
// point, and the absolute value makes the turn of the ring irrelevant.
double ringArea(const PointSet& p)
{
    double a = 0;
    for (int i = 0; i < p.nbPoints; ++i) {
        const int j = (i + 1) % p.nbPoints;
        a += p.x[i] * p.y[j] - p.x[j] * p.y[i];
    }
    return std::fabs(a) / 2;
}

} // namespace

class TestClipping : public QObject
{
    Q_OBJECT

private slots:
    // The five vertices are strictly inside (-1), to the right of the extent (1), on its right
    // side (11), on its upper right corner (15) and on its bottom side (10). The flags start out
    // true so that the call is seen to clear them.
    void classificationGivesVertexStatus()
    {
        auto ps = shape(LineType, {5, 5, 15, 5, 10, 5, 10, 10, 5, 0});
        bool allOut = true, allIn = true;
        auto c = ps->classifyAgainstExtent(kCx, kCy, allOut, allIn);
        QCOMPARE(c->status, (std::vector<int>{-1, 1, 11, 15, 10}));
        QVERIFY(!allOut);
        QVERIFY(!allIn);
        auto inside = shape(LineType, {1, 1, 10, 5});
        inside->classifyAgainstExtent(kCx, kCy, allOut, allIn);
        QVERIFY(allIn); // border vertices count as inside
    }

    // Each run is one stretch of the line inside the extent, with the crossing points added at its
    // ends. In the fourth row the first segment passes from (-5, 2) to (15, 2) without a vertex
    // inside and still gives the run from (0, 2) to (10, 2); the line then comes back through (10,
    // 8) as a second run.
    void linesAreCutToTheExtent_data()
    {
        QTest::addColumn<QVector<double>>("line");
        QTest::addColumn<QStringList>("runs");
        QTest::newRow("in and out") << QVector<double>{-5, 5, 5, 5, 15, 5} << QStringList{"0 5;5 5;10 5"};
        QTest::newRow("starts inside") << QVector<double>{2, 2, 4, 4, 20, 4} << QStringList{"2 2;4 4;10 4"};
        QTest::newRow("enters and stays") << QVector<double>{-10, 3, 3, 3, 4, 4} << QStringList{"0 3;3 3;4 4"};
        QTest::newRow("out, in, out, in")
            << QVector<double>{-5, 2, 15, 2, 15, 8, 5, 8} << QStringList{"0 2;10 2", "10 8;5 8"};
        QTest::newRow("wholly outside") << QVector<double>{-5, -5, -1, 20} << QStringList{};
    }
    void linesAreCutToTheExtent()
    {
        QFETCH(QVector<double>, line);
        QFETCH(QStringList, runs);
        auto out = clip(LineType, line);
        QStringList got;
        for (const auto& p : out) {
            QCOMPARE(p->type, int(LineType));
            got << coords(*p);
        }
        QCOMPARE(got, runs);
    }

    void polygonsAreCutToTheExtent_data()
    {
        QTest::addColumn<QVector<double>>("polygon");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("crossing the right side")
            << QVector<double>{5, 2, 15, 2, 15, 8, 5, 8} << QStringList{"5 8;5 2;10 2;10 8"};
        QTest::newRow("over an extent corner")
            << QVector<double>{5, 5, 15, 5, 15, 15, 5, 15} << QStringList{"5 5;10 5;10 10;5 10"};
        QTest::newRow("containing the extent")
            << QVector<double>{-5, -5, 15, -5, 15, 15, -5, 15} << QStringList{"0 0;10 0;10 10;0 10"};
        QTest::newRow("wholly outside") << QVector<double>{20, 20, 30, 20, 30, 30, 20, 30} << QStringList{};
    }
    // The pieces are compared in order and with their direction of turn; only the starting vertex
    // of each ring is free. A polygon around the whole extent has no vertex inside and no
    // crossing, and gives the extent itself.
    void polygonsAreCutToTheExtent()
    {
        QFETCH(QVector<double>, polygon);
        QFETCH(QStringList, pieces);
        auto out = clip(PolygonType, polygon);
        QCOMPARE(static_cast<int>(out.size()), pieces.size());
        for (int i = 0; i < pieces.size(); ++i) {
            // Same ring, whatever vertex it starts from.
            const QString want = pieces[i];
            const PointSet& p = *out[i];
            bool match = false;
            // Writes the ring once from each possible starting vertex until one of the texts
            // equals the wanted one.
            for (int s = 0; s < p.nbPoints && !match; ++s) {
                auto rotated = shape(PolygonType, {});
                for (int k = 0; k < p.nbPoints; ++k) {
                    rotated->x.push_back(p.x[(s + k) % p.nbPoints]);
                    rotated->y.push_back(p.y[(s + k) % p.nbPoints]);
                }
                rotated->nbPoints = p.nbPoints;
                match = coords(*rotated) == want;
            }
            QVERIFY2(match, qPrintable(coords(p)));
        }
    }

    // Only the bounds and a non-zero area are checked, so the test does not fix how the touching
    // vertex at (10, 5) appears in the result.
    void vertexOnTheBorderIsNotADoubleCrossing()
    {
        // Touches the right side at one vertex and crosses the bottom twice.
        auto out = clip(PolygonType, {2, 2, 10, 5, 2, 8, 5, -5});
        double area = 0;
        for (const auto& p : out) {
            for (int i = 0; i < p->nbPoints; ++i)
                QVERIFY(p->x[i] >= -1e-6 && p->x[i] <= 10 + 1e-6 && p->y[i] >= -1e-6 && p->y[i] <= 10 + 1e-6);
            area += ringArea(*p);
        }
        QVERIFY(area > 0);
    }

    // Random polygons clipped: pieces stay in the extent and never exceed the true overlap.
    void randomPolygonsStayInsideTheExtent()
    {
        LabelEngine engine; // GEOS
        std::mt19937 rng(4242);
        std::uniform_real_distribution<double> pos(-10, 20);
        const double eps = 1e-6;
        GEOSGeometry* extent = GEOSGeomFromWKT("POLYGON((0 0,10 0,10 10,0 10,0 0))");
        int checked = 0, exact = 0;
        for (int k = 0; k < 400; ++k) {
            // Star-shaped around a centre, so the ring is simple.
            const double cx = pos(rng), cy = pos(rng);
            // Three to nine vertices at equal angles, with radii from 2 to just under 12. With at
            // least three of them the angle between neighbours stays below 180 degrees, which
            // keeps the ring star-shaped.
            const int n = 3 + rng() % 7;
            QVector<double> xy;
            for (int i = 0; i < n; ++i) {
                const double a = 2 * M_PI * i / n;
                const double r = 2 + (rng() % 1000) / 100.0;
                xy << cx + r * std::cos(a) << cy + r * std::sin(a);
            }
            QString wkt = "POLYGON((";
            // Runs one step past the last vertex, so that i % n repeats the first one and closes
            // the WKT ring. Seventeen digits bring each double back exactly, so GEOS measures the
            // same polygon that was clipped.
            for (int i = 0; i <= n; ++i)
                wkt += QStringLiteral("%1 %2%3").arg(xy[2 * (i % n)], 0, 'g', 17).arg(xy[2 * (i % n) + 1], 0, 'g', 17).arg(i == n ? "" : ",");
            wkt += "))";
            auto out = clip(PolygonType, xy);
            double area = 0;
            for (const auto& p : out) {
                for (int i = 0; i < p->nbPoints; ++i)
                    QVERIFY2(p->x[i] >= -eps && p->x[i] <= 10 + eps && p->y[i] >= -eps && p->y[i] <= 10 + eps,
                             qPrintable(wkt + " -> " + coords(*p)));
                area += ringArea(*p);
            }
            GEOSGeometry* g = GEOSGeomFromWKT(wkt.toUtf8().constData());
            GEOSGeometry* inter = GEOSIntersection(g, extent);
            double truth = 0;
            GEOSArea(inter, &truth);
            GEOSGeom_destroy(inter);
            GEOSGeom_destroy(g);
            // The first condition forbids covering too much, also where the overlap is next to
            // nothing. The counters then ask that each polygon with a real overlap is matched to
            // one part in a million, and that more than 50 such polygons turned up.
            QVERIFY2(area <= truth + 1e-6, qPrintable(wkt));
            if (truth > 1e-6) {
                ++checked;
                if (std::fabs(area - truth) <= 1e-6 * std::max(1.0, truth))
                    ++exact;
            }
        }
        GEOSGeom_destroy(extent);
        QVERIFY(checked > 50);
        QCOMPARE(exact, checked);
    }

    // Every tooth of a comb through the top side is its own piece: 1,200 pieces from
    // 2,400 border crossings, none lost to the walk's step limit.
    void combKeepsEveryTooth()
    {
        const int teeth = 1200;
        // This test needs an extent as wide as the comb, 1200 x 10, in place of the shared one.
        const double cx[4] = {0, teeth, teeth, 0}, cy[4] = {0, 0, 10, 10};
        auto comb = shape(PolygonType, {});
        for (int i = 0; i < teeth; ++i) {
            // Each tooth is 0.6 wide and comes down from y = 20 to y = 5, so its part inside the
            // extent is 0.6 x 5 = 3, and 1200 of them give 3600.
            const double xs[4] = {i + 0.2, i + 0.2, i + 0.8, i + 0.8}, ys[4] = {20, 5, 5, 20};
            for (int k = 0; k < 4; ++k) {
                comb->x.push_back(xs[k]);
                comb->y.push_back(ys[k]);
            }
        }
        // The back of the comb, above the extent.
        comb->x.insert(comb->x.end(), {double(teeth), 0.0});
        comb->y.insert(comb->y.end(), {30.0, 30.0});
        comb->nbPoints = static_cast<int>(comb->x.size());
        comb->computeBBox();
        bool allOut = false, allIn = false;
        auto classified = comb->classifyAgainstExtent(cx, cy, allOut, allIn);
        std::vector<std::unique_ptr<PointSet>> out;
        // Messages to std::cerr are caught so that the end of the test can ask for none.
        lbltest::Capture err(std::cerr);
        PointSet::clipPolygonToExtent(std::move(classified), out, cx, cy);
        QCOMPARE(static_cast<int>(out.size()), teeth);
        double area = 0;
        for (const auto& p : out)
            area += ringArea(*p);
        QVERIFY(std::fabs(area - teeth * 0.6 * 5) < 1e-6);
        QCOMPARE(QString::fromStdString(err.text()), QString());
    }

    // The pocket of 300 is larger than a label of 100, so the shape is cut, but smaller than one
    // of 400, which leaves it whole.
    void concaveShapeSplitsAtItsPocket_data()
    {
        QTest::addColumn<double>("labelArea");
        QTest::addColumn<int>("pieces");
        QTest::newRow("small label splits once") << 100.0 << 2;
        QTest::newRow("label larger than the pocket") << 400.0 << 1;
    }
    void concaveShapeSplitsAtItsPocket()
    {
        QFETCH(double, labelArea);
        QFETCH(int, pieces);
        // U shape: the pocket triangle (30,30),(0,30),(20,10) has area 300.
        std::deque<std::unique_ptr<PointSet>> in;
        in.push_back(shape(PolygonType, {0, 0, 30, 0, 30, 30, 20, 30, 20, 10, 10, 10, 10, 30, 0, 30}));
        PointSet* original = in.front().get();
        // The cut shape moves to retired instead of being freed, because the pieces still point to
        // it through parent.
        std::vector<std::unique_ptr<PointSet>> out, retired;
        PointSet::splitConcave(in, out, labelArea, 1, retired);
        QVERIFY(in.empty());
        QCOMPARE(static_cast<int>(out.size()), pieces);
        // The areas add up: 400 on the left and 300 on the right make the 700 of the U. The left
        // piece keeps a pocket (20,10), (10,10), (10,30) of area 100, and the test expects no
        // further cut for it.
        if (pieces == 2) {
            // Cut at the bottom of the pocket, straight down to (20, 0).
            QCOMPARE(coords(*out[0]), QString("20 10;10 10;10 30;0 30;0 0;20 0"));
            QCOMPARE(coords(*out[1]), QString("30 0;30 30;20 30;20 10;20 0"));
            QCOMPARE(out[0]->parent, original);
            QCOMPARE(retired.size(), size_t(1));
        } else {
            // Without a cut the shape itself is passed on, not a copy, hence the comparison of
            // addresses.
            QCOMPARE(out[0].get(), original);
        }
    }

    void shapeWithoutValidCutIsKeptWhole()
    {
        // A spiral-like pocket whose far side is hidden behind the ring: no straight cut from
        // the deepest vertex reaches it, yet the shape must not vanish.
        std::deque<std::unique_ptr<PointSet>> in;
        in.push_back(shape(PolygonType, {0, 0, 40, 0, 40, 40, 30, 40, 30, 10, 10, 10, 10, 30, 25, 30, 25, 35, 5, 35, 5, 5, 35, 5, 35, 40, 0, 40}));
        std::vector<std::unique_ptr<PointSet>> out, retired;
        PointSet::splitConcave(in, out, 1, 1, retired);
        // Only a non-empty result with some area is asked for; the number of pieces is not
        // checked.
        double area = 0;
        for (const auto& p : out)
            area += ringArea(*p);
        QVERIFY(!out.empty());
        QVERIFY(area > 0);
    }
};

KV_TEST_GUILESS_MAIN(TestClipping)
#include "tst_lbl_clipping.moc"
