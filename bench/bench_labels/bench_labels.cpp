// Label placement benchmark on seeded synthetic scenes: the engine's solvers (the greedy
// start alone, the chain search of method 0, the sub-problem searches of methods 1 to 3 and
// displayAll) against a greedy first-fit written here (the engine's own candidates in cost
// order, skipping any that conflicts with one already placed). Overlaps are counted by an
// independent GEOS polygon test. Times are the shared extraction, the solve alone and their
// total, as ratios against method 0 and against the baseline of the same run (solve alone and
// total); instruction counts come from callgrind with --callgrind.
//
//   bench_labels [--callgrind] [--max-callgrind N] [--max-subproblem N] [--sizes N,N,...] [--kinds k,k,...]
//   bench_labels --single <points|lines|polygons> <N> <density> <solver>
//   solver: baseline, greedy, m0, m1, m2, m3, greedy-all, all

#include "benchmain.h"
#include "lbl/feature.h"
#include "lbl/labelengine.h"
#include "lbl/labelgeometry.h"
#include "labelproblem.h"
#include "lbl/layer.h"

#include <geos_c.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "benchcheck.h"
#include "benchguard.h"

namespace {

const double kLabelW = 60, kLabelH = 14, kScale = 1000;

class OwnedGeometry : public lbl::LabelGeometry
{
public:
    explicit OwnedGeometry(GEOSGeometry* g) : m_g(g) {}
    ~OwnedGeometry() override { GEOSGeom_destroy(m_g); }
    const GEOSGeometry* acquireGeometry() override { return m_g; }
    void releaseGeometry(const GEOSGeometry*) override {}

private:
    GEOSGeometry* m_g;
};

GEOSGeometry* makeLine(const std::vector<double>& xs, const std::vector<double>& ys)
{
    GEOSCoordSequence* seq = GEOSCoordSeq_create(static_cast<unsigned>(xs.size()), 2);
    for (unsigned i = 0; i < xs.size(); ++i)
        GEOSCoordSeq_setXY(seq, i, xs[i], ys[i]);
    return GEOSGeom_createLineString(seq);
}

GEOSGeometry* makePolygon(const std::vector<double>& xs, const std::vector<double>& ys)
{
    GEOSCoordSequence* seq = GEOSCoordSeq_create(static_cast<unsigned>(xs.size() + 1), 2);
    for (unsigned i = 0; i <= xs.size(); ++i)
        GEOSCoordSeq_setXY(seq, i, xs[i % xs.size()], ys[i % xs.size()]);
    return GEOSGeom_createPolygon(GEOSGeom_createLinearRing(seq), nullptr, 0);
}

struct Scene
{
    std::string kind;
    int n;
    double density;
    double side; // the view is [0, side]^2
    std::vector<std::unique_ptr<OwnedGeometry>> geoms;
};

// Density = total label area / view area.
void buildScene(Scene& s)
{
    s.side = std::sqrt(s.n * kLabelW * kLabelH / s.density);
    std::mt19937 rng(static_cast<unsigned>(s.n * 31 + s.density * 1000) + static_cast<unsigned>(s.kind.size()));
    std::uniform_real_distribution<double> pos(0, s.side), unit(0, 1);
    for (int i = 0; i < s.n; ++i) {
        const double x = pos(rng), y = pos(rng);
        GEOSGeometry* g = nullptr;
        if (s.kind == "points") {
            g = GEOSGeom_createPointFromXY(x, y);
        } else if (s.kind == "lines") {
            std::vector<double> xs{x}, ys{y};
            const int vertices = 2 + static_cast<int>(unit(rng) * 9);
            double a = unit(rng) * 2 * M_PI;
            for (int k = 1; k < vertices; ++k) {
                a += (unit(rng) - 0.5);
                const double len = kLabelW * (0.5 + unit(rng));
                xs.push_back(xs.back() + len * std::cos(a));
                ys.push_back(ys.back() + len * std::sin(a));
            }
            g = makeLine(xs, ys);
        } else {
            const int vertices = 5 + static_cast<int>(unit(rng) * 8);
            const double r = kLabelW * (0.3 + unit(rng) * 0.7);
            std::vector<double> xs, ys;
            for (int k = 0; k < vertices; ++k) {
                const double a = 2 * M_PI * k / vertices;
                const double rr = r * (0.5 + 0.5 * unit(rng)); // star-shaped, so simple
                xs.push_back(x + rr * std::cos(a));
                ys.push_back(y + rr * std::sin(a));
            }
            g = makePolygon(xs, ys);
        }
        s.geoms.push_back(std::make_unique<OwnedGeometry>(g));
    }
}

lbl::Layer* registerScene(lbl::LabelEngine& engine, Scene& s)
{
    const lbl::Arrangement arr = s.kind == "lines" ? lbl::BothSidesOfLine : lbl::AroundPoint;
    lbl::Layer* layer = engine.createLayer("bench", -1, -1, arr, lbl::Meter, 1.0, false, true, true);
    for (int i = 0; i < s.n; ++i)
        layer->insertFeature(std::to_string(i).c_str(), s.geoms[i].get(), kLabelW, kLabelH);
    return layer;
}

struct Result
{
    int parts = 0;
    int placed = 0;
    double cost = 0;
    double seconds = 0;      // extraction and solve
    double solveSeconds = 0; // solve only
    int overlaps = 0;
    std::vector<std::array<double, 8>> boxes;
};

// "greedy-all" is the greedy start of displayAll, the reference of "all".
const char* const kSolvers[] = {"baseline", "greedy", "m0", "m1", "m2", "m3", "greedy-all", "all"};

std::unique_ptr<lbl::LabelProblem> extract(lbl::LabelEngine& engine, const double box[4])
{
    return engine.buildProblem({"bench"}, {1.0}, box, kScale);
}

// Placed count, the total cost with conflicts counted, and the boxes of the labels that
// placeLabels would return.
void collect(lbl::LabelProblem& p, bool displayAll, Result& r)
{
    r.parts = p.nbFeatures;
    r.placed = 0;
    for (int f = 0; f < p.nbFeatures; ++f)
        r.placed += p.solution[f] != -1;
    p.solutionCost();
    r.cost = p.totalCost;
    for (const auto& l : p.solutionLabels(displayAll))
        r.boxes.push_back({l->cornerX(0), l->cornerY(0), l->cornerX(1), l->cornerY(1), l->cornerX(2), l->cornerY(2),
                           l->cornerX(3), l->cornerY(3)});
}

// Greedy first-fit over the engine's candidates.
__attribute__((noinline)) void runBaseline(lbl::LabelProblem& problem)
{
    std::vector<lbl::LabelPosition*> order;
    for (int f = 0; f < problem.nbFeatures; ++f)
        for (int j = 0; j < problem.featureCount[f]; ++j)
            order.push_back(problem.candidates[problem.featureStart[f] + j].get());
    std::stable_sort(order.begin(), order.end(),
                     [](const lbl::LabelPosition* a, const lbl::LabelPosition* b) { return a->cost < b->cost; });
    problem.solution.assign(problem.nbFeatures, -1);
    for (lbl::LabelPosition* lp : order) {
        if (problem.solution[lp->featureIndex] != -1)
            continue;
        double mn[2], mx[2];
        lp->boundingBox(mn, mx);
        bool free = true;
        problem.placedIndex.search(mn, mx, [&](lbl::LabelPosition* o) {
            free = !lp->conflictsWith(*o);
            return free;
        });
        if (free) {
            problem.solution[lp->featureIndex] = lp->id;
            lp->insertIntoIndex(&problem.placedIndex);
        }
    }
}

// The engine's solve step of placeLabels for one solver.
__attribute__((noinline)) void runSolver(lbl::LabelProblem& problem, const std::string& solver)
{
    if (solver == "greedy" || solver == "greedy-all")
        problem.greedyStart();
    else if (solver == "m0")
        problem.ejectionChainSearch();
    else
        problem.subproblemSearch();
}

// Independent check: pairs of label polygons whose intersection area exceeds a small
// tolerance (touching labels do not count).
int countOverlaps(const std::vector<std::array<double, 8>>& boxes)
{
    const double tolerance = 1e-6 * kLabelW * kLabelH;
    std::vector<GEOSGeometry*> polys;
    GEOSSTRtree* tree = GEOSSTRtree_create(10);
    for (const auto& b : boxes) {
        std::vector<double> xs{b[0], b[2], b[4], b[6]}, ys{b[1], b[3], b[5], b[7]};
        polys.push_back(makePolygon(xs, ys));
    }
    for (size_t i = 0; i < polys.size(); ++i)
        GEOSSTRtree_insert(tree, polys[i], reinterpret_cast<void*>(i));
    struct Ctx
    {
        size_t self;
        const std::vector<GEOSGeometry*>* polys;
        int count;
        double tolerance;
    } ctx{0, &polys, 0, tolerance};
    for (size_t i = 0; i < polys.size(); ++i) {
        ctx.self = i;
        GEOSSTRtree_query(tree, polys[i], [](void* item, void* data) {
            Ctx* c = static_cast<Ctx*>(data);
            const size_t j = reinterpret_cast<size_t>(item);
            if (j <= c->self)
                return;
            GEOSGeometry* inter = GEOSIntersection((*c->polys)[c->self], (*c->polys)[j]);
            double area = 0;
            if (inter) {
                GEOSArea(inter, &area);
                GEOSGeom_destroy(inter);
            }
            if (area > c->tolerance)
                ++c->count;
        }, &ctx);
    }
    GEOSSTRtree_destroy(tree);
    for (GEOSGeometry* g : polys)
        GEOSGeom_destroy(g);
    return ctx.count;
}

struct NullBuffer : std::streambuf
{
    int overflow(int c) override { return c; }
};

void runOne(Scene& s, const std::string& solver, Result& r)
{
    NullBuffer null;
    std::streambuf* old = std::cout.rdbuf(&null); // the engine's per-call lines
    {
        lbl::LabelEngine engine;
        // displayAll runs method 2 with its settings, as placeLabels does.
        const bool displayAll = solver == "all" || solver == "greedy-all";
        if (displayAll)
            engine.setSearchMethod(lbl::SubproblemSingleMoves);
        else if (solver.size() == 2 && solver[0] == 'm')
            engine.setSearchMethod(solver[1] - '0');
        registerScene(engine, s);
        const double box[4] = {0, 0, s.side, s.side};
        const auto t0 = std::chrono::steady_clock::now();
        auto problem = extract(engine, box);
        if (problem) {
            problem->displayAll = displayAll;
            const auto t1 = std::chrono::steady_clock::now();
            if (solver == "baseline")
                runBaseline(*problem);
            else
                runSolver(*problem, solver);
            const auto t2 = std::chrono::steady_clock::now();
            r.solveSeconds = std::chrono::duration<double>(t2 - t1).count();
            r.seconds = std::chrono::duration<double>(t2 - t0).count();
            collect(*problem, displayAll, r);
        }
        engine.clearLayers();
    }
    std::cout.rdbuf(old);
}

long long callgrindCount(const char* self, const Scene& s, const std::string& solver)
{
    std::ostringstream cmd;
    cmd << "valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect='*run"
        << (solver == "baseline" ? "Baseline" : "Solver") << "*' " << self << " --single " << s.kind << " " << s.n
        << " " << s.density << " " << solver << " 2>&1";
    FILE* p = popen(cmd.str().c_str(), "r");
    if (!p)
        return -1;
    char line[512];
    long long count = -1;
    while (std::fgets(line, sizeof line, p)) {
        const char* at = std::strstr(line, "Collected : ");
        if (at)
            count = std::atoll(at + 12);
    }
    pclose(p);
    return count;
}

std::vector<std::string> splitList(const char* text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

} // namespace

KV_BENCH_MAIN(bench_labels)
{
    // --single is the run callgrind measures, started by the benchmark itself.
    if (argc >= 2 && std::strcmp(argv[1], "--single") == 0)
        kvbench::startChild(argc, argv);
    else if (!kvbench::start("bench_labels", argc, argv))
        return kvbench::kUnfitBuildStatus;
    lbl::LabelEngine keepGeos; // GEOS stays initialised for the scenes
    if (argc >= 6 && std::strcmp(argv[1], "--single") == 0) {
        Scene s{argv[2], std::atoi(argv[3]), std::atof(argv[4]), 0, {}};
        buildScene(s);
        Result r;
        runOne(s, argv[5], r);
        std::printf("%d %d\n", r.parts, r.placed);
        return 0;
    }
    bool callgrind = false;
    int maxCallgrind = 5000;
    // The sub-problem searches grow a neighbourhood around every feature and optimise it; in
    // these dense scenes that is linear in N but about 4 ms a feature (points at density 2:
    // 18 s at 5,000, 38 s at 10,000, 77 s at 20,000 per solver), so above this size they
    // would keep the run busy for over an hour. --max-subproblem N raises the limit.
    int maxSubproblem = 5000;
    std::vector<std::string> kinds{"points", "lines", "polygons"};
    std::vector<int> sizes{1000, 5000, 20000};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--callgrind") == 0)
            callgrind = true;
        else if (std::strcmp(argv[i], "--max-callgrind") == 0 && i + 1 < argc)
            maxCallgrind = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--max-subproblem") == 0 && i + 1 < argc)
            maxSubproblem = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--kinds") == 0 && i + 1 < argc)
            kinds = splitList(argv[++i]);
        else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
            sizes.clear();
            for (const std::string& n : splitList(argv[++i]))
                sizes.push_back(std::atoi(n.c_str()));
        }
    }

    // The extraction is the same work for every solver; the solve columns compare the solvers
    // alone, the total ones what a caller waits for (target: total within 5x the baseline's).
    std::printf("%-9s %6s %4s %-10s | %7s %5s | %11s %9s | %9s %8s %8s | %6s %10s %10s | %12s %6s\n", "scene", "N",
                "dens", "solver", "placed%", "ovl", "cost", "vs greedy", "extract s", "solve s", "total s", "/m0",
                "solve/base", "total/base", "Ir", "Ir/m0");
    if (kvbench::smallMode())
        sizes = {300};
    const std::vector<double> densities =
        kvbench::smallMode() ? std::vector<double>{1} : std::vector<double>{0.5, 1, 2};
    for (const std::string& kind : kinds)
        for (int n : sizes)
            for (double d : densities) {
                Scene s{kind, n, d, 0, {}};
                buildScene(s);
                std::vector<Result> results;
                std::vector<long long> irs;
                std::vector<bool> skipped;
                for (const char* solver : kSolvers) {
                    Result r;
                    const bool subproblem = std::strcmp(solver, "m1") == 0 || std::strcmp(solver, "m2") == 0
                        || std::strcmp(solver, "m3") == 0 || std::strcmp(solver, "all") == 0;
                    skipped.push_back(subproblem && n > maxSubproblem);
                    if (skipped.back()) {
                        results.push_back(r);
                        irs.push_back(-1);
                        continue;
                    }
                    runOne(s, solver, r);
                    r.overlaps = countOverlaps(r.boxes);
                    results.push_back(r);
                    irs.push_back(callgrind && n <= maxCallgrind ? callgrindCount(argv[0], s, solver) : -1);
                }
                const Result& base = results[0];
                const Result& greedy = results[1];
                const Result& greedyAll = results[6];
                const Result& m0 = results[2];
                const long long m0Ir = irs[2];
                for (size_t k = 0; k < results.size(); ++k) {
                    const Result& r = results[k];
                    if (skipped[k]) {
                        std::printf("%-9s %6d %4.1f %-10s | left out: sub-problem searches above %d features take "
                                    "minutes per solver (--max-subproblem)\n",
                                    kind.c_str(), n, d, kSolvers[k], maxSubproblem);
                        continue;
                    }
                    const double pct = r.parts ? 100.0 * r.placed / r.parts : 0;
                    const std::string irRatio = irs[k] > 0 && m0Ir > 0 ? std::to_string(double(irs[k]) / m0Ir).substr(0, 5) : "-";
                    std::printf("%-9s %6d %4.1f %-10s | %7.2f %5d | %11.3f %+9.3f | %9.3f %8.3f %8.3f | %6.2f %10.2f %10.2f | "
                                "%12lld %6s\n",
                                kind.c_str(), n, d, kSolvers[k], pct, r.overlaps, r.cost, r.cost - (k >= 6 ? greedyAll.cost : greedy.cost),
                                r.seconds - r.solveSeconds, r.solveSeconds, r.seconds,
                                m0.seconds > 0 ? r.seconds / m0.seconds : 0.0,
                                base.solveSeconds > 0 ? r.solveSeconds / base.solveSeconds : 0.0,
                                base.seconds > 0 ? r.seconds / base.seconds : 0.0, irs[k], irRatio.c_str());
                }
                // Every solver places labels; all but displayAll's leave no two overlapping, and
                // the searches that start from the greedy placement end no worse than it.
                for (size_t k = 0; k < results.size(); ++k) {
                    if (skipped[k])
                        continue;
                    const Result& r = results[k];
                    const bool displayAll = k >= 6;
                    kvbench::check(r.placed > 0 && r.placed <= r.parts, "%s %d %.1f %s: placed %d of %d",
                                   kind.c_str(), n, d, kSolvers[k], r.placed, r.parts);
                    kvbench::check(displayAll || r.overlaps == 0, "%s %d %.1f %s: %d overlaps", kind.c_str(), n, d,
                                   kSolvers[k], r.overlaps);
                    if (k >= 2 && k <= 5)
                        kvbench::check(r.cost <= greedy.cost + 1e-9 * std::max(1.0, std::fabs(greedy.cost)),
                                       "%s %d %.1f %s: cost %.6f above the greedy start's %.6f", kind.c_str(), n, d,
                                       kSolvers[k], r.cost, greedy.cost);
                }
                std::fflush(stdout);
            }
    return kvbench::exitStatus();
}
