// The code rule on a table whose codes 1..100,000 are taken: the range-scan suggestion
// beside the one-count-per-candidate loop and beside one plain range scan over the codes.
// The suggestion and the range scan each run once untimed, then in rounds that alternate
// which goes first; the best rounds are compared.
#include "benchmain.h"
#include "benchdb.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "benchrounds.h"

// Fills nodi_pt with one unbroken series of codes, then finds the next free one with
// suggestNewCode and with a loop that counts each candidate. A raw sqlite3 scan over the same
// codes gives the reference time. The lambdas leave their results in suggested and rows, which the
// checks at the end compare with counted and used; the times are only printed.
KV_BENCH_MAIN(bench_code_suggestion)
{
    if (!kvbench::start("bench_code_suggestion", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int used = kvbench::scaled(100000, 300);
    BenchDb b;
    // The seed has to match the prefix of the codes inserted below, as the suggestion is compared
    // with a loop over that same series.
    b.model.setSeed(QStringLiteral("A7"));
    // One transaction for all the inserts, otherwise each would be a commit of its own.
    b.db().transaction();
    QSqlQuery insert(b.db());
    insert.prepare(QStringLiteral("insert into nodi_pt (code) values (?)"));
    for (int n = 1; n <= used; ++n) {
        insert.bindValue(0, QStringLiteral("A7_N%1").arg(n));
        insert.exec();
    }
    b.db().commit();

    QString suggested;
    const auto suggestion = [&] {
        return bestOf(1, [&] { suggested = b.model.DBase::suggestNewCode(QStringLiteral("nodi_pt"), QStringLiteral("N")); });
    };

    QString counted;
    // Runs once because it is slow: with 100,000 codes taken it makes 100,001 counts, the last
    // finding A7_N100001 free.
    const double perCandidate = bestOf(1, [&] {
        QSqlQuery q(b.db());
        q.prepare(QStringLiteral("SELECT count(*) FROM nodi_pt where code=:1"));
        for (int n = 1;; ++n) {
            q.bindValue(0, QStringLiteral("A7_N%1").arg(n));
            // A failed query must end the loop, which has no upper bound; counted then stays
            // empty.
            if (!q.exec() || !q.next())
                break;
            if (q.value(0).toInt() == 0) {
                counted = QStringLiteral("A7_N%1").arg(n);
                break;
            }
        }
    });

    int rows = 0;
    const auto scan = [&] {
        return bestOf(1, [&] {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(b.handle(), "select code from nodi_pt where code>=? and code<?", -1, &st, nullptr);
            sqlite3_bind_text(st, 1, "A7_N0", -1, SQLITE_STATIC);
            // ':' follows '9' in ASCII, so the half-open range takes in A7_N1 and A7_N99999 alike.
            sqlite3_bind_text(st, 2, "A7_N:", -1, SQLITE_STATIC);
            // Reset per run, or repeated scans would add up and rows could not equal used.
            rows = 0;
            while (sqlite3_step(st) == SQLITE_ROW) {
                // The text is fetched though unused, so that the scan's time includes reading each
                // code.
                sqlite3_column_text(st, 0);
                ++rows;
            }
            sqlite3_finalize(st);
        });
    };
    const kvbench::RoundTimes times = kvbench::alternateRounds(7, suggestion, scan);
    const double ours = times.oursBest();
    const double rangeScan = times.referenceBest();

    std::printf("codes in use: %d (range scan read %d rows)\n", used, rows);
    std::printf("suggestion %s, per-candidate loop %s: %s\n", qPrintable(suggested), qPrintable(counted),
                suggested == counted ? "identical" : "DIFFERENT");
    std::printf("suggestNewCode        %10.2f ms\n", ours);
    std::printf("one count per number  %10.2f ms  (%.1fx ours)\n", perCandidate, perCandidate / ours);
    std::printf("range scan (sqlite3)  %10.2f ms  (ours is %.2fx of it; target <= 3x)\n", rangeScan, ours / rangeScan);
    std::printf("best of 7 alternating rounds; medians: suggestNewCode %.2f ms, range scan %.2f ms\n",
                times.oursMedian(), times.referenceMedian());
    kvbench::check(suggested == counted, "suggestion %s, per-candidate loop %s", qPrintable(suggested),
                   qPrintable(counted));
    kvbench::check(rows == used, "the range scan read %d codes of %d", rows, used);
    return kvbench::exitStatus();
}
