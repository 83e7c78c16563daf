// Rebuilding all twelve trees of the in-memory spatial index from a 100,000-node /
// 100,000-route project, beside a reference that runs a bare select of the same box
// columns through the SQLite C API and inserts straight into the same R-tree type.
#include <QGuiApplication>

#include <sqlite3.h>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "benchproject.h"
#include "vykrtree.h"

// Fills spatial trees from one project database in two ways and compares time and content. The
// model rebuilds its own index first; then nine plain selects on a read-only connection feed local
// trees. A select's position is its tree number, so nodes must stay at 0 and routes at 1 to match
// the numbers asked of the model's index. Times are only printed, while the entry counts of those
// two trees are checked.
KV_BENCH_MAIN(bench_indexbuild)
{
    if (!kvbench::start("bench_indexbuild", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QGuiApplication app(argc, argv);
    const int nodes = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 100000, 300);
    const int runs = kvbench::scaled(3, 1);
    auto model = benchProject(0, nodes);
    if (!model)
        return 1;
    const QByteArray path = model->getDbPath().toUtf8();

    const double ours = bestMs(runs, [&] { model->refreshSpatialIndex(); });
    std::printf("indexed: nodes %d, routes %d\n", model->spatialIndex().count(0), model->spatialIndex().count(1));

    sqlite3* db = nullptr;
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const char* const selects[] = {
        "select xmin,ymin,xmax,ymax,pkid,source from nodi_pt", "select xmin,ymin,xmax,ymax,pkid,source from tratte_ln",
        "select xmin,ymin,xmax,ymax,pkid,0 from civici",       "select xmin,ymin,xmax,ymax,pkid,0 from planimetria",
        "select xmin,ymin,xmax,ymax,pkid,0 from strade",       "select xmin,ymin,xmax,ymax,pkid,0 from cno",
        "select xmin,ymin,xmax,ymax,pkid,0 from ripristini",   "select xmin,ymin,xmax,ymax,pkid,0 from grafo",
        "select xmin,ymin,xmax,ymax,pkid,0 from aree_marvesta",
    };
    // Declared outside the timed lambda so the last run's contents survive for the count check
    // below.
    std::vector<vyk::RTree<int, double, 2>> trees(12);
    long rows = 0;
    const double reference = bestMs(runs, [&] {
        // Each run starts again from zero, so the printed figure is the rows of one run, not the
        // sum of all.
        rows = 0;
        for (std::size_t t = 0; t < std::size(selects); ++t) {
            // Without emptying, a second run would insert every entry again and double the counts.
            trees[t].RemoveAll();
            sqlite3_stmt* st = nullptr;
            // A select that cannot be prepared leaves its tree empty and the rest still run.
            if (sqlite3_prepare_v2(db, selects[t], -1, &st, nullptr) != SQLITE_OK)
                continue;
            while (sqlite3_step(st) == SQLITE_ROW) {
                // Rows with source 3 stay out of the tree; the selects giving a constant 0 here
                // never lose a row.
                if (sqlite3_column_int(st, 5) == 3)
                    continue;
                const double lo[2] = {double(sqlite3_column_int(st, 0)), double(sqlite3_column_int(st, 1))};
                const double hi[2] = {double(sqlite3_column_int(st, 2)), double(sqlite3_column_int(st, 3))};
                trees[t].Insert(lo, hi, sqlite3_column_int(st, 4));
                ++rows;
            }
            // An unfinalized statement would keep sqlite3_close from closing the connection.
            sqlite3_finalize(st);
        }
    });
    sqlite3_close(db);
    std::printf("refreshSpatialIndex: ours %.1f ms, reference %.1f ms (%ld rows), ratio %.2f (target within 2x)\n", ours,
                reference, rows, ours / reference);
    // The nodes' and the routes' trees: the same entries on both sides.
    for (int t : {0, 1})
        kvbench::check(model->spatialIndex().count(t) == trees[std::size_t(t)].Count(), "%s: ours %d entries, reference %d",
                       t == 0 ? "nodes" : "routes", model->spatialIndex().count(t), trees[std::size_t(t)].Count());
    return kvbench::exitStatus();
}
