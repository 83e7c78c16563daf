#include "labelexceptions.h"
#include "kvtestmain.h"
#include "labelpriorityqueue.h"
#include "rtree.h"

#include <QtTest>

#include <algorithm>
#include <map>
#include <random>
#include <set>

using namespace lbl;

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

    // A snapshot meets the same entries in the same order as the tree it was taken from,
    // and leaves out exactly the entries switched off.
    void snapshotSearchesLikeItsTree()
    {
        std::mt19937 rng(77);
        std::uniform_real_distribution<double> pos(0, 1000), size(0, 40);
        Tree tree;
        std::vector<int> items(2000);
        std::vector<Box> boxes(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const double x = pos(rng), y = pos(rng);
            boxes[i] = Box{{x, y}, {x + size(rng), y + size(rng)}};
            tree.insert(boxes[i].mn, boxes[i].mx, &items[i]);
        }
        for (size_t i = 0; i < items.size(); i += 3) // removals reshape the tree
            tree.remove(boxes[i].mn, boxes[i].mx, &items[i]);
        RTreeSnapshot<int*> snapshot(tree);
        QCOMPARE(snapshot.size(), static_cast<int>(items.size() - (items.size() + 2) / 3));
        const std::vector<int> entryOf =
            snapshot.entriesByKey(static_cast<int>(items.size()), [&](int* p) { return static_cast<int>(p - items.data()); });
        std::set<int*> off;
        for (int round = 0; round < 2; ++round) {
            for (int q = 0; q < 200; ++q) {
                const double x = pos(rng), y = pos(rng);
                const double mn[2] = {x, y}, mx[2] = {x + 80, y + 80};
                std::vector<int*> fromTree, fromSnapshot;
                tree.search(mn, mx, [&](int* p) {
                    if (!off.count(p))
                        fromTree.push_back(p);
                    return true;
                });
                snapshot.search(mn, mx, [&](int* p) { fromSnapshot.push_back(p); });
                QCOMPARE(fromSnapshot, fromTree);
            }
            for (size_t i = 1; i < items.size(); i += 2) {
                if (entryOf[i] < 0)
                    continue;
                snapshot.switchOff(entryOf[i]);
                off.insert(&items[i]);
            }
        }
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
                q.decreaseKey(id);
                if (model.count(id))
                    model[id] -= 1;
            } else if (op == 3) {
                q.remove(id);
                model.erase(id);
            } else if (!model.empty()) {
                const int top = q.pop();
                QVERIFY(model.count(top));
                double best = model.begin()->second;
                for (const auto& e : model)
                    best = smallestFirst ? std::min(best, e.second) : std::max(best, e.second);
                QCOMPARE(model[top], best);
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
