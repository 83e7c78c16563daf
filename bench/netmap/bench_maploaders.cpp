// The node and route loaders under theme 0, each format, filling "nodes" and "routes" for
// a view of 10,000 features through a loader-thread context, beside a reference written
// as a user of the SQLite C API would: the ids the index finds, then the same joined select
// over the whole id set as one statement (the ids bound as one JSON array) on its own
// read-only connection in one read transaction, each WKB read into GEOS. Both must give the
// same features. Each side runs once untimed, then in rounds that alternate which goes
// first. Then the theme-0 legends of the run.
#include <QGuiApplication>

#include <set>

#include <geos/geom/Geometry.h>
#include <geos/io/WKBReader.h>
#include <sqlite3.h>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "benchrounds.h"
#include "../../tests/netmap/netmapfixture.h"
#include "benchproject.h"
#include "networkstylecache.h"

namespace {

const geos::geom::Envelope kView(-1e12, 1e12, -1e12, 1e12);

// The columns each loader reads, by format; the reference adds the row's id last.
const char* const kNodeSelect[2] = {
    "select a.geom,a.pkid,a.notes,a.notes_on_map,a.id_master,a.source,a.code,b.fk_categoria_nodo,b.fk_proprietario,"
    "b.etichetta,a.pkid from nodi_pt a left join nodi_inf b on a.code=b.code_node where a.source!=3 and a.pkid in ",
    "select a.geom,a.notes,b.scheda,a.code,b.fk_spec_id,b.fk_propri,b.fk_avanza,b.ebw_totale,a.cache_num_giunti,"
    "a.cache_num_anag,a.civico,a.pkid from nodi_pt a inner join nodi_inf_ab b on a.code=b.code_node "
    "where a.source!=3 and a.pkid in "};
const char* const kRouteSelect[2] = {
    "select a.geom,a.pkid,a.notes,a.notes_on_map,a.source,a.code,b.fk_categoria_inf,a.lunghezza_cm,b.fk_tipologia,"
    "b.fk_superficieposa,b.fk_proprietario,b.num_tratti,b.lun_tratto_cm,a.pkid from tratte_ln a left join tratte_inf b "
    "on b.code_tratta=a.code where a.pkid in ",
    "select a.geom,a.notes,b.scheda,a.lunghezza_cm,b.fk_propri,b.fk_ebw_tipo_p,b.fk_guy_type,b.fk_avanza,"
    "b.fk_surface_mater,a.cache_tubi,a.pkid from tratte_ln a inner join tratte_inf_ab b on b.code_tratta=a.code "
    "where a.source!=3 and a.pkid in "};

// One load of the reference: the ids of the rows whose geometry was read go to `loaded`.
bool referenceLoad(EdiModel& model, sqlite3* db, int tree, const char* select, std::set<int>& loaded)
{
    std::vector<int> ids;
    model.spatialIndex().search(tree, kView, ids);
    std::string list = "[";
    for (std::size_t i = 0; i < ids.size(); ++i)
        list += (i ? "," : "") + std::to_string(ids[i]);
    list += "]";
    const std::string sql = std::string(select) + "(select value from json_each(?1))";
    geos::io::WKBReader reader(*model.geometryFactory());
    loaded.clear();
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_exec(db, "begin", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK
        && sqlite3_bind_text(st, 1, list.data(), int(list.size()), SQLITE_STATIC) == SQLITE_OK;
    const int idColumn = sqlite3_column_count(st) - 1;
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        const auto* wkb = static_cast<const unsigned char*>(sqlite3_column_blob(st, 0));
        if (!wkb)
            continue;
        auto geometry = reader.read(wkb, std::size_t(sqlite3_column_bytes(st, 0)));
        if (geometry)
            loaded.insert(sqlite3_column_int(st, idColumn));
    }
    ok = ok && rc == SQLITE_DONE;
    sqlite3_finalize(st);
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    return ok;
}

} // namespace

KV_BENCH_MAIN(bench_maploaders)
{
    if (!kvbench::start("bench_maploaders", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QGuiApplication app(argc, argv);
    const int nodes = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 10000, 300);

    for (int format : {0, 1}) {
        auto model = benchProject(format, nodes);
        if (!model)
            return 1;
        model->refreshSpatialIndex();
        model->fillMapSchedaNodiNt2();
        model->fillMapSchedaTratteNt2();
        NetworkStyleCache styles;
        styles.setFormat(format);
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(model->getDbPath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return 1;
        for (int kind : {0, 1}) {
            const char* what = kind == 0 ? "nodes" : "routes";
            MapSourceFixture source(*model, kind == 1, 0);
            auto context = openContext(*model, kind);
            bool oursOk = true, refOk = true;
            std::set<int> loaded;
            const kvbench::RoundTimes times = kvbench::alternateRounds(
                3,
                [&] {
                    QString error;
                    QElapsedTimer t;
                    t.start();
                    const bool ok = kind == 0 ? model->loadNodes(context.get(), &source.source, kView, error)
                                              : model->loadRoutes(context.get(), &source.source, kView, error);
                    const double ms = t.nsecsElapsed() / 1e6;
                    if (!ok)
                        std::printf("error: %s\n", qPrintable(error));
                    oursOk = ok && oursOk;
                    return ms;
                },
                [&] {
                    QElapsedTimer t;
                    t.start();
                    refOk = referenceLoad(*model, db, kind, (kind == 0 ? kNodeSelect : kRouteSelect)[format], loaded)
                        && refOk;
                    return t.nsecsElapsed() / 1e6;
                });
            std::printf("format %d %s: %d features, ours %.1f ms, reference %.1f ms, ratio %.2f (target within 2x; "
                        "best of 3 alternating rounds, medians %.1f / %.1f ms)\n",
                        format, what, source.source.countFeatures(), times.oursBest(), times.referenceBest(),
                        times.oursBest() / times.referenceBest(), times.oursMedian(), times.referenceMedian());
            std::set<int> ours;
            for (const auto& [id, feature] : source.source.getFeatures()) {
                ours.insert(id);
                styles.getStyle(kind, 0, source.field(id, "theme").toInt(), source.field(id, "subtheme").toInt());
            }
            kvbench::check(oursOk && refOk, "format %d %s: ours %s, the reference %s", format, what,
                           oursOk ? "ok" : "failed", refOk ? "ok" : "failed");
            kvbench::check(ours == loaded, "format %d %s: ours loaded %d features, the reference read %d", format, what,
                           int(ours.size()), int(loaded.size()));
        }
        sqlite3_close(db);
        for (int kind : {0, 1}) {
            std::printf("legend, format %d, %s:\n", format, kind == 0 ? "nodes" : "routes");
            for (const QVariant& row : model->getTheme(kind, 0)) {
                const QVariantMap m = row.toMap();
                std::printf("  %-45s %s\n", qPrintable(m.value("descr").toString()),
                            qPrintable(QFileInfo(m.value("src").toString()).fileName()));
            }
        }
    }
    return kvbench::exitStatus();
}
