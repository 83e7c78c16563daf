#pragma once
// Stand-in for the projection cache: an empty cache. Replaced by the real
// EPSG-code-to-projection table of the map engine.

namespace vyk {

class Proj
{
public:
    Proj() = default;
    Proj(const Proj&) = delete;
    Proj& operator=(const Proj&) = delete;
};

} // namespace vyk
