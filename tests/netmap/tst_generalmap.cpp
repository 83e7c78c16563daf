/*
 * Drives the project map item through its own calls over a generated work database, with a local
 * server answering for tiles and what3words. A test first makes the database fixture, then makeMap
 * points the static model at it and lets a QML engine create the item; cleanup closes the map
 * before the database goes. Loads run on loader threads and replies come through the event loop,
 * so results are awaited, and a SourceGuard keeps loaders out where a source must hold still. What
 * the map wrote is checked with SQL on the same database.
 */
#include <QtTest>

#include <functional>
#include "kvtestmain.h"
#include "logcapture.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <atomic>
#include <chrono>
#include <thread>

#include <geos/geom/CoordinateSequence.h>
#include <geos/geom/Geometry.h>
#include <geos/io/WKTReader.h>

#include "exchangemodel.h"
#include "jsonrow.h"
#include "loopbackserver.h"
#include "netmapfixture.h"
#include "networkmaps.h"
#include "ownersettings.h"

using namespace vyk;
using kvtest::LoopbackServer;

// The project map item made by a QML engine over a generated project, with the loopback
// server for tiles and what3words, driven through its invokables.
class TestGeneralMap : public QObject
{
    Q_OBJECT

private:
    // One server runs for the whole class and keeps its list of requests from test to test. A test
    // that counts requests clears the list first or compares with a count taken before its own
    // call.
    LoopbackServer m_server;
    std::unique_ptr<WorkDbFixture> m_f;
    QQmlEngine* m_engine = nullptr;
    // Owns the object the engine created. m_map points at that object or at a child of it and owns
    // nothing, so it is reset together with m_root.
    std::unique_ptr<QObject> m_root;
    GeneralMap* m_map = nullptr;

    // Rewrites the map settings from nothing, pointing the online services at the local server. A
    // map item that should see a changed key has to be made after this call.
    void writeSettings(const QString& w3wKey = QStringLiteral("segreto42"))
    {
        QSettings ini(ownerOnlySettingsPath(QStringLiteral("maps.ini")), QSettings::IniFormat);
        ini.clear();
        ini.setValue("basemaps/osm_template", m_server.baseUrl() + QStringLiteral("/%1"));
        ini.setValue("basemaps/bing_metadata_base", m_server.baseUrl());
        ini.setValue("w3w/base", m_server.baseUrl());
        ini.setValue("w3w/key", w3wKey);
        // Puts the values in the file at once, so that an item made right after the call can find
        // them there.
        ini.sync();
    }

    // A project of the format, then a map item over it (800 x 600).
    bool open(int format, int nodes = 40)
    {
        // The old item still works on the old database, so it has to go before m_f is replaced.
        closeMap();
        m_f = std::make_unique<WorkDbFixture>();
        // The conditions run left to right: a fixture that failed to open is not loaded, and the
        // seed is set on a project that exists.
        if (!m_f->ok || !loadSampleProject(*m_f->model, format, nodes) || !m_f->model->setSeed("T1"))
            return false;
        return makeMap();
    }

    bool makeMap()
    {
        closeMap();
        // QML creates the item without arguments, so the model reaches it through this static
        // pointer, which must be set before create().
        GeneralMap::model = m_f->model.get();
        m_engine = new QQmlEngine();
        QQmlComponent component(m_engine);
        // The size matters to the tests: at 800 by 600 the middle of the item is pixel 400, 300,
        // which frame() and the simulated clicks rely on.
        component.setData("import VykGis 1.0\nGeneralMap { width: 800; height: 600 }", QUrl());
        m_root.reset(component.create());
        m_map = qobject_cast<GeneralMap*>(m_root.get());
        // A failed create() leaves m_map null. The component's own error text is logged, as the
        // caller sees no more than false.
        if (!m_map)
            qWarning() << component.errorString();
        return m_map != nullptr;
    }

    void closeMap()
    {
        // The item goes before the engine that made it. Calling this with nothing open is
        // harmless, since resetting and deleting null do nothing; open() and makeMap() depend on
        // that.
        m_root.reset();
        m_map = nullptr;
        delete m_engine;
        m_engine = nullptr;
    }

    geos::geom::Geometry* wkt(const char* text)
    {
        // Built with the map's own geometry factory. release() gives up ownership, so the caller
        // has to pass the pointer on, as the tests do to createFeature.
        return geos::io::WKTReader(*m_map->geometryFactory()).read(text).release();
    }

    Source* source(const char* name) { return m_map->sources().getSource(QLatin1String(name)); }

    // True once no load is queued or running and the routes hold the feature: features of an
    // earlier view can still be there while a later view's loads wait in the queue.
    bool routesSettledWith(int id)
    {
        // Asked first without the source's flag, so that while loads are pending this thread does
        // not wait for a loader holding the routes.
        if (m_map->sources().pendingJobs() != 0)
            return false;
        // Asked again under the flag: a job may have been queued since the first look, and with
        // the routes held no loader can change them between the count and hasFeature.
        SourceGuard hold(source("routes"), BusyGui);
        return m_map->sources().pendingJobs() == 0 && source("routes")->hasFeature(id);
    }

    // The view at the zoom on the point, loaded.
    void frame(double x, double y, int zoom)
    {
        // The middle of the 800 by 600 item, in pixels, as the point the zoom turns on.
        const double centre[2] = {400, 300};
        // zoomAt takes a number of steps, not a target: going from zoom 14 to 19 passes 5. The
        // centre is set afterwards, so whatever shift the zoom caused does not matter.
        m_map->view().zoomAt(zoom - m_map->view().getZoom(), centre);
        m_map->setCenter(x, y);
        // This only queues the loads. Callers have to wait for the features they need.
        m_map->enqueueViewLoad();
    }

    // The first node of the project with its point, loaded on the map at zoom 18.
    int frameFirstNode(GPoint& point)
    {
        const int pkid = m_f->dump("select pkid from nodi_pt where geom is not null order by pkid limit 1").toInt();
        if (!m_f->model->getNodeGeom(pkid, point, true))
            return 0;
        frame(point.x, point.y, 18);
        if (!QTest::qWaitFor([&] { return source("nodes")->hasFeature(pkid); }, 60000))
            return 0;
        return pkid;
    }

    // The query of the latest request to the path, or an empty text when none came, so that a
    // missing request shows up as a failed comparison rather than a crash.
    QString w3wQuery(const QString& path)
    {
        const QList<kvtest::ServerRequest> requests = m_server.requestsTo(path);
        return requests.isEmpty() ? QString() : requests.last().query;
    }

private slots:
    void initTestCase()
    {
        // Moves Qt's standard settings and data locations to test folders. It has to come before
        // the first path is asked for, which writeSettings does.
        QStandardPaths::setTestModeEnabled(true);
        // Started before writeSettings, which copies the server's base address into the settings.
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        qmlRegisterType<GeneralMap>("VykGis", 1, 0, "GeneralMap");
        writeSettings();
    }

    // QtTest runs this after each test, failed ones included, so a test may return early with its
    // map open. The map is closed first because its item and loader threads use the database.
    void cleanup()
    {
        closeMap();
        m_f.reset();
        GeneralMap::model = nullptr;
    }

    void cleanupTestCase() { m_server.stop(); }

    void catalogue_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("nodeLayers");
        QTest::addColumn<int>("routeLayers");
        QTest::addColumn<int>("areaLayers");
        QTest::newRow("base") << 0 << 5 << 3 << 1;
        QTest::newRow("as-built") << 1 << 6 << 2 << 5;
    }

    void catalogue()
    {
        QFETCH(int, format);
        QFETCH(int, nodeLayers);
        QFETCH(int, routeLayers);
        QFETCH(int, areaLayers);
        QVERIFY(open(format));
        // The base format has 17 + 2 = 19 sources and as-built 16 + 2 = 18. The difference is
        // aree_marvesta, which the next line expects in the base format alone.
        QCOMPARE(int(m_map->sources().getSources().size()), (format == 1 ? 16 : 17) + 2); // + osm, bing
        QCOMPARE(source("aree_marvesta") != nullptr, format != 1);
        QCOMPARE(int(source("nodes")->getLayers().size()), nodeLayers);
        QCOMPARE(int(source("routes")->getLayers().size()), routeLayers);
        QCOMPARE(int(source("cno")->getLayers().size()), areaLayers);
        // These sources have nothing to load below zoom 17, so a test that needs nodes has to
        // frame the view closer than that.
        for (const char* name : {"nodes", "grafo", "pni_planimetria", "pni_strade"})
            QCOMPARE(source(name)->getMinZoom(), 17);
        QCOMPARE(m_map->layers().getLayer("civici")->getMinZoom(), 16);
        QCOMPARE(m_map->workerCount(), 3);
        QCOMPARE(m_map->view().getMaxZoom(), 22);
        // The background reload set.
        QCOMPARE(int(m_map->sources().getSourcesFlagged("is_add").size()), format == 1 ? 5 : 6);
        QCOMPARE(m_map->getSourceMetadata("pni_planimetria", "tname").toString(), QStringLiteral("planimetria"));
        QCOMPARE(m_map->getLayerMetadata("ph_nodes", "description_original").toString(), QStringLiteral("Foto nodi"));
        // With no stored view the map opens centred on the project's initial centre.
        const QPointF centre = m_f->model->getInitialCenter();
        // Without this check a project with no centre would compare equal to a map left at 0, 0.
        QVERIFY(!centre.isNull());
        QCOMPARE(m_map->getCenter(), centre);
        const GPoint first = m_f->model->spatialIndex().firstCentre(NttSpatialIndex::NodiPt);

        // Loads run on the three loader threads: the routes of the view arrive.
        frame(first.x, first.y, 16);
        QTRY_VERIFY_WITH_TIMEOUT(source("routes")->countFeatures() > 0, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requests().size() > 0, 60000); // online OSM tiles
    }

    void savedViewAndOfflineFlag()
    {
        QVERIFY(open(0));
        QVERIFY(source("osm")->isOnline());
        m_map->setCenter(1000000, 5000000);
        // The view is stored in the project database. makeMap below reuses m_f, so the new item
        // finds it, while open() would start a fresh project.
        QVERIFY(m_map->saveCurrentView());
        QVERIFY(m_f->model->setMetadata("mapsOffline", "y"));
        QVERIFY(makeMap());
        QCOMPARE(m_map->getCenter(), QPointF(1000000, 5000000)); // the saved view wins
        QVERIFY(source("osm")->isOnline()); // lower case does not count
        QVERIFY(m_f->model->setMetadata("mapsOffline", "Y"));
        QVERIFY(makeMap());
        // The flag is looked at when the item is made, which is why each change of it here is
        // followed by a new makeMap.
        QVERIFY(!source("osm")->isOnline() && !source("bing")->isOnline());
        m_map->setCenter(1100000, 5100000);
        // Cleared after the earlier items have had their online tiles, so that any request found
        // below belongs to the offline map.
        QVERIFY(m_server.clearRequests());
        m_map->enqueueViewLoad();
        // The source must count as loaded although nothing was fetched. Waiting for this first
        // keeps the zero checks below from passing merely because the load had not begun.
        QTRY_VERIFY_WITH_TIMEOUT(source("osm")->isLoaded() && m_map->sources().pendingJobs() == 0, 60000);
        // Lets callbacks posted by the loaders run, since a download they might start would
        // otherwise come after the checks.
        QCoreApplication::processEvents();
        QCOMPARE(m_map->downloads().inFlightCount() + m_map->downloads().queuedCount(), 0);
        QVERIFY(m_server.requests().isEmpty());
        // restore after moving away
        m_map->setCenter(0, 0);
        QVERIFY(m_map->restoreCurrentView());
        QCOMPARE(m_map->getCenter(), QPointF(1000000, 5000000));
    }

    // Without a saved view the map opens centred on the project, in the middle of its own
    // area: beside a side panel, narrower than its window, and still after the window grows.
    void opensCentredInItsOwnArea()
    {
        m_f = std::make_unique<WorkDbFixture>();
        QVERIFY(m_f->ok && loadSampleProject(*m_f->model, 0, 40));
        GeneralMap::model = m_f->model.get();
        // A window lays its items out once shown; offscreen there is no OpenGL to show it with.
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        // Built by hand instead of through makeMap, because the item has to sit in a window beside
        // a panel. The members are still used, so cleanup takes everything down.
        m_engine = new QQmlEngine();
        QQmlComponent component(m_engine);
        component.setData("import QtQuick 2.15\nimport QtQuick.Window 2.15\nimport VykGis 1.0\n"
                          "Window { width: 1000; height: 700\n"
                          "  Rectangle { id: panel; width: 340; height: parent.height }\n"
                          "  GeneralMap { objectName: \"map\"; anchors.left: panel.right; anchors.right: parent.right;"
                          " anchors.top: parent.top; anchors.bottom: parent.bottom } }",
                          QUrl());
        m_root.reset(component.create());
        auto* window = qobject_cast<QQuickWindow*>(m_root.get());
        QVERIFY2(window, qPrintable(component.errorString()));
        m_map = m_root->findChild<GeneralMap*>(QStringLiteral("map"));
        QVERIFY(m_map);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QPointF centre = m_f->model->getInitialCenter();
        // With the 340 pixel panel, the map is 660 wide in the first round and 900 in the second.
        for (const int windowWidth : {1000, 1240}) {
            window->resize(windowWidth, 700);
            // The anchors follow the resize through the event loop, so the width is awaited. The
            // centre compared next must not have moved with it.
            QTRY_COMPARE(m_map->width(), windowWidth - 340.0);
            QCOMPARE(m_map->getCenter(), centre);
            // The centre is drawn in the middle of the item, which shows its own width.
            double x = centre.x(), y = centre.y();
            // map() turns the coordinates into pixels in place: x should become 330 and then 450,
            // while y stays 350, half of the height.
            m_map->view().getTransform(0).map(x, y);
            QVERIFY2(qAbs(x - m_map->width() / 2) < 1e-6 && qAbs(y - 350) < 1e-6,
                     qPrintable(QStringLiteral("%1, %2").arg(x).arg(y)));
            // The view's width in map units divided by the units per pixel gives the pixels it
            // really covers, which must be the item's width and not the window's.
            const double shown = m_map->view().getEnvelope().getWidth() / m_map->view().getResolution();
            QVERIFY2(qAbs(shown - m_map->width()) < 1e-6, qPrintable(QString::number(shown)));
        }
    }

    void offlineFolders()
    {
        const QString vantu = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QStringLiteral("/vantu");
        // The folder is deleted with its contents at the end, so the test stops here if one exists
        // already. The remover is declared after this check for the same reason.
        QVERIFY(!QDir(vantu).exists());
        // A failing QVERIFY returns from the test at once; the destructor removes the folder on
        // that path too.
        struct Remove
        {
            QString path;
            ~Remove() { QDir(path).removeRecursively(); }
        } remove{vantu};
        QVERIFY(QDir().mkpath(vantu + "/ortofoto"));
        QVERIFY(QDir().mkpath(vantu + "/senza_titolo"));
        auto write = [](const QString& path, const QByteArray& bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        // The levels are out of order on purpose: the 12 expected below is the highest, not the
        // last (7) or the count (3).
        QVERIFY(write(vantu + "/ortofoto/tilemapresource.xml",
                      "<TileMap><Title>Orto</Title><TileSets><TileSet href=\"3\"/><TileSet href=\"12\"/>"
                      "<TileSet href=\"7\"/></TileSets></TileMap>"));
        // This descriptor has no title, and its folder must not become a source.
        QVERIFY(write(vantu + "/senza_titolo/tilemapresource.xml", "<TileMap><TileSets><TileSet href=\"3\"/></TileSets></TileMap>"));
        // The second name has an upper-case extension; both files must be found.
        for (const char* name : {"/a.mbtiles", "/B.MBTILES"}) {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "mbtiles");
            db.setDatabaseName(vantu + name);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("create table metadata(name text, value text)"));
            QVERIFY(q.exec("insert into metadata values('maxzoom','14')"));
            // The query and the handle must let go of the connection before removeDatabase, or Qt
            // warns that it is still in use. The name is used again in the second round.
            q = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase("mbtiles");
        }
        QVERIFY(write(vantu + "/c.txt", QByteArray()));
        // Opened once the folder is complete, since the item builds its list of sources when it is
        // made.
        QVERIFY(open(0, 5));
        // Tile folders are numbered from 1001 and mbtiles files from 1100. The missing 1102 shows
        // that the text file was passed over.
        QVERIFY(source("tms_1001"));
        QCOMPARE(source("tms_1001")->getParameter("levels").toInt(), 12);
        QVERIFY(!source("tms_1002"));
        QVERIFY(source("mbtiles_1100") && source("mbtiles_1101") && !source("mbtiles_1102"));
    }

    void selectionAndNote()
    {
        QVERIFY(open(0));
        GPoint point;
        const int node = frameFirstNode(point);
        QVERIFY(node);
        m_map->setCurrentPickSource("nodes");
        QSignalSpy selChanged(m_map, &GeneralMap::selChanged);
        // frameFirstNode centred the view on the node, so the middle of the item is the node. The
        // pick is answered later, hence the wait.
        m_map->handleMapClick(400, 300);
        QTRY_COMPARE_WITH_TIMEOUT(m_f->model->selNode(), node, 30000);
        const QString code = m_f->model->getNttCode(0, node);
        QVERIFY2(m_map->scaleBar()->note().startsWith(code + " - "), qPrintable(m_map->scaleBar()->note()));
        QVERIFY(selChanged.count() > 0);

        // An empty tap clears the node, the note and the termination overlay.
        Source* termLine = source("termLine");
        {
            // Any feature will do: it stands in for a drawn termination, so that the count of 0
            // below shows it was cleared. The flag keeps loaders out while it is added.
            SourceGuard hold(termLine, BusyGui);
            termLine->addFeature(termLine->createFeature(5, wkt("LINESTRING(0 0,1 1)")));
        }
        // Converts 40 map units to pixels, because clicks are given in pixels. Applied to both
        // axes, it puts the tap about 57 units from the node.
        const double far = 40 / m_map->view().getResolution();
        m_map->handleMapClick(400 + far, 300 + far);
        QTRY_COMPARE_WITH_TIMEOUT(m_f->model->selNode(), 0, 30000);
        QVERIFY(m_map->scaleBar()->note().isEmpty());
        QCOMPARE(termLine->countFeatures(), 0);

        // With a link start, picking a node previews the link.
        const int other = m_f->dump(QStringLiteral("select pkid from nodi_pt where pkid<>%1 and geom is not null limit 1").arg(node)).toInt();
        GPoint otherPoint;
        QVERIFY(m_f->model->getNodeGeom(other, otherPoint, true));
        m_map->setLinkStart(node);
        m_map->selectNode(other);
        QCOMPARE(m_f->model->selNode(), other);
        // The preview is a line of two points, from the link start to the picked node, left in the
        // edit points.
        QCOMPARE(int(m_map->editPoints().size()), 2);
        QCOMPARE(m_map->editPoints().front(), QPointF(point.x, point.y));
        QCOMPARE(m_map->editPoints().back(), QPointF(otherPoint.x, otherPoint.y));
        // Ends link mode, so that the selections below are plain ones again.
        m_map->setLinkStart(0);

        // A box with one corner changes nothing; two corners select; a triangle selects.
        m_map->editAddPoint(GisMap::EditBox, point.x - 1, point.y - 1);
        // The answer 0 comes with the old selection kept: the count of 1 on the next line is still
        // the node picked above.
        QCOMPARE(m_map->selectByBox("nodes", false), 0);
        QCOMPARE(m_map->countSelectedNodes(), 1);
        // The second corner makes a box of 2 by 2 units around the first node, which replaces the
        // other one as the selected node.
        m_map->editAddPoint(GisMap::EditBox, point.x + 1, point.y + 1);
        QCOMPARE(m_map->selectByBox("nodes", false), 1);
        QCOMPARE(m_f->model->selNode(), node);
        for (const QPointF& p : {QPointF(point.x - 2, point.y - 2), QPointF(point.x + 2, point.y - 2)})
            m_map->editAddPoint(GisMap::EditPolygon, p.x(), p.y());
        QCOMPARE(m_map->selectByPolygon("nodes", true), 0); // two vertices
        // The third vertex closes a triangle with corners at -2,-2, 2,-2 and 0,3 from the node,
        // which therefore lies inside it.
        m_map->editAddPoint(GisMap::EditPolygon, point.x, point.y + 3);
        QCOMPARE(m_map->selectByPolygon("nodes", true), 1);
        // The map's selection and the model's set are separate; this call copies the first into
        // the second.
        m_map->setSelectedNodesToWorkDb();
        QCOMPARE(m_f->model->selNodesSet, QSet<int>{node});
        // Has to be announced before the call. QtTest then swallows the warning, and fails the
        // test if it does not come.
        QTest::ignoreMessage(QtWarningMsg, "Error on vyk::GeneralMap::selectByBox: source nodi not found");
        QCOMPARE(m_map->selectByBox("nodi", false), 0);
        QTest::ignoreMessage(QtWarningMsg, "Error on vyk::GeneralMap::selectByPolygon: source nodi not found");
        QCOMPARE(m_map->selectByPolygon("nodi", false), 0);
    }

    // Counting a selection known to be empty answers while a loader holds the source; a
    // selection that is not empty, or that a loader shrank, is read under the source's flag.
    void countingSelectionsAndLoaderHolds()
    {
        QVERIFY(open(0));
        GPoint point;
        const int node = frameFirstNode(point);
        QVERIFY(node);
        Source* nodes = source("nodes");
        Source* routes = source("routes");

        // Holds the source as a loader would until told, or 60 s at most (a wait that
        // should not have happened then ends with `expired`).
        struct Holder
        {
            // held and letGo are the handshake between the two threads. expired says the 60
            // seconds ran out, and released says the holder had finished before the flag went
            // free.
            std::atomic<bool> held{false}, letGo{false}, expired{false}, released{false};
            std::thread thread;
            Holder(Source* s, int delayAfterLetGoMs = 0)
            {
                thread = std::thread([this, s, delayAfterLetGoMs] {
                    s->takeBusy(BusyLoader);
                    held = true;
                    QDeadlineTimer deadline(60000);
                    while (!letGo.load() && !deadline.hasExpired())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    expired = !letGo.load();
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayAfterLetGoMs));
                    // Set before releaseBusy, so that whoever gets the flag next is sure to see
                    // it. Set afterwards, a reader that did wait could still find false.
                    released = true;
                    s->releaseBusy();
                });
                // The constructor returns once the source is really held, so the call under test
                // is bound to meet a busy source.
                while (!held.load())
                    std::this_thread::yield();
            }
            // Runs on an early return as well. A std::thread destroyed without join would end the
            // whole program, and a join without letGo would take up to 60 seconds.
            ~Holder() { letGo = true; thread.join(); }
        };

        m_map->clearSelection();
        QCOMPARE(m_map->countSelectedRoutes(), 0);
        QCOMPARE(m_map->countSelectedNodes(), 0);
        {
            // The source stays held through the whole block. If the count waited for it, the
            // holder would have to run out first, and released would be true at the end.
            Holder loader(routes);
            QCOMPARE(m_map->countSelectedRoutes(), 0);
            m_map->setSelectedRoutesToWorkDb();
            QVERIFY(m_f->model->selRoutesSet.isEmpty());
            QVERIFY(!loader.released.load());
        }

        // A selected node is read under the flag, after the loader lets it go.
        m_map->selectNode(node);
        {
            Holder loader(nodes, 20);
            // Told to let go before the count is asked, but the holder keeps the flag for 20 ms
            // more, so the count has to wait. released then shows that it did, and expired that
            // the wait ended as asked and not by the time limit.
            loader.letGo = true;
            QCOMPARE(m_map->countSelectedNodes(), 1);
            QVERIFY(loader.released.load());
            QVERIFY(!loader.expired.load());
        }

        // A loader thread clears it: the count is read again, before and after the callback
        // reaches this thread.
        std::thread([nodes] {
            SourceGuard hold(nodes, BusyLoader);
            nodes->clearSelection();
        }).join();
        QCOMPARE(m_map->countSelectedNodes(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_f->model->selNode(), 0, 30000);
        {
            // With the callback handled, the selection is known to be empty again, and counting
            // must no longer wait for the holder.
            Holder loader(nodes);
            QCOMPARE(m_map->countSelectedNodes(), 0);
            QVERIFY(!loader.released.load());
        }
        // Selected again on this thread, it is counted.
        m_map->selectNode(node);
        QCOMPARE(m_map->countSelectedNodes(), 1);
    }

    void themes()
    {
        QVERIFY(open(0, 10));
        // Each round marks both sources loaded first, so that a cleared flag can be put down to
        // setThemeId.
        for (int theme : {3, 4, 7}) {
            // A load of the opening (or of the last theme) may still run: ending after the
            // change below, it must not mark its source loaded again.
            source("nodes")->setLoaded(true);
            source("routes")->setLoaded(true);
            m_map->setThemeId(theme);
            QCOMPARE(m_map->getThemeId(), theme);
            // The theme is handed to both sources as a parameter; a map that changed its own
            // number alone would pass the line above and fail here.
            QCOMPARE(m_map->getSourceMetadata("nodes", "theme").toInt(), theme);
            QCOMPARE(m_map->getSourceMetadata("routes", "theme").toInt(), theme);
            QVERIFY(!source("nodes")->isLoaded() && !source("routes")->isLoaded());
        }
        m_map->setShowAllNotes(2);
        QCOMPARE(m_map->getShowAllNotes(), 2);
        QCOMPARE(m_map->getSourceMetadata("routes", "notes_mode").toInt(), 2);
        m_map->setNodesAnagFilter("A1");
        QCOMPARE(m_map->getNodesAnagFilter(), QStringLiteral("A1"));
    }

    void snapping()
    {
        QVERIFY(open(0));
        GPoint point;
        const int node = frameFirstNode(point);
        QVERIFY(node);
        QTRY_VERIFY_WITH_TIMEOUT(source("routes")->countFeatures() > 0, 60000);
        // The map units in one pixel at this zoom. Snapping is tried at distances on the screen,
        // so the offsets below are multiples of it.
        const double px = m_map->view().getResolution();
        const QString code = m_f->model->getNttCode(0, node);
        // existNode is tried in map units instead: a node half a unit away is found and one 2
        // units away is not.
        QCOMPARE(m_map->existNode(point.x + 0.5, point.y), code);
        QCOMPARE(m_map->existNode(point.x + 2, point.y), QString());

        // snapPoint changes the point it is given. At 5 pixels the point lands exactly on the
        // node, at 15 it is refused, so the reach lies between the two.
        QPointF drawn(point.x + 5 * px, point.y);
        QVERIFY(m_map->snapPoint(drawn));
        QCOMPARE(drawn, QPointF(point.x, point.y));
        drawn = QPointF(point.x + 15 * px, point.y);
        QVERIFY(!m_map->snapPoint(drawn));
        // With the switch at 0 even the 5 pixels that worked above do not snap. It is set back for
        // the node additions below.
        m_map->setSnapTratteNodi(0);
        drawn = QPointF(point.x + 5 * px, point.y);
        QVERIFY(!m_map->snapPoint(drawn));
        m_map->setSnapTratteNodi(1);

        // A node added 5 px from a route end lands on it; 15 px away it stays.
        GPoint end;
        const int route = m_f->dump("select pkid from tratte_ln where geom is not null order by pkid limit 1").toInt();
        std::vector<GPoint> vertices;
        // The geometry is a binary column, so it is read as hex text and decoded back before its
        // first vertex is taken as the route's end.
        QVERIFY(wkbToVertices(QByteArray::fromHex(m_f->dump(QStringLiteral("select hex(geom) from tratte_ln where pkid=%1").arg(route)).toLatin1()), vertices));
        end = vertices.front();
        // The same zoom as before, so px still holds. The route is awaited so that its end is on
        // the map before nodes are added near it.
        frame(end.x, end.y, 18);
        QTRY_VERIFY_WITH_TIMEOUT(source("routes")->hasFeature(route), 60000);
        for (const auto& [offset, snapped] : std::vector<std::pair<double, bool>>{{5, true}, {15, false}}) {
            const QString added = m_map->nodesAdd(end.x, end.y + offset * px);
            QVERIFY(!added.isEmpty());
            GPoint at;
            QVERIFY(m_f->model->getNodeGeom(m_f->model->getNttId(0, added), at, true));
            // The offset is along y, so y tells whether the node moved onto the end. The
            // comparison is exact because a snapped node takes the vertex's own coordinates.
            QCOMPARE(at.y == end.y, snapped);
        }
    }

    void movesAndReshape()
    {
        QVERIFY(open(0));
        // A route and the nodes on its ends.
        const int route = m_f->dump("select pkid from tratte_ln where geom is not null order by pkid limit 1").toInt();
        QList<int> startNodes, endNodes;
        // Fills one list with the nodes on the route's first point and one with those on its last.
        m_f->model->getSegmentNodes(route, startNodes, endNodes);
        QVERIFY(!startNodes.isEmpty() && !endNodes.isEmpty());
        GPoint start;
        QVERIFY(m_f->model->getNodeGeom(startNodes.first(), start, true));

        // Without snapping only the node moves; with it, the route end follows.
        m_map->setSnapTratteNodi(0);
        // The node goes 3 units away while the route stays, so it is no longer found on the
        // route's start.
        m_map->nodesMove(startNodes.first(), start.x + 3, start.y);
        QList<int> s, e;
        m_f->model->getSegmentNodes(route, s, e);
        QVERIFY(!s.contains(startNodes.first()));
        // Put back while snapping is still off: the next move has to begin with the node on the
        // route's end, or the route would have nothing to follow.
        m_map->nodesMove(startNodes.first(), start.x, start.y);
        m_map->setSnapTratteNodi(1);
        m_map->nodesMove(startNodes.first(), start.x + 3, start.y + 3);
        // Emptied so that the check below cannot be satisfied by an earlier answer.
        s.clear();
        m_f->model->getSegmentNodes(route, s, e);
        QVERIFY(s.contains(startNodes.first()));

        // A reshaped route takes its end nodes along.
        m_f->model->setSelRoute(route);
        // Copies the selected route's vertices into the edit points, where the test then shifts
        // the first one by hand.
        QVERIFY(m_map->routeEditDrawn());
        // The click mode decides what routeSaveEdited does with the points: in this mode it
        // reshapes the route, while in the nearest-point mode used by split() it cuts it.
        m_map->setClickMode(GisMap::ClickEditVertexes, GisMap::EditLineString);
        m_map->editPoints().front() += QPointF(20, 20);
        const QPointF newStart = m_map->editPoints().front();
        QVERIFY(m_map->routeSaveEdited());
        GPoint moved;
        QVERIFY(m_f->model->getNodeGeom(startNodes.first(), moved, true));
        // The node must end up exactly on the new vertex, both coordinates 20 units on.
        QCOMPARE(QPointF(moved.x, moved.y), newStart);
    }

    void routeWriters()
    {
        QVERIFY(open(0));
        const int before = m_f->count("tratte_ln");
        m_map->editClear(GisMap::EditLineString);
        m_map->editAddPoint(GisMap::EditLineString, 1000, 1000);
        // One point makes no line: the answer is an empty code and no row is written.
        QCOMPARE(m_map->routeSaveDrawn(), QString());
        QCOMPARE(m_f->count("tratte_ln"), before);
        // The refused save left the first point in place, so a second one is enough for a line of
        // 100 units.
        m_map->editAddPoint(GisMap::EditLineString, 1100, 1000);
        const QString drawn = m_map->routeSaveDrawn();
        QVERIFY(!drawn.isEmpty());
        // A drawn route also gets its infrastructure row, under the same code.
        QCOMPARE(m_f->dump(QStringLiteral("select count(*) from tratte_inf where code_tratta='%1'").arg(drawn)), QStringLiteral("1"));

        // A refused delete answers the model's text and reloads nothing.
        const int id = m_f->model->getNttId(1, drawn);
        // The trigger sits on update, not delete, because removing a route marks its row instead
        // of dropping it. Raising abort makes that step fail.
        QVERIFY(m_f->exec({"create trigger no_delete before update on tratte_ln begin select raise(abort,'kept'); end"}));
        // Marked as loaded so that a reload after the refused delete would show as a cleared flag.
        source("routes")->setLoaded(true);
        QCOMPARE(m_map->routeDelete(id), QStringLiteral("KO"));
        QVERIFY(source("routes")->isLoaded());
        QVERIFY(m_f->exec({"drop trigger no_delete"}));
        {
            // Held so that no loader can reload the routes before the flag is read.
            SourceGuard hold(source("routes"), BusyGui);
            QCOMPARE(m_map->routeDelete(id), QStringLiteral("OK"));
            // The successful delete clears the flag, which asks for the routes to be loaded again.
            QVERIFY(!source("routes")->isLoaded());
        }
    }

    void split()
    {
        QVERIFY(open(0));
        m_map->editClear(GisMap::EditLineString);
        m_map->editAddPoint(GisMap::EditLineString, 2000, 2000);
        m_map->editAddPoint(GisMap::EditLineString, 2100, 2000);
        const QString code = m_map->routeSaveDrawn();
        const int route = m_f->model->getNttId(1, code);
        QVERIFY(route);
        m_f->model->setSelRoute(route);
        // Kept to compare after the failed split: the line with its length in one table, and the
        // length of the infrastructure part in the other.
        const QString rowBefore = m_f->dump(QStringLiteral("select hex(geom),lunghezza_cm from tratte_ln where pkid=%1").arg(route));
        const QString infBefore = m_f->dump(QStringLiteral("select lun_tratto_cm from tratte_inf where code_tratta='%1'").arg(code));
        const int routes = m_f->count("tratte_ln");
        // Prepares a cut at x on the line from 2000 to 2100: the vertices are read afresh, so
        // nothing of an earlier attempt remains, and the click adds the nearest point. A cut at
        // 2096 leaves 4 units after it; one at 2040 gives parts of 40 and 60.
        auto splitAt = [&](double x) {
            QVERIFY(m_map->routeEditDrawn());
            m_map->setClickMode(GisMap::ClickFindNearest, GisMap::EditLineString);
            m_map->clickFindNearest(QPointF(x, 2000));
        };
        // A second part of 4 units is refused.
        splitAt(2096);
        QVERIFY(!m_map->routeSaveEdited());
        QCOMPARE(m_f->count("tratte_ln"), routes);

        // The copy onto the new route fails: the route keeps its line and length.
        const QByteArray trigger = QStringLiteral("create trigger no_copy before insert on tratte_inf when new.code_tratta<>'%1' "
                                                  "begin select raise(abort,'injected'); end").arg(code).toUtf8();
        QVERIFY(m_f->exec({trigger.constData()}));
        splitAt(2040);
        QVERIFY(!m_map->routeSaveEdited());
        QVERIFY(m_f->exec({"drop trigger no_copy"}));
        QCOMPARE(m_f->count("tratte_ln"), routes);
        QCOMPARE(m_f->dump(QStringLiteral("select hex(geom),lunghezza_cm from tratte_ln where pkid=%1").arg(route)), rowBefore);
        QCOMPARE(m_f->dump(QStringLiteral("select lun_tratto_cm from tratte_inf where code_tratta='%1'").arg(code)), infBefore);
        // The spatial index is kept beside the table, so its count is checked too: a new route
        // left in it would point to a row that does not exist.
        QCOMPARE(m_f->model->spatialIndex().count(NttSpatialIndex::TratteLn), routes);

        // Without the fault the route is cut in two.
        splitAt(2040);
        QVERIFY(m_map->routeSaveEdited());
        QCOMPARE(m_f->count("tratte_ln"), routes + 1);
        // After the cut the view is centred on the cutting point.
        QCOMPARE(m_map->getCenter(), QPointF(2040, 2000));
        const QString newCode = m_f->dump("select code from tratte_ln order by pkid desc limit 1");
        QCOMPARE(m_f->dump(QStringLiteral("select count(*) from tratte_inf where code_tratta='%1'").arg(newCode)), QStringLiteral("1"));
        // rowBefore holds the geometry and the length joined by a bar; section 1 is the old
        // length, and the route that kept its pkid must now be shorter.
        QVERIFY(m_f->dump(QStringLiteral("select lunghezza_cm from tratte_ln where pkid=%1").arg(route)).toInt()
                < rowBefore.section('|', 1).toInt());
    }

    void readOnlyProject()
    {
        // A generated project opened read-only.
        m_f = std::make_unique<WorkDbFixture>();
        QVERIFY(m_f->ok);
        sampleproject::Options options;
        options.nodes = 10;
        // Differs from the call in loadSampleProject by the 1 in the second number after the date;
        // the check of the edit mode below confirms that it took effect.
        QVERIFY(m_f->model->newProject(700, "SP0", "sample", QDateTime::currentDateTime(), 0, 1, 1, 0, 0, QString(), 0,
                                       QString()));
        QVERIFY(kvtest::applySampleProject(*m_f->model, sampleproject::generate(options)) && m_f->model->setSeed("T1"));
        QCOMPARE(m_f->model->getCurrentEditMode(), 1);
        // Taken from outside the session's group, so that the membership found at the end comes
        // from this test. Rows with source 3 are left out as removed.
        const int node = m_f->dump("select pkid from nodi_pt where code not in (select code_ntt from ntt_gr_nodi "
                                   "where code_gr_master='TMP' and source<>3) order by pkid limit 1").toInt();
        const int route = m_f->dump("select pkid from tratte_ln order by pkid limit 1").toInt();
        QVERIFY(node && route);
        QVERIFY(makeMap());
        // Taken before any writer is tried and compared at the end. For nodes the geometries
        // themselves are kept, so a moved node shows even when the count is the same.
        const QString nodes = m_f->dump("select count(*),group_concat(hex(geom)) from nodi_pt");
        const QString routes = m_f->dump("select count(*),sum(length(geom)) from tratte_ln");
        // A proper line of two points is drawn first, so that the refusals below cannot be blamed
        // on missing points.
        m_map->editAddPoint(GisMap::EditLineString, 0, 0);
        m_map->editAddPoint(GisMap::EditLineString, 100, 0);
        QCOMPARE(m_map->nodesAdd(10, 10), QString());
        m_map->nodesMove(node, 10, 10);
        // Refusals take two forms: calls that return a code answer an empty text, and those that
        // return a status answer KO.
        QCOMPARE(m_map->nodesDelete(node), QStringLiteral("KO"));
        QCOMPARE(m_map->routeSaveDrawn(), QString());
        QCOMPARE(m_map->routeSaveLinked(node, node), QString());
        QCOMPARE(m_map->routeDelete(route), QStringLiteral("KO"));
        QCOMPARE(m_map->routeSaveTerm(node, node, 1), QStringLiteral("KO"));
        m_f->model->setSelRoute(route);
        m_map->setClickMode(GisMap::ClickEditVertexes, GisMap::EditLineString);
        QVERIFY(!m_map->routeSaveEdited());
        {
            // The map opens on the whole project, whose nodes may be loaded already.
            SourceGuard hold(source("nodes"), BusyGui);
            // Selecting needs the node on the map, so it is added by hand instead of waiting for a
            // load. The check avoids a second feature with the same id, and the flag keeps a
            // loader from adding it in between.
            if (!source("nodes")->hasFeature(node))
                source("nodes")->addFeature(source("nodes")->createFeature(node, wkt("POINT(0 0)")));
        }
        m_map->selectNode(node);
        QCOMPARE(m_map->countSelectedNodes(), 1);
        const int group = m_f->dump("select pkid from ntt_gr_master where code<>'TMP' limit 1").toInt();
        // The generated project may hold no group besides the session's, in which case this
        // refusal is not tried.
        if (group)
            QVERIFY(!m_map->addSelectedNodesToGroup(group, 1));
        QCOMPARE(m_f->dump("select count(*),group_concat(hex(geom)) from nodi_pt"), nodes);
        QCOMPARE(m_f->dump("select count(*),sum(length(geom)) from tratte_ln"), routes);
        // The session's own group stays editable.
        const int session = m_f->dump("select pkid from ntt_gr_master where code='TMP'").toInt();
        QVERIFY(session);
        QVERIFY(m_map->addSelectedNodesToGroup(session, 1));
        QCOMPARE(m_f->dump(QStringLiteral("select count(*) from ntt_gr_nodi a join nodi_pt b on b.code=a.code_ntt "
                                          "where a.code_gr_master='TMP' and a.source<>3 and b.pkid=%1").arg(node)),
                 QStringLiteral("1"));
    }

    void coordinates_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("text");
        QTest::newRow("projected") << int(GeneralMap::FormatProjected) << "1475303.00,5183527.00";
        QTest::newRow("lat lon") << int(GeneralMap::FormatLatLon) << "42.1503,13.2529";
        // Left empty where no exact text is expected; such a row checks the form of the text and
        // the way back.
        QTest::newRow("monte mario 1") << int(GeneralMap::FormatMonteMarioZone1) << "";
        QTest::newRow("monte mario 2") << int(GeneralMap::FormatMonteMarioZone2) << "";
    }

    void coordinates()
    {
        QFETCH(int, format);
        QFETCH(QString, text);
        // An empty project is enough, since converting coordinates reads no rows.
        m_f = std::make_unique<WorkDbFixture>();
        QVERIFY(m_f->ok);
        QVERIFY(makeMap());
        const auto f = GeneralMap::eFormatType(format);
        const QPointF origin(1475303, 5183527);
        const QString formatted = m_map->getFormattedCoords(origin, f);
        if (!text.isEmpty())
            QCOMPARE(formatted, text);
        QCOMPARE(formatted.split(',').size(), 2);
        // Fed back, the text brings the view to the point (within the printed decimals).
        m_map->setCenter(0, 0);
        m_map->gotoFormattedCoords(formatted, f);
        // Four decimals of a degree can be off by 0.00005. That is about 5.6 units in x and,
        // stretched by the projection at latitude 42, about 7.5 in y, so 10 leaves some room.
        QVERIFY(std::abs(m_map->getCenter().x() - origin.x()) < 10 && std::abs(m_map->getCenter().y() - origin.y()) < 10);
        // Texts that do not parse, or give a point no map can hold, leave the view alone.
        for (const QString& bad : {QStringLiteral("42.1;13.2"), QStringLiteral("1,2,3"), QStringLiteral("1500000"),
                                   QStringLiteral("a,b"), QStringLiteral(","), QStringLiteral("nan,5"),
                                   QStringLiteral("1e300,5"), QStringLiteral("5,inf")}) {
            // A centre that none of the texts names, so any move would show.
            m_map->setCenter(7, 7);
            m_map->gotoFormattedCoords(bad, f);
            QCOMPARE(m_map->getCenter(), QPointF(7, 7));
        }
        m_map->setCenter(7, 7);
        // 9 is no format: going to it leaves the view alone and formatting with it gives an empty
        // text.
        m_map->gotoFormattedCoords("1,2", GeneralMap::eFormatType(9));
        QCOMPARE(m_map->getCenter(), QPointF(7, 7));
        QCOMPARE(m_map->getFormattedCoords(origin, GeneralMap::eFormatType(9)), QString());
    }

    void extentGpsAndReloads()
    {
        m_f = std::make_unique<WorkDbFixture>();
        QVERIFY(m_f->ok);
        QVERIFY(makeMap());
        // The envelope is widened by 100 on each side and rounded outwards, then written as min x,
        // min y, max x, max y. 10.2 - 100 = -89.8 gives -90, 20.7 - 100 = -79.3 gives -80, 30.1 +
        // 100 = 130.1 gives 131, and 40 + 100 stays 140.
        QCOMPARE(GeneralMap::extentText(geos::geom::Envelope(10.2, 30.1, 20.7, 40.0)), QStringLiteral("-90,-80,131,140"));
        const QStringList extent = m_map->currentViewExtent().split(',');
        const geos::geom::Envelope& e = m_map->view().getEnvelope();
        // Tested with 99 instead of 100, so that neither the rounding nor the printed text can
        // spoil the comparison.
        QVERIFY(extent.size() == 4 && extent.at(0).toDouble() < e.getMinX() - 99 && extent.at(3).toDouble() > e.getMaxY() + 99);

        m_map->setGPSPosition(45.0, 9.0);
        QCOMPARE(source("gps")->countFeatures(), 1);
        m_map->setGPSPosition(qQNaN(), 9.0); // a receiver's fix that is no position moves nothing
        m_map->setGPSPosition(45.0, qInf());
        m_map->setCenter(0, 0);
        m_map->centerGPSPosition();
        // The position is given latitude first, so the 9 degrees of longitude become x: 9 times
        // 111319.49 is about 1001875.4. The two bad fixes above must not have replaced it.
        QVERIFY(std::abs(m_map->getCenter().x() - 1001875.4) < 1 && std::abs(m_map->getCenter().y() - 5621521.5) < 1);

        // No flag: nothing is queued. A flag: its source reloads.
        QTRY_COMPARE_WITH_TIMEOUT(m_map->sources().pendingJobs(), 0, 30000);
        for (Source* s : {source("nodes"), source("routes"), source("cno")})
            s->setLoaded(true);
        m_map->processReloads();
        QCOMPARE(m_map->sources().pendingJobs(), 0);
        QVERIFY(source("nodes")->isLoaded() && source("routes")->isLoaded() && source("cno")->isLoaded());
        // Raising this one flag must reload the background source and leave nodes and routes as
        // they are.
        m_f->model->reloadNotice().raise(ReloadNotice::Additionals);
        m_map->processReloads();
        QVERIFY(!source("cno")->isLoaded() && source("nodes")->isLoaded() && source("routes")->isLoaded());

        // A record write names its layer to the map, which alone clears it: the next call
        // reloads nothing.
        QTRY_COMPARE_WITH_TIMEOUT(m_map->sources().pendingJobs(), 0, 30000);
        for (Source* s : {source("nodes"), source("routes"), source("cno")})
            s->setLoaded(true);
        // This test did not go through open(), which sets the seed for the others, so it is set
        // here before a node is created.
        QVERIFY(m_f->model->setSeed("T1"));
        QVERIFY(!m_f->model->createNode(15, 25, true).isEmpty());
        m_map->processReloads();
        QVERIFY(!source("nodes")->isLoaded() && source("routes")->isLoaded() && source("cno")->isLoaded());
        QTRY_COMPARE_WITH_TIMEOUT(m_map->sources().pendingJobs(), 0, 30000);
        source("nodes")->setLoaded(true);
        // The call before this one used up the notice, so nothing may be queued and the flag set
        // by hand must stay.
        m_map->processReloads();
        QCOMPARE(m_map->sources().pendingJobs(), 0);
        QVERIFY(source("nodes")->isLoaded());
    }

    // A route's fibre lines are left out of what a view too far out to show them loads, and
    // come with the close view that shows them, although the far view loaded its envelope.
    void routeFibresComeWithTheCloseView()
    {
        QVERIFY(open(0));
        // The columns come back in one text joined by bars. The last two are the middle of the
        // route's bounds, used as the centre of the views below.
        const QStringList route =
            m_f->dump("select pkid,code,(xmin+xmax)/2.0,(ymin+ymax)/2.0 from tratte_ln where source<>3 and "
                      "geom is not null order by pkid limit 1").split('|');
        QCOMPARE(route.size(), 4);
        const int pkid = route[0].toInt();
        const QString code = route[1];
        // Existing tubes are removed so that the fibre count can come from the chain built here
        // and nowhere else. Cable type 977 is given 48 fibres, the number looked for in the label.
        QVERIFY(m_f->exec({"delete from tubi_in_tratte", "insert or replace into idcavo(pkid,descr,nfibre) values(977,'c',48)"}));
        QVERIFY(m_f->exec({qPrintable(QStringLiteral("update tratte_ln set notes_on_map=0 where pkid=%1").arg(pkid))}));
        // Uses an infrastructure part the route already has and makes one only if there is none.
        QString infra = m_f->dump(QStringLiteral("select code from tratte_inf where code_tratta='%1' and source<>3 limit 1").arg(code));
        if (infra.isEmpty()) {
            infra = QStringLiteral("FIBRE_INF");
            QVERIFY(putRow(*m_f, "tratte_inf", infra, vals({{"code_tratta", code}})));
        }
        // The chain leads from the route's infrastructure through a tube laid in it (FIBRE_D) to a
        // cable in that tube (FIBRE_C), then to its description (FIBRE_K) and the type with 48
        // fibres. A broken link would leave the label without its last line.
        QVERIFY(putRow(*m_f, "tubi_in_tratte", "FIBRE_U", vals({{"code_tratta_inf", infra}, {"code_tubo", "FIBRE_D"}})));
        QVERIFY(putRow(*m_f, "tratte_cavo", "FIBRE_C", vals({{"code_tubo", "FIBRE_D"}, {"code_collcavo", "FIBRE_K"}})));
        QVERIFY(putRow(*m_f, "collcavo", "FIBRE_K", vals({{"id_cavo", 977}})));

        // The label the map draws for the route at the view's detail.
        const auto label = [&]() -> QString {
            Source* routes = source("routes");
            SourceGuard hold(routes, BusyGui);
            Feature* feature = routes->getFeatureById(pkid);
            if (!feature)
                return QStringLiteral("(not loaded)");
            for (Layer* layer : routes->getLayers()) {
                auto* vector = dynamic_cast<LayerVector*>(layer);
                if (vector && layer->getFeatureFilter().count(pkid)) {
                    const VectorStyle* style = vector->styleFor(feature);
                    return style ? style->labelText(*feature, m_map->view().getResolution()) : QString();
                }
            }
            return QStringLiteral("(in no layer)");
        };
        // The attribute that holds the text for close views. It is read directly, because at a far
        // zoom the label would not show whether the fibres had been loaded.
        const int nnear = source("routes")->attributeDescriptor().indexOf(QStringLiteral("nnear"));
        const auto nearText = [&] {
            SourceGuard hold(source("routes"), BusyGui);
            const Feature* feature = source("routes")->getFeatureById(pkid);
            return feature ? feature->values.value(nnear).toString() : QString();
        };

        frame(route[2].toDouble(), route[3].toDouble(), 14);
        // Waits for the queue to empty as well as for the route, since a feature from the opening
        // view would satisfy hasFeature too early.
        QVERIFY(QTest::qWaitFor([&] { return routesSettledWith(pkid); }, 60000));
        QVERIFY2(!nearText().contains(QLatin1String("\n48")), qPrintable(nearText()));
        // A copy of the envelope as loaded at zoom 14. The closer views are checked to lie inside
        // it, so area alone gives no cause for a new load there.
        const geos::geom::Envelope far = source("routes")->getLoadedEnvelope();

        // Closer in, inside what was loaded: from zoom 20 the label shows the fibres.
        for (int zoom : {19, 20, 21}) {
            frame(route[2].toDouble(), route[3].toDouble(), zoom);
            QVERIFY(far.covers(&m_map->view().getEnvelope()));
            QVERIFY(QTest::qWaitFor([&] { return routesSettledWith(pkid); }, 60000));
            const QString text = label();
            // One comparison covers both sides: at zoom 19 the label must lack the fibre line, and
            // at 20 and 21 it must end with it.
            QVERIFY2(text.endsWith(QLatin1String("\n48")) == (zoom >= 20), qPrintable(QStringLiteral("zoom %1: %2").arg(zoom).arg(text)));
        }
    }

    void what3words()
    {
        m_f = std::make_unique<WorkDbFixture>();
        QVERIFY(m_f->ok);
        QVERIFY(makeMap());
        // Attached before the first question, as the words arrive later by this signal;
        // getFormattedCoords itself returns an empty text for this format.
        QSignalSpy words(m_map, &GeneralMap::w3wReadyGet);
        QVERIFY(m_server.clearRequests());
        QCOMPARE(m_map->getFormattedCoords(QPointF(1001875.4, 5621521.5), GeneralMap::FormatW3W), QString());
        QTRY_COMPARE_WITH_TIMEOUT(words.count(), 1, 30000);
        QCOMPARE(words.at(0).at(0).toString(), QStringLiteral("indice.vasto.lampada"));
        QCOMPARE(w3wQuery("/v2/reverse"), QStringLiteral("coords=45.000000,9.000000&key=segreto42&lang=it"));

        // "///" is dropped: both spellings send the same request, and the view moves.
        m_map->setCenter(0, 0);
        m_map->gotoFormattedCoords("///indice.vasto.lampada", GeneralMap::FormatW3W);
        QTRY_VERIFY_WITH_TIMEOUT(m_map->getCenter() != QPointF(0, 0), 30000);
        const QString first = w3wQuery("/v2/forward");
        QCOMPARE(first, QStringLiteral("addr=indice.vasto.lampada&key=segreto42&lang=it&format=json"));

        // 404, a bad body and a reply naming a key twice (hiding a second value) change nothing.
        const std::function<bool(const QString&, const QByteArray&)> answers[] = {
            [this](const QString& path, const QByteArray&) { return m_server.fail(path, LoopbackServer::FailStatus, 404); },
            [this](const QString& path, const QByteArray&) { return m_server.fail(path, LoopbackServer::FailBadBody, 404); },
            [this](const QString& path, const QByteArray& twice) { return m_server.cannedReply(path, 200, twice); },
        };
        for (const auto& answer : answers) {
            QVERIFY(answer("/v2/forward", R"({"geometry":{"lng":9,"lat":45,"lat":46}})"));
            // The escape in the second key decodes to the letter o, so the two names are the same
            // once the JSON is read, though they differ as plain text.
            QVERIFY(answer("/v2/reverse", R"({"words":"indice.vasto.lampada","w\u006Frds":"altro.nome.qui"})"));
            const int sent = m_server.requestsTo("/v2/forward").size();
            m_map->setCenter(0, 0);
            m_map->gotoFormattedCoords("indice.vasto.lampada", GeneralMap::FormatW3W);
            m_map->getFormattedCoords(QPointF(1001875.4, 5621521.5), GeneralMap::FormatW3W);
            // Waits for the request to arrive before waiting for the downloads to end, because the
            // in-flight count may also be 0 when nothing has been sent yet.
            QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsTo("/v2/forward").size(), sent + 1, 30000);
            QTRY_COMPARE_WITH_TIMEOUT(m_map->downloads().inFlightCount(), 0, 30000);
            QCOMPARE(m_map->getCenter(), QPointF(0, 0));
            // Still the one answer from the good request at the top.
            QCOMPARE(words.count(), 1);
        }
    }

    void w3wKeyStaysOutOfTheLog()
    {
        m_f = std::make_unique<WorkDbFixture>();
        QVERIFY(m_f->ok);
        QString logged;
        {
            // Capturing starts before the map is made, so messages from its creation are included,
            // and ends with the block.
            LogCapture log; // loader threads log too
            QVERIFY(makeMap());
            // A failing reply is forced because a failure is what gets logged, together with the
            // address that was asked for.
            QVERIFY(m_server.fail("/v2/reverse", LoopbackServer::FailStatus, 500));
            m_map->getFormattedCoords(QPointF(1001875.4, 5621521.5), GeneralMap::FormatW3W);
            QTRY_VERIFY_WITH_TIMEOUT(m_map->downloads().inFlightCount() == 0 && !m_server.requestsTo("/v2/reverse").isEmpty(), 30000);
            // Gives handlers that are still queued the chance to log before the lines are taken.
            QCoreApplication::processEvents();
            logged = log.lines().join('\n');
        }
        // Shows that the request did reach the log. Without it, the missing key on the next line
        // would prove nothing.
        QVERIFY(logged.contains("/v2/reverse"));
        QVERIFY(!logged.contains("segreto42"));

        // Without a key nothing is sent.
        writeSettings(QString());
        // A new item is needed for the empty key to take effect.
        QVERIFY(makeMap());
        const int sent = m_server.requestsTo("/v2/reverse").size();
        m_map->getFormattedCoords(QPointF(1001875.4, 5621521.5), GeneralMap::FormatW3W);
        QCOMPARE(m_map->downloads().inFlightCount() + m_map->downloads().queuedCount(), 0);
        QCOMPARE(m_server.requestsTo("/v2/reverse").size(), sent);
        // The settings file outlives this test, so the key is put back for the tests that follow.
        writeSettings();
    }

    void groupsCableAndTerminations()
    {
        QVERIFY(open(1));
        QSignalSpy cavoChanged(m_map, &GeneralMap::selCavoChanged);
        // 0 is the state a new map starts in, so setting it is no change and sends no signal. The
        // repeated sheath further down is counted once for the same reason.
        m_map->setSelectedCavo(0);
        QCOMPARE(cavoChanged.count(), 0);
        const int sheath = m_f->dump("select s.pkid from sheath s join tratte_sheath t on t.code_sheath=s.code "
                                     "where s.source<>3 and t.source<>3 limit 1").toInt();
        QVERIFY2(sheath, "the generated project has a laid sheath");
        m_map->setSelectedCavo(sheath);
        m_map->setSelectedCavo(sheath);
        QCOMPARE(cavoChanged.count(), 1);
        // Moved away first, so that the cable can be inside the view only if viewSelectedCavo
        // brought the view to it.
        m_map->setCenter(0, 0);
        QVERIFY(m_map->viewSelectedCavo());
        QVERIFY(source("cavo")->countFeatures() > 0);
        QVERIFY(m_map->layers().getLayer("cavo")->isVisible());
        const geos::geom::Envelope cable = source("cavo")->getFeaturesEnvelope();
        QVERIFY(m_map->view().getEnvelope().contains(cable));
        // The routes of the view load, the cable's among them.
        const int cableRoute = source("cavo")->getFeatures().begin()->first;
        m_map->enqueueViewLoad();
        QTRY_VERIFY_WITH_TIMEOUT(routesSettledWith(cableRoute), 60000);
        QVERIFY(m_map->hideSelectedCavo());
        QCOMPARE(source("cavo")->countFeatures(), 0);

        // The cable's routes selected, then added to a group and taken out again.
        const QString sheathCode = m_f->model->getNttCode(201, sheath);
        QVERIFY(m_map->addCavoGroup(sheathCode, 0));
        const int selected = m_map->countSelectedRoutes();
        // On failure, say what the routes source held at that moment.
        QVERIFY2(selected > 0, qPrintable(QStringLiteral("routes loaded %1, cable route among them %2, jobs left %3")
                                              .arg(source("routes")->countFeatures())
                                              .arg(source("routes")->hasFeature(cableRoute))
                                              .arg(m_map->sources().pendingJobs())));
        const int group = m_f->dump("select pkid from ntt_gr_master where code='TMP'").toInt();
        // The second argument says what to do: 1 adds the selected routes to the group, and 3,
        // used below, takes them out.
        QVERIFY(m_map->addSelectedRoutesToGroup(group, 1));
        auto members = [&] {
            // Routes taken out keep a row with source 3, so such rows are not counted as members.
            return m_f->dump("select count(*) from ntt_gr_tratte where code_gr_master='TMP' and source<>3").toInt();
        };
        QCOMPARE(members(), selected);
        QVERIFY(m_map->viewGroupRoutes(group));
        QCOMPARE(source("cavo")->countFeatures(), selected);
        QVERIFY(m_map->addSelectedRoutesToGroup(group, 3));
        QCOMPARE(members(), 0);

        // An item without terminations leaves the overlay empty.
        m_map->setGPSPosition(45, 9);
        Source* termArea = source("termArea");
        {
            SourceGuard hold(termArea, BusyGui);
            termArea->addFeature(termArea->createFeature(3, wkt("POLYGON((0 0,1 0,1 1,0 0))")));
        }
        // The id belongs to no item. The disc added above must be gone afterwards, so the overlay
        // is cleared even when there is nothing to draw.
        m_map->drawTerm(987654);
        QCOMPARE(termArea->countFeatures() + source("termLine")->countFeatures(), 0);
        QSignalSpy termChanged(m_map, &GeneralMap::selTermChanged);
        m_map->setSelectedTerm(4);
        m_map->setSelectedTerm(4);
        QCOMPARE(termChanged.count(), 1);
    }

    // As-built drop chains of a generated project: each drop starts at a network-item node
    // (role 1) and runs back through up to two earlier item nodes (role 2); its building is
    // the node two past the first one.
    void asBuiltDropChains()
    {
        QVERIFY(open(1));
        // The role names are replaced by two known ones, so that the texts the map answers can be
        // compared exactly.
        QVERIFY(m_f->exec({"delete from IDTERM_TIPO_NODO",
                           "insert into IDTERM_TIPO_NODO(pkid,descr) values (1,'Primo'),(2,'Intermedio')"}));
        Source* termArea = source("termArea");
        Source* termLine = source("termLine");
        const auto pkidOf = [&](const QString& code) {
            return m_f->dump(QStringLiteral("select pkid from nodi_pt where code='%1' and source<>3").arg(code)).toInt();
        };
        // Keys of the drawn lines; each runs from the shown node's point and, when second
        // is set, through the point of the node its key names.
        const auto drawn = [&](const QString& from, bool second) {
            GPoint origin;
            GPoint other;
            QSet<int> ids;
            if (!m_f->model->getNodeGeom(pkidOf(from), origin, true))
                return QSet<int>{-1};
            for (const auto& entry : termLine->getFeatures()) {
                const std::unique_ptr<geos::geom::CoordinateSequence> line = entry.second->geometry->getCoordinates();
                bool ok = line->size() >= 2 && line->getAt(0).x == origin.x && line->getAt(0).y == origin.y;
                if (ok && second)
                    ok = m_f->model->getNodeGeom(entry.first, other, true) && line->getAt(1).x == other.x
                        && line->getAt(1).y == other.y;
                ids.insert(ok ? entry.first : -entry.first);
            }
            return ids;
        };
        // Turns the rows of a query, which dump() joins with semicolons, into a set, so their
        // order and repeats do not matter.
        const auto keys = [&](const QString& sql) {
            QSet<int> ids;
            for (const QString& id : m_f->dump(sql).split(';', Qt::SkipEmptyParts))
                ids.insert(id.toInt());
            return ids;
        };
        // The role names come as one text joined by commas; as a set they compare in any order.
        const auto roleSet = [](const QString& text) {
            const QStringList parts = text.split(QStringLiteral(", "));
            return QSet<QString>(parts.begin(), parts.end());
        };

        // A building: one line to the first node of each of its drops, no disc.
        const QString building = m_f->dump("select code_building from terminazione_drop "
                                           "where code_building is not null and source<>3 limit 1");
        QVERIFY(!building.isEmpty());
        {
            // A disc left over from another node, which showing a building has to remove.
            SourceGuard hold(termArea, BusyGui);
            termArea->addFeature(termArea->createFeature(3, wkt("POLYGON((0 0,1 0,1 1,0 0))")));
        }
        QCOMPARE(m_map->viewTerminazioniAbInOut(building, 1, 0), QStringLiteral("EDIFICIO"));
        // The expected lines come straight from the tables: the node with orderid 0 in each drop
        // of this building.
        const QSet<int> firstRows = keys(QStringLiteral("select n.pkid from terminazione_nodi n join terminazione_drop d "
                                                        "on d.code=n.code_drop where d.code_building='%1' and n.orderid=0")
                                             .arg(building));
        // Two empty sets would compare equal, so the query must have found something first.
        QVERIFY(!firstRows.isEmpty());
        QCOMPARE(drawn(building, false), firstRows);
        QCOMPARE(termArea->countFeatures(), 0);

        // The feeding node of that building: the lines to the buildings it is first for.
        const QString feeder = m_f->dump(QStringLiteral("select n.code_node from terminazione_nodi n join "
                                                        "terminazione_drop d on d.code=n.code_drop "
                                                        "where d.code_building='%1' and n.orderid=0 limit 1")
                                             .arg(building));
        QCOMPARE(m_map->viewTerminazioniAbEdifici(feeder), QStringLiteral("Primo"));
        // One line is expected, keyed by the building and passing through its point.
        QCOMPARE(drawn(feeder, true), QSet<int>{pkidOf(building)});

        // A node in the middle of a three-node chain, both ways along its drops.
        const QString middle = m_f->dump("select code_node from terminazione_nodi where orderid=1 and code_drop in "
                                         "(select code_drop from terminazione_nodi where orderid=2) limit 1");
        QVERIFY(!middle.isEmpty());
        for (int incr : {1, -1}) {
            const QString text = m_map->viewTerminazioniAbInOut(middle, incr, 1);
            QCOMPARE(roleSet(text), (QSet<QString>{"Primo", "Intermedio"}));
            // The neighbour lies one place further on in the same drop for an increment of 1, and
            // one place back for -1. distinct is needed because several drops can share the same
            // neighbour.
            const QSet<int> expected = keys(QStringLiteral("select distinct p.pkid from terminazione_nodi a "
                                                           "join terminazione_nodi b on b.code_drop=a.code_drop "
                                                           "and b.orderid=a.orderid+%2 join nodi_pt p on p.code=b.code_node "
                                                           "where a.code_node='%1'")
                                                .arg(middle)
                                                .arg(incr));
            QVERIFY(!expected.isEmpty());
            QCOMPARE(drawn(middle, true), expected);
        }

        // "N.D.": a node first for no building, and a role without a decoded name.
        QCOMPARE(m_map->viewTerminazioniAbEdifici(building), QStringLiteral("N.D."));
        QCOMPARE(termLine->countFeatures(), 0);
        // Role 9 is not in the table filled above, so the name falls back to N.D. while the lines
        // are still drawn.
        QVERIFY(m_f->exec({"update terminazione_nodi set fk_term_tipo_nodo=9 where orderid=0"}));
        QCOMPARE(m_map->viewTerminazioniAbEdifici(feeder), QStringLiteral("N.D."));
        QVERIFY(termLine->countFeatures() > 0);

        // An unknown node clears what was drawn and draws nothing.
        QCOMPARE(m_map->viewTerminazioniAbInOut(QStringLiteral("NOSUCH"), 1, 1), QStringLiteral("N.D."));
        QCOMPARE(termLine->countFeatures() + termArea->countFeatures(), 0);
    }

    // Background layers downloaded while the map is open, with rows as a server may send
    // them (single lines and polygons): once the map reloads its background sources they
    // fill the catalogue's sources, and every background layer is painted before the
    // network's node and route layers.
    void downloadedBackgroundLayers()
    {
        QVERIFY(open(0));
        GPoint p;
        // The view is set to zoom 18 on a node, since the street and plan sources load nothing
        // below 17.
        QVERIFY(frameFirstNode(p) > 0);
        // A closed square of 40 units around the node, written with one decimal; the first corner
        // is repeated at the end, as a polygon ring requires.
        const QString box = QStringLiteral("((%1 %2, %1 %4, %3 %4, %3 %2, %1 %2))")
                                .arg(p.x - 20, 0, 'f', 1)
                                .arg(p.y - 20, 0, 'f', 1)
                                .arg(p.x + 20, 0, 'f', 1)
                                .arg(p.y + 20, 0, 'f', 1);
        // Table, layer and source names differ: the cno table is shown by the layer aree_0, so
        // each row names its layer itself.
        const struct
        {
            const char* table;
            const char* layer;
            QString wkt;
        } layers[] = {{"strade", "pni_strade", QStringLiteral("LINESTRING (%1 %2, %3 %2)").arg(p.x - 30).arg(p.y).arg(p.x + 30)},
                      {"planimetria", "pni_planimetria", "POLYGON " + box},
                      {"cno", "aree_0", "POLYGON " + box}};
        JsonRowBinder binder(m_f->model->geometryFactory());
        for (const auto& l : layers) {
            // The values are matched to the columns by position, so their order must not change.
            const QJsonArray row{1, QStringLiteral("B1"), 0, QJsonValue(), l.wkt, QStringLiteral("tipo")};
            QVERIFY(m_f->model->exchange().updatePlanimetria(binder, QJsonArray{row}, QLatin1String(l.table)));
            m_map->setLayerVisible(QLatin1String(l.layer), true);
        }
        // The index is refreshed after the rows are written and before the reload, so that the
        // loads which follow can find them.
        m_f->model->refreshSpatialIndexPni();
        m_map->reloadAdditionalsLayers();
        for (const char* name : {"pni_strade", "pni_planimetria", "cno"})
            QTRY_COMPARE_WITH_TIMEOUT(source(name)->countFeatures(), 1, 60000);

        // -1 stands for not found. The list is in painting order, so a lower position is painted
        // earlier and lies beneath.
        int lastBackground = -1;
        int firstNetwork = -1;
        const std::vector<Layer*>& order = m_map->layers().getLayersInOrder();
        for (int i = 0; i < int(order.size()); ++i) {
            const QString name = order[size_t(i)]->getName();
            const bool network = name.startsWith(QLatin1String("nodes_")) || name.startsWith(QLatin1String("routes_"));
            // Keeps the first network layer but, further down, the last background one: if those
            // two are in order, so are the rest.
            if (network && firstNetwork < 0)
                firstNetwork = i;
            if (order[size_t(i)]->getGroup() && order[size_t(i)]->getGroup()->name == QLatin1String("vectormap"))
                lastBackground = i;
        }
        // Without this check a catalogue with no background layer would leave -1, and the
        // comparison below would pass for nothing.
        QVERIFY(lastBackground >= 0 && firstNetwork >= 0);
        QVERIFY(lastBackground < firstNetwork);
    }
};

KV_TEST_MAIN(TestGeneralMap)
#include "tst_generalmap.moc"
