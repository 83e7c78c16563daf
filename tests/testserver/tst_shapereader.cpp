// The project-server double's reader of an uploaded shapefile layer: a layer whose files are
// cut short or disagree is refused with a reason, never read past its end.
#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include <shapefil.h>

#include "kvtestmain.h"
#include "shapereader.h"

namespace {

std::string bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Two points with their CODE, written by shapelib; the three files' bytes.
struct Layer
{
    std::string shp, shx, dbf;
};

Layer twoPoints()
{
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.filePath(QStringLiteral("layer")));
    SHPHandle shp = SHPCreate(base.constData(), SHPT_POINT);
    DBFHandle dbf = DBFCreate((base + ".dbf").constData());
    DBFAddField(dbf, "CODE", FTString, 20, 0);
    const double xs[] = {11.5, 11.6}, ys[] = {44.2, 44.3};
    for (int i = 0; i < 2; ++i) {
        SHPObject* o = SHPCreateSimpleObject(SHPT_POINT, 1, &xs[i], &ys[i], nullptr);
        SHPWriteObject(shp, -1, o);
        SHPDestroyObject(o);
        DBFWriteStringAttribute(dbf, i, 0, i == 0 ? "N1" : "N2");
    }
    SHPClose(shp);
    DBFClose(dbf);
    return {bytesOf(dir.filePath("layer.shp")), bytesOf(dir.filePath("layer.shx")), bytesOf(dir.filePath("layer.dbf"))};
}

} // namespace

class TestShapeReader : public QObject
{
    Q_OBJECT

private slots:
    void layerReadOrRefused_data()
    {
        QTest::addColumn<int>("cut"); // bytes taken off the end of the file named below
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("codes"); // empty: refused
        QTest::newRow("whole layer") << 0 << "dbf" << "N1,N2";
        QTest::newRow("attribute file cut short") << 21 << "dbf" << "";
        QTest::newRow("attribute file empty") << -1 << "dbf" << "";
        QTest::newRow("geometry file cut short") << 20 << "shp" << "";
        QTest::newRow("index file empty") << -1 << "shx" << "";
    }
    void layerReadOrRefused()
    {
        QFETCH(int, cut);
        QFETCH(QString, file);
        QFETCH(QString, codes);
        Layer layer = twoPoints();
        QVERIFY(!layer.dbf.empty());
        std::string& bytes = file == "dbf" ? layer.dbf : file == "shp" ? layer.shp : layer.shx;
        bytes.resize(cut < 0 ? 0 : bytes.size() - std::size_t(cut));
        std::vector<kvtest::ShapeFeature> features;
        std::string error;
        const bool read = kvtest::readShapeLayer(layer.shp, layer.shx, layer.dbf, 4326, &features, &error);
        QCOMPARE(read, !codes.isEmpty());
        QCOMPARE(error.empty(), read);
        QStringList got;
        for (const kvtest::ShapeFeature& f : features)
            got << QString::fromStdString(f.code);
        if (read)
            QCOMPARE(got.join(','), codes);
    }
};

KV_TEST_GUILESS_MAIN(TestShapeReader)
#include "tst_shapereader.moc"
