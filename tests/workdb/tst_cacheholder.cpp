/*
 * Checks how CacheHolder collects codes of nodes, routes and groups in queues and recomputes the
 * cache_ columns of their rows from the related tables. A test fills a fresh SchemaFixture
 * database by SQL, queues codes with appendNodo and reads the columns back by SQL. The last
 * argument of appendNodo decides whether the refresh runs at once; otherwise the codes wait for a
 * later call or for updateAll. The refresh first tries one statement for a whole queue and falls
 * back to one code at a time, and both ways are tested. The last two tests leave the queues aside
 * and check the map filter sets, also while another thread reads them.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <QSqlQuery>
#include <QThread>

#include <atomic>

#include <sqlite3.h>

#include "logcapture.h"
#include "schemafixture.h"
#include "sqlitehandle.h"

namespace {

// Refuses reads of json_each, so that a refresh cannot run its one statement for the whole
// queue and goes code by code.
int denyJsonEach(void*, int action, const char* table, const char*, const char*, const char*)
{
    // SQLite asks the authorizer while it prepares a statement, and for SQLITE_READ the first text
    // argument is the table name. SQLITE_DENY makes the preparation fail, so the statement does
    // not start at all.
    return action == SQLITE_READ && qstrcmp(table, "json_each") == 0 ? SQLITE_DENY : SQLITE_OK;
}

} // namespace

class TestCacheHolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Codes queued several times and in several queues are worked off by a single refresh. The
    // rows are chosen so that each summary has something to leave out: B5 and A3 have source 3,
    // which takes them out of the counts.
    void queuedNodeIsRefreshedOnceAndQueuesEmpty()
    {
        SchemaFixture f;
        CacheHolder& cache = f.model.cacheHolder();
        QVERIFY(f.exec({
            "insert into nodi_pt (code, id_master) values ('N1', 1), ('N2', 2), ('N3', 3)",
            "insert into nodi_rete_ab (code, code_node, scheda, id_master) values "
            "('B0','N1',0,1),('B1','N1',1,1),('B2','N1',2,1),('B5','N1',5,1)",
            "update nodi_rete_ab set source=3 where code='B5'",
            "insert into nodi_items (code, code_node) values ('I1', 'N2')",
            "insert into anagrafica_nodi (code, code_ntt, id_master, source) values "
            "('A1','N3',1,0),('A2','N3',1,1),('A3','N3',1,3)",
        }));
        // Declared after the fixture, so it is destroyed before the model it was given.
        DbLocker locker(&f.model);
        // Queued twice on purpose: the queue is a set, so one entry remains.
        cache.appendNodo(CacheHolder::QueueNodoModi, "N2", false);
        cache.appendNodo(CacheHolder::QueueNodoModi, "N2", false);
        QCOMPARE(cache.pending(CacheHolder::QueueNodoModi).size(), 1);
        for (const char* code : {"N1", "N2"})
            cache.appendNodo(CacheHolder::QueueGiunti, code, false);
        cache.appendNodo(CacheHolder::QueueNodoModi, "N1", false);
        // The only call here that asks for the refresh. It empties every queue, not just the one
        // it adds to.
        cache.appendNodo(CacheHolder::QueueAnagNodi, "N3", true);
        for (int kind = 0; kind < CacheHolder::queueCount; ++kind)
            QVERIFY(cache.pending(kind).isEmpty());
        // The count is the highest scheda among the live rows plus one: N1 has 0, 1 and 2, which
        // gives 3. B5 would raise it to 6 if its source 3 were not left out.
        QCOMPARE(f.value("select cache_num_giunti from nodi_pt where code='N1'").toInt(), 3);
        QCOMPARE(f.value("select cache_num_giunti from nodi_pt where code='N2'").toInt(), 0);
        // I1 was inserted without an id_master, so it counts as not yet sent and its node gets
        // mark 2. N1 stays at 0 because all its rows have one.
        QCOMPARE(f.value("select cache_modi from nodi_pt where code='N2'").toInt(), 2);
        QCOMPARE(f.value("select cache_modi from nodi_pt where code='N1'").toInt(), 0);
        QCOMPARE(f.value("select cache_num_anag from nodi_pt where code='N3'").toInt(), 2);

        // A later synchronisation sends the item: the mark is never lowered here.
        QVERIFY(f.exec({"update nodi_items set id_master=5"}));
        cache.appendNodo(CacheHolder::QueueNodoModi, "N2", true);
        QCOMPARE(f.value("select cache_modi from nodi_pt where code='N2'").toInt(), 2);
    }

    // The duct summary has one line for each kind of duct, the number followed by the description:
    // D1 with 3 ducts of kind 1 gives "3 A". A route without live ducts gets null, not an empty
    // text.
    void ductSummaryOfRoute()
    {
        SchemaFixture f;
        QVERIFY(f.exec({
            "insert into IDSPEC_TUBO (pkid, descr) values (1, 'A'), (2, 'B')",
            "insert into tratte_ln (code, id_master) values ('R1', 1)",
            "insert into tratte_tubi_ab (code, code_tratta, fk_spec_tubo, num_tubi, id_master) values "
            "('D1','R1',1,3,1),('D2','R1',2,1,1)",
        }));
        DbLocker locker(&f.model);
        f.model.cacheHolder().appendNodo(CacheHolder::QueueTubi, "R1", true);
        QStringList lines = f.value("select cache_tubi from tratte_ln").toString().split('\n');
        // Sorted because the order of the lines is no part of what is checked.
        lines.sort();
        QCOMPARE(lines, (QStringList{"1 B", "3 A"}));
        QCOMPARE(f.value("select cache_modi from tratte_ln").toInt(), 0);

        // With source 3 the ducts leave the summary, but without an id_master they still count as
        // a change to send. The same rows thus clear cache_tubi and raise cache_modi to 2.
        QVERIFY(f.exec({"update tratte_tubi_ab set source=3, id_master=null"}));
        f.model.cacheHolder().appendNodo(CacheHolder::QueueTubi, "R1", false);
        f.model.cacheHolder().appendNodo(CacheHolder::QueueTrattaModi, "R1", true);
        QVERIFY(f.value("select cache_tubi from tratte_ln").isNull());
        QCOMPARE(f.value("select cache_modi from tratte_ln").toInt(), 2);
    }

    // The group dispatch keeps its statements for a batch of groups: each call sees the
    // memberships as they are then, and none leaves a read open that would keep another
    // connection from writing.
    void groupBatchSeesChangesAndHoldsNoRead()
    {
        SchemaFixture f;
        QVERIFY(f.exec({
            "insert into ntt_gr_master (code, gr_type) values ('P1', 0), ('P2', 0), ('Z1', 1)",
            "insert into ntt_gr_nodi (code, code_gr_master, code_ntt) values ('m1','P1','N1'),('m2','P2','N2')",
        }));
        DbLocker locker(&f.model);
        CacheHolder& cache = f.model.cacheHolder();
        cache.appendNodo(CacheHolder::QueueGruppo, "P1", false);
        cache.appendNodo(CacheHolder::QueueGruppo, "P2", false);
        // Z1 has no members yet, so neither group shares a node with a zone and nothing is passed
        // on to the zone queue.
        QVERIFY(cache.pending(CacheHolder::QueuePermessiZone).isEmpty());
        {
            // The inner scope destroys the connection object and its query before removeDatabase,
            // which needs that no copy of the connection is still in use.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(f.db().databaseName());
            QVERIFY(other.open());
            QSqlQuery q(other);
            // Writes to the same database file through a second connection while the model's own
            // stays open. A read left open by the two calls above could make this insert fail as
            // locked.
            QVERIFY2(q.exec("insert into ntt_gr_nodi (code, code_gr_master, code_ntt) values ('m3','Z1','N2')"),
                     qPrintable(q.lastError().text()));
            q.finish();
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        // P2 holds N2, which the other connection has just put into Z1. The same call that found
        // no zone before must now queue Z1.
        cache.appendNodo(CacheHolder::QueueGruppo, "P2", false);
        QCOMPARE(cache.pending(CacheHolder::QueuePermessiZone), QSet<QString>{"Z1"});
        cache.updateAll();
        QCOMPARE(cache.pending(CacheHolder::QueuePermessiPerm).size(), 0);
    }

    // Permits belong to group P1, and zone Z1 takes them over because both contain N1. Z2 contains
    // only N9, so it is not queued and its counts stay 0.
    void permitGroupAndZoneSharingANodeAreBothCounted()
    {
        SchemaFixture f;
        QVERIFY(f.exec({
            "insert into ntt_gr_master (code, gr_type) values ('P1', 0), ('Z1', 1), ('Z2', 1)",
            "insert into ntt_gr_nodi (code, code_gr_master, code_ntt) values "
            "('m1','P1','N1'),('m2','Z1','N1'),('m3','Z2','N9')",
            "insert into ntt_gr_permesso (code, code_gr_master, fl_necessari, dt_richiesta, fl_ottenuto) values "
            "('p1','P1',1,'2024-01-01',1),('p2','P1',0,null,2),('p3','P1',1,null,0)",
            "insert into ntt_gr_permesso (code, code_gr_master, fl_necessari, source) values ('p4','P1',1,3)",
        }));
        DbLocker locker(&f.model);
        // A code that matches no group is dropped without queueing anything.
        f.model.cacheHolder().appendNodo(CacheHolder::QueueGruppo, "NOPE", false);
        for (int kind = 0; kind < CacheHolder::queueCount; ++kind)
            QVERIFY(f.model.cacheHolder().pending(kind).isEmpty());
        f.model.cacheHolder().appendNodo(CacheHolder::QueueGruppo, "P1", false);
        QCOMPARE(f.model.cacheHolder().pending(CacheHolder::QueuePermessiZone), QSet<QString>{"Z1"});
        f.model.cacheHolder().updateAll();
        for (const char* code : {"P1", "Z1"}) {
            QSqlQuery q(f.db());
            QVERIFY(q.exec(QString("select cache_num_nec,cache_num_ric,cache_num_ott,cache_num_neg from "
                                   "ntt_gr_master where code='%1'").arg(code)) && q.next());
            // Of the live permits p1 and p3 are necessary, which gives 2; p4 would make it 3, but
            // its source is 3. Only p1 has a request date. An fl_ottenuto of 1 counts as obtained
            // (p1) and 2 as refused (p2), while p3 with 0 is in neither count.
            QCOMPARE(q.value(0).toInt(), 2);
            QCOMPARE(q.value(1).toInt(), 1);
            QCOMPARE(q.value(2).toInt(), 1);
            QCOMPARE(q.value(3).toInt(), 1);
        }
        QCOMPARE(f.value("select cache_num_nec from ntt_gr_master where code='Z2'").toInt(), 0);
    }

    // N1 and R1 are queued. Each of their rows, and of N2's and R2's, starts as received.
    void changeMarkFollowsEveryTable_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("node");
        QTest::addColumn<int>("route");
        QTest::newRow("nothing") << "" << 0 << 0;
        for (const char* table : {"nodi_inf_ab", "nodi_items", "nodi_sheath", "nodi_rete_ab"}) {
            QTest::newRow(table) << QString("update %1 set id_master=null where code_node='N1'").arg(table) << 2 << 0;
            // The change falls on N2, which is not queued, so both marks stay 0: N1 must not pick
            // up a neighbour's rows, and N2 waits until it is queued itself.
            QTest::newRow(qPrintable(QString(table) + ", another node"))
                << QString("update %1 set id_master=null where code_node='N2'").arg(table) << 0 << 0;
        }
        QTest::newRow("nodi_pt") << "update nodi_pt set id_master=null where code='N1'" << 2 << 0;
        QTest::newRow("nodi_pt, another node") << "update nodi_pt set id_master=null where code='N2'" << 0 << 0;
        // Unlike in the counts, source 3 does not hide a row here: a deletion that was not sent is
        // still a change.
        QTest::newRow("deleted item not yet sent")
            << "update nodi_items set id_master=null, source=3 where code_node='N1'" << 2 << 0;
        for (const char* table : {"tratte_inf_ab", "tratte_tubi_ab", "tratte_sheath"}) {
            QTest::newRow(table) << QString("update %1 set id_master=null where code_tratta='R1'").arg(table) << 0 << 2;
            QTest::newRow(qPrintable(QString(table) + ", another route"))
                << QString("update %1 set id_master=null where code_tratta='R2'").arg(table) << 0 << 0;
        }
        QTest::newRow("tratte_ln") << "update tratte_ln set id_master=null where code='R1'" << 0 << 2;
        QTest::newRow("tratte_ln, another route") << "update tratte_ln set id_master=null where code='R2'" << 0 << 0;
    }
    void changeMarkFollowsEveryTable()
    {
        QFETCH(QString, change);
        QFETCH(int, node);
        QFETCH(int, route);
        // The same change must give the same marks by either way of refreshing, so each pass
        // starts from a new database.
        for (const bool wholeQueue : {true, false}) {
            SchemaFixture f;
            QVERIFY(f.exec({
                "insert into nodi_pt (code, id_master) values ('N1', 1), ('N2', 2)",
                "insert into tratte_ln (code, id_master) values ('R1', 1), ('R2', 2)",
            }));
            QSqlQuery q(f.db());
            for (const char* table : {"nodi_inf_ab", "nodi_items", "nodi_sheath", "nodi_rete_ab"}) {
                // All rows start with an id_master, so the only unsent rows are those the change
                // under test makes.
                QVERIFY(q.exec(QString("insert into %1 (code, code_node, id_master) values ('%1_1','N1',1),"
                                       "('%1_2','N2',1)").arg(table)));
            }
            for (const char* table : {"tratte_inf_ab", "tratte_tubi_ab", "tratte_sheath"}) {
                QVERIFY(q.exec(QString("insert into %1 (code, code_tratta, id_master) values ('%1_1','R1',1),"
                                       "('%1_2','R2',1)").arg(table)));
            }
            QVERIFY(change.isEmpty() || q.exec(change));
            sqlite3* handle = sqliteHandle(f.db());
            QVERIFY(handle);
            // Set on the model's own connection, the one the refresh uses. The single statement
            // for the queue then cannot be prepared and the codes are handled one by one.
            if (!wholeQueue)
                sqlite3_set_authorizer(handle, denyJsonEach, nullptr);
            DbLocker locker(&f.model);
            LogCapture log;
            f.model.cacheHolder().appendNodo(CacheHolder::QueueNodoModi, "N1", false);
            // Asks for the refresh, which also covers the node queued just before.
            f.model.cacheHolder().appendNodo(CacheHolder::QueueTrattaModi, "R1", true);
            sqlite3_set_authorizer(handle, nullptr, nullptr);
            // Without this check the second pass could succeed by the first way unnoticed. It
            // expects two messages because two queues fall back, one for nodes and one for routes.
            QCOMPARE(log.matching("code by code").size(), wholeQueue ? 0 : 2);
            QVERIFY(f.model.cacheHolder().pending(CacheHolder::QueueNodoModi).isEmpty());
            QCOMPARE(f.value("select group_concat(code||':'||cache_modi) from nodi_pt").toString(),
                     QString("N1:%1,N2:0").arg(node));
            QCOMPARE(f.value("select group_concat(code||':'||cache_modi) from tratte_ln").toString(),
                     QString("R1:%1,R2:0").arg(route));
        }
    }

    // Codes go into the statement for the whole queue as JSON text and must come out equal.
    void codesWithQuotesDigitsAndAccentsAreMarked()
    {
        SchemaFixture f;
        QSqlQuery q(f.db());
        // Quote, backslash and apostrophe need escaping in JSON or SQL, the accents and the euro
        // sign take several bytes in UTF-8, and "123" could come out of JSON as a number.
        const QStringList codes{"R\"1", "R\\1", "R'1", "Rä€1", "123", "0123", "R 1 "};
        for (const QString& code : codes) {
            q.prepare("insert into tratte_ln (code, id_master) values (?, 1)");
            q.addBindValue(code);
            QVERIFY(q.exec());
            // The sheath row gets no id_master, so every route here has something to send and
            // would be marked if it were queued.
            q.prepare("insert into tratte_sheath (code, code_tratta) values (?, ?)");
            q.addBindValue("L" + code);
            q.addBindValue(code);
            QVERIFY(q.exec());
        }
        DbLocker locker(&f.model);
        // All but the last two: "0123" and "R 1 " have near twins among the queued codes.
        for (const QString& code : codes.mid(0, 5))
            f.model.cacheHolder().appendNodo(CacheHolder::QueueTrattaModi, code, false);
        LogCapture log;
        f.model.cacheHolder().updateAll();
        // An empty log shows that the single statement worked. A fallback to single codes would
        // log a message and could hide a code that JSON had changed.
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
        // Ordered by pkid the marks follow the list of codes: five queued routes with 2, then
        // "0123" and "R 1 " still at 0. If "0123" were matched as a number it would equal "123"
        // and be marked too.
        QCOMPARE(f.value("select group_concat(cache_modi, '') from (select cache_modi from tratte_ln order by pkid)")
                     .toString(),
                 QString("2222200"));
    }

    // The mark of R2 cannot be written: the statement for the whole queue fails as a whole,
    // then the codes go one by one in order. R1 is marked; R2's failure stops the refresh, and
    // R3 waits for its next queueing.
    void failingMarkFallsBackCodeByCode()
    {
        SchemaFixture f;
        // raise(abort) undoes only the statement that fired the trigger, so the mark already
        // written for R1 by its own statement remains. The trigger is temporary and exists on this
        // connection only.
        QVERIFY(f.exec({
            "insert into tratte_ln (code) values ('R1'), ('R2'), ('R3')",
            "create temp trigger fail_r2 before update on tratte_ln when old.code='R2' begin "
            "select raise(abort, 'injected failure'); end",
        }));
        DbLocker locker(&f.model);
        // Queued out of order, so the result shows that the codes are taken in sorted order: in
        // the order given here, R3 would be marked before R2 fails.
        for (const char* code : {"R3", "R1", "R2"})
            f.model.cacheHolder().appendNodo(CacheHolder::QueueTrattaModi, code, false);
        f.model.cacheHolder().updateAll();
        QCOMPARE(f.value("select group_concat(code||':'||cache_modi) from tratte_ln").toString(),
                 QString("R1:2,R2:0,R3:0"));
        // The queue is emptied even though the refresh stopped early. R3 is not retried by itself.
        QVERIFY(f.model.cacheHolder().pending(CacheHolder::QueueTrattaModi).isEmpty());
    }

    // Nothing is queued beforehand: updateForce finds the elements itself. N1 is unsent and has a
    // single row with scheda 4, which gives 5 joints. R1 was sent, but its sheath S1 was not, so
    // the route is marked as well.
    void forcedRefreshCoversEveryLiveElement()
    {
        SchemaFixture f;
        QVERIFY(f.exec({
            "insert into nodi_pt (code) values ('N1')",
            "insert into nodi_rete_ab (code, code_node, scheda, id_master) values ('B0','N1',4,1)",
            "insert into tratte_ln (code, id_master) values ('R1', 1)",
            "insert into tratte_sheath (code, code_tratta) values ('S1','R1')",
        }));
        DbLocker locker(&f.model);
        f.model.cacheHolder().updateForce(true, true, true);
        QCOMPARE(f.value("select cache_num_giunti from nodi_pt").toInt(), 5);
        QCOMPARE(f.value("select cache_modi from nodi_pt").toInt(), 2);
        QCOMPARE(f.value("select cache_modi from tratte_ln").toInt(), 2);
    }

    // prepareMapFilter tells whether the filter sets changed, not whether a filter is active. It
    // returns true both when hiding an entry switches the filter on and when showing all entries
    // switches it off again.
    void mapFilterFollowsShowInMap()
    {
        SchemaFixture f;
        QVERIFY(f.exec({"insert into IDAVANZA (pkid, descr) values (1,'a'),(2,'b'),(3,'c')"}));
        QSignalSpy reload(&f.model, &EdiModel::mapNeedRelead);
        QVERIFY(!f.model.prepareMapFilter());
        QVERIFY(!f.model.cacheHolder().isFilterActive(0));

        QVERIFY(f.exec({"update IDAVANZA set show_in_map=0 where pkid=2"}));
        QVERIFY(f.model.prepareMapFilter());
        QCOMPARE(reload.count(), 1);
        const CacheHolder::MapFilter filter = f.model.cacheHolder().mapFilter();
        QVERIFY(filter.active[0]);
        // The set holds the keys still shown: of 1, 2 and 3, entry 2 was hidden.
        QCOMPARE(filter.keys[0], (QSet<int>{1, 3}));
        for (int i = 1; i < CacheHolder::filterCount; ++i)
            QVERIFY(!filter.active[i]);
        QVERIFY(!f.model.prepareMapFilter()); // nothing changed since

        QVERIFY(f.exec({"update IDAVANZA set show_in_map=1"}));
        // The argument false only holds back the reload signal. The sets are rebuilt and the
        // change is reported as before.
        QVERIFY(f.model.prepareMapFilter(false));
        QCOMPARE(reload.count(), 1); // no reload asked
        QVERIFY(!f.model.cacheHolder().isFilterActive(0));
    }

    // Loaders read the sets while the GUI thread rebuilds them: each read is a whole snapshot.
    void loadersSeeWholeFilterSnapshots()
    {
        SchemaFixture f;
        QVERIFY(f.exec({"insert into IDPROPRI (pkid, descr) values (1,'a'),(2,'b'),(3,'c'),(4,'d')"}));
        std::atomic<bool> stop{false};
        std::atomic<bool> torn{false};
        QThread* loader = QThread::create([&] {
            while (!stop.load()) {
                const CacheHolder::MapFilter filter = f.model.cacheHolder().mapFilter();
                // Only {1, 2, 3} and {1, 3, 4} are ever built, so any other active set, such as
                // {1, 3}, would be a half-finished one. While the filter is not yet active there
                // is nothing to compare.
                if (filter.active[1] && filter.keys[1] != QSet<int>{1, 2, 3} && filter.keys[1] != QSet<int>{1, 3, 4})
                    torn = true;
            }
        });
        loader->start();
        for (int i = 0; i < 40; ++i) {
            // Even rounds hide entry 2 and odd rounds entry 4. Each round therefore changes the
            // set, and prepareMapFilter has to return true every time.
            QVERIFY(f.exec({i % 2 ? "update IDPROPRI set show_in_map = (pkid != 4)"
                                  : "update IDPROPRI set show_in_map = (pkid != 2)"}));
            QVERIFY(f.model.prepareMapFilter(false));
        }
        stop = true;
        // The thread uses the fixture and the flags by reference, so it must have ended before
        // they go out of scope, and a QThread must not be deleted while it runs.
        loader->wait();
        delete loader;
        QVERIFY(!torn.load());
    }
};

KV_TEST_GUILESS_MAIN(TestCacheHolder)
#include "tst_cacheholder.moc"
