// Groups and zones: memberships under the zone rule (atomic moves), the session group that
// never leaves the device, titles, descriptions, member values and the members' area.
#include <QtTest>
#include "kvtestmain.h"
#include "recordsmodel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <geos/geom/Geometry.h>
#include <geos/geom/Polygon.h>
#include <geos/geom/LineString.h>
#include <geos/io/WKBWriter.h>
#include <geos/io/WKTReader.h>

#include <sstream>

#include "exchangemodel.h"
#include "lifecyclefixture.h"

namespace {

// Turns WKT into the binary WKB stored in the geom columns. The text must be valid, since GEOS
// throws on WKT it cannot parse and nothing here catches it.
QByteArray wkb(const char* wkt)
{
    geos::io::WKTReader reader;
    const auto g = reader.read(wkt);
    std::ostringstream os;
    geos::io::WKBWriter().write(*g, os);
    const std::string s = os.str();
    // The length is passed explicitly because WKB holds zero bytes: POINT(0 0) is mostly zeros,
    // and a QByteArray built from the bare pointer would stop at the first one.
    return QByteArray(s.data(), int(s.size()));
}

// Nodes N1..N4 (N1, N2 close together, N3 far away, N4 without geometry) and routes R1, R2,
// all known to the server; groups made through the model.
struct GroupsFixture : LifecycleFixture
{
    // Runs after the base fixture is set up. The && chain stops at the first failed insert and
    // leaves ok false, so each test checks ok before it relies on these objects.
    explicit GroupsFixture(int format = 0) : LifecycleFixture(format)
    {
        ok = ok && addNode("N1", "POINT(0 0)") && addNode("N2", "POINT(5 0)") && addNode("N3", "POINT(1000 0)")
            && addNode("N4", nullptr) && addRoute("R1", "LINESTRING(0 0, 100 0)") && addRoute("R2", "LINESTRING(0 50, 0 150)");
    }
    bool addNode(const QString& code, const char* wkt)
    {
        QSqlQuery q(db());
        // source=0 and created=0 with an id_master stand for a row the server already has. A write
        // by the model then shows up as a changed source or a cleared id_master.
        q.prepare("insert into nodi_pt(code,geom,source,created,id_master) values(?,?,0,0,5)");
        q.addBindValue(code);
        // Without WKT a null QByteArray is bound, which Qt SQL stores as NULL. That is how N4
        // comes to have no geometry.
        q.addBindValue(wkt ? wkb(wkt) : QByteArray());
        return q.exec();
    }
    bool addRoute(const QString& code, const char* wkt)
    {
        QSqlQuery q(db());
        q.prepare("insert into tratte_ln(code,geom,source,created,id_master) values(?,?,0,0,5)");
        q.addBindValue(code);
        // Unlike addNode there is no null case: wkt must point to real text.
        q.addBindValue(wkb(wkt));
        return q.exec();
    }
    // The first argument of getNttId picks the kind of object: 0 for nodes, 1 for routes.
    int node(const QString& code) { return model->getNttId(0, code); }
    int route(const QString& code) { return model->getNttId(1, code); }
    // A new group of that type; its pkid.
    int group(const QString& title, int type)
    {
        // rec_found false makes this a creation. Type 1 is a zone, type 0 an ordinary group such
        // as a permit group. Titles are stored trimmed and in upper case, so "lavori" becomes
        // LAVORI.
        return model->setFormGruppo({{"rec_found", false}, {"titolo", title}, {"gr_type", type}});
    }
    // Membership and permit rows point to their group by code, while most model calls take the
    // pkid; this converts one into the other for the SQL in the tests.
    QString code(int groupPkid) { return model->getFormGruppo(groupPkid).value("code").toString(); }
    // Live zone memberships of a node, as group titles.
    QString zonesOf(const QString& node)
    {
        // Rows with source 3 are deletions waiting for the server, so they do not count as
        // membership. The ordering keeps the dump stable should a node ever be in two zones.
        return dump(QString("select g.titolo from ntt_gr_nodi m join ntt_gr_master g on g.code=m.code_gr_master "
                            "where m.code_ntt='%1' and m.source!=3 and g.gr_type=1 order by g.titolo")
                        .arg(node));
    }
    QString counters(int groupPkid)
    {
        // The cached permit totals in the order necessary, requested, obtained, denied. One
        // necessary permit with a request date and fl_ottenuto 1 reads "1|1|1|0"; one without a
        // date and with fl_ottenuto 2 reads "1|0|0|1".
        return dump(QString("select cache_num_nec,cache_num_ric,cache_num_ott,cache_num_neg from ntt_gr_master where pkid=%1")
                        .arg(groupPkid));
    }
    bool addPermit(const QString& group, int necessari, const QString& richiesta, int ottenuto)
    {
        // pkid 0 adds a new permit rather than editing one, so calling this twice on a group gives
        // it two permits, and both enter its counters.
        return model->setFormGrPermesso({{"pkid", 0},
                                         {"code_gr_master", group},
                                         {"tipo_permesso", "Scavo"},
                                         {"fk_doc_ente", 1},
                                         {"fl_necessari", necessari},
                                         {"dt_richiesta", richiesta},
                                         {"fl_ottenuto", ottenuto}});
    }
};

// The rows of an upload payload.
QJsonArray payloadRows(bool ok, const QJsonObject& p)
{
    // A failed query must not look like an empty payload, because the session group test passes on
    // emptiness. The placeholder row makes that check fail and names the reason in its output.
    return ok ? p.value("data").toArray() : QJsonArray{QJsonValue("query failed")};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test, and each data row, builds its own GroupsFixture, so no state
// is carried from one to the next.
class TestGroups : public QObject
{
    Q_OBJECT
private slots:
    void addAndRemoveMatrix()
    {
        GroupsFixture f;
        QVERIFY(f.ok);
        const int g = f.group("lavori", 0);
        QVERIFY(g > 0);
        const QString gc = f.code(g);
        QVERIFY(gc.startsWith("T1_G"));

        QVERIFY(f.model->records().addGruppo(g, {f.node("N1"), f.node("N2")}, "ntt_gr_nodi"));
        // Rows made on the device carry source=1 and created=1 and have no id_master. The removal
        // further down depends on this difference from server rows.
        QCOMPARE(f.count(QString("select count(*) from ntt_gr_nodi where code_gr_master='%1' and source=1 and created=1 "
                                 "and id_master is null")
                             .arg(gc)),
                 2);
        // Every object already a member: nothing written, false.
        QVERIFY(!f.model->records().addGruppo(g, {f.node("N1"), f.node("N2")}, "ntt_gr_nodi"));
        QCOMPARE(f.count("select count(*) from ntt_gr_nodi"), 2);
        // One new object among members: one row, true.
        QVERIFY(f.model->records().addGruppo(g, {f.node("N1"), f.node("N3")}, "ntt_gr_nodi"));
        QCOMPARE(f.count("select count(*) from ntt_gr_nodi"), 3);
        QVERIFY(f.model->addNttGruppo(g, "R1", "ntt_gr_tratte"));
        // The lookup returns a code, not a bool; the prefix is enough to show that a membership
        // was found.
        QCOMPARE(f.model->existsNttInGruppo(gc, "R1", "ntt_gr_tratte").startsWith("T1_G"), true);
        const QVariantMap form = f.model->getFormGruppo(g);
        // N1, N2 and N3 make three, although N1 was passed in three calls: repeated adds create no
        // second row.
        QCOMPARE(form.value("nodi").toInt(), 3);
        QCOMPARE(form.value("tratte").toInt(), 1);

        // Refusals: unknown table, unknown group, unknown object code.
        QVERIFY(!f.model->records().addGruppo(g, {f.node("N4")}, "nodi_pt"));
        QVERIFY(!f.model->records().remNttGruppo(g, QSet<int>{f.node("N1")}, "ntt_gr_master"));
        QVERIFY(!f.model->records().addGruppo(9999, {f.node("N4")}, "ntt_gr_nodi"));
        QVERIFY(!f.model->addNttGruppo(g, "NONE", "ntt_gr_nodi"));
        // The count is still 3, so the refused calls left no partial rows behind.
        QCOMPARE(f.count("select count(*) from ntt_gr_nodi"), 3);

        // Removal: a row made here goes at once, a server row stays marked for the server.
        QVERIFY(f.exec(QString("insert into ntt_gr_nodi(code,code_gr_master,code_ntt,source,created,id_master) "
                               "values('SRV1','%1','N4',0,0,77)")
                           .arg(gc)));
        QVERIFY(f.model->records().remNttGruppo(g, QSet<int>{f.node("N1"), f.node("N4")}, "ntt_gr_nodi"));
        // N1 was created here and is physically gone, so only N4 is listed. N4 came from the
        // server: it stays with source 3 and its id_master 77 is cleared. ifnull prints NULL as ~
        // so that it can be compared.
        QCOMPARE(f.dump("select code_ntt,source,ifnull(id_master,'~') from ntt_gr_nodi where code_ntt in ('N1','N4')"),
                 QString("N4|3|~"));
        QVERIFY(f.model->remNttGruppo(g, QString("R1"), "ntt_gr_tratte"));
        QCOMPARE(f.count("select count(*) from ntt_gr_tratte"), 0);

        // Emptying leaves the group row and no live member.
        QVERIFY(f.model->deleteAllNttGruppo(g));
        // Only live rows are counted, because N4's row, already marked 3, may remain until the
        // server has been told.
        QCOMPARE(f.count(QString("select count(*) from ntt_gr_nodi where code_gr_master='%1' and source!=3").arg(gc)), 0);
        QCOMPARE(f.count(QString("select count(*) from ntt_gr_master where pkid=%1").arg(g)), 1);
    }

    // A deleted object is in no other zone, whatever memberships it kept; a read that fails
    // is a failure, not an answer of no zone.
    void otherZonesLeaveDeletedObjectsOut()
    {
        GroupsFixture f;
        QVERIFY(f.ok);
        const int z1 = f.group("Z1", 1);
        const int z2 = f.group("Z2", 1);
        const int n1 = f.node("N1");
        const int n2 = f.node("N2");
        QVERIFY(f.exec(QString("insert into ntt_gr_nodi(code,code_gr_master,code_ntt,source,created,id_master) "
                               "values('M1','%1','N1',0,0,7),('M2','%1','N2',0,0,8)")
                           .arg(f.code(z1))));
        // Only the node is marked deleted; its membership M2 still has source 0. The checks below
        // therefore fail if the query looks at the membership row alone.
        QVERIFY(f.exec("update nodi_pt set source=3, id_master=NULL where code='N2'"));

        QVERIFY(!f.model->records().checkAltriGruppi(f.code(z2), {n2}, "ntt_gr_nodi"));
        QMap<int, QSet<int>> others;
        // The return value says whether the read worked, and the map carries the answer. Success
        // with an empty map means no other zone, which differs from the failure provoked below.
        QVERIFY(f.model->records().getAltriGruppi(f.code(z2), {n2}, "ntt_gr_nodi", others));
        QVERIFY(others.isEmpty());
        QVERIFY(f.model->records().checkAltriGruppi(f.code(z2), {n1, n2}, "ntt_gr_nodi"));
        QVERIFY(f.model->records().getAltriGruppi(f.code(z2), {n1, n2}, "ntt_gr_nodi", others));
        // Keys are zone pkids and values the object ids found there. N2 was asked for together
        // with N1 but is left out because it is deleted.
        QCOMPARE(others, (QMap<int, QSet<int>>{{z1, {n1}}}));

        // Renaming the table makes any query on nodi_pt fail while the membership rows stay
        // intact.
        QVERIFY(f.exec("alter table nodi_pt rename to nodi_pt_away"));
        others.clear();
        QVERIFY(!f.model->records().getAltriGruppi(f.code(z2), {n1}, "ntt_gr_nodi", others));
        // Removal also refuses when it cannot read the objects. The final check shows that N1 kept
        // its membership of Z1.
        QVERIFY(!f.model->records().remNttGruppo(z1, QSet<int>{n1}, "ntt_gr_nodi"));
        QVERIFY(f.exec("alter table nodi_pt_away rename to nodi_pt"));
        QCOMPARE(f.zonesOf("N1"), QString("Z1"));
    }

    // Adding to a zone implies leaving the previous one. The test covers both ways a membership
    // can end, marking a server row and deleting a local one, and then shows that ordinary groups
    // are exempt.
    void zoneMoveKeepsOneLiveZone()
    {
        GroupsFixture f;
        QVERIFY(f.ok);
        const int z1 = f.group("Z1", 1);
        const int z2 = f.group("Z2", 1);
        const int z3 = f.group("Z3", 1);
        const int perm = f.group("P", 0);
        // N1: a server membership of Z1 and (wrongly) a local one of Z2.
        QVERIFY(f.exec(QString("insert into ntt_gr_nodi(code,code_gr_master,code_ntt,source,created,id_master) "
                               "values('M1','%1','N1',0,0,7)")
                           .arg(f.code(z1))));
        QVERIFY(f.model->addNttGruppo(z2, "N1", "ntt_gr_nodi"));
        QVERIFY(f.model->records().checkAltriGruppi(f.code(z3), {f.node("N1")}, "ntt_gr_nodi"));
        // N2 is in no zone yet, so the same question gives false. Without this contrast a check
        // that always said true would pass.
        QVERIFY(!f.model->records().checkAltriGruppi(f.code(z3), {f.node("N2")}, "ntt_gr_nodi"));
        QMap<int, QSet<int>> others;
        QVERIFY(f.model->records().getAltriGruppi(f.code(z3), {f.node("N1")}, "ntt_gr_nodi", others));
        QCOMPARE(others.size(), 1); // the first live zone membership of the object
        QVERIFY(others.first().contains(f.node("N1")));

        // One call handles both cases: N1 has to leave its old zone, while N2 simply joins.
        QVERIFY(f.model->records().addGruppo(z3, {f.node("N1"), f.node("N2")}, "ntt_gr_nodi"));
        QCOMPARE(f.zonesOf("N1"), QString("Z3"));
        QCOMPARE(f.zonesOf("N2"), QString("Z3"));
        // The server knows M1, so the row must survive as a deletion to be sent: source 3,
        // id_master cleared.
        QCOMPARE(f.dump("select source,ifnull(id_master,'~') from ntt_gr_nodi where code='M1'"), QString("3|~"));
        // No filter on source here: zero means the local Z2 row was really deleted, not just
        // marked.
        QCOMPARE(f.count(QString("select count(*) from ntt_gr_nodi where code_gr_master='%1'").arg(f.code(z2))), 0);

        // A permit group does not move anything out of its zone.
        QVERIFY(f.model->records().addGruppo(perm, {f.node("N1")}, "ntt_gr_nodi"));
        QCOMPARE(f.zonesOf("N1"), QString("Z3"));
    }

    // A zone move ends one membership and inserts another. If the insert fails, the ending must be
    // undone too, otherwise the node would be left in no zone.
    void failedZoneMoveChangesNothing()
    {
        GroupsFixture f;
        QVERIFY(f.ok);
        const int z1 = f.group("Z1", 1);
        const int z2 = f.group("Z2", 1);
        const int perm = f.group("P", 0);
        QVERIFY(f.model->addNttGruppo(z1, "N1", "ntt_gr_nodi"));
        QVERIFY(f.model->addNttGruppo(perm, "N1", "ntt_gr_nodi"));
        QVERIFY(f.addPermit(f.code(perm), 1, "20200131", 1));
        // Z1 has no permit of its own. It shows the permit of P because both groups contain N1.
        QCOMPARE(f.counters(z1), QString("1|1|1|0"));
        // The snapshot includes source, so a membership merely marked as deleted would be noticed
        // as well as a missing one.
        const QString before = f.dump("select code,code_gr_master,source from ntt_gr_nodi order by pkid");

        // From here each insert into the membership table fails, which breaks the move at the
        // point where the new row is written.
        QVERIFY(f.failOn("ntt_gr_nodi", "insert"));
        QVERIFY(!f.model->records().addGruppo(z2, {f.node("N1")}, "ntt_gr_nodi"));
        QCOMPARE(f.dump("select code,code_gr_master,source from ntt_gr_nodi order by pkid"), before);
        QCOMPARE(f.zonesOf("N1"), QString("Z1"));
        QCOMPARE(f.counters(z1), QString("1|1|1|0"));
        QCOMPARE(f.counters(z2), QString("0|0|0|0"));

        QVERIFY(f.stopFailing("ntt_gr_nodi", "insert"));
        // The very same call now succeeds, so the earlier refusal came from the forced failure and
        // not from the arguments. The counters follow the node: Z1 drops to zero and Z2 takes over
        // "1|1|1|0".
        QVERIFY(f.model->records().addGruppo(z2, {f.node("N1")}, "ntt_gr_nodi"));
        QCOMPARE(f.zonesOf("N1"), QString("Z2"));
        QCOMPARE(f.counters(z1), QString("0|0|0|0"));
        QCOMPARE(f.counters(z2), QString("1|1|1|0"));
    }

    // A zone's counters are derived from the permit groups that share a member with it, so they
    // must be refreshed when permits change and also when members of the permit group change.
    void zoneCountersFollowSharedPermitGroups()
    {
        GroupsFixture f;
        QVERIFY(f.ok);
        const int zone = f.group("Z", 1);
        const int perm = f.group("P", 0);
        QVERIFY(f.model->records().addGruppo(zone, {f.node("N1"), f.node("N2")}, "ntt_gr_nodi"));
        QVERIFY(f.addPermit(f.code(perm), 1, "", 2));
        // The permit is necessary, has no request date and has fl_ottenuto 2, which counts as
        // denied: 1|0|0|1.
        QCOMPARE(f.counters(perm), QString("1|0|0|1"));
        QCOMPARE(f.counters(zone), QString("0|0|0|0")); // no shared member yet
        // The permit group gains a member of the zone: the zone now counts its permit.
        QVERIFY(f.model->addNttGruppo(perm, "N2", "ntt_gr_nodi"));
        QCOMPARE(f.counters(zone), QString("1|0|0|1"));
        // ... and a further permit.
        QVERIFY(f.addPermit(f.code(perm), 0, "20200131", 1));
        // The second permit adds 0|1|1|0 to the earlier 1|0|0|1, column by column.
        QCOMPARE(f.counters(zone), QString("1|1|1|1"));
        // Losing the shared member clears the zone again, also when the server knows the
        // membership (it stays, marked deleted, until the next synchronisation).
        QVERIFY(f.exec(QString("update ntt_gr_nodi set created=0, source=0, id_master=3 where code_gr_master='%1'")
                           .arg(f.code(perm))));
        QVERIFY(f.model->remNttGruppo(perm, QString("N2"), "ntt_gr_nodi"));
        // The row is still there, only marked 3, so the zeros below show that the counters ignore
        // deleted memberships.
        QCOMPARE(f.dump(QString("select source from ntt_gr_nodi where code_gr_master='%1'").arg(f.code(perm))), QString("3"));
        QCOMPARE(f.counters(zone), QString("0|0|0|0"));
    }

    void sessionGroupNeverLeavesTheDevice()
    {
        GroupsFixture f;
        QVERIFY(f.ok);
        // Starts with no pending updates, so that hasUpdates(true) below reflects what the writes
        // of this test do.
        QVERIFY(f.exec("update net_reference set has_updates=0"));
        // The session group exists from the start and is recognised by its code TMP; the test does
        // not create it.
        const int tmp = f.model->getNttIdTbl("ntt_gr_master", "TMP");
        QVERIFY(tmp > 0);
        QVariantMap form = f.model->getFormGruppo(tmp);
        QCOMPARE(form.value("titolo").toString(), QString("SESSIONE CORRENTE"));

        // Each write on the session group, then no row of it in any payload.
        const QVector<std::function<bool()>> writes = {
            [&] { return f.model->records().addGruppo(tmp, {f.node("N1"), f.node("N2")}, "ntt_gr_nodi"); },
            [&] { return f.model->addNttGruppo(tmp, "R1", "ntt_gr_tratte"); },
            [&] { return f.model->remNttGruppo(tmp, QString("N1"), "ntt_gr_nodi"); },
            [&] { return f.model->setFormGruppo(form) == tmp; },
            [&] { return f.model->deleteAllGruppiNtt("N2", "ntt_gr_nodi"); },
            [&] { return f.model->addNttGruppo(tmp, "N3", "ntt_gr_nodi"); },
            [&] { return f.model->deleteAllNttGruppo(tmp); },
        };
        // The writes run in list order and build on each other: N1 can only be removed, and N2's
        // groups cleared, after the first write has added both. The checks follow every write, so
        // a leak is reported with the index of the write that caused it.
        for (int i = 0; i < writes.size(); ++i) {
            QVERIFY2(writes[i](), qPrintable(QString("write %1").arg(i)));
            QJsonObject master, nodes, routes;
            QJsonArray all;
            // Three payloads are gathered: groups, node memberships and route memberships.
            // payloadRows takes the object by reference and reads it only in its body, after the
            // send call has filled it, so the order in which the two arguments are evaluated does
            // not matter.
            for (const QJsonArray& rows : {payloadRows(f.model->exchange().sendGrMaster(master), master),
                                           payloadRows(f.model->exchange().sendGrTratteNodi(nodes, "ntt_gr_nodi"), nodes),
                                           payloadRows(f.model->exchange().sendGrTratteNodi(routes, "ntt_gr_tratte"), routes)}) {
                for (const QJsonValue& row : rows)
                    all.append(row);
            }
            // On failure the message prints the leaked rows themselves.
            QVERIFY2(all.isEmpty(), QJsonDocument(all).toJson().constData());
            QVERIFY2(!f.model->hasUpdates(true), qPrintable(QString("write %1").arg(i)));
        }
        // A group of the user's is sent as usual.
        QVERIFY(f.model->addNttGruppo(f.group("mio", 0), "N1", "ntt_gr_nodi"));
        // The counterpart to the checks above: an ordinary group does raise the flag, so its
        // absence for the session group means something.
        QVERIFY(f.model->hasUpdates(true));
    }

    void titles()
    {
        GroupsFixture f;
        QVERIFY(f.ok);
        // Only the code TMP makes a group the session group. A group given the same title gets a
        // normal T1_G code and is a separate row.
        const QString lower = f.model->createGruppo("sessione corrente");
        QVERIFY(lower.startsWith("T1_G"));
        QCOMPARE(f.dump(QString("select titolo,ifnull(id_master,'~') from ntt_gr_master where code='%1'").arg(lower)),
                 QString("SESSIONE CORRENTE|~"));
        // The lookup ignores case: the stored title is SESSIONE CORRENTE.
        QVERIFY(f.model->existsGruppo("sessione corrente"));
        QVERIFY(!f.model->existsGruppo("altro"));
        QCOMPARE(f.model->getTitoloGruppo(9999), QString("N.D."));

        // Form records: the template creates; a deleted group is not saved (nor revived).
        QVariantMap blank = f.model->getFormGruppo(0);
        // pkid 0 matches no row, so the form comes back as a template: rec_found false and source
        // 1, ready to be filled in and saved.
        QCOMPARE(blank.value("rec_found").toBool(), false);
        QCOMPARE(blank.value("source").toInt(), 1);
        blank["titolo"] = "  zona nord ";
        blank["gr_type"] = 1;
        const int z = f.model->setFormGruppo(blank);
        QVERIFY(z > 0);
        QCOMPARE(f.dump(QString("select titolo,gr_type,source,created from ntt_gr_master where pkid=%1").arg(z)),
                 QString("ZONA NORD|1|1|1"));
        // Makes the row look like one received from the server, so that the next save counts as a
        // change and not as part of the creation.
        QVERIFY(f.exec(QString("update ntt_gr_master set source=0,id_master=4 where pkid=%1").arg(z)));
        QVariantMap saved = f.model->getFormGruppo(z, true);
        saved["titolo"] = "zona sud";
        QCOMPARE(f.model->setFormGruppo(saved), z);
        // Editing a server row sets source to 2 and clears id_master, which queues it for sending.
        // The pkid stays the same.
        QCOMPARE(f.dump(QString("select titolo,source,ifnull(id_master,'~') from ntt_gr_master where pkid=%1").arg(z)),
                 QString("ZONA SUD|2|~"));
        QVERIFY(f.exec(QString("update ntt_gr_master set source=3 where pkid=%1").arg(z)));
        // The form was read before the deletion and still looks valid. The save must check the
        // stored row, return 0 and leave source at 3.
        QCOMPARE(f.model->setFormGruppo(saved), 0);
        QCOMPARE(f.dump(QString("select source from ntt_gr_master where pkid=%1").arg(z)), QString("3"));

        // The search text is trimmed and matched inside the title regardless of case: " sud "
        // finds ZONA SUD.
        const QVariantList found = f.model->cercaGruppo(" sud ");
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().toMap().value("pkid").toInt(), z);
    }

    void suggestGroupName_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("nttCode");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("expected");
        // A blank proposal falls back to the object code in upper case.
        QTest::newRow("free") << QStringList() << "nodo n1" << "   " << "NODO N1";
        // A name counts as taken if an existing title contains it. NODO N12 contains NODO N1, so
        // suffix 1 is tried; NODO N1 1 occurs in no title and is free.
        QTest::newRow("containment, not equality") << QStringList{"NODO N12"} << "NODO N1" << "  " << "NODO N1 1";
        // Suffix 1 is taken outright and suffix 2 by containment in X NODO N1 2, which leaves 3.
        QTest::newRow("next free suffix") << QStringList{"NODO N1", "NODO N1 1", "X NODO N1 2"} << "NODO N1" << ""
                                          << "NODO N1 3";
        // A proposal that is not blank replaces the object code and is trimmed and put in upper
        // case.
        QTest::newRow("proposal wins") << QStringList{"NODO N1"} << "NODO N1" << " via roma 3 " << "VIA ROMA 3";
    }

    void suggestGroupName()
    {
        QFETCH(QStringList, titles);
        QFETCH(QString, nttCode);
        QFETCH(QString, proposed);
        QFETCH(QString, expected);
        GroupsFixture f;
        QVERIFY(f.ok);
        for (const QString& t : titles)
            QVERIFY(!f.model->createGruppo(t).isEmpty());
        QCOMPARE(f.model->suggestGroupName(nttCode, proposed), expected);
    }

    void groupsOfAnObject_data()
    {
        QTest::addColumn<QStringList>("groups"); // "title:type"
        QTest::addColumn<int>("num");
        QTest::addColumn<QString>("descr");
        QTest::newRow("none") << QStringList() << 0 << "";
        QTest::newRow("session only") << QStringList{"TMP"} << 0 << "";
        QTest::newRow("one") << QStringList{"A:0"} << 1 << "A";
        // B is added first, yet the text reads A e B: the order comes from the titles, not from
        // insertion.
        QTest::newRow("two") << QStringList{"B:0", "A:0"} << 2 << "A e B";
        // The zone leads even though it was added third. The session group is not counted, so the
        // number is 3 and the text names Z1 plus the other 2.
        QTest::newRow("zone first, then others") << QStringList{"A:0", "B:0", "Z1:1", "TMP"} << 3 << "Z1 e altri 2";
    }

    void groupsOfAnObject()
    {
        QFETCH(QStringList, groups);
        QFETCH(int, num);
        QFETCH(QString, descr);
        GroupsFixture f;
        QVERIFY(f.ok);
        QString first;
        for (const QString& g : groups) {
            // TMP is looked up because it already exists; other entries are split at the colon, so
            // "Z1:1" creates a group titled Z1 of type 1.
            const int pkid = g == "TMP" ? f.model->getNttIdTbl("ntt_gr_master", "TMP")
                                        : f.group(g.section(':', 0, 0), g.section(':', 1).toInt());
            QVERIFY(f.model->addNttGruppo(pkid, "R1", "ntt_gr_tratte"));
        }
        const QVariantMap d = f.model->records().getGruppiDescrNtt("R1", "ntt_gr_tratte");
        QCOMPARE(d.value("gruppi_num").toInt(), num);
        QCOMPARE(d.value("gruppi_descr").toString(), descr);
        // gruppi_first must be the code of the group the description names first. Its title is the
        // first word of the text, Z1 in "Z1 e altri 2", which works only while the test titles
        // contain no spaces.
        const QString expectedFirst = num == 0 ? QString()
            : f.dump(QString("select code from ntt_gr_master where titolo='%1'").arg(descr.section(' ', 0, 0)));
        QCOMPARE(d.value("gruppi_first").toString(), expectedFirst);
    }

    void polygons()
    {
        GroupsFixture f;
        QVERIFY(f.ok);
        const int g = f.group("G", 0);
        const QString gc = f.code(g);
        QVERIFY(f.model->records().getGruppoNodiPolygon(gc, 10) == nullptr); // no member

        QVERIFY(f.model->addNttGruppo(g, "N1", "ntt_gr_nodi"));
        auto one = f.model->records().getGruppoNodiPolygon(gc, 10);
        QVERIFY(one);
        // The type is checked before the static_cast below, which would be undefined on any other
        // geometry.
        QCOMPARE(int(one->getGeometryTypeId()), int(geos::geom::GEOS_POLYGON));
        const auto* ring = static_cast<const geos::geom::Polygon*>(one.get())->getExteriorRing();
        QCOMPARE(int(ring->getNumPoints()), 33); // 32 segments, closed
        // The area of a regular polygon with 32 sides and radius 10: 32/2 * 100 * sin(360/32
        // degrees) = 1600 * 0.19509 = 312.1445, slightly less than the true circle's 314.159.
        QVERIFY(std::abs(one->getArea() - 312.1445152258052) < 1e-6);

        // Two nodes farther apart than twice the distance: two polygons. N4 (no geometry)
        // and a member with an unreadable geometry are skipped.
        QVERIFY(f.model->records().addGruppo(g, {f.node("N3"), f.node("N4")}, "ntt_gr_nodi"));
        QVERIFY(f.addNode("NX", nullptr));
        // Two bytes are too few for any WKB geometry, so reading NX fails, unlike N4, which has
        // nothing to read.
        QVERIFY(f.exec("update nodi_pt set geom=x'0102' where code='NX'"));
        QVERIFY(f.model->addNttGruppo(g, "NX", "ntt_gr_nodi"));
        auto two = f.model->records().getGruppoNodiPolygon(gc, 10);
        QVERIFY(two);
        QCOMPARE(int(two->getGeometryTypeId()), int(geos::geom::GEOS_MULTIPOLYGON));
        QCOMPARE(int(two->getNumGeometries()), 2);
        QVERIFY(std::abs(two->getArea() - 2 * one->getArea()) < 1e-6);
        // Close nodes merge into one polygon.
        QVERIFY(f.model->addNttGruppo(g, "N2", "ntt_gr_nodi"));
        // N1 and N2 are 5 apart, less than twice the distance of 10, so their discs merge. With N3
        // still on its own the result keeps two parts.
        QCOMPARE(int(f.model->records().getGruppoNodiPolygon(gc, 10)->getNumGeometries()), 2);

        QVERIFY(f.model->addNttGruppo(g, "R1", "ntt_gr_tratte"));
        auto line = f.model->records().getGruppoTrattePolygon(gc, 1);
        QVERIFY(line);
        // The route is 100 long and widened by 1 on each side, giving 200. The two rounded ends
        // together form one polygon of 32 sides and radius 1, adding 16 * sin(11.25 degrees) =
        // 3.12145.
        QVERIFY(std::abs(line->getArea() - (200 + 3.1214451522580524)) < 1e-6);
        // A deleted member counts no more.
        QVERIFY(f.exec("update tratte_ln set source=3 where code='R1'"));
        QVERIFY(f.model->records().getGruppoTrattePolygon(gc, 1) == nullptr);
    }

    void valuesOnMembers_data()
    {
        QTest::addColumn<bool>("routes");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("accepted");
        // Each of the three fields is accepted on the _inf_ab table of both kinds, giving six
        // rows.
        for (const char* f : {"fk_avanza", "fk_cantiere", "fk_ripristino"}) {
            QTest::addRow("nodes %s", f) << false << "nodi_inf_ab" << f << true;
            QTest::addRow("routes %s", f) << true << "tratte_inf_ab" << f << true;
        }
        QTest::newRow("nodes stato") << false << "nodi_inf" << "fk_stato" << true;
        QTest::newRow("routes stato") << true << "tratte_inf" << "fk_stato" << true;
        // lun_tratto_cm is a real column of tratte_inf, so the refusal shows that a field must be
        // on the accepted list, not merely exist.
        QTest::newRow("other field") << true << "tratte_inf" << "lun_tratto_cm" << false;
        // With routes false this goes to updateNodiGruppo, which must refuse a route table even
        // though the same pair is valid for routes.
        QTest::newRow("pair of the other kind") << false << "tratte_inf" << "fk_stato" << false;
        // SQL cannot bind a table name as a parameter, so the name has to match an accepted one
        // exactly.
        QTest::newRow("injection") << true << "tratte_inf set source=0;--" << "fk_stato" << false;
    }

    void valuesOnMembers()
    {
        QFETCH(bool, routes);
        QFETCH(QString, table);
        QFETCH(QString, field);
        QFETCH(bool, accepted);
        GroupsFixture f;
        QVERIFY(f.ok);
        const int g = f.group("G", 0);
        const QString gc = f.code(g);
        QVERIFY(f.model->addNttGruppo(g, "N1", "ntt_gr_nodi"));
        QVERIFY(f.model->addNttGruppo(g, "R1", "ntt_gr_tratte"));
        const char* infs[] = {"nodi_inf", "nodi_inf_ab", "tratte_inf", "tratte_inf_ab"};
        for (const char* t : infs) {
            const QString parent = QString(t).startsWith("nodi") ? "code_node" : "code_tratta";
            for (const char* obj : {"N1", "N2", "R1", "R2"}) {
                // Each of the four tables gets a row for each of the four objects, with codes such
                // as tratte_inf_R1. The rows of non-members are there to show that an update stays
                // within the group.
                QVERIFY(f.exec(QString("insert into %1(code,%2,source,created,id_master) values('%1_%3','%3',0,0,5)")
                                   .arg(t, parent, obj)));
            }
        }
        // Links duct D1 to the infrastructure row of R1, a member of the group, so that a state
        // set on the route can reach the duct.
        QVERIFY(f.exec("insert into tubi_in_tratte(code,code_tratta_inf,code_tubo,source) values('TT1','tratte_inf_R1','D1',0)"));
        QVERIFY(f.exec("insert into tratte_tubi(code,source,fk_stato,id_master) values('D1',0,0,5)"));
        const bool ok = routes ? f.model->updateTratteGruppo(gc, table, field, 4)
                               : f.model->updateNodiGruppo(gc, table, field, 4);
        QCOMPARE(ok, accepted);
        if (!accepted) {
            // All rows were inserted with source 0, so any other value would reveal a write made
            // despite the refusal.
            QCOMPARE(f.count("select count(*) from nodi_inf where source!=0")
                         + f.count("select count(*) from tratte_inf where source!=0"),
                     0);
            return;
        }
        const QString member = routes ? "R1" : "N1";
        const QString other = routes ? "R2" : "N2";
        // The member's row holds the new value 4, is marked changed with source 2 and has lost its
        // id_master of 5.
        QCOMPARE(f.dump(QString("select %1,source,ifnull(id_master,'~') from %2 where code='%2_%3'").arg(field, table, member)),
                 QString("4|2|~"));
        QCOMPARE(f.dump(QString("select %1,source from %2 where code='%2_%3'").arg(field, table, other)), QString("0|0"));
        // Only the state of route infrastructure is passed on to the ducts inside it. In the other
        // accepted cases, the node state included, D1 must stay at 0|0.
        const bool ducts = table == "tratte_inf";
        QCOMPARE(f.dump("select fk_stato,source from tratte_tubi"), ducts ? QString("4|2") : QString("0|0"));
    }

    void detailCountsMembersWithInfrastructure()
    {
        GroupsFixture f;
        QVERIFY(f.ok);
        const int g = f.group("Dettaglio", 1);
        const QString gc = f.code(g);
        QVERIFY(f.model->records().addGruppo(g, {f.node("N1"), f.node("N2")}, "ntt_gr_nodi"));
        QVERIFY(f.model->records().addGruppo(g, {f.route("R1"), f.route("R2")}, "ntt_gr_tratte"));
        QVERIFY(f.exec("insert into nodi_inf(code,code_node,source) values('I1','N1',0)"));
        QVERIFY(f.exec("insert into tratte_inf(code,code_tratta,source,lun_tratto_cm) values('I2','R1',0,1250),"
                       "('I3','R2',3,100)")); // a deleted infrastructure row counts for nothing
        const QVariantMap d = f.model->getFormGrDetail(gc);
        QCOMPARE(d.value("titolo").toString(), QString("DETTAGLIO"));
        // N2 is a member but has no infrastructure row, so only N1 counts.
        QCOMPARE(d.value("nnodi").toInt(), 1);
        QCOMPARE(d.value("ntratte").toInt(), 1);
        // Only the 1250 of R1 is summed; the 100 of R2 belongs to a deleted row, and R2 is missing
        // from ntratte for the same reason.
        QCOMPARE(d.value("ltratte").toInt(), 1250);
        // An unknown code gives an empty map, not a form filled with zeros.
        QVERIFY(f.model->getFormGrDetail("NONE").isEmpty());
    }
};

// The class with Q_OBJECT is defined in this .cpp and not in a header, so the generated .moc has
// to be included at the end, after the class definition.
KV_TEST_GUILESS_MAIN(TestGroups)
#include "tst_groups.moc"
