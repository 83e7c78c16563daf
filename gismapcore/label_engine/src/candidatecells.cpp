#include "candidatecells.h"

#include <algorithm>

namespace lbl {

void CandidateCells::assign(const std::vector<std::unique_ptr<LabelPosition>>& all, const std::vector<int>& start,
                            const std::vector<int>& count)
{
    m_slotOf.assign(all.size(), -1);
    std::vector<int>& ids = m_ids;
    ids.clear();
    for (std::size_t f = 0; f < start.size() && f < count.size(); ++f)
        for (int j = 0; j < count[f]; ++j)
            ids.push_back(start[f] + j);
    std::vector<Box>& boxes = m_given;
    std::vector<double>& sides = m_sides;
    boxes.resize(ids.size());
    sides.resize(ids.size());
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        double mn[2], mx[2];
        all[ids[k]]->boundingBox(mn, mx);
        boxes[k] = {mn[0], mn[1], mx[0], mx[1]};
        // A box that is no ordered box of finite numbers goes with the large ones.
        const double side = std::max(mx[0] - mn[0], mx[1] - mn[1]);
        sides[k] = std::isfinite(side) ? side : HUGE_VAL;
        if (std::isfinite(side)) {
            x0 = std::min(x0, mn[0]);
            y0 = std::min(y0, mn[1]);
            x1 = std::max(x1, mx[0]);
            y1 = std::max(y1, mx[1]);
        }
    }
    // Cells as large as all but the largest hundredth of the boxes; those few are read by
    // every search.
    double cell = 0;
    if (!ids.empty()) {
        const std::size_t at = ids.size() - 1 - ids.size() / 100;
        std::nth_element(sides.begin(), sides.begin() + at, sides.end());
        cell = sides[at];
    }
    // Boxes so far apart that their distance is no finite number leave the cells out: every
    // search then reads every box.
    const double width = x1 - x0, height = y1 - y0;
    const bool grid = std::isfinite(width) && std::isfinite(height) && std::isfinite(cell);
    if (grid) {
        cell = std::max({cell, width * 1e-6, height * 1e-6, 1e-9});
        // Never many more cells than candidates.
        const double maxCells = 2.0 * ids.size() + 16;
        while ((width / cell + 1) * (height / cell + 1) > maxCells)
            cell *= 2;
        m_x0 = x0;
        m_y0 = y0;
        m_columns = static_cast<int>(width / cell) + 1;
        m_rows = static_cast<int>(height / cell) + 1;
        // A width taken from the corners may come out a little smaller than the distance a
        // search must reach back.
        m_cell = cell;
        m_reach = cell + 1e-9 * (std::fabs(x0) + std::fabs(x1) + std::fabs(y0) + std::fabs(y1) + 1);
    } else {
        m_columns = m_rows = 0;
    }
    const auto fits = [&](std::size_t k) {
        const Box& b = boxes[k];
        return grid && b.maxX - b.minX <= cell && b.maxY - b.minY <= cell;
    };

    const int cells = m_columns * m_rows;
    m_cellStart.assign(grid ? cells + 1 : 0, 0);
    std::size_t large = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (fits(k))
            ++m_cellStart[row(boxes[k].minY) * m_columns + column(boxes[k].minX) + 1];
        else
            ++large;
    }
    for (int c = 0; c < cells; ++c)
        m_cellStart[c + 1] += m_cellStart[c];
    m_largeBegin = static_cast<int>(ids.size() - large);
    std::vector<int>& fill = m_fill;
    fill.assign(m_cellStart.begin(), m_cellStart.empty() ? m_cellStart.end() : m_cellStart.end() - 1);
    int nextLarge = m_largeBegin;
    m_boxes.resize(ids.size());
    m_items.resize(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const int at = fits(k) ? fill[row(boxes[k].minY) * m_columns + column(boxes[k].minX)]++ : nextLarge++;
        m_boxes[at] = boxes[k];
        m_items[at] = all[ids[k]].get();
        m_slotOf[ids[k]] = at;
    }
}

void CandidateCells::remove(const LabelPosition* lp)
{
    if (lp->id < 0 || lp->id >= static_cast<int>(m_slotOf.size()))
        return;
    const int at = m_slotOf[lp->id];
    if (at >= 0 && m_items[at] == lp) {
        m_items[at] = nullptr;
        m_slotOf[lp->id] = -1;
    }
}

} // namespace lbl
