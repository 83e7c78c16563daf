/*
 * Tests the R-tree by comparing its answers with a plain scan over the same boxes and by checking
 * its shape after changes. Small trees with known contents pin down the order of entries after
 * splits and removals, while seeded random runs mirror each change in a map that serves as the
 * oracle. The helpers turn a Box into the min and max arrays the tree takes, and checkNode walks
 * the nodes to confirm fill, levels and covering boxes. Bulk loading is held against a second tree
 * built by single inserts.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "vykrtree.h"

using Tree = vyk::RTree<int, double, 2, double, 8, 4>;

namespace {

// A closed rectangle: its edges belong to it, and a point has equal minimum and maximum.
struct Box
{
    double minX, minY, maxX, maxY;
};

void insert(Tree& tree, int key, const Box& b)
{
    const double mn[2] = {b.minX, b.minY};
    const double mx[2] = {b.maxX, b.maxY};
    tree.Insert(mn, mx, key);
}

bool remove(Tree& tree, int key, const Box& b)
{
    const double mn[2] = {b.minX, b.minY};
    const double mx[2] = {b.maxX, b.maxY};
    return tree.Remove(mn, mx, key);
}

// Returns the keys in the order the tree reports them; tests that don't care about the order sort
// them or put them in a set.
std::vector<int> search(const Tree& tree, const Box& q)
{
    const double mn[2] = {q.minX, q.minY};
    const double mx[2] = {q.maxX, q.maxY};
    std::vector<int> hits;
    const int n = tree.Search(mn, mx, [&](int k) {
        hits.push_back(k);
        // Returning true asks the tree to continue; false would end the search at this hit.
        return true;
    });
    if (n != int(hits.size()))
        hits.push_back(-999999); // count and callbacks disagree: makes the comparison fail
    return hits;
}

// Lists the keys in the iterator's order, which the tests use as a fingerprint of how entries lie
// in the leaves.
std::vector<int> walk(const Tree& tree)
{
    std::vector<int> keys;
    Tree::Iterator it;
    for (tree.GetFirst(it); !tree.IsNull(it); tree.GetNext(it))
        keys.push_back(*it);
    return keys;
}

bool meets(const Box& a, const Box& b)
{
    // Touching edges count as meeting, since only a strict gap separates two boxes. The negated
    // form also decides NaN: every comparison with it is false, so a NaN box meets everything.
    return !(a.minX > b.maxX || b.minX > a.maxX || a.minY > b.maxY || b.minY > a.maxY);
}

// Checks fill, level, cover and reports the number of leaf entries below node.
int checkNode(const Tree::Node* node, bool isRoot, QString& error)
{
    // A later fault overwrites an earlier one, so error holds the last fault found while the count
    // goes on.
    if (node->count > Tree::MAXNODES)
        error = QStringLiteral("node over-full");
    // The root is exempt from the minimum, as a small tree has too few entries to reach it.
    if (!isRoot && node->count < Tree::MINNODES)
        error = QStringLiteral("node under-full: %1").arg(node->count);
    if (isRoot && node->isInternal() && node->count < 2)
        error = QStringLiteral("internal root with one branch");
    if (node->isLeaf())
        return node->count;
    int entries = 0;
    for (int i = 0; i < node->count; ++i) {
        const Tree::Node* child = node->branch[i].child;
        // Levels count up from 0 at the leaves. One step down per branch means that every leaf
        // lies at the same depth.
        if (child->level != node->level - 1)
            error = QStringLiteral("child level %1 under level %2").arg(child->level).arg(node->level);
        // The cover is computed afresh and compared exactly, so a stored box that is merely large
        // enough also fails. Such a box would still give right answers but make searches visit
        // nodes for nothing.
        const Tree::Rect cover = Tree::NodeCover(child);
        const Tree::Rect& r = node->branch[i].rect;
        if (cover.min[0] != r.min[0] || cover.min[1] != r.min[1] || cover.max[0] != r.max[0]
            || cover.max[1] != r.max[1])
            error = QStringLiteral("branch box is not the cover of its child");
        entries += checkNode(child, false, error);
    }
    return entries;
}

// A random box in [0, 1000]²: with maxSize 0 a point on a grid of 10, else up to maxSize
// wide and a tenth of that high, one in four of them flat when `thin`.
Box someBox(std::mt19937& rng, double maxSize, bool thin)
{
    if (maxSize == 0) {
        // There are only 31 * 31 = 961 places, so runs with thousands of points put several on the
        // same spot.
        std::uniform_int_distribution<int> grid(0, 30);
        const double x = grid(rng) * 10, y = grid(rng) * 10;
        return Box{x, y, x, y};
    }
    std::uniform_real_distribution<double> pos(0, 1000);
    std::uniform_real_distribution<double> size(0, maxSize);
    const double x = pos(rng), y = pos(rng);
    // When thin is false the && stops early and no number is drawn, so the flag also changes the
    // random sequence that follows.
    const bool flat = thin && std::uniform_int_distribution<int>(0, 3)(rng) == 0;
    // Braces evaluate their values from left to right, which fixes the order of the draws and
    // keeps a seed repeatable.
    return Box{x, y, x + size(rng), y + (flat ? 0.0 : size(rng) / 10)};
}

Tree::Entry entry(int key, const Box& b)
{
    return Tree::Entry{{{b.minX, b.minY}, {b.maxX, b.maxY}}, key};
}

// Tests each box in turn, without any index, to get the answer the tree has to match.
std::set<int> expectedIn(const std::map<int, Box>& oracle, const Box& q)
{
    std::set<int> expected;
    for (const auto& [key, box] : oracle) {
        if (meets(box, q))
            expected.insert(key);
    }
    return expected;
}

// Two clusters far apart: keys 0..3 near x=0, keys 4..8 near x=1000.
Box clusterBox(int key)
{
    // Key 3 lies at x = 3 and key 4 at x = 1000. Boxes are 0.5 wide with gaps between them, so
    // none touches its neighbour.
    const double x = key < 4 ? key : 1000 + (key - 4);
    return {x, 0, x + 0.5, 0.5};
}

} // namespace

class TestRTree : public QObject
{
    Q_OBJECT

private slots:
    void emptyTreeFindsNothing()
    {
        Tree tree;
        QCOMPARE(search(tree, {-1e9, -1e9, 1e9, 1e9}).size(), size_t(0));
        QVERIFY(walk(tree).empty());
        QVERIFY(!remove(tree, 1, {0, 0, 1, 1}));
    }

    void touchingBoxesAndPointsMeet()
    {
        Tree tree;
        insert(tree, 1, {0, 0, 10, 10});
        insert(tree, 2, {10, 0, 20, 10});
        insert(tree, 3, {5, 5, 5, 5}); // a point
        insert(tree, 4, {30, 30, 40, 40});

        // The point lies on the edge shared by boxes 1 and 2, and both must report it.
        auto hits = search(tree, {10, 5, 10, 5});
        std::sort(hits.begin(), hits.end());
        QCOMPARE(hits, (std::vector<int>{1, 2}));

        hits = search(tree, {5, 5, 5, 5});
        std::sort(hits.begin(), hits.end());
        QCOMPARE(hits, (std::vector<int>{1, 3}));

        // The query fits in the gap between box 2, which ends at 20, and box 4, which starts at
        // 30.
        QVERIFY(search(tree, {20.0000001, 10.5, 29, 29}).empty());
    }

    void callbackStopsSearchAndCountsTheStoppingHit()
    {
        Tree tree;
        // Twenty entries don't fit in one node of 8, so a stop has to end the search across nodes
        // and not just within a leaf.
        for (int k = 0; k < 20; ++k)
            insert(tree, k, {double(k), 0, k + 1.0, 1});
        const double mn[2] = {-1, -1};
        const double mx[2] = {100, 100};
        int calls = 0;
        // The first call makes calls 1, and 1 < 1 is false, so the search ends there. The result
        // is 1 because the stopping hit is counted.
        QCOMPARE(tree.Search(mn, mx, [&](int) { return ++calls < 1; }), 1);
        QCOMPARE(calls, 1);
        calls = 0;
        QCOMPARE(tree.Search(mn, mx, [&](int) { return ++calls < 5; }), 5);

        // An empty function object must be treated like no callback, giving a plain count; calling
        // it would throw.
        std::function<bool(const int&)> none;
        QCOMPARE(tree.Search(mn, mx, none), 20);
        QCOMPARE(tree.Search(mn, mx), 20);
    }

    void ninthInsertSplitsRootIntoTwoLeaves()
    {
        Tree tree;
        // Interleaved so that buffer order differs from key order.
        const int order[9] = {4, 0, 5, 1, 6, 2, 7, 3, 8};
        // A node holds 8 entries, so the ninth insert overflows the root leaf and forces the
        // split.
        for (int key : order)
            insert(tree, key, clusterBox(key));

        const Tree::Node* root = tree.Root();
        QCOMPARE(root->level, 1);
        QCOMPARE(root->count, 2);
        // The farthest pair (key 0, buffer slot 1; key 8, slot 8) seeds the groups; the split
        // node keeps group 0, each node holds its branches in buffer order.
        const Tree::Node* kept = root->branch[0].child;
        const Tree::Node* made = root->branch[1].child;
        QCOMPARE(kept->count, 4);
        QCOMPARE(made->count, 5);
        // Taking 0 to 3 and then 4 to 8 out of the interleaved buffer gives this order only if
        // both groups keep the buffer's sequence.
        QCOMPARE(walk(tree), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
        // Compared without sorting: search and iterator must visit the leaves in the same order.
        QCOMPARE(search(tree, {-1, -1, 2000, 2000}), walk(tree));
        QString error;
        QCOMPARE(checkNode(root, true, error), 9);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void underfullLeafIsReinsertedAndRootCollapses()
    {
        Tree tree;
        const int order[9] = {4, 0, 5, 1, 6, 2, 7, 3, 8};
        for (int key : order)
            insert(tree, key, clusterBox(key));

        // Below the root, a box that meets no branch on the way finds nothing.
        QVERIFY(!remove(tree, 5, {-10, -10, -9, -9}));
        // This leaves 3 entries in a leaf whose minimum is 4.
        QVERIFY(remove(tree, 0, clusterBox(0)));
        // The leaf {0,1,2,3} fell to 3 entries ({3,1,2} after the last-into-gap move): its
        // entries went into the other leaf and the one-branch root gave way to that leaf.
        const Tree::Node* root = tree.Root();
        QCOMPARE(root->level, 0);
        // The other leaf held 5 entries, and the 3 moved ones fill it to exactly 8, so no new
        // split follows.
        QCOMPARE(root->count, 8);
        // The reinserted entries follow the five that were there, in the order they had in the
        // dissolved leaf.
        QCOMPARE(walk(tree), (std::vector<int>{4, 5, 6, 7, 8, 3, 1, 2}));
        for (int key : {1, 2, 3})
            QCOMPARE(search(tree, clusterBox(key)), std::vector<int>{key});

        QVERIFY(!remove(tree, 0, clusterBox(0)));
        QCOMPARE(tree.Count(), 8);
    }

    // Remove takes the first entry of the key under the box, whatever that entry's own box;
    // RemoveEntry only the entry stored with that very box.
    void exactRemovalTakesTheEntryOfItsBox()
    {
        const Box a{0, 0, 1, 1};
        const Box b{5, 5, 6, 6};
        for (const bool exact : {false, true}) {
            Tree tree;
            insert(tree, 7, a);
            insert(tree, 7, b);
            insert(tree, 8, b);
            const double mn[2] = {b.minX, b.minY};
            const double mx[2] = {b.maxX, b.maxY};
            QVERIFY(exact ? tree.RemoveEntry(mn, mx, 7) : tree.Remove(mn, mx, 7));
            // Without exact, asking for key 7 at box b takes the first entry with that key, the
            // one stored at a, so a search at a finds nothing.
            QCOMPARE(search(tree, a), exact ? std::vector<int>{7} : std::vector<int>{});
            // The last entry moves into the gap. Plain removal empties the first slot and leaves 7
            // behind 8; exact removal empties the second slot, and 8 moves there.
            QCOMPARE(search(tree, b), exact ? std::vector<int>{8} : (std::vector<int>{8, 7}));
        }
        Tree tree;
        insert(tree, 7, a);
        const double mn[2] = {0, 0};
        const double mx[2] = {1, 2}; // meets the entry's box, is not it
        QVERIFY(!tree.RemoveEntry(mn, mx, 7));
        QCOMPARE(tree.Count(), 1);
    }

    void iteratorReportsStoredBoxes()
    {
        Tree tree;
        for (int k = 0; k < 50; ++k)
            insert(tree, k, {double(k), double(2 * k), k + 0.25, 2 * k + 0.5});
        Tree::Iterator it;
        int seen = 0;
        for (tree.GetFirst(it); !it.IsNull(); ++it) {
            double mn[2], mx[2];
            it.GetBounds(mn, mx);
            QCOMPARE(mn[0], double(*it));
            // The quarters and halves used here are exact in binary, so the bounds can be compared
            // without a tolerance.
            QCOMPARE(mx[1], 2 * *it + 0.5);
            ++seen;
        }
        QCOMPARE(seen, 50);
        QCOMPARE(search(tree, {-1, -1, 1000, 1000}), walk(tree));

        // RemoveAll has to leave an empty leaf as root, ready for new inserts, as the lines below
        // confirm.
        tree.RemoveAll();
        QCOMPARE(tree.Count(), 0);
        QCOMPARE(tree.Root()->level, 0);
        insert(tree, 7, {0, 0, 1, 1});
        QCOMPARE(walk(tree), std::vector<int>{7});
    }

    void matchesBruteForceUnderRandomInsertsRemovalsAndQueries_data()
    {
        QTest::addColumn<uint>("seed");
        QTest::addColumn<double>("maxSize");
        QTest::newRow("small boxes") << 1u << 5.0;
        // Boxes up to 400 wide and 40 high overlap heavily, so a search has to follow many
        // branches.
        QTest::newRow("long thin and large boxes") << 7u << 400.0;
        QTest::newRow("points on a grid") << 42u << 0.0;
    }

    void matchesBruteForceUnderRandomInsertsRemovalsAndQueries()
    {
        QFETCH(uint, seed);
        QFETCH(double, maxSize);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> pos(0, 1000);
        std::uniform_real_distribution<double> size(0, maxSize);

        Tree tree;
        std::map<int, Box> oracle;
        // Keys only count up and are not reused after a removal, so each key stands for one box.
        int nextKey = 1;
        auto randomBox = [&]() { return someBox(rng, maxSize, true); };

        for (int step = 0; step < 6000; ++step) {
            // Of ten values, 0 to 5 insert, 6 to 8 remove and 9 tries a key that isn't there.
            // Inserts outnumber removals two to one, so the tree grows while it is being thinned.
            const int op = std::uniform_int_distribution<int>(0, 9)(rng);
            if (op < 6 || oracle.empty()) {
                const Box b = randomBox();
                insert(tree, nextKey, b);
                oracle[nextKey++] = b;
            } else if (op < 9) {
                auto it = oracle.begin();
                std::advance(it, std::uniform_int_distribution<int>(0, int(oracle.size()) - 1)(rng));
                QVERIFY(remove(tree, it->first, it->second));
                oracle.erase(it);
            } else {
                // The key has not been handed out yet, and the box meets every stored one, so the
                // tree must search all its branches before it answers false.
                QVERIFY(!remove(tree, nextKey + 5, {0, 0, 1000, 1000}));
            }

            if (step % 50 == 0) {
                const double x = pos(rng), y = pos(rng);
                // The added 1 keeps the query from shrinking to a point when maxSize is 0.
                const Box q{x, y, x + size(rng) * 4 + 1, y + size(rng) * 4 + 1};
                std::vector<int> hits = search(tree, q);
                const std::set<int> hitSet(hits.begin(), hits.end());
                QCOMPARE(hitSet.size(), hits.size()); // no duplicates
                std::set<int> expected;
                for (const auto& [key, box] : oracle) {
                    if (meets(box, q))
                        expected.insert(key);
                }
                QCOMPARE(hitSet, expected);

                QString error;
                // The count of leaf entries must equal the oracle's size, which catches entries
                // lost or left behind during reinsertion.
                QCOMPARE(checkNode(tree.Root(), true, error), int(oracle.size()));
                QVERIFY2(error.isEmpty(), qPrintable(error));
            }
        }
        const std::vector<int> all = walk(tree);
        QCOMPARE(std::set<int>(all.begin(), all.end()).size(), oracle.size());
    }

    // A load adds thousands of boxes at once: whether they are packed or inserted, and
    // whatever the tree held before, searches find what a tree built by inserts finds, the
    // tree keeps its shape rules, and removals and inserts afterwards keep both true.
    void bulkAddAnswersAsInsertsDo_data()
    {
        QTest::addColumn<uint>("seed");
        QTest::addColumn<double>("maxSize");
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("added");
        QTest::newRow("packed into an empty tree") << 3u << 5.0 << 0 << 5000;
        QTest::newRow("packed with long thin boxes") << 11u << 400.0 << 0 << 3000;
        QTest::newRow("points, many on one spot") << 5u << 0.0 << 0 << 4000;
        QTest::newRow("packed together with the held") << 9u << 5.0 << 2000 << 4000;
        QTest::newRow("few into a large tree: inserted") << 13u << 5.0 << 3000 << 500;
        // One entry short of the threshold, so the load takes the path of single inserts.
        QTest::newRow("below the packing size") << 17u << 5.0 << 10 << Tree::PACK_AT_LEAST - 1;
        // Nine entries are the fewest that don't fit in one node of 8, so the tree needs two
        // leaves under a root.
        QTest::newRow("just one node's worth") << 19u << 5.0 << 0 << Tree::MAXNODES + 1;
        // Two levels hold at most 8 * 8 = 64 entries, so 70 need a third.
        QTest::newRow("a few of each size") << 23u << 5.0 << 0 << 70;
    }

    void bulkAddAnswersAsInsertsDo()
    {
        QFETCH(uint, seed);
        QFETCH(double, maxSize);
        QFETCH(int, held);
        QFETCH(int, added);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> pos(0, 1000);
        auto randomBox = [&]() { return someBox(rng, maxSize, false); };

        Tree bulk;
        Tree inserted;
        std::map<int, Box> oracle;
        int nextKey = 1;
        // The held boxes go into both trees by the same inserts, so the two differ only in how the
        // later load is added.
        for (int i = 0; i < held; ++i) {
            const Box b = randomBox();
            insert(bulk, nextKey, b);
            insert(inserted, nextKey, b);
            oracle[nextKey++] = b;
        }
        std::vector<Tree::Entry> entries;
        for (int i = 0; i < added; ++i) {
            const Box b = randomBox();
            entries.push_back(entry(nextKey, b));
            insert(inserted, nextKey, b);
            oracle[nextKey++] = b;
        }
        bulk.InsertMany(entries);

        // The QtTest macros return only from this lambda when they fail, so the caller has to ask
        // whether the test has failed.
        auto verify = [&](const char* when) {
            QString error;
            QCOMPARE(checkNode(bulk.Root(), true, error), int(oracle.size()));
            QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(when), error)));
            for (int query = 0; query < 200; ++query) {
                const double x = pos(rng) - 50, y = pos(rng) - 50;
                // Every tenth query is 1000 wide and covers a large part of the area; the others
                // are at most 100 wide. Starting up to 50 below zero also tests queries that reach
                // past the edge.
                const double w = query % 10 == 0 ? 1000 : pos(rng) / 10;
                const Box q{x, y, x + w, y + w};
                const std::vector<int> hits = search(bulk, q);
                const std::set<int> hitSet(hits.begin(), hits.end());
                QCOMPARE(hitSet.size(), hits.size());
                QCOMPARE(hitSet, expectedIn(oracle, q));
                const std::vector<int> reference = search(inserted, q);
                // Compared as sets, because a packed tree may report the same hits in another
                // order.
                QCOMPARE(hitSet, std::set<int>(reference.begin(), reference.end()));
            }
        };
        verify("after the bulk add");
        if (QTest::currentTestFailed())
            return;

        // Two of three steps remove, so each round of three shrinks the tree by one. Small cases
        // run until they are empty, and the last check then covers an empty tree.
        for (int step = 0; step < 3000 && !oracle.empty(); ++step) {
            if (step % 3 == 0) {
                const Box b = randomBox();
                insert(bulk, nextKey, b);
                insert(inserted, nextKey, b);
                oracle[nextKey++] = b;
            } else {
                auto it = oracle.begin();
                std::advance(it, std::uniform_int_distribution<int>(0, int(oracle.size()) - 1)(rng));
                QVERIFY(remove(bulk, it->first, it->second));
                QVERIFY(remove(inserted, it->first, it->second));
                oracle.erase(it);
            }
        }
        verify("after removals and inserts");
    }

    // Entries too few to pack go in as Insert puts them: the same tree, entry for entry.
    void fewEntriesAreInsertedInTheirOrder()
    {
        Tree bulk;
        Tree inserted;
        std::vector<Tree::Entry> entries;
        for (int k = 0; k < Tree::PACK_AT_LEAST - 1; ++k) {
            // The remainders scatter the boxes without a random generator: k = 1 starts at (37,
            // 53), k = 3 at (10, 70).
            const Box b{double((k * 37) % 101), double((k * 53) % 89), (k * 37) % 101 + 2.0, (k * 53) % 89 + 1.0};
            entries.push_back(entry(k, b));
            insert(inserted, k, b);
        }
        bulk.InsertMany(entries);
        // The unsorted lists must be equal, which holds only if the entries went in one by one in
        // the given order.
        QCOMPARE(walk(bulk), walk(inserted));
        QCOMPARE(bulk.Root()->level, inserted.Root()->level);
    }

    // A box of NaN (never stored by the map, which refuses such coordinates) must not break
    // the packing of the others.
    void packingSurvivesANaNBox()
    {
        const double nan = std::nan("");
        Tree tree;
        std::vector<Tree::Entry> entries;
        std::map<int, Box> oracle;
        for (int k = 0; k < 500; ++k) {
            // Lays the boxes on a grid of 25 columns, 4 apart and 1 wide: k = 26 becomes the box
            // from (4, 4) to (5, 5).
            const Box b{double(k % 25) * 4, double(k / 25) * 4, double(k % 25) * 4 + 1, double(k / 25) * 4 + 1};
            entries.push_back(entry(k, b));
            oracle[k] = b;
        }
        // NaN is neither less than, greater than nor equal to a number, so ordering boxes by plain
        // coordinate comparison gives no consistent order once these ten are among them.
        for (int k = 500; k < 510; ++k)
            entries.push_back(entry(k, {nan, nan, nan, nan}));
        tree.InsertMany(entries);
        // The NaN entries are kept too: 500 + 10.
        QCOMPARE(tree.Count(), 510);
        for (const Box& q : {Box{0, 0, 100, 100}, Box{10, 10, 20, 30}, Box{-5, -5, 0.5, 0.5}}) {
            // A NaN box meets every query, as it does in a tree built by inserts; what counts
            // is that none of the others is lost.
            std::set<int> found;
            for (int key : search(tree, q)) {
                // Keys from 500 up are the NaN boxes, which the oracle doesn't contain.
                if (key < 500)
                    found.insert(key);
            }
            QCOMPARE(found, expectedIn(oracle, q));
        }
    }
};

KV_TEST_GUILESS_MAIN(TestRTree)
#include "tst_rtree.moc"
