// Groups on a generated 100,000-node format-0 project.
//  1. The permit counters: every permit group queued (with the zones sharing its members)
//     and refreshed by the cache holder, beside grouped aggregate SQL that computes the
//     four counters of every permit group and zone and writes them with one UPDATE ... FROM
//     in one transaction. Both must leave the same counters.
//  2. The members' area of every zone at 10 m (nodes and routes), beside a raw loop: the
//     SQLite C API selects the WKB, GEOS (a factory of its own) reads, buffers and unites
//     once. Equal areas.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/io/WKBReader.h>
#include <geos/operation/union/UnaryUnionOp.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "edimodel.h"
#include "recordsmodel.h"
#include "sampleproject.h"
#include "sampleprojectdb.h"

namespace {

// The Qt driver's handle() is a QVariant that holds the sqlite3 pointer, and data() points at that
// stored pointer, hence the cast to a pointer to pointer and the dereference. The connection stays
// owned by Qt, so the result must not be closed here, and the database must already be open.
sqlite3* groupsHandleOf(QSqlDatabase& db)
{
    return *static_cast<sqlite3* const*>(db.driver()->handle().data());
}

// Runs SQL that needs no parameters and no rows. A failure goes to stderr and comes back as false,
// so that calls can be chained with &&.
bool run(sqlite3* h, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(h, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", error);
        // sqlite3_exec allocates the message, so it has to be released with SQLite's own free.
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Copies the column into a QString, so the value stays good after the next step or finalize ends
// the life of SQLite's buffer.
QString text(sqlite3_stmt* st, int col)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col)));
}

// code -> "nec|ric|ott|neg" of every live group.
QMap<QString, QString> counters(sqlite3* h)
{
    QMap<QString, QString> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "select code, cache_num_nec||'|'||cache_num_ric||'|'||cache_num_ott||'|'||cache_num_neg "
                       "from ntt_gr_master where source!=3",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        out.insert(text(st, 0), text(st, 1));
    sqlite3_finalize(st);
    return out;
}

// Collects the first column of a query without parameters, in whatever order SQLite yields the
// rows.
QStringList codes(sqlite3* h, const char* sql)
{
    QStringList out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        out << text(st, 0);
    sqlite3_finalize(st);
    return out;
}

// The four counters of every live permit group and zone in grouped SQL, written by one
// UPDATE ... FROM in one transaction.
bool referenceCounters(sqlite3* h)
{
    // pc sums conditions, each 1 or 0, into one row per permit group. pairs links a zone to each
    // permit group sharing a node or a route with it, and its union drops repeats: a group with 3
    // necessary permits that shares two nodes and one route with a zone adds 3 to it, not 9. zc
    // adds the groups up per zone. The left joins with coalesce keep groups that have neither row
    // and give them 0.
    static const char* kCounts = R"(
with pc as materialized (
       select p.code_gr_master g, sum(p.fl_necessari>0) nec, sum(p.dt_richiesta is not null) ric,
              sum(p.fl_ottenuto=1) ott, sum(p.fl_ottenuto=2) neg
       from ntt_gr_permesso p join ntt_gr_master gp on gp.code=p.code_gr_master
       where p.source!=3 and gp.source!=3 and gp.gr_type=0 group by p.code_gr_master),
pairs as materialized (
       select z.code_gr_master zone, m.code_gr_master g from ntt_gr_master gz
       join ntt_gr_nodi z on z.code_gr_master=gz.code join ntt_gr_nodi m on m.code_ntt=z.code_ntt
       join pc on pc.g=m.code_gr_master
       where gz.source!=3 and gz.gr_type=1 and z.source!=3 and m.source!=3
       union
       select z.code_gr_master, m.code_gr_master from ntt_gr_master gz
       join ntt_gr_tratte z on z.code_gr_master=gz.code join ntt_gr_tratte m on m.code_ntt=z.code_ntt
       join pc on pc.g=m.code_gr_master
       where gz.source!=3 and gz.gr_type=1 and z.source!=3 and m.source!=3),
zc as materialized (
       select p.zone, sum(pc.nec) nec, sum(pc.ric) ric, sum(pc.ott) ott, sum(pc.neg) neg
       from pairs p join pc on pc.g=p.g group by p.zone)
update ntt_gr_master set cache_num_nec=c.nec, cache_num_ric=c.ric, cache_num_ott=c.ott, cache_num_neg=c.neg
from (select g.code, coalesce(pc.nec, zc.nec, 0) nec, coalesce(pc.ric, zc.ric, 0) ric,
             coalesce(pc.ott, zc.ott, 0) ott, coalesce(pc.neg, zc.neg, 0) neg
      from ntt_gr_master g left join pc on pc.g=g.code left join zc on zc.zone=g.code where g.source!=3) c
where ntt_gr_master.code=c.code)";
    // The && skips the update when no transaction could be opened.
    const bool ok = run(h, "begin") && run(h, kCounts);
    // The transaction is ended first and ok is tested after, because a rollback that succeeds
    // returns true and must still be reported as a failure.
    return run(h, ok ? "commit" : "rollback") && ok;
}

// The raw loop: members' WKB through the C API, GEOS buffers, one unary union.
double referenceArea(sqlite3* h, const geos::geom::GeometryFactory& factory, const QString& zone, bool routes)
{
    // Both selects have the same shape, the WKB in column 0 and the zone's code as the only
    // parameter, so the code below serves nodes and routes alike.
    const char* sql = routes ? "select o.geom from ntt_gr_tratte m join tratte_ln o on o.code=m.code_ntt "
                               "where m.code_gr_master=? and m.source!=3 and o.source!=3"
                             : "select o.geom from ntt_gr_nodi m join nodi_pt o on o.code=m.code_ntt "
                               "where m.code_gr_master=? and m.source!=3 and o.source!=3";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
    // Needs a name of its own: SQLITE_STATIC makes SQLite keep the pointer without copying, so the
    // bytes must live until the last step.
    const QByteArray code = zone.toUtf8();
    sqlite3_bind_text(st, 1, code.constData(), code.size(), SQLITE_STATIC);
    geos::io::WKBReader reader(factory);
    std::vector<std::unique_ptr<geos::geom::Geometry>> buffers;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // The blob belongs to the statement and is valid only until the next step, so it is parsed
        // within the same turn of the loop.
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(st, 0));
        const int size = sqlite3_column_bytes(st, 0);
        // Members without geometry are skipped. The 8 is the number of segments per quarter
        // circle, and it affects the area: a lone point at 10 m becomes a polygon of 32 sides with
        // about 312.1 m2, where a true circle has 314.2.
        if (blob && size > 0)
            buffers.push_back(reader.read(blob, size_t(size))->buffer(10.0, 8));
    }
    sqlite3_finalize(st);
    // A zone without usable members counts as area 0 and never reaches the union.
    if (buffers.empty())
        return 0;
    // The collection takes over the buffers, so the vector must not be used after this.
    const auto all = factory.createGeometryCollection(std::move(buffers));
    // The union counts ground covered by several buffers once, where adding up their areas would
    // count it repeatedly.
    return geos::operation::geounion::UnaryUnionOp::Union(static_cast<const geos::geom::Geometry&>(*all))->getArea();
}

// Times come in nanoseconds and are printed in milliseconds. A ratio of 2.00 means ours took twice
// as long; the target is only printed, not tested.
void report(const char* what, qint64 oursNs, qint64 refNs, const char* target)
{
    std::printf("%-28s ours %9.1f ms   reference %9.1f ms   ratio %5.2f   (target %s)\n", what, oursNs / 1e6, refNs / 1e6,
                refNs > 0 ? double(oursNs) / double(refNs) : 0.0, target);
}

} // namespace

KV_BENCH_MAIN(bench_groups)
{
    if (!kvbench::start("bench_groups", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // Declared before the model, so it is destroyed after it and the folder outlives the open
    // database.
    QTemporaryDir dir;
    EdiModel model(QStringLiteral("KVCOLL"));
    model.getDb()->setDatabaseName(dir.filePath("groups.db"));
    sampleproject::Options options;
    options.nodes = kvbench::scaled(100000, 300);
    options.format = 0;
    // The order matters, as each step builds on the one before, and the first failure stops the
    // chain.
    if (!model.getDb()->open() || !model.createDbStructure() || !model.setSeed(QStringLiteral("B1"))
        || !model.newProject(900, QStringLiteral("BG"), QStringLiteral("bench"), QDateTime::currentDateTime(), 0, 0, 1, 0,
                             0, QString(), 0, QString())
        || !kvtest::applySampleProject(model, sampleproject::generate(options))) {
        std::fprintf(stderr, "cannot build the project\n");
        return 1;
    }
    // This is the model's own connection, so raw statements and the model's work share one
    // transaction state.
    sqlite3* h = groupsHandleOf(*model.getDb());
    // Some variety in the permits, so that every counter has something to count.
    run(h, "update ntt_gr_permesso set fl_necessari=pkid%2, fl_ottenuto=pkid%3, "
           "dt_richiesta=case when pkid%4=0 then null else '2020-01-31 12:00:00' end");
    const QStringList permitGroups = codes(h, "select code from ntt_gr_master where source!=3 and gr_type=0 and code!='TMP'");
    const QStringList zones = codes(h, "select code from ntt_gr_master where source!=3 and gr_type=1");
    std::printf("project: %d nodes, %d zones, %d permit groups, %d permits\n",
                options.nodes, int(zones.size()), int(permitGroups.size()), int(codes(h, "select code from ntt_gr_permesso where source!=3").size()));

    // --- 1. permit counters
    const char* zero = "update ntt_gr_master set cache_num_nec=0,cache_num_ric=0,cache_num_ott=0,cache_num_neg=0";
    // Both sides start from zeroed counters, so neither can pass on values left by the other.
    run(h, zero);
    QElapsedTimer t;
    t.start();
    // Opened inside the timed span, as in the reference, so both timings include the commit.
    run(h, "begin");
    for (const QString& code : permitGroups)
        model.cacheHolder().appendNodo(CacheHolder::QueueGruppo, code, false);
    // Zones are not queued above, so their counters match only if this refresh reaches them
    // through the permit groups.
    model.cacheHolder().updateAll();
    run(h, "commit");
    const qint64 oursCounters = t.nsecsElapsed();
    // Must be read before the counters are zeroed again for the reference.
    const QMap<QString, QString> ours = counters(h);
    run(h, zero);
    t.restart();
    const bool refOk = referenceCounters(h);
    const qint64 refCounters = t.nsecsElapsed();
    const QMap<QString, QString> reference = counters(h);
    int counted = 0;
    for (auto it = ours.cbegin(); it != ours.cend(); ++it)
        counted += it.value() != QLatin1String("0|0|0|0") ? 1 : 0;
    // Compares codes as well as values. A failed reference rules out equality whatever the maps
    // hold.
    const bool sameCounters = refOk && ours == reference;
    std::printf("counters: %d groups with permits counted, equal: %s\n", counted, sameCounters ? "yes" : "NO");
    report("permit counters", oursCounters, refCounters, "within 2x");

    // --- 2. zone areas
    double oursTotal = 0;
    double refTotal = 0;
    bool sameAreas = true;
    t.restart();
    std::vector<double> oursAreas;
    // The areas are stored by position, nodes then routes for each zone, and the reference loop
    // must keep this order for the comparison by index.
    for (const QString& zone : zones) {
        for (bool routes : {false, true}) {
            const auto g = routes ? model.records().getGruppoTrattePolygon(zone, 10) : model.records().getGruppoNodiPolygon(zone, 10);
            // No polygon counts as 0, the value the reference gives for a zone without members.
            oursAreas.push_back(g ? g->getArea() : 0.0);
        }
    }
    const qint64 oursPoly = t.nsecsElapsed();
    // Created before the timer restarts, so its cost stays out of the reference time.
    const geos::geom::GeometryFactory::Ptr factory = geos::geom::GeometryFactory::create();
    t.restart();
    std::vector<double> refAreas;
    for (const QString& zone : zones) {
        for (bool routes : {false, true})
            refAreas.push_back(referenceArea(h, *factory, zone, routes));
    }
    const qint64 refPoly = t.nsecsElapsed();
    for (size_t i = 0; i < oursAreas.size(); ++i) {
        oursTotal += oursAreas[i];
        refTotal += refAreas[i];
        // The tolerance is relative, with a floor for small areas: 50,000 m2 may differ by
        // 0.00005, while anything up to 1 m2 may differ by 1e-9.
        if (std::abs(oursAreas[i] - refAreas[i]) > 1e-9 * std::max(1.0, std::abs(refAreas[i])))
            sameAreas = false;
    }
    std::printf("areas: %d polygons, total %.3f m2 (reference %.3f m2), equal: %s\n", int(oursAreas.size()), oursTotal,
                refTotal, sameAreas ? "yes" : "NO");
    report("zone polygons at 10 m", oursPoly, refPoly, "within 2x");
    // Only equality of results is checked; a ratio beyond the target is left to the reader of the
    // output.
    kvbench::check(sameCounters, "permit counters differ%s", refOk ? "" : " (the reference failed)");
    kvbench::check(sameAreas, "zone areas differ");
    return kvbench::exitStatus();
}
