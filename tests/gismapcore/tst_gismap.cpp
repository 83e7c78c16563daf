/*
 * Checks the map object from the outside: saving a picture to disk, load workers, start-up order,
 * layer lists and metadata, zoom and scale arithmetic, and selection. Qt Test runs the private
 * slots one by one, and a slot whose name ends in _data supplies the rows for the slot it is named
 * after. Tests that need a map build their own TestMap on the stack, so no map state passes from
 * one test to the next. Many of them work on a map that has not been completed; where completion
 * matters, componentComplete() is called explicitly and signal spies are attached around it.
 */
#include <QtTest>

#include <QImageReader>

#include <cmath>
#include "filesizelimit.h"
#include "kvtestmain.h"

#include <geos/geom/Geometry.h>

#include "imagefile.h"
#include "mapitemtestutil.h"

using namespace vyk;

class TestGisMap : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test. Test mode redirects the standard paths to
    // separate locations, so a run does not touch the user's own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A screenshot is written whole or not at all: on a full disk an older file of the name
    // stays as it was and nothing else is left in the folder.
    void screenshotFileIsWholeOrAbsent()
    {
        QTemporaryDir dir;
        QImage picture(64, 48, QImage::Format_ARGB32);
        picture.fill(Qt::darkGreen);
        const QString path = dir.filePath("screen_KVCOLL_1.png");
        {
            // The block closes the file, so its five bytes are on disk before the save tries to
            // replace it.
            QFile older(path);
            QVERIFY(older.open(QIODevice::WriteOnly) && older.write("older") == 5);
        }
        QString error;
        {
            // 32 bytes cannot hold even the start of a PNG: the signature takes 8 and the header
            // chunk 25, together 33. The limit ends with this block, so the JPEG save further down
            // has room.
            kvtest::FileSizeLimit full(32);
            QVERIFY(full.active());
            QVERIFY(!saveImageWhole(picture, path, &error));
        }
        QCOMPARE(error, QStringLiteral("spazio su disco esaurito"));
        QFile older(path);
        QVERIFY(older.open(QIODevice::ReadOnly));
        QCOMPARE(older.readAll(), QByteArray("older"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"screen_KVCOLL_1.png"});

        // With room, the picture in the format of its suffix.
        QVERIFY(saveImageWhole(picture, dir.filePath("screen_KVCOLL_2.jpg")));
        QCOMPARE(QImageReader(dir.filePath("screen_KVCOLL_2.jpg")).format(), QByteArray("jpeg"));
    }

    void workerCountFollowsLoadWorkers()
    {
        TestMap map;
        QCOMPARE(map.workerCount(), 0);
        QSignalSpy changed(&map, &GisMap::loadWorkersChanged);
        map.setLoadWorkers(3);
        QCOMPARE(map.workerCount(), 3);
        // Setting the value it already has must not emit the signal: after 3 and 3 the spy holds
        // one entry, and the change to 2 makes it two.
        map.setLoadWorkers(3);
        QCOMPARE(changed.count(), 1);
        map.setLoadWorkers(2);
        QCOMPARE(map.workerCount(), 2);
        QCOMPARE(changed.count(), 2);
        map.setLoadWorkers(0);
        QCOMPARE(map.workerCount(), 0);
    }

    void nothingQueuedBeforeComponentComplete()
    {
        TestMap map;
        map.setSize(QSizeF(400, 300));
        // Runs from within componentComplete(), not here, so the source and layer do not exist yet
        // when the checks before that call are made.
        map.setUp = [](TestMap& m) {
            Source* s = m.sources().createSource("roads", SourceLoader(), geos::geom::GEOS_LINESTRING);
            s->setLoadMode(1);
            m.layers().createLayerVector("roads", s, "vectormap");
            m.setCenter(1000, 1000); // a view change while building queues nothing
        };
        map.setCenter(10, 10);
        QCOMPARE(map.sources().pendingJobs(), 0);
        QVERIFY(!map.isCompleted());

        // Attached after setCenter() so that it records only what completion emits.
        QSignalSpy refreshed(&map, &GisMap::refreshLayerSelector);
        map.componentComplete();
        QCOMPARE(map.initCalls, 1);
        QCOMPARE(map.pendingJobsDuringInit, 0);
        QVERIFY(map.isCompleted());
        // One source gives one job. A second would mean that one of the earlier view changes had
        // queued its own.
        QCOMPARE(map.sources().pendingJobs(), 1); // queued by the refresh after initMap
        QVERIFY(refreshed.count() >= 1);
    }

    void groupLayersFollowTheirDescription()
    {
        TestMap map;
        // "plain" has no description field, "hidden" an empty one, "named" a value.
        addVectorLayer(map, "plain", geos::geom::GEOS_POINT, "overlay");
        LayerVector* hidden = addVectorLayer(map, "hidden", geos::geom::GEOS_POINT, "overlay");
        // create() comes before setValue() because the value indexes follow the order of the
        // names: 0 is description, 1 is description_original.
        hidden->metadataDescriptor().create("description,description_original");
        hidden->metadataValues().setValue(0, QString());
        hidden->metadataValues().setValue(1, QStringLiteral("Hidden layer"));
        LayerVector* named = addVectorLayer(map, "named", geos::geom::GEOS_POINT, "overlay");
        named->metadataDescriptor().create("description,description_original");
        named->metadataValues().setValue(0, QStringLiteral("Named layer"));
        named->metadataValues().setValue(1, QStringLiteral("Named layer"));
        named->setMinZoom(18);

        // Asks the map afresh on each call, so later checks see the effect of addToLayerList().
        // QMap sorts its keys, which keeps the comparison of names independent of the layer order.
        auto byName = [&map]() {
            QMap<QString, QVariantMap> out;
            for (const QVariant& v : map.getGroupLayers("overlay"))
                out.insert(v.toMap().value("name").toString(), v.toMap());
            return out;
        };
        QMap<QString, QVariantMap> layers = byName();
        QCOMPARE(layers.keys(), QStringList({"named", "plain"}));
        QCOMPARE(layers["plain"].value("descr").toString(), QString("plain"));
        QCOMPARE(layers["named"].value("descr").toString(), QString("Named layer"));
        // A layer outside its zoom range is still listed, just flagged: the starting view lies
        // below the minimum of 18 set above.
        QCOMPARE(layers["named"].value("outOfZoom").toBool(), true);
        QCOMPARE(layers["plain"].value("outOfZoom").toBool(), false);
        QCOMPARE(layers["plain"].value("source").toString(), QString("plain"));
        QVERIFY(map.getGroupLayers("nosuchgroup").isEmpty());

        QVERIFY(map.isInLayerList("plain"));
        QVERIFY(!map.isInLayerList("hidden"));
        QVERIFY(!map.isInLayerList("unknown"));
        map.addToLayerList("named", false);
        QVERIFY(!map.isInLayerList("named"));
        QVERIFY(!byName().contains("named"));
        map.addToLayerList("hidden", true);
        QVERIFY(map.isInLayerList("hidden"));
        // The text was stored only in description_original, so putting the layer back in the list
        // has to restore it from there.
        QCOMPARE(byName()["hidden"].value("descr").toString(), QString("Hidden layer"));
        map.addToLayerList("plain", false); // no description fields: nothing to do
        QVERIFY(map.isInLayerList("plain"));

        const QVariantList groups = map.getGroups();
        QStringList names;
        for (const QVariant& g : groups)
            names << g.toMap().value("name").toString();
        // This test adds layers to overlay alone, yet the other two groups are expected as well.
        QVERIFY(names.contains("basemap") && names.contains("vectormap") && names.contains("overlay"));
    }

    void layerVisibilityFromQml()
    {
        TestMap map;
        addVectorLayer(map, "a", geos::geom::GEOS_POINT, "overlay");
        map.componentComplete();
        // Attached after completion, whose own refresh would otherwise add to the count of two.
        QSignalSpy refreshed(&map, &GisMap::refreshLayerSelector);
        map.setLayerVisible("a", false);
        QVERIFY(!map.layers().getLayer("a")->isVisible());
        map.setLayerVisible("unknown", true); // refreshes anyway, no failure
        QCOMPARE(refreshed.count(), 2);
    }

    void metadataOfUnknownNamesIsNull()
    {
        TestMap map;
        Source* s = map.sources().createSource("src", SourceLoader(), geos::geom::GEOS_POINT);
        s->parameterDescriptor().create("colour");
        s->setParameter(QStringLiteral("colour"), QStringLiteral("red"));
        LayerVector* layer = map.layers().createLayerVector("lay", s, "overlay");
        layer->metadataDescriptor().create("description");
        layer->metadataValues().setValue(0, QStringLiteral("A layer"));

        QCOMPARE(map.getSourceMetadata("src", "colour").toString(), QString("red"));
        // An invalid variant also converts to a null string, so this accepts either result. An
        // unknown source or layer, below, must give an invalid variant.
        QVERIFY(map.getSourceMetadata("src", "undeclared").toString().isNull());
        QCOMPARE(map.getLayerMetadata("lay", "description").toString(), QString("A layer"));
        QVERIFY(!map.getSourceMetadata("nosuch", "colour").isValid());
        QVERIFY(!map.getLayerMetadata("nosuch", "description").isValid());
        QCOMPARE(map.countFeatures("nosuch", false), 0);
        map.clearSelection("nosuch");
    }

    void tileZoomForView_data()
    {
        QTest::addColumn<int>("viewZoom");
        QTest::addColumn<double>("latitudeDegrees");
        QTest::addColumn<int>("maxZoom");
        QTest::addColumn<int>("expected");
        QTest::newRow("10 m/px at the equator") << 14 << 0.0 << 19 << 14;
        QTest::newRow("coarse view") << 5 << 0.0 << 19 << 5;
        // The cosine of 60 degrees is 0.5, and levels differ by a factor of two, so halving shifts
        // the result by exactly one level, from 14 to 13.
        QTest::newRow("60 degrees north needs one level less") << 14 << 60.0 << 19 << 13;
        QTest::newRow("finer than the levels") << 21 << 0.0 << 19 << 19;
        // The test passes 1 as the minimum, but a view at zoom 0 is expected to give 2, not 1.
        QTest::newRow("whole world starts above minZoom") << 0 << 0.0 << 19 << 2;
    }

    void tileZoomForView()
    {
        QFETCH(int, viewZoom);
        QFETCH(double, latitudeDegrees);
        QFETCH(int, maxZoom);
        QFETCH(int, expected);
        TestMap map;
        map.setSize(QSizeF(256, 256));
        const double centre[2] = {128, 128};
        // zoomAt() takes a number of steps, not a target, hence the subtraction. The next check
        // makes sure the view really got there before its resolution is used.
        map.view().zoomAt(viewZoom - map.view().getZoom(), centre);
        QCOMPARE(map.view().getZoom(), viewZoom);
        QCOMPARE(GisMap::tileZoomForView(1, maxZoom, latitudeDegrees * M_PI / 180.0, map.view().getResolution()),
                 expected);
    }

    // The bar measures ground metres at the view centre: the map's metres shrink by the
    // cosine of the latitude (Web Mercator); at the equator they are ground metres.
    void scaleBarFollowsTheLatitudeOfTheCentre_data()
    {
        QTest::addColumn<double>("northing");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("length");
        // At zoom 15 a pixel is 4.7773 m, so 100 pixels cover 478 m; the next round value is 500
        // m, and 500 / 4.7773 gives 105 pixels. At 60 degrees a pixel is 2.3887 m: 200 m would
        // take just 84 pixels, under the 100 asked for, so 500 m stays and takes 209.
        QTest::newRow("equator") << 0.0 << 0.0 << 500.0 << 105;
        QTest::newRow("45 degrees north") << 5621521.486 << 45.0 << 500.0 << 148;
        QTest::newRow("60 degrees south") << -8399737.89 << -60.0 << 500.0 << 209;
    }
    void scaleBarFollowsTheLatitudeOfTheCentre()
    {
        QFETCH(double, northing);
        QFETCH(double, latitude);
        QFETCH(double, value);
        QFETCH(int, length);
        TestMap map;
        map.setSize(QSizeF(400, 300));
        map.setCenter(0, northing);
        // The 4.7773 below holds for this zoom only, so a different starting zoom fails here with
        // a clear cause.
        QCOMPARE(map.view().getZoom(), 15);
        const double ground = map.scaleBar()->resolution();
        QVERIFY(qAbs(ground - 4.7773 * std::cos(latitude * M_PI / 180)) < 1e-3);
        double v = 0;
        QString unit;
        int l = 0;
        ScaleBar::chooseBar(ground, 100, v, unit, l);
        QCOMPARE(v, value);
        QCOMPARE(unit, QStringLiteral("m"));
        QCOMPARE(l, length);
    }

    void zoomInStopsAtTheMaximum()
    {
        TestMap map;
        map.setSize(QSizeF(256, 256));
        const double centre[2] = {128, 128};
        map.view().zoomAt(21 - map.view().getZoom(), centre);
        QCOMPARE(map.view().getZoom(), 21);
        map.zoomIn();
        QCOMPARE(map.view().getZoom(), 21);
        // One step out must reach 20 at once, which shows that the refused step in was not
        // remembered.
        map.zoomOut();
        QCOMPARE(map.view().getZoom(), 20);
    }

    void screenToWorldAndCentreAgree()
    {
        TestMap map;
        map.setSize(QSizeF(400, 300));
        map.setCenter(1000, 2000);
        QCOMPARE(map.getCenter(), QPointF(1000, 2000));
        const QPointF middle = map.screenToWorld(200, 150);
        QVERIFY(qAbs(middle.x() - 1000) < 1e-6 && qAbs(middle.y() - 2000) < 1e-6);
        // 100 pixels right of the middle must be 100 times the resolution further east.
        const QPointF right = map.screenToWorld(300, 150);
        QVERIFY(qAbs(right.x() - 1000 - 100 * map.view().getResolution()) < 1e-6);
    }

    void zoomToFeaturesNeedsGeometry()
    {
        TestMap map;
        map.setSize(QSizeF(400, 300));
        QVERIFY(!map.zoomToFeatures({}));
        Source* s = map.sources().createSource("pts", SourceLoader(), geos::geom::GEOS_POINT);
        const int a = addFeature(s, "POINT(0 0)");
        const int b = addFeature(s, "POINT(1000 500)");
        QVERIFY(map.zoomToFeatures({s->getFeatureById(a), s->getFeatureById(b)}));
        // The two points span 0 to 1000 by 0 to 500, so the view centres on the middle of that
        // box.
        QCOMPARE(map.getCenter(), QPointF(500, 250));
    }

    void selectionCallbackMayReadTheSourceItClears()
    {
        TestMap map;
        Source* s = map.sources().createSource("pts", SourceLoader(), geos::geom::GEOS_POINT);
        const int a = addFeature(s, "POINT(0 0)");
        s->selectFeatures({a});
        // -1 is no possible count, so a callback that did not run cannot pass for one that saw an
        // empty selection. The callback is set after selectFeatures(), so the value comes from
        // clearSelection().
        int seenSelected = -1;
        // countFeatures takes the source's flag: run under it, this would never return.
        s->selectionCallback = [&](Source*) { seenSelected = map.countFeatures("pts", true); };
        map.clearSelection("pts");
        QCOMPARE(seenSelected, 0);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in this .cpp;
// without it the meta-object code would be missing at link time.
KV_TEST_MAIN(TestGisMap)

#include "tst_gismap.moc"
