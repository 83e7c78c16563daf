// Shapefile layers read back through pyshp and pyproj.
#include <QtTest>

#include <QTemporaryDir>

#include <limits>

#include "dataexporter.h"
#include "filesizelimit.h"
#include "italianlocale.h"
#include "kvtestmain.h"
#include "netmapfixture.h"
#include "readback.h"
#include "stagedfile.h"

namespace {

// Each entry is an array of name, type, width and decimals, such as "lunghezza", "N", 12, 2. A
// layer without the key gives an empty array.
QJsonArray fieldsOf(const QJsonObject& layer)
{
    return layer.value(QStringLiteral("fields")).toArray();
}

// Keeps the order of the table, on which value() relies: the position of a name here is the
// position of its value in a record.
QStringList fieldNames(const QJsonObject& layer)
{
    QStringList names;
    for (const QJsonValue& f : fieldsOf(layer))
        names << f.toArray().at(0).toString();
    return names;
}

// Returns the whole description of one field, or an empty array if the layer has no field of that
// name, so a comparison with the expected description fails.
QJsonArray field(const QJsonObject& layer, const QString& name)
{
    for (const QJsonValue& f : fieldsOf(layer))
        if (f.toArray().at(0).toString() == name)
            return f.toArray();
    return {};
}

// The value of a record's field, by name.
QJsonValue value(const QJsonObject& layer, int record, const QString& name)
{
    return layer["records"].toArray().at(record).toArray().at(fieldNames(layer).indexOf(name));
}

// The points of the n-th shape, each an array of x and y. A node has a single point, at index 0.
QJsonArray shape(const QJsonObject& layer, int n)
{
    return layer["shapes"].toArray().at(n).toArray();
}

// Stores a route as the two rows the export joins: the line with its total length in tratte_ln,
// and in tratte_inf the number of sub-routes and the length of the route's own piece. Both lengths
// are in centimetres. lengthCm is a QVariant so that a test can leave the total null. The second
// row is not attempted if the first fails.
bool route(WorkDbFixture& f, const QString& code, const std::vector<vyk::GPoint>& line, const QVariant& lengthCm,
           int subRoutes, int ownCm)
{
    return putRow(f, "tratte_ln", code, vals({{"geom", lineWkb(*f.model, line)}, {"lunghezza_cm", lengthCm}}))
        && putRow(f, "tratte_inf", "I" + code,
                  vals({{"code_tratta", code}, {"num_tratti", subRoutes}, {"lun_tratto_cm", ownCm}}));
}

} // namespace

// Each test fills a work database, lets DataExporter write its layers into a temporary folder and
// reads them back with an independent library, so the writer is never checked by its own code. An
// export returns an empty string for success and a code such as "OPEN_FAILED" otherwise, which is
// why results are compared with QString(). Project format 0 is used for the node and route layers,
// format 1 for the layers of the exportAb functions.
class TestShpExport : public QObject
{
    Q_OBJECT

private slots:
    // Checked before any test: an Italian locale writes 123.45 as "123,45", so the decimals read
    // back below also show that the tables do not take the comma from the locale.
    void initTestCase() { QVERIFY(kvtest::cLibraryFollowsItalianLocale()); }
    void nodesLayerFieldsPointsAndText();
    void skippedGeometryKeepsShapesAndRecordsPaired();
    void routePiecesFollowSubRouteLengths_data();
    void routePiecesFollowSubRouteLengths();
    void routeLengths();
    void longLineKeepsEveryVertex();
    void abLayersHaveTheirOwnFields();
    void unwritableFolderIsOpenFailed();
    void failedWriteLeavesNoLayer_data();
    void failedWriteLeavesNoLayer();
};

void TestShpExport::nodesLayerFieldsPointsAndText()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    // Coordinates are stored in EPSG:3857: the tests that export to 3857 read the same numbers
    // back.
    const QPointF a(1000000.5, 5000000.25), b(1200000, 5300000);
    QVERIFY(putRow(f, "nodi_pt", "N1", vals({{"geom", pointWkb(*f.model, a.x(), a.y())}, {"indirizzo", "Via città"}})));
    // A code that is itself a number, to be compared with "N1", which cannot serve as a numeric
    // ID.
    QVERIFY(putRow(f, "nodi_pt", "42", vals({{"geom", pointWkb(*f.model, b.x(), b.y())}, {"civico", "3/b"}})));
    QVERIFY(putRow(f, "nodi_pt", "N9", vals({{"geom", pointWkb(*f.model, 1, 1)}, {"source", 3}})));
    // 400 bytes of text in a 255-byte field: cut after the last whole letter.
    QVERIFY(putRow(f, "nodi_pt", "N8", vals({{"geom", pointWkb(*f.model, 2, 2)},
                                              {"civico", QString(200, QChar(0xE0))}})));
    QTemporaryDir dir;

    // One projection in metres and one in degrees, so both the conversion and the order of the
    // axes are covered.
    for (const int epsg : {32632, 4326}) {
        // Each pass has its own exporter, and N1 receives id 1 in both.
        DataExporter exporter(*f.model, f.model->projections(), f.model->geometryFactory());
        const QString base = dir.filePath(QStringLiteral("e%1").arg(epsg));
        QCOMPARE(exporter.exportNodes(base, epsg, 77), QString());
        // The two source points go along to be converted independently; they come back under
        // "expected", and the exported shapes are compared with them.
        const QJsonObject layer = readback::shp(base + "_nodi_ln", {a, b});
        QCOMPARE(layer["shapeType"].toInt(), 1);
        QCOMPARE(fieldsOf(layer),
                 (QJsonArray{QJsonArray{"ID", "N", 18, 0}, QJsonArray{"via", "C", 255, 0},
                             QJsonArray{"civico", "C", 255, 0}, QJsonArray{"idcomune", "N", 9, 0}}));
        QCOMPARE(layer["cpg"].toString(), QStringLiteral("UTF-8"));
        QCOMPARE(layer["epsg"].toInt(), epsg);
        QVERIFY(layer["prjBom"].toBool());
        QCOMPARE(layer["records"].toArray().size(), 3); // the deleted node is not exported
        // 127 letters of two bytes each make 254 bytes; a 128th would end at byte 256, beyond the
        // field. Record 2 is N8, because N9 before it was left out.
        QCOMPARE(value(layer, 2, "civico").toString(), QString(127, QChar(0xE0)));
        // "42" keeps its number, N1 gets the counter's first id.
        QCOMPARE(value(layer, 0, "ID").toDouble(), 1.0);
        QCOMPARE(value(layer, 1, "ID").toDouble(), 42.0);
        QCOMPARE(value(layer, 0, "via").toString(), QStringLiteral("Via città"));
        QCOMPARE(value(layer, 1, "civico").toString(), QStringLiteral("3/b"));
        QCOMPARE(value(layer, 1, "idcomune").toInt(), 77);
        const double tolerance = epsg == 4326 ? 1e-8 : 0.001; // about 1 mm either way
        for (int i = 0; i < 2; ++i) {
            const QJsonArray got = shape(layer, i).at(0).toArray();
            const QJsonArray want = layer["expected"].toArray().at(i).toArray();
            QVERIFY2(std::fabs(got.at(0).toDouble() - want.at(0).toDouble()) < tolerance, qPrintable(QString::number(epsg)));
            QVERIFY(std::fabs(got.at(1).toDouble() - want.at(1).toDouble()) < tolerance);
        }
        // The first point lies near 9° east and 41° north, so in the right order the first number
        // is the smaller one. Swapped axes would reverse that.
        if (epsg == 4326) // longitude first
            QVERIFY(shape(layer, 0).at(0).toArray().at(0).toDouble() < shape(layer, 0).at(0).toArray().at(1).toDouble());
    }
}

// The geometry and table files of a layer are matched only by position. A row without a usable
// shape must therefore be left out of both, or every record after it would describe the wrong
// shape.
void TestShpExport::skippedGeometryKeepsShapesAndRecordsPaired()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QVERIFY(putRow(f, "nodi_pt", "N1", vals({{"geom", pointWkb(*f.model, 10, 20)}, {"indirizzo", "uno"}})));
    // N2 has no geometry at all and N3 has bytes that cannot be read as one; both lie between two
    // good nodes, so a mismatch would show up in the last record.
    QVERIFY(putRow(f, "nodi_pt", "N2", vals({{"indirizzo", "senza punto"}})));
    QVERIFY(putRow(f, "nodi_pt", "N3", vals({{"geom", QByteArray("garbage")}, {"indirizzo", "illeggibile"}})));
    QVERIFY(putRow(f, "nodi_pt", "N4", vals({{"geom", pointWkb(*f.model, 30, 40)}, {"indirizzo", "quattro"}})));
    QVERIFY(route(f, "R1", {{0, 0}, {10, 0}}, 1000, 0, 1000));
    // The same case for routes: R2 has a length and a data row but no line.
    QVERIFY(putRow(f, "tratte_ln", "R2", vals({{"lunghezza_cm", 500}})));
    QVERIFY(putRow(f, "tratte_inf", "IR2", vals({{"code_tratta", "R2"}})));
    QVERIFY(route(f, "R3", {{0, 5}, {20, 5}}, 2000, 0, 2000));
    QTemporaryDir dir;
    DataExporter exporter(*f.model, f.model->projections(), f.model->geometryFactory());
    const QString base = dir.filePath("x");
    // Rows that are skipped do not count as a failure.
    QCOMPARE(exporter.exportNodes(base, 3857, 0), QString());
    QCOMPARE(exporter.exportRoutes(base, 3857), QString());

    const QJsonObject nodes = readback::shp(base + "_nodi_ln");
    QCOMPARE(nodes["shapes"].toArray().size(), 2);
    // Record 1 has to be N4. If only the shape of N2 had been dropped, this would read "senza
    // punto".
    QCOMPARE(value(nodes, 1, "via").toString(), QStringLiteral("quattro"));
    QCOMPARE(shape(nodes, 1).at(0).toArray(), (QJsonArray{30.0, 40.0}));
    const QJsonObject routes = readback::shp(base + "_tratte_ln");
    QCOMPARE(routes["shapes"].toArray().size(), 2);
    // 2000 cm stored for R3 come out as 20 m.
    QCOMPARE(value(routes, 1, "lunghezza").toDouble(), 20.0);
    QCOMPARE(shape(routes, 1).at(1).toArray(), (QJsonArray{20.0, 5.0}));
}

void TestShpExport::routePiecesFollowSubRouteLengths_data()
{
    QTest::addColumn<QVariantList>("subCm");    // sub-route lengths; 0 leaves the row out
    QTest::addColumn<int>("ownCm");
    QTest::addColumn<QVariantList>("ends");     // x where each piece ends (line 0..1000)
    QTest::addColumn<QVariantList>("lengths");  // "lunghezza" of each piece
    QTest::addColumn<int>("count");             // the route's num_tratti; -1: one per sub-route

    // The pieces are 3000, 5000 and 2000 cm, 10000 in all, with the route's own piece first. On
    // the line of 1000 units they end at 300, 300 + 500 = 800 and 1000.
    QTest::newRow("30/50/20") << QVariantList{5000, 2000} << 3000 << QVariantList{300.0, 800.0, 1000.0}
                              << QVariantList{30.0, 50.0, 20.0} << -1;
    // Only 3000 and 5000 cm remain, 8000 in all, so the first piece ends at 1000 × 3000 / 8000 =
    // 375. The missing sub-route gets no piece, although the count still includes it.
    QTest::newRow("second missing: 37.5/62.5") << QVariantList{5000, 0} << 3000 << QVariantList{375.0, 1000.0}
                                               << QVariantList{30.0, 50.0} << -1;
    // Without any length the pieces share the line and are measured.
    QTest::newRow("all zero") << QVariantList{0} << 0 << QVariantList{1000.0} << QVariantList{-1.0} << -1;
    // A count far beyond the rows cuts the pieces the rows give, at the cost of the rows.
    QTest::newRow("largest int count") << QVariantList{5000, 2000} << 3000 << QVariantList{300.0, 800.0, 1000.0}
                                       << QVariantList{30.0, 50.0, 20.0} << std::numeric_limits<int>::max();
    // A count of 1 admits R_SUB_1 and ignores the row of R_SUB_2. The route's own piece is not
    // part of the count, so two pieces remain, split as in the case above with 3000 and 5000 cm.
    QTest::newRow("count below the rows") << QVariantList{5000, 2000} << 3000 << QVariantList{375.0, 1000.0}
                                          << QVariantList{30.0, 50.0} << 1;
}

void TestShpExport::routePiecesFollowSubRouteLengths()
{
    QFETCH(QVariantList, subCm);
    QFETCH(int, ownCm);
    QFETCH(QVariantList, ends);
    QFETCH(QVariantList, lengths);
    QFETCH(int, count);
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    // The total length is 0, so the lengths can only come from the pieces. The vertex at 400 is
    // not the end of any piece: the line must be cut by distance, not at its vertices.
    QVERIFY(route(f, "R", {{0, 0}, {400, 0}, {1000, 0}}, 0, count < 0 ? int(subCm.size()) : count, ownCm));
    // Sub-routes are tied to the route by their code alone, numbered from 1: the first entry
    // becomes R_SUB_1.
    for (int i = 0; i < subCm.size(); ++i) {
        if (subCm.at(i).toInt() > 0)
            QVERIFY(putRow(f, "tratte_inf", QStringLiteral("S%1").arg(i),
                           vals({{"code_tratta", QStringLiteral("R_SUB_%1").arg(i + 1)}, {"lun_tratto_cm", subCm.at(i)}})));
    }
    QTemporaryDir dir;
    DataExporter exporter(*f.model, f.model->projections(), f.model->geometryFactory());
    QCOMPARE(exporter.exportRoutes(dir.filePath("x"), 3857), QString());
    const QJsonObject layer = readback::shp(dir.filePath("x_tratte_ln"));
    QCOMPARE(layer["shapes"].toArray().size(), ends.size());
    double start = 0;
    for (int i = 0; i < ends.size(); ++i) {
        const QJsonArray points = shape(layer, i);
        // Each piece must begin where the one before it ended, so the pieces cover the line
        // without gap or overlap.
        QCOMPARE(points.first().toArray().at(0).toDouble(), start);
        QVERIFY(std::fabs(points.last().toArray().at(0).toDouble() - ends.at(i).toDouble()) < 1e-6);
        start = ends.at(i).toDouble();
        // A negative expected length marks the case with no stored lengths, where the value is
        // measured on the line and only a lower bound is checked.
        if (lengths.at(i).toDouble() >= 0)
            QCOMPARE(value(layer, i, "lunghezza").toDouble(), lengths.at(i).toDouble());
        else
            QVERIFY(value(layer, i, "lunghezza").toDouble() > 600); // 1000 map units near the equator
    }
    // The route first, then its sub-routes in number order: ids 1, 2, 3.
    for (int i = 0; i < ends.size(); ++i)
        QCOMPARE(value(layer, i, "ID").toDouble(), double(i + 1));
}

void TestShpExport::routeLengths()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    // Stored in centimetres and exported in metres: 12345 becomes 123.45.
    QVERIFY(route(f, "A", {{0, 0}, {10, 0}}, 12345, 0, 0));
    QVERIFY(route(f, "B", {{0, 0}, {10, 0}}, 1234567, 0, 0));   // 12345.67 m
    // A null length, so the export has to measure the line. It lies far from the equator, where
    // map units and metres differ clearly.
    QVERIFY(route(f, "C", {{1000000, 5000000}, {1000100, 5000000}}, QVariant(), 0, 0));
    QVERIFY(route(f, "D", {{0, 0}, {10, 0}}, 12345678901234LL, 0, 0)); // beyond the field: null
    QTemporaryDir dir;
    DataExporter exporter(*f.model, f.model->projections(), f.model->geometryFactory());
    // Must be registered before the export. QtTest also fails the test if the announced warning
    // never comes, so this checks that the value is reported.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not fit field.*lunghezza"));
    // 12345678901234 cm would be 123456789012.34 m, 15 characters for a field of 12. That one
    // value is left null and the layer still counts as written.
    QCOMPARE(exporter.exportRoutes(dir.filePath("x"), 3857), QString());
    const QJsonObject layer = readback::shp(dir.filePath("x_tratte_ln"));
    QCOMPARE(field(layer, "lunghezza"), (QJsonArray{"lunghezza", "N", 12, 2}));
    QCOMPARE(value(layer, 0, "lunghezza").toDouble(), 123.45);
    QCOMPARE(value(layer, 1, "lunghezza").toDouble(), 12345.67);
    // 100 map units at 41.1° N measured in EPSG:32632: about 75 m.
    const double measured = value(layer, 2, "lunghezza").toDouble();
    // The map projection stretches lengths by about 1/cos(latitude), and cos 41° is about 0.75. A
    // length taken straight from the coordinates would be 100 and fall outside the range.
    QVERIFY2(measured > 70 && measured < 80, qPrintable(QString::number(measured)));
    QVERIFY(value(layer, 3, "lunghezza").isNull());
}

void TestShpExport::longLineKeepsEveryVertex()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 1));
    std::vector<vyk::GPoint> line;
    // A zigzag between y = 0 and y = 3, so that no vertex lies on the line between its neighbours
    // and each one lost would change the shape. The last, 4999, is odd and has y = 3.
    for (int i = 0; i < 5000; ++i)
        line.emplace_back(i, (i % 2) * 3);
    QVERIFY(putRow(f, "tratte_ln", "R1", vals({{"geom", lineWkb(*f.model, line)}})));
    // The scheda value 0 matches the layer number passed to the export below; the node layers of
    // the next test are told apart in the same way.
    QVERIFY(putRow(f, "tratte_inf_ab", "I1", vals({{"code_tratta", "R1"}, {"scheda", 0}})));
    QTemporaryDir dir;
    DataExporter exporter(*f.model, f.model->projections(), f.model->geometryFactory());
    QCOMPARE(exporter.exportAbTratte(dir.filePath("x"), 3857, 0), QString());
    const QJsonObject layer = readback::shp(dir.filePath("x_underground_route"));
    // Type 3 is a line layer in the shapefile format; the nodes above have type 1, points.
    QCOMPARE(layer["shapeType"].toInt(), 3);
    QCOMPARE(shape(layer, 0).size(), 5000);
    QCOMPARE(shape(layer, 0).at(4999).toArray(), (QJsonArray{4999.0, 3.0}));
}

void TestShpExport::abLayersHaveTheirOwnFields()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 1));
    // Gives the code 2 stored in the node's row a text, since the layer shows "Interrata" and not
    // the number.
    QVERIFY(f.exec({"insert or replace into idposa_nodo(pkid,descr) values(2,'Interrata')"}));
    // The node's own notes are null, so the layer's "note" has to come from the row in
    // nodi_inf_ab.
    QVERIFY(putRow(f, "nodi_pt", "N1", vals({{"geom", pointWkb(*f.model, 5, 6)}, {"notes", QVariant()}})));
    // With scheda 4 the node belongs to the access point layer only, which leaves the building
    // layer without records.
    QVERIFY(putRow(f, "nodi_inf_ab", "I1", vals({{"code_node", "N1"}, {"scheda", 4}, {"fk_posa_nodo", 2},
                                                 {"notes", "nota inf"}, {"ebw_flag_p", 1}})));
    QVERIFY(putRow(f, "tratte_ln", "R1", vals({{"geom", lineWkb(*f.model, {{0, 0}, {1, 1}})}})));
    QVERIFY(putRow(f, "sheath", "S1", vals({{"label", "guaina"}, {"lun_cavo", 250}})));
    // The sheath has no geometry of its own here; this row ties it to the route, whose line and
    // code the sheath layer uses.
    QVERIFY(putRow(f, "tratte_sheath", "TS1", vals({{"code_tratta", "R1"}, {"code_sheath", "S1"}})));
    QTemporaryDir dir;
    DataExporter exporter(*f.model, f.model->projections(), f.model->geometryFactory());
    const QString base = dir.filePath("ab");
    // All six node layers must succeed, though only one of them has a node to write.
    for (int layer = 0; layer <= 5; ++layer)
        QCOMPARE(exporter.exportAbNodes(base, 3857, layer), QString());
    QCOMPARE(exporter.exportAbSheath(base, 3857), QString());

    const QJsonObject building = readback::shp(base + "_building");
    QCOMPARE(fieldNames(building),
             (QStringList{"code", "indirizzo", "civico", "note", "shp_id", "avanza", "cantiere", "buildtype",
                          "totaleui", "stato", "propri", "label"}));
    QCOMPARE(building["records"].toArray().size(), 0); // an empty layer still has its files
    const QJsonObject access = readback::shp(base + "_access_point");
    QCOMPARE(fieldNames(access),
             (QStringList{"code", "indirizzo", "civico", "note", "shp_id", "avanza", "cantiere", "propri", "posa",
                          "pos_edi", "nuovaposa", "label"}));
    QCOMPARE(value(access, 0, "posa").toString(), QStringLiteral("Interrata"));
    QCOMPARE(value(access, 0, "note").toString(), QStringLiteral("nota inf"));
    QCOMPARE(value(access, 0, "nuovaposa").toInt(), 1);
    const QJsonObject sheath = readback::shp(base + "_sheath_with_loc");
    // Table field names hold at most 10 characters, so "code_tratta" appears as "code_tratt".
    QCOMPARE(fieldNames(sheath), (QStringList{"code", "code_tratt", "shp_id", "cavo", "label", "lun_cm"}));
    QCOMPARE(value(sheath, 0, "code").toString(), QStringLiteral("S1"));
    QCOMPARE(value(sheath, 0, "code_tratt").toString(), QStringLiteral("R1"));
    QCOMPARE(value(sheath, 0, "lun_cm").toInt(), 250);
}

void TestShpExport::unwritableFolderIsOpenFailed()
{
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    QTemporaryDir dir;
    DataExporter exporter(*f.model, f.model->projections(), f.model->geometryFactory());
    // The folder "missing" does not exist; the export does not create it and returns its error
    // code.
    QCOMPARE(exporter.exportNodes(dir.filePath("missing/x"), 3857, 0), QStringLiteral("OPEN_FAILED"));
}

void TestShpExport::failedWriteLeavesNoLayer_data()
{
    QTest::addColumn<int>("limit");         // bytes a file may reach; 0 for no limit
    QTest::addColumn<bool>("tableBlocked"); // a folder stands where the new table must go
    // A point takes 28 bytes after a header of 100, so 200 nodes need 5700 bytes and cross the
    // limit, while the index, 100 + 200 × 8 = 1700, stays below it.
    QTest::newRow("disk full in the geometry") << 3000 << false;
    // Now the geometry fits. A table record takes 1 + 18 + 255 + 255 + 9 = 538 bytes, so 200 of
    // them need over 107000 and the table is what fails.
    QTest::newRow("disk full in the table") << 40000 << false;
    // No size limit here: the writing can succeed, and the failure comes when the finished table
    // has to replace the folder.
    QTest::newRow("table cannot take its place") << 0 << true;
}

void TestShpExport::failedWriteLeavesNoLayer()
{
    QFETCH(int, limit);
    QFETCH(bool, tableBlocked);
    WorkDbFixture f;
    QVERIFY(f.ok && setFormat(f, 0));
    for (int i = 0; i < 200; ++i)
        QVERIFY(putRow(f, "nodi_pt", QStringLiteral("N%1").arg(i),
                       vals({{"geom", pointWkb(*f.model, i, i)}, {"indirizzo", "Via del disco pieno"}})));
    QTemporaryDir dir;
    const QString base = dir.filePath("x");
    {
        // An older layer of the same name, whole.
        DataExporter exporter(*f.model, f.model->projections(), f.model->geometryFactory());
        // Written with comune 1, while the failing export below uses 2, so the value read at the
        // end tells which of the two layers is on disk.
        QCOMPARE(exporter.exportNodes(base, 3857, 1), QString());
    }
    // The old table has to be removed first, because a folder cannot be created under the name of
    // an existing file.
    if (tableBlocked)
        QVERIFY(QFile::remove(base + "_nodi_ln.dbf") && QDir().mkdir(base + "_nodi_ln.dbf"));
    // The failure text is shared state; clearing it here means that what is read below comes from
    // this export.
    stagedfile::clearFailure();
    QString result;
    {
        DataExporter exporter(*f.model, f.model->projections(), f.model->geometryFactory());
        std::unique_ptr<kvtest::FileSizeLimit> full;
        // Created only after the old layer is complete, and released at the end of the block,
        // before the files are checked and read back.
        if (limit > 0)
            full = std::make_unique<kvtest::FileSizeLimit>(limit);
        result = exporter.exportNodes(base, 3857, 2);
    }
    QCOMPARE(result, QStringLiteral("OPEN_FAILED"));
    // Which of the three files fails first depends on the case, so any of them is accepted,
    // followed by some reason.
    QVERIFY2(QRegularExpression("^x_nodi_ln\\.(shp|shx|dbf): .+").match(stagedfile::lastFailure()).hasMatch(),
             qPrintable(stagedfile::lastFailure()));
    // The new files are written under temporary ".part" names; none of them may remain after a
    // failure.
    QCOMPARE(QDir(dir.path()).entryList({"*.part"}, QDir::Files), QStringList());
    if (tableBlocked) {
        // Without its ".shp" the set cannot be opened: no new file is read with an old one.
        QVERIFY(!QFile::exists(base + "_nodi_ln.shp"));
    } else {
        const QJsonObject old = readback::shp(base + "_nodi_ln");
        QCOMPARE(old["records"].toArray().size(), 200);
        // With the disk full, the old layer stays complete: 200 records, the last still with
        // comune 1.
        QCOMPARE(value(old, 199, "idcomune").toInt(), 1);
    }
}

KV_TEST_GUILESS_MAIN(TestShpExport)
#include "tst_shpexport.moc"
