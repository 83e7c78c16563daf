#pragma once
// Choosing at most one candidate per feature part so that labels do not overlap and the
// total cost is small.

#include "labelposition.h"
#include "pointset.h"
#include "rtree.h"

#include <memory>
#include <string>
#include <vector>

namespace lbl {

class LabelEngine;
struct LabelStats;

struct Chain
{
    double delta = 0;
    std::vector<int> features;
    std::vector<int> labels; // -1 for no label
};

class LabelProblem
{
public:
    LabelProblem(LabelEngine* engine, const double bbox[4], double scale);
    ~LabelProblem();
    LabelProblem(const LabelProblem&) = delete;
    LabelProblem& operator=(const LabelProblem&) = delete;

    void pruneCandidates();
    void greedyStart();
    // The best chain of relabellings starting at the seed, or null.
    std::unique_ptr<Chain> ejectionChain(int seed);
    void ejectionChainSearch();
    // Sub-problem searches (methods 1 to 3); false while they are not available.
    bool subproblemSearch();
    void solutionCost();
    std::vector<std::unique_ptr<PlacedLabel>> solutionLabels(bool displayAll) const;
    LabelStats layerStats() const;

    // Cost of one feature in the current solution.
    double featureCost(int f) const;

    std::vector<std::string> labelledLayers;
    int nbCandidates = 0;  // still in play
    int allCandidates = 0; // kept by the extraction
    int nbFeatures = 0;
    bool displayAll = false;
    double bbox[4];
    double scale;
    std::vector<std::unique_ptr<LabelPosition>> candidates; // numbered as their ids
    RTree<LabelPosition*> candidateIndex;
    RTree<LabelPosition*> placedIndex;
    RTree<LabelPosition*> subproblemIndex;
    std::vector<int> featureStart;
    std::vector<int> featureCount;
    std::vector<double> inactiveCost;
    std::vector<int> solution;
    double totalCost = 0;
    std::vector<int> subproblemMap;
    LabelEngine* engine;
    int overlapTotal = 0;

private:
    void searchConflicts(const LabelPosition* lp, const RTree<LabelPosition*>& index,
                         std::vector<LabelPosition*>& out) const;
};

// Rates polygon candidates by their clearance (Horizontal and Free arrangements).
void rateAreaCandidates(std::vector<std::unique_ptr<LabelPosition>>& candidates, int count,
                        RTree<PointSet*>* obstacles, const double cornerX[4], const double cornerY[4]);

} // namespace lbl
