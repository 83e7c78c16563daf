// Records are made or linked only for live parents: an operation given a parent code (or
// pkid) that no row has, or whose row is marked deleted, refuses and writes nothing, so the
// synchronisation never uploads a row that points at nothing.
#include <QtTest>
#include "kvtestmain.h"
#include "recordsmodel.h"

#include "lifecyclefixture.h"

#include <functional>

namespace {

// The child tables every operation below may write to.
const QStringList kChildTables{"nodi_rete",      "nodi_rete_ab",   "nodi_items",     "nodi_sheath",   "tratte_cavo",
                               "tratte_sheath",  "tratte_tubi",    "tubi_in_tratte", "tratte_tubi_ab", "tratte_inf",
                               "tratte_inf_ab",  "sheath",         "zaruruza_nodi",  "zaruruza_tratte", "anagrafica_nodi",
                               "ntt_gr_doc",     "ntt_gr_master",  "ntt_gr_nodi",    "ntt_gr_tratte", "ntt_gr_permesso",
                               "node_photos",    "segment_photos"};

// No fixture row uses this code. It replaces only the parent under test, and addNttGruppo's entry
// also compares against it, because that call takes a pkid and not a code.
const char* const kUnknown = "NOPE_X1";

// One live parent of each kind, all known to the server.
struct ParentsFixture : LifecycleFixture
{
    // The inserts run in order and stop at the first failure, since exec is skipped once ok is
    // false. Some rows name others: I1 lies on route R1 and permit P1 belongs to group G1. Tests
    // check ok first, because a parent missing from the start would make a refusal pass for the
    // wrong reason.
    explicit ParentsFixture(int format) : LifecycleFixture(format)
    {
        // This choice must agree with parentTable(). If the two differed, the update that marks I1
        // deleted would match no row, which SQL does not count as an error, and the parent would
        // stay live.
        const QString inf = format == 1 ? "tratte_inf_ab" : "tratte_inf";
        for (const QString& sql :
             {QString("insert into nodi_pt(code,source,created,id_master) values('N1',0,0,5)"),
              QString("insert into tratte_ln(code,source,created,id_master) values('R1',0,0,5)"),
              QString("insert into sheath(code,source,created,id_master) values('S1',0,0,5)"),
              QString("insert into tratte_tubi(code,source,created,id_master) values('T1',0,0,5)"),
              QString("insert into collcavo(code,source,created,id_master) values('E1',0,0,5)"),
              QString("insert into %1(code,code_tratta,source,created,id_master) values('I1','R1',0,0,5)").arg(inf),
              QString("insert into anagrafica(code,source,created,id_master) values('A1',0,0,5)"),
              QString("insert into ntt_gr_master(code,titolo,gr_type,source,created,id_master) values('G1','UNO',0,0,0,5)"),
              QString("insert into ntt_gr_permesso(code,code_gr_master,source,created,id_master) values('P1','G1',0,0,5)"),
              QString("insert into doc_storage(code,source,created,id_master) values('D1',0,0,5)")})
            ok = ok && exec(sql);
    }
};

// Where each parent kind lives.
QString parentTable(const QString& kind, int format)
{
    static const QHash<QString, QString> tables{{"node", "nodi_pt"},      {"route", "tratte_ln"},   {"sheath", "sheath"},
                                                {"duct", "tratte_tubi"},  {"cable", "collcavo"},    {"registry", "anagrafica"},
                                                {"group", "ntt_gr_master"}, {"permit", "ntt_gr_permesso"},
                                                {"doc", "doc_storage"}};
    if (kind == "inf")
        return format == 1 ? "tratte_inf_ab" : "tratte_inf";
    // A kind missing from the hash gives an empty name, and the update built from it is then not
    // valid SQL.
    return tables.value(kind);
}

using Codes = QHash<QString, QString>;
using Operation = std::function<bool(EdiModel&, const Codes&)>;

// The operations, each answering whether it reported success.
const QHash<QString, Operation>& operations()
{
    // Each entry reduces its method's own result to one bool: a code that is not empty, a pkid
    // above 0, a plain bool, or the form's rec_found. A word after the method name, as in
    // "createZaruruza nodi", keeps apart two calls of one method on different tables. The names
    // must match those in the data rows.
    static const QHash<QString, Operation> ops{
        {"createTratteTubiInTratta", [](EdiModel& m, const Codes& c) { return !m.createTratteTubiInTratta(c["inf"]).isEmpty(); }},
        {"dupTratteTubiInTratta",
         [](EdiModel& m, const Codes& c) { return !m.dupTratteTubiInTratta(c["duct"], c["inf"]).isEmpty(); }},
        {"createTubiInTratte", [](EdiModel& m, const Codes& c) { return !m.createTubiInTratte(c["inf"], c["duct"]).isEmpty(); }},
        {"createTratteCavo", [](EdiModel& m, const Codes& c) { return !m.createTratteCavo(c["duct"], c["cable"]).isEmpty(); }},
        {"createNodiReteItem", [](EdiModel& m, const Codes& c) { return !m.createNodiReteItem(c["node"]).isEmpty(); }},
        {"createNodiReteAb", [](EdiModel& m, const Codes& c) { return !m.createNodiReteAb(c["node"], 1).isEmpty(); }},
        {"createNodiItems", [](EdiModel& m, const Codes& c) { return m.createNodiItems(c["node"], false) > 0; }},
        {"setformNodiItemsItem",
         [](EdiModel& m, const Codes& c) {
             // A pkid of 0 asks for a new accessory, so the call needs a live node to hang it on.
             return m.setformNodiItemsItem({{"pkid", 0}, {"code_node", c["node"]}, {"fk_nodo_item", 2}, {"num_items", 3}});
         }},
        {"createTratteTubiAb", [](EdiModel& m, const Codes& c) { return m.createTratteTubiAb(c["route"], false) > 0; }},
        {"addNodoSheath", [](EdiModel& m, const Codes& c) { return m.addNodoSheath(c["sheath"], c["node"]); }},
        {"createTratteSheath", [](EdiModel& m, const Codes& c) { return m.createTratteSheath(c["route"], c["sheath"]); }},
        {"createTratteSheathList",
         [](EdiModel& m, const Codes& c) { return m.createTratteSheathList(c["route"], {c["sheath"]}); }},
        {"createSheathInTratta", [](EdiModel& m, const Codes& c) { return !m.createSheathInTratta(c["route"]).isEmpty(); }},
        {"createZaruruza nodi",
         [](EdiModel& m, const Codes& c) { return m.createZaruruza(c["node"], "zaruruza_nodi", 1, 0, 0, "n"); }},
        {"createZaruruza tratte",
         [](EdiModel& m, const Codes& c) { return m.createZaruruza(c["route"], "zaruruza_tratte", 1, 0, 0, "n"); }},
        {"linkAnagraficaNodi", [](EdiModel& m, const Codes& c) { return m.linkAnagraficaNodi(c["node"], c["registry"]); }},
        {"linkGrPermessoDoc", [](EdiModel& m, const Codes& c) { return m.linkGrPermessoDoc(c["permit"], c["doc"]); }},
        {"createFormGrPermesso",
         [](EdiModel& m, const Codes& c) { return m.createFormGrPermesso({{"code_gr_master", c["group"]}}); }},
        {"setFormGruppoNtt",
         [](EdiModel& m, const Codes& c) {
             // With rec_found false the call makes a new group and puts the node in it. That
             // touches ntt_gr_master as well as ntt_gr_nodi, so a refusal has to leave both
             // unchanged.
             return m.setFormGruppoNtt({{"rec_found", false}, {"titolo", "Nuovo"}}, c["node"], "ntt_gr_nodi") > 0;
         }},
        {"addNttGruppo",
         [](EdiModel& m, const Codes& c) {
             // The method takes the group's pkid, so the code is looked up here, and 999 serves as
             // a pkid that no group has. The lookup runs when the operation is called, after the
             // test has marked the group deleted.
             const int group = c["group"] == kUnknown ? 999 : m.getNttIdTbl("ntt_gr_master", c["group"]);
             return m.addNttGruppo(group, c["node"], "ntt_gr_nodi");
         }},
        {"createFormTratteAddu", [](EdiModel& m, const Codes& c) { return m.createFormTratteAddu(c["route"], false); }},
        {"saveAttachment node",
         [](EdiModel& m, const Codes& c) {
             // The result is the new attachment's code, empty when the call refuses. The zeros and
             // empty strings only fill the remaining parameters; the case turns on the parent
             // code.
             return !m.saveAttachment("node_photos", c["node"], 0, "/p/a.jpg", QString(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      QString(), QString(), QString(), 0, 0, 0, 0)
                         .isEmpty();
         }},
        {"saveAttachment route",
         [](EdiModel& m, const Codes& c) {
             return !m.saveAttachment("segment_photos", c["route"], 1, "/p/a.wav", QString(), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, QString(), QString(), QString(), 0, 0, 0, 0)
                         .isEmpty();
         }},
        {"saveAttachmentByCode node",
         [](EdiModel& m, const Codes& c) {
             // Here the caller supplies the attachment's code, so a refusal can't come from a
             // failure to make one.
             return !m.saveAttachmentByCode("T1_P9", "node_photos", c["node"], 0, "/p/b.jpg", QString(), 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, QString(), QString(), QString(), 0, 0, 0, 0)
                         .isEmpty();
         }},
        {"saveAttachmentByCode route",
         [](EdiModel& m, const Codes& c) {
             return !m.saveAttachmentByCode("T1_P9", "segment_photos", c["route"], 2, "/p/b.jpg", QString(), 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, QString(), QString(), QString(), 0, 0, 0, 0)
                         .isEmpty();
         }},
        // Opening a route's forms makes its missing infrastructure record, for a live route only.
        {"getFormTratteInf",
         [](EdiModel& m, const Codes& c) { return m.getFormTratteInf(c["route"] + "_SUB_1", false).value("rec_found").toBool(); }},
        {"getFormTratteInfAb",
         [](EdiModel& m, const Codes& c) { return m.getFormTratteInfAb(c["route"] + "_SUB_1", false).value("rec_found").toBool(); }},
    };
    return ops;
}

} // namespace

// Each case builds its own ParentsFixture, because the cases mark parents deleted and add rows.
// The main test is driven by a table of operations; the other two cover attachments whose parent
// table may be absent and group calls that take several objects.
class TestRecordParents : public QObject
{
    Q_OBJECT
private slots:
    // Each operation gives one live row plus two rows for each parent it needs.
    // dupTratteTubiInTratta, with inf and duct, gives five: live, inf unknown, inf deleted, duct
    // unknown and duct deleted.
    void refusesUnknownOrDeletedParent_data()
    {
        // The << chains below fill the columns in this order, and the test body fetches them by
        // the same names and types.
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("parent"); // the parent kind that is unknown or deleted
        QTest::addColumn<QString>("state");  // "live" (the control), "unknown" or "deleted"
        // The format decides which infrastructure table the fixture fills, so operations that take
        // an "inf" parent run with 0 and find I1 in tratte_inf. Parent names must be keys of the
        // test's codes: a misspelt one would leave the real parent live. setFormGruppoNtt lists
        // only the node, since it makes its own group.
        const QList<std::tuple<const char*, int, QStringList>> rows{
            {"createTratteTubiInTratta", 0, {"inf"}},
            {"dupTratteTubiInTratta", 0, {"inf", "duct"}},
            {"createTubiInTratte", 0, {"inf", "duct"}},
            {"createTratteCavo", 0, {"duct", "cable"}},
            {"createNodiReteItem", 0, {"node"}},
            {"createNodiReteAb", 1, {"node"}},
            {"createNodiItems", 1, {"node"}},
            {"setformNodiItemsItem", 1, {"node"}},
            {"createTratteTubiAb", 1, {"route"}},
            {"addNodoSheath", 1, {"sheath", "node"}},
            {"createTratteSheath", 1, {"route", "sheath"}},
            {"createTratteSheathList", 1, {"route", "sheath"}},
            {"createSheathInTratta", 1, {"route"}},
            {"createZaruruza nodi", 0, {"node"}},
            {"createZaruruza tratte", 0, {"route"}},
            {"linkAnagraficaNodi", 0, {"node", "registry"}},
            {"linkGrPermessoDoc", 0, {"permit", "doc"}},
            {"createFormGrPermesso", 0, {"group"}},
            {"setFormGruppoNtt", 0, {"node"}},
            {"addNttGruppo", 0, {"group", "node"}},
            {"createFormTratteAddu", 0, {"route"}},
            {"saveAttachment node", 0, {"node"}},
            {"saveAttachment route", 1, {"route"}},
            {"saveAttachmentByCode node", 0, {"node"}},
            {"saveAttachmentByCode route", 1, {"route"}},
            {"getFormTratteInf", 0, {"route"}},
            {"getFormTratteInfAb", 1, {"route"}},
        };
        for (const auto& [op, format, parents] : rows) {
            // The control: with every parent live the same call must succeed. Without it, a call
            // that fails for some unrelated reason would pass all its refusal rows.
            QTest::addRow("%s live", op) << op << format << parents.first() << "live";
            for (const QString& parent : parents) {
                // One parent is spoiled at a time while the others stay live, so a check left out
                // for a single parent shows up under that parent's name.
                for (const char* state : {"unknown", "deleted"})
                    QTest::addRow("%s %s %s", op, qPrintable(parent), state) << op << format << parent << state;
            }
        }
    }

    // A refusal is judged twice, by what the operation reports and by the content of the child
    // tables. An operation that reports failure after writing half its rows therefore still fails
    // the test.
    void refusesUnknownOrDeletedParent()
    {
        QFETCH(QString, op);
        QFETCH(int, format);
        QFETCH(QString, parent);
        QFETCH(QString, state);
        ParentsFixture f(format);
        QVERIFY(f.ok);
        Codes codes{{"node", "N1"},   {"route", "R1"},  {"sheath", "S1"}, {"duct", "T1"},  {"cable", "E1"},
                    {"inf", "I1"},    {"registry", "A1"}, {"group", "G1"}, {"permit", "P1"}, {"doc", "D1"}};
        // "unknown" changes the code handed to the operation and leaves the database alone;
        // "deleted" keeps the code and marks its row with source 3. For a deleted sheath, S1 is
        // still passed but its row is no longer live.
        if (state == "unknown")
            codes[parent] = kUnknown;
        else if (state == "deleted")
            QVERIFY(f.exec(QString("update %1 set source=3, id_master=NULL where code='%2'")
                               .arg(parentTable(parent, format), codes[parent])));
        // Taken after the parent is marked deleted, because sheath, tratte_tubi, the
        // infrastructure tables, ntt_gr_master and ntt_gr_permesso are both parents and children
        // here. An earlier snapshot would count the test's own update as a write.
        const QString before = f.everything(kChildTables);

        // A name missing from operations() yields an empty std::function, and calling it throws
        // std::bad_function_call, so a mistyped row can't pass as a refusal.
        const bool done = operations().value(op)(*f.model, codes);

        if (state == "live") {
            QVERIFY(done);
            // This also proves that kChildTables covers a table the operation writes. If it did
            // not, the unchanged snapshot asked of the refusals would prove nothing.
            QVERIFY(f.everything(kChildTables) != before);
        } else {
            QVERIFY(!done);
            QCOMPARE(f.everything(kChildTables), before);
        }
    }

    // Attachments of buildings and staircases, in projects whose database has those tables.
    void buildingAttachmentsNeedLiveParent_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("state");
        for (const auto& [table, parent] : {std::pair{"edi_photos", "edificio"}, std::pair{"scala_photos", "scala"}}) {
            // The last state creates no parent table at all, so a project without buildings or
            // staircases must get a refusal too.
            for (const char* state : {"live", "unknown", "deleted", "no parent table"})
                QTest::addRow("%s %s", table, state) << table << parent << state;
        }
    }

    void buildingAttachmentsNeedLiveParent()
    {
        QFETCH(QString, table);
        QFETCH(QString, parent);
        QFETCH(QString, state);
        ParentsFixture f(0);
        // SQLite keeps the text of each create statement in sqlite_master, so the new table gets
        // the same columns as node_photos.
        QVERIFY(f.ok);
        // The node attachments' table under the other name and parent column.
        const QString ddl = f.one("select sql from sqlite_master where type='table' and name='node_photos'");
        // QString::replace leaves the text as it is when nothing matches, so without this check a
        // renamed column would go unnoticed here and the new table would lack code_parent.
        QVERIFY(ddl.contains("code_node"));
        // replace edits the string in place, hence the copy of the const ddl.
        QVERIFY(f.exec(QString(ddl).replace("node_photos", table).replace("code_node", "code_parent")));
        if (state != "no parent table") {
            QVERIFY(f.exec(QString("create table %1(pkid integer primary key, code text, source int, created int)").arg(parent)));
            QVERIFY(f.exec(QString("insert into %1(code,source,created) values('B1',%2,0)")
                               .arg(parent, state == "deleted" ? "3" : "0")));
        }
        // In the "unknown" state B1 exists and is live, but another code is asked for. With no
        // parent table the code stays B1, so only the absent table can cause the refusal.
        const QString code = state == "unknown" ? kUnknown : "B1";

        const QString byCode = f.model->saveAttachmentByCode("T1_P8", table, code, 0, "/p/f.jpg", QString(), 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0, 0, QString(), QString(), QString(), 0, 0, 0, 0);

        // The table was created empty above, so an absolute count is enough: 1 after a save, 0
        // after a refusal.
        const int rows = f.count(QString("select count(*) from %1").arg(table));
        if (state == "live") {
            QCOMPARE(byCode, QString("T1_P8"));
            QCOMPARE(rows, 1);
        } else {
            QVERIFY(byCode.isEmpty());
            QCOMPARE(rows, 0);
        }
    }

    // Group lookups see live groups and objects only.
    void groupOperationsIgnoreDeletedRows()
    {
        ParentsFixture f(0);
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        // N2 is a second node, already marked deleted when inserted, next to the fixture's live
        // N1.
        QVERIFY(f.exec("insert into nodi_pt(code,source,created,id_master) values('N2',3,0,NULL)"));
        const int group = m.getNttIdTbl("ntt_gr_master", "G1");
        // The list is taken whole or not at all: N2 makes the call refuse, and the count of 0
        // below shows that N1 was not linked either. The same call with N1 alone then succeeds, so
        // the refusal came from N2.
        QVERIFY(!m.records().addGruppo(group, {m.getNttId(0, "N1"), m.getNttId(0, "N2")}, "ntt_gr_nodi"));
        QCOMPARE(f.count("select count(*) from ntt_gr_nodi"), 0);
        QVERIFY(m.records().addGruppo(group, {m.getNttId(0, "N1")}, "ntt_gr_nodi"));
        QCOMPARE(f.one("select code_ntt from ntt_gr_nodi where source!=3"), QString("N1"));
        // A saved group of a deleted object is not saved either.
        QCOMPARE(m.setFormGruppoNtt({{"rec_found", false}, {"titolo", "Altro"}}, "N2", "ntt_gr_nodi"), 0);
        // Group titles are stored in upper case, and SQLite compares text case-sensitively by
        // default, so a search for 'Altro' would find nothing even if the group had been saved.
        QCOMPARE(f.count("select count(*) from ntt_gr_master where titolo='ALTRO'"), 0);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in a .cpp file;
// without it the class's meta-object code would not be linked in.
KV_TEST_GUILESS_MAIN(TestRecordParents)
#include "tst_recordparents.moc"
