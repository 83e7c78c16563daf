// As-built node records of format-1 projects: bays, splices and accessories of a node, the
// as-built node form and the drops that chain buildings to nodes.
#include <QtTest>
#include "kvtestmain.h"

#include <QSignalSpy>

#include "routefixture.h"
#include "recordsmodel.h"
#include "termpoint.h"

namespace {

// A format-1 project with the node "N1" and decode rows for bay, splice and item types.
struct AbFixture : RouteFixture
{
    // The decode tables have gaps on purpose: bay 9, splice 9 and item 8 have no row, and the
    // tests use such keys to reach the "ND" text or to show that a deleted row is ignored.
    explicit AbFixture(int editMode = 0) : RouteFixture(1, editMode)
    {
        ok = ok && addNode(QStringLiteral("N1"), vyk::GPoint(100, 100)) > 0
            && exec("insert into IDBAY(pkid,descr) values(2,'Bay due'),(4,'Bay quattro')")
            && exec("insert into IDSPEC_ID_SPLICE(pkid,descr) values(3,'Giunto tre'),(7,'Giunto sette')")
            && exec("insert into IDNODO_ITEM(pkid,descr,sigla) values(5,'Staffa','A'),(6,'Palo','N')");
    }
    // A bay (scheda 0) or splice (1) of a node, as the server leaves it.
    bool addRete(const QString& code, const QString& node, int scheda, int bay, int splice, int source = 0)
    {
        // The two texts go in with one arg call, so a percent sign in the first can't be taken for
        // a placeholder. The numbers then fill %3 to %6 in order.
        return exec(QStringLiteral("insert into nodi_rete_ab(code,code_node,scheda,fk_bay,fk_spec_id_splice,source) "
                                   "values('%1','%2',%3,%4,%5,%6)")
                        .arg(code, node)
                        .arg(scheda)
                        .arg(bay)
                        .arg(splice)
                        .arg(source));
    }
};

// N1 ... N4 and the buildings B1, B2, B3 on a line; drops as the chains below.
struct DropFixture : AbFixture
{
    // Maps a code to its key in nodi_pt, as the drop readers report neighbours and buildings by
    // key.
    QMap<QString, int> pkid;
    // Maps a code to its x coordinate. N1 starts at 100 because the base fixture has already
    // placed it there.
    QMap<QString, double> x{{"N1", 100}};
    DropFixture()
    {
        double at = 0;
        for (const char* code : {"B1", "B2", "B3", "N2", "N3", "N4"}) {
            // The step is added before the value is stored, so B1 is at 10, B2 at 20, B3 at 30, N2
            // at 40, N3 at 50 and N4 at 60. The distinct x values let a test tell from a drawn
            // point which node it belongs to.
            x.insert(QLatin1String(code), at += 10);
            pkid.insert(QLatin1String(code), addNode(QLatin1String(code), vyk::GPoint(at, 0)));
        }
        // N1 was added by the base constructor, so its key has to be looked up here.
        pkid.insert(QStringLiteral("N1"), model->getNttIdTbl(QStringLiteral("nodi_pt"), QStringLiteral("N1")));
        // D1: B1 - N1 (0, role 1) - N2 (1, role 2) - N3 (2); D2: B1 - N1 (key 32); D3: B2 - N4 - N2 (1, role 2)
        // - N3 (2); D4 without a building, first node N1; D5 of B3, its rows all deleted.
        ok = ok
            && exec("insert into terminazione_drop(code,code_building,source) values('D1','B1',0),('D2','B1',0),"
                    "('D3','B2',0),('D4',NULL,0),('D5','B3',0)")
            && exec("insert into terminazione_nodi(pkid,code,code_drop,code_node,orderid,fk_term_tipo_nodo,source) "
                    "values(31,'R31','D1','N1',0,1,0),(40,'R40','D1','N2',1,2,0),(41,'R41','D1','N3',2,3,0),"
                    "(32,'R32','D2','N1',0,1,0),(50,'R50','D3','N4',0,1,0),(51,'R51','D3','N2',1,2,0),"
                    "(52,'R52','D3','N3',2,3,0),(60,'R60','D4','N1',0,4,0),(70,'R70','D5','N4',0,1,3)");
    }
};

// The set hides duplicates, so a test that cares about repeated points must compare the vector's
// size as well.
QSet<int> keysOf(const std::vector<TermPoint>& points)
{
    QSet<int> keys;
    for (const TermPoint& p : points)
        keys.insert(p.pkid);
    return keys;
}

} // namespace

class TestNodeAb : public QObject
{
    Q_OBJECT

private slots:
    void giuntiNodoNamesSplicesElseBays_data()
    {
        QTest::addColumn<QStringList>("rows"); // "scheda:bay:splice[:source]"
        QTest::addColumn<QString>("expected");
        // The bay is left out as soon as the node has a live splice. The expected names follow the
        // keys, 3 before 7, although the rows arrive with 7 first.
        QTest::newRow("splices 7, 7, 3 each once") << QStringList{"1:0:7", "1:0:7", "1:0:3", "0:2:0"}
                                                   << "Giunto tre Giunto sette";
        QTest::newRow("bays 2, 2 once") << QStringList{"0:2:0", "0:2:0"} << "Bay due";
        QTest::newRow("neither") << QStringList{} << "";
        QTest::newRow("no decode row") << QStringList{"1:0:9"} << "ND";
        QTest::newRow("a deleted splice leaves the bays") << QStringList{"1:0:7:3", "0:4:0"} << "Bay quattro";
    }
    void giuntiNodoNamesSplicesElseBays()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, expected);
        AbFixture f;
        QVERIFY(f.ok);
        int n = 0;
        for (const QString& row : rows) {
            const QStringList v = row.split(':');
            // A row text with three parts has no fourth value, so value(3) is empty and converts
            // to source 0, a live row.
            QVERIFY(f.addRete(QStringLiteral("R%1").arg(++n), "N1", v[0].toInt(), v[1].toInt(), v[2].toInt(),
                              v.value(3).toInt()));
        }
        DbLocker locker(f.model.get()); // its callers hold the lock
        QCOMPARE(f.model->records().getGiuntiNodo("N1"), expected);
    }

    void bayRecordRoundTrip()
    {
        AbFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addRete("R1", "N1", 0, 2, 0));
        QVERIFY(f.exec("update nodi_rete_ab set shp_id=NULL,peso='12',ftth_3=4 where code='R1'"));
        QVariantMap rec = f.model->getFormNodiReteAb("R1", false);
        QCOMPARE(rec.value("rec_found").toBool(), true);
        // These three are withheld from the form, so the save further down finds its record
        // without a code in the map.
        for (const char* key : {"code", "source", "created"})
            QVERIFY2(!rec.contains(key), key);
        QCOMPARE(rec.value("fk_bay").type(), QVariant::Int);
        QCOMPARE(rec.value("ftth_3").toInt(), 4);
        QCOMPARE(rec.value("shp_id").toString(), QString(""));
        QCOMPARE(rec.value("code_node").toString(), QString("N1"));

        // A splice now; the missing key stores 0, the texts as given.
        rec.insert("scheda", 1);
        // The stored value was 4 and becomes 0, not left alone: a caller must hand back the whole
        // map it read, or the dropped fields are overwritten.
        rec.remove("ftth_3");
        rec.insert("descriptio", "Muffola");
        QSignalSpy reload(f.model.get(), &EdiModel::mapNeedRelead);
        const auto layers = f.model->reloadNotice().subscribe();
        QVERIFY(f.model->setFormNodiReteAb(rec));
        QCOMPARE(f.one("select scheda||':'||ftth_3||':'||descriptio||':'||source from nodi_rete_ab"),
                 QString("1:0:Muffola:2"));
        // Both caches of the node follow: its splice kind and its changed mark.
        QCOMPARE(f.one("select cache_num_giunti||':'||(cache_modi>0) from nodi_pt where code='N1'"), QString("2:1"));
        // The save touches both the record and its node's caches, yet asks for one map reload.
        QCOMPARE(reload.count(), 1);
        QVERIFY(*layers & ReloadNotice::Nodes);

        // The parentheses around the map are needed: the preprocessor doesn't treat braces as
        // grouping, so the comma inside would split the macro's arguments.
        QCOMPARE(f.model->getFormNodiReteAb("NOPE", false), (QVariantMap{{"rec_found", false}}));
        // A row marked deleted is not saved.
        QVERIFY(f.exec("update nodi_rete_ab set source=3"));
        // The same map was saved successfully above, so source 3 is what makes this call fail.
        QVERIFY(!f.model->setFormNodiReteAb(rec));
    }

    void itemWriterCreatesAndFills()
    {
        AbFixture f;
        QVERIFY(f.ok);
        // An unknown item reads as pkid 0, the same value that tells the writer below to create a
        // record.
        QCOMPARE(f.model->getformNodiItemsItem("X", false), (QVariantMap{{"rec_found", false}, {"pkid", 0}}));
        QVariantMap rec{{"pkid", 0}, {"code_node", "N1"}, {"fk_nodo_item", 5}, {"num_items", 3}, {"notes", "due"}};
        QVERIFY(f.model->setformNodiItemsItem(rec));
        // The code is generated, so the check takes the single character after its first
        // underscore, here I. The drop test does the same and finds D for a drop and N for its
        // node row.
        QCOMPARE(f.one("select substr(code,instr(code,'_')+1,1)||':'||code_node||':'||fk_nodo_item||':'||num_items||':'||notes "
                       "from nodi_items"),
                 QString("I:N1:5:3:due"));
        const QString code = f.one("select code from nodi_items");
        // The map now carries the stored item's own pkid, so the next save changes that row:
        // num_items goes from 3 to 4 and the row count stays 1.
        rec = f.model->getformNodiItemsItem(code, false);
        QCOMPARE(rec.value("rec_found").toBool(), true);
        QCOMPARE(rec.value("code").toString(), code);
        rec.insert("num_items", 4);
        QVERIFY(f.model->setformNodiItemsItem(rec));
        QCOMPARE(f.count("select num_items from nodi_items"), 4);
        QCOMPARE(f.count("select count(*) from nodi_items"), 1);
    }

    void failedNewItemKeepsNothing_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("creation fails") << "insert";
        // A new item is written as an insert followed by an update. When the second step fails,
        // the row from the first must be undone as well.
        QTest::newRow("its update fails") << "update";
    }
    void failedNewItemKeepsNothing()
    {
        QFETCH(QString, event);
        AbFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.failOn("nodi_items", event));
        QSignalSpy reload(f.model.get(), &EdiModel::mapNeedRelead);
        QVERIFY(!f.model->setformNodiItemsItem({{"pkid", 0}, {"code_node", "N1"}, {"fk_nodo_item", 5}, {"num_items", 1}}));
        QCOMPARE(f.count("select count(*) from nodi_items"), 0);
        // A failed save sends no reload, since there is nothing new to draw.
        QCOMPARE(reload.count(), 0);
    }

    void readOnlyProjectRefusesNewItemAndDrop()
    {
        AbFixture f(1);
        QVERIFY(f.ok);
        QVERIFY(!f.model->setformNodiItemsItem({{"pkid", 0}, {"code_node", "N1"}, {"fk_nodo_item", 5}, {"num_items", 1}}));
        // The key is a real one, so the drop is refused because of the project's mode and not
        // because a node is unknown.
        const int n1 = f.model->getNttIdTbl("nodi_pt", "N1");
        QVERIFY(!f.model->saveNewTerminazioneAB("x", n1, n1, 0, 0, 0));
        QCOMPARE(f.count("select (select count(*) from nodi_items)+(select count(*) from terminazione_drop)"), 0);
    }

    void nodeFormCreatesInfrastructureOnce()
    {
        AbFixture f;
        // N1 is also put into nodi_pt_orig, for the read in original mode that follows.
        QVERIFY(f.ok && f.exec("insert into nodi_pt_orig(code,source) values('N1',0)"));
        QVariantMap rec = f.model->getFormNodiPtAb("N1", true);
        QCOMPARE(rec.value("rec_found").toBool(), true);
        QCOMPARE(rec.value("scheda").toInt(), 1);
        QCOMPARE(f.count("select count(*) from nodi_inf_ab"), 0); // original mode creates nothing

        // Outside original mode this read also writes: a node without an infrastructure row gets
        // one with scheda 1. The form showed 1 before that row existed, so the value shown doesn't
        // change.
        rec = f.model->getFormNodiPtAb("N1", false);
        QCOMPARE(rec.value("scheda").toInt(), 1);
        QCOMPARE(rec.value("label").toString(), QString(""));
        QCOMPARE(f.one("select count(*)||':'||min(scheda) from nodi_inf_ab where code_node='N1'"), QString("1:1"));
        // The returned map is ignored because the side effect is the point: the second read must
        // find the first row and not add another.
        f.model->getFormNodiPtAb("N1", false);
        QCOMPARE(f.count("select count(*) from nodi_inf_ab"), 1);

        QCOMPARE(f.model->getFormNodiPtAb("NOBODY", false), (QVariantMap{{"rec_found", false}}));
        // An unknown node must not get an infrastructure row, so the count is still the 1 that
        // belongs to N1.
        QCOMPARE(f.count("select count(*) from nodi_inf_ab"), 1);
    }

    void nodeFormSummaries()
    {
        AbFixture f;
        QVERIFY(f.ok);
        // With its own infrastructure row the node keeps scheda 2, and the label and fk_man_bh
        // come from that row.
        QVERIFY(f.exec("insert into nodi_inf_ab(code,code_node,scheda,label,fk_man_bh) values('A1','N1',2,'Armadio',4)"));
        // Two bay types; three splices sharing one (unset) bay type; a deleted bay.
        QVERIFY(f.addRete("R1", "N1", 0, 2, 0) && f.addRete("R2", "N1", 0, 4, 0) && f.addRete("R9", "N1", 0, 9, 0, 3));
        QVERIFY(f.addRete("S1", "N1", 1, 0, 7) && f.addRete("S2", "N1", 1, 0, 3) && f.addRete("S3", "N1", 1, 0, 7));
        QVERIFY(f.exec("insert into nodi_items(code,code_node,fk_nodo_item,num_items,source) "
                       "values('I1','N1',5,3,0),('I2','N1',8,2,0),('I3','N1',5,10,3)"));
        QVERIFY(f.addPhoto("node_photos", "P1", "N1", 0, 0) && f.addPhoto("node_photos", "P2", "N1", 3, 0));
        QVERIFY(f.exec("update node_photos set attach_type=0"));

        const QVariantMap rec = f.model->getFormNodiPtAb("N1", false);
        QCOMPARE(rec.value("scheda").toInt(), 2);
        QCOMPARE(rec.value("label").toString(), QString("Armadio"));
        QCOMPARE(rec.value("fk_man_bh").toInt(), 4);
        // R9 is deleted, so two bays are counted and key 9 adds no "ND" to the names.
        QCOMPARE(rec.value("num_rete_0").toInt(), 2);
        QCOMPARE(rec.value("rete_0").toString(), QString("Bay due; Bay quattro"));
        // All three splices are counted, but names are given once per bay type. S1 to S3 share bay
        // 0, so one name comes out, and which of the two it is isn't fixed.
        QCOMPARE(rec.value("num_rete_1").toInt(), 3);
        QVERIFY(rec.value("rete_1") == "Giunto tre" || rec.value("rete_1") == "Giunto sette");
        // The pieces are added up, not the rows: 3 + 2 = 5, without the 10 of the deleted I3. Item
        // type 8 has no decode row and reads "ND".
        QCOMPARE(rec.value("num_acc").toInt(), 5);
        QCOMPARE(rec.value("acc").toString(), QString("Staffa; ND"));
        QCOMPARE(rec.value("num_foto").toInt(), 1);
        QCOMPARE(rec.value("anag_num").toInt(), 0);
        QVERIFY(rec.contains("gruppi_num"));
    }

    void dropReaders_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("view"); // "in" (building), "+1", "-1", "out" (buildings served)
        QTest::addColumn<QStringList>("expected"); // codes of nodi_pt, or "#key" of a node row
        QTest::addColumn<QList<int>>("roles");
        // This view returns keys of terminazione_nodi rows, not of nodes. N1 feeds B1 through both
        // D1 and D2, so the same node gives two points, 31 and 32.
        QTest::newRow("building: first nodes, keys 31 and 32") << "B1" << "in" << QStringList{"#31", "#32"}
                                                                << QList<int>{};
        // The drop D5 itself is live; its single node row 70 is deleted, and that is enough to
        // leave the building without points.
        QTest::newRow("building with deleted chains only") << "B3" << "in" << QStringList{} << QList<int>{};
        // N3 follows N2 in both D1 and D3 but is returned once. The role is that of N2 itself, 2,
        // not that of the neighbour, 3.
        QTest::newRow("N2 away from the building") << "N2" << "+1" << QStringList{"N3"} << QList<int>{2};
        QTest::newRow("N2 towards the building") << "N2" << "-1" << QStringList{"N1", "N4"} << QList<int>{2};
        QTest::newRow("N3 has nothing further") << "N3" << "+1" << QStringList{} << QList<int>{3};
        // N1 has a next node in D1 only. D2 and D4 end at it and add no point, yet its role 4 in
        // D4 is still reported.
        QTest::newRow("N1 neighbour once over two drops") << "N1" << "+1" << QStringList{"N2"} << QList<int>{1, 4};
        // D1 and D2 both lead to B1, which appears once. D4 has no building, so here its role 4 is
        // not reported, unlike in the neighbour view above.
        QTest::newRow("N1 serves B1, not the drop without a building") << "N1" << "out" << QStringList{"B1"}
                                                                       << QList<int>{1};
        // N2 has orderid 1 in both of its drops. This view looks at first nodes, so it returns
        // neither a building nor a role.
        QTest::newRow("N2 is never first") << "N2" << "out" << QStringList{} << QList<int>{};
    }
    void dropReaders()
    {
        QFETCH(QString, node);
        QFETCH(QString, view);
        QFETCH(QStringList, expected);
        QFETCH(QList<int>, roles);
        DropFixture f;
        QVERIFY(f.ok);
        std::vector<TermPoint> points;
        vyk::GPoint origin(0, 0, 0);
        QSet<int> gotRoles;
        bool ok = false;
        // The "in" reader takes no role set, so gotRoles stays empty and its data rows expect no
        // roles. For the neighbour view, toInt reads "+1" as 1 and "-1" as -1.
        if (view == "in")
            ok = f.model->records().getTermPointsAbInEdificio(node, points, origin);
        else if (view == "out")
            ok = f.model->records().getTermPointsAbOutEdificio(node, points, origin, gotRoles);
        else
            ok = f.model->records().getTermPointsAbInOut(node, points, origin, view.toInt(), gotRoles);
        QVERIFY(ok);
        QSet<int> keys;
        for (const QString& e : expected)
            keys.insert(e.startsWith('#') ? e.mid(1).toInt() : f.pkid.value(e));
        QCOMPARE(keysOf(points), keys);
        // The set comparison alone would miss a neighbour that was returned twice.
        QCOMPARE(int(points.size()), expected.size());
        QCOMPARE(gotRoles, QSet<int>(roles.begin(), roles.end()));
        // A point is a path from the node to the other end and back. For N1 towards N2 the x
        // values are 100, 40, 100.
        for (const TermPoint& p : points) {
            QCOMPARE(int(p.points.size()), 3);
            QCOMPARE(p.points[0].x, origin.x);
            QCOMPARE(p.points[2].x, origin.x);
            QVERIFY(p.points[1].x != origin.x);
        }
        // The origin is checked only when something is drawn; a view without points makes no
        // promise about it here.
        if (!points.empty())
            QCOMPARE(origin.x, f.x.value(node));
    }

    void dropReadersSkipNodeWithoutPoint()
    {
        DropFixture f;
        QVERIFY(f.ok);
        // In D3, N4 comes before N2, so towards the building N2 would normally show both N1 and
        // N4. Without geometry N4 is left out and the call still succeeds.
        QVERIFY(f.exec("update nodi_pt set geom=NULL where code='N4'"));
        std::vector<TermPoint> points;
        vyk::GPoint origin(0, 0, 0);
        QSet<int> roles;
        QVERIFY(f.model->records().getTermPointsAbInOut("N2", points, origin, -1, roles));
        QCOMPARE(keysOf(points), QSet<int>{f.pkid.value("N1")});
        // Cleared so that N1 from the first call can't be mistaken for a result. N4 has N2 after
        // it in D3, so an empty result can come only from its own missing point.
        points.clear();
        // Without a point of its own a node draws nothing.
        QVERIFY(f.model->records().getTermPointsAbInOut("N4", points, origin, 1, roles));
        QVERIFY(points.empty());
    }

    // The buildings view draws each building once, whatever roles the node has in the drops
    // that reach it, and a building without a live point still gives its role.
    void servedBuildingOnceWithEveryRole()
    {
        DropFixture f;
        QVERIFY(f.ok);
        // N4 already feeds B2 through D3 with role 1. D6 reaches B2 again with role 7, and D7
        // leads to a building code that has no node, with role 6.
        QVERIFY(f.exec("insert into terminazione_drop(code,code_building,source) values('D6','B2',0),('D7','GONE',0)"));
        QVERIFY(f.exec("insert into terminazione_nodi(pkid,code,code_drop,code_node,orderid,fk_term_tipo_nodo,source) "
                       "values(80,'R80','D6','N4',0,7,0),(81,'R81','D7','N4',0,6,0)"));
        std::vector<TermPoint> points;
        vyk::GPoint origin(0, 0, 0);
        QSet<int> roles;
        QVERIFY(f.model->records().getTermPointsAbOutEdificio("N4", points, origin, roles));
        QCOMPARE(int(points.size()), 1);
        QCOMPARE(keysOf(points), QSet<int>{f.pkid.value("B2")});
        QCOMPARE(points.front().points[1].x, f.x.value("B2"));
        // Role 1 comes from D3, 7 from D6 and 6 from D7, though a single building is drawn.
        // Gathering roles from the drawn buildings alone would lose 6.
        QCOMPARE(roles, (QSet<int>{1, 6, 7}));
    }

    void dropReaderReportsFailedStatement()
    {
        DropFixture f;
        QVERIFY(f.ok);
        // With the table renamed the query itself fails. That must return false, while a node that
        // merely has no drops returns true with no points.
        QVERIFY(f.exec("alter table terminazione_nodi rename to terminazione_nodi_x"));
        std::vector<TermPoint> points;
        vyk::GPoint origin(0, 0, 0);
        QSet<int> roles;
        QVERIFY(!f.model->records().getTermPointsAbInEdificio("B1", points, origin));
        QVERIFY(!f.model->records().getTermPointsAbInOut("N2", points, origin, 1, roles));
        QVERIFY(points.empty());
    }

    void newDropWithItsFirstNode()
    {
        DropFixture f;
        QVERIFY(f.ok);
        // Building and feeding node are passed as keys, while the rows store their codes. Of the
        // last three numbers, 4 goes to fk_sheath_id, 2 to fk_impianto and 1 to the role of the
        // first node.
        QVERIFY(f.model->saveNewTerminazioneAB("Nuovo", f.pkid["B2"], f.pkid["N3"], 4, 2, 1));
        QCOMPARE(f.one("select substr(code,instr(code,'_')+1,1)||':'||code_building||':'||nome||':'||fk_sheath_id||':'||fk_impianto "
                       "from terminazione_drop where code_building='B2' and code<>'D3'"),
                 QString("D:B2:Nuovo:4:2"));
        // D3 already belongs to B2, so leaving it out of the query singles out the new drop.
        const QString drop = f.one("select code from terminazione_drop where code_building='B2' and code<>'D3'");
        QCOMPARE(f.one(QStringLiteral("select count(*)||':'||min(substr(code,instr(code,'_')+1,1))||':'||min(code_node)||':'||"
                                      "min(orderid)||':'||min(fk_term_tipo_nodo) from terminazione_nodi "
                                      "where code_drop='%1'")
                           .arg(drop)),
                 QString("1:N:N3:0:1"));
        // The next drawing of the feeding node's buildings includes it.
        std::vector<TermPoint> points;
        vyk::GPoint origin(0, 0, 0);
        QSet<int> roles;
        // Until now N3 was third in D1 and D3 and served no building. As first node of the new
        // drop it serves B2.
        QVERIFY(f.model->records().getTermPointsAbOutEdificio("N3", points, origin, roles));
        QCOMPARE(keysOf(points), QSet<int>{f.pkid.value("B2")});
    }

    void newDropWritesNothingOnFailure_data()
    {
        QTest::addColumn<QString>("building");
        QTest::addColumn<QString>("feeder");
        QTest::addColumn<bool>("failNodeRow");
        QTest::newRow("node row fails") << "B2" << "N3" << true;
        QTest::newRow("unknown building key") << "" << "N3" << false;
        QTest::newRow("unknown feeding key") << "B2" << "" << false;
        QTest::newRow("deleted feeding node") << "B2" << "DEL" << false;
    }
    void newDropWritesNothingOnFailure()
    {
        QFETCH(QString, building);
        QFETCH(QString, feeder);
        QFETCH(bool, failNodeRow);
        DropFixture f;
        QVERIFY(f.ok);
        const int deleted = f.addNode("DEL", vyk::GPoint(5, 5));
        QVERIFY(f.exec("update nodi_pt set source=3 where code='DEL'"));
        // DEL gets its real key, so that case tests a node that exists but is deleted. An empty
        // name isn't in the map and falls back to 9999 below, which stands for an unknown key.
        f.pkid.insert("DEL", deleted);
        // The failure is armed after the fixture has stored its own rows in this table. The drop
        // row must then be undone along with the node row.
        if (failNodeRow)
            QVERIFY(f.failOn("terminazione_nodi", "insert"));
        // The fixture already holds five drops and nine node rows, so the test compares counts
        // before and after instead of expecting zero.
        const int drops = f.count("select count(*) from terminazione_drop");
        const int rows = f.count("select count(*) from terminazione_nodi");
        QVERIFY(!f.model->saveNewTerminazioneAB("x", f.pkid.value(building, 9999), f.pkid.value(feeder, 9999), 0, 0, 0));
        QCOMPARE(f.count("select count(*) from terminazione_drop"), drops);
        QCOMPARE(f.count("select count(*) from terminazione_nodi"), rows);
    }
};

KV_TEST_GUILESS_MAIN(TestNodeAb)
#include "tst_nodeab.moc"
