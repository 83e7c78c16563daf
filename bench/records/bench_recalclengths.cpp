// Route lengths of a whole generated format-0 project (100,000 nodes by default, or the
// count given as the first argument; one route in fifty comes with sub-routes): a tenth of
// the routes get two sub-routes more, another tenth a stale length, then every live route is
// recomputed. Beside it one UPDATE on the SQLite C API computing every route's length from
// its rows. Then the GIS length of one route as a form asks for it, route after route, beside a
// prepared select by code with the WKB read from its bytes and measured with PROJ directly;
// and, as a bulk figure only (no product path asks for more than one route at a time), the
// model's call for every route at once beside one raw select of them all.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "benchmain.h"
#include "benchcheck.h"
#include "recordsmodel.h"
#include "benchguard.h"
#include "benchhome.h"
#include "benchsql.h"
#include "geombench.h"

using benchsql::Stmt;

namespace {

// Sub-routes on every tenth route, stale lengths on every tenth from the fifth; the other
// routes start with the length their rows sum to, so only the changed ones are written.
bool seedLengths(sqlite3* h)
{
    if (!benchsql::run(h, "begin"))
        return false;
    std::vector<std::string> routes;
    {
        Stmt list(h, "select l.code from tratte_ln l join tratte_inf i on i.code_tratta=l.code "
                     "where l.source!=3 and i.source!=3 order by l.pkid");
        while (list.next())
            routes.push_back(list.text(0));
    }
    Stmt main(h, "update tratte_inf set num_tratti=2 where code_tratta=?");
    Stmt sub(h, "insert into tratte_inf(code,code_tratta,source,created,lun_tratto_cm) values(?,?,0,0,?)");
    bool ok = true;
    for (std::size_t i = 0; ok && i < routes.size(); i += 10) {
        ok = main.reset().bind(1, routes[i]).exec();
        for (int k = 1; ok && k <= 2; ++k)
            ok = sub.reset()
                     .bind(1, "BS" + std::to_string(i) + "_" + std::to_string(k))
                     .bind(2, routes[i] + "_SUB_" + std::to_string(k))
                     .bind(3, qint64(250 * k))
                     .exec();
    }
    ok = ok
        && benchsql::run(h, "update tratte_ln set lunghezza_cm=ifnull((select lun_tratto_cm from tratte_inf "
                            "where code_tratta=tratte_ln.code),0)+ifnull((select sum(lun_tratto_cm) from tratte_inf "
                            "where code_tratta>=tratte_ln.code||'_SUB_' and code_tratta<tratte_ln.code||'_SUB`'),0)");
    Stmt stale(h, "update tratte_ln set lunghezza_cm=1 where code=?");
    for (std::size_t i = 5; ok && i < routes.size(); i += 10)
        ok = stale.reset().bind(1, routes[i]).exec();
    std::printf("%d routes with infrastructure, %d with sub-routes, %d stale\n", int(routes.size()),
                int((routes.size() + 9) / 10), int((routes.size() + 4) / 10));
    return benchsql::run(h, ok ? "commit" : "rollback") && ok;
}

// The reference recount: one UPDATE of every live route whose stored length differs from
// what its rows give.
bool referenceRecount(sqlite3* h)
{
    const std::string now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    const std::string total = benchsql::routeTotalSql("tratte_ln.code");
    Stmt recount(h, ("update tratte_ln set lunghezza_cm=" + total + ", id_master=null, dt_local=?1, "
                     "source=case source when 0 then 2 when 2 then 2 else 1 end "
                     "where source<>3 and ifnull(lunghezza_cm,0)<>" + total)
                        .c_str());
    return recount.bind(1, now).exec();
}

std::string lengthsEndState(sqlite3* h)
{
    return benchsql::dump(h, "select code||'|'||ifnull(lunghezza_cm,'~')||'|'||source from tratte_ln order by code");
}

} // namespace

KV_BENCH_MAIN(bench_recalclengths)
{
    if (!kvbench::start("bench_recalclengths", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int nodes = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 100000, 300);
    QTemporaryDir dir;
    const QString base = dir.filePath("base.db");
    {
        EdiModel model(QStringLiteral("KVCOLL"));
        if (!geombench::buildProject(model, base, nodes) || !seedLengths(benchsql::handleOf(*model.getDb())))
            return 1;
        model.getDb()->close();
    }
    EdiModel model(QStringLiteral("KVCOLL"));
    sqlite3* ref = nullptr;
    if (!geombench::openCopies(base, dir, model, ref))
        return 1;

    QElapsedTimer t;
    t.start();
    bool ok;
    {
        DbLocker locker(&model);
        ok = model.records().recalcAllRouteLengths();
    }
    const double ours = t.nsecsElapsed() / 1e6;
    t.restart();
    ok = referenceRecount(ref) && ok;
    const double reference = t.nsecsElapsed() / 1e6;
    const bool equal = lengthsEndState(benchsql::handleOf(*model.getDb())) == lengthsEndState(ref);
    std::printf("recalcAllRouteLengths: ours %.1f ms, reference %.1f ms, ratio %.2f (target <= 2)%s, end states %s\n",
                ours, reference, ours / reference, ok ? "" : " FAILED", equal ? "equal" : "DIFFER");

    QStringList codes;
    {
        QSqlQuery q(*model.getDb());
        q.exec(QStringLiteral("select code from tratte_ln order by pkid"));
        while (q.next())
            codes << q.value(0).toString();
    }

    // The GIS length of one route, as the forms ask for it: one call a route, for up to 2,000
    // routes spread over the project.
    QStringList sample;
    const int step = std::max(1, int(codes.size()) / 2000);
    for (int i = 0; i < codes.size(); i += step)
        sample << codes.at(i);
    qint64 oursOneSum = 0, refOneSum = 0;
    // Each side's transformation is made before timing, as a form's first call leaves it: ours
    // keeps it for its thread, the reference's is made with its measure below.
    if (!sample.isEmpty())
        model.records().getTratteLnGisLun(sample.first(), true);
    t.restart();
    for (const QString& code : qAsConst(sample))
        oursOneSum += model.records().getTratteLnGisLun(code, true);
    const double oursOne = t.nsecsElapsed() / 1e6;
    double refOne = 0;
    {
        geombench::Measure measure; // made before timing, as ours is
        Stmt one(ref, "select geom from tratte_ln where code=?");
        std::vector<rawwkb::Part> lines;
        t.restart();
        for (const QString& code : qAsConst(sample)) {
            if (!measure.ok() || !one.reset().bind(1, code.toStdString()).next())
                continue;
            const std::string wkb = one.blob(0);
            lines.clear();
            if (rawwkb::lines(wkb.data(), wkb.size(), lines))
                refOneSum += measure.lengthCm(lines);
        }
        refOne = t.nsecsElapsed() / 1e6;
    }
    std::printf("getTratteLnGisLun, one route a call, x%d: ours %.1f ms, reference %.1f ms, ratio %.2f "
                "(target <= 3), sums %s\n",
                int(sample.size()), oursOne, refOne, oursOne / refOne, oursOneSum == refOneSum ? "equal" : "DIFFER");

    // Bulk: every route in one call (no product path does this).
    qint64 oursSum = 0, refSum = 0;
    t.restart();
    QVector<int> lengths;
    ok = model.records().getTratteLnGisLuns(codes, lengths, true) && ok;
    for (const int cm : qAsConst(lengths))
        oursSum += cm;
    const double oursGis = t.nsecsElapsed() / 1e6;
    t.restart();
    {
        geombench::Measure measure;
        Stmt all(ref, "select geom from tratte_ln order by pkid");
        std::vector<rawwkb::Part> lines;
        while (measure.ok() && all.next()) {
            const std::string wkb = all.blob(0);
            lines.clear();
            if (rawwkb::lines(wkb.data(), wkb.size(), lines))
                refSum += measure.lengthCm(lines);
        }
    }
    const double refGis = t.nsecsElapsed() / 1e6;
    std::printf("bulk, every route in one call (no product path does this): getTratteLnGisLuns x%d: ours %.1f ms, "
                "reference %.1f ms, ratio %.2f, sums %s\n",
                int(codes.size()),
                oursGis, refGis, oursGis / refGis, oursSum == refSum ? "equal" : "DIFFER");
    sqlite3_close(ref);
    kvbench::check(ok, "recalcAllRouteLengths: a side failed");
    kvbench::check(equal, "recalcAllRouteLengths: end states differ");
    kvbench::check(oursOneSum == refOneSum && oursOneSum > 0, "getTratteLnGisLun: sums %lld and %lld", oursOneSum,
                   refOneSum);
    kvbench::check(oursSum == refSum, "getTratteLnGisLuns: sums %lld and %lld", oursSum, refSum);
    return kvbench::exitStatus();
}
