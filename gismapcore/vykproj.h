#pragma once
// Coordinate transformations between the EPSG codes the system supports, on PROJ.
//
// Each vyk::Proj caches one CRS handle per code in a PROJ context of its own. The
// transformations between codes are made per thread (PROJ objects must not be used by
// two threads at once), normalised so that geographic coordinates are always longitude,
// latitude in degrees.

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>

#include <geos/geom/CoordinateSequenceFilter.h>
#include <geos/geom/Geometry.h>
#include <geos/geom/Envelope.h>

struct PJconsts;
struct pj_ctx;

namespace vyk {

struct ProjEntry
{
    PJconsts* handle = nullptr; // owned by the vyk::Proj that made the entry
    bool isLatLong = false;
    int epsg = 0;
    QByteArray definition; // PROJ string the CRS was built from
    // The definition's bytes interned for the whole process: entries with equal
    // definitions share it, so transformations are found by two pointer compares.
    const char* key = nullptr;
};

class Proj
{
public:
    Proj();
    ~Proj();
    Proj(const Proj&) = delete;
    Proj& operator=(const Proj&) = delete;

    // The cached entry of the code, created on first request. Throws VykException for a
    // code that is not supported. Safe to call from several threads.
    ProjEntry& getProjection(int epsg);
    ProjEntry& internalInitProjections(int epsg, const QString& code, const QString& definition);

    // OGC WKT of the code, as written into projection files.
    static QString getWKT(int epsg);

    // Transforms count points in place (z may be null). False when PROJ fails; the arrays
    // then hold whatever PROJ left in them.
    bool project(const ProjEntry& from, const ProjEntry& to, double* x, double* y, double* z,
                 int count) const;
    // out is written only on success.
    bool projectPoint(const ProjEntry& from, const ProjEntry& to, double x, double y,
                      double out[2]) const;
    bool projectPoint(const ProjEntry& from, const ProjEntry& to, double x, double y,
                      double& outX, double& outY) const;
    // The length of a geometry's lines and rings measured in `to` (as GEOS measures it after
    // transforming every coordinate), the coordinates transformed in one call per geometry.
    // ok is false, and the length 0, when a coordinate does not transform.
    double length(const ProjEntry& from, const ProjEntry& to, const geos::geom::Geometry& geometry, bool& ok) const;
    // Transforms the two corners only; out (which may be in) is untouched on failure.
    bool projectEnvelope(const ProjEntry& from, const ProjEntry& to,
                         const geos::geom::Envelope& in, geos::geom::Envelope& out) const;

private:
    std::mutex m_mutex; // guards m_cache insertions and m_context
    pj_ctx* m_context = nullptr;
    std::map<int, ProjEntry> m_cache;
};

// Transforms a geometry in place (Geometry::apply_rw); ok is false after the first
// coordinate that failed, where the walk stops.
class GeosProjector : public geos::geom::CoordinateSequenceFilter
{
public:
    GeosProjector(const Proj& proj, const ProjEntry& from, const ProjEntry& to)
        : m_proj(proj), m_from(from), m_to(to) {}

    void filter_rw(geos::geom::CoordinateSequence& seq, std::size_t i) override;
    void filter_ro(const geos::geom::CoordinateSequence&, std::size_t) override {}
    bool isDone() const override { return !ok; }
    bool isGeometryChanged() const override { return true; }

    bool ok = true;

private:
    const Proj& m_proj;
    const ProjEntry& m_from;
    const ProjEntry& m_to;
};

} // namespace vyk
