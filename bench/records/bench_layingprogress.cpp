// Laying progress on a generated format-1 project (76,000 nodes by default, about 100,000
// routes, or the number of nodes given): setAvanzamentoCavo(sheath, 6) for every sheath. Beside it,
// on a copy through the SQLite C API, one select of the sheath's fully laid routes and one
// UPDATE of their rows, one commit per sheath. The two take the sheaths in turn. The end states
// (fk_avanza of every row) must be equal. The cache refresh that our call runs for the sheath's
// routes is then timed on its own, for its share.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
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

constexpr int kProgress = 6;

// The reference: the sheath's fully laid routes (no live link to a live unlaid sheath) in one
// select, then one UPDATE of their rows, in one savepoint.
struct LayingReference
{
    static constexpr const char* kLaid =
        "select distinct l.code_tratta from tratte_sheath l where l.code_sheath=?1 and l.source<>3 "
        "and not exists (select 1 from tratte_sheath o join sheath s on s.code=o.code_sheath "
        "where o.code_tratta=l.code_tratta and o.source<>3 and s.source<>3 and s.posato=0)";

    explicit LayingReference(sqlite3* db)
        : h(db)
        , laid(h, kLaid)
        , update(h, (std::string("update tratte_inf_ab set fk_avanza=?2, id_master=null, dt_local=datetime('now'), "
                                 "source=case source when 0 then 2 when 2 then 2 else 1 end "
                                 "where source<>3 and code_tratta in (")
                     + kLaid + ")")
                        .c_str())
    {
    }

    int run(const std::string& sheath)
    {
        if (!benchsql::run(h, "savepoint p"))
            return 0;
        int routes = 0;
        laid.reset().bind(1, sheath);
        while (laid.next())
            ++routes;
        const bool ok = routes == 0 || update.reset().bind(1, sheath).bind(2, kProgress).exec();
        return benchsql::run(h, ok ? "release p" : "rollback to p") && ok ? routes : 0;
    }

    sqlite3* h;
    Stmt laid, update;
};

std::string progress(sqlite3* h)
{
    return benchsql::dump(h, "select code||'|'||fk_avanza||'|'||source from tratte_inf_ab order by code");
}

} // namespace

KV_BENCH_MAIN(bench_layingprogress)
{
    if (!kvbench::start("bench_layingprogress", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int nodes = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 76000, 300);
    QTemporaryDir dir;
    const QString base = dir.filePath("base.db");
    std::vector<std::string> sheaths;
    {
        EdiModel model(QStringLiteral("KVCOLL"));
        QElapsedTimer t;
        t.start();
        if (!benchproject::build(model, base, benchproject::options(nodes, 1)))
            return 1;
        QSqlQuery q(*model.getDb());
        q.exec("select (select count(*) from tratte_ln),(select count(*) from tratte_sheath),"
               "(select count(*) from sheath where posato=0)");
        q.next();
        std::printf("generated project: %d nodes, %d routes, %d links, %d unlaid sheaths (%.1f s to build)\n", nodes,
                    q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(), t.elapsed() / 1000.0);
        q.exec("select code from sheath where source<>3 order by code");
        while (q.next())
            sheaths.push_back(q.value(0).toString().toStdString());
        q.finish();
        model.getDb()->close();
    }
    const QString oursPath = dir.filePath("ours.db"), refPath = dir.filePath("ref.db");
    if (!QFile::copy(base, oursPath) || !QFile::copy(base, refPath))
        return 1;
    EdiModel model(QStringLiteral("KVCOLL"));
    model.getDb()->setDatabaseName(oursPath);
    sqlite3* refHandle = nullptr;
    if (!model.getDb()->open() || sqlite3_open(refPath.toUtf8().constData(), &refHandle) != SQLITE_OK)
        return 1;

    // Ours and the reference take the sheaths in turn, each on its own copy, the one that goes
    // first alternating: a slow spell of the machine then falls on both alike.
    long oursSet = 0, refSet = 0;
    double ours = 0, reference = 0;
    QElapsedTimer t;
    {
        LayingReference ref(refHandle);
        for (size_t i = 0; i < sheaths.size(); ++i) {
            const auto runOurs = [&] {
                t.start();
                oursSet += model.setAvanzamentoCavo(QString::fromStdString(sheaths[i]), kProgress);
                ours += t.nsecsElapsed() / 1e6;
            };
            const auto runReference = [&] {
                t.start();
                refSet += ref.run(sheaths[i]);
                reference += t.nsecsElapsed() / 1e6;
            };
            if (i % 2) {
                runOurs();
                runReference();
            } else {
                runReference();
                runOurs();
            }
        }
    }

    // The refresh our call runs at its end: the sheath's routes queued, then every queue run.
    double refresh = 0;
    {
        QSqlQuery q(*model.getDb());
        q.prepare("select code_tratta from tratte_sheath where code_sheath=? and source<>3");
        DbLocker locker(&model);
        t.restart();
        for (const std::string& sheath : sheaths) {
            q.bindValue(0, QString::fromStdString(sheath));
            q.exec();
            while (q.next())
                model.cacheHolder().appendNodo(CacheHolder::QueueTrattaModi, q.value(0).toString(), false);
            model.cacheHolder().updateAll();
        }
        refresh = t.nsecsElapsed() / 1e6;
    }

    const bool equal = oursSet == refSet && progress(benchsql::handleOf(*model.getDb())) == progress(refHandle);
    std::printf("setAvanzamentoCavo x%zu: ours %.1f ms, reference %.1f ms, ratio %.2f (target <= 2), "
                "routes set %ld / %ld, end states %s\n",
                sheaths.size(), ours, reference, ours / reference, oursSet, refSet, equal ? "equal" : "DIFFER");
    std::printf("cache refresh of the same routes: %.1f ms, %.0f%% of ours\n", refresh, 100.0 * refresh / ours);
    sqlite3_close(refHandle);
    kvbench::check(equal, "setAvanzamentoCavo: routes set %ld / %ld, or end states differ", oursSet, refSet);
    return kvbench::exitStatus();
}
