// Background layers: the layer list, the stepwise download into the layer tables and its
// failures, against the project-server double.
#include <QtTest>

#include <geos/geom/Geometry.h>

#include "kvtestmain.h"
#include "serverfixture.h"
#include "source.h"
#include "stepdriver.h"
#include "workdbcontext.h"

namespace {

const QString kLayer = QStringLiteral("/tivel/services/kvcoll/getBackgroundLayer");

bool loadProject(ServerFixture& f)
{
    return f.model().setSeed("Dev1") && f.model().setMetadata("last_user", "progettista")
        && f.model().newProject(101, "P101", "Progetto", QDateTime::currentDateTime(), 0, 0, 1, 0, 1, "", 0, "")
        && f.services->fetchAPIServer();
}

StepRun runMaps(ServerFixture& f, const QStringList& layers, const QString& bbox)
{
    f.services->getMapsClear();
    for (const QString& l : layers)
        f.services->getMapsAppend(l);
    f.services->setCurBbox(bbox);
    return runSteps(*f.services, f.server, f.services->getMapsCount(),
                    [&f](int step) { return f.services->getMapsDo(step); }, &EdiServices::getMapEvent,
                    &EdiServices::getMapNext);
}

} // namespace

class TestBackgroundLayers : public ServerTestCase
{
    Q_OBJECT

private slots:
    void layerList()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f));
        QVERIFY(f.model().askAdditionalMaps(101));
        const QList<QVariant> answer = awaitSignal(f.model(), &DBase::mapsReady);
        QVERIFY(!answer.isEmpty() && answer.at(0).toBool());
        QCOMPARE(f.calls("getMaps").at(0).query, QStringLiteral("pkid=101&work_app=KVCOLL"));
        QMap<QString, int> has;
        for (const QVariant& v : f.model().getServerVarList())
            has.insert(v.toMap().value("layer").toString(), v.toMap().value("has_data").toInt());
        QCOMPARE(has.size(), 6);
        QCOMPARE(has.value("strade"), 1);
        QCOMPARE(has.value("cno"), 0);
    }

    void noLayerTwoSteps()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f));
        f.services->getMapsAppend("nodi"); // not a background layer: dropped
        QCOMPARE(f.services->getMapsCount(), 3 - 1);
        const StepRun run = runMaps(f, {"nodi"}, "");
        QVERIFY(run.ok);
        QCOMPARE(run.events, (QStringList{"Contatto il server", "Rigenero indici"}));
        QCOMPARE(run.services(1), QStringList()); // the trees are rebuilt without a request
    }

    void layersAreDownloaded()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f));
        const StepRun run = runMaps(f, {"strade", "cno"}, "");
        QVERIFY(run.ok);
        QCOMPARE(run.events, (QStringList{"Contatto il server", "Download map 1", "Download map 2", "Rigenero indici"}));
        QCOMPARE(run.services(1), QStringList{"getBackgroundLayer"});
        const QUrlQuery q(run.requests.at(1).at(0).query);
        QCOMPARE(q.queryItemValue("layer"), QStringLiteral("strade"));
        QVERIFY(q.hasQueryItem("bbox"));
        QCOMPARE(q.queryItemValue("bbox"), QString()); // unfiltered: empty
        QVERIFY(f.db->dump("select count(*) from strade").toInt() > 0);
        QCOMPARE(f.model().getSetting("load_source_strade", ""), QStringLiteral("1"));
        QCOMPARE(f.model().getSetting("load_source_cno", ""), QStringLiteral("1")); // empty, still loaded

        // A view box keeps only what meets it: far away, nothing.
        const StepRun far = runMaps(f, {"strade"}, "0,0,10,10");
        QVERIFY(far.ok);
        QCOMPARE(QUrlQuery(far.requests.at(1).at(0).query).queryItemValue("bbox", QUrl::FullyDecoded),
                 QStringLiteral("0,0,10,10"));
        QCOMPARE(f.db->dump("select count(*) from strade"), QStringLiteral("0"));
    }

    void failedLayerStopsTheRest()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f));
        QVERIFY(runMaps(f, {"strade"}, "").ok);
        const QString before = f.db->dump("select count(*) from strade");
        QVERIFY(f.server.cannedReply(kLayer, 404, "{}", 0, "application/json", 1, "GET", "layer=cno"));
        QTest::ignoreMessage(QtDebugMsg, "Error on getBackgroundLayer");
        const StepRun run = runMaps(f, {"cno", "strade"}, "");
        QVERIFY(!run.ok);
        QCOMPARE(run.events, (QStringList{"Contatto il server", "Download map 1", "Errore", "Errore"}));
        QCOMPARE(run.services(1), QStringList{"getBackgroundLayer"});
        QCOMPARE(run.services(2), QStringList()); // strade never asked
        QCOMPARE(f.db->dump("select count(*) from strade"), before);
    }

    // Each layer lands in the one geometry type its map source holds, whether the server
    // sends single or multi geometries, or areas for a layer of lines: otherwise the map's
    // source refuses every row and the downloaded layer is never drawn.
    void layersLoadIntoTheirMapSources_data()
    {
        QTest::addColumn<QString>("layer");
        QTest::addColumn<int>("tree");
        QTest::addColumn<QString>("wkt");
        QTest::addColumn<int>("mapType");
        const int lines = geos::geom::GEOS_MULTILINESTRING;
        const int areas = geos::geom::GEOS_MULTIPOLYGON;
        const QString square = QStringLiteral("((10 10, 10 20, 20 20, 20 10, 10 10))");
        QTest::newRow("street line") << "strade" << 5 << "LINESTRING (10 10, 20 20)" << lines;
        QTest::newRow("plan as areas") << "planimetria" << 4 << "POLYGON " + square << lines;
        QTest::newRow("plan with a courtyard") << "planimetria" << 4
                                               << "POLYGON ((0 0, 0 30, 30 30, 30 0, 0 0), (10 10, 20 10, 20 20, 10 20, 10 10))"
                                               << lines;
        QTest::newRow("graph multi-line") << "grafo" << 9 << "MULTILINESTRING ((10 10, 20 20), (20 20, 30 10))" << lines;
        QTest::newRow("areas polygon") << "cno" << 6 << "POLYGON " + square << areas;
        QTest::newRow("patch multi-polygon") << "ripristini" << 8 << "MULTIPOLYGON (" + square + ")" << areas;
        QTest::newRow("agency area polygon") << "aree_marvesta" << 11 << "POLYGON " + square << areas;
    }

    void layersLoadIntoTheirMapSources()
    {
        QFETCH(QString, layer);
        QFETCH(int, tree);
        QFETCH(QString, wkt);
        QFETCH(int, mapType);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f));
        const QJsonArray row{0, "L1", 0, QJsonValue(), wkt, "tipo", QJsonValue()};
        const QJsonObject reply{{"srv", 104}, {"data", QJsonArray{row}}};
        QVERIFY(f.server.cannedReply(kLayer, 200, QJsonDocument(reply).toJson(QJsonDocument::Compact)));
        QVERIFY(runMaps(f, {layer}, "").ok);

        WorkDbContext context(0, QStringLiteral("WORK"), WorkDbContext::newMapSerial());
        context.path = f.model().getDbPath();
        context.open();
        vyk::Source source(f.model().geometryFactory(), vyk::SourceLoader(), "background", nullptr);
        source.setGeomType(mapType);
        source.attributeDescriptor().create(QStringLiteral("theme"));
        source.parameterDescriptor().create(QStringLiteral("tname,rtree"));
        source.parameterValues().setValue(0, layer);
        source.parameterValues().setValue(1, tree);
        QString error;
        QVERIFY2(f.model().loadAdditional(&context, &source, geos::geom::Envelope(-1e6, 1e6, -1e6, 1e6), error),
                 qPrintable(error));
        QCOMPARE(source.countFeatures(), 1);
        const vyk::Feature* feature = source.getFeatureById(f.db->dump(QStringLiteral("select pkid from %1").arg(layer)).toInt());
        QVERIFY(feature);
        QCOMPARE(int(feature->geometry->getGeometryTypeId()), mapType);
        source.clearFeatures(true);
    }

    void repliesThatFail_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no data") << QByteArray(R"({"srv":104})");
        QTest::newRow("not json") << QByteArray("<html>");
    }

    void repliesThatFail()
    {
        QFETCH(QByteArray, body);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f));
        QVERIFY(runMaps(f, {"strade"}, "").ok);
        const QString before = f.db->dump("select count(*) from strade");
        QVERIFY(f.server.cannedReply(kLayer, 200, body));
        QVERIFY(!runMaps(f, {"strade"}, "").ok);
        QCOMPARE(f.db->dump("select count(*) from strade"), before);
    }
};

KV_TEST_GUILESS_MAIN(TestBackgroundLayers)
#include "tst_backgroundlayers.moc"
