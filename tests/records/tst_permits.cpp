// Permits of groups: date forms, the change rule on live rows only, deletion with the
// document links in one scope, links, and the group counters after each write.
#include <QtTest>
#include "kvtestmain.h"

#include "lifecyclefixture.h"

namespace {

// A form as the page would send it. pkid 0 asks for a new permit, dates are yyyyMMdd with an empty
// string for none, and the spaces around Scavo are there to be trimmed on saving.
QVariantMap permit(const QString& group, const QString& richiesta, const QString& ricevuta)
{
    return {{"pkid", 0},          {"code_gr_master", group}, {"tipo_permesso", " Scavo "}, {"fk_doc_ente", 2},
            {"fl_nulla_osta", 1}, {"fl_vincolo", 0},         {"fl_sil_ass", 1},            {"dt_richiesta", richiesta},
            {"dt_ricevuta", ricevuta}, {"fl_necessari", 1},  {"fl_ottenuto", 1}};
}

} // namespace

// Drives permits through the model's form, list, link and delete calls and checks the stored rows
// with SQL. A save or deletion must also refresh the counters kept on the group's ntt_gr_master
// row, so several tests read those after the write. Rows put in by raw SQL bypass that refresh,
// which the tests use to set up server permits and stale counters.
class TestPermits : public QObject
{
    Q_OBJECT
private slots:
    // One date passes through three forms: 20200131 in the form, 2020-01-31 12:00:00 in the table
    // and 31-01-2020 in the list. The form must read back what it was given, or saving an
    // unchanged permit would alter it.
    void datesAndRecords()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec("insert into iddoc_ente(pkid,descr) values(2,'Comune')"));
        QVERIFY(f.exec("insert into doc_storage(code,source) values('D1',0)"));
        const QString group = f.model->createGruppo("P");
        QVERIFY(f.model->setFormGrPermesso(permit(group, "20200131", "")));
        QCOMPARE(f.dump("select code,code_gr_master,tipo_permesso,dt_richiesta,ifnull(dt_ricevuta,'~'),fl_nulla_osta,"
                        "fl_sil_ass,fl_necessari,fl_ottenuto,source,created,ifnull(notes,'~') from ntt_gr_permesso"),
                 QString("T1_P1|%1|Scavo|2020-01-31 12:00:00|~|1|1|1|1|1|1|~").arg(group));
        // The form is opened by pkid while links use the code, so the code is turned into a pkid
        // first.
        const int pkid = f.model->getNttIdTbl("ntt_gr_permesso", "T1_P1");
        const QVariantMap form = f.model->getFormGrPermesso(pkid);
        QCOMPARE(form.value("dt_richiesta").toString(), QString("20200131"));
        QCOMPARE(form.value("dt_ricevuta").toString(), QString(""));
        QVERIFY(!form.contains("rec_found"));

        QVERIFY(f.model->linkGrPermessoDoc("T1_P1", "D1"));
        const QVariantList list = f.model->getGrPermessoList(group);
        QCOMPARE(list.size(), 1);
        const QVariantMap row = list.first().toMap();
        QCOMPARE(row.value("dt_richiesta").toString(), QString("31-01-2020"));
        QCOMPARE(row.value("d_fk_doc_ente").toString(), QString("Comune"));
        QCOMPARE(row.value("num_doc").toInt(), 1);
        // The list leaves this field out; it has to be read from the form.
        QVERIFY(!row.contains("fl_ottenuto"));

        // The template of an unknown pkid creates; an unknown body reads "ND".
        QVariantMap blank = f.model->getFormGrPermesso(999);
        QCOMPARE(blank.value("pkid").toInt(), 0);
        QCOMPARE(blank.value("source").toInt(), 1);
        blank["code_gr_master"] = group;
        // No iddoc_ente row has pkid 8, so the list has no name to show.
        blank["fk_doc_ente"] = 8;
        QVERIFY(f.model->setFormGrPermesso(blank));
        QCOMPARE(f.model->getGrPermessoList(group).last().toMap().value("d_fk_doc_ente").toString(), QString("ND"));
    }

    void savesFollowTheChangeRuleAndCounters()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        const QString group = f.model->createGruppo("P");
        // A permit from the server, inserted directly: necessary and requested, with id_master 31
        // to show that a later save clears it.
        QVERIFY(f.exec(QString("insert into ntt_gr_permesso(code,code_gr_master,source,created,id_master,dt_richiesta,"
                               "fl_necessari) values('PS','%1',0,0,31,'2020-01-01 12:00:00',1)")
                           .arg(group)));
        QVERIFY(f.model->setFormGrPermesso(permit(group, "20200131", ""))); // counters refreshed at once
        const QString counters = QString("select cache_num_nec,cache_num_ric,cache_num_ott,cache_num_neg from "
                                         "ntt_gr_master where code='%1'")
                                     .arg(group);
        // Necessary, requested, obtained, refused: both permits count in the first two, and the
        // new one alone in the third.
        QCOMPARE(f.dump(counters), QString("2|2|1|0"));

        QVariantMap rec = f.model->getFormGrPermesso(f.model->getNttIdTbl("ntt_gr_permesso", "PS"));
        rec["dt_richiesta"] = ""; // no request date: NULL, not counted as requested
        rec["fl_ottenuto"] = 2;
        QVERIFY(f.model->setFormGrPermesso(rec));
        // Saving a server row turns source 0 into 2 and clears id_master, as for other changed
        // records.
        QCOMPARE(f.dump("select ifnull(dt_richiesta,'~'),fl_ottenuto,source,ifnull(id_master,'~') from ntt_gr_permesso "
                        "where code='PS'"),
                 QString("~|2|2|~"));
        // PS has lost its request date, so requested falls to 1; its fl_ottenuto of 2 counts as
        // refused, not as obtained.
        QCOMPARE(f.dump(counters), QString("2|1|1|1"));

        // A deleted permit is neither saved nor revived.
        QVERIFY(f.exec("update ntt_gr_permesso set source=3 where code='PS'"));
        // rec still carries the pkid of PS, so the save finds the row by it and must stop at the
        // deletion mark.
        QVERIFY(!f.model->setFormGrPermesso(rec));
        QCOMPARE(f.dump("select source from ntt_gr_permesso where code='PS'"), QString("3"));
    }

    // The expected texts are code|source pairs. A permit made here vanishes with its links; one
    // from the server is marked 3 together with them.
    void deletionWithLinks_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("permits");
        QTest::addColumn<QString>("links");
        QTest::newRow("made here: all gone") << 1 << "" << "";
        QTest::newRow("from the server: marked") << 0 << "P1|3" << "L1|3;L2|3";
    }

    void deletionWithLinks()
    {
        QFETCH(int, source);
        QFETCH(QString, permits);
        QFETCH(QString, links);
        LifecycleFixture f;
        QVERIFY(f.ok);
        const QString group = f.model->createGruppo("P");
        const int created = source == 1 ? 1 : 0;
        QVERIFY(f.exec(QString("insert into ntt_gr_permesso(code,code_gr_master,source,created,fl_necessari) "
                               "values('P1','%1',%2,%3,1)")
                           .arg(group)
                           .arg(source)
                           .arg(created)));
        QVERIFY(f.exec(QString("insert into ntt_gr_doc(code,code_gr_permesso,code_doc_storage,source,created) values"
                               "('L1','P1','D1',%1,%2),('L2','P1','D2',%1,%2)")
                           .arg(source)
                           .arg(created)));
        QVERIFY(f.exec("insert into doc_storage(code,source) values('D1',0),('D2',0)"));
        // The raw insert did not touch the counter, so it is set to 1 by hand. Otherwise the final
        // 0 would prove nothing about the refresh on deletion.
        QVERIFY(f.exec(QString("update ntt_gr_master set cache_num_nec=1 where code='%1'").arg(group)));
        QVERIFY(f.model->deleteGrPermesso(f.model->getNttIdTbl("ntt_gr_permesso", "P1")));
        QCOMPARE(f.dump("select code,source from ntt_gr_permesso"), permits);
        QCOMPARE(f.dump("select code,source from ntt_gr_doc order by code"), links);
        // Deleting a permit removes or marks its links, never the documents they point to.
        QCOMPARE(f.count("select count(*) from doc_storage where source=0"), 2);
        QCOMPARE(f.dump(QString("select cache_num_nec from ntt_gr_master where code='%1'").arg(group)), QString("0"));
    }

    void failedDeletionKeepsTheLinks()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec("insert into ntt_gr_permesso(code,code_gr_master,source) values('P1','G',0)"));
        QVERIFY(f.exec("insert into ntt_gr_doc(code,code_gr_permesso,code_doc_storage,source) values('L1','P1','D1',0)"));
        // A server permit is deleted by an update, so this blocks the permit but not its link. The
        // link must still come back as live, which needs both writes in one scope.
        QVERIFY(f.failOn("ntt_gr_permesso", "update"));
        QVERIFY(!f.model->deleteGrPermesso(f.model->getNttIdTbl("ntt_gr_permesso", "P1")));
        QCOMPARE(f.dump("select source from ntt_gr_doc"), QString("0"));
    }

    void links()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec("insert into ntt_gr_permesso(code,code_gr_master,source) values('P1','G',0)"));
        QVERIFY(f.exec("insert into doc_storage(code,source) values('D1',0)"));
        QVERIFY(!f.model->haslinkGrPermessoDoc("P1", "D1"));
        QVERIFY(f.model->linkGrPermessoDoc("P1", "D1"));
        QVERIFY(f.model->linkGrPermessoDoc("P1", "D1")); // no check: two links
        // The second call adds a row with its own code, so callers who want a single link must ask
        // haslinkGrPermessoDoc first.
        QCOMPARE(f.dump("select code,source,created,ifnull(notes,'~'),orderid,ifnull(id_master,'~') from ntt_gr_doc"),
                 QString("T1_G1|1|1|~|0|~;T1_G2|1|1|~|0|~"));
        QVERIFY(f.model->haslinkGrPermessoDoc("P1", "D1"));
        QVERIFY(!f.model->haslinkGrPermessoDoc("P2", "D1"));
        // Marks both links; a deleted link must no longer count as one.
        QVERIFY(f.exec("update ntt_gr_doc set source=3"));
        QVERIFY(!f.model->haslinkGrPermessoDoc("P1", "D1"));
    }
};

KV_TEST_GUILESS_MAIN(TestPermits)
#include "tst_permits.moc"
