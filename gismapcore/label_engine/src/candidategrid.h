#pragma once
// The candidates of one problem in grids, for finding every conflicting pair of a dense
// scene quickly. Candidates are grouped by the size of their bounding boxes; each group has
// its own grid, fine for its size, where a candidate sits once, in the cell of its box's
// lower-left corner, so a search reaches back by the group's largest box. What the tests
// read sits side by side in arrays, in cell order.

#include "labelposition.h"

#include <memory>
#include <vector>

namespace lbl {

class CandidateGrid
{
public:
    // Enters every candidate (ids are positions in `candidates`), all on.
    explicit CandidateGrid(const std::vector<std::unique_ptr<LabelPosition>>& candidates);

    // Switches on exactly the candidates whose id `wanted` accepts.
    template <class Wanted>
    void reset(Wanted&& wanted)
    {
        for (Group& g : m_groups) {
            std::fill(g.live.begin(), g.live.end(), 0);
            for (int cell = 0; cell + 1 < static_cast<int>(g.cellStart.size()); ++cell)
                for (int e = g.cellStart[cell]; e < g.cellStart[cell + 1]; ++e) {
                    g.entries[e].on = wanted(g.entries[e].id);
                    g.live[cell] += g.entries[e].on ? 1 : 0;
                }
        }
    }

    bool isOn(int id) const { return entry(id).on; }
    // Takes the candidate out of every later search.
    void switchOff(int id);

    // Calls f(id) for every candidate, neighbours close together.
    template <class F>
    void forEachCandidate(F&& f) const
    {
        for (const Group& g : m_groups)
            for (const Entry& e : g.entries)
                f(e.id);
    }

    // Calls f(other id) for every candidate still on that conflicts with candidate `id`, each
    // once: the same answers as LabelPosition::conflictsWith.
    template <class F>
    void forEachConflict(int id, F&& f) const
    {
        const Place at = m_entryOf[id];
        const Entry& q = m_groups[at.group].entries[at.index];
        const TurnedShape& qs = m_groups[at.group].shapes[at.index];
        for (const Group& g : m_groups) {
            const int c0 = g.column(q.minX - g.reachX), c1 = g.column(q.maxX);
            const int r0 = g.row(q.minY - g.reachY), r1 = g.row(q.maxY);
            for (int r = r0; r <= r1; ++r) {
                const int rowStart = r * g.columns;
                for (int cell = rowStart + c0; cell <= rowStart + c1; ++cell) {
                    if (g.live[cell] == 0)
                        continue;
                    for (int e = g.cellStart[cell], end = g.cellStart[cell + 1]; e < end; ++e) {
                        const Entry& b = g.entries[e];
                        if (!b.on || b.feature == q.feature)
                            continue;
                        // Upright pairs need nothing but their boxes: strict overlap.
                        if (b.axisAligned && q.axisAligned) {
                            if (b.maxX > q.minX && b.minX < q.maxX && b.maxY > q.minY && b.minY < q.maxY)
                                f(b.id);
                            continue;
                        }
                        if (b.minX > q.maxX || q.minX > b.maxX || b.minY > q.maxY || q.minY > b.maxY)
                            continue;
                        if (turnedShapesConflict(qs, g.shapes[e]))
                            f(b.id);
                    }
                }
            }
        }
    }

private:
    // What a search reads of every candidate it passes.
    struct Entry
    {
        double minX, minY, maxX, maxY; // the bounding box; the rectangle itself when upright
        int id;
        int feature;
        bool axisAligned;
        bool on;
    };
    struct Place
    {
        int group = -1;
        int index = 0;
    };
    struct Group
    {
        double x0 = 0, y0 = 0, cell = 1;
        int columns = 1, rows = 1;
        double reachX = 0, reachY = 0; // the largest box width and height, a little more
        std::vector<int> cellStart;     // entries of cell k: [cellStart[k], cellStart[k + 1])
        std::vector<Entry> entries;
        std::vector<TurnedShape> shapes; // beside the entries
        std::vector<int> live;           // entries still on, per cell

        // Cell numbers never decrease with the coordinate and stay inside the grid.
        static int cellOf(double offset, double cell, int count)
        {
            const double k = offset / cell;
            if (!(k > 0))
                return 0;
            return k < count - 1 ? static_cast<int>(k) : count - 1;
        }
        int column(double x) const { return cellOf(x - x0, cell, columns); }
        int row(double y) const { return cellOf(y - y0, cell, rows); }
        int cellIndex(double x, double y) const { return row(y) * columns + column(x); }
    };

    const Entry& entry(int id) const { return m_groups[m_entryOf[id].group].entries[m_entryOf[id].index]; }

    std::vector<Place> m_entryOf; // by id
    std::vector<Group> m_groups;
};

} // namespace lbl
