// The BOQ lines of a format-1 project and their workbook read back by the independent
// reader: keys and descriptions, progress columns, units and formats, a failed fill.
#include <QtTest>

#include "boqcontroller.h"
#include "kvtestmain.h"
#include "logcapture.h"
#include "pricingfixture.h"
#include "xlsxreadback.h"

using xlsxcheck::cell;
using xlsxcheck::kPad;
using xlsxcheck::format;
using xlsxcheck::height;
using xlsxcheck::width;

namespace {


// A small format-1 network: nodes with their infrastructure and items, routes with their
// infrastructure, tubes and sheaths.
bool boqNetwork(PricingFixture& f)
{
    // Most quantities hang on a state, fk_avanza, on the infrastructure row. A splice row has none
    // and is counted under that of its node: E1 at N1 (state 0) becomes designed, E2 at N2 (state
    // 10) as built. Rows with source 3, or whose node, route or link has it, are there to be left
    // out. The huge 99999 of TX would show up at once in a sum.
    return f.exec({
        "insert into idscheda_nodi(pkid,descr) values (1,'Pozzetto')",
        "insert into idspec_id(pkid,descr) values (4,'125x80')",
        "insert into IDSPEC_ID_SPLICE(pkid,descr) values (2,'Muffola 96')",
        "insert into IDBAY(pkid,descr) values (1,'Bay A')",
        "insert into IDTIPO_POSA(pkid,descr) values (2,'Parete')",
        "insert into IDEBW_TIPO_P(pkid,descr) values (5,'Minitrincea')",
        "insert into IDMATER(pkid,descr) values (6,'Asfalto')",
        "insert into IDGUY_TYPE(pkid,descr) values (1,'Palo')",
        "insert into IDPROPRI(pkid,descr) values (1,'Comune')",
        "insert into idscheda_tratte(pkid,descr) values (0,'Interrata'),(1,'Aerea')",
        "insert into IDSPEC_TUBO(pkid,descr) values (3,'10/12')",
        "insert into IDSHEATH_ID(pkid,descr) values (9,'Cavo 144')",
        "insert into nodi_pt(code,source) values ('N1',0),('N2',0),('N3',0),('B1',0),('B2',0),('B3',0),('B4',0),"
        "('DEL',3)",
        "insert into nodi_inf_ab(code,code_node,scheda,fk_spec_id,fk_avanza,ebw_totale) values "
        "('I1','N1',1,4,0,0),('I2','N2',1,4,10,0),('I3','N3',1,4,2,0),('IX','DEL',1,4,0,0),"
        "('IB1','B1',0,0,0,20),('IB2','B2',0,0,0,30),('IB3','B3',0,0,1,12),('IB4','B4',0,0,1,13)",
        "insert into nodi_rete_ab(code,code_node,scheda,fk_spec_id_splice,fk_bay,fk_tipo_posa,numero_por,source) "
        "values ('E1','N1',1,2,0,0,0,0),('E2','N2',1,2,0,0,0,0),('E3','N1',0,0,1,2,8,0),('E4','N2',1,2,0,0,0,3)",
        "insert into tratte_ln(code,source) values ('R1',0),('R2',0),('R3',0),('RX',3)",
        "insert into tratte_inf_ab(code,code_tratta,scheda,fk_ebw_tipo_p,fk_surface_mater,lun_tratto_cm,"
        "fk_avanza,fk_guy_type,fk_propri) values ('T1','R1',0,5,6,1250,4,0,1),('T2','R2',0,5,6,750,10,0,1),"
        "('T3','R3',1,0,0,400,7,1,1),('TX','RX',0,5,6,99999,4,0,1)",
        "insert into tratte_tubi_ab(code,code_tratta,fk_spec_tubo,num_tubi,len_cm,source) values "
        "('U1','R1',3,4,0,0),('U2','R2',3,4,300,0),('U3','R1',3,4,-5,3)",
        "insert into sheath(code,fk_sheath_id,lun_cavo,posato,source) values ('S1',9,5000,1,0),('S2',9,2000,0,0),"
        "('S3',9,7000,1,0)",
        "insert into tratte_sheath(code,code_tratta,code_sheath,source) values ('L1','R1','S1',0),"
        "('L2','R2','S2',0),('L3','R3','S3',3)",
    });
}

// Flattens each line to one string, so that a mismatch shows the whole line. The four quantities
// stand in the order of workbook columns D to G.
QStringList describe(const BoqController& boq)
{
    QStringList out;
    // Description and unit go in through one arg() call, so a place marker inside the description
    // cannot be taken for the unit's.
    for (const BoqRow& r : boq.lines())
        out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                   .arg(r.id)
                   .arg(r.description, r.unit)
                   .arg(r.asBuilt)
                   .arg(r.underConstruction)
                   .arg(r.designed)
                   .arg(r.realised);
    return out;
}

} // namespace

// The tests go from the controller alone, through the lines filled from a database, to the written
// workbook and the failures. Each slot builds its own controller or fixture, so none depends on
// what another left behind.
class TestBoqWorkbook : public QObject
{
    Q_OBJECT

private slots:
    void progressStatesAndBuildingClasses()
    {
        // Adding rows and quantities works in memory, so no database handle is given here.
        BoqController boq(nullptr);
        const int line = boq.addRow("k", "d", "numero");
        QCOMPARE(line, 1);
        QCOMPARE(boq.addRow("k2", "d2", "mt"), 2);
        // State s adds its own power of two, 1 << (s + 1): state -1 adds 1, state 0 adds 2, state
        // 13 adds 16384. A column's total therefore tells exactly which states were added to it.
        for (int state = -1; state <= 13; ++state)
            boq.addQuantity(line, 1 << (state + 1), state);
        boq.addQuantity(99, 5, 0); // no such line
        const BoqRow& r = boq.lines().value(line);
        // 2 + 4, so states 0 and 1 are designed. The next checks put state 3 under construction,
        // states 4, 5, 8 and 9 in realised, and 10 and 11 in as built. States -1, 2, 6, 7, 12 and
        // 13 reach no column; a new state must be given a column or its quantities vanish from the
        // totals.
        QCOMPARE(r.designed, (1 << 1) + (1 << 2));
        QCOMPARE(r.underConstruction, 1 << 4);
        QCOMPARE(r.realised, (1 << 5) + (1 << 6) + (1 << 9) + (1 << 10));
        QCOMPARE(r.asBuilt, (1 << 11) + (1 << 12));
        // Both sides of each class limit: 12 and 13, 18 and 19, 36 and 37, 60 and 61. A negative
        // count falls into class 0.
        const QList<std::pair<int, int>> classes{{-3, 0}, {12, 0}, {13, 1}, {18, 1}, {19, 2}, {36, 2},
                                                 {37, 3}, {60, 3}, {61, 4}};
        for (const auto& [units, sizeClass] : classes)
            QCOMPARE(BoqController::buildingClass(units), sizeClass);
        QCOMPARE(BoqController::buildingClassText(1), QStringLiteral("Num di building, da 12 a 18 UI"));
    }

    void linesOfAProject()
    {
        PricingFixture f;
        QVERIFY(f.ok && boqNetwork(f));
        // Declared ahead of the controller, the locker is destroyed after it and so covers the
        // whole use of the database handle.
        DbLocker locker(f.model.get());
        BoqController boq(f.model->getDb());
        QVERIFY(boq.fillAll());
        // The ids also pin the order of the fills: nodes, buildings, splices, routes, owners,
        // tubes, cables. Lengths are still centimetres although the unit says mt: T1 gives 1250
        // realised (state 4), T2 750 as built (state 10). T3 has state 7, so its lines exist with
        // zeros. The tube count 4 is part of the description and does not multiply the length.
        QCOMPARE(describe(boq), (QStringList{
                                    // Deleted node ignored; state 2 creates the line and adds nothing.
                                    "1|Nodi Pozzetto, tipo 125x80|numero|1|0|1|0",
                                    "2|Num di building, fino a 12 UI|numero|0|0|1|0",
                                    "3|Num di building, da 12 a 18 UI|numero|0|0|1|0",
                                    "4|Num di building, da 19 a 36 UI|numero|0|0|2|0",
                                    "5|Giunti, tipo Muffola 96|numero|1|0|1|0",
                                    "6|Snodi, tipo Bay A Parete, porte 8|numero|0|0|1|0",
                                    "7|Minitrincea, mat Asfalto|mt|750|0|0|1250",
                                    "8|Tratta Aerea Palo|mt|0|0|0|0",
                                    // Every kind again by owner.
                                    "9|Proprietario Comune, Interrata|mt|750|0|0|1250",
                                    "10|Proprietario Comune, Aerea|mt|0|0|0|0",
                                    // len_cm 0 or less takes the infrastructure's length.
                                    "11|4 - Minitubi 10/12|mt|300|0|0|1250",
                                    // posato 1 realised, else designed; S3's only link is deleted.
                                    "12|Cavo Cavo 144|mt|0|0|2000|5000",
                                }));
    }

    void workbookReadBack()
    {
        PricingFixture f;
        QVERIFY(f.ok && boqNetwork(f));
        QTemporaryDir dir;
        // The argument is a path prefix, to which the export adds _boq.xlsx. An empty result means
        // success; otherwise it is an error code.
        QCOMPARE(f.model->exportBoq(dir.filePath("kv")), QString());
        const QJsonObject book = readback::xlsx(dir.filePath("kv_boq.xlsx"));
        QCOMPARE(readback::sheetNames(book), QStringList{"Elenco tratte"});
        const QJsonObject s = readback::sheet(book, "Elenco tratte");
        QStringList header;
        for (const char* ref : {"A1", "B1", "C1", "D1", "E1", "F1", "G1", "H1"})
            header << readback::text(s, ref);
        QCOMPARE(header, (QStringList{"Identificativo", "Oggetto", "Unità", "Qtà as built", "Qtà in costruzione",
                                      "Qtà progettato", "Qtà realizzato", "TOTALE"}));
        const QJsonObject h = format(s, "A1");
        QCOMPARE(h.value("fill").toString(), QStringLiteral("FF9BC2E6"));
        QCOMPARE(h.value("border").toString(), QStringLiteral("thin"));
        QCOMPARE(h.value("halign").toString(), QStringLiteral("center"));
        QCOMPARE(h.value("size").toDouble(), 11.0);
        // Buildings of 20 and 30 units: designed 2, without decimals.
        QCOMPARE(cell(s, "A5"), QStringLiteral("number:4"));
        QCOMPARE(cell(s, "B5"), QStringLiteral("string:Num di building, da 19 a 36 UI"));
        QVERIFY(format(s, "B5").value("bold").toBool());
        QCOMPARE(cell(s, "C5"), QStringLiteral("string:numero"));
        QCOMPARE(format(s, "C5").value("num").toString(), QStringLiteral("0.00"));
        QCOMPARE(cell(s, "F5"), QStringLiteral("number:2"));
        QVERIFY(!format(s, "F5").contains("num"));
        // A quantity of zero is written as a blank cell, not as 0.
        QCOMPARE(cell(s, "D5"), QStringLiteral("blank:"));
        // The total is a live formula over the four quantity columns, so the text of the formula
        // is compared and not a result.
        QCOMPARE(cell(s, "H5"), QStringLiteral("formula:=SUM(D5:G5)"));
        // 1250 cm realised and 750 cm as built: metres with two decimals.
        QCOMPARE(cell(s, "G8"), QStringLiteral("number:12.5"));
        QCOMPARE(cell(s, "D8"), QStringLiteral("number:7.5"));
        QCOMPARE(format(s, "D8").value("num").toString(), QStringLiteral("0.00"));
        QCOMPARE(format(s, "H8").value("num").toString(), QStringLiteral("0.00"));
        // A line of a dropped state: blanks and the sum.
        QCOMPARE(cell(s, "D9"), QStringLiteral("blank:"));
        QCOMPARE(cell(s, "G9"), QStringLiteral("blank:"));
        QCOMPARE(cell(s, "H9"), QStringLiteral("formula:=SUM(D9:G9)"));
        // Twelve lines and the header end at row 13. The reader tells "none", no cell at all, from
        // "blank:", a cell without a value.
        QCOMPARE(cell(s, "A14"), QStringLiteral("none"));
        QCOMPARE(width(s, "A"), 12 + kPad);
        QCOMPARE(width(s, "B"), 80 + kPad);
        QCOMPARE(width(s, "C"), 8 + kPad);
        QCOMPARE(width(s, "H"), 11 + kPad);
        QCOMPARE(height(s, 1), 30.0);
    }

    void emptyProjectFailedFillAndUnwritableFolder()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        QTemporaryDir dir;
        QCOMPARE(f.model->exportBoq(dir.filePath("kv")), QString());
        // A project without data still exports without an error; there is just no line below the
        // header.
        QCOMPARE(cell(xlsxcheck::firstSheet(dir.filePath("kv_boq.xlsx")), "A2"), QStringLiteral("none"));
        QVERIFY(boqNetwork(f));
        // The sheath fill fails: the lines before it are written, the result says so.
        QVERIFY(f.exec({"drop table tratte_sheath"}));
        // Set up before the export, so that the message logged during it is caught.
        LogCapture log;
        QCOMPARE(f.model->exportBoq(dir.filePath("kv")), QStringLiteral("DB"));
        QVERIFY(!log.matching("BoqController::fillCavi").filter("Db error:").isEmpty());
        const QJsonObject s = xlsxcheck::firstSheet(dir.filePath("kv_boq.xlsx"));
        QCOMPARE(cell(s, "A12"), QStringLiteral("number:11"));
        QCOMPARE(cell(s, "A13"), QStringLiteral("none"));
        // A failed fill stops the later ones.
        QVERIFY(f.exec({"drop table IDSPEC_TUBO"}));
        // Without its description table the tube fill fails too. The ten lines of nodes,
        // buildings, splices, routes and owners stay in the controller, so a false result does not
        // mean an empty list.
        DbLocker locker(f.model.get());
        BoqController boq(f.model->getDb());
        QVERIFY(!boq.fillAll());
        QCOMPARE(boq.lines().size(), 10);
    }

    void unwritableFolder()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        QTemporaryDir dir;
        // The folder "missing" does not exist and the export does not create it. The listing below
        // also shows that no partial file is left in the parent.
        QCOMPARE(f.model->exportBoq(dir.filePath("missing/kv")), QStringLiteral("OPEN_FAILED"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        // The failing path must give the lock back as well, or this thread would go on holding it
        // after the call.
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }
};

// The class with Q_OBJECT is defined in this source, so the moc output has to be included after
// its definition.
KV_TEST_GUILESS_MAIN(TestBoqWorkbook)
#include "tst_boqworkbook.moc"
