/*
 * Checks how the label engine cuts a sub-problem around a seed feature and improves it without
 * touching its border. A test fills the solution, sets subproblemMap to -1, calls makeSubproblem
 * and loadSubproblem, and then runs one of the three searches on the result. A sub-problem lists
 * its border features first and its inner ones after them, and its solution uses the same
 * positions. The searches return the cost they saved, which the tests compare with hand-worked
 * numbers or with the cost of the whole solution.
 */
#include "lbl/labelengine.h"
#include "kvtestmain.h"
#include "labelproblem.h"
#include "lbltesthelpers.h"
#include "problemfixture.h"

#include <QtTest>

#include <random>

using namespace lbl;
using lbltest::Cand;
using lbltest::makeProblem;
using lbltest::place;
using lbltest::placedLabelsConflict;

namespace {

// Any value other than the two named ones runs the seed chains, which the data tables reach with
// 3. The choices are left in sub, and the return value is the gain.
double runSearch(LabelProblem& p, SubProblem& sub, int method)
{
    switch (method) {
    case SubproblemBestChain:
        return p.bestChainSearch(sub);
    case SubproblemSingleMoves:
        return p.singleMovesSearch(sub);
    default:
        return p.seedChainsSearch(sub);
    }
}

// Copies the inner features' choices of a searched sub-problem into the whole solution.
void applyInner(LabelProblem& p, const SubProblem& sub)
{
    // Positions below borderSize hold border features, whose labels belong to the surroundings, so
    // the loop starts after them.
    for (int pos = sub.borderSize; pos < sub.size; ++pos) {
        const int f = sub.features[pos];
        // The old label has to leave the index before the next assignment, because solution[f] is
        // the only record of which candidate was placed. A value of -1 means unlabelled and has
        // nothing in the index.
        if (p.solution[f] != -1)
            p.candidates[p.solution[f]]->removeFromIndex(&p.placedIndex);
        p.solution[f] = sub.solution[pos];
        if (p.solution[f] != -1)
            p.candidates[p.solution[f]]->insertIntoIndex(&p.placedIndex);
    }
}

} // namespace

class TestSubproblem : public QObject
{
    Q_OBJECT

private slots:
    void featureWithoutConflictsIsAloneInItsSubproblem()
    {
        LabelEngine engine;
        // Feature 0 stands apart; 1 and 2 overlap.
        auto p = makeProblem(engine, 3, {{0, -100, 0, 10, 2, 0.0001}, {1, 0, 0, 10, 2, 0.0001}, {2, 5, 0, 10, 2, 0.0001}});
        std::vector<char> marks(3, 0);
        // The limit of 25 is far above what is needed here, so the size is decided by the
        // conflicts alone and no border arises.
        auto sub = p->makeSubproblem(25, 0, marks);
        QCOMPARE(sub->innerSize, 1);
        QCOMPARE(sub->borderSize, 0);
        QCOMPARE(sub->features, std::vector<int>{0});
        auto pair = p->makeSubproblem(25, 2, marks);
        QCOMPARE(pair->innerSize, 2);
        // The seed comes first and the neighbour reached from it second, so the order is 2, 1 and
        // not sorted.
        QCOMPARE(pair->features, (std::vector<int>{2, 1}));
        QCOMPARE(marks, std::vector<char>(3, 0)); // left cleared for the next one
    }

    void clusterLargerThanSubproblemSizeKeepsTheRestAsBorder()
    {
        LabelEngine engine;
        std::vector<Cand> cands;
        // The last label is shifted by 39 * 0.1 = 3.9, less than the width of 10, so even the
        // first and the last overlap.
        for (int f = 0; f < 40; ++f)
            cands.push_back({f, f * 0.1, 0, 10, 2, 0.0001}); // every pair overlaps
        cands.push_back({40, 500, 0, 10, 2, 0.0001});          // out of reach
        auto p = makeProblem(engine, 41, cands);
        std::vector<char> marks(41, 0);
        auto sub = p->makeSubproblem(25, 7, marks);
        // Of the 40 overlapping features 25 fit inside and the other 15 become border; feature 40
        // conflicts with none and is in neither part.
        QCOMPARE(sub->innerSize, 25);
        QCOMPARE(sub->borderSize, 15);
        QCOMPARE(sub->size, 40);
        QCOMPARE(sub->features[sub->borderSize], 7); // the seed is the first inner feature
        std::vector<int> sorted = sub->features;
        std::sort(sorted.begin(), sorted.end());
        // With the size already known to be 40, matching 0 to 39 in order also rules out
        // duplicates.
        for (int f = 0; f < 40; ++f)
            QCOMPARE(sorted[f], f);
    }

    // Feature 0 is unlabelled; its only place overlaps feature 1's label, which could move to
    // a free place. With feature 1 on the border that chain is not allowed.
    void borderLabelsNeverChange_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("improves");
        // Size 1 leaves room for the seed only and puts feature 1 on the border; size 2 takes both
        // inside.
        for (int m : {1, 2, 3}) {
            QTest::newRow(qPrintable(QStringLiteral("method %1, neighbour on the border").arg(m))) << m << 1 << false;
            QTest::newRow(qPrintable(QStringLiteral("method %1, neighbour inside").arg(m))) << m << 2 << true;
        }
    }
    void borderLabelsNeverChange()
    {
        QFETCH(int, method);
        QFETCH(int, size);
        QFETCH(bool, improves);
        LabelEngine engine;
        engine.setSearchMethod(method);
        // Candidate 0 is the only place of feature 0. Candidates 1 and 2 belong to feature 1: the
        // first blocks candidate 0, the second is free but costs 0.0009 instead of 0.0001.
        auto p = makeProblem(engine, 2, {{0, 0, 0, 10, 2, 0.0001}, {1, 5, 0, 10, 2, 0.0001}, {1, 30, 0, 10, 2, 0.0009}});
        p->solution.assign(2, -1);
        place(*p, 1, 1);
        p->subproblemMap.assign(2, -1);
        std::vector<char> marks(2, 0);
        auto sub = p->makeSubproblem(size, 0, marks);
        QCOMPARE(sub->borderSize, 2 - size);
        p->loadSubproblem(*sub);
        const double gain = runSearch(*p, *sub, method);
        if (improves) {
            // Before the search the cost is 1 for the missing label plus 0.0001, afterwards 0.0001
            // + 0.0009, so the gain is 1.0001 - 0.0010 = 0.9991.
            QVERIFY(std::fabs(gain - (1 - 0.0001 - 0.0009 + 0.0001)) < 1e-12);
            QCOMPARE(sub->features, (std::vector<int>{0, 1}));
            QCOMPARE(sub->solution, (std::vector<int>{0, 2})); // both moved
        } else {
            QVERIFY(std::fabs(gain) < 1e-12);
            // Feature 1 is at position 0 because the border comes first, and it must still hold
            // candidate 1.
            QCOMPARE(sub->features[0], 1);
            QCOMPARE(sub->solution[0], 1);
        }
        // The map is shared by successive sub-problems, so a search has to leave it at -1 for the
        // next one.
        QCOMPARE(p->subproblemMap, std::vector<int>(2, -1));
    }

    // Every sub-problem of random scenes: the border keeps its labels and the reported gain
    // is what the whole solution gains by taking the inner features' choices.
    void searchGainMatchesTheWholeSolution_data()
    {
        QTest::addColumn<int>("method");
        QTest::newRow("best chain") << 1;
        QTest::newRow("single moves") << 2;
        QTest::newRow("seed chains") << 3;
    }
    void searchGainMatchesTheWholeSolution()
    {
        QFETCH(int, method);
        LabelEngine engine;
        engine.setSearchMethod(method);
        // The seed is fixed for each method, 78 to 80, so a failure can be repeated. The generator
        // runs on between rounds, which gives each round another scene.
        std::mt19937 rng(77 + method);
        for (int round = 0; round < 4; ++round) {
            const int features = 70;
            auto p = makeProblem(engine, features, lbltest::randomCandidates(rng, features));
            p->pruneCandidates();
            p->greedyStart();
            p->subproblemMap.assign(features, -1);
            std::vector<char> marks(features, 0);
            for (int seed = 0; seed < features; ++seed) {
                // With at most 6 inner features, larger clusters are cut and get a border.
                auto sub = p->makeSubproblem(6, seed, marks);
                p->loadSubproblem(*sub);
                // A copy is needed because the search rewrites sub->solution in place.
                std::vector<int> border(sub->solution.begin(), sub->solution.begin() + sub->borderSize);
                // totalCost is a stored value, so it is recomputed before each reading.
                p->solutionCost();
                const double before = p->totalCost;
                const double gain = runSearch(*p, *sub, method);
                QVERIFY(gain >= -1e-9);
                QCOMPARE(std::vector<int>(sub->solution.begin(), sub->solution.begin() + sub->borderSize), border);
                for (int pos = 0; pos < sub->size; ++pos) {
                    const int s = sub->solution[pos];
                    // A choice must be a candidate of the feature at the same position; a mix-up
                    // here would give one feature another's label.
                    QVERIFY(s == -1 || p->candidates[s]->featureIndex == sub->features[pos]);
                }
                // Writing the choices back means that the next seed starts from the improved
                // solution, so gains are also checked on states that greedyStart alone would not
                // produce.
                applyInner(*p, *sub);
                p->solutionCost();
                // Lower cost is better: a drop from 5.2 to 4.2 must have been reported as a gain
                // of 1.
                QVERIFY(std::fabs(before - p->totalCost - gain) < 1e-9);
            }
        }
    }

    void methodsEndNoWorseThanGreedy_data()
    {
        QTest::addColumn<int>("method");
        QTest::newRow("best chain") << 1;
        QTest::newRow("seed chains") << 3;
    }
    void methodsEndNoWorseThanGreedy()
    {
        QFETCH(int, method);
        LabelEngine engine;
        engine.setSearchMethod(method);
        std::mt19937 rng(2025 + method);
        double gained = 0;
        for (int round = 0; round < 2; ++round) {
            const int features = 200;
            const std::vector<Cand> cands = lbltest::randomCandidates(rng, features);
            auto greedy = makeProblem(engine, features, cands);
            greedy->pruneCandidates();
            greedy->greedyStart();
            greedy->solutionCost();
            // A second problem is built from the same candidates, so the greedy result stays
            // intact for the comparison.
            auto searched = makeProblem(engine, features, cands);
            searched->pruneCandidates();
            searched->subproblemSearch();
            QVERIFY(!placedLabelsConflict(*searched));
            QVERIFY(searched->totalCost <= greedy->totalCost + 1e-9);
            // A single round may end level with greedy, so only the sum over both rounds has to
            // show progress.
            gained += greedy->totalCost - searched->totalCost;
        }
        QVERIFY(gained > 0.01); // a search that does nothing gains nothing
    }

    // With displayAll set, overlaps are accepted and the rule becomes that each feature keeps a
    // label, whatever the search moves.
    void displayAllSingleMovesNeverLosesALabel()
    {
        LabelEngine engine;
        engine.setSearchMethod(SubproblemSingleMoves);
        std::mt19937 rng(31);
        for (int round = 0; round < 6; ++round) {
            const int features = 120; // crowded: many labels must overlap
            const std::vector<Cand> cands = lbltest::randomCandidates(rng, features);
            auto p = makeProblem(engine, features, cands);
            p->displayAll = true;
            p->pruneCandidates();
            p->greedyStart();
            p->solutionCost();
            const double greedyCost = p->totalCost;
            p->subproblemMap.assign(features, -1);
            std::vector<char> marks(features, 0);
            for (int seed = 0; seed < features; ++seed) {
                // The choices are not copied back with applyInner here; each seed is checked on
                // its own.
                auto sub = p->makeSubproblem(25, seed, marks);
                p->loadSubproblem(*sub);
                p->singleMovesSearch(*sub);
                // Border and inner positions are both covered.
                for (int s : sub->solution)
                    QVERIFY(s != -1);
            }
            // The same scene goes through the complete search, which must keep all labels and not
            // cost more than the greedy start.
            auto whole = makeProblem(engine, features, cands);
            whole->displayAll = true;
            whole->pruneCandidates();
            whole->subproblemSearch();
            for (int f = 0; f < features; ++f)
                QVERIFY(whole->solution[f] != -1);
            QVERIFY(whole->totalCost <= greedyCost + 1e-9);
        }
    }
};

// The moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file.
KV_TEST_GUILESS_MAIN(TestSubproblem)
#include "tst_lbl_subproblem.moc"
