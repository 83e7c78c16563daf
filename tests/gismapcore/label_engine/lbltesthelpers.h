#pragma once
// Small fixtures for the label engine tests: geometries from WKT, captured output and an
// independent overlap check through GEOS polygons.

#include "lbl/labelgeometry.h"
#include "lbl/labelposition.h"

#include <geos_c.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lbltest {

// A label geometry owning a GEOS geometry read from WKT. Needs GEOS initialised (an engine).
class WktGeometry : public lbl::LabelGeometry
{
public:
    explicit WktGeometry(const char* wkt) : m_geom(GEOSGeomFromWKT(wkt)) {}
    ~WktGeometry() override
    {
        if (m_geom)
            GEOSGeom_destroy(m_geom);
    }
    const GEOSGeometry* acquireGeometry() override
    {
        ++uses;
        ++acquisitions;
        return m_geom;
    }
    void releaseGeometry(const GEOSGeometry*) override { --uses; }
    const GEOSGeometry* geometry() const { return m_geom; }

    int uses = 0;
    int acquisitions = 0;

private:
    GEOSGeometry* m_geom;
};

// Captures std::cout or std::cerr while alive.
class Capture
{
public:
    explicit Capture(std::ostream& s) : m_stream(s), m_old(s.rdbuf(m_buffer.rdbuf())) {}
    ~Capture() { m_stream.rdbuf(m_old); }
    std::string text() const { return m_buffer.str(); }

private:
    std::ostream& m_stream;
    std::ostringstream m_buffer;
    std::streambuf* m_old;
};

inline GEOSGeometry* labelPolygon(const double x[4], const double y[4])
{
    GEOSCoordSequence* seq = GEOSCoordSeq_create(5, 2);
    for (unsigned i = 0; i < 5; ++i)
        GEOSCoordSeq_setXY(seq, i, x[i % 4], y[i % 4]);
    return GEOSGeom_createPolygon(GEOSGeom_createLinearRing(seq), nullptr, 0);
}

// Pairs of labels whose intersection area exceeds the tolerance (touching does not count).
inline int overlappingPairs(const std::vector<std::unique_ptr<lbl::PlacedLabel>>& labels, double tolerance)
{
    std::vector<GEOSGeometry*> polys;
    for (const auto& l : labels) {
        double x[4], y[4];
        for (int i = 0; i < 4; ++i) {
            x[i] = l->cornerX(i);
            y[i] = l->cornerY(i);
        }
        polys.push_back(labelPolygon(x, y));
    }
    int pairs = 0;
    for (size_t i = 0; i < polys.size(); ++i)
        for (size_t j = i + 1; j < polys.size(); ++j) {
            if (!GEOSIntersects(polys[i], polys[j]))
                continue;
            GEOSGeometry* inter = GEOSIntersection(polys[i], polys[j]);
            double area = 0;
            if (inter) {
                GEOSArea(inter, &area);
                GEOSGeom_destroy(inter);
            }
            if (area > tolerance)
                ++pairs;
        }
    for (GEOSGeometry* g : polys)
        GEOSGeom_destroy(g);
    return pairs;
}

} // namespace lbltest
