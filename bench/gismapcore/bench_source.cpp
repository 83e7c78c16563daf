// A source of 200,000 point and line features (two sources of 100,000 each): a
// viewport-sized envelope query and the nearest-feature pick, beside a linear scan of the
// same features and beside the bare R-tree query (the overhead of the source layer).
#include <QGuiApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include <geos/geom/CoordinateArraySequence.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/geom/Point.h>

#include "source.h"
#include "benchguard.h"

using Clock = std::chrono::steady_clock;

static double secs(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

int main(int argc, char** argv)
{
    if (!kvbench::buildFitForFigures("bench_source"))
        return 2;
    QGuiApplication app(argc, argv);
    const int perSource = 100000;
    const int rounds = 2000;
    auto factory = geos::geom::GeometryFactory::create();
    vyk::Source points(factory.get(), vyk::SourceLoader(), "points", nullptr);
    vyk::Source lines(factory.get(), vyk::SourceLoader(), "lines", nullptr);
    points.setGeomType(geos::geom::GEOS_POINT);
    lines.setGeomType(geos::geom::GEOS_LINESTRING);
    vyk::FeatureIndex barePoints;

    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> pos(0, 200000), step(-60, 60);
    for (int i = 0; i < perSource; ++i) {
        const double x = pos(rng), y = pos(rng);
        points.addFeature(points.createFeature(0, factory->createPoint(geos::geom::Coordinate(x, y))));
        const double mn[2] = {x, y};
        barePoints.Insert(mn, mn, i + 1);
        auto seq = std::make_unique<geos::geom::CoordinateArraySequence>();
        seq->add(geos::geom::Coordinate(x, y));
        seq->add(geos::geom::Coordinate(x + step(rng), y + step(rng)));
        seq->add(geos::geom::Coordinate(x + step(rng), y + step(rng)));
        lines.addFeature(lines.createFeature(0, factory->createLineString(std::move(seq)).release()));
    }

    std::vector<geos::geom::Envelope> views;
    for (int i = 0; i < rounds; ++i) {
        const double x = pos(rng), y = pos(rng);
        views.emplace_back(x, x + 1000 * 4.78 / 4, y, y + 800 * 4.78 / 4); // a window at zoom 17
    }

    std::vector<int> ids;
    long long found = 0, scanFound = 0, bareFound = 0;
    auto t0 = Clock::now();
    for (const auto& v : views)
        found += points.spatialSearch(v, ids) + lines.spatialSearch(v, ids);
    auto t1 = Clock::now();
    for (const auto& v : views) {
        for (const vyk::Source* s : {&points, &lines}) {
            for (const auto& item : s->getFeatures()) {
                if (v.intersects(item.second->geometry->getEnvelopeInternal()))
                    ++scanFound;
            }
        }
    }
    auto t2 = Clock::now();
    for (const auto& v : views) {
        const double mn[2] = {v.getMinX(), v.getMinY()};
        const double mx[2] = {v.getMaxX(), v.getMaxY()};
        bareFound += barePoints.Search(mn, mx, [&ids](int id) {
            ids.push_back(id);
            return true;
        });
        ids.clear();
    }
    auto t3 = Clock::now();
    // Bare tree over points only: compare with the points source alone.
    auto t4 = Clock::now();
    long long pointFound = 0;
    for (const auto& v : views)
        pointFound += points.spatialSearch(v, ids);
    auto t5 = Clock::now();

    std::printf("envelope query, %d views over %d features: index %.1f us/view, linear scan %.1f us/view (%.0fx), hits %lld/%lld\n",
                rounds, 2 * perSource, secs(t0, t1) / rounds * 1e6, secs(t1, t2) / rounds * 1e6,
                secs(t1, t2) / secs(t0, t1), found, scanFound);
    std::printf("points source %.2f us/view beside bare R-tree %.2f us/view: overhead ratio %.2f (hits %lld/%lld)\n",
                secs(t4, t5) / rounds * 1e6, secs(t2, t3) / rounds * 1e6, secs(t4, t5) / secs(t2, t3), pointFound,
                bareFound);

    // Nearest pick: selectAtPoint(single) beside a linear scan of GEOS distances.
    const int picks = 500;
    std::vector<geos::geom::Coordinate> at;
    for (int i = 0; i < picks; ++i)
        at.emplace_back(pos(rng), pos(rng));
    const double tolerance = 10 * 4.78 / 4;
    int picked = 0;
    auto p0 = Clock::now();
    for (const auto& c : at)
        picked += lines.selectAtPoint(c, tolerance, false, true, nullptr);
    auto p1 = Clock::now();
    int scanned = 0;
    for (const auto& c : at) {
        std::unique_ptr<geos::geom::Point> p(factory->createPoint(c));
        double best = tolerance;
        bool any = false;
        for (const auto& item : lines.getFeatures()) {
            const double d = item.second->geometry->distance(p.get());
            if (d <= best) {
                best = d;
                any = true;
            }
        }
        scanned += any;
    }
    auto p2 = Clock::now();
    std::printf("nearest pick over %d lines: source %.1f us/pick, linear scan %.1f us/pick (%.0fx), picked %d/%d\n",
                perSource, secs(p0, p1) / picks * 1e6, secs(p1, p2) / picks * 1e6, secs(p1, p2) / secs(p0, p1),
                picked, scanned);
    return 0;
}
