// Each public operation is one write scope: its statements and the counters they refresh
// commit together, once, or not at all. A deletion whose purge fails keeps nothing marked; a
// refresh that fails rolls the operation back.
#include <QtTest>
#include "kvtestmain.h"
#include "recordsmodel.h"

#include <sqlite3.h>

#include <functional>

#include "geometryhelpers.h"
#include "lifecyclefixture.h"
#include "sqlitehandle.h"

namespace {

// Counts the commits of the test's connection while it lives.
class CommitCounter
{
public:
    // SQLite keeps one commit hook per connection, so building a counter replaces any hook set
    // there before, and two counters alive on the same connection would not both count. The hook
    // is given the address of m_commits, so the object must stay where it was built while it is
    // registered; a copy would hold a number that no commit reaches.
    explicit CommitCounter(QSqlDatabase& db) : m_handle(sqliteHandle(db))
    {
        // SQLite calls this as a write transaction commits, be it an explicit one or the implicit
        // one around a lone statement. A statement that slips out of the operation's scope
        // therefore shows up as an extra commit. Returning 0 lets the commit go on; another value
        // would turn it into a rollback. The lambda captures nothing because SQLite takes a plain
        // function pointer, so the counter travels through the void pointer.
        sqlite3_commit_hook(
            m_handle, [](void* n) { ++*static_cast<int*>(n); return 0; }, &m_commits);
    }
    // The connection outlives the counter in operationCommitsOnce. With the hook left in place,
    // its next commit would increment an int that no longer exists.
    ~CommitCounter() { sqlite3_commit_hook(m_handle, nullptr, nullptr); }
    int commits() const { return m_commits; }

private:
    // Borrowed from the QSqlDatabase and not closed here, so the connection has to stay open until
    // the destructor has run.
    sqlite3* m_handle;
    int m_commits = 0;
};

// A node N1 and a route R1 known to the server, with sheaths S1, S2, a group G1 and registry
// entries A1, A2; the rows to delete are made on this device, so a deletion must purge them.
struct ScopeFixture : LifecycleFixture
{
    // The source column tells where a row stands: 0 for a server row, 1 for one made on this
    // device, 3 for one marked deleted. Deleting a 0 row leaves it in the table with 3, as happens
    // to S1 in deleteSheathRollsBackWhenCountersFail, while a 1 row is removed from its table. The
    // values in the inserts below thus decide which path a deletion takes.
    explicit ScopeFixture(int format = 1) : LifecycleFixture(format)
    {
        // The test of ok before exec skips the remaining inserts after the first failure and keeps
        // ok false, so a test stops at QVERIFY(f.ok) instead of blaming the operation for a bad
        // setup. Codes are told apart by table: L1 is both a sheath link of R1 and a registry link
        // of N1.
        for (const char* sql :
             {"insert into nodi_pt(code,source,created,id_master) values('N1',0,0,5),('N2',0,0,6)",
              "insert into tratte_ln(code,source,created,id_master) values('R1',0,0,5)",
              "insert into sheath(code,source,created,id_master) values('S1',0,0,5),('S2',0,0,5)",
              "insert into ntt_gr_master(code,titolo,gr_type,source,created,id_master) values('G1','UNO',0,0,0,5)",
              "insert into anagrafica(code,source,created,id_master) values('A1',0,0,5),('A2',0,0,5)",
              "insert into tratte_sheath(code,code_tratta,code_sheath,source,created) values('L1','R1','S1',1,1)",
              "insert into tratte_tubi_ab(code,code_tratta,source,created) values('U1','R1',1,1)",
              "insert into roe_civici(code,source,created) values('C1',1,1)",
              "insert into nodi_sheath(code,code_node,code_sheath,source,created) values('K1','N1','S1',1,1)",
              "insert into ntt_gr_nodi(code,code_gr_master,code_ntt,source,created) values('M1','G1','N1',1,1)",
              "insert into anagrafica_nodi(code,code_ntt,code_anagrafica,source,created) values('L1','N1','A1',1,1)",
              "insert into nodi_items(code,code_node,source,created) values('I1','N1',1,1)",
              "insert into ntt_gr_master(code,titolo,gr_type,source,created,id_master) values('G2','DUE',0,0,0,6)",
              "insert into ntt_gr_tratte(code,code_gr_master,code_ntt,source,created) values('M2','G2','R1',1,1)",
              "insert into tratte_inf_ab(code,code_tratta,source,created) values('B1','R1',0,0)",
              "insert into nodi_inf_ab(code,code_node,source,created) values('B2','N1',0,0)",
              "insert into ntt_gr_permesso(code,code_gr_master,source,created) values('P1','G1',1,1)",
              "insert into ntt_gr_doc(code,code_gr_permesso,code_doc_storage,source,created) values('D1','P1','X1',1,1)"})
            ok = ok && exec(QString::fromLatin1(sql));
        ok = ok && addPhoto("node_photos", "F1", "N1", 1, 1);
    }
    // Here count hands back the number the query selects, the pkid itself, not a number of rows.
    // The inserts name no pkid, so tests look it up by code.
    int pkid(const QString& table, const QString& code)
    {
        return count(QString("select pkid from %1 where code='%2'").arg(table, code));
    }
    // A form record of a stored row: each column as stored, an empty one as 0.
    QVariantMap record(const QString& table, const QString& code, const QVariantMap& changes = {})
    {
        // Starts empty, so a code that is not stored yields a map holding just the changes, with
        // no error raised.
        QVariantMap rec;
        QSqlQuery q(db());
        if (q.exec(QString("select * from %1 where code='%2'").arg(table, code)) && q.next()) {
            for (int i = 0; i < q.record().count(); ++i)
                rec.insert(q.record().fieldName(i), q.isNull(i) ? QVariant(0) : q.value(i));
        }
        // Runs after the stored columns are copied, because insert replaces the value of an
        // existing key. For I1 with changes pkid 0 and num_items 2, the result keeps code I1 and
        // code_node N1 from the row but carries the two new values.
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            rec.insert(it.key(), it.value());
        return rec;
    }
    QByteArray line(double x0, double y0, double x1, double y1)
    {
        // Wraps a single two-point line as a multi-line geometry in WKB. line(850000, 5630000,
        // 850100, 5630000) is a horizontal stretch 100 units long.
        return vyk::linesToWkbMultiLineString({{{x0, y0}, {x1, y1}}}, model->geometryFactory());
    }
};

using Deletion = std::function<bool(ScopeFixture&)>;

} // namespace

// Lets QVariant carry the std::function, which addColumn and QFETCH rely on. The macro specialises
// a Qt template, so it has to stand outside the anonymous namespace and before the first use of
// the type.
Q_DECLARE_METATYPE(Deletion)

class TestOperationScope : public QObject
{
    Q_OBJECT
private slots:
    // Each deletion of a row made here, by the operation the pages call.
    void deletionKeepsNothingWhenItsPurgeFails_data()
    {
        // The first two columns name the row whose source is checked and the third runs the
        // operation. operationCommitsOnce_data calls this function too, so a row added here is
        // also tested for its single commit, and a column added here must be filled there as well.
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("code");
        QTest::addColumn<Deletion>("deletion");
        // A data row must receive exactly the type of its column, so the lambda is wrapped in
        // Deletion by hand. No fixture exists yet when the rows are built; the lambda gets one
        // when the test runs.
        QTest::newRow("deleteTratteSheath by codes")
            << "tratte_sheath" << "L1" << Deletion([](ScopeFixture& f) { return f.model->deleteTratteSheath("R1", "S1"); });
        // The pkid is looked up inside the lambda, as it belongs to a fixture created later, anew
        // for each data row.
        QTest::newRow("deleteTratteSheath by pkid") << "tratte_sheath" << "L1" << Deletion([](ScopeFixture& f) {
            return f.model->deleteTratteSheath(f.pkid("tratte_sheath", "L1"));
        });
        QTest::newRow("deleteTratteTubiAb")
            << "tratte_tubi_ab" << "U1" << Deletion([](ScopeFixture& f) { return f.model->deleteTratteTubiAb("U1", "R1"); });
        QTest::newRow("deleteTratteTubiAbTratta")
            << "tratte_tubi_ab" << "U1" << Deletion([](ScopeFixture& f) { return f.model->deleteTratteTubiAbTratta("R1"); });
        // This operation answers with a string, so the comparison with OK reduces it to the bool
        // that Deletion returns.
        QTest::newRow("deletePhoto") << "node_photos" << "F1" << Deletion([](ScopeFixture& f) {
            return f.model->deletePhoto("node_photos", "F1") == "OK";
        });
        QTest::newRow("deleteRoeCivici") << "roe_civici" << "C1" << Deletion([](ScopeFixture& f) {
            return f.model->deleteRoeCivici(f.pkid("roe_civici", "C1"));
        });
        QTest::newRow("remNodoSheath")
            << "nodi_sheath" << "K1" << Deletion([](ScopeFixture& f) { return f.model->remNodoSheath("S1", "N1"); });
        QTest::newRow("remNodoSheathNode")
            << "nodi_sheath" << "K1" << Deletion([](ScopeFixture& f) { return f.model->remNodoSheathNode("N1"); });
        QTest::newRow("remNodoSheathCode")
            << "nodi_sheath" << "K1" << Deletion([](ScopeFixture& f) { return f.model->remNodoSheathCode("K1"); });
        QTest::newRow("remNodoSheathSheath")
            << "nodi_sheath" << "K1" << Deletion([](ScopeFixture& f) { return f.model->remNodoSheathSheath("S1"); });
        QTest::newRow("deleteAllGruppiNtt") << "ntt_gr_nodi" << "M1" << Deletion([](ScopeFixture& f) {
            return f.model->deleteAllGruppiNtt("N1", "ntt_gr_nodi");
        });
        QTest::newRow("deleteAnagraficaNodi") << "anagrafica_nodi" << "L1" << Deletion([](ScopeFixture& f) {
            return f.model->deleteAnagraficaNodi("N1", "A1");
        });
        QTest::newRow("deleteNodiItems")
            << "nodi_items" << "I1" << Deletion([](ScopeFixture& f) { return f.model->deleteNodiItems("I1", "N1"); });
    }

    void deletionKeepsNothingWhenItsPurgeFails()
    {
        QFETCH(QString, table);
        QFETCH(QString, code);
        QFETCH(Deletion, deletion);
        ScopeFixture f;
        QVERIFY(f.ok);
        const QString row = QString("select source from %1 where code='%2'").arg(table, code);

        // Makes the removal of the row fail while updates of the same table still work. An
        // operation that marks the row first and purges it later gets past the marking and fails
        // halfway, which is the state the rollback has to undo.
        QVERIFY(f.failOn(table, "delete"));
        QVERIFY(!deletion(f));
        QCOMPARE(f.one(row), QString("1")); // still live: not marked and left behind

        // Running the same deletion on the same fixture shows that the injected failure alone
        // stopped it, and that the failed attempt left the model able to write again.
        QVERIFY(f.stopFailing(table, "delete"));
        QVERIFY(deletion(f));
        // An empty answer means the row itself is gone. A row that was merely marked would give 3.
        QCOMPARE(f.one(row), QString());
    }

    // The same deletions, and creations, commit once: the rows and the refreshed counters.
    void operationCommitsOnce_data()
    {
        // Brings in the columns as well as the rows, so no addColumn call is needed here, and it
        // has to come before the first row is added.
        deletionKeepsNothingWhenItsPurgeFails_data();
        // The two empty strings fill the table and code columns, which operationCommitsOnce does
        // not fetch. Passing the lambda through a const Deletion& parameter converts it, so the
        // cases below need no explicit wrapping.
        const auto add = [](const char* name, const Deletion& op) { QTest::newRow(name) << "" << "" << op; };
        // The operations report success in different ways: a new code that is not empty, an id
        // above 0, the string OK or a plain bool. Each lambda reduces its own form to a bool.
        add("createNodiReteAb", [](ScopeFixture& f) { return !f.model->createNodiReteAb("N1", 1).isEmpty(); });
        add("createNodiItems", [](ScopeFixture& f) { return f.model->createNodiItems("N1", false) > 0; });
        add("addNodoSheath", [](ScopeFixture& f) { return f.model->addNodoSheath("S2", "N1"); });
        add("createTratteSheath", [](ScopeFixture& f) { return f.model->createTratteSheath("R1", "S2"); });
        add("createSheathInTratta", [](ScopeFixture& f) { return !f.model->createSheathInTratta("R1").isEmpty(); });
        add("createTratteTubiAb", [](ScopeFixture& f) { return f.model->createTratteTubiAb("R1", false) > 0; });
        add("linkAnagraficaNodi", [](ScopeFixture& f) { return f.model->linkAnagraficaNodi("N1", "A2"); });
        add("addNttGruppo", [](ScopeFixture& f) {
            return f.model->addNttGruppo(f.pkid("ntt_gr_master", "G1"), "R1", "ntt_gr_tratte");
        });
        add("createNode", [](ScopeFixture& f) { return !f.model->createNode(10.5, 20.5, false).isEmpty(); });
        // S1 is a server row while its links L1 and K1 were made here, so this one commit has to
        // cover a marking and two purges.
        add("deleteSheath", [](ScopeFixture& f) { return f.model->deleteSheath(f.pkid("sheath", "S1")); });
        add("deleteNode", [](ScopeFixture& f) { return f.model->deleteNode(f.pkid("nodi_pt", "N1"), true); });
        add("deleteSegment", [](ScopeFixture& f) { return f.model->deleteSegment(f.pkid("tratte_ln", "R1")) == "OK"; });
        // Geometry edits, registry and permit deletions, values set on a group's members: the
        // counters they queue are refreshed inside the same commit.
        add("addNewSegmentGeom", [](ScopeFixture& f) {
            // The call needs variables for code and length, but the test reads nothing back from
            // them.
            QString code;
            int length = 0;
            return f.model->records().addNewSegmentGeom(f.line(850000, 5630000, 850100, 5630000), code, length);
        });
        add("saveSegmentGeom", [](ScopeFixture& f) {
            int length = 0;
            return f.model->records().saveSegmentGeom(f.pkid("tratte_ln", "R1"),
                                                      f.line(850000, 5630000, 850100, 5630000), length);
        });
        // The two parts meet at x 850050 and are 50 units long each; together they cover the 100
        // unit line used in the case above.
        add("splitRoute", [](ScopeFixture& f) {
            QString code;
            return f.model->splitRoute(f.pkid("tratte_ln", "R1"), f.line(850000, 5630000, 850050, 5630000),
                                       f.line(850050, 5630000, 850100, 5630000), code);
        });
        add("moveNode", [](ScopeFixture& f) {
            return f.model->records().moveNode(f.pkid("nodi_pt", "N1"), {850000, 5630000}, true);
        });
        add("updateTratteInfLen", [](ScopeFixture& f) {
            return f.model->records().updateTratteInfLen(f.pkid("tratte_ln", "R1"), 1234, true);
        });
        add("deleteGrPermesso", [](ScopeFixture& f) { return f.model->deleteGrPermesso(f.pkid("ntt_gr_permesso", "P1")); });
        add("deleteAnagrafica", [](ScopeFixture& f) { return f.model->deleteAnagrafica(f.pkid("anagrafica", "A1"), false); });
        add("deleteAnagrafica only links", [](ScopeFixture& f) {
            return f.model->deleteAnagrafica(f.pkid("anagrafica", "A1"), true);
        });
        // The value reaches B2 through two steps of the fixture: M1 makes N1 a member of G1, and
        // B2 is the nodi_inf_ab row of N1. Without either row the group would have nothing to
        // update.
        add("updateNodiGruppo", [](ScopeFixture& f) {
            return f.model->updateNodiGruppo("G1", "nodi_inf_ab", "fk_avanza", 2);
        });
        // G2 plays the same part for routes: M2 puts R1 in it and B1 is the tratte_inf_ab row of
        // R1.
        add("updateTratteGruppo", [](ScopeFixture& f) {
            return f.model->updateTratteGruppo("G2", "tratte_inf_ab", "fk_cantiere", 3);
        });
        // Form saves whose counters used to be refreshed after the row's own commit.
        add("setFormNodiPt", [](ScopeFixture& f) {
            return f.model->setFormNodiPt(f.record("nodi_pt", "N1", {{"notes", "x"}}));
        });
        add("setFormNodiInfAb", [](ScopeFixture& f) {
            return f.model->setFormNodiInfAb(f.record("nodi_inf_ab", "B2", {{"scheda", 1}}));
        });
        add("setFormTratteLn", [](ScopeFixture& f) {
            return f.model->setFormTratteLn({{"pkid", f.pkid("tratte_ln", "R1")}, {"code", "R1"}, {"notes", "x"}});
        });
        add("setFormTratteInfAb", [](ScopeFixture& f) {
            return f.model->setFormTratteInfAb(f.record("tratte_inf_ab", "B1", {{"scheda", 1}}));
        });
        add("setFormTratteSheath", [](ScopeFixture& f) {
            return f.model->setFormTratteSheath(f.record("tratte_sheath", "L1", {{"fk_sheath_posato", 1}}));
        });
        add("setNodiSheath", [](ScopeFixture& f) {
            return f.model->setNodiSheath(f.record("nodi_sheath", "K1", {{"scorta_cm", 10}}));
        });
        add("setformNodiItemsItem", [](ScopeFixture& f) {
            return f.model->setformNodiItemsItem(f.record("nodi_items", "I1", {{"fk_nodo_item", 2}, {"num_items", 2}}));
        });
        // The pkid of 0 replaces the stored one, so the save is asked for a new row. The rest of
        // the map, code I1 included, is still that of the stored item.
        add("setformNodiItemsItem new", [](ScopeFixture& f) {
            return f.model->setformNodiItemsItem(
                f.record("nodi_items", "I1", {{"pkid", 0}, {"fk_nodo_item", 2}, {"num_items", 2}}));
        });
        add("setformTratteTubiAbItem new", [](ScopeFixture& f) {
            return f.model->setformTratteTubiAbItem(f.record("tratte_tubi_ab", "U1", {{"pkid", 0}, {"num_tubi", 2}}));
        });
        add("createFormGrPermesso", [](ScopeFixture& f) { return f.model->createFormGrPermesso({{"code_gr_master", "G1"}}); });
        add("setFormGrPermesso", [](ScopeFixture& f) {
            return f.model->setFormGrPermesso({{"pkid", f.pkid("ntt_gr_permesso", "P1")}, {"code_gr_master", "G1"}});
        });
        add("setTrattaRealizzatoCivile", [](ScopeFixture& f) { return f.model->setTrattaRealizzatoCivile("R1"); });
        add("updFormTratteLn", [](ScopeFixture& f) { return f.model->updFormTratteLn("R1"); });
        add("pasteNodo", [](ScopeFixture& f) { return f.model->pasteNodo("N1", "N2"); });
        // A missing infrastructure row made by a form reader that holds the lock and no scope.
        add("createNodiInfAbRecord", [](ScopeFixture& f) {
            // Holding the lock begins no transaction by itself, so the call has to bring its own
            // scope to end in one commit. The locker is released when the lambda returns, after
            // the result has been computed.
            DbLocker locker(f.model.get());
            return f.model->records().createNodiInfAbRecord("N1");
        });
    }

    void operationCommitsOnce()
    {
        QFETCH(Deletion, deletion);
        ScopeFixture f;
        QVERIFY(f.ok);
        bool done = false;
        int commits = 0;
        {
            // The inner block limits the count to the operation: the fixture's inserts come before
            // it and the teardown after it. Lookups such as pkid inside a lambda are reads and add
            // nothing to the number.
            CommitCounter counter(f.db());
            done = deletion(f);
            commits = counter.commits();
        }
        QVERIFY(done);
        // A count of 0 would mean that nothing was committed, and 2 or more that the work was
        // split, for instance the row first and its counters after.
        QCOMPARE(commits, 1);
    }

    // Counters that cannot be refreshed roll the deletion back instead of answering success
    // beside stale cache columns.
    void deleteSheathRollsBackWhenCountersFail()
    {
        ScopeFixture f;
        QVERIFY(f.ok);
        const int sheath = f.pkid("sheath", "S1");
        // L1 ties S1 to R1, so deleting S1 refreshes counters kept in tratte_ln. Blocking that
        // update makes the refresh fail after the deletion's own statements.
        QVERIFY(f.failOn("tratte_ln", "update"));
        QVERIFY(!f.model->deleteSheath(sheath));
        QCOMPARE(f.one("select source from sheath where code='S1'"), QString("0"));
        QCOMPARE(f.one("select source from tratte_sheath where code='L1'"), QString("1"));
        QCOMPARE(f.one("select source from nodi_sheath where code='K1'"), QString("1"));

        QVERIFY(f.stopFailing("tratte_ln", "update"));
        QVERIFY(f.model->deleteSheath(sheath));
        // The two outcomes of a deletion side by side: S1 came from the server and stays as 3,
        // while L1, the one row of tratte_sheath and made here, is removed.
        QCOMPARE(f.one("select source from sheath where code='S1'"), QString("3"));
        QCOMPARE(f.count("select count(*) from tratte_sheath"), 0);
    }

    // A save whose counters cannot be refreshed keeps nothing and says so.
    void saveRollsBackWhenCountersFail_data()
    {
        QTest::addColumn<Deletion>("save");
        QTest::addColumn<QString>("counters"); // the table whose cache columns the refresh writes
        QTest::newRow("setFormNodiInfAb") << Deletion([](ScopeFixture& f) {
            return f.model->setFormNodiInfAb(f.record("nodi_inf_ab", "B2", {{"scheda", 2}}));
        }) << "nodi_pt";
        QTest::newRow("setFormTratteInfAb") << Deletion([](ScopeFixture& f) {
            return f.model->setFormTratteInfAb(f.record("tratte_inf_ab", "B1", {{"scheda", 2}}));
        }) << "tratte_ln";
        QTest::newRow("updateNodiGruppo") << Deletion([](ScopeFixture& f) {
            return f.model->updateNodiGruppo("G1", "nodi_inf_ab", "fk_avanza", 2);
        }) << "nodi_pt";
        QTest::newRow("deleteAnagrafica") << Deletion([](ScopeFixture& f) {
            return f.model->deleteAnagrafica(f.pkid("anagrafica", "A1"), false);
        }) << "nodi_pt";
    }

    void saveRollsBackWhenCountersFail()
    {
        QFETCH(Deletion, save);
        QFETCH(QString, counters);
        ScopeFixture f;
        QVERIFY(f.ok);
        // Lists the tables the four saves write themselves. The counter tables nodi_pt and
        // tratte_ln are not in the snapshot.
        const QStringList tables{"nodi_inf_ab", "tratte_inf_ab", "anagrafica", "anagrafica_nodi"};
        const QString before = f.everything(tables);
        QVERIFY(f.failOn(counters, "update"));
        QVERIFY(!save(f));
        QCOMPARE(f.everything(tables), before);
        QVERIFY(f.stopFailing(counters, "update"));
        QVERIFY(save(f));
        // Guards the equality checked above: if a save wrote nothing to these tables, an unchanged
        // snapshot after the failure would prove nothing.
        QVERIFY(f.everything(tables) != before);
    }

    // A role-checked row already marked deleted gets its answer again and is not written:
    // no fresh time stamp, no photo reload, no duct taken along with a gone placing.
    void roleCheckedDeletionLeavesDeletedRowsAlone()
    {
        LifecycleFixture f(0);
        QVERIFY(f.ok);
        // The role must allow deletion, otherwise a refusal could be what leaves the rows
        // untouched.
        QVERIFY(f.model->setMetadata("last_role", "ADMIN"));
        // The old fixed dt_local gives any rewrite away, since a fresh time stamp could not equal
        // it.
        QVERIFY(f.exec("insert into collcavo(code,source,created,dt_local) values('E1',3,0,'2001-01-01 00:00:00')"));
        QVERIFY(f.exec("insert into tratte_inf(code,code_tratta,source,created) values('I1','R1',0,0)"));
        QVERIFY(f.exec("insert into tratte_tubi(code,source,created) values('T1',0,0)"));
        // D1 is already gone and is the one placing of T1, which is still live. A deletion that
        // went ahead regardless would take T1 along, and its source would no longer be 0.
        QVERIFY(f.exec("insert into tubi_in_tratte(code,code_tratta_inf,code_tubo,source,created,dt_local) "
                       "values('D1','I1','T1',3,0,'2001-01-01 00:00:00')"));
        const int photos = f.model->getPhotosChanged();

        // The table holds one row, so the query needs no condition to give its pkid.
        QCOMPARE(f.model->deleteCollCavo(f.count("select pkid from collcavo")), QString("OK"));
        QCOMPARE(f.model->deleteTubiInTratteTubo(f.count("select pkid from tubi_in_tratte")), QString("OK"));

        QCOMPARE(f.one("select dt_local from collcavo"), QString("2001-01-01 00:00:00"));
        QCOMPARE(f.one("select dt_local from tubi_in_tratte"), QString("2001-01-01 00:00:00"));
        QCOMPARE(f.one("select source from tratte_tubi"), QString("0"));
        QCOMPARE(f.model->getPhotosChanged(), photos);
    }
};

// The test class is defined in this .cpp, so the moc file for its Q_OBJECT has to be included
// after it.
KV_TEST_GUILESS_MAIN(TestOperationScope)
#include "tst_operationscope.moc"
