// The node and route loaders of the project map, on a real work database read through a
// loader-thread context.
#include <QtTest>
#include "kvtestmain.h"

#include <QThread>

#include <atomic>
#include <map>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "netmapfixture.h"
#include "rowreaders.h"
#include "vykproj.h"

namespace {

// Writes a live node at a place derived from its pkid: node 3 lies at (1030, 2000), with a box of
// no size there. The helper's own pkid, geometry and bounds replace any given in values.
bool node(WorkDbFixture& f, int pkid, const QString& code, QVariantMap values = {})
{
    const double x = 1000 + pkid * 10, y = 2000;
    values.insert(QStringLiteral("pkid"), pkid);
    values.insert(QStringLiteral("geom"), pointWkb(*f.model, x, y));
    values.insert(QStringLiteral("xmin"), int(x));
    values.insert(QStringLiteral("ymin"), int(y));
    values.insert(QStringLiteral("xmax"), int(x));
    values.insert(QStringLiteral("ymax"), int(y));
    // insert() would overwrite an existing key, so the check lets a caller pass source 3 and get a
    // deleted node.
    if (!values.contains(QStringLiteral("source")))
        values.insert(QStringLiteral("source"), 0);
    return putRow(f, QStringLiteral("nodi_pt"), code, values);
}

// Without a line, the route runs from (1000 + pkid * 10, 3000) to a point 5 further on both axes,
// so route 2 goes from (1020, 3000) to (1025, 3005). The box is taken from the first and last
// points alone; a line given here must not reach beyond its two ends.
bool route(WorkDbFixture& f, int pkid, const QString& code, QVariantMap values = {},
           std::vector<vyk::GPoint> line = {})
{
    if (line.empty())
        line = {{1000.0 + pkid * 10, 3000}, {1005.0 + pkid * 10, 3005}};
    values.insert(QStringLiteral("pkid"), pkid);
    values.insert(QStringLiteral("geom"), lineWkb(*f.model, line));
    // The bound columns get whole numbers, so the lower ones are rounded down and the upper ones
    // up, and the box still encloses a line with fractional ends.
    values.insert(QStringLiteral("xmin"), int(std::floor(std::min(line.front().x, line.back().x))));
    values.insert(QStringLiteral("ymin"), int(std::floor(std::min(line.front().y, line.back().y))));
    values.insert(QStringLiteral("xmax"), int(std::ceil(std::max(line.front().x, line.back().x))));
    values.insert(QStringLiteral("ymax"), int(std::ceil(std::max(line.front().y, line.back().y))));
    if (!values.contains(QStringLiteral("source")))
        values.insert(QStringLiteral("source"), 0);
    // The default of 1000 cm is shown as 10 m. A caller passes 0 to have the length measured from
    // the geometry instead, so an explicit 0 must not be replaced here.
    if (!values.contains(QStringLiteral("lunghezza_cm")))
        values.insert(QStringLiteral("lunghezza_cm"), 1000);
    return putRow(f, QStringLiteral("tratte_ln"), code, values);
}

// Outcome of one load. The threaded tests write one of these per thread and read it after the
// threads have ended.
struct Loaded
{
    bool ok = false;
    QString error;
};

// Loads everything in kAll into the source through a context opened for this call alone, so
// nothing kept in a context passes from one call to the next. Tests that need a context to live
// across loads open their own. A negative reader count leaves the context's setting as it is, and
// 0 makes the loader thread read alone.
Loaded load(EdiModel& model, MapSourceFixture& s, bool routes, int readers = -1)
{
    auto context = openContext(model);
    if (readers >= 0)
        context->setReaderCount(readers);
    Loaded r;
    r.ok = routes ? model.loadRoutes(context.get(), &s.source, kAll, r.error)
                  : model.loadNodes(context.get(), &s.source, kAll, r.error);
    return r;
}

// What a feature of the source shows: its layer and the four fields.
QString drawnRow(const MapSourceFixture& s, int id)
{
    // Two rows compare equal when id, layer and all four fields agree, which makes a whole load
    // comparable as a list of strings.
    QStringList fields;
    for (const char* name : {"theme", "subtheme", "notes", "nnear"})
        fields << s.field(id, name).toString();
    // The field texts go in with the last arg() call, so a percent sign and digit inside a note
    // are not taken for a placeholder.
    return QStringLiteral("%1 layer %2: %3").arg(id).arg(s.layerOf(id)).arg(fields.join(QLatin1Char('|')));
}

// A generated project of the format with its spatial index and the map category tables.
bool sampleProjectReady(WorkDbFixture& f, int format, int nodes)
{
    // The index is built from the rows, so it has to be refreshed after the project is in the
    // database and before a loader looks for features in it.
    if (!loadSampleProject(*f.model, format, nodes))
        return false;
    f.model->refreshSpatialIndex();
    return f.model->fillMapSchedaNodiNt2() && f.model->fillMapSchedaTratteNt2();
}

// Three threads at once, each with a route source of its own, run `round` on it `rounds`
// times or until a round fails; false when a thread did not end in time.
bool onThreeThreads(EdiModel& model, int rounds, std::vector<std::unique_ptr<MapSourceFixture>>& sources,
                    std::vector<Loaded>& results, const std::function<void(int, MapSourceFixture&, Loaded&)>& round)
{
    // Sized once before a thread starts, because each thread keeps a pointer to its element and a
    // later growth of the vector could move it.
    results.assign(3, Loaded());
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 3; ++t) {
        // The fixtures live on the heap, so the pointer taken below stays valid when the vector of
        // sources grows.
        sources.push_back(std::make_unique<MapSourceFixture>(model, true, 0));
        MapSourceFixture* s = sources.back().get();
        Loaded* result = &results[std::size_t(t)];
        // The source, the result and the number change with the loop and are captured by value.
        // round is captured by reference and has to outlive the threads, which the wait below
        // provides for as long as they end in time.
        threads.emplace_back(QThread::create([&round, rounds, s, result, t] {
            // The loop stops at an error text, not at a false ok, so a round that fails must also
            // set the error for it to be kept.
            for (int i = 0; i < rounds && result->error.isEmpty(); ++i)
                round(t, *s, *result);
        }));
        threads.back()->start();
    }
    bool ended = true;
    // wait() stands before the && so that it is called for the remaining threads even after one
    // has run out of its two minutes.
    for (auto& thread : threads)
        ended = thread->wait(120000) && ended;
    return ended;
}

} // namespace

// Each test writes rows, refreshes the spatial index and only then loads, since the loaders find
// their candidates through the index. Legend 0 belongs to nodes and legend 1 to routes, and a load
// replaces the one of its kind, so it has to be read before the next load.
class TestMapLoaders : public QObject
{
    Q_OBJECT

private slots:
    // Every live node and route of a generated project is drawn under every theme the
    // format draws, in one of its layers, with no error.
    void sampleProjectLoads_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("format 0") << 0;
        QTest::newRow("format 1") << 1;
    }
    void sampleProjectLoads()
    {
        QFETCH(int, format);
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(sampleProjectReady(f, format, 60));
        // Counted in the database, so a node lost by the loader or a deleted one drawn by it
        // changes the comparison under each theme.
        const int liveNodes = f.dump("select count(*) from nodi_pt where source!=3").toInt();
        for (int theme : {0, 1, 2, 3, 4}) {
            MapSourceFixture nodes(*f.model, false, theme);
            const Loaded n = load(*f.model, nodes, false);
            QVERIFY2(n.ok, qPrintable(n.error));
            QCOMPARE(nodes.source.countFeatures(), liveNodes);
            // A feature can be in the source without being in a layer, which layerOf reports as a
            // negative number, so the count alone is not enough.
            for (const auto& [id, feature] : nodes.source.getFeatures())
                QVERIFY(nodes.layerOf(id) >= 0);
            MapSourceFixture routes(*f.model, true, theme);
            const Loaded r = load(*f.model, routes, true);
            QVERIFY2(r.ok, qPrintable(r.error));
            QVERIFY(routes.source.countFeatures() > 0);
            QVERIFY(!f.model->legendValues(1).isEmpty());
        }
    }

    void nodeValuesFormat0()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 0));
        // Both nodes have a note. N1 switches its note off for the map with notes_on_map 0, which
        // decides its empty notes field further down.
        QVERIFY(node(f, 1, "N1", vals({{"notes", "X"}, {"notes_on_map", 0}})));
        QVERIFY(node(f, 2, "N2", vals({{"notes", "Y"}})));
        QVERIFY(node(f, 3, "N3", vals({{"notes", "Z"}, {"source", 3}}))); // deleted here, still in the tree
        // The category of the node sheet becomes the theme value and the label may become its
        // nnear text. I1 and I2 differ in category so that both ways of treating the label are
        // covered.
        QVERIFY(putRow(f, "nodi_inf", "I1", vals({{"code_node", "N1"}, {"fk_categoria_nodo", 20}, {"etichetta", "E1"}})));
        QVERIFY(putRow(f, "nodi_inf", "I2", vals({{"code_node", "N2"}, {"fk_categoria_nodo", 5}, {"etichetta", "E2"},
                                                  {"id_master", 9}})));
        QVERIFY(putRow(f, "nodi_rete", "R1", vals({{"code_node", "N2"}, {"fk_funzione", 20}})));
        QVERIFY(putRow(f, "nodi_rete", "R2", vals({{"code_node", "N2"}, {"fk_funzione", 17}})));
        for (const char* code : {"F1", "F2"})
            QVERIFY(putRow(f, "node_photos", code, vals({{"code_node", "N1"}})));
        // id_master tells a node created here (null) from one already sent (4). The two categories
        // are written with show_in_map 1, so the filter lets both nodes through at first.
        QVERIFY(f.exec({"update nodi_pt set id_master=null where code='N1'", "update nodi_pt set id_master=4 where code='N2'",
                        "insert or replace into idcategoria_nodo(pkid,descr,sigla,show_in_map) values(5,'p','POZ',1),(20,'b','EDI',1)"}));
        f.model->refreshSpatialIndex();
        // The rebuild has left node 3 out, so its box is put in by hand. The loader then meets the
        // deleted row and has to reject it from the row itself.
        f.model->spatialIndex().insertBox(0, 3, vyk::GeoExtent(0, 0, 1, 1));
        // Called after the category rows are written, so that they are there for it to read.
        QVERIFY(f.model->fillMapSchedaNodiNt2());

        MapSourceFixture type(*f.model, false, 0);
        QVERIFY(load(*f.model, type, false).ok);
        QCOMPARE(type.source.countFeatures(), 2);
        QCOMPARE(type.field(1, "theme").toInt(), 20);
        QCOMPARE(type.field(1, "notes").toString(), QString()); // notes hidden
        QCOMPARE(type.field(1, "nnear").toString(), QString()); // category 20 shows no label
        QCOMPARE(type.field(2, "nnear").toString(), QStringLiteral("E2"));
        // N2 has two network items, with functions 20 and 17; the value of 20 is the one shown.
        QCOMPARE(type.field(2, "subtheme").toInt(), 2); // 20 beats 17
        QCOMPARE(type.layerOf(2), 1);
        QCOMPARE(type.layerOf(1), 0);
        // The legend holds one pair of theme and subtheme per kind of node drawn: N1 gives (20, 0)
        // and N2 gives (5, 2).
        QCOMPARE(f.model->legendValues(0), (QSet<QPair<int, int>>{{20, 0}, {5, 2}}));

        // The last argument makes the source show notes whatever notes_on_map says. The note of N1
        // then fills the notes field and also the label that its category leaves empty.
        MapSourceFixture shown(*f.model, false, 0, 1);
        QVERIFY(load(*f.model, shown, false).ok);
        QCOMPARE(shown.field(1, "notes").toString(), QStringLiteral("X"));
        QCOMPARE(shown.field(1, "nnear").toString(), QStringLiteral("X"));

        // Theme 1 draws the state of the data instead of the category, which is why the same two
        // nodes get other values here.
        MapSourceFixture modified(*f.model, false, 1);
        QVERIFY(load(*f.model, modified, false).ok);
        QCOMPARE(modified.field(1, "theme").toInt(), 2); // created here, two photos
        QCOMPARE(modified.field(2, "theme").toInt(), 0); // sent and unchanged

        // Theme 5 draws exactly the precomputed nodes, whatever the category filter says.
        QVERIFY(f.exec({"update idcategoria_nodo set show_in_map=0 where pkid=20"}));
        f.model->prepareMapFilter(false);
        // Gives node 1 the value 2 for theme 5. N2 is not in the list and so is not drawn.
        f.model->setPrecalcTheme(0, {{1, 2}});
        MapSourceFixture required(*f.model, false, 5);
        QVERIFY(load(*f.model, required, false).ok);
        QCOMPARE(required.source.countFeatures(), 1);
        QCOMPARE(required.field(1, "theme").toInt(), 2);
        // The counterpart under theme 0: here the filter does hide node 1, which shows that theme
        // 5 really went past a filter that was in force.
        MapSourceFixture filtered(*f.model, false, 0);
        QVERIFY(load(*f.model, filtered, false).ok);
        QVERIFY(!filtered.source.hasFeature(1));

        // A theme with nothing to draw for nodes of this format is a load that succeeds, not an
        // error. It also empties the legend that the load before it filled.
        for (int theme : {6, 7, 8}) {
            MapSourceFixture none(*f.model, false, theme);
            const Loaded r = load(*f.model, none, false);
            QVERIFY(r.ok);
            QCOMPARE(none.source.countFeatures(), 0);
            QVERIFY(f.model->legendValues(0).isEmpty());
        }
    }

    void nodeValuesFormat1()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 1));
        // The three nodes differ in scheda, the sheet kind set in nodi_inf_ab: 0 for B1, 1 for M2
        // and 7 for B3. It decides the layer, and the civico of B1 becomes its label.
        QVERIFY(node(f, 1, "B1", vals({{"cache_num_giunti", 1}, {"cache_num_anag", 0}, {"civico", "12A"}})));
        QVERIFY(node(f, 2, "M2"));
        QVERIFY(node(f, 3, "B3", vals({{"civico", "3"}})));
        QVERIFY(putRow(f, "nodi_inf_ab", "I1", vals({{"code_node", "B1"}, {"scheda", 0}, {"ebw_totale", 12}})));
        QVERIFY(putRow(f, "nodi_inf_ab", "I2", vals({{"code_node", "M2"}, {"scheda", 1}, {"fk_spec_id", 99}, {"fk_propri", 2}})));
        QVERIFY(putRow(f, "nodi_inf_ab", "I3", vals({{"code_node", "B3"}, {"scheda", 7}, {"fk_spec_id", 2}})));
        f.model->refreshSpatialIndex();

        MapSourceFixture type(*f.model, false, 0);
        QVERIFY(load(*f.model, type, false).ok);
        QCOMPARE(type.field(1, "theme").toInt(), 54);
        QCOMPARE(type.field(1, "subtheme").toInt(), 7);
        QCOMPARE(type.field(1, "nnear").toString(), QStringLiteral("12A"));
        QCOMPARE(type.field(2, "theme").toInt(), 3022);
        QCOMPARE(type.layerOf(2), 1);
        QCOMPARE(type.layerOf(3), 0); // a sheet kind with no layer goes to layer 0

        // Only nodes linked to the registry entry by a live link.
        QVERIFY(putRow(f, "anagrafica_nodi", "L1", vals({{"code_anagrafica", "A1"}, {"code_ntt", "B1"}})));
        QVERIFY(putRow(f, "anagrafica_nodi", "L3", vals({{"code_anagrafica", "A1"}, {"code_ntt", "B3"}, {"source", 3}})));
        MapSourceFixture linked(*f.model, false, 0);
        // The parameter belongs to the source and must be set before the load that is to be
        // narrowed by it.
        linked.setParameter("anag", "A1");
        QVERIFY(load(*f.model, linked, false).ok);
        QCOMPARE(linked.source.countFeatures(), 1);
        QVERIFY(linked.source.hasFeature(1));

        // Work zones: the twelfth zone met takes slot 1 again.
        for (int i = 1; i <= 11; ++i)
            f.model->getWorkSiteColorSlot(QStringLiteral("Z%1").arg(i));
        QVERIFY(putRow(f, "ntt_gr_master", "Z12", vals({{"gr_type", 1}})));
        QVERIFY(putRow(f, "ntt_gr_nodi", "G1", vals({{"code_gr_master", "Z12"}, {"code_ntt", "M2"}})));
        // Theme 8 draws the nodes that belong to a zone. Only M2 is in one, so the other two nodes
        // are missing here although they are live.
        MapSourceFixture zones(*f.model, false, 8);
        QVERIFY(load(*f.model, zones, false).ok);
        QCOMPARE(zones.source.countFeatures(), 1);
        QCOMPARE(zones.field(2, "theme").toInt(), 1);
        QVERIFY(f.model->isWorkZoneThemeActive());
    }

    void routeTextsFormat0()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 0));
        // A line of 99.995 m in EPSG:32632, drawn in EPSG:3857.
        vyk::Proj& proj = f.model->projections();
        // The end points are laid out in metres in EPSG:32632 and projected to the map. At this
        // latitude EPSG:3857 stretches distances by about 1.4, so a length taken from the map
        // coordinates would come out above 140 m instead of 100 m.
        double x1, y1, x2, y2;
        QVERIFY(proj.projectPoint(proj.getProjection(32632), proj.getProjection(3857), 500000, 5000000, x1, y1));
        QVERIFY(proj.projectPoint(proj.getProjection(32632), proj.getProjection(3857), 500000, 5000099.995, x2, y2));

        // T1 has a stored length, which is used as it is: 12345 cm reads 123.45 m. T2 has 0 and is
        // measured from its line, where 99.995 m rounds to 100 m.
        QVERIFY(route(f, 1, "T1", vals({{"lunghezza_cm", 12345}})));
        QVERIFY(route(f, 2, "T2", vals({{"lunghezza_cm", 0}}), {{x1, y1}, {x2, y2}}));
        QVERIFY(route(f, 3, "T3", vals({{"lunghezza_cm", 123456}, {"source", 3}})));
        QVERIFY(route(f, 4, "T4", vals({{"lunghezza_cm", 123456}, {"notes", "nota"}, {"notes_on_map", 1}})));
        QVERIFY(putRow(f, "tratte_inf", "T1", vals({{"code_tratta", "T1"}, {"num_tratti", 2}, {"lun_tratto_cm", 5000},
                                                    {"fk_categoria_inf", 1}, {"fk_tipologia", 1}, {"fk_superficieposa", 5}})));
        // The sub-routes of T1 are found by their code_tratta. SUB_3 is deleted, and T1XSUB_9 has
        // a letter where the underscore must be, so neither adds a length.
        QVERIFY(putRow(f, "tratte_inf", "T1_SUB_1", vals({{"code_tratta", "T1_SUB_1"}, {"lun_tratto_cm", 3000}})));
        QVERIFY(putRow(f, "tratte_inf", "T1_SUB_2", vals({{"code_tratta", "T1_SUB_2"}, {"lun_tratto_cm", 4345}})));
        QVERIFY(putRow(f, "tratte_inf", "T1_SUB_3", vals({{"code_tratta", "T1_SUB_3"}, {"lun_tratto_cm", 999}, {"source", 3}})));
        QVERIFY(putRow(f, "tratte_inf", "T1XSUB_9", vals({{"code_tratta", "T1XSUB_9"}, {"lun_tratto_cm", 777}})));
        // A cable in a duct of route 4 (its fibres are not shown beside its notes) and of route 2.
        QVERIFY(putRow(f, "tratte_inf", "T4", vals({{"code_tratta", "T4"}, {"fk_categoria_inf", 2}, {"fk_proprietario", 8232}})));
        QVERIFY(putRow(f, "tratte_inf", "T2", vals({{"code_tratta", "T2"}})));
        // The fibres are reached step by step: tubi_in_tratte puts duct D1 in the route,
        // tratte_cavo lays cable K1 in D1, collcavo K1 points to idcavo 77, and that row holds the
        // 48 fibres.
        QVERIFY(putRow(f, "tubi_in_tratte", "U4", vals({{"code_tratta_inf", "T4"}, {"code_tubo", "D1"}})));
        QVERIFY(putRow(f, "tubi_in_tratte", "U2", vals({{"code_tratta_inf", "T2"}, {"code_tubo", "D1"}})));
        QVERIFY(putRow(f, "tratte_cavo", "C1", vals({{"code_tubo", "D1"}, {"code_collcavo", "K1"}})));
        QVERIFY(f.exec({"insert or replace into idcavo(pkid,descr,nfibre) values(77,'c',48)"}));
        QVERIFY(putRow(f, "collcavo", "K1", vals({{"id_cavo", 77}})));
        f.model->refreshSpatialIndex();
        // Puts the deleted route back into the tree, so that the loader has to leave it out by its
        // source value.
        f.model->spatialIndex().insertBox(1, 3, vyk::GeoExtent(0, 0, 1, 1));

        MapSourceFixture type(*f.model, true, 0);
        const Loaded r = load(*f.model, type, true);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(type.field(1, "theme").toInt(), 3);
        QCOMPARE(type.field(1, "notes").toString(), QStringLiteral("123.45 m"));
        // The list starts with the route's own stretch of 5000 cm, then its sub-routes. Lengths
        // are rounded up to whole metres: 4345 cm is 43.45 m and shows as 44.
        QCOMPARE(type.field(1, "nnear").toString(), QStringLiteral("123.45 m (50;30;44)"));
        QCOMPARE(type.field(2, "notes").toString(), QStringLiteral("100 m"));
        // The fibre count stands on a line of its own below the length, while notes carries the
        // length alone.
        QCOMPARE(type.field(2, "nnear").toString(), QStringLiteral("100 m\n48"));
        QVERIFY(!type.source.hasFeature(3)); // soft-deleted here
        QCOMPARE(type.field(4, "theme").toInt(), 6);
        // A note shown on the map takes the place of the whole label, so neither the stored
        // 1234.56 m nor the 48 fibres appear.
        QCOMPARE(type.field(4, "nnear").toString(), QStringLiteral("nota"));

        // Under theme 2 the notes field holds the note where there is one to show and the length
        // otherwise. The fibre line is not added.
        MapSourceFixture progress(*f.model, true, 2);
        QVERIFY(load(*f.model, progress, true).ok);
        QCOMPARE(progress.field(4, "notes").toString(), QStringLiteral("nota"));
        QCOMPARE(progress.field(1, "notes").toString(), QStringLiteral("123.45 m"));
        QVERIFY(!progress.field(4, "nnear").toString().contains('\n'));

        // As for nodes, these themes load without error, draw no route and leave an empty legend.
        for (int theme : {6, 7, 8}) {
            MapSourceFixture none(*f.model, true, theme);
            QVERIFY(load(*f.model, none, true).ok);
            QCOMPARE(none.source.countFeatures(), 0);
            QVERIFY(f.model->legendValues(1).isEmpty());
        }
    }

    // A route's label counts the fibres of live placings, layings and cables only: after a
    // duct is removed from the route, its cables no longer show.
    void routeFibresLeaveOutDeletedRows_data()
    {
        // Each row of data after the first breaks one link of the chain from route to cable, and
        // the route itself stays drawn with its length.
        QTest::addColumn<QString>("deleted"); // table:code marked deleted, or empty
        QTest::addColumn<QString>("nnear");
        QTest::newRow("all live") << "" << "100 m\n48";
        QTest::newRow("placing deleted") << "tubi_in_tratte:U2" << "100 m";
        QTest::newRow("infrastructure deleted") << "tratte_inf:T2" << "100 m";
        QTest::newRow("laying deleted") << "tratte_cavo:C1" << "100 m";
    }
    void routeFibresLeaveOutDeletedRows()
    {
        QFETCH(QString, deleted);
        QFETCH(QString, nnear);
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 0));
        vyk::Proj& proj = f.model->projections();
        double x1, y1, x2, y2;
        QVERIFY(proj.projectPoint(proj.getProjection(32632), proj.getProjection(3857), 500000, 5000000, x1, y1));
        QVERIFY(proj.projectPoint(proj.getProjection(32632), proj.getProjection(3857), 500000, 5000099.995, x2, y2));
        // The stored length of 0 makes the loader measure the line, which gives the 100 m found in
        // each expected text.
        QVERIFY(route(f, 2, "T2", vals({{"lunghezza_cm", 0}}), {{x1, y1}, {x2, y2}}));
        QVERIFY(putRow(f, "tratte_inf", "T2", vals({{"code_tratta", "T2"}})));
        QVERIFY(putRow(f, "tubi_in_tratte", "U2", vals({{"code_tratta_inf", "T2"}, {"code_tubo", "D1"}})));
        QVERIFY(putRow(f, "tratte_cavo", "C1", vals({{"code_tubo", "D1"}, {"code_collcavo", "K1"}})));
        QVERIFY(f.exec({"insert or replace into idcavo(pkid,descr,nfibre) values(77,'c',48)"}));
        QVERIFY(putRow(f, "collcavo", "K1", vals({{"id_cavo", 77}})));
        // An entry such as tubi_in_tratte:U2 is split into the table and the code of the row to
        // mark. The empty entry leaves everything live.
        if (!deleted.isEmpty()) {
            const QStringList row = deleted.split(':');
            // The text behind qPrintable lives until the end of the full expression, so the
            // statement is built inside the exec call and not kept in a pointer beforehand.
            QVERIFY(f.exec({qPrintable(QString("update %1 set source=3 where code='%2'").arg(row[0], row[1]))}));
        }
        f.model->refreshSpatialIndex();
        MapSourceFixture type(*f.model, true, 0);
        const Loaded r = load(*f.model, type, true);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(type.field(2, "nnear").toString(), nnear);
    }

    // Theme 0 marks a node by the most telling function among its network items.
    void nodeFunctionsSubthemeFormat0_data()
    {
        // In the rows with two functions that count, the winning one comes last, so taking the
        // first item found would fail. The reverse order is covered in nodeValuesFormat0, where 20
        // comes before 17.
        QTest::addColumn<QList<int>>("functions");
        QTest::addColumn<int>("subtheme");
        QTest::newRow("no items") << QList<int>{} << 0;
        QTest::newRow("other functions") << QList<int>{7, 0} << 0;
        QTest::newRow("12") << QList<int>{12} << 3;
        QTest::newRow("18 then 20") << QList<int>{18, 20} << 2;
        // 5 leads to subtheme 1, which goes before the 2 that function 20 gives, so a lower
        // subtheme can replace one already found.
        QTest::newRow("20 then 5") << QList<int>{20, 5} << 1;
        QTest::newRow("17 then 3") << QList<int>{17, 3} << 1;
    }
    void nodeFunctionsSubthemeFormat0()
    {
        QFETCH(QList<int>, functions);
        QFETCH(int, subtheme);
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 0));
        QVERIFY(node(f, 1, "N1"));
        QVERIFY(node(f, 2, "N2"));
        QVERIFY(putRow(f, "nodi_inf", "I1", vals({{"code_node", "N1"}, {"fk_categoria_nodo", 5}})));
        QVERIFY(putRow(f, "nodi_inf", "I2", vals({{"code_node", "N2"}, {"fk_categoria_nodo", 5}})));
        // The items are written in the order of the list, which is what makes the order in the
        // data rows count.
        for (int i = 0; i < functions.size(); ++i)
            QVERIFY(putRow(f, "nodi_rete", QStringLiteral("R%1").arg(i), vals({{"code_node", "N1"}, {"fk_funzione", functions[i]}})));
        // N2 gets an item of its own with a different result. If items were joined to the wrong
        // node, N1 would not keep the 0 of the row without items.
        QVERIFY(putRow(f, "nodi_rete", "OTHER", vals({{"code_node", "N2"}, {"fk_funzione", 1}})));
        f.model->refreshSpatialIndex();
        MapSourceFixture type(*f.model, false, 0);
        QVERIFY(load(*f.model, type, false).ok);
        QCOMPARE(type.field(1, "subtheme").toInt(), subtheme);
        QCOMPARE(type.field(2, "subtheme").toInt(), 1);
    }

    // The label of a route with stretches lists the lengths of its live sub-routes, the
    // codes matched the way the database's LIKE matches them.
    void subRouteLengthsFormat0_data()
    {
        QTest::addColumn<QString>("code");
        // The optional third part is the source value, so a 3 there makes the sub-route a deleted
        // one.
        QTest::addColumn<QStringList>("subRoutes"); // code:cm, or code:cm:source
        QTest::addColumn<int>("stretches");
        QTest::addColumn<QString>("lengths");
        // SUB_2 is written first, so its 44 stands before the 30 of SUB_1: the lengths follow the
        // rows of the table and not the codes.
        QTest::newRow("table order") << "T1" << QStringList{"T1_SUB_2:4345", "T1_SUB_1:3000"} << 2 << " (50;44;30)";
        // One stretch allows one sub-route length, so the second and third rows are dropped
        // although they match.
        QTest::newRow("no more than the stretches")
            << "T1" << QStringList{"T1_SUB_1:3000", "T1_SUB_2:4345", "T1_SUB_3:100"} << 1 << " (50;30)";
        // SQLite's LIKE ignores the case of ASCII letters, so t1_Sub_1 still belongs to T1.
        QTest::newRow("letters without case") << "T1" << QStringList{"t1_Sub_1:3000"} << 1 << " (50;30)";
        QTest::newRow("deleted sub-route left out")
            << "T1" << QStringList{"T1_SUB_1:999:3", "T1_SUB_2:3000"} << 2 << " (50;30)";
        // Three near misses: a longer route number, a letter in place of the underscore, and extra
        // text in front. With no sub-route left, the whole bracket goes, including the route's own
        // 50.
        QTest::newRow("other routes' codes")
            << "T1" << QStringList{"T10_SUB_1:3000", "T1XSUB_1:100", "XT1_SUB_1:100"} << 2 << "";
        // T1_SUB_2 is a sibling and not a child of T1_SUB_1, so its length stays out.
        QTest::newRow("sub-route of a sub-route")
            << "T1_SUB_1" << QStringList{"T1_SUB_2:100", "T1_SUB_1_SUB_1:3000"} << 2 << " (50;30)";
        // The percent sign and the underscore are wildcards to LIKE. Taken as such, A%_B would
        // also match AXYB and bring in a length of 1.
        QTest::newRow("wildcards in the code are letters")
            << "A%_B" << QStringList{"AXYB_SUB_1:100", "A%_B_SUB_1:3000"} << 2 << " (50;30)";
        QTest::newRow("none") << "T1" << QStringList{} << 2 << "";
    }
    void subRouteLengthsFormat0()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, subRoutes);
        QFETCH(int, stretches);
        QFETCH(QString, lengths);
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 0));
        QVERIFY(route(f, 1, code, vals({{"lunghezza_cm", 12345}})));
        QVERIFY(putRow(f, "tratte_inf", "MAIN", vals({{"code_tratta", code}, {"num_tratti", stretches}, {"lun_tratto_cm", 5000}})));
        for (int i = 0; i < subRoutes.size(); ++i) {
            const QStringList parts = subRoutes[i].split(':');
            // The row codes S0, S1 and so on have nothing to do with the route, which shows that
            // the match is made on code_tratta.
            QVERIFY(putRow(f, "tratte_inf", QStringLiteral("S%1").arg(i),
                           vals({{"code_tratta", parts[0]}, {"lun_tratto_cm", parts[1].toInt()},
                                 {"source", parts.value(2, "0").toInt()}})));
        }
        f.model->refreshSpatialIndex();
        MapSourceFixture type(*f.model, true, 0);
        const Loaded r = load(*f.model, type, true);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(type.field(1, "nnear").toString(), QStringLiteral("123.45 m") + lengths);
    }

    // The sub-route lengths a loader thread keeps between loads follow every write made
    // meanwhile through the model's connection.
    void subRouteLengthsFollowWritesBetweenLoads()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 0));
        QVERIFY(route(f, 1, "T1", vals({{"lunghezza_cm", 12345}})));
        QVERIFY(putRow(f, "tratte_inf", "MAIN", vals({{"code_tratta", "T1"}, {"num_tratti", 2}, {"lun_tratto_cm", 5000}})));
        QVERIFY(putRow(f, "tratte_inf", "S1", vals({{"code_tratta", "T1_SUB_1"}, {"lun_tratto_cm", 3000}})));
        f.model->refreshSpatialIndex();
        // One context serves all the loads below. The load() helper would open a new one each
        // time, and there would be no kept lengths to go out of date.
        auto context = openContext(*f.model);
        MapSourceFixture type(*f.model, true, 0);
        // Returns the error text in place of the label when a load fails, so the failed comparison
        // shows the reason.
        const auto nnear = [&] {
            QString error;
            if (!f.model->loadRoutes(context.get(), &type.source, kAll, error))
                return error;
            return type.field(1, "nnear").toString();
        };
        QCOMPARE(nnear(), QStringLiteral("123.45 m (50;30)"));
        QVERIFY(putRow(f, "tratte_inf", "S2", vals({{"code_tratta", "T1_SUB_2"}, {"lun_tratto_cm", 4345}})));
        QCOMPARE(nnear(), QStringLiteral("123.45 m (50;30;44)"));
        // The change is made with a plain query on the database, with no call that tells the
        // loader about it; the next load still has to notice.
        QSqlQuery deletion(f.db());
        QVERIFY(deletion.exec(QStringLiteral("update tratte_inf set source=3 where code='S1'")));
        QCOMPARE(nnear(), QStringLiteral("123.45 m (50;44)"));
        // With no write in between, the repeated load must give the same text from what it has
        // kept.
        QCOMPARE(nnear(), QStringLiteral("123.45 m (50;44)"));
    }

    void routeValuesFormat1_data()
    {
        // inf goes into tratte_inf_ab and ln into the route row itself. The length shown is the 10
        // m that route() stores by default.
        QTest::addColumn<QVariantMap>("inf");
        QTest::addColumn<QVariantMap>("ln");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("nnear");
        QTest::newRow("aerial, owner 1, guy 1")
            << vals({{"scheda", 1}, {"fk_propri", 1}, {"fk_guy_type", 1}}) << QVariantMap() << 17 << "10 m";
        // Owner 4 suppresses the length, and with no ducts the label is empty.
        QTest::newRow("owner 4: no length")
            << vals({{"scheda", 1}, {"fk_propri", 4}}) << QVariantMap() << 19 << "";
        // The duct text kept in the route row is added below the length.
        QTest::newRow("underground with ducts")
            << vals({{"scheda", 0}, {"fk_ebw_tipo_p", 3}, {"fk_propri", 9}, {"fk_surface_mater", 6}})
            << vals({{"cache_tubi", "2xD40"}}) << 3 << "10 m\n2xD40";
        QTest::newRow("underground, other owner")
            << vals({{"scheda", 0}, {"fk_ebw_tipo_p", 10}, {"fk_propri", 7}}) << QVariantMap() << 11 << "10 m";
    }
    void routeValuesFormat1()
    {
        QFETCH(QVariantMap, inf);
        QFETCH(QVariantMap, ln);
        QFETCH(int, value);
        QFETCH(QString, nnear);
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 1));
        QVERIFY(route(f, 1, "T1", ln));
        inf.insert(QStringLiteral("code_tratta"), QStringLiteral("T1"));
        QVERIFY(putRow(f, "tratte_inf_ab", "T1", inf));
        f.model->refreshSpatialIndex();
        MapSourceFixture type(*f.model, true, 0);
        QVERIFY(load(*f.model, type, true).ok);
        QCOMPARE(type.field(1, "theme").toInt(), value);
        QCOMPARE(type.field(1, "nnear").toString(), nnear);
        // In this format the layer of a route is its scheda value, so 0 and 1 lead to layers 0 and
        // 1.
        QCOMPARE(type.layerOf(1), inf.value("scheda").toInt());
    }

    // A row whose execution fails is reported even when later rows read well.
    void failedExecutionIsReported()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 0));
        for (int i = 1; i <= 4; ++i) {
            QVERIFY(route(f, i, QStringLiteral("T%1").arg(i)));
            QVERIFY(putRow(f, "tratte_inf", QStringLiteral("T%1").arg(i), vals({{"code_tratta", QStringLiteral("T%1").arg(i)}})));
        }
        // The inspection table becomes a view whose flag of route 1 cannot be read.
        QVERIFY(f.exec({"drop table zaruruza_tratte",
                        "create table zt(code text, source int, flag text)",
                        "insert into zt values('T1',0,'{bad'),('T2',0,'1'),('T3',0,'0'),('T4',0,'1')",
                        "create view zaruruza_tratte as select code,source,json_extract(flag,'$') as fl_zaruruza,"
                        "0 as fl_da_coll,0 as fl_anomalia from zt"}));
        f.model->refreshSpatialIndex();
        // Theme 3 is the one that reads the view set up above.
        MapSourceFixture inspection(*f.model, true, 3);
        const Loaded r = load(*f.model, inspection, true);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.startsWith(QStringLiteral("Error on EdiModel::loadRoutesNt2: ")), qPrintable(r.error));
        // The load reports failure and still keeps the three routes it could read; route 2 has the
        // value that belongs to its flag of 1.
        QCOMPARE(inspection.source.countFeatures(), 3);
        QCOMPARE(inspection.field(2, "theme").toInt(), 2);
    }

    // Loads of several reads, read by the loader thread alone and with reader threads: the
    // same features with the same values in the same layers, added in the same order (the
    // index's shape, and so the drawing order, follows it), and the same legend.
    void readersLoadAsOneThreadDoes_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("routes");
        QTest::newRow("format 0 routes") << 0 << true;
        QTest::newRow("format 0 nodes") << 0 << false;
        QTest::newRow("format 1 routes") << 1 << true;
        QTest::newRow("format 1 nodes") << 1 << false;
    }
    void readersLoadAsOneThreadDoes()
    {
        QFETCH(int, format);
        QFETCH(bool, routes);
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(sampleProjectReady(f, format, 3500));
        // Loads into a new source and hands back the rows and the legend; the return value is the
        // error text, empty on success.
        auto drawn = [&](int readers, QStringList& rows, QSet<QPair<int, int>>& legend) {
            MapSourceFixture s(*f.model, routes, 0);
            const Loaded r = load(*f.model, s, routes, readers);
            if (!r.ok)
                return r.error;
            legend = f.model->legendValues(routes ? 1 : 0);
            std::vector<int> order;
            // A search of the source's own index gives the ids in the order of the tree, and they
            // are deliberately left unsorted: sorting would hide a different order of adding. The
            // GEOS Envelope takes both x values first, then both y values.
            s.source.spatialSearch(geos::geom::Envelope(-1e9, 1e9, -1e9, 1e9), order);
            for (int id : order)
                rows << drawnRow(s, id);
            return QString();
        };
        QStringList alone, helped;
        QSet<QPair<int, int>> aloneLegend, helpedLegend;
        // The run without readers is the reference for the run with three.
        QCOMPARE(drawn(0, alone, aloneLegend), QString());
        QVERIFY2(alone.size() > 3000, qPrintable(QString::number(alone.size()))); // four reads at least
        QCOMPARE(drawn(3, helped, helpedLegend), QString());
        QCOMPARE(helped, alone);
        QCOMPARE(helpedLegend, aloneLegend);
    }

    // A load that extends the source (the margin after the view) keeps what the view's load
    // made and ends as one load of the whole envelope: features, layers, fields and legend.
    void extendingLoadEndsAsAWholeLoad_data()
    {
        QTest::addColumn<bool>("routes");
        QTest::newRow("routes") << true;
        QTest::newRow("nodes") << false;
    }
    void extendingLoadEndsAsAWholeLoad()
    {
        QFETCH(bool, routes);
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(sampleProjectReady(f, 0, 400));
        // The load of the view and the load that extends it use the same context, as do the
        // reference loads.
        auto context = openContext(*f.model);
        const auto loadIn = [&](MapSourceFixture& s, const geos::geom::Envelope& envelope) {
            QString error;
            const bool ok = routes ? f.model->loadRoutes(context.get(), &s.source, envelope, error)
                                   : f.model->loadNodes(context.get(), &s.source, envelope, error);
            return ok ? QString() : error;
        };
        // Goes through the features and not through the index, because a source filled in two
        // steps adds its features in another order.
        const auto drawn = [&](MapSourceFixture& s) {
            QStringList rows;
            for (const auto& item : s.source.getFeatures())
                rows << drawnRow(s, item.first);
            return rows;
        };
        MapSourceFixture whole(*f.model, routes, 0);
        QCOMPARE(loadIn(whole, kAll), QString());
        // Kept now, because each of the later loads replaces the legend.
        const QSet<QPair<int, int>> wholeLegend = f.model->legendValues(routes ? 1 : 0);
        const geos::geom::Envelope all = whole.source.getFeaturesEnvelope();
        // The left half of the data at full height, so the second load has the right half to add.
        const geos::geom::Envelope view(all.getMinX(), (all.getMinX() + all.getMaxX()) / 2, all.getMinY(), all.getMaxY());

        MapSourceFixture s(*f.model, routes, 0);
        QCOMPARE(loadIn(s, view), QString());
        const int inView = s.source.countFeatures();
        // Both bounds matter: with an empty view there would be nothing to keep, and with a full
        // one nothing to extend.
        QVERIFY(inView > 0 && inView < whole.source.countFeatures());
        // Copies the id and the pointer of one feature, so that the check below can tell the same
        // object from an equal one read again.
        const auto [firstId, firstFeature] = *s.source.getFeatures().begin();
        // The third argument puts the source into extending mode, and the call after the load
        // takes it out again. Without it the second load would be an ordinary reload.
        s.source.setLoadView(0, 0, true);
        QCOMPARE(loadIn(s, kAll), QString());
        s.source.setLoadView(0, 0);
        QCOMPARE(drawn(s), drawn(whole));
        QCOMPARE(f.model->legendValues(routes ? 1 : 0), wholeLegend);
        QCOMPARE(s.source.getFeatureById(firstId), firstFeature); // kept, not read again
        // Replaced features are set aside as retired. An empty list means that the extension
        // replaced none.
        QVERIFY(s.source.takeRetired().features.empty());
    }

    // More routes than one read takes: every route gets its own row's values, and a row that
    // cannot be read in the second read costs only its own feature, with or without readers.
    void manyRoutesKeepTheirRows_data()
    {
        QTest::addColumn<int>("readers");
        QTest::newRow("loader thread alone") << 0;
        QTest::newRow("two readers") << 2;
    }
    void manyRoutesKeepTheirRows()
    {
        QFETCH(int, readers);
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 0));
        constexpr int kRoutes = 2100;
        // Has to stay within the second read, away from the first rows, so that a failure there is
        // seen to leave the reads around it alone.
        constexpr int kBad = 1500;
        QVERIFY(f.exec({"drop table zaruruza_tratte", "create table zt(code text, source int, flag text)",
                        "create view zaruruza_tratte as select code,source,json_extract(flag,'$') as fl_zaruruza,"
                        "0 as fl_da_coll,0 as fl_anomalia from zt"}));
        // One transaction for several thousand inserts; otherwise SQLite would commit after each
        // statement, which is far slower.
        QVERIFY(f.db().transaction());
        for (int i = 1; i <= kRoutes; ++i) {
            const QString code = QStringLiteral("T%1").arg(i);
            QVERIFY(route(f, i, code));
            QVERIFY(putRow(f, "tratte_inf", code, vals({{"code_tratta", code}})));
            QSqlQuery q(f.db());
            q.prepare(QStringLiteral("insert into zt values(?,0,?)"));
            q.addBindValue(code);
            // Odd routes get the flag 1 and even ones 0, so neighbours differ and values shifted
            // by one row are noticed. The bad route gets text that json_extract cannot read.
            q.addBindValue(i == kBad ? QStringLiteral("{bad") : QString::number(i % 2));
            QVERIFY(q.exec());
        }
        // The loaders read on connections of their own, which see the rows once they are
        // committed.
        QVERIFY(f.db().commit());
        f.model->refreshSpatialIndex();
        MapSourceFixture inspection(*f.model, true, 3);
        const Loaded r = load(*f.model, inspection, true, readers);
        QVERIFY(!r.ok);
        QCOMPARE(inspection.source.countFeatures(), kRoutes - 1);
        QVERIFY(!inspection.source.hasFeature(kBad));
        for (int i = 1; i <= kRoutes; ++i) {
            // Route 7 has flag 1 and must show 2, route 8 has flag 0 and must show 0. The first
            // mismatch ends the test and names the route.
            if (i != kBad && inspection.field(i, "theme").toInt() != (i % 2 ? 2 : 0))
                QFAIL(qPrintable(QStringLiteral("route %1 has the values of another row").arg(i)));
        }
    }

    // A reload over the features loaded keeps the geometry of every row whose bytes did not
    // change (values are read anew) and reads the changed, added and deleted rows as they are.
    void reloadKeepsTheGeometryOfUnchangedRows_data()
    {
        QTest::addColumn<int>("readers");
        QTest::newRow("loader thread alone") << 0;
        QTest::newRow("two readers") << 2;
    }
    void reloadKeepsTheGeometryOfUnchangedRows()
    {
        QFETCH(int, readers);
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 0));
        constexpr int kRoutes = 2100;
        // One route for each kind of change: a new geometry, a new note, a deletion and an
        // addition. They must stay different from each other, or the counts below no longer add
        // up.
        constexpr int kMoved = 700, kNoted = 1500, kGone = 5, kAdded = kRoutes + 1;
        QVERIFY(f.db().transaction());
        for (int i = 1; i <= kRoutes; ++i) {
            const QString code = QStringLiteral("T%1").arg(i);
            QVERIFY(route(f, i, code));
            QVERIFY(putRow(f, "tratte_inf", code, vals({{"code_tratta", code}})));
        }
        QVERIFY(f.db().commit());
        f.model->refreshSpatialIndex();
        MapSourceFixture s(*f.model, true, 0);
        QVERIFY(load(*f.model, s, true, readers).ok);
        // Keeps the addresses of the geometries, since the test is about the same object being
        // carried over and not about equal coordinates.
        std::map<int, const geos::geom::Geometry*> before;
        for (const auto& [id, feature] : s.source.getFeatures())
            before[id] = feature->geometry;
        QCOMPARE(int(before.size()), kRoutes);

        // The column list is pasted into the statement and the values are bound to its question
        // marks in order. It also fails when the statement did not change exactly one row.
        const auto update = [&](const char* sets, int id, const QVariantList& values) {
            QSqlQuery q(f.db());
            q.prepare(QStringLiteral("update tratte_ln set %1 where pkid=%2").arg(QLatin1String(sets)).arg(id));
            for (const QVariant& value : values)
                q.addBindValue(value);
            return q.exec() && q.numRowsAffected() == 1;
        };
        // The bounds change together with the geometry because the index is built from them. The
        // route moves from x 8000 to x 9000; its new y values still lie inside the old bounds.
        QVERIFY(update("geom=?,xmin=9000,xmax=9004", kMoved, {lineWkb(*f.model, {{9000, 3000}, {9004, 3003}})}));
        QVERIFY(update("notes=?,notes_on_map=1", kNoted, {QStringLiteral("nuova")}));
        QVERIFY(update("source=3", kGone, {}));
        QVERIFY(route(f, kAdded, QStringLiteral("T%1").arg(kAdded)));
        f.model->refreshSpatialIndex();
        QVERIFY(load(*f.model, s, true, readers).ok);

        // One route gone and one added leave the count at 2100.
        QCOMPARE(s.source.countFeatures(), kRoutes);
        QVERIFY(!s.source.hasFeature(kGone));
        QVERIFY(s.source.hasFeature(kAdded));
        const vyk::Feature* moved = s.source.getFeatureById(kMoved);
        // The retired features have not been freed yet, so the new geometry cannot have been given
        // the address of the old one.
        QVERIFY(moved && moved->geometry != before[kMoved]);
        QCOMPARE(moved->geometry->getCoordinate()->x, 9000.0);
        QCOMPARE(s.field(kNoted, "notes").toString(), QStringLiteral("nuova"));
        int kept = 0;
        // The added route is not in the map of old addresses, so count() is asked first and
        // operator[] does not make an entry for it.
        for (const auto& [id, feature] : s.source.getFeatures())
            kept += before.count(id) && before[id] == feature->geometry ? 1 : 0;
        QCOMPARE(kept, kRoutes - 2); // all but the moved route and the added one
        // A changed note gives the route new values, but its geometry bytes are the same and the
        // old object is handed on.
        QCOMPARE(s.source.getFeatureById(kNoted)->geometry, before[kNoted]);
        // The replaced features are freed without the geometries they handed on.
        s.source.disposeRetired(s.source.takeRetired());
        QCOMPARE(s.source.getFeatureById(kNoted)->geometry->getNumPoints(), std::size_t(2));
    }

    // Three loader threads measuring route lengths at once, each on its own connection.
    void threeLoaderThreadsMeasure()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 0));
        // A stored length of 0 makes each load measure all thirty lines, so the threads do their
        // projection work at the same time.
        for (int i = 1; i <= 30; ++i)
            QVERIFY(route(f, i, QStringLiteral("T%1").arg(i), vals({{"lunghezza_cm", 0}}),
                          {{1.0e6 + i * 100, 5.6e6}, {1.0e6 + i * 100 + 50, 5.6e6 + 50}}));
        f.model->refreshSpatialIndex();

        std::vector<std::unique_ptr<MapSourceFixture>> sources;
        std::vector<Loaded> results;
        QVERIFY(onThreeThreads(*f.model, 5, sources, results, [&f](int t, MapSourceFixture& s, Loaded& r) {
            // The context is opened inside the round, on the thread that uses it, because a Qt SQL
            // connection may be used only from the thread that created it. The thread number goes
            // into openContext to keep the three apart.
            auto context = openContext(*f.model, t);
            r.ok = f.model->loadRoutes(context.get(), &s.source, kAll, r.error);
        }));
        for (int t = 0; t < 3; ++t) {
            QVERIFY2(results[std::size_t(t)].ok, qPrintable(results[std::size_t(t)].error));
            QCOMPARE(sources[std::size_t(t)]->source.countFeatures(), 30);
            for (int id = 1; id <= 30; ++id) {
                // The texts of the three threads must agree, and the ending and the test against 0
                // m rule out that they agree on a length that was not measured.
                const QString text = sources[std::size_t(t)]->field(id, "notes").toString();
                QCOMPARE(text, sources[0]->field(id, "notes").toString());
                QVERIFY2(text.endsWith(" m") && text != "0 m", qPrintable(text));
            }
        }
    }

    // The loader threads of one map item share one set of readers, however many load at
    // once: every load still gets all its rows, each with its own values.
    void loaderThreadsOfOneMapShareTheirReaders()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(sampleProjectReady(f, 0, 2500));
        auto rowsOf = [](MapSourceFixture& s) {
            QStringList rows;
            for (const auto& [id, feature] : s.source.getFeatures())
                rows << QStringLiteral("%1 %2 %3").arg(id).arg(s.layerOf(id)).arg(s.field(id, "nnear").toString());
            return rows;
        };
        MapSourceFixture alone(*f.model, true, 0);
        QVERIFY(load(*f.model, alone, true, 0).ok);
        // The rows of a load without readers, which the shared readers are measured against.
        const QStringList expected = rowsOf(alone);
        QVERIFY2(expected.size() > 2048, qPrintable(QString::number(expected.size()))); // three reads at least

        // Contexts opened with the same serial belong to one map item and share their readers.
        const int serial = WorkDbContext::newMapSerial();
        std::vector<std::unique_ptr<WorkDbContext>> contexts;
        for (int t = 0; t < 3; ++t) {
            contexts.push_back(openContext(*f.model, t, serial));
            contexts.back()->setReaderCount(2);
        }
        // Compares addresses: the two contexts must return the very same object, not two equal
        // sets.
        QCOMPARE(&contexts[1]->readers(), &contexts[0]->readers());
        // Opened without the serial, so it counts as another map item and must have its own
        // readers.
        auto other = openContext(*f.model, 0);
        other->setReaderCount(2);
        QVERIFY(&other->readers() != &contexts[0]->readers());

        std::vector<std::unique_ptr<MapSourceFixture>> sources;
        std::vector<Loaded> results;
        // Each thread uses the context at its own index, so the readers are all that the three
        // loads share among the contexts.
        QVERIFY(onThreeThreads(*f.model, 4, sources, results, [&](int t, MapSourceFixture& s, Loaded& r) {
            r.ok = f.model->loadRoutes(contexts[std::size_t(t)].get(), &s.source, kAll, r.error);
        }));
        for (int t = 0; t < 3; ++t) {
            QVERIFY2(results[std::size_t(t)].ok, qPrintable(results[std::size_t(t)].error));
            QCOMPARE(rowsOf(*sources[std::size_t(t)]), expected);
        }

        // The last context of the map lets the set go; the next map item gets a set of its own
        // whose connections open beside the old names.
        contexts.clear();
        auto next = openContext(*f.model, 0, serial);
        next->setReaderCount(2);
        MapSourceFixture again(*f.model, true, 0);
        QString error;
        QVERIFY2(f.model->loadRoutes(next.get(), &again.source, kAll, error), qPrintable(error));
        QCOMPARE(rowsOf(again), expected);
    }

    // A load whose readers are all busy with another load does its reading itself, and does
    // not wait for them once it is done: the tasks they never started are taken back.
    void queuedReaderTasksAreTakenBack()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        // A single reader, so one blocked task is enough to keep all later ones waiting.
        RowReaders readers(f.model->getDbPath(), QStringLiteral("queued"), 1);
        // Guards busyStarted and release, which the test and the reader thread both use.
        std::mutex mutex;
        std::condition_variable changed;
        bool busyStarted = false, release = false;
        std::atomic<int> queuedRuns{0};
        auto busy = readers.start(1, [&](QSqlDatabase&) {
            std::unique_lock<std::mutex> lock(mutex);
            busyStarted = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
        {
            // The reader must have taken the first task before the second is given. Otherwise the
            // reader would not yet be busy when the handle is dropped.
            std::unique_lock<std::mutex> lock(mutex);
            QVERIFY(changed.wait_for(lock, std::chrono::seconds(10), [&] { return busyStarted; }));
        }
        auto queued = readers.start(1, [&](QSqlDatabase&) { ++queuedRuns; });
        // Waits only for started tasks: none. Timed on another thread, so that a wait for
        // the busy reader fails the test instead of hanging it.
        auto waited = std::async(std::launch::async, [&queued] { queued.reset(); });
        // The result is only stored here. A failed QVERIFY returns at once, and at this point the
        // busy task would still be waiting for release.
        const bool prompt = waited.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        changed.notify_all();
        waited.wait();
        // Waits for the started task to finish; its lambda uses local variables of this test by
        // reference.
        busy.reset();
        QVERIFY(prompt);
        // The reader goes on serving: a task given to it later runs, on its open connection.
        std::atomic<bool> ran{false};
        std::atomic<bool> opened{false};
        auto later = readers.start(1, [&](QSqlDatabase& db) {
            // opened is written before ran, so once the test sees ran it also sees the final value
            // of opened.
            opened = db.isOpen();
            ran = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(ran, 10000);
        later.reset();
        QVERIFY(opened);
        // Checked last, after the one reader has served a later task: a task still in the queue
        // would have had its turn by then.
        QCOMPARE(queuedRuns.load(), 0);
    }

    void noContextIsAnError()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        MapSourceFixture nodes(*f.model, false, 0);
        // Built directly and not through openContext, so it has no open connection to read from.
        // The load must answer with false and a text that names the step, and not with an empty
        // map.
        auto empty = std::make_unique<WorkDbContext>(0, QStringLiteral("WORK"), WorkDbContext::newMapSerial());
        QString error;
        QVERIFY(!f.model->loadNodes(empty.get(), &nodes.source, kAll, error));
        QVERIFY2(error.startsWith(QStringLiteral("Error on EdiModel::loadNodesNt2: ")), qPrintable(error));
    }
};

KV_TEST_MAIN(TestMapLoaders)
#include "tst_maploaders.moc"
