// The model's in-memory spatial index: removals find an entry by its id wherever it lies,
// hand back its box, and leave searches and counts in step with what is left.
#include <QtTest>

#include <algorithm>
#include <vector>

#include "nttspatialindex.h"

class TestSpatialIndex : public QObject
{
    Q_OBJECT

private:
    static std::vector<int> idsIn(const NttSpatialIndex& index, int tree, const vyk::GeoExtent& box)
    {
        std::vector<int> ids;
        index.search(tree, box, ids);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

private slots:
    void removalsFollowTheIdsWhereverTheyLie()
    {
        NttSpatialIndex index;
        const int tree = NttSpatialIndex::TratteLn;
        // A grid large enough for several levels of the tree.
        for (int id = 0; id < 2000; ++id)
            index.insert(tree, id, (id % 50) * 10, (id / 50) * 10, (id % 50) * 10 + 5, (id / 50) * 10 + 5);
        QCOMPARE(index.count(tree), 2000);

        vyk::GeoExtent removed;
        QVERIFY(index.remove(tree, 777, &removed));
        QCOMPARE(removed.minX, 270.0);
        QCOMPARE(removed.minY, 150.0);
        QCOMPARE(removed.maxX, 275.0);
        QCOMPARE(removed.maxY, 155.0);
        QVERIFY(!index.remove(tree, 777));
        QVERIFY(!index.remove(tree, 5000));
        QVERIFY(idsIn(index, tree, removed).empty());

        // Put back where a drag moved it: found there, not at the old place.
        index.insert(tree, 777, 1000, 1000, 1010, 1010);
        QCOMPARE(idsIn(index, tree, vyk::GeoExtent(1001, 1001, 1002, 1002)), std::vector<int>{777});
        QVERIFY(index.remove(tree, 777, &removed));
        QCOMPARE(removed.minX, 1000.0);

        // Repeated and unknown ids count once and not at all.
        QCOMPARE(index.removeMany(tree, {1, 1, 2, 9999, 3}), 3);
        QCOMPARE(index.count(tree), 1996);
        QCOMPARE(idsIn(index, tree, vyk::GeoExtent(0, 0, 35, 5)), std::vector<int>{0});

        // Another tree keeps its own ids.
        index.insert(NttSpatialIndex::NodiPt, 4, 0, 0, 1, 1);
        QVERIFY(index.remove(NttSpatialIndex::NodiPt, 4));
        QCOMPARE(index.count(tree), 1996);
        QCOMPARE(idsIn(index, tree, vyk::GeoExtent(0, 0, 5, 5)), std::vector<int>{0});

        index.clear(tree);
        QCOMPARE(index.count(tree), 0);
        QVERIFY(!index.remove(tree, 0));
        QVERIFY(!index.remove(NttSpatialIndex::noTree, 0));
    }

    void everyEntryCanBeRemovedOnce()
    {
        NttSpatialIndex index;
        const int tree = NttSpatialIndex::NodiPt;
        for (int id = 0; id < 500; ++id)
            index.insertPoint(tree, id, vyk::GPoint(id * 3.5, -id * 1.25));
        for (int id = 499; id >= 0; id -= 2)
            QVERIFY(index.remove(tree, id));
        QCOMPARE(index.count(tree), 250);
        const std::vector<int> left = idsIn(index, tree, vyk::GeoExtent(-1e6, -1e6, 1e6, 1e6));
        QCOMPARE(int(left.size()), 250);
        QVERIFY(std::all_of(left.begin(), left.end(), [](int id) { return id % 2 == 0; }));
    }
};

QTEST_GUILESS_MAIN(TestSpatialIndex)
#include "tst_spatialindex.moc"
