#pragma once
// Cells of the plain grids the engine keeps its candidates in.

namespace lbl {

// The cell, of `count` cells `cell` wide from the grid's start, that a coordinate `offset`
// past the start falls in. Cell numbers never decrease with the coordinate and stay inside
// the grid, whatever the coordinate (not a number goes to the first cell).
inline int gridCellOf(double offset, double cell, int count)
{
    const double k = offset / cell;
    if (!(k > 0))
        return 0;
    return k < count - 1 ? static_cast<int>(k) : count - 1;
}

} // namespace lbl
