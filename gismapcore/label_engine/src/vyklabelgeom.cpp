/*
 * Turns geometries of the GEOS C++ classes into handles of its C interface and holds each one for
 * the labelling. The converter first copies the coordinates directly and falls back to writing and
 * reading WKB when that gives nothing. It reuses its buffers and stream from call to call, so one
 * converter cannot serve two conversions at the same time. The resulting handle passes to the
 * wrapper, which lends it out, counts the loans and destroys it at the end.
 */
#include "lbl/vyklabelgeom.h"
#include "lbl/diagnostics.h"

#include <geos/geom/CoordinateSequence.h>
#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryCollection.h>
#include <geos/geom/LineString.h>
#include <geos/geom/Point.h>
#include <geos/geom/Polygon.h>
#include <geos/io/WKBWriter.h>
#include <geos/util/Machine.h>
#include <geos_c.h>

#include <iostream>
#include <limits>

// The writer is set to two dimensions and no SRID, so neither Z values nor the SRID survive this
// path.
GeosWkbConverter::GeosWkbConverter()
    : m_writer(new geos::io::WKBWriter(2, getMachineByteOrder(), false))
    , m_reader(GEOSWKBReader_create())
{
}

GeosWkbConverter::~GeosWkbConverter()
{
    if (m_reader)
        GEOSWKBReader_destroy(m_reader);
    delete m_writer;
}

namespace {

// The x and y of a sequence as a plain-interface sequence; null for an empty one.
GEOSCoordSequence* copySequence(const geos::geom::CoordinateSequence& sequence, std::vector<double>& buffer)
{
    const std::size_t size = sequence.size();
    // The point count is later cast to unsigned int; the bound keeps the doubled count within that
    // type as well.
    if (size == 0 || size > std::numeric_limits<unsigned int>::max() / 2)
        return nullptr;
    buffer.resize(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        const geos::geom::Coordinate& c = sequence.getAt(i);
        buffer[2 * i] = c.x;
        buffer[2 * i + 1] = c.y;
    }
    // The zeros say that the buffer has neither Z nor M. The values are copied, so the next ring
    // can reuse the buffer.
    return GEOSCoordSeq_copyFromBuffer(buffer.data(), static_cast<unsigned int>(size), 0, 0);
}

GEOSGeometry* copyRing(const geos::geom::LineString& ring, std::vector<double>& buffer)
{
    // The new ring takes ownership of the sequence, which therefore is not destroyed here.
    GEOSCoordSequence* sequence = copySequence(*ring.getCoordinatesRO(), buffer);
    return sequence ? GEOSGeom_createLinearRing(sequence) : nullptr;
}

// What reading the geometry's two-dimensional WKB back gives, made from its coordinates:
// a ring comes back as a line, as WKB has no rings. Null for an empty geometry or part, and
// for a type WKB must carry.
GEOSGeometry* copyGeometry(const geos::geom::Geometry& g, std::vector<double>& buffer)
{
    // An empty part deep inside a collection also ends up here and sends the whole geometry to the
    // WKB path.
    if (g.isEmpty())
        return nullptr;
    switch (g.getGeometryTypeId()) {
    case geos::geom::GEOS_POINT: {
        const geos::geom::Coordinate* c = g.getCoordinate();
        return c ? GEOSGeom_createPointFromXY(c->x, c->y) : nullptr;
    }
    case geos::geom::GEOS_LINESTRING:
    case geos::geom::GEOS_LINEARRING: {
        GEOSCoordSequence* sequence
            = copySequence(*static_cast<const geos::geom::LineString&>(g).getCoordinatesRO(), buffer);
        return sequence ? GEOSGeom_createLineString(sequence) : nullptr;
    }
    case geos::geom::GEOS_POLYGON: {
        const auto& polygon = static_cast<const geos::geom::Polygon&>(g);
        const std::size_t count = polygon.getNumInteriorRing();
        // Until the polygon is created, the shell and the holes belong to this function, which
        // must destroy them on each failure.
        std::vector<GEOSGeometry*> holes;
        holes.reserve(count);
        GEOSGeometry* shell = copyRing(*polygon.getExteriorRing(), buffer);
        for (std::size_t i = 0; shell && i < count; ++i) {
            GEOSGeometry* hole = copyRing(*polygon.getInteriorRingN(i), buffer);
            // The shell is dropped here and the holes made so far just below; clearing shell ends
            // in the same cleanup as a failed shell.
            if (!hole) {
                GEOSGeom_destroy(shell);
                shell = nullptr;
                break;
            }
            holes.push_back(hole);
        }
        if (!shell) {
            for (GEOSGeometry* hole : holes)
                GEOSGeom_destroy(hole);
            return nullptr;
        }
        // The polygon takes over the shell and the holes, but not the array that lists them.
        return GEOSGeom_createPolygon(shell, holes.data(), static_cast<unsigned int>(holes.size()));
    }
    case geos::geom::GEOS_MULTIPOINT:
    case geos::geom::GEOS_MULTILINESTRING:
    case geos::geom::GEOS_MULTIPOLYGON:
    case geos::geom::GEOS_GEOMETRYCOLLECTION: {
        const std::size_t count = g.getNumGeometries();
        std::vector<GEOSGeometry*> parts;
        parts.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Nested collections recurse with the same buffer, which is possible because each
            // sequence is copied out before the next one is filled.
            GEOSGeometry* part = copyGeometry(*g.getGeometryN(i), buffer);
            // One part that cannot be copied gives up the whole collection. For a point and an
            // empty line, the copied point is destroyed and null returned.
            if (!part) {
                for (GEOSGeometry* made : parts)
                    GEOSGeom_destroy(made);
                return nullptr;
            }
            parts.push_back(part);
        }
        // The C++ type numbers and those of the C interface are separate enumerations, so they are
        // mapped by name.
        const int type = g.getGeometryTypeId() == geos::geom::GEOS_MULTIPOINT ? GEOS_MULTIPOINT
            : g.getGeometryTypeId() == geos::geom::GEOS_MULTILINESTRING      ? GEOS_MULTILINESTRING
            : g.getGeometryTypeId() == geos::geom::GEOS_MULTIPOLYGON         ? GEOS_MULTIPOLYGON
                                                                             : GEOS_GEOMETRYCOLLECTION;
        return GEOSGeom_createCollection(type, parts.data(), static_cast<unsigned int>(parts.size()));
    }
    default:
        return nullptr;
    }
}

} // namespace

// The caller owns the returned handle, which is null if the WKB path fails too.
GEOSGeometry* GeosWkbConverter::convert(const geos::geom::Geometry& g)
{
    // Copying the coordinates costs a fraction of writing and reading WKB; empty geometries
    // and parts, and any other type, still take the WKB path.
    if (GEOSGeometry* copy = copyGeometry(g, m_coordinates))
        return copy;
    // Replacing the text does not reset the stream's error flags, so both calls are needed before
    // it is used again.
    m_stream.str(std::string());
    m_stream.clear();
    m_writer->write(g, m_stream);
    m_buffer = m_stream.str();
    if (!m_reader)
        return nullptr;
    return GEOSWKBReader_read(m_reader, reinterpret_cast<const unsigned char*>(m_buffer.data()),
                              m_buffer.size());
}

VykLabelGeom::VykLabelGeom(GeosWkbConverter& converter, const geos::geom::Geometry& geometry)
    : m_handle(converter.convert(geometry))
{
}

VykLabelGeom::~VykLabelGeom()
{
    // A count other than 0 means that acquire and release calls did not match. It is only
    // reported; the handle is destroyed all the same.
    if (m_useCount != 0)
        lbl::diagnosticOut() << "nb should be 0, not " << m_useCount << std::endl;
    if (m_handle)
        GEOSGeom_destroy(m_handle);
}

// Lends the handle without copying it, so the pointer is valid only as long as this object. Each
// call needs one releaseGeometry.
const GEOSGeometry* VykLabelGeom::acquireGeometry()
{
    ++m_useCount;
    return m_handle;
}

// There is only one handle to give back, so the argument is ignored and just the count goes down.
void VykLabelGeom::releaseGeometry(const GEOSGeometry*)
{
    --m_useCount;
}
