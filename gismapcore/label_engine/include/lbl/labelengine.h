#pragma once
// The label engine's entry: layers of features in, placed labels out.

#include "lbl/geomfunctions.h"
#include "lbl/labelposition.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lbl {

class CandidateCells;
class CandidateGrid;
class Layer;
class LabelProblem;
class WorkerPool;

enum SearchMethod {
    ChainSearch = 0,
    SubproblemBestChain = 1,
    SubproblemSingleMoves = 2,
    SubproblemSeedChains = 3
};

// A label's box drawn already (its corner 0, size and angle, in map units): room that the
// labels placed next must leave free.
struct TakenBox
{
    double x = 0, y = 0, w = 0, h = 0, alpha = 0;
};

struct LabelStats
{
    int nbFeatures = 0;
    int nbLabelled = 0;
    int nbLayers = 0;
    std::vector<std::string> layerNames;
    std::vector<int> layerFeatures;
    std::vector<int> layerLabelled;
};

class LabelEngine
{
public:
    // Shares out over up to four threads (see setThreadCount).
    LabelEngine();
    ~LabelEngine();
    LabelEngine(const LabelEngine&) = delete;
    LabelEngine& operator=(const LabelEngine&) = delete;

    // Throws LabelException::LayerExists when the name is taken.
    Layer* createLayer(const char* name, double minScale, double maxScale, Arrangement arrangement,
                       Units labelUnit, double priority, bool obstacle, bool active, bool toLabel);
    void clearLayers();
    const std::vector<std::unique_ptr<Layer>>& layerList() const { return m_layers; }

    void setSearchMethod(int method);
    void setScreenDpi(int dpi);
    void setDistanceUnit(int unit);

    // Registration across frames. A pass begins; the features registered or kept from then
    // on (Layer::insertFeature, Layer::keepFeature) are those it places; the others stay
    // registered until Layer::removeStaleFeatures or the layer goes. Without passes every
    // feature registered takes part.
    void beginPass();
    long long currentPass() const { return m_pass; }
    long long nextSequence() { return ++m_sequence; }
    // The layer of that name, or null.
    Layer* layerByName(const std::string& name) const;
    // Destroys the layer of that name; false when there is none.
    bool removeLayer(const std::string& name);

    // Boxes that no candidate may overlap from now on (labels drawn by an earlier placement
    // that stay on the screen); an empty list frees the room again.
    void setTakenBoxes(std::vector<TakenBox> boxes) { m_takenBoxes = std::move(boxes); }

    // With reuse on, a placement whose inputs are those of the placement before (the same
    // features registered or kept in the same order with the same label sizes, the same
    // layers, settings, box, scale and taken boxes) hands back copies of that placement's
    // labels instead of solving the same problem again. Off by default: with it on, features
    // and layers may change only through the engine's and the layers' own calls.
    void setReuseUnchangedPlacement(bool on);
    // For the layers: something that can change a placement happened (a feature registered
    // or removed, a layer made or destroyed).
    void noteChange() { m_reuse.valid = false; }
    // For the layers: a feature registered or kept before took part again. `oldPass` and
    // `oldSequence` are its stamp before, `sequence` the new one; `sameSize` whether its
    // label size stayed.
    void noteKept(long long oldPass, long long oldSequence, long long sequence, bool sameSize)
    {
        if (!sameSize || oldPass != m_reuse.pass || oldSequence != sequence)
            m_passUnchanged = false;
    }

    // Labels of every layer inside bbox (xmin, ymin, xmax, ymax); the caller owns the list.
    std::vector<std::unique_ptr<PlacedLabel>> placeLabels(double scale, const double bbox[4],
                                                          LabelStats* stats, bool displayAll);

    // The conflict problem of the given layers, or null when nothing is to be labelled.
    std::unique_ptr<LabelProblem> buildProblem(const std::vector<std::string>& layerNames,
                                               const std::vector<double>& priorities,
                                               const double bbox[4], double scale);

    int searchMethod() const { return m_searchMethod; }
    int distanceUnit() const { return m_mapUnit; }
    int screenDpi() const { return m_dpi; }
    int maxPointCandidates() const { return m_maxPointCandidates; }
    int subproblemSize() const { return m_subproblemSize; }
    int maxIterationsPerFeature() const { return m_maxIterations; }
    int idleIterationsPerFeature() const { return m_idleIterations; }
    int maxChainDepth() const { return m_maxChainDepth; }
    int tabuTenure() const { return m_tabuTenure; }
    double candidateListRatio() const { return m_candidateListRatio; }
    void addAccessTime(double ms) { m_accessTime += ms; }

    // The conflict grid of the candidates, built in the memory of the last one handed back:
    // frame after frame a map needs grids of much the same size.
    std::unique_ptr<CandidateGrid> makeGrid(const std::vector<std::unique_ptr<LabelPosition>>& candidates);
    void keepGrid(std::unique_ptr<CandidateGrid> grid);
    // Likewise the plain grid of all candidates a problem makes when it first searches them:
    // the one handed back last, or a new one.
    std::unique_ptr<CandidateCells> takeCells();
    void keepCells(std::unique_ptr<CandidateCells> cells);

    // Threads a placement shares its conflict counting and greedy start over, the caller's
    // own included; the labels placed are the same for any count. Not during a placement.
    void setThreadCount(int threads);
    int threadCount() const { return m_threadCount; }
    // The helper threads, made on first use; null with a count of 1.
    WorkerPool* workerPool();

private:
    // Solves the problem with the current search method.
    void solve(LabelProblem& problem);
    // Whether the last placement kept for reuse answers this one.
    bool canReuse(double scale, const double bbox[4], bool displayAll) const;

    // The last placement, while its inputs stay the same.
    struct KeptPlacement
    {
        bool valid = false;
        long long pass = -1;     // the pass it placed
        long long sequence = 0;  // the registrations that pass had made
        double bbox[4] = {0, 0, 0, 0};
        double scale = 0;
        bool displayAll = false;
        std::vector<TakenBox> taken;
        std::vector<PlacedLabel> labels;
        LabelStats stats;
    };
    bool m_reuseEnabled = false;
    KeptPlacement m_reuse;
    // Every registration of the current pass matched the kept placement's so far.
    bool m_passUnchanged = true;

    std::vector<std::unique_ptr<Layer>> m_layers;
    std::vector<TakenBox> m_takenBoxes;
    std::mutex m_mutex;
    std::mutex m_gridMutex;
    std::unique_ptr<CandidateGrid> m_spareGrid;
    std::unique_ptr<CandidateCells> m_spareCells;
    std::mutex m_poolMutex;
    std::unique_ptr<WorkerPool> m_pool;
    int m_threadCount = 1;
    double m_accessTime = 0;
    int m_mapUnit = Meter;
    int m_maxPointCandidates = 8;
    int m_maxLineCandidates = 8;
    int m_maxPolygonCandidates = 8;
    int m_searchMethod = ChainSearch;
    long long m_pass = 0;
    std::atomic<long long> m_sequence{0};
    int m_subproblemSize = 30;
    int m_maxIterations = 4;
    int m_idleIterations = 3;
    int m_dpi = 72;
    int m_maxChainDepth = 50;
    int m_tabuTenure = 10;
    double m_candidateListRatio = 0.2;
};

} // namespace lbl
