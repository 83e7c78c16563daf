// updateAll after 10,000 queued node edits on a 100,000-node project, in one transaction,
// beside the same indexed reads and updates written directly against SQLite. Both sides end
// with the same cached counts and change marks, read before each rolls back.
#include "benchmain.h"
#include "benchdb.h"

#include <QStringList>

#include <vector>
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"

namespace {

// The reads and updates of the refresh, run through the C interface.
const char* const kNodeReads[] = {
    "select count(*) from nodi_inf_ab where code_node=?1 and id_master is null",
    "select count(*) from nodi_pt where code=?1 and id_master is null",
    "select count(*) from nodi_items where code_node=?1 and id_master is null",
    "select count(*) from nodi_sheath where code_node=?1 and id_master is null",
    "select count(*) from nodi_rete_ab where code_node=?1 and id_master is null",
};

// Runs a one-value query for a node code. No row gives 0, and so does a NULL result, such as
// max(scheda)+1 over no rows. The statement is reset on entry, not on exit, so it stays open after
// the last call until it is finalized.
int readInt(sqlite3_stmt* st, const QByteArray& code)
{
    sqlite3_reset(st);
    sqlite3_bind_text(st, 1, code.constData(), code.size(), SQLITE_STATIC);
    return sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
}

// Writes one cached value for one node; the statement must take the value as parameter 1 and the
// code as parameter 2. SQLite keeps only a pointer to the code, so the array must stay unchanged
// while the statement uses it.
void update(sqlite3_stmt* st, int value, const QByteArray& code)
{
    sqlite3_reset(st);
    sqlite3_bind_int(st, 1, value);
    sqlite3_bind_text(st, 2, code.constData(), code.size(), SQLITE_STATIC);
    sqlite3_step(st);
}

// The cached counts and change marks of every node, in code order.
QStringList cacheState(QSqlDatabase& db)
{
    QStringList rows;
    QSqlQuery q(db);
    // The fixed order makes the two lists comparable line by line. A cache never written is NULL
    // and reads as an empty text, so it differs from a cached 0.
    q.exec(QStringLiteral("select code, cache_num_giunti, cache_num_anag, cache_modi from nodi_pt order by code"));
    while (q.next())
        rows << QStringLiteral("%1 %2 %3 %4").arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                                  q.value(3).toString());
    return rows;
}

} // namespace

KV_BENCH_MAIN(bench_cache_refresh)
{
    if (!kvbench::start("bench_cache_refresh", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int nodes = kvbench::scaled(100000, 300);
    const int edits = kvbench::scaled(10000, 30);
    const int rounds = kvbench::scaled(3, 1);
    BenchDb b;
    // All the rows go in under one transaction: at full size these are 400,000 inserts, four for
    // each node, and each would otherwise be a commit of its own.
    b.db().transaction();
    QSqlQuery q(b.db());
    q.prepare(QStringLiteral("insert into nodi_pt (code, id_master) values (?, ?)"));
    QSqlQuery bay(b.db());
    bay.prepare(QStringLiteral("insert into nodi_rete_ab (code, code_node, scheda, id_master) values (?, ?, ?, 1)"));
    QSqlQuery link(b.db());
    link.prepare(QStringLiteral("insert into anagrafica_nodi (code, code_ntt, id_master) values (?, ?, 1)"));
    for (int n = 0; n < nodes; ++n) {
        const QString code = QStringLiteral("A7_N%1").arg(n);
        q.bindValue(0, code);
        // A NULL id_master is what the change mark reads look for. The bays get id 1, so in this
        // data only the node's own row can set the mark.
        q.bindValue(1, n % 10 == 0 ? QVariant(QVariant::Int) : QVariant(n)); // every tenth node unsent
        q.exec();
        // The bays are numbered 0 and 1, so max(scheda)+1 over both of them gives 2.
        for (int s = 0; s < 2; ++s) {
            bay.bindValue(0, QStringLiteral("A7_R%1_%2").arg(n).arg(s));
            bay.bindValue(1, code);
            bay.bindValue(2, s);
            bay.exec();
        }
        link.bindValue(0, QStringLiteral("A7_A%1").arg(n));
        link.bindValue(1, code);
        link.exec();
    }
    b.db().commit();

    std::vector<QString> codes;
    std::vector<QByteArray> utf8;
    for (int i = 0; i < edits; ++i) {
        // Spreads the edits over the project without repeating a node. With a step of 10 the
        // numbers run 0, 13, 26, 30, 43, 56 and so on, up to 99990. Those with i divisible by 3
        // fall on unsent nodes, so a third of the edits must end with a change mark and the rest
        // without.
        codes.push_back(QStringLiteral("A7_N%1").arg(i * (nodes / edits) + 3 * (i % 3)));
        utf8.push_back(codes.back().toUtf8());
    }

    CacheHolder& cache = b.model.cacheHolder();
    QStringList oursState, directState;
    double ours = 1e300;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        // Each edit goes into three queues, one per cached value, and filling them is part of the
        // measured time.
        for (const QString& code : codes) {
            cache.appendNodo(CacheHolder::QueueGiunti, code, false);
            cache.appendNodo(CacheHolder::QueueNodoModi, code, false);
            cache.appendNodo(CacheHolder::QueueAnagNodi, code, false);
        }
        b.db().transaction();
        cache.updateAll();
        // The fastest round counts, as the one least disturbed by the machine. The clock is read
        // before the state is collected and before the rollback, so neither is measured.
        ours = std::min(ours, t.nsecsElapsed() / 1e6);
        oursState = cacheState(b.db());
        // Puts the caches back, so that the next round, and then the direct side, start from the
        // same data.
        b.db().rollback();
    }

    double direct = 1e300;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        // The direct side pays for preparing and finalizing its ten statements in each round, as
        // both lie inside the measured time.
        t.start();
        sqlite3* h = b.handle();
        sqlite3_stmt* reads[5];
        for (int i = 0; i < 5; ++i)
            sqlite3_prepare_v2(h, kNodeReads[i], -1, &reads[i], nullptr);
        sqlite3_stmt *giunti, *anag, *setGiunti, *setAnag, *setModi;
        sqlite3_prepare_v2(h, "select max(scheda)+1 from nodi_rete_ab where code_node=?1 and source!=3", -1, &giunti,
                           nullptr);
        sqlite3_prepare_v2(h, "select count(*) from anagrafica_nodi where code_ntt=?1 and source!=3", -1, &anag, nullptr);
        sqlite3_prepare_v2(h, "update nodi_pt set cache_num_giunti=?1 where code=?2", -1, &setGiunti, nullptr);
        sqlite3_prepare_v2(h, "update nodi_pt set cache_num_anag=?1 where code=?2", -1, &setAnag, nullptr);
        sqlite3_prepare_v2(h, "update nodi_pt set cache_modi=?1 where code=?2", -1, &setModi, nullptr);
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
        for (const QByteArray& code : utf8)
            update(setGiunti, readInt(giunti, code), code);
        // Stops at the first read that finds an unsent row. For A7_N30 the first read gives 0 and
        // the second 1, so the mark becomes 2 and three reads are spared; for A7_N13 all five give
        // 0 and the mark is left as it was.
        for (const QByteArray& code : utf8) {
            for (sqlite3_stmt* r : reads) {
                if (readInt(r, code) > 0) {
                    update(setModi, 2, code);
                    break;
                }
            }
        }
        for (const QByteArray& code : utf8)
            update(setAnag, readInt(anag, code), code);
        // Ends the reads that readInt() left open, before the transaction is rolled back.
        for (sqlite3_stmt* st : {reads[0], reads[1], reads[2], reads[3], reads[4], giunti, anag, setGiunti, setAnag, setModi})
            sqlite3_finalize(st);
        direct = std::min(direct, t.nsecsElapsed() / 1e6);
        // Reads changes not yet committed, which works only because b.db() and the handle are the
        // same connection.
        directState = cacheState(b.db());
        sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    std::printf("%d nodes, %d queued node edits (bays, change mark, registry links)\n", nodes, edits);
    std::printf("appendNodo + updateAll  %10.2f ms\n", ours);
    std::printf("direct sqlite3          %10.2f ms  (ours is %.2fx of it; target <= 1.5x)\n", direct, ours / direct);
    // Checked apart from the comparison below, since two empty lists would be equal as well.
    kvbench::check(oursState.size() == nodes, "%lld nodes read after the refresh, %d made", qlonglong(oursState.size()),
                   nodes);
    kvbench::check(oursState == directState, "the refreshed caches differ from the direct updates'");
    return kvbench::exitStatus();
}
