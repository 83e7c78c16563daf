#pragma once
// Moving geometry between its forms: WKB (how the work database stores it, EPSG:3857),
// WKT and GeoJSON texts, point records and GEOS geometries.
//
// WKB written here is two-dimensional, little-endian and without SRID. Numbers written
// into texts have six decimals and a dot. Every function may be called from any thread.

#include <QByteArray>
#include <QPointF>
#include <QString>

#include <cmath>
#include <vector>

#include <geos/geom/Coordinate.h>
#include <geos/geom/CoordinateSequenceFilter.h>
#include <geos/geom/Envelope.h>

namespace geos {
namespace geom {
class Geometry;
class GeometryFactory;
} // namespace geom
} // namespace geos

namespace vyk {

class Proj;
struct ProjEntry;

// The largest magnitude a stored or drawn coordinate may have, in map units: the EPSG:3857
// world square (half side 20037508.34 m) with room for the rounding of reprojected edges.
// Boxes floored and ceiled from such coordinates fit the 32-bit integer box columns with
// two orders of magnitude to spare, and so do their screen positions at any zoom the map
// offers. Photo notes live in a photo's pixels, far inside it too.
constexpr double kMaxCoordinate = 2.1e7;

// Finite and within kMaxCoordinate on both axes. A geometry that fails it is refused where
// it enters (server reply, photo notes, form or map edit) like an unreadable one.
bool isUsableCoordinate(double x, double y);
// Every vertex usable (x and y; a height is not looked at); false for null.
bool isUsableGeometry(const geos::geom::Geometry* geometry);

// Double to integer for values that may be anything: NaN gives 0, values beyond the range
// of int its nearest end. Where a value is only drawn or shown this is the conversion;
// stored values are checked before they get here.
int saturatedInt(double value);
inline int floorToInt(double value) { return saturatedInt(std::floor(value)); }
inline int ceilToInt(double value) { return saturatedInt(std::ceil(value)); }
// Half-way cases up (floor of value + 0.5).
inline int roundToInt(double value) { return saturatedInt(std::floor(value + 0.5)); }
qint64 saturatedInt64(double value);

struct GPoint
{
    double x = 0;
    double y = 0;
    double z = 0; // 0 when unknown

    GPoint() = default;
    GPoint(double px, double py, double pz = 0) : x(px), y(py), z(pz) {}
};

struct GeoExtent
{
    double minX = 0;
    double minY = 0;
    double maxX = 0;
    double maxY = 0;

    GeoExtent() = default;
    GeoExtent(double x1, double y1, double x2, double y2) : minX(x1), minY(y1), maxX(x2), maxY(y2) {}

    void clear() { minX = minY = maxX = maxY = 0; }
    // The envelope of the WKB geometry; unchanged (and false) when the bytes hold none.
    bool fromWkb(const QByteArray& wkb);
};

// Appends (x, y, 0) of every coordinate it visits; never changes the geometry.
class GeosExtractVtx : public geos::geom::CoordinateSequenceFilter
{
public:
    explicit GeosExtractVtx(std::vector<GPoint>* points) : m_points(points) {}

    void filter_rw(geos::geom::CoordinateSequence&, std::size_t) override {}
    void filter_ro(const geos::geom::CoordinateSequence& seq, std::size_t i) override;
    bool isDone() const override { return false; }
    bool isGeometryChanged() const override { return false; }

private:
    std::vector<GPoint>* m_points; // not owned
};

// GeoJSON multi-line ("coordinates" only) to WKT, optionally transformed from one
// projection to another; wkt is left alone when a position is not usable (before or after
// the transformation). Returns whether wkt is non-empty afterwards.
bool convGeoJsonMultilinestring2Wkt(const QString& geoJson, QString& wkt, const Proj* proj = nullptr,
                                    const ProjEntry* from = nullptr, const ProjEntry* to = nullptr);
// Appends the first and the last position of every line whose ends are usable; returns
// whether ends is non-empty.
bool getEndsGeoJsonMultilinestring(const QString& geoJson, std::vector<GPoint>& ends);

// Read the first bracketed group of two or three numbers into the point. The point is left
// alone when there is no such group (Missing) and when its x or y is not a usable
// coordinate (Refused); a height that is not finite reads as 0.
enum class TextCoordinate { Missing, Read, Refused };
TextCoordinate parseJsonCoordinate(GPoint& point, const QString& text);
TextCoordinate parseWktCoordinate(GPoint& point, const QString& text);

// Whether reading the WKB bytes with the geometry's factory would give this geometry: the
// same type, the same parts and the same x and y bit for bit, no height, the SRID 0 and no
// byte left over. Only plain two-dimensional WKB (points, lines, polygons and their multi forms, in
// either byte order) is compared; anything else, or bytes that do not read, gives false.
// A reload keeps the geometry it has for a row whose bytes did not change.
bool sameGeometryAsWkb(const geos::geom::Geometry& geometry, const unsigned char* wkb, std::size_t size);

bool wkbToPoint(GPoint& point, const QByteArray& wkb);
bool wkbToVertexList(const QByteArray& wkb, std::vector<GPoint>& vertices, double& length);
bool wkbToVertices(const QByteArray& wkb, std::vector<GPoint>& vertices);
bool geometryVertices(const geos::geom::Geometry* geometry, std::vector<GPoint>& vertices);

// WKB writers; an empty array when GEOS refuses the geometry (a one-point line).
QByteArray linesToWkbMultiLineString(const std::vector<std::vector<GPoint>>& lines,
                                     const geos::geom::GeometryFactory* factory);
QByteArray pointsToWkbMultiLineString(const std::vector<QPointF>& points,
                                      const geos::geom::GeometryFactory* factory);
QByteArray pointToWkb(const GPoint& point, const geos::geom::GeometryFactory* factory);

bool pointsToWktMultiLineString(const std::vector<QPointF>& points, QString& wkt);
bool pointsToWktLineString(const std::vector<GPoint>& points, QString& wkt);
QString pointToWkt(const GPoint& point);
QString pointToGeoJson(const GPoint& point);

bool projectCoordinate(GPoint& point, const Proj& proj, const ProjEntry& from, const ProjEntry& to);
geos::geom::Coordinate toCoordinate(const GPoint& point);
// The integer cell that holds the point (used with the integer bounding-box columns).
geos::geom::Envelope toIntegerEnvelope(const GPoint& point);
double pointDistance(const GPoint& point, const geos::geom::Coordinate& c);
double pointDistanceSquared(const geos::geom::Coordinate& a, const geos::geom::Coordinate& b);

} // namespace vyk
