// Node records of format-0 projects: the point node with its counters and summaries, the
// node infrastructure of both formats with the category rule, house numbers served by a
// node and network items.
#include <QtTest>
#include "kvtestmain.h"

#include <QSignalSpy>

#include "routefixture.h"

namespace {

// A project with one node "N1" at (100, 100) and its infrastructure row "A1".
struct NodeFixture : RouteFixture
{
    // Stays 0 unless addNode hands back a key; nodeLabelByKey looks the label up by it, the other
    // tests go by the code "N1".
    int nodePkid = 0;
    // Folds the outcome of the node insert into ok, so one QVERIFY(f.ok) at the top of a test
    // covers the project and N1 together. The infrastructure row is left to addInfRow, which lets
    // a test start from a node that has none.
    explicit NodeFixture(int format = 0, int editMode = 0) : RouteFixture(format, editMode)
    {
        nodePkid = addNode(QStringLiteral("N1"), vyk::GPoint(100, 100));
        ok = ok && nodePkid > 0;
    }
    // Derives the row's code from the node, so "N1" gives "AN1", and a second call for the same
    // node repeats that code. A null label is written as SQL NULL while an empty one is written as
    // ''. The texts are pasted into the statement, so a label with a single quote in it would
    // break the insert.
    bool addInfRow(const QString& node, const QString& label, int category = 1, int source = 0)
    {
        return exec(QStringLiteral("insert into nodi_inf(code,code_node,etichetta,fk_categoria_nodo,source) "
                                   "values('A%1','%1',%2,%3,%4)")
                        .arg(node, label.isNull() ? QStringLiteral("NULL") : "'" + label + "'")
                        .arg(category)
                        .arg(source));
    }
    // The placeholders are filled in stages: the table takes %1, the counter %2, the five texts %3
    // to %7 in one go, and the three numbers %8 to %10. Keep that order when adding a column,
    // because each arg() call fills the lowest numbers still open. A null esponente becomes NULL
    // and an empty one '', a difference the summary test depends on.
    bool addCivico(const QString& label, const QString& topo, const QString& strada, const QString& civico,
                   const QString& esponente, int res = 0, int bus = 0, int source = 0,
                   const QString& table = QStringLiteral("roe_civici"))
    {
        // Shared by all fixtures of the run, so codes go on rising from test to test and no two
        // rows get the same one, whichever table they go to. No test may therefore expect a fixed
        // code, only the leading C.
        static int n = 0;
        return exec(QStringLiteral("insert into %1(code,etichetta_node,topo,strada,civico,esponente,num_ui_res,"
                                   "num_ui_bus,source) values('C%2','%3','%4','%5','%6',%7,%8,%9,%10)")
                        .arg(table)
                        .arg(++n)
                        .arg(label, topo, strada, civico,
                             esponente.isNull() ? QStringLiteral("NULL") : "'" + esponente + "'")
                        .arg(res)
                        .arg(bus)
                        .arg(source));
    }
    // The caller picks the code, so the same item can be put into nodi_rete and nodi_rete_orig to
    // form a live row and its original.
    bool addItem(const QString& code, const QString& node, int function, int source = 0,
                 const QString& table = QStringLiteral("nodi_rete"))
    {
        return exec(QStringLiteral("insert into %1(code,code_node,fk_funzione,source) values('%2','%3',%4,%5)")
                        .arg(table, code, node)
                        .arg(function)
                        .arg(source));
    }
    // A termination of the item whose building point is at p, indexed as a load leaves it.
    int addTerm(const QString& code, const QString& item, int ui, const vyk::GPoint& p, int source = 0,
                const QString& table = QStringLiteral("terminazione"))
    {
        // Uses bound values where the other helpers paste text, because the geometry is binary.
        QSqlQuery q(db());
        q.prepare(QStringLiteral("insert into %1(code,code_rete,num_ui,source,geom_civico) values(?,?,?,?,?)")
                      .arg(table));
        q.addBindValue(code);
        q.addBindValue(item);
        q.addBindValue(ui);
        q.addBindValue(source);
        q.addBindValue(vyk::pointToWkb(p, model->geometryFactory()));
        // A failed insert gives 0, which reads as false in the tests that chain several calls with
        // && inside one QVERIFY.
        if (!q.exec())
            return 0;
        const int pkid = q.lastInsertId().toInt();
        // Rows for terminazione_orig stay out of the index: their pkids come from another table
        // and could coincide with those of live rows. A live-table row is indexed even when its
        // source is 3.
        if (table == QLatin1String("terminazione"))
            model->spatialIndex().insertPoint(NttSpatialIndex::Terminazione, pkid, p);
        return pkid;
    }
};

} // namespace

// Each test builds its own project, writes rows with plain SQL, reads a record through the model,
// changes it, hands it back to the matching setter and then checks the raw row, so that reader and
// setter are not merely compared with each other. In the source column 0 is a server row, 1 a row
// made here, 2 a changed server row and 3 a deleted one. A slot ending in _data supplies the table
// rows for the slot of the same name.
class TestNodeRecords : public QObject
{
    Q_OBJECT

private slots:
    // --- point nodes

    void nodeWithoutInfrastructureReads()
    {
        NodeFixture f;
        QVERIFY(f.ok);
        // Fills only columns of the node row itself, so the checks below can tell the node's own
        // values from the defaults that stand in for the absent infrastructure.
        QVERIFY(f.exec("update nodi_pt set notes='n',indirizzo='VIA ROMA',civico='3' where code='N1'"));
        QVariantMap rec = f.model->getFormNodiPt(QStringLiteral("N1"), false);
        QCOMPARE(rec.value("rec_found"), QVariant(true));
        QCOMPARE(rec.value("etichetta").toString(), QString());
        // Compared as QVariant and not through toInt(), which would also turn an absent key into
        // 0. The keys must be there and hold 0.
        for (const char* key : {"fk_proprietario", "fk_categoria_nodo", "fk_tipoposa", "fk_materiale"})
            QCOMPARE(rec.value(key), QVariant(0));
        QCOMPARE(rec.value("pkid"), QVariant(f.nodePkid));
        QCOMPARE(rec.value("indirizzo").toString(), QStringLiteral("VIA ROMA"));
        QCOMPARE(rec.value("roe_civici").toString(), QStringLiteral("Nessuna via/strada"));
        QCOMPARE(rec.value("anag_descr").toString(), QString());
        QCOMPARE(rec.value("gruppi_num"), QVariant(0));
        QCOMPARE(f.count("select count(*) from nodi_inf"), 0); // the reader makes nothing
        // Without a label the rows of the empty label are the node's.
        QVERIFY(f.addCivico("", "VIA", "ROMA", "1", QString()));
        QCOMPARE(f.model->getFormNodiPt(QStringLiteral("N1"), false).value("roe_civici").toString(),
                 QStringLiteral("VIA ROMA 1"));

        const QVariantMap missing = f.model->getFormNodiPt(QStringLiteral("NX"), false);
        // Compares the whole map: an unknown node yields rec_found alone, with no defaults beside
        // it. The lock check that follows thus covers this short way out as well as the full read.
        QCOMPARE(missing, QVariantMap({{"rec_found", false}}));
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    void houseNumberSummary_data()
    {
        QTest::addColumn<QStringList>("rows"); // topo|strada|civico|esponente(~ NULL)|res|bus|source
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("res");
        QTest::addColumn<int>("bus");
        // Streets are sorted by name and not by the word before it, so ROMA precedes VERDI
        // although PIAZZA sorts before VIA. Numbers of one street are joined by commas, streets by
        // semicolons. The units add up to 1 + 2 + 3 = 6 residential and 0 + 1 + 2 = 3 business.
        QTest::newRow("streets") << QStringList{"PIAZZA|VERDI|2|~|1|0|0", "VIA|ROMA|3|A|2|1|0", "VIA|ROMA|1|~|3|2|0"}
                                 << "VIA ROMA 1, 3/A; PIAZZA VERDI 2" << 3 << 6 << 3;
        // The empty field between the bars is an empty suffix, not the NULL written as ~, and only
        // NULL drops the slash.
        QTest::newRow("empty suffix keeps the slash") << QStringList{"VIA|ROMA|5||0|0|0"} << "VIA ROMA 5/" << 1 << 0 << 0;
        // Sorting goes by street name and then number, giving VIA 1, PIAZZA 2, VIA 3. A group ends
        // as soon as the topo changes, so VIA ROMA is named twice instead of being gathered into
        // one entry.
        QTest::newRow("a street twice")
            << QStringList{"VIA|ROMA|1|~|0|0|0", "PIAZZA|ROMA|2|~|0|0|0", "VIA|ROMA|3|~|0|0|0"}
            << "VIA ROMA 1; PIAZZA ROMA 2; VIA ROMA 3" << 3 << 0 << 0;
        // The row with source 3 takes its 4 units out of the totals along with its number, while
        // source 2, a changed row, still counts.
        QTest::newRow("deleted left out") << QStringList{"VIA|ROMA|1|~|4|0|3", "VIA|ROMA|2|~|1|0|2"} << "VIA ROMA 2" << 1
                                          << 1 << 0;
        QTest::newRow("none") << QStringList{} << "Nessuna via/strada" << 0 << 0 << 0;
    }

    void houseNumberSummary()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, summary);
        NodeFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addInfRow("N1", "roe1")); // the rows hold the label in upper case
        // A house number of another label, with 5 and 5 units. If the label filter were lost, it
        // would show in the text and in all three counters.
        QVERIFY(f.addCivico("OTHER", "VIA", "ROMA", "9", QString(), 5, 5));
        for (const QString& row : rows) {
            // split() keeps empty parts, so a row always has its seven fields and an empty suffix
            // arrives as an empty string, not a null one.
            const QStringList c = row.split('|');
            QVERIFY(f.addCivico("ROE1", c[0], c[1], c[2], c[3] == "~" ? QString() : c[3], c[4].toInt(), c[5].toInt(),
                                c[6].toInt()));
        }
        const QVariantMap rec = f.model->getFormNodiPt(QStringLiteral("N1"), false);
        QCOMPARE(rec.value("roe_civici").toString(), summary);
        QTEST(rec.value("num_roe_civici").toInt(), "count");
        QTEST(rec.value("num_roe_civici_ui_res").toInt(), "res");
        QTEST(rec.value("num_roe_civici_ui_bus").toInt(), "bus");
    }

    void registrySummary_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("summary");
        // Names are taken in alphabetical order whatever the order of insertion. Two are joined by
        // "e"; with four, the first is named and the rest counted, 4 - 1 = 3.
        QTest::newRow("0") << QStringList{} << "";
        QTest::newRow("1") << QStringList{"ROSSI"} << "ROSSI";
        QTest::newRow("2") << QStringList{"VERDI", "BIANCHI"} << "BIANCHI e VERDI";
        QTest::newRow("4") << QStringList{"VERDI", "NERI", "ROSSI", "BIANCHI"} << "BIANCHI (e altri 3)";
    }

    void registrySummary()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, summary);
        NodeFixture f;
        QVERIFY(f.ok);
        int n = 0;
        for (const QString& name : names) {
            ++n;
            QVERIFY(f.exec(QStringLiteral("insert into anagrafica(code,denom,source) values('G%1','%2',0)").arg(n).arg(name)));
            QVERIFY(f.exec(QStringLiteral("insert into anagrafica_nodi(code,code_ntt,code_anagrafica,source) "
                                          "values('L%1','N1','G%1',0)")
                               .arg(n)));
        }
        // A deleted link and a deleted person count for nothing.
        QVERIFY(f.exec("insert into anagrafica(code,denom,source) values('GX','AAA',3),('GY','AAB',0)"));
        QVERIFY(f.exec("insert into anagrafica_nodi(code,code_ntt,code_anagrafica,source) "
                       "values('LX','N1','GX',0),('LY','N1','GY',3)"));
        const QVariantMap rec = f.model->getFormNodiPt(QStringLiteral("N1"), false);
        QCOMPARE(rec.value("anag_num").toInt(), names.size());
        QCOMPARE(rec.value("anag_descr").toString(), summary);
    }

    void countersMixOriginalAndLiveTables()
    {
        // Live and original rows are given different values on purpose, so each result shows which
        // table it was read from.
        NodeFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addInfRow("N1", "R1"));
        QVERIFY(f.exec("insert into nodi_pt_orig(code,source) values('N1',0)"));
        // The original label R9 differs from the live R1, and each label has house numbers only in
        // its own table. Pairing the label of one side with the table of the other would therefore
        // find no street at all.
        QVERIFY(f.exec("insert into nodi_inf_orig(code,code_node,etichetta,source) values('A1','N1','R9',0)"));
        // Live: two items (one deleted), terminations 3 + 4 and a deleted 10.
        QVERIFY(f.addItem("B1", "N1", 5) && f.addItem("B2", "N1", 2) && f.addItem("B3", "N1", 2, 3));
        // T4 is itself live but hangs on the deleted item B3, so its 50 units are left out just
        // like the 10 of the deleted T3. That leaves 3 + 4 = 7 for num_ui.
        QVERIFY(f.addTerm("T1", "B1", 3, {0, 0}) && f.addTerm("T2", "B2", 4, {0, 0})
                && f.addTerm("T3", "B1", 10, {0, 0}, 3) && f.addTerm("T4", "B3", 50, {0, 0}));
        QVERIFY(f.addItem("B1", "N1", 5, 0, "nodi_rete_orig"));
        QVERIFY(f.addTerm("T1", "B1", 8, {0, 0}, 0, "terminazione_orig"));
        QVERIFY(f.addCivico("R1", "VIA", "ROMA", "1", QString()));
        QVERIFY(f.addCivico("R9", "VIA", "VERDI", "7", QString(), 0, 0, 0, "roe_civici_orig"));
        // Photos whatever their state; panoramic photos in neither key.
        QVERIFY(f.addPhoto("node_photos", "F1", "N1", 0, 0) && f.addPhoto("node_photos", "F2", "N1", 3, 0)
                && f.addPhoto("node_photos", "F3", "N1", 0, 0));
        QVERIFY(f.exec("update node_photos set attach_type=1 where code='F3'"));
        QVERIFY(f.addPhoto("node_photos", "F4", "N1", 0, 0) && f.exec("update node_photos set attach_type=2 where code='F4'"));
        QVERIFY(f.exec("insert into anagrafica(code,denom,source) values('G1','ROSSI',0)"));
        QVERIFY(f.exec("insert into anagrafica_nodi(code,code_ntt,code_anagrafica,source) values('L1','N1','G1',0)"));

        const QVariantMap live = f.model->getFormNodiPt(QStringLiteral("N1"), false);
        QCOMPARE(live.value("num_rete"), QVariant(2));
        QCOMPARE(live.value("num_buildings"), QVariant(2));
        QCOMPARE(live.value("num_ui"), QVariant(7));
        QCOMPARE(live.value("num_foto"), QVariant(2));
        QCOMPARE(live.value("num_audio"), QVariant(1));
        QCOMPARE(live.value("roe_civici").toString(), QStringLiteral("VIA ROMA 1"));

        // Original mode switches the label, the items, their units and the house numbers to the
        // _orig tables. Photos and registry names have no _orig rows in this test and still come
        // out, which shows that they are read from the live tables in both modes.
        const QVariantMap orig = f.model->getFormNodiPt(QStringLiteral("N1"), true);
        QCOMPARE(orig.value("etichetta").toString(), QStringLiteral("R9"));
        QCOMPARE(orig.value("num_rete"), QVariant(1));
        QCOMPARE(orig.value("num_ui"), QVariant(8));
        QCOMPARE(orig.value("roe_civici").toString(), QStringLiteral("VIA VERDI 7"));
        QCOMPARE(orig.value("num_foto"), QVariant(2)); // live tables
        QCOMPARE(orig.value("anag_descr").toString(), QStringLiteral("ROSSI"));
    }

    void savingNode_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("editMode");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("stored");
        // The stored text lists notes, notes_on_map, indirizzo, civico and source, with ~ for
        // NULL. Saving a server row moves its source from 0 to 2.
        QTest::newRow("server row") << 0 << 0 << true << "nuove|1|VIA VERDI|~|2";
        // A row made here keeps source 1 after an edit; turning it into 2 would make it look like
        // a changed server row.
        QTest::newRow("made here") << 1 << 0 << true << "nuove|1|VIA VERDI|~|1";
        QTest::newRow("deleted row refused") << 3 << 0 << false << "~|0|~|1|3";
        QTest::newRow("read-only project") << 0 << 1 << false << "~|0|~|1|0";
    }

    void savingNode()
    {
        QFETCH(int, source);
        QFETCH(int, editMode);
        NodeFixture f(0, editMode);
        QVERIFY(f.ok);
        // The update needs no where clause because N1 is the only node. The house number starts as
        // 1 so that both outcomes can be seen: NULL after a save, still 1 after a refusal.
        QVERIFY(f.exec(QStringLiteral("update nodi_pt set source=%1,civico='1',id_master=5").arg(source)));
        QVariantMap rec = f.model->getFormNodiPt(QStringLiteral("N1"), false);
        rec["notes"] = QStringLiteral("nuove");
        rec["notes_on_map"] = 1;
        rec["indirizzo"] = QStringLiteral("VIA VERDI");
        rec["civico"] = QString(); // empty: NULL
        // The spy and the subscription must exist before the save, since they only record what is
        // announced after they are set up.
        QSignalSpy reload(f.model.get(), &EdiModel::mapNeedRelead);
        const auto layers = f.model->reloadNotice().subscribe();
        QTEST(f.model->setFormNodiPt(rec), "saved");
        QTEST(f.one("select notes,notes_on_map,indirizzo,civico,source from nodi_pt"), "stored");
        // Holds for all four data rows: a refused save announces a reload too, exactly once.
        QCOMPARE(reload.count(), 1);
        QVERIFY(*layers & ReloadNotice::Nodes);
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    void savingNodeWithoutKeyFails()
    {
        NodeFixture f;
        QVERIFY(f.ok);
        // The record names no row to update, so the save has to report failure and must not fall
        // back on the only node in the table.
        QVERIFY(!f.model->setFormNodiPt({{"notes", "x"}, {"notes_on_map", 0}}));
        QCOMPARE(f.one("select ifnull(notes,'~') from nodi_pt"), QStringLiteral("~"));
    }

    void nodeLabelByKey_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("number") << "12";
        QTest::newRow("letters") << "12a";
        QTest::newRow("none") << QString();
    }

    void nodeLabelByKey()
    {
        QFETCH(QString, label);
        NodeFixture f;
        QVERIFY(f.ok);
        // The "none" case adds no infrastructure row at all, so it covers a node without a row and
        // not a row with a NULL label.
        if (!label.isNull())
            QVERIFY(f.addInfRow("N1", label));
        // The label comes back exactly as stored, "12a" without a change to upper case, and an
        // unknown key gives an empty string just as a missing row does.
        QCOMPARE(f.model->getNodePtEtichetta(f.nodePkid), label.isNull() ? QString() : label);
        QCOMPARE(f.model->getNodePtEtichetta(9999), QString());
    }

    // --- node infrastructure

    void infrastructureCreatedOnceForLiveNodes_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("format 0") << 0;
        QTest::newRow("format 1") << 1;
    }

    void infrastructureCreatedOnceForLiveNodes()
    {
        QFETCH(int, format);
        NodeFixture f(format);
        QVERIFY(f.ok);
        QVERIFY(f.addNode(QStringLiteral("N2"), vyk::GPoint(5, 5)) > 0);
        QVERIFY(f.exec("update nodi_pt set source=3 where code='N2'"));
        const QString table = format == 1 ? "nodi_inf_ab" : "nodi_inf";
        // Both formats go through the same checks; only the reader and its table differ.
        const auto read = [&](const QString& code, bool orig) {
            return format == 1 ? f.model->getFormNodiInfAb(code, orig) : f.model->getFormNodiInf(code, orig);
        };
        // This has to come before the live read, which inserts the row. Afterwards the empty-table
        // check could no longer show that original mode inserts nothing.
        QCOMPARE(read("N1", true).value("rec_found"), QVariant(false)); // original mode makes nothing
        QCOMPARE(f.count("select count(*) from " + table), 0);
        const QVariantMap rec = read("N1", false);
        QCOMPARE(rec.value("rec_found"), QVariant(true));
        QVERIFY(rec.value("code").toString().startsWith("T1_A"));
        QCOMPARE(rec.value("code_node").toString(), QStringLiteral("N1"));
        QCOMPARE(rec.value("source"), QVariant(1));
        if (format == 1)
            QCOMPARE(rec.value("scheda"), QVariant(1));
        else
            QCOMPARE(rec.value("fk_stato"), QVariant(1)); // stored 0 reads 1
        // The second read must find the row made by the first. An equal pkid here and the count of
        // 1 at the end together rule out a second insert.
        QCOMPARE(read("N1", false).value("pkid"), rec.value("pkid"));
        // A code naming no node, or a deleted node, gets nothing.
        QCOMPARE(read("NX", false), QVariantMap({{"rec_found", false}}));
        QCOMPARE(read("N2", false).value("rec_found"), QVariant(false));
        QCOMPARE(f.count("select count(*) from " + table), 1);
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    void readOnlyProjectMakesNoInfrastructure()
    {
        NodeFixture f(0, 1);
        QVERIFY(f.ok);
        // Edit mode 1 overrides the creation on first read: the same call in an editable project
        // would insert a row and report it as found.
        QCOMPARE(f.model->getFormNodiInf(QStringLiteral("N1"), false).value("rec_found"), QVariant(false));
        QCOMPARE(f.count("select count(*) from nodi_inf"), 0);
    }

    void infrastructureValues()
    {
        NodeFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addInfRow("N1", "E1"));
        // A state other than 0 must be read back as it is, in contrast to a new row, whose stored
        // 0 is read as 1.
        QVERIFY(f.exec("update nodi_inf set fk_stato=4,profondita_cm=150,ui_res=3"));
        QVariantMap rec = f.model->getFormNodiInf(QStringLiteral("N1"), false);
        QCOMPARE(rec.value("fk_stato").toInt(), 4);
        QCOMPARE(rec.value("ui_res"), QVariant(3));
        QCOMPARE(rec.value("etichetta").toString(), QStringLiteral("E1"));
        // Pins the shape of the record. A column added to or taken from the reader has to be
        // followed here, and the setter needs each of its keys as well, as the last check of this
        // test shows.
        QCOMPARE(rec.size(), 31); // "rec_found" and the thirty columns

        // An empty label is stored as NULL, but the single space in the notes is kept, so the
        // notes are neither trimmed nor turned into NULL.
        rec["etichetta"] = QString();
        rec["notes"] = QStringLiteral(" ");
        rec["profondita_cm"] = 29;
        QSignalSpy reload(f.model.get(), &EdiModel::mapNeedRelead);
        // The second argument is the category before the edit. It is 1, the default of addInfRow,
        // and the record still holds 1, so the category rule has nothing to do.
        QVERIFY(f.model->setFormNodiInf(rec, 1));
        QCOMPARE(f.one("select ifnull(etichetta,'~'),notes,profondita_cm,fk_stato,source from nodi_inf"),
                 QStringLiteral("~| |29|4|2"));
        QCOMPARE(reload.count(), 1);
        // A key missing from the record binds NULL into a NOT NULL column: the save fails.
        rec.remove("fk_fondo");
        QVERIFY(!f.model->setFormNodiInf(rec, 1));
    }

    void categoryRule_data()
    {
        QTest::addColumn<int>("oldCategory");
        QTest::addColumn<int>("newCategory");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("terminations"); // source|num_ui of each, after the save
        // Leaving category 27 marks the termination deleted, source 3, and leaves its 4 units
        // alone.
        QTest::newRow("27 to other deletes") << 27 << 5 << "12" << "3|4";
        // Entering 13 copies the label into the units, 4 becoming 12, and marks the termination
        // changed. The next row enters 27 with "12a", which is not read as 12 but gives 0.
        QTest::newRow("other to 13 takes the label") << 5 << 13 << "12" << "2|12";
        QTest::newRow("label not a number") << 5 << 27 << "12a" << "2|0";
        QTest::newRow("other to other touches nothing") << 5 << 6 << "12" << "0|4";
    }

    void categoryRule()
    {
        QFETCH(int, oldCategory);
        QFETCH(int, newCategory);
        QFETCH(QString, label);
        NodeFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addInfRow("N1", label, oldCategory));
        // The item belongs to N9 and not to N1, so what ties the termination to the saved node is
        // its point, (100, 100), the same as that of N1.
        QVERIFY(f.addItem("B1", "N9", 21));
        QVERIFY(f.addTerm("T1", "B1", 4, vyk::GPoint(100, 100)) > 0);
        QVariantMap rec = f.model->getFormNodiInf(QStringLiteral("N1"), false);
        rec["fk_categoria_nodo"] = newCategory;
        // The former category has to be passed separately because the record already carries the
        // new one, and the rule depends on the pair.
        QVERIFY(f.model->setFormNodiInf(rec, oldCategory));
        QCOMPARE(f.one("select fk_categoria_nodo from nodi_inf"), QString::number(newCategory));
        QTEST(f.one("select source||'|'||num_ui from terminazione"), "terminations");
    }

    // One failing statement of the save leaves row, terminations and index as they were.
    void failedSaveKeepsTerminations_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("oldCategory");
        QTest::addColumn<int>("newCategory");
        // The two rows break the save at different tables: here the node's own update fails, in
        // the next row the change of the termination. Whichever statement runs first, the other
        // must not survive on its own.
        QTest::newRow("update of the node, 27 to other") << "nodi_inf" << 27 << 5;
        QTest::newRow("category rule, other to 13") << "terminazione" << 5 << 13;
    }

    void failedSaveKeepsTerminations()
    {
        QFETCH(QString, failing);
        QFETCH(int, oldCategory);
        QFETCH(int, newCategory);
        NodeFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addInfRow("N1", "12", oldCategory));
        QVERIFY(f.addItem("B1", "N9", 21));
        QVERIFY(f.addTerm("T1", "B1", 4, vyk::GPoint(100, 100)) > 0);
        QVariantMap rec = f.model->getFormNodiInf(QStringLiteral("N1"), false);
        rec["fk_categoria_nodo"] = newCategory;
        // Set only after the inserts and the read, so that the save is the only thing to run into
        // the failure.
        QVERIFY(f.failOn(failing, "update"));
        QVERIFY(!f.model->setFormNodiInf(rec, oldCategory));
        QVERIFY(f.stopFailing(failing, "update"));
        // Source must still be 0 as well: a row left at 2 would count as changed although nothing
        // was saved.
        QCOMPARE(f.one("select fk_categoria_nodo||'|'||source from nodi_inf"), QStringLiteral("%1|0").arg(oldCategory));
        QCOMPARE(f.one("select source||'|'||num_ui from terminazione"), QStringLiteral("0|4"));
        // The one entry is that of T1, put in by addTerm. The index is not part of the database,
        // so a rollback alone would not restore it.
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::Terminazione), 1);
    }

    void asBuiltInfrastructureSaves()
    {
        NodeFixture f(1);
        QVERIFY(f.ok);
        QVERIFY(f.exec("insert into nodi_inf_ab(code,code_node,scheda,ripristino_acc,fl_riempimento,source) "
                       "values('A1','N1',1,9,1,0)"));
        QVariantMap rec = f.model->getFormNodiInfAb(QStringLiteral("N1"), false);
        QCOMPARE(rec.value("ripristino_acc"), QVariant(9));
        QCOMPARE(rec.value("scheda"), QVariant(1));
        QCOMPARE(rec.size(), 35);
        rec["label"] = QStringLiteral("POZ 1");
        rec["shp_id"] = QString();
        rec["fl_riempimento"] = QStringLiteral("x"); // integer rule: not a number is refused, nothing stored
        QVERIFY(!f.model->setFormNodiInfAb(rec));
        // One bad value refuses the whole record: the new label, valid in itself, is not stored
        // either and source stays 0.
        QCOMPARE(f.one("select ifnull(label,'~'),fl_riempimento,source from nodi_inf_ab"), QStringLiteral("~|1|0"));
        rec["fl_riempimento"] = QString(); // empty: 0
        QVERIFY(f.model->setFormNodiInfAb(rec));
        QCOMPARE(f.one("select label,ifnull(shp_id,'~'),ripristino_acc,fl_riempimento,source from nodi_inf_ab"),
                 QStringLiteral("POZ 1|~|9|0|2"));
        // The record was accepted a moment ago, so the deleted state of the row is the only reason
        // left for the refusal.
        QVERIFY(f.exec("update nodi_inf_ab set source=3"));
        QVERIFY(!f.model->setFormNodiInfAb(rec));
    }

    // A building's declared housing units are the sum of its counters as saved, whatever
    // total the page sent with them; without units in the counters, or for another kind of
    // node, the total is the one given.
    void buildingTotalFollowsItsCounters_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("kind"); // format 0: the category; format 1: the sheet kind
        QTest::addColumn<QVariantList>("counters");
        QTest::addColumn<QVariant>("total"); // as the page sent it
        QTest::addColumn<QString>("stored");
        // 40 + 50 + 39 = 129, the total expected wherever the node is a building, instead of the
        // 84 the page sent.
        const QVariantList typed{40, 50, 39};
        QTest::newRow("as-built building, total one edit behind") << 1 << 0 << typed << QVariant(84) << "129";
        // Counters may arrive as text, and the blank in " 50" must not make it count as 0, which
        // would give 79.
        QTest::newRow("as-built building, counters as text") << 1 << 0 << QVariantList{"40", " 50", "39"}
                                                              << QVariant(84) << "129";
        // A sum of 0 does not overwrite the total, so a building known only by its total keeps its
        // 12.
        QTest::newRow("as-built building without units") << 1 << 0 << QVariantList{0, 0, 0} << QVariant(12) << "12";
        QTest::newRow("as-built manhole") << 1 << 1 << typed << QVariant(7) << "7";
        // In format 0 the total lives in the label, which is text, so the sum 129 replaces "84"
        // there. For category 5 below the label is an ordinary name and "E5" must stay.
        QTest::newRow("building, label one edit behind") << 0 << 27 << typed << QVariant("84") << "129";
        QTest::newRow("other building category") << 0 << 13 << QVariantList{1, 0, 2} << QVariant("84") << "3";
        QTest::newRow("building without units") << 0 << 13 << QVariantList{0, 0, 0} << QVariant("12") << "12";
        QTest::newRow("not a building") << 0 << 5 << typed << QVariant("E5") << "E5";
    }

    void buildingTotalFollowsItsCounters()
    {
        QFETCH(int, format);
        QFETCH(int, kind);
        QFETCH(QVariantList, counters);
        QFETCH(QVariant, total);
        NodeFixture f(format);
        QVERIFY(f.ok);
        const bool ab = format == 1;
        // The as-built row is stored with scheda 1 and only the record carries the kind under
        // test. The building case, kind 0, therefore passes only if the rule goes by the record
        // being saved and not by the stored row.
        QVERIFY(ab ? f.exec("insert into nodi_inf_ab(code,code_node,scheda,source) values('A1','N1',1,0)")
                   : f.addInfRow("N1", "0", kind));
        QVariantMap rec = ab ? f.model->getFormNodiInfAb(QStringLiteral("N1"), false)
                             : f.model->getFormNodiInf(QStringLiteral("N1"), false);
        rec[ab ? "scheda" : "fk_categoria_nodo"] = kind;
        rec[ab ? "ebw_totale" : "etichetta"] = total;
        rec["ui_res"] = counters.at(0);
        rec["ui_bus"] = counters.at(1);
        rec["ui_com"] = counters.at(2);
        // In format 0 the old category equals the new one, which keeps the category rule out of
        // this test.
        QVERIFY(ab ? f.model->setFormNodiInfAb(rec) : f.model->setFormNodiInf(rec, kind));
        QTEST(f.one(ab ? "select ebw_totale from nodi_inf_ab" : "select etichetta from nodi_inf"), "stored");
    }

    // --- house numbers served by a node

    void houseNumberList()
    {
        NodeFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addNode(QStringLiteral("N2"), vyk::GPoint(5, 5)) > 0);
        QVERIFY(f.addNode(QStringLiteral("N3"), vyk::GPoint(9, 9)) > 0);
        QVERIFY(f.addInfRow("N1", "roe7") && f.addInfRow("N2", "ROE7") && f.addInfRow("N3", QString()));
        // Two rows must never be listed: ROMA 1, which is deleted, and X 1, whose label is empty.
        QVERIFY(f.addCivico("ROE7", "VIA", "ROMA", "9", QString()) && f.addCivico("ROE7", "VIA", "ROMA", "10", "B")
                && f.addCivico("ROE7", "VIA", "ROMA", "10", QString()) && f.addCivico("ROE7", "VIA", "ALPI", "3", QString())
                && f.addCivico("ROE7", "VIA", "ROMA", "1", QString(), 0, 0, 3) && f.addCivico("", "VIA", "X", "1", QString()));
        const auto numbers = [&](const QString& node) {
            QStringList out;
            for (const QVariant& row : f.model->getRoeCivici(node)) {
                const QVariantMap m = row.toMap();
                out << m.value("strada").toString() + " " + m.value("civico").toString() + m.value("esponente").toString();
            }
            return out;
        };
        // Text order: "10" before "9"; a label with lower case matches; two nodes share.
        QCOMPARE(numbers("N1"), QStringList({"ALPI 3", "ROMA 10", "ROMA 10B", "ROMA 9"}));
        QCOMPARE(numbers("N2"), numbers("N1"));
        // The summary of getFormNodiPt gives a node without a label the rows of the empty label.
        // The list does not: VIA X 1 has that label and still stays out.
        QVERIFY(numbers("N3").isEmpty()); // no label
        QVERIFY(numbers("NX").isEmpty()); // no infrastructure row
        const QVariantMap first = f.model->getRoeCivici(QStringLiteral("N1")).value(0).toMap();
        // Checks the type and not just the value, since toInt() would also accept a key delivered
        // as text.
        QCOMPARE(first.value("pkid").type(), QVariant::Int);
        QVERIFY(first.value("code").toString().startsWith('C'));
        QVERIFY(f.model->getRoeCivici(QStringLiteral("N1"), true).isEmpty());
    }

    void houseNumberRecord()
    {
        NodeFixture f;
        QVERIFY(f.ok);
        // Key 0 asks for a blank record: rec_found is false, source is already 1 as for a row made
        // here, and the label is the one passed in.
        const QVariantMap templ = f.model->getFormRoeCivicoId(0, false, QStringLiteral("ROE1"));
        QCOMPARE(templ, QVariantMap({{"rec_found", false}, {"source", 1}, {"topo", "VIA"}, {"num_ui_res", 0},
                                      {"num_ui_bus", 0}, {"etichetta_node", "ROE1"}, {"notes", ""}, {"strada", ""},
                                      {"civico", ""}, {"esponente", ""}}));
        // An unchanged template creates nothing: the page compares, the model would insert.
        QVERIFY(f.addCivico("ROE1", "VIA", "ROMA", "3", "A", 2, 1));
        const int pkid = f.one("select pkid from roe_civici").toInt();
        // For an existing row the label argument has no effect; it only fills the template.
        QVariantMap rec = f.model->getFormRoeCivicoId(pkid, false, QStringLiteral("IGNORED"));
        QCOMPARE(rec.value("rec_found"), QVariant(true));
        QCOMPARE(rec.value("etichetta_node").toString(), QStringLiteral("ROE1"));
        QCOMPARE(rec.value("num_ui_res"), QVariant(2));
        // Texts are trimmed before they are stored. A suffix of blanks ends up as NULL, which also
        // keeps the bare slash out of the summary, while " roe2 " and " verdi " become ROE2 and
        // VERDI in upper case.
        rec["esponente"] = QStringLiteral("   ");
        rec["etichetta_node"] = QStringLiteral(" roe2 ");
        rec["strada"] = QStringLiteral(" verdi ");
        QVERIFY(f.model->setFormRoeCivicoId(rec));
        QCOMPARE(f.one("select etichetta_node,strada,ifnull(esponente,'~'),source from roe_civici"),
                 QStringLiteral("ROE2|VERDI|~|2"));
        QCOMPARE(f.model->getFormRoeCivicoId(pkid, true, QString()).value("rec_found"), QVariant(false));
    }

    void houseNumberNotSavedInReadOnlyProject()
    {
        NodeFixture f(0, 1);
        QVERIFY(f.ok);
        QVERIFY(f.addCivico("ROE1", "VIA", "ROMA", "3", "A"));
        // Reading still works in a read-only project; only the save is refused, and the stored
        // number stays 3.
        QVariantMap rec = f.model->getFormRoeCivicoId(f.one("select pkid from roe_civici").toInt(), false, QString());
        rec["civico"] = QStringLiteral("4");
        QVERIFY(!f.model->setFormRoeCivicoId(rec));
        QCOMPARE(f.one("select civico from roe_civici"), QStringLiteral("3"));
    }

    // --- network items

    void itemList()
    {
        NodeFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec("insert or replace into idfunzione(pkid,descr,have_ui) values(2,'ROE',1),(5,'PTE',0)"));
        // Makes sure owner 77, given to B2 below, has no entry, so its description has to fall
        // back to ND instead of dropping the item.
        QVERIFY(f.exec("delete from idproprietario_all where pkid=77"));
        // Four items go in and two come out: B3 is deleted, and B9 has function 99, for which no
        // description is set up here.
        QVERIFY(f.addItem("B5", "N1", 5) && f.addItem("B2", "N1", 2) && f.addItem("B3", "N1", 2, 3)
                && f.addItem("B9", "N1", 99));
        QVERIFY(f.exec("update nodi_rete set fk_proprietario=77, scorta=150 where code='B2'"));
        QVERIFY(f.addTerm("T1", "B2", 3, {0, 0}) && f.addTerm("T2", "B2", 4, {0, 0}) && f.addTerm("T3", "B2", 10, {0, 0}, 3));
        const QVariantList list = f.model->getFormNodiRete(QStringLiteral("N1"), false, true);
        QCOMPARE(list.size(), 2);
        const QVariantMap b2 = list.at(0).toMap();
        QCOMPARE(b2.value("code").toString(), QStringLiteral("B2"));
        QCOMPARE(b2.value("num_ui"), QVariant(7));
        QCOMPARE(b2.value("have_ui"), QVariant(1));
        QCOMPARE(b2.value("d_fk_funzione").toString(), QStringLiteral("ROE"));
        QCOMPARE(b2.value("d_fk_proprietario").toString(), QStringLiteral("ND"));
        QCOMPARE(b2.value("scorta").toInt(), 150);
        // B5 has no terminations and must show 0, not a missing or NULL sum. When the third
        // argument is false the key is left out altogether.
        QCOMPARE(list.at(1).toMap().value("num_ui"), QVariant(0));
        QVERIFY(!f.model->getFormNodiRete(QStringLiteral("N1"), false, false).at(0).toMap().contains("num_ui"));
        QVERIFY(f.model->getFormNodiRete(QStringLiteral("N1"), true, true).isEmpty());
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    void itemRecord_data()
    {
        QTest::addColumn<QVariant>("scorta");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("stored");
        QTest::newRow("saved") << QVariant(120) << "ROE 1" << true << "ROE 1|120|2";
        QTest::newRow("empty label") << QVariant(0) << "" << true << "~|0|2";
        // An unset value is not the same as 0: the row above stores 0 without trouble, while this
        // one fails the whole save, so the label X is not stored either.
        QTest::newRow("empty Scorta fails") << QVariant() << "X" << false << "OLD|5|0";
    }

    void itemRecord()
    {
        QFETCH(QVariant, scorta);
        QFETCH(QString, label);
        NodeFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addItem("B1", "N1", 21));
        // Known starting values, so that a failed save can be recognised by OLD, 5 and source 0
        // still being there.
        QVERIFY(f.exec("update nodi_rete set etichetta='OLD', scorta=5"));
        QVariantMap rec = f.model->getFormNodiReteItem(QStringLiteral("B1"), false);
        QCOMPARE(rec.value("rec_found"), QVariant(true));
        QCOMPARE(rec.size(), 14);
        rec["scorta"] = scorta;
        rec["etichetta"] = label;
        QSignalSpy reload(f.model.get(), &EdiModel::mapNeedRelead);
        QTEST(f.model->setFormNodiReteItem(rec), "saved");
        QTEST(f.one("select ifnull(etichetta,'~'),scorta,source from nodi_rete"), "stored");
        QCOMPARE(reload.count(), 0); // shown on no map layer
        QCOMPARE(f.model->getFormNodiReteItem(QStringLiteral("BX"), false), QVariantMap({{"rec_found", false}}));
    }
};

// The class carries Q_OBJECT inside a .cpp file, so its moc output has to be included below the
// class definition.
KV_TEST_GUILESS_MAIN(TestNodeRecords)

#include "tst_noderecords.moc"
