// Label placement benchmark: the engine (greedy start + chain search) against a greedy
// first-fit written here (the engine's own candidates in cost order, skipping any that
// conflicts with one already placed), on seeded synthetic scenes. Overlaps are counted by
// an independent GEOS polygon test. Times are ratios against the baseline of the same run;
// instruction counts come from callgrind with --callgrind.
//
//   bench_labels [--callgrind] [--max-callgrind N]
//   bench_labels --single <points|lines|polygons> <N> <density> <engine|baseline>

#include "feature.h"
#include "labelengine.h"
#include "labelgeometry.h"
#include "labelproblem.h"
#include "layer.h"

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
    double seconds = 0;
    int overlaps = 0;
    std::vector<std::array<double, 8>> boxes;
};

std::unique_ptr<lbl::LabelProblem> extract(lbl::LabelEngine& engine, const double box[4])
{
    return engine.buildProblem({"bench"}, {1.0}, box, kScale);
}

void collect(const lbl::LabelProblem& p, Result& r)
{
    r.parts = p.nbFeatures;
    r.placed = 0;
    r.cost = 0;
    for (int f = 0; f < p.nbFeatures; ++f) {
        const int s = p.solution[f];
        if (s == -1) {
            r.cost += p.inactiveCost[f];
            continue;
        }
        ++r.placed;
        r.cost += p.candidates[s]->cost;
        const lbl::LabelPosition& lp = *p.candidates[s];
        r.boxes.push_back({lp.x[0], lp.y[0], lp.x[1], lp.y[1], lp.x[2], lp.y[2], lp.x[3], lp.y[3]});
    }
}

// The engine's own path of placeLabels with the chain search.
__attribute__((noinline)) void runEngine(lbl::LabelEngine& engine, const double box[4], Result& r)
{
    auto problem = extract(engine, box);
    if (!problem)
        return;
    problem->ejectionChainSearch();
    auto labels = problem->solutionLabels(false);
    collect(*problem, r);
}

// Greedy first-fit over the same candidates.
__attribute__((noinline)) void runBaseline(lbl::LabelEngine& engine, const double box[4], Result& r)
{
    auto problem = extract(engine, box);
    if (!problem)
        return;
    std::vector<lbl::LabelPosition*> order;
    for (int f = 0; f < problem->nbFeatures; ++f)
        for (int j = 0; j < problem->featureCount[f]; ++j)
            order.push_back(problem->candidates[problem->featureStart[f] + j].get());
    std::stable_sort(order.begin(), order.end(),
                     [](const lbl::LabelPosition* a, const lbl::LabelPosition* b) { return a->cost < b->cost; });
    problem->solution.assign(problem->nbFeatures, -1);
    for (lbl::LabelPosition* lp : order) {
        if (problem->solution[lp->featureIndex] != -1)
            continue;
        double mn[2], mx[2];
        lp->boundingBox(mn, mx);
        bool free = true;
        problem->placedIndex.search(mn, mx, [&](lbl::LabelPosition* o) {
            free = !lp->conflictsWith(*o);
            return free;
        });
        if (free) {
            problem->solution[lp->featureIndex] = lp->id;
            lp->insertIntoIndex(&problem->placedIndex);
        }
    }
    collect(*problem, r);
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

void runOne(Scene& s, bool engineSide, Result& r)
{
    NullBuffer null;
    std::streambuf* old = std::cout.rdbuf(&null); // the engine's per-call lines
    {
        lbl::LabelEngine engine;
        registerScene(engine, s);
        const double box[4] = {0, 0, s.side, s.side};
        const auto t0 = std::chrono::steady_clock::now();
        if (engineSide)
            runEngine(engine, box, r);
        else
            runBaseline(engine, box, r);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        engine.clearLayers();
    }
    std::cout.rdbuf(old);
}

long long callgrindCount(const char* self, const Scene& s, const char* side)
{
    std::ostringstream cmd;
    cmd << "valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect='*run"
        << (std::strcmp(side, "engine") == 0 ? "Engine" : "Baseline") << "*' " << self << " --single " << s.kind
        << " " << s.n << " " << s.density << " " << side << " 2>&1";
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

} // namespace

int main(int argc, char** argv)
{
    lbl::LabelEngine keepGeos; // GEOS stays initialised for the scenes
    if (argc >= 6 && std::strcmp(argv[1], "--single") == 0) {
        Scene s{argv[2], std::atoi(argv[3]), std::atof(argv[4]), 0, {}};
        buildScene(s);
        Result r;
        runOne(s, std::strcmp(argv[5], "engine") == 0, r);
        std::printf("%d %d\n", r.parts, r.placed);
        return 0;
    }
    bool callgrind = false;
    int maxCallgrind = 5000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--callgrind") == 0)
            callgrind = true;
        else if (std::strcmp(argv[i], "--max-callgrind") == 0 && i + 1 < argc)
            maxCallgrind = std::atoi(argv[++i]);
    }

    std::printf("%-9s %6s %4s | %8s %8s | %5s %5s | %11s %11s | %8s %8s %6s | %12s %12s %6s\n", "scene", "N", "dens",
                "eng %", "base %", "eng ov", "bas ov", "eng cost", "base cost", "eng s", "base s", "ratio", "eng Ir",
                "base Ir", "ratio");
    const char* kinds[] = {"points", "lines", "polygons"};
    const int sizes[] = {1000, 5000, 20000};
    const double densities[] = {0.5, 1, 2};
    for (const char* kind : kinds)
        for (int n : sizes)
            for (double d : densities) {
                Scene s{kind, n, d, 0, {}};
                buildScene(s);
                Result eng, base;
                runOne(s, true, eng);
                runOne(s, false, base);
                eng.overlaps = countOverlaps(eng.boxes);
                base.overlaps = countOverlaps(base.boxes);
                long long engIr = -1, baseIr = -1;
                if (callgrind && n <= maxCallgrind) {
                    engIr = callgrindCount(argv[0], s, "engine");
                    baseIr = callgrindCount(argv[0], s, "baseline");
                }
                const double engPct = eng.parts ? 100.0 * eng.placed / eng.parts : 0;
                const double basePct = base.parts ? 100.0 * base.placed / base.parts : 0;
                std::printf("%-9s %6d %4.1f | %8.2f %8.2f | %5d %5d | %11.3f %11.3f | %8.3f %8.3f %6.2f | %12lld %12lld %6s\n",
                            kind, n, d, engPct, basePct, eng.overlaps, base.overlaps, eng.cost, base.cost, eng.seconds,
                            base.seconds, base.seconds > 0 ? eng.seconds / base.seconds : 0.0, engIr, baseIr,
                            engIr > 0 && baseIr > 0 ? std::to_string(double(engIr) / baseIr).substr(0, 5).c_str() : "-");
                std::fflush(stdout);
            }
    return 0;
}
