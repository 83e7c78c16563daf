// The node and route loaders under theme 0, each format, filling "nodes" and "routes" for
// a view of 10,000 features through a loader-thread context, beside a bare loop running the
// same joined select on an equal read-only connection and reading each WKB into GEOS.
// Then the theme-0 legends of the run.
#include <QGuiApplication>
#include <QSqlQuery>

#include <geos/geom/Geometry.h>
#include <geos/io/WKBReader.h>

#include "benchguard.h"
#include "benchhome.h"
#include "../../tests/netmap/netmapfixture.h"
#include "benchproject.h"
#include "networkstylecache.h"

namespace {

const geos::geom::Envelope kView(-1e12, 1e12, -1e12, 1e12);

double bareLoop(EdiModel& model, int tree, const QString& sql)
{
    auto context = openContext(model, 7);
    std::vector<int> ids;
    model.spatialIndex().search(tree, kView, ids);
    geos::io::WKBReader reader(*model.geometryFactory());
    return bestMs(3, [&] {
        QSqlQuery q(context->database());
        q.setForwardOnly(true);
        q.prepare(sql);
        for (int id : ids) {
            q.bindValue(0, id);
            if (!q.exec() || !q.next())
                continue;
            const QByteArray wkb = q.value(0).toByteArray();
            auto g = reader.read(reinterpret_cast<const unsigned char*>(wkb.constData()), std::size_t(wkb.size()));
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (!kvbench::buildFitForFigures("bench_maploaders"))
        return 2;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QGuiApplication app(argc, argv);
    const int nodes = argc > 1 ? std::atoi(argv[1]) : 10000;
    const char* const nodeSql[2] = {
        "select a.geom,a.pkid,a.notes,a.notes_on_map,a.id_master,a.source,a.code,b.fk_categoria_nodo,b.fk_proprietario,"
        "b.etichetta from nodi_pt a left join nodi_inf b on a.code=b.code_node where a.pkid=:1 and a.source!=3",
        "select a.geom,a.notes,b.scheda,a.code,b.fk_spec_id,b.fk_propri,b.fk_avanza,b.ebw_totale,a.cache_num_giunti,"
        "a.cache_num_anag,a.civico from nodi_pt a inner join nodi_inf_ab b on a.code=b.code_node "
        "where a.pkid=:1 and a.source!=3"};
    const char* const routeSql[2] = {
        "select a.geom,a.pkid,a.notes,a.notes_on_map,a.source,a.code,b.fk_categoria_inf,a.lunghezza_cm,b.fk_tipologia,"
        "b.fk_superficieposa,b.fk_proprietario,b.num_tratti,b.lun_tratto_cm from tratte_ln a left join tratte_inf b "
        "on b.code_tratta=a.code where a.pkid=:1",
        "select a.geom,a.notes,b.scheda,a.lunghezza_cm,b.fk_propri,b.fk_ebw_tipo_p,b.fk_guy_type,b.fk_avanza,"
        "b.fk_surface_mater,a.cache_tubi from tratte_ln a inner join tratte_inf_ab b on b.code_tratta=a.code "
        "where a.pkid=:1 and a.source!=3"};

    for (int format : {0, 1}) {
        auto model = benchProject(format, nodes);
        if (!model)
            return 1;
        model->refreshSpatialIndex();
        model->fillMapSchedaNodiNt2();
        model->fillMapSchedaTratteNt2();
        NetworkStyleCache styles;
        styles.setFormat(format);
        for (int kind : {0, 1}) {
            MapSourceFixture source(*model, kind == 1, 0);
            auto context = openContext(*model, kind);
            QString error;
            const double ours = bestMs(3, [&] {
                const bool ok = kind == 0 ? model->loadNodes(context.get(), &source.source, kView, error)
                                          : model->loadRoutes(context.get(), &source.source, kView, error);
                if (!ok)
                    std::printf("error: %s\n", qPrintable(error));
            });
            const double reference =
                bareLoop(*model, kind, QLatin1String(kind == 0 ? nodeSql[format] : routeSql[format]));
            std::printf("format %d %s: %d features, ours %.1f ms, reference %.1f ms, ratio %.2f (target within 2x)\n",
                        format, kind == 0 ? "nodes" : "routes", source.source.countFeatures(), ours, reference,
                        ours / reference);
            for (const auto& [id, feature] : source.source.getFeatures())
                styles.getStyle(kind, 0, source.field(id, "theme").toInt(), source.field(id, "subtheme").toInt());
        }
        for (int kind : {0, 1}) {
            std::printf("legend, format %d, %s:\n", format, kind == 0 ? "nodes" : "routes");
            for (const QVariant& row : model->getTheme(kind, 0)) {
                const QVariantMap m = row.toMap();
                std::printf("  %-45s %s\n", qPrintable(m.value("descr").toString()),
                            qPrintable(QFileInfo(m.value("src").toString()).fileName()));
            }
        }
    }
    return 0;
}
