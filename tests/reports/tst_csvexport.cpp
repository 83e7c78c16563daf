// Export ids and the CSV files of base-format projects: exact bytes, csv.reader column
// counts, ids shared across files and with the shapefiles.
#include <QtTest>

#include <QTemporaryDir>

#include <cmath>

#include "dataexporter.h"
#include "filesizelimit.h"
#include "italianlocale.h"
#include "kvtestmain.h"
#include "netmapfixture.h"
#include "readback.h"
#include "stagedfile.h"

namespace {

// Gives "<missing>" when the file can't be opened, so a comparison with an empty QByteArray passes
// only for a file that exists with no bytes in it. goldenBytes relies on this for the network node
// file.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The ids of one file's codes: first every code in numbers-only mode, then each in order.
QStringList twoPass(ExportIdMap& ids, int kind, const QStringList& codes)
{
    // Digit codes claim their own numbers before the counter hands out any. With "N_1" then "1",
    // this pass gives 1 to the code "1", so the second pass has to give "N_1" the next free
    // number, 2. In one single pass "N_1" would take 1 first.
    for (const QString& c : codes)
        ids.getId(kind, c, true);
    QStringList out;
    for (const QString& c : codes)
        out << ids.getId(kind, c, false);
    return out;
}

// The generated texts of one column holding ";", a quote or a line break, sorted.
QStringList awkwardTexts(const QJsonArray& rows, int column)
{
    // Sorting lets two sources be compared whatever order their rows come in, and duplicates are
    // kept, so the counts must match too. A column index outside a row gives an undefined value,
    // read here as an empty text and skipped; a wrong index therefore shows up as a short or empty
    // list, not as an error.
    QStringList out;
    for (const QJsonValue& row : rows) {
        const QString text = row.toArray().at(column).toString();
        if (text.contains(';') || text.contains('"') || text.contains('\n'))
            out << text;
    }
    out.sort();
    return out;
}

// The result of find() is dereferenced straight away, so the service must be one the generated
// project holds. Each element of the "data" array is itself an array, addressed by column position
// and not by name.
QJsonArray generatedRows(const sampleproject::Project& p, const char* service)
{
    return QJsonDocument::fromJson(p.find(service)->json).object().value("data").toArray();
}

} // namespace

class TestCsvExport : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this slot before the others and skips them when it fails. Italian writes
    // decimals with a comma while the files expected below have a decimal point, so the number
    // checks mean something only once this one has passed.
    void initTestCase() { QVERIFY(kvtest::cLibraryFollowsItalianLocale()); }
    void exportIds_data();
    void exportIds();
    void idsAreKeptPerBucketAndRun();
    void valuesAndNumbers();
    void goldenBytes();
    void everyFileReadsWithItsColumnCount();
    void idsAreSharedAcrossFilesAndShapefiles();
    void terminationPositionsAreLatitudeThenLongitude();
    void sampleProjectTextsSurviveQuotingAndShapefiles();
    void fullDiskKeepsTheOlderFile();
};

// Each row lists codes in the order they are met and the ids expected back in the same order. The
// order matters: the first code to claim a number keeps it.
void TestCsvExport::exportIds_data()
{
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("digits keep their number") << QStringList{"N_1", "7", "N_2"} << QStringList{"1", "7", "2"};
    QTest::newRow("a later digit code keeps 1") << QStringList{"N_1", "1"} << QStringList{"2", "1"};
    // Both codes stand for the number 7. "007" comes first and gets it without its leading zeros,
    // so "7" finds the number taken and is treated like any other text, receiving 1 from the
    // counter.
    QTest::newRow("7 after 007 is numbered") << QStringList{"007", "7"} << QStringList{"7", "1"};
    // The empty code claims 0. The code "0" then finds its number taken and gets 1 from the
    // counter, which leaves 2 for "X".
    QTest::newRow("empty and 0 share 0") << QStringList{"", "0", "X"} << QStringList{"0", "1", "2"};
    // A code of 15 digits still keeps its number, while one of 16 is numbered by the counter like
    // a text, hence 1 for the first code.
    QTest::newRow("beyond 15 digits") << QStringList{"1234567890123456", "123456789012345"}
                                      << QStringList{"1", "123456789012345"};
    // "2" is reserved in the first pass, so the counter gives 1 to "A", passes over 2 and goes on
    // with 3 for "B" and 4 for "C".
    QTest::newRow("counter skips used numbers") << QStringList{"A", "2", "B", "C"} << QStringList{"1", "2", "3", "4"};
    QTest::newRow("same code twice") << QStringList{"A", "A", "5"} << QStringList{"1", "1", "5"};
}

void TestCsvExport::exportIds()
{
    QFETCH(QStringList, codes);
    QFETCH(QStringList, ids);
    // A new map for each data row, so the counter starts from 1 again and no number is left
    // reserved by the row before.
    ExportIdMap map;
    QCOMPARE(twoPass(map, ExportIdMap::Others, codes), ids);
}

// One map serves the whole test and each line depends on the calls before it: the counter runs on
// through all buckets, while whether a number is taken is decided bucket by bucket. Reordering the
// calls changes the expected ids.
void TestCsvExport::idsAreKeptPerBucketAndRun()
{
    ExportIdMap map;
    QCOMPARE(map.getId(ExportIdMap::Nodes, "A", true), QString()); // numbers only: nothing stored
    QCOMPARE(map.getId(ExportIdMap::Nodes, "A", false), QStringLiteral("1"));
    QCOMPARE(map.getId(ExportIdMap::Routes, "A", false), QStringLiteral("2")); // one counter, three buckets
    // Number 1 already belongs to "A" among the nodes, but a digit code is checked against its own
    // bucket, so a route and a node may carry the same id.
    QCOMPARE(map.getId(ExportIdMap::Routes, "1", false), QStringLiteral("1")); // 1 is free in the route bucket
    QCOMPARE(map.getId(ExportIdMap::Nodes, "A", false), QStringLiteral("1"));
    QCOMPARE(map.getId(7, "B", false), QStringLiteral("3")); // any other kind: the other bucket
    // Reading "B" back through Others returns the 3 stored under kind 7, which shows that the
    // unknown kind fell into that bucket and that asking again does not move the counter.
    QCOMPARE(map.getId(ExportIdMap::Others, "B", false), QStringLiteral("3"));
}

// Lengths come in centimetres. metres() drops trailing zeros, so 80 gives 0.8 and 12000 gives 120,
// while metres2() keeps two decimals, so 150 gives 1.50. The second argument of csvValue() asks
// for quotes; a semicolon or a line break brings them even without it, and a quote inside the text
// is doubled.
void TestCsvExport::valuesAndNumbers()
{
    QCOMPARE(DataExporter::metres(80), QStringLiteral("0.8"));
    QCOMPARE(DataExporter::metres(12000), QStringLiteral("120"));
    QCOMPARE(DataExporter::metres(123457), QStringLiteral("1234.57"));
    QCOMPARE(DataExporter::metres2(150), QStringLiteral("1.50"));
    QCOMPARE(DataExporter::csvValue("plain", false), QStringLiteral("plain"));
    QCOMPARE(DataExporter::csvValue("plain", true), QStringLiteral("\"plain\""));
    QCOMPARE(DataExporter::csvValue("a;b", false), QStringLiteral("\"a;b\""));
    QCOMPARE(DataExporter::csvValue("say \"hi\"", true), QStringLiteral("\"say \"\"hi\"\"\""));
    QCOMPARE(DataExporter::csvValue("two\r\nlines", false), QStringLiteral("\"two\r\nlines\""));
}

void TestCsvExport::goldenBytes()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    // Key 3 gets a description and key 9, used by the second node row, does not. The expected file
    // therefore ends its first row with "Progetto" and its second with an empty field.
    QVERIFY(f.exec({"insert into IDTIPO_PROGETTAZIONE(pkid,descr) values(3,'Progetto')"}));
    QVERIFY(putRow(f, "nodi_inf", "12", vals({{"code_node", "N1"}, {"etichetta", "Pozzetto 1"},
                                               {"fk_proprietario", 0}, {"fk_stato", 0}, {"profondita_cm", 80},
                                               {"dist_centro_cm", 12345}, {"fk_tipo_progettazione", 3}})));
    // Owner 4 and state 2 are written as they are, whereas the 0 in both columns of the row above
    // comes out as 1.
    QVERIFY(putRow(f, "nodi_inf", "I2", vals({{"code_node", "N2"}, {"fk_proprietario", 4}, {"fk_stato", 2},
                                              {"fk_tipo_progettazione", 9}})));
    // The row with source 3 must not reach the file: the expected bytes end after the second node
    // row, and its codes use up no id.
    QVERIFY(putRow(f, "nodi_inf", "I3", vals({{"code_node", "N3"}, {"source", 3}})));
    // Category 1 keeps typology 5, while the category 2 row below has the same typology written as
    // 0. The valid date becomes eight digits without separators, "03032019", and the text that is
    // no date becomes an empty quoted field.
    QVERIFY(putRow(f, "tratte_inf", "T1", vals({{"code_tratta", "R1"}, {"fk_categoria_inf", 1}, {"fk_tipologia", 5},
                                               {"data_messa_esercizio", "2019-03-03 00:00:00"}})));
    QVERIFY(putRow(f, "tratte_inf", "T2", vals({{"code_tratta", "R1_SUB_2"}, {"fk_categoria_inf", 2},
                                               {"fk_tipologia", 5}, {"data_messa_esercizio", "non una data"}})));
    // This row too is left out of the expected file, which holds just T1 and T2. Its route code is
    // the one ending in "_ADDU".
    QVERIFY(putRow(f, "tratte_inf", "T3", vals({{"code_tratta", "R1_ADDU"}})));
    QTemporaryDir dir;
    const QString base = dir.filePath("g");
    DataExporter exporter(*f.model, f.model->projections(), f.model->geometryFactory());
    QVERIFY(exporter.loadTipiProgettazione());
    // One exporter writes all four files, so the order of the calls fixes the ids. Here "12" keeps
    // 12, N1 gets 1, I2 gets 2 and N2 gets 3; the infrastructure routes carry on with T1 as 4, R1
    // as 5, T2 as 6 and R1_SUB_2 as 7. Swapping the exports would change the golden bytes.
    QCOMPARE(exporter.exportNodiInf(base), QString());
    QCOMPARE(exporter.exportTratteInf(base), QString());
    QCOMPARE(exporter.exportNodiRete(base), QString());
    QCOMPARE(exporter.exportCollFo(base), QString());

    QCOMPARE(bytesOf(base + "_nodi_inf.csv"),
             QByteArray("\xEF\xBB\xBF"
                        "ID;CA;idfeature;Etichetta;idproprietario;iddiritto;idcategoria_nodo;idposa;idlato;idsede;"
                        "idsuperficie;profondita;distanza_centro_st;idlogo;idstato;idtipochiusino;idmateriale;idfondo;"
                        "idtipoprogettazione\r\n"
                        "12;;1;\"Pozzetto 1\";1;0;0;0;0;0;0;0.8;123.45;0;1;0;0;0;Progetto\r\n"
                        "2;;3;\"\";4;0;0;0;0;0;0;0;0;0;2;0;0;0;\r\n"));
    QCOMPARE(bytesOf(base + "_tratte_inf.csv"),
             QByteArray("\xEF\xBB\xBF"
                        "ID;CA;idfeature;idproprietario;iddiritto;idcategoria;idtipologia;idsegnalazione;idlato;"
                        "idsede;idsuperficie;profondita;distanza_centro_st;idstato;idmateriale;data_messa_esercizio;"
                        "idfondo;idtipoprogettazione\r\n"
                        "4;;5;1;0;1;5;0;0;0;0;0;0;1;0;\"03032019\";0;\r\n"
                        "6;;7;1;0;2;0;0;0;0;0;0;0;1;0;\"\";0;\r\n"));
    QCOMPARE(bytesOf(base + "_nodi_rete.csv"), QByteArray()); // no rows: no header, no mark
    // Unlike the network node file above, this one gets its byte order mark and header even with
    // no rows to write.
    QCOMPARE(bytesOf(base + "_collegamento_fo.csv"),
             QByteArray("\xEF\xBB\xBF" "ID;PuntoA;idnodoA;PuntoZ;idnodoZ\r\n"));
}

// Semicolons, quotes and line breaks are planted in several text columns. Were one of them written
// without quoting, the reader would split its row into more fields or more rows, and its length
// would no longer match the header's.
void TestCsvExport::everyFileReadsWithItsColumnCount()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QVERIFY(putRow(f, "nodi_pt", "N1", vals({{"geom", pointWkb(*f.model, 1e6, 5e6)}})));
    QVERIFY(putRow(f, "nodi_inf", "I1", vals({{"code_node", "N1"}, {"etichetta", "a;b \"c\"\r\nd"}})));
    QVERIFY(putRow(f, "nodi_rete", "G1", vals({{"code_node", "N1"}, {"etichetta", "x;y"}, {"parent_code", "p\"q"}})));
    QVERIFY(putRow(f, "tratte_inf", "T1", vals({{"code_tratta", "R1"}})));
    QVERIFY(putRow(f, "tratte_tubi", "D1", vals({})));
    QVERIFY(putRow(f, "tubi_in_tratte", "U1", vals({{"code_tratta_inf", "T1"}, {"code_tubo", "D1"},
                                                    {"code_sotto_tubo", "s;1"}})));
    QVERIFY(putRow(f, "collcavo", "C1", vals({})));
    QVERIFY(putRow(f, "tratte_cavo", "K1", vals({{"code_tubo", "D1"}, {"code_collcavo", "C1"}})));
    QVERIFY(putRow(f, "terminazione", "E1", vals({{"code_rete", "G1"}, {"code_building", "B;1"}, {"idcivico", "9"}})));
    QTemporaryDir dir;
    const QString base = dir.filePath("c");
    QCOMPARE(f.model->exportDataFormato(base, 0, 3857), QString());
    const QStringList files{"_nodi_inf.csv",     "_nodi_rete.csv",          "_tratte_inf.csv",
                            "_tubi_in_tratte.csv", "_tratte_tubi.csv",      "_tratte_cabv.csv",
                            "_collegamento_cavo.csv", "_collegamento_fo.csv", "_terminazione_civico.csv",
                            "_tratte_fo.csv"};
    // Row 0 is the header and sets the width for the rest. The check for an empty result comes
    // first, since a file that gave no rows would otherwise pass the loop without a single
    // comparison.
    for (const QString& file : files) {
        const QJsonArray rows = readback::csvRows(base + file);
        QVERIFY2(!rows.isEmpty(), qPrintable(file));
        const int columns = rows.first().toArray().size();
        for (const QJsonValue& row : rows)
            QVERIFY2(row.toArray().size() == columns, qPrintable(file));
        QVERIFY(bytesOf(base + file).endsWith("\r\n"));
    }
    // Equal widths alone do not prove the text survived, so the label is also compared in full,
    // including its doubled quotes and the CR LF inside the field.
    const QJsonArray nodiInf = readback::csvRows(base + "_nodi_inf.csv");
    QCOMPARE(nodiInf.at(1).toArray().at(3).toString(), QStringLiteral("a;b \"c\"\r\nd"));
    QCOMPARE(readback::csvRows(base + "_nodi_rete.csv").at(1).toArray().at(8).toString(), QStringLiteral("p\"q"));
    QCOMPARE(readback::csvRows(base + "_terminazione_civico.csv").first().toArray().at(7).toString(),
             QStringLiteral("unità_immobiliari"));
    // No fibre rows were inserted, so one row, the header, is expected.
    QCOMPARE(readback::csvRows(base + "_tratte_fo.csv").size(), 1);
}

void TestCsvExport::idsAreSharedAcrossFilesAndShapefiles()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QVERIFY(putRow(f, "nodi_pt", "N1", vals({{"geom", pointWkb(*f.model, 10, 10)}})));
    QVERIFY(putRow(f, "nodi_pt", "12", vals({{"geom", pointWkb(*f.model, 20, 20)}})));
    // The infrastructure rows name the nodes in the opposite order to the node table. Matching ids
    // therefore have to come from the code and cannot come from the position of the row.
    QVERIFY(putRow(f, "nodi_inf", "I1", vals({{"code_node", "12"}})));
    QVERIFY(putRow(f, "nodi_inf", "I2", vals({{"code_node", "N1"}})));
    QVERIFY(putRow(f, "tratte_ln", "R1", vals({{"geom", lineWkb(*f.model, {{0, 0}, {10, 0}})}, {"lunghezza_cm", 1000}})));
    QVERIFY(putRow(f, "tratte_inf", "T1", vals({{"code_tratta", "R1"}, {"num_tratti", 1}, {"lun_tratto_cm", 500}})));
    // R1_SUB_1 has no row of its own in tratte_ln. R1 is 1000 cm long and each of the two
    // infrastructure rows takes 500, and the route layer is expected to have one record for R1 and
    // one for the piece.
    QVERIFY(putRow(f, "tratte_inf", "T2", vals({{"code_tratta", "R1_SUB_1"}, {"lun_tratto_cm", 500}})));
    // A duct met first by the ducts-in-routes file keeps its id in the ducts file; "7" is
    // a digit code met after the counter handed out 7 in another file of the run.
    QVERIFY(putRow(f, "tratte_tubi", "D1", vals({})));
    QVERIFY(putRow(f, "tratte_tubi", "7", vals({})));
    QVERIFY(putRow(f, "tubi_in_tratte", "U1", vals({{"code_tratta_inf", "T1"}, {"code_tubo", "D1"}})));
    QVERIFY(putRow(f, "tubi_in_tratte", "U2", vals({{"code_tratta_inf", "T2"}, {"code_tubo", "7"}})));
    QTemporaryDir dir;
    const QString base = dir.filePath("s");
    QCOMPARE(f.model->exportDataFormato(base, 0, 3857), QString());

    const QJsonObject nodes = readback::shp(base + "_nodi_ln");
    QCOMPARE(nodes["records"].toArray().size(), 2);
    const QJsonArray inf = readback::csvRows(base + "_nodi_inf.csv");
    // N1 is the first node: counter id 1; 12 keeps 12.
    QCOMPARE(nodes["records"].toArray().at(0).toArray().at(0).toDouble(), 1.0);
    QCOMPARE(nodes["records"].toArray().at(1).toArray().at(0).toDouble(), 12.0);
    QCOMPARE(inf.at(1).toArray().at(2).toString(), QStringLiteral("12"));
    QCOMPARE(inf.at(2).toArray().at(2).toString(), QStringLiteral("1"));

    // Field 0 of a shapefile record is compared with column 2, "idfeature", of the CSV. Both go
    // through double because the CSV gives text and the shapefile a number.
    const QJsonObject routes = readback::shp(base + "_tratte_ln");
    const QJsonArray tratteInf = readback::csvRows(base + "_tratte_inf.csv");
    // The route and its sub-route piece, as "ID" of the route layer.
    QCOMPARE(tratteInf.at(1).toArray().at(2).toString().toDouble(),
             routes["records"].toArray().at(0).toArray().at(0).toDouble());
    QCOMPARE(tratteInf.at(2).toArray().at(2).toString().toDouble(),
             routes["records"].toArray().at(1).toArray().at(0).toDouble());

    const QJsonArray tubi = readback::csvRows(base + "_tratte_tubi.csv");
    const QJsonArray inRoutes = readback::csvRows(base + "_tubi_in_tratte.csv");
    // A set drops duplicates, so a size of 2 proves that the two ducts have different ids. The
    // loops over CSV rows start at 1 to pass over the header.
    QSet<QString> ductIds;
    for (int i = 1; i < tubi.size(); ++i)
        ductIds.insert(tubi.at(i).toArray().at(0).toString());
    QCOMPARE(ductIds.size(), 2);
    QVERIFY(ductIds.contains("7"));
    for (int i = 1; i < inRoutes.size(); ++i)
        QVERIFY(ductIds.contains(inRoutes.at(i).toArray().at(1).toString()));
    // Infrastructure ids in the ducts-in-routes file are those of the infrastructure file.
    QSet<QString> infIds;
    for (int i = 1; i < tratteInf.size(); ++i)
        infIds.insert(tratteInf.at(i).toArray().at(0).toString());
    for (int i = 1; i < inRoutes.size(); ++i)
        QVERIFY(infIds.contains(inRoutes.at(i).toArray().at(2).toString()));
    // One bucket, one id per record: the counter never hands out 7 to an infrastructure row.
    QVERIFY(!infIds.intersects(ductIds));
}

// Three positions are checked: the network node's, reached from the termination through G1 to N1,
// the one of geom_civico, and one for which no point was stored.
void TestCsvExport::terminationPositionsAreLatitudeThenLongitude()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QVERIFY(putRow(f, "nodi_pt", "N1", vals({{"geom", pointWkb(*f.model, 1e6, 5e6)}})));
    QVERIFY(putRow(f, "nodi_rete", "G1", vals({{"code_node", "N1"}})));
    QVERIFY(putRow(f, "terminazione", "E1", vals({{"code_rete", "G1"}, {"distanza_acc_cm", 150}, {"num_ui", 4},
                                                 {"geom_civico", pointWkb(*f.model, 0, 0)}})));
    QTemporaryDir dir;
    DataExporter exporter(*f.model, f.model->projections(), f.model->geometryFactory());
    QVERIFY(exporter.loadTipiProgettazione());
    QCOMPARE(exporter.exportTerminazioneCivico(dir.filePath("t")), QString());
    const QJsonArray rows = readback::csvRows(dir.filePath("t_terminazione_civico.csv"));
    QCOMPARE(rows.size(), 2);
    const QJsonArray row = rows.at(1).toArray();
    // The spherical Mercator inverse, worked out here independently of PROJ.
    const double r = 6378137.0;
    // For x = 1e6 and y = 5e6 this gives a longitude of about 8.98 and a latitude of about 40.92.
    // The two differ clearly, so a swapped pair would fail. Eight decimals are compared as text,
    // and arg() writes them with a decimal point in any locale.
    const double lon = 1e6 / r * 180.0 / M_PI;
    const double lat = (2 * std::atan(std::exp(5e6 / r)) - M_PI / 2) * 180.0 / M_PI;
    QCOMPARE(row.at(3).toString(), QStringLiteral("%1,%2").arg(lat, 0, 'f', 8).arg(lon, 0, 'f', 8));
    QCOMPARE(row.at(4).toString(), QStringLiteral("0.00000000,0.00000000"));
    QCOMPARE(row.at(5).toString(), QStringLiteral("0.00000000,0.00000000")); // no point at all
    QCOMPARE(row.at(6).toString(), QStringLiteral("1.50"));
    QCOMPARE(row.at(7).toString(), QStringLiteral("4"));
}

// A file that cannot be written whole is not put in place: the older one stays as it was.
void TestCsvExport::fullDiskKeepsTheOlderFile()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    // The labels alone take 400 times 24 characters, 9600 bytes, which is above the 8000 set
    // below. The write is therefore sure to run into the limit; fewer rows or a shorter label
    // could let the file fit.
    for (int i = 0; i < 400; ++i)
        QVERIFY(putRow(f, "nodi_inf", QStringLiteral("I%1").arg(i),
                       vals({{"code_node", QStringLiteral("N%1").arg(i)}, {"etichetta", "Pozzetto del disco pieno"}})));
    QTemporaryDir dir;
    const QString base = dir.filePath("g");
    {
        // The inner block closes the file, so its three bytes are on disk before the export
        // starts.
        QFile old(base + "_nodi_inf.csv");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // Clears any earlier message, so that the text checked below can come only from this export.
    stagedfile::clearFailure();
    QString result;
    {
        DataExporter exporter(*f.model, f.model->projections(), f.model->geometryFactory());
        QVERIFY(exporter.loadTipiProgettazione());
        // Declared last in the block, so it is destroyed first, and the checks that follow the
        // block run without it. QVERIFY(full.active()) matters: without a working limit the export
        // would succeed and the test would be checking something else.
        kvtest::FileSizeLimit full(8000);
        QVERIFY(full.active());
        result = exporter.exportNodiInf(base);
    }
    QCOMPARE(result, QStringLiteral("OPEN_FAILED"));
    // The message has to name the final file followed by some reason, not whatever name was used
    // while writing.
    QVERIFY2(QRegularExpression("^g_nodi_inf\\.csv: .+").match(stagedfile::lastFailure()).hasMatch(),
             qPrintable(stagedfile::lastFailure()));
    QCOMPARE(bytesOf(base + "_nodi_inf.csv"), QByteArray("old"));
    // The directory must hold the old file and nothing else, so a partly written one left beside
    // it fails the test.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"g_nodi_inf.csv"});
}

// The macro can stand ahead of the last test body because that slot is already declared in the
// class. The moc file is included at the end since the Q_OBJECT class lives in this source file.
KV_TEST_GUILESS_MAIN(TestCsvExport)
// A whole generated project: its awkward labels come back whole through csv.reader and
// pyshp, beside every other row of their files.
void TestCsvExport::sampleProjectTextsSurviveQuotingAndShapefiles()
{
    WorkDbFixture f;
    QVERIFY(f.ok && loadSampleProject(*f.model, 0, 120, 3));
    // These options have to repeat the format, node count and seed given to loadSampleProject().
    // The expected texts come from a second generation, which matches the loaded project only when
    // all three agree.
    sampleproject::Options o;
    o.format = 0;
    o.nodes = 120;
    o.seed = 3;
    const sampleproject::Project p = sampleproject::generate(o);
    const QStringList labels = awkwardTexts(generatedRows(p, "getNodiInf"), 5); // "etichetta"
    const QStringList streets = awkwardTexts(generatedRows(p, "getNodiPt"), 6); // "indirizzo"
    // Guards against an empty comparison: if the generator stopped producing awkward texts, two
    // empty lists would be equal and the checks below would prove nothing.
    QVERIFY(labels.size() >= 3 && streets.size() >= 3);

    QTemporaryDir dir;
    const QString base = dir.filePath("sp");
    QCOMPARE(f.model->exportDataFormato(base, 0, 3857), QString());
    const QJsonArray nodiInf = readback::csvRows(base + "_nodi_inf.csv");
    // 120 infrastructure rows and the header. A line break read as the end of a row would raise
    // this number.
    QCOMPARE(nodiInf.size(), 121);
    for (const QJsonValue& row : nodiInf)
        QCOMPARE(row.toArray().size(), nodiInf.first().toArray().size());
    QJsonArray csvRows;
    for (int i = 1; i < nodiInf.size(); ++i)
        csvRows.append(nodiInf.at(i));
    // The label is column 5 in the generated rows and column 3 in the CSV. Since the lists hold
    // complete texts, one cut or altered character is enough to fail.
    QCOMPARE(awkwardTexts(csvRows, 3), labels);

    const QJsonArray records = readback::shp(base + "_nodi_ln")["records"].toArray();
    QCOMPARE(records.size(), 120);
    QCOMPARE(awkwardTexts(records, 1), streets); // "via"
}

#include "tst_csvexport.moc"
