// The registry of administrators: trimmed and upper-cased fields, the change rule on live
// entries only, links to nodes with their count, and deletion in one scope.
#include <QtTest>
#include "kvtestmain.h"

#include "lifecyclefixture.h"

// Drives the model's calls for entries in anagrafica and their links to nodi_pt, then reads the
// tables back with dump(), which joins columns with "|" and rows with ";". Each test slot builds
// its own LifecycleFixture, so no rows pass from one to another; deletion() takes its cases from
// deletion_data(). Expectations turn on the source column: 1 for a row made here, 0 for one from
// the server, 2 for a changed one, 3 for one waiting to be deleted.
class TestRegistry : public QObject
{
    Q_OBJECT
private slots:
    void entriesAndTheChangeRule()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        // Pkid 0 yields a blank record with source 1, which can be filled in and saved as a new
        // entry.
        QVariantMap rec = f.model->getFormAnagrafica(0);
        QCOMPARE(rec.value("pkid").toInt(), 0);
        QCOMPARE(rec.value("code").type(), QVariant::Int);
        QCOMPARE(rec.value("source").toInt(), 1);
        QCOMPARE(rec.value("denom").toString(), QString(""));

        rec["denom"] = "  Rossi srl ";
        rec["indirizzo"] = " via Roma 1";
        rec["email"] = "  ";
        rec["notes"] = " nota ";
        const QString code = f.model->setFormAnagrafica(rec);
        QCOMPARE(code, QString("T1_A1"));
        // The ifnull() calls print NULL as "~", which tells it from an empty string: the email of
        // two blanks must be stored as NULL. Notes are trimmed but keep their case.
        const QString row = "select denom,ifnull(email,'~'),ifnull(telefono,'~'),indirizzo,notes,source,created,"
                            "ifnull(id_master,'~') from anagrafica";
        QCOMPARE(f.dump(row), QString("ROSSI SRL|~|~|VIA ROMA 1|nota|1|1|~"));

        const int pkid = f.model->getNttIdTbl("anagrafica", code);
        // Reading the record again brings in the real pkid, so the next save updates this row and
        // returns the same code.
        rec = f.model->getFormAnagrafica(pkid);
        rec["telefono"] = "0123";
        QCOMPARE(f.model->setFormAnagrafica(rec), code);
        QCOMPARE(f.dump("select telefono,source from anagrafica"), QString("0123|1")); // still made here
        // An entry from the server becomes "changed"; clearing a field stores NULL.
        QVERIFY(f.exec("update anagrafica set source=0, id_master=9, email='a@b.it'"));
        // rec was read before the SQL update and still holds source 1, yet the row must end at 2:
        // the change rule goes by the stored source, not by the record's.
        rec["email"] = "";
        QCOMPARE(f.model->setFormAnagrafica(rec), code);
        QCOMPARE(f.dump("select ifnull(email,'~'),source,ifnull(id_master,'~') from anagrafica"), QString("~|2|~"));
        // A save that matches no live row fails and revives nothing.
        QVERIFY(f.exec("update anagrafica set source=3"));
        QCOMPARE(f.model->setFormAnagrafica(rec), QString());
        QCOMPARE(f.dump("select source from anagrafica"), QString("3"));
        QCOMPARE(f.model->getFormAnagrafica(pkid).value("source").toInt(), 3); // read whatever its source
    }

    void linksAndTheirCount()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec("insert into nodi_pt(code,source) values('N1',0),('N2',0)"));
        QVERIFY(f.exec("insert into anagrafica(code,source) values('A1',0),('A2',0)"));
        QSignalSpy reload(f.model.get(), &EdiModel::mapNeedRelead);
        // Both listeners are attached before the first link call, so they see every change.
        const auto layers = f.model->reloadNotice().subscribe();
        QVERIFY(f.model->linkAnagraficaNodi("N1", "A1"));
        QVERIFY(f.model->linkAnagraficaNodi("N1", "A1")); // pasted twice: two links
        QVERIFY(f.model->linkAnagraficaNodi("N1", "A2"));
        // Plain SQL bypasses the model and emits no signal, so the three reloads counted below
        // come from the three link calls.
        QVERIFY(f.exec("insert into anagrafica_nodi(code,code_anagrafica,code_ntt,source,created) values('S1','A3','N1',0,0)"));
        QCOMPARE(reload.count(), 3);
        QVERIFY(*layers & ReloadNotice::Nodes);
        QCOMPARE(f.dump("select cache_num_anag from nodi_pt where code='N1'"), QString("3"));
        QVERIFY(f.model->hasLinkAnagraficaNodi("N1", "A1"));
        QVERIFY(!f.model->hasLinkAnagraficaNodi("N2", "A1"));

        // An empty entry code takes every link of the node: local ones vanish, server ones wait.
        QVERIFY(f.model->deleteAnagraficaNodi("N1", ""));
        // One signal covers the whole deletion, however many links it takes: the count goes from 3
        // to 4.
        QCOMPARE(reload.count(), 4);
        QCOMPARE(f.dump("select code,source from anagrafica_nodi"), QString("S1|3"));
        // S1 is still in the table with source 3, but a waiting link no longer counts.
        QCOMPARE(f.dump("select cache_num_anag from nodi_pt where code='N1'"), QString("0"));
    }

    void deletion_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("onlyLink");
        QTest::addColumn<QString>("entries");
        QTest::addColumn<QString>("links");
        // The last two columns are the expected dumps, empty when no row is left. L3 belongs to
        // another entry, E9, and must survive each case untouched.
        QTest::newRow("local entry") << 1 << false << "" << "L3|0";
        QTest::newRow("server entry") << 0 << false << "E1|3" << "L1|3;L2|3;L3|0";
        QTest::newRow("only links, local") << 1 << true << "E1|1" << "L3|0";
        QTest::newRow("only links, server") << 0 << true << "E1|0" << "L1|3;L2|3;L3|0";
    }

    void deletion()
    {
        QFETCH(int, source);
        QFETCH(bool, onlyLink);
        QFETCH(QString, entries);
        QFETCH(QString, links);
        LifecycleFixture f;
        QVERIFY(f.ok);
        const int created = source == 1 ? 1 : 0;
        // The starting counts match the links inserted below: L1 and L3 on N1, L2 on N2.
        QVERIFY(f.exec("insert into nodi_pt(code,source,cache_num_anag) values('N1',0,2),('N2',0,1)"));
        QVERIFY(f.exec(QString("insert into anagrafica(code,source,created) values('E1',%1,%2)").arg(source).arg(created)));
        // arg() replaces each occurrence of the lowest-numbered marker, so one call sets the
        // source of both L1 and L2.
        QVERIFY(f.exec(QString("insert into anagrafica_nodi(code,code_anagrafica,code_ntt,source,created) values"
                               "('L1','E1','N1',%1,%2),('L2','E1','N2',%1,%2),('L3','E9','N1',0,0)")
                           .arg(source)
                           .arg(created)));
        QVERIFY(f.model->deleteAnagrafica(f.model->getNttIdTbl("anagrafica", "E1"), onlyLink));
        QCOMPARE(f.dump("select code,source from anagrafica"), entries);
        QCOMPARE(f.dump("select code,source from anagrafica_nodi order by code"), links);
        // Losing L1 takes N1 from 2 to 1, and losing L2 takes N2 from 1 to 0, whether the links
        // vanish or wait.
        QCOMPARE(f.dump("select cache_num_anag from nodi_pt order by code"), QString("1;0"));
    }

    void failedDeletionKeepsTheLinks()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec("insert into anagrafica(code,source) values('E1',0)"));
        QVERIFY(f.exec("insert into anagrafica_nodi(code,code_anagrafica,code_ntt,source) values('L1','E1','N1',0)"));
        // A server entry is deleted by an update to source 3, so the failure is set on update.
        QVERIFY(f.failOn("anagrafica", "update"));
        QVERIFY(!f.model->deleteAnagrafica(f.model->getNttIdTbl("anagrafica", "E1"), false));
        // The link must still have source 0: when the entry can't be marked, its links can't stay
        // marked either.
        QCOMPARE(f.dump("select source from anagrafica_nodi"), QString("0"));
    }
};

KV_TEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
