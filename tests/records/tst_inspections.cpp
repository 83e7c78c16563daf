// Acceptance inspections: one record per node or route, saved by the change rule without
// ever reviving a deleted record, deleted by the soft-deletion rule across both tables.
#include <QtTest>
#include "kvtestmain.h"

#include "lifecyclefixture.h"

namespace {

// The state the map derives from a live record (0 without one).
int inspectionState(LifecycleFixture& f, const QString& table, const QString& code)
{
    // The branches are tried top down, so the strongest mark wins: fl_da_coll=1 with fl_zaruruza=1
    // gives 2, not 1. A record with source 3 is filtered out, which leaves no row and a count of
    // 0.
    return f.count(QString("select case when fl_anomalia!=0 then 3 when fl_zaruruza!=0 then 2 "
                           "when fl_da_coll!=0 then 1 else 0 end from %1 where code='%2' and source!=3")
                       .arg(table, code));
}

// The inspected node N1, live.
struct InspectionFixture : LifecycleFixture
{
    // The insert is skipped when the base setup has already failed, so ok covers both steps and
    // has to be checked before the fixture is used.
    InspectionFixture() { ok = ok && exec("insert into nodi_pt(code,source,created) values('N1',0,0)"); }
};

} // namespace

class TestInspections : public QObject
{
    Q_OBJECT
private slots:
    void createdMarksGiveTheState_data()
    {
        QTest::addColumn<int>("daColl");
        QTest::addColumn<int>("collaudato");
        QTest::addColumn<int>("anomalia");
        QTest::addColumn<int>("state");
        QTest::newRow("none") << 0 << 0 << 0 << 0;
        QTest::newRow("to inspect") << 1 << 0 << 0 << 1;
        QTest::newRow("inspected wins over to inspect") << 1 << 1 << 0 << 2;
        QTest::newRow("anomaly alone") << 0 << 0 << 1 << 3;
        QTest::newRow("anomaly wins over inspected") << 0 << 1 << 1 << 3;
    }

    void createdMarksGiveTheState()
    {
        QFETCH(int, daColl);
        QFETCH(int, collaudato);
        QFETCH(int, anomalia);
        QFETCH(int, state);
        InspectionFixture f;
        QVERIFY(f.ok);
        // The spy and the subscription are set up just before the call, so they see what the
        // creation sends and nothing from the fixture's setup.
        QSignalSpy reload(f.model.get(), &EdiModel::mapNeedRelead);
        const auto layers = f.model->reloadNotice().subscribe();
        QVERIFY(f.model->createZaruruza("N1", "zaruruza_nodi", daColl, collaudato, anomalia));
        // With no earlier record for N1 the new row gets source 1 and created 1. The '~' stands
        // for NULL, which is what omitted notes are stored as.
        QCOMPARE(f.dump("select code,source,created,ifnull(notes,'~'),fl_da_coll,fl_zaruruza,fl_anomalia from zaruruza_nodi"),
                 QString("N1|1|1|~|%1|%2|%3").arg(daColl).arg(collaudato).arg(anomalia));
        QCOMPARE(inspectionState(f, "zaruruza_nodi", "N1"), state);
        QCOMPARE(reload.count(), 1);
        QVERIFY(*layers & ReloadNotice::Nodes);
    }

    void saveMatrix_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<int>("after");
        // A saved server row moves from source 0 to 2, while a row made here keeps 1, so the two
        // stay distinguishable after any number of edits.
        QTest::newRow("server row") << 0 << true << 2;
        QTest::newRow("server row changed here") << 2 << true << 2;
        QTest::newRow("row made here") << 1 << true << 1;
        QTest::newRow("deleted server row stays deleted") << 3 << false << 3;
    }

    void saveMatrix()
    {
        QFETCH(int, source);
        QFETCH(bool, saved);
        QFETCH(int, after);
        InspectionFixture f;
        QVERIFY(f.ok);
        // The start values id_master 8 and fl_zaruruza 1 differ from what a save leaves, so a
        // refused save can be told from a completed one.
        QVERIFY(f.exec(QString("insert into zaruruza_tratte(code,source,created,id_master,fl_zaruruza) values('R1',%1,0,8,1)")
                           .arg(source)));
        QVariantMap form = f.model->getFormZaruruza("R1", "zaruruza_tratte");
        QCOMPARE(form.value("rec_found").toBool(), true); // the reader finds deleted records too
        form["fl_zaruruza"] = 0;
        form["fl_anomalia"] = 1;
        form["notes"] = "  ";
        const auto layers = f.model->reloadNotice().subscribe();
        QCOMPARE(f.model->setFormZaruruza(form, "zaruruza_tratte"), saved);
        // A save of the source 0 row gives "2|~|0|1|~": id_master is cleared, the marks are
        // swapped and the blank notes become NULL. A refused save leaves "3|8|1|0|~", the row as
        // inserted.
        const QString expected = saved ? QString("%1|~|0|1|~").arg(after) : QString("3|8|1|0|~");
        QCOMPARE(f.dump("select source,ifnull(id_master,'~'),fl_zaruruza,fl_anomalia,ifnull(notes,'~') from zaruruza_tratte"),
                 expected);
        // This holds for the refused row too: the Routes layer is announced even when the save
        // returns false.
        QVERIFY(*layers & ReloadNotice::Routes);
    }

    void unknownRecordOrMissingMarkIsNoSave()
    {
        InspectionFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.model->createZaruruza("N1", "zaruruza_nodi"));
        QVariantMap form = f.model->getFormZaruruza("N1", "zaruruza_nodi");
        QCOMPARE(form.value("fl_da_coll").toInt(), 0);
        form["pkid"] = 4242;
        QVERIFY(!f.model->setFormZaruruza(form, "zaruruza_nodi"));
        // The form is read again to get the right pkid back, so the missing fl_anomalia is the one
        // reason left for the refusal.
        form = f.model->getFormZaruruza("N1", "zaruruza_nodi");
        form.remove("fl_anomalia");
        QVERIFY(!f.model->setFormZaruruza(form, "zaruruza_nodi"));
        QCOMPARE(f.model->getFormZaruruza("N2", "zaruruza_nodi"), QVariantMap({{"rec_found", false}}));
    }

    void tableNamesAreChecked()
    {
        InspectionFixture f;
        QVERIFY(f.ok);
        // N1 does exist in nodi_pt, so the refusal comes from the table name. It gives an empty
        // map, unlike a missing record, which gives rec_found false.
        QVERIFY(f.model->getFormZaruruza("N1", "nodi_pt").isEmpty());
        QVERIFY(!f.model->createZaruruza("N1", "nodi_pt"));
        QVERIFY(!f.model->setFormZaruruza({{"pkid", 1}}, "zaruruza_nodi_orig"));
        QVERIFY(!f.model->deleteZaruruza("zaruruza_nodi; delete from nodi_pt", "N1"));
    }

    void replacingKeepsCreatedAndMovesSource()
    {
        InspectionFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec("insert into zaruruza_nodi(code,source,created,id_master) values('N1',3,0,null)"));
        // A tick on a deleted record makes a new live one through the creation.
        QVERIFY(f.model->createZaruruza("N1", "zaruruza_nodi", 1, 0, 0, "nota"));
        // The count of 1 shows that the deleted row was replaced, not joined by a second one.
        // Created stays 0 and source becomes 2, unlike a first creation, which gives 1 and 1.
        QCOMPARE(f.dump("select count(*),source,created,notes,fl_da_coll from zaruruza_nodi"), QString("1|2|0|nota|1"));
    }

    void deletionPurgesBothTables()
    {
        InspectionFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec("insert into zaruruza_nodi(code,source,created,id_master) values('N1',0,0,5),('N2',1,1,null),"
                       "('N3',3,1,null)"));
        QVERIFY(f.exec("insert into zaruruza_tratte(code,source,created) values('R9',3,1),('R8',0,0)"));
        // Deleting N1 also removes N3 and R9, rows with source 3 and created 1, although R9 is in
        // the table that the call doesn't name.
        QVERIFY(f.model->deleteZaruruza("zaruruza_nodi", "N1"));
        // "N13~" reads as code N1, source 3, id_master NULL: the server row stays as a deletion
        // mark and loses its id_master.
        QCOMPARE(f.dump("select code||source||ifnull(id_master,'~') from zaruruza_nodi order by code"),
                 QString("N13~;N21~"));
        QCOMPARE(f.dump("select code from zaruruza_tratte"), QString("R8"));
        QCOMPARE(f.model->getFormZaruruza("N1", "zaruruza_nodi").value("source").toInt(), 3);
        QCOMPARE(inspectionState(f, "zaruruza_nodi", "N1"), 0);
        // N2 was made here (source 1, created 1), so its row goes away entirely instead of staying
        // with source 3.
        QVERIFY(f.model->deleteZaruruza("zaruruza_nodi", "N2"));
        QCOMPARE(f.dump("select code from zaruruza_nodi"), QString("N1"));
        // Deleting a code that has no record counts as success.
        QVERIFY(f.model->deleteZaruruza("zaruruza_tratte", "NOPE"));
    }
};

KV_TEST_GUILESS_MAIN(TestInspections)
#include "tst_inspections.moc"
