// Photo, background, group and cable loaders of the project map.
#include <QtTest>
#include "kvtestmain.h"

#include <geos/geom/LineString.h>

#include "netmapfixture.h"

namespace {

// A source with the given fields and parameters, plus layers of the given names.
struct PlainSource
{
    PlainSource(EdiModel& model, int geomType, const QString& fields, const QString& parameters,
                const QStringList& layerNames = {})
        : source(model.geometryFactory(), vyk::SourceLoader(), "s", nullptr)
    {
        source.setGeomType(geomType);
        source.attributeDescriptor().create(fields);
        source.parameterDescriptor().create(parameters);
        for (const QString& name : layerNames) {
            // The size is read before the layer is added, so the layers get 0, 1, 2 and so on in
            // the order of layerNames.
            layers.push_back(std::make_unique<vyk::Layer>(name, &source, vyk::Layer::Vector, int(layers.size()), nullptr,
                                                          nullptr));
            source.addLayer(layers.back().get());
        }
    }
    // The layers are declared after the source and so are destroyed before it. The source holds
    // plain pointers to them, hence they are taken off here while both still exist.
    ~PlainSource()
    {
        source.clearFeatures(true);
        for (auto& layer : layers)
            source.removeLayer(layer.get());
    }
    void set(const char* name, const QVariant& value)
    {
        source.setParameter(QLatin1String(name), value);
    }
    // Gives an invalid QVariant for a missing feature, and its toInt() is 0. A check for theme 0
    // therefore means something only next to a check that the feature is there.
    QVariant field(int id, const char* name) const
    {
        const vyk::Feature* f = source.getFeatureById(id);
        return f ? f->values.value(source.attributeDescriptor().indexOf(QLatin1String(name))) : QVariant();
    }
    vyk::Source source;
    std::vector<std::unique_ptr<vyk::Layer>> layers;
};

// Adds a point at the lower left corner of its 1 x 1 box: pkid 2 lies at (12, 10) in the box from
// (12, 10) to (13, 11). Call refreshSpatialIndex after the last row and before loading, as the
// cases here do.
bool background(WorkDbFixture& f, const QString& table, int pkid, const QVariantMap& values)
{
    QVariantMap all = values;
    all.insert(QStringLiteral("pkid"), pkid);
    all.insert(QStringLiteral("geom"), pointWkb(*f.model, 10 + pkid, 10));
    all.insert(QStringLiteral("xmin"), 10 + pkid);
    all.insert(QStringLiteral("ymin"), 10);
    all.insert(QStringLiteral("xmax"), 11 + pkid);
    all.insert(QStringLiteral("ymax"), 11);
    return putRow(f, table, QStringLiteral("%1_%2").arg(table).arg(pkid), all);
}

} // namespace

class TestOtherLoaders : public QObject
{
    Q_OBJECT

private slots:
    void photoDirections()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        const struct
        {
            int pkid;
            const char* geom;
            double angle, h, v;
        } photos[] = {{1, "[1000,2000]", 0, 3, 0},  {2, "[1000,2000]", 90, 0, 3}, {3, "[1000,2000]", 45, 0, 0},
                      {4, "[0,0]", 0, 3, 3},        {5, "nothing", 0, 3, 3}};
        for (const auto& p : photos)
            QVERIFY(putRow(f, "node_photos", QStringLiteral("F%1").arg(p.pkid),
                           vals({{"pkid", p.pkid}, {"geom", p.geom}, {"angleCalc", p.angle}, {"h_accuracy", p.h},
                                 {"v_accuracy", p.v}, {"source", p.pkid == 3 ? 3 : 0}})));
        f.model->newPhotoPosition(QStringLiteral("node_photos"), 0, 0, 0);

        PlainSource s(*f.model, geos::geom::GEOS_LINESTRING, "code,theme", "loadseq");
        auto context = openContext(*f.model);
        QString error;
        // The box is far from (1000, 2000), yet the photos have to load: this loader does not
        // limit them to the envelope.
        QVERIFY2(f.model->loadPhotosNodes(context.get(), &s.source, geos::geom::Envelope(0, 1, 0, 1), error),
                 qPrintable(error));
        QCOMPARE(s.source.countFeatures(), 3); // the (0, 0) points are not drawn
        // The second point of the photo's line. It dereferences the feature unchecked, so ask only
        // for ids known to be loaded.
        const auto end = [&](int id) {
            const auto* line = dynamic_cast<const geos::geom::LineString*>(s.source.getFeatureById(id)->geometry);
            return line->getCoordinateN(1);
        };
        QCOMPARE(end(1).x, 1000.0);
        QVERIFY(std::abs(end(1).y - 2010.0) < 1e-9);
        // The line is 10 long and the angle runs clockwise from north: 0 degrees ends at (1000,
        // 2010), 90 degrees at (1010, 2000). A tolerance is needed because the cosine of 90
        // degrees is not exactly 0 in floating point.
        QVERIFY(std::abs(end(2).x - 1010.0) < 1e-9);
        QVERIFY(std::abs(end(2).y - 2000.0) < 1e-9);
        QCOMPARE(end(3).x, 1000.0); // no direction: a line of no length
        QCOMPARE(s.field(3, "theme").toInt(), 0);
        QCOMPARE(s.field(1, "theme").toInt(), 1);
        QCOMPARE(s.field(2, "code").toString(), QStringLiteral("F2"));
        // The loader leaves in loadseq the value of getPhotosChanged that its features belong to.
        QCOMPARE(s.source.getParameter("loadseq").toInt(), f.model->getPhotosChanged());
    }

    void backgroundLayers()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 1));
        // The three rows differ in tipo, stato and notes together, so the themes expected below
        // check whole combinations and do not show which column decides.
        QVERIFY(background(f, "grafo", 1, vals({{"tipo", "BT"}, {"stato", "ok"}, {"notes", "linea AEREA"}})));
        QVERIFY(background(f, "grafo", 2, vals({{"tipo", "bt"}, {"stato", "in attesa"}})));
        QVERIFY(background(f, "grafo", 3, vals({{"tipo", "MT"}, {"stato", "rotto"}})));
        QVERIFY(background(f, "cno", 1, vals({{"tipo", "pfs"}})));
        QVERIFY(background(f, "cno", 2, vals({{"tipo", "CAV"}})));
        QVERIFY(background(f, "cno", 3, vals({{"tipo", "POP"}})));
        // Needed after the rows and before loadAdditional, which finds them through the tree named
        // in the rtree parameter.
        f.model->refreshSpatialIndex();
        auto context = openContext(*f.model);

        PlainSource graph(*f.model, geos::geom::GEOS_POINT, "theme", "tname,rtree");
        graph.set("tname", "grafo");
        // Table and tree go together: grafo with 9, cno with 6. The loop at the end of the case
        // shows that grafo with 6 is refused.
        graph.set("rtree", 9);
        QString error;
        QVERIFY2(f.model->loadAdditional(context.get(), &graph.source, kAll, error), qPrintable(error));
        QCOMPARE(graph.field(1, "theme").toInt(), 111);
        QCOMPARE(graph.field(2, "theme").toInt(), 4);
        QCOMPARE(graph.field(3, "theme").toInt(), 2);

        // One source feeds all five layers, and each layer picks its features by an id filter. CAV
        // goes to the third, POP to the fifth, and a tipo that matches nothing to the first.
        PlainSource areas(*f.model, geos::geom::GEOS_POINT, "theme", "tname,rtree",
                          {"aree_0", "aree_1", "aree_2", "aree_3", "aree_4"});
        areas.set("tname", "cno");
        areas.set("rtree", 6);
        QVERIFY(f.model->loadAdditional(context.get(), &areas.source, kAll, error));
        QCOMPARE(areas.layers[0]->getFeatureFilter(), vyk::IdFilter{1}); // exact comparison: "pfs" is no PFS
        QCOMPARE(areas.layers[2]->getFeatureFilter(), vyk::IdFilter{2});
        QCOMPARE(areas.layers[4]->getFeatureFilter(), vyk::IdFilter{3});

        // A table or tree off the list never reaches the SQL text.
        for (const auto& [table, tree] : {std::pair{"grafo", 6}, std::pair{"nodi_pt", 0},
                                          std::pair{"grafo where 1=1 --", 9}}) {
            // A listed table with the wrong tree, an existing table that is not on the list, and a
            // listed name with SQL appended. A new source each time keeps the count of 0 below
            // from depending on an earlier pass.
            PlainSource other(*f.model, geos::geom::GEOS_POINT, "theme", "tname,rtree");
            other.set("tname", table);
            other.set("rtree", tree);
            // Emptied so that the prefix checked below comes from this call.
            error.clear();
            QVERIFY(!f.model->loadAdditional(context.get(), &other.source, kAll, error));
            QVERIFY2(error.startsWith(QStringLiteral("Error on EdiModel::loadAdditional: ")), qPrintable(error));
            QCOMPARE(other.source.countFeatures(), 0);
        }
    }

    void formatZeroAreasGoToTheFirstLayer()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        // The same CAV row that format 1 sends to the third layer belongs to the first one here,
        // and the source has no other layer.
        QVERIFY(setFormat(f, 0));
        QVERIFY(background(f, "cno", 1, vals({{"tipo", "CAV"}})));
        f.model->refreshSpatialIndex();
        auto context = openContext(*f.model);
        PlainSource areas(*f.model, geos::geom::GEOS_POINT, "theme", "tname,rtree", {"aree_0"});
        areas.set("tname", "cno");
        areas.set("rtree", 6);
        QString error;
        QVERIFY(f.model->loadAdditional(context.get(), &areas.source, kAll, error));
        QCOMPARE(areas.layers[0]->getFeatureFilter(), vyk::IdFilter{1});
    }

    void cableAndGroups()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 0));
        for (int i = 1; i <= 3; ++i)
            QVERIFY(putRow(f, "tratte_ln", QStringLiteral("T%1").arg(i),
                           vals({{"pkid", i}, {"geom", lineWkb(*f.model, {{0.0 + i, 0}, {5.0 + i, 5}})}})));
        // Source 3 marks the row as deleted; the loaders have to pass over it.
        QVERIFY(f.exec({"update tratte_ln set source=3 where code='T3'"}));
        QVERIFY(putRow(f, "collcavo", "K1", vals({{"pkid", 7}})));
        // Two ducts of the cable lie in route 1, one in route 3 (deleted).
        const char* ducts[][2] = {{"D1", "I1"}, {"D2", "I1"}, {"D3", "I3"}};
        // Each pass builds one chain from the cable: tratte_cavo ties K1 to a duct, and
        // tubi_in_tratte ties the duct to I1 or I3. The tratte_inf rows below then lead to the
        // drawn routes T1 and T3.
        for (const auto& [duct, inf] : ducts) {
            QVERIFY(putRow(f, "tratte_tubi", duct, {}));
            QVERIFY(putRow(f, "tratte_cavo", QStringLiteral("C") + duct, vals({{"code_tubo", duct}, {"code_collcavo", "K1"}})));
            QVERIFY(putRow(f, "tubi_in_tratte", QStringLiteral("U") + duct, vals({{"code_tubo", duct}, {"code_tratta_inf", inf}})));
        }
        QVERIFY(putRow(f, "tratte_inf", "I1", vals({{"code_tratta", "T1"}})));
        QVERIFY(putRow(f, "tratte_inf", "I3", vals({{"code_tratta", "T3"}})));

        PlainSource cavo(*f.model, geos::geom::GEOS_MULTILINESTRING, "theme", "");
        QString error;
        QVERIFY2(f.model->loadCavoMap(7, &cavo.source, error), qPrintable(error));
        // T1 is reached through both D1 and D2 but drawn once. T3 is deleted, and T2 has no duct
        // of this cable.
        QCOMPARE(cavo.source.countFeatures(), 1);
        QVERIFY(cavo.source.hasFeature(1));
        QCOMPARE(cavo.field(1, "theme").toInt(), 0);

        QVERIFY(putRow(f, "ntt_gr_master", "G1", vals({{"pkid", 4}})));
        QVERIFY(putRow(f, "ntt_gr_tratte", "GT1", vals({{"code_gr_master", "G1"}, {"code_ntt", "T2"}})));
        // Here the membership is deleted and not the route: T1 itself is still valid but no longer
        // belongs to the group.
        QVERIFY(putRow(f, "ntt_gr_tratte", "GT2", vals({{"code_gr_master", "G1"}, {"code_ntt", "T1"}, {"source", 3}})));
        // Loads into the source that still holds the cable's route. A count of 1 with only feature
        // 2 shows that the earlier content is replaced and not added to.
        QVERIFY(f.model->loadGroupRoutesMap(4, &cavo.source, error));
        QCOMPARE(cavo.source.countFeatures(), 1);
        QVERIFY(cavo.source.hasFeature(2));

        QVERIFY(putRow(f, "nodi_pt", "N1", vals({{"pkid", 9}, {"geom", pointWkb(*f.model, 1, 1)}})));
        QVERIFY(putRow(f, "ntt_gr_nodi", "GN1", vals({{"code_gr_master", "G1"}, {"code_ntt", "N1"}})));
        PlainSource nodes(*f.model, geos::geom::GEOS_POINT, "theme", "");
        QVERIFY(f.model->loadGroupNodesMap(4, &nodes.source, error));
        QCOMPARE(nodes.source.countFeatures(), 1);
        // Features carry the pkid of the node, 9, and not the group's 4.
        QVERIFY(nodes.source.hasFeature(9));
    }
};

KV_TEST_MAIN(TestOtherLoaders)
#include "tst_otherloaders.moc"
