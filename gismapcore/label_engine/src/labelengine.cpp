/*
 * Runs a label placement from registered features to placed labels. placeLabels copies the layers'
 * names and priorities, has buildProblem gather the features in view and their candidates, runs
 * the chosen search and returns the labels of its solution. beginPass has to come before the
 * features of a new pass are registered, since features stamped with an older pass are ignored. A
 * finished placement is kept and copied out again while the view, the settings and the taken boxes
 * stay the same. Separate mutexes guard the layers, the spare grids and the worker pool.
 */
#include "lbl/labelengine.h"
#include "lbl/diagnostics.h"

#include "candidategrid.h"
#include "lbl/feature.h"
#include "labelexceptions.h"
#include "labelproblem.h"
#include "lbl/layer.h"
#include "workerpool.h"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <thread>

namespace lbl {

namespace {

// GEOS is set up by the first engine alive and shut down by the last, so engines may overlap in
// time.
std::mutex g_engineCountMutex;
int g_engineCount = 0;

// GEOS's messages, formatted, as they come (GEOS adds no line end).
void writeFormatted(std::ostream& stream, const char* fmt, va_list args)
{
    char buffer[1024];
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    if (n > 0)
        stream << buffer;
}

void geosNotice(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    writeFormatted(diagnosticOut(), fmt, args);
    va_end(args);
}

void geosError(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    writeFormatted(diagnosticErr(), fmt, args);
    va_end(args);
}

// Signed distance from a point to a rectangle: negative inside.
double signedDistance(const LabelPosition& lp, double px, double py)
{
    const double ux = std::cos(lp.alpha), uy = std::sin(lp.alpha);
    const double dx = px - lp.x[0], dy = py - lp.y[0];
    const double u = dx * ux + dy * uy;     // along the label
    const double v = -dx * uy + dy * ux;    // across it
    if (u >= 0 && u <= lp.w && v >= 0 && v <= lp.h)
        return -std::min(std::min(u, lp.w - u), std::min(v, lp.h - v));
    const double ou = u < 0 ? -u : u > lp.w ? u - lp.w : 0;
    const double ov = v < 0 ? -v : v > lp.h ? v - lp.h : 0;
    return std::hypot(ou, ov);
}

// Whole-number penalties, added by buildProblem to costs that start as small fractions. A point
// costs 1 closer than d and 3 inside the label; a line costs 1 once it crosses an edge; a polygon
// costs 1 for each covered corner and edge middle and 4 for the centre, up to 12.
int obstaclePenalty(const LabelPosition& lp, const PointSet& o, double d)
{
    switch (o.type) {
    case PointType: {
        if (o.nbPoints < 1)
            return 0;
        const double g = signedDistance(lp, o.x[0], o.y[0]);
        int p = 0;
        if (g < 0)
            p += 2;
        if (d > g)
            p += 1;
        return p;
    }
    case LineType: {
        if (o.nbPoints < 2)
            return 0;
        for (int i = 0; i < 4; ++i) {
            const int j = (i + 1) % 4;
            for (int k = 0; k + 1 < o.nbPoints; ++k)
                if (segmentsCross(lp.x[i], lp.y[i], lp.x[j], lp.y[j], o.x[k], o.y[k], o.x[k + 1], o.y[k + 1]))
                    return 1;
        }
        return 0;
    }
    case PolygonType: {
        int p = 0;
        for (int i = 0; i < 4; ++i) {
            const int j = (i + 1) % 4;
            if (isPointInPolygon(o.nbPoints, o.x.data(), o.y.data(), lp.x[i], lp.y[i]))
                ++p;
            if (isPointInPolygon(o.nbPoints, o.x.data(), o.y.data(), (lp.x[i] + lp.x[j]) / 2,
                                 (lp.y[i] + lp.y[j]) / 2))
                ++p;
        }
        if (isPointInPolygon(o.nbPoints, o.x.data(), o.y.data(), (lp.x[0] + lp.x[2]) / 2,
                             (lp.y[0] + lp.y[2]) / 2))
            p += 4;
        return p;
    }
    default:
        return 0;
    }
}

} // namespace

LabelEngine::LabelEngine()
{
    {
        std::lock_guard<std::mutex> lock(g_engineCountMutex);
        if (g_engineCount++ == 0)
            initGEOS(geosNotice, geosError);
    }
    diagnosticOut().precision(12);
    diagnosticErr().precision(12);
    const unsigned cores = std::thread::hardware_concurrency();
    m_threadCount = cores == 0 ? 1 : static_cast<int>(std::min(4u, cores));
}

LabelEngine::~LabelEngine()
{
    diagnosticOut() << "Acces/Concvert time: " << m_accessTime / 1000 << std::endl;
    {
        // The layers go before the engine count drops, so whatever they still release through GEOS
        // is released while it is up.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_layers.clear();
    }
    std::lock_guard<std::mutex> lock(g_engineCountMutex);
    if (--g_engineCount == 0)
        finishGEOS();
}

// Reuses the storage of the last grid handed to keepGrid. The spare is moved out under the lock
// and rebuilt outside it, so a second caller finds none and makes its own.
std::unique_ptr<CandidateGrid> LabelEngine::makeGrid(const std::vector<std::unique_ptr<LabelPosition>>& candidates)
{
    std::unique_ptr<CandidateGrid> grid;
    {
        std::lock_guard<std::mutex> lock(m_gridMutex);
        grid = std::move(m_spareGrid);
    }
    if (!grid)
        return std::make_unique<CandidateGrid>(candidates);
    grid->rebuild(candidates);
    return grid;
}

void LabelEngine::keepGrid(std::unique_ptr<CandidateGrid> grid)
{
    std::lock_guard<std::mutex> lock(m_gridMutex);
    m_spareGrid = std::move(grid);
}

std::unique_ptr<CandidateCells> LabelEngine::takeCells()
{
    std::lock_guard<std::mutex> lock(m_gridMutex);
    return m_spareCells ? std::move(m_spareCells) : std::make_unique<CandidateCells>();
}

void LabelEngine::keepCells(std::unique_ptr<CandidateCells> cells)
{
    std::lock_guard<std::mutex> lock(m_gridMutex);
    m_spareCells = std::move(cells);
}

// A pool of the wrong size is thrown away here and made anew by the next workerPool call, so
// pointers from earlier calls must not be used afterwards.
void LabelEngine::setThreadCount(int threads)
{
    std::lock_guard<std::mutex> lock(m_poolMutex);
    threads = std::max(1, threads);
    if (threads != m_threadCount)
        m_pool.reset();
    m_threadCount = threads;
}

// Null means that the caller does the work alone. The engine owns the pool.
WorkerPool* LabelEngine::workerPool()
{
    std::lock_guard<std::mutex> lock(m_poolMutex);
    if (m_threadCount <= 1)
        return nullptr;
    if (!m_pool)
        m_pool = std::make_unique<WorkerPool>(m_threadCount);
    return m_pool.get();
}

// Names are unique, and a null name counts as the empty one. A duplicate throws before anything is
// added. The engine owns the layer, so the pointer ends with removeLayer, clearLayers or the
// engine.
Layer* LabelEngine::createLayer(const char* name, double minScale, double maxScale,
                                Arrangement arrangement, Units labelUnit, double priority,
                                bool obstacle, bool active, bool toLabel)
{
    const std::string n(name ? name : "");
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& l : m_layers)
        if (l->name() == n)
            throw LabelException::LayerExists();
    m_layers.push_back(std::make_unique<Layer>(n, minScale, maxScale, arrangement, labelUnit, priority,
                                               obstacle, active, toLabel, this));
    noteChange();
    return m_layers.back().get();
}

void LabelEngine::clearLayers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_layers.clear();
    noteChange();
}

// Also resets the search settings that belong to the method. The three subproblem methods differ
// here just in size, 30 against 25. An unknown method prints a message and leaves method and
// settings as they were.
void LabelEngine::setSearchMethod(int method)
{
    noteChange();
    switch (method) {
    case ChainSearch:
        m_searchMethod = ChainSearch;
        m_maxChainDepth = 50;
        break;
    case SubproblemBestChain:
    case SubproblemSingleMoves:
    case SubproblemSeedChains:
        m_searchMethod = method;
        m_subproblemSize = method == SubproblemSeedChains ? 30 : 25;
        m_idleIterations = 2;
        m_candidateListRatio = 0.2;
        m_maxIterations = 4;
        m_tabuTenure = 10;
        m_maxChainDepth = 50;
        break;
    default:
        diagnosticErr() << "Unknown search method..." << std::endl;
        break;
    }
}

void LabelEngine::setScreenDpi(int dpi)
{
    // Zero and negative values are ignored, because convertUnits divides by the dpi.
    if (dpi > 0 && dpi != m_dpi) {
        m_dpi = dpi;
        noteChange();
    }
}

void LabelEngine::setDistanceUnit(int unit)
{
    if (unit >= Pixel && unit <= Degree && unit != m_mapUnit) {
        m_mapUnit = unit;
        noteChange();
    }
}

// Features are stamped with m_pass, and buildProblem skips those with another number. The pass
// counts as unchanged from the start, and canReuse relies on the flag still standing when the
// labels are placed.
void LabelEngine::beginPass()
{
    ++m_pass;
    m_sequence = 0;
    m_passUnchanged = true;
}

void LabelEngine::setReuseUnchangedPlacement(bool on)
{
    m_reuseEnabled = on;
    noteChange();
}

// Compares exactly, without tolerance, so a view moved by the smallest amount is placed anew, and
// not a number matches nothing. The sequence restarts at 0 with each pass, which catches a pass
// that ended at a different number than the kept one. Taken boxes must match in order too.
bool LabelEngine::canReuse(double scale, const double bbox[4], bool displayAll) const
{
    const KeptPlacement& k = m_reuse;
    if (!m_reuseEnabled || !k.valid || !m_passUnchanged || m_sequence != k.sequence || k.scale != scale
        || k.displayAll != displayAll || k.taken.size() != m_takenBoxes.size())
        return false;
    for (int i = 0; i < 4; ++i)
        if (k.bbox[i] != bbox[i])
            return false;
    for (std::size_t i = 0; i < k.taken.size(); ++i) {
        const TakenBox &a = k.taken[i], &b = m_takenBoxes[i];
        if (a.x != b.x || a.y != b.y || a.w != b.w || a.h != b.h || a.alpha != b.alpha)
            return false;
    }
    return true;
}

Layer* LabelEngine::layerByName(const std::string& name) const
{
    for (const auto& l : m_layers)
        if (l->name() == name)
            return l.get();
    return nullptr;
}

bool LabelEngine::removeLayer(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_layers.begin(); it != m_layers.end(); ++it)
        if ((*it)->name() == name) {
            m_layers.erase(it);
            noteChange();
            return true;
        }
    return false;
}

void LabelEngine::solve(LabelProblem& problem)
{
    if (m_searchMethod == ChainSearch)
        problem.ejectionChainSearch();
    else
        problem.subproblemSearch();
}

// Returns copies the caller owns, whether placed now or kept from before. A null stats is allowed.
// A view with nothing to label gives an empty list and cleared stats, and that result is kept as
// well, so an unchanged empty view is not built again.
std::vector<std::unique_ptr<PlacedLabel>> LabelEngine::placeLabels(double scale, const double bbox[4],
                                                                   LabelStats* stats, bool displayAll)
{
    std::vector<std::unique_ptr<PlacedLabel>> labels;
    if (canReuse(scale, bbox, displayAll)) {
        // The features of this pass are those of the kept one, stamped alike.
        m_reuse.pass = m_pass;
        labels.reserve(m_reuse.labels.size());
        for (const PlacedLabel& l : m_reuse.labels)
            labels.push_back(std::make_unique<PlacedLabel>(l));
        if (stats)
            *stats = m_reuse.stats;
        return labels;
    }
    // Kept for the next placement once this one is done; invalid until then.
    const auto keep = [&](const LabelStats& placedStats) {
        if (!m_reuseEnabled)
            return;
        // Sees labels by reference, so it has to run once they are final.
        KeptPlacement& k = m_reuse;
        k.pass = m_pass;
        k.sequence = m_sequence;
        std::copy(bbox, bbox + 4, k.bbox);
        k.scale = scale;
        k.displayAll = displayAll;
        k.taken = m_takenBoxes;
        k.labels.clear();
        k.labels.reserve(labels.size());
        for (const auto& l : labels)
            k.labels.push_back(*l);
        k.stats = placedStats;
        k.valid = true;
        m_passUnchanged = true;
    };
    // Cleared before the work starts, so an exception on the way leaves no half-valid placement
    // behind.
    m_reuse.valid = false;

    std::vector<std::string> names;
    std::vector<double> priorities;
    {
        // The lock ends with this block because buildProblem takes the same mutex, which is not
        // recursive. Names are copied rather than layer pointers, and buildProblem looks them up
        // again.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& l : m_layers) {
            names.push_back(l->name());
            priorities.push_back(l->priority());
        }
    }

    // displayAll runs with its own settings; the chosen method comes back on every path.
    struct Restore
    {
        LabelEngine* engine;
        int method;
        bool active;
        // setSearchMethod puts back the method together with its own settings. The method was read
        // before the lines below replace it.
        ~Restore()
        {
            if (active)
                engine->setSearchMethod(method);
        }
    } restore{this, m_searchMethod, displayAll};
    if (displayAll) {
        m_searchMethod = SubproblemSingleMoves;
        m_subproblemSize = 25;
        m_idleIterations = 2;
        m_maxIterations = 4;
        m_tabuTenure = 10;
        m_maxChainDepth = 50;
        m_candidateListRatio = 0.2;
    }

    std::unique_ptr<LabelProblem> problem;
    // Also false for a scale that is not a number.
    if (scale >= 1)
        problem = buildProblem(names, priorities, bbox, scale);

    if (!problem) {
        if (stats)
            *stats = LabelStats();
        keep(LabelStats());
        return labels;
    }
    problem->displayAll = displayAll;
    solve(*problem);
    labels = problem->solutionLabels(displayAll);
    if (stats || m_reuseEnabled) {
        const LabelStats placedStats = problem->layerStats();
        if (stats)
            *stats = placedStats;
        keep(placedStats);
    }
    return labels;
}

namespace {

// Helper threads pay only with work enough to share (a small problem is counted before
// they would have woken) and with cores free to run them: where every core is busy a helper
// waits for one, and the frame waits for the helper, while the processor time of handing the
// work over is spent all the same.
WorkerPool* poolThatPays(WorkerPool* pool, std::size_t candidates)
{
    // Four threads thus need 4096 candidates before the pool is used.
    constexpr std::size_t kCandidatesPerThread = 1024;
    if (!pool || pool->threadCount() <= 1 || candidates < kCandidatesPerThread * pool->threadCount())
        return nullptr;
    const unsigned cores = std::thread::hardware_concurrency();
    // On 8 cores a load of 7 still allows the pool and 7.5 does not. When the load cannot be read,
    // the pool is used.
    double load = 0;
    if (cores == 0 || getloadavg(&load, 1) != 1 || !std::isfinite(load))
        return pool;
    // This thread is part of the load; at least one helper must find a core of its own.
    return load + 1 <= static_cast<double>(cores) ? pool : nullptr;
}

// Numbers the parts that have candidates as the problem's features, in their order, and
// makes the problem of their candidates: the conflict counts and the reduction. The parts
// keep their problem numbers; their candidates move to the problem.
void finishProblem(LabelProblem& problem, std::vector<ProblemPart>& parts, WorkerPool* pool)
{
    int running = 0;
    int features = 0;
    // Parts with 3, 0 and 2 candidates become features 0 and 1, starting at 0 and 3, with
    // candidate ids 0 to 4. A part can be empty here when buildProblem kept none of its
    // candidates.
    for (ProblemPart& part : parts) {
        if (part.candidates.empty())
            continue;
        const int k = features++;
        part.problemFeature = k;
        problem.featureStart.push_back(running);
        problem.featureCount.push_back(static_cast<int>(part.candidates.size()));
        // Price of leaving the feature unlabelled: priority 0 gives 1024, 0.5 gives 32 and 1 gives
        // 1, so smaller numbers are the more urgent.
        problem.inactiveCost.push_back(std::pow(2.0, 10 - 10 * part.priority));
        for (auto& lp : part.candidates) {
            // The id has to equal the position in problem.candidates, since the overlap counts are
            // looked up by it.
            lp->id = running++;
            lp->featureIndex = k;
            problem.candidates.push_back(std::move(lp));
        }
        part.candidates.clear();
    }
    problem.nbFeatures = features;
    problem.allCandidates = running;
    problem.nbCandidates = running;

    // The overlap counts, from a grid of the candidates: the same numbers a search of an
    // index of all candidates per candidate gives, in a fraction of the time. The grid stays
    // for the greedy start.
    long overlaps = 0;
    problem.conflictGrid = problem.engine->makeGrid(problem.candidates);
    const std::vector<int>& counts
        = problem.conflictGrid->conflictCounts(overlaps, poolThatPays(pool, problem.candidates.size()));
    for (auto& lp : problem.candidates)
        lp->nbOverlap = counts[lp->id];
    problem.overlapTotal = static_cast<int>(overlaps);
    problem.pruneCandidates();
}

} // namespace

// Builds in stages: index the taken boxes, collect obstacles and candidates layer by layer, add
// obstacle penalties, thin each part to its best candidates, then number what is left. Returns
// null when nothing can be labelled. layerNames and priorities run in parallel. Loads of
// coordinates are paired with unloads on both ways out after the collecting.
std::unique_ptr<LabelProblem> LabelEngine::buildProblem(const std::vector<std::string>& layerNames,
                                                        const std::vector<double>& priorities,
                                                        const double bbox[4], double scale)
{
    // A view that is no ordered box of usable coordinates, or a scale that is no finite
    // positive number, has nothing to label.
    for (int k = 0; k < 4; ++k)
        if (!isUsableCoordinate(bbox[k]))
            return nullptr;
    if (bbox[0] > bbox[2] || bbox[1] > bbox[3] || !(scale > 0) || !std::isfinite(scale))
        return nullptr;
    RTree<PointSet*> obstacleIndex;
    std::vector<PointSet*> obstacles;
    std::vector<Feature*> fetchedObstacles;
    auto problem = std::make_unique<LabelProblem>(this, bbox, scale);
    std::vector<ProblemPart> parts;

    const double bmin[2] = {bbox[0], bbox[1]};
    const double bmax[2] = {bbox[2], bbox[3]};
    const double cornerX[4] = {bbox[0], bbox[2], bbox[2], bbox[0]};
    const double cornerY[4] = {bbox[1], bbox[1], bbox[3], bbox[3]};

    // The room taken already: a candidate overlapping it does not enter.
    std::vector<std::unique_ptr<LabelPosition>> taken;
    RTree<LabelPosition*> takenIndex;
    for (const TakenBox& b : m_takenBoxes) {
        if (!isUsableCoordinate(b.x) || !isUsableCoordinate(b.y) || !(b.w > 0) || !(b.h > 0)
            || !isUsableCoordinate(b.w) || !isUsableCoordinate(b.h) || !std::isfinite(b.alpha))
            continue;
        taken.push_back(std::make_unique<LabelPosition>(-1, b.x, b.y, b.w, b.h, b.alpha, 0.0, nullptr));
        // A number that no feature gets, as finishProblem counts from 0.
        taken.back()->featureIndex = std::numeric_limits<int>::min();
        taken.back()->insertIntoIndex(&takenIndex);
    }
    auto isFree = [&](const LabelPosition& lp) {
        if (taken.empty())
            return true;
        double mn[2], mx[2];
        lp.boundingBox(mn, mx);
        bool free = true;
        // The index compares upright boxes, which may meet where turned labels do not, so
        // conflictsWith decides. Returning free ends the search at the first conflict; a later box
        // would otherwise overwrite the answer.
        takenIndex.search(mn, mx, [&](LabelPosition* t) {
            free = !lp.conflictsWith(*t);
            return free;
        });
        return free;
    };

    auto releaseObstacles = [&]() {
        for (Feature* f : fetchedObstacles)
            f->unloadCoordinates();
        fetchedObstacles.clear();
    };

    // Handles one feature: enters it as an obstacle if its layer is one, then makes its candidates
    // if it is to be labelled. Obstacles stay loaded until releaseObstacles, because the penalties
    // and rateAreaCandidates come later. The negated size tests also turn away not a number.
    auto filter = [&](Layer* layer, Feature* f, double priority) {
        if (layer->isObstacle()) {
            const double mn[2] = {f->xmin, f->ymin};
            const double mx[2] = {f->xmax, f->ymax};
            obstacleIndex.insert(mn, mx, f);
            obstacles.push_back(f);
            f->loadCoordinates();
            fetchedObstacles.push_back(f);
        }
        if (!layer->isToLabel() || !(f->labelWidth > 1e-7) || !(f->labelHeight > 1e-7))
            return;
        // Holes are entered even when the layer is no obstacle, so that a polygon's label is
        // charged for lying over its own hole.
        for (auto& hole : f->holes) {
            const double mn[2] = {hole->xmin, hole->ymin};
            const double mx[2] = {hole->xmax, hole->ymax};
            obstacleIndex.insert(mn, mx, hole.get());
            obstacles.push_back(hole.get());
        }

        std::vector<std::unique_ptr<PointSet>> shapes;
        PointSet* asIs = nullptr;
        if (f->type == PointType) {
            asIs = f;
        } else {
            f->loadCoordinates();
            bool allOutside = false, allInside = false;
            // The classified shape is used after the feature's points are unloaded, so it must
            // have its own.
            std::unique_ptr<PointSet> classified = f->classifyAgainstExtent(cornerX, cornerY, allOutside, allInside);
            f->unloadCoordinates();
            if (allInside)
                shapes.push_back(std::move(classified));
            else if (f->type == LineType)
                PointSet::clipLineToExtent(std::move(classified), shapes, cornerX, cornerY);
            else
                PointSet::clipPolygonToExtent(std::move(classified), shapes, cornerX, cornerY);
        }
        auto label = [&](PointSet* shape) {
            // One part per shape: a line cut in two by the view gets two parts, and can be
            // labelled on both.
            ProblemPart part{f, priority, {}};
            if (f->makeCandidates(scale, part.candidates, bmin, bmax, shape, nullptr) > 0 && !taken.empty())
                part.candidates.erase(std::remove_if(part.candidates.begin(), part.candidates.end(),
                                                     [&](const std::unique_ptr<LabelPosition>& lp) { return !isFree(*lp); }),
                                      part.candidates.end());
            if (!part.candidates.empty())
                parts.push_back(std::move(part));
        };
        if (asIs)
            label(asIs);
        for (auto& s : shapes)
            label(s.get());
    };

    {
        // Locks are taken in the order engine, layer, feature (the last inside loadCoordinates);
        // other code taking several must follow it. An obstacle layer enters at any scale, a layer
        // that is just labelled needs a valid one. A name whose layer has gone or is inactive is
        // skipped.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t n = 0; n < layerNames.size(); ++n) {
            Layer* layer = nullptr;
            for (const auto& l : m_layers)
                if (l->name() == layerNames[n] && l->isActive()
                    && (l->isObstacle() || (l->isToLabel() && l->isScaleValid(scale)))) {
                    layer = l.get();
                    break;
                }
            if (!layer)
                continue;
            const size_t before = parts.size();
            std::lock_guard<std::mutex> layerLock(layer->mutex());
            std::vector<Feature*> found;
            layer->featureIndex().Search(bmin, bmax, [&](Feature* f) {
                // Features held from earlier passes and not registered in this one stay out.
                if (f->pass == m_pass)
                    found.push_back(f);
                return true;
            });
            for (Feature* f : found)
                filter(layer, f, priorities[n]);
            if (parts.size() > before)
                problem->labelledLayers.push_back(layer->name());
        }
    }

    if (parts.empty()) {
        releaseObstacles();
        return nullptr;
    }
    diagnosticOut() << "NbFt : " << parts.size() << std::endl;
    // Numbered in registration order (a feature's shapes in turn), whatever the order its
    // layer's index holds it in after features came and went.
    std::stable_sort(parts.begin(), parts.end(), [](const ProblemPart& a, const ProblemPart& b) {
        return a.feature->sequence < b.feature->sequence;
    });

    // Obstacle penalties: every candidate with every obstacle its box meets.
    if (!obstacles.empty()) {
        // A hole's points come with its feature, so the owner is loaded in its place. An owner
        // with two holes is listed twice, and since both loops walk the same list, its use count
        // comes out even.
        std::vector<Feature*> owners;
        for (PointSet* o : obstacles)
            owners.push_back(static_cast<Feature*>(o->holeOf ? o->holeOf : o));
        for (Feature* owner : owners)
            owner->loadCoordinates();
        for (ProblemPart& part : parts)
            for (auto& lp : part.candidates) {
                const Feature* f = lp->feature;
                double d = 0;
                if (m_mapUnit >= Pixel && m_mapUnit <= Degree)
                    d = convertUnits(f->labelDistance, Pixel, m_mapUnit, m_dpi, scale,
                                     m_mapUnit == Degree ? 1 : bbox[2] - bbox[0]);
                else
                    diagnosticErr() << "Unable to convert. Unknown units";
                double mn[2], mx[2];
                lp->boundingBox(mn, mx);
                obstacleIndex.search(mn, mx, [&](PointSet* o) {
                    // A feature does not hinder its own label, and a hole counts just for the
                    // polygon it belongs to.
                    if (o != f && !(o->holeOf && o->holeOf != f))
                        lp->cost += obstaclePenalty(*lp, *o, d);
                    return true;
                });
            }
        for (Feature* owner : owners)
            owner->unloadCoordinates();
    }

    // Cost band and the number of candidates kept per part.
    for (ProblemPart& part : parts) {
        // Keeps the candidates in the lowest band of whole costs that has any. Costs 0.0001,
        // 0.0012 and 3.0001 keep the first two at h = 1; costs 2.001, 2.5 and 4 keep two at h = 3.
        // Past a million the search gives up with i = 0, the part ends up empty and finishProblem
        // passes over it.
        auto& cands = part.candidates;
        std::stable_sort(cands.begin(), cands.end(),
                         [](const std::unique_ptr<LabelPosition>& a, const std::unique_ptr<LabelPosition>& b) {
                             return a->cost < b->cost;
                         });
        int i = 0;
        double h = 1;
        for (;; h += 1) {
            i = 0;
            while (i < static_cast<int>(cands.size()) && cands[i]->cost < h)
                ++i;
            if (i > 0 || h > 1e6)
                break;
        }
        // Above the first band every kept candidate meets an obstacle or is equally dear, so their
        // differences are levelled to 0.0021, the highest cost that pointCandidates gives.
        if (h > 1.5)
            for (int j = 0; j < i; ++j)
                cands[j]->cost = 0.0021;
        const int maxForType = part.feature->type == PointType ? m_maxPointCandidates
            : part.feature->type == LineType                   ? m_maxLineCandidates
                                                               : m_maxPolygonCandidates;
        const int keep = std::min(std::min(i, static_cast<int>(cands.size())), maxForType);
        // Runs before the resize, since it is given the whole band of i candidates as well as the
        // number to keep.
        if (part.feature->type == PolygonType
            && (part.feature->layer->arrangement() == Horizontal || part.feature->layer->arrangement() == Free))
            rateAreaCandidates(cands, i, keep, &obstacleIndex, cornerX, cornerY);
        cands.resize(keep);
    }
    // Not earlier, as rateAreaCandidates is handed the obstacle index.
    releaseObstacles();

    finishProblem(*problem, parts, workerPool());
    return problem;
}

} // namespace lbl
