#include <QtTest>
#include "kvtestmain.h"

#include <QSqlQuery>
#include <QThread>

#include <atomic>

#include "schemafixture.h"

class TestCacheHolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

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
        DbLocker locker(&f.model);
        cache.appendNodo(CacheHolder::QueueNodoModi, "N2", false);
        cache.appendNodo(CacheHolder::QueueNodoModi, "N2", false);
        QCOMPARE(cache.pending(CacheHolder::QueueNodoModi).size(), 1);
        for (const char* code : {"N1", "N2"})
            cache.appendNodo(CacheHolder::QueueGiunti, code, false);
        cache.appendNodo(CacheHolder::QueueNodoModi, "N1", false);
        cache.appendNodo(CacheHolder::QueueAnagNodi, "N3", true);
        for (int kind = 0; kind < CacheHolder::queueCount; ++kind)
            QVERIFY(cache.pending(kind).isEmpty());
        QCOMPARE(f.value("select cache_num_giunti from nodi_pt where code='N1'").toInt(), 3);
        QCOMPARE(f.value("select cache_num_giunti from nodi_pt where code='N2'").toInt(), 0);
        QCOMPARE(f.value("select cache_modi from nodi_pt where code='N2'").toInt(), 2);
        QCOMPARE(f.value("select cache_modi from nodi_pt where code='N1'").toInt(), 0);
        QCOMPARE(f.value("select cache_num_anag from nodi_pt where code='N3'").toInt(), 2);

        // A later synchronisation sends the item: the mark is never lowered here.
        QVERIFY(f.exec({"update nodi_items set id_master=5"}));
        cache.appendNodo(CacheHolder::QueueNodoModi, "N2", true);
        QCOMPARE(f.value("select cache_modi from nodi_pt where code='N2'").toInt(), 2);
    }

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
        lines.sort();
        QCOMPARE(lines, (QStringList{"1 B", "3 A"}));
        QCOMPARE(f.value("select cache_modi from tratte_ln").toInt(), 0);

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
        QVERIFY(cache.pending(CacheHolder::QueuePermessiZone).isEmpty());
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(f.db().databaseName());
            QVERIFY(other.open());
            QSqlQuery q(other);
            QVERIFY2(q.exec("insert into ntt_gr_nodi (code, code_gr_master, code_ntt) values ('m3','Z1','N2')"),
                     qPrintable(q.lastError().text()));
            q.finish();
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        cache.appendNodo(CacheHolder::QueueGruppo, "P2", false);
        QCOMPARE(cache.pending(CacheHolder::QueuePermessiZone), QSet<QString>{"Z1"});
        cache.updateAll();
        QCOMPARE(cache.pending(CacheHolder::QueuePermessiPerm).size(), 0);
    }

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
            QCOMPARE(q.value(0).toInt(), 2);
            QCOMPARE(q.value(1).toInt(), 1);
            QCOMPARE(q.value(2).toInt(), 1);
            QCOMPARE(q.value(3).toInt(), 1);
        }
        QCOMPARE(f.value("select cache_num_nec from ntt_gr_master where code='Z2'").toInt(), 0);
    }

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
        QCOMPARE(filter.keys[0], (QSet<int>{1, 3}));
        for (int i = 1; i < CacheHolder::filterCount; ++i)
            QVERIFY(!filter.active[i]);
        QVERIFY(!f.model.prepareMapFilter()); // nothing changed since

        QVERIFY(f.exec({"update IDAVANZA set show_in_map=1"}));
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
                if (filter.active[1] && filter.keys[1] != QSet<int>{1, 2, 3} && filter.keys[1] != QSet<int>{1, 3, 4})
                    torn = true;
            }
        });
        loader->start();
        for (int i = 0; i < 40; ++i) {
            QVERIFY(f.exec({i % 2 ? "update IDPROPRI set show_in_map = (pkid != 4)"
                                  : "update IDPROPRI set show_in_map = (pkid != 2)"}));
            QVERIFY(f.model.prepareMapFilter(false));
        }
        stop = true;
        loader->wait();
        delete loader;
        QVERIFY(!torn.load());
    }
};

KV_TEST_GUILESS_MAIN(TestCacheHolder)
#include "tst_cacheholder.moc"
