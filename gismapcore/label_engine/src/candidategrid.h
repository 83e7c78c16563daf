#pragma once
// The candidates of one problem in grids, for finding every conflicting pair of a dense
// scene quickly. Candidates are grouped by the size of their bounding boxes and by whether
// they are upright; each group has its own grid, fine for its size, where a candidate sits
// once, in the cell of its box's lower-left corner, so a search reaches back by the group's
// largest box. What the tests read sits side by side in arrays, in cell order, so the cells
// a search covers in one grid row are one run of the array.

#include "labelposition.h"

#include <cmath>
#include <memory>
#include <vector>

namespace lbl {

class CandidateGrid
{
public:
    // Enters every candidate (ids are positions in `candidates`), all on.
    explicit CandidateGrid(const std::vector<std::unique_ptr<LabelPosition>>& candidates);

    // Switches on exactly the candidates whose id `wanted` accepts, among those a
    // compaction has not dropped.
    template <class Wanted>
    void reset(Wanted&& wanted)
    {
        for (Group& g : m_groups) {
            g.live = 0;
            for (std::size_t e = 0; e < g.entries.size(); ++e) {
                const int id = g.entries[e].id;
                const bool on = wanted(id);
                m_on[id] = on;
                g.boxes[e] = on ? m_boxOf[id] : offBox();
                g.live += on ? 1 : 0;
            }
        }
    }

    bool isOn(int id) const { return m_on[id] != 0; }
    // Takes the candidate out of every later search.
    void switchOff(int id);
    // Drops the entries switched off from a group's arrays once they are most of it, so that
    // searches late in a greedy pass read only what is left. Switched-off candidates cannot
    // be switched on again afterwards. Never call it from inside a search.
    void compact();

    // Calls f(id) for every candidate still held, neighbours close together.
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
        const Box& q = m_boxOf[id];
        const Entry& qe = m_entryInfo[id];
        for (const Group& g : m_groups)
            scanRegion(g, q, qe, m_shapeOf[id], 0, f);
    }

    // Per candidate, the number of candidates on that it conflicts with (0 for those off),
    // and the number of conflicting pairs. Pairs of upright rectangles are counted without
    // being visited one by one; only pairs with a turned rectangle are tested.
    std::vector<int> conflictCounts(long& pairs) const;

    // Calls f(a, b) once for every conflicting pair of candidates that are on.
    template <class F>
    void forEachPair(F&& f) const
    {
        forEachPair(false, f);
    }

private:
    // With `turnedOnly`, the pairs of two upright rectangles are left out.
    template <class F>
    void forEachPair(bool turnedOnly, F&& f) const
    {
        for (std::size_t gi = 0; gi < m_groups.size(); ++gi) {
            const Group& g = m_groups[gi];
            if (turnedOnly && g.axisAligned) {
                // Upright entries meet the turned groups from those groups' side.
                continue;
            }
            for (std::size_t e = 0; e < g.entries.size(); ++e) {
                const int a = g.entries[e].id;
                if (!m_on[a])
                    continue;
                const Box& q = m_boxOf[a];
                const Entry& qe = g.entries[e];
                const auto report = [&](int b) { f(a, b); };
                // Within the group: the later entries of its own row and the rows above;
                // a pair with an entry of an earlier row is met from that entry.
                scanRegion(g, q, qe, m_shapeOf[a], static_cast<int>(e) + 1, report);
                for (std::size_t gj = 0; gj < m_groups.size(); ++gj)
                    if (gj > gi || (turnedOnly && m_groups[gj].axisAligned))
                        scanRegion(m_groups[gj], q, qe, m_shapeOf[a], 0, report);
            }
        }
    }

    struct Box
    {
        double minX, minY, maxX, maxY; // the bounding box; the rectangle itself when upright
    };
    struct Entry
    {
        int id;
        int feature;
        bool axisAligned;
    };
    struct Place
    {
        int group = -1;
        int index = 0;
    };
    struct Group
    {
        bool axisAligned = true;
        double x0 = 0, y0 = 0, cell = 1;
        int columns = 1, rows = 1;
        double reachX = 0, reachY = 0; // the largest box width and height, a little more
        std::vector<int> cellStart;     // entries of cell k: [cellStart[k], cellStart[k + 1])
        std::vector<Box> boxes;         // an entry switched off has an empty box
        std::vector<Entry> entries;     // beside the boxes
        std::vector<TurnedShape> shapes; // beside the boxes
        int live = 0;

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

    // A box no test ever finds: every comparison with it fails.
    static Box offBox() { return {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL}; }

    // Reports the on entries of group g, from position `from` on, that conflict with the
    // candidate of box q.
    template <class F>
    static void scanRegion(const Group& g, const Box& q, const Entry& qe, const TurnedShape& qs, int from, F&& f)
    {
        if (g.entries.empty() || g.live == 0)
            return;
        const int c0 = g.column(q.minX - g.reachX), c1 = g.column(q.maxX);
        const int r0 = g.row(q.minY - g.reachY), r1 = g.row(q.maxY);
        const bool upright = g.axisAligned && qe.axisAligned;
        for (int r = r0; r <= r1; ++r) {
            const int rowStart = r * g.columns;
            int e = g.cellStart[rowStart + c0];
            const int end = g.cellStart[rowStart + c1 + 1];
            if (end <= from)
                continue;
            if (e < from)
                e = from;
            const Box* boxes = g.boxes.data();
            if (upright) {
                // Upright pairs need nothing but their boxes: strict overlap.
                for (; e < end; ++e) {
                    const Box& b = boxes[e];
                    // One branch for the four comparisons: their outcomes are hard to guess.
                    const bool overlap = (b.maxX > q.minX) & (b.minX < q.maxX) & (b.maxY > q.minY) & (b.minY < q.maxY);
                    if (overlap && g.entries[e].feature != qe.feature)
                        f(g.entries[e].id);
                }
            } else {
                for (; e < end; ++e) {
                    const Box& b = boxes[e];
                    if (b.minX > q.maxX || q.minX > b.maxX || b.minY > q.maxY || q.minY > b.maxY)
                        continue;
                    const Entry& be = g.entries[e];
                    if (be.feature == qe.feature)
                        continue;
                    if (g.axisAligned ? turnedShapesConflict(qs, g.shapes[e]) : turnedShapesConflict(g.shapes[e], qs))
                        f(be.id);
                }
            }
        }
    }

    std::vector<Box> m_boxOf;         // by id
    std::vector<Entry> m_entryInfo;   // by id
    std::vector<TurnedShape> m_shapeOf; // by id
    std::vector<char> m_on;           // by id
    std::vector<Place> m_entryOf;     // by id
    std::vector<Group> m_groups;
};

} // namespace lbl
