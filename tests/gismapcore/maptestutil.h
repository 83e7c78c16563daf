#pragma once
// Small geometry builders shared by the map-engine tests.

#include <memory>
#include <string>

#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/io/WKTReader.h>

inline geos::geom::Geometry* wkt(const geos::geom::GeometryFactory* factory, const std::string& text)
{
    geos::io::WKTReader reader(factory);
    return reader.read(text).release();
}
