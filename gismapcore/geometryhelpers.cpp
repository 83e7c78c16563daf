/*
 * Converts geometry between WKB bytes, WKT and GeoJSON texts, GPoint records and GEOS objects, and
 * keeps unusable coordinates out on the way in. Readers that build a geometry from WKB go through
 * readStoredWkb, which parses the bytes and lets usableStored drop a geometry with a vertex out of
 * range, so callers meet a null pointer for both failures. Text readers test x and y before they
 * write to the caller's variable. Writers format through num or serialise through writeWkb and do
 * not test the range, so that belongs before the call. sameGeometryAsWkb stands apart: it walks
 * bytes beside an existing geometry without building a second one.
 */
#include "geometryhelpers.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <sstream>

#include <geos/geom/CoordinateFilter.h>
#include <geos/geom/CoordinateSequence.h>
#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/geom/MultiLineString.h>
#include <geos/geom/LinearRing.h>
#include <geos/geom/Polygon.h>
#include <geos/geom/Point.h>
#include <geos/io/WKBConstants.h>
#include <geos/io/WKBReader.h>
#include <geos/io/WKBWriter.h>

#include "repeatedkeys.h"
#include "storedgeometry.h"
#include "vykproj.h"

namespace vyk {

namespace {

QString num(double v)
{
    // QString::number ignores the locale, so an Italian system still gets a dot, and 'f' keeps
    // exponents out: 1.5 becomes 1.500000.
    return QString::number(v, 'f', 6);
}

std::unique_ptr<geos::geom::Geometry> readWkb(const QByteArray& wkb, const StoredRow& row)
{
    // A geometry refers to its factory as long as it lives, so the shared default factory is used,
    // which outlasts the results returned here.
    return readStoredWkb(wkb, *geos::geom::GeometryFactory::getDefaultInstance(), row);
}

QByteArray writeWkb(const geos::geom::Geometry& geometry)
{
    // Output dimension 2 drops a z held by the coordinates, so heights passed to
    // linesToWkbMultiLineString do not reach the bytes.
    geos::io::WKBWriter writer(2, geos::io::WKBConstants::wkbNDR, false);
    std::ostringstream os;
    writer.write(geometry, os);
    const std::string bytes = os.str();
    // The length is given explicitly because WKB contains zero bytes, at which a plain C string
    // would end.
    return QByteArray(bytes.data(), int(bytes.size()));
}

bool parseJsonObject(const QString& text, const char* caller, QJsonObject& object)
{
    // Geometries arrive from the server inside its replies' texts.
    QJsonDocument doc;
    if (!parseOutsideJson(text.toUtf8(), caller, doc))
        return false;
    // object() gives an empty object when the root is an array, so a true result does not promise
    // that the key a caller wants is there.
    object = doc.object();
    return true;
}

// A number of a coordinate text; a text that is no number reads 0, except the spellings of
// infinity and NaN that Qt does not read ("Infinity", another writer's form), which read as
// what they mean.
double coordinateNumber(const QString& part)
{
    bool ok = false;
    const QString text = part.trimmed();
    const double value = text.toDouble(&ok);
    if (ok)
        return value;
    // "-Infinity" loses its sign, matches "inf" and gives minus infinity, which
    // parseCoordinateGroup refuses as x or y; read as 0 it would pass the range check and put the
    // point on an axis.
    QString word = text.toLower();
    const bool negative = word.startsWith(QLatin1Char('-'));
    if (negative || word.startsWith(QLatin1Char('+')))
        word.remove(0, 1);
    if (word.startsWith(QLatin1String("inf")))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (word.startsWith(QLatin1String("nan")))
        return std::numeric_limits<double>::quiet_NaN();
    return 0.0;
}

TextCoordinate parseCoordinateGroup(GPoint& point, const QString& text, QChar open, QChar close, QChar separator)
{
    const int start = text.indexOf(open);
    const int end = text.indexOf(close);
    // A closing bracket ahead of the opening one would make the length passed to mid negative.
    if (start < 0 || end < 0 || end < start)
        return TextCoordinate::Missing;
    // In "POINT(12.5 41.9)" the brackets stand at 5 and 15, so mid(6, 9) cuts out "12.5 41.9",
    // which splits into two parts.
    const QStringList parts = text.mid(start + 1, end - start - 1).split(separator);
    if (parts.size() < 2)
        return TextCoordinate::Missing;
    const double x = coordinateNumber(parts.at(0));
    const double y = coordinateNumber(parts.at(1));
    if (!isUsableCoordinate(x, y))
        return TextCoordinate::Refused;
    // The height is optional and does not decide the result: a bad one becomes 0 while x and y are
    // still taken.
    const double z = parts.size() >= 3 ? coordinateNumber(parts.at(2)) : 0.0;
    // The point is written only after both checks, which is how a Missing or Refused result leaves
    // the caller's value untouched.
    point = GPoint(x, y, std::isfinite(z) ? z : 0.0);
    return TextCoordinate::Read;
}

// Every vertex of a geometry, parts and holes included. A coordinate filter is called once
// per vertex with the vertex itself: a sequence filter costs three more virtual calls each,
// and a map load checks every vertex it reads.
class UsableFilter : public geos::geom::CoordinateFilter
{
public:
    // The flag can only go from true to false, so one bad vertex settles the result whatever
    // follows it.
    void filter_ro(const geos::geom::Coordinate* c) override { usable = usable && isUsableCoordinate(c->x, c->y); }

    // Starting at true makes a geometry without vertices usable; readers that need a vertex or a
    // box test isEmpty themselves.
    bool usable = true;
};

} // namespace

// Gives the log suffix that names a row, with a leading space so it can be joined to a message. A
// null table gives no suffix, an empty one only the key; table "nodes" with key 7 gives " (nodes
// 7)".
QString StoredRow::text() const
{
    if (!table)
        return QString();
    if (!*table)
        return QStringLiteral(" (%1)").arg(key.toString());
    // Both values go into one arg call, so a "%2" inside the first is not taken for a placeholder.
    return QStringLiteral(" (%1 %2)").arg(QLatin1String(table), key.toString());
}

std::unique_ptr<geos::geom::Geometry> readStoredWkb(const QByteArray& wkb, const geos::geom::GeometryFactory& factory,
                                                    const StoredRow& row)
{
    // No bytes means no geometry and is not logged, unlike bytes that fail to parse.
    if (wkb.isEmpty())
        return nullptr;
    std::unique_ptr<geos::geom::Geometry> geometry;
    // WKBReader reports truncated or malformed bytes by throwing; the catch turns that into null,
    // so callers need no handler for it.
    try {
        geos::io::WKBReader reader(factory);
        geometry = reader.read(reinterpret_cast<const unsigned char*>(wkb.constData()), std::size_t(wkb.size()));
    } catch (const std::exception& e) {
        qDebug().noquote() << "WKB not readable" + row.text() + ":" << e.what();
        return nullptr;
    }
    return usableStored(std::move(geometry), row);
}

// Takes ownership and gives it back only for a usable geometry; a refused one is destroyed on
// return, so no pointer into it may be kept.
std::unique_ptr<geos::geom::Geometry> usableStored(std::unique_ptr<geos::geom::Geometry> geometry, const StoredRow& row)
{
    // Null passes through here because isUsableGeometry calls it unusable, which would log a
    // refusal for a geometry that was never there.
    if (!geometry || isUsableGeometry(geometry.get()))
        return geometry;
    qDebug().noquote() << "Stored geometry not usable, taken as none" + row.text();
    return nullptr;
}

// The limit itself counts as usable: 2.1e7 passes and 2.1e7 + 1 does not. An infinity fails like
// any larger value.
bool isUsableCoordinate(double x, double y)
{
    // Written so that NaN fails every comparison and is refused.
    return std::fabs(x) <= kMaxCoordinate && std::fabs(y) <= kMaxCoordinate;
}

bool isUsableGeometry(const geos::geom::Geometry* geometry)
{
    if (!geometry)
        return false;
    UsableFilter filter;
    // Passing a pointer selects the overload for coordinate filters; GEOS takes sequence filters
    // by reference.
    geometry->apply_ro(&filter);
    return filter.usable;
}

int saturatedInt(double value)
{
    // NaN must be caught first: it fails both comparisons below and would reach the cast, which
    // C++ leaves undefined for values int cannot hold.
    if (std::isnan(value))
        return 0;
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    // The cast cuts towards zero, so -2.7 gives -2; floorToInt and its companions round before
    // they call. An input of 3e9 has already returned 2147483647.
    return int(value);
}

qint64 saturatedInt64(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; every double below it converts.
    constexpr double limit = 9223372036854775808.0;
    // The largest qint64 has no exact double and would round up to 2^63, so the test is made
    // against that power and must include equality.
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value <= -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

bool GeoExtent::fromWkb(const QByteArray& wkb)
{
    const auto geometry = readWkb(wkb, StoredRow());
    // An empty geometry has a null envelope whose bounds describe no box, so it is turned away
    // before a member is changed.
    if (!geometry || geometry->isEmpty())
        return false;
    // The envelope belongs to the geometry, which is freed on return, so its numbers are copied
    // out.
    const geos::geom::Envelope* env = geometry->getEnvelopeInternal();
    minX = env->getMinX();
    minY = env->getMinY();
    maxX = env->getMaxX();
    maxY = env->getMaxY();
    return true;
}

void GeosExtractVtx::filter_ro(const geos::geom::CoordinateSequence& seq, std::size_t i)
{
    // Called once for each index of each sequence, so the parts are appended end to end with no
    // mark where one stops and the next begins.
    m_points->emplace_back(seq.getX(i), seq.getY(i), 0.0);
}

// The text is built in a local string and assigned to wkt only when every position has passed.
// Because the result tells whether wkt holds text, a caller that wants to know if this call
// converted anything must pass an empty string.
bool convGeoJsonMultilinestring2Wkt(const QString& geoJson, QString& wkt, const Proj* proj,
                                    const ProjEntry* from, const ProjEntry* to)
{
    QJsonObject object;
    if (parseJsonObject(geoJson, "convGeoJsonMultilinestring2Wkt", object)
        && object.contains(QLatin1String("coordinates"))) {
        // With any of the three pointers missing the positions are written untransformed, without
        // a message.
        const bool transform = proj && from && to;
        QString out = QStringLiteral("MULTILINESTRING(");
        const QJsonArray lines = object.value(QLatin1String("coordinates")).toArray();
        for (int l = 0; l < lines.size(); ++l) {
            if (l > 0)
                out += QLatin1Char(',');
            out += QLatin1Char('(');
            const QJsonArray positions = lines.at(l).toArray();
            for (int p = 0; p < positions.size(); ++p) {
                if (p > 0)
                    out += QLatin1Char(',');
                const QJsonArray position = positions.at(p).toArray();
                double x = position.at(0).toDouble();
                double y = position.at(1).toDouble();
                // An unusable position is kept away from the projection; the check after it
                // catches both that position and a transformed one that left the range.
                if (transform && isUsableCoordinate(x, y)) {
                    double z = 0;
                    proj->project(*from, *to, &x, &y, &z, 1);
                }
                if (!isUsableCoordinate(x, y)) {
                    qDebug().noquote() << "convGeoJsonMultilinestring2Wkt: a position is not a usable coordinate";
                    return !wkt.isEmpty();
                }
                // Coordinates [[[1,2],[3,4]]] come out as MULTILINESTRING((1.000000
                // 2.000000,3.000000 4.000000)).
                out += num(x) + QLatin1Char(' ') + num(y);
            }
            out += QLatin1Char(')');
        }
        out += QLatin1Char(')');
        wkt = out;
    }
    return !wkt.isEmpty();
}

bool getEndsGeoJsonMultilinestring(const QString& geoJson, std::vector<GPoint>& ends)
{
    QJsonObject object;
    if (parseJsonObject(geoJson, "getEndsGeoJsonMultilinestring", object)) {
        const QJsonArray lines = object.value(QLatin1String("coordinates")).toArray();
        for (const QJsonValue& line : lines) {
            const QJsonArray positions = line.toArray();
            // first() and last() require a non-empty array. A line of one position is accepted and
            // gives the same point twice.
            if (positions.isEmpty())
                continue;
            const QJsonArray first = positions.first().toArray();
            const QJsonArray last = positions.last().toArray();
            const GPoint a(first.at(0).toDouble(), first.at(1).toDouble(), 0.0);
            const GPoint b(last.at(0).toDouble(), last.at(1).toDouble(), 0.0);
            // Both ends are kept or dropped together, so the points appended here come in pairs,
            // start then end; two good lines add four points.
            if (!isUsableCoordinate(a.x, a.y) || !isUsableCoordinate(b.x, b.y))
                continue;
            ends.push_back(a);
            ends.push_back(b);
        }
    }
    return !ends.empty();
}

TextCoordinate parseJsonCoordinate(GPoint& point, const QString& text)
{
    // The first group read here need not be the value a JSON reader takes for a key named
    // twice: such a text holds no coordinate one can trust.
    if (hasRepeatedKey(text.toUtf8()))
        return TextCoordinate::Refused;
    // The brackets are found without looking at keys: {"type":"Point","coordinates":[10,20]} gives
    // x 10, y 20 and z 0.
    return parseCoordinateGroup(point, text, QLatin1Char('['), QLatin1Char(']'), QLatin1Char(','));
}

TextCoordinate parseWktCoordinate(GPoint& point, const QString& text)
{
    return parseCoordinateGroup(point, text, QLatin1Char('('), QLatin1Char(')'), QLatin1Char(' '));
}

bool wkbToPoint(GPoint& point, const QByteArray& wkb)
{
    return wkbToPoint(point, wkb, StoredRow());
}

bool wkbToPoint(GPoint& point, const QByteArray& wkb, const StoredRow& row)
{
    const auto geometry = readWkb(wkb, row);
    // getCoordinate returns null for an empty point, so emptiness is tested before the dereference
    // below.
    if (!geometry || geometry->getGeometryTypeId() != geos::geom::GEOS_POINT || geometry->isEmpty())
        return false;
    const geos::geom::Coordinate* c = geometry->getCoordinate();
    point.x = c->x;
    point.y = c->y;
    // Two-dimensional WKB leaves z as NaN in GEOS, while a GPoint marks an unknown height with 0.
    point.z = std::isnan(c->z) ? 0.0 : c->z;
    return true;
}

bool wkbToVertexList(const QByteArray& wkb, std::vector<GPoint>& vertices, double& length)
{
    return wkbToVertexList(wkb, vertices, length, StoredRow());
}

// Only a multi-line is taken; another type leaves the length at 0 and adds no vertex. Vertices are
// appended without clearing, and the result tells whether the vector holds any, so pass an empty
// one to learn what these bytes gave.
bool wkbToVertexList(const QByteArray& wkb, std::vector<GPoint>& vertices, double& length, const StoredRow& row)
{
    length = 0;
    const auto geometry = readWkb(wkb, row);
    if (geometry && geometry->getGeometryTypeId() == geos::geom::GEOS_MULTILINESTRING) {
        // Planar length summed over all parts, in the units of the stored coordinates.
        length = geometry->getLength();
        GeosExtractVtx extract(&vertices);
        geometry->apply_ro(extract);
    }
    return !vertices.empty();
}

bool wkbToVertices(const QByteArray& wkb, std::vector<GPoint>& vertices)
{
    return wkbToVertices(wkb, vertices, StoredRow());
}

bool wkbToVertices(const QByteArray& wkb, std::vector<GPoint>& vertices, const StoredRow& row)
{
    double length = 0;
    return wkbToVertexList(wkb, vertices, length, row);
}

// Unlike wkbToVertexList this clears the vector first and takes any geometry type. A polygon gives
// its rings in order with the closing vertex repeated, so a square without holes yields five
// points.
bool geometryVertices(const geos::geom::Geometry* geometry, std::vector<GPoint>& vertices)
{
    vertices.clear();
    if (geometry) {
        GeosExtractVtx extract(&vertices);
        geometry->apply_ro(extract);
    }
    return !vertices.empty();
}

QByteArray linesToWkbMultiLineString(const std::vector<std::vector<GPoint>>& lines,
                                     const geos::geom::GeometryFactory* factory)
{
    // GEOS throws on a one-point line, and that leaves the loop: one such line makes the whole
    // result empty, so no partial set of lines is returned.
    try {
        std::vector<std::unique_ptr<geos::geom::LineString>> parts;
        parts.reserve(lines.size());
        for (const auto& line : lines) {
            std::vector<geos::geom::Coordinate> coords;
            coords.reserve(line.size());
            for (const GPoint& p : line)
                coords.emplace_back(p.x, p.y, p.z);
            parts.push_back(factory->createLineString(std::move(coords)));
        }
        return writeWkb(*factory->createMultiLineString(std::move(parts)));
    } catch (const std::exception& e) {
        qDebug().noquote() << "linesToWkbMultiLineString:" << e.what();
        return QByteArray();
    }
}

QByteArray pointsToWkbMultiLineString(const std::vector<QPointF>& points,
                                      const geos::geom::GeometryFactory* factory)
{
    // All points go into a single part, so a lone point is refused by GEOS in the call below and
    // gives an empty array.
    std::vector<std::vector<GPoint>> lines(1);
    lines.front().reserve(points.size());
    for (const QPointF& p : points)
        lines.front().emplace_back(p.x(), p.y(), 0.0);
    return linesToWkbMultiLineString(lines, factory);
}

QByteArray pointToWkb(const GPoint& point, const geos::geom::GeometryFactory* factory)
{
    std::unique_ptr<geos::geom::Point> geometry(
        factory->createPoint(geos::geom::Coordinate(point.x, point.y)));
    return writeWkb(*geometry);
}

bool pointsToWktMultiLineString(const std::vector<QPointF>& points, QString& wkt)
{
    // A line needs two points; with fewer, wkt keeps its previous content.
    if (points.size() < 2)
        return false;
    QStringList pairs;
    for (const QPointF& p : points)
        pairs << num(p.x()) + QLatin1Char(' ') + num(p.y());
    // The outer parentheses hold the list of lines and the inner ones its only line;
    // pointsToWktLineString needs just one pair.
    wkt = QStringLiteral("MULTILINESTRING((") + pairs.join(QLatin1Char(',')) + QStringLiteral("))");
    return true;
}

bool pointsToWktLineString(const std::vector<GPoint>& points, QString& wkt)
{
    if (points.size() < 2)
        return false;
    QStringList pairs;
    for (const GPoint& p : points)
        pairs << num(p.x) + QLatin1Char(' ') + num(p.y);
    wkt = QStringLiteral("LINESTRING(") + pairs.join(QLatin1Char(',')) + QLatin1Char(')');
    return true;
}

QString pointToWkt(const GPoint& point)
{
    // The single space between the numbers is what parseWktCoordinate splits on, so x and y can be
    // read back to six decimals.
    return QStringLiteral("POINT(%1 %2)").arg(num(point.x), num(point.y));
}

QString pointToGeoJson(const GPoint& point)
{
    return QStringLiteral("{\"type\":\"Point\",\"coordinates\":[%1,%2]}").arg(num(point.x), num(point.y));
}

bool projectCoordinate(GPoint& point, const Proj& proj, const ProjEntry& from, const ProjEntry& to)
{
    // The point's own fields are passed by address, so the projection works in place; copy the
    // point first if the old position is still needed.
    return proj.project(from, to, &point.x, &point.y, &point.z, 1);
}

geos::geom::Coordinate toCoordinate(const GPoint& point)
{
    // An unknown height goes over as 0, not as the NaN GEOS uses for none, so a geometry built
    // from such coordinates does not match in sameGeometryAsWkb.
    return geos::geom::Coordinate(point.x, point.y, point.z);
}

geos::geom::Envelope toIntegerEnvelope(const GPoint& point)
{
    // Envelope takes both x bounds before both y bounds. Point (3.2, 7.9) gives x 3 to 4 and y 7
    // to 8; a whole number such as 5 gives a side of zero length.
    return geos::geom::Envelope(std::floor(point.x), std::ceil(point.x), std::floor(point.y),
                                std::ceil(point.y));
}

double pointDistance(const GPoint& point, const geos::geom::Coordinate& c)
{
    return std::hypot(point.x - c.x, point.y - c.y);
}

double pointDistanceSquared(const geos::geom::Coordinate& a, const geos::geom::Coordinate& b)
{
    // Saves the square root where distances are only compared, but a limit must then be squared
    // too: offsets 3 and 4 give 25, not 5.
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx * dx + dy * dy;
}

namespace {

// Reads plain WKB word by word against a geometry; any difference or shortage ends it.
class WkbMatch
{
public:
    // Keeps plain pointers into the caller's bytes, which must stay alive and unchanged during the
    // match.
    WkbMatch(const unsigned char* at, std::size_t size) : m_at(at), m_end(at + size) {}

    bool atEnd() const { return m_at == m_end; }

    // The byte order and type word of a (sub)geometry; false unless the type is `type`.
    bool header(std::uint32_t type)
    {
        if (m_at == m_end || (*m_at != 0 && *m_at != 1))
            return false;
        // Each part's header sets the byte order anew, so parts may differ; a parent's count has
        // been read before its parts, so the change does not disturb it.
        m_little = *m_at++ == 1;
        std::uint32_t read = 0;
        // WKB with a height or an SRID carries other type words, such as 1001 for an ISO point
        // with z, and ends the match here.
        return word(read) && read == type;
    }

    bool word(std::uint32_t& value)
    {
        unsigned char bytes[4];
        if (!take(bytes, 4))
            return false;
        // Shifting the bytes together works on any host: 02 00 00 00 in little-endian and 00 00 00
        // 02 in big-endian both give 2.
        value = m_little ? std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
                               | std::uint32_t(bytes[3]) << 24
                         : std::uint32_t(bytes[3]) | std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[1]) << 16
                               | std::uint32_t(bytes[0]) << 24;
        return true;
    }

    // The coordinates that follow, without a count (a point) or with one.
    bool coordinates(const geos::geom::CoordinateSequence& sequence, bool counted)
    {
        std::uint32_t count = 1;
        if (counted && !word(count))
            return false;
        // The counts must agree before the loop, which is bounded by the geometry's own size and
        // not by the number in the bytes.
        if (count != sequence.size())
            return false;
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            const geos::geom::Coordinate& c = sequence.getAt(i);
            // Plain WKB has no z, so a vertex with a height cannot have come from it. The order of
            // the tests matters, since each call to same moves on by eight bytes.
            if (!std::isnan(c.z) || !same(c.x) || !same(c.y))
                return false;
        }
        return true;
    }

private:
    // The next bytes as they stand in the WKB.
    bool take(unsigned char* bytes, std::size_t count)
    {
        // Comparing with what remains before copying keeps m_at from passing m_end, so the
        // difference is not negative.
        if (std::size_t(m_end - m_at) < count)
            return false;
        std::memcpy(bytes, m_at, count);
        m_at += count;
        return true;
    }

    // The next double against a value, bit for bit (as the reader would store it).
    bool same(double value)
    {
        static_assert(sizeof(double) == 8, "IEEE doubles");
        unsigned char bytes[8];
        if (!take(bytes, 8))
            return false;
        // The bytes are reversed only when the WKB's order differs from the host's.
        if (m_little != (Q_BYTE_ORDER == Q_LITTLE_ENDIAN))
            std::reverse(bytes, bytes + 8);
        // Comparing bits is stricter than ==: 0.0 and -0.0 differ here.
        return std::memcmp(bytes, &value, 8) == 0;
    }

    const unsigned char* m_at;
    const unsigned char* m_end;
    bool m_little = true;
};

// Declared ahead because matchMulti and matchPart call each other.
bool matchPart(WkbMatch& wkb, const geos::geom::Geometry& geometry);

bool matchPolygon(WkbMatch& wkb, const geos::geom::Polygon& polygon)
{
    std::uint32_t rings = 0;
    // The ring count includes the shell, so a polygon with two holes must state 3. An empty
    // polygon has no shell to compare and counts as different.
    if (!wkb.word(rings) || polygon.isEmpty() || rings != polygon.getNumInteriorRing() + 1)
        return false;
    if (!wkb.coordinates(*polygon.getExteriorRing()->getCoordinatesRO(), true))
        return false;
    for (std::size_t i = 0; i < polygon.getNumInteriorRing(); ++i) {
        if (!wkb.coordinates(*polygon.getInteriorRingN(i)->getCoordinatesRO(), true))
            return false;
    }
    return true;
}

bool matchMulti(WkbMatch& wkb, const geos::geom::Geometry& geometry, geos::geom::GeometryTypeId partType)
{
    std::uint32_t parts = 0;
    if (!wkb.word(parts) || parts != geometry.getNumGeometries())
        return false;
    for (std::size_t i = 0; i < geometry.getNumGeometries(); ++i) {
        const geos::geom::Geometry& part = *geometry.getGeometryN(i);
        // The type is tested first, so a part can only match under the header its multi form
        // allows.
        if (part.getGeometryTypeId() != partType || !matchPart(wkb, part))
            return false;
    }
    return true;
}

// A geometry with its own header.
bool matchPart(WkbMatch& wkb, const geos::geom::Geometry& geometry)
{
    using namespace geos::geom;
    // The WKB codes 1 to 6 are written out because the GEOS enumerators do not all equal them;
    // GEOS_POINT is 0.
    switch (geometry.getGeometryTypeId()) {
    case GEOS_POINT: {
        const auto& point = static_cast<const Point&>(geometry);
        return !point.isEmpty() && wkb.header(1) && wkb.coordinates(*point.getCoordinatesRO(), false);
    }
    case GEOS_LINESTRING:
        return wkb.header(2) && wkb.coordinates(*static_cast<const LineString&>(geometry).getCoordinatesRO(), true);
    case GEOS_POLYGON:
        return wkb.header(3) && matchPolygon(wkb, static_cast<const Polygon&>(geometry));
    case GEOS_MULTIPOINT: return wkb.header(4) && matchMulti(wkb, geometry, GEOS_POINT);
    case GEOS_MULTILINESTRING: return wkb.header(5) && matchMulti(wkb, geometry, GEOS_LINESTRING);
    case GEOS_MULTIPOLYGON: return wkb.header(6) && matchMulti(wkb, geometry, GEOS_POLYGON);
    default: return false; // rings and collections are read anew
    }
}

} // namespace

bool sameGeometryAsWkb(const geos::geom::Geometry& geometry, const unsigned char* wkb, std::size_t size)
{
    // The reader gives plain WKB the SRID 0, whatever its factory's.
    if (!wkb || geometry.getSRID() != 0)
        return false;
    WkbMatch match(wkb, size);
    // The end test must come after the match that moves the position. A plain point takes 1 + 4 +
    // 8 + 8 = 21 bytes, so the same point followed by one more byte gives false.
    return matchPart(match, geometry) && match.atEnd();
}

} // namespace vyk
