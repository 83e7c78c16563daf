#pragma once
// The candidates of a problem in a plain grid, each in the cell of its box's lower-left
// corner, for the searches among all of them that pruning and the solvers make now and then.
// It is made in two passes over the candidates, where an R-tree of a dense frame's
// candidates costs a sort of them all, and it answers a search with the same candidates as
// an R-tree would: those whose boxes meet the box searched, touching included.

#include "gridcell.h"
#include "lbl/labelposition.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace lbl {

class CandidateCells
{
public:
    // Holds, in place of those held before, the first count[f] candidates from start[f] on
    // of every feature f (positions in `all`, which the candidates' ids also are). The arrays
    // of the candidates held before are kept for these: memory fresh from the system costs a
    // page fault per page.
    void assign(const std::vector<std::unique_ptr<LabelPosition>>& all, const std::vector<int>& start,
                const std::vector<int>& count);
    // Takes the candidate out of later searches.
    void remove(const LabelPosition* lp);

    // Calls f(candidate) for every candidate held whose box meets [mn, mx].
    template <class F>
    void search(const double mn[2], const double mx[2], F&& f) const
    {
        const Box q{mn[0], mn[1], mx[0], mx[1]};
        if (!(std::isfinite(q.minX) && std::isfinite(q.minY) && std::isfinite(q.maxX) && std::isfinite(q.maxY))) {
            // Where the cells cannot tell, every candidate is tested.
            scan(0, static_cast<int>(m_items.size()), q, f);
            return;
        }
        if (!m_cellStart.empty()) {
            const int c0 = column(q.minX - m_reach), c1 = column(q.maxX);
            const int r0 = row(q.minY - m_reach), r1 = row(q.maxY);
            for (int r = r0; r <= r1; ++r)
                scan(m_cellStart[r * m_columns + c0], m_cellStart[r * m_columns + c1 + 1], q, f);
        }
        scan(m_largeBegin, static_cast<int>(m_items.size()), q, f);
    }

private:
    struct Box
    {
        double minX, minY, maxX, maxY;
    };
    // The test of the R-tree's searches.
    static bool meets(const Box& a, const Box& b)
    {
        return !(a.minX > b.maxX || b.minX > a.maxX || a.minY > b.maxY || b.minY > a.maxY);
    }
    template <class F>
    void scan(int begin, int end, const Box& q, F& f) const
    {
        for (int k = begin; k < end; ++k)
            if (m_items[k] && meets(m_boxes[k], q))
                f(m_items[k]);
    }
    int column(double x) const { return gridCellOf(x - m_x0, m_cell, m_columns); }
    int row(double y) const { return gridCellOf(y - m_y0, m_cell, m_rows); }

    double m_x0 = 0, m_y0 = 0, m_cell = 1;
    double m_reach = 1; // how far back from a box searched a held box can start
    int m_columns = 0, m_rows = 0;
    // Entries of cell k (row by row) at [m_cellStart[k], m_cellStart[k + 1]); then, from
    // m_largeBegin on, the boxes larger than a cell, which every search reads.
    std::vector<int> m_cellStart;
    int m_largeBegin = 0;
    std::vector<Box> m_boxes;
    std::vector<LabelPosition*> m_items; // null once removed
    std::vector<int> m_slotOf;           // by id: the position held, or -1
    // Scratch of assign(), by candidate held in the order given.
    std::vector<int> m_ids;
    std::vector<Box> m_given;
    std::vector<double> m_sides;
    std::vector<int> m_fill;
};

} // namespace lbl
