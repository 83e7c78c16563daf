/*
 * Checks the conversions between points, WKT, GeoJSON, WKB and GEOS geometries, and the limits
 * that keep unusable coordinates out. Text and bytes go in through parsers and readers that accept
 * x and y only when they are finite and inside the world, while the height does not decide. Many
 * tests put odd values into the output variables first, because what a failed call leaves there is
 * part of the contract: some outputs stay as they were, others are reset. WKB is written by hand
 * where the GEOS writer cannot give the wanted bytes, and otherwise made by the writers and read
 * back.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/io/WKBReader.h>
#include <geos/io/WKBWriter.h>
#include <geos/io/WKTReader.h>

#include <sstream>

#include <limits>

#include "geometryhelpers.h"
#include "logcapture.h"
#include "storedgeometry.h"
#include "vykproj.h"

using namespace vyk;

// Test table cells are stored as QVariant, which needs both types declared as metatypes, at global
// scope, before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(vyk::GPoint)
Q_DECLARE_METATYPE(vyk::TextCoordinate)

namespace {

QByteArray hexWkb(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// Little-endian WKB written by hand: GEOS writes no NaN, an earlier version did.
void putUint(QByteArray& wkb, quint32 v)
{
    // Copies the number as the host holds it, which agrees with the little-endian marker 1 on a
    // little-endian host.
    wkb.append(reinterpret_cast<const char*>(&v), 4);
}
void putDouble(QByteArray& wkb, double v)
{
    wkb.append(reinterpret_cast<const char*>(&v), 8);
}
// Gives 21 bytes: the order marker, type 1 in four bytes, then x and y of eight bytes each.
QByteArray pointWkb(double x, double y)
{
    QByteArray wkb(1, '\x01');
    putUint(wkb, 1);
    putDouble(wkb, x);
    putDouble(wkb, y);
    return wkb;
}
// Builds a multi-line (type 5) with one part. The part is a complete WKB line of its own, so it
// repeats the order marker before its type 2 and its count of two vertices. The first vertex is
// fixed at 0 0 and only the second comes from the arguments, so a bad value sits past the start of
// the line.
QByteArray multiLineWkb(double x, double y)
{
    QByteArray wkb(1, '\x01');
    putUint(wkb, 5);
    putUint(wkb, 1);
    wkb.append('\x01');
    putUint(wkb, 2);
    putUint(wkb, 2);
    for (double v : {0.0, 0.0, x, y})
        putDouble(wkb, v);
    return wkb;
}

} // namespace

// The factory is a member because GEOS geometries refer back to the factory that made them; it
// lives as long as the test object.
class TestGeometryHelpers : public QObject
{
    Q_OBJECT

    geos::geom::GeometryFactory::Ptr m_factory = geos::geom::GeometryFactory::create();

private slots:
    void pointTextsUseSixDecimals()
    {
        QCOMPARE(pointToWkt(GPoint(1, 2)), QStringLiteral("POINT(1.000000 2.000000)"));
        QCOMPARE(pointToGeoJson(GPoint(1, 2)),
                 QStringLiteral("{\"type\":\"Point\",\"coordinates\":[1.000000,2.000000]}"));
        // The seventh decimal is rounded away: 1234567.0000004 is written as 1234567.000000.
        QCOMPARE(pointToWkt(GPoint(-12.5, 1234567.0000004)), QStringLiteral("POINT(-12.500000 1234567.000000)"));
    }

    void coordinateGroupsParse_data()
    {
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("text");
        QTest::addColumn<GPoint>("expected");
        QTest::addColumn<TextCoordinate>("result");
        // The same values the test gives its point before parsing, so rows with missing or refused
        // prove that the parser wrote nothing.
        const GPoint untouched(-1, -2, -3);
        const auto read = TextCoordinate::Read, missing = TextCoordinate::Missing, refused = TextCoordinate::Refused;
        QTest::newRow("wkt point") << false << "POINT(3 4)" << GPoint(3, 4, 0) << read;
        // Every single blank separates, so the text splits into 3, an empty part and 4: the empty
        // part reads as 0 for y and the 4 moves on to z.
        QTest::newRow("wkt two blanks gives empty y") << false << "POINT(3  4)" << GPoint(3, 0, 4) << read;
        QTest::newRow("wkt three numbers") << false << "POINT Z(1.5 2.5 3.5)" << GPoint(1.5, 2.5, 3.5) << read;
        QTest::newRow("wkt without brackets") << false << "3 4" << untouched << missing;
        QTest::newRow("wkt one number") << false << "POINT(3)" << untouched << missing;
        // Both brackets are present, but the closing one comes first, so there is no text between
        // them to read.
        QTest::newRow("wkt closing before opening") << false << ")3 4(" << untouched << missing;
        QTest::newRow("json three numbers") << true << "[10.5,20.25,3]" << GPoint(10.5, 20.25, 3) << read;
        QTest::newRow("json with blanks") << true << "{\"c\":[ 1 , 2 ]}" << GPoint(1, 2, 0) << read;
        // Text that is no number counts as 0 and the point is still read, unlike NaN or infinity,
        // which are numbers and get refused.
        QTest::newRow("json not a number") << true << "[a,2]" << GPoint(0, 2, 0) << read;
        QTest::newRow("json without brackets") << true << "1,2" << untouched << missing;
        // Numbers no map can hold leave the point as it was.
        QTest::newRow("wkt huge x") << false << "POINT (1e300 5)" << untouched << refused;
        QTest::newRow("wkt nan") << false << "POINT (NaN 5)" << untouched << refused;
        QTest::newRow("wkt infinite y") << false << "POINT (5 -inf)" << untouched << refused;
        QTest::newRow("wkt infinity spelled out") << false << "POINT (Infinity 5)" << untouched << refused;
        QTest::newRow("json past the world") << true << "[21000001,0]" << untouched << refused;
        // The limit of 21000000 belongs to the accepted range on both sides; one more, as in the
        // row before, is refused.
        QTest::newRow("json at the limit") << true << "[-21000000,21000000]" << GPoint(-2.1e7, 2.1e7, 0) << read;
        // An infinite height does not refuse the point; it is replaced by 0.
        QTest::newRow("json infinite height") << true << "[1,2,inf]" << GPoint(1, 2, 0) << read;
        // A JSON reader would take the last copy of a key named twice, this one the first.
        QTest::newRow("json repeated key") << true << R"({"type":"Point","coordinates":[1,2],"coordinates":[3,4]})"
                                           << untouched << refused;
        // The second key becomes the same name once its escape is resolved, so comparing the raw
        // key texts would not find the repeat.
        QTest::newRow("json repeated key, escaped")
            << true << R"({"coordinates":[1,2],"type":"Point","co\u006Frdinates":[3,4]})" << untouched << refused;
    }

    void coordinateGroupsParse()
    {
        QFETCH(bool, json);
        QFETCH(QString, text);
        QFETCH(GPoint, expected);
        QFETCH(TextCoordinate, result);
        GPoint p(-1, -2, -3);
        QCOMPARE(json ? parseJsonCoordinate(p, text) : parseWktCoordinate(p, text), result);
        QCOMPARE(p.x, expected.x);
        QCOMPARE(p.y, expected.y);
        QCOMPARE(p.z, expected.z);
    }

    // Every vertex counts, the height does not; a null geometry is not usable.
    void usableGeometriesAreFiniteAndInsideTheWorld_data()
    {
        QTest::addColumn<QString>("wkt");
        QTest::addColumn<bool>("usable");
        // The edge of the Web Mercator world, 20037508.34, lies inside the limit of 21000000.
        QTest::newRow("point") << "POINT (-20037508.34 20037508.34)" << true;
        QTest::newRow("nan in a line") << "LINESTRING (0 0, NaN 5, 10 10)" << false;
        QTest::newRow("huge last vertex") << "LINESTRING (0 0, 10 10, 1e131 10)" << false;
        QTest::newRow("nan height") << "POINT Z (1 2 NaN)" << true;
        // These vertices are finite, so a check for NaN and infinity alone would let the polygon
        // through.
        QTest::newRow("polygon near 1e18") << "POLYGON ((1e18 1e18, 1.1e18 1e18, 1e18 1.1e18, 1e18 1e18))" << false;
        // The outer ring is fine and only the hole reaches y = 3e7, so inner rings have to be
        // visited as well.
        QTest::newRow("hole outside") << "POLYGON ((0 0, 10 0, 0 10, 0 0), (1 1, 2 1, 1 3e7, 1 1))" << false;
        // With no vertex there is none that could break the rule, so an empty geometry is usable;
        // only a null pointer is not.
        QTest::newRow("empty") << "MULTILINESTRING EMPTY" << true;
        QTest::newRow("nan in a later part") << "MULTILINESTRING ((0 0, 1 1), (2 2, 3 NaN))" << false;
        QTest::newRow("huge point of a collection")
            << "GEOMETRYCOLLECTION (POINT (1 1), LINESTRING (0 0, 1 1), POINT (-3e7 0))" << false;
    }
    void usableGeometriesAreFiniteAndInsideTheWorld()
    {
        QFETCH(QString, wkt);
        QFETCH(bool, usable);
        geos::io::WKTReader reader(*m_factory);
        const auto geometry = reader.read(wkt.toStdString());
        QCOMPARE(isUsableGeometry(geometry.get()), usable);
        QVERIFY(!isUsableGeometry(nullptr));
    }

    void conversionsToIntegersSaturate_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("floored");
        QTest::addColumn<int>("ceiled");
        QTest::addColumn<int>("rounded");
        QTest::addColumn<qint64>("wide");
        const int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
        const qint64 wlo = std::numeric_limits<qint64>::min(), whi = std::numeric_limits<qint64>::max();
        // Tells the four conversions apart: floor gives -11, ceil -10, rounding takes the half
        // upwards to -10, and the 64-bit one drops the fraction.
        QTest::newRow("negative fraction") << -10.5 << -11 << -10 << -10 << qint64(-10);
        QTest::newRow("positive fraction") << 20.25 << 20 << 21 << 20 << qint64(20);
        // NaN has no nearest integer and casting it is undefined behaviour in C++, so the helpers
        // answer 0.
        QTest::newRow("nan") << qQNaN() << 0 << 0 << 0 << qint64(0);
        QTest::newRow("plus infinity") << qInf() << hi << hi << hi << whi;
        QTest::newRow("minus infinity") << -qInf() << lo << lo << lo << wlo;
        // 3e9 is above the int maximum of 2147483647 and is clamped there, while 64 bits hold it
        // exactly.
        QTest::newRow("past int") << 3e9 << hi << hi << hi << qint64(3000000000);
        QTest::newRow("below int") << -3e9 << lo << lo << lo << qint64(-3000000000);
        QTest::newRow("past int64") << 1e19 << hi << hi << hi << whi;
        // The floor still fits below the maximum, while ceil and rounding land exactly on
        // 2147483647.
        QTest::newRow("at int's edge") << 2147483646.5 << 2147483646 << hi << hi << qint64(2147483646);
    }
    void conversionsToIntegersSaturate()
    {
        QFETCH(double, value);
        QFETCH(int, floored);
        QFETCH(int, ceiled);
        QFETCH(int, rounded);
        QFETCH(qint64, wide);
        QCOMPARE(floorToInt(value), floored);
        QCOMPARE(ceilToInt(value), ceiled);
        QCOMPARE(roundToInt(value), rounded);
        QCOMPARE(saturatedInt64(value), wide);
    }

    void geoJsonMultiLineBecomesWkt()
    {
        QString wkt;
        QVERIFY(convGeoJsonMultilinestring2Wkt(
            R"({"type":"MultiLineString","coordinates":[[[1,2],[3,4]],[[5,6],[7.5,8]]]})", wkt));
        QCOMPARE(wkt, QStringLiteral("MULTILINESTRING((1.000000 2.000000,3.000000 4.000000),"
                                     "(5.000000 6.000000,7.500000 8.000000))"));

        QString none;
        // Without coordinates there is nothing to convert: the call returns false and leaves the
        // text empty.
        QVERIFY(!convGeoJsonMultilinestring2Wkt(R"({"type":"MultiLineString"})", none));
        QVERIFY(none.isEmpty());
        QVERIFY(!convGeoJsonMultilinestring2Wkt("not json", none));
        QVERIFY(none.isEmpty());
        // JSON has no NaN or infinity; a position outside the world is refused.
        QVERIFY(!convGeoJsonMultilinestring2Wkt(R"({"coordinates":[[[1,2],[3,3e7]]]})", none));
        QVERIFY(none.isEmpty());
    }

    // Geometries come from the server: one naming a key twice gives nothing.
    void geoJsonWithARepeatedKeyIsRefused_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("coordinates twice") << R"({"coordinates":[[[1,2],[3,4]]],"coordinates":[[[5,6],[7,8]]]})";
        // The repeat sits in a nested object that holds no coordinates, and one of its keys is
        // escaped; the whole text is refused all the same.
        QTest::newRow("nested, escaped")
            << R"({"coordinates":[[[1,2],[3,4]]],"crs":{"type":"name","typ\u0065":"EPSG:3857"}})";
    }
    void geoJsonWithARepeatedKeyIsRefused()
    {
        QFETCH(QString, json);
        QString wkt;
        QVERIFY(!convGeoJsonMultilinestring2Wkt(json, wkt));
        QVERIFY(wkt.isEmpty());
        // Both GeoJSON readers have to refuse the text, otherwise a line and its ends could come
        // from different copies of the key.
        std::vector<GPoint> ends;
        QVERIFY(!getEndsGeoJsonMultilinestring(json, ends));
        QVERIFY(ends.empty());
    }

    void geoJsonMultiLineIsProjectedWhenAsked()
    {
        Proj proj;
        QString wkt;
        // Degrees go in as longitude, latitude and metres come out: half the equator for the
        // radius 6378137 is pi * 6378137 = 20037508.342789. There is no type member here, so the
        // converter does not depend on one.
        QVERIFY(convGeoJsonMultilinestring2Wkt(R"({"coordinates":[[[0,0],[180,0]]]})", wkt, &proj,
                                               &proj.getProjection(4326), &proj.getProjection(3857)));
        QCOMPARE(wkt, QStringLiteral("MULTILINESTRING((0.000000 0.000000,20037508.342789 0.000000))"));
    }

    void lineEndsAreAppended()
    {
        // One point is already in the list, so the count below is 1 + 2 from the first line + 0
        // from the empty one + 2 from the single position = 5.
        std::vector<GPoint> ends{GPoint(9, 9)};
        QVERIFY(getEndsGeoJsonMultilinestring(R"({"coordinates":[[[1,2],[3,4],[5,6]],[],[[7,8]]]})", ends));
        QCOMPARE(ends.size(), size_t(5));
        QCOMPARE(ends[1].x, 1.0);
        QCOMPARE(ends[2].y, 6.0);
        QCOMPARE(ends[3].x, 7.0); // a one-position line gives the same point twice
        QCOMPARE(ends[4].x, 7.0);

        std::vector<GPoint> none;
        QVERIFY(!getEndsGeoJsonMultilinestring("{", none));
        QVERIFY(none.empty());
        // A line whose end is no usable coordinate gives no ends; the others still do.
        QVERIFY(getEndsGeoJsonMultilinestring(R"({"coordinates":[[[1,2],[-3e7,4]],[[5,6],[7,8]]]})", none));
        // Only the second line gives its two ends. The start 1 2 of the first line is good by
        // itself but is dropped along with its bad end, so ends stay in pairs.
        QCOMPARE(none.size(), size_t(2));
        QCOMPARE(none[0].x, 5.0);
    }

    void pointWkbIsLittleEndianTwoDimensional()
    {
        const QByteArray wkb = pointToWkb(GPoint(1, 2, 3), m_factory.get());
        // Reads as marker 01, type 01000000, then 1.0 and 2.0 with their lowest bytes first; the
        // height 3 is not written.
        QCOMPARE(wkb.toHex(), QByteArray("0101000000000000000000f03f0000000000000040"));
        GPoint p(7, 7, 7);
        QVERIFY(wkbToPoint(p, wkb));
        QCOMPARE(p.x, 1.0);
        QCOMPARE(p.y, 2.0);
        // The point started with z = 7, so the reader sets z to 0 instead of leaving an old height
        // in place.
        QCOMPARE(p.z, 0.0);
    }

    void wkbReadersRefuseOtherAndMalformedBytes_data()
    {
        QTest::addColumn<QByteArray>("wkb");
        QTest::newRow("empty") << QByteArray();
        // Ends after four of the eight bytes of y.
        QTest::newRow("truncated point") << hexWkb("0101000000000000000000f03f00000000");
        QTest::newRow("unknown type") << hexWkb("01ff000000000000000000f03f0000000000000040");
        QTest::newRow("garbage") << QByteArray("hello world, not wkb");
        // Well-formed WKB of another kind: wkbToPoint() wants a point, and wkbToVertexList() does
        // not take a bare line either.
        QTest::newRow("a line") << hexWkb("010200000002000000000000000000000000000000000000000000000000000040"
                                          "0000000000000040");
    }

    void wkbReadersRefuseOtherAndMalformedBytes()
    {
        QFETCH(QByteArray, wkb);
        GPoint p(5, 6, 7);
        QVERIFY(!wkbToPoint(p, wkb));
        QCOMPARE(p.x, 5.0);
        QCOMPARE(p.z, 7.0);
        std::vector<GPoint> vertices;
        // Starts at -1 to show that a failed read sets the length to 0, while a failed point read
        // leaves its point alone.
        double length = -1;
        QVERIFY(!wkbToVertexList(wkb, vertices, length));
        QVERIFY(vertices.empty());
        QCOMPARE(length, 0.0);
        GeoExtent extent(1, 2, 3, 4);
        // The line is left out because it is refused above for its type and not for broken bytes.
        if (QTest::currentDataTag() != QLatin1String("a line")) {
            QVERIFY(!extent.fromWkb(wkb));
            QCOMPARE(extent.maxY, 4.0);
        }
    }

    // A row written before NaN was refused: every reader takes it as one without geometry
    // (GEOS's envelopes assert on it) and names the row in the log.
    void unusableStoredGeometryIsTakenAsNone_data()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<QByteArray>("wkb");
        QTest::newRow("point NaN 2") << pointWkb(nan, 2);
        // The sign bit of a NaN makes no difference: it is refused like the plain one.
        QTest::newRow("point 1 -NaN") << pointWkb(1, -nan);
        QTest::newRow("point infinite") << pointWkb(inf, 2);
        QTest::newRow("point far outside") << pointWkb(1e300, 2);
        QTest::newRow("line with a NaN vertex") << multiLineWkb(nan, 5);
        QTest::newRow("line far outside") << multiLineWkb(3, -1e18);
    }

    void unusableStoredGeometryIsTakenAsNone()
    {
        QFETCH(QByteArray, wkb);
        // Has to exist before the first reader runs, so that all four messages are caught.
        LogCapture log;
        const StoredRow row("nodi_pt", 7);
        GPoint p(5, 6, 7);
        QVERIFY(!wkbToPoint(p, wkb, row));
        QCOMPARE(p.x, 5.0);
        std::vector<GPoint> vertices;
        double length = -1;
        QVERIFY(!wkbToVertexList(wkb, vertices, length, row));
        QVERIFY(vertices.empty());
        QCOMPARE(length, 0.0);
        GeoExtent extent(1, 2, 3, 4);
        QVERIFY(!extent.fromWkb(wkb));
        QCOMPARE(extent.maxY, 4.0);
        QVERIFY(!readStoredWkb(wkb, *m_factory, row));
        // Three readers are given the row and name it: wkbToPoint(), wkbToVertexList() and
        // readStoredWkb(). GeoExtent::fromWkb() takes no row, so its message has no name and only
        // the shorter text below finds it, which makes 3 + 1 = 4.
        QCOMPARE(log.matching(QStringLiteral("Stored geometry not usable, taken as none (nodi_pt 7)")).size(), 3);
        QCOMPARE(log.matching(QStringLiteral("Stored geometry not usable, taken as none")).size(), 4);
    }

    void usableStoredGeometryIsRead()
    {
        GPoint p;
        QVERIFY(wkbToPoint(p, pointWkb(-20000000, 2), StoredRow("nodi_pt", 1)));
        QCOMPARE(p.x, -20000000.0);
        GeoExtent extent;
        QVERIFY(extent.fromWkb(multiLineWkb(3, 4)));
        QCOMPARE(extent.maxX, 3.0);
        QCOMPARE(extent.maxY, 4.0);
        // A default StoredRow is enough when the caller has no row to name.
        QVERIFY(readStoredWkb(multiLineWkb(3, 4), *m_factory, StoredRow()));
    }

    void multiLineRoundTripsThroughWkb()
    {
        const std::vector<std::vector<GPoint>> lines{{GPoint(0, 0, 9), GPoint(3, 4, 9)},
                                                     {GPoint(10, 10), GPoint(10, 12), GPoint(11, 12)}};
        const QByteArray wkb = linesToWkbMultiLineString(lines, m_factory.get());
        QCOMPARE(wkb.left(5).toHex(), QByteArray("0105000000")); // NDR, 2D multi-line, no SRID
        std::vector<GPoint> vertices;
        double length = 0;
        QVERIFY(wkbToVertexList(wkb, vertices, length));
        // Measured inside the lines only: 5 for the first, 2 + 1 for the second. The gap from 3 4
        // to 10 10 is not counted.
        QCOMPARE(length, 8.0);
        // The vertices of both lines follow one another in a single list, 2 + 3, with no mark
        // where the second line begins.
        QCOMPARE(vertices.size(), size_t(5));
        QCOMPARE(vertices[1].x, 3.0);
        QCOMPARE(vertices[1].z, 0.0);
        QCOMPARE(vertices[4].y, 12.0);

        GeoExtent extent;
        QVERIFY(extent.fromWkb(wkb));
        QCOMPARE(extent.minX, 0.0);
        QCOMPARE(extent.maxX, 11.0);
        QCOMPARE(extent.maxY, 12.0);

        const QByteArray fromPoints =
            pointsToWkbMultiLineString({QPointF(0, 0), QPointF(3, 4)}, m_factory.get());
        std::vector<GPoint> again;
        QVERIFY(wkbToVertices(fromPoints, again));
        QCOMPARE(again.size(), size_t(2));

        // A line of one point is no line: no WKB instead of an exception.
        QVERIFY(pointsToWkbMultiLineString({QPointF(1, 1)}, m_factory.get()).isEmpty());
        // An empty line among others does not spoil the result, as the remaining line still gives
        // WKB that can be read.
        const QByteArray withEmpty = linesToWkbMultiLineString({{}, {GPoint(0, 0), GPoint(1, 0)}}, m_factory.get());
        QVERIFY(wkbToVertices(withEmpty, again));
    }

    // A reload keeps a geometry only for the very bytes it was read from: every written form
    // of it matches, and any other bytes do not.
    void geometryMatchesOnlyItsOwnWkb_data()
    {
        QTest::addColumn<QString>("wkt");
        // More digits than the six decimals of the text forms: 1300000.0000000002 is read as the
        // next double above 1300000, so a comparison with a tolerance would take the two for
        // equal.
        QTest::newRow("point") << "POINT (1300000.0000000002 5500000.00000011)";
        QTest::newRow("line") << "LINESTRING (0 0, 3 4, 5 -1)";
        QTest::newRow("polygon with a hole") << "POLYGON ((0 0, 4 0, 4 4, 0 0), (1 1, 2 1, 2 2, 1 1))";
        QTest::newRow("multi-point") << "MULTIPOINT ((1 2), (3 4))";
        QTest::newRow("multi-line") << "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3, 4 5))";
        QTest::newRow("multi-polygon") << "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)))";
    }
    void geometryMatchesOnlyItsOwnWkb()
    {
        QFETCH(QString, wkt);
        const auto geometry = geos::io::WKTReader(*m_factory).read(wkt.toStdString());
        const auto matches = [](const geos::geom::Geometry& g, const std::string& bytes) {
            return sameGeometryAsWkb(g, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        };
        // Writes the geometry with the chosen byte order, dimension and SRID flag; the defaults
        // are the plain 2D form without SRID.
        const auto written = [&](const geos::geom::Geometry& g, int order, int dimension = 2, bool srid = false) {
            std::ostringstream out;
            geos::io::WKBWriter(uint8_t(dimension), order, srid).write(g, out);
            return out.str();
        };
        // The same geometry has two valid byte forms, little-endian (NDR) and big-endian (XDR),
        // and has to match both.
        for (int order : {int(geos::io::WKBConstants::wkbNDR), int(geos::io::WKBConstants::wkbXDR)}) {
            const std::string bytes = written(*geometry, order);
            QVERIFY(matches(*geometry, bytes));
            // Read as the map reads, with a factory of no SRID (-1).
            const auto factory = geos::geom::GeometryFactory::create(nullptr, -1);
            const auto read = geos::io::WKBReader(*factory).read(
                reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            QVERIFY(matches(*read, bytes));
            // Any one bit changed, a byte more or fewer: other bytes.
            for (std::size_t at = 0; at < bytes.size(); ++at) {
                // The lowest and highest bit of every byte. Bit 7 of a double's top byte is its
                // sign, which turns a 0 coordinate into -0: equal as numbers but different as
                // bytes, so the match cannot rest on comparing doubles with ==.
                for (int bit : {0, 7}) {
                    std::string changed = bytes;
                    changed[at] = char(changed[at] ^ (1 << bit));
                    // Checked by hand instead of with QVERIFY so that a failure tells which byte
                    // and bit went unnoticed.
                    if (matches(*geometry, changed))
                        QFAIL(qPrintable(QStringLiteral("byte %1 bit %2 changed still matches").arg(at).arg(bit)));
                }
                // Uses the loop to try every shorter beginning, from no bytes at all up to one
                // byte short, so the match must not read past the given size.
                QVERIFY(!matches(*geometry, bytes.substr(0, at)));
            }
            QVERIFY(!matches(*geometry, bytes + '\0'));
        }
        // The same coordinates in another form: a height, an SRID, a type of its own.
        // A height makes other bytes, and a geometry with one differs from the bytes without.
        geos::io::WKTReader texts(*m_factory);
        const auto flat = texts.read("LINESTRING (0 0, 3 4)");
        const auto raised = texts.read("LINESTRING Z (0 0 1, 3 4 1)");
        QVERIFY(!matches(*flat, written(*raised, geos::io::WKBConstants::wkbNDR, 3)));
        // Not even its own 3D bytes match a geometry with heights: only the flat form is ever
        // taken as the same.
        QVERIFY(!matches(*raised, written(*raised, geos::io::WKBConstants::wkbNDR, 3)));
        QVERIFY(!matches(*raised, written(*flat, geos::io::WKBConstants::wkbNDR)));
        // Changed on a clone, because the original is compared again further down and must keep
        // its SRID.
        auto withSrid = geometry->clone();
        withSrid->setSRID(3857);
        // The flag makes the writer put 3857 into the bytes; they are refused although they come
        // from this very geometry.
        QVERIFY(!matches(*withSrid, written(*withSrid, geos::io::WKBConstants::wkbNDR, 2, true)));
        QVERIFY(!matches(*withSrid, written(*geometry, geos::io::WKBConstants::wkbNDR)));
        // A collection around one geometry holds the same coordinates but has its own type and
        // count in front. It matches neither its own bytes nor those of its member, and the member
        // does not match the collection's.
        const auto collection = geos::io::WKTReader(*m_factory).read("GEOMETRYCOLLECTION (" + wkt.toStdString() + ")");
        QVERIFY(!matches(*collection, written(*collection, geos::io::WKBConstants::wkbNDR)));
        QVERIFY(!matches(*collection, written(*geometry, geos::io::WKBConstants::wkbNDR)));
        QVERIFY(!matches(*geometry, written(*collection, geos::io::WKBConstants::wkbNDR)));
    }

    void wktLinesNeedTwoPoints()
    {
        // Given a text first to show that a refused call leaves it alone and a successful one
        // replaces it instead of appending.
        QString wkt = QStringLiteral("kept");
        QVERIFY(!pointsToWktLineString({GPoint(1, 1)}, wkt));
        QVERIFY(!pointsToWktMultiLineString({QPointF(1, 1)}, wkt));
        QCOMPARE(wkt, QStringLiteral("kept"));
        QVERIFY(pointsToWktLineString({GPoint(1, 2), GPoint(3, 4)}, wkt));
        QCOMPARE(wkt, QStringLiteral("LINESTRING(1.000000 2.000000,3.000000 4.000000)"));
        QVERIFY(pointsToWktMultiLineString({QPointF(1, 2), QPointF(3, 4)}, wkt));
        QCOMPARE(wkt, QStringLiteral("MULTILINESTRING((1.000000 2.000000,3.000000 4.000000))"));
    }

    void geometryVerticesReplacesTheList()
    {
        // GEOS takes the envelope as x1, x2, y1, y2, so this is a rectangle 2 wide and 1 high.
        const geos::geom::Envelope env(0, 2, 0, 1);
        std::unique_ptr<geos::geom::Geometry> polygon = m_factory->toGeometry(&env);
        std::vector<GPoint> vertices{GPoint(9, 9)};
        QVERIFY(geometryVertices(polygon.get(), vertices));
        // Four corners plus the first one again to close the ring; the point put in beforehand is
        // gone.
        QCOMPARE(vertices.size(), size_t(5));
        QCOMPARE(vertices.front().x, vertices.back().x);
    }

    void integerEnvelopeAndDistances()
    {
        const geos::geom::Envelope env = toIntegerEnvelope(GPoint(10.2, -3.7));
        // The minimum is floored and the maximum ceiled on each axis: 10.2 gives 10 to 11, and
        // -3.7 gives -4 to -3.
        QCOMPARE(env, geos::geom::Envelope(10, 11, -4, -3));
        // Whole coordinates are their own floor and ceiling, so the envelope shrinks to a single
        // point and has no area.
        QCOMPARE(toIntegerEnvelope(GPoint(5, 6)), geos::geom::Envelope(5, 5, 6, 6));
        // Heights of 100 and -50 do not enter: the distance is that of the 3-4-5 triangle in the
        // plane.
        QCOMPARE(pointDistance(GPoint(0, 0, 100), geos::geom::Coordinate(3, 4, -50)), 5.0);
        // The square is returned without taking the root, 9 + 16 = 25, so it may only be compared
        // with other squared distances.
        QCOMPARE(pointDistanceSquared(geos::geom::Coordinate(0, 0), geos::geom::Coordinate(3, 4)), 25.0);
        const geos::geom::Coordinate c = toCoordinate(GPoint(1, 2, 3));
        QCOMPARE(c.z, 3.0);
    }

    void coordinateProjectsInPlace()
    {
        Proj proj;
        GPoint p(180, 0);
        QVERIFY(projectCoordinate(p, proj, proj.getProjection(4326), proj.getProjection(3857)));
        // The point itself is overwritten with metres; the tolerance of a micrometre allows for
        // rounding in the projection.
        QVERIFY(qAbs(p.x - 20037508.342789244) < 1e-6);
    }
};

// Nothing here draws or uses a pixmap, so these tests run without a GUI application.
KV_TEST_GUILESS_MAIN(TestGeometryHelpers)
#include "tst_geometryhelpers.moc"
