// Route infrastructure saves on a generated format-0 project (100,000 nodes by default, or
// the count given as the first argument): 1,000 saves of main rows, half of them lowering
// the number of sub-routes from 3 to 1, which prunes two sub-routes with their ducts. Beside
// it the same saves on the SQLite C API, set-based statements of the reference's own prepared
// once (the row, the route's summed length, the pruned rows through temp tables, purges, the
// change mark), one savepoint per save.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "benchproject.h"
#include "benchsql.h"
#include "edimodel.h"
#include "sampleproject.h"
#include "sampleprojectdb.h"

using benchsql::Stmt;

namespace {

// This caps the query that picks the routes; a project with fewer live routes saves fewer, and the
// printed counts come from the lists' sizes.
constexpr int kSaves = 1000;

// Every chosen route gets a main row with three sub-routes; sub-routes 2 and 3 hold a duct
// of their own with a cable in it.
bool seedRoutes(sqlite3* h, const std::vector<std::string>& routes)
{
    // One transaction spans the seeding, so the inserts do not each commit on their own and a
    // failure part way leaves the project as it was.
    if (!benchsql::run(h, "begin"))
        return false;
    // A backtick is the character right after the underscore, so in SQLite's binary comparison the
    // range holds the codes that start with the route and "_SUB_". For route "R1" it takes
    // "R1_SUB_1" and "R1_SUB_12" but not "R12_SUB_1".
    Stmt clear(h, "delete from tratte_inf where code_tratta>=?1||'_SUB_' and code_tratta<?1||'_SUB`'");
    Stmt main(h, "update tratte_inf set num_tratti=3, lun_tratto_cm=1000, source=0 where code_tratta=?");
    Stmt sub(h, "insert into tratte_inf(code,code_tratta,source,created,lun_tratto_cm) values(?,?,0,0,?)");
    Stmt duct(h, "insert into tratte_tubi(code,source,created) values(?,0,0)");
    Stmt link(h, "insert into tubi_in_tratte(code,code_tratta_inf,code_tubo,source,created) values(?,?,?,0,0)");
    Stmt cable(h, "insert into tratte_cavo(code,code_tubo,code_collcavo,source,created) values(?,?,'E1',0,0)");
    // 1600 is what the rows written here add up to: 1000 for the main row plus 100, 200 and 300
    // for its sub-routes. A save that keeps the count at 3 then finds no length to correct.
    Stmt length(h, "update tratte_ln set lunghezza_cm=1600 where code=?");
    bool ok = true;
    for (std::size_t i = 0; ok && i < routes.size(); ++i) {
        const std::string& r = routes[i];
        ok = clear.reset().bind(1, r).exec() && main.reset().bind(1, r).exec() && length.reset().bind(1, r).exec();
        for (int k = 1; ok && k <= 3; ++k) {
            // Route 4 with sub-route 2 gives the tag "4_2" and the codes BS4_2, BD4_2, BL4_2 and
            // BK4_2. endState() finds the seeded rows by these prefixes, so both places must
            // agree.
            const std::string tag = std::to_string(i) + "_" + std::to_string(k);
            ok = sub.reset().bind(1, "BS" + tag).bind(2, r + "_SUB_" + std::to_string(k)).bind(3, 100 * k).exec();
            // Sub-route 1 gets no duct, so each seeded duct hangs on a sub-route that a save with
            // count 1 prunes.
            if (ok && k > 1)
                ok = duct.reset().bind(1, "BD" + tag).exec()
                    && link.reset().bind(1, "BL" + tag).bind(2, "BS" + tag).bind(3, "BD" + tag).exec()
                    && cable.reset().bind(1, "BK" + tag).bind(2, "BD" + tag).exec();
        }
    }
    // The closing statement runs in either case; the final "&& ok" makes a successful rollback
    // still report failure.
    return benchsql::run(h, ok ? "commit" : "rollback") && ok;
}

// The form's fields a save writes, in the order they are bound.
const char* const kFields[] = {"notes", "fk_proprietario", "fk_diritto", "fk_categoria_inf", "fk_tipologia",
                               "fk_segnalazione", "fk_lato", "fk_sedeposa", "fk_superficieposa", "profondita_cm",
                               "dist_centro_cm", "fk_stato", "fk_materiale", "data_messa_esercizio", "fk_fondo",
                               "num_tratti", "lun_tratto_cm", "ripristino_cm", "sondata", "utilizzabile",
                               "rl_num_cavi", "rl_num_tubi", "is_delivery"};

std::string saveSql()
{
    // The fields take ?1 to ?23 by their place in kFields, and the tail relies on that with ?24
    // for the time and ?25 for the pkid. A field added to the list shifts both numbers, here and
    // in Reference::save().
    std::string sql = "update tratte_inf set ";
    int i = 1;
    for (const char* field : kFields)
        sql += std::string(field) + "=?" + std::to_string(i++) + ",";
    // Source 0 or 2 ends as 2 and source 1 stays 1. A row with source 3 is not matched, so its
    // save changes nothing and save() counts it as failed.
    return sql + "id_master=null,dt_local=?24,source=case source when 0 then 2 when 2 then 2 else 1 end "
                 "where pkid=?25 and source<>3";
}

// The reference: one save as set-based statements in one savepoint. The route's sub-route rows
// beyond its new count go into a temp table; their ducts that no other live row holds are
// deleted with their cables, then their links and the rows themselves; purges follow.
struct Reference
{
    // The statements naming temp.stale and temp.gone can be prepared only after createTemp() has
    // run on this connection. In stale, length+6 is the position just after "_SUB_", and the code
    // is rebuilt from the number read there, so with count 2 "_SUB_2" stays while "_SUB_3" and
    // "_SUB_02" go. The length update matches its row only when the total differs, which leaves
    // source and time alone otherwise.
    explicit Reference(sqlite3* db)
        : h(db)
        , update(h, saveSql().c_str())
        , length(h, ("update tratte_ln set lunghezza_cm=" + benchsql::routeTotalSql("?1")
                     + ", id_master=null, dt_local=?2, source=case source when 0 then 2 when 2 then 2 else 1 end "
                       "where code=?1 and source<>3 and ifnull(lunghezza_cm,0)<>" + benchsql::routeTotalSql("?1"))
                        .c_str())
        , clear(h, "delete from temp.stale")
        , stale(h, "insert into temp.stale select code from tratte_inf where source<>3 "
                   "and code_tratta>?1||'_SUB_' and code_tratta<?1||'_SUB`' and not ("
                   "code_tratta=?1||'_SUB_'||cast(substr(code_tratta,length(?1)+6) as integer) "
                   "and cast(substr(code_tratta,length(?1)+6) as integer) between 1 and ?2)")
        , ducts(h, "insert into temp.gone select distinct p.code_tubo from tubi_in_tratte p "
                   "where p.source<>3 and p.code_tratta_inf in (select code from temp.stale) and not exists "
                   "(select 1 from tubi_in_tratte o where o.code_tubo=p.code_tubo and o.source<>3 "
                   "and o.code_tratta_inf not in (select code from temp.stale))")
        , cables(h, "update tratte_cavo set source=3, id_master=null, dt_local=datetime('now') "
                    "where code_tubo in (select code from temp.gone)")
        , tubes(h, "update tratte_tubi set source=3, id_master=null, dt_local=datetime('now') "
                   "where code in (select code from temp.gone)")
        , links(h, "update tubi_in_tratte set source=3, id_master=null, dt_local=datetime('now') "
                   "where source<>3 and code_tratta_inf in (select code from temp.stale)")
        , rows(h, "update tratte_inf set source=3, id_master=null, dt_local=datetime('now') "
                  "where source<>3 and code in (select code from temp.stale)")
        , forget(h, "delete from temp.gone")
        , purge(h, "delete from tratte_cavo where source=3 and created=1")
        , purgeTubes(h, "delete from tratte_tubi where source=3 and created=1")
        , purgeLinks(h, "delete from tubi_in_tratte where source=3 and created=1")
        , purgeRows(h, "delete from tratte_inf where source=3 and created=1")
        , cache(h, "update tratte_ln set cache_modi=2 where code=?1 and cache_modi is not 2 and (id_master is null "
                   "or exists (select 1 from tratte_inf_ab where code_tratta=?1 and id_master is null) "
                   "or exists (select 1 from tratte_tubi_ab where code_tratta=?1 and id_master is null) "
                   "or exists (select 1 from tratte_sheath where code_tratta=?1 and id_master is null))")
    {
    }

    static bool createTemp(sqlite3* h)
    {
        return benchsql::run(h, "create temp table stale(code text primary key)")
            && benchsql::run(h, "create temp table gone(code text primary key)");
    }

    bool save(const QVariantMap& rec)
    {
        const std::string now =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
        const std::string route = rec.value("code_tratta").toString().toStdString();
        const qint64 count = rec.value("num_tratti").toLongLong();
        // With no transaction open, the savepoint starts one and releasing it commits, so each
        // successful save pays for a commit of its own.
        if (!benchsql::run(h, "savepoint s"))
            return false;
        update.reset();
        int i = 1;
        for (const char* field : kFields) {
            const QVariant v = rec.value(field);
            // A field missing from the record reads as an invalid QVariant, which is null too, so
            // missing, null and empty text are all stored as NULL.
            if (v.isNull() || (v.type() == QVariant::String && v.toString().isEmpty()))
                update.bindNull(i++);
            else if (v.type() == QVariant::String)
                update.bind(i++, v.toString().toStdString());
            else
                update.bind(i++, v.toLongLong());
        }
        // An update that matches no row still ends with SQLITE_DONE, so the change count is what
        // catches a wrong pkid. The row goes first because the length sums sub-routes up to the
        // num_tratti just stored: from 3 to 1, 1600 becomes 1000 + 100 = 1100 even before the
        // pruning. The list of the previous save must be emptied before stale fills it again.
        bool ok = update.bind(24, now).bind(25, rec.value("pkid").toLongLong()).exec() && sqlite3_changes(h) == 1
            && length.reset().bind(1, route).bind(2, now).exec() && clear.reset().exec()
            && stale.reset().bind(1, route).bind(2, count).exec();
        // Read at once, since the next insert, update or delete on this connection overwrites the
        // count.
        const int staleRows = sqlite3_changes(h);
        // The order matters: ducts are collected while their links still have a source other than
        // 3, and cables and tubes then read temp.gone, which is emptied last. A duct that a
        // remaining live link also holds is not collected.
        if (ok && staleRows > 0)
            ok = ducts.reset().exec() && cables.reset().exec() && tubes.reset().exec() && links.reset().exec()
                && rows.reset().exec() && forget.reset().exec();
        // This follows the length update, which may clear the route's id_master, one of the
        // conditions the mark tests.
        ok = ok && cache.reset().bind(1, route).exec();
        // The purges cover whole tables rather than one route, so they are skipped when nothing
        // was pruned. The seeded rows have created=0 and therefore stay, marked with source 3.
        if (ok && staleRows > 0)
            ok = purge.reset().exec() && purgeTubes.reset().exec() && purgeLinks.reset().exec()
                && purgeRows.reset().exec();
        return benchsql::run(h, ok ? "release s" : "rollback to s") && ok;
    }

    // It must stay declared before the statements: members are initialized in declaration order,
    // and each statement is prepared on it. The caller opens and closes the connection.
    sqlite3* h;
    Stmt update, length, clear, stale, ducts, cables, tubes, links, rows, forget, purge, purgeTubes, purgeLinks,
        purgeRows, cache;
};

// What both sides must leave alike (times and caches aside).
std::string endState(sqlite3* h)
{
    // dump() returns just the first column, so each query glues its columns into one, and the sort
    // by code makes the two strings comparable. Source is included to tell a pruned row from a
    // live one.
    return benchsql::dump(h, "select code||'|'||code_tratta||'|'||source||'|'||num_tratti||'|'||lun_tratto_cm||'|'||"
                             "ifnull(notes,'~') from tratte_inf where code like 'BS%' or code_tratta in "
                             "(select code_tratta from tratte_inf where code like 'BS%') order by code")
        + benchsql::dump(h, "select code||'|'||source from tubi_in_tratte where code like 'BL%' order by code")
        + benchsql::dump(h, "select code||'|'||source from tratte_tubi where code like 'BD%' order by code")
        + benchsql::dump(h, "select code||'|'||source from tratte_cavo where code like 'BK%' order by code")
        + benchsql::dump(h, "select code||'|'||ifnull(lunghezza_cm,'~')||'|'||source from tratte_ln order by code");
}

} // namespace

KV_BENCH_MAIN(bench_routesave)
{
    if (!kvbench::start("bench_routesave", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int nodes = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 100000, 300);
    QTemporaryDir dir;
    const QString base = dir.filePath("base.db");
    std::vector<std::string> routes;
    int routeCount = 0;
    {
        EdiModel model(QStringLiteral("KVCOLL"));
        QElapsedTimer t;
        t.start();
        if (!benchproject::build(model, base, benchproject::options(nodes, 0)))
            return 1;
        QSqlQuery q(*model.getDb());
        q.exec("select count(*) from tratte_ln");
        q.next();
        routeCount = q.value(0).toInt();
        // Joining code_tratta to a route's own code selects main rows and leaves out rows named
        // after a sub-route.
        q.exec(QStringLiteral("select i.code_tratta from tratte_inf i join tratte_ln l on l.code=i.code_tratta "
                              "where i.source<>3 and l.source<>3 order by i.pkid limit %1").arg(kSaves));
        while (q.next())
            routes.push_back(q.value(0).toString().toStdString());
        q.finish();
        if (!seedRoutes(benchsql::handleOf(*model.getDb()), routes))
            return 1;
        // The connection is closed before the file is copied, so that the copies do not miss
        // anything it still holds.
        model.getDb()->close();
        std::printf("generated project: %d nodes, %d routes, %d saved (%.1f s to build)\n", nodes, routeCount,
                    int(routes.size()), t.elapsed() / 1000.0);
    }

    // Both sides start from their own copy; the records to save are read before timing.
    const QString oursPath = dir.filePath("ours.db"), refPath = dir.filePath("ref.db");
    if (!QFile::copy(base, oursPath) || !QFile::copy(base, refPath))
        return 1;
    EdiModel model(QStringLiteral("KVCOLL"));
    model.getDb()->setDatabaseName(oursPath);
    if (!model.getDb()->open())
        return 1;
    QList<QVariantMap> records;
    for (std::size_t i = 0; i < routes.size(); ++i) {
        QVariantMap rec = model.getFormTratteInf(QString::fromStdString(routes[i]), false);
        // With 1,000 routes the 500 even ones prune two sub-routes each, 1,000 rows and as many
        // ducts. The odd ones keep their count and change just the note, so they skip the pruning
        // statements.
        if (i % 2 == 0)
            rec["num_tratti"] = 1;
        else
            rec["notes"] = QStringLiteral("saved %1").arg(i);
        records << rec;
    }
    sqlite3* ref = nullptr;
    if (sqlite3_open(refPath.toUtf8().constData(), &ref) != SQLITE_OK)
        return 1;

    QElapsedTimer t;
    int failed = 0;
    t.start();
    for (const QVariantMap& rec : records)
        failed += model.setFormTratteInf(rec) ? 0 : 1;
    const double ours = t.nsecsElapsed() / 1e6;
    if (!Reference::createTemp(ref))
        return 1;
    {
        // Preparing the statements happens before the timer restarts. The block ends their life
        // before sqlite3_close(), which refuses to close a connection that still has unfinalized
        // statements.
        Reference r(ref);
        t.restart();
        for (const QVariantMap& rec : records)
            failed += r.save(rec) ? 0 : 1;
    }
    const double reference = t.nsecsElapsed() / 1e6;
    const bool equal = endState(benchsql::handleOf(*model.getDb())) == endState(ref);
    std::printf("setFormTratteInf x%d: ours %.1f ms, reference %.1f ms, ratio %.2f (target <= 2)%s, end states %s\n",
                int(records.size()), ours, reference, ours / reference, failed ? " FAILED" : "",
                equal ? "equal" : "DIFFER");
    sqlite3_close(ref);
    kvbench::check(!failed, "%d save(s) failed", failed);
    kvbench::check(equal, "setFormTratteInf: end states differ");
    return kvbench::exitStatus();
}
