// The map item's loader threads against its basemaps: layer switches and view changes while
// tiles load, tiles kept across a pan, and the threads' end (connections, subclass members).
#include <QtTest>
#include "kvtestmain.h"

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <atomic>
#include <mutex>

#include "vykfeature.h"
#include "mapitemtestutil.h"

using namespace vyk;

namespace {

// Tiles of a raster source by key, read under the source's busy flag.
QMap<QString, int> tileIds(GisMap& map, Source* source)
{
    QMap<QString, int> out;
    map.sources().lockSource(source);
    for (const auto& item : source->getFeatures()) {
        const TileKey k = static_cast<FeatureRaster*>(item.second)->tileKey();
        out.insert(QStringLiteral("%1/%2/%3").arg(k.z).arg(k.x).arg(k.y), item.first);
    }
    map.sources().unlockSource(source);
    return out;
}

QSet<int> tileZooms(GisMap& map, Source* source)
{
    QSet<int> zooms;
    for (const QString& key : tileIds(map, source).keys())
        zooms.insert(key.section('/', 0, 0).toInt());
    return zooms;
}

// The last load of the source succeeded for exactly the current view.
bool loadedForView(GisMap& map, Source* source)
{
    bool loaded = false;
    geos::geom::Envelope envelope;
    source->getLoadState(loaded, envelope);
    return loaded && envelope == map.view().getEnvelope() && map.sources().pendingJobs() == 0
        && source->busyValue() == 0;
}

void setView(GisMap& map, int zoom, double x, double y)
{
    const double centre[2] = {map.width() / 2, map.height() / 2};
    map.view().zoomAt(zoom - map.view().getZoom(), centre);
    map.setCenter(x, y);
}

// An offline OSM basemap with its loader threads and view, not yet completed.
void prepareOsmMap(TestMap& map, const QSizeF& size, int workers, int zoom, double x)
{
    map.setSize(size);
    map.setUp = [](TestMap& m) { QVERIFY(m.addBasemapOsm(false)); };
    map.setLoadWorkers(workers);
    setView(map, zoom, x, 5694000);
}

// Offline URL basemaps make a tile feature for every tile of the view (no download).
void addOfflineBasemaps(TestMap& map)
{
    map.setUp = [](TestMap& m) {
        QVERIFY(m.addBasemapOsm(false));
        QVERIFY(m.addBasemapBing(QString(), false));
    };
}

struct Context : WorkerThreadContextBase
{
};

// A map whose first load stops in prepareWorkerContext until the test lets it go: the
// job is taken (its view fixed) but the loader has not run yet.
class GatedMap : public TestMap
{
public:
    QSemaphore started;
    QSemaphore proceed;
    ~GatedMap() override
    {
        proceed.release(1000);
        stopLoadWorkers();
    }
    WorkerThreadContextBase* createWorkerContext(int) override { return new Context; }
    bool prepareWorkerContext(WorkerThreadContextBase*) override
    {
        if (m_gate.exchange(false)) {
            started.release();
            proceed.acquire();
        }
        return true;
    }

private:
    std::atomic<bool> m_gate{true};
};

// Hooks that use the subclass's own members, as the network maps' hooks do.
class MemberHookMap : public TestMap
{
public:
    static std::atomic<int> hookCallsAfterStop;
    static std::atomic<int> exits;
    static int exitsWhenStopped;

    ~MemberHookMap() override
    {
        stopLoadWorkers();
        exitsWhenStopped = exits.load();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    WorkerThreadContextBase* createWorkerContext(int index) override
    {
        touch(index);
        return new Context;
    }
    WorkerThreadContextBase* idleWorkerContext(WorkerThreadContextBase* context) override
    {
        touch(-1);
        return context;
    }
    void workerThreadExiting(int index) override
    {
        touch(index);
        ++exits;
        TestMap::workerThreadExiting(index);
    }

private:
    void touch(int value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped)
            ++hookCallsAfterStop;
        m_calls.push_back(value);
    }

    std::mutex m_mutex;
    std::vector<int> m_calls;
    bool m_stopped = false;
};
std::atomic<int> MemberHookMap::hookCallsAfterStop{0};
std::atomic<int> MemberHookMap::exits{0};
int MemberHookMap::exitsWhenStopped = 0;

} // namespace

class TestMapLoading : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("QT_LOGGING_RULES", "default.debug=false");
    }

    // Hiding a basemap frees its tiles while a loader may be filling them: with three
    // threads, switches, hides and pans interleave with loads; the sanitizers watch.
    void hidingAndSwitchingBasemapsDuringLoads()
    {
        TestMap map;
        map.setSize(QSizeF(768, 512));
        addOfflineBasemaps(map);
        map.setLoadWorkers(3);
        setView(map, 6, 1022000, 5694000);
        map.componentComplete();
        Source* osm = map.sources().getSource("osm");
        Source* bing = map.sources().getSource("bing");
        QVERIFY(osm && bing);

        for (int round = 0; round < 200; ++round) {
            map.setLayerVisible(round % 2 ? "osm" : "bing", true); // switches in the exclusive group
            if (round % 5 == 0)
                map.setLayerVisible("osm", false);
            setView(map, 5 + round % 4, 1022000 + round * 40000.0, 5694000);
            if (round % 3 == 0)
                QCoreApplication::processEvents();
        }
        map.setLayerVisible("bing", true);
        QTRY_VERIFY_WITH_TIMEOUT(loadedForView(map, bing), 30000);
        QVERIFY(tileIds(map, bing).size() > 0);
        QCOMPARE(tileIds(map, osm).size(), 0); // hidden: no tile kept
        QVERIFY(!osm->isLoaded());
        QCOMPARE(tileZooms(map, bing).size(), 1);
    }

    // A basemap hidden in the middle of its load: the hide waits for the loader, then frees
    // every tile; nothing of that load is left in the hidden source.
    void hidingWaitsForTheLoadInProgress()
    {
        TestMap map;
        prepareOsmMap(map, QSizeF(768, 512), 1, 6, 1022000);
        QSemaphore inLoad, proceed;
        std::atomic<bool> first{true};
        // Runs on the loader thread after each tile is added: the first one pauses the load.
        // The pause ends when the GUI thread has hidden the layer, or after 3 s, since a
        // correct hide waits for this very load to end.
        connect(&map, &GisMap::askDownloadTiledImage, &map, [&] {
            if (first.exchange(false)) {
                inLoad.release();
                proceed.tryAcquire(1, 3000);
            }
        }, Qt::DirectConnection);
        map.componentComplete();
        Source* osm = map.sources().getSource("osm");
        QVERIFY(inLoad.tryAcquire(1, 20000));
        map.setLayerVisible("osm", false);
        proceed.release();
        QTRY_VERIFY_WITH_TIMEOUT(osm->busyValue() == 0 && map.sources().pendingJobs() == 0, 20000);
        QCOMPARE(tileIds(map, osm).size(), 0);
        QVERIFY(!osm->isLoaded());

        map.setLayerVisible("osm", true); // shown again: loads the view anew
        QTRY_VERIFY_WITH_TIMEOUT(loadedForView(map, osm), 20000);
        QVERIFY(tileIds(map, osm).size() > 0);
    }

    // The load taken before a zoom tiles the view it was queued for, at that view's zoom.
    void zoomDuringALoadKeepsTheQueuedZoom()
    {
        GatedMap map;
        prepareOsmMap(map, QSizeF(512, 384), 1, 4, 1022000);
        // Every tile a load makes, with its zoom, in the order made (on the loader thread).
        QSignalSpy asked(&map, &GisMap::askDownloadTiledImage);
        map.componentComplete();
        Source* osm = map.sources().getSource("osm");
        QVERIFY(map.started.tryAcquire(1, 20000)); // the first job is taken

        setView(map, 8, 1022000, 5694000); // the live view zooms in by four levels
        map.proceed.release();
        QTRY_VERIFY_WITH_TIMEOUT(loadedForView(map, osm), 20000);

        QMap<int, int> perZoom;
        for (const QList<QVariant>& call : asked)
            ++perZoom[call.at(7).toInt()];
        QCOMPARE(perZoom.size(), 2); // one load per view
        const int firstZoom = perZoom.firstKey();
        QCOMPARE(perZoom.lastKey(), firstZoom + 4);
        QVERIFY2(perZoom.first() <= 12 && perZoom.last() <= 12, qPrintable(QString::number(asked.size())));
        QCOMPARE(tileZooms(map, osm), QSet<int>({firstZoom + 4}));
    }

    // A vector source loads the view, and its margin only once a frame drew the view: every
    // layer of the source is drawn in that frame, none skipped for a margin load holding it.
    void marginLoadsOnceAFrameDrewTheView()
    {
        TestMap map;
        std::atomic<int> visibleLoads{0};
        std::atomic<int> marginLoads{0};
        std::atomic<int> marginsBeforeTheFrameEnded{0};
        map.setSize(QSizeF(400, 300));
        map.setLoadWorkers(1);
        setView(map, 15, 1022000, 5694000);
        map.setUp = [&](TestMap& m) {
            Source* s = m.sources().createSource("pts", [&](WorkerThreadContextBase*, Source* src,
                                                             const geos::geom::Envelope& env) {
                if (src->loadExtends()) {
                    ++marginLoads;
                    for (Layer* layer : src->getLayers())
                        if (layer->getPaintedCount() != src->getChangeCounter())
                            ++marginsBeforeTheFrameEnded;
                } else {
                    ++visibleLoads;
                    src->retireFeatures();
                }
                geos::geom::Coordinate centre;
                env.centre(centre);
                src->addFeature(src->createFeature(0, src->getGeometryFactory()->createPoint(centre)));
                return true;
            }, geos::geom::GEOS_POINT);
            s->setLoadMode(2);
            m.layers().createLayerVector("pts_a", s, "vectormap");
            m.layers().createLayerVector("pts_b", s, "vectormap");
        };
        map.componentComplete();
        Source* s = map.sources().getSource("pts");
        QTRY_VERIFY_WITH_TIMEOUT(visibleLoads.load() == 1 && loadedForView(map, s), 20000);
        QCOMPARE(marginLoads.load(), 0); // held until a frame drew the view

        QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        map.paint(&painter);
        painter.end();
        QTRY_VERIFY_WITH_TIMEOUT(marginLoads.load() == 1 && map.sources().pendingJobs() == 0 && s->busyValue() == 0,
                                 20000);
        QCOMPARE(marginsBeforeTheFrameEnded.load(), 0);
        QCOMPARE(s->countFeatures(), 2);
        const geos::geom::Envelope view = map.view().getEnvelope();
        QVERIFY(s->getLoadedEnvelope().covers(&view) && !(s->getLoadedEnvelope() == view));
        QCOMPARE(visibleLoads.load(), 1);
    }

    // A pan keeps the tiles still in view (same features), adds the new ones and drops
    // the rest; the result equals a fresh load of the new view.
    void panKeepsTilesInViewAddsNewOnesDropsTheRest()
    {
        TestMap map;
        prepareOsmMap(map, QSizeF(512, 384), 1, 6, 1022000);
        map.componentComplete();
        Source* osm = map.sources().getSource("osm");
        QTRY_VERIFY_WITH_TIMEOUT(loadedForView(map, osm), 20000);
        const QMap<QString, int> before = tileIds(map, osm);

        const double tile = 2 * 20037508.34 / 64; // one tile at zoom 6
        setView(map, 6, 1022000 + 1.5 * tile, 5694000);
        QTRY_VERIFY_WITH_TIMEOUT(loadedForView(map, osm), 20000);
        const QMap<QString, int> after = tileIds(map, osm);

        TestMap fresh;
        prepareOsmMap(fresh, QSizeF(512, 384), 1, 6, 1022000 + 1.5 * tile);
        fresh.componentComplete();
        Source* freshOsm = fresh.sources().getSource("osm");
        QTRY_VERIFY_WITH_TIMEOUT(loadedForView(fresh, freshOsm), 20000);
        QCOMPARE(after.keys(), tileIds(fresh, freshOsm).keys());

        int kept = 0, added = 0;
        for (auto it = after.begin(); it != after.end(); ++it) {
            if (before.contains(it.key())) {
                QCOMPARE(it.value(), before.value(it.key())); // not reloaded
                ++kept;
            } else {
                ++added;
            }
        }
        QVERIFY(kept > 0);
        QVERIFY(added > 0);
        QVERIFY(before.size() - kept > 0); // some went out of view and were dropped
    }

    // Each loader thread opens its own MBTiles connection and closes it when it ends.
    void loaderConnectionsCloseWhenThreadsEnd()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("tiles.mbtiles");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("create table metadata (name text, value text)"));
            QVERIFY(q.exec("insert into metadata values ('maxzoom', '8')"));
            QVERIFY(q.exec("create table tiles (zoom_level integer, tile_column integer, tile_row integer, "
                           "tile_data blob)"));
            db.close();
        }
        QSqlDatabase::removeDatabase("fixture");

        TestMap map;
        map.setSize(QSizeF(512, 384));
        map.setUp = [&file](TestMap& m) { QVERIFY(m.addBasemapMBTiles(50, file)); };
        map.setLoadWorkers(3);
        setView(map, 6, 1022000, 5694000);
        map.componentComplete();
        Source* tiles = map.sources().getSource("mbtiles_50");
        QVERIFY(tiles);
        const int dbid = tiles->getParameter("dbid").toInt();
        QVERIFY(dbid > 0);
        // Load from several threads: each load leaves its thread's connection open.
        for (int round = 0; round < 12; ++round) {
            setView(map, 6, 1022000 + round * 400000.0, 5694000);
            QTRY_VERIFY_WITH_TIMEOUT(loadedForView(map, tiles), 20000);
        }
        // The GUI thread's connection (it read the metadata) and at least one loader's.
        QVERIFY(map.databases().connectionCount(dbid) >= 2);
        map.setLoadWorkers(0);
        QCOMPARE(map.databases().connectionCount(dbid), 1);
    }

    // A subclass whose hooks use its own members stops the threads first in its destructor:
    // no hook runs once it has begun to go, and every thread said goodbye.
    void subclassStopsLoadersBeforeItsMembersGo()
    {
        MemberHookMap::hookCallsAfterStop = 0;
        MemberHookMap::exits = 0;
        {
            MemberHookMap map;
            map.setSize(QSizeF(512, 384));
            map.setUp = [](TestMap& m) { QVERIFY(m.addBasemapOsm(false)); };
            map.setLoadWorkers(3);
            map.componentComplete();
            for (int round = 0; round < 10; ++round)
                setView(map, 5 + round % 3, 1022000 + round * 100000.0, 5694000);
        }
        QCOMPARE(MemberHookMap::exitsWhenStopped, 3); // joined, not only told to stop
        QCOMPARE(MemberHookMap::exits.load(), 3);
        QCOMPARE(MemberHookMap::hookCallsAfterStop.load(), 0);
    }
};

KV_TEST_MAIN(TestMapLoading)
#include "tst_maploading.moc"
