#pragma once
// How many candidates already cover each spot of a view: square cells over the extent, each
// counting the candidates whose bounding box reaches it. A box hanging over the extent's
// border counts on the border cells.

#include "lbl/labelposition.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lbl {

class OccupancyGrid
{
public:
    // Cells of about `cell` over the box (xmin, ymin, xmax, ymax), made larger where the box
    // would need more than maxCells of them.
    OccupancyGrid(const double bbox[4], double cell, long maxCells)
        : m_x0(bbox[0])
        , m_y0(bbox[1])
    {
        const double w = std::max(bbox[2] - bbox[0], 0.0);
        const double h = std::max(bbox[3] - bbox[1], 0.0);
        m_cell = cell > 0 && std::isfinite(cell) ? cell : std::max(std::max(w, h), 1e-9);
        // Grows by a quarter until the grid fits: a few steps from any start.
        while ((w / m_cell + 1) * (h / m_cell + 1) > static_cast<double>(maxCells))
            m_cell *= 1.25;
        m_columns = static_cast<int>(w / m_cell) + 1;
        m_rows = static_cast<int>(h / m_cell) + 1;
        m_count.assign(static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(m_rows), 0);
    }

    // Counts the candidate on every cell it covers when each holds fewer than `room`
    // candidates; false (nothing counted) otherwise.
    bool occupy(const LabelPosition& lp, int room)
    {
        int c0, c1, r0, r1;
        cells(lp, c0, c1, r0, r1);
        for (int r = r0; r <= r1; ++r) {
            const int* row = m_count.data() + static_cast<std::size_t>(r) * m_columns;
            for (int c = c0; c <= c1; ++c)
                if (row[c] >= room)
                    return false;
        }
        for (int r = r0; r <= r1; ++r) {
            int* row = m_count.data() + static_cast<std::size_t>(r) * m_columns;
            for (int c = c0; c <= c1; ++c)
                ++row[c];
        }
        return true;
    }

private:
    static int clampCell(double offset, double cell, int count)
    {
        const double k = offset / cell;
        if (!(k > 0))
            return 0;
        return k < count - 1 ? static_cast<int>(k) : count - 1;
    }

    void cells(const LabelPosition& lp, int& c0, int& c1, int& r0, int& r1) const
    {
        double mn[2], mx[2];
        lp.boundingBox(mn, mx);
        c0 = clampCell(mn[0] - m_x0, m_cell, m_columns);
        c1 = clampCell(mx[0] - m_x0, m_cell, m_columns);
        r0 = clampCell(mn[1] - m_y0, m_cell, m_rows);
        r1 = clampCell(mx[1] - m_y0, m_cell, m_rows);
    }

    double m_x0, m_y0;
    double m_cell = 1;
    int m_columns = 1;
    int m_rows = 1;
    std::vector<int> m_count;
};

} // namespace lbl
