#pragma once
// The map item's geometries seen by the label engine: a copy of their x and y, made through WKB
// where the coordinates cannot be copied one by one.

#include "lbl/labelgeometry.h"

#include <sstream>
#include <string>
#include <vector>

typedef struct GEOSWKBReader_t GEOSWKBReader;

namespace geos {
namespace geom {
class Geometry;
}
namespace io {
class WKBWriter;
}
} // namespace geos

// One per map item; conversions run one after another on the GUI thread.
class GeosWkbConverter
{
public:
    GeosWkbConverter();
    ~GeosWkbConverter();
    GeosWkbConverter(const GeosWkbConverter&) = delete;
    GeosWkbConverter& operator=(const GeosWkbConverter&) = delete;

    // A new plain-interface geometry equal to g, or null when it cannot be read back.
    GEOSGeometry* convert(const geos::geom::Geometry& g);

private:
    geos::io::WKBWriter* m_writer;
    std::stringstream m_stream;
    std::string m_buffer;
    std::vector<double> m_coordinates;
    GEOSWKBReader* m_reader;
};

class VykLabelGeom : public lbl::LabelGeometry
{
public:
    VykLabelGeom(GeosWkbConverter& converter, const geos::geom::Geometry& geometry);
    ~VykLabelGeom() override;
    VykLabelGeom(const VykLabelGeom&) = delete;
    VykLabelGeom& operator=(const VykLabelGeom&) = delete;

    const GEOSGeometry* acquireGeometry() override;
    void releaseGeometry(const GEOSGeometry* handle) override;
    int useCount() const { return m_useCount; }

private:
    GEOSGeometry* m_handle;
    int m_useCount = 0;
};
