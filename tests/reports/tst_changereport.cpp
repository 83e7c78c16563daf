// The differences workbook and the lists, read back through openpyxl.
#include <QtTest>

#include <QCryptographicHash>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "datadiff.h"
#include "imagebomb.h"
#include "italianlocale.h"
#include "filesizelimit.h"
#include "kvtestmain.h"
#include "netmapfixture.h"
#include "readback.h"
#include "stagedfile.h"

namespace {

// Writes the same key into a working table and into its "_orig" twin, the as-built copy the report
// compares it with. The second write is skipped when the first fails. Rows stored with putRow
// alone have no twin, which is how the tests below make an object that counts as new.
bool storeBoth(WorkDbFixture& f, const QString& table, const QString& code, const QVariantMap& work,
          const QVariantMap& orig)
{
    return putRow(f, table, code, work) && putRow(f, table + "_orig", code, orig);
}

// Runs one export straight on DataDiff and returns its result: an empty string on success, "KO" on
// failure. The mode picks the workbook and its suffix, so base "r" gives r_differenze.xlsx for
// Differences, r_lista_coll.xlsx for InspectionList and r_lista_all.xlsx for FullList. Without a
// painter no notes are drawn on the photos.
QString report(WorkDbFixture& f, int mode, const QString& base, DataDiff::NotesPainter painter = {})
{
    DataDiff diff(f.model->getDb(), f.model->geometryFactory(), &f.model->spatialIndex(), 0, mode, 0);
    diff.setNotesPainter(std::move(painter));
    // Held while exportReport works on the model's database. Being declared last it is released
    // first, once the result has been computed and before diff goes away.
    DbLocker locker(f.model.get());
    return diff.exportReport(base);
}

// A route in both copies, chosen for inspection, with its lengths in centimetres.
bool inspectedRoute(WorkDbFixture& f, const QString& code, int measured, int asBuilt)
{
    // Three things make the route: its length in both copies, an infrastructure row keyed "I" +
    // code that points back through code_tratta, and a flag row in zaruruza_tratte. Only the flag
    // row chooses it for inspection; a route without one is counted in the totals but not listed.
    return storeBoth(f, "tratte_ln", code, vals({{"lunghezza_cm", measured}}), vals({{"lunghezza_cm", asBuilt}}))
        && storeBoth(f, "tratte_inf", "I" + code, vals({{"code_tratta", code}}), vals({{"code_tratta", code}}))
        && putRow(f, "zaruruza_tratte", code, vals({{"fl_da_coll", 1}}));
}

// Hex digest of a file's bytes, taken before and after an export to show that the file kept its
// content. It says nothing of timestamps: a file rewritten with the same bytes gives the same
// digest.
QString sha(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase first. Each workbook test
// builds its own fixture database and temporary directory, so none depends on rows or files left
// by another.
class TestChangeReport : public QObject
{
    Q_OBJECT

private slots:
    // A failure here keeps the other tests from running. Under an Italian locale the C library
    // writes a decimal comma, so values read back further down, such as 1.5 and 12.34, also show
    // that the numbers in the workbook do not follow the locale.
    void initTestCase() { QVERIFY(kvtest::cLibraryFollowsItalianLocale()); }
    void emptyProjectHasEverySheetWithTotals();
    void lengthsWithinTolerance();
    void anomalyBlockOfAChangedDuct();
    void photosScaledAndAnnotatedBesideTheOriginal();
    void reportPhotosCarryTheirDrawnNotes();
    void listsOfAllOrInspectedObjects();
    void objectWithTwoInfrastructureRowsIsListedOnce();
    void ductOfTwoInspectedRoutesIsListedUnderBoth();
    void photoThatCannotBePutInFailsTheWorkbook_data();
    void photoThatCannotBePutInFailsTheWorkbook();
    void failuresGiveKo();
};

// With nothing to list, the sheets must still come out complete: headers in row 1, an empty row,
// then the totals from row 3 on. Tests with listed rows find the same totals pushed down by the
// number of rows the list takes.
void TestChangeReport::emptyProjectHasEverySheetWithTotals()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    // The node is equal in both copies and has no flag row, so it enters the total of nodes (A4 is
    // 1) but not the listed ones (A5 is 0), and the percentage in A6 is 0 of 1.
    QVERIFY(storeBoth(f, "nodi_pt", "N1", vals({}), vals({})));
    QTemporaryDir dir;
    QCOMPARE(report(f, DataDiff::Differences, dir.filePath("r")), QString());
    const QJsonObject book = readback::xlsx(dir.filePath("r_differenze.xlsx"));
    QCOMPARE(readback::sheetNames(book), (QStringList{"Elenco tratte", "Misure tratte", "Anomalie tratte",
                                                      "Elenco nodi", "Anomalie nodi", "Foto tratte", "Foto nodi"}));
    const QJsonObject routes = readback::sheet(book, "Elenco tratte");
    QCOMPARE(readback::text(routes, "A1"), QStringLiteral("Nome\nCodice"));
    QCOMPARE(readback::cell(routes, "A1")["f"].toObject()["fill"].toString(), QStringLiteral("FF9BC2E6"));
    QCOMPARE(routes["widths"].toObject()["C"].toDouble(), 42.7109375);
    QCOMPARE(readback::text(routes, "A3"), QStringLiteral("Numero"));
    QCOMPARE(readback::text(routes, "A4"), QStringLiteral("0"));
    QCOMPARE(readback::text(routes, "A6"), QStringLiteral("0")); // no route: the percentages are 0
    QCOMPARE(readback::text(routes, "C6"), QStringLiteral("% Misurato"));
    const QJsonObject nodes = readback::sheet(book, "Elenco nodi");
    QCOMPARE(readback::text(nodes, "A4"), QStringLiteral("1"));
    QCOMPARE(readback::text(nodes, "A5"), QStringLiteral("0"));
    QCOMPARE(readback::text(nodes, "A6"), QStringLiteral("0"));
    QCOMPARE(readback::text(nodes, "B6"), QStringLiteral("% Infrastruttura collaudata"));
    QVERIFY(nodes["merges"].toArray().contains(QStringLiteral("B6:C6")));
    QCOMPARE(readback::text(readback::sheet(book, "Misure tratte"), "D1"), QStringLiteral("Tolleranza +/- 20%"));
    QCOMPARE(readback::text(readback::sheet(book, "Anomalie nodi"), "A1"), QStringLiteral("Nodo"));
    // Compares the whole array, so a further merged range on this sheet would fail the test too.
    QCOMPARE(readback::sheet(book, "Anomalie nodi")["merges"].toArray(), QJsonArray{"A1:E1"});

    // Same database, other mode: the inspection list has just the two list sheets, and the
    // unflagged node does not appear in it.
    QCOMPARE(report(f, DataDiff::InspectionList, dir.filePath("r")), QString());
    const QJsonObject list = readback::xlsx(dir.filePath("r_lista_coll.xlsx"));
    QCOMPARE(readback::sheetNames(list), (QStringList{"Elenco tratte", "Elenco nodi"}));
    QCOMPARE(readback::text(readback::sheet(list, "Elenco nodi"), "A2"), QString()); // headers only
}

// Checks the OK/KO verdict on both edges of the 20% band, which belong to it, and the totals
// computed from the verdicts. Lengths are stored in centimetres and shown in metres, so 8000
// measured against 10000 reads 80 against 100.
void TestChangeReport::lengthsWithinTolerance()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QVERIFY(inspectedRoute(f, "R1", 8000, 10000));  // 0.8: OK
    QVERIFY(inspectedRoute(f, "R2", 12000, 10000)); // 1.2: OK
    QVERIFY(inspectedRoute(f, "R3", 7900, 10000));  // KO
    // Written to the working tables only, so there is no as-built length to compare with: it shows
    // as 0 and the verdict is KO. Its flag is fl_zaruruza instead of fl_da_coll, which is enough
    // to have it listed.
    QVERIFY(putRow(f, "tratte_ln", "R4", vals({{"lunghezza_cm", 500}}))); // new: as-built 0
    QVERIFY(putRow(f, "tratte_inf", "IR4", vals({{"code_tratta", "R4"}})));
    QVERIFY(putRow(f, "zaruruza_tratte", "R4", vals({{"fl_zaruruza", 1}})));
    QVERIFY(storeBoth(f, "tratte_ln", "R5", vals({{"lunghezza_cm", 100}}), vals({{"lunghezza_cm", 100}}))); // not chosen
    QTemporaryDir dir;
    QCOMPARE(report(f, DataDiff::Differences, dir.filePath("r")), QString());
    const QJsonObject book = readback::xlsx(dir.filePath("r_differenze.xlsx"));
    const QJsonObject s = readback::sheet(book, "Misure tratte");
    // Columns are code, as-built metres, measured metres, verdict and measured minus as-built. The
    // last is a length, not a percentage: R4 gives 5 - 0 = 5. For R1 to R3 the two coincide
    // because the as-built length is 100.
    const QStringList expected[] = {{"R1", "100", "80", "OK", "-20"},
                                    {"R2", "100", "120", "OK", "20"},
                                    {"R3", "100", "79", "KO", "-21"},
                                    {"R4", "0", "5", "KO", "5"}};
    // Row r of the table sits at sheet row r + 2, below the header, and column c is the letter c
    // places after A: r = 1, c = 3 is D3, the verdict of R2.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 5; ++c)
            QCOMPARE(readback::text(s, QStringLiteral("%1%2").arg(QChar('A' + c)).arg(r + 2)), expected[r][c]);
    }
    // The green fill marks an OK row; the KO row of R3 (A4) must have no fill at all.
    QCOMPARE(readback::cell(s, "A2")["f"].toObject()["fill"].toString(), QStringLiteral("FF50FF00"));
    QVERIFY(!readback::cell(s, "A4")["f"].toObject().contains("fill"));
    // Totals after one empty row: 4 listed, 2 OK.
    QCOMPARE(readback::text(s, "A8"), QStringLiteral("4"));
    // Measured metres of the listed routes: 80 + 120 + 79 + 5 = 284. B9 takes the OK ones alone,
    // 80 + 120 = 200, and A10 is 2 of 4 routes, 50%.
    QCOMPARE(readback::text(s, "B8"), QStringLiteral("284"));
    QCOMPARE(readback::text(s, "A9"), QStringLiteral("2"));
    QCOMPARE(readback::text(s, "B9"), QStringLiteral("200"));
    QCOMPARE(readback::text(s, "A10"), QStringLiteral("50"));
    // 100 * 200 / 284 is about 70.42 with no finite decimal form. The number is taken from the
    // cell itself because readback::text() would cut it to 12 significant digits.
    QCOMPARE(readback::cell(s, "B10")["v"].toDouble(), 20000.0 / 284.0);
    const QJsonObject elenco = readback::sheet(book, "Elenco tratte");
    // In this sheet a route takes two rows, a merged label and then its data: R1 is at rows 2 and
    // 3, R4 at rows 8 and 9. The four listed routes fill eight rows, which moves the total from
    // A4, where an empty list has it, to A12.
    QCOMPARE(readback::text(elenco, "A2"), QStringLiteral("ANONIMA")); // the label merged over A:B
    QVERIFY(elenco["merges"].toArray().contains("A2:B2"));
    QCOMPARE(readback::text(elenco, "A3"), QStringLiteral("R1"));
    // The wording follows the flag that chose the route: fl_da_coll for R1 here, fl_zaruruza for
    // R4 in B9.
    QCOMPARE(readback::text(elenco, "B3"), QStringLiteral("DA COLLAUDARE"));
    QCOMPARE(readback::text(elenco, "B9"), QStringLiteral("ZARURUZA"));
    QCOMPARE(readback::cell(elenco, "A4")["f"].toObject()["fill"].toString(), QStringLiteral("FFDDDDDD"));
    QCOMPARE(readback::text(elenco, "A12"), QStringLiteral("5")); // every route counted
    QCOMPARE(readback::text(elenco, "A13"), QStringLiteral("4")); // the listed ones
}

// Builds a route whose own row and infrastructure row are unchanged while its ducts are not, so
// the block must hold the duct sections and nothing else. Rows 4 and 5 are the new link, rows 6
// and 7 the changed duct.
void TestChangeReport::anomalyBlockOfAChangedDuct()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    // The block title in C3 is made of these two descriptions joined by a hyphen, found through
    // fk_categoria_inf = 1 and fk_tipologia = 2 of the infrastructure row.
    QVERIFY(f.exec({"insert or replace into idcategoria_inf(pkid,descr) values(1,'Scavo')",
                    "insert or replace into idtipologia(pkid,descr) values(2,'Minitrincea')"}));
    QVERIFY(storeBoth(f, "tratte_ln", "R1", vals({}), vals({})));
    QVERIFY(storeBoth(f, "tratte_inf", "T1", vals({{"code_tratta", "R1"}, {"fk_categoria_inf", 1}, {"fk_tipologia", 2}}),
                 vals({{"code_tratta", "R1"}, {"fk_categoria_inf", 1}, {"fk_tipologia", 2}})));
    QVERIFY(storeBoth(f, "tubi_in_tratte", "U1", vals({{"code_tratta_inf", "T1"}, {"code_tubo", "D1"}}),
                 vals({{"code_tratta_inf", "T1"}, {"code_tubo", "D1"}})));
    // Two columns differ between the copies, but the state alone is reported as a change. The
    // notes go in the third column of that same row, and the empty A8 shows they get no row of
    // their own.
    QVERIFY(storeBoth(f, "tratte_tubi", "D1", vals({{"fk_stato", 2}, {"notes", "tubo"}}), vals({{"fk_stato", 1}})));
    // A second link from the same infrastructure to the same duct, in the working copy only. It is
    // listed as NUOVO, and although D1 is now reached by two links of the route it still gets a
    // single row in the TRATTE_TUBI section.
    QVERIFY(putRow(f, "tubi_in_tratte", "U2", vals({{"code_tratta_inf", "T1"}, {"code_tubo", "D1"}})));
    QVERIFY(putRow(f, "zaruruza_tratte", "R1", vals({{"fl_anomalia", 1}})));
    QTemporaryDir dir;
    QCOMPARE(report(f, DataDiff::Differences, dir.filePath("r")), QString());
    const QJsonObject s = readback::sheet(readback::xlsx(dir.filePath("r_differenze.xlsx")), "Anomalie tratte");
    // No TRATTE_LN or TRATTE_INF section: the block title, then the ducts-in-routes section.
    QCOMPARE(readback::text(s, "C3"), QStringLiteral("Scavo-Minitrincea"));
    QCOMPARE(readback::text(s, "A4"), QStringLiteral("Elenco modifiche: TUBI_IN_TRATTE - Id tratta: R1"));
    QCOMPARE(readback::text(s, "A5"), QStringLiteral("U2"));
    QCOMPARE(readback::text(s, "B5"), QStringLiteral("NUOVO"));
    QCOMPARE(readback::cell(s, "B5")["f"].toObject()["fill"].toString(), QStringLiteral("FF50FF00"));
    QCOMPARE(readback::text(s, "A6"), QStringLiteral("Elenco modifiche: TRATTE_TUBI - Id tratta: R1"));
    // Key, changed column, notes, as-built value, working value: fk_stato went from 1 to 2.
    const QStringList row{"D1", "fk_stato", "tubo", "1", "2"};
    for (int c = 0; c < 5; ++c)
        QCOMPARE(readback::text(s, QStringLiteral("%1%2").arg(QChar('A' + c)).arg(7)), row[c]);
    // The whole list is compared, so both missing and extra merges fail. The ranges are in text
    // order, which puts C3:E3 after A6:E6.
    QCOMPARE(s["merges"].toArray(), (QJsonArray{"A1:E1", "A3:B3", "A4:E4", "A6:E6", "C3:E3"}));
    QCOMPARE(readback::cell(s, "A3")["f"].toObject()["bold"].toBool(), true);
    QCOMPARE(readback::text(s, "A8"), QString());
}

// Covers three kinds of photo row on one node: a picture too tall for the sheet, one without a
// file path, and one with notes. It checks the placing of the pictures and that notes are drawn on
// a copy.
void TestChangeReport::photosScaledAndAnnotatedBesideTheOriginal()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QTemporaryDir dir;
    QImage tall(60, 1600, QImage::Format_RGB32);
    tall.fill(Qt::white);
    const QString first = dir.filePath("tall.jpg");
    const QString second = dir.filePath("P2.JPG");
    QVERIFY(tall.save(first, "JPG"));
    // Cut from the same picture but 300 px high, which goes in at full size. The upper-case
    // extension matters as well: the drawn copy must come out as P2_notes.jpg.
    QVERIFY(tall.copy(0, 0, 60, 300).save(second, "JPG"));
    const QString secondSha = sha(second);
    QVERIFY(storeBoth(f, "nodi_pt", "N1", vals({}), vals({})));
    QVERIFY(putRow(f, "zaruruza_nodi", "N1", vals({{"fl_da_coll", 1}})));
    QVERIFY(putRow(f, "node_photos", "F1", vals({{"code_node", "N1"}, {"photo_path", first}})));
    QVERIFY(putRow(f, "node_photos", "F3", vals({{"code_node", "N1"}, {"photo_path", ""}}))); // not on this device
    QVERIFY(putRow(f, "node_photos", "F2", vals({{"code_node", "N1"}, {"photo_path", second},
                                                 {"gr_notes", "{\"points\":[]}"}})));
    int painted = 0;
    // Stands in for the real notes painter. It draws on the image it is given, and turns down text
    // that is not JSON before counting; empty notes parse to a null document, so a photo without
    // notes can never raise the count.
    auto painter = [&painted](QImage& image, const QString& notes) {
        if (QJsonDocument::fromJson(notes.toUtf8()).isNull())
            return false;
        QPainter p(&image);
        p.fillRect(0, 0, 10, 10, Qt::red);
        ++painted;
        return true;
    };
    QCOMPARE(report(f, DataDiff::Differences, dir.filePath("r"), painter), QString());
    QCOMPARE(painted, 1);
    QCOMPARE(sha(second), secondSha); // the photo itself is never overwritten
    QVERIFY(QFile::exists(dir.filePath("P2_notes.jpg")));
    const QJsonObject s = readback::sheet(readback::xlsx(dir.filePath("r_differenze.xlsx")), "Foto nodi");
    QCOMPARE(readback::text(s, "A1"), QStringLiteral("Nodo - N1"));
    const QJsonArray images = s["images"].toArray();
    // Two pictures for three rows: the one with an empty path is passed over without failing the
    // export.
    QCOMPARE(images.size(), 2);
    // 1600 px high at a quarter: 400 px, anchored under its title, the next title 1 + 20 rows on.
    QCOMPARE(images.at(0)["row"].toInt(), 1);
    QCOMPARE(images.at(0)["height"].toDouble(), 400.0);
    QCOMPARE(images.at(0)["width"].toDouble(), 15.0);
    QCOMPARE(readback::text(s, "A22"), QStringLiteral("Nodo - N1"));
    // The anchor row counts from 0 while cell names count from 1. The title in A22 has index 21,
    // so the picture right under it is anchored at 22.
    QCOMPARE(images.at(1)["row"].toInt(), 22);
    QCOMPARE(images.at(1)["height"].toDouble(), 300.0);
    QCOMPARE(s["widths"].toObject()["A"].toDouble(), 100.7109375);
}

void TestChangeReport::reportPhotosCarryTheirDrawnNotes()
{
    // Through the model's export: the notes painter of the photo-notes page draws them.
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QTemporaryDir dir;
    QImage white(200, 200, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QString photo = dir.filePath("P1.jpg");
    QVERIFY(white.save(photo, "JPG"));
    QVERIFY(storeBoth(f, "nodi_pt", "N1", vals({}), vals({})));
    QVERIFY(putRow(f, "zaruruza_nodi", "N1", vals({{"fl_da_coll", 1}})));
    // A preset point of type 2: a red square of half side 15 at the photo's centre.
    QVERIFY(putRow(f, "node_photos", "F1", vals({{"code_node", "N1"}, {"photo_path", photo},
        {"gr_notes", "{\"lines\":[],\"points\":[{\"pos\":\"POINT (100 100)\",\"type\":2}]}"}})));
    // No painter is handed over here, unlike the calls through report(); the model supplies its
    // own, which is what this test is after.
    QCOMPARE(f.model->exportData(6, 0, dir.path(), false, 3857, "r"), QString());
    const QImage drawn(dir.filePath("P1_notes.jpg"));
    QVERIFY(!drawn.isNull());
    // The square reaches from 85 to 115 on both axes, so (100, 100) is inside it and (20, 20) is
    // not. JPEG does not keep exact colours, hence limits instead of equality.
    const QColor centre = drawn.pixelColor(100, 100);
    QVERIFY2(centre.red() > 200 && centre.green() < 80 && centre.blue() < 80, qPrintable(centre.name()));
    // The green channel tells white from red: it stays high where nothing was drawn.
    const QColor outside = drawn.pixelColor(20, 20);
    QVERIFY2(outside.green() > 200, qPrintable(outside.name()));

    // On a full disk the export fails, and the drawn copy made before stays whole.
    const QString before = sha(dir.filePath("P1_notes.jpg"));
    // Declared outside the braces so that the limit ends with the inner block and the checks below
    // run without it.
    QString result;
    {
        kvtest::FileSizeLimit full(1024);
        // If the limit were not in force the export could succeed, and the failure checked below
        // would not be the one meant.
        QVERIFY(full.active());
        result = f.model->exportData(6, 0, dir.path(), false, 3857, "r");
    }
    QVERIFY(!result.isEmpty());
    QCOMPARE(sha(dir.filePath("P1_notes.jpg")), before);
    // An export that fails must leave no half-written .part file in the user's directory.
    QCOMPARE(QDir(dir.path()).entryList({"*.part"}, QDir::Files), QStringList());
}

// Fills one node and one route with enough linked rows to check the derived columns: units
// changed, descriptions looked up, notes joined, linked rows counted and summed. The same data
// then shows which objects the full list and the inspection list take.
void TestChangeReport::listsOfAllOrInspectedObjects()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QVERIFY(f.exec({"insert or replace into idstato(pkid,descr) values(2,'Posato')"}));
    QVERIFY(putRow(f, "nodi_pt", "N1", vals({{"indirizzo", "Via Roma"}, {"notes", "a"}})));
    QVERIFY(putRow(f, "nodi_inf", "I1", vals({{"code_node", "N1"}, {"fk_stato", 2}, {"profondita_cm", 150},
                                              {"notes", "b"}, {"etichetta", "PZ"}})));
    QVERIFY(putRow(f, "nodi_pt", "N2", vals({})));
    QVERIFY(putRow(f, "nodi_inf", "I2", vals({{"code_node", "N2"}})));
    QVERIFY(putRow(f, "nodi_pt", "N3", vals({}))); // no infrastructure: no row
    // The terminations hang on the node through this row. X2 gives how many there are, 2, and Y2
    // the sum of their num_ui, 3 + 4 = 7.
    QVERIFY(putRow(f, "nodi_rete", "G1", vals({{"code_node", "N1"}})));
    QVERIFY(putRow(f, "terminazione", "E1", vals({{"code_rete", "G1"}, {"num_ui", 3}})));
    QVERIFY(putRow(f, "terminazione", "E2", vals({{"code_rete", "G1"}, {"num_ui", 4}})));
    // This row alone puts N2 in the inspection list. With both flags set it reads KO in column U
    // and OK in column V, while N1, which has no such row, reads NO in column U.
    QVERIFY(putRow(f, "zaruruza_nodi", "N2", vals({{"fl_zaruruza", 1}, {"fl_anomalia", 1}})));
    QVERIFY(putRow(f, "tratte_ln", "R1", vals({{"lunghezza_cm", 1234}})));
    QVERIFY(putRow(f, "tratte_inf", "T1", vals({{"code_tratta", "R1"}, {"num_tratti", 2}})));
    QVERIFY(putRow(f, "tubi_in_tratte", "U1", vals({{"code_tratta_inf", "T1"}, {"code_tubo", "D1"}})));
    // Last link of the chain behind AA2: route R1, infrastructure T1, duct D1, cable section K1,
    // cable C1, cable type 5 with its 24 fibres. A break at any step would lose the 24.
    QVERIFY(f.exec({"insert or replace into idcavo(pkid,descr,nfibre) values(5,'c',24)"}));
    QVERIFY(putRow(f, "collcavo", "C1", vals({{"id_cavo", 5}})));
    QVERIFY(putRow(f, "tratte_cavo", "K1", vals({{"code_tubo", "D1"}, {"code_collcavo", "C1"}})));
    QTemporaryDir dir;
    QCOMPARE(report(f, DataDiff::FullList, dir.filePath("r")), QString());
    const QJsonObject book = readback::xlsx(dir.filePath("r_lista_all.xlsx"));
    const QJsonObject nodes = readback::sheet(book, "Elenco nodi");
    QCOMPARE(readback::text(nodes, "Y1"), QStringLiteral("Term UI"));
    const QStringList n1{"N1", "I1", "PZ", "Via Roma"};
    for (int c = 0; c < 4; ++c)
        QCOMPARE(readback::text(nodes, QStringLiteral("%1%2").arg(QChar('A' + c)).arg(2)), n1[c]);
    // Cell N2 is column N of row 2, which is the row of node N1: a depth of 150 cm shown as 1.5 m.
    QCOMPARE(readback::text(nodes, "N2"), QStringLiteral("1.5"));
    QCOMPARE(readback::text(nodes, "R2"), QStringLiteral("Posato"));
    QCOMPARE(readback::text(nodes, "R3"), QStringLiteral("0")); // no description: the id
    // The notes of the node and those of its infrastructure row, in that order, joined by a
    // semicolon.
    QCOMPARE(readback::text(nodes, "T2"), QStringLiteral("a; b"));
    QCOMPARE(readback::text(nodes, "U2"), QStringLiteral("NO"));
    QCOMPARE(readback::text(nodes, "U3"), QStringLiteral("KO"));
    QCOMPARE(readback::text(nodes, "V3"), QStringLiteral("OK"));
    QCOMPARE(readback::text(nodes, "X2"), QStringLiteral("2"));
    QCOMPARE(readback::text(nodes, "Y2"), QStringLiteral("7"));
    // N3 would stand here if a node without infrastructure were listed.
    QCOMPARE(readback::text(nodes, "A4"), QString());
    QCOMPARE(readback::cell(nodes, "A3")["f"].toObject()["fill"].toString(), QStringLiteral("FFDDDDDD"));
    const QJsonObject routes = readback::sheet(book, "Elenco tratte");
    QCOMPARE(readback::text(routes, "AA1"), QStringLiteral("Cavi"));
    QCOMPARE(readback::text(routes, "D2"), QStringLiteral("12.34"));
    QCOMPARE(readback::text(routes, "T2"), QStringLiteral("2"));
    QCOMPARE(readback::text(routes, "Z2"), QStringLiteral("1"));
    QCOMPARE(readback::text(routes, "AA2"), QStringLiteral("24"));

    QCOMPARE(report(f, DataDiff::InspectionList, dir.filePath("r")), QString());
    const QJsonObject coll = readback::sheet(readback::xlsx(dir.filePath("r_lista_coll.xlsx")), "Elenco nodi");
    QCOMPARE(readback::text(coll, "A2"), QStringLiteral("N2"));
    QCOMPARE(readback::text(coll, "A3"), QString());
}

// A node or route is listed once, with the values of its first infrastructure row (by key)
// and the name of its last, as the comparison names it; a deleted one is not listed.
void TestChangeReport::objectWithTwoInfrastructureRowsIsListedOnce()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QVERIFY(putRow(f, "nodi_pt", "N1", vals({})));
    // The two rows differ in both label and depth, so each cell shows which one it came from:
    // SECONDA is the label of I2, while a depth of 1 is the 100 cm of I1.
    QVERIFY(putRow(f, "nodi_inf", "I1", vals({{"code_node", "N1"}, {"etichetta", "PRIMA"}, {"profondita_cm", 100}})));
    QVERIFY(putRow(f, "nodi_inf", "I2", vals({{"code_node", "N1"}, {"etichetta", "SECONDA"}, {"profondita_cm", 200}})));
    // With source 3 the node counts as deleted. It has an infrastructure row like any listed node,
    // so the empty A3 can only come from that mark.
    QVERIFY(putRow(f, "nodi_pt", "N9", vals({{"source", 3}})));
    QVERIFY(putRow(f, "nodi_inf", "I9", vals({{"code_node", "N9"}})));
    QVERIFY(putRow(f, "zaruruza_nodi", "N1", vals({{"fl_da_coll", 1}})));
    QVERIFY(putRow(f, "tratte_ln", "R1", vals({})));
    QVERIFY(putRow(f, "tratte_inf", "T1", vals({{"code_tratta", "R1"}, {"num_tratti", 1}})));
    QVERIFY(putRow(f, "tratte_inf", "T2", vals({{"code_tratta", "R1"}, {"num_tratti", 7}})));
    QTemporaryDir dir;
    QCOMPARE(report(f, DataDiff::FullList, dir.filePath("r")), QString());
    const QJsonObject book = readback::xlsx(dir.filePath("r_lista_all.xlsx"));
    const QJsonObject nodes = readback::sheet(book, "Elenco nodi");
    const QStringList n1{"N1", "I1", "SECONDA"};
    for (int c = 0; c < 3; ++c)
        QCOMPARE(readback::text(nodes, QStringLiteral("%1%2").arg(QChar('A' + c)).arg(2)), n1[c]);
    QCOMPARE(readback::text(nodes, "N2"), QStringLiteral("1"));
    QCOMPARE(readback::text(nodes, "A3"), QString());
    const QJsonObject routes = readback::sheet(book, "Elenco tratte");
    QCOMPARE(readback::text(routes, "B2"), QStringLiteral("T1"));
    // Cell T2, not the infrastructure of that name: column T holds num_tratti, and 1 is the value
    // of the first row where the second has 7.
    QCOMPARE(readback::text(routes, "T2"), QStringLiteral("1"));
    QCOMPARE(readback::text(routes, "A3"), QString());

    QCOMPARE(report(f, DataDiff::InspectionList, dir.filePath("r")), QString());
    const QJsonObject coll = readback::xlsx(dir.filePath("r_lista_coll.xlsx"));
    QCOMPARE(readback::text(readback::sheet(coll, "Elenco nodi"), "B2"), QStringLiteral("I1"));
    QCOMPARE(readback::text(readback::sheet(coll, "Elenco nodi"), "A3"), QString());
    // R1 has no row in zaruruza_tratte, so the inspection list shows no route.
    QCOMPARE(readback::text(readback::sheet(coll, "Elenco tratte"), "A2"), QString());
}

// Guards against treating a duct as already reported once the first route has shown it: each
// route's block must be complete on its own.
void TestChangeReport::ductOfTwoInspectedRoutesIsListedUnderBoth()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    // Each route gets its own infrastructure and its own link, equal in both copies, and both
    // links name the one duct D1. Nothing but the duct can therefore appear as changed.
    for (const char* route : {"R1", "R2"}) {
        const QString code = QLatin1String(route);
        QVERIFY(storeBoth(f, "tratte_ln", code, vals({}), vals({})));
        QVERIFY(storeBoth(f, "tratte_inf", "T" + code, vals({{"code_tratta", code}}), vals({{"code_tratta", code}})));
        QVERIFY(storeBoth(f, "tubi_in_tratte", "U" + code, vals({{"code_tratta_inf", "T" + code}, {"code_tubo", "D1"}}),
                     vals({{"code_tratta_inf", "T" + code}, {"code_tubo", "D1"}})));
        QVERIFY(putRow(f, "zaruruza_tratte", code, vals({{"fl_da_coll", 1}})));
    }
    QVERIFY(storeBoth(f, "tratte_tubi", "D1", vals({{"fk_stato", 2}}), vals({{"fk_stato", 1}})));
    QTemporaryDir dir;
    QCOMPARE(report(f, DataDiff::Differences, dir.filePath("r")), QString());
    const QJsonObject s = readback::sheet(readback::xlsx(dir.filePath("r_differenze.xlsx")), "Anomalie tratte");
    // Each block: its title, the section title, the duct's row.
    QCOMPARE(readback::text(s, "A4"), QStringLiteral("Elenco modifiche: TRATTE_TUBI - Id tratta: R1"));
    QCOMPARE(readback::text(s, "A5"), QStringLiteral("D1"));
    QCOMPARE(readback::text(s, "A7"), QStringLiteral("Elenco modifiche: TRATTE_TUBI - Id tratta: R2"));
    QCOMPARE(readback::text(s, "A8"), QStringLiteral("D1"));
    QCOMPARE(readback::text(s, "E8"), QStringLiteral("2"));
    QCOMPARE(readback::text(s, "A9"), QString());
}

// One row per way a photo can fail. The test reads the columns as instructions: an empty photo
// name means the photo table is dropped, and a null byte array means no file is written from it.
void TestChangeReport::photoThatCannotBePutInFailsTheWorkbook_data()
{
    QTest::addColumn<QString>("photo"); // the file name of the second photo, made by the case
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("named"); // what the failure names
    QTest::addColumn<QByteArray>("bytes"); // of the second photo's file, when the case does not make it
    QTest::newRow("notes copy") << "P3.jpg" << "{\"points\":[]}" << "P3_notes.jpg: " << QByteArray();
    QTest::newRow("query") << "" << QString() << "r_differenze.xlsx: le foto di N1 non si leggono" << QByteArray();
    // A photo whose row names a file that is not there, or not a picture it can show, would
    // be left out of a workbook that says it is whole.
    const QString unread = QStringLiteral("r_differenze.xlsx: la foto %1/%2 non si legge");
    // The directory is not known until the test runs, so the placeholder is replaced by itself and
    // stays in the text for the test to fill. The null bytes leave the file missing; the next case
    // passes an empty but non-null array, which creates a file of 0 bytes.
    QTest::newRow("file missing") << "none.jpg" << QString() << unread.arg("%1", "none.jpg") << QByteArray();
    QTest::newRow("empty file") << "empty.jpg" << QString() << unread.arg("%1", "empty.jpg") << QByteArray("");
    QTest::newRow("not a picture") << "text.jpg" << QString() << unread.arg("%1", "text.jpg")
                                   << QByteArray("no picture");
    QTest::newRow("picture too large") << "wide.png" << QString() << unread.arg("%1", "wide.png")
                                       << kvtest::encodedImage(kvtest::widePicture());
    // This one has notes too, so the picture is also refused when it would be drawn on, and the
    // failure names the photo, not its drawn copy.
    QTest::newRow("bomb") << "bomb.png" << "{\"points\":[]}" << unread.arg("%1", "bomb.png") << kvtest::pngBomb();
}

// As the photo export: the workbook stops at the first photo it cannot put in (its rows
// unreadable, its drawn copy unwritable; a photo not on this device is left out), names it,
// and leaves the workbook of an earlier run as it was.
void TestChangeReport::photoThatCannotBePutInFailsTheWorkbook()
{
    QFETCH(QString, photo);
    QFETCH(QString, notes);
    QFETCH(QString, named);
    QFETCH(QByteArray, bytes);
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QTemporaryDir dir;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    QVERIFY(image.save(dir.filePath("P1.jpg"), "JPG"));
    QVERIFY(storeBoth(f, "nodi_pt", "N1", vals({}), vals({})));
    QVERIFY(putRow(f, "zaruruza_nodi", "N1", vals({{"fl_da_coll", 1}})));
    QVERIFY(putRow(f, "node_photos", "F1", vals({{"code_node", "N1"}, {"photo_path", dir.filePath("P1.jpg")}})));
    // A first export with one good photo must succeed: it leaves the workbook whose digest the
    // failing run is checked against.
    QCOMPARE(report(f, DataDiff::Differences, dir.filePath("r")), QString());
    const QString earlier = sha(dir.filePath("r_differenze.xlsx"));

    if (photo == "P3.jpg") {
        QVERIFY(image.save(dir.filePath(photo), "JPG"));
        QVERIFY(QDir(dir.path()).mkdir("P3_notes.jpg")); // the drawn copy cannot take its name
    }
    // Tests for null, not for empty, so that the "empty file" case still gets its file.
    if (!bytes.isNull()) {
        QFile file(dir.filePath(photo));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    // Dropping the table makes the query itself fail, which must not pass for a node without
    // photos. In the other cases absent notes are stored as NULL, not as an empty text.
    if (photo.isEmpty())
        QVERIFY(f.exec({"drop table node_photos"}));
    else
        QVERIFY(putRow(f, "node_photos", "F2", vals({{"code_node", "N1"}, {"photo_path", dir.filePath(photo)},
                                                     {"gr_notes", notes.isEmpty() ? QVariant() : QVariant(notes)}})));
    // Accepts whatever notes it gets, so a failure cannot come from the painter. The temporary
    // QPainter ends with its statement and has let go of the picture before the return.
    auto painter = [](QImage& picture, const QString&) {
        QPainter(&picture).fillRect(0, 0, 4, 4, Qt::red);
        return true;
    };
    // Makes sure that the failure read below was recorded by this export and not by something
    // earlier in the process.
    stagedfile::clearFailure();
    QCOMPARE(report(f, DataDiff::Differences, dir.filePath("r"), painter), QStringLiteral("KO"));
    // The first two cases carry no placeholder, and QString::arg warns when it finds none to
    // replace.
    if (named.contains("%1"))
        named = named.arg(dir.path());
    // Compared by its beginning, since the reason may follow the name, as after the colon of
    // "P3_notes.jpg: ".
    QVERIFY2(stagedfile::lastFailure().startsWith(named), qPrintable(stagedfile::lastFailure()));
    QCOMPARE(sha(dir.filePath("r_differenze.xlsx")), earlier);
    QCOMPARE(QDir(dir.path()).entryList({"*.part"}, QDir::Files), QStringList());
}

// Goes from a target that cannot be written to tables that cannot be read. The steps build on each
// other: the tables stay dropped, and the list written halfway is the older file that the last
// step must find unchanged.
void TestChangeReport::failuresGiveKo()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QTemporaryDir dir;
    // The directory "missing" does not exist, so there is nowhere to put the workbook.
    QCOMPARE(report(f, DataDiff::Differences, dir.filePath("missing/r")), QStringLiteral("KO"));
    QVERIFY(f.exec({"drop table tratte_tubi_orig"}));
    // More than silencing: Qt Test fails the function if the announced message does not come, so
    // this also checks that the database error is logged. It has to stand before the call that
    // logs it.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("DataDiff::enumerateTableObjects Db error:"));
    QCOMPARE(report(f, DataDiff::Differences, dir.filePath("r")), QStringLiteral("KO"));
    QVERIFY(!QFile::exists(dir.filePath("r_differenze.xlsx")));
    QCOMPARE(report(f, DataDiff::FullList, dir.filePath("r")), QString()); // the lists do not read it
    // A list whose rows cannot be read is not written: the older one stays.
    const QString listed = sha(dir.filePath("r_lista_all.xlsx"));
    // Dropped only after the list has been written and its digest taken, since the list reads this
    // table.
    QVERIFY(f.exec({"drop table nodi_inf"}));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Db error:"));
    QCOMPARE(report(f, DataDiff::FullList, dir.filePath("r")), QStringLiteral("KO"));
    QCOMPARE(sha(dir.filePath("r_lista_all.xlsx")), listed);
}

KV_TEST_MAIN(TestChangeReport)
#include "tst_changereport.moc"
