#include "candidategrid.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace lbl {

CandidateGrid::CandidateGrid(const std::vector<std::unique_ptr<LabelPosition>>& candidates)
{
    const int count = static_cast<int>(candidates.size());
    m_entryOf.assign(count, Place());
    if (count == 0)
        return;

    std::vector<Entry> boxes(count);
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    std::vector<double> sides(count);
    for (int id = 0; id < count; ++id) {
        const LabelPosition& lp = *candidates[id];
        double mn[2], mx[2];
        lp.boundingBox(mn, mx);
        boxes[id] = {mn[0], mn[1], mx[0], mx[1], id, lp.featureIndex, lp.axisAligned, true};
        x0 = std::min(x0, mn[0]);
        y0 = std::min(y0, mn[1]);
        x1 = std::max(x1, mx[0]);
        y1 = std::max(y1, mx[1]);
        sides[id] = std::min(mx[0] - mn[0], mx[1] - mn[1]);
    }
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        x0 = y0 = 0;
        x1 = y1 = 1;
    }
    std::nth_element(sides.begin(), sides.begin() + count / 2, sides.end());
    double unit = sides[count / 2];
    if (!(unit > 0) || !std::isfinite(unit))
        unit = std::max({x1 - x0, y1 - y0, 1e-9});

    // Groups by the doubling steps of box width and height over the unit.
    const auto step = [unit](double side) {
        int k = 0;
        for (double limit = unit; k < 60 && !(side <= limit); limit *= 2)
            ++k;
        return k;
    };
    std::map<std::pair<int, int>, std::vector<int>> members;
    for (const Entry& b : boxes)
        members[{step(b.maxX - b.minX), step(b.maxY - b.minY)}].push_back(b.id);

    // Rounding of the reach back: a width taken from the corners may come out a little
    // smaller than the distance the search needs.
    const double pad = 1e-9 * (std::fabs(x0) + std::fabs(x1) + std::fabs(y0) + std::fabs(y1) + 1);
    const double width = x1 - x0, height = y1 - y0;
    m_groups.reserve(members.size());
    for (const auto& m : members) {
        const std::vector<int>& group = m.second;
        Group g;
        g.x0 = x0;
        g.y0 = y0;
        double maxW = 0, maxH = 0;
        for (int id : group) {
            maxW = std::max(maxW, boxes[id].maxX - boxes[id].minX);
            maxH = std::max(maxH, boxes[id].maxY - boxes[id].minY);
        }
        g.reachX = maxW + pad;
        g.reachY = maxH + pad;
        // Cells half the smaller side, so a search reads little beyond the boxes it can
        // meet; never many more cells than members.
        double cell = std::max(std::min(maxW, maxH) / 2, unit / 4);
        const double maxCells = 2.0 * group.size() + 16;
        while ((width / cell + 1) * (height / cell + 1) > maxCells)
            cell *= 2;
        g.cell = cell;
        g.columns = static_cast<int>(width / cell) + 1;
        g.rows = static_cast<int>(height / cell) + 1;
        const int cells = g.columns * g.rows;
        g.cellStart.assign(cells + 1, 0);
        for (int id : group)
            ++g.cellStart[g.cellIndex(boxes[id].minX, boxes[id].minY) + 1];
        for (int k = 0; k < cells; ++k)
            g.cellStart[k + 1] += g.cellStart[k];
        g.live.resize(cells);
        for (int k = 0; k < cells; ++k)
            g.live[k] = g.cellStart[k + 1] - g.cellStart[k];
        g.entries.resize(group.size());
        g.shapes.resize(group.size());
        std::vector<int> fill(g.cellStart.begin(), g.cellStart.end() - 1);
        for (int id : group) {
            const int at = fill[g.cellIndex(boxes[id].minX, boxes[id].minY)]++;
            g.entries[at] = boxes[id];
            g.shapes[at] = candidates[id]->turnedShape();
            m_entryOf[id] = {static_cast<int>(m_groups.size()), at};
        }
        m_groups.push_back(std::move(g));
    }
}

void CandidateGrid::switchOff(int id)
{
    const Place p = m_entryOf[id];
    Group& g = m_groups[p.group];
    Entry& e = g.entries[p.index];
    if (!e.on)
        return;
    e.on = false;
    --g.live[g.cellIndex(e.minX, e.minY)];
}

} // namespace lbl
