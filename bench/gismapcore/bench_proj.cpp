// 1,000,000 points from EPSG:3857 to EPSG:32632: vyk::Proj::project one point at a time
// beside proj_trans on the same normalised transformation, two transformations taking
// turns (to EPSG:32632 and to EPSG:4326, as painting and coordinate display do), and the
// whole array in one call beside proj_trans_generic. Both sides are warmed (their transformation made) before the
// timed rounds, which alternate between them; the cost of that first use is printed apart.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <proj.h>

#include "benchmain.h"
#include "vykproj.h"
#include "benchcheck.h"
#include "benchguard.h"

using Clock = std::chrono::steady_clock;

// Times one run of work on the monotonic clock. The loops over points sit inside the lambdas
// passed in, so the indirect call through std::function is paid once per measurement, not once per
// point.
static double seconds(const std::function<void()>& work)
{
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

KV_BENCH_MAIN(bench_proj)
{
    if (!kvbench::start("bench_proj", argc, argv))
        return kvbench::kUnfitBuildStatus;
    // The first command-line argument replaces the default of 1,000,000 points. The first-use
    // measurements read xs[0] and ys[0], so n has to be at least 1.
    const int n = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 1000000, 300);
    const int kRounds = kvbench::scaled(5, 1);
    // The fixed seed gives the same points on each run, which keeps the checksums of separate runs
    // comparable.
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
    const vyk::ProjEntry& geo = proj.getProjection(4326);
    // This has to stay the first project call for this pair: any earlier one would move the cost
    // of making the transformation out of the figure. The coordinates are copied because project
    // writes its result through the pointers.
    const double firstOurs = seconds([&] {
        double px = xs[0], py = ys[0], pz = 0;
        proj.project(from, to, &px, &py, &pz, 1);
    });
    {
        // An untimed call for the second target, so that the first round of taking turns does not
        // pay for making it.
        double px = xs[0], py = ys[0], pz = 0;
        proj.project(from, geo, &px, &py, &pz, 1);
    }

    PJ_CONTEXT* ctx = nullptr;
    // The caller owns the returned PJ. Normalising yields a new object, so raw is destroyed here,
    // and it puts x or longitude first, also for EPSG:4326. The "+type=crs" suffix makes PROJ read
    // a definition as a coordinate system rather than as an operation. ctx is captured by
    // reference and read at each call, so the context made below is the one used.
    const auto transformation = [&](const vyk::ProjEntry& a, const vyk::ProjEntry& b) {
        PJ* raw = proj_create_crs_to_crs(ctx, (a.definition + " +type=crs").constData(),
                                         (b.definition + " +type=crs").constData(), nullptr);
        PJ* normalised = proj_normalize_for_visualization(ctx, raw);
        proj_destroy(raw);
        return normalised;
    };
    PJ* pj = nullptr;
    // Making the context is part of the measured time, and ctx and pj stay in use for all the
    // rounds.
    const double firstRef = seconds([&] {
        ctx = proj_context_create();
        pj = transformation(from, to);
    });
    PJ* pjGeo = transformation(from, geo);
    // Each thread makes its own transformation: the same work on a fresh thread.
    double firstOursThread = 0;
    // Joining at once keeps the thread from running beside later measurements, and makes its
    // result readable here.
    std::thread([&] {
        firstOursThread = seconds([&] {
            double px = xs[0], py = ys[0], pz = 0;
            proj.project(from, to, &px, &py, &pz, 1);
        });
    }).join();

    // Each timed loop adds up its x results. That keeps the compiler from dropping the work and
    // gives the checks at the end something to compare.
    double sum = 0, refSum = 0;
    double turnSum = 0, refTurnSum = 0;
    std::vector<double> oursPoint, refPoint, oursTurns, refTurns, oursBatch, refBatch;
    std::vector<double> bx(n), by(n), bz(n);
    double batchDiff = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Alternate which side runs first, so neither always meets a cold cache.
        // One point a call; with turns, odd points go to EPSG:4326.
        const auto ourPoints = [&](bool turns, double& total) {
            return seconds([&] {
                total = 0;
                for (int i = 0; i < n; ++i) {
                    double px = xs[i], py = ys[i], pz = 0;
                    // This reads as (turns && i % 2) ? geo : to. With turns, i = 0, 1, 2 go to
                    // 32632, 4326, 32632; without, every point goes to 32632. The reference loop
                    // picks in the same order, so the mixed sums remain comparable.
                    proj.project(from, turns && i % 2 ? geo : to, &px, &py, &pz, 1);
                    total += px;
                }
            });
        };
        const auto refPoints = [&](bool turns, double& total) {
            return seconds([&] {
                total = 0;
                for (int i = 0; i < n; ++i) {
                    const PJ_COORD c = proj_trans(turns && i % 2 ? pjGeo : pj, PJ_FWD, proj_coord(xs[i], ys[i], 0, 0));
                    total += c.xy.x;
                }
            });
        };
        const auto ours = [&] { oursPoint.push_back(ourPoints(false, sum)); };
        const auto ref = [&] { refPoint.push_back(refPoints(false, refSum)); };
        const auto oursTaking = [&] { oursTurns.push_back(ourPoints(true, turnSum)); };
        const auto refTaking = [&] { refTurns.push_back(refPoints(true, refTurnSum)); };
        const auto oursArray = [&] {
            // project overwrites its arrays, so they are refilled from the inputs each round,
            // before the clock starts.
            bx = xs;
            by = ys;
            std::fill(bz.begin(), bz.end(), 0.0);
            oursBatch.push_back(seconds([&] { proj.project(from, to, bx.data(), by.data(), bz.data(), n); }));
        };
        const auto refArray = [&] {
            std::vector<double> rx = xs, ry = ys, rz(n, 0.0);
            refBatch.push_back(seconds([&] {
                // Each stride is one double, as x, y and z lie in separate arrays; the null last
                // array means no time values.
                proj_trans_generic(pj, PJ_FWD, rx.data(), sizeof(double), n, ry.data(), sizeof(double), n,
                                   rz.data(), sizeof(double), n, nullptr, 0, 0);
            }));
            // Starting again from 0 leaves the figure of the last round: the largest |dx| + |dy|
            // of a single point. z is not compared.
            batchDiff = 0;
            for (int i = 0; i < n; ++i)
                batchDiff = std::max(batchDiff, std::abs(rx[i] - bx[i]) + std::abs(ry[i] - by[i]));
        };
        if (round % 2 == 0) {
            ours();
            ref();
            oursTaking();
            refTaking();
            oursArray();
            refArray();
        } else {
            ref();
            ours();
            refTaking();
            oursTaking();
            oursArray(); // first: the reference compares its result with this one
            refArray();
        }
    }
    // The transformations go before the context they were made in.
    proj_destroy(pj);
    proj_destroy(pjGeo);
    proj_context_destroy(ctx);

    const auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
    // Takes a copy, so sorting leaves the caller's samples in round order. Five rounds give index
    // 2, the middle one; a single round gives its only sample.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("first use (making the transformation): project %.1f ms first in the process, %.1f ms on a new "
                "thread; proj_create_crs_to_crs on a new context %.1f ms\n",
                firstOurs * 1e3, firstOursThread * 1e3, firstRef * 1e3);
    std::printf("points %d, %d alternating rounds, best (median):\n", n, kRounds);
    // Time ratios are project over PROJ, so below 1 project is faster. The target is only printed;
    // the checks below test coordinates, not speed.
    std::printf("  one point a call: project %.0f/s (%.0f/s), proj_trans %.0f/s (%.0f/s), time ratio %.3f (%.3f) "
                "(target <= 1.2), checksum diff %.3g\n",
                n / best(oursPoint), n / median(oursPoint), n / best(refPoint), n / median(refPoint),
                best(oursPoint) / best(refPoint), median(oursPoint) / median(refPoint), sum - refSum);
    std::printf("  two taking turns: project %.0f/s (%.0f/s), proj_trans %.0f/s (%.0f/s), time ratio %.3f (%.3f), "
                "checksum diff %.3g\n",
                n / best(oursTurns), n / median(oursTurns), n / best(refTurns), n / median(refTurns),
                best(oursTurns) / best(refTurns), median(oursTurns) / median(refTurns), turnSum - refTurnSum);
    std::printf("  whole array:      project %.0f/s (%.0f/s), proj_trans_generic %.0f/s (%.0f/s), time ratio %.3f "
                "(%.3f), largest difference %.3g\n",
                n / best(oursBatch), n / median(oursBatch), n / best(refBatch), n / median(refBatch),
                best(oursBatch) / best(refBatch), median(oursBatch) / median(refBatch), batchDiff);
    // The same transformation on both sides: the same coordinates, up to rounding.
    const auto close = [](double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)); };
    // The tolerance is relative: checksums near 5e11 may differ by 500, which over a million
    // points is 0.0005 a point on average.
    kvbench::check(close(sum, refSum), "one point a call: checksums %.17g and %.17g", sum, refSum);
    kvbench::check(close(turnSum, refTurnSum), "two taking turns: checksums %.17g and %.17g", turnSum, refTurnSum);
    kvbench::check(batchDiff <= 1e-6, "whole array: coordinates differ by up to %.3g", batchDiff);
    return kvbench::exitStatus();
}
