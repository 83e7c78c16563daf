// Background layers: the layer list, the stepwise download into the layer tables and its
// failures, against the project-server double.
#include <QtTest>

#include <geos/geom/Geometry.h>
#include <geos/io/WKBReader.h>

#include <QSqlQuery>

#include "kvtestmain.h"
#include "sampleproject.h"
#include "serverfixture.h"
#include "source.h"
#include "stepdriver.h"
#include "workdbcontext.h"

namespace {

// Follows a background layer along its whole path: the list that says which layers have data, the
// download into one table per layer, and the loading of those rows into the sources the map draws
// from. A test registers a project with loadProject, without downloading its network, and then
// lets runMaps queue layers and drive the steps. The service check comes first and the rebuilding
// of the spatial indexes last, so n layers take n + 2 steps. Results are read from the events, the
// requests the double recorded, the tables and the load_source_ settings.
const QString kLayer = QStringLiteral("/tivel/services/kvcoll/getBackgroundLayer");

// One name serves as the layer parameter of the request, as the table the rows land in and as the
// ending of the load_source_ setting, so the spelling has to agree in all of them.
const QStringList kAllLayers{"cno", "ripristini", "planimetria", "strade", "grafo", "aree_marvesta"};

// The double's project 101 is format 0, 102 format 1.
bool loadProject(ServerFixture& f, int pkid = 101, int format = 0)
{
    // The pkid and the format are separate arguments but belong together: a test that passes 102
    // must also pass format 1, or the local project differs from what the double serves.
    return f.model().setSeed("Dev1") && f.model().setMetadata("last_user", "progettista")
        && f.model().newProject(pkid, QStringLiteral("P%1").arg(pkid), "Progetto", QDateTime::currentDateTime(), 0, 0,
                                1, 0, 1, "", format, "")
        && f.services->fetchAPIServer();
}

// The layer list's has-data flags by layer name; empty when the request failed.
QMap<QString, int> layersWithData(ServerFixture& f, int pkid)
{
    // Waits for the model's signal, whose first argument tells whether the request succeeded. A
    // failure gives an empty map, which the callers catch by comparing the size with 6.
    QMap<QString, int> has;
    f.model().askAdditionalMaps(pkid);
    const QList<QVariant> answer = awaitSignal(f.model(), &DBase::mapsReady);
    if (answer.isEmpty() || !answer.at(0).toBool())
        return has;
    // The answer is held by the model, so the list is read only after the signal has arrived.
    for (const QVariant& v : f.model().getServerVarList())
        has.insert(v.toMap().value("layer").toString(), v.toMap().value("has_data").toInt());
    return has;
}

// Adds every geometry of the table to a map source of the given type, as the project map
// loads it; a refused or unreadable row fails with its code.
bool sourceTakesAll(ServerFixture& f, const QString& table, int geomType, QString* failure)
{
    // The source is set to one geometry type and refuses features of another, which is the
    // condition under test. On top of that, each row must be readable WKB and give a valid
    // geometry that is not empty. The loop stops at the first row that fails, so the message names
    // that one.
    vyk::Source source(f.model().geometryFactory(), vyk::SourceLoader(), table, nullptr);
    source.setGeomType(geomType);
    geos::io::WKBReader reader(*f.model().geometryFactory());
    QSqlQuery q(f.db->db());
    if (!q.exec(QStringLiteral("select pkid, code, geom from %1").arg(table))) {
        *failure = table + ": no query";
        return false;
    }
    bool ok = true;
    while (ok && q.next()) {
        const QByteArray wkb = q.value(2).toByteArray();
        try {
            std::unique_ptr<geos::geom::Geometry> g =
                reader.read(reinterpret_cast<const unsigned char*>(wkb.constData()), size_t(wkb.size()));
            ok = g && !g->isEmpty() && g->isValid();
            if (ok) {
                // The geometry's ownership passes to the new feature here. The feature in turn
                // stays with its unique_ptr until addFeature has returned, so a refusal by
                // exception still frees it; releasing it earlier would leak it in that case.
                std::unique_ptr<vyk::Feature> feature(source.createFeature(q.value(0).toInt(), g.release()));
                source.addFeature(feature.get());
                feature.release();
            }
        } catch (const std::exception&) {
            // Unreadable WKB and a refused feature both arrive as exceptions; turning them into
            // false lets the code of the row be reported below.
            ok = false;
        }
        if (!ok)
            *failure = table + ": " + q.value(1).toString();
    }
    // Reached after success and after a bad row alike, so the features added so far are cleared
    // before the source goes out of scope.
    source.clearFeatures(true);
    return ok;
}

// Clears the queue first, because a test may run several downloads on one fixture. The count is
// read last, as it depends on the layers accepted. An empty bbox asks for the whole layer.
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
        const QMap<QString, int> has = layersWithData(f, 101);
        QCOMPARE(f.calls("getMaps").at(0).query, QStringLiteral("pkid=101&work_app=KVCOLL"));
        QCOMPARE(has.size(), 6);
        QCOMPARE(has.value("strade"), 1);
        QCOMPARE(has.value("aree_marvesta"), 1);
    }

    // A generated project of either format fills every layer the map draws, each row of the
    // geometry type of its map source and near the streets; format 1 has no Marvesta areas.
    void generatedLayersFillTheMapSources_data()
    {
        QTest::addColumn<int>("pkid");
        QTest::addColumn<int>("format");
        QTest::newRow("format 0") << 101 << 0;
        QTest::newRow("format 1") << 102 << 1;
    }
    // Compares the downloaded tables with a second run of the generator, so the expected row
    // counts are exact and not merely above zero.
    void generatedLayersFillTheMapSources()
    {
        QFETCH(int, pkid);
        QFETCH(int, format);
        const int nodes = 150;
        ServerFixture f(QString::fromUtf8(kApiPassword), {"--project-nodes", QString::number(nodes)});
        QVERIFY(f.ready());
        QVERIFY(loadProject(f, pkid, format));

        const QMap<QString, int> has = layersWithData(f, pkid);
        QCOMPARE(has.size(), 6);

        const StepRun run = runMaps(f, kAllLayers, "");
        QVERIFY(run.ok);

        // The format, the node count and the pkid as seed must equal what the double uses for this
        // project; with any of them different, the generated rows would no longer match the served
        // ones.
        sampleproject::Options o;
        o.format = format;
        o.nodes = nodes;
        o.seed = quint64(pkid);
        const sampleproject::Project generated = sampleproject::generate(o);
        // One row with its columns joined by "|", in the order xmin, ymin, xmax, ymax; the four
        // parts are used by position below.
        const QString streets = f.db->dump("select min(xmin), min(ymin), max(xmax), max(ymax) from strade");
        const QStringList box = streets.split(QLatin1Char('|'));
        QCOMPARE(box.size(), 4);
        // Added on each side of the streets' box, in the units of the project's coordinates, as a
        // layer may reach a little beyond the streets.
        const double margin = 200;
        // The streets are missing from this table because their extent is the reference the other
        // layers are measured against.
        const struct
        {
            const char* table;
            int geomType;
        } layers[] = {{"cno", geos::geom::GEOS_MULTIPOLYGON},         {"ripristini", geos::geom::GEOS_MULTIPOLYGON},
                      {"planimetria", geos::geom::GEOS_MULTILINESTRING}, {"grafo", geos::geom::GEOS_MULTILINESTRING},
                      {"aree_marvesta", geos::geom::GEOS_MULTIPOLYGON}};
        for (const auto& layer : layers) {
            const QString table = QLatin1String(layer.table);
            const sampleproject::Reply* reply = generated.find("getBackgroundLayer-" + table);
            const int expected = reply ? reply->rows : 0;
            // Guards the expectation itself: only the Marvesta areas of format 1 may be empty.
            // Without this, a generator that produced nothing would agree with an empty table.
            QCOMPARE(expected > 0, format == 0 || table != QLatin1String("aree_marvesta"));
            QCOMPARE(has.value(table), expected > 0 ? 1 : 0);
            QCOMPARE(f.db->dump("select count(*) from " + table).toInt(), expected);
            // Also 1 for the empty Marvesta table of format 1: the setting says that the layer was
            // loaded, not that it has rows.
            QCOMPARE(f.model().getSetting("load_source_" + table, ""), QStringLiteral("1"));
            QString failure;
            QVERIFY2(sourceTakesAll(f, table, layer.geomType, &failure), qPrintable(failure));
            // In the project's coordinates: over the streets, not beside them.
            const QString outside =
                f.db->dump(QStringLiteral("select count(*) from %1 where xmax < %2 or ymax < %3 or xmin > %4 or ymin > %5")
                               .arg(table)
                               .arg(box[0].toDouble() - margin)
                               .arg(box[1].toDouble() - margin)
                               .arg(box[2].toDouble() + margin)
                               .arg(box[3].toDouble() + margin));
            // A row is outside only when its box misses the enlarged street box altogether. With
            // streets from x 1000 to 2000 the limits are 800 and 2200: a row ending at 790 counts
            // as outside, one ending at 810 does not.
            QVERIFY2(outside == QLatin1String("0"), qPrintable(table));
        }
        // Areas of every kind for the format 1 map's area layers; the graph in several themes.
        if (format == 1)
            QCOMPARE(f.db->dump("select count(distinct tipo) from cno"), QStringLiteral("5"));
        QVERIFY(f.db->dump("select count(distinct tipo || '/' || stato) from grafo").toInt() >= 6);
        QVERIFY(f.db->dump("select count(*) from grafo where notes like '%aere%'").toInt() > 0);
    }

    void noLayerTwoSteps()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f));
        f.services->getMapsAppend("nodi"); // not a background layer: dropped
        // One accepted layer would make three steps; the dropped one is taken off, which leaves
        // the service check and the index rebuild.
        QCOMPARE(f.services->getMapsCount(), 3 - 1);
        const StepRun run = runMaps(f, {"nodi"}, "");
        QVERIFY(run.ok);
        QCOMPARE(run.events, (QStringList{"Contatto il server", "Rigenero indici"}));
        QCOMPARE(run.services(1), QStringList()); // the trees are rebuilt without a request
    }

    // Each download replaces the contents of a layer's table: the old cno row has to go although
    // the reply brings none, and the streets vanish again after a view box that meets nothing.
    void layersAreDownloaded()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f));
        // An empty layer is emptied and still marked loaded.
        QVERIFY(f.server.cannedReply(kLayer, 200, R"({"srv":104,"data":[]})", 0, "application/json", 1, "GET",
                                     "layer=cno"));
        // An old row to be removed; with an empty table at the start, the zero count below would
        // prove nothing.
        QVERIFY(f.db->exec({"insert into cno(code, geom) values('old', x'00')"}));
        const StepRun run = runMaps(f, {"strade", "cno"}, "");
        QVERIFY(run.ok);
        QCOMPARE(run.events, (QStringList{"Contatto il server", "Download map 1", "Download map 2", "Rigenero indici"}));
        QCOMPARE(run.services(1), QStringList{"getBackgroundLayer"});
        const QUrlQuery q(run.requests.at(1).at(0).query);
        QCOMPARE(q.queryItemValue("layer"), QStringLiteral("strade"));
        // The presence of the parameter is checked apart from its value, because queryItemValue
        // gives an empty string for a missing parameter as well.
        QVERIFY(q.hasQueryItem("bbox"));
        QCOMPARE(q.queryItemValue("bbox"), QString()); // unfiltered: empty
        QVERIFY(f.db->dump("select count(*) from strade").toInt() > 0);
        QCOMPARE(f.model().getSetting("load_source_strade", ""), QStringLiteral("1"));
        QCOMPARE(f.db->dump("select count(*) from cno"), QStringLiteral("0"));
        QCOMPARE(f.model().getSetting("load_source_cno", ""), QStringLiteral("1"));

        // A view box keeps only what meets it: far away, nothing.
        const StepRun far = runMaps(f, {"strade"}, "0,0,10,10");
        QVERIFY(far.ok);
        // Fully decoded, so the comparison holds whether or not the commas were percent-encoded in
        // the request.
        QCOMPARE(QUrlQuery(far.requests.at(1).at(0).query).queryItemValue("bbox", QUrl::FullyDecoded),
                 QStringLiteral("0,0,10,10"));
        QCOMPARE(f.db->dump("select count(*) from strade"), QStringLiteral("0"));
    }

    // The layer that fails is queued before the good one, so the test can tell a job that stops
    // asking from one that merely reports an error at the end.
    void failedLayerStopsTheRest()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f));
        // Fills the streets first; their row count must survive the failed job.
        QVERIFY(runMaps(f, {"strade"}, "").ok);
        const QString before = f.db->dump("select count(*) from strade");
        QVERIFY(f.server.cannedReply(kLayer, 404, "{}", 0, "application/json", 1, "GET", "layer=cno"));
        // The message must appear exactly like this: Qt Test hides it, and fails the test if it
        // never comes.
        QTest::ignoreMessage(QtDebugMsg, "Error on getBackgroundLayer");
        const StepRun run = runMaps(f, {"cno", "strade"}, "");
        QVERIFY(!run.ok);
        // Two layers make four steps. The second one fails, and the remaining two still run
        // through but only report the error, without a request.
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
        // The ring ends on its first point, as WKT demands. It is kept in double parentheses so
        // that it fits after POLYGON as it is and inside one more pair for MULTIPOLYGON.
        const QString square = QStringLiteral("((10 10, 10 20, 20 20, 20 10, 10 10))");
        QTest::newRow("street line") << "strade" << 5 << "LINESTRING (10 10, 20 20)" << lines;
        QTest::newRow("plan as areas") << "planimetria" << 4 << "POLYGON " + square << lines;
        // The inner ring is a hole; an area with a hole must also become a single multi-line and
        // not be refused.
        QTest::newRow("plan with a courtyard") << "planimetria" << 4
                                               << "POLYGON ((0 0, 0 30, 30 30, 30 0, 0 0), (10 10, 20 10, 20 20, 10 20, 10 10))"
                                               << lines;
        QTest::newRow("graph multi-line") << "grafo" << 9 << "MULTILINESTRING ((10 10, 20 20), (20 20, 30 10))" << lines;
        QTest::newRow("areas polygon") << "cno" << 6 << "POLYGON " + square << areas;
        QTest::newRow("patch multi-polygon") << "ripristini" << 8 << "MULTIPOLYGON (" + square + ")" << areas;
        QTest::newRow("agency area polygon") << "aree_marvesta" << 11 << "POLYGON " + square << areas;
    }

    // Takes one served row through the download and then through the model's own loading for the
    // map, since a row can sit in its table and still be of a type the map source refuses.
    void layersLoadIntoTheirMapSources()
    {
        QFETCH(QString, layer);
        QFETCH(int, tree);
        QFETCH(QString, wkt);
        QFETCH(int, mapType);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f));
        // The geometry travels as WKT in position 4, after the id, the code and two further
        // values.
        const QJsonArray row{1, "L1", 0, QJsonValue(), wkt, "tipo", QJsonValue()};
        const QJsonObject reply{{"srv", 104}, {"data", QJsonArray{row}}};
        QVERIFY(f.server.cannedReply(kLayer, 200, QJsonDocument(reply).toJson(QJsonDocument::Compact)));
        QVERIFY(runMaps(f, {layer}, "").ok);

        // The loading reads through a context of its own, opened on the model's database file, so
        // it sees what the download stored there and not something held in memory. The path has to
        // be set before open().
        WorkDbContext context(0, QStringLiteral("WORK"), WorkDbContext::newMapSerial());
        context.path = f.model().getDbPath();
        context.open();
        vyk::Source source(f.model().geometryFactory(), vyk::SourceLoader(), "background", nullptr);
        source.setGeomType(mapType);
        source.attributeDescriptor().create(QStringLiteral("theme"));
        // Declares the two parameter names that the lines below give values to: the layer's table
        // and its tree number.
        source.parameterDescriptor().create(QStringLiteral("tname,rtree"));
        source.setParameter(QStringLiteral("tname"), layer);
        source.setParameter(QStringLiteral("rtree"), tree);
        QString error;
        // GEOS takes the envelope as x1, x2, y1, y2. This one spans a million units either way, so
        // geometries between 0 and 30 cannot be left out for their position.
        QVERIFY2(f.model().loadAdditional(&context, &source, geos::geom::Envelope(-1e6, 1e6, -1e6, 1e6), error),
                 qPrintable(error));
        // Loading can succeed without adding a feature, so the count is what shows that the row
        // was taken.
        QCOMPARE(source.countFeatures(), 1);
        const vyk::Feature* feature = source.getFeatureById(f.db->dump(QStringLiteral("select pkid from %1").arg(layer)).toInt());
        QVERIFY(feature);
        // Compares the type of the geometry held by the source: a single LINESTRING from the
        // server, for instance, must have become a multi-line by now.
        QCOMPARE(int(feature->geometry->getGeometryTypeId()), mapType);
        source.clearFeatures(true);
    }

    // Each body arrives with HTTP status 200, so only a look at the content can reject it: no data
    // array, no JSON at all, an object in place of the array, or rows that end before the
    // geometry.
    void repliesThatFail_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no data") << QByteArray(R"({"srv":104})");
        QTest::newRow("not json") << QByteArray("<html>");
        QTest::newRow("data an object") << QByteArray(R"({"srv":104,"data":{}})");
        QTest::newRow("rows of id and code") << QByteArray(R"({"srv":104,"data":[[1,"R1"]]})");
    }

    void repliesThatFail()
    {
        QFETCH(QByteArray, body);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f));
        // A good download first, so there are rows that a bad reply could destroy.
        QVERIFY(runMaps(f, {"strade"}, "").ok);
        const QString before = f.db->dump("select count(*) from strade");
        QVERIFY(f.server.cannedReply(kLayer, 200, body));
        QVERIFY(!runMaps(f, {"strade"}, "").ok);
        // A bad reply leaves the earlier rows in place, unlike a valid reply with an empty array,
        // which empties the table in layersAreDownloaded.
        QCOMPARE(f.db->dump("select count(*) from strade"), before);
    }
};

KV_TEST_GUILESS_MAIN(TestBackgroundLayers)
#include "tst_backgroundlayers.moc"
