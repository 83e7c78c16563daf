#pragma once
// Choosing at most one candidate per feature part so that labels do not overlap and the
// total cost is small.

#include "candidatecells.h"
#include "lbl/labelposition.h"
#include "lbl/pointset.h"
#include "lbl/rtree.h"

#include <memory>
#include <string>
#include <vector>

namespace lbl {

class CandidateGrid;
class LabelEngine;
struct LabelStats;

struct Chain
{
    double delta = 0;
    std::vector<int> features; // feature numbers, or positions in a sub-problem
    std::vector<int> labels;   // -1 for no label
};

// A seed feature and the features reachable from it through conflicting candidates. The
// border features keep their labels while the inner ones are optimised.
struct SubProblem
{
    int innerSize = 0;
    int borderSize = 0;
    int size = 0;
    std::vector<int> features; // border features first, then inner features
    std::vector<int> solution; // candidate number or -1, per position
    int seed = -1;
};

// One labelled shape of a feature while a problem is made: a point feature, or a line or
// polygon piece clipped to the extent.
struct ProblemPart
{
    Feature* feature;
    double priority;
    std::vector<std::unique_ptr<LabelPosition>> candidates;
    // Its feature number in the problem, -1 when none of its candidates entered.
    int problemFeature = -1;
};

class LabelProblem
{
public:
    LabelProblem(LabelEngine* engine, const double bbox[4], double scale);
    ~LabelProblem();
    LabelProblem(const LabelProblem&) = delete;
    LabelProblem& operator=(const LabelProblem&) = delete;

    void pruneCandidates();
    // Asks the processor for the candidates of feature f ahead of their use.
    void prefetchCandidates(int f) const;
    void greedyStart();
    // The best chain of relabellings starting at the seed, or null; valid until the next
    // chain search of this problem.
    const Chain* ejectionChain(int seed);
    void ejectionChainSearch();
    // Improves the solution sub-problem by sub-problem with the engine's search method (1 to 3).
    void subproblemSearch();
    void solutionCost();
    std::vector<std::unique_ptr<PlacedLabel>> solutionLabels(bool displayAll) const;
    LabelStats layerStats() const;

    // Cost of one feature in the current solution.
    double featureCost(int f) const;

    // Sub-problem of up to `size` inner features grown from `seed`; `marks` (one per feature,
    // cleared) is used while growing and left cleared.
    std::unique_ptr<SubProblem> makeSubproblem(int size, int seed, std::vector<char>& marks) const;
    // Makes `sub` the current sub-problem: its solution copied from the whole solution, its
    // labels in the sub-problem index.
    void loadSubproblem(SubProblem& sub);
    // Cost of the feature at `pos` on `label` (-1: none) against the sub-problem index, with
    // the number of conflicting labels.
    double featureCost(const SubProblem& sub, int pos, int label, int* conflicts = nullptr) const;
    std::unique_ptr<Chain> subEjectionChain(SubProblem& sub, int seedPos);
    // Each returns how much it lowered the sub-problem's cost; the better solution is left in
    // the sub-problem's own solution.
    double seedChainsSearch(SubProblem& sub);
    double singleMovesSearch(SubProblem& sub);
    double bestChainSearch(SubProblem& sub);

    std::vector<std::string> labelledLayers;
    int nbCandidates = 0;  // still in play
    int allCandidates = 0; // kept by the extraction
    int nbFeatures = 0;
    bool displayAll = false;
    double bbox[4];
    double scale;
    std::vector<std::unique_ptr<LabelPosition>> candidates; // numbered as their ids
    // The candidates in play (the first featureCount[f] of each feature f), for searches
    // among all of them; made on first use, after which pruning takes candidates out of it.
    const CandidateCells& candidateIndex() const;
    RTree<LabelPosition*> placedIndex;
    RTree<LabelPosition*> subproblemIndex;
    std::vector<int> featureStart;
    std::vector<int> featureCount;
    std::vector<double> inactiveCost;
    std::vector<int> solution;
    double totalCost = 0;
    std::vector<int> subproblemMap;
    // Per candidate made, its cost and conflict count within the current sub-problem.
    std::vector<double> subCandidateCost;
    std::vector<int> subCandidateConflicts;
    LabelEngine* engine;
    int overlapTotal = 0;
    // The grid the extraction counted the overlaps with; the greedy start searches it (and
    // makes it when missing) and hands it back to the engine.
    std::unique_ptr<CandidateGrid> conflictGrid;

private:
    // The best ejection chain over `working` (a label per slot; a slot is a feature, or a
    // position in a sub-problem when `slotOf` maps features to positions and `featureOf`
    // back), or null. Slots below `fixedSlots` never move. The chain is the scratch space's
    // own: valid until the next search.
    const Chain* chainFrom(int seed, const std::vector<int>& working, RTree<LabelPosition*>& index,
                           const std::vector<int>* slotOf, const std::vector<int>* featureOf, int fixedSlots,
                           bool reportDepth);
    // What a chain search works in, kept from search to search: a dense frame searches from
    // every feature, and these would otherwise be made and grown again each time.
    struct ChainScratch
    {
        std::vector<int> moveSlots, moveOld, moveNew, collected;
        std::vector<LabelPosition*> conflicts;
        Chain best;
    };
    ChainScratch m_chainScratch;
    struct SearchState;
    void beginSearch(SubProblem& sub, SearchState& st);
    double endSearch(SubProblem& sub, SearchState& st);
    void applySubChain(SubProblem& sub, const Chain& chain, int tabuUntil, SearchState& st);

    template <class Index>
    void searchConflicts(const LabelPosition* lp, const Index& index, std::vector<LabelPosition*>& out) const
    {
        searchConflicts(lp, index, out, [](const LabelPosition*) { return true; });
    }
    // The same, testing only the candidates `wanted` accepts (a cheap test before the costly one).
    template <class Index, class Wanted>
    void searchConflicts(const LabelPosition* lp, const Index& index, std::vector<LabelPosition*>& out,
                         Wanted&& wanted) const
    {
        out.clear();
        double mn[2], mx[2];
        lp->boundingBox(mn, mx);
        index.search(mn, mx, [&](LabelPosition* other) {
            if (other != lp && wanted(other) && lp->conflictsWith(*other))
                out.push_back(other);
            return true;
        });
    }

    // Made on first use, handed back to the engine at the end.
    mutable std::unique_ptr<CandidateCells> m_candidateCells;
};

// Rates the first `count` polygon candidates (Horizontal and Free arrangements) by the free
// room around them, roomiest first; the first `kept` get costs from 0.0001 to 0.0021.
void rateAreaCandidates(std::vector<std::unique_ptr<LabelPosition>>& candidates, int count, int kept,
                        RTree<PointSet*>* obstacles, const double cornerX[4], const double cornerY[4]);

} // namespace lbl
