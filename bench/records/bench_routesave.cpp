// Route infrastructure saves on a generated format-0 project (100,000 nodes by default, or
// the count given as the first argument): 1,000 saves of main rows, half of them lowering
// the number of sub-routes from 3 to 1, which prunes two sub-routes with their ducts. Beside
// it the same statements (update, sums, length update, stale-row listing, soft deletions
// and purges, cache refresh) prepared once on the SQLite C API, one write scope per save.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "benchguard.h"
#include "benchhome.h"
#include "benchproject.h"
#include "benchsql.h"
#include "edimodel.h"
#include "sampleproject.h"
#include "sampleprojectdb.h"

using benchsql::Stmt;

namespace {

constexpr int kSaves = 1000;

// Every chosen route gets a main row with three sub-routes; sub-routes 2 and 3 hold a duct
// of their own with a cable in it.
bool seedRoutes(sqlite3* h, const std::vector<std::string>& routes)
{
    if (!benchsql::run(h, "begin"))
        return false;
    Stmt clear(h, "delete from tratte_inf where code_tratta>=?1||'_SUB_' and code_tratta<?1||'_SUB`'");
    Stmt main(h, "update tratte_inf set num_tratti=3, lun_tratto_cm=1000, source=0 where code_tratta=?");
    Stmt sub(h, "insert into tratte_inf(code,code_tratta,source,created,lun_tratto_cm) values(?,?,0,0,?)");
    Stmt duct(h, "insert into tratte_tubi(code,source,created) values(?,0,0)");
    Stmt link(h, "insert into tubi_in_tratte(code,code_tratta_inf,code_tubo,source,created) values(?,?,?,0,0)");
    Stmt cable(h, "insert into tratte_cavo(code,code_tubo,code_collcavo,source,created) values(?,?,'E1',0,0)");
    Stmt length(h, "update tratte_ln set lunghezza_cm=1600 where code=?");
    bool ok = true;
    for (std::size_t i = 0; ok && i < routes.size(); ++i) {
        const std::string& r = routes[i];
        ok = clear.reset().bind(1, r).exec() && main.reset().bind(1, r).exec() && length.reset().bind(1, r).exec();
        for (int k = 1; ok && k <= 3; ++k) {
            const std::string tag = std::to_string(i) + "_" + std::to_string(k);
            ok = sub.reset().bind(1, "BS" + tag).bind(2, r + "_SUB_" + std::to_string(k)).bind(3, 100 * k).exec();
            if (ok && k > 1)
                ok = duct.reset().bind(1, "BD" + tag).exec()
                    && link.reset().bind(1, "BL" + tag).bind(2, "BS" + tag).bind(3, "BD" + tag).exec()
                    && cable.reset().bind(1, "BK" + tag).bind(2, "BD" + tag).exec();
        }
    }
    return benchsql::run(h, ok ? "commit" : "rollback") && ok;
}

// The reference: the model's statements for one save, prepared once.
struct Reference
{
    explicit Reference(sqlite3* db)
        : h(db)
        , update(h, "update tratte_inf set notes=?,fk_proprietario=?,fk_diritto=?,fk_categoria_inf=?,fk_tipologia=?,"
                    "fk_segnalazione=?,fk_lato=?,fk_sedeposa=?,fk_superficieposa=?,profondita_cm=?,dist_centro_cm=?,"
                    "fk_stato=?,fk_materiale=?,data_messa_esercizio=?,fk_fondo=?,num_tratti=?,lun_tratto_cm=?,"
                    "ripristino_cm=?,sondata=?,utilizzabile=?,rl_num_cavi=?,rl_num_tubi=?,is_delivery=?,"
                    "id_master=null,source=CASE WHEN source IN (0,2) THEN 2 ELSE 1 END,dt_local=? "
                    "where pkid=? and source<>3")
        , main(h, "select num_tratti,lun_tratto_cm from tratte_inf where code_tratta=?")
        , sub(h, "select lun_tratto_cm from tratte_inf where code_tratta=?")
        , length(h, "update tratte_ln set lunghezza_cm=?1, id_master=null, "
                    "source=CASE WHEN source IN (0,2) THEN 2 ELSE 1 END, dt_local=?2 "
                    "where code=?3 and ifnull(lunghezza_cm,0)!=?1 and source!=3")
        , listing(h, "select code from tratte_inf where code_tratta=?1 and source!=3 union all "
                     "select code from tratte_inf where code_tratta>=?1||'_SUB_' and code_tratta<?1||'_SUB`' "
                     "and source!=3")
        , keyed(h, "select code from tratte_inf where code_tratta=?")
        , ducts(h, "select code_tubo from tubi_in_tratte where code_tratta_inf=? and source!=3")
        , elsewhere(h, "select count(*) from tubi_in_tratte where code_tubo=? and code_tratta_inf!=? and source!=3")
        , markCables(h, "update tratte_cavo set source=3, dt_local=datetime('now'), id_master=NULL where code_tubo=?")
        , markDuct(h, "update tratte_tubi set source=3, dt_local=datetime('now'), id_master=NULL where code=?")
        , markLinks(h, "update tubi_in_tratte set source=3, dt_local=datetime('now'), id_master=NULL "
                       "where source!=3 and code_tratta_inf=?")
        , routeOf(h, "select code_tratta from tratte_inf where code=? and source!=3")
        , markInf(h, "update tratte_inf set source=3, dt_local=datetime('now'), id_master=NULL "
                     "where source!=3 and code=?")
        , purgeCables(h, "delete from tratte_cavo where source=3 and created=1")
        , purgeDucts(h, "delete from tratte_tubi where source=3 and created=1")
        , purgeLinks(h, "delete from tubi_in_tratte where source=3 and created=1")
        , purgeInf(h, "delete from tratte_inf where source=3 and created=1")
        , c1(h, "select count(*) from tratte_inf_ab where code_tratta=? and id_master is null")
        , c2(h, "select count(*) from tratte_ln where code=? and id_master is null")
        , c3(h, "select count(*) from tratte_tubi_ab where code_tratta=? and id_master is null")
        , c4(h, "select count(*) from tratte_sheath where code_tratta=? and id_master is null")
        , cache(h, "update tratte_ln set cache_modi=?1 where code=?2 and cache_modi is not ?1")
    {
    }

    bool save(const QVariantMap& rec)
    {
        const std::string now =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
        const std::string route = rec.value("code_tratta").toString().toStdString();
        if (!benchsql::run(h, "savepoint s"))
            return false;
        update.reset();
        const QString notes = rec.value("notes").toString();
        notes.isEmpty() ? update.bindNull(1) : update.bind(1, notes.toStdString());
        int i = 2;
        for (const char* key : {"fk_proprietario", "fk_diritto", "fk_categoria_inf", "fk_tipologia", "fk_segnalazione",
                                "fk_lato", "fk_sedeposa", "fk_superficieposa", "profondita_cm", "dist_centro_cm",
                                "fk_stato", "fk_materiale"})
            update.bind(i++, rec.value(key).toLongLong());
        update.bindNull(i++); // no date
        for (const char* key : {"fk_fondo", "num_tratti", "lun_tratto_cm", "ripristino_cm", "sondata", "utilizzabile",
                                "rl_num_cavi", "rl_num_tubi", "is_delivery"})
            update.bind(i++, rec.value(key).toLongLong());
        update.bind(i, now);
        update.bind(i + 1, rec.value("pkid").toLongLong());
        bool ok = update.exec() && sqlite3_changes(h) == 1;

        // Sum of the main row and its sub-routes.
        int n = 0;
        qint64 sum = 0;
        if (ok && main.reset().bind(1, route).next()) {
            n = int(main.integer(0));
            sum = main.integer(1);
        }
        for (int k = 1; ok && k <= n; ++k) {
            if (sub.reset().bind(1, route + "_SUB_" + std::to_string(k)).next())
                sum += sub.integer(0);
        }
        ok = ok && length.reset().bind(1, sum).bind(2, now).bind(3, route).exec();

        // Stale rows: listed but not one of the route's keys.
        std::vector<std::string> listed;
        listing.reset().bind(1, route);
        while (ok && listing.next())
            listed.push_back(listing.text(0));
        std::set<std::string> valid;
        std::vector<std::string> keys{route, route + "_ADDU"};
        for (int k = 1; k <= n; ++k)
            keys.push_back(route + "_SUB_" + std::to_string(k));
        for (const std::string& key : keys) {
            keyed.reset().bind(1, key);
            while (keyed.next())
                valid.insert(keyed.text(0));
        }
        for (const std::string& code : listed) {
            if (!ok || valid.count(code))
                continue;
            std::vector<std::string> tubes;
            ducts.reset().bind(1, code);
            while (ducts.next())
                tubes.push_back(ducts.text(0));
            for (const std::string& tube : tubes) {
                ok = ok && elsewhere.reset().bind(1, tube).bind(2, code).next();
                if (ok && elsewhere.integer(0) == 0)
                    ok = markCables.reset().bind(1, tube).exec() && markDuct.reset().bind(1, tube).exec();
            }
            ok = ok && markLinks.reset().bind(1, code).exec();
            ok = ok && (routeOf.reset().bind(1, code).next() || true) && markInf.reset().bind(1, code).exec();
        }

        // Change-cache column of the route, then the purges of the scope's deletions.
        int changed = 0;
        for (Stmt* c : {&c1, &c2, &c3, &c4}) {
            if (!changed && c->reset().bind(1, route).next() && c->integer(0) > 0)
                changed = 2;
        }
        if (changed)
            ok = ok && cache.reset().bind(1, changed).bind(2, route).exec();
        if (!listed.empty() && listed.size() != valid.size())
            ok = ok && purgeCables.reset().exec() && purgeDucts.reset().exec() && purgeLinks.reset().exec()
                && purgeInf.reset().exec();
        return benchsql::run(h, ok ? "release s" : "rollback to s") && ok;
    }

    sqlite3* h;
    Stmt update, main, sub, length, listing, keyed, ducts, elsewhere, markCables, markDuct, markLinks, routeOf,
        markInf, purgeCables, purgeDucts, purgeLinks, purgeInf, c1, c2, c3, c4, cache;
};

// What both sides must leave alike (times and caches aside).
std::string endState(sqlite3* h)
{
    return benchsql::dump(h, "select code||'|'||code_tratta||'|'||source||'|'||num_tratti||'|'||lun_tratto_cm||'|'||"
                             "ifnull(notes,'~') from tratte_inf where code like 'BS%' or code_tratta in "
                             "(select code_tratta from tratte_inf where code like 'BS%') order by code")
        + benchsql::dump(h, "select code||'|'||source from tubi_in_tratte where code like 'BL%' order by code")
        + benchsql::dump(h, "select code||'|'||source from tratte_tubi where code like 'BD%' order by code")
        + benchsql::dump(h, "select code||'|'||source from tratte_cavo where code like 'BK%' order by code")
        + benchsql::dump(h, "select code||'|'||ifnull(lunghezza_cm,'~')||'|'||source from tratte_ln order by code");
}

} // namespace

int main(int argc, char** argv)
{
    if (!kvbench::buildFitForFigures("bench_routesave"))
        return 2;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int nodes = argc > 1 ? std::atoi(argv[1]) : 100000;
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
        q.exec(QStringLiteral("select i.code_tratta from tratte_inf i join tratte_ln l on l.code=i.code_tratta "
                              "where i.source<>3 and l.source<>3 order by i.pkid limit %1").arg(kSaves));
        while (q.next())
            routes.push_back(q.value(0).toString().toStdString());
        q.finish();
        if (!seedRoutes(benchsql::handleOf(*model.getDb()), routes))
            return 1;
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
    {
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
    return failed || !equal ? 1 : 0;
}
