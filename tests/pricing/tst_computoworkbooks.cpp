// The three bill-of-quantities workbooks read back by an independent reader: layout, formats,
// merges, widths and heights, the pair and area columns, the item rows and their formulas,
// and the result codes of a folder that cannot be written, a failed fill and a sheet too
// narrow for the pairs.
#include <QtTest>

#include "computoworkbook.h"
#include "kvtestmain.h"
#include "logcapture.h"
#include "pricingfixture.h"
#include "stagedfile.h"
#include "xlsxreadback.h"

using xlsxcheck::base;
using xlsxcheck::cell;
using xlsxcheck::kPad;
using xlsxcheck::format;
using xlsxcheck::height;
using xlsxcheck::merges;
using xlsxcheck::width;

namespace {


// Builds a small network, exports it as the per-cable, per-area and totals workbooks and compares
// what an independent reader finds in them. network() sets up the pairs of cable and route on
// which the expected figures rest, bareRoutes() adds routes without cables to widen the sheet, and
// addItems() adds priced rows whose scripts decide where an item applies and with what quantity.
// Cell addresses depend on the layout: pairs start at column G, and items start at row 19 per
// cable, row 4 per area and row 3 in the totals. Two data-driven tests call computoxlsx without a
// database.
struct Item
{
    const char* code;
    // Script that decides whether the item applies to a pair; a false result leaves the pair's
    // cell blank, which differs from a quantity of 0.
    const char* elig;
    // Script that gives the quantity for a pair to which the item applies.
    const char* value;
    // Unit price in whole cents: 1234 is written as 12.34.
    int cent;
    // Formula for the total, with #ROW# in place of the row number. A null pointer is stored as a
    // null string, and the sheet then multiplies columns D and E.
    const char* formula;
};

// The order of the list does not matter for the sheet, which shows the items by code: NAN, INF, OK
// come back as INF, NAN, OK.
void addItems(PricingFixture& f, std::initializer_list<Item> items)
{
    for (const Item& i : items)
        f.run("insert into computo_voci(code_lotto,code,descrizione,uom,prezzo_cent,jsElig,jsValue,total_formula) "
              "values('L1',?,?,'m',?,?,?,?)",
              {i.code, QStringLiteral("Voce %1").arg(i.code), i.cent, i.elig, i.value,
               i.formula ? QVariant(QString::fromUtf8(i.formula)) : QVariant(QVariant::String)});
}

// Three nodes in a line; R1 carries the cables C1 (type 7) and C2 (type 8), R2 carries C1,
// R3 carries none. C1 runs N1 -> N3.
void network(PricingFixture& f)
{
    // A QVERIFY that fails in a helper returns from the helper alone, and the calling test goes on
    // with an incomplete network. The catalogue rows give the texts that headings and details show
    // for the numbers used below.
    QVERIFY(f.exec({"insert into idcavo(pkid,descr,nfibre) values (7,'Cavo 24',24),(8,'Cavo 48',48)",
                    "insert into idcategoria_nodo(pkid,descr) values (1,'Pozzetto'),(2,'Armadio')",
                    "insert into idtipologia(pkid,descr) values (3,'Scavo')"}));
    // The last argument is the node's category. N3 has 9, which is not in the catalogue, so its
    // category is shown as N.D.; N4 is given none.
    f.addNode("N1", 0, 0, "P1", 1);
    f.addNode("N2", 10, 0, "P2", 2);
    f.addNode("N3", 20, 0, "P3", 9);
    f.addNode("N4", 30, 0, "P4");
    // Each route starts and ends on the coordinates of two nodes, which is how R3 comes to be
    // headed "P3 - P4" without naming N3 or N4.
    f.addRoute("R1", "0 0, 10 0");
    // Lengths are given in hundredths: 1250 is shown as 12.5, 730 as 7.3 and 100 as 1. The last
    // argument is the type, 3 for Scavo.
    f.addInfra("R1_I", "R1", 0, 1250, 3);
    f.addRoute("R2", "10 0, 20 0");
    f.addInfra("R2_I", "R2", 0, 730);
    f.addRoute("R3", "20 0, 30 0");
    f.addInfra("R3_I", "R3", 0, 100);
    f.addTube("R1_I", "T1", 1);
    f.addTube("R2_I", "T2", 1);
    f.addCable("C1", 7, 1, "N1", "N3", 0, "dorsale");
    f.addCable("C2", 8, 2);
    // A cable reaches a route through a tube: T1 lies in R1 and T2 in R2. C1 is in both and C2 in
    // T1, which makes three pairs; R3 without a tube adds the fourth.
    f.cableInTube("C1", "T1");
    f.cableInTube("C2", "T1");
    f.cableInTube("C1", "T2");
}

// A route of its own per pair column, without cables.
void bareRoutes(PricingFixture& f, int count, int from = 0)
{
    // One transaction around the whole loop spares SQLite a commit for each insert.
    QVERIFY(f.exec({"begin"}));
    for (int i = from; i < from + count; ++i) {
        // The number is padded to five digits so that the codes sort as text in the same order as
        // by number. With from, a later call can continue the series without repeating a code.
        const QString r = QStringLiteral("Z%1").arg(i, 5, 10, QLatin1Char('0'));
        f.addRoute(r, QStringLiteral("%1 500, %1 510").arg(i * 20));
        f.addInfra(r + "_I", r);
    }
    QVERIFY(f.exec({"commit"}));
}

} // namespace

// The result codes fall into two kinds. With SCRIPT: and DB a workbook is still written and its
// cells are checked; with OPEN_FAILED and ERR there must be no file.
class TestComputoWorkbooks : public QObject
{
    Q_OBJECT

private slots:
    // Columns count from 0, while the letters have no digit for zero: Z is 25 and AA follows at
    // 26. Two letters end at 26 + 26 x 26 - 1 = 701, so AAA is 702, and 16383 is the last column
    // of a sheet.
    void columnNamesAndTotalFormulas_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("name");
        for (const auto& [c, n] : std::initializer_list<std::pair<int, const char*>>{
                 {0, "A"}, {25, "Z"}, {26, "AA"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}})
            QTest::addRow("%s", n) << c << QString::fromLatin1(n);
    }
    void columnNamesAndTotalFormulas()
    {
        QFETCH(int, column);
        QFETCH(QString, name);
        QCOMPARE(computoxlsx::columnName(column), name);
    }

    // All rows are written for sheet row 7. A formula is either taken over with its row numbers
    // filled in or replaced as a whole by =D7*E7; the acceptable part of a refused formula is not
    // kept.
    void serverFormulasStayInsideTheSheet_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("written");
        // An empty formula means that the item has none of its own, so the default is used.
        QTest::newRow("default") << "" << "=D7*E7";
        QTest::newRow("row twice") << "=D#ROW#*E#ROW#+#ROW#" << "=D7*E7+7";
        QTest::newRow("lower-case placeholder is no formula") << "=D#ROW#*E#ROW#+#row#" << "=D7*E7";
        QTest::newRow("plain function") << "=ROUND(D#ROW#*E#ROW#,2)" << "=ROUND(D7*E7,2)";
        QTest::newRow("aggregates, any case, absolute cells")
            << "=if(D#ROW#>=1,MAX(SUM($G$#ROW#:AA#ROW#),1e2),-0.5)%" << "=if(D7>=1,MAX(SUM($G$7:AA7),1e2),-0.5)%";
        // The text is taken over as it stands, and no equals sign is put in front.
        QTest::newRow("no equals sign") << "D#ROW#*E#ROW#" << "D7*E7";
        // From this row on the default is expected each time, whether the cause is a function, a
        // name, a quoted text, an array or a reference to another sheet or file.
        QTest::newRow("image from a built address")
            << "=_xlfn.IMAGE(CHAR(104)&CHAR(116)&D#ROW#)" << "=D7*E7";
        // The formula begins with the default itself, so the result shows that the added call has
        // gone and not just been emptied.
        QTest::newRow("info") << "=D#ROW#*E#ROW#+LEN(INFO(1))" << "=D7*E7";
        QTest::newRow("defined name") << "=D#ROW#*secret" << "=D7*E7";
        QTest::newRow("array constant") << "=SUM({1,2})" << "=D7*E7";
        QTest::newRow("other sheet") << "=Sheet2!A1" << "=D7*E7";
        QTest::newRow("other file") << "=[book.xlsx]S!A1" << "=D7*E7";
        QTest::newRow("dde link") << "=cmd|' /c calc'!A0" << "=D7*E7";
        QTest::newRow("quoted text") << "=D#ROW#&\"x\"" << "=D7*E7";
        QTest::newRow("hyperlink") << "=HYPERLINK(D#ROW#)" << "=D7*E7";
        QTest::newRow("webservice, any case") << "=1+webService (E1)" << "=D7*E7";
        QTest::newRow("prefixed") << "=_xlfn.FILTERXML(A1,A2)" << "=D7*E7";
        QTest::newRow("indirect") << "=INDIRECT(A1)" << "=D7*E7";
        QTest::newRow("register.id") << "=REGISTER.ID(A1)" << "=D7*E7";
        QTest::newRow("function off the list") << "=MYCALL(A1)" << "=D7*E7";
    }
    void serverFormulasStayInsideTheSheet()
    {
        QFETCH(QString, formula);
        QFETCH(QString, written);
        QCOMPARE(computoxlsx::totalFormula(formula, 7), written);
    }

    // Follows one workbook from top to bottom: headings in rows 1 to 3, route details in rows 4 to
    // 18, then the items. The same route can stand in several columns, once for each cable on it.
    void perCableWorkbook()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        network(f);
        // The items differ in how they end: V1 applies to each pair, V2 to the cable of type 7, V3
        // has an eligibility script that does not parse, and V4 has a quantity script that names
        // an unknown variable.
        addItems(f, {{"V1", "return true;", "return infrastruttura;", 1234, nullptr},
                     {"V2", "return id_cavo == 7;", "return t_lung;", 5, "=ROUND(D#ROW#*E#ROW#,2)+#ROW#-#ROW#"},
                     {"V3", "return (;", "return 1;", 100, "=Sheet2!A1"},
                     {"V4", "return true;", "return nosuch;", 1, nullptr}});
        QTemporaryDir dir;
        // Written, with the two items that gave no value named.
        QCOMPARE(f.model->exportDataComputo(base(dir), 0), QStringLiteral("SCRIPT:V3,V4"));
        const QString path = base(dir) + "_computo_tratte.xlsx";
        QVERIFY(QFile::exists(path));
        // The workbook must be the one file in the folder, with no temporary file left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"kv_computo_tratte.xlsx"});
        const QJsonObject s = xlsxcheck::firstSheet(path);
        QCOMPARE(s.value("name").toString(), QStringLiteral("Sheet1"));
        // Pairs: C1 over R1 and R2, C2 over R1, no cable over R3: G, H, I, J.
        QCOMPARE(merges(s), (QStringList{"A2:F2", "C1:F1", "G1:J1", "G2:H2"}));
        QCOMPARE(cell(s, "A1"), QStringLiteral("string:Voce Capitolato"));
        QCOMPARE(cell(s, "G1"), QStringLiteral("string:Numerazione pozzetti"));
        // A cable's heading is made of its code, its remark and the catalogue text. C2 was added
        // without a remark, so its heading goes from the code straight to "Cavo 48".
        QCOMPARE(cell(s, "G2"), QStringLiteral("string:C1 dorsale Cavo 24"));
        QCOMPARE(cell(s, "I2"), QStringLiteral("string:C2 Cavo 48"));
        QCOMPARE(cell(s, "J2"), QStringLiteral("string:Senza cavo"));
        // The fill changes from one cable to the next and not from column to column: C1 green, C2
        // yellow, and green again for the routes without a cable.
        QCOMPARE(format(s, "G2").value("fill").toString(), QStringLiteral("FF00FF00"));
        QCOMPARE(format(s, "I2").value("fill").toString(), QStringLiteral("FFFFDD00"));
        QCOMPARE(format(s, "J2").value("fill").toString(), QStringLiteral("FF00FF00"));
        // The project's description is read from the model, so the test does not depend on the
        // text that the fixture gives it.
        QCOMPARE(cell(s, "B3"), QStringLiteral("string:Documentazione finale\nCodice progetto: ")
                                    + f.model->describeCurrentProject().value("descr").toString());
        QCOMPARE(cell(s, "J3"), QStringLiteral("string:P3 - P4"));
        QCOMPARE(format(s, "A3").value("rotation").toInt(), 90);
        QVERIFY(!format(s, "A3").contains("wrap"));
        QCOMPARE(format(s, "B1").value("size").toDouble(), 14.0);
        QCOMPARE(format(s, "A1").value("size").toDouble(), 10.0);
        QCOMPARE(format(s, "G1").value("halign").toString(), QStringLiteral("left"));
        QCOMPARE(format(s, "B1").value("halign").toString(), QStringLiteral("center"));
        QCOMPARE(format(s, "B1").value("border").toString(), QStringLiteral("thin"));
        // Rows 4 to 18, the same values in both pairs of R1.
        QCOMPARE(cell(s, "B4"), QStringLiteral("string:GIS"));
        QCOMPARE(cell(s, "A4"), QStringLiteral("blank:"));
        QCOMPARE(cell(s, "G4"), QStringLiteral("string:Si"));
        QCOMPARE(format(s, "G4").value("fill").toString(), QStringLiteral("FF00FF00"));
        QCOMPARE(cell(s, "G5"), QStringLiteral("string:Scavo"));
        for (const char* ref : {"G8", "I8"})
            QCOMPARE(cell(s, ref), QStringLiteral("number:12.5"));
        QCOMPARE(cell(s, "H8"), QStringLiteral("number:7.3"));
        // R1 carries two cables, with 24 + 48 = 72 fibres.
        QCOMPARE(cell(s, "G11"), QStringLiteral("number:2"));
        QCOMPARE(cell(s, "G12"), QStringLiteral("number:72"));
        // Row 13 shows the category of a route's first node and row 14 that of its second. For R2
        // in column H the second is N3, whose category has no catalogue text.
        QCOMPARE(cell(s, "G13"), QStringLiteral("string:Pozzetto"));
        QCOMPARE(cell(s, "H14"), QStringLiteral("string:N.D."));
        QCOMPARE(cell(s, "B18"), QStringLiteral("string:Nodo B scorta"));
        // V1: the shared row's infrastructure counts in its first pair only; 0 is written.
        QCOMPARE(cell(s, "A19"), QStringLiteral("string:V1"));
        // Quantity and total are formulas, so the sheet recalculates when a cell is changed. The
        // sum runs from the first pair column to the last, here G to J.
        QCOMPARE(cell(s, "D19"), QStringLiteral("formula:=SUM(G19:J19)"));
        QCOMPARE(cell(s, "E19"), QStringLiteral("number:12.34"));
        QCOMPARE(cell(s, "F19"), QStringLiteral("formula:=D19*E19"));
        QStringList v1;
        for (const char* ref : {"G19", "H19", "I19", "J19"})
            v1 << cell(s, ref);
        QCOMPARE(v1, (QStringList{"number:1", "number:1", "number:0", "number:1"}));
        // V2: only C1's pairs apply; the server formula with "#ROW#" three times.
        QCOMPARE(cell(s, "G20"), QStringLiteral("number:12.5"));
        QCOMPARE(cell(s, "I20"), QStringLiteral("blank:"));
        QCOMPARE(cell(s, "F20"), QStringLiteral("formula:=ROUND(D20*E20,2)+20-20"));
        // V3: an eligibility error leaves every pair blank; the outward formula is refused.
        QCOMPARE(cell(s, "G21"), QStringLiteral("blank:"));
        QCOMPARE(cell(s, "F21"), QStringLiteral("formula:=D21*E21"));
        // V4: a quantity error keeps the pair eligible with 0.
        QCOMPARE(cell(s, "G22"), QStringLiteral("number:0"));
        QCOMPARE(cell(s, "A23"), QStringLiteral("none"));
        QCOMPARE(width(s, "A"), 7 + kPad);
        QCOMPARE(width(s, "B"), 73 + kPad);
        QCOMPARE(width(s, "F"), 10 + kPad);
        QCOMPARE(width(s, "J"), 16 + kPad);
        // -1 stands for a column without a width of its own; the sheet ends at J.
        QCOMPARE(width(s, "K"), -1.0);
        QCOMPARE(height(s, 1), 40.0);
        QCOMPARE(height(s, 3), 211.0);
    }

    // A single pair leaves G as the one pair column: its headings have nothing to merge with, and
    // the sum still needs a proper range, G19:G19.
    void onePairAndColumnsPastZ()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        bareRoutes(f, 1);
        addItems(f, {{"V1", "return true;", "return 2;", 100, nullptr}});
        QTemporaryDir dir;
        QCOMPARE(f.model->exportDataComputo(base(dir), 1), QString());
        QJsonObject s = xlsxcheck::firstSheet(base(dir) + "_computo_tratte.xlsx");
        QCOMPARE(merges(s), (QStringList{"A2:F2", "C1:F1"}));
        QCOMPARE(cell(s, "G1"), QStringLiteral("string:Numerazione pozzetti"));
        QCOMPARE(cell(s, "G2"), QStringLiteral("string:Senza cavo"));
        QCOMPARE(cell(s, "D19"), QStringLiteral("formula:=SUM(G19:G19)"));

        // Numbering from 1 leaves Z00000 from the first call in place. G is the seventh column, so
        // the twenty-first pair falls on column 27, which is AA.
        bareRoutes(f, 20, 1); // 21 pairs: G .. AA
        // The second export goes to the same path and must replace the first workbook.
        QCOMPARE(f.model->exportDataComputo(base(dir), 1), QString());
        s = xlsxcheck::firstSheet(base(dir) + "_computo_tratte.xlsx");
        QCOMPARE(cell(s, "D19"), QStringLiteral("formula:=SUM(G19:AA19)"));
        QCOMPARE(cell(s, "AA19"), QStringLiteral("number:2"));
        QVERIFY(merges(s).contains("G1:AA1"));
    }

    void noRowsNoItems()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        QTemporaryDir dir;
        QCOMPARE(f.model->exportDataComputo(base(dir), 0), QString());
        QJsonObject s = xlsxcheck::firstSheet(base(dir) + "_computo_tratte.xlsx");
        // Without pairs the heading over the pair columns is not written at all, not even as a
        // blank cell.
        QCOMPARE(cell(s, "G1"), QStringLiteral("none"));
        QCOMPARE(cell(s, "A19"), QStringLiteral("none"));
        // Items without pairs: D holds 0, totals are blank.
        addItems(f, {{"V1", "return true;", "return 2;", 100, nullptr}});
        QCOMPARE(f.model->exportDataComputo(base(dir), 0), QString());
        s = xlsxcheck::firstSheet(base(dir) + "_computo_tratte.xlsx");
        // There is no pair column to name in a SUM, so a plain 0 takes its place.
        QCOMPARE(cell(s, "D19"), QStringLiteral("number:0"));
        QCOMPARE(f.model->exportDataComputoCno(base(dir), 2), QString());
        s = xlsxcheck::firstSheet(base(dir) + "_computo_cno.xlsx");
        QCOMPARE(cell(s, "D4"), QStringLiteral("number:0"));
        QCOMPARE(f.model->exportDataComputoTotale(base(dir), 1), QString());
        s = xlsxcheck::firstSheet(base(dir) + "_computo_tot.xlsx");
        // The totals sheet tells "applies to no pair" from "adds up to nothing": the first is
        // blank, the second is 0.
        QCOMPARE(cell(s, "D3"), QStringLiteral("blank:"));
        QCOMPARE(cell(s, "G3"), QStringLiteral("blank:"));
    }

    // The same pairs are now added up by area. Each area that holds a route has one column from H
    // on, and G counts the pairs to which an item applies.
    void perCnoWorkbook()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        network(f);
        // The box ends at x = 9.9, so it holds 9.9 of R1's 10 units. R2 starts at x = 10 and lies
        // outside, as does R3.
        f.addCno("CNO-A", "POLYGON ((-1 -5, 9.9 -5, 9.9 5, -1 5, -1 -5))"); // most of R1
        f.addCno("CNO-B", "POLYGON ((100 100, 110 100, 110 110, 100 110, 100 100))"); // candidate of none
        addItems(f, {{"V1", "return true;", "return infrastruttura;", 250, nullptr},
                     {"V2", "return id_cavo == 8;", "return 0;", 100, nullptr}});
        QTemporaryDir dir;
        QCOMPARE(f.model->exportDataComputoCno(base(dir), 2), QString());
        const QJsonObject s = xlsxcheck::firstSheet(base(dir) + "_computo_cno.xlsx");
        // Areas in key order: outside (0), CNO-A; CNO-B holds no row and has no column.
        QCOMPARE(cell(s, "H2"), QStringLiteral("string:Fuori da CNO"));
        QCOMPARE(cell(s, "I2"), QStringLiteral("string:CNO-A"));
        QCOMPARE(format(s, "H2").value("rotation").toInt(), 90);
        QCOMPARE(format(s, "H2").value("size").toDouble(), 12.0);
        QCOMPARE(format(s, "I2").value("fill").toString(), QStringLiteral("FFFFDD00"));
        QCOMPARE(merges(s), (QStringList{"C1:G1", "H1:I1"}));
        QCOMPARE(cell(s, "H1"), QStringLiteral("string:Dettagli"));
        QCOMPARE(cell(s, "A2"), QStringLiteral("string:Cno"));
        QCOMPARE(cell(s, "G2"), QStringLiteral("string:Tratte compatibili"));
        QCOMPARE(cell(s, "B3"), QStringLiteral("string:Num tratte"));
        // Row 3 counts routes and not pairs: R2 and R3 lie outside, and R1 counts once in CNO-A
        // although two cables run through it.
        QCOMPARE(cell(s, "H3"), QStringLiteral("number:2"));
        QCOMPARE(cell(s, "I3"), QStringLiteral("number:1"));
        QCOMPARE(cell(s, "G3"), QStringLiteral("none"));
        // V1 over areas: outside R2 (C1), R3 (none) = 2; CNO-A: R1 twice, infrastructure once = 1.
        QCOMPARE(cell(s, "H4"), QStringLiteral("number:2"));
        QCOMPARE(cell(s, "I4"), QStringLiteral("number:1"));
        // Here R1 counts once per cable, so the four pairs C1 on R1, C1 on R2, C2 on R1 and R3
        // without a cable give 4, against three routes in row 3.
        QCOMPARE(cell(s, "G4"), QStringLiteral("number:4"));
        QCOMPARE(cell(s, "D4"), QStringLiteral("formula:=SUM(H4:I4)"));
        // V2: one eligible pair summing to 0 shows 0; the other area is blank.
        QCOMPARE(cell(s, "H5"), QStringLiteral("blank:"));
        QCOMPARE(cell(s, "I5"), QStringLiteral("number:0"));
        // V2 asks for cable type 8, and C2 runs through R1 alone, so one pair remains.
        QCOMPARE(cell(s, "G5"), QStringLiteral("number:1"));
        QCOMPARE(width(s, "G"), 10 + kPad);
        QCOMPARE(width(s, "H"), 16 + kPad);
        QCOMPARE(height(s, 2), 211.0);
    }

    // The totals workbook has no pair or area columns. The quantity in D is the finished sum,
    // written as a number and not as a formula.
    void totalsWorkbook()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        network(f);
        addItems(f, {{"V1", "return true;", "return t_lung;", 1001, nullptr},
                     {"V2", "return false;", "return 1;", 100, nullptr}});
        QTemporaryDir dir;
        QCOMPARE(f.model->exportDataComputoTotale(base(dir), 1), QString());
        const QJsonObject s = xlsxcheck::firstSheet(base(dir) + "_computo_tot.xlsx");
        QCOMPARE(merges(s), QStringList{"C1:G1"});
        QCOMPARE(cell(s, "A2"), QStringLiteral("string:Dettagli"));
        QCOMPARE(cell(s, "F2"), QStringLiteral("string:Totale €"));
        // Four pairs: 12.5 twice (R1 with C1 and C2), 7.3, 1.
        QCOMPARE(readback::cell(s, "D3").value("v").toDouble(), 12.5 + 7.3 + 12.5 + 1.0);
        // G counts the pairs that went into the sum.
        QCOMPARE(cell(s, "G3"), QStringLiteral("number:4"));
        QCOMPARE(cell(s, "E3"), QStringLiteral("number:10.01"));
        // V2 applies to no pair, so its quantity and its count are both blank.
        QCOMPARE(cell(s, "D4"), QStringLiteral("blank:"));
        QCOMPARE(cell(s, "G4"), QStringLiteral("blank:"));
        QCOMPARE(width(s, "F"), 10 + kPad);
        QCOMPARE(width(s, "G"), -1.0);
        QCOMPARE(height(s, 1), 40.0);
    }

    // A quantity that is not a finite number is left out of the sheet, yet the pair still counts
    // as one to which the item applies. The item is named in the result of each of the three
    // workbooks.
    void valuesThatAreNoNumbersStayEmpty()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        network(f);
        // NaN on R2 only, an infinity everywhere; the third is sound.
        addItems(f, {{"NAN", "return true;", "return t_lung > 10 ? 'abc' : 1;", 100, nullptr},
                     {"INF", "return true;", "return 1/0;", 100, nullptr},
                     {"OK", "return true;", "return 0.1;", 100, nullptr}});
        QTemporaryDir dir;
        const QString named = QStringLiteral("SCRIPT:INF,NAN");
        QCOMPARE(f.model->exportDataComputo(base(dir), 0), QStringLiteral("SCRIPT:INF,NAN"));
        QJsonObject s = xlsxcheck::firstSheet(base(dir) + "_computo_tratte.xlsx");
        QStringList cells;
        for (const char* ref : {"G19", "J19", "G20", "H20", "I20", "J20", "G21"})
            cells << cell(s, ref);
        // The items come in code order, INF in row 19, NAN in row 20 and OK in row 21. NAN returns
        // text where the length is above 10, which is R1 with 12.5 in columns G and I; R2 with 7.3
        // and R3 with 1 give 1.
        QCOMPARE(cells, (QStringList{"blank:", "blank:", "blank:", "number:1", "blank:", "number:1", "number:0.1"}));
        QCOMPARE(f.model->exportDataComputoCno(base(dir), 2), named);
        s = xlsxcheck::firstSheet(base(dir) + "_computo_cno.xlsx");
        QCOMPARE(cell(s, "H4"), QStringLiteral("number:0")); // INF: eligible, nothing to add
        QCOMPARE(cell(s, "H5"), QStringLiteral("number:2")); // R2 and R3, both outside every area
        // The two pairs of R1 gave no number but are still counted, so G shows 4 while the
        // quantities add up to 2.
        QCOMPARE(cell(s, "G5"), QStringLiteral("number:4"));
        QCOMPARE(f.model->exportDataComputoTotale(base(dir), 1), named);
        s = xlsxcheck::firstSheet(base(dir) + "_computo_tot.xlsx");
        // INF has nothing to add and shows 0, not a blank, because it applies to all four pairs.
        // NAN adds 1 + 1, and OK adds 0.1 four times.
        QCOMPARE(cell(s, "D3"), QStringLiteral("number:0"));
        QCOMPARE(cell(s, "D4"), QStringLiteral("number:2"));
        QCOMPARE(cell(s, "G4"), QStringLiteral("number:4"));
        QCOMPARE(cell(s, "D5"), QStringLiteral("number:0.4"));
    }

    // Goes from a target that cannot be opened, through a fill that fails, to an item query that
    // fails. The tables are damaged step by step in the same fixture, so the order of the parts
    // matters.
    void failuresAreReported()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        network(f);
        addItems(f, {{"V1", "return true;", "return 1;", 100, nullptr}});
        QTemporaryDir dir;
        // Folders that do not take files (checks as root too): nothing written.
        QFile plain(dir.filePath("plain"));
        // The path plain/kv treats an ordinary file as a folder, which fails for any user; a
        // folder without write permission would not stop root.
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QCOMPARE(f.model->exportDataComputo(dir.filePath("plain/kv"), 0), QStringLiteral("OPEN_FAILED"));
        QCOMPARE(f.model->exportDataComputoTotale(dir.filePath("missing/kv"), 1), QStringLiteral("OPEN_FAILED"));
        // Folders are listed too, so this also shows that the export did not create "missing".
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"plain"});
        // A fill that fails still writes what was read.
        QVERIFY(f.exec({"drop table tubi_in_tratte"}));
        LogCapture log;
        // The code DB reports the failed read of the network, while the items could still be read
        // and appear in the sheet.
        QCOMPARE(f.model->exportDataComputoTotale(base(dir), 1), QStringLiteral("DB"));
        const QJsonObject s = xlsxcheck::firstSheet(base(dir) + "_computo_tot.xlsx");
        QCOMPARE(cell(s, "A3"), QStringLiteral("string:V1"));
        // An item query that fails: header rows only.
        QVERIFY(f.exec({"alter table computo_voci rename to computo_voci_x"}));
        // The tube table is still missing at this point; with the items gone as well, the sheet
        // ends after its heading rows.
        QCOMPARE(f.model->exportDataComputoCno(base(dir), 2), QStringLiteral("DB"));
        QVERIFY(!log.matching("Error on EdiModel::exportDataComputoCno").isEmpty());
        QCOMPARE(cell(xlsxcheck::firstSheet(base(dir) + "_computo_cno.xlsx"), "A4"), QStringLiteral("none"));
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    void tooManyPairsWriteNothing()
    {
        PricingFixture f;
        // After the six fixed columns 16378 remain for pairs. The 16379 asked for here bring the
        // sheet to 16385 columns, the number quoted in the message.
        QVERIFY(f.ok);
        // One more pair than the sheet has columns after the six fixed ones, in bulk.
        const int pairs = 16384 - 6 + 1;
        // The recursion stops at the bound number, so it gives exactly that many routes. They
        // share one geometry, because only their number matters here.
        f.run("insert into tratte_ln(code,geom,source) with recursive n(i) as (select 1 union all select i+1 from n "
              "where i<?) select printf('Z%05d',i),?,0 from n",
              {pairs, PricingFixture::wkb("MULTILINESTRING ((0 500, 0 510))")});
        // One infrastructure row per route, and no cable anywhere, makes one pair per route.
        QVERIFY(f.exec({"insert into tratte_inf(code,code_tratta,num_tratti,source) select code||'_I',code,0,0 "
                        "from tratte_ln"}));
        QTemporaryDir dir;
        stagedfile::clearFailure();
        QCOMPARE(f.model->exportDataComputo(base(dir), 1), QStringLiteral("ERR"));
        // The width is refused as a whole: no workbook cut off at the last column is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        // The user learns why, and what to choose instead.
        QCOMPARE(stagedfile::lastFailure(),
                 QStringLiteral("kv_computo_tratte.xlsx: il computo per cavi richiede 16.385 colonne (una per tratta di "
                                "ogni cavo) e un foglio ne contiene al massimo 16.384: scegliere il filtro "
                                "«Solo totali» o «Per CNO»"));
        // The refusal must give the database lock back, just as a finished export does.
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }
};

// The moc output is included after the class because a class with Q_OBJECT in a .cpp file has no
// header from which it could be built separately.
KV_TEST_GUILESS_MAIN(TestComputoWorkbooks)
#include "tst_computoworkbooks.moc"
