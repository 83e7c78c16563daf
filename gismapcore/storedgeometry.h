#pragma once
// Geometry read back from the work database. Rows written before NaN was refused can hold
// POINT(NaN 2), on which GEOS's envelopes assert: every reader of stored geometry takes a
// geometry with a vertex that is not a usable coordinate as no geometry, and names the row
// in the log.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

#include "geometryhelpers.h"

namespace geos {
namespace geom {
class Geometry;
class GeometryFactory;
} // namespace geom
} // namespace geos

namespace vyk {

// A work-database row named in a log line: its table and its key (pkid or code).
struct StoredRow
{
    const char* table = nullptr;
    QVariant key;

    StoredRow() = default;
    StoredRow(const char* t, QVariant k) : table(t), key(std::move(k)) {}
    QString text() const; // " (<table> <key>)", empty for no row
};

// The geometry of the WKB, or null when the bytes hold none or a vertex is not usable.
std::unique_ptr<geos::geom::Geometry> readStoredWkb(const QByteArray& wkb, const geos::geom::GeometryFactory& factory,
                                                    const StoredRow& row);
// The same check for a reader that keeps its own WKB reader: the geometry, or null (logged)
// when a vertex is not usable.
std::unique_ptr<geos::geom::Geometry> usableStored(std::unique_ptr<geos::geom::Geometry> geometry,
                                                   const StoredRow& row);

// wkbToPoint, wkbToVertexList and wkbToVertices with the row named when they refuse.
bool wkbToPoint(GPoint& point, const QByteArray& wkb, const StoredRow& row);
bool wkbToVertexList(const QByteArray& wkb, std::vector<GPoint>& vertices, double& length, const StoredRow& row);
bool wkbToVertices(const QByteArray& wkb, std::vector<GPoint>& vertices, const StoredRow& row);

} // namespace vyk
