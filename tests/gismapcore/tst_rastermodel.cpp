/*
 * Tests the tile arithmetic between longitude or latitude and tile columns or rows, and the SQLite
 * cache that keeps tile images on disk. The cache works in two steps: a raster number with a tile
 * address is turned into an id, and the image is then stored and read under that id. Test mode
 * must be on before a path is asked for, because each run of a test starts by deleting the whole
 * cache folder. Results are checked through the model, through a second database connection that
 * reads the file directly, and through the captured log.
 */
#include "rastermodel.h"
#include "filesizelimit.h"
#include "kvtestmain.h"
#include "logcapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include <geos/geom/Envelope.h>

using namespace vyk;

namespace {

// Masks a permission value down to the bits that admit somebody other than the owner. Qt may also
// report bits for the current user, which the mask drops, so an owner-only file compares equal to
// an empty set.
const QFileDevice::Permissions kGroupOrOther =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

} // namespace

class TestRasterModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<LogCapture> m_log;

    QString cacheFolder() const
    {
        // With test mode on, Qt answers with a folder apart from the one used in normal runs,
        // which is why init() may delete it.
        return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    }
    QString cacheFile() const { return cacheFolder() + QStringLiteral("/raster.db"); }

    // Reads the cache file with a connection of the test's own.
    int countRows(const QString& sql)
    {
        // Stays -1 when the file cannot be opened or the query fails, so a failed read differs
        // from a count of 0.
        int n = -1;
        {
            // The named connection is separate from the model's own, so the count comes from what
            // is in the file. The inner block destroys db and q before removeDatabase(), which
            // otherwise warns that the connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "probe");
            db.setDatabaseName(cacheFile());
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(sql) && q.next())
                    n = q.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase("probe");
        return n;
    }

private slots:
    void initTestCase()
    {
        // Must come before the first use of cacheFolder(), which init() already makes.
        QStandardPaths::setTestModeEnabled(true);
        m_log = std::make_unique<LogCapture>();
    }
    void cleanupTestCase() { m_log.reset(); }
    void init()
    {
        m_log->clear();
        // QtTest calls init() before each test function and each data row, so no tile or id
        // carries over. The folder is gone afterwards: a test that plants its own file has to
        // create the folder first.
        QDir(cacheFolder()).removeRecursively();
    }

    void tileMath_data()
    {
        QTest::addColumn<QString>("fn");
        QTest::addColumn<double>("arg");
        QTest::addColumn<int>("z");
        QTest::addColumn<double>("expected");

        QTest::newRow("x of -180, z 0") << "x" << -180.0 << 0 << 0.0;
        QTest::newRow("x of -180, z 5") << "x" << -180.0 << 5 << 0.0;
        // Longitude 180 gives column 8 at zoom 3, one past the last column 7. The conversion does
        // not clamp; tilesInEnvelope does.
        QTest::newRow("x of 180 is n") << "x" << 180.0 << 3 << 8.0;
        QTest::newRow("x of 0, z 1") << "x" << 0.0 << 1 << 1.0;
        // (12.5 + 180) / 360 * 1024 = 547.56, rounded down to column 547.
        QTest::newRow("x of 12.5, z 10") << "x" << 12.5 << 10 << 547.0;
        QTest::newRow("y of 0, z 1") << "y" << 0.0 << 1 << 1.0;
        QTest::newRow("y of 45.46, z 10") << "y" << 45.46 << 10 << 366.0;
        // Just inside the southern limit of 85.0511 degrees, so it still falls in the last row, 3
        // of 0 to 3.
        QTest::newRow("y of -85.05, z 2") << "y" << -85.05 << 2 << 3.0;
        QTest::newRow("lon of column 0") << "lon" << 0.0 << 4 << -180.0;
        QTest::newRow("lon of column n/2") << "lon" << 8.0 << 4 << 0.0;
        QTest::newRow("lat of row 0") << "lat" << 0.0 << 7 << 85.0511287798;
        QTest::newRow("lat of row n/2") << "lat" << 2.0 << 2 << 0.0;
        // Row n is one past the last row; its northern edge is the southern border of the square,
        // the mirror of row 0.
        QTest::newRow("lat of row n") << "lat" << 4.0 << 2 << -85.0511287798;
    }
    void tileMath()
    {
        QFETCH(QString, fn);
        QFETCH(double, arg);
        QFETCH(int, z);
        QFETCH(double, expected);
        double got = 0;
        // A name other than x, y or lon is taken as lat.
        if (fn == "x")
            got = tileXFromLon(arg, z);
        else if (fn == "y")
            got = tileYFromLat(arg, z);
        else if (fn == "lon")
            got = lonFromTileX(int(arg), z);
        else
            got = latFromTileY(int(arg), z);
        // The expected latitudes are written with ten decimals, so the tolerance has to cover
        // their rounding.
        QVERIFY2(std::abs(got - expected) < 1e-9, qPrintable(QString::number(got, 'f', 10)));
    }

    void tileEdgesRoundTrip()
    {
        // The north-west corner of every tile falls in that tile.
        for (int z : {1, 5, 12, 18})
            for (int i : {0, 1, 3, (1 << z) - 1}) {
                // At zoom 1 the last tile is 1, so index 3 is brought back to 1.
                const int c = std::min(i, (1 << z) - 1);
                // The corner lies on the edge shared with the neighbour, where rounding could go
                // either way. The nudge goes east for a column and south for a row, since rows
                // count downwards; it is far smaller than a tile even at zoom 18.
                QCOMPARE(tileXFromLon(lonFromTileX(c, z) + 1e-9, z), c);
                QCOMPARE(tileYFromLat(latFromTileY(c, z) - 1e-9, z), c);
            }
    }

    void tilesInEnvelope_data()
    {
        QTest::addColumn<QVector<double>>("box"); // minX, maxX, minY, maxY
        QTest::addColumn<int>("z");
        QTest::addColumn<QList<QVector<int>>>("tiles");

        QTest::newRow("one point") << QVector<double>{12.5, 12.5, 45.46, 45.46} << 10
                                   << QList<QVector<int>>{{547, 366, 10}};
        // Longitude 180 computes as column 4 at zoom 2, but the list has to end at column 3.
        QTest::newRow("whole width at z 2")
            << QVector<double>{-180, 180, 10, 20} << 2
            << QList<QVector<int>>{{0, 1, 2}, {1, 1, 2}, {2, 1, 2}, {3, 1, 2}};
        QTest::newRow("x outer, y inner")
            << QVector<double>{-10, 10, -10, 10} << 1
            << QList<QVector<int>>{{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
        // Latitudes 86 to 89 lie beyond the 85.0511 limit, where the row would be negative; they
        // are held at row 0.
        QTest::newRow("north of the square keeps the border row")
            << QVector<double>{0.1, 0.2, 86, 89} << 3 << QList<QVector<int>>{{4, 0, 3}};
        // Longitude 200 would be column 4 and latitude -90 has no finite row. Both are clamped to
        // 3, which leaves a single tile.
        QTest::newRow("south pole and beyond the date line")
            << QVector<double>{170, 200, -90, -89} << 2 << QList<QVector<int>>{{3, 3, 2}};
    }
    void tilesInEnvelope()
    {
        QFETCH(QVector<double>, box);
        QFETCH(int, z);
        QFETCH(QList<QVector<int>>, tiles);
        // Starts with an unrelated key, so the size check fails if the call appends instead of
        // replacing the contents.
        std::vector<TileKey> out{TileKey(9, 9, 9)};
        // Envelope takes x1, x2, y1, y2, the same order as the box column. The last argument is
        // the number of tiles per side.
        const int n = RasterModel::tilesInEnvelope(out, geos::geom::Envelope(box[0], box[1], box[2], box[3]),
                                                   z, 1 << z);
        QCOMPARE(n, tiles.size());
        QCOMPARE(int(out.size()), n);
        for (int i = 0; i < n; ++i)
            QCOMPARE(QVector<int>({out[size_t(i)].x, out[size_t(i)].y, out[size_t(i)].z}), tiles.at(i));
    }

    void openingCreatesAnOwnerOnlyCacheWithItsTables()
    {
        RasterModel cache;
        QVERIFY(!cache.isOpened());
        QVERIFY(cache.openDb());
        QVERIFY(cache.isOpened());
        QCOMPARE(cache.path(), cacheFile());
        QVERIFY(m_log->lines().contains("Raster: connection ok"));
        QCOMPARE(QFileInfo(cacheFile()).permissions() & kGroupOrOther, QFileDevice::Permissions());
        QCOMPARE(countRows("select count(*) from sqlite_master where name in "
                           "('tiles','tile_bin','tiles_ix1')"),
                 3);

        // A second opening answers at once and leaves the file alone.
        QFile::setPermissions(cacheFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ReadGroup);
        // Emptied so that any line found below must come from the second openDb().
        m_log->clear();
        QVERIFY(cache.openDb());
        QVERIFY(m_log->lines().isEmpty());
        // The group bit set above serves as a mark: it would be gone if the second call had
        // narrowed the permissions again.
        QVERIFY(QFileInfo(cacheFile()).permissions() & QFileDevice::ReadGroup);
    }

    void openingNarrowsAnExistingFilesPermissions()
    {
        QDir().mkpath(cacheFolder());
        // An empty file is a valid empty SQLite database, so openDb() can go on to use it.
        QFile f(cacheFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(QFile::setPermissions(cacheFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ReadGroup
                                                       | QFileDevice::ReadOther));
        RasterModel cache;
        QVERIFY(cache.openDb());
        QCOMPARE(QFileInfo(cacheFile()).permissions() & kGroupOrOther, QFileDevice::Permissions());
    }

    void openingNeverAddsAPermission()
    {
        // A cache the owner made read-only stays read-only: narrowing only removes rights.
        QDir().mkpath(cacheFolder());
        QFile f(cacheFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(QFile::setPermissions(cacheFile(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        RasterModel cache;
        // The result is left unchecked, as only the permissions matter here.
        cache.openDb();
        // The owner bits are part of this mask, so an added write right would show as well.
        QCOMPARE(QFileInfo(cacheFile()).permissions()
                     & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | kGroupOrOther),
                 QFileDevice::ReadOwner);
    }

    void failedOpeningIsRetriedLater()
    {
        // A folder where the file should be: the cache cannot open and stays closed.
        QVERIFY(QDir().mkpath(cacheFile()));
        RasterModel cache;
        QVERIFY(!cache.openDb());
        QVERIFY(!cache.isOpened());
        QVERIFY(m_log->lines().contains("Error: connection with database fail"));
        int id = -1;
        // A closed cache answers false instead of handing out an id.
        QVERIFY(!cache.getOrCreateTileId(1, 0, 0, 0, id));

        QVERIFY(QDir(cacheFile()).removeRecursively());
        // The same object is used again: the failed attempt must leave nothing behind that blocks
        // a later one.
        QVERIFY(cache.openDb());
        QVERIFY(cache.getOrCreateTileId(1, 0, 0, 0, id));
        QVERIFY(id > 0);
    }

    void tileIdsAreCreatedOncePerRasterAndAddress()
    {
        RasterModel cache;
        QVERIFY(cache.openDb());
        int id = -1;
        // An unknown address is not an error: the call succeeds and sets the id to 0. Starting
        // from -1 shows that the id was really written.
        QVERIFY(cache.findTileId(2, 3, 5, 3, id));
        QCOMPARE(id, 0);

        int first = 0, second = 0, otherRaster = 0, otherZoom = 0;
        QVERIFY(cache.getOrCreateTileId(2, 3, 5, 3, first));
        QVERIFY(cache.getOrCreateTileId(2, 3, 5, 3, second));
        QVERIFY(cache.getOrCreateTileId(1, 3, 5, 3, otherRaster));
        QVERIFY(cache.getOrCreateTileId(2, 3, 5, 4, otherZoom));
        QVERIFY(first > 0);
        QCOMPARE(second, first);
        // Raster number and zoom are both part of the key, so column 3, row 5 gets its own id for
        // each change in either. With the repeated request that makes three rows for four calls.
        QVERIFY(otherRaster != first && otherZoom != first && otherRaster != otherZoom);
        QVERIFY(cache.findTileId(2, 3, 5, 3, id));
        QCOMPARE(id, first);
        QCOMPARE(countRows("select count(*) from tiles"), 3);

        // Creating an id that exists breaks the unique index and reports it.
        QVERIFY(!cache.createTileIdLocking(2, 3, 5, 3, id, true));
        QVERIFY(!m_log->lines().filter("vyk::RasterModel::createTileIdLocking").isEmpty());
    }

    void storedTilesAreReadBackAndTheLastStoreWins()
    {
        RasterModel cache;
        QVERIFY(cache.openDb());
        int id = 0;
        QVERIFY(cache.getOrCreateTileId(1, 4, 4, 4, id));

        // Old contents in the buffer must be cleared when the id has no image; otherwise a caller
        // would take them for the tile.
        QByteArray bytes("stale");
        QVERIFY(cache.getTile(id, bytes));
        QVERIFY(bytes.isEmpty());
        QVERIFY(!cache.existsTile(id, true));

        // The length is given because the data holds a zero byte; code that treated it as a C
        // string would lose the last 6 of the 14 bytes.
        const QByteArray png("\x89PNG\r\n\x1a\n\0first", 14);
        const QByteArray jpeg("\xff\xd8\xff\xe0second", 10);
        QVERIFY(cache.createTile(id, png));
        QVERIFY(cache.existsTile(id, true));
        QVERIFY(cache.createTile(id, jpeg));
        QVERIFY(cache.getTile(id, bytes));
        QCOMPARE(bytes, jpeg);
        // The second store replaced the row and did not add another.
        QCOMPARE(countRows("select count(*) from tile_bin"), 1);
    }

    void failedReplaceKeepsTheStoredImage()
    {
        RasterModel cache;
        QVERIFY(cache.openDb());
        int id = 0;
        QVERIFY(cache.getOrCreateTileId(1, 0, 0, 0, id));
        QVERIFY(cache.createTile(id, "kept"));
        // A null image breaks "content not null" after the old one was deleted.
        QVERIFY(!cache.createTile(id, QByteArray()));
        // Both filters must match the same line, which names the method and carries the database
        // error.
        QVERIFY(!m_log->lines().filter("vyk::RasterModel::createTile").filter("Db error:").isEmpty());
        QByteArray bytes;
        QVERIFY(cache.getTile(id, bytes));
        // The old image can only come back if the delete is undone together with the failed
        // insert.
        QCOMPARE(bytes, QByteArray("kept"));
    }

    // A tile that does not fit on the disk is refused; the cache stays whole and keeps the
    // tiles it had.
    void fullDiskRefusesATileAndKeepsTheCache()
    {
        RasterModel cache;
        QVERIFY(cache.openDb());
        int id = 0;
        QVERIFY(cache.getOrCreateTileId(3, 1, 1, 1, id));
        QVERIFY(cache.createTile(id, "kept"));
        {
            // The limit equals the present size of the file, so a 256 KiB tile has no room to grow
            // into. It ends with this block, and the last store below depends on that.
            kvtest::FileSizeLimit full(QFileInfo(cache.path()).size());
            QVERIFY(full.active());
            QVERIFY(!cache.storeTile(3, 2, 2, 2, QByteArray(256 * 1024, 't')));
        }
        int missing = 0;
        // An id left without an image is accepted; an image under that address is not.
        QVERIFY(!cache.findTileId(3, 2, 2, 2, missing) || !cache.existsTile(missing, true));
        QByteArray bytes;
        QVERIFY(cache.getTile(id, bytes));
        QCOMPARE(bytes, QByteArray("kept"));
        {
            QSqlDatabase check = QSqlDatabase::addDatabase("QSQLITE", "cachecheck");
            check.setDatabaseName(cache.path());
            QVERIFY(check.open());
            QSqlQuery q(check);
            // SQLite answers quick_check with the single row "ok" when it finds no damage.
            QVERIFY(q.exec("PRAGMA quick_check") && q.next());
            QCOMPARE(q.value(0).toString(), QString("ok"));
        }
        QSqlDatabase::removeDatabase("cachecheck");
        QVERIFY(cache.storeTile(3, 2, 2, 2, QByteArray(256 * 1024, 't')));
    }

    void tilesSurviveARestart()
    {
        int id = 0;
        {
            // The block destroys the first model before the second one opens the file, as a
            // restart would.
            RasterModel cache;
            QVERIFY(cache.openDb());
            QVERIFY(cache.getOrCreateTileId(2, 1, 1, 1, id));
            QVERIFY(cache.createTile(id, "tile"));
        }
        RasterModel again;
        QVERIFY(again.openDb());
        int found = 0;
        QVERIFY(again.findTileId(2, 1, 1, 1, found));
        QCOMPARE(found, id);
        QByteArray bytes;
        QVERIFY(again.getTile(found, bytes));
        QCOMPARE(bytes, QByteArray("tile"));
    }

    void twoCacheUsersDoNotDisturbEachOther()
    {
        auto a = std::make_unique<RasterModel>();
        RasterModel b;
        // Qt registers connections by name, and adding one under a name in use replaces the
        // former, so each model needs its own.
        QVERIFY(a->connectionName() != b.connectionName());
        QVERIFY(a->openDb());
        QVERIFY(b.openDb());

        int idA = 0, idB = 0;
        QVERIFY(a->getOrCreateTileId(1, 2, 3, 4, idA));
        QVERIFY(a->createTile(idA, "from a"));
        QVERIFY(b.getOrCreateTileId(1, 2, 3, 4, idB));
        // Both models read the same file, so b finds the row that a created.
        QCOMPARE(idB, idA);
        QByteArray bytes;
        QVERIFY(b.getTile(idB, bytes));
        QCOMPARE(bytes, QByteArray("from a"));

        // Closing one leaves the other working.
        a->close();
        QVERIFY(!a->getTile(idA, bytes));
        QVERIFY(b.getOrCreateTileId(1, 9, 9, 4, idB));
        QVERIFY(b.createTile(idB, "from b"));
        QVERIFY(b.getTile(idB, bytes));
        QCOMPARE(bytes, QByteArray("from b"));
        // Destroying a model that is already closed must not take down the other one's connection
        // either.
        a.reset();
        QVERIFY(b.existsTile(idB, true));
    }
};

KV_TEST_GUILESS_MAIN(TestRasterModel)
#include "tst_rastermodel.moc"
