#include <QtTest>
#include "kvtestmain.h"

#include <QThread>

#include <atomic>
#include <map>
#include <random>

#include <geos/geom/Envelope.h>

#include "nttspatialindex.h"

using vyk::GeoExtent;
using vyk::GPoint;

class TestNttSpatialIndex : public QObject
{
    Q_OBJECT

private slots:
    void searchFindsTouchingBoxesAndNothingElse()
    {
        NttSpatialIndex index;
        std::vector<int> ids{99};
        QCOMPARE(index.search(0, GeoExtent(0, 0, 10, 10), ids), 0);
        QVERIFY(ids.empty()); // emptied even when nothing is found

        index.insertBox(0, 1, GeoExtent(10, 10, 20, 20));
        index.insertBox(0, 2, GeoExtent(30, 30, 40, 40));
        QCOMPARE(index.search(0, GeoExtent(0, 0, 10, 10), ids), 1); // touches the corner
        QCOMPARE(ids, std::vector<int>{1});
        QCOMPARE(index.search(0, geos::geom::Envelope(21, 29, 21, 29), ids), 0);
        QCOMPARE(index.search(1, GeoExtent(0, 0, 100, 100), ids), 0); // other tree
    }

    void pointsUseTheirIntegerCell()
    {
        NttSpatialIndex index;
        std::vector<int> ids;
        index.insertPoint(3, 7, GPoint(10.5, 20.5)); // box 9.5..11.5 x 19.5..21.5
        QCOMPARE(index.searchPoint(3, GPoint(11.2, 20), ids), 1);
        QCOMPARE(index.searchPoint(3, GPoint(12.0, 20), ids), 0);
        index.insertBox(3, 8, GeoExtent(100, 100, 110, 110));
        QCOMPARE(index.searchPoint(3, GPoint(105, 105), ids), 1); // zero-size cell inside a box
        QCOMPARE(ids.front(), 8);
    }

    void removeFindsKeyWhereverItLies()
    {
        NttSpatialIndex index;
        std::vector<int> ids;
        for (int i = 0; i < 200; ++i)
            index.insertBox(1, i, GeoExtent(i * 10, 0, i * 10 + 5, 5));
        index.insertBox(1, 42, GeoExtent(5000, 5000, 5001, 5001)); // a second entry of 42
        QCOMPARE(index.count(1), 201);

        GeoExtent removed;
        QVERIFY(index.remove(1, 42, &removed));
        QCOMPARE(index.count(1), 200);
        QVERIFY(index.search(1, GeoExtent(-1e9, -1e9, 1e9, 1e9), ids) == 200);
        QCOMPARE(std::count(ids.begin(), ids.end(), 42), 1); // the other one stays findable
        QVERIFY(removed.maxX - removed.minX <= 5);

        QVERIFY(!index.remove(1, 4242));
        QCOMPARE(index.count(1), 200);
    }

    // A removal descends under the entry's own box: the box handed back is the one inserted,
    // an entry put back elsewhere (a drag) is found there, and an id removed already or never
    // inserted removes nothing.
    void removalsFollowEntriesThatMoved()
    {
        NttSpatialIndex index;
        std::vector<int> ids;
        for (int id = 0; id < 2000; ++id) // several levels of the tree
            index.insertBox(1, id, GeoExtent(id % 50 * 10, id / 50 * 10, id % 50 * 10 + 5, id / 50 * 10 + 5));

        GeoExtent removed;
        QVERIFY(index.remove(1, 777, &removed));
        QCOMPARE(removed.minX, 270.0);
        QCOMPARE(removed.minY, 150.0);
        QCOMPARE(removed.maxX, 275.0);
        QCOMPARE(removed.maxY, 155.0);
        QVERIFY(!index.remove(1, 777));
        QCOMPARE(index.search(1, removed, ids), 0);

        index.insertBox(1, 777, GeoExtent(1000, 1000, 1010, 1010));
        QVERIFY(index.remove(1, 777, &removed));
        QCOMPARE(removed.minX, 1000.0);
        QCOMPARE(index.count(1), 1999);

        for (const auto& [id, found] : std::vector<std::pair<int, bool>>{{1, true}, {1, false}, {2, true},
                                                                         {9999, false}, {3, true}})
            QCOMPARE(index.remove(1, id), found);
        QCOMPARE(index.count(1), 1996);
        QCOMPARE(index.search(1, GeoExtent(0, 0, 35, 5), ids), 1);
        QCOMPARE(ids, std::vector<int>{0});
        QCOMPARE(index.search(1, GeoExtent(-1e9, -1e9, 1e9, 1e9), ids), 1996);

        index.clear(1);
        QVERIFY(!index.remove(1, 0));
        QVERIFY(!index.remove(NttSpatialIndex::noTree, 0));
    }

    // An id may stand in a tree several times (inserted again without a removal between):
    // each removal takes one of its entries, as often as it was inserted, and the entries
    // left are always found. Random boxes near and far apart put copies of one id into the
    // same leaf and into different branches.
    void idStoredSeveralTimesIsRemovedEveryTime_data()
    {
        QTest::addColumn<uint>("seed");
        QTest::newRow("near") << 3u;
        QTest::newRow("far") << 11u;
        QTest::newRow("mixed") << 29u;
    }
    void idStoredSeveralTimesIsRemovedEveryTime()
    {
        QFETCH(uint, seed);
        std::mt19937 rng(seed);
        const double spread = seed == 3u ? 50 : 5000;
        std::uniform_real_distribution<double> pos(0, spread);
        std::uniform_int_distribution<int> idOf(0, 59);
        NttSpatialIndex index;
        std::map<int, int> copies; // id -> entries expected
        std::vector<int> ids;
        for (int step = 0; step < 3000; ++step) {
            const int id = idOf(rng);
            if (std::uniform_int_distribution<int>(0, 2)(rng) > 0 || copies[id] == 0) {
                const double x = pos(rng), y = pos(rng);
                index.insertBox(1, id, GeoExtent(x, y, x + 3, y + 3));
                ++copies[id];
            } else {
                QVERIFY2(index.remove(1, id), qPrintable(QStringLiteral("step %1, id %2").arg(step).arg(id)));
                --copies[id];
            }
            if (step % 100 == 0) {
                QCOMPARE(index.search(1, GeoExtent(-1, -1, spread + 4, spread + 4), ids), index.count(1));
                std::map<int, int> found;
                for (const int i : ids)
                    ++found[i];
                for (const auto& [i, n] : copies)
                    QCOMPARE(found[i], n);
            }
        }
        for (auto& [id, n] : copies) {
            for (; n > 0; --n)
                QVERIFY(index.remove(1, id));
            QVERIFY(!index.remove(1, id));
        }
        QCOMPARE(index.count(1), 0);
        QCOMPARE(index.search(1, GeoExtent(-1, -1, spread + 4, spread + 4), ids), 0);
    }

    // A box that a comparison cannot place is not stored.
    void nonFiniteBoxIsNotStored()
    {
        NttSpatialIndex index;
        index.insertBox(0, 1, GeoExtent(qQNaN(), 0, 1, 1));
        index.insertBox(0, 2, GeoExtent(0, 0, qInf(), 1));
        index.insert(0, 3, geos::geom::Envelope(0, qInf(), 0, 1));
        QCOMPARE(index.count(0), 0);
        index.insertBox(0, 4, GeoExtent(0, 0, 1, 1));
        QCOMPARE(index.firstCentre(0).x, 0.5);
        QVERIFY(index.remove(0, 4));
    }

    void firstCentreFollowsFirstInsertIntoEmptyTree()
    {
        NttSpatialIndex index;
        QCOMPARE(index.firstCentre(0).x, 0.0);
        index.insertBox(0, 1, GeoExtent(0, 0, 10, 20));
        index.insertBox(0, 2, GeoExtent(100, 100, 200, 200));
        QCOMPARE(index.firstCentre(0).x, 5.0);
        QCOMPARE(index.firstCentre(0).y, 10.0);

        index.remove(0, 1);
        index.remove(0, 2);
        QCOMPARE(index.count(0), 0);
        QCOMPARE(index.firstCentre(0).x, 5.0); // kept until the next insert
        index.insertBox(0, 3, GeoExtent(2, 2, 4, 4));
        QCOMPARE(index.firstCentre(0).x, 3.0);

        index.clear(0);
        QCOMPARE(index.count(0), 0);
        std::vector<int> ids;
        QCOMPARE(index.search(0, GeoExtent(-1e9, -1e9, 1e9, 1e9), ids), 0);
        index.insertBox(0, 4, GeoExtent(50, 50, 50, 50));
        QCOMPARE(index.firstCentre(0).y, 50.0);
        QCOMPARE(index.count(0), 1);
    }

    // Loader threads search while a writer inserts, removes and clears (run under the
    // sanitizers: a missing lock shows as a crash or a report).
    void concurrentSearchAndWrite()
    {
        NttSpatialIndex index;
        std::atomic<bool> stop{false};
        std::atomic<int> searches{0};
        std::atomic<bool> badId{false};
        QVector<QThread*> readers;
        for (int r = 0; r < 3; ++r) {
            readers << QThread::create([&] {
                std::vector<int> ids;
                while (!stop.load()) {
                    index.search(0, GeoExtent(0, 0, 1000, 1000), ids);
                    for (int id : ids)
                        badId = badId || id < 0 || id >= 5000;
                    index.count(0);
                    index.firstCentre(0);
                    ++searches;
                }
            });
            readers.back()->start();
        }
        for (int round = 0; round < 5; ++round) {
            for (int i = 0; i < 1000; ++i)
                index.insertBox(0, round * 1000 + i, GeoExtent(i % 100 * 10, i / 100 * 10, i % 100 * 10 + 5, i / 100 * 10 + 5));
            for (int i = 0; i < 1000; i += 3)
                index.remove(0, round * 1000 + i);
            if (round == 2)
                index.clear(0);
        }
        stop = true;
        for (QThread* t : readers) {
            t->wait();
            delete t;
        }
        QVERIFY(searches.load() > 0);
        QVERIFY(!badId.load());
        std::vector<int> ids;
        QCOMPARE(index.search(0, GeoExtent(-1e9, -1e9, 1e9, 1e9), ids), index.count(0));
        QCOMPARE(index.count(0), 2 * (1000 - 334));
    }
};

KV_TEST_GUILESS_MAIN(TestNttSpatialIndex)
#include "tst_nttspatialindex.moc"
