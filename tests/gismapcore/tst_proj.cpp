/*
 * Checks how Proj supplies projection entries by EPSG code and transforms points, batches,
 * envelopes and geometries between two of them. A test gets its entries from getProjection or
 * internalInitProjections and hands them back to the same Proj. Results are held against known
 * coordinates, direct PROJ calls or a point-by-point walk with GeosProjector. An unusable code or
 * definition shows up as an exception, a point that cannot be transformed as a false result or a
 * cleared flag. The last test pins the WKT texts.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <cmath>
#include <thread>
#include <vector>

#include <geos/geom/CoordinateArraySequence.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/io/WKTReader.h>

#include <proj.h>

#include "vykproj.h"
#include "vykexception.h"

using vyk::Proj;
using vyk::ProjEntry;

class TestProj : public QObject
{
    Q_OBJECT

private slots:
    // One row per supported code; 4326 is the only one expected to be in degrees.
    void entriesAreCachedAndOnlyWgs84IsGeographic_data()
    {
        QTest::addColumn<int>("epsg");
        QTest::addColumn<bool>("latLong");
        for (int code : {3857, 32632, 32633, 3003, 3004, 3044, 3045, 28992})
            QTest::newRow(qPrintable(QString::number(code))) << code << false;
        QTest::newRow("4326") << 4326 << true;
    }

    void entriesAreCachedAndOnlyWgs84IsGeographic()
    {
        QFETCH(int, epsg);
        QFETCH(bool, latLong);
        Proj proj;
        ProjEntry& first = proj.getProjection(epsg);
        // Compares addresses, not contents: a second request has to return the same object.
        // Callers keep these references while they ask for further codes, so an entry must not
        // move when another is added.
        QCOMPARE(&proj.getProjection(epsg), &first);
        QCOMPARE(first.isLatLong, latLong);
        QVERIFY(first.handle != nullptr);
    }

    void unsupportedCodeThrowsWithOperationName_data()
    {
        QTest::addColumn<bool>("wkt");
        QTest::addColumn<QString>("message");
        QTest::newRow("getProjection") << false
            << "Error on vyk::Proj::getProjection: projection 2100 not implemented";
        // getWKT is static and reports an unknown code under its own name, so the two rows differ
        // in the operation named in the message.
        QTest::newRow("getWKT") << true << "Error on vyk::Proj::getWKT: projection 2100 not implemented";
    }

    void unsupportedCodeThrowsWithOperationName()
    {
        QFETCH(bool, wkt);
        QFETCH(QString, message);
        Proj proj;
        try {
            if (wkt)
                Proj::getWKT(2100);
            else
                proj.getProjection(2100);
            QFAIL("no exception");
        } catch (const vyk::VykException& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    // Uses one unsupported code twice. If the failed first attempt left an entry behind, the
    // second call would return that one instead of building from the valid definition.
    void badDefinitionThrowsAndIsNotCached()
    {
        Proj proj;
        try {
            proj.internalInitProjections(9999, QStringLiteral("9999"), QStringLiteral("+proj=nosuchthing"));
            QFAIL("no exception");
        } catch (const vyk::VykException& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(
                         "Error on vyk::Proj::internalInitProjections: pj_init_plus(9999) returned "),
                     e.what());
        }
        // A later request with a valid definition succeeds: nothing was kept.
        ProjEntry& entry = proj.internalInitProjections(9999, QStringLiteral("9999"),
                                                        QStringLiteral("+proj=longlat +datum=WGS84 +no_defs"));
        // The code here is 9999, so the flag has to come from the longlat definition and not from
        // a comparison with 4326.
        QVERIFY(entry.isLatLong);
    }

    void knownPointsTransform_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("ex");
        QTest::addColumn<double>("ey");
        // Points are given as x, y, that is longitude before latitude. 180 degrees east lies at pi
        // x 6378137 = 20037508.34 m.
        QTest::newRow("antimeridian to web mercator") << 4326 << 3857 << 180.0 << 0.0 << 20037508.342789244 << 0.0;
        QTest::newRow("origin to web mercator") << 4326 << 3857 << 0.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("web mercator back to degrees") << 3857 << 4326 << 20037508.342789244 << 0.0 << 180.0 << 0.0;
        // UTM gives its central meridian an easting of 500000 m: 15 degrees for zone 33, 9 degrees
        // for zone 32. On the equator the northing is 0.
        QTest::newRow("central meridian zone 33") << 4326 << 32633 << 15.0 << 0.0 << 500000.0 << 0.0;
        QTest::newRow("central meridian zone 32") << 4326 << 32632 << 9.0 << 0.0 << 500000.0 << 0.0;
        // Source and target are the same entry here, and the values must come back unchanged,
        // still in degrees.
        QTest::newRow("identity keeps degrees") << 4326 << 4326 << 12.5 << 41.9 << 12.5 << 41.9;
        QTest::newRow("Monte Mario zone 1 false easting") << 3003 << 3003 << 1500000.0 << 10.0 << 1500000.0 << 10.0;
    }

    void knownPointsTransform()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(double, ex);
        QFETCH(double, ey);
        Proj proj;
        double z = 0;
        // The arrays serve as input and output: x, y and z are overwritten with the result.
        QVERIFY(proj.project(proj.getProjection(from), proj.getProjection(to), &x, &y, &z, 1));
        // The unit depends on the target: 1e-9 degrees is about a tenth of a millimetre on the
        // ground, 1e-6 m is a micrometre.
        const double tolerance = proj.getProjection(to).isLatLong ? 1e-9 : 1e-6;
        QVERIFY2(std::abs(x - ex) < tolerance, qPrintable(QString::number(x, 'f', 9)));
        QVERIFY2(std::abs(y - ey) < tolerance, qPrintable(QString::number(y, 'f', 9)));
        QCOMPARE(z, 0.0);
    }

    // The wrapper gives exactly what a PROJ user gets from proj_trans on the normalised
    // transformation between the same definitions, one point at a time and in batches.
    void resultsMatchProjTrans_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QVector<QPointF>>("points");
        // Longitude and latitude pairs, mostly in and around Italy where these zones apply, plus a
        // point on the equator.
        const QVector<QPointF> degrees{{9.19, 45.46}, {12.49, 41.89}, {15.0, 0.0}, {7.3, 44.1}, {18.5, 40.2}};
        const QVector<QPointF> mercator{{1022997, 5693470}, {1390380, 5143300}, {1669792, 0}, {2059400, 4893800}};
        QTest::newRow("WGS84 to Monte Mario 1") << 4326 << 3003 << degrees;
        QTest::newRow("WGS84 to Monte Mario 2") << 4326 << 3004 << degrees;
        QTest::newRow("WGS84 to UTM 32N") << 4326 << 32632 << degrees;
        QTest::newRow("WGS84 to UTM 33N") << 4326 << 32633 << degrees;
        QTest::newRow("web mercator to UTM 32N") << 3857 << 32632 << mercator;
        QTest::newRow("web mercator to WGS84") << 3857 << 4326 << mercator;
        QTest::newRow("web mercator to Monte Mario 1") << 3857 << 3003 << mercator;
        QTest::newRow("UTM 33N to UTM 32N") << 32633 << 32632
            << QVector<QPointF>{{500000, 4500000}, {291000, 4640000}, {700000, 4100000}};
        QTest::newRow("Monte Mario 1 to WGS84") << 3003 << 4326
            << QVector<QPointF>{{1514000, 5034000}, {1300000, 4900000}};
    }

    void resultsMatchProjTrans()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QVector<QPointF>, points);
        Proj proj;
        const ProjEntry& a = proj.getProjection(from);
        const ProjEntry& b = proj.getProjection(to);
        PJ_CONTEXT* ctx = proj_context_create();
        // PROJ reads a bare "+proj=" string as a conversion; "+type=crs" makes it a coordinate
        // system, which proj_create_crs_to_crs requires.
        PJ* raw = proj_create_crs_to_crs(ctx, (a.definition + " +type=crs").constData(),
                                         (b.definition + " +type=crs").constData(), nullptr);
        QVERIFY(raw);
        // Normalising fixes the axis order to easting or longitude first, whatever the systems
        // declare. The call returns a new object, so the raw one can be destroyed at once.
        PJ* pj = proj_normalize_for_visualization(ctx, raw);
        proj_destroy(raw);
        QVERIFY(pj);
        // A failing QVERIFY returns from the function at that point, so the release is tied to the
        // scope. The transformation goes before the context it was created in.
        auto cleanup = qScopeGuard([&] {
            proj_destroy(pj);
            proj_context_destroy(ctx);
        });

        std::vector<double> xs, ys, zs(points.size(), 0.0);
        for (const QPointF& p : points) {
            // Height and time are 0, matching the zeros in the batch's z array.
            const PJ_COORD expected = proj_trans(pj, PJ_FWD, proj_coord(p.x(), p.y(), 0, 0));
            double out[2];
            QVERIFY(proj.projectPoint(a, b, p.x(), p.y(), out));
            // Plain equality on purpose: the wrapper has to give the same bits as PROJ, with no
            // tolerance.
            QVERIFY2(out[0] == expected.xy.x && out[1] == expected.xy.y,
                     qPrintable(QStringLiteral("%1 %2 against %3 %4").arg(out[0], 0, 'f', 9).arg(out[1], 0, 'f', 9)
                                    .arg(expected.xy.x, 0, 'f', 9).arg(expected.xy.y, 0, 'f', 9)));
            // Collects the untransformed input for the batch call.
            xs.push_back(p.x());
            ys.push_back(p.y());
        }
        // The same points as one batch, and each point again after the batch.
        QVERIFY(proj.project(a, b, xs.data(), ys.data(), zs.data(), int(xs.size())));
        for (int i = 0; i < points.size(); ++i) {
            // Starts from the original points, since the batch has overwritten xs and ys with its
            // results.
            const PJ_COORD expected = proj_trans(pj, PJ_FWD, proj_coord(points[i].x(), points[i].y(), 0, 0));
            // QCOMPARE on doubles accepts a relative difference of about 1e-12, so this check is
            // slightly looser than the equality used for single points.
            QCOMPARE(xs[i], expected.xy.x);
            QCOMPARE(ys[i], expected.xy.y);
        }
    }

    void failedPointInABatchFailsTheBatch()
    {
        Proj proj;
        const ProjEntry& geo = proj.getProjection(4326);
        const ProjEntry& merc = proj.getProjection(3857);
        // Only the middle point is bad: latitude 95 lies beyond the pole. The good points on
        // either side do not rescue the call. What the arrays hold after a failure is not checked.
        double xs[3] = {9, 10, 11}, ys[3] = {45, 95, 46}, zs[3] = {0, 0, 0};
        QVERIFY(!proj.project(geo, merc, xs, ys, zs, 3));
        double x = 10, y = 95, z = 0;
        QVERIFY(!proj.project(geo, merc, &x, &y, &z, 1));
        // The thread's transformation still works afterwards.
        double out[2];
        // Runs the same pair on the same thread, so an error state left by the failed points would
        // show here.
        QVERIFY(proj.projectPoint(geo, merc, 180, 0, out));
        QVERIFY(std::abs(out[0] - 20037508.342789244) < 1e-6);
    }

    // Entries of two owners under one code but with different definitions keep their own
    // transformations on the same thread; taking turns between pairs changes nothing.
    void sameCodeWithOtherDefinitionKeepsItsOwnTransformation()
    {
        // Both objects hold an entry for 3003, but the second is built without a datum shift. A
        // transformation looked up by code alone would be shared between them.
        Proj withShift, withoutShift;
        const ProjEntry& shifted = withShift.getProjection(3003);
        const ProjEntry& plain = withoutShift.internalInitProjections(
            3003, "3003", "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=1500000 +y_0=0 +ellps=intl +units=m +no_defs");
        const ProjEntry& geoA = withShift.getProjection(4326);
        const ProjEntry& geoB = withoutShift.getProjection(4326);
        double a[2], b[2], again[2];
        QVERIFY(withShift.projectPoint(geoA, shifted, 9.19, 45.46, a));
        QVERIFY(withoutShift.projectPoint(geoB, plain, 9.19, 45.46, b));
        // If the first pair's transformation were reused for the second, the two results would
        // coincide and the distance would be 0.
        QVERIFY(std::hypot(a[0] - b[0], a[1] - b[1]) > 20);
        // Goes back to the first pair after the second was used; the result must not depend on
        // which pair came last.
        QVERIFY(withShift.projectPoint(geoA, shifted, 9.19, 45.46, again));
        QCOMPARE(again[0], a[0]);
        QCOMPARE(again[1], a[1]);
    }

    // 15 degrees east is the central meridian of zone 33 but lies 6 degrees east of that of zone
    // 32. The easting there is more than 600 km above 500000, so getting 500000 would mean the
    // zones were mixed up.
    void otherZoneGivesOtherEasting()
    {
        Proj proj;
        double out[2];
        QVERIFY(proj.projectPoint(proj.getProjection(4326), proj.getProjection(32632), 15, 0, out));
        QVERIFY(std::abs(out[0] - 500000) > 100000);
    }

    void everyCodeRoundTripsThroughDegrees_data()
    {
        QTest::addColumn<int>("epsg");
        for (int code : {3857, 32632, 32633, 3003, 3004, 3044, 3045, 28992})
            QTest::newRow(qPrintable(QString::number(code))) << code;
    }

    void everyCodeRoundTripsThroughDegrees()
    {
        QFETCH(int, epsg);
        Proj proj;
        const ProjEntry& geo = proj.getProjection(4326);
        const ProjEntry& other = proj.getProjection(epsg);
        // The Dutch grid 28992 gets a point in the Netherlands, the other codes one in Rome, so
        // that each is tried near the area it serves.
        const double lon = epsg == 28992 ? 5.3 : 12.49, lat = epsg == 28992 ? 52.1 : 41.89;
        double x = 0, y = 0;
        QVERIFY(proj.projectPoint(geo, other, lon, lat, x, y));
        // Without this check a transformation that did nothing would pass the round trip.
        QVERIFY(std::abs(x - lon) > 1000); // metres, not degrees
        double back[2];
        QVERIFY(proj.projectPoint(other, geo, x, y, back));
        // 1e-7 degrees is about a centimetre on the ground.
        QVERIFY(std::abs(back[0] - lon) < 1e-7);
        QVERIFY(std::abs(back[1] - lat) < 1e-7);
    }

    void datumShiftOfMonteMarioIsApplied()
    {
        // Monte Mario to WGS 84 moves points by tens of metres; without the +towgs84 shift
        // the easting would match a plain ellipsoid change.
        Proj proj;
        double a[2], b[2];
        QVERIFY(proj.projectPoint(proj.getProjection(4326), proj.getProjection(3003), 9.19, 45.46, a));
        // The private code -3003 keeps this entry apart from the real 3003 in the same Proj. The
        // rest of the projection is the same, so the distance measured below comes from the datum
        // shift.
        ProjEntry& noShift = proj.internalInitProjections(
            -3003, "-3003", "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=1500000 +y_0=0 +ellps=intl +units=m +no_defs");
        QVERIFY(proj.projectPoint(proj.getProjection(4326), noShift, 9.19, 45.46, b));
        const double shift = std::hypot(a[0] - b[0], a[1] - b[1]);
        // The upper bound matters too: a shift applied with wrong parameters could move the point
        // much further.
        QVERIFY2(shift > 20 && shift < 200, qPrintable(QString::number(shift)));
    }

    void envelopeFromTwoCornersIsWellOrdered()
    {
        Proj proj;
        const ProjEntry& geo = proj.getProjection(4326);
        const ProjEntry& utm = proj.getProjection(32632);
        // East of the central meridian the far-north corner lands west of the equator one.
        geos::geom::Envelope env(10, 20, 0, 85);
        double lo[2], hi[2];
        QVERIFY(proj.projectPoint(geo, utm, 10, 0, lo));
        QVERIFY(proj.projectPoint(geo, utm, 20, 85, hi));
        QVERIFY(lo[0] > hi[0]);
        // The same envelope is passed as input and output, so the corners have to be read before
        // the result is written.
        QVERIFY(proj.projectEnvelope(geo, utm, env, env));
        // Minimum and maximum are sorted after the transformation. The bounds come from these two
        // corners alone: the corner at 20 degrees east on the equator lies much further east than
        // the maximum x expected here.
        QCOMPARE(env.getMinX(), hi[0]);
        QCOMPARE(env.getMaxX(), lo[0]);
        QCOMPARE(env.getMinY(), lo[1]);
        QCOMPARE(env.getMaxY(), hi[1]);
    }

    void failedTransformLeavesOutputsAndStopsGeometryWalk()
    {
        Proj proj;
        const ProjEntry& geo = proj.getProjection(4326);
        const ProjEntry& merc = proj.getProjection(3857);
        // Marker values: a failed call must leave them as they are, so a caller never sees a
        // half-written point.
        double out[2] = {-1, -2};
        QVERIFY(!proj.projectPoint(geo, merc, 0, 95, out));
        QCOMPARE(out[0], -1.0);
        QCOMPARE(out[1], -2.0);

        geos::geom::Envelope env(0, 1, 0, 1);
        // The target envelope likewise keeps its former bounds when a corner cannot be
        // transformed.
        QVERIFY(!proj.projectEnvelope(geo, merc, geos::geom::Envelope(0, 1, 95, 96), env));
        QCOMPARE(env, geos::geom::Envelope(0, 1, 0, 1));

        auto factory = geos::geom::GeometryFactory::create();
        // The line takes over the sequence through std::move, so the coordinates are read back
        // from the line afterwards.
        auto seq = std::make_unique<geos::geom::CoordinateArraySequence>();
        seq->add(geos::geom::Coordinate(10, 10));
        seq->add(geos::geom::Coordinate(10, 95));
        seq->add(geos::geom::Coordinate(11, 11));
        auto line = factory->createLineString(std::move(seq));
        vyk::GeosProjector projector(proj, geo, merc);
        line->apply_rw(projector);
        QVERIFY(!projector.ok);
        // A stopped walk does not roll back: point 0 is already in metres, while point 2 is still
        // in degrees. Code that uses the projector has to check ok before it uses the geometry.
        QVERIFY(line->getCoordinateN(0).x > 1e6); // transformed
        QCOMPARE(line->getCoordinateN(2).x, 11.0); // never visited
    }

    // The length of a geometry measured after transforming it, each geometry's coordinates in
    // one call, is exactly what GEOS gives for the geometry transformed point by point.
    void lengthEqualsTheGeometryTransformedPointByPoint_data()
    {
        QTest::addColumn<QString>("wkt");
        QTest::addColumn<bool>("lengthless");
        // EPSG:3857 around Forli; the polygon's hole and the collection's members count too.
        QTest::newRow("line") << "LINESTRING (1389254 5145174, 1389304.5 5145190.25, 1389400 5145100)" << false;
        QTest::newRow("two lines") << "MULTILINESTRING ((1389254 5145174, 1389304 5145174), "
                                      "(1389400 5145100, 1389400.125 5145300, 1389500 5145300))"
                                   << false;
        // Both rings count. In the source plane the outer one measures 100 + 100 + 141.4 = 341.4
        // and the hole 40 + 40 + 56.6 = 136.6.
        QTest::newRow("polygon with a hole") << "POLYGON ((1389000 5145000, 1389100 5145000, 1389100 5145100, "
                                                "1389000 5145000), (1389050 5145010, 1389090 5145010, "
                                                "1389090 5145050, 1389050 5145010))"
                                             << false;
        QTest::newRow("collection") << "GEOMETRYCOLLECTION (POINT (1389000 5145000), LINESTRING (1389000 5145000, "
                                       "1389010 5145020), MULTILINESTRING ((1389000 5145000, 1389000 5145900)))"
                                    << false;
        QTest::newRow("point") << "POINT (1389000 5145000)" << true;
        // Having nothing to transform is a success with length 0, not a failure.
        QTest::newRow("empty lines") << "MULTILINESTRING EMPTY" << true;
    }
    void lengthEqualsTheGeometryTransformedPointByPoint()
    {
        QFETCH(QString, wkt);
        QFETCH(bool, lengthless);
        Proj proj;
        const ProjEntry& merc = proj.getProjection(3857);
        const ProjEntry& utm = proj.getProjection(32632);
        auto factory = geos::geom::GeometryFactory::create();
        const std::unique_ptr<geos::geom::Geometry> g = geos::io::WKTReader(*factory).read(wkt.toStdString());
        // Starts false so that the call itself has to set it, even for the empty geometry.
        bool ok = false;
        const double length = proj.length(merc, utm, *g, ok);
        QVERIFY(ok);
        // The projector changes coordinates in place, so it works on a clone.
        std::unique_ptr<geos::geom::Geometry> copy = g->clone();
        vyk::GeosProjector projector(proj, merc, utm);
        copy->apply_rw(projector);
        QVERIFY(projector.ok);
        QCOMPARE(length, copy->getLength());
        // Makes sure the rows with lines do not pass by comparing 0 with 0.
        QCOMPARE(length == 0.0, lengthless);
    }

    void lengthOfALineThatDoesNotTransformIsZero()
    {
        Proj proj;
        auto factory = geos::geom::GeometryFactory::create();
        const auto line = geos::io::WKTReader(*factory).read("LINESTRING (10 10, 10 95, 11 11)");
        // Starts true here, so that the failure has to clear it. A length of 0 alone could also
        // mean a point or an empty geometry; the flag is what tells them apart.
        bool ok = true;
        QCOMPARE(proj.length(proj.getProjection(4326), proj.getProjection(3857), *line, ok), 0.0);
        QVERIFY(!ok);
    }

    void geometryTransformsInPlace()
    {
        Proj proj;
        auto factory = geos::geom::GeometryFactory::create();
        auto seq = std::make_unique<geos::geom::CoordinateArraySequence>();
        seq->add(geos::geom::Coordinate(0, 0));
        seq->add(geos::geom::Coordinate(180, 0));
        auto line = factory->createLineString(std::move(seq));
        vyk::GeosProjector projector(proj, proj.getProjection(4326), proj.getProjection(3857));
        line->apply_rw(projector);
        QVERIFY(projector.ok);
        // The largest x of the line is the image of its end at 180 degrees east.
        QVERIFY(std::abs(line->getEnvelopeInternal()->getMaxX() - 20037508.342789244) < 1e-6);
    }

    void threadsTransformAtTheSameTime()
    {
        Proj proj;
        // The entries are created before the threads start, so the threads share finished entries
        // and the test says nothing about calling getProjection concurrently.
        const ProjEntry& merc = proj.getProjection(3857);
        const ProjEntry& utm = proj.getProjection(32632);
        const ProjEntry& geo = proj.getProjection(4326);
        double expected[2];
        QVERIFY(proj.projectPoint(merc, utm, 1000000, 5000000, expected));
        // One counter per thread: each writes its own element, which needs no lock. The checks
        // wait until after the joins because QVERIFY is meant for the test's own thread.
        std::vector<int> failures(3, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t]() {
                // Each round uses two pairs in turn, so a thread has to keep both transformations
                // apart while the other threads do the same.
                for (int i = 0; i < 2000; ++i) {
                    double out[2], deg[2];
                    // The comparison must be exact, as the expected point was computed by the same
                    // call on the main thread. When the call fails, the unset output is not
                    // compared.
                    if (!proj.projectPoint(merc, utm, 1000000, 5000000, out) || out[0] != expected[0]
                        || out[1] != expected[1])
                        ++failures[t];
                    if (!proj.projectPoint(utm, geo, out[0], out[1], deg))
                        ++failures[t];
                }
            });
        }
        for (auto& th : threads)
            th.join();
        QCOMPARE(failures, std::vector<int>(3, 0));
    }

    void wktTextsAreWrittenAsTheyStand()
    {
        // The texts are pinned character by character, including digits and spacing, so tidying
        // them up breaks this test.
        QCOMPARE(Proj::getWKT(4326),
                 QStringLiteral("GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
                                "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,"
                                "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\","
                                "\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]]"));
        QVERIFY(Proj::getWKT(3857).contains("+wktext  +no_defs\"],AUTHORITY[\"EPSG\",\"3857\"]]"));
        // These two codes differ in form from the rest: a longer degree constant, the metre unit
        // ahead of the projection, and the axes after the authority.
        for (int code : {3044, 3045}) {
            const QString wkt = Proj::getWKT(code);
            QVERIFY(wkt.contains("UNIT[\"degree\",0.01745329251994328,"));
            QVERIFY(wkt.indexOf("UNIT[\"metre\"") < wkt.indexOf("PROJECTION["));
            QVERIFY(wkt.endsWith(QString("AUTHORITY[\"EPSG\",\"%1\"],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]").arg(code)));
        }
        // For these codes the authority closes the text, with no axes after it.
        for (int code : {3857, 32632, 32633, 3003, 3004, 28992})
            QVERIFY(Proj::getWKT(code).endsWith(QString("AUTHORITY[\"EPSG\",\"%1\"]]").arg(code)));
        QVERIFY(Proj::getWKT(28992).startsWith("PROJCS[\"Amersfoort / RD New\""));
    }
};

KV_TEST_GUILESS_MAIN(TestProj)
#include "tst_proj.moc"
