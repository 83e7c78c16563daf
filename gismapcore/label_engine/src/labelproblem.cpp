/*
 * Chooses at most one candidate label per feature so that the summed cost of placed labels and of
 * features left without one becomes low. pruneCandidates shortens the candidate lists, greedyStart
 * makes a first choice, and ejectionChainSearch, which runs greedyStart itself, improves it by
 * chains of moves. They share solution, which holds a candidate id or -1 per feature, and
 * placedIndex, which must hold exactly the labels named there. A candidate's id is also its index
 * in candidates, and a feature's live candidates are the featureCount entries from featureStart
 * on.
 */
#include "labelproblem.h"
#include "lbl/diagnostics.h"

#include "candidategrid.h"

#include "lbl/feature.h"
#include "lbl/labelengine.h"
#include "labelpriorityqueue.h"
#include "lbl/layer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iostream>

namespace lbl {

LabelProblem::LabelProblem(LabelEngine* engine_, const double box[4], double scale_)
    : scale(scale_)
    , engine(engine_)
{
    for (int i = 0; i < 4; ++i)
        bbox[i] = box[i];
}

void LabelProblem::prefetchCandidates(int f) const
{
    // The objects lie apart in memory: asked for together, their fetches overlap instead of
    // coming one after the other as the search reaches each.
#if defined(__GNUC__)
    for (int j = 0; j < featureCount[f]; ++j) {
        // Two hints per object, because its corner arrays run past the first 64 bytes. They change
        // timing only, not results.
        const char* p = reinterpret_cast<const char*>(candidates[featureStart[f] + j].get());
        __builtin_prefetch(p);
        __builtin_prefetch(p + 64);
    }
#else
    (void)f;
#endif
}

LabelProblem::~LabelProblem()
{
    // The cell storage goes back to the engine for a later takeCells, so the engine must outlive
    // this problem.
    if (m_candidateCells && engine)
        engine->keepCells(std::move(m_candidateCells));
}

const CandidateCells& LabelProblem::candidateIndex() const
{
    // Built on first use from the candidate lists as they stand then. Whoever shortens a list
    // afterwards must also take the dropped candidates out of the cells, as pruneCandidates does.
    if (!m_candidateCells) {
        m_candidateCells = engine->takeCells();
        m_candidateCells->assign(candidates, featureStart, featureCount);
    }
    return *m_candidateCells;
}

// Cuts each feature's list behind its first candidate that overlaps nothing: with 5 candidates and
// the third one free, featureCount becomes 3. This loses nothing only if a feature's candidates
// stand in order of rising cost. A cut lowers the overlap counts of other features and may free
// their candidates in turn, so the passes repeat until one drops nothing.
void LabelProblem::pruneCandidates()
{
    std::vector<char> marked(allCandidates, 0);
    std::vector<LabelPosition*> conflicts;
    bool changed = true;
    while (changed) {
        changed = false;
        for (int f = 0; f < nbFeatures; ++f) {
            const int start = featureStart[f];
            int found = -1;
            for (int j = 0; j < featureCount[f]; ++j) {
                const LabelPosition* lp = candidates[start + j].get();
                if (!marked[lp->id] && lp->nbOverlap == 0) {
                    found = j;
                    break;
                }
            }
            if (found == -1)
                continue;
            marked[candidates[start + found]->id] = 1;
            for (int j = found + 1; j < featureCount[f]; ++j) {
                LabelPosition* later = candidates[start + j].get();
                marked[later->id] = 1;
                searchConflicts(later, candidateIndex(), conflicts);
                for (LabelPosition* c : conflicts) {
                    // Both sides of the pair lose one. Since the dropped candidate then leaves the
                    // cells, a conflicting one dropped later no longer finds it and the pair is
                    // not subtracted twice.
                    --c->nbOverlap;
                    --later->nbOverlap;
                }
                m_candidateCells->remove(later);
                --nbCandidates;
                changed = true;
            }
            featureCount[f] = found + 1;
        }
    }
}

// Repeatedly places the queued candidate with the fewest conflicts, then drops its feature's other
// candidates and all that conflict with it. A feature whose candidates are all dropped this way
// stays at -1. The queue's capacity is nbCandidates, so that count must equal the sum of
// featureCount, or insert throws.
void LabelProblem::greedyStart()
{
    solution.assign(nbFeatures, -1);
    totalCost = nbFeatures;
    // Fewest overlaps first, from the smallest-first queue.
    LabelPriorityQueue queue(nbCandidates, allCandidates, true);
    std::vector<char> inPlay(allCandidates, 0);
    for (int f = 0; f < nbFeatures; ++f)
        for (int j = 0; j < featureCount[f]; ++j) {
            const LabelPosition* lp = candidates[featureStart[f] + j].get();
            inPlay[lp->id] = 1;
            queue.insert(lp->id, lp->nbOverlap);
        }
    // The queue takes equal keys by candidate number, so what a choice does to the queue
    // depends only on which candidates it drops, not on the order it drops them in: each
    // queued candidate's key goes down once by the number of dropped candidates it
    // conflicts with. Those come from the grid, which holds exactly the queued candidates.
    if (!conflictGrid)
        conflictGrid = engine->makeGrid(candidates);
    CandidateGrid& queued = *conflictGrid;
    queued.reset([&](int id) { return inPlay[id] != 0; });
    std::vector<int> dropped;
    while (queue.size() > 0) {
        LabelPosition* chosen = candidates[queue.pop()].get();
        queued.switchOff(chosen->id);
        const int f = chosen->featureIndex;
        solution[f] = chosen->id;
        // The feature's other candidates, and every queued candidate in conflict with the
        // chosen one (never one of the feature's own).
        dropped.clear();
        for (int j = 0; j < featureCount[f]; ++j) {
            const int id = candidates[featureStart[f] + j]->id;
            if (queue.contains(id))
                dropped.push_back(id);
        }
        queued.forEachConflict(chosen->id, [&](int other) { dropped.push_back(other); });
        // Everything dropped is switched off before any tally, so the tallies reach only
        // candidates still queued. One with key 5 that conflicts with three dropped candidates
        // goes to 2 in a single step. The chosen label needs no tally, as all that conflicted with
        // it is gone.
        for (int id : dropped) {
            queue.remove(id);
            queued.switchOff(id);
        }
        // Out of the arrays before the tallies: the dropped candidates lie around the chosen
        // one, where their own searches look, and those of the next choices.
        queued.compact();
        for (int id : dropped)
            queued.tallyConflicts(id);
        queued.takeTallies([&](int id, int by) { queue.lowerKey(id, by); });
        chosen->insertIntoIndex(&placedIndex);
    }
    // The reference queued points into the grid handed over here, so it must not be used below.
    engine->keepGrid(std::move(conflictGrid));

    std::vector<LabelPosition*> placedConflicts;
    // Features left out still get a label, the one with the fewest conflicts among those already
    // placed; on a tie the earlier candidate wins. Each goes into the index at once, so later
    // features take it into account.
    if (displayAll) {
        for (int f = 0; f < nbFeatures; ++f) {
            if (solution[f] != -1 || featureCount[f] == 0)
                continue;
            int best = -1;
            size_t fewest = 0;
            for (int j = 0; j < featureCount[f]; ++j) {
                LabelPosition* lp = candidates[featureStart[f] + j].get();
                searchConflicts(lp, placedIndex, placedConflicts);
                if (best == -1 || placedConflicts.size() < fewest) {
                    best = lp->id;
                    fewest = placedConflicts.size();
                }
            }
            solution[f] = best;
            candidates[best]->insertIntoIndex(&placedIndex);
        }
    }
}

const Chain* LabelProblem::ejectionChain(int seed)
{
    // Over the whole problem slots and features are the same numbers, so no maps are passed, and
    // no slot is fixed.
    return chainFrom(seed, solution, placedIndex, nullptr, nullptr, 0, true);
}

// Looks for the best chain of moves from the seed: a slot takes a label that displaces one other,
// whose slot moves next, and so on. Slots number the entries of working; slotOf and featureOf
// translate when these differ from features, and a negative slot or one below fixedSlots may not
// be displaced. The chain returned names slots and lives in the shared scratch, so the next call
// overwrites it. Null means no move was found. The caller applies the chain; working is not
// changed here.
const Chain* LabelProblem::chainFrom(int seed, const std::vector<int>& working, RTree<LabelPosition*>& index,
                                     const std::vector<int>* slotOf, const std::vector<int>* featureOf,
                                     int fixedSlots, bool reportDepth)
{
    // Each next seed is a slot that has not moved, so `working` holds its label as it is;
    // the few moved slots are looked up in the chain itself.
    ChainScratch& scratch = m_chainScratch;
    std::vector<int>& moveSlots = scratch.moveSlots;
    std::vector<int>& moveOld = scratch.moveOld;
    std::vector<int>& moveNew = scratch.moveNew;
    std::vector<LabelPosition*>& conflicts = scratch.conflicts;
    std::vector<int>& collected = scratch.collected;
    Chain& best = scratch.best;
    moveSlots.clear();
    moveOld.clear();
    moveNew.clear();
    bool found = false;
    double bestDelta = DBL_MAX;
    double delta = 0;
    auto featureAt = [&](int slot) { return featureOf ? (*featureOf)[slot] : slot; };

    // The moves so far, then the slot's own move.
    auto record = [&](double value, int slot, int label) {
        best.delta = value;
        best.features.assign(moveSlots.begin(), moveSlots.end());
        best.labels.assign(moveNew.begin(), moveNew.end());
        best.features.push_back(slot);
        best.labels.push_back(label);
        bestDelta = value;
        found = true;
    };

    int s = seed;
    for (;;) {
        const int fs = featureAt(s);
        const int current = working[s];
        // delta is the cost change of the moves so far, with the current slot's old cost taken
        // off. Say the seed is unlabelled at inactive cost 10 and takes a label of cost 2,
        // displacing one of cost 1 whose feature has a free alternative of cost 3: -10 + 2 - 1 + 3
        // = -6, from 11 down to 5.
        delta -= current == -1 ? inactiveCost[fs] : candidates[current]->cost;

        int nextSeed = -1;
        int nextLabel = -1;
        double smallest = DBL_MAX;
        // One way to end the chain here is to leave this slot without a label.
        if (current != -1) {
            const double value = delta + inactiveCost[fs];
            if (!found || value < bestDelta)
                record(value, s, -1);
        }
        for (int j = 0; j < featureCount[fs]; ++j) {
            LabelPosition* L = candidates[featureStart[fs] + j].get();
            if (L->id == current)
                continue;
            // The slot's own current label is still in the index, but candidates of one feature
            // never conflict, so it does not block L.
            searchConflicts(L, index, conflicts);
            collected.clear();
            double running = delta;
            bool rejected = false;
            for (LabelPosition* P : conflicts) {
                const int f2 = P->featureIndex;
                const int slot2 = slotOf ? (*slotOf)[f2] : f2;
                // A label that already moved in this chain, or one that must stay, blocks L.
                if (slot2 < 0 || slot2 < fixedSlots
                    || std::find(moveSlots.begin(), moveSlots.end(), slot2) != moveSlots.end()) {
                    rejected = true;
                    break;
                }
                bool seen = false;
                for (int c : collected)
                    seen = seen || c == slot2;
                if (!seen) {
                    collected.push_back(slot2);
                    running += inactiveCost[f2] + P->cost;
                }
            }
            if (rejected)
                continue;
            if (collected.empty()) {
                const double value = delta + L->cost;
                if (!found || value < bestDelta)
                    record(value, s, L->id);
            } else if (collected.size() == 1) {
                // A single displaced label lets the chain go on. Only the cheapest such
                // continuation is followed, ranked by the displaced label's cost plus its
                // feature's inactive cost.
                if (running < smallest) {
                    smallest = running;
                    nextLabel = L->id;
                    nextSeed = collected[0];
                }
            } else {
                // With several labels displaced the chain ends: L goes in, and each displaced slot
                // is set to -1 and charged its inactive cost.
                double value = delta + L->cost;
                for (int slot2 : collected)
                    value += inactiveCost[featureAt(slot2)];
                if (value < bestDelta) {
                    record(value, s, L->id);
                    for (int slot2 : collected) {
                        best.features.push_back(slot2);
                        best.labels.push_back(-1);
                    }
                }
            }
        }

        if (nextSeed == -1)
            break;
        // The test comes before the move is added, so a limit of 3 lets four moves into the chain
        // before it stops. The best chain recorded so far still counts.
        if (static_cast<int>(moveSlots.size()) > engine->maxChainDepth()) {
            if (reportDepth)
                diagnosticOut() << "Max degree reached !! (" << engine->maxChainDepth() << ")" << std::endl;
            break;
        }
        moveSlots.push_back(s);
        moveOld.push_back(current);
        moveNew.push_back(nextLabel);
        // The move is made in the index at once, so that the searches for the next slot see it.
        if (current != -1)
            candidates[current]->removeFromIndex(&index);
        candidates[nextLabel]->insertIntoIndex(&index);
        delta += candidates[nextLabel]->cost;
        s = nextSeed;
    }

    // Undo the trial moves, so that the index again holds the labels of working, whether or not a
    // chain was found.
    for (size_t k = moveSlots.size(); k-- > 0;) {
        candidates[moveNew[k]]->removeFromIndex(&index);
        if (moveOld[k] != -1)
            candidates[moveOld[k]]->insertIntoIndex(&index);
    }
    return found ? &best : nullptr;
}

// Walks round the features, trying a chain from each unmarked one. A mark means that the last
// chain tried from the feature brought no gain; it is cleared when the feature moves or when a
// label it conflicted with is freed. The search ends when no feature other than c is unmarked.
void LabelProblem::ejectionChainSearch()
{
    if (nbFeatures == 0)
        return;
    // Unmarked features as bits, so the walk to the next one skips 64 marked ones at a time.
    std::vector<uint64_t> unmarked((nbFeatures + 63) / 64, ~uint64_t(0));
    const auto setMark = [&](int f, bool on) {
        if (on)
            unmarked[f / 64] &= ~(uint64_t(1) << (f % 64));
        else
            unmarked[f / 64] |= uint64_t(1) << (f % 64);
    };
    // The first unmarked feature in [from, to), or -1.
    const auto firstUnmarked = [&](int from, int to) {
        // From 70, word 1 is shifted by 6; if its lowest set bit is then bit 3, the answer is 73,
        // and if no bit is set the walk goes on at 128. Bits beyond nbFeatures in the last word
        // stay set, hence the check against to.
        for (int f = from; f < to;) {
            const uint64_t bits = unmarked[f / 64] >> (f % 64);
            if (bits) {
                const int found = f + __builtin_ctzll(bits);
                return found < to ? found : -1;
            }
            f = (f / 64 + 1) * 64;
        }
        return -1;
    };
    greedyStart();
    solutionCost();

    std::vector<LabelPosition*> conflicts;
    int c = 0;
    for (;;) {
        // From p on, cyclically, to the first unmarked feature; the walk ends at c.
        const int p = (c + 1) % nbFeatures;
        // With a single feature there is nowhere to walk, and the greedy choice stands.
        if (p == c)
            break;
        int i = p < c ? firstUnmarked(p, c) : firstUnmarked(p, nbFeatures);
        if (i == -1 && p > c)
            i = firstUnmarked(0, c);
        if (i == -1)
            break;

        // The next feature is most often the one after this, whose candidates the chain
        // from this one leaves time to fetch.
        if (i + 1 < nbFeatures)
            prefetchCandidates(i + 1);
        const Chain* chain = ejectionChain(i);
        // Gains within rounding are refused; otherwise two equally good solutions could replace
        // each other without end.
        if (chain && chain->delta < -1e-9) {
            for (size_t k = 0; k < chain->features.size(); ++k) {
                const int f = chain->features[k];
                const int old = solution[f];
                if (old != -1) {
                    LabelPosition* removed = candidates[old].get();
                    removed->removeFromIndex(&placedIndex);
                    // Features that conflicted with the label just freed may do better now.
                    searchConflicts(removed, candidateIndex(), conflicts);
                    for (LabelPosition* lp : conflicts)
                        setMark(lp->featureIndex, false);
                }
                solution[f] = chain->labels[k];
                if (chain->labels[k] != -1)
                    candidates[chain->labels[k]]->insertIntoIndex(&placedIndex);
                setMark(f, false);
            }
            totalCost += chain->delta;
        } else {
            setMark(i, true);
        }
        c = p;
    }
    // Summed afresh, in place of the greedy start's provisional value and the deltas added since.
    solutionCost();
}

// A placed label costs its own cost plus, for each placed label it conflicts with, that label's
// cost and its feature's inactive cost. Each conflict thus counts from both sides: two overlapping
// labels of cost 2 and 3 with inactive costs of 10 give 15 each, 30 in all instead of 5.
double LabelProblem::featureCost(int f) const
{
    const int label = solution[f];
    if (label == -1)
        return inactiveCost[f];
    const LabelPosition* lp = candidates[label].get();
    double cost = lp->cost;
    double mn[2], mx[2];
    lp->boundingBox(mn, mx);
    placedIndex.search(mn, mx, [&](LabelPosition* other) {
        if (other != lp && lp->conflictsWith(*other))
            cost += inactiveCost[other->featureIndex] + other->cost;
        return true;
    });
    return cost;
}

void LabelProblem::solutionCost()
{
    double total = 0;
    for (int f = 0; f < nbFeatures; ++f)
        total += featureCost(f);
    totalCost = total;
}

std::vector<std::unique_ptr<PlacedLabel>> LabelProblem::solutionLabels(bool all) const
{
    std::vector<std::unique_ptr<PlacedLabel>> labels;
    for (int f = 0; f < nbFeatures; ++f) {
        // Before a solution exists the vector is shorter than nbFeatures, and the features count
        // as unlabelled. With all set, such a feature shows its first candidate, whatever that
        // overlaps.
        const int label = f < static_cast<int>(solution.size()) ? solution[f] : -1;
        if (label != -1)
            labels.push_back(candidates[label]->toPlacedLabel());
        else if (all && featureCount[f] > 0)
            labels.push_back(candidates[featureStart[f]]->toPlacedLabel());
    }
    return labels;
}

LabelStats LabelProblem::layerStats() const
{
    LabelStats stats;
    stats.nbFeatures = nbFeatures;
    stats.nbLayers = static_cast<int>(labelledLayers.size());
    stats.layerNames = labelledLayers;
    stats.layerFeatures.assign(labelledLayers.size(), 0);
    stats.layerLabelled.assign(labelledLayers.size(), 0);
    for (int f = 0; f < nbFeatures; ++f) {
        if (featureCount[f] == 0 && featureStart[f] >= allCandidates)
            continue;
        const Feature* feature = candidates[featureStart[f]]->feature;
        const std::string& name = feature->layer->name();
        size_t k = 0;
        while (k < labelledLayers.size() && labelledLayers[k] != name)
            ++k;
        // A feature of an unlisted layer is reported and left out of the per-layer counts and of
        // nbLabelled, though nbFeatures still includes it.
        if (k == labelledLayers.size()) {
            diagnosticErr() << "Error unknown layers while computing stats: " << name << std::endl;
            continue;
        }
        ++stats.layerFeatures[k];
        const bool placed = f < static_cast<int>(solution.size()) && solution[f] != -1;
        if (placed) {
            ++stats.layerLabelled[k];
            ++stats.nbLabelled;
        }
    }
    return stats;
}

} // namespace lbl
