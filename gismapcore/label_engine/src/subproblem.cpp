// Local search on small sub-problems: a seed feature and the features reachable from it
// through conflicting candidates. The border features keep their labels; the inner ones are
// optimised by a tabu search and an improvement is copied into the whole solution.

#include "lbl/labelengine.h"
#include "labelproblem.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace lbl {

namespace {

// Smaller gains are taken for rounding noise, which could otherwise pass for progress and keep a
// search going.
constexpr double kImprovement = 1e-9;

// Method 2's list and tenure rules.
constexpr double kListRatioStart = 0.73;
// Applied once per iteration while the ratio is above its start. After one growth from 0.73 to
// 10.95 it takes 11 iterations to come back down.
constexpr double kListRatioShrink = 1.3;
constexpr double kListRatioGrow = 15;
constexpr int kListSizeBase = 18;
constexpr int kTenureStart = 10;
constexpr int kRetuneEvery = 50;

} // namespace

// The state that the three search methods share. beginSearch fills it, noteIteration moves it
// forward and endSearch turns it into a result.
struct LabelProblem::SearchState
{
    double startCost = 0;
    double current = 0;
    double bestCost = 0;
    // The labels of the best solution by position in the sub-problem; -1 means no label.
    std::vector<int> best;
    // By position, the iteration up to which a feature should not be moved again, unless the move
    // would beat the best cost.
    std::vector<int> tabu;
    // The iteration at which the search stops. With 100 idle iterations, an improvement at
    // iteration 40 moves it to 140, or to maxIterations if that is lower.
    int limit = 0;
    int maxIterations = 0;
    int idleIterations = 0;

    // Keeps the current solution when it beats the best by more than the tolerance; every
    // improvement allows more iterations, up to the cap.
    void noteIteration(int i, const std::vector<int>& solution)
    {
        if (current < bestCost - kImprovement) {
            bestCost = current;
            best = solution;
            limit = std::min(maxIterations, i + idleIterations);
        }
    }
};

// Grows breadth first from the seed until size features have been visited. The marks must be all
// zero on entry and are left so, which lets one vector serve every call.
std::unique_ptr<SubProblem> LabelProblem::makeSubproblem(int size, int seed, std::vector<char>& marks) const
{
    auto sub = std::make_unique<SubProblem>();
    sub->seed = seed;
    std::deque<int> queue{seed};
    std::vector<int> visited;
    std::vector<int> touched{seed};
    marks[seed] = 1;
    std::vector<LabelPosition*> conflicts;
    while (!queue.empty() && static_cast<int>(visited.size()) < size) {
        const int f = queue.front();
        queue.pop_front();
        visited.push_back(f);
        for (int j = 0; j < featureCount[f]; ++j) {
            // By candidate number: the features join in an order of their own, not in the
            // order the index happens to hold them in.
            searchConflicts(candidates[featureStart[f] + j].get(), candidateIndex(), conflicts);
            std::sort(conflicts.begin(), conflicts.end(),
                      [](const LabelPosition* a, const LabelPosition* b) { return a->id < b->id; });
            for (const LabelPosition* c : conflicts) {
                const int g = c->featureIndex;
                if (!marks[g]) {
                    marks[g] = 1;
                    touched.push_back(g);
                    queue.push_back(g);
                }
            }
        }
    }
    // Clears only what was set, so the work depends on the sub-problem and not on the number of
    // features.
    for (int f : touched)
        marks[f] = 0;
    // Features still queued were reached but not expanded. They form the border, whose number size
    // does not limit.
    sub->borderSize = static_cast<int>(queue.size());
    sub->innerSize = static_cast<int>(visited.size());
    sub->size = sub->borderSize + sub->innerSize;
    // The searches rely on this layout: border first, then inner features, with the seed leading
    // the inner ones. If seed 7 conflicts with 3 and 9 and size is 1, the list is 3, 9, 7 with a
    // border of two.
    sub->features.assign(queue.begin(), queue.end());
    sub->features.insert(sub->features.end(), visited.begin(), visited.end());
    sub->solution.assign(sub->size, -1);
    return sub;
}

// Has to run before a search, whose costs are read from this index. Only labels of the sub-problem
// go in: each feature found in conflict with an inner candidate is either inner or border, so none
// is missed for the inner ones.
void LabelProblem::loadSubproblem(SubProblem& sub)
{
    subproblemIndex.removeAll();
    for (int pos = 0; pos < sub.size; ++pos) {
        sub.solution[pos] = solution[sub.features[pos]];
        if (sub.solution[pos] != -1)
            candidates[sub.solution[pos]]->insertIntoIndex(&subproblemIndex);
    }
}

// The price of giving the feature at pos this label against the labels now placed. Each conflict
// adds the other label's cost and the cost of leaving its feature out: a label of 0.1 that hits
// one of cost 0.2 and inactive cost 1 comes to 1.3.
double LabelProblem::featureCost(const SubProblem& sub, int pos, int label, int* conflicts) const
{
    if (conflicts)
        *conflicts = 0;
    if (label == -1)
        return inactiveCost[sub.features[pos]];
    const LabelPosition* lp = candidates[label].get();
    double cost = lp->cost;
    int count = 0;
    double mn[2], mx[2];
    lp->boundingBox(mn, mx);
    subproblemIndex.search(mn, mx, [&](LabelPosition* other) {
        // The search only compares bounding boxes, so the exact test decides. The label may be in
        // the index itself and must not count as its own conflict.
        if (other != lp && lp->conflictsWith(*other)) {
            cost += inactiveCost[other->featureIndex] + other->cost;
            ++count;
        }
        return true;
    });
    if (conflicts)
        *conflicts = count;
    return cost;
}

// Returns a copy, so that the caller can hold one chain while asking for the next; null when there
// is no chain from this seed. The chain names its features by position in the sub-problem.
std::unique_ptr<Chain> LabelProblem::subEjectionChain(SubProblem& sub, int seedPos)
{
    const Chain* chain =
        chainFrom(seedPos, sub.solution, subproblemIndex, &subproblemMap, &sub.features, sub.borderSize, false);
    return chain ? std::make_unique<Chain>(*chain) : nullptr;
}

void LabelProblem::beginSearch(SubProblem& sub, SearchState& st)
{
    // Between searches all entries are -1, so the map is filled only when its size does not fit.
    if (static_cast<int>(subproblemMap.size()) != nbFeatures)
        subproblemMap.assign(nbFeatures, -1);
    for (int pos = 0; pos < sub.size; ++pos)
        subproblemMap[sub.features[pos]] = pos;
    // Both labels of a conflicting pair are charged for it, so each conflict enters this sum
    // twice. The deltas of the moves have to follow the same count.
    double cost = 0;
    for (int pos = 0; pos < sub.size; ++pos)
        cost += featureCost(sub, pos, sub.solution[pos]);
    st.startCost = st.current = st.bestCost = cost;
    st.best = sub.solution;
    // Both budgets grow with the inner features only, as the border does not move.
    st.maxIterations = sub.innerSize * engine->maxIterationsPerFeature();
    st.idleIterations = sub.innerSize * engine->idleIterationsPerFeature();
    st.limit = st.idleIterations;
    st.tabu.assign(sub.size, -1);
    for (int pos = 0; pos < sub.borderSize; ++pos)
        st.tabu[pos] = st.maxIterations; // never reached
}

// The subproblem index still holds the last solution tried, not the best one; loadSubproblem
// empties it before the next search. The gain is never negative, because bestCost starts at
// startCost and only falls.
double LabelProblem::endSearch(SubProblem& sub, SearchState& st)
{
    sub.solution = st.best;
    // Resets just the entries beginSearch set, which restores the all -1 state the next search
    // expects.
    for (int f : sub.features)
        subproblemMap[f] = -1;
    return st.startCost - st.bestCost;
}

// Carries out a chain, keeping solution, index and cost in step. Each feature it touches, not just
// the seed, becomes tabu.
void LabelProblem::applySubChain(SubProblem& sub, const Chain& chain, int tabuUntil, SearchState& st)
{
    for (size_t k = 0; k < chain.features.size(); ++k) {
        const int pos = chain.features[k];
        const int old = sub.solution[pos];
        // The old label must leave the index while its number is still known, before the solution
        // is overwritten.
        if (old != -1)
            candidates[old]->removeFromIndex(&subproblemIndex);
        sub.solution[pos] = chain.labels[k];
        if (chain.labels[k] != -1)
            candidates[chain.labels[k]]->insertIntoIndex(&subproblemIndex);
        st.tabu[pos] = tabuUntil;
    }
    // The chain brings its own change in cost, so nothing is summed again.
    st.current += chain.delta;
}

// Takes the inner features in turn as seeds and applies each chain that is allowed, even one that
// raises the cost; this is how the search leaves a local optimum.
double LabelProblem::seedChainsSearch(SubProblem& sub)
{
    SearchState st;
    beginSearch(sub, st);
    const int tenure = engine->tabuTenure();
    for (int i = 0; i < st.limit && sub.innerSize > 0; ++i) {
        // With two border and three inner features the seeds are positions 2, 3, 4, 2 and so on,
        // never a border one.
        const int seed = sub.borderSize + i % sub.innerSize;
        std::unique_ptr<Chain> chain = subEjectionChain(sub, seed);
        // A tabu seed is still accepted when the result would be cheaper than the best so far.
        if (!chain || !(i > st.tabu[seed] || st.current + chain->delta - st.bestCost < 0))
            continue;
        applySubChain(sub, *chain, i + tenure, st);
        st.noteIteration(i, sub.solution);
    }
    return endSearch(sub, st);
}

// Builds a chain from each of the most expensive inner labels and applies the cheapest allowed
// one, then sorts again. Each iteration costs more than in seedChainsSearch but compares several
// moves.
double LabelProblem::bestChainSearch(SubProblem& sub)
{
    SearchState st;
    beginSearch(sub, st);
    const int tenure = engine->tabuTenure();

    struct Entry
    {
        int pos;
        double cost;
    };
    // The label's own cost without conflicts; it only ranks the seeds and is not used for the
    // total.
    auto labelCost = [&](int pos) {
        const int label = sub.solution[pos];
        return label == -1 ? inactiveCost[sub.features[pos]] : candidates[label]->cost;
    };
    auto byCostDescending = [](const Entry& a, const Entry& b) { return a.cost > b.cost; };
    std::vector<Entry> list;
    for (int pos = sub.borderSize; pos < sub.size; ++pos)
        list.push_back({pos, labelCost(pos)});
    std::stable_sort(list.begin(), list.end(), byCostDescending);
    // At least one chain per iteration, so that sub-problems of one or two features are
    // searched too.
    const int length = std::max(
        std::min(sub.innerSize, static_cast<int>(sub.innerSize * engine->candidateListRatio() + 0.5)),
        std::min(1, sub.innerSize));

    for (int i = 0; i < st.limit; ++i) {
        std::unique_ptr<Chain> kept;
        for (int e = 0; e < length; ++e) {
            const int seed = list[e].pos;
            std::unique_ptr<Chain> chain = subEjectionChain(sub, seed);
            if (!chain)
                continue;
            if (st.tabu[seed] >= i && !(st.current + chain->delta - st.bestCost < 0))
                continue;
            // A chain that ties with the kept one within the tolerance replaces it, so among
            // equals the later seed in the list wins.
            if (!kept || chain->delta < kept->delta + kImprovement)
                kept = std::move(chain);
        }
        // An iteration without a move still counts, and tabus run out meanwhile, so a later one
        // may find a chain.
        if (!kept)
            continue;
        applySubChain(sub, *kept, i + tenure, st);
        // A chain can relabel several features, so all entries are refreshed before sorting.
        for (Entry& entry : list)
            entry.cost = labelCost(entry.pos);
        std::stable_sort(list.begin(), list.end(), byCostDescending);
        st.noteIteration(i, sub.solution);
    }
    return endSearch(sub, st);
}

// Changes one feature's label per iteration. The cost and conflict count of each candidate are
// kept in tables and corrected after a move, so a move is priced without searching the index
// again.
double LabelProblem::singleMovesSearch(SubProblem& sub)
{
    SearchState st;
    beginSearch(sub, st);
    // The tables are indexed by candidate number over the whole problem and are only ever
    // enlarged; the loop below renews the entries this sub-problem uses.
    if (static_cast<int>(subCandidateCost.size()) < allCandidates) {
        subCandidateCost.resize(allCandidates, 0);
        subCandidateConflicts.resize(allCandidates, 0);
    }
    double w = 0;
    for (int pos = 0; pos < sub.size; ++pos) {
        const int f = sub.features[pos];
        for (int j = 0; j < featureCount[f]; ++j) {
            const int id = featureStart[f] + j;
            subCandidateCost[id] = featureCost(sub, pos, id, &subCandidateConflicts[id]);
        }
        // Adds up the conflicts of the placed labels. Each conflicting pair is seen from both
        // sides, so three pairs give 6.
        if (sub.solution[pos] != -1)
            w += subCandidateConflicts[sub.solution[pos]];
    }

    struct Entry
    {
        int pos;
        int label;
        double cost;
        int conflicts;
    };
    std::vector<Entry> entries;
    for (int pos = sub.borderSize; pos < sub.size; ++pos) {
        const int label = sub.solution[pos];
        if (label == -1)
            entries.push_back({pos, -1, inactiveCost[sub.features[pos]], 1});
        else
            entries.push_back({pos, label, subCandidateCost[label], subCandidateConflicts[label]});
    }
    // Leads from a position to its place in the sorted entries. Each sort changes those places, so
    // it is rebuilt together with the sort.
    std::vector<int> entryOf(sub.size, -1);
    auto sortEntries = [&]() {
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.cost > b.cost; });
        for (size_t e = 0; e < entries.size(); ++e)
            entryOf[entries[e].pos] = static_cast<int>(e);
    };
    sortEntries();

    const bool noLabelAllowed = !displayAll;
    double ratio = kListRatioStart;
    int listSize = kListSizeBase;
    int tenure = kTenureStart;
    std::vector<LabelPosition*> conflicts;
    // Moves the stored costs of the sub-problem's candidates that conflict with `lp`.
    auto shiftNeighbours = [&](const LabelPosition* lp, double amount, int count) {
        searchConflicts(lp, candidateIndex(), conflicts);
        for (const LabelPosition* c : conflicts) {
            const int pos = subproblemMap[c->featureIndex];
            // The candidate index covers the whole problem, and features outside this sub-problem
            // have no position.
            if (pos == -1)
                continue;
            subCandidateCost[c->id] += amount;
            subCandidateConflicts[c->id] += count;
            // Only inner features have an entry, and an entry shows the cost of the label now in
            // place, not of the other candidates.
            if (pos >= sub.borderSize && sub.solution[pos] == c->id)
                entries[entryOf[pos]].cost += amount;
        }
    };

    for (int i = 0; i < st.limit; ++i) {
        if (st.bestCost < 1e-9)
            break;
        if (ratio > kListRatioStart)
            ratio /= kListRatioShrink;
        if (i % kRetuneEvery == 0) {
            // More conflicts give longer tabus and a longer list. With w = 6 and the starting
            // ratio the tenure is 9 + 3 = 12, and the list takes 4 + 18 = 22 entries, or all inner
            // features if there are fewer.
            tenure = 9 - static_cast<int>(std::trunc(-0.5 * w));
            listSize = std::min(sub.innerSize, static_cast<int>(w * ratio) + kListSizeBase);
        }

        int moveEntry = -1, moveLabel = -1;
        double moveDelta = 0;
        const int scanned = std::min(listSize, static_cast<int>(entries.size()));
        for (int e = 0; e < scanned; ++e) {
            const int pos = entries[e].pos;
            const int f = sub.features[pos];
            const int K = sub.solution[pos];
            // What taking the current label away saves: its own stored cost plus the share its
            // neighbours carry because of it. With cost 0.1, inactive cost 1 and two neighbours of
            // cost 0.2 and inactive cost 1, that is 2.5 + 2.2 = 4.7.
            const double leave = K == -1
                ? -inactiveCost[f]
                : -subCandidateCost[K] - (inactiveCost[f] + candidates[K]->cost) * subCandidateConflicts[K];
            auto consider = [&](int L, double delta) {
                const bool allowed = i >= st.tabu[pos] || st.current + delta < st.bestCost;
                // The best allowed move is taken even if it raises the cost; on a tie the first
                // one found stays.
                if (allowed && (moveEntry == -1 || delta < moveDelta)) {
                    moveEntry = e;
                    moveLabel = L;
                    moveDelta = delta;
                }
            };
            // Leaving a feature without a label is a move only when not all labels have to be
            // shown.
            if (noLabelAllowed && K != -1)
                consider(-1, leave + inactiveCost[f]);
            for (int j = 0; j < featureCount[f]; ++j) {
                const int L = featureStart[f] + j;
                if (L == K)
                    continue;
                // The mirror image of leave: the new label's stored cost plus what its neighbours
                // will carry because of it.
                consider(L, leave + subCandidateCost[L]
                                + (inactiveCost[f] + candidates[L]->cost) * subCandidateConflicts[L]);
            }
        }

        if (moveEntry == -1) {
            // Everything in reach was tabu or had no other candidate. A wider list may bring in
            // free features; with w = 6 the ratio rises from 0.73 to 10.95 and the list to 83, cut
            // to the inner features.
            if (listSize < sub.innerSize) {
                ratio *= kListRatioGrow;
                listSize = std::min(sub.innerSize, static_cast<int>(w * ratio) + kListSizeBase);
            }
            continue;
        }

        const int pos = entries[moveEntry].pos;
        const int f = sub.features[pos];
        const int K = sub.solution[pos];
        const int L = moveLabel;
        st.tabu[pos] = i + tenure;
        sub.solution[pos] = L;
        Entry& entry = entries[moveEntry];
        entry.label = L;
        entry.cost = L == -1 ? inactiveCost[f] : subCandidateCost[L];
        entry.conflicts = L == -1 ? 1 : subCandidateConflicts[L];
        if (K != -1) {
            candidates[K]->removeFromIndex(&subproblemIndex);
            // Takes back from each conflicting candidate exactly what this label had added to it;
            // the call for the new label does the opposite.
            shiftNeighbours(candidates[K].get(), -(inactiveCost[f] + candidates[K]->cost), -1);
        }
        if (L != -1) {
            shiftNeighbours(candidates[L].get(), inactiveCost[f] + candidates[L]->cost, 1);
            candidates[L]->insertIntoIndex(&subproblemIndex);
        }
        // Must follow both shifts, as they find entries through entryOf, and it ends the use of
        // the reference entry, which then names another feature.
        sortEntries();
        st.current += moveDelta;
        st.noteIteration(i, sub.solution);
    }
    return endSearch(sub, st);
}

// Builds one sub-problem per feature, takes a greedy solution and improves it piece by piece until
// no sub-problem yields a gain.
void LabelProblem::subproblemSearch()
{
    if (nbFeatures == 0)
        return;
    subproblemIndex.removeAll();
    subproblemMap.assign(nbFeatures, -1);

    std::vector<char> marks(nbFeatures, 0);
    std::vector<std::unique_ptr<SubProblem>> subs;
    subs.reserve(nbFeatures);
    for (int f = 0; f < nbFeatures; ++f)
        subs.push_back(makeSubproblem(engine->subproblemSize(), f, marks));
    // Sub-problems with few border features come first, as fewer fixed labels hold them back.
    std::stable_sort(subs.begin(), subs.end(),
                     [](const std::unique_ptr<SubProblem>& a, const std::unique_ptr<SubProblem>& b) {
                         return a->borderSize < b->borderSize;
                     });
    // After an improvement the sub-problems grown from the features it touched are looked at
    // again.
    std::vector<int> positionOfSeed(nbFeatures, 0);
    // Sorting has separated the order of the sub-problems from the feature numbers, so each seed
    // needs its place looked up.
    for (size_t p = 0; p < subs.size(); ++p)
        positionOfSeed[subs[p]->seed] = static_cast<int>(p);
    std::vector<char> done(subs.size(), 0);

    greedyStart();
    solutionCost();

    const int n = static_cast<int>(subs.size());
    const int method = engine->searchMethod();
    int c = 0;
    for (;;) {
        // Goes round to the next open sub-problem. Coming back to c when c is done as well means
        // that all are done.
        int p = (c + 1) % n;
        while (done[p] && p != c)
            p = (p + 1) % n;
        if (p == c && done[c])
            break;

        SubProblem& sub = *subs[p];
        loadSubproblem(sub);
        const double gain = method == SubproblemSeedChains ? seedChainsSearch(sub)
            : method == SubproblemSingleMoves                ? singleMovesSearch(sub)
                                                             : bestChainSearch(sub);
        if (gain > kImprovement) {
            // A better inner solution changes what the border features' own sub-problems see, so
            // those are opened again.
            for (int pos = 0; pos < sub.borderSize; ++pos)
                done[positionOfSeed[sub.features[pos]]] = 0;
            for (int pos = sub.borderSize; pos < sub.size; ++pos) {
                const int f = sub.features[pos];
                const int old = solution[f];
                const int label = sub.solution[pos];
                if (old != label) {
                    // The placed index must follow the solution, and the old label can only be
                    // removed before its number is overwritten.
                    if (old != -1)
                        candidates[old]->removeFromIndex(&placedIndex);
                    if (label != -1)
                        candidates[label]->insertIntoIndex(&placedIndex);
                    solution[f] = label;
                }
                // The inner features include the seed, so this sub-problem is searched again as
                // well.
                done[positionOfSeed[f]] = 0;
            }
        } else {
            done[p] = 1;
        }
        c = p;
    }
    subproblemIndex.removeAll();
    solutionCost();
}

} // namespace lbl
