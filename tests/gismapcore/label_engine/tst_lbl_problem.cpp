#include "lbl/labelengine.h"
#include "kvtestmain.h"
#include "labelproblem.h"
#include "lbltesthelpers.h"
#include "problemfixture.h"

#include <QtTest>

#include <climits>
#include <random>

using namespace lbl;

using lbltest::Cand;
using lbltest::makeProblem;
using lbltest::place;
using lbltest::placedLabelsConflict;

class TestProblem : public QObject
{
    Q_OBJECT
    LabelEngine* m_engine = nullptr;

private slots:
    void initTestCase() { m_engine = new LabelEngine; }
    void cleanupTestCase() { delete m_engine; }

    void twoOverlappingFeaturesKeepOneLabel()
    {
        auto p = makeProblem(*m_engine, 2, {{0, 0, 0, 10, 2, 0.0001}, {1, 5, 0, 10, 2, 0.0001}});
        p->pruneCandidates();
        p->ejectionChainSearch();
        const int placed = (p->solution[0] != -1) + (p->solution[1] != -1);
        QCOMPARE(placed, 1);
        QVERIFY(std::fabs(p->totalCost - 1.0001) < 1e-12);
        QCOMPARE(p->solutionLabels(false).size(), size_t(1));
        QCOMPARE(p->solutionLabels(true).size(), size_t(2));
    }

    void pruningKeepsCandidatesUpToTheFirstFreeOne_data()
    {
        QTest::addColumn<double>("firstX"); // where feature 0's first candidate sits
        QTest::addColumn<int>("kept");
        QTest::newRow("first candidate free") << -100.0 << 1;
        QTest::newRow("first candidate in conflict") << 0.0 << 2;
    }
    void pruningKeepsCandidatesUpToTheFirstFreeOne()
    {
        QFETCH(double, firstX);
        QFETCH(int, kept);
        // Feature 1 sits at 0..10; feature 0 has three candidates.
        auto p = makeProblem(*m_engine, 2,
                             {{0, firstX, 0, 10, 2, 0.0001}, {0, 50, 0, 10, 2, 0.0002}, {0, 2, 0, 10, 2, 0.0003},
                              {1, 0, 0, 10, 2, 0.0001}});
        p->pruneCandidates();
        QCOMPARE(p->featureCount[0], kept);
        QCOMPARE(p->nbCandidates, 4 - (3 - kept));
        // Overlap counts follow the removals.
        QCOMPARE(p->candidates[3]->nbOverlap, kept == 1 ? 0 : 1);
    }

    // A-B-C: B is unlabelled; its free place pushes C, which has a free alternative.
    void chainMovesNeighbourAside()
    {
        auto p = makeProblem(*m_engine, 3,
                             {{0, 0, 0, 10, 1, 0.0015},     // a0
                              {1, 5, 0, 10, 1, 0.0001},     // b0: hits a0
                              {1, 20, 0, 10, 1, 0.0005},    // b1: hits c0
                              {2, 25, 0, 10, 1, 0.0001},    // c0
                              {2, 40, 0, 10, 1, 0.0009}});  // c1: free
        p->solution.assign(3, -1);
        place(*p, 0, 0);
        place(*p, 2, 3);
        auto chain = p->ejectionChain(1);
        QVERIFY(chain);
        QCOMPARE(chain->features, (std::vector<int>{1, 2}));
        QCOMPARE(chain->labels, (std::vector<int>{2, 4}));
        QVERIFY(std::fabs(chain->delta - (-1 + 0.0005 - 0.0001 + 0.0009)) < 1e-12);
        // The placed index is left as it was.
        const double mn[2] = {-1e3, -1e3}, mx[2] = {1e3, 1e3};
        QCOMPARE(p->placedIndex.search(mn, mx, [](LabelPosition*) { return true; }), 2);
    }

    void chainStopsAtTheDepthLimit()
    {
        // q_i of feature i overlaps only p_(i+1); feature 0 has only q_0 and is unlabelled.
        const int n = 61;
        std::vector<Cand> cands{{0, 5, 0, 10, 1, 0.0001}};
        for (int i = 1; i < n; ++i) {
            cands.push_back({i, 10.0 * i, 0, 10, 1, 0.001});
            cands.push_back({i, 10.0 * i + 5, 0, 10, 1, 0.0001});
        }
        auto p = makeProblem(*m_engine, n, cands);
        p->solution.assign(n, -1);
        for (int i = 1; i < n; ++i)
            place(*p, i, p->featureStart[i]);
        lbltest::Capture out(std::cout);
        auto chain = p->ejectionChain(0);
        QVERIFY(out.text().find("Max degree reached !! (50)") != std::string::npos);
        QVERIFY(chain);
        QVERIFY(chain->delta < 0);
    }

    void chainSearchNeverWorsensGreedyAndLeavesNoConflict()
    {
        std::mt19937 rng(2024);
        for (int round = 0; round < 30; ++round) {
            const int features = 60;
            const std::vector<Cand> cands = lbltest::randomCandidates(rng, features);
            auto greedy = makeProblem(*m_engine, features, cands);
            greedy->pruneCandidates();
            greedy->greedyStart();
            greedy->solutionCost();
            auto searched = makeProblem(*m_engine, features, cands);
            searched->pruneCandidates();
            searched->ejectionChainSearch();
            QVERIFY(!placedLabelsConflict(*searched));
            QVERIFY(searched->totalCost <= greedy->totalCost + 1e-9);
            for (int f = 0; f < features; ++f) {
                const int s = searched->solution[f];
                QVERIFY(s == -1 || searched->candidates[s]->featureIndex == f);
            }
        }
    }

    // A row of four single candidates, each overlapping its neighbours: the two ends tie on
    // one overlap. Equal counts go by candidate number (here the feature number), however
    // the boxes lie: the lower end first; dropping its neighbour leaves the box after that
    // at one overlap too, tying with the other end, and again the lower number wins.
    void greedyStartTakesTiesByCandidateNumber_data()
    {
        QTest::addColumn<QVector<int>>("featureAt"); // feature number of the boxes from left to right
        QTest::addColumn<QVector<int>>("placed");    // features labelled, in order
        QTest::newRow("left to right") << QVector<int>{0, 1, 2, 3} << QVector<int>{0, 2};
        QTest::newRow("right to left") << QVector<int>{3, 2, 1, 0} << QVector<int>{0, 2};
        QTest::newRow("middle ones first") << QVector<int>{2, 0, 1, 3} << QVector<int>{1, 2};
        QTest::newRow("high ends") << QVector<int>{3, 0, 1, 2} << QVector<int>{0, 2};
    }
    void greedyStartTakesTiesByCandidateNumber()
    {
        QFETCH(QVector<int>, featureAt);
        QFETCH(QVector<int>, placed);
        std::vector<Cand> cands;
        for (int k = 0; k < 4; ++k)
            cands.push_back({featureAt[k], 8.0 * k, 0, 10, 2, 0.0001});
        auto p = makeProblem(*m_engine, 4, cands);
        p->greedyStart();
        QVector<int> labelled;
        for (int f = 0; f < 4; ++f)
            if (p->solution[f] != -1)
                labelled << f;
        QCOMPARE(labelled, placed);
    }

    // The greedy start on random problems (lattice positions make ties common; a third of
    // the features have turned labels): one label at most per feature, no two placed labels
    // overlapping, and no feature left unlabelled that has a candidate clear of every placed
    // label (the queue only drops what a choice rules out). The first choice has the fewest
    // overlaps of all.
    void greedyStartLeavesNoRoomUnused()
    {
        std::mt19937 rng(99);
        std::uniform_int_distribution<int> cell(0, 24);
        std::uniform_int_distribution<int> turn(0, 2);
        for (int round = 0; round < 40; ++round) {
            const int features = 50;
            std::vector<Cand> cands;
            for (int f = 0; f < features; ++f) {
                const double x = 4.0 * cell(rng), y = 2.0 * cell(rng);
                const double alpha = turn(rng) == 0 ? 0.3 + 0.1 * (f % 5) : 0;
                for (int k = 0; k < 4; ++k)
                    cands.push_back({f, x + (k % 2) * 8 - 8, y + (k / 2) * 2 - 2, 8, 2, 0.0001 + k * 0.0005, alpha});
            }
            auto p = makeProblem(*m_engine, features, cands);
            p->pruneCandidates();
            int fewest = INT_MAX;
            for (int f = 0; f < features; ++f)
                for (int j = 0; j < p->featureCount[f]; ++j)
                    fewest = std::min(fewest, p->candidates[p->featureStart[f] + j]->nbOverlap);
            p->greedyStart();
            QVERIFY(!placedLabelsConflict(*p));
            bool firstFound = false;
            for (int f = 0; f < features; ++f) {
                const int s = p->solution[f];
                if (s != -1) {
                    QCOMPARE(p->candidates[s]->featureIndex, f);
                    firstFound = firstFound || p->candidates[s]->nbOverlap == fewest;
                    continue;
                }
                for (int j = 0; j < p->featureCount[f]; ++j) {
                    const LabelPosition& c = *p->candidates[p->featureStart[f] + j];
                    bool blocked = false;
                    for (int g = 0; g < features && !blocked; ++g)
                        blocked = p->solution[g] != -1 && c.conflictsWith(*p->candidates[p->solution[g]]);
                    QVERIFY2(blocked, qPrintable(QStringLiteral("round %1, feature %2").arg(round).arg(f)));
                }
            }
            QVERIFY(firstFound);
        }
    }

    void displayAllLabelsEveryFeature()
    {
        auto p = makeProblem(*m_engine, 3, {{0, 0, 0, 10, 2, 0.0001}, {1, 1, 0, 10, 2, 0.0001}, {2, 2, 0, 10, 2, 0.0001}});
        p->displayAll = true;
        p->pruneCandidates();
        p->greedyStart();
        for (int f = 0; f < 3; ++f)
            QVERIFY(p->solution[f] != -1);
    }
};

KV_TEST_GUILESS_MAIN(TestProblem)
#include "tst_lbl_problem.moc"
