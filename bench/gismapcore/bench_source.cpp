// A source of 200,000 point and line features (two sources of 100,000 each): a
// viewport-sized envelope query and the nearest-feature pick, beside a linear scan of the
// same features and beside the bare R-tree query (the overhead of the source layer): the bare
// tree takes the points in bulk, packed as the source packs its own index.
#include <QGuiApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include <geos/geom/CoordinateArraySequence.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/geom/Point.h>

#include "benchmain.h"
#include "source.h"
#include "benchcheck.h"
#include "benchguard.h"

using Clock = std::chrono::steady_clock;

static double secs(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

KV_BENCH_MAIN(bench_source)
{
    if (!kvbench::start("bench_source", argc, argv))
        return kvbench::kUnfitBuildStatus;
    QGuiApplication app(argc, argv);
    const int perSource = kvbench::scaled(100000, 300);
    const int rounds = kvbench::scaled(2000, 20);
    // Declared before the sources, so it is destroyed after them: the geometries they hold refer
    // to the factory that made them.
    auto factory = geos::geom::GeometryFactory::create();
    // Both sources get a default-constructed loader, as the loop below fills them directly through
    // addFeature.
    vyk::Source points(factory.get(), vyk::SourceLoader(), "points", nullptr);
    vyk::Source lines(factory.get(), vyk::SourceLoader(), "lines", nullptr);
    points.setGeomType(geos::geom::GEOS_POINT);
    lines.setGeomType(geos::geom::GEOS_LINESTRING);
    vyk::FeatureIndex barePoints;
    std::vector<vyk::FeatureIndex::Entry> bareEntries;

    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> pos(0, 200000), step(-60, 60);
    for (int i = 0; i < perSource; ++i) {
        const double x = pos(rng), y = pos(rng);
        points.addFeature(points.createFeature(0, factory->createPoint(geos::geom::Coordinate(x, y))));
        // A point is stored as a box whose two corners coincide. Only hit counts are compared with
        // the points source, so the ids given here need not match its own.
        bareEntries.push_back({{{x, y}, {x, y}}, i + 1});
        // Each line has three vertices, the later two within 60 units of the first on both axes,
        // so its envelope stays small beside a view.
        auto seq = std::make_unique<geos::geom::CoordinateArraySequence>();
        seq->add(geos::geom::Coordinate(x, y));
        seq->add(geos::geom::Coordinate(x + step(rng), y + step(rng)));
        seq->add(geos::geom::Coordinate(x + step(rng), y + step(rng)));
        // release() gives up the unique_ptr's hold, so the line is not destroyed at the end of
        // this statement.
        lines.addFeature(lines.createFeature(0, factory->createLineString(std::move(seq)).release()));
    }
    barePoints.InsertMany(bareEntries);

    std::vector<geos::geom::Envelope> views;
    for (int i = 0; i < rounds; ++i) {
        const double x = pos(rng), y = pos(rng);
        // 4.78 / 4 is 1.195 units a pixel, so 1000 by 800 pixels become 1195 by 956 units. With
        // 100,000 points spread over 200,000 by 200,000 units, a view away from the border holds
        // about 2.9 points.
        views.emplace_back(x, x + 1000 * 4.78 / 4, y, y + 800 * 4.78 / 4); // a window at zoom 17
    }

    // One buffer serves all the searches. The ids in it are not read; the returned counts are what
    // gets compared.
    std::vector<int> ids;
    long long found = 0, scanFound = 0;
    auto t0 = Clock::now();
    for (const auto& v : views)
        found += points.spatialSearch(v, ids) + lines.spatialSearch(v, ids);
    auto t1 = Clock::now();
    for (const auto& v : views) {
        // The scan tests envelopes, not exact shapes: a line whose bounding box meets the view
        // counts even if the line itself passes outside. The index has to answer the same question
        // for the totals to match.
        for (const vyk::Source* s : {&points, &lines}) {
            for (const auto& item : s->getFeatures()) {
                if (v.intersects(item.second->geometry->getEnvelopeInternal()))
                    ++scanFound;
            }
        }
    }
    auto t2 = Clock::now();

    // The points source beside the bare tree over the same points: both warmed by one
    // untimed pass, then timed in alternating order so neither always follows the scan.
    long long pointFound = 0, bareFound = 0;
    const auto sourcePass = [&] {
        long long n = 0;
        for (const auto& v : views)
            n += points.spatialSearch(v, ids);
        return n;
    };
    const auto barePass = [&] {
        long long n = 0;
        for (const auto& v : views) {
            // Clearing keeps the capacity, so after the warming pass the list seldom or never has
            // to grow. Collecting ids here charges the bare tree for a result list too.
            ids.clear();
            const double mn[2] = {v.getMinX(), v.getMinY()};
            const double mx[2] = {v.getMaxX(), v.getMaxY()};
            n += barePoints.Search(mn, mx, [&ids](int id) {
                ids.push_back(id);
                return true;
            });
        }
        return n;
    };
    sourcePass();
    barePass();
    const int passes = kvbench::scaled(6, 1);
    double sourceTime = 0, bareTime = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (int side = 0; side < 2; ++side) {
            // Pass 0 runs the source and then the bare tree, pass 1 the bare tree and then the
            // source, and so on.
            const bool source = (side == 0) == (pass % 2 == 0);
            const auto a = Clock::now();
            // The time is added up over the passes while the hit count is overwritten, so the
            // counts printed and checked are those of one pass.
            const long long n = source ? sourcePass() : barePass();
            const double t = secs(a, Clock::now());
            (source ? sourceTime : bareTime) += t;
            (source ? pointFound : bareFound) = n;
        }
    }

    std::printf("envelope query, %d views over %d features: index %.1f us/view, linear scan %.1f us/view (%.0fx), hits %lld/%lld\n",
                rounds, 2 * perSource, secs(t0, t1) / rounds * 1e6, secs(t1, t2) / rounds * 1e6,
                secs(t1, t2) / secs(t0, t1), found, scanFound);
    std::printf("points source %.2f us/view beside bare R-tree %.2f us/view: overhead ratio %.2f (hits %lld/%lld)\n",
                sourceTime / passes / rounds * 1e6, bareTime / passes / rounds * 1e6, sourceTime / bareTime,
                pointFound, bareFound);

    // Nearest pick: selectAtPoint(single) beside a linear scan of GEOS distances.
    const int picks = kvbench::scaled(500, 20);
    std::vector<geos::geom::Coordinate> at;
    for (int i = 0; i < picks; ++i)
        at.emplace_back(pos(rng), pos(rng));
    // Ten pixels at the same scale as the views, or 11.95 units.
    const double tolerance = 10 * 4.78 / 4;
    int picked = 0;
    std::vector<int> chosen;
    // Reserved beforehand so that push_back does not allocate inside the timed loop.
    chosen.reserve(at.size());
    auto p0 = Clock::now();
    for (const auto& c : at) {
        // Without this, an earlier pick could still be selected and firstSelectedId might report
        // it. The clearing is part of the measured time.
        lines.clearSelection();
        picked += lines.selectAtPoint(c, tolerance, false, true, nullptr);
        chosen.push_back(lines.firstSelectedId());
    }
    auto p1 = Clock::now();
    // The scan keeps what the pick keeps: features whose geometry meets the pick box, the
    // first strictly nearest one winning.
    int scanned = 0, sameChoice = 0;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const geos::geom::Coordinate& c = at[i];
        std::unique_ptr<geos::geom::Point> p(factory->createPoint(c));
        // The box is 23.9 units wide and high, so a line near a corner can qualify at up to about
        // 16.9 units, beyond the tolerance itself.
        const auto box = lines.makeBoxPolygon(c.x - tolerance, c.y - tolerance, c.x + tolerance, c.y + tolerance);
        double best = 0;
        int bestId = 0;
        for (const auto& item : lines.getFeatures()) {
            // An exact test on the geometry: a line whose envelope overlaps the box but which
            // itself misses it is passed over.
            if (!item.second->geometry->intersects(box.get()))
                continue;
            const double d = item.second->geometry->distance(p.get());
            // bestId 0 stands for nothing found yet, so the scan relies on feature ids never being
            // 0.
            if (bestId == 0 || d < best) {
                best = d;
                bestId = item.first;
            }
        }
        scanned += bestId != 0;
        // Picks that find nothing count as well: they agree when firstSelectedId gives 0 for an
        // empty selection, and the check below needs all picks to agree.
        sameChoice += bestId == chosen[i];
    }
    auto p2 = Clock::now();
    std::printf("nearest pick over %d lines: source %.1f us/pick, linear scan %.1f us/pick (%.0fx), picked %d/%d, "
                "same feature %d/%d\n",
                perSource, secs(p0, p1) / picks * 1e6, secs(p1, p2) / picks * 1e6, secs(p1, p2) / secs(p0, p1),
                picked, scanned, sameChoice, picks);
    // The checks compare answers only; no timing can fail them.
    kvbench::check(found == scanFound, "envelope query: index %lld hits, linear scan %lld", found, scanFound);
    kvbench::check(pointFound == bareFound, "points source %lld hits, bare R-tree %lld", pointFound, bareFound);
    kvbench::check(picked == scanned && sameChoice == picks, "nearest pick: picked %d/%d, same feature %d/%d", picked,
                   scanned, sameChoice, picks);
    return kvbench::exitStatus();
}
