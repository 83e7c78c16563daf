/*
 * Converts a tile address to degrees by inverting the spherical Mercator projection.
 */
#include "tilekey.h"

#include <cmath>

namespace vyk {

namespace {

double tileLongitude(int column, double n)
{
    return column / n * 360.0 - 180.0;
}

double tileLatitude(int row, double n)
{
    const double pi = 3.14159265358979323846;
    return std::atan(std::sinh(pi - 2.0 * pi * row / n)) * 180.0 / pi;
}

} // namespace

geos::geom::Envelope TileKey::envelope() const
{
    const double n = std::ldexp(1.0, z);
    // Row y + 1 is the southern edge: tile 0/0/0 spans about -85.05 to 85.05.
    return geos::geom::Envelope(tileLongitude(x, n), tileLongitude(x + 1, n),
                                tileLatitude(y + 1, n), tileLatitude(y, n));
}

} // namespace vyk
