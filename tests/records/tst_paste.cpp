// Pasting a node's or a route's properties onto another element, and the two duplicates.
#include <QtTest>
#include "kvtestmain.h"

#include "lifecyclefixture.h"
#include "recordsmodel.h"

namespace {

// The tables whose whole content is compared before and after a paste that must change nothing. A
// table left out here could be altered by a failed or refused paste without a test noticing.
const QStringList kNodeTables{"nodi_inf_ab", "nodi_rete_ab", "nodi_items", "ntt_gr_nodi", "zaruruza_nodi",
                              "anagrafica_nodi", "nodi_sheath", "nodi_pt"};
// tratte_ln belongs to this list because a route paste also writes the target's length there.
const QStringList kRouteTables{"tratte_inf", "tubi_in_tratte", "tratte_tubi", "tratte_cavo", "tratte_tubi_ab",
                               "tratte_sheath", "ntt_gr_tratte", "zaruruza_tratte", "tratte_ln"};

// Seeds the source node S, the target D and the deleted node GONE. In the source column 0 is a row
// from the server, 1 one made here, 2 a changed server row and 3 one marked deleted. S mixes live
// and deleted children, so a copy that ignores the mark shows up. The && chain stops at the first
// failing statement and returns false.
bool seedNodes(LifecycleFixture& f)
{
    return f.exec("insert into nodi_pt(code,source) values('S',0),('D',0),('GONE',3)")
        && f.exec("insert into nodi_inf_ab(code,code_node,label,ui_res,source,created,id_master) values"
                  "('S.inf','S','ETI',4,0,0,1),('D.inf','D','OLD',1,0,0,2)")
        && f.exec("insert into nodi_rete_ab(code,code_node,scheda,cabine_1,man_4,fk_man_bh,source) values"
                  "('S.b1','S',1,7,8,9,0),('S.b2','S',0,0,0,0,3),('D.b1','D',1,1,1,1,0)")
        && f.exec("insert into nodi_items(code,code_node,num_items,source) values('S.i','S',3,0),('D.i','D',1,0)")
        && f.exec("insert into ntt_gr_nodi(code,code_ntt,code_gr_master,source) values"
                  "('S.g1','S','Z1',0),('S.g2','S','TMP',0),('S.g3','S','Z2',3),('D.g','D','Z9',0)")
        && f.exec("insert into zaruruza_nodi(code,fl_anomalia,notes,source,created,id_master) values"
                  "('S',1,'rotto',0,0,3),('D',0,null,0,0,4)")
        && f.exec("insert into anagrafica_nodi(code,code_ntt,code_anagrafica,source) values"
                  "('S.a','S','A1',0),('S.a2','S','A2',3),('S.a3','S','AGONE',0)")
        // The parents the links name; those marked deleted leave their live links behind.
        && f.exec("insert into anagrafica(code,denom,source) values('A1','Uno',0),('A2','Due',0),('AGONE','Via',3)")
        && f.exec("insert into ntt_gr_master(code,titolo,source) values('Z1','Z1',0),('Z2','Z2',0),('Z9','Z9',0),"
                  "('ZGONE','ZGONE',3)")
        && f.exec("insert into ntt_gr_nodi(code,code_ntt,code_gr_master,source) values('S.g4','S','ZGONE',0)")
        && f.exec("insert into nodi_sheath(code,code_node,code_sheath,source) values('D.s','D','C1',0)");
}

// Seeds routes S and D, with ducts reached through tubi_in_tratte and cables through the duct's
// code. S.pl2 is a live placing of a deleted duct, S.c3 a live laying of the deleted cable EGONE,
// and S.sh2 a live link to the deleted sheath CGONE.
bool seedRoutes(LifecycleFixture& f)
{
    // The two lengths differ, 100 for S and 777 for D, so the tests can tell whether the target
    // kept its own.
    return f.exec("insert into tratte_ln(code,source) values('S',0),('D',0)")
        && f.exec("insert into tratte_inf(code,code_tratta,num_tratti,lun_tratto_cm,sondata,is_delivery,source) values"
                  "('S.inf','S',1,100,1,1,0),('S.sub','S_SUB_1',0,5,0,0,0),('D.inf','D',1,777,0,0,0),"
                  "('D.sub','D_SUB_1',0,3,0,0,0)")
        && f.exec("insert into tubi_in_tratte(code,code_tratta_inf,code_tubo,source) values('S.pl','S.inf','S.t',0),"
                  "('S.pl2','S.inf','S.tgone',0),('D.pl','D.inf','D.t',0)")
        && f.exec("insert into tratte_tubi(code,id_tubo,notes,source) values('S.t',6,'nota',0),('S.tgone',1,null,3),"
                  "('D.t',1,null,0)")
        && f.exec("insert into tratte_cavo(code,code_tubo,code_collcavo,fk_stato,source) values"
                  "('S.c','S.t','E1',2,0),('S.c2','S.t','E2',0,3),('D.c','D.t','E3',0,0),('S.c3','S.t','EGONE',0,0)")
        && f.exec("insert into collcavo(code,source) values('E1',0),('E2',0),('E3',0),('EGONE',3)")
        && f.exec("insert into tratte_sheath(code,code_tratta,code_sheath,fk_sheath_posato,source) values"
                  "('S.sh','S','C1',1,0),('D.sh','D','C9',0,0),('S.sh2','S','CGONE',0,0)")
        && f.exec("insert into sheath(code,source) values('C1',0),('C9',0),('CGONE',3)");
}

} // namespace

class TestPaste : public QObject
{
    Q_OBJECT
private slots:
    // Follows one paste through the child tables. Ordering by pkid puts the target's old rows, now
    // marked 3, before the copies, which carry new T1_ codes and source 1.
    void nodePasteReplacesChildrenKeepingTheTarget()
    {
        LifecycleFixture f(1);
        QVERIFY(f.ok);
        QVERIFY(seedNodes(f));
        QVERIFY(f.model->pasteNodo("S", "D"));
        // The target's infrastructure row keeps its code and takes the source's values; it
        // stays a row the server knows.
        QCOMPARE(f.dump("select code,label,ui_res,source,created,ifnull(id_master,'~') from nodi_inf_ab where code_node='D'"),
                 QString("D.inf|ETI|4|2|0|~"));
        // Live bays only, every column into the same column; the old ones are marked.
        QCOMPARE(f.dump("select code,cabine_1,man_4,fk_man_bh,source from nodi_rete_ab where code_node='D' order by pkid"),
                 QString("D.b1|1|1|1|3;T1_B1|7|8|9|1"));
        // D.i keeps its own count of 1 and is marked; the copy brings the 3 of S.i.
        QCOMPARE(f.dump("select code,num_items,source from nodi_items where code_node='D' order by pkid"),
                 QString("D.i|1|3;T1_I1|3|1"));
        // Of the five links of S two are copied: Z1, and TMP, which names no row of ntt_gr_master
        // and gets id_master -1. Z2 stays out because its link is deleted, ZGONE because the group
        // itself is.
        QCOMPARE(f.dump("select code_gr_master,ifnull(id_master,'~'),source from ntt_gr_nodi where code_ntt='D' order by pkid"),
                 QString("Z9|~|3;Z1|~|1;TMP|-1|1"));
        // The server's record of the target stays one the server knows.
        QCOMPARE(f.dump("select fl_anomalia,notes,source,created,ifnull(id_master,'~') from zaruruza_nodi where code='D'"),
                 QString("1|rotto|2|0|~"));
        // A2 is left out for its deleted link and AGONE for its deleted parent, so a copier has to
        // look at both marks.
        QCOMPARE(f.dump("select code_anagrafica from anagrafica_nodi where code_ntt='D' and source!=3"), QString("A1"));
        // Sheath passages go and are not replaced; the node itself stays.
        QCOMPARE(f.dump("select source from nodi_sheath"), QString("3"));
        QCOMPARE(f.dump("select source from nodi_pt where code='D'"), QString("0"));
    }

    // The second paste has to replace the copies of the first, not add to them.
    void pastingTwiceEqualsOnce()
    {
        LifecycleFixture f(1);
        QVERIFY(f.ok);
        QVERIFY(seedNodes(f));
        // A template: %1 is the table, %2 the expression compared and %3 the column that holds the
        // node's code. For the bays it yields "nodi_rete_ab:71", from cabine_1 7 and scheda 1.
        const QString live = "select group_concat(x, ';') from (select '%1:'||%2 as x from %1 where %3='D' and "
                             "source!=3 order by %2)";
        // Leaves out the codes of the replaced children, since a repeated paste may number its
        // copies anew. The infrastructure row is compared with its code because that one must be
        // kept.
        const auto snapshot = [&] {
            return f.dump(live.arg("nodi_rete_ab", "cabine_1||scheda", "code_node")) + f.dump(live.arg("nodi_items", "num_items", "code_node"))
                + f.dump(live.arg("ntt_gr_nodi", "code_gr_master", "code_ntt"))
                + f.dump(live.arg("nodi_inf_ab", "code||label||source", "code_node"))
                + f.dump(live.arg("zaruruza_nodi", "fl_anomalia||source", "code"));
        };
        QVERIFY(f.model->pasteNodo("S", "D"));
        const QString once = snapshot();
        QVERIFY(f.model->pasteNodo("S", "D"));
        QCOMPARE(snapshot(), once);
        // Equal snapshots would also result from two pastes that copied nothing, so the single
        // live bay is counted separately.
        QCOMPARE(f.count("select count(*) from nodi_rete_ab where code_node='D' and source!=3"), 1);
    }

    // The tables a node paste is expected to insert into. nodi_inf_ab is absent because D already
    // has a row there, which is changed in place; zaruruza_nodi is listed although D has a row
    // there too.
    void failingCopierLeavesBothAsBefore_data()
    {
        QTest::addColumn<QString>("table");
        for (const char* t : {"nodi_rete_ab", "nodi_items", "ntt_gr_nodi", "zaruruza_nodi", "anagrafica_nodi"})
            QTest::newRow(t) << t;
    }

    void failingCopierLeavesBothAsBefore()
    {
        QFETCH(QString, table);
        LifecycleFixture f(1);
        QVERIFY(f.ok);
        QVERIFY(seedNodes(f));
        const QString before = f.everything(kNodeTables);
        // Must come after the seeding, which inserts into the same tables. Wherever the copy
        // stops, what was already written or marked for D has to be rolled back.
        QVERIFY(f.failOn(table, "insert"));
        QVERIFY(!f.model->pasteNodo("S", "D"));
        QCOMPARE(f.everything(kNodeTables), before);
    }

    // Covers pasting onto itself, a deleted source, a deleted target, a node paste in a fixture
    // opened with 0, and a route code without a row. Each refusal must return false and leave the
    // tables as they were.
    void refusals()
    {
        LifecycleFixture f(1);
        QVERIFY(f.ok);
        QVERIFY(seedNodes(f));
        const QString before = f.everything(kNodeTables);
        QVERIFY(!f.model->pasteNodo("S", "S"));
        QVERIFY(!f.model->pasteNodo("GONE", "D"));
        QVERIFY(!f.model->pasteNodo("S", "GONE"));
        QCOMPARE(f.everything(kNodeTables), before);

        LifecycleFixture base(0);
        QVERIFY(base.ok);
        QVERIFY(seedNodes(base));
        // Gives D a row in nodi_inf as well, so the comparison would show a refused paste that had
        // already touched that table.
        QVERIFY(base.exec("insert into nodi_inf(code,code_node,source) values('D.base','D',0)"));
        const QString baseBefore = base.everything(kNodeTables + QStringList{"nodi_inf"});
        QVERIFY(!base.model->pasteNodo("S", "D"));
        QCOMPARE(base.everything(kNodeTables + QStringList{"nodi_inf"}), baseBefore);

        LifecycleFixture routes(0);
        QVERIFY(routes.ok);
        QVERIFY(seedRoutes(routes));
        const QString routesBefore = routes.everything(kRouteTables);
        QVERIFY(!routes.model->pasteTratta("D", "D"));
        QVERIFY(!routes.model->pasteTratta("S", "NONE"));
        QCOMPARE(routes.everything(kRouteTables), routesBefore);
    }

    // A route paste goes three levels deep: infrastructure, ducts placed in it, cables laid in the
    // ducts. New codes have to be carried down from one level to the next.
    void routePasteCopiesInfrastructureDuctsAndCables()
    {
        LifecycleFixture f(0);
        QVERIFY(f.ok);
        QVERIFY(seedRoutes(f));
        QVERIFY(f.model->pasteTratta("S", "D"));
        // D keeps its length of 777 and takes sondata and is_delivery from S. num_tratti drops to
        // 0, though both routes had 1, because D.sub is marked and S.sub is not copied. D.inf is
        // expected after D.sub, the reverse of the seeding order, so rely on its code, not on its
        // pkid.
        QCOMPARE(f.dump("select code,code_tratta,lun_tratto_cm,num_tratti,sondata,is_delivery,source from tratte_inf "
                        "where code_tratta like 'D%' order by pkid"),
                 QString("D.sub|D_SUB_1|3|0|0|0|3;D.inf|D|777|0|1|1|2"));
        QCOMPARE(f.dump("select lunghezza_cm from tratte_ln where code='D'"), QString("777"));
        // The live duct with its live cable, new codes, the same cable. The placing of the
        // deleted duct and the laying of the deleted cable are not copied: they would link
        // to rows that do not exist.
        QCOMPARE(f.dump("select p.code,t.code,t.id_tubo,t.notes,p.code_sotto_tubo is null from tubi_in_tratte p "
                        "join tratte_tubi t on t.code=p.code_tubo where p.code_tratta_inf='D.inf' and p.source!=3"),
                 QString("T1_D1|T1_C1|6|nota|1"));
        // Counted without the join, which would silently hide a placing whose duct does not exist.
        QCOMPARE(f.count("select count(*) from tubi_in_tratte where code_tratta_inf='D.inf' and source!=3"), 1);
        // S.c3 is live but its cable EGONE is deleted, so it is skipped like the deleted S.c2,
        // leaving E1 alone.
        QCOMPARE(f.dump("select code,code_collcavo,fk_stato from tratte_cavo where code_tubo='T1_C1'"),
                 QString("T1_F1|E1|2"));
        QCOMPARE(f.dump("select source from tratte_tubi where code='D.t'"), QString("3"));
        // Unlike those of a node, the sheath links of a route are replaced: C9 is marked and C1
        // copied, while CGONE is skipped as a deleted sheath.
        QCOMPARE(f.dump("select code_sheath,fk_sheath_posato,source from tratte_sheath where code_tratta='D' order by pkid"),
                 QString("C9|0|3;C1|1|1"));
        // The source is untouched.
        QCOMPARE(f.count("select count(*) from tratte_inf where code_tratta like 'S%' and source=0"), 2);
    }

    // The target's inspection record after a paste, by where it came from and whether the
    // source has one; then a later deletion of the target's record.
    void targetInspectionReachesTheServer_data()
    {
        QTest::addColumn<bool>("route");
        QTest::addColumn<int>("targetCreated");
        QTest::addColumn<bool>("sourceHasOne");
        QTest::addColumn<QString>("afterPaste"); // fl_anomalia|source|created|id_master, "" for no row
        QTest::addColumn<QString>("afterDeletion");
        // Both kinds run through the same four cases, giving eight rows. A server record ends up
        // marked 3, so the deletion can still be reported; a record made here disappears
        // altogether.
        for (bool route : {false, true}) {
            const QByteArray kind = route ? "route" : "node";
            QTest::newRow(kind + ", server record, source without") << route << 0 << false << "0|3|0|~" << "0|3|0|~";
            QTest::newRow(kind + ", record made here, source without") << route << 1 << false << "" << "";
            QTest::newRow(kind + ", server record, source with") << route << 0 << true << "1|2|0|~" << "1|3|0|~";
            QTest::newRow(kind + ", record made here, source with") << route << 1 << true << "1|1|1|~" << "";
        }
    }

    void targetInspectionReachesTheServer()
    {
        QFETCH(bool, route);
        QFETCH(int, targetCreated);
        QFETCH(bool, sourceHasOne);
        QFETCH(QString, afterPaste);
        QFETCH(QString, afterDeletion);
        LifecycleFixture f(route ? 0 : 1);
        QVERIFY(f.ok);
        QVERIFY(route ? seedRoutes(f) : seedNodes(f));
        const QString table = route ? "zaruruza_tratte" : "zaruruza_nodi";
        // The node seed already holds inspections for S and D; they are cleared so that each case
        // sets up exactly the records it names.
        QVERIFY(f.exec("delete from " + table));
        // A server record gets source 0, created 0 and id_master 7, one made here 1, 1 and null.
        // The 7 must be gone after the paste, and the source's 8 must not appear in its place.
        QVERIFY(f.exec(QString("insert into %1(code,fl_anomalia,source,created,id_master) values('D',0,%2,%3,%4)")
                           .arg(table)
                           .arg(targetCreated == 0 ? 0 : 1)
                           .arg(targetCreated)
                           .arg(targetCreated == 0 ? "7" : "null")));
        if (sourceHasOne)
            QVERIFY(f.exec("insert into " + table + "(code,fl_anomalia,source,created,id_master) values('S',1,0,0,8)"));
        QVERIFY(route ? f.model->pasteTratta("S", "D") : f.model->pasteNodo("S", "D"));
        // ifnull is needed because joining a NULL with || would turn the whole text into NULL. No
        // row at all reads as an empty string.
        const QString row = "select fl_anomalia||'|'||source||'|'||created||'|'||ifnull(id_master,'~') from " + table
            + " where code='D'";
        QCOMPARE(f.dump(row), afterPaste);
        // Expected to succeed even when the paste has already removed the row, as for a record
        // made here whose source has none.
        QVERIFY(f.model->deleteZaruruza(table, "D"));
        QCOMPARE(f.dump(row), afterDeletion);
    }

    // The kept infrastructure row of a server route stays one the server knows: deleting the
    // route later marks it instead of removing it.
    void keptServerInfrastructureIsMarkedWhenDeletedLater()
    {
        LifecycleFixture f(0);
        QVERIFY(f.ok);
        QVERIFY(seedRoutes(f));
        // N is the counterpart of D, a route made here, so the same paste must leave its row at
        // source 1, created 1 where D.inf becomes 2 and 0.
        QVERIFY(f.exec("insert into tratte_inf(code,code_tratta,source,created) values('N.inf','N',1,1)"));
        QVERIFY(f.exec("insert into tratte_ln(code,source,created) values('N',1,1)"));
        QVERIFY(f.model->pasteTratta("S", "D"));
        QVERIFY(f.model->pasteTratta("S", "N"));
        QCOMPARE(f.dump("select code||'|'||source||'|'||created from tratte_inf where code in ('D.inf','N.inf') order by code"),
                 QString("D.inf|2|0;N.inf|1|1"));
        for (const char* code : {"D.inf", "N.inf"})
            QVERIFY(f.model->records().deleteTrattaInf(code));
        QCOMPARE(f.dump("select code||'|'||source from tratte_inf where code in ('D.inf','N.inf')"), QString("D.inf|3"));
    }

    void routePasteFailingLeavesBothAsBefore()
    {
        LifecycleFixture f(0);
        QVERIFY(f.ok);
        QVERIFY(seedRoutes(f));
        const QString before = f.everything(kRouteTables);
        // Cables are the deepest level copied, so a failure here must also undo the changes to
        // ducts, placings and infrastructure.
        QVERIFY(f.failOn("tratte_cavo", "insert"));
        QVERIFY(!f.model->pasteTratta("S", "D"));
        QCOMPARE(f.everything(kRouteTables), before);
    }

    void duplicates()
    {
        LifecycleFixture f(1);
        QVERIFY(f.ok);
        QVERIFY(f.exec("insert into roe_civici(code,etichetta_node,strada,civico,num_ui_res,esponente,source) values"
                       "('R','ROE1','VIA ROMA','',2,null,0)"));
        // An unknown pkid gives 0 and adds no row.
        QCOMPARE(f.model->dupRoeCivici(99999), 0);
        QCOMPARE(f.count("select count(*) from roe_civici"), 1);
        // count returns the first number of the query, here the pkid of the single row.
        const int copy = f.model->dupRoeCivici(f.count("select pkid from roe_civici"));
        QVERIFY(copy > 0);
        // The empty civico of the original becomes NULL in the copy, which counts as made here
        // although the original came from the server.
        QCOMPARE(f.dump(QString("select code,etichetta_node,strada,civico is null,num_ui_res,source,created from roe_civici "
                                "where pkid=%1").arg(copy)),
                 QString("T1_C1|ROE1|VIA ROMA|1|2|1|1"));

        QVERIFY(f.exec("insert into tratte_tubi(code,notes,fk_fondo,fk_proprietario,fk_diritto,id_tubo,fk_stato,"
                       "fk_materiale,source) values('TB','nota',1,2,3,4,5,6,0)"));
        QCOMPARE(f.model->dupTratteTubi("NONE"), QString());
        // Returns the new code, not a pkid as dupRoeCivici does. T1_C1 was already given to the
        // roe_civici copy, so codes are numbered per table.
        QCOMPARE(f.model->dupTratteTubi("TB"), QString("T1_C1"));
        // Six different numbers make swapped columns visible. The notes are not carried over.
        QCOMPARE(f.dump("select fk_fondo,fk_proprietario,fk_diritto,id_tubo,fk_stato,fk_materiale,notes is null,source "
                        "from tratte_tubi where code='T1_C1'"),
                 QString("1|2|3|4|5|6|1|1"));
    }
};

KV_TEST_GUILESS_MAIN(TestPaste)
#include "tst_paste.moc"
