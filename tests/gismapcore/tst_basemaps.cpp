/*
 * Runs a real map item against each kind of basemap: a tile server, Bing imagery, a TMS folder and
 * an MBTiles file. The tests size the view, set the loader threads and assign setUp, which adds
 * the basemap when componentComplete runs initMap. Loading then goes on in the background, so
 * results are awaited with a timeout and tiles are read under the source's lock. Web requests go
 * to a loopback server that records them. Downloaded tiles are kept in one raster.db for the whole
 * run, so the tests depend on using different zooms where they need tiles that are not cached yet.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <QBuffer>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "imagebomb.h"
#include "vykfeature.h"
#include "loopbackserver.h"
#include "mapitemtestutil.h"

using namespace vyk;
using kvtest::LoopbackServer;

namespace {

// One flat colour fills the tile, so a single pixel is enough to tell later which tile was loaded.
QByteArray png(const QColor& colour)
{
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Tiles of a raster source by key, read under the source's busy flag.
QMap<QString, FeatureRaster*> tilesOf(GisMap& map, Source* source)
{
    QMap<QString, FeatureRaster*> out;
    // Loader threads may be adding features, so the list is walked only while the source is held.
    map.sources().lockSource(source);
    for (const auto& item : source->getFeatures()) {
        auto* tile = static_cast<FeatureRaster*>(item.second);
        const TileKey k = tile->tileKey();
        // Keys read zoom/column/row, so "1/0/1" is zoom 1, column 0, row 1.
        out.insert(QStringLiteral("%1/%2/%3").arg(k.z).arg(k.x).arg(k.y), tile);
    }
    map.sources().unlockSource(source);
    return out;
}

// True once there is at least one tile and each one reports loaded. An empty source counts as not
// loaded, otherwise a wait on this would end before the first tile was even created.
bool allLoaded(GisMap& map, Source* source)
{
    map.sources().lockSource(source);
    bool loaded = source->countFeatures() > 0;
    for (const auto& item : source->getFeatures())
        loaded = loaded && static_cast<FeatureRaster*>(item.second)->isLoaded();
    // There is no early return above, so the source is released on both outcomes.
    map.sources().unlockSource(source);
    return loaded;
}

// A map with one loader thread whose view shows a few tiles around a point near Milan.
void configure(TestMap& map, int zoom = 15)
{
    map.setSize(QSizeF(512, 384));
    const double centre[2] = {256, 192};
    // zoomAt takes a difference, not a level: going from 3 to 15 needs 12. The fixed point is the
    // middle of the 512 x 384 view.
    map.view().zoomAt(zoom - map.view().getZoom(), centre);
    // Web Mercator metres, about 9.18 degrees east and 45.46 north.
    map.setCenter(1022000, 5694000);
    map.setLoadWorkers(1);
}

// An MBTiles file of zoom 1 whose four tiles are the bytes.
bool writeMbtiles(const QString& file, const QByteArray& bytes)
{
    bool ok = false;
    {
        // The inner block matters: the connection and its query must be gone before
        // removeDatabase, or Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "mbfixture");
        db.setDatabaseName(file);
        QSqlQuery q(db);
        // The chain stops at the first failing statement, so ok tells whether the whole set-up
        // worked.
        ok = db.open() && q.exec("create table metadata (name text, value text)")
            && q.exec("create table tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob)")
            && q.exec("insert into metadata values ('maxzoom','1')")
            && q.prepare("insert into tiles select 1, x, r, ? from (select 0 x union select 1) join "
                         "(select 0 r union select 1)");
        // The blob is bound once; joining x in {0, 1} with r in {0, 1} turns it into four rows.
        q.addBindValue(bytes);
        ok = ok && q.exec();
    }
    QSqlDatabase::removeDatabase("mbfixture");
    return ok;
}

// A TMS folder of zoom 1 whose four tiles are the bytes.
bool writeTms(const QString& folder, const QByteArray& bytes)
{
    for (int x = 0; x < 2; ++x) {
        for (int row = 0; row < 2; ++row) {
            // The layout is zoom/column/row.png. A folder that could not be made shows up as a
            // failed open just below.
            QDir().mkpath(QStringLiteral("%1/1/%2").arg(folder).arg(x));
            QFile f(QStringLiteral("%1/1/%2/%3.png").arg(folder).arg(x).arg(row));
            // A short write counts as a failure too, since a cut-off picture would test something
            // else.
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
                return false;
        }
    }
    return true;
}

// The whole world at zoom 1.
void configureWorld(TestMap& map)
{
    // At zoom 1 the world is 2 x 2 tiles of 256 pixels, so a 512 x 512 view centred on (0, 0)
    // shows exactly those four.
    map.setSize(QSizeF(512, 512));
    const double centre[2] = {256, 256};
    map.view().zoomAt(1 - map.view().getZoom(), centre);
    map.setCenter(0, 0);
    map.setLoadWorkers(1);
}

} // namespace

class TestBasemaps : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests that use its normal replies. Tests that set a rule for all paths start a
    // server of their own, so the rule cannot leak into the others.
    LoopbackServer m_server;

private slots:
    void initTestCase()
    {
        // Test mode must be on before the path is asked for: it moves the location to a separate
        // folder, so the removal below does not hit the user's own cache.
        QStandardPaths::setTestModeEnabled(true);
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
            + QStringLiteral("/raster.db");
        QFile::remove(cache); // every run starts with an empty tile cache
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    }

    // Qt Test calls this before each test function and each data row, so request counts start at
    // zero.
    void init() { QVERIFY(m_server.clearRequests()); }

    void quadKey_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("z");
        QTest::addColumn<QString>("key");
        // Each digit is the x bit plus twice the y bit, from the highest bit down. With x = 011
        // and y = 101 that gives 0+2, 1+0, 1+2, so "213". Zoom 0 has no bits and therefore an
        // empty key.
        QTest::newRow("3,5,3") << 3 << 5 << 3 << "213";
        QTest::newRow("zoom 0") << 0 << 0 << 0 << "";
        QTest::newRow("1,1,1") << 1 << 1 << 1 << "3";
    }

    void quadKey()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, z);
        QFETCH(QString, key);
        QCOMPARE(GisMap::tileQuadKey(x, y, z), key);
    }

    // The first map downloads its tiles; a second map with the same view must then get them all
    // from the disk cache.
    void osmTilesRotateSubdomainsAndComeBackFromTheCache()
    {
        // Declared outside the block because the second map's tile count is compared with it.
        QStringList urls;
        {
            // The block destroys this map before the next one is made, so tiles can only pass
            // between them through the cache file.
            TestMap map;
            map.basemapSettings().osmTemplate = m_server.baseUrl() + QStringLiteral("/%1");
            configure(map);
            map.setUp = [](TestMap& m) { QVERIFY(m.addBasemapOsm(true)); };
            // The spy has to exist before componentComplete, or the first signals could be missed
            // and the subdomain order below would be off.
            QSignalSpy asked(&map, &GisMap::askDownloadTiledImage);
            map.componentComplete();
            Source* osm = map.sources().getSource("osm");
            QTRY_VERIFY_WITH_TIMEOUT(allLoaded(map, osm), 20000);
            QVERIFY(asked.count() >= 3);
            for (int i = 0; i < asked.count(); ++i)
                urls << asked.at(i).at(0).toString();
            const QString base = m_server.baseUrl();
            // The rotation begins with b, goes on to c and then returns to a.
            QVERIFY(urls[0].startsWith(base + "/b/15/"));
            QVERIFY(urls[1].startsWith(base + "/c/15/"));
            QVERIFY(urls[2].startsWith(base + "/a/15/"));
            // Argument 0 of the signal is the URL and arguments 5 to 7 make up the tile key, so
            // the URL can be rebuilt from the key and compared.
            const TileKey first(asked.at(0).at(5).toInt(), asked.at(0).at(6).toInt(), asked.at(0).at(7).toInt());
            QCOMPARE(urls[0], QStringLiteral("%1/b/%2/%3/%4.png").arg(base).arg(first.z).arg(first.x).arg(first.y));
            // One request for each signal: nothing was fetched twice.
            QCOMPARE(m_server.requests().size(), asked.count());
            QCOMPARE(map.getSourceMetadata("osm", "rasterid").toInt(), 1);
            QCOMPARE(map.getLayerMetadata("osm", "description").toString(), QString("Open street map"));
        }
        // Without this the first map's requests would still be listed when the second map is
        // checked for having made none.
        QVERIFY(m_server.clearRequests());

        // The same view on a new map: every tile from raster.db, no request.
        TestMap again;
        again.basemapSettings().osmTemplate = m_server.baseUrl() + QStringLiteral("/%1");
        configure(again);
        again.setUp = [](TestMap& m) { m.addBasemapOsm(true); };
        again.componentComplete();
        Source* osm = again.sources().getSource("osm");
        QTRY_VERIFY_WITH_TIMEOUT(allLoaded(again, osm), 20000);
        // The same number of tiles as were downloaded before, so none is missing from the second
        // view.
        QCOMPARE(tilesOf(again, osm).size(), urls.size());
        QCOMPARE(again.downloads().inFlightCount(), 0);
        QVERIFY(m_server.requests().isEmpty());
    }

    // An offline source still creates its tiles and emits the signal for them, but with an empty
    // URL, and they stay without a picture.
    void offlineSourceMakesNoRequest()
    {
        TestMap map;
        map.basemapSettings().osmTemplate = m_server.baseUrl() + QStringLiteral("/%1");
        configure(map, 12); // a zoom no other test has cached
        map.setUp = [](TestMap& m) { m.addBasemapOsm(false); };
        QSignalSpy asked(&map, &GisMap::askDownloadTiledImage);
        map.componentComplete();
        QTRY_VERIFY_WITH_TIMEOUT(asked.count() > 0, 20000);
        Source* osm = map.sources().getSource("osm");
        // This is the state of the source, which finishes loading although its tiles have no
        // image; allLoaded below looks at the tiles themselves.
        QTRY_VERIFY(osm->isLoaded());
        QCoreApplication::processEvents(); // the queued tile slots have run
        QCOMPARE(tilesOf(map, osm).size(), asked.count());
        QVERIFY(!allLoaded(map, osm));
        QCOMPARE(map.downloads().inFlightCount(), 0);
        QVERIFY(m_server.requests().isEmpty());
        QVERIFY(asked.at(0).at(0).toString().isEmpty()); // offline: no URL made
    }

    void nonImageTileIsNeitherStoredNorShown()
    {
        LoopbackServer server; // its failure rule stays for its whole life
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // The status is 200, so only the body can reveal that this is no tile.
        QVERIFY(server.fail("*", LoopbackServer::FailBadBody, 200, -1));
        TestMap map;
        map.basemapSettings().osmTemplate = server.baseUrl() + QStringLiteral("/%1");
        // Zoom 13 is used by no other test here, so the cache cannot already hold these tiles.
        configure(map, 13);
        map.setUp = [](TestMap& m) { m.addBasemapOsm(true); };
        QSignalSpy idle(&map.downloads(), &DownloadManager::downloadQueueIsEmpty);
        map.componentComplete();
        Source* osm = map.sources().getSource("osm");
        // All three parts are needed: an empty queue alone would also be true before the first
        // request had gone out.
        QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty() && idle.count() > 0
                                     && map.downloads().inFlightCount() == 0, 20000);
        const auto tiles = tilesOf(map, osm);
        QVERIFY(!tiles.isEmpty());
        for (FeatureRaster* tile : tiles) {
            QVERIFY(!tile->isLoaded());
            int id = 0;
            // The lookup succeeds even when the tile is absent and reports that through id 0. The
            // first argument is the raster id of the osm source.
            QVERIFY(map.tileCache().findTileId(1, tile->tileKey().x, tile->tileKey().y, tile->tileKey().z, id));
            QCOMPARE(id, 0); // nothing stored under this tile
        }
    }

    // A picture larger than a tile can be, by every way a tile arrives: never shown, and a
    // downloaded one never stored (the cache would serve it for ever).
    void outsizedTileIsNeitherStoredNorShown_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray bomb = kvtest::pngBomb();
        const QByteArray wide = kvtest::encodedImage(kvtest::widePicture());
        // The order counts. The cache rows store tiles under the osm raster id at zooms 0 to 3; if
        // they ran before the server rows, those would find zoom 1 in the cache and send no
        // request.
        for (const char* way : {"tile server", "tile cache", "TMS folder", "MBTiles"}) {
            QTest::addRow("%s: bomb", way) << QString(way) << bomb;
            QTest::addRow("%s: too wide", way) << QString(way) << wide;
        }
    }

    void outsizedTileIsNeitherStoredNorShown()
    {
        QFETCH(QString, way);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        LoopbackServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(server.cannedReply("*", 200, bytes, 0, QStringLiteral("image/png"), -1));
        // The cached tiles must carry id 1, which the osm source uses. For the folder and the
        // MBTiles file 40 is free to choose and becomes part of the source name.
        const int rasterId = way == "tile cache" ? 1 : 40;
        TestMap map;
        map.basemapSettings().osmTemplate = server.baseUrl() + QStringLiteral("/%1");
        configureWorld(map);
        if (way == "tile cache") {
            // Stored by an earlier version, which kept whatever came.
            QVERIFY(map.tileCache().openDb());
            // Fills zooms 0 to 3 completely, 1 + 4 + 16 + 64 = 85 tiles, so whichever of these the
            // zoom 1 view asks for is present.
            for (int z = 0; z <= 3; ++z)
                for (int x = 0; x < (1 << z); ++x)
                    for (int y = 0; y < (1 << z); ++y)
                        QVERIFY(map.tileCache().storeTile(rasterId, x, y, z, bytes));
        }
        if (way == "TMS folder")
            QVERIFY(writeTms(dir.path(), bytes));
        if (way == "MBTiles")
            QVERIFY(writeMbtiles(dir.filePath("t.mbtiles"), bytes));
        // Capturing by reference works because setUp runs inside componentComplete, while the
        // locals still exist. A QVERIFY in here records a failure but leaves only the lambda.
        map.setUp = [&](TestMap& m) {
            if (way == "tile server")
                QVERIFY(m.addBasemapOsm(true));
            else if (way == "tile cache")
                QVERIFY(m.addBasemapOsm(false));
            else if (way == "TMS folder")
                QVERIFY(m.addBasemapTms(rasterId, 1, "Cartella", dir.path(), true));
            else
                QVERIFY(m.addBasemapMBTiles(rasterId, dir.filePath("t.mbtiles")));
        };
        QSignalSpy idle(&map.downloads(), &DownloadManager::downloadQueueIsEmpty);
        map.componentComplete();
        const QString name = way == "TMS folder" ? "tms_40" : way == "MBTiles" ? "mbtiles_40" : "osm";
        Source* source = map.sources().getSource(name);
        QVERIFY(source);
        // Refused downloads do not become loaded, so this way waits for the queue to drain. With
        // the other ways a tile does report loaded, just without a picture.
        if (way == "tile server")
            QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty() && idle.count() > 0
                                         && map.downloads().inFlightCount() == 0, 20000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(allLoaded(map, source), 20000); // each tile's bytes were taken
        const auto tiles = tilesOf(map, source);
        QVERIFY(!tiles.isEmpty());
        // One request for each tile: a refused picture is not asked for again during this load.
        if (way == "tile server")
            QCOMPARE(server.requests().size(), tiles.size());
        for (FeatureRaster* tile : tiles) {
            // Both no pixmap and an empty one mean that nothing is drawn.
            QVERIFY(tile->pixmap() == nullptr || tile->pixmap()->isNull());
            // Only downloads are checked against the cache; for the cache rows the test itself put
            // the bytes there.
            if (way == "tile server") {
                int id = 0;
                QVERIFY(map.tileCache().findTileId(1, tile->tileKey().x, tile->tileKey().y, tile->tileKey().z, id));
                QCOMPARE(id, 0);
            }
        }
    }

    // Bing tiles need a metadata reply first, which supplies the URL template and the subdomains
    // used for the tile requests.
    void bingMetadataGivesTheTemplate()
    {
        TestMap map;
        map.basemapSettings().bingMetadataBase = m_server.baseUrl();
        configure(map, 14);
        map.setUp = [](TestMap& m) { m.addBasemapBing(QStringLiteral("goodkey"), true); };
        map.componentComplete();
        Source* bing = map.sources().getSource("bing");
        QTRY_VERIFY_WITH_TIMEOUT(allLoaded(map, bing), 20000);
        // A single metadata request serves all tiles of the view.
        QCOMPARE(m_server.requestsTo("/REST/V1/Imagery/Metadata/Aerial").size(), 1);
        QCOMPARE(map.getSourceMetadata("bing", "baseurl").toString(),
                 m_server.baseUrl() + QStringLiteral("/bing/%1/a%2.png?mkt=%3"));
        QCOMPARE(map.getSourceMetadata("bing", "subdomains").toString(), QString("t0,t1,t2,t3"));
        // Every tile request names the quadkey of its tile; the first uses the second subdomain.
        const auto tiles = tilesOf(map, bing);
        QStringList paths;
        // The metadata request is in this list too, but it cannot match because its path does not
        // end in a tile name.
        for (const auto& r : m_server.requests())
            paths << r.path;
        for (FeatureRaster* tile : tiles) {
            const TileKey k = tile->tileKey();
            const QString key = GisMap::tileQuadKey(k.x, k.y, k.z);
            QVERIFY2(std::any_of(paths.begin(), paths.end(),
                                 [&key](const QString& p) { return p.endsWith("/a" + key + ".png"); }),
                     qPrintable(key));
        }
    }

    // A refused metadata request must leave no template and no tiles behind, so that the next load
    // starts again with a new request.
    void bingRefusalChangesNothingAndAsksAgain()
    {
        TestMap map;
        map.basemapSettings().bingMetadataBase = m_server.baseUrl();
        configure(map, 14);
        map.setUp = [](TestMap& m) { m.addBasemapBing(QStringLiteral("invalid"), true); };
        QSignalSpy idle(&map.downloads(), &DownloadManager::downloadQueueIsEmpty);
        map.componentComplete();
        // Exactly one drained queue means that the metadata request has ended and no tile download
        // followed it.
        QTRY_VERIFY_WITH_TIMEOUT(idle.count() == 1, 20000);
        QCOMPARE(m_server.requestsTo("/REST/V1/Imagery/Metadata/Aerial").size(), 1);
        QVERIFY(map.getSourceMetadata("bing", "baseurl").toString().isEmpty());
        QCOMPARE(map.countFeatures("bing", false), 0);

        // A shift of 100 metres is about 10 pixels at zoom 14, enough to start a load.
        map.setCenter(1022100, 5694000); // the next load asks again
        QTRY_VERIFY_WITH_TIMEOUT(idle.count() == 2, 20000);
        QCOMPARE(m_server.requestsTo("/REST/V1/Imagery/Metadata/Aerial").size(), 2);
    }

    void bingMetadataParse_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ok") << QByteArray("{\"statusCode\":200,\"resourceSets\":[{\"resources\":[{\"imageUrl\":"
                                          "\"http://h/{subdomain}/{quadkey}?c={culture}\",\"imageUrlSubdomains\":[\"a\"]}]}]}")
                            << true;
        // The refusal is in the statusCode of the body, which has to be read as well as the HTTP
        // status.
        QTest::newRow("401") << QByteArray("{\"statusCode\":401,\"resourceSets\":[]}") << false;
        QTest::newRow("no subdomains")
            << QByteArray("{\"statusCode\":200,\"resourceSets\":[{\"resources\":[{\"imageUrl\":\"http://h/{quadkey}\","
                          "\"imageUrlSubdomains\":[]}]}]}")
            << false;
        QTest::newRow("not json") << QByteArray("<html/>") << false;
        // A key named twice hides a value: the reply is refused whichever copy a reader takes.
        QTest::newRow("repeated image url")
            << QByteArray("{\"statusCode\":200,\"resourceSets\":[{\"resources\":[{\"imageUrl\":\"http://h/{quadkey}\","
                          "\"imageUrlSubdomains\":[\"a\"],\"imageUrl\":\"http://other/{quadkey}\"}]}]}")
            << false;
        QTest::newRow("repeated status, escaped")
            << QByteArray("{\"statusCode\":401,\"resourceSets\":[{\"resources\":[{\"imageUrl\":\"http://h/{quadkey}\","
                          "\"imageUrlSubdomains\":[\"a\"]}]}],\"status\\u0043ode\":200}")
            << false;
    }

    void bingMetadataParse()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        // Both outputs start with known values, which shows whether a refused body has altered
        // them.
        QString urlTemplate = "unchanged";
        QStringList subdomains{"old"};
        QCOMPARE(GisMap::parseBingImageryMetadata(body, urlTemplate, subdomains), accepted);
        if (accepted) {
            // The named placeholders become numbered ones: subdomain is %1, quadkey %2 and culture
            // %3.
            QCOMPARE(urlTemplate, QString("http://h/%1/%2?c=%3"));
            QCOMPARE(subdomains, QStringList{"a"});
        } else {
            QCOMPARE(urlTemplate, QString("unchanged"));
            QCOMPARE(subdomains, QStringList{"old"});
        }
    }

    // TMS counts rows from the south while the map's tile keys count from the north, so at zoom z
    // the file row is 2^z - 1 - y.
    void tmsFolderRowsCountFromTheSouth()
    {
        QTemporaryDir dir;
        const QColor colours[2][2] = {{Qt::red, Qt::green}, {Qt::blue, Qt::yellow}}; // [x][row]
        for (int x = 0; x < 2; ++x) {
            for (int row = 0; row < 2; ++row) {
                QDir().mkpath(dir.filePath(QStringLiteral("1/%1").arg(x)));
                QFile f(dir.filePath(QStringLiteral("1/%1/%2.png").arg(x).arg(row)));
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(png(colours[x][row]));
            }
        }
        TestMap map;
        map.setSize(QSizeF(512, 512));
        const double centre[2] = {256, 256};
        map.view().zoomAt(1 - map.view().getZoom(), centre); // the whole world
        map.setCenter(0, 0);
        map.setLoadWorkers(1);
        map.setUp = [&dir](TestMap& m) { QVERIFY(m.addBasemapTms(40, 1, "Cartella", dir.path(), true)); };
        map.componentComplete();
        Source* tms = map.sources().getSource("tms_40");
        // The view shows the whole world at zoom 1, so four tiles is the complete set.
        QTRY_VERIFY_WITH_TIMEOUT(tilesOf(map, tms).size() == 4, 20000);
        const auto tiles = tilesOf(map, tms);
        // XYZ (0, 0) is the north-west tile: row 1 counted from the south.
        QCOMPARE(tiles["1/0/0"]->pixmap()->toImage().pixelColor(10, 10), QColor(Qt::green));
        // For y = 1 the row is 2 - 1 - 1 = 0, and colours[0][0] is red.
        QCOMPARE(tiles["1/0/1"]->pixmap()->toImage().pixelColor(10, 10), QColor(Qt::red));
        // For x = 1 and y = 0 the row is 1, and colours[1][1] is yellow.
        QCOMPARE(tiles["1/1/0"]->pixmap()->toImage().pixelColor(10, 10), QColor(Qt::yellow));
        QCOMPARE(tiles["1/0/0"]->rasterId(), 40);
        QCOMPARE(map.getLayerMetadata("tms_40", "description").toString(), QString("Cartella"));
    }

    // MBTiles rows also count from the south. The metadata table supplies the zoom limit, the
    // description and the bounds.
    void mbtilesRowsAndBounds()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("tiles.mbtiles");
        {
            // The block ends the life of the connection and the query before removeDatabase is
            // called on their name.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("create table metadata (name text, value text)"));
            QVERIFY(q.exec("create table tiles (zoom_level integer, tile_column integer, tile_row integer, "
                           "tile_data blob)"));
            // The bounds have three numbers where four are needed, to see what the map falls back
            // to.
            QVERIFY(q.exec("insert into metadata values ('maxzoom','1'),('description','Ortofoto'),"
                           "('bounds','1,2,3')"));
            QVERIFY(q.prepare("insert into tiles values (1, ?, ?, ?)"));
            const QColor colours[2][2] = {{Qt::red, Qt::green}, {Qt::blue, Qt::yellow}}; // [x][row]
            for (int x = 0; x < 2; ++x) {
                for (int row = 0; row < 2; ++row) {
                    // Values fill the question marks in the order they are added: column, row,
                    // picture. The statement is prepared once and run four times.
                    q.addBindValue(x);
                    q.addBindValue(row);
                    q.addBindValue(png(colours[x][row]));
                    QVERIFY(q.exec());
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase("fixture");

        TestMap map;
        map.setSize(QSizeF(512, 512));
        const double centre[2] = {256, 256};
        map.view().zoomAt(1 - map.view().getZoom(), centre);
        map.setCenter(0, 0);
        // Two loader threads here, so tiles of one file may be read at the same time.
        map.setLoadWorkers(2);
        // A file that does not exist is refused, and the map must still accept a good one
        // afterwards.
        QVERIFY(!map.addBasemapMBTiles(8, dir.filePath("missing.mbtiles")));
        map.setUp = [&file](TestMap& m) { QVERIFY(m.addBasemapMBTiles(7, file)); };
        map.componentComplete();
        Source* mb = map.sources().getSource("mbtiles_7");
        QTRY_VERIFY_WITH_TIMEOUT(tilesOf(map, mb).size() == 4, 20000);
        const auto tiles = tilesOf(map, mb);
        QCOMPARE(tiles["1/0/0"]->pixmap()->toImage().pixelColor(10, 10), QColor(Qt::green)); // tile_row 1
        // Column 1 and y = 1 lead to tile_row 0, and colours[1][0] is blue.
        QCOMPARE(tiles["1/1/1"]->pixmap()->toImage().pixelColor(10, 10), QColor(Qt::blue));
        QCOMPARE(map.getSourceMetadata("mbtiles_7", "levels").toInt(), 1);
        // Incomplete bounds are dropped as a whole: even the first numbers, which could be read,
        // are not used, and the limits stay at -1000 and 1000, beyond any real degree.
        QCOMPARE(map.getSourceMetadata("mbtiles_7", "latmin").toDouble(), -1000.0); // three-part bounds
        QCOMPARE(map.getSourceMetadata("mbtiles_7", "lonmax").toDouble(), 1000.0);
        QCOMPARE(map.getLayerMetadata("mbtiles_7", "description").toString(), QString("Ortofoto"));
    }

    void mbtilesWithoutMaxZoomIsRefused()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("nozoom.mbtiles");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture2");
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("create table metadata (name text, value text)"));
            // The maxzoom entry exists but is no number, so no zoom limit can be taken from it.
            QVERIFY(q.exec("insert into metadata values ('maxzoom','many')"));
            db.close();
        }
        QSqlDatabase::removeDatabase("fixture2");
        // The basemap is added directly, without setUp or componentComplete, as only the return
        // value and the list of sources matter.
        TestMap map;
        QVERIFY(!map.addBasemapMBTiles(9, file));
        // A refusal must not leave a half-made source under the name it would have had.
        QVERIFY(!map.sources().getSource("mbtiles_9"));
    }
};

// The moc file has to be included after the class, since a Q_OBJECT class in a .cpp file has no
// header for moc to work from.
KV_TEST_MAIN(TestBasemaps)

#include "tst_basemaps.moc"
