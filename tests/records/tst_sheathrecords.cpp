// Format-1 cable records: sheaths and their route links, slack rows in nodes, the laying
// progress of routes and the as-built route forms.
#include <QtTest>
#include "kvtestmain.h"

#include <algorithm>
#include <limits>

#include <QSignalSpy>

#include "logcapture.h"
#include "routefixture.h"
#include "recordsmodel.h"

namespace {

// A format-1 project with sheaths, links and progress rows written as the server leaves them.
struct SheathFixture : RouteFixture
{
    // Runs on a format-1 project. An edit mode of 1 gives the read-only project used by
    // readOnlyProjectWritesNothing, while the default 0 lets the model write.
    SheathFixture(int editMode = 0) : RouteFixture(1, editMode) {}

    // The label is the code with an N in front, so S1 gets NS1. The codes go into the SQL as plain
    // text, so one with a single quote would break the statement. The placeholders follow the
    // column order, not the parameter order: source and created are filled in before type and
    // laid.
    bool addSheath(const QString& code, int type = 12, int laid = 0, int source = 0, int created = 0)
    {
        return exec(QStringLiteral("insert into sheath(code,source,created,fk_sheath_id,posato,label) "
                                   "values('%1',%2,%3,%4,%5,'N%1')")
                        .arg(code)
                        .arg(source)
                        .arg(created)
                        .arg(type)
                        .arg(laid));
    }
    // Numbers the link codes L1, L2 and so on within one fixture, so the same route and sheath can
    // be linked twice under different codes.
    int links = 0;
    // Nothing checks that the route or the sheath exists. Several tests rely on this and link
    // routes that have no row in tratte_ln.
    bool link(const QString& route, const QString& sheath, int laid = 0, int source = 0)
    {
        return exec(QStringLiteral("insert into tratte_sheath(code,code_tratta,code_sheath,fk_sheath_posato,source) "
                                   "values('L%1','%2','%3',%4,%5)")
                        .arg(++links)
                        .arg(route, sheath)
                        .arg(laid)
                        .arg(source));
    }
    // A route infrastructure row at that progress.
    bool progress(const QString& route, int avanza, int source = 0)
    {
        return exec(QStringLiteral("insert into tratte_inf_ab(code,code_tratta,source,fk_avanza) values('I%1','%1',%2,%3)")
                        .arg(route)
                        .arg(source)
                        .arg(avanza));
    }
    // Meant for a route with one infrastructure row, as progress() makes it.
    int avanza(const QString& route)
    {
        return count(QStringLiteral("select fk_avanza from tratte_inf_ab where code_tratta='%1'").arg(route));
    }
    // The rete argument goes in without quotes, so the caller passes a complete SQL literal: NULL,
    // or 'E1' with its quotes. The server id 77 is set on purpose, so that a test can see it being
    // cleared by a save or a removal.
    bool slack(const QString& code, const QString& node, const QString& sheath, int source, int created,
               const QString& rete = QStringLiteral("NULL"))
    {
        return exec(QStringLiteral("insert into nodi_sheath(code,code_node,code_sheath,code_rete,source,created,"
                                   "id_master,scorta_cm,fk_scorta_tipo,fk_scorta_posa,salita_cm) "
                                   "values('%1','%2','%3',%4,%5,%6,77,250,1,2,300)")
                        .arg(code, node, sheath, rete)
                        .arg(source)
                        .arg(created));
    }
};

} // namespace

// Each test builds its own SheathFixture, so no rows pass from one test to another. A slot ending
// in _data feeds its rows to the test of the same name. In the source column, 0 is a row as the
// server left it, 1 a row made here, 2 a server row changed here and 3 a deleted row. Many checks
// turn on whether a call moves a row between these values or leaves it alone.
class TestSheathRecords : public QObject
{
    Q_OBJECT

private slots:
    // --- sheaths and route links

    void sheathRecordLengthsAndDeletedRows()
    {
        SheathFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addSheath("S1") && f.addSheath("S2") && f.addSheath("SX", 12, 0, 3));
        QVERIFY(f.addInf("R1", 1200) && f.addInf("R2", 800) && f.addInf("R3", 5000));
        // The link to R3 is deleted, so its 5000 must stay out of the sum: R1 and R2 give 2 routes
        // and 1200 + 800 = 2000.
        QVERIFY(f.link("R1", "S1") && f.link("R2", "S1") && f.link("R3", "S1", 0, 3));
        QVariantMap rec = m.getFormSheath(QStringLiteral("S1"), false);
        QCOMPARE(rec.value("rec_found"), QVariant(true));
        QCOMPARE(rec.value("num_tratte"), QVariant(2));
        QCOMPARE(rec.value("len_tratte"), QVariant(2000));
        QCOMPARE(rec.value("label").toString(), QStringLiteral("NS1"));
        rec = m.getFormSheath(QStringLiteral("S2"), false);
        QCOMPARE(rec.value("num_tratte"), QVariant(0));
        QCOMPARE(rec.value("len_tratte"), QVariant(0));
        // A deleted infrastructure row no longer adds its length.
        QVERIFY(f.exec("update tratte_inf_ab set source=3 where code_tratta='R2'"));
        // Only the 1200 of R1 is left, although the link to R2 itself is still live.
        QCOMPARE(m.getFormSheath(QStringLiteral("S1"), false).value("len_tratte"), QVariant(1200));

        // Found by its code even when only a deleted row has it; never listed.
        QCOMPARE(m.getFormSheath(QStringLiteral("SX"), false).value("rec_found"), QVariant(true));
        QCOMPARE(m.getFormSheath(QStringLiteral("NONE"), false).value("rec_found"), QVariant(false));
        // By pkid: kind 201 is the sheath table in this format.
        QCOMPARE(m.getFormSheathId(f.count("select pkid from sheath where code='S2'"), false).value("code").toString(),
                 QStringLiteral("S2"));
        // The codes are sorted before the comparison, so the test does not depend on the order of
        // the list. SX must be missing, and S2 must be there although it has no link to R1.
        QStringList listed;
        for (const QVariant& row : m.getFormSheathList(QStringLiteral("R1"), false))
            listed << row.toMap().value("code").toString();
        listed.sort();
        QCOMPARE(listed, QStringList({"S1", "S2"}));
        // The reads above must have given the lock back by the time they return.
        QVERIFY(!m.lockHeldByCurrentThread());
    }

    void sheathListLinkCounts()
    {
        // The list is asked for route R1. For each sheath, link_questa counts its links to that
        // route and link_altre its links to other routes.
        SheathFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec("insert into idsheath_id(pkid,descr,num_fibre) values(12,'CAVO 12F','12')"));
        // Type 99 has no row in idsheath_id. Its sheath must still be listed, with ND as the
        // description.
        QVERIFY(f.addSheath("S1") && f.addSheath("S2", 99));
        QVERIFY(f.link("R1", "S1") && f.link("R2", "S1") && f.link("R3", "S1") && f.link("R4", "S1", 0, 3));
        QMap<QString, QVariantMap> rows;
        for (const QVariant& row : f.model->getFormSheathList(QStringLiteral("R1"), false))
            rows.insert(row.toMap().value("code").toString(), row.toMap());
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows["S1"].value("link_questa"), QVariant(1));
        // R2 and R3 make the 2. The link to R4 is deleted and does not count.
        QCOMPARE(rows["S1"].value("link_altre"), QVariant(2));
        QCOMPARE(rows["S1"].value("d_fk_sheath_id").toString(), QStringLiteral("CAVO 12F"));
        QCOMPARE(rows["S2"].value("link_questa"), QVariant(0));
        QCOMPARE(rows["S2"].value("link_altre"), QVariant(0));
        QCOMPARE(rows["S2"].value("d_fk_sheath_id").toString(), QStringLiteral("ND"));
    }

    void routeLinkRecord()
    {
        // A link record needs both a live link and a live sheath. S2 has no link to R1, and SD has
        // a live link but is itself deleted, so both give an empty map.
        SheathFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addSheath("S1") && f.addSheath("S2") && f.addSheath("SD", 12, 0, 3));
        QVERIFY(f.link("R1", "S1", 2) && f.link("R1", "SD"));
        QVERIFY(m.getFormTratteSheath(QStringLiteral("R1"), QStringLiteral("S2"), false).isEmpty());
        QVERIFY(m.getFormTratteSheath(QStringLiteral("R1"), QStringLiteral("SD"), false).isEmpty());
        const QVariantMap rec = m.getFormTratteSheath(QStringLiteral("R1"), QStringLiteral("S1"), false);
        QCOMPARE(rec.value("pkid_steath").toInt(), f.count("select pkid from sheath where code='S1'"));
        // This record has no rec_found key, unlike the sheath record. A caller recognises a
        // missing link by the empty map.
        QVERIFY(!rec.contains("rec_found"));
        QCOMPARE(rec.value("fk_sheath_posato"), QVariant(2));
        QCOMPARE(rec.value("code_tratta").toString(), QStringLiteral("R1"));
    }

    void savingSheathAndLink()
    {
        SheathFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addSheath("S1") && f.link("R1", "S1"));
        QVariantMap rec = m.getFormSheath(QStringLiteral("S1"), false);
        // An empty string that is not null. The label must be stored as empty text, while the same
        // value in notes must end up as NULL.
        rec["label"] = QString(QLatin1String(""));
        rec["notes"] = QString(QLatin1String(""));
        rec["lun_cavo"] = 1250;
        // A record without the shp_id key must still save. The infrastructure form is stricter and
        // refuses a record that lacks fk_avanza.
        rec.remove("shp_id");
        // The spy and the subscription have to exist before the save, or they would miss what it
        // announces.
        QSignalSpy reload(&m, &EdiModel::mapNeedRelead);
        const auto layers = m.reloadNotice().subscribe();
        QVERIFY(m.setFormSheath(rec));
        // The fields are joined with a bar and NULL shows as ~. The expected text therefore reads:
        // empty label, NULL notes, NULL shp_id, length 1250, and source moved from 0 to 2.
        QCOMPARE(f.one("select label,notes,shp_id,lun_cavo,source from sheath where code='S1'"),
                 QStringLiteral("|~|~|1250|2"));
        QCOMPARE(reload.count(), 1);
        QVERIFY(*layers & ReloadNotice::Routes);

        QVariantMap link = m.getFormTratteSheath(QStringLiteral("R1"), QStringLiteral("S1"), false);
        link["fk_sheath_posato"] = 1;
        link["notes"] = QStringLiteral("posato a mano");
        QVERIFY(m.setFormTratteSheath(link));
        QCOMPARE(f.one("select fk_sheath_posato,notes,source from tratte_sheath"), QStringLiteral("1|posato a mano|2"));
        // A link marked deleted meanwhile is not brought back.
        QVERIFY(f.exec("update tratte_sheath set source=3"));
        // The map was read while the link was live, so the save has to look at the stored row and
        // not trust the record it is given.
        QVERIFY(!m.setFormTratteSheath(link));
    }

    void readOnlyProjectWritesNothing()
    {
        SheathFixture f(1);
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addSheath("S1", 12, 1) && f.link("R1", "S1", 1) && f.progress("R1", 3));
        QVERIFY(f.slack("NS1", "N1", "S1", 0, 0));
        // Taken after the fixture's own inserts, which also count as changes. From here on the
        // number must not move.
        const int before = f.totalChanges();
        // Reading still works in a read-only project, so the save below is refused because of the
        // mode and not for want of a record.
        QVariantMap rec = m.getFormSheath(QStringLiteral("S1"), false);
        rec["label"] = QStringLiteral("altro");
        QVERIFY(!m.setFormSheath(rec));
        QVERIFY(!m.setTrattaCaviPosati(QStringLiteral("R1")));
        // This method returns the number of routes set, so its refusal shows as 0 and not as
        // false.
        QCOMPARE(m.setAvanzamentoCavo(QStringLiteral("S1"), 6), 0);
        QVERIFY(!m.remNodoSheathCode(QStringLiteral("NS1")));
        QCOMPARE(f.totalChanges(), before);
        QCOMPARE(f.avanza("R1"), 3);
    }

    void routesOfASheath()
    {
        SheathFixture f;
        QVERIFY(f.ok);
        // RD is a deleted route with an empty geometry.
        QVERIFY(f.addRoute("R1", {{0, 0}, {1, 0}}) && f.addRoute("R2", {{1, 0}, {2, 0}})
                && f.addRouteWkb("RD", QByteArray(), 3));
        // Five links for S1: two to R1, one to R2, one to the deleted route RD, and a deleted one
        // to R2.
        QVERIFY(f.link("R1", "S1") && f.link("R1", "S1") && f.link("R2", "S1") && f.link("RD", "S1")
                && f.link("R2", "S1", 0, 3));
        QSet<int> pkids;
        // The result counts links and the set holds routes. The two R1 links and the live R2 link
        // give 3, but only two pkids, since the set keeps R1 once.
        QCOMPARE(f.model->records().getTratteCavo(QStringLiteral("S1"), pkids), 3);
        QCOMPARE(pkids, QSet<int>({f.count("select pkid from tratte_ln where code='R1'"),
                                   f.count("select pkid from tratte_ln where code='R2'")}));
        QCOMPARE(f.model->records().getTratteCavo(QStringLiteral("NONE"), pkids), 0);
    }

    // --- slack in nodes

    void slackRecordAndSave()
    {
        // Like a route link, a slack record needs a live sheath. NS2 lies on the deleted sheath SD
        // and reads as empty.
        SheathFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addSheath("S1") && f.addSheath("SD", 12, 0, 3));
        QVERIFY(f.slack("NS1", "N1", "S1", 0, 0) && f.slack("NS2", "N1", "SD", 0, 0));
        QVERIFY(m.getFormNodiSheath(QStringLiteral("NS2"), false).isEmpty());
        QVariantMap rec = m.getFormNodiSheath(QStringLiteral("NS1"), false);
        QVERIFY(!rec.contains("rec_found"));
        QCOMPARE(rec.value("pkid_sheath").toInt(), f.count("select pkid from sheath where code='S1'"));
        QCOMPARE(rec.value("scorta_cm"), QVariant(250));
        rec["scorta_cm"] = 1250;
        // A null network item code must be written as NULL, as must the empty notes below.
        rec["code_rete"] = QVariant();
        rec["notes"] = QString(QLatin1String(""));
        QSignalSpy reload(&m, &EdiModel::mapNeedRelead);
        const auto layers = m.reloadNotice().subscribe();
        QVERIFY(m.setNodiSheath(rec));
        // The last ~ is the server id: 77 before the save and NULL after it, together with source
        // 2.
        QCOMPARE(f.one("select scorta_cm,code_rete,notes,source,id_master from nodi_sheath where code='NS1'"),
                 QStringLiteral("1250|~|~|2|~"));
        QCOMPARE(reload.count(), 1);
        QVERIFY(*layers & ReloadNotice::Nodes);
    }

    void slackRemovals_data()
    {
        // The first word of op picks the removal method and the other words are its arguments, so
        // "pair S1 N1" becomes remNodoSheath("S1", "N1").
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("remaining"); // code:source of every row left, by code
        QTest::addColumn<QString>("refreshed"); // nodes whose counters now show a change to send
        // NS1 server row of S1/N1, NS2 row made here of S1/N2 (network item E1), NS3 server row
        // of S2/N1, NS9 an earlier removal made here but never purged.
        QTest::newRow("by code, server row") << "code NS1" << "NS1:3;NS2:1;NS3:0" << "N1";
        // A row made here goes away at once and leaves no mark, so its node N2 has nothing to send
        // and is not refreshed.
        QTest::newRow("by code, made here") << "code NS2" << "NS1:0;NS3:0" << "";
        QTest::newRow("sheath and node") << "pair S1 N1" << "NS1:3;NS2:1;NS3:0" << "N1";
        // Both server rows in N1 are marked, NS1 on S1 and NS3 on S2, while NS2 in N2 stays as it
        // is.
        QTest::newRow("node") << "node N1" << "NS1:3;NS2:1;NS3:3" << "N1";
        QTest::newRow("network item") << "rete N2 E1" << "NS1:0;NS3:0" << "";
        // One call treats the two rows of S1 differently: the server row NS1 is marked and NS2 is
        // deleted. Only N1 is refreshed.
        QTest::newRow("sheath") << "sheath S1" << "NS1:3;NS3:0" << "N1";
        // A removal that matches no row still succeeds. NS9 is missing from the expected rows here
        // too, so the purge of old local removals runs even when there is nothing to remove.
        QTest::newRow("sheath without links") << "sheath S7" << "NS1:0;NS2:1;NS3:0" << "";
        QTest::newRow("node without links") << "node N7" << "NS1:0;NS2:1;NS3:0" << "";
    }
    void slackRemovals()
    {
        QFETCH(QString, op);
        QFETCH(QString, remaining);
        QFETCH(QString, refreshed);
        SheathFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        // Both nodes start with cache_modi 0, so a 2 found later was set by the removal.
        QVERIFY(f.exec("insert into nodi_pt(code,source,id_master,cache_modi) values('N1',0,5,0),('N2',0,5,0)"));
        // NS9 has source 3 and created 1, a removed row that the server never had. No expected
        // list contains it.
        QVERIFY(f.slack("NS1", "N1", "S1", 0, 0) && f.slack("NS2", "N2", "S1", 1, 1, "'E1'")
                && f.slack("NS3", "N1", "S2", 0, 0) && f.slack("NS9", "N3", "S3", 3, 1));
        const QStringList a = op.split(' ');
        QSignalSpy reload(&m, &EdiModel::mapNeedRelead);
        bool ok = false;
        if (a[0] == "code")
            ok = m.remNodoSheathCode(a[1]);
        else if (a[0] == "pair")
            ok = m.remNodoSheath(a[1], a[2]);
        else if (a[0] == "node")
            ok = m.remNodoSheathNode(a[1]);
        else if (a[0] == "rete")
            ok = m.remNodoSheathRete(a[1], a[2]);
        else
            ok = m.remNodoSheathSheath(a[1]);
        QVERIFY(ok);
        QVERIFY(!m.lockHeldByCurrentThread());
        // The inner select sorts the rows, because group_concat joins them in the order in which
        // they arrive.
        QCOMPARE(f.one("select group_concat(code||':'||source,';') from (select code,source from nodi_sheath "
                       "order by code)"),
                 remaining);
        // group_concat over no rows gives NULL. ifnull turns that into the empty text that the
        // data rows use for "no node refreshed".
        QCOMPARE(f.one("select ifnull(group_concat(code),'') from nodi_pt where cache_modi=2"), refreshed);
        // A marked row is waiting to be sent: no server id and a fresh stamp.
        QCOMPARE(f.count("select count(*) from nodi_sheath where source=3 and (id_master is not null or "
                         "dt_local<datetime('now','-1 minute'))"),
                 0);
        // A removal does not ask for a map reload, whereas saving a slack row with setNodiSheath
        // does.
        QCOMPARE(reload.count(), 0);
    }

    void failedRemovalPurgesNothing()
    {
        SheathFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.slack("NS1", "N1", "S1", 0, 0) && f.slack("NS9", "N3", "S3", 3, 1));
        // Makes updates of nodi_sheath fail, and with them the marking of NS1 as deleted.
        QVERIFY(f.failOn("nodi_sheath", "update"));
        QVERIFY(!f.model->remNodoSheathCode(QStringLiteral("NS1")));
        // NS9 would have been purged by a successful removal. It must survive here, so a failed
        // call leaves both rows as they were.
        QCOMPARE(f.one("select group_concat(code||':'||source,';') from nodi_sheath"), QStringLiteral("NS1:0;NS9:3"));
    }

    // --- laying progress

    void routeProgressBounds_data()
    {
        // The raise column picks the method. setTrattaCaviPosati lifts the stage to at least 5, so
        // 3 becomes 5 and 7 stays. setTrattaRealizzatoCivile caps it at 4, so 5 becomes 4 and 2
        // stays.
        QTest::addColumn<bool>("raise");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("laid keeps a later stage") << true << 7 << 7;
        QTest::newRow("laid raises") << true << 3 << 5;
        QTest::newRow("civil lowers") << false << 5 << 4;
        QTest::newRow("civil keeps an earlier stage") << false << 2 << 2;
    }
    void routeProgressBounds()
    {
        QFETCH(bool, raise);
        QFETCH(int, before);
        QFETCH(int, after);
        SheathFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        // R2 starts at the same stage as R1 and must keep it, which shows that the update is
        // limited to the named route.
        QVERIFY(f.progress("R1", before) && f.progress("R2", before));
        QSignalSpy reload(&m, &EdiModel::mapNeedRelead);
        QVERIFY(raise ? m.setTrattaCaviPosati(QStringLiteral("R1")) : m.setTrattaRealizzatoCivile(QStringLiteral("R1")));
        QCOMPARE(f.avanza("R1"), after);
        QCOMPARE(f.avanza("R2"), before);
        // A row whose stage does not move keeps source 0, so it is not marked as changed for
        // nothing.
        QCOMPARE(f.count("select source from tratte_inf_ab where code_tratta='R1'"), before == after ? 0 : 2);
        // The reload signal comes once per call, even in the cases where the stage stayed the
        // same.
        QCOMPARE(reload.count(), 1);
    }

    void progressOfASheath_data()
    {
        // A route gets the new stage only if no live sheath on a live link to it is still unlaid.
        // The result column is the number of routes set: 1 when S2 holds back R1, otherwise 2.
        QTest::addColumn<QString>("other");  // the state of the other sheath on route R1
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("r1");
        QTest::newRow("unlaid blocks") << "unlaid" << 1 << 3;
        QTest::newRow("laid does not") << "laid" << 2 << 6;
        QTest::newRow("deleted does not") << "deleted" << 2 << 6;
        QTest::newRow("deleted link does not") << "unlaid, link deleted" << 2 << 6;
    }
    void progressOfASheath()
    {
        QFETCH(QString, other);
        QFETCH(int, result);
        QFETCH(int, r1);
        SheathFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        // S1 runs through R1 and R2; R1 also carries S2. A later stage is set back as well.
        QVERIFY(f.addSheath("S1", 12, 1) && f.progress("R1", 3) && f.progress("R2", 7));
        // S2 counts as unlaid in three of the four cases. What changes is whether the sheath or
        // its link is deleted, and either one stops it from blocking R1.
        QVERIFY(f.addSheath("S2", 12, other == "laid" ? 1 : 0, other == "deleted" ? 3 : 0));
        // S1 is linked to R2 twice, yet R2 must count once: the result is 2 and not 3.
        QVERIFY(f.link("R1", "S1") && f.link("R2", "S1") && f.link("R2", "S1")
                && f.link("R1", "S2", 0, other.contains("link deleted") ? 3 : 0));
        QSignalSpy reload(&m, &EdiModel::mapNeedRelead);
        QCOMPARE(m.setAvanzamentoCavo(QStringLiteral("S1"), 6), result);
        QCOMPARE(f.avanza("R1"), r1);
        // The stage goes down from 7 to 6. Unlike setTrattaCaviPosati, this method sets the exact
        // value it is given.
        QCOMPARE(f.avanza("R2"), 6);
        QCOMPARE(f.count("select id_master is null and source=2 from tratte_inf_ab where code_tratta='R2'"), 1);
        QCOMPARE(reload.count(), 1);
        QVERIFY(!m.lockHeldByCurrentThread());
    }

    void sheathWithoutLinksSetsNothing()
    {
        SheathFixture f;
        QVERIFY(f.ok);
        // The sheath is laid and the route has its progress row, so the missing link is the only
        // reason why nothing is set.
        QVERIFY(f.addSheath("S1", 12, 1) && f.progress("R1", 3));
        QSignalSpy reload(f.model.get(), &EdiModel::mapNeedRelead);
        const auto layers = f.model->reloadNotice().subscribe();
        QCOMPARE(f.model->setAvanzamentoCavo(QStringLiteral("S1"), 6), 0);
        QCOMPARE(reload.count(), 0);
        // With no route set there must be neither a reload signal nor a notice for the routes
        // layer.
        QVERIFY(!(*layers & ReloadNotice::Routes));
        QCOMPARE(f.avanza("R1"), 3);
    }

    void failedProgressUpdateIsNotCounted_data()
    {
        // The two ways a trigger can stop an UPDATE in SQLite: abort takes back the rows that the
        // statement had already changed, fail leaves them changed. The model must reach the same
        // end state and the same count from both.
        QTest::addColumn<QString>("how");
        QTest::newRow("earlier rows undone") << "abort";
        QTest::newRow("earlier rows kept") << "fail";
    }
    void failedProgressUpdateIsNotCounted()
    {
        QFETCH(QString, how);
        SheathFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addSheath("S1", 12, 1) && f.progress("R1", 3) && f.progress("R2", 3) && f.progress("R3", 3, 1));
        QVERIFY(f.link("R1", "S1") && f.link("R2", "S1") && f.link("R3", "S1"));
        // Only the row of R2 fails. R1 and R3 must still get their stage.
        QVERIFY(f.failOn("tratte_inf_ab", "update", "old.code_tratta='R2'", how));
        QCOMPARE(f.model->setAvanzamentoCavo(QStringLiteral("S1"), 6), 2);
        // R1 goes to source 2 as a changed server row. R3 was made here and keeps source 1. R2 is
        // untouched.
        QCOMPARE(f.one("select group_concat(code_tratta||':'||fk_avanza||':'||source,';') from (select * from "
                       "tratte_inf_ab order by code_tratta)"),
                 QStringLiteral("R1:6:2;R2:3:0;R3:6:1"));
        // The others were committed: no write scope is left open.
        QVERIFY(f.model->getDb()->transaction());
        QVERIFY(f.model->getDb()->rollback());
    }

    // The laid routes go into one UPDATE as JSON text, and their codes must come out equal.
    void routeCodesWithQuotesAndAccentsAreSet()
    {
        SheathFixture f;
        QVERIFY(f.ok);
        // The quote and the backslash need escaping in JSON, and the accented letter and the euro
        // sign take several bytes in UTF-8. A code that came back altered would match no row, and
        // the count below would fall short of 3.
        const QStringList routes{"R\"1", "R\\1", "Rä€1"};
        // Plain R1 is not linked to S1. It is there to catch an update that reaches a route with a
        // similar code.
        QVERIFY(f.addSheath("S1", 12, 1) && f.progress("R1", 3));
        for (const QString& route : routes)
            QVERIFY(f.progress(route, 3) && f.link(route, "S1"));
        // Started after the setup, so that it holds only what the call under test logs.
        LogCapture log;
        QCOMPARE(f.model->setAvanzamentoCavo(QStringLiteral("S1"), 6), 3);
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
        for (const QString& route : routes)
            QCOMPARE(f.avanza(route), 6);
        QCOMPARE(f.avanza("R1"), 3);
    }

    void layingTheSheathsOfARoute()
    {
        SheathFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addSheath("S1", 12, 1) && f.addSheath("S2", 12, 0) && f.addSheath("S3", 12, 0));
        // R1 carries S1, which is already laid, and S2 through two links. S3 lies on another
        // route.
        QVERIFY(f.link("R1", "S1") && f.link("R1", "S2") && f.link("R1", "S2") && f.link("R2", "S3"));
        const int before = f.totalChanges();
        // Returns the number of sheaths on the route, not of links or of rows changed: S1 and S2
        // give 2, although there are three links.
        QCOMPARE(m.setCaviPosatiByTratta(QStringLiteral("R1")), 2);
        // Only S2 needs writing. S1 is already laid, so it is not touched and keeps source 0.
        QCOMPARE(f.totalChanges() - before, 1);
        QCOMPARE(f.one("select group_concat(code||':'||posato||':'||source,';') from sheath"),
                 QStringLiteral("S1:1:0;S2:1:2;S3:0:0"));
        QCOMPARE(m.setCaviPosatiByTratta(QStringLiteral("R9")), 0);
    }

    void sharedRouteCountsOncePerSheath()
    {
        SheathFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addSheath("S1", 12, 1) && f.addSheath("S2", 12, 1) && f.progress("R1", 3) && f.progress("R2", 3));
        QVERIFY(f.link("R1", "S1") && f.link("R1", "S2") && f.link("R2", "S1") && f.link("R2", "S2"));
        // Each of the two sheaths of R1 sets both routes it runs through, so the sum is 2 + 2 = 4
        // although only two routes exist.
        QCOMPARE(f.model->setAvanzamentoCavoByTratta(QStringLiteral("R1"), 5), 4);
        // R2 is set although the call names R1, because the sheaths of R1 also run through it.
        QCOMPARE(f.avanza("R2"), 5);
        QCOMPARE(f.model->setAvanzamentoCavoByTratta(QStringLiteral("R9"), 5), 0);
    }

    // --- as-built route forms

    void routeSummaries_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        // Four live sheaths count for R1. L5 leads to a deleted sheath, L6 is a deleted link and
        // L7 belongs to R2, so none of those three may show up in a summary.
        const QStringList sheaths{
            "insert into idsheath_id(pkid,descr,num_fibre) values(12,'C12','12'),(48,'C48','48')",
            "insert into sheath(code,source,fk_sheath_id) values('S1',0,12),('S2',0,12),('S3',0,12),('S4',0,48),"
            "('SD',3,12)",
            "insert into tratte_sheath(code,code_tratta,code_sheath,fk_sheath_posato,source) values"
            "('L1','R1','S1',1,0),('L2','R1','S2',3,0),('L3','R1','S3',0,0),('L4','R1','S4',0,0),"
            "('L5','R1','SD',1,0),('L6','R1','S1',1,3),('L7','R2','S1',1,0)"};
        // Each part is the number of sheaths and then their fibre count: S1, S2 and S3 have 12
        // fibres and S4 has 48.
        QTest::newRow("fibres") << sheaths << "num_fibre" << QVariant("3: 12, 1: 48");
        QTest::newRow("cables") << sheaths << "num_cavi" << QVariant(4);
        // L1 with state 1 and L2 with state 3 both count as laid; the links with state 0 do not.
        QTest::newRow("laid") << sheaths << "num_posati" << QVariant(2);
        const QStringList ducts{
            "insert into idspec_tubo(pkid,descr) values(1,'A'),(2,'B'),(3,'C')",
            "insert into tratte_tubi_ab(code,code_tratta,fk_spec_tubo,num_tubi,source) values"
            "('T1','R1',1,2,0),('T2','R1',2,0,0),('T3','R1',3,3,0),('T4','R1',3,9,3),('T5','R2',3,9,0)"};
        // Here the type comes first and then the number of ducts. Type B is left out because its
        // row has 0 ducts. T4 is deleted and T5 is on another route, so their nines do not count.
        QTest::newRow("duct types") << ducts << "tipo_mtubi" << QVariant("A: 2, C: 3");
        QTest::newRow("ducts") << ducts << "num_mtubi" << QVariant(5);
        QTest::newRow("no sheath") << QStringList() << "num_fibre" << QVariant("");
        QTest::newRow("no duct") << QStringList() << "num_mtubi" << QVariant(0);
    }
    void routeSummaries()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        SheathFixture f;
        QVERIFY(f.ok);
        // The form needs the route's own row in tratte_ln. The data rows add only what is to be
        // summed up.
        QVERIFY(f.addRoute("R1", {{0, 0}, {10, 0}}));
        for (const QString& sql : rows)
            QVERIFY(f.exec(sql));
        // No infrastructure row: the summaries come all the same.
        const QVariantMap rec = f.model->getFormTratteLnAb(QStringLiteral("R1"), false);
        QCOMPARE(rec.value("rec_found"), QVariant(true));
        QCOMPARE(rec.value("has_inf"), QVariant(false));
        // Compared as text, because some summaries are strings and others are numbers.
        QCOMPARE(rec.value(key).toString(), expected.toString());
        // Reading the line form must not create the infrastructure row that it found missing.
        QCOMPARE(f.count("select count(*) from tratte_inf_ab"), 0);
    }

    void infrastructureValuesAsRead()
    {
        SheathFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addRoute("R1", {{0, 0}, {10, 0}}));
        QVERIFY(f.exec("insert into tratte_inf_ab(code,code_tratta,source,fk_ebw_tipo_p,fk_avanza,utilizzabile,"
                       "ebw_flag_o) values('I1','R1',0,4,0,0,2)"));
        const QVariantMap inf = m.getFormTratteInfAb(QStringLiteral("R1"), false);
        QCOMPARE(inf.value("rec_found"), QVariant(true));
        // A stored 0 must come back as 0 and not be taken for an empty field.
        QCOMPARE(inf.value("fk_avanza").toInt(), 0);
        QCOMPARE(inf.value("utilizzabile").toInt(), 0);
        QCOMPARE(inf.value("ebw_flag_o").toInt(), 2);
        // The same column has two names: fk_ebw_tipo_p in the infrastructure form and fk_ebw_tipo
        // in the line form. Each form must carry only its own.
        QCOMPARE(inf.value("fk_ebw_tipo_p").toInt(), 4);
        QVERIFY(!inf.contains("fk_ebw_tipo"));
        const QVariantMap line = m.getFormTratteLnAb(QStringLiteral("R1"), false);
        QCOMPARE(line.value("has_inf"), QVariant(true));
        QCOMPARE(line.value("fk_ebw_tipo"), QVariant(4));
        QVERIFY(!line.contains("fk_ebw_tipo_p"));

        // A missing row is made in normal mode only.
        QCOMPARE(m.getFormTratteInfAb(QStringLiteral("R2"), true).value("rec_found"), QVariant(false));
        QCOMPARE(f.count("select count(*) from tratte_inf_ab where code_tratta='R2'"), 0);
    }

    void savingAsBuiltInfrastructure()
    {
        SheathFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addRoute("R1", {{0, 0}, {10, 0}}));
        QVERIFY(f.exec("insert into tratte_inf_ab(code,code_tratta,source,scheda,larghezza,ripristino_cm,"
                       "core_mat_1,lun_tratto_cm) values('I1','R1',0,1,40,60,80,1500)"));
        QVariantMap rec = m.getFormTratteInfAb(QStringLiteral("R1"), false);
        rec["notes"] = QStringLiteral("aerea");
        // The length is kept in two places. Saving it here must also write 2500 to lunghezza_cm of
        // the route's line.
        rec["lun_tratto_cm"] = 2500;
        QSignalSpy reload(&m, &EdiModel::mapNeedRelead);
        QVERIFY(m.setFormTratteInfAb(rec));
        // An aerial route keeps its underground fields as they were read.
        QCOMPARE(f.one("select notes,larghezza,ripristino_cm,core_mat_1,lun_tratto_cm,source from tratte_inf_ab"),
                 QStringLiteral("aerea|40|60|80|2500|2"));
        QCOMPARE(f.count("select lunghezza_cm from tratte_ln where code='R1'"), 2500);
        QCOMPARE(reload.count(), 1);
        // A missing integer column cannot be written.
        rec.remove("fk_avanza");
        QVERIFY(!m.setFormTratteInfAb(rec));
    }

    // The count comes from the route's row (or a reply): the summary reads only the rows that
    // exist, and the sub-route forms, which make the rows they show, refuse an impossible count.
    void subRouteLengths_data()
    {
        // The sub-routes are 1000, 500 and 7 long with restorations 10, 20 and 7. A count of 2
        // therefore gives 1500 and 30, and a count of 3 gives 1507 and 37. Larger counts add
        // nothing, since no more rows exist.
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("restoration");
        QTest::addColumn<int>("forms");
        QTest::newRow("two") << 2 << qint64(1500) << qint64(30) << 2;
        QTest::newRow("three") << 3 << qint64(1507) << qint64(37) << 3;
        QTest::newRow("none") << 0 << qint64(0) << qint64(0) << 0;
        QTest::newRow("negative") << -4 << qint64(0) << qint64(0) << 0;
        QTest::newRow("one too many to show") << 1001 << qint64(1507) << qint64(37) << 0;
        // With this count, a summary that looked up each possible sub-route in turn would hardly
        // finish, so it has to go by the stored rows.
        QTest::newRow("largest int") << std::numeric_limits<int>::max() << qint64(1507) << qint64(37) << 0;
    }
    void subRouteLengths()
    {
        QFETCH(int, count);
        QFETCH(qint64, length);
        QFETCH(qint64, restoration);
        QFETCH(int, forms);
        SheathFixture f;
        QVERIFY(f.ok);
        // Sub-routes are found by their code: the route, then _SUB_ and a number starting at 1.
        QVERIFY(f.exec("insert into tratte_inf_ab(code,code_tratta,source,lun_tratto_cm,ripristino_cm) values"
                       "('A','R1_SUB_1',0,1000,10),('B','R1_SUB_2',0,500,20),('C','R1_SUB_3',0,7,7)"));
        const QVariantMap len = f.model->getLenTrattiAb(QStringLiteral("R1"), count, false);
        QCOMPARE(len.value("lun").toLongLong(), length);
        QCOMPARE(len.value("rip").toLongLong(), restoration);
        QCOMPARE(f.model->getFormTratteInfSubAb(QStringLiteral("R1"), count, false).size(), forms);
        // The forms make the rows they show, so this proves that a refused count such as 1001 has
        // created none. The three stored rows are all that is left.
        QCOMPARE(f.count("select count(*) from tratte_inf_ab"), std::max(3, forms));
    }
};

// The Q_OBJECT class is declared in this .cpp file, so the .moc include below has to stay: it
// brings in the meta-object code by which Qt Test finds the slots.
KV_TEST_GUILESS_MAIN(TestSheathRecords)
#include "tst_sheathrecords.moc"
