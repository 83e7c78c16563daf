/*
 * Checks the building blocks of map features: the list of field names, values stored by index, the
 * exception, the revision counter and the raster tile with its pixmap. The tile tests follow one
 * pixmap pointer through its owned and borrowed states, then through decoding good and bad data.
 * Test functions build their own objects, so they can run in any order. Revisions are the
 * exception: they are drawn from one shared sequence, so the test compares them with one another
 * and not with fixed numbers.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <QBuffer>
#include <QPixmap>

#include <algorithm>
#include <thread>
#include <vector>

#include "vykfeature.h"
#include "metadata.h"
#include "vykexception.h"

using namespace vyk;

// Qt Test runs the private slots; one ending in _data fills the table for its namesake, which then
// runs once per row.
class TestFeatures : public QObject
{
    Q_OBJECT

private slots:
    void descriptorGivesIndexesToNonEmptyNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("indexes");
        // The empty part between the two commas uses up no index, so key gets 2 and not 3.
        QTest::newRow("blanks, empty part, trailing comma")
            << " rasterid ,  levels ,, key," << QStringList{"rasterid", "levels", "key"} << QList<int>{0, 1, 2};
        // The second a is counted as part 2 and overwrites index 0, so fields() holds two names
        // while the highest index is 2.
        QTest::newRow("repeated name takes the new index") << "a,b,a" << QStringList{"a", "b"} << QList<int>{2, 1};
        QTest::newRow("empty text") << "" << QStringList{} << QList<int>{};
    }

    void descriptorGivesIndexesToNonEmptyNames()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QFETCH(QList<int>, indexes);
        MetadataDescriptor d;
        // A first list is loaded so that the last check can show that create() replaces the names
        // instead of adding to them.
        d.create("old");
        QVERIFY(d.create(text));
        QCOMPARE(d.fields().size(), names.size());
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(d.indexOf(names.at(i)), indexes.at(i));
        QCOMPARE(d.indexOf("old"), -1);
    }

    void upperCaseFieldThrowsAndKeepsEarlierNames()
    {
        MetadataDescriptor d;
        try {
            // Parts are taken from left to right: code and theme are stored before Theme throws,
            // and after is not reached.
            d.create("code, theme ,Theme,after");
            QFAIL("no exception");
        } catch (const VykException& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Error on vyk::MetadataDescriptor::create: field Theme is not lowercase"));
        }
        QCOMPARE(d.indexOf("code"), 0);
        QCOMPARE(d.indexOf("theme"), 1);
        QCOMPARE(d.indexOf("Theme"), -1);
        QCOMPARE(d.indexOf("after"), -1);
    }

    void exceptionCopiesAndRaises()
    {
        const VykException e(QStringLiteral("Error on x: città"));
        // clone() hands over a new object, which the unique_ptr must delete.
        std::unique_ptr<VykException> copy(e.clone());
        QCOMPARE(QString::fromUtf8(copy->what()), QStringLiteral("Error on x: città"));
        bool caught = false;
        try {
            copy->raise();
        } catch (const VykException& raised) {
            caught = QByteArray(raised.what()) == QByteArray(e.what());
        }
        QVERIFY(caught);
    }

    void valuesGrowOnDemand()
    {
        MetadataValues v;
        v.setValue(5, 42);
        // Writing index 5 makes the size 5 + 1; the skipped slots 0 to 4 read as invalid values.
        QCOMPARE(v.size(), 6);
        for (int i = 0; i < 5; ++i)
            QVERIFY(!v.value(i).isValid());
        QCOMPARE(v.value(5).toInt(), 42);
        QVERIFY(!v.value(-1).isValid());
        QVERIFY(!v.value(99).isValid());
    }

    // Threads that make features at once, as the loaders do, never hand out one revision
    // twice, nor 0.
    void revisionsAreUniqueAcrossThreads()
    {
        constexpr int kThreads = 4, kEach = 5000;
        // Sized before the threads start, so the outer vector does not reallocate and each thread
        // appends to its own inner vector without a lock.
        std::vector<std::vector<quint64>> taken(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&taken, t] {
                // Odd k asks for a number directly, even k builds a feature; both ways must draw
                // from the same sequence.
                for (int k = 0; k < kEach; ++k)
                    taken[std::size_t(t)].push_back(k % 2 ? vyk::Feature::nextRevision() : vyk::Feature(1, nullptr).revision);
            });
        for (std::thread& thread : threads)
            thread.join();
        std::vector<quint64> all;
        for (const auto& some : taken)
            all.insert(all.end(), some.begin(), some.end());
        // Sorting brings a 0 to the front and puts equal revisions side by side, where
        // adjacent_find sees them.
        std::sort(all.begin(), all.end());
        QCOMPARE(int(all.size()), kThreads * kEach);
        QVERIFY(all.front() != 0);
        QVERIFY(std::adjacent_find(all.begin(), all.end()) == all.end());
    }

    void poolPixmapReplacesOwnedOne()
    {
        FeatureRaster tile(1, nullptr);
        QVERIFY(tile.setPixmap(nullptr)); // an own, empty pixmap
        QVERIFY(tile.pixmap() != nullptr);
        QVERIFY(!tile.isBorrowed());

        // Declared after the tile and so destroyed before it: the tile's destructor runs when this
        // pixmap is already gone.
        QPixmap pooled;
        // Set to true so that the later check proves setPixmap() clears the flag.
        tile.setLoaded(true);
        QVERIFY(tile.setPixmap(&pooled)); // the owned one is deleted (ASan would tell otherwise)
        QCOMPARE(tile.pixmap(), &pooled);
        QVERIFY(tile.isBorrowed());
        QVERIFY(!tile.isLoaded());
        // Destroying the tile must leave the borrowed pixmap alone.
    }

    void tileDataDecodesOrStaysUndrawn()
    {
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");

        QPixmap pooled;
        FeatureRaster tile(1, nullptr);
        tile.setPixmap(&pooled);
        QVERIFY(tile.loadFromData(png));
        QVERIFY(tile.isLoaded());
        QCOMPARE(pooled.width(), 4);

        // A reused pool pixmap must not keep showing its previous tile.
        tile.setPixmap(&pooled);
        QVERIFY(!tile.loadFromData(QByteArray("<html>not a tile</html>")));
        // Loaded means that loading was tried, not that it worked: the flag is set after a failed
        // decode too.
        QVERIFY(tile.isLoaded());
        QVERIFY(pooled.isNull());

        FeatureRaster fresh(2, nullptr);
        QVERIFY(!fresh.loadFromFile(QStringLiteral("/nonexistent/tile.png")));
        QVERIFY(fresh.isLoaded());
        // No pixmap was given to this tile, yet setFromImage() leaves it with one of the image's
        // size.
        QVERIFY(fresh.setFromImage(image));
        QCOMPARE(fresh.pixmap()->height(), 4);
        fresh.setTileInfo(7, TileKey(1, 2, 3));
        QCOMPARE(fresh.rasterId(), 7);
        QVERIFY(fresh.tileKey() == TileKey(1, 2, 3));
    }
};

// QPixmap needs a GUI application object, so the guiless main would not do here.
KV_TEST_MAIN(TestFeatures)
#include "tst_features.moc"
