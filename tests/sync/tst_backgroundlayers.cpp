// Background layers: the layer list, the stepwise download into the layer tables and its
// failures, against the project-server double.
#include <QtTest>

#include "kvtestmain.h"
#include "serverfixture.h"
#include "stepdriver.h"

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
