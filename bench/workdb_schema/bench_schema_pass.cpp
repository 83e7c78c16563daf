// The schema pass on an up-to-date database (every normal start): it must write nothing;
// its time beside the time to open the database.
#include "benchmain.h"
#include "benchdb.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"

KV_BENCH_MAIN(bench_schema_pass)
{
    if (!kvbench::start("bench_schema_pass", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    BenchDb b;
    QSqlDatabase& db = b.db();
    const auto totalChanges = [&db] {
        QSqlQuery q(db);
        return q.exec(QStringLiteral("select total_changes()")) && q.next() ? q.value(0).toInt() : -1;
    };

    const int rounds = kvbench::scaled(5, 1);
    const double open = bestOf(rounds, [&] {
        db.close();
        db.open();
        QSqlQuery(db).exec(QStringLiteral("select count(*) from sqlite_master")); // reads the schema
    });
    const int before = totalChanges();
    bool ok = true;
    const double pass = bestOf(rounds, [&] { ok = b.model.createDbStructure() && ok; });
    const int written = totalChanges() - before;

    std::printf("schema pass ok: %s, rows and tables written: %d\n", ok ? "yes" : "no", written);
    std::printf("open database         %10.2f ms\n", open);
    std::printf("schema pass           %10.2f ms  (%.1fx the open)\n", pass, pass / open);
    kvbench::check(ok, "the schema pass failed");
    kvbench::check(written == 0, "the schema pass over a current database wrote %d row(s)", written);
    return kvbench::exitStatus();
}
