#pragma once
// The candidates of one problem in grids, for finding every conflicting pair of a dense
// scene quickly. Candidates are grouped by the size of their bounding boxes and by whether
// they are upright; each group has its own grid, fine for its size, where a candidate sits
// once, in the cell of its box's lower-left corner, so a search reaches back by the group's
// largest box. What the tests read sits side by side in arrays, in cell order, so the cells
// a search covers in one grid row are one run of the array.

#include "gridcell.h"
#include "lbl/labelposition.h"
#include "workerpool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace lbl {

class CandidateGrid
{
public:
    // Enters every candidate (ids are positions in `candidates`), all on.
    explicit CandidateGrid(const std::vector<std::unique_ptr<LabelPosition>>& candidates);
    // Enters the candidates afresh, keeping the memory of the grid before for the new one.
    void rebuild(const std::vector<std::unique_ptr<LabelPosition>>& candidates);

    // Switches on exactly the candidates whose id `wanted` accepts, among those a
    // compaction has not dropped.
    template <class Wanted>
    void reset(Wanted&& wanted)
    {
        m_onCounted = !m_laterStart.empty();
        for (Group& g : m_groups) {
            g.live = 0;
            std::fill(g.blockDead.begin(), g.blockDead.end(), 0);
            for (std::size_t e = 0; e < g.entries.size(); ++e) {
                const int id = g.entries[e].id;
                if (id < 0)
                    continue;
                const bool on = wanted(id);
                m_on[id] = on;
                m_slotOf[id] = on ? g.entryBase + static_cast<int>(e) : spareSlot();
                m_onCounted = m_onCounted && (!on || m_counted[id]);
                g.setBox(e, on ? m_boxOf[id] : offBox());
                g.live += on ? 1 : 0;
                if (!on)
                    markDead(g, id);
            }
        }
    }

    bool isOn(int id) const { return m_on[id] != 0; }
    // Takes the candidate out of every later search.
    void switchOff(int id);
    // Drops the entries switched off since the last call from the arrays, so that searches
    // read only what is left: a greedy pass switches off whole neighbourhoods at a time.
    // Switched-off candidates cannot be switched on again afterwards. Never call it from
    // inside a search.
    void compact();

    // Calls f(id) for every candidate still held, neighbours close together.
    template <class F>
    void forEachCandidate(F&& f) const
    {
        for (const Group& g : m_groups)
            for (const Entry& e : g.entries)
                if (e.id >= 0)
                    f(e.id);
    }

    // Calls f(other id) for every candidate still on that conflicts with candidate `id`, each
    // once: the same answers as LabelPosition::conflictsWith.
    template <class F>
    void forEachConflict(int id, F&& f) const
    {
        // Between two candidates that were both on when the pairs were counted, a turned
        // rectangle's box meeting the other's means a conflict unless the pair is among
        // those the count found apart.
        const bool known = !m_laterStart.empty() && m_counted[id];
        if (known) {
            const int* apart = m_apartList[id];
            for (int k = m_apartBegin[id]; k < m_apartEnd[id]; ++k)
                m_missMark[apart[k]] = id + 1;
            for (int k = m_laterStart[id]; k < m_laterStart[id + 1]; ++k)
                m_missMark[m_later[k]] = id + 1;
        }
        for (const Group& g : m_groups)
            scanRegion(g, id, 0, known ? m_missMark.data() : nullptr, f, [](int) {});
    }

    // Adds one to the tally of every candidate still on that conflicts with candidate `id`.
    // Tallies are kept by position in the grid, where the search reads anyway, and added
    // without a branch per candidate where the counted pairs allow. takeTallies(f) then
    // calls f(candidate, tally) for every candidate tallied, in no set order, and clears
    // them. Nothing may be compacted in between.
    void tallyConflicts(int id);
    template <class F>
    void takeTallies(F&& f)
    {
        for (const TalliedBlock& t : m_talliedBlocks) {
            const Group& g = m_groups[t.group];
            m_blockTallied[g.blockBase + t.block] = 0;
            const int r = t.block / g.blocksPerRow;
            const int first = g.cellStart[r * g.columns + (t.block % g.blocksPerRow) * Group::kBlockColumns];
            int* tally = m_tallies.data() + g.entryBase;
            for (int e = first; e < g.blockEnd[t.block]; ++e)
                if (tally[e] != 0) {
                    f(g.entries[e].id, tally[e]);
                    tally[e] = 0;
                }
        }
        m_talliedBlocks.clear();
    }

    // Per candidate, the number of candidates on that it conflicts with (0 for those off),
    // and the number of conflicting pairs. Pairs of upright rectangles are counted without
    // being visited one by one; only pairs with a turned rectangle are tested, and those
    // found apart are kept, so that later searches among these candidates need not test
    // them again. With a pool the work is shared out; the outcome is the same.
    const std::vector<int>& conflictCounts(long& pairs, WorkerPool* pool = nullptr);

    // Calls f(a, b) once for every conflicting pair of candidates that are on.
    template <class F>
    void forEachPair(F&& f) const
    {
        forEachPair(false, f, [](int, int) {});
    }

private:
    // With `turnedOnly`, the pairs of two upright rectangles are left out. apart(a, b) hears
    // of the pairs with a turned rectangle whose boxes meet but which do not conflict.
    template <class F, class Apart>
    void forEachPair(bool turnedOnly, F&& f, Apart&& apart) const
    {
        for (std::size_t gi = 0; gi < m_groups.size(); ++gi) {
            const Group& g = m_groups[gi];
            if (turnedOnly && g.axisAligned) {
                // Upright entries meet the turned groups from those groups' side.
                continue;
            }
            for (std::size_t e = 0; e < g.entries.size(); ++e)
                pairsOf(gi, e, turnedOnly, f, apart);
        }
    }

    // The pairs of the candidate at entry e of group gi that the walk above meets from its side.
    template <class F, class Apart>
    void pairsOf(std::size_t gi, std::size_t e, bool turnedOnly, F&& f, Apart&& apart) const
    {
        const Group& g = m_groups[gi];
        const int a = g.entries[e].id;
        if (a < 0 || !m_on[a])
            return;
        const auto report = [&](int b) { f(a, b); };
        const auto reportApart = [&](int b) { apart(a, b); };
        // Within the group: the later entries of its own row and the rows above; a pair with
        // an entry of an earlier row is met from that entry.
        scanRegion(g, a, static_cast<int>(e) + 1, nullptr, report, reportApart);
        for (std::size_t gj = 0; gj < m_groups.size(); ++gj)
            if (gj > gi || (turnedOnly && m_groups[gj].axisAligned))
                scanRegion(m_groups[gj], a, 0, nullptr, report, reportApart);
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
        // Cells a block holds: a block is a run of cells in one row whose entries are kept
        // packed at its start, the switched-off ones dropped from it.
        static constexpr int kBlockColumns = 8;

        bool axisAligned = true;
        bool alongAxes = false; // every entry's direction is exactly (1, 0)
        double x0 = 0, y0 = 0, cell = 1;
        int columns = 1, rows = 1, blocksPerRow = 1;
        double reachX = 0, reachY = 0; // the largest box width and height, a little more
        // Entries of cell k start at cellStart[k] and end where the next cell of its block
        // starts, or at the block's end for its last cell. Blocks are stored in order, each
        // in the room it was given at the start; what follows its end is dropped.
        std::vector<int> cellStart;
        std::vector<int> blockEnd;
        std::vector<int> blockDead;      // entries switched off and not yet dropped
        std::vector<int> dirtyBlocks;    // blocks with such entries
        // The boxes side by side by coordinate, so that a search tests several at once; an
        // entry switched off has an empty box.
        std::vector<double> minXs, minYs, maxXs, maxYs;
        std::vector<int> features;      // beside the boxes
        std::vector<Entry> entries;     // beside the boxes; id -1 once dropped
        std::vector<const LabelPosition*> positions; // the candidates, for their exact shapes
        // For the count, which tests many pairs at once and is bound by how fast it reads:
        // the boxes and shapes again in single precision, half the bytes. The coordinates are
        // taken from the grid's corner (x0, y0), so that they keep their order: a value never
        // comes out below a smaller one. Shape: centre, direction of side 0-1, half width and
        // height, rounding tolerance.
        std::vector<float> fMinXs, fMinYs, fMaxXs, fMaxYs;
        std::vector<float> fCxs, fCys, fUxs, fUys, fHalfWs, fHalfHs, fTolerances;
        int entryBase = 0, blockBase = 0; // where the group's entries and blocks start in tallies
        int live = 0;

        void resizeEntries(std::size_t n)
        {
            for (std::vector<double>* v : {&minXs, &minYs, &maxXs, &maxYs})
                v->resize(n);
            features.resize(n);
            entries.resize(n);
            positions.resize(n);
            for (std::vector<float>* v :
                 {&fMinXs, &fMinYs, &fMaxXs, &fMaxYs, &fCxs, &fCys, &fUxs, &fUys, &fHalfWs, &fHalfHs, &fTolerances})
                v->resize(n);
        }
        TurnedShape shapeAt(int e) const { return positions[e]->turnedShape(); }
        // A value in single precision; beyond its range, infinite (still in order).
        static float single(double v)
        {
            constexpr double kLargest = std::numeric_limits<float>::max();
            return v > kLargest ? HUGE_VALF : v < -kLargest ? -HUGE_VALF : static_cast<float>(v);
        }
        void setShape(int e, const TurnedShape& s)
        {
            positions[e] = s.position;
            fCxs[e] = single(s.cx - x0);
            fCys[e] = single(s.cy - y0);
            fUxs[e] = single(s.ux);
            fUys[e] = single(s.uy);
            fHalfWs[e] = single(s.w / 2);
            fHalfHs[e] = single(s.h / 2);
            fTolerances[e] = single(s.tolerance);
        }
        void setBox(int e, const Box& b)
        {
            minXs[e] = b.minX;
            minYs[e] = b.minY;
            maxXs[e] = b.maxX;
            maxYs[e] = b.maxY;
            fMinXs[e] = single(b.minX - x0);
            fMinYs[e] = single(b.minY - y0);
            fMaxXs[e] = single(b.maxX - x0);
            fMaxYs[e] = single(b.maxY - y0);
        }
        // Entry `from` moves to `to`, before it.
        void moveEntry(int to, int from)
        {
            for (std::vector<double>* v : {&minXs, &minYs, &maxXs, &maxYs})
                (*v)[to] = (*v)[from];
            features[to] = features[from];
            entries[to] = entries[from];
            positions[to] = positions[from];
            for (std::vector<float>* v :
                 {&fMinXs, &fMinYs, &fMaxXs, &fMaxYs, &fCxs, &fCys, &fUxs, &fUys, &fHalfWs, &fHalfHs, &fTolerances})
                (*v)[to] = (*v)[from];
        }

        int column(double x) const { return gridCellOf(x - x0, cell, columns); }
        int row(double y) const { return gridCellOf(y - y0, cell, rows); }
        int cellIndex(double x, double y) const { return row(y) * columns + column(x); }
        int blockOf(double x, double y) const { return row(y) * blocksPerRow + column(x) / kBlockColumns; }
        // The end of the entries of cell `c` in row `r`.
        int cellEnd(int r, int c) const
        {
            return (c + 1) % kBlockColumns == 0 || c + 1 == columns ? blockEnd[r * blocksPerRow + c / kBlockColumns]
                                                                    : cellStart[r * columns + c + 1];
        }
    };

    // A box no test ever finds: every comparison with it fails.
    static Box offBox() { return {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL}; }

    // Counts a switched-off entry against its block, for the next compaction.
    void markDead(Group& g, int id)
    {
        const Box& b = m_boxOf[id];
        const int block = g.blockOf(b.minX, b.minY);
        if (g.blockDead[block]++ == 0)
            g.dirtyBlocks.push_back(block);
    }

    // Reports the on entries of group g, from position `from` on, that conflict with
    // candidate `id`; with `marks`, a pair with a turned rectangle between candidates counted
    // together conflicts unless marked apart (id + 1). The pairs tested and found apart go
    // to apart().
    template <class F, class Apart>
    void scanRegion(const Group& g, int id, int from, const int* marks, F&& f, Apart&& apart) const
    {
        const Box& q = m_boxOf[id];
        const Entry& qe = m_entryInfo[id];
        const TurnedShape qs = m_positionOf[id]->turnedShape();
        const bool upright = g.axisAligned && qe.axisAligned;
        forEachRun(g, q, from, [&](int, int e, int end) {
            if (upright) {
                // Upright pairs need nothing but their boxes: strict overlap.
                scanRun<true>(g, q, qe.feature, e, end, [&](int at) { f(g.entries[at].id); });
            } else {
                scanRun<false>(g, q, qe.feature, e, end, [&](int at) {
                    const int other = g.entries[at].id;
                    if (marks && m_counted[other]) {
                        if (marks[other] != id + 1)
                            f(other);
                    } else if (g.axisAligned ? turnedShapesConflict(qs, g.shapeAt(at))
                                             : turnedShapesConflict(g.shapeAt(at), qs)) {
                        f(other);
                    } else {
                        apart(other);
                    }
                });
            }
        });
    }

    // Calls run(block, begin, end) for the runs of entries of group g, from position `from`
    // on, whose boxes can meet box q: one run per grid row and block the box reaches into.
    template <class Run>
    static void forEachRun(const Group& g, const Box& q, int from, Run&& run)
    {
        if (g.entries.empty() || g.live == 0)
            return;
        const int c0 = g.column(q.minX - g.reachX), c1 = g.column(q.maxX);
        const int r0 = g.row(q.minY - g.reachY), r1 = g.row(q.maxY);
        for (int r = r0; r <= r1; ++r) {
            const int rowStart = r * g.columns;
            for (int c = c0; c <= c1;) {
                const int block = r * g.blocksPerRow + c / Group::kBlockColumns;
                const int last = std::min(c1, (c / Group::kBlockColumns + 1) * Group::kBlockColumns - 1);
                int e = g.cellStart[rowStart + c];
                const int end = g.cellEnd(r, last);
                c = last + 1;
                if (end <= from || e == end)
                    continue;
                if (e < from)
                    e = from;
                run(block, e, end);
            }
        }
    }

    // For the count: the entries of group gi, from position `from` on, that conflict with
    // turned candidate `a` get one more in tally[position]; the other candidates whose
    // boxes meet a's go to `apart`. Returns the conflicts found.
    int countTurnedPairs(std::size_t gi, int a, int from, int* tally, std::vector<int>& apart) const;

    // Calls f(position) for the entries in [e, end) of another feature part whose boxes meet
    // box q: with `strict`, overlapping with some area; otherwise touching is enough. The
    // tests of up to 64 entries are gathered into one mask first, free of branches: about one
    // box in four meets q, an outcome no branch predictor guesses.
    template <bool strict, class F>
    static void scanRun(const Group& g, const Box& q, int feature, int e, int end, F&& f)
    {
        const double *minX = g.minXs.data(), *minY = g.minYs.data(), *maxX = g.maxXs.data(), *maxY = g.maxYs.data();
        const int* features = g.features.data();
        while (e < end) {
            const int n = end - e < 64 ? end - e : 64;
            std::uint64_t hits = 0;
            for (int k = 0; k < n; ++k) {
                const int at = e + k;
                const bool meets = strict
                    ? (maxX[at] > q.minX) & (minX[at] < q.maxX) & (maxY[at] > q.minY) & (minY[at] < q.maxY)
                    : (maxX[at] >= q.minX) & (minX[at] <= q.maxX) & (maxY[at] >= q.minY) & (minY[at] <= q.maxY);
                hits |= static_cast<std::uint64_t>(meets & (features[at] != feature)) << k;
            }
            while (hits) {
                f(e + __builtin_ctzll(hits));
                hits &= hits - 1;
            }
            e += n;
        }
    }

    std::vector<Box> m_boxOf;         // by id
    std::vector<Entry> m_entryInfo;   // by id
    std::vector<const LabelPosition*> m_positionOf; // by id
    std::vector<char> m_on;           // by id
    std::vector<Place> m_entryOf;     // by id
    // By id: the position of its tally while it is on, else the spare one after the last.
    std::vector<int> m_slotOf;
    int spareSlot() const { return static_cast<int>(m_tallies.size()) - 1; }
    std::vector<Group> m_groups;
    std::vector<Group> m_spareGroups; // arrays of a grid before, for the next rebuild
    // Once the pairs are counted: which candidates were on then, and per candidate the ones
    // whose pair with it has a turned rectangle and boxes that meet but no conflict
    // (m_apartList[id][m_apartBegin[id] .. m_apartEnd[id]], as the pair walk met them from
    // id's side, in the list of the run of entries id was counted in, and
    // m_later[m_laterStart[id] .. m_laterStart[id + 1]], met from the other side).
    std::vector<char> m_counted;
    bool m_onCounted = false; // every candidate on was on when the pairs were counted
    std::vector<const int*> m_apartList;
    std::vector<int> m_apartBegin;
    std::vector<int> m_apartEnd;
    std::vector<int> m_later;
    std::vector<int> m_laterStart;
    mutable std::vector<int> m_missMark; // id + 1 of the search that marked a candidate apart
    // Tallies by entry position over all groups, and the blocks with tallies.
    struct TalliedBlock
    {
        int group, block;
    };
    std::vector<int> m_tallies;
    std::vector<char> m_blockTallied;
    std::vector<TalliedBlock> m_talliedBlocks;
    // Scratch of the shared-out count, kept for the next frame; the lists of pairs apart
    // (per run of entries) are read until the next count.
    std::vector<std::vector<int>> m_workerCounts;
    std::vector<std::vector<int>> m_chunkApart;

    // Counts the conflicts among upright candidates into `counts`; returns the pairs.
    long countUpright(std::vector<int>& counts);

    // Arrays of a frame kept for the next one: memory fresh from the system costs a page
    // fault per page.
    struct UprightScratch
    {
        std::vector<int> ids;
        std::vector<double> minX, minY, maxX, maxY;
        std::vector<std::uint64_t> keys, spareKeys; // for ordering the sides
        std::vector<int> spareOrder;
        std::vector<int> byMinX, byMinY, byMaxX, byMaxY, left, below, notRight, notAbove, rankMaxY, rankMinY,
            cornersApart, byTop, byBottom;
    };
    UprightScratch m_upright;
    std::vector<int> m_counts;
    std::vector<double> m_sides;
    // How far the count's single precision overlaps of two shapes may be off from the exact
    // ones, double precision's own rounding included.
    double m_countMargin = 0;
    std::vector<int> m_fill;
    std::map<std::tuple<bool, int, int>, std::vector<int>> m_members;
};

} // namespace lbl
