// The one deletion rule: server rows are marked for the next synchronisation, rows made
// here disappear, and a purge that failed is made good by the next deletion.
#include <QtTest>
#include "kvtestmain.h"

#include "recordsfixture.h"
#include "softdelete.h"

namespace {
// Read through dump, this gives source|id_master|flag, with ~ for NULL. Rows from addPhoto start
// with flag 0, so a 1 afterwards means that the deletion renewed dt_local.
const QString kState = QStringLiteral("select source, id_master, dt_local>'2000-01-01 00:00:00' from node_photos "
                                      "where code='%1'");
}

class TestSoftDelete : public QObject
{
    Q_OBJECT
private slots:
    // The created column decides what disappears, not source or id_master: a row with created 1
    // goes even when it already has master id 42. A row with created 0 stays, gets source 3 and
    // loses its id_master.
    void deletionMarksServerRowsAndRemovesLocalOnes_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("created");
        QTest::addColumn<QString>("idMaster");
        QTest::addColumn<QString>("after"); // source|id_master|dt_local renewed, empty when gone
        QTest::newRow("server row") << 0 << 0 << "41" << "3|~|1";
        QTest::newRow("server row changed here") << 2 << 0 << "NULL" << "3|~|1";
        QTest::newRow("row made here") << 1 << 1 << "NULL" << "";
        QTest::newRow("row made here and sent") << 1 << 1 << "42" << "";
        // Source is 3 beforehand and the flag stays 0, so deleting a marked row again does not
        // renew its date.
        QTest::newRow("already deleted server row") << 3 << 0 << "NULL" << "3|~|0";
    }

    void deletionMarksServerRowsAndRemovesLocalOnes()
    {
        QFETCH(int, source);
        QFETCH(int, created);
        QFETCH(QString, idMaster);
        QFETCH(QString, after);
        RecordsFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addPhoto("node_photos", "X", "N1", source, created, idMaster));
        // KEEP shares table and node with X, so it would show a mark or purge that reaches past
        // the condition.
        QVERIFY(f.addPhoto("node_photos", "KEEP", "N1", 0, 0, "7"));
        QVERIFY(softDeleteRows(f.db(), "node_photos", {{"code", "X"}}, "test"));
        QCOMPARE(f.dump(kState.arg("X")), after);
        QCOMPARE(f.dump(kState.arg("KEEP")), QStringLiteral("0|7|0"));
    }

    // The purge goes by table and row state, not by the caller's condition. Code NONE matches
    // nothing, yet OLD (source 3, created 1) is removed, while SRV with created 0 stays.
    void purgeRemovesEveryNeverSentMarkedRowOfTheTable()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addPhoto("node_photos", "OLD", "N1", 3, 1)); // marked by an earlier deletion, not purged
        QVERIFY(f.addPhoto("node_photos", "SRV", "N1", 0, 0, "5"));
        QVERIFY(f.addPhoto("segment_photos", "OTHER", "S1", 3, 1));
        QVERIFY(softDeleteRows(f.db(), "node_photos", {{"code", "NONE"}}, "test"));
        QCOMPARE(f.dump("select code from node_photos"), QStringLiteral("SRV"));
        QCOMPARE(f.dump("select code from segment_photos"), QStringLiteral("OTHER"));
    }

    // Mark and purge commit together: a failed purge leaves the row live, not marked and
    // stranded, and the deletion can simply run again.
    void failedPurgeKeepsTheRowLive()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addPhoto("node_photos", "LOCAL", "N1", 1, 1));
        QVERIFY(f.addPhoto("node_photos", "SRV", "N1", 0, 0, "5"));
        // Updates still work here, so the mark succeeds before the purge breaks. LOCAL reading
        // source 1 afterwards shows that the mark was rolled back.
        QVERIFY(f.failOn("node_photos", "delete"));
        QVERIFY(!softDeleteRows(f.db(), "node_photos", {{"code", "LOCAL"}}, "test"));
        QCOMPARE(f.dump("select code, source, created from node_photos order by code"),
                 QStringLiteral("LOCAL|1|1;SRV|0|0"));
        QVERIFY(f.stopFailing("node_photos", "delete"));
        QVERIFY(softDeleteRows(f.db(), "node_photos", {{"code", "LOCAL"}}, "test"));
        QVERIFY(softDeleteRows(f.db(), "node_photos", {{"code", "SRV"}}, "test"));
        QCOMPARE(f.dump("select code, source from node_photos"), QStringLiteral("SRV|3"));
    }

    // LEFT has source 3 and created 1, so a deletion that succeeds would purge it. It has to
    // survive here, because a mark that fails must end the call with nothing removed.
    void failedMarkSkipsThePurge()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addPhoto("node_photos", "LEFT", "N1", 3, 1));
        QVERIFY(f.addPhoto("node_photos", "X", "N1", 0, 0, "5"));
        QVERIFY(f.failOn("node_photos", "update"));
        QVERIFY(!softDeleteRows(f.db(), "node_photos", {{"code", "X"}}, "test"));
        QCOMPARE(f.dump("select code, source from node_photos order by code"), QStringLiteral("LEFT|3;X|0"));
    }

    void matchesByParentAndSeveralColumns()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addPhoto("node_photos", "A", "N1", 0, 0, "1"));
        QVERIFY(f.addPhoto("node_photos", "B", "N1", 1, 1));
        QVERIFY(f.addPhoto("node_photos", "C", "N2", 0, 0, "2"));
        // Conditions are joined with AND, and their values may be text or numbers. A meets both; B
        // is in N1 but has source 1; C has source 0 but is in N2.
        QVERIFY(softDeleteRows(f.db(), "node_photos", {{"code_node", "N1"}, {"source", 0}}, "test"));
        QCOMPARE(f.dump("select code, source from node_photos order by code"), QStringLiteral("A|3;B|1;C|0"));
    }

    void namesThatAreNotPlainIdentifiersAreRefused()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addPhoto("node_photos", "A", "N1", 0, 0, "1"));
        // Table and column names cannot be bound as SQL values, so they must be checked before
        // they enter the statement. Here the appended text would comment out the real condition;
        // in the next call the column text would match every row.
        QVERIFY(!softDeleteRows(f.db(), "node_photos where 1=1 --", {{"code", "A"}}, "test"));
        QVERIFY(!softDeleteRows(f.db(), "node_photos", {{"code=code or 1", "A"}}, "test"));
        QCOMPARE(f.dump("select source from node_photos"), QStringLiteral("0"));
    }
};

KV_TEST_GUILESS_MAIN(TestSoftDelete)

#include "tst_softdelete.moc"
