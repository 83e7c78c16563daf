/*
 * Checks what a newly built EdiModel does on its own: selections that signal a change, the work
 * element that outlasts a cleared selection, the photo counter, replies claimed by their tag, and
 * the geometry factory. Each test builds its own model, so no selection or count carries over. The
 * factory is the exception: a later model gets the same one, and it outlives the model that handed
 * it out.
 */
#include <QtTest>
#include "kvtestmain.h"

#include "edimodel.h"

#include <geos/geom/Point.h>

#include <memory>
#include <vector>

class TestEdiModel : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before the other slots, so the models built later find QStandardPaths
    // already pointing at test folders and not at the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void selectionProperties_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QByteArray>("signal");
        // The SIGNAL() text, unlike a member pointer, can travel through the data table as a
        // QByteArray and is handed to QSignalSpy as it is.
        QTest::newRow("selNode") << QByteArray("selNode") << QByteArray(SIGNAL(selNodeChanged()));
        QTest::newRow("selRoute") << QByteArray("selRoute") << QByteArray(SIGNAL(selRouteChanged()));
        QTest::newRow("selPhotoNode") << QByteArray("selPhotoNode") << QByteArray(SIGNAL(selPhotoNodeChanged()));
        QTest::newRow("selPhotoRoute") << QByteArray("selPhotoRoute") << QByteArray(SIGNAL(selPhotoRouteChanged()));
    }

    void selectionProperties()
    {
        QFETCH(QByteArray, property);
        QFETCH(QByteArray, signal);
        EdiModel model("KVCOLL");
        QSignalSpy spy(&model, signal.constData());
        // The signal follows a change, not a call: 0 on 0 gives none, 42 the first, 42 again none,
        // and the return to 0 the second.
        QVERIFY(model.setProperty(property, 0)); // equal to the initial value
        QCOMPARE(spy.count(), 0);
        QVERIFY(model.setProperty(property, 42));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(model.property(property).toInt(), 42);
        QVERIFY(model.setProperty(property, 42));
        QCOMPARE(spy.count(), 1);
        QVERIFY(model.setProperty(property, 0));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(model.property(property).toInt(), 0);
    }

    void clearingSelectionKeepsWorkElement()
    {
        EdiModel model("KVCOLL");
        model.setSelNode(7);
        model.setSelRoute(9);
        QCOMPARE(model.workNode(), 7);
        QCOMPARE(model.workRoute(), 9);
        // Zero clears the selection but not the work element: workNode stays 7 until another node,
        // 8, is selected.
        model.setSelNode(0);
        model.setSelRoute(0);
        QCOMPARE(model.workNode(), 7);
        QCOMPARE(model.workRoute(), 9);
        model.setSelNode(8);
        QCOMPARE(model.workNode(), 8);
        model.setSelPhotoNode(3); // photo selections have no work element
        QCOMPARE(model.workNode(), 8);
    }

    void variantOfMainProject()
    {
        EdiModel model("KVCOLL");
        // The flag decides how the main project is reported: true gives the name MAIN, false,
        // which is also the default, an empty string.
        QCOMPARE(model.getCurrentNetProjectVari(true), QString("MAIN"));
        QCOMPARE(model.getCurrentNetProjectVari(false), QString());
        QCOMPARE(model.getCurrentNetProjectVari(), QString());
    }

    void photoPositionCountsOnlyPhotoTables()
    {
        EdiModel model("KVCOLL");
        model.newPhotoPosition("node_photos", 1, 10.5, 20.5);
        model.newPhotoPosition("segment_photos", 2, 10.5, 20.5);
        // This table holds no photos, so of the three positions only two are counted.
        model.newPhotoPosition("nodi_pt", 3, 10.5, 20.5);
        QCOMPARE(model.getPhotosChanged(), 2);
    }

    void priceReplyTagsAreAnsweredOthersPassed()
    {
        EdiModel model("KVCOLL");
        QSignalSpy lotti(&model, &EdiModel::lottiReady);
        // The return value says whether the tag was taken. This one is answered with a signal even
        // though the reply pointer is null.
        QVERIFY(model.onOtherNetworkReply(nullptr, "getLotti", 1));
        QCOMPARE(lotti.count(), 1);
        QCOMPARE(lotti.at(0).at(0).toBool(), false); // not built yet: never a fake success
        QVERIFY(!model.onOtherNetworkReply(nullptr, "somethingElse", 1));
    }

    void geometryFactoryHasNoSrid()
    {
        EdiModel model("KVCOLL");
        QVERIFY(model.geometryFactory());
        QCOMPARE(model.geometryFactory()->getSRID(), -1);
    }

    // Loader threads, a synchronisation step and the GUI thread build geometries with the
    // model's factory at once; GEOS counts them without atomics, so the factory must outlive
    // every geometry whatever that count says.
    void factoryOutlivesGeometriesOfSeveralThreads()
    {
        const geos::geom::GeometryFactory* factory = nullptr;
        // Declared outside the block so that the point is still alive after the model is
        // destroyed.
        std::unique_ptr<geos::geom::Point> survivor;
        {
            EdiModel model("KVCOLL");
            factory = model.geometryFactory();
            std::vector<std::unique_ptr<QThread>> threads;
            for (int t = 0; t < 4; ++t) {
                // Each of the four threads makes and destroys 50000 points, so that the factory's
                // count of its geometries is changed from several threads at once.
                threads.emplace_back(QThread::create([factory, t] {
                    for (int i = 0; i < 50000; ++i) {
                        std::unique_ptr<geos::geom::Point> point(factory->createPoint(geos::geom::Coordinate(i, t)));
                        QCOMPARE(point->getFactory(), factory);
                    }
                }));
                threads.back()->start();
            }
            for (auto& thread : threads)
                QVERIFY(thread->wait(120000));
            survivor.reset(factory->createPoint(geos::geom::Coordinate(1, 2)));
        }
        // The model is gone; a geometry kept past it still reaches a live factory, and the next
        // model builds with the same one.
        QCOMPARE(survivor->getFactory()->getSRID(), -1);
        EdiModel next("KVCOLL");
        QCOMPARE(next.geometryFactory(), survivor->getFactory());
        // The first model's last geometry goes while the next model uses the factory, and must not
        // take the factory with it.
        survivor.reset();
        QCOMPARE(next.geometryFactory()->getSRID(), -1);
    }
};

KV_TEST_GUILESS_MAIN(TestEdiModel)
#include "tst_edimodel.moc"
