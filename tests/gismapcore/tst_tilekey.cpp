/*
 * Checks the envelope, equality and hashing of TileKey, the value that addresses one map tile. The
 * tests share no state and can run in any order.
 */
#include <QtTest>
#include "kvtestmain.h"

#include "tilekey.h"

using vyk::TileKey;

class TestTileKey : public QObject
{
    Q_OBJECT

private slots:
    void worldTileCoversWebMercatorWorld()
    {
        const auto env = TileKey(0, 0, 0).envelope();
        QCOMPARE(env.getMinX(), -180.0);
        QCOMPARE(env.getMaxX(), 180.0);
        // Compared with a tolerance, since the latitude of the square Web Mercator world's edge is
        // a rounded figure.
        QVERIFY(qAbs(env.getMaxY() - 85.0511287798) < 1e-9);
        QVERIFY(qAbs(env.getMinY() + 85.0511287798) < 1e-9);
    }

    void envelopeRunsFromSouthToNorthEdge()
    {
        // Row 0 of zoom 1 is the northern half; its south edge is the equator.
        const auto env = TileKey(1, 0, 1).envelope();
        QCOMPARE(env.getMinX(), 0.0);
        QCOMPARE(env.getMaxX(), 180.0);
        QVERIFY(qAbs(env.getMinY()) < 1e-12);
        QVERIFY(env.getMaxY() > 85.0);
    }

    void permutedKeysShareHashButDiffer()
    {
        const TileKey a(1, 2, 3);
        const TileKey b(3, 2, 1);
        QCOMPARE(qHash(a), qHash(b));
        // The key's numbers combine to 6 in either order and the seed is XORed in, giving 0xF6.
        QCOMPARE(qHash(a, 0xF0u), 6u ^ 0xF0u);
        QVERIFY(a != b);
        QVERIFY(a == TileKey(1, 2, 3));

        vyk::TileKeySet set;
        set.insert(a);
        set.insert(b);
        set.insert(TileKey(1, 2, 3));
        // Equal hashes must not merge unequal keys: three inserts, one duplicate, two left.
        QCOMPARE(set.size(), 2);
        QVERIFY(set.contains(TileKey(3, 2, 1)));
    }
};

KV_TEST_GUILESS_MAIN(TestTileKey)
#include "tst_tilekey.moc"
