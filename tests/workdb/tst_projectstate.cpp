/*
 * Checks the project state that the work-database model keeps: the description of the loaded
 * project, its status, whether unsent changes exist, the start of a new project, the sync times
 * and the documents of a permit. A slot builds its own WorkDbFixture, writes the rows it needs by
 * plain SQL, calls the model and compares the answer or the tables read back with dump and count,
 * so no slot depends on another. Database, spatial index and remembered answers have to change
 * together, which is why the newProject slots look at all three. Several slots end by checking
 * that the calling thread no longer holds the lock.
 */
#include "workdbfixture.h"
#include "kvtestmain.h"

#include <QSemaphore>
#include <QThread>

#include <atomic>

namespace {

// The tables a new project empties.
const QStringList kEmptiedTables = {
    "nodi_inf", "nodi_inf_ab", "nodi_rete", "nodi_items", "nodi_pt", "tratte_cavo", "tratte_inf", "tratte_inf_ab",
    "tratte_ln", "tratte_tubi", "tratte_tubi_ab", "tubi_in_tratte", "collcavo", "sheath", "tratte_sheath",
    "nodi_sheath", "nodi_rete_ab", "nodi_inf_orig", "nodi_inf_ab_orig", "nodi_rete_orig", "nodi_items_orig",
    "nodi_pt_orig", "tratte_cavo_orig", "tratte_inf_orig", "tratte_inf_ab_orig", "tratte_ln_orig",
    "tratte_tubi_orig", "tratte_tubi_ab_orig", "tubi_in_tratte_orig", "collcavo_orig", "sheath_orig",
    "tratte_sheath_orig", "nodi_sheath_orig", "nodi_rete_ab_orig", "node_photos", "segment_photos",
    "terminazione", "terminazione_orig", "zaruruza_nodi", "zaruruza_tratte", "terminazione_drop",
    "terminazione_nodi", "planimetria", "civici", "grafo", "strade", "cno", "ripristini", "roe_civici",
    "roe_civici_orig", "ntt_gr_master", "ntt_gr_nodi", "ntt_gr_tratte", "doc_storage", "ntt_gr_permesso",
    "ntt_gr_doc", "anagrafica", "anagrafica_nodi", "varianti_ntts",
};

// A loaded project with a row in every table that a new project empties.
bool fillOldProject(WorkDbFixture& f)
{
    // ntt_gr_master is left out because a fresh database already holds its TMP row. Every table of
    // the list thus ends up with one row, the number that failedDeletionKeepsThePreviousProject
    // expects to find again.
    for (const QString& table : kEmptiedTables) {
        if (table != QLatin1String("ntt_gr_master") && !f.addRow(table, "OLD_" + table))
            return false;
    }
    // The two settings cover both ways of resetting: newProject turns load_source_cno into 0 and
    // civico_addr into null.
    return f.exec({"insert into net_reference(pkid,code,descr,dt_load) values(7,'P7','old','2024-01-01 00:00:00')",
                   "insert into usettings(name,cur_val) values('load_source_cno','1'),('civico_addr','via')"})
        && f.model->setMetadata("initial_view", "1,2,3");
}

} // namespace

class TestProjectState : public QObject
{
    Q_OBJECT

private slots:
    // Without a net_reference row the map still carries defaults, so a caller has to look at found
    // and cannot test for an empty map.
    void describeWithoutProject()
    {
        WorkDbFixture f;
        const QVariantMap d = f.model->describeCurrentProject();
        QCOMPARE(d.value("found").toBool(), false);
        QCOMPARE(d.value("descr").toString(), QString("Non definito"));
        QCOMPARE(d.value("workmode").toInt(), 7);
        QCOMPARE(d.value("status").toInt(), 0);
        QCOMPARE(d.value("code_vari").toString(), QString());
    }

    // The stored work mode 2 is not what comes out: with formato 1 the map says 6, and formato
    // itself is left out. Status, ext_id and code_vari pass through unchanged.
    void describeShowsFormatAsWorkMode()
    {
        WorkDbFixture f;
        QVERIFY(f.exec({"insert into net_reference(pkid,code,descr,dt_load,workmode,status,formato,code_vari,ext_id) "
                        "values(1,'P','Progetto','2024-01-01 00:00:00',2,5,1,'V1',44)"}));
        const QVariantMap d = f.model->describeCurrentProject();
        QCOMPARE(d.value("found").toBool(), true);
        QCOMPARE(d.value("descr").toString(), QString("Progetto"));
        QCOMPARE(d.value("workmode").toInt(), 6);
        QCOMPARE(d.value("status").toInt(), 5);
        QCOMPARE(d.value("ext_id").toInt(), 44);
        QCOMPARE(d.value("code_vari").toString(), QString("V1"));
        QVERIFY(!d.contains("formato"));
    }

    // An empty description and omitted numbers mean "keep": after the first call only status and
    // has_updates differ. The third argument is stored inverted, true giving has_updates 0 and
    // false giving 1.
    void changeStatusKeepsWhatIsNotGiven()
    {
        WorkDbFixture f;
        QVERIFY(f.exec({"insert into net_reference(pkid,code,descr,dt_load,new_history,ext_id,id_prov,istatc,has_updates) "
                        "values(1,'P','Progetto','2024-01-01 00:00:00',4,5,6,'001',1)"}));
        const QString sql = "select status,has_updates,descr,new_history,ext_id,id_prov,istatc from net_reference";
        QVERIFY(f.model->changeProjectStatus("", 3, true));
        QCOMPARE(f.dump(sql), QString("3|0|Progetto|4|5|6|001"));
        QVERIFY(f.model->changeProjectStatus("Nuovo", 2, false, 8, 9, 10, "002"));
        QCOMPARE(f.dump(sql), QString("2|1|Nuovo|8|9|10|002"));
    }

    // The argument true forces a count, false accepts a remembered answer. Only a yes is
    // remembered: after the row in nodi_pt is deleted, false still answers yes until a forced
    // count finds nothing, while a remembered no is counted afresh and so notices the row in
    // anagrafica.
    void hasUpdatesCountsOnceThenAnswersFromState()
    {
        WorkDbFixture f;
        // The session group of a fresh database is never sent, so it does not count.
        QCOMPARE(f.dump("select code,id_master from ntt_gr_master"), QString("TMP|-1"));
        QVERIFY(!f.model->hasUpdates(false));
        QVERIFY(f.addRow("nodi_pt", "N1"));
        QVERIFY(f.model->hasUpdates(false));
        QVERIFY(f.exec({"delete from nodi_pt"}));
        QVERIFY(f.model->hasUpdates(false)); // state 2 answers without counting
        QVERIFY(!f.model->hasUpdates(true));
        QVERIFY(f.addRow("anagrafica", "A1"));
        QVERIFY(f.model->hasUpdates(false)); // state 1 counts again
        // resetUpdates drops the remembered yes. The row then gets an id_master, which makes it
        // count as sent, so the new count finds nothing.
        f.model->resetUpdates();
        QVERIFY(f.exec({"update anagrafica set id_master=12"}));
        QVERIFY(!f.model->hasUpdates(false));
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    void knownUpdatesAnswerWhileAnotherThreadHoldsTheLock()
    {
        WorkDbFixture f;
        QVERIFY(f.addRow("nodi_pt", "N1"));
        // The forced count stores the yes that the asker thread must get later without the lock.
        QVERIFY(f.model->hasUpdates(true));

        // The GUI thread asks while a transfer holds the lock: the known answer needs no
        // lock, so the question returns before the holder lets go.
        std::atomic<bool> holding{false};
        // Keeps the holder thread inside its locked section until the main thread releases it.
        // Locking and unlocking both happen in that thread.
        QSemaphore release;
        QThread* holder = QThread::create([&] {
            f.model->lockDb();
            holding = true;
            release.acquire();
            f.model->unlockDb();
        });
        holder->start();
        // The asker may start only once the lock is really taken; otherwise it could answer before
        // the holder arrives and the slot would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(holding.load(), 30000);
        // A plain bool is enough here, because it is read only after wait() has seen the asker
        // finish.
        bool answered = false;
        QThread* asker = QThread::create([&] { answered = f.model->hasUpdates(false); });
        asker->start();
        // The result is stored and checked later: a failing QVERIFY returns at once, and the
        // holder would then still be waiting on a semaphore that goes out of scope. If the asker
        // does block, this wait gives up after 30 seconds and the release below frees both
        // threads.
        const bool returnedWhileHeld = asker->wait(30000);
        release.release();
        QVERIFY(holder->wait(30000));
        QVERIFY(asker->wait(30000));
        delete holder;
        delete asker;
        QVERIFY2(returnedWhileHeld, "hasUpdates(false) waited for the work-database lock");
        QVERIFY(answered);
    }

    // Each row is one insert into a fresh database, so the expected answer rests on that row
    // alone.
    void hasUpdates_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("expected");
        // The record itself has an id_master and counts as sent; bin_sent 0 alone, meaning the
        // file is still to go, makes the answer yes.
        QTest::newRow("photo file not uploaded")
            << "insert into node_photos(code,dt_exec,code_node,geom,id_master,photo_path,bin_sent,source) "
               "values('F1','now','N1','[1,2]',5,'/p.jpg',0,0)" << true;
        QTest::newRow("photo uploaded")
            << "insert into segment_photos(code,dt_exec,code_segment,geom,id_master,photo_path,bin_sent,source) "
               "values('F1','now','S1','[1,2]',5,'/p.jpg',1,0)" << false;
        // Differs from the first row only in source 3, the soft-deletion mark, which takes the
        // photo out of the count.
        QTest::newRow("deleted photo not uploaded")
            << "insert into node_photos(code,dt_exec,code_node,geom,id_master,photo_path,bin_sent,source) "
               "values('F1','now','N1','[1,2]',5,'/p.jpg',0,3)" << false;
        QTest::newRow("project flag")
            << "insert into net_reference(pkid,code,descr,dt_load,has_updates) values(1,'P','d','t',1)" << true;
        QTest::newRow("sent row") << "insert into tratte_ln(code,id_master) values('T1',3)" << false;
    }

    void hasUpdates()
    {
        QFETCH(QString, sql);
        QFETCH(bool, expected);
        WorkDbFixture f;
        QSqlQuery q(f.db());
        QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
        QCOMPARE(f.model->hasUpdates(true), expected);
    }

    // The old project is gone from the tables, the settings are back at their defaults, and the
    // model answers with the new number, format and variant without being told to reload.
    void newProjectReplacesTheOldOne()
    {
        WorkDbFixture f;
        QVERIFY(fillOldProject(f));
        // Three trees get an entry because they are treated differently: NodiPt and NodePhotos are
        // emptied, Planimetria keeps its entry.
        f.model->spatialIndex().insert(NttSpatialIndex::NodiPt, 1, 0, 0, 1, 1);
        f.model->spatialIndex().insert(NttSpatialIndex::NodePhotos, 1, 0, 0, 1, 1);
        f.model->spatialIndex().insert(NttSpatialIndex::Planimetria, 1, 0, 0, 1, 1);

        QVERIFY(f.model->newProject(12, "P12", "Nuovo", QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)), 1, 2, 3, 4, 5,
                                    "006", 1, ""));
        for (const QString& table : kEmptiedTables) {
            if (table != QLatin1String("ntt_gr_master"))
                QVERIFY2(f.count(table) == 0, qPrintable(table));
        }
        QCOMPARE(f.dump("select pkid,code,descr,dt_load,workmode,editmode,status,ext_id,id_prov,istatc,formato,code_vari "
                        "from net_reference"),
                 QString("12|P12|Nuovo|2024-05-06 07:08:09|1|2|3|4|5|006|1|~"));
        // The group table is emptied like the others but is not left empty: the session group
        // stands in it again, as in a fresh database.
        QCOMPARE(f.dump("select code,titolo from ntt_gr_master"), QString("TMP|SESSIONE CORRENTE"));
        QCOMPARE(f.dump("select cur_val from usettings where name='load_source_cno'"), QString("0"));
        QCOMPARE(f.dump("select ifnull(cur_val,'~') from usettings where name='civico_addr'"), QString("~"));
        QCOMPARE(f.model->getMetadata("initial_view"), QString());
        QCOMPARE(f.model->getCurrentNetProject(), 12);
        QCOMPARE(f.model->getCurrentNetProjectFormato(), 1);
        QCOMPARE(f.model->getCurrentNetProjectVari(true), QString("MAIN"));
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodiPt), 0);
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodePhotos), 0);
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::Planimetria), 1);
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    // newProject is all or nothing for the tables, the project data held by the model and the
    // spatial index. The one exception is the initial_view metadata, which is lost even when the
    // call fails.
    void failedDeletionKeepsThePreviousProject()
    {
        WorkDbFixture f;
        QVERIFY(fillOldProject(f));
        // A deletion late in the list fails: everything before it must come back.
        QVERIFY(f.exec({"create trigger refuse before delete on anagrafica begin select raise(abort,'injected'); end"}));
        f.model->spatialIndex().insert(NttSpatialIndex::NodiPt, 1, 0, 0, 1, 1);
        // Taken after the trigger is in place and just before the call, so that equality
        // afterwards shows both tables untouched.
        const QString before = f.dump("select * from net_reference") + f.dump("select * from usettings");

        QVERIFY(!f.model->newProject(12, "P12", "Nuovo", QDateTime::currentDateTime(), 1, 2, 3, 4, 5, "006", 1, "V"));
        for (const QString& table : kEmptiedTables) {
            if (table != QLatin1String("ntt_gr_master"))
                QVERIFY2(f.count(table) == 1, qPrintable(table));
        }
        QCOMPARE(f.dump("select * from net_reference") + f.dump("select * from usettings"), before);
        QCOMPARE(f.dump("select code from ntt_gr_master"), QString("TMP"));
        // The old project was written by plain SQL and the model has not taken it over, so 0 is
        // the value from before the call; 12 here would mean that the failed project was adopted.
        QCOMPARE(f.model->getCurrentNetProject(), 0);
        QCOMPARE(f.model->getCurrentNetProjectVari(), QString());
        // The rows came back, so their entries must be there too; an index cleared ahead of the
        // failure would leave rows that no search finds.
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodiPt), 1);
        QCOMPARE(f.model->getMetadata("initial_view"), QString()); // cleared in any case
        QVERIFY(!f.model->lockHeldByCurrentThread());
        // The connection is not left inside a transaction.
        QVERIFY(f.db().transaction());
        QVERIFY(f.db().commit());
    }

    // Clearing id_master is what makes the row unsent; source 2 stays as it was. The dates can be
    // compared as text because year, month and day come first and have fixed widths.
    void markToUpdateMakesRowUnsent()
    {
        WorkDbFixture f;
        QVERIFY(f.exec({"insert into tratte_ln(code,id_master,source,dt_local) values('T1',3,2,'2000-01-01 00:00:00')"}));
        QVERIFY(f.model->markToUpdate("T1", "tratte_ln"));
        QCOMPARE(f.dump("select ifnull(id_master,'~'),source,dt_local>'2000-01-01 00:00:00' from tratte_ln"),
                 QString("~|2|1"));
        // A table name cannot be bound as a parameter, so anything beyond a plain known name has
        // to be refused.
        QVERIFY(!f.model->markToUpdate("T1", "tratte_ln set source=0 --"));
    }

    // Without stored metadata both calls give the epoch as local midnight, and asking for a UTC
    // reading does not shift it.
    void syncTimes()
    {
        WorkDbFixture f;
        const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0));
        QCOMPARE(f.model->getDtSync(), epoch);
        QCOMPARE(f.model->getDtSyncLocal("dt_sync", true), epoch);
        QVERIFY(f.model->setMetadata("dt_sync", "2024-06-01 10:00:00"));
        const QDateTime local(QDate(2024, 6, 1), QTime(10, 0));
        QCOMPARE(f.model->getDtSync(), local);
        QCOMPARE(f.model->getDtSyncLocal("dt_sync", false), local);
        // The same stored text is now read as UTC and handed back in local time: two hours east of
        // UTC, 10:00 becomes 12:00. Comparing two QDateTime values compares instants, whatever
        // their time specification, so the local form needs its own check below.
        const QDateTime fromUtc = f.model->getDtSyncLocal("dt_sync", true);
        QCOMPARE(fromUtc, QDateTime(QDate(2024, 6, 1), QTime(10, 0), Qt::UTC));
        QCOMPARE(fromUtc.timeSpec(), Qt::LocalTime);
    }

    // PM1 has three links but lists one document: D3 is soft-deleted itself, and the link L4 to D2
    // is soft-deleted, so D1 remains.
    void documentsOfAPermit()
    {
        WorkDbFixture f;
        QVERIFY(f.exec({"insert into IDDOC_ENTE(pkid,descr) values(3,'Comune')",
                        "insert into doc_storage(code,descr,fk_doc_ente,f_ext,dt_doc,client_path,source) values"
                        "('D1','uno',3,'pdf','2024-02-03 04:05:06','/c/1',0),"
                        "('D2','due',8,'jpg',null,'/c/2',1),"
                        "('D3','tre',3,'pdf',null,'',3)",
                        "insert into ntt_gr_doc(code,code_gr_permesso,code_doc_storage,source) values"
                        "('L1','PM1','D1',0),('L2','PM1','D3',0),('L3','PM2','D2',0),('L4','PM1','D2',3)"}));
        const QVariantList permit = f.model->getDocStorageList("PM1");
        QCOMPARE(permit.size(), 1);
        const QVariantMap d1 = permit.first().toMap();
        QCOMPARE(d1.value("code").toString(), QString("D1"));
        QCOMPARE(d1.value("dt_doc").toString(), QString("03-02-2024"));
        QCOMPARE(d1.value("d_fk_doc_ente").toString(), QString("Comune"));
        QCOMPARE(d1.value("client_path").toString(), QString("/c/1"));
        // An empty permit code lists the documents regardless of links. D2 appears although its
        // link to PM1 is deleted; D3 stays out because of its own source 3.
        const QVariantList all = f.model->getDocStorageList("");
        QCOMPARE(all.size(), 2);
        // D2 has no date and names authority 8, which IDDOC_ENTE does not hold: the date becomes
        // empty text and the description ND, and the document is still listed.
        const QVariantMap d2 = all.at(1).toMap();
        QCOMPARE(d2.value("dt_doc").toString(), QString());
        QCOMPARE(d2.value("d_fk_doc_ente").toString(), QString("ND"));
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }
};

KV_TEST_GUILESS_MAIN(TestProjectState)
#include "tst_projectstate.moc"
