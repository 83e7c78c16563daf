#include "candidatecells.h"
#include "candidategrid.h"
#include "labelexceptions.h"
#include "lbl/labelposition.h"
#include "kvtestmain.h"
#include "labelpriorityqueue.h"
#include "lbl/rtree.h"
#include "workerpool.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

using namespace lbl;

// Candidates' places for a table test: x and angle.
using Places = std::vector<std::pair<double, double>>;
Q_DECLARE_METATYPE(Places)
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

using Tree = RTree<int*>;
struct Box
{
    double mn[2], mx[2];
};

bool overlaps(const Box& a, const Box& b)
{
    return !(a.mn[0] > b.mx[0] || b.mn[0] > a.mx[0] || a.mn[1] > b.mx[1] || b.mn[1] > a.mx[1]);
}

// Candidates of every kind the grid meets: touching upright boxes on a lattice, turned,
// tiny, long and huge boxes, far from the origin like map coordinates; three candidates per
// feature part. A smaller `area` crowds them, so that a search reads long runs of entries.
// `atX`, `atY`: the lower left of the area.
std::vector<std::unique_ptr<LabelPosition>> mixedCandidates(unsigned seed, double area = 150, double atX = 1e6,
                                                            double atY = 5e6)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(0, area), turn(0, 6.3);
    std::uniform_int_distribution<int> lattice(0, 12), kind(0, 9);
    std::vector<std::unique_ptr<LabelPosition>> cands;
    for (int i = 0; i < 900; ++i) {
        double x = atX + pos(rng), y = atY + pos(rng), w = 12, h = 4, alpha = 0;
        switch (kind(rng)) {
        case 0: // touching upright boxes on a lattice
        case 1:
        case 2:
            x = atX + 12 * lattice(rng) * area / 150;
            y = atY + 4 * lattice(rng) * area / 150;
            break;
        case 3:
            alpha = turn(rng);
            break;
        case 4:
            w = 0.5;
            h = 0.2;
            break;
        case 5:
            w = 90;
            alpha = kind(rng) < 5 ? turn(rng) : 0;
            break;
        case 6:
            if (i % 50 == 0) {
                w = 600;
                h = 300;
            }
            break;
        default:
            break;
        }
        auto lp = std::make_unique<LabelPosition>(i, x, y, w, h, alpha, 0.0001, nullptr);
        lp->featureIndex = i / 3; // three candidates per feature part
        cands.push_back(std::move(lp));
    }
    return cands;
}

// Every candidate's search in the grid against the plain test over the candidates still on.
void checkSearches(const CandidateGrid& grid, const std::vector<std::unique_ptr<LabelPosition>>& cands,
                   const std::vector<char>& on)
{
    const int n = static_cast<int>(cands.size());
    for (int a = 0; a < n; ++a) {
        QCOMPARE(grid.isOn(a), on[a] != 0);
        std::vector<int> found;
        grid.forEachConflict(a, [&](int b) { found.push_back(b); });
        std::sort(found.begin(), found.end());
        std::vector<int> expected;
        for (int b = 0; b < n; ++b)
            if (b != a && on[b] && cands[a]->conflictsWith(*cands[b]))
                expected.push_back(b);
        QCOMPARE(found, expected);
    }
}

// Switches off about a third of the candidates still on and tallies their conflicts against
// the plain test between them and the candidates left on.
void checkTallies(CandidateGrid& grid, const std::vector<std::unique_ptr<LabelPosition>>& cands, std::vector<char>& on,
                  std::mt19937& rng)
{
    const int n = static_cast<int>(cands.size());
    std::vector<int> batch;
    for (int i = 0; i < n; ++i)
        if (on[i] && rng() % 3 == 0) {
            grid.switchOff(i);
            on[i] = 0;
            batch.push_back(i);
        }
    for (int b : batch)
        grid.tallyConflicts(b);
    std::vector<int> tallied(n, 0), expected(n, 0);
    bool twice = false;
    grid.takeTallies([&](int id, int by) {
        twice = twice || tallied[id] != 0;
        tallied[id] = by;
    });
    QVERIFY(!twice);
    for (int b : batch)
        for (int c = 0; c < n; ++c)
            expected[c] += on[c] && cands[b]->conflictsWith(*cands[c]);
    QCOMPARE(tallied, expected);
    // Taken tallies are cleared.
    grid.takeTallies([&](int id, int) { QFAIL(qPrintable(QStringLiteral("tally left for %1").arg(id))); });
}

// Checks fill, balance and covers; returns the leaf depth.
int checkNode(const Tree::Node* n, bool isRoot, int& entries, QString& error)
{
    if (!isRoot && (n->count < Tree::MinEntries || n->count > Tree::MaxEntries))
        error = QStringLiteral("node of %1 entries").arg(n->count);
    if (n->isLeaf()) {
        entries += n->count;
        return 0;
    }
    int depth = -1;
    for (int i = 0; i < n->count; ++i) {
        const Tree::Node* c = n->branch[i].child;
        if (c->level != n->level - 1)
            error = "level mismatch";
        const int d = checkNode(c, false, entries, error);
        if (depth != -1 && d != depth)
            error = "unbalanced";
        depth = d;
        for (int j = 0; j < c->count; ++j) {
            const auto& r = c->branch[j].rect;
            const auto& cover = n->branch[i].rect;
            if (r.min[0] < cover.min[0] || r.min[1] < cover.min[1] || r.max[0] > cover.max[0] || r.max[1] > cover.max[1])
                error = "cover does not contain child";
        }
    }
    return depth + 1;
}

} // namespace

class TestIndex : public QObject
{
    Q_OBJECT

private slots:
    void nineRectanglesSplitTheRoot()
    {
        Tree tree;
        int items[9];
        for (int i = 0; i < 9; ++i) {
            const double mn[2] = {double(i), 0}, mx[2] = {i + 0.5, 1};
            tree.insert(mn, mx, &items[i]);
        }
        QCOMPARE(tree.root()->level, 1);
        QCOMPARE(tree.root()->count, 2);
        QVERIFY(tree.root()->branch[0].child->count >= 4);
        QVERIFY(tree.root()->branch[1].child->count >= 4);
    }

    void searchStopsWhenCallbackSaysSo()
    {
        Tree tree;
        int items[20];
        for (int i = 0; i < 20; ++i) {
            const double mn[2] = {0, 0}, mx[2] = {1, 1};
            tree.insert(mn, mx, &items[i]);
        }
        const double mn[2] = {0, 0}, mx[2] = {1, 1};
        QCOMPARE(tree.search(mn, mx, [](int*, void*) { return false; }, nullptr), 1);
        QCOMPARE(tree.search(mn, mx, [](int*, void*) { return true; }, nullptr), 20);
    }

    void removingUnderfillsReinsertsAndStaysBalanced()
    {
        Tree tree;
        std::vector<int> items(9);
        std::vector<Box> boxes(9);
        for (int i = 0; i < 9; ++i) {
            boxes[i] = {{double(i), 0}, {i + 0.5, 1}};
            tree.insert(boxes[i].mn, boxes[i].mx, &items[i]);
        }
        // Remove from one leaf until it would hold 3: its entries move, nothing is lost.
        const Tree::Node* leaf = tree.root()->branch[0].child;
        int* victim = leaf->branch[0].data;
        const int v = static_cast<int>(victim - items.data());
        tree.remove(boxes[v].mn, boxes[v].mx, victim);
        const double all[2] = {-100, -100}, big[2] = {100, 100};
        QCOMPARE(tree.search(all, big, [](int*) { return true; }), 8);
        int entries = 0;
        QString error;
        checkNode(tree.root(), true, entries, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(entries, 8);
    }

    // A tree packed in one go holds exactly what it was given, keeps the fill, balance and
    // covers of an ordinary tree, and goes on taking insertions and removals as one.
    void randomOperationsMatchBruteForce()
    {
        std::mt19937 rng(12345);
        std::uniform_real_distribution<double> pos(0, 1000), size(0, 40);
        Tree tree;
        std::vector<int> items(3000);
        std::map<int*, Box> live;
        for (int step = 0; step < 10000; ++step) {
            const int op = rng() % 10;
            if (op < 5 || live.empty()) {
                int* item = &items[rng() % items.size()];
                if (live.count(item))
                    continue;
                const double x = pos(rng), y = pos(rng);
                Box b{{x, y}, {x + size(rng), y + size(rng)}};
                tree.insert(b.mn, b.mx, item);
                live[item] = b;
            } else if (op < 8) {
                auto it = live.begin();
                std::advance(it, rng() % live.size());
                tree.remove(it->second.mn, it->second.mx, it->first);
                live.erase(it);
            } else {
                const double x = pos(rng), y = pos(rng);
                Box q{{x, y}, {x + 100, y + 100}};
                std::set<int*> expected, found;
                for (const auto& e : live)
                    if (overlaps(e.second, q))
                        expected.insert(e.first);
                const int calls = tree.search(q.mn, q.mx, [&](int* p) {
                    found.insert(p);
                    return true;
                });
                QCOMPARE(calls, static_cast<int>(expected.size()));
                QVERIFY(found == expected);
            }
            if (step % 500 == 0) {
                int entries = 0;
                QString error;
                checkNode(tree.root(), true, entries, error);
                QVERIFY2(error.isEmpty(), qPrintable(error));
                QCOMPARE(entries, static_cast<int>(live.size()));
            }
        }
    }

    // The grid against the plain conflict test over every pair: each conflicting candidate
    // still on is reported once, in every size group (tiny, long, huge boxes), for upright
    // and turned rectangles, with rectangles that only touch and siblings of one feature,
    // far from the origin like map coordinates; also counting every pair once from one
    // side while switching candidates off, as the extraction does.
    // The plain grid of all candidates answers a search with what an R-tree of them answers:
    // every candidate held whose box meets the box searched, touching, turned, huge and tiny
    // ones among them, wherever the box searched lies; none once taken out, and none of
    // those held before it was made again.
    void cellsFindWhatATreeFinds()
    {
        const std::vector<std::unique_ptr<LabelPosition>> cands = mixedCandidates(11);
        // Runs of six candidates held, the seventh left out.
        std::vector<int> start, count, held;
        for (int id = 0; id < static_cast<int>(cands.size()); id += 7) {
            start.push_back(id);
            count.push_back(std::min(6, static_cast<int>(cands.size()) - id));
            for (int k = 0; k < count.back(); ++k)
                held.push_back(id + k);
        }
        CandidateCells cells;
        cells.assign(cands, start, count);
        RTree<LabelPosition*> tree;
        for (int id : held)
            cands[id]->insertIntoIndex(&tree);
        std::mt19937 rng(4);
        std::uniform_real_distribution<double> pos(-40, 190), size(0, 60);
        std::vector<Box> queries;
        for (const auto& lp : cands) {
            Box b;
            lp->boundingBox(b.mn, b.mx);
            queries.push_back(b);
        }
        for (int k = 0; k < 300; ++k) {
            const double x = 1e6 + pos(rng), y = 5e6 + pos(rng);
            queries.push_back({{x, y}, {x + size(rng), y + size(rng)}});
        }
        queries.push_back({{1e6 + 20, 5e6 + 20}, {NAN, 5e6 + 60}});
        queries.push_back({{-HUGE_VAL, -HUGE_VAL}, {HUGE_VAL, HUGE_VAL}});
        const auto compare = [&](const std::vector<Box>& queries) {
            int nonEmpty = 0;
            for (const Box& q : queries) {
                std::vector<LabelPosition*> expected, found;
                tree.search(q.mn, q.mx, [&](LabelPosition* lp) {
                    expected.push_back(lp);
                    return true;
                });
                cells.search(q.mn, q.mx, [&](LabelPosition* lp) { found.push_back(lp); });
                std::sort(expected.begin(), expected.end());
                std::sort(found.begin(), found.end());
                QCOMPARE(found, expected);
                nonEmpty += !found.empty();
            }
            QVERIFY(nonEmpty > static_cast<int>(queries.size()) / 2);
        };
        compare(queries);
        for (std::size_t k = 0; k < held.size(); k += 3) {
            cells.remove(cands[held[k]].get());
            cands[held[k]]->removeFromIndex(&tree);
        }
        compare(queries);
        // Made again for other candidates, in the memory of the first.
        const std::vector<std::unique_ptr<LabelPosition>> others = mixedCandidates(12, 300);
        cells.assign(others, {0, 450}, {400, 450});
        tree.removeAll();
        for (int id = 0; id < 900; ++id)
            if (id < 400 || id >= 450)
                others[id]->insertIntoIndex(&tree);
        compare(queries);
        // Boxes so far apart that the distance between them is no number a grid can span.
        std::vector<std::unique_ptr<LabelPosition>> apart;
        for (const double x : {-1e308, 1e308, 1e6 + 10, 1e6 + 20})
            apart.push_back(std::make_unique<LabelPosition>(static_cast<int>(apart.size()), x, 5e6 + 10, 12, 4, 0,
                                                            0.0001, nullptr));
        for (std::size_t k = 0; k < apart.size(); ++k)
            apart[k]->featureIndex = static_cast<int>(k);
        cells.assign(apart, {0}, {4});
        tree.removeAll();
        std::vector<Box> farQueries(queries.end() - 2, queries.end());
        for (const auto& lp : apart) {
            lp->insertIntoIndex(&tree);
            Box b;
            lp->boundingBox(b.mn, b.mx);
            farQueries.push_back(b);
        }
        compare(farQueries);
    }

    // Candidates so far apart that the distance between them is no finite number, or only
    // just finite but beyond single precision's range, and ones whose place is no number,
    // upright and turned: the grid still finds and counts the conflicts as the plain test
    // does, in the first row those of the three close together.
    void gridTakesCandidatesFarApart_data()
    {
        QTest::addColumn<Places>("places");
        QTest::addColumn<std::vector<int>>("counts");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("no finite distance")
            << Places{{-1e308, 0}, {1e308, 0}, {1e6 + 10, 0}, {1e6 + 20, 0}, {1e6 + 14, 0.4}, {1e308, 0.4}, {nan, 0.4},
                      {nan, 0}}
            << std::vector<int>{0, 0, 2, 2, 2, 0, 0, 0};
        QTest::newRow("beyond single precision")
            << Places{{-3e38, 0}, {-3e38 + 14, 0.4}, {3e38, 0}, {3e38, 0.4}, {3e38, 1.2}, {1e6 + 10, 0}, {1e6 + 14, 0.4}}
            << std::vector<int>();
    }

    void gridTakesCandidatesFarApart()
    {
        QFETCH(Places, places);
        QFETCH(std::vector<int>, counts);
        std::vector<std::unique_ptr<LabelPosition>> cands;
        for (const std::pair<double, double>& place : places) {
            cands.push_back(std::make_unique<LabelPosition>(static_cast<int>(cands.size()), place.first, 5e6, 12, 4,
                                                            place.second, 0.0001, nullptr));
            cands.back()->featureIndex = cands.back()->id;
        }
        CandidateGrid grid(cands);
        checkSearches(grid, cands, std::vector<char>(cands.size(), 1));
        std::vector<int> expected(cands.size(), 0);
        long expectedPairs = 0;
        for (std::size_t a = 0; a < cands.size(); ++a)
            for (std::size_t b = 0; b < cands.size(); ++b)
                if (a != b && cands[a]->conflictsWith(*cands[b])) {
                    ++expected[a];
                    expectedPairs += a < b;
                }
        if (!counts.empty())
            QCOMPARE(expected, counts);
        long pairs = 0;
        QCOMPARE(grid.conflictCounts(pairs), expected);
        QCOMPARE(pairs, expectedPairs);
    }

    void gridFindsEveryConflictOnce()
    {
        const std::vector<std::unique_ptr<LabelPosition>> cands = mixedCandidates(5);
        const int n = static_cast<int>(cands.size());
        CandidateGrid grid(cands);
        std::vector<char> on(n, 1);
        const auto check = [&]() { checkSearches(grid, cands, on); };
        check();
        for (int i = 0; i < n; i += 3) {
            grid.switchOff(i);
            on[i] = 0;
        }
        check();
        grid.reset([](int id) { return id % 2 == 0; });
        for (int i = 0; i < n; ++i) {
            on[i] = i % 2 == 0;
            QCOMPARE(grid.isOn(i), on[i] != 0);
        }
        check();

        grid.reset([](int) { return true; });
        std::vector<int> counted(n, 0), expected(n, 0);
        grid.forEachCandidate([&](int a) {
            grid.switchOff(a);
            grid.forEachConflict(a, [&](int b) {
                ++counted[a];
                ++counted[b];
            });
        });
        int conflicts = 0;
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                if (a != b && cands[a]->conflictsWith(*cands[b]))
                    ++expected[a], ++conflicts;
        QCOMPARE(counted, expected);
        QVERIFY2(conflicts > 5 * n, qPrintable(QString::number(conflicts))); // dense enough to mean something
    }

    // The extraction's counts, on one thread or shared over several, and the pair walk against
    // the plain test over every pair, with siblings of a feature part side by side in the list
    // or spread over it, crowded or not, and some candidates switched off. Then, as the greedy
    // start does: the searches and tallies that reuse what the count found, also for
    // candidates the count never saw; most candidates switched off batch after batch, each
    // batch tallied and compacted away, and the searches still give exactly the conflicts of
    // those left on. Last, the grid rebuilt in its own memory for another set answers as a
    // fresh one, also batch after batch compacted away with every candidate on counted. Also
    // with boxes on both sides of the axes, whose sides order as numbers otherwise than their
    // bits do. And with one candidate so far off that single precision over the whole extent
    // cannot tell how the small ones overlap: the count must judge those pairs exactly.
    void gridCountsEveryPairOnce_data()
    {
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<bool>("siblingsApart");
        QTest::addColumn<double>("area");
        QTest::addColumn<int>("threads");
        QTest::addColumn<double>("atX");
        QTest::addColumn<double>("atY");
        QTest::addColumn<double>("farOff");
        QTest::newRow("siblings side by side") << 5u << false << 150.0 << 1 << 1e6 << 5e6 << 0.0;
        QTest::newRow("siblings spread") << 11u << true << 150.0 << 1 << 1e6 << 5e6 << 0.0;
        QTest::newRow("crowded") << 17u << false << 30.0 << 1 << 1e6 << 5e6 << 0.0;
        QTest::newRow("siblings spread, 3 threads") << 11u << true << 150.0 << 3 << 1e6 << 5e6 << 0.0;
        QTest::newRow("crowded, 4 threads") << 17u << false << 30.0 << 4 << 1e6 << 5e6 << 0.0;
        QTest::newRow("across the axes") << 23u << false << 150.0 << 1 << -72.0 << -24.0 << 0.0;
        QTest::newRow("beside one far off") << 29u << false << 30.0 << 1 << 1e6 << 5e6 << 4e6;
    }

    void gridCountsEveryPairOnce()
    {
        QFETCH(unsigned, seed);
        QFETCH(bool, siblingsApart);
        QFETCH(double, area);
        QFETCH(int, threads);
        QFETCH(double, atX);
        QFETCH(double, atY);
        QFETCH(double, farOff);
        WorkerPool pool(threads);
        std::vector<std::unique_ptr<LabelPosition>> cands = mixedCandidates(seed, area, atX, atY);
        const int n = static_cast<int>(cands.size());
        if (farOff != 0) {
            cands.back() =
                std::make_unique<LabelPosition>(n - 1, atX - farOff, atY - farOff, 12, 4, 0, 0.0001, nullptr);
            cands.back()->featureIndex = (n - 1) / 3;
        }
        if (siblingsApart)
            for (int i = 0; i < n; ++i)
                cands[i]->featureIndex = i % (n / 3);
        CandidateGrid grid(cands);
        std::vector<char> on(n, 1);
        for (int i = 0; i < n; i += 7) {
            grid.switchOff(i);
            on[i] = 0;
        }
        const auto conflict = [&](int a, int b) { return a != b && on[a] && on[b] && cands[a]->conflictsWith(*cands[b]); };

        std::vector<int> expected(n, 0);
        long expectedPairs = 0;
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                if (conflict(a, b)) {
                    ++expected[a];
                    expectedPairs += a < b;
                }
        long pairs = -1;
        QCOMPARE(grid.conflictCounts(pairs, &pool), expected);
        QCOMPARE(pairs, expectedPairs);
        QVERIFY2(expectedPairs > 2 * n, qPrintable(QString::number(expectedPairs))); // dense enough to mean something

        std::set<std::pair<int, int>> seen;
        grid.forEachPair([&](int a, int b) {
            QVERIFY2(conflict(a, b), qPrintable(QStringLiteral("%1-%2").arg(a).arg(b)));
            QVERIFY2(seen.insert({std::min(a, b), std::max(a, b)}).second, "a pair met twice");
        });
        QCOMPARE(static_cast<long>(seen.size()), expectedPairs);

        checkSearches(grid, cands, on);
        // Tallies that take the pairs the count found apart, then ones that test every pair
        // (some candidates on were not on when the pairs were counted).
        std::mt19937 rng(seed);
        checkTallies(grid, cands, on, rng);
        grid.reset([](int) { return true; });
        std::fill(on.begin(), on.end(), 1);
        checkSearches(grid, cands, on);

        for (int round = 0; round < 4; ++round) {
            checkTallies(grid, cands, on, rng);
            grid.compact();
            checkSearches(grid, cands, on);
        }
        std::vector<int> held;
        grid.forEachCandidate([&](int id) { held.push_back(id); });
        std::sort(held.begin(), held.end());
        std::vector<int> live;
        for (int i = 0; i < n; ++i)
            if (on[i])
                live.push_back(i);
        QCOMPARE(held, live);

        const std::vector<std::unique_ptr<LabelPosition>> others = mixedCandidates(seed + 1, area * 2, atX, atY);
        const int m = static_cast<int>(others.size()) - 100;
        std::vector<std::unique_ptr<LabelPosition>> fewer;
        for (int i = 0; i < m; ++i)
            fewer.push_back(std::make_unique<LabelPosition>(*others[i]));
        grid.rebuild(fewer);
        std::vector<int> fresh(m, 0);
        for (int a = 0; a < m; ++a)
            for (int b = 0; b < m; ++b)
                fresh[a] += a != b && fewer[a]->conflictsWith(*fewer[b]);
        QCOMPARE(grid.conflictCounts(pairs, &pool), fresh);
        std::vector<char> freshOn(m, 1);
        checkSearches(grid, fewer, freshOn);
        checkTallies(grid, fewer, freshOn, rng);
        // As the greedy start goes on: every candidate still on was counted, and the
        // switched-off ones are compacted away between batches, moving the others.
        for (int round = 0; round < 3; ++round) {
            grid.compact();
            checkTallies(grid, fewer, freshOn, rng);
            checkSearches(grid, fewer, freshOn);
        }
    }

    // Turned rectangles laid edge to edge on a turned lattice, far from the origin: each
    // touches its neighbours along whole sides and at corners, which only the exact edge test
    // tells apart from a sliver of overlap; every fourth is pushed half a label along, into
    // its neighbours, and a few upright ones meet the lattice's corners. The count, run by
    // run over whole stretches of the grid, gives the plain test's numbers.
    void gridCountsTouchingTurnedRectangles_data()
    {
        QTest::addColumn<double>("alpha");
        QTest::newRow("a sixth of a half turn") << M_PI / 6;
        QTest::newRow("a quarter of a half turn") << M_PI / 4;
        QTest::newRow("nearly upright") << 1e-7;
    }

    void gridCountsTouchingTurnedRectangles()
    {
        QFETCH(double, alpha);
        const double w = 12, h = 4, ux = std::cos(alpha), uy = std::sin(alpha);
        std::vector<std::unique_ptr<LabelPosition>> cands;
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 20; ++j) {
                const double shift = (i + j) % 4 == 0 ? w / 2 : 0;
                const double x = 1e6 + (i * w + shift) * ux - j * h * uy, y = 5e6 + (i * w + shift) * uy + j * h * ux;
                cands.push_back(std::make_unique<LabelPosition>(0, x, y, w, h, alpha, 0.0001, nullptr));
            }
        for (int k = 0; k < 40; ++k) {
            const LabelPosition& corner = *cands[k * 7];
            cands.push_back(std::make_unique<LabelPosition>(0, corner.x[2], corner.y[2], w, h, 0.0, 0.0001, nullptr));
        }
        const int n = static_cast<int>(cands.size());
        for (int i = 0; i < n; ++i) {
            cands[i]->id = i;
            cands[i]->featureIndex = i;
        }
        std::vector<int> expected(n, 0);
        long expectedPairs = 0, touching = 0;
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                if (a == b)
                    continue;
                const bool conflict = cands[a]->conflictsWith(*cands[b]);
                expected[a] += conflict;
                expectedPairs += conflict && a < b;
                touching += !conflict && projectedOverlap(*cands[a], *cands[b]) == 0;
            }
        QVERIFY2(touching > n, qPrintable(QString::number(touching))); // the edge test has work to do
        QVERIFY2(expectedPairs > n / 2, qPrintable(QString::number(expectedPairs)));
        for (const int threads : {1, 3}) {
            WorkerPool pool(threads);
            CandidateGrid grid(cands);
            long pairs = -1;
            QCOMPARE(grid.conflictCounts(pairs, &pool), expected);
            QCOMPARE(pairs, expectedPairs);
            std::vector<char> on(n, 1);
            checkSearches(grid, cands, on);
            std::mt19937 rng(threads);
            checkTallies(grid, cands, on, rng);
        }
    }

    // Every task runs once, spread over the threads, whatever the count; a task's throw comes
    // back from run() and the pool goes on working.
    void workerPoolRunsEveryTaskOnce_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("caller alone") << 1;
        QTest::newRow("four threads") << 4;
    }
    void workerPoolRunsEveryTaskOnce()
    {
        QFETCH(int, threads);
        WorkerPool pool(threads);
        QCOMPARE(pool.threadCount(), threads);
        for (int round = 0; round < 50; ++round) {
            std::vector<int> runs(997, 0), workerOf(997, -1);
            pool.run(997, [&](int i, int worker) {
                ++runs[i];
                workerOf[i] = worker;
                // Some work, so the helpers get their share.
                volatile double x = 0;
                for (int k = 0; k < 2000; ++k)
                    x = x + k;
            });
            QCOMPARE(runs, std::vector<int>(997, 1));
            for (int w : workerOf)
                QVERIFY(w >= 0 && w < threads);
        }
        bool thrown = false;
        try {
            pool.run(100, [](int i, int) {
                if (i == 37)
                    throw std::runtime_error("task 37");
            });
        } catch (const std::runtime_error& e) {
            thrown = std::string(e.what()) == "task 37";
        }
        QVERIFY(thrown);
        std::atomic<int> done{0};
        pool.run(10, [&](int, int) { ++done; });
        QCOMPARE(done.load(), 10);
    }

    // Candidates come from a pool that keeps its memory: many made, half freed and as many
    // made again, every candidate alive has storage of its own and keeps what it was made with.
    void candidateStorageIsNeverShared()
    {
        std::vector<std::unique_ptr<LabelPosition>> made;
        for (int i = 0; i < 10000; ++i)
            made.push_back(std::make_unique<LabelPosition>(i, i, -i, 3, 2, 0, 0.5, nullptr));
        for (int i = 0; i < 10000; i += 2)
            made[i].reset();
        for (int i = 0; i < 10000; i += 2)
            made[i] = std::make_unique<LabelPosition>(i, i, -i, 3, 2, 0, 0.5, nullptr);
        for (int i = 10000; i < 15000; ++i)
            made.push_back(std::make_unique<LabelPosition>(i, i, -i, 3, 2, 0, 0.5, nullptr));
        const auto eachInItsOwnPlace = [&]() {
            std::set<const LabelPosition*> addresses;
            for (int i = 0; i < static_cast<int>(made.size()); ++i) {
                QVERIFY(addresses.insert(made[i].get()).second);
                QCOMPARE(made[i]->id, i);
                QCOMPARE(made[i]->x[0], double(i));
                QCOMPARE(made[i]->y[0], double(-i));
            }
        };
        eachInItsOwnPlace();
        // Once every one has gone, the next come in memory order (blocks of slots may lie
        // anywhere), still each in a place of its own.
        made.clear();
        for (int i = 0; i < 15000; ++i)
            made.push_back(std::make_unique<LabelPosition>(i, i, -i, 3, 2, 0, 0.5, nullptr));
        eachInItsOwnPlace();
        int ascending = 0;
        for (std::size_t i = 1; i < made.size(); ++i)
            ascending += made[i].get() > made[i - 1].get();
        QVERIFY2(ascending >= 14990, qPrintable(QString::number(ascending)));
    }

    void queuePopsInKeyOrder()
    {
        LabelPriorityQueue q(3, 2, true);
        q.insert(0, 3);
        q.insert(1, 1);
        q.insert(2, 2);
        q.decreaseKey(0); // 2: ties with id 2
        q.decreaseKey(0); // 1: ties with id 1
        q.decreaseKey(0); // 0: now first
        QCOMPARE(q.pop(), 0);
        QCOMPARE(q.pop(), 1);
        QCOMPARE(q.pop(), 2);
        QCOMPARE(q.size(), 0);
    }

    void queueMatchesReferenceModel_data()
    {
        QTest::addColumn<bool>("smallestFirst");
        QTest::newRow("smallest first") << true;
        QTest::newRow("largest first") << false;
    }
    void queueMatchesReferenceModel()
    {
        QFETCH(bool, smallestFirst);
        std::mt19937 rng(7);
        const int maxId = 200;
        LabelPriorityQueue q(150, maxId, smallestFirst);
        std::map<int, double> model;
        for (int step = 0; step < 20000; ++step) {
            const int op = rng() % 6;
            const int id = rng() % (maxId + 1);
            if (op <= 1) {
                if (model.count(id) || model.size() == 150)
                    continue;
                const double key = rng() % 20;
                q.insert(id, key);
                model[id] = key;
            } else if (op == 2) {
                // One step, or several at once.
                const int by = 1 + static_cast<int>(rng() % 3);
                if (by == 1)
                    q.decreaseKey(id);
                else
                    q.lowerKey(id, by);
                if (model.count(id))
                    model[id] -= by;
            } else if (op == 3) {
                q.remove(id);
                model.erase(id);
            } else if (!model.empty()) {
                const int top = q.pop();
                QVERIFY(model.count(top));
                double best = model.begin()->second;
                for (const auto& e : model)
                    best = smallestFirst ? std::min(best, e.second) : std::max(best, e.second);
                // Of the ids holding the best key, the smallest (the model is ordered by id).
                int expected = -1;
                for (const auto& e : model)
                    if (expected == -1 && e.second == best)
                        expected = e.first;
                QCOMPARE(top, expected);
                model.erase(top);
            }
            QCOMPARE(q.size(), static_cast<int>(model.size()));
            QCOMPARE(q.contains(id), model.count(id) == 1);
        }
    }

    void exceptionsCarryTheirTexts()
    {
        LabelPriorityQueue q(1, 5, true);
        try {
            q.pop();
            QFAIL("no exception");
        } catch (const InternalException::Empty& e) {
            QCOMPARE(QString(e.what()), QString("This set is empty..."));
        }
        q.insert(1, 0);
        QVERIFY_EXCEPTION_THROWN(q.insert(2, 0), InternalException::Full);
        LabelPriorityQueue r(4, 5, true);
        QVERIFY_EXCEPTION_THROWN(r.insert(6, 0), InternalException::Full);
        QVERIFY_EXCEPTION_THROWN(r.insert(-1, 0), InternalException::Full);
        QCOMPARE(QString(InternalException::Full().what()), QString("This set is full..."));
        QCOMPARE(QString(LabelException::FeatureExists().what()), QString("Features IDs must be unique within a layer"));
        QCOMPARE(QString(LabelException::LayerExists().what()), QString("Layers names must be unique"));
    }
};

KV_TEST_GUILESS_MAIN(TestIndex)
#include "tst_lbl_index.moc"
