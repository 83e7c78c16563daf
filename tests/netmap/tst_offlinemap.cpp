/*
 * Runs the offline tile download against a loopback HTTP server and a tile database on disk. A
 * case frames a view, asks prepareProcess for the number of steps, starts step 0 and lets Run
 * start the following ones until processFinish. The outcome is then read from two sides: the
 * server's request log, which osmTiles turns into tile keys, and the tile cache, which stored
 * queries. Settings are read when a map is made, so writeSettings has to come before the
 * OfflineMap of a case. Before each case, init removes the cache file, empties the request log and
 * writes the default settings.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <QBuffer>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "imagebomb.h"
#include "loopbackserver.h"
#include "offlinemap.h"
#include "ownersettings.h"

using namespace vyk;
using kvtest::LoopbackServer;
using kvtest::ServerRequest;

namespace {

// Centre of the small test view, near Milan, in map units and degrees.
constexpr double kCentreX = 1022000;
constexpr double kCentreY = 5694000;
constexpr double kCentreLon = 9.180782;
constexpr double kCentreLat = 45.458537;

QByteArray png()
{
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString cachePath()
{
    // Test mode, switched on in initTestCase, moves this location away from the user's own data.
    // The path has to be the one the map's cache uses: init deletes this file and the write
    // failure case opens it on a second connection.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/raster.db");
}

// A tile request as (z, x, y, subdomain) from an OpenStreetMap path "/s/z/x/y.png".
struct Requested
{
    TileKey key;
    QString subdomain;
};

// Keeps the order of the requests, which the level and subdomain checks rely on. Paths that do not
// have four parts or do not end in ".png" are passed over.
QList<Requested> osmTiles(const QList<ServerRequest>& requests)
{
    QList<Requested> out;
    for (const ServerRequest& r : requests) {
        const QStringList parts = r.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.size() != 4 || !parts.at(3).endsWith(QLatin1String(".png")))
            continue;
        QString y = parts.at(3);
        y.chop(4);
        // The path holds z, x, y but TileKey takes x, y, z: "/b/5/16/11.png" becomes TileKey(16,
        // 11, 5) with subdomain "b".
        out.append({TileKey(parts.at(2).toInt(), y.toInt(), parts.at(1).toInt()), parts.at(0)});
    }
    return out;
}

// A lookup of an unknown tile succeeds with id 0, so the id is tested apart from the return value.
// An id alone is not enough either; existsTile has to confirm the tile.
bool stored(OfflineMap& map, int rasterId, const TileKey& k)
{
    int id = 0;
    return map.tileCache().findTileId(rasterId, k.x, k.y, k.z, id) && id != 0 && map.tileCache().existsTile(id, true);
}

// Puts a tile in the cache without any request, opening the database first if the map has not done
// so yet. With withContent false only the id is made, the state that stored reports as not stored.
bool store(OfflineMap& map, int rasterId, const TileKey& k, bool withContent = true)
{
    int id = 0;
    if (!(map.tileCache().isOpened() || map.tileCache().openDb()))
        return false;
    return map.tileCache().getOrCreateTileId(rasterId, k.x, k.y, k.z, id)
           && (!withContent || map.tileCache().createTile(id, png()));
}

// Drives a run the way the page does: each finished step starts the next one.
struct Run
{
    // Make the Run before calling startProcess(0): a refused start emits processFinish inside that
    // call, and a spy attached later would miss it.
    explicit Run(OfflineMap& map) : finished(&map, &OfflineMap::processFinish), doing(&map, &OfflineMap::processDoing)
    {
        advance = QObject::connect(&map, &OfflineMap::processDone, &map, [this, &map](int step) {
            if (onDone)
                onDone(step);
            // onDone has returned by now, so whatever it set up on the server applies to the
            // request of step + 1.
            map.startProcess(step + 1);
        });
    }
    // The lambda holds this, while the map may outlive the Run and get a second one. Left
    // connected, it would use a dead object and start each next step twice.
    ~Run() { QObject::disconnect(advance); }
    bool wait()
    {
        return kvtest::awaitSignals(finished, 1, 120000);
    }
    // Asks for exactly one processFinish, so a run that reports its end twice does not pass,
    // whatever its flags say.
    bool wentGood() const { return finished.count() == 1 && finished.at(0).at(0).toBool(); }

    QSignalSpy finished;
    QSignalSpy doing;
    // Optional hook, called with the number of the step just finished. Set it before
    // startProcess(0).
    std::function<void(int)> onDone;
    QMetaObject::Connection advance;
};

} // namespace

class TestOfflineMap : public QObject
{
    Q_OBJECT

private:
    LoopbackServer m_server;

    // maps.ini as an administrator would write it; read when a map is made.
    void writeSettings(const QString& bingKey, const QString& maxTiles = QString())
    {
        QSettings ini(ownerOnlySettingsPath(QStringLiteral("maps.ini")), QSettings::IniFormat);
        // Clearing first keeps a key or a limit of the previous case from surviving, because an
        // empty argument leaves its entry out instead of writing an empty value.
        ini.clear();
        // The subdomain takes the place of %1. On a single loopback host it therefore shows up as
        // the first part of the path, where osmTiles reads it.
        ini.setValue("basemaps/osm_template", m_server.baseUrl() + QStringLiteral("/%1"));
        ini.setValue("basemaps/bing_metadata_base", m_server.baseUrl());
        if (!bingKey.isEmpty())
            ini.setValue("basemaps/bing_key", bingKey);
        if (!maxTiles.isEmpty())
            ini.setValue("offline/max_tiles", maxTiles);
        ini.sync();
    }

    // A 256-pixel view at the zoom, centred near Milan.
    static void frame(OfflineMap& map, int zoom)
    {
        map.setSize(QSizeF(256, 256));
        const double centre[2] = {128, 128};
        // zoomAt takes a change of zoom, not a target, hence the subtraction. The centre is set
        // afterwards, so the result does not depend on where the view was before zooming.
        map.view().zoomAt(zoom - map.view().getZoom(), centre);
        map.setCenter(kCentreX, kCentreY);
    }

private slots:
    void initTestCase()
    {
        // Has to come before anything asks for cachePath; otherwise init would delete the tile
        // cache in the user's real data directory.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    }

    void init()
    {
        QFile::remove(cachePath()); // every case starts with an empty tile cache
        QVERIFY(m_server.clearRequests());
        writeSettings(QStringLiteral("TestKey"));
    }

    void osmRunFollowsLevelsSkipsStoredTilesAndResumes()
    {
        OfflineMap map;
        frame(map, 18);
        // Stored beforehand: the world tile and one tile of level 10. A tile id without
        // an image is not stored and is fetched.
        const TileKey world(0, 0, 0);
        // At level 10 the centre falls in column 538, row 366: (9.180782 + 180) / 360 * 1024 is
        // 538.1. At level 5 the same sum gives column 16 and row 11.
        const TileKey level10(tileXFromLon(kCentreLon, 10), tileYFromLat(kCentreLat, 10), 10);
        const TileKey idOnly(tileXFromLon(kCentreLon, 5), tileYFromLat(kCentreLat, 5), 5);
        // Raster 1 is the one OSM tiles are kept under; the Bing case looks under raster 2.
        QVERIFY(store(map, 1, world) && store(map, 1, level10) && store(map, 1, idOnly, false));

        // The count is one start step plus one step for each tile of the view that is not stored
        // yet.
        const qint64 steps = map.prepareProcess(OfflineMap::DownloadOfflineTiles, QStringLiteral("OSM"));
        // The source name is matched regardless of case, and preparing again without a run in
        // between gives the same count.
        QCOMPARE(map.prepareProcess(OfflineMap::DownloadOfflineTiles, QStringLiteral("osm")), steps);
        QVERIFY2(steps > 20 && steps < 200, qPrintable(QString::number(steps)));

        {
            // The block ends this Run before the next one is made on the same map, so that only
            // one of them starts further steps.
            Run run(map);
            map.startProcess(0);
            QVERIFY(run.wait());
            QVERIFY(run.wentGood());
            QCOMPARE(run.doing.count(), int(steps - 1)); // the start step fetches nothing
        }
        const QList<Requested> tiles = osmTiles(m_server.requests());
        // Also guards the indexing below: with steps above 20 there are at least four tiles once
        // this holds.
        QCOMPARE(tiles.size(), int(steps - 1));
        QStringList firstSubdomains;
        for (int i = 0; i < 4; ++i)
            firstSubdomains << tiles.at(i).subdomain;
        // The rotation over a, b, c begins with the second: step 1 asks b, step 2 asks c, step 3
        // asks a, step 4 asks b again.
        QCOMPARE(firstSubdomains, QStringList({"b", "c", "a", "b"}));
        // Level 0 has a single tile, the world, and that one is stored already.
        QCOMPARE(tiles.first().key.z, 1);
        QCOMPARE(tiles.last().key.z, 18);
        for (int i = 1; i < tiles.size(); ++i) {
            const TileKey& a = tiles.at(i - 1).key;
            const TileKey& b = tiles.at(i).key;
            // Levels ascending; within a level by column, then row.
            QVERIFY(a.z < b.z || (a.z == b.z && (a.x < b.x || (a.x == b.x && a.y < b.y))));
        }
        QSet<QString> seen;
        for (const Requested& t : tiles) {
            QVERIFY(t.key != world && t.key != level10);
            QVERIFY(stored(map, 1, t.key));
            seen.insert(QStringLiteral("%1/%2/%3").arg(t.key.z).arg(t.key.x).arg(t.key.y));
        }
        // A tile asked for twice would collapse into one entry of the set and make it smaller than
        // the list.
        QCOMPARE(seen.size(), tiles.size());
        QVERIFY(seen.contains(QStringLiteral("5/%1/%2").arg(idOnly.x).arg(idOnly.y)));

        // Everything is stored now: only the start step, and success without a request.
        QVERIFY(m_server.clearRequests());
        QCOMPARE(map.prepareProcess(OfflineMap::DownloadOfflineTiles, QStringLiteral("OSM")), qint64(1));
        Run again(map);
        map.startProcess(0);
        QVERIFY(again.wait());
        QVERIFY(again.wentGood());
        QVERIFY(m_server.requests().isEmpty());
    }

    void failedTileEndsRunKeepingEarlierTiles()
    {
        OfflineMap map;
        frame(map, 17);
        const qint64 steps = map.prepareProcess(OfflineMap::DownloadOfflineTiles, QStringLiteral("OSM"));
        {
            Run run(map);
            // Steps 1 to 3 fetch three tiles; the request of step 4 then gets one 404. The QVERIFY
            // leaves only the lambda, but its failure is still recorded for the case.
            run.onDone = [this](int step) {
                if (step == 3)
                    QVERIFY(m_server.fail("*", LoopbackServer::FailStatus, 404, 1));
            };
            map.startProcess(0);
            QVERIFY(run.wait());
            QVERIFY(!run.wentGood());
        }
        const QList<Requested> first = osmTiles(m_server.requests());
        // Three tiles that arrived and the one that failed: the run neither repeats a failed
        // request nor goes on to the next tile.
        QCOMPARE(first.size(), 4);
        for (int i = 0; i < 3; ++i)
            QVERIFY(stored(map, 1, first.at(i).key));
        QVERIFY(!stored(map, 1, first.at(3).key));

        // A new run fetches the rest, starting with the tile that failed.
        QVERIFY(m_server.clearRequests());
        // The three stored tiles drop out while the start step stays. With 30 steps at first, 27
        // remain, and 26 of them make a request.
        QCOMPARE(map.prepareProcess(OfflineMap::DownloadOfflineTiles, QStringLiteral("OSM")), steps - 3);
        Run rerun(map);
        map.startProcess(0);
        QVERIFY(rerun.wait());
        QVERIFY(rerun.wentGood());
        const QList<Requested> rest = osmTiles(m_server.requests());
        QCOMPARE(rest.size(), int(steps - 4));
        QVERIFY(rest.first().key == first.at(3).key);
    }

    void nonImageBodyIsNotStored_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("text body") << "text/plain" << QByteArray("<html>maintenance</html>");
        // The label is not enough: HTML sent as image/png has to end the run just as text/plain
        // does.
        QTest::newRow("labelled image, not one") << "image/png" << QByteArray("<html>maintenance</html>");
        // Pictures no tile can be: stored, the map would decode them at every view.
        QTest::newRow("bomb") << "image/png" << kvtest::pngBomb();
        QTest::newRow("too wide") << "image/png" << kvtest::encodedImage(kvtest::widePicture());
    }

    void nonImageBodyIsNotStored()
    {
        QFETCH(QString, contentType);
        QFETCH(QByteArray, body);
        // With an empty cache step 1 is the world tile, asked from subdomain b, so this path is
        // the first request of the run.
        QVERIFY(m_server.cannedReply("/b/0/0/0.png", 200, body, 0, contentType, 1, "GET"));
        OfflineMap map;
        frame(map, 16);
        map.prepareProcess(OfflineMap::DownloadOfflineTiles, QStringLiteral("OSM"));
        Run run(map);
        map.startProcess(0);
        QVERIFY(run.wait());
        QVERIFY(!run.wentGood());
        QCOMPARE(m_server.requests().size(), 1);
        QVERIFY(!stored(map, 1, TileKey(0, 0, 0)));
    }

    void injectedTileWriteFailureEndsRunUnstored()
    {
        OfflineMap map;
        frame(map, 16);
        // Has to precede the trigger: init removed the database file, so tile_bin exists only
        // after the map has set up its cache.
        const qint64 steps = map.prepareProcess(OfflineMap::DownloadOfflineTiles, QStringLiteral("OSM"));
        {
            // A second connection to the same file. The block lets db and q go before
            // removeDatabase, which Qt requires to be called with no connection object left in
            // use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inject"));
            db.setDatabaseName(cachePath());
            QVERIFY(db.open());
            QSqlQuery q(db);
            // The trigger stays in the database file and so also acts on the map's own connection.
            // It refuses the image of a level 2 tile only after its row in tiles exists, which is
            // why the id has to be undone too.
            QVERIFY2(q.exec("CREATE TRIGGER fail_level2 BEFORE INSERT ON tile_bin"
                            " WHEN (SELECT z FROM tiles WHERE pkid = NEW.pkid) = 2"
                            " BEGIN SELECT RAISE(ABORT, 'injected'); END"),
                     qPrintable(q.lastError().text()));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("inject"));

        Run run(map);
        map.startProcess(0);
        QVERIFY(run.wait());
        QVERIFY(!run.wentGood());
        const QList<Requested> tiles = osmTiles(m_server.requests());
        QVERIFY(!tiles.isEmpty());
        QCOMPARE(tiles.last().key.z, 2);
        QVERIFY(!stored(map, 1, tiles.last().key));
        // Starts at -1 so that the 0 below must have been written by the lookup.
        int leftId = -1; // nor is an id left behind for it
        QVERIFY(map.tileCache().findTileId(1, tiles.last().key.x, tiles.last().key.y, 2, leftId));
        QCOMPARE(leftId, 0);
        for (int i = 0; i + 1 < tiles.size(); ++i)
            QVERIFY(stored(map, 1, tiles.at(i).key));
        // All requested tiles but the last were stored. After three requests, for example, steps -
        // 2 are left.
        QCOMPARE(map.prepareProcess(OfflineMap::DownloadOfflineTiles, QStringLiteral("OSM")),
                 steps - (tiles.size() - 1));
    }

    void bingStartStep_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("metadata"); // canned reply, empty: the server's own
        QTest::addColumn<int>("startRequests");
        QTest::addColumn<bool>("good");
        QTest::newRow("metadata then tiles") << "TestKey" << QByteArray() << 1 << true;
        QTest::newRow("no key: nothing asked") << "" << QByteArray() << 0 << false;
        QTest::newRow("key refused") << "invalid" << QByteArray() << 1 << false;
        // The image URL has a {subdomain} placeholder but the reply lists no values for it, so the
        // start step has to fail although the status is 200.
        QTest::newRow("no subdomains")
            << "TestKey"
            << QByteArray("{\"statusCode\":200,\"resourceSets\":[{\"resources\":[{\"imageUrl\":"
                          "\"http://127.0.0.1:1/{subdomain}/{quadkey}.png\"}]}]}")
            << 1 << false;
    }

    void bingStartStep()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, metadata);
        QFETCH(int, startRequests);
        QFETCH(bool, good);
        // Replaces the settings written by init, and has to do so before the map is made.
        writeSettings(key);
        if (!metadata.isEmpty())
            QVERIFY(m_server.cannedReply("/REST/V1/Imagery/Metadata/Aerial", 200, metadata));
        OfflineMap map;
        frame(map, 18);
        const qint64 steps = map.prepareProcess(OfflineMap::DownloadOfflineTiles, QStringLiteral("Bing"));
        Run run(map);
        map.startProcess(0);
        QVERIFY(run.wait());
        QCOMPARE(run.wentGood(), good);
        const QList<ServerRequest> startup = m_server.requestsTo("/REST/V1/Imagery/Metadata/Aerial");
        QCOMPARE(startup.size(), startRequests);
        QList<ServerRequest> tiles = m_server.requests();
        // Leaves out the metadata request and keeps the order of the rest, which the rotation
        // check needs.
        tiles.erase(std::remove_if(tiles.begin(), tiles.end(),
                                   [](const ServerRequest& r) { return !r.path.startsWith("/bing/"); }),
                    tiles.end());
        if (!good) {
            QVERIFY(tiles.isEmpty()); // failed before any tile
            return;
        }
        QVERIFY(startup.first().query.contains("key=TestKey"));
        QCOMPARE(tiles.size(), int(steps - 1));
        // Quadkeys name levels 1 to 19; the subdomains rotate from the second one.
        QStringList subdomains;
        int minLevel = 99, maxLevel = 0;
        for (const ServerRequest& r : tiles) {
            const QStringList parts = r.path.split('/', Qt::SkipEmptyParts); // bing, t1, a<quadkey>.png
            subdomains << parts.at(1);
            // Takes off the leading "a" and ".png", five characters. A quadkey has one digit per
            // level, so "a120.png" has 8 characters and names level 3.
            const int level = parts.at(2).size() - 5;
            minLevel = qMin(minLevel, level);
            maxLevel = qMax(maxLevel, level);
        }
        // Same rule as for OSM with four subdomains: step 1 takes the second, step 4 wraps round
        // to t0.
        QCOMPARE(subdomains.mid(0, 5), QStringList({"t1", "t2", "t3", "t0", "t1"}));
        QCOMPARE(minLevel, 1);
        QCOMPARE(maxLevel, 19);
        QVERIFY(stored(map, 2, TileKey(tileXFromLon(kCentreLon, 19), tileYFromLat(kCentreLat, 19), 19)));
    }

    void tooManyTilesAreRefusedUnrequested_data()
    {
        QTest::addColumn<int>("zoom");
        QTest::addColumn<QString>("maxTiles");
        QTest::newRow("world view, default limit") << 2 << "";
        QTest::newRow("small view, limit of 10") << 18 << "10";
    }

    void tooManyTilesAreRefusedUnrequested()
    {
        QFETCH(int, zoom);
        QFETCH(QString, maxTiles);
        writeSettings(QStringLiteral("TestKey"), maxTiles);
        OfflineMap map;
        frame(map, zoom);
        const qint64 steps = map.prepareProcess(OfflineMap::DownloadOfflineTiles, QStringLiteral("OSM"));
        // The limit is compared with the tiles alone, without the start step.
        QVERIFY(steps - 1 > map.maxTiles());
        if (maxTiles.isEmpty()) {
            QCOMPARE(map.maxTiles(), qint64(100000));
            // The levels do not stop at the view's zoom: levels 0 to 2 of the whole world would be
            // only 1 + 4 + 16 = 21 tiles. The count has to stay qint64 up to the comparison with
            // the limit.
            QVERIFY(steps > (qint64(1) << 32)); // beyond any int: every level-18 tile of the world
        }
        Run run(map);
        map.startProcess(0);
        QVERIFY(run.wait());
        QVERIFY(!run.wentGood());
        // The start step itself refuses, so no tile step is ever announced.
        QCOMPARE(run.doing.count(), 0);
        QVERIFY(m_server.requests().isEmpty());
    }

    void stepsOutsideARunFail()
    {
        OfflineMap map;
        frame(map, 18);
        QSignalSpy finished(&map, &OfflineMap::processFinish);
        QCOMPARE(map.prepareProcess(OfflineMap::ProcessUndefined, QStringLiteral("OSM")), qint64(0));
        map.startProcess(0);
        // Checked without running the event loop: the failure is reported before startProcess
        // returns.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);

        // More than 2 steps makes step 2 a valid number, so what is refused below is the missing
        // start step and not the range.
        QVERIFY(map.prepareProcess(OfflineMap::DownloadOfflineTiles, QStringLiteral("OSM")) > 2);
        map.startProcess(2); // not started with the start step
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.at(1).at(0).toBool(), false);
        QVERIFY(m_server.requests().isEmpty());
    }
};

KV_TEST_MAIN(TestOfflineMap)
#include "tst_offlinemap.moc"
