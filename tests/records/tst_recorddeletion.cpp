// Deleting nodes and routes with their dependants, single rows, the role-checked rows and
// terminations. A cascade is all or nothing: a failure at any step leaves every table and
// the spatial index as they were, and the rerun completes.
#include <QtTest>
#include "kvtestmain.h"

#include "lifecyclefixture.h"

namespace {

// Every table a node or route cascade touches, with the column that ties a row to its owner.
const QStringList kTables{"nodi_pt", "nodi_inf", "nodi_inf_ab", "nodi_rete", "terminazione", "nodi_rete_ab",
                          "nodi_sheath", "nodi_items", "ntt_gr_nodi", "zaruruza_nodi", "anagrafica_nodi",
                          "node_photos", "tratte_ln", "tratte_inf", "tubi_in_tratte", "tratte_tubi", "tratte_cavo",
                          "tratte_tubi_ab", "tratte_sheath", "ntt_gr_tratte", "zaruruza_tratte", "segment_photos"};

// Rows of one node: each row's code starts with the prefix (the node's code by default).
bool seedNode(LifecycleFixture& f, const QString& n, int source, int created, QString p = QString(),
              bool withNode = true)
{
    // A prefix of its own lets a second set of rows hang on the same node without repeating codes.
    // That set must pass withNode false, since nodi_pt and zaruruza_nodi use the node's code as
    // their own and would get it twice.
    if (p.isEmpty())
        p = n;
    // The tail holds source, created and id_master with a leading comma, ready to follow the row's
    // own values: a server row ends in ",0,0,9" and one made here in ",1,1,NULL".
    const QString h = QString(",%1,%2,%3").arg(source).arg(created).arg(source == 1 ? "NULL" : "9");
    const auto ins = [&](const QString& sql) { return f.exec(QString(sql).replace("$H", h).replace("$N", n).replace("$P", p)); };
    const QString c = "source,created,id_master";
    // The chain stops at the first statement that fails and returns false. Two ties matter to the
    // tests: a termination refers to the network item and not to the node, and of the two passages
    // one goes through the bay while pass2 has none.
    return (!withNode || ins("insert into nodi_pt(code," + c + ") values('$N'$H)"))
        && ins("insert into nodi_inf(code,code_node," + c + ") values('$P.inf','$N'$H)")
        && ins("insert into nodi_inf_ab(code,code_node," + c + ") values('$P.infab','$N'$H)")
        && ins("insert into nodi_rete(code,code_node," + c + ") values('$P.rete','$N'$H)")
        && ins("insert into terminazione(code,code_rete," + c + ") values('$P.term','$P.rete'$H)")
        && ins("insert into nodi_rete_ab(code,code_node," + c + ") values('$P.bay','$N'$H)")
        && ins("insert into nodi_sheath(code,code_node,code_rete," + c + ") values('$P.pass','$N','$P.bay'$H),"
               "('$P.pass2','$N',NULL$H)")
        && ins("insert into nodi_items(code,code_node," + c + ") values('$P.item','$N'$H)")
        && ins("insert into ntt_gr_nodi(code,code_ntt,code_gr_master," + c + ") values('$P.gr','$N','G1'$H)")
        && (!withNode || ins("insert into zaruruza_nodi(code," + c + ") values('$N'$H)"))
        && ins("insert into anagrafica_nodi(code,code_ntt,code_anagrafica," + c + ") values('$P.anag','$N','A1'$H)")
        && f.addPhoto("node_photos", p + ".photo", n, source, created, source == 1 ? "NULL" : "9");
}

bool seedRoute(LifecycleFixture& f, const QString& r, int source, int created)
{
    // The same tail as for nodes. The three-argument arg() calls below fill their places in one
    // pass, so text already put in is not searched for further markers.
    const QString h = QString(",%1,%2,%3").arg(source).arg(created).arg(source == 1 ? "NULL" : "9");
    const QString cols = "source,created,id_master";
    // The route has a main row counting one sub-route, the sub-route itself and an added piece.
    // The duct "tubo" is placed on the main row and carries the cable; the duct "shared" is placed
    // on the sub-route, so a cascade has to follow both rows to reach both ducts.
    return f.exec(QString("insert into tratte_ln(code,%1) values('%2'%3)").arg(cols, r, h))
        && f.exec(QString("insert into tratte_inf(code,code_tratta,num_tratti,%1) values('%2.inf','%2',1%3),"
                          "('%2.sub','%2_SUB_1',0%3),('%2.addu','%2_ADDU',0%3)")
                      .arg(cols, r, h))
        && f.exec(QString("insert into tubi_in_tratte(code,code_tratta_inf,code_tubo,%1) values('%2.pl','%2.inf','%2.tubo'%3),"
                          "('%2.plsub','%2.sub','%2.shared'%3)")
                      .arg(cols, r, h))
        && f.exec(QString("insert into tratte_tubi(code,%1) values('%2.tubo'%3),('%2.shared'%3)").arg(cols, r, h))
        && f.exec(QString("insert into tratte_cavo(code,code_tubo,code_collcavo,%1) values('%2.cavo','%2.tubo','E1'%3)")
                      .arg(cols, r, h))
        && f.exec(QString("insert into tratte_tubi_ab(code,code_tratta,%1) values('%2.tab','%2'%3)").arg(cols, r, h))
        && f.exec(QString("insert into tratte_sheath(code,code_tratta,code_sheath,%1) values('%2.sh','%2','C1'%3)")
                      .arg(cols, r, h))
        && f.exec(QString("insert into ntt_gr_tratte(code,code_ntt,code_gr_master,%1) values('%2.gr','%2','G1'%3)")
                      .arg(cols, r, h))
        && f.exec(QString("insert into zaruruza_tratte(code,%1) values('%2'%3)").arg(cols, r, h))
        && f.addPhoto("segment_photos", r + ".photo", r, source, created, source == 1 ? "NULL" : "9");
}

// code|source of every row of every table, table by table.
QString state(LifecycleFixture& f)
{
    // Ordering by code makes two snapshots comparable as text. They show rows that appeared,
    // vanished or changed their source; a change in another column would not be noticed.
    QStringList all;
    for (const QString& t : kTables)
        all << t + ":" + f.dump("select code||'|'||source from " + t + " order by code");
    return all.join('\n');
}

QString trees(EdiModel& m)
{
    // One entry count per tree, joined with commas. This is enough to see entries added or
    // dropped, though not one replaced by another.
    QStringList counts;
    for (int t = 0; t < NttSpatialIndex::treeCount; ++t)
        counts << QString::number(m.spatialIndex().count(t));
    return counts.join(',');
}

int pkid(LifecycleFixture& f, const QString& table, const QString& code)
{
    // The code must be unique in its table, as the query returns the key through a single number.
    return f.count(QString("select pkid from %1 where code='%2'").arg(table, code));
}

} // namespace

// The rule behind these tests is that a server row is not removed but marked with source 3 and
// loses its id_master, so that the deletion can be sent, while a row made here disappears at once.
// Each test seeds its rows by SQL, calls the model and compares codes with their sources. Dumps of
// code||source run together, so "T10" is T1 with source 0.
class TestRecordDeletion : public QObject
{
    Q_OBJECT
private slots:
    void nodeCascadeMarksServerRowsAndRemovesLocalOnes_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("alsoGeom");
        // The flag alsoGeom decides whether the node goes too. Without it the children are deleted
        // and the node row stays together with its photos, while its row in zaruruza_nodi is
        // treated as a child.
        QTest::newRow("server node") << 0 << true;
        QTest::newRow("node made here") << 1 << true;
        QTest::newRow("server node, children only") << 0 << false;
    }

    void nodeCascadeMarksServerRowsAndRemovesLocalOnes()
    {
        QFETCH(int, source);
        QFETCH(bool, alsoGeom);
        LifecycleFixture f(1);
        QVERIFY(f.ok);
        QVERIFY(seedNode(f, "N1", source, source == 1 ? 1 : 0));
        // The second node has the same set of rows, so a deletion that reaches beyond its own node
        // shows up in the checks on N2.
        QVERIFY(seedNode(f, "N2", 0, 0));
        const QString otherBefore = f.dump("select code||source from nodi_sheath where code_node='N2'");
        QVERIFY(f.model->deleteNode(pkid(f, "nodi_pt", "N1"), alsoGeom));

        // The first twelve entries of the table list belong to nodes and the rest to routes; the
        // route test takes the other part with mid(12). A table added to the list has to go into
        // the right half, and this number has to follow.
        for (const QString& t : kTables.mid(0, 12)) {
            // With distinct, a table where some rows were marked and others missed gives two
            // values and matches none of the expected ones.
            const QString rows = f.dump(QString("select distinct source from %1 where code like 'N1%'").arg(t));
            const bool keeps = (t == "nodi_pt" || t == "node_photos") && !alsoGeom;
            // Three outcomes are possible: a kept table shows the source it was seeded with, rows
            // made here leave an empty result, and server rows show 3.
            const QString expected = keeps ? QString::number(source) : source == 1 ? QString() : "3";
            QVERIFY2(rows == expected, qPrintable(t + ": " + rows));
        }
        QCOMPARE(f.dump("select code||source from nodi_sheath where code_node='N2'"), otherBefore);
        QCOMPARE(f.count("select count(*) from nodi_items where code_node='N2' and source=0"), 1);
        // Server rows wait to be sent.
        QCOMPARE(f.count("select count(*) from nodi_items where source=3 and id_master is not null"), 0);
    }

    // The node's items go together with their terminations, and only theirs: not those of
    // an item already deleted, of an item without a code, or of another node's item.
    void nodeCascadeTakesItsItemsTerminationsOnly()
    {
        LifecycleFixture f(0);
        QVERIFY(f.ok);
        QVERIFY(seedNode(f, "N1", 0, 0));
        QVERIFY(seedNode(f, "N2", 0, 0));
        // Three special items join the ordinary one: one already marked as deleted, one with an
        // empty code and one made here. The terminations added next refer to them, to the ordinary
        // item and to an item of N2.
        QVERIFY(f.exec("insert into nodi_rete(code,code_node,source,created) values('N1.gone','N1',3,0),('','N1',0,0),"
                       "('N1.rete2','N1',1,1)"));
        QVERIFY(f.exec("insert into terminazione(code,code_rete,source,created) values('T.gone','N1.gone',0,0),"
                       "('T.blank','',0,0),('T.second','N1.rete',0,0),('T.local','N1.rete2',1,1),('T.other','N2.rete',0,0)"));
        QVERIFY(f.model->deleteNode(pkid(f, "nodi_pt", "N1"), true));
        // T.second goes with the ordinary item, and T.local is missing because it was made here
        // and is purged with its item. T.gone stays since its item was deleted before, and T.blank
        // stays because an empty code must not be matched as an owner.
        QCOMPARE(f.dump("select code||'='||source from terminazione order by code"),
                 QString("N1.term=3;N2.term=0;T.blank=0;T.gone=0;T.other=0;T.second=3"));
        // The item with the empty code is still the node's own and is marked, as the entry
        // starting with "=" shows. Being skipped as an owner of terminations does not save it from
        // deletion.
        QCOMPARE(f.dump("select code||'='||source from nodi_rete where code_node='N1' order by code"),
                 QString("=3;N1.gone=3;N1.rete=3"));
    }

    void routeCascadeTakesInfrastructureDuctsAndAddedPiece()
    {
        LifecycleFixture f(0);
        QVERIFY(f.ok);
        QVERIFY(seedRoute(f, "R1", 0, 0));
        QVERIFY(seedRoute(f, "R2", 0, 0));
        // The sub-route's duct is held by another route too: it stays.
        QVERIFY(f.exec("insert into tubi_in_tratte(code,code_tratta_inf,code_tubo) values('X.pl','R2.inf','R1.shared')"));
        // The answer is a word and not a flag: "OK" here, "KO" when a step fails.
        QCOMPARE(f.model->deleteSegment(pkid(f, "tratte_ln", "R1")), QString("OK"));
        for (const QString& t : kTables.mid(12)) {
            const QString rows = f.dump(QString("select group_concat(code||'='||source) from %1 where code like 'R1%'").arg(t));
            // A duct goes with the route only when no other placing holds it. R1.tubo was placed
            // on R1 alone and is marked; R1.shared is also placed on R2.inf by X.pl and keeps
            // source 0.
            if (t == "tratte_tubi")
                QCOMPARE(rows, QString("R1.tubo=3,R1.shared=0"));
            else
                QVERIFY2(!rows.contains("=0") && !rows.isEmpty(), qPrintable(t + ": " + rows));
        }
        // The loop would also accept an added piece that had vanished, because other R1 rows
        // remain in the table. This count asks for the marked row itself.
        QCOMPARE(f.count("select count(*) from tratte_inf where code='R1.addu' and source=3"), 1);
        QCOMPARE(f.count("select count(*) from tratte_sheath where code like 'R2%' and source=0"), 1);
    }

    void failureAtAnyStepLeavesEverythingAsItWas_data()
    {
        // Each data row names one table and one statement to fail: an update stands for marking a
        // server row, a delete for purging a row made here.
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("node");
        for (const char* t : {"nodi_inf", "nodi_inf_ab", "terminazione", "nodi_rete", "nodi_rete_ab", "nodi_sheath",
                              "nodi_items", "ntt_gr_nodi", "zaruruza_nodi", "anagrafica_nodi", "node_photos", "nodi_pt"}) {
            QTest::newRow(QByteArray("mark ") + t) << t << "update" << true;
            // These two tables hold just the server's row for the node, because the second seeding
            // skips them. No delete runs there, so a blocked delete would let the cascade succeed
            // and the test fail.
            if (qstrcmp(t, "nodi_pt") != 0 && qstrcmp(t, "zaruruza_nodi") != 0)
                QTest::newRow(QByteArray("purge ") + t) << t << "delete" << true;
        }
        for (const char* t : {"tratte_cavo", "tratte_tubi", "tubi_in_tratte", "tratte_inf", "tratte_tubi_ab",
                              "tratte_sheath", "ntt_gr_tratte", "zaruruza_tratte", "segment_photos", "tratte_ln"}) {
            QTest::newRow(QByteArray("mark ") + t) << t << "update" << false;
            // The same holds for the route row and its zaruruza_tratte row, which stay server rows
            // in this setup.
            if (qstrcmp(t, "tratte_ln") != 0 && qstrcmp(t, "zaruruza_tratte") != 0)
                QTest::newRow(QByteArray("purge ") + t) << t << "delete" << false;
        }
    }

    void failureAtAnyStepLeavesEverythingAsItWas()
    {
        QFETCH(QString, table);
        QFETCH(QString, event);
        QFETCH(bool, node);
        LifecycleFixture f(node ? 1 : 0);
        QVERIFY(f.ok);
        // Half from the server, half made here, so that both marks and purges run.
        QVERIFY(node ? seedNode(f, "N1", 0, 0) && seedNode(f, "N1", 1, 1, "N1x", false)
                     : seedRoute(f, "R1", 0, 0));
        // Part of the route's rows is turned into rows made here, at least one in each table that
        // has a purge case above. The statement runs on the whole list of tables, and where none
        // of the codes occurs it changes nothing.
        if (!node) {
            for (const QString& t : kTables)
                QVERIFY(f.exec(QString("update %1 set created=1, source=1, id_master=NULL where code in "
                                       "('R1.sub','R1.plsub','R1.shared','R1.cavo','R1.tab','R1.gr','R1.sh','R1.photo')").arg(t)));
        }
        // The rows were put in by SQL, past the model, so the index is refreshed before its counts
        // are taken as the state to return to.
        f.model->refreshSpatialIndex();
        const int key = pkid(f, node ? "nodi_pt" : "tratte_ln", node ? "N1" : "R1");
        const QString before = state(f);
        const QString treesBefore = trees(*f.model);
        // The failure is set up after both snapshots, so they describe the state before the
        // cascade starts.
        QVERIFY(f.failOn(table, event));
        if (node)
            QVERIFY(!f.model->deleteNode(key, true));
        else
            QCOMPARE(f.model->deleteSegment(key), QString("KO"));
        // The steps before the failing one have already marked or purged rows, so equal snapshots
        // prove that this work was rolled back and not merely stopped. The index must agree with
        // the tables again.
        QCOMPARE(state(f), before);
        QCOMPARE(trees(*f.model), treesBefore);

        // The second run uses the same database and model, so it would also uncover a lock, a
        // scope or queued work left over from the failed one.
        QVERIFY(f.stopFailing(table, event));
        if (node)
            QVERIFY(f.model->deleteNode(key, true));
        else
            QCOMPARE(f.model->deleteSegment(key), QString("OK"));
        for (const QString& t : kTables)
            QCOMPARE(f.count(QString("select count(*) from %1 where source!=3 and code like '%2%'").arg(t, node ? "N1" : "R1")), 0);
        // Rows made here must be gone and not just marked. In the node case N1x.item is such a
        // row; without this check, a mark on it would satisfy the loop above.
        QCOMPARE(f.count("select count(*) from nodi_items where created=1"), 0);
    }

    void unknownKeysRunNothing()
    {
        LifecycleFixture f(0);
        QVERIFY(f.ok);
        QVERIFY(seedRoute(f, "R1", 0, 0));
        QVERIFY(seedNode(f, "N1", 0, 0));
        // Rows without an owner must not be taken for the owner of an empty code.
        QVERIFY(f.exec("insert into tratte_sheath(code,code_tratta,source) values('LOOSE','',0)"));
        const QString before = state(f);
        // An unknown key counts as success for routes and nodes, since there is nothing left to
        // delete. The role-checked deletions answer NOT_CREATED instead.
        QCOMPARE(f.model->deleteSegment(99999), QString("OK"));
        QVERIFY(f.model->deleteNode(99999, true));
        // Two empty codes match nothing, although the LOOSE row has an empty route code. An empty
        // sheath with a real route is different and takes all the links of that route.
        QVERIFY(f.model->deleteTratteSheath(QString(), QString()));
        QVERIFY(f.model->deleteNtt("NOPE", "nodi_items"));
        // The table argument has to be a known table name as it stands. Anything else is refused
        // with false, unlike an unknown code in a known table, which is accepted.
        QVERIFY(!f.model->deleteNtt("N1.item", "nodi_items; drop table nodi_pt"));
        QCOMPARE(state(f), before);
        // N1.item is a server row, yet deleteNtt removes it outright instead of marking it; the
        // count over the whole table is 0.
        QVERIFY(f.model->deleteNtt("N1.item", "nodi_items"));
        QCOMPARE(f.count("select count(*) from nodi_items"), 0);
        QVERIFY(f.model->deleteNodiItemsNodo("NOBODY"));
    }

    void roleCheckedDeletions_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("created");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("laid");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("after"); // source of the row, empty when gone
        QTest::addColumn<int>("photoBump");
        // The three tables share one rule. A row made here may be deleted by an editor and
        // vanishes. A server row needs the role REV or ADMIN, is then marked with 3 and raises the
        // photo counter by one; with the other roles listed it stays as it was.
        for (const char* t : {"collcavo", "tratte_cavo", "tubi_in_tratte"}) {
            const QByteArray n(t);
            QTest::newRow(n + " made here") << t << 1 << "EDIT" << false << "OK" << "" << 0;
            QTest::newRow(n + " server, editor") << t << 0 << "EDIT" << false << "NOT_CREATED" << "0" << 0;
            QTest::newRow(n + " server, viewer") << t << 0 << "VIEW" << false << "NOT_CREATED" << "0" << 0;
            QTest::newRow(n + " server, no role") << t << 0 << "" << false << "NOT_CREATED" << "0" << 0;
            QTest::newRow(n + " server, reviewer") << t << 0 << "REV" << false << "OK" << "3" << 1;
            QTest::newRow(n + " server, admin") << t << 0 << "ADMIN" << false << "OK" << "3" << 1;
        }
        // A cable that is laid somewhere is refused with LINKED, even for an admin and even when
        // it was made here, so a laying has to be deleted before its cable.
        QTest::newRow("laid cable made here") << "collcavo" << 1 << "ADMIN" << true << "LINKED" << "1" << 0;
        QTest::newRow("laid server cable") << "collcavo" << 0 << "ADMIN" << true << "LINKED" << "0" << 0;
    }

    void roleCheckedDeletions()
    {
        QFETCH(QString, table);
        QFETCH(int, created);
        QFETCH(QString, role);
        QFETCH(bool, laid);
        QFETCH(QString, answer);
        QFETCH(QString, after);
        QFETCH(int, photoBump);
        LifecycleFixture f(0);
        QVERIFY(f.ok);
        // The role is read from the stored metadata, so it has to be set before the deletion is
        // asked for. An empty role is handled like a viewer's.
        QVERIFY(f.model->setMetadata("last_role", role));
        const int source = created == 1 ? 1 : 0;
        // The two link tables need their ends filled in, while a cable has none. Columns and
        // values carry their own trailing comma, so both can be empty without spoiling the
        // statement.
        const QString columns = table == "collcavo" ? "" : table == "tratte_cavo" ? "code_tubo,code_collcavo," : "code_tratta_inf,code_tubo,";
        const QString values = columns.isEmpty() ? "" : "'A','B',";
        QVERIFY(f.exec(QString("insert into %1(%2code,source,created,id_master) values(%3'X',%4,%5,4)")
                           .arg(table, columns, values)
                           .arg(source)
                           .arg(created)));
        if (laid)
            QVERIFY(f.exec("insert into tratte_cavo(code,code_tubo,code_collcavo,source) values('L','T','X',0)"));
        // The counter is compared by difference, so its starting value does not matter.
        const int photos = f.model->getPhotosChanged();
        const int key = pkid(f, table, "X");
        const QString got = table == "collcavo" ? f.model->deleteCollCavo(key)
            : table == "tratte_cavo"            ? f.model->deleteTratteCavo(key)
                                                : f.model->deleteTubiInTratte(key);
        QCOMPARE(got, answer);
        // An empty result means that the row is gone. A refused deletion must leave the source it
        // was inserted with, 0 or 1.
        QCOMPARE(f.dump(QString("select source from %1 where code='X'").arg(table)), after);
        QCOMPARE(f.model->getPhotosChanged() - photos, photoBump);
        // A marked row has also given up the id_master of 4 it was inserted with.
        if (after == "3")
            QCOMPARE(f.dump(QString("select ifnull(id_master,'~') from %1 where code='X'").arg(table)), QString("~"));
        // An unknown key is never created here.
        const QString unknown = table == "collcavo" ? f.model->deleteCollCavo(99999)
            : table == "tratte_cavo"                ? f.model->deleteTratteCavo(99999)
                                                    : f.model->deleteTubiInTratte(99999);
        QCOMPARE(unknown, QString("NOT_CREATED"));
    }

    void terminationTakesDropsNoNodeRowRefersTo()
    {
        LifecycleFixture f(1);
        QVERIFY(f.ok);
        // D1 is held by two terminations and D2 by one made here, while no row refers to D3 from
        // the start.
        QVERIFY(f.exec("insert into terminazione_nodi(code,code_drop,source,created) values"
                       "('T1','D1',0,0),('T2','D1',0,0),('T3','D2',1,1)"));
        QVERIFY(f.exec("insert into terminazione_drop(code,source,created) values('D1',0,0),('D2',1,1),('D3',0,0)"));
        const int t3 = pkid(f, "terminazione_nodi", "T3");
        // A row inserted by SQL has no index entry, so one is added by hand; otherwise the check
        // that it disappears would pass without proving anything.
        f.model->spatialIndex().insert(NttSpatialIndex::Terminazione, t3, 0, 0, 1, 1);
        QVERIFY(f.model->deleteTerminazione(t3));
        // Deleting T3 purges it, being made here, and frees D2, which is purged for the same
        // reason. D3 is swept up in the same call although T3 never used it, and as a server row
        // it is marked.
        QCOMPARE(f.dump("select code||source from terminazione_nodi order by code"), QString("T10;T20"));
        QCOMPARE(f.dump("select code||source from terminazione_drop order by code"), QString("D10;D33"));
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::Terminazione), 0);

        // T1 is only marked, and D1 stays because T2 still refers to it. After T2 is deleted, both
        // rows exist with source 3, yet D1 is marked: a reference from a deleted termination no
        // longer counts.
        QVERIFY(f.model->deleteTerminazione(pkid(f, "terminazione_nodi", "T1")));
        QCOMPARE(f.dump("select code||source from terminazione_drop order by code"), QString("D10;D33"));
        QVERIFY(f.model->deleteTerminazione(pkid(f, "terminazione_nodi", "T2")));
        QCOMPARE(f.dump("select code||source from terminazione_drop order by code"), QString("D13;D33"));
    }

    void singleRowsAndLinks()
    {
        LifecycleFixture f(1);
        QVERIFY(f.ok);
        // The node's rows are made here and so vanish when deleted; the two passages added next
        // keep created at its default, carry source 0 and are there to be marked.
        QVERIFY(seedNode(f, "N1", 1, 1));
        QVERIFY(f.exec("insert into nodi_sheath(code,code_node,code_rete,code_sheath,source) values"
                       "('S.a','N1','N1.bay','CX',0),('S.b','N2','N1.bay','CX',0)"));
        // A bay made here takes its passages along, not those of other nodes.
        QVERIFY(f.model->deleteNodiReteAb("N1", pkid(f, "nodi_rete_ab", "N1.bay")));
        // N1.pass went through the bay and is purged, and S.a is marked. N1.pass2 has no bay and
        // stays with source 1, and S.b names the bay but belongs to N2, so it stays with source 0.
        QCOMPARE(f.dump("select code||source from nodi_sheath order by code"), QString("N1.pass21;S.a3;S.b0"));

        QVERIFY(f.exec("insert into tratte_sheath(code,code_tratta,code_sheath,source) values"
                       "('L1','R1','CA',0),('L2','R1','CB',0),('L3','R2','CA',0)"));
        // Route and sheath together pick a single link: L2 shares the route and L3 the sheath, and
        // both stay.
        QVERIFY(f.model->deleteTratteSheath("R1", "CA"));
        QCOMPARE(f.dump("select code||source from tratte_sheath order by code"), QString("L13;L20;L30"));
        // A null sheath code widens the deletion to all links of the route. L2 follows, while L3
        // on R2 is still untouched.
        QVERIFY(f.model->deleteTratteSheath("R1", QString()));
        QCOMPARE(f.dump("select code||source from tratte_sheath order by code"), QString("L13;L23;L30"));

        QVERIFY(f.exec("insert into sheath(code,source,created) values('CA',1,1)"));
        QVERIFY(f.exec("insert into nodi_sheath(code,code_node,code_sheath,source) values('S.c','N3','CA',0)"));
        // Deleting a sheath takes its links along on routes and nodes alike. The sheath was made
        // here and disappears, but its links L3 and S.c are server rows and are marked: each row
        // follows its own source, not that of its owner.
        QVERIFY(f.model->deleteSheath(pkid(f, "sheath", "CA")));
        QCOMPARE(f.dump("select code||source from sheath"), QString());
        QCOMPARE(f.dump("select code||source from tratte_sheath order by code"), QString("L13;L23;L33"));
        QCOMPARE(f.dump("select code||source from nodi_sheath where code_sheath='CA'"), QString("S.c3"));

        QVERIFY(f.exec("insert into poi(code,descr,geom,xmin,ymin,xmax,ymax) values('P1','x','',0,0,0,0)"));
        // A point of interest is addressed by its code and not by its pkid, and its row is removed
        // instead of marked.
        QVERIFY(f.model->deletePoi("P1"));
        QCOMPARE(f.count("select count(*) from poi"), 0);
    }
};

// As the class with Q_OBJECT is declared in this .cpp file, its meta-object code is included right
// after this line, once the class is complete.
KV_TEST_GUILESS_MAIN(TestRecordDeletion)
#include "tst_recorddeletion.moc"
