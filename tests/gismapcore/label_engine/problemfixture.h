/*
 * Builds a LabelProblem from a plain list of rectangles, without layers or map geometry, and gives
 * helpers to place labels in it and check the outcome. makeProblem lays the candidates out and
 * counts their conflicts. place then records a choice in both the solution and the index of placed
 * labels, and placedLabelsConflict compares the chosen labels pair by pair.
 */
#pragma once
// Conflict problems built by hand for the solver tests: axis-parallel candidates unless
// turned by alpha, inactive cost 1, features numbered in order.

#include "lbl/labelengine.h"
#include "labelproblem.h"

#include <memory>
#include <random>
#include <vector>

namespace lbltest {

struct Cand
{
    int feature;
    double x, y, w, h, cost;
    double alpha = 0;
};

inline std::unique_ptr<lbl::LabelProblem> makeProblem(lbl::LabelEngine& engine, int features,
                                                      const std::vector<Cand>& cands)
{
    using namespace lbl;
    const double box[4] = {-1e6, -1e6, 1e6, 1e6};
    auto p = std::make_unique<LabelProblem>(&engine, box, 1000);
    p->nbFeatures = features;
    p->featureStart.assign(features, 0);
    p->featureCount.assign(features, 0);
    p->inactiveCost.assign(features, 1.0);
    int id = 0;
    // The outer loop over features keeps each feature's candidates contiguous whatever the order
    // of cands, and makes a candidate's id equal to its index in candidates.
    for (int f = 0; f < features; ++f) {
        p->featureStart[f] = id;
        for (const Cand& c : cands) {
            if (c.feature != f)
                continue;
            auto lp = std::make_unique<LabelPosition>(id++, c.x, c.y, c.w, c.h, c.alpha, c.cost, nullptr);
            lp->featureIndex = f;
            p->candidates.push_back(std::move(lp));
            ++p->featureCount[f];
        }
    }
    p->allCandidates = p->nbCandidates = id;
    // Filled completely before the counting below, so that a conflict is counted on both of its
    // sides.
    RTree<LabelPosition*> all;
    for (auto& lp : p->candidates)
        lp->insertIntoIndex(&all);
    for (auto& lp : p->candidates) {
        double mn[2], mx[2];
        lp->boundingBox(mn, mx);
        LabelPosition* self = lp.get();
        all.search(mn, mx, [&](LabelPosition* o) {
            if (o != self && self->conflictsWith(*o))
                ++self->nbOverlap;
            return true;
        });
    }
    return p;
}

// Four candidates 12 x 4 around each of `features` random points in a 200 x 200 square.
inline std::vector<Cand> randomCandidates(std::mt19937& rng, int features)
{
    std::uniform_real_distribution<double> pos(0, 200);
    std::vector<Cand> cands;
    for (int f = 0; f < features; ++f) {
        const double x = pos(rng), y = pos(rng);
        for (int k = 0; k < 4; ++k)
            cands.push_back({f, x + (k % 2) * 12 - 12, y + (k / 2) * 4 - 4, 12, 4, 0.0001 + k * 0.0005});
    }
    return cands;
}

// label is an index into candidates, not a position within the feature; -1 means unlabelled. An
// earlier label of the feature stays in placedIndex, so place each feature once.
inline void place(lbl::LabelProblem& p, int feature, int label)
{
    p.solution[feature] = label;
    if (label != -1)
        p.candidates[label]->insertIntoIndex(&p.placedIndex);
}

inline bool placedLabelsConflict(const lbl::LabelProblem& p)
{
    for (int a = 0; a < p.nbFeatures; ++a)
        for (int b = a + 1; b < p.nbFeatures; ++b)
            if (p.solution[a] != -1 && p.solution[b] != -1
                && p.candidates[p.solution[a]]->conflictsWith(*p.candidates[p.solution[b]]))
                return true;
    return false;
}

} // namespace lbltest
