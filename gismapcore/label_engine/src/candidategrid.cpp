#include "candidategrid.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

namespace lbl {

CandidateGrid::CandidateGrid(const std::vector<std::unique_ptr<LabelPosition>>& candidates)
{
    rebuild(candidates);
}

void CandidateGrid::rebuild(const std::vector<std::unique_ptr<LabelPosition>>& candidates)
{
    const int count = static_cast<int>(candidates.size());
    m_entryOf.assign(count, Place());
    m_on.assign(count, 1);
    m_slotOf.clear();
    m_counted.clear();
    m_laterStart.clear();
    // The groups' arrays are kept for the next grid: a dense frame's grid is tens of
    // megabytes, and memory fresh from the system costs a page fault per page.
    // Backwards, so that each group takes the arrays of its namesake, mostly of its size.
    for (auto g = m_groups.rbegin(); g != m_groups.rend(); ++g)
        m_spareGroups.push_back(std::move(*g));
    m_groups.clear();
    if (count == 0)
        return;

    m_boxOf.resize(count);
    m_entryInfo.resize(count);
    m_positionOf.resize(count);
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    double largestSide = 0, largestTolerance = 0;
    std::vector<double>& sides = m_sides;
    sides.resize(count);
    for (int id = 0; id < count; ++id) {
        const LabelPosition& lp = *candidates[id];
        double mn[2], mx[2];
        lp.boundingBox(mn, mx);
        m_boxOf[id] = {mn[0], mn[1], mx[0], mx[1]};
        m_entryInfo[id] = {id, lp.featureIndex, lp.axisAligned};
        m_positionOf[id] = &lp;
        x0 = std::min(x0, mn[0]);
        y0 = std::min(y0, mn[1]);
        x1 = std::max(x1, mx[0]);
        y1 = std::max(y1, mx[1]);
        sides[id] = std::min(mx[0] - mn[0], mx[1] - mn[1]);
        // Not std::max: a side or tolerance that is no number must reach the margin, which
        // then sends every pair to the exact test.
        largestSide = !(lp.w <= largestSide) ? lp.w : largestSide;
        largestSide = !(lp.h <= largestSide) ? lp.h : largestSide;
        largestTolerance = !(lp.tolerance <= largestTolerance) ? lp.tolerance : largestTolerance;
    }
    {
        // Each single precision value is off by at most a unit in its last place, 2^-24 of
        // it; the count's projections take about 30 such steps from coordinates taken from
        // the grid's corner (at most the extent) and sides, double precision about as many
        // steps of 2^-53 from the coordinates themselves. Twice that, and the tolerance's own
        // rounding. Where that does not hold, without a finite extent or with values near the
        // end of single precision's range, every pair is judged exactly.
        const double extent = std::max(x1 - x0, y1 - y0);
        const double largest = std::max({std::fabs(x0), std::fabs(x1), std::fabs(y0), std::fabs(y1)});
        const double margin = 64 * std::ldexp(extent + 2 * largestSide, -24)
            + 64 * std::ldexp(largest + 2 * largestSide, -53) + 8 * std::ldexp(largestTolerance, -24);
        m_countMargin = extent + largest + 2 * largestSide + largestTolerance < 1e30 ? margin : HUGE_VAL;
    }
    // Without a finite extent (boxes that are no numbers, or so far apart that their
    // distance is none) the cells are placed on a unit square: the cell numbers, kept inside
    // the grid, still never decrease with the coordinate, so the searches stay right.
    if (!std::isfinite(x1 - x0) || !std::isfinite(y1 - y0)) {
        x0 = y0 = 0;
        x1 = y1 = 1;
    }
    std::nth_element(sides.begin(), sides.begin() + count / 2, sides.end());
    double unit = sides[count / 2];
    if (!(unit > 0) || !std::isfinite(unit))
        unit = std::max({x1 - x0, y1 - y0, 1e-9});

    // Groups by the doubling steps of box width and height over the unit, upright boxes
    // apart from turned ones (their tests differ).
    const auto step = [unit](double side) {
        int k = 0;
        for (double limit = unit; k < 60 && !(side <= limit); limit *= 2)
            ++k;
        return k;
    };
    // The lists of members stay, emptied, for the next grid.
    auto& members = m_members;
    for (auto& m : members)
        m.second.clear();
    for (int id = 0; id < count; ++id) {
        const Box& b = m_boxOf[id];
        members[{!m_entryInfo[id].axisAligned, step(b.maxX - b.minX), step(b.maxY - b.minY)}].push_back(id);
    }

    // Rounding of the reach back: a width taken from the corners may come out a little
    // smaller than the distance the search needs.
    const double pad = 1e-9 * (std::fabs(x0) + std::fabs(x1) + std::fabs(y0) + std::fabs(y1) + 1);
    const double width = x1 - x0, height = y1 - y0;
    m_groups.reserve(members.size());
    for (const auto& m : members) {
        const std::vector<int>& group = m.second;
        if (group.empty())
            continue;
        Group g;
        if (!m_spareGroups.empty()) {
            g = std::move(m_spareGroups.back());
            m_spareGroups.pop_back();
            g.dirtyBlocks.clear();
        }
        g.axisAligned = !std::get<0>(m.first);
        g.x0 = x0;
        g.y0 = y0;
        double maxW = 0, maxH = 0;
        for (int id : group) {
            maxW = std::max(maxW, m_boxOf[id].maxX - m_boxOf[id].minX);
            maxH = std::max(maxH, m_boxOf[id].maxY - m_boxOf[id].minY);
        }
        g.reachX = maxW + pad;
        g.reachY = maxH + pad;
        // Rows as high as the smaller side: a search reads a few long runs, whose cost is
        // mostly their number rather than their length (half that height took a tenth
        // longer over a dense frame); never many more cells than members.
        double cell = std::max(std::min(maxW, maxH), unit / 4);
        const double maxCells = 2.0 * group.size() + 16;
        while ((width / cell + 1) * (height / cell + 1) > maxCells)
            cell *= 2;
        g.cell = cell;
        g.columns = static_cast<int>(width / cell) + 1;
        g.rows = static_cast<int>(height / cell) + 1;
        g.blocksPerRow = (g.columns + Group::kBlockColumns - 1) / Group::kBlockColumns;
        const int cells = g.columns * g.rows;
        g.cellStart.assign(cells + 1, 0);
        for (int id : group)
            ++g.cellStart[g.cellIndex(m_boxOf[id].minX, m_boxOf[id].minY) + 1];
        for (int k = 0; k < cells; ++k)
            g.cellStart[k + 1] += g.cellStart[k];
        g.resizeEntries(group.size());
        g.live = static_cast<int>(group.size());
        std::vector<int>& fill = m_fill;
        fill.assign(g.cellStart.begin(), g.cellStart.end() - 1);
        g.alongAxes = g.axisAligned; // turned groups take their entries' sides first
        for (int id : group) {
            const int at = fill[g.cellIndex(m_boxOf[id].minX, m_boxOf[id].minY)]++;
            g.setBox(at, m_boxOf[id]);
            g.features[at] = m_entryInfo[id].feature;
            g.entries[at] = m_entryInfo[id];
            const TurnedShape shape = m_positionOf[id]->turnedShape();
            g.setShape(at, shape);
            g.alongAxes = g.alongAxes && shape.ux == 1 && shape.uy == 0;
            m_entryOf[id] = {static_cast<int>(m_groups.size()), at};
        }
        g.blockEnd.resize(static_cast<std::size_t>(g.rows) * g.blocksPerRow);
        for (int r = 0; r < g.rows; ++r)
            for (int b = 0; b < g.blocksPerRow; ++b)
                g.blockEnd[r * g.blocksPerRow + b] =
                    g.cellStart[r * g.columns + std::min(g.columns, (b + 1) * Group::kBlockColumns)];
        g.blockDead.assign(g.blockEnd.size(), 0);
        g.entryBase = m_groups.empty() ? 0 : m_groups.back().entryBase + static_cast<int>(m_groups.back().entries.size());
        g.blockBase = m_groups.empty() ? 0 : m_groups.back().blockBase + static_cast<int>(m_groups.back().blockEnd.size());
        m_groups.push_back(std::move(g));
    }
    const int entries = m_groups.back().entryBase + static_cast<int>(m_groups.back().entries.size());
    m_tallies.assign(entries + 1, 0); // and the spare one
    m_slotOf.assign(count, spareSlot());
    for (const Group& g : m_groups)
        for (std::size_t e = 0; e < g.entries.size(); ++e)
            m_slotOf[g.entries[e].id] = g.entryBase + static_cast<int>(e);
    m_blockTallied.assign(m_groups.back().blockBase + m_groups.back().blockEnd.size(), 0);
    m_talliedBlocks.clear();
}

namespace {

// Positions 0..n-1 in ascending order of value, into `order`, by a radix sort of the
// values' bits, turned so that their order as unsigned integers is their order as numbers.
// Equal values (0 and -0 among them) may come in any order: the counts below depend on the
// values alone. `keys` and `spareKeys`, and `spareOrder`, are scratch.
void orderBy(const std::vector<double>& v, std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& spareKeys,
             std::vector<int>& order, std::vector<int>& spareOrder)
{
    const std::size_t n = v.size();
    keys.resize(n);
    spareKeys.resize(n);
    order.resize(n);
    spareOrder.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &v[i], sizeof bits);
        keys[i] = bits >> 63 ? ~bits : bits | (std::uint64_t(1) << 63);
        order[i] = static_cast<int>(i);
    }
    constexpr int kDigitBits = 11;
    constexpr std::uint64_t kDigits = std::uint64_t(1) << kDigitBits;
    std::vector<int> starts(kDigits);
    for (int shift = 0; shift < 64; shift += kDigitBits) {
        std::fill(starts.begin(), starts.end(), 0);
        for (std::size_t i = 0; i < n; ++i)
            ++starts[(keys[i] >> shift) & (kDigits - 1)];
        // A digit all values share leaves the order as it is.
        if (n == 0 || starts[(keys[0] >> shift) & (kDigits - 1)] == static_cast<int>(n))
            continue;
        int running = 0;
        for (int& s : starts) {
            const int c = s;
            s = running;
            running += c;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const int at = starts[(keys[i] >> shift) & (kDigits - 1)]++;
            spareKeys[at] = keys[i];
            spareOrder[at] = order[i];
        }
        keys.swap(spareKeys);
        order.swap(spareOrder);
    }
}

// For every i, how many values a[j] are at most b[i] (strict: below b[i]), into `out`; both
// come with their ascending orders, so one merge answers all.
void countUpTo(const std::vector<double>& a, const std::vector<int>& aOrder, const std::vector<double>& b,
               const std::vector<int>& bOrder, bool strict, std::vector<int>& out)
{
    out.resize(b.size());
    std::size_t k = 0;
    for (int i : bOrder) {
        while (k < aOrder.size() && (strict ? a[aOrder[k]] < b[i] : a[aOrder[k]] <= b[i]))
            ++k;
        out[i] = static_cast<int>(k);
    }
}

// Counts by rank, as a Fenwick tree, in the given storage.
class RankCounts
{
public:
    RankCounts(std::vector<int>& tree, std::size_t n) : m_tree(tree) { m_tree.assign(n + 1, 0); }
    void add(int rank) // 1-based
    {
        for (std::size_t k = rank; k < m_tree.size(); k += k & (~k + 1))
            ++m_tree[k];
    }
    int upTo(int rank) const
    {
        int sum = 0;
        for (std::size_t k = rank; k > 0; k -= k & (~k + 1))
            sum += m_tree[k];
        return sum;
    }

private:
    std::vector<int>& m_tree;
};

} // namespace

long CandidateGrid::countUpright(std::vector<int>& counts)
{
    // The arrays are kept for the next frame: memory fresh from the system costs a page
    // fault per page.
    UprightScratch& w = m_upright;
    const int count = static_cast<int>(m_on.size());
    // Upright against upright: a box B overlaps box Q unless it lies wholly left of Q
    // (B.maxX <= Q.minX), right of it (B.minX >= Q.maxX), below or above. Left and right
    // exclude each other, and so do below and above, so by inclusion and exclusion the boxes
    // apart are the four sides' counts less the four corners' (left and below, ...).
    std::vector<int>& upright = w.ids;
    upright.clear();
    for (int id = 0; id < count; ++id)
        if (m_on[id] && m_entryInfo[id].axisAligned)
            upright.push_back(id);
    const std::size_t n = upright.size();
    if (n > 0) {
        std::vector<double>&minX = w.minX, &minY = w.minY, &maxX = w.maxX, &maxY = w.maxY;
        minX.resize(n);
        minY.resize(n);
        maxX.resize(n);
        maxY.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Box& b = m_boxOf[upright[i]];
            minX[i] = b.minX;
            minY[i] = b.minY;
            maxX[i] = b.maxX;
            maxY[i] = b.maxY;
        }
        std::vector<int>&byMinX = w.byMinX, &byMinY = w.byMinY, &byMaxX = w.byMaxX, &byMaxY = w.byMaxY;
        orderBy(minX, w.keys, w.spareKeys, byMinX, w.spareOrder);
        orderBy(minY, w.keys, w.spareKeys, byMinY, w.spareOrder);
        orderBy(maxX, w.keys, w.spareKeys, byMaxX, w.spareOrder);
        orderBy(maxY, w.keys, w.spareKeys, byMaxY, w.spareOrder);
        std::vector<int>&left = w.left, &below = w.below, &notRight = w.notRight, &notAbove = w.notAbove;
        countUpTo(maxX, byMaxX, minX, byMinX, false, left);
        countUpTo(maxY, byMaxY, minY, byMinY, false, below);
        countUpTo(minX, byMinX, maxX, byMaxX, true, notRight);
        countUpTo(minY, byMinY, maxY, byMaxY, true, notAbove);
        std::vector<int>&rankMaxY = w.rankMaxY, &rankMinY = w.rankMinY;
        rankMaxY.resize(n);
        rankMinY.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            rankMaxY[byMaxY[k]] = static_cast<int>(k) + 1;
            rankMinY[byMinY[k]] = static_cast<int>(k) + 1;
        }
        // The corners, sweeping along x: boxes wholly left of Q come in by their right
        // sides, boxes wholly right of it (sweeping back) by their left sides; those below Q
        // are the first `below` by top side, those above all but the first `notAbove` by
        // bottom side.
        std::vector<int>& cornersApart = w.cornersApart;
        cornersApart.assign(n, 0);
        {
            RankCounts byTop(w.byTop, n), byBottom(w.byBottom, n);
            std::size_t k = 0;
            for (int i : byMinX) {
                for (; k < n && maxX[byMaxX[k]] <= minX[i]; ++k) {
                    byTop.add(rankMaxY[byMaxX[k]]);
                    byBottom.add(rankMinY[byMaxX[k]]);
                }
                cornersApart[i] += byTop.upTo(below[i]) + static_cast<int>(k) - byBottom.upTo(notAbove[i]);
            }
        }
        {
            RankCounts byTop(w.byTop, n), byBottom(w.byBottom, n);
            std::size_t k = 0;
            for (std::size_t r = n; r-- > 0;) {
                const int i = byMaxX[r];
                for (; k < n && minX[byMinX[n - 1 - k]] >= maxX[i]; ++k) {
                    byTop.add(rankMaxY[byMinX[n - 1 - k]]);
                    byBottom.add(rankMinY[byMinX[n - 1 - k]]);
                }
                cornersApart[i] += byTop.upTo(below[i]) + static_cast<int>(k) - byBottom.upTo(notAbove[i]);
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            const int right = static_cast<int>(n) - notRight[i], above = static_cast<int>(n) - notAbove[i];
            const int apart = left[i] + right + below[i] + above - cornersApart[i];
            counts[upright[i]] = static_cast<int>(n) - 1 - apart; // not itself
        }
        // Rectangles of one feature part never conflict: their overlaps come off again. A
        // part's candidates are few and, as the extraction numbers them, next to each other.
        const auto featureOf = [&](int id) { return m_entryInfo[id].feature; };
        if (!std::is_sorted(upright.begin(), upright.end(), [&](int a, int b) { return featureOf(a) < featureOf(b); }))
            std::stable_sort(upright.begin(), upright.end(), [&](int a, int b) { return featureOf(a) < featureOf(b); });
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i;
            while (j < n && m_entryInfo[upright[j]].feature == m_entryInfo[upright[i]].feature)
                ++j;
            for (std::size_t a = i; a < j; ++a)
                for (std::size_t b = a + 1; b < j; ++b) {
                    const Box& p = m_boxOf[upright[a]];
                    const Box& q = m_boxOf[upright[b]];
                    if (p.maxX > q.minX && p.minX < q.maxX && p.maxY > q.minY && p.minY < q.maxY) {
                        --counts[upright[a]];
                        --counts[upright[b]];
                    }
                }
            i = j;
        }
        long sum = 0;
        for (int id : upright)
            sum += counts[id];
        return sum / 2;
    }
    return 0;

}

const std::vector<int>& CandidateGrid::conflictCounts(long& pairs, WorkerPool* pool)
{
    const int count = static_cast<int>(m_on.size());
    std::vector<int>& counts = m_counts;
    counts.assign(count, 0);
    const int workers = pool ? pool->threadCount() : 1;

    // The pairs with a turned rectangle are walked in runs of entries, each run on its own:
    // every worker counts into its own array, and each run keeps the pairs it found apart,
    // to be joined in the order of the runs. The upright pairs are one more task.
    struct Run
    {
        int group, begin, end;
    };
    constexpr int kRunEntries = 256;
    std::vector<Run> runs;
    for (std::size_t gi = 0; gi < m_groups.size(); ++gi) {
        const int n = static_cast<int>(m_groups[gi].entries.size());
        if (!m_groups[gi].axisAligned)
            for (int e = 0; e < n; e += kRunEntries)
                runs.push_back({static_cast<int>(gi), e, std::min(n, e + kRunEntries)});
    }
    m_workerCounts.resize(workers);
    for (std::vector<int>& c : m_workerCounts)
        c.assign(m_groups.empty() ? 0 : m_groups.back().entryBase + m_groups.back().entries.size(), 0);
    std::vector<long> workerPairs(workers, 0);
    if (m_chunkApart.size() < runs.size())
        m_chunkApart.resize(runs.size());
    m_apartBegin.assign(count, 0);
    m_apartEnd.assign(count, 0);
    long uprightPairs = 0;
    const auto task = [&](int i, int worker) {
        if (i == 0) {
            uprightPairs = countUpright(counts);
            return;
        }
        const Run& run = runs[i - 1];
        // The run's list is filled on this thread's stack and put back at the end: the lists
        // sit side by side, and a list grown in place by one thread while its neighbour grows
        // by another would pass their shared cache line back and forth at every pair.
        std::vector<int> apart;
        apart.swap(m_chunkApart[i - 1]);
        apart.clear();
        // Tallies by position in the grid, where the walk reads anyway.
        int* tally = m_workerCounts[worker].data();
        long found = 0;
        for (int e = run.begin; e < run.end; ++e) {
            const int a = m_groups[run.group].entries[e].id;
            if (a < 0)
                continue;
            m_apartBegin[a] = static_cast<int>(apart.size());
            if (m_on[a]) {
                // Within the group: the later entries of its own row and the rows above; a
                // pair with an entry of an earlier row is met from that entry. Upright
                // entries meet the turned groups from those groups' side.
                int mine = countTurnedPairs(run.group, a, e + 1, tally + m_groups[run.group].entryBase, apart);
                for (std::size_t gj = 0; gj < m_groups.size(); ++gj)
                    if (static_cast<int>(gj) > run.group || m_groups[gj].axisAligned)
                        mine += countTurnedPairs(gj, a, 0, tally + m_groups[gj].entryBase, apart);
                tally[m_groups[run.group].entryBase + e] += mine;
                found += mine;
            }
            m_apartEnd[a] = static_cast<int>(apart.size());
        }
        m_chunkApart[i - 1].swap(apart);
        workerPairs[worker] += found;
    };
    const int tasks = static_cast<int>(runs.size()) + 1;
    if (pool)
        pool->run(tasks, task);
    else
        for (int i = 0; i < tasks; ++i)
            task(i, 0);

    pairs = uprightPairs;
    for (int w = 0; w < workers; ++w) {
        pairs += workerPairs[w];
        const std::vector<int>& tally = m_workerCounts[w];
        for (std::size_t gi = 0; gi < m_groups.size(); ++gi) {
            const std::vector<Entry>& entries = m_groups[gi].entries;
            for (std::size_t e = 0; e < entries.size(); ++e)
                if (entries[e].id >= 0)
                    counts[entries[e].id] += tally[m_groups[gi].entryBase + e];
        }
    }
    // The pairs apart stay in the lists of their runs: copied into one, a dense frame's would
    // be tens of megabytes more memory to fault in.
    static const int noneApart = 0;
    m_apartList.assign(count, &noneApart);
    std::size_t total = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::vector<int>& apart = m_chunkApart[r];
        total += apart.size();
        for (int e = runs[r].begin; e < runs[r].end; ++e) {
            const int a = m_groups[runs[r].group].entries[e].id;
            if (a >= 0)
                m_apartList[a] = apart.data();
        }
    }

    // The same pairs from their other side.
    m_counted.assign(m_on.begin(), m_on.end());
    m_laterStart.assign(count + 1, 0);
    for (std::size_t r = 0; r < runs.size(); ++r)
        for (int b : m_chunkApart[r])
            ++m_laterStart[b];
    for (int id = 1; id < count; ++id)
        m_laterStart[id] += m_laterStart[id - 1];
    m_laterStart[count] = static_cast<int>(total);
    m_later.resize(total);
    // Each start counts down from the end of its candidate's run to its beginning.
    for (int a = 0; a < count; ++a)
        for (int k = m_apartBegin[a]; k < m_apartEnd[a]; ++k)
            m_later[--m_laterStart[m_apartList[a][k]]] = a;
    m_missMark.assign(count, 0);
    m_onCounted = true;
    return counts;
}

namespace {

// The pair test of the count runs over whole runs of entries at once, without a branch per
// pair: whether two turned rectangles overlap is, for one pair in two, no better than a coin
// toss to a branch predictor. Where the processor has wider vector units than the build
// assumes, the loops get a copy that uses them; the outcomes are the same.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__OPTIMIZE__) \
    && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define LBL_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define LBL_WIDE_VECTORS
#endif

// The box of a candidate a run is tested against, and the run's boxes side by side.
struct BoxQuery
{
    double minX, minY, maxX, maxY;
    int feature;
};
struct BoxColumns
{
    const double *minX, *minY, *maxX, *maxY;
    const int* feature;
};

// The turned candidate a run is judged against, in the single precision of the count's
// arrays, and those arrays.
struct TurnedQuery
{
    float minX, minY, maxX, maxY;
    float cx, cy, ux, uy, halfW, halfH, tolerance;
    float margin; // more than single precision can be off from the exact overlap
    int feature;
};
struct TurnedColumns
{
    const float *minX, *minY, *maxX, *maxY, *cx, *cy, *ux, *uy, *halfW, *halfH, *tolerance;
    const int* feature;
};

// verdict[k] for the entry at begin + k, k < n, against turned candidate q: 0 when the boxes
// do not meet (or the entry is of q's feature part), 1 when the rectangles overlap, 2 when
// they are apart, and kUnsure when single precision cannot tell; such a pair is judged again
// exactly. Every entry of the run is judged, read in order from memory, and its box decides
// after: a pair test costs less than fetching the shapes of the entries whose boxes meet one
// by one.
// The projections are those of projectedOverlap. Single precision settles a pair only with a
// margin beyond the rounding of both precisions: the boxes, whose values keep their order,
// meet for sure when they overlap strictly and surely not when they do not even touch; the
// overlap is sure beyond tolerance and margin. So every verdict but kUnsure is the exact one.
// With `alongAxes` every entry's direction is exactly (1, 0): the products with 1 and 0 are
// left out, and the query's own products are taken once.
constexpr int kUnsure = 4;

LBL_WIDE_VECTORS void judgeTurnedRun(const TurnedColumns& c, const TurnedQuery& q, bool alongAxes, int begin, int n,
                                     int* __restrict verdict)
{
    const float *__restrict minX = c.minX + begin, *__restrict minY = c.minY + begin;
    const float *__restrict maxX = c.maxX + begin, *__restrict maxY = c.maxY + begin;
    const int* __restrict feature = c.feature + begin;
    const float *__restrict cxs = c.cx + begin, *__restrict cys = c.cy + begin;
    const float *__restrict uxs = c.ux + begin, *__restrict uys = c.uy + begin;
    const float *__restrict halfWs = c.halfW + begin, *__restrict halfHs = c.halfH + begin;
    const float *__restrict tols = c.tolerance + begin;
    const float qMinX = q.minX, qMinY = q.minY, qMaxX = q.maxX, qMaxY = q.maxY;
    const int qFeature = q.feature;
    const float qcx = q.cx, qcy = q.cy, qux = q.ux, quy = q.uy, qw = q.halfW, qh = q.halfH, qtol = q.tolerance;
    const float margin = q.margin;
    const auto least2 = [](float a, float b) { return b < a ? b : a; };
    const auto judge = [&](int k, float least) {
        const int maybe = (maxX[k] >= qMinX) & (minX[k] <= qMaxX) & (maxY[k] >= qMinY) & (minY[k] <= qMaxY)
            & (feature[k] != qFeature);
        const int sure = (maxX[k] > qMinX) & (minX[k] < qMaxX) & (maxY[k] > qMinY) & (minY[k] < qMaxY);
        const float t = tols[k];
        const float bound = (qtol < t ? t : qtol) + margin;
        const int overlap = sure & (least > bound);
        const int apart = sure & (least < -bound);
        verdict[k] = maybe * (overlap + 2 * apart + kUnsure * (1 - overlap - apart));
    };
    if (alongAxes) {
        const float cosine = std::fabs(qux), sine = std::fabs(quy);
        const float qwCos = qw * cosine, qhSin = qh * sine, qwSin = qw * sine, qhCos = qh * cosine;
        for (int k = 0; k < n; ++k) {
            const float dx = cxs[k] - qcx, dy = cys[k] - qcy;
            const float w = halfWs[k], h = halfHs[k];
            const float q0 = qw + w * cosine + h * sine - std::fabs(dx * qux + dy * quy);
            const float q1 = qh + w * sine + h * cosine - std::fabs(dy * qux - dx * quy);
            const float e0 = w + qwCos + qhSin - std::fabs(dx);
            const float e1 = h + qwSin + qhCos - std::fabs(dy);
            judge(k, least2(least2(least2(q0, q1), e0), e1));
        }
        return;
    }
    for (int k = 0; k < n; ++k) {
        const float ux = uxs[k], uy = uys[k];
        const float cosine = std::fabs(qux * ux + quy * uy);
        const float sine = std::fabs(qux * uy - quy * ux);
        const float dx = cxs[k] - qcx, dy = cys[k] - qcy;
        const float w = halfWs[k], h = halfHs[k];
        // Along q's sides, then along the entry's.
        const float q0 = qw + w * cosine + h * sine - std::fabs(dx * qux + dy * quy);
        const float q1 = qh + w * sine + h * cosine - std::fabs(dy * qux - dx * quy);
        const float e0 = w + qw * cosine + qh * sine - std::fabs(dx * ux + dy * uy);
        const float e1 = h + qw * sine + qh * cosine - std::fabs(dy * ux - dx * uy);
        judge(k, least2(least2(least2(q0, q1), e0), e1));
    }
}

// Adds one to tally[e] for every entry e of [begin, end) whose box meets q's (not of q's
// feature part). Upright pairs (`strict`) meet only where their boxes overlap with area;
// boxes that merely touch do not.
LBL_WIDE_VECTORS void tallyMeetingBoxes(const BoxColumns& c, const BoxQuery& q, bool strict, int begin, int end,
                                        int* __restrict tally)
{
    const double *__restrict minX = c.minX, *__restrict minY = c.minY;
    const double *__restrict maxX = c.maxX, *__restrict maxY = c.maxY;
    const int* __restrict feature = c.feature;
    const double qMinX = q.minX, qMinY = q.minY, qMaxX = q.maxX, qMaxY = q.maxY;
    const int qFeature = q.feature;
    if (strict)
        for (int e = begin; e < end; ++e)
            tally[e] += (maxX[e] > qMinX) & (minX[e] < qMaxX) & (maxY[e] > qMinY) & (minY[e] < qMaxY)
                & (feature[e] != qFeature);
    else
        for (int e = begin; e < end; ++e)
            tally[e] += (maxX[e] >= qMinX) & (minX[e] <= qMaxX) & (maxY[e] >= qMinY) & (minY[e] <= qMaxY)
                & (feature[e] != qFeature);
}

// Adds one to at[k] for every verdict[k] that is an overlap (1), k < n; returns how many.
LBL_WIDE_VECTORS int tallyOverlaps(const int* __restrict verdict, int n, int* __restrict at)
{
    int found = 0;
    for (int k = 0; k < n; ++k) {
        const int overlap = verdict[k] == 1;
        at[k] += overlap;
        found += overlap;
    }
    return found;
}

} // namespace

int CandidateGrid::countTurnedPairs(std::size_t gi, int a, int from, int* tally, std::vector<int>& apart) const
{
    const Group& g = m_groups[gi];
    const Box& b = m_boxOf[a];
    const TurnedShape qs = m_positionOf[a]->turnedShape();
    const auto single = Group::single;
    const TurnedQuery q{single(b.minX - g.x0), single(b.minY - g.y0), single(b.maxX - g.x0), single(b.maxY - g.y0),
                        single(qs.cx - g.x0),  single(qs.cy - g.y0),  single(qs.ux),         single(qs.uy),
                        single(qs.w / 2),      single(qs.h / 2),      single(qs.tolerance),  single(m_countMargin),
                        m_entryInfo[a].feature};
    const TurnedColumns c{g.fMinXs.data(), g.fMinYs.data(), g.fMaxXs.data(),  g.fMaxYs.data(),  g.fCxs.data(),
                          g.fCys.data(),   g.fUxs.data(),   g.fUys.data(),    g.fHalfWs.data(), g.fHalfHs.data(),
                          g.fTolerances.data(), g.features.data()};
    // The exact verdict of a pair single precision left open, as judgeTurnedRun gives it, but
    // 3 when the rectangles nearly touch and only the edge test can tell.
    const auto exactVerdict = [&](int entry) {
        if (!(g.maxXs[entry] >= b.minX && g.minXs[entry] <= b.maxX && g.maxYs[entry] >= b.minY
              && g.minYs[entry] <= b.maxY))
            return 0;
        const TurnedShape entryShape = g.shapeAt(entry);
        const int overlap = g.axisAligned ? projectedOverlap(qs, entryShape) : projectedOverlap(entryShape, qs);
        return overlap > 0 ? 1 : overlap < 0 ? 2 : 3;
    };
    int found = 0;
    constexpr int kChunk = 256;
    int verdict[kChunk], unsure[kChunk];
    forEachRun(g, b, from, [&](int, int begin, int end) {
        for (int e = begin; e < end; e += kChunk) {
            const int n = std::min(end, e + kChunk) - e;
            judgeTurnedRun(c, q, g.alongAxes, e, n, verdict);
            // Overlaps into the tallies, and the pairs apart or too close to tell aside,
            // without a branch per pair.
            found += tallyOverlaps(verdict, n, tally + e);
            int u = 0;
            for (int k = 0; k < n; ++k) {
                unsure[u] = k;
                u += verdict[k] > 1;
            }
            if (u == 0)
                continue;
            std::size_t kept = apart.size();
            apart.resize(kept + u);
            int* out = apart.data();
            for (int j = 0; j < u; ++j) {
                const int entry = e + unsure[j];
                int v = verdict[unsure[j]];
                if (v == kUnsure) {
                    v = exactVerdict(entry);
                    if (v == 0)
                        continue;
                    if (v == 1) {
                        ++tally[entry];
                        ++found;
                        continue;
                    }
                }
                if (v == 3
                    && (g.axisAligned ? edgesConflict(*qs.position, *g.positions[entry])
                                      : edgesConflict(*g.positions[entry], *qs.position))) {
                    ++tally[entry];
                    ++found;
                } else {
                    out[kept++] = g.entries[entry].id;
                }
            }
            apart.resize(kept);
        }
    });
    return found;
}

void CandidateGrid::tallyConflicts(int id)
{
    const Box& q = m_boxOf[id];
    const Entry& qe = m_entryInfo[id];
    // With every candidate on counted, a pair with a turned rectangle whose boxes meet
    // conflicts unless the count found it apart: the boxes settle every pair, and the pairs
    // apart come off again below.
    const bool known = m_onCounted && m_counted[id];
    // The candidate itself is read only where its shape is tested: for the greedy start's
    // tallies the boxes settle everything, and the candidate lies far off in memory.
    const TurnedShape qs = known ? TurnedShape{} : m_positionOf[id]->turnedShape();
    for (std::size_t gi = 0; gi < m_groups.size(); ++gi) {
        const Group& g = m_groups[gi];
        const bool upright = g.axisAligned && qe.axisAligned;
        const BoxColumns boxes{g.minXs.data(), g.minYs.data(), g.maxXs.data(), g.maxYs.data(), g.features.data()};
        const BoxQuery query{q.minX, q.minY, q.maxX, q.maxY, qe.feature};
        int* tally = m_tallies.data() + g.entryBase;
        forEachRun(g, q, 0, [&](int block, int begin, int end) {
            if (!m_blockTallied[g.blockBase + block]) {
                m_blockTallied[g.blockBase + block] = 1;
                m_talliedBlocks.push_back({static_cast<int>(gi), block});
            }
            if (upright || known) {
                tallyMeetingBoxes(boxes, query, upright, begin, end, tally);
            } else {
                scanRun<false>(g, q, qe.feature, begin, end, [&](int at) {
                    if (g.axisAligned ? turnedShapesConflict(qs, g.shapeAt(at)) : turnedShapesConflict(g.shapeAt(at), qs))
                        ++tally[at];
                });
            }
        });
    }
    if (!known)
        return;
    // A candidate off takes it in the spare tally, which nothing reads: no branch per pair.
    int* tallies = m_tallies.data();
    const int* slotOf = m_slotOf.data();
    const int* apart = m_apartList[id];
    for (int k = m_apartBegin[id]; k < m_apartEnd[id]; ++k)
        --tallies[slotOf[apart[k]]];
    for (int k = m_laterStart[id]; k < m_laterStart[id + 1]; ++k)
        --tallies[slotOf[m_later[k]]];
    m_tallies.back() = 0;
}

void CandidateGrid::switchOff(int id)
{
    if (!m_on[id])
        return;
    m_on[id] = 0;
    m_slotOf[id] = spareSlot();
    const Place p = m_entryOf[id];
    if (p.group < 0)
        return;
    Group& g = m_groups[p.group];
    g.setBox(p.index, offBox());
    --g.live;
    markDead(g, id);
}

void CandidateGrid::compact()
{
    for (std::size_t gi = 0; gi < m_groups.size(); ++gi) {
        Group& g = m_groups[gi];
        for (const int block : g.dirtyBlocks) {
            if (g.blockDead[block] == 0)
                continue;
            g.blockDead[block] = 0;
            // Entries keep their cell order; only the cell starts move.
            const int r = block / g.blocksPerRow;
            const int firstCell = r * g.columns + (block % g.blocksPerRow) * Group::kBlockColumns;
            const int endCell = r * g.columns + std::min(g.columns, (block % g.blocksPerRow + 1) * Group::kBlockColumns);
            const int blockEnd = g.blockEnd[block];
            int kept = g.cellStart[firstCell];
            for (int k = firstCell; k < endCell; ++k) {
                const int from = g.cellStart[k];
                const int to = k + 1 < endCell ? g.cellStart[k + 1] : blockEnd;
                g.cellStart[k] = kept;
                for (int e = from; e < to; ++e) {
                    const int id = g.entries[e].id;
                    if (!m_on[id]) {
                        m_entryOf[id] = Place();
                        continue;
                    }
                    if (kept != e) {
                        g.moveEntry(kept, e);
                        m_entryOf[id] = {static_cast<int>(gi), kept};
                        m_slotOf[id] = g.entryBase + kept;
                    }
                    ++kept;
                }
            }
            for (int e = kept; e < blockEnd; ++e) {
                g.setBox(e, offBox());
                g.entries[e].id = -1;
            }
            g.blockEnd[block] = kept;
        }
        g.dirtyBlocks.clear();
    }
}

} // namespace lbl
