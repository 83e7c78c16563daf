#pragma once
// The engine's source of one feature geometry, read through the GEOS plain interface.

typedef struct GEOSGeom_t GEOSGeometry;

namespace lbl {

class LabelGeometry
{
public:
    // A handle the engine may read until it releases it.
    virtual const GEOSGeometry* acquireGeometry() = 0;
    virtual void releaseGeometry(const GEOSGeometry* handle) = 0;
    virtual ~LabelGeometry() = default;
};

} // namespace lbl
