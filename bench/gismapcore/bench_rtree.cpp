// 1,000,000 random small boxes inserted one by one, then 100,000 window queries, in the
// map engine's R-tree and in Boost's rtree with quadratic<8,4>, on the same data.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>

#include "benchmain.h"
#include "vykrtree.h"
#include "benchcheck.h"
#include "benchguard.h"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using Clock = std::chrono::steady_clock;

// Common form of entries and windows; each tree's loop converts it to its own box type inside the
// timed part, so both pay for that step.
struct Box
{
    double minX, minY, maxX, maxY;
};

static double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

KV_BENCH_MAIN(bench_rtree)
{
    if (!kvbench::start("bench_rtree", argc, argv))
        return kvbench::kUnfitBuildStatus;
    // The optional arguments are the number of entries, then the number of queries.
    const int n = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 1000000, 300);
    const int queries = kvbench::scaled(argc > 2 ? std::atoi(argv[2]) : 100000, 50);
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> pos(0, 1000000);
    std::uniform_real_distribution<double> size(1, 100);
    std::vector<Box> boxes(n), windows(queries);
    for (auto& b : boxes) {
        const double x = pos(rng), y = pos(rng);
        // Braces evaluate left to right, so the width is always drawn before the height. Sizes are
        // positive, which keeps each minimum below its maximum: x = 10 with size 5 gives 10 to 15.
        b = {x, y, x + size(rng), y + size(rng)};
    }
    for (auto& w : windows) {
        const double x = pos(rng), y = pos(rng);
        w = {x, y, x + kvbench::scaled(5000, 100000), y + kvbench::scaled(3000, 100000)};
    }

    // The closing 8 and 4 repeat the parameters of Boost's quadratic<8, 4>, so neither tree gains
    // from a different node size.
    vyk::RTree<int, double, 2, double, 8, 4> tree;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        const double mn[2] = {boxes[i].minX, boxes[i].minY};
        const double mx[2] = {boxes[i].maxX, boxes[i].maxY};
        tree.Insert(mn, mx, i);
    }
    auto t1 = Clock::now();
    long long hits = 0;
    for (const auto& w : windows) {
        const double mn[2] = {w.minX, w.minY};
        const double mx[2] = {w.maxX, w.maxY};
        // The callback only counts, so no result list weighs on the time. It returns true on each
        // hit, as the count must take in all matches to equal refHits.
        tree.Search(mn, mx, [&hits](int) {
            ++hits;
            return true;
        });
    }
    auto t2 = Clock::now();

    using Value = std::pair<BBox, int>;
    bgi::rtree<Value, bgi::quadratic<8, 4>> ref;
    auto r0 = Clock::now();
    for (int i = 0; i < n; ++i)
        ref.insert(std::make_pair(BBox(BPoint(boxes[i].minX, boxes[i].minY), BPoint(boxes[i].maxX, boxes[i].maxY)), i));
    auto r1 = Clock::now();
    long long refHits = 0;
    for (const auto& w : windows) {
        // bgi::intersects also accepts boxes that merely touch the window's edge, so the two hit
        // counts agree only if Search treats edges the same way.
        const BBox q(BPoint(w.minX, w.minY), BPoint(w.maxX, w.maxY));
        // query() with an output iterator, the way Boost users query; it counts, as ours does.
        ref.query(bgi::intersects(q), boost::make_function_output_iterator([&refHits](const Value&) { ++refHits; }));
    }
    auto r2 = Clock::now();

    // t1 and r1 each end the inserts and start the queries. Ratios are ours over the reference, so
    // 1.5 means half as much time again as Boost.
    const double ins = seconds(t0, t1), qry = seconds(t1, t2);
    const double refIns = seconds(r0, r1), refQry = seconds(r1, r2);
    std::printf("entries %d, queries %d, hits %lld (reference %lld)\n", n, queries, hits, refHits);
    std::printf("insert: %.0f/s  reference %.0f/s  time ratio %.2f\n", n / ins, n / refIns, ins / refIns);
    std::printf("query:  %.0f/s  reference %.0f/s  time ratio %.2f (target <= 1.5)\n", queries / qry,
                queries / refQry, qry / refQry);
    // Different hit counts would mean that the trees did different work, and the query ratio would
    // say nothing.
    kvbench::check(hits == refHits, "query hits: ours %lld, reference %lld", hits, refHits);
    return kvbench::exitStatus();
}
