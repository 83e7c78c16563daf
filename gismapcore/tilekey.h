#pragma once

#include <QHash>
#include <QSet>

#include <geos/geom/Envelope.h>

namespace vyk {

// Address of one tile of an XYZ pyramid; y counts rows from the north edge.
struct TileKey
{
    int x = 0;
    int y = 0;
    int z = 0;

    TileKey() = default;
    TileKey(int tx, int ty, int tz) : x(tx), y(ty), z(tz) {}

    bool operator==(const TileKey& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const TileKey& o) const { return !(*this == o); }

    // Envelope of the tile in EPSG:4326 degrees (longitude, latitude).
    geos::geom::Envelope envelope() const;
};

inline uint qHash(const TileKey& key, uint seed = 0)
{
    return uint(key.x + key.y + key.z) ^ seed;
}

using TileKeySet = QSet<TileKey>;

} // namespace vyk
