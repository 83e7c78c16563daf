// 1,000,000 points from EPSG:3857 to EPSG:32632: per-point vyk::Proj::project beside
// per-point proj_trans on the same normalised transformation.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include <projcapi.h>

#include "proj.h"
#include "benchguard.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    if (!kvbench::buildFitForFigures("bench_proj"))
        return 2;
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> x(700000, 1300000), y(4400000, 5900000);
    std::vector<double> xs(n), ys(n);
    for (int i = 0; i < n; ++i) {
        xs[i] = x(rng);
        ys[i] = y(rng);
    }

    vyk::Proj proj;
    const vyk::ProjEntry& from = proj.getProjection(3857);
    const vyk::ProjEntry& to = proj.getProjection(32632);
    double sum = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        double px = xs[i], py = ys[i], pz = 0;
        proj.project(from, to, &px, &py, &pz, 1);
        sum += px;
    }
    auto t1 = Clock::now();

    PJ_CONTEXT* ctx = proj_context_create();
    PJ* raw = proj_create_crs_to_crs(ctx, (from.definition + " +type=crs").constData(),
                                     (to.definition + " +type=crs").constData(), nullptr);
    PJ* pj = proj_normalize_for_visualization(ctx, raw);
    proj_destroy(raw);
    double refSum = 0;
    auto r0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        PJ_COORD c = proj_coord(xs[i], ys[i], 0, 0);
        c = proj_trans(pj, PJ_FWD, c);
        refSum += c.xy.x;
    }
    auto r1 = Clock::now();
    proj_destroy(pj);
    proj_context_destroy(ctx);

    const double mine = std::chrono::duration<double>(t1 - t0).count();
    const double ref = std::chrono::duration<double>(r1 - r0).count();
    std::printf("points %d: project %.0f/s, proj_trans %.0f/s, time ratio %.3f (target <= 1.2), checksum diff %.3g\n",
                n, n / mine, n / ref, mine / ref, sum - refSum);
    return 0;
}
