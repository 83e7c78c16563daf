// The export dispatcher: folders, prefixes, formats, the network-file run and the photo folder.
#include <QtTest>

#include <QTemporaryDir>

#include "exportfolder.h"
#include "filesizelimit.h"
#include "italianlocale.h"
#include "kvtestmain.h"
#include "netmapfixture.h"
#include "readback.h"

namespace {

// Creates the project and then refreshes the spatial index, which is skipped if creation fails.
// Tests pass editMode 1 for a read-only project; the default 0 is an edit session. A second call
// on the same fixture makes later exports use the new description.
bool project(WorkDbFixture& f, const QString& descr, int format = 0, int editMode = 0)
{
    return f.model->newProject(1, "P", descr, QDateTime::currentDateTime(), 0, editMode, 1, 0, 0, QString(), format,
                               QString())
        && f.model->refreshSpatialIndex();
}

int totalChanges(WorkDbFixture& f)
{
    // SQLite counts every row inserted, updated or deleted since the connection was opened, so
    // even an update that stores the same value shows up. Only the difference between two readings
    // matters.
    return f.dump("select total_changes()").toInt();
}

// A base-format network of one route with a sub-route whose stored length is stale.
bool network(WorkDbFixture& f)
{
    // The rows are chosen so that each source of a length gives a different number: the line is
    // 100 long, the stored length is 1 cm, and the parts are 3000 cm for R1 and 1000 cm for
    // R1_SUB_1. T9 belongs to sub-route 2 while num_tratti is 1, so a recount must not include its
    // 500 cm.
    return putRow(f, "nodi_pt", "N1", vals({{"geom", pointWkb(*f.model, 0, 0)}}))
        && putRow(f, "tratte_ln", "R1", vals({{"geom", lineWkb(*f.model, {{0, 0}, {100, 0}})}, {"lunghezza_cm", 1}}))
        && putRow(f, "tratte_inf", "T1", vals({{"code_tratta", "R1"}, {"num_tratti", 1}, {"lun_tratto_cm", 3000}}))
        && putRow(f, "tratte_inf", "T2", vals({{"code_tratta", "R1_SUB_1"}, {"lun_tratto_cm", 1000}}))
        && putRow(f, "tratte_inf", "T9", vals({{"code_tratta", "R1_SUB_2"}, {"lun_tratto_cm", 500}}));
}

} // namespace

class TestExportDispatch : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this first and skips all the tests if it fails, so no export is checked under
    // another locale.
    void initTestCase() { QVERIFY(kvtest::cLibraryFollowsItalianLocale()); }
    void safeComponents_data();
    void safeComponents();
    void folders();
    void prefixes();
    void formatsWithoutWriters();
    void pricingFormatsWriteTheirWorkbooks();
    void failingExporterStopsTheRun();
    void fullDiskFailsNamingTheFile_data();
    void fullDiskFailsNamingTheFile();
    void leftoversOfAKilledExportAreRemoved();
    void unknownEpsgWritesNothing();
    void readOnlyProjectIsNotChanged();
    void editSessionRecountsRouteLengths();
    void failedRecountWritesNothing();
    void photoFolderAndCopies();
    void reportFormats();
};

void TestExportDispatch::safeComponents_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("safe");
    QTest::newRow("plain") << "Rete_Nord" << "Rete_Nord";
    // Both leading dots and the slash are replaced one for one, which gives three underscores
    // before the x.
    QTest::newRow("parent") << "../x" << "___x";
    QTest::newRow("hidden") << ".cfg" << "_cfg";
    // Only dots at the start are replaced; the same two dots inside a name are kept.
    QTest::newRow("inner dots stay") << "a.b..c" << "a.b..c";
    QTest::newRow("separators") << "a/b\\c" << "a_b_c";
    QTest::newRow("control") << QString("a\nb\tc") << "a_b_c";
}

void TestExportDispatch::safeComponents()
{
    QFETCH(QString, text);
    QFETCH(QString, safe);
    QCOMPARE(exportfolder::safeComponent(text), safe);
}

void TestExportDispatch::folders()
{
    WorkDbFixture f;
    QVERIFY(f.ok && project(f, "Rete Nord"));
    QTemporaryDir dir;
    // A missing folder: nothing created.
    QCOMPARE(f.model->exportData(3, 0, dir.filePath("missing"), true, 3857, ""), QStringLiteral("OUT_NOT_EXIST"));
    // Format 3 writes no files, yet it is refused too: the folder is checked whatever the format.
    QVERIFY(!QFile::exists(dir.filePath("missing")));
    // An empty folder gives the same code as a missing one, here without asking for a sub-folder.
    QCOMPARE(f.model->exportData(1, 0, "", false, 3857, ""), QStringLiteral("OUT_NOT_EXIST"));
    // The URL and the path name the same folder; the sub-folder is made once and reused.
    const QString url = QUrl::fromLocalFile(dir.path()).toString();
    QVERIFY(url.startsWith("file:///"));
    // The sub-folder takes its name from the project description, with the space turned into an
    // underscore. The prefixes a and b keep the files of the two runs apart.
    QCOMPARE(f.model->exportData(1, 0, url, true, 3857, "a"), QString());
    QVERIFY(QFile::exists(dir.filePath("Rete_Nord/a_nodi_ln.shp")));
    QCOMPARE(f.model->exportData(1, 0, dir.path(), true, 3857, "b"), QString());
    QVERIFY(QFile::exists(dir.filePath("Rete_Nord/b_tratte_ln.shp")));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"Rete_Nord"});
    // A typed prefix is one file name in the folder.
    QCOMPARE(f.model->exportData(1, 0, dir.path(), false, 3857, "../up"), QString());
    // The prefix goes through the same replacement as in safeComponents, so "../up" becomes
    // "___up" and the file stays in the chosen folder.
    QVERIFY(QFile::exists(dir.filePath("___up_nodi_ln.shp")));
    // Without a prefix: the export time.
    QCOMPARE(f.model->exportData(1, 0, dir.path(), false, 3857, ""), QString());
    // Must come before the pattern check, which calls first() and needs a list that is not empty.
    QVERIFY(!QDir(dir.path()).entryList({"kv-*_nodi_ln.shp"}).isEmpty());
    QVERIFY(QRegularExpression("^kv-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_nodi_ln\\.shp$")
                .match(QDir(dir.path()).entryList({"kv-*_nodi_ln.shp"}).first())
                .hasMatch());

    // Descriptions that cannot name a folder inside it.
    QVERIFY(project(f, "../x"));
    QCOMPARE(f.model->exportData(1, 0, dir.path(), true, 3857, "c"), QString());
    // The folder is made inside the chosen one as "___x", not next to it as "../x" would be.
    QVERIFY(QFile::exists(dir.filePath("___x/c_nodi_ln.shp")));
    QVERIFY(project(f, ""));
    // An empty description leaves no name for the sub-folder. The export fails with its own code
    // and does not fall back to the chosen folder.
    QCOMPARE(f.model->exportData(1, 0, dir.path(), true, 3857, "d"), QStringLiteral("CREATE_SUBDIR"));
}

void TestExportDispatch::prefixes()
{
    WorkDbFixture f;
    QVERIFY(f.ok && project(f, "Rete Nord"));
    QTemporaryDir dir;
    const QString day = QDate::currentDate().toString("yyyyMMdd");
    QCOMPARE(f.model->nt2Prefix(dir.filePath("missing")), QString());
    // The prefix holds the description in capitals without its space, unlike the sub-folder, which
    // has an underscore there. The number starts at 1.
    QCOMPARE(f.model->nt2Prefix(dir.path()), "AB_RETENORD_1_" + day);
    QVERIFY(QFileInfo(dir.filePath("Rete_Nord")).isDir()); // proposing a prefix makes the sub-folder
    // The temporary QFile closes at the end of the statement and leaves an empty file. The name
    // alone is enough to mark number 1 as taken.
    QFile(dir.filePath("Rete_Nord/AB_RETENORD_1_" + day + "_building.shp")).open(QIODevice::WriteOnly);
    QCOMPARE(f.model->nt2Prefix(QUrl::fromLocalFile(dir.path()).toString()), "AB_RETENORD_2_" + day);
    QFile(dir.filePath("Rete_Nord/AB_RETENORD_2_" + day + "_tratte_ln.shp")).open(QIODevice::WriteOnly);
    // Numbers 1 and 2 are now taken by files with different endings, so the next free one is 3.
    QCOMPARE(f.model->nt2Prefix(dir.path()), "AB_RETENORD_3_" + day);
}

void TestExportDispatch::formatsWithoutWriters()
{
    WorkDbFixture f;
    QVERIFY(f.ok && project(f, "p"));
    QTemporaryDir dir;
    // These formats report success and create nothing, so an empty result does not prove that a
    // file was written.
    for (const int format : {0, 3, 4, 10})
        QCOMPARE(f.model->exportData(format, 0, dir.path(), false, 3857, "x"), QString());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestExportDispatch::pricingFormatsWriteTheirWorkbooks()
{
    WorkDbFixture f;
    QVERIFY(f.ok && project(f, "p"));
    QTemporaryDir dir;
    // Format 5 picks its workbook by filter; any filter other than 1 and 2 is per cable.
    const struct
    {
        int format, filtro;
        const char* file;
    } cases[] = {{5, 7, "x_computo_tratte.xlsx"}, {5, 1, "x_computo_tot.xlsx"}, {5, 2, "x_computo_cno.xlsx"},
                 {8, 0, "x_boq.xlsx"},            {9, 0, "x_cme.xlsx"}};
    // Grows with each case: after every run the folder must hold the earlier workbooks and exactly
    // one new one. It is sorted because entryList returns names in order.
    QStringList expected;
    for (const auto& c : cases) {
        QCOMPARE(f.model->exportData(c.format, c.filtro, dir.path(), false, 3857, "x"), QString());
        expected << QString::fromLatin1(c.file);
        expected.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), expected);
    }
}

void TestExportDispatch::failingExporterStopsTheRun()
{
    WorkDbFixture f;
    QVERIFY(f.ok && project(f, "p") && network(f));
    // Breaks one exporter in the middle of the network run, so that there are files both before
    // and after it to check.
    QVERIFY(f.exec({"drop table tratte_tubi"}));
    QTemporaryDir dir;
    // Once while the run reserves the digit codes, once when the file is written.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("DataExporter::exportTubiInTratte Db error:"));
    // Each call accounts for one message, and Qt Test fails the test if an announced message does
    // not come. Two calls therefore require the query to fail twice.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("DataExporter::exportTubiInTratte Db error:"));
    QCOMPARE(f.model->exportData(1, 0, dir.path(), false, 3857, "x"), QStringLiteral("DB"));
    QCOMPARE(f.model->lastExportError(), QString()); // not a file's failure
    // Files finished before the failure stay in the folder; the run does not take them back.
    for (const char* written : {"x_nodi_ln.shp", "x_tratte_ln.shp", "x_nodi_inf.csv", "x_tratte_inf.csv"})
        QVERIFY2(QFile::exists(dir.filePath(written)), written);
    // The failing file is not left half written, and no later one is begun.
    for (const char* later : {"x_tubi_in_tratte.csv", "x_tratte_tubi.csv", "x_tratte_cabv.csv", "x_tratte_fo.csv"})
        QVERIFY2(!QFile::exists(dir.filePath(later)), later);
    QCOMPARE(QDir(dir.path()).entryList({"*.part"}, QDir::Files), QStringList());
}

void TestExportDispatch::fullDiskFailsNamingTheFile_data()
{
    QTest::addColumn<int>("formato");
    QTest::addColumn<int>("filtro");
    QTest::addColumn<QString>("file"); // the one that cannot be written
    // The name depends on the order of writing: what comes before the .prj still fits within the
    // limit. A larger network or another order could make a different file fail first.
    QTest::newRow("network files") << 1 << 0 << "x_nodi_ln.prj";
    QTest::newRow("change report") << 6 << 0 << "x_differenze.xlsx";
    QTest::newRow("list") << 7 << 0 << "x_lista_all.xlsx";
    QTest::newRow("bill of quantities") << 5 << 0 << "x_computo_tratte.xlsx";
    QTest::newRow("BOQ") << 8 << 0 << "x_boq.xlsx";
    QTest::newRow("CME") << 9 << 0 << "x_cme.xlsx";
}

void TestExportDispatch::fullDiskFailsNamingTheFile()
{
    QFETCH(int, formato);
    QFETCH(int, filtro);
    QFETCH(QString, file);
    WorkDbFixture f;
    // Read-only: the run writes nothing into the work database.
    QVERIFY(f.ok && project(f, "p", 0, 1) && network(f));
    QTemporaryDir dir;
    QString result;
    {
        // The limit holds only inside this block. It must be gone before the second export below,
        // which has to succeed in the same folder.
        kvtest::FileSizeLimit full(150);
        QVERIFY(full.active());
        result = f.model->exportData(formato, filtro, dir.path(), false, 3857, "x");
    }
    // The result code itself is left open; the file is identified by lastExportError, which starts
    // with its name, a colon and a space.
    QVERIFY(!result.isEmpty());
    QVERIFY2(f.model->lastExportError().startsWith(file + ": "), qPrintable(f.model->lastExportError()));
    QVERIFY(!QFile::exists(dir.filePath(file)));
    QCOMPARE(QDir(dir.path()).entryList({"*.part"}, QDir::Files), QStringList());
    // With room again the same export succeeds, and no failure is left to report.
    QCOMPARE(f.model->exportData(formato, filtro, dir.path(), false, 3857, "x"), QString());
    // The error text belongs to the last run only, so a successful export clears what the failed
    // one left.
    QCOMPARE(f.model->lastExportError(), QString());
    QVERIFY(QFile::exists(dir.filePath(file)));
}

// A killed export leaves its temporary files; the next export into the folder removes them,
// and only them.
void TestExportDispatch::leftoversOfAKilledExportAreRemoved()
{
    WorkDbFixture f;
    QVERIFY(f.ok && project(f, "p"));
    QTemporaryDir dir;
    // A leftover is an export file name, a dot, six letters or digits, and ".part". In the photo
    // folder the name also begins as the copied photos do, with "nodi_".
    const QStringList ours{"x_nodi_ln.shp.Ab12Cd.part", "x_nodi_inf.csv.000000.part", "r_differenze.xlsx.zZ9yY8.part",
                           "DCIM/nodi_N1_P1.jpg.Ab12Cd.part"};
    // Each name misses the pattern in one way: no six-character tag, an extension the exporter
    // does not write, something after ".part", or a photo name without "nodi_".
    const QStringList others{"film.mkv.part", "data.csv.part", "x_nodi_ln.shp.part", "note.txt.Ab12Cd.part",
                             "x.csv.Ab12Cd.part.bak", "DCIM/IMG_0001.jpg.Ab12Cd.part"};
    // Must exist before the loop, since QFile does not create folders.
    QVERIFY(QDir(dir.path()).mkdir("DCIM"));
    for (const QString& name : ours + others) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("partial");
    }
    auto left = [&dir](const QString& folder) {
        return QDir(dir.filePath(folder)).entryList({"*.part", "*.bak"}, QDir::Files);
    };
    // A list export with prefix r also removes leftovers of network files with prefix x: they are
    // recognised by pattern, not by the prefix or format of the current run.
    QCOMPARE(f.model->exportData(7, 0, dir.path(), false, 3857, "r"), QString());
    QCOMPARE(left("."), (QStringList{"data.csv.part", "film.mkv.part", "note.txt.Ab12Cd.part", "x.csv.Ab12Cd.part.bak",
                                     "x_nodi_ln.shp.part"}));
    QCOMPARE(left("DCIM").size(), 2); // the photo folder is another export's
    // Format 2 is the photo export, so this run cleans DCIM and leaves the file that is not an
    // exported photo.
    QCOMPARE(f.model->exportData(2, 0, dir.path(), false, 3857, ""), QString());
    QCOMPARE(left("DCIM"), QStringList{"IMG_0001.jpg.Ab12Cd.part"});
    // The photo path is static in EdiModel and outlives the fixture, so it is cleared for the
    // tests that follow.
    f.model->resetExportPhotoPath();
}

void TestExportDispatch::unknownEpsgWritesNothing()
{
    WorkDbFixture f;
    QVERIFY(f.ok && project(f, "p") && network(f));
    QTemporaryDir dir;
    // The network has rows to export, so the empty folder shows that the code is refused before
    // the first file is begun.
    QCOMPARE(f.model->exportData(1, 0, dir.path(), false, 2154, "x"), QStringLiteral("ERR"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

void TestExportDispatch::readOnlyProjectIsNotChanged()
{
    WorkDbFixture f;
    QVERIFY(f.ok && project(f, "p", 0, 1) && network(f));
    QTemporaryDir dir;
    // Every format leaves the database as it was.
    for (const int format : {1, 2, 3, 5, 6, 7, 8, 9}) {
        const int before = totalChanges(f);
        // The result is ignored because only the change counter matters here. Each format gets its
        // own prefix, so the files of format 1 can be read back afterwards as f1.
        f.model->exportData(format, format == 7 ? 1 : 0, dir.path(), false, 3857, QStringLiteral("f%1").arg(format));
        QCOMPARE(totalChanges(f), before);
    }
    // The route layer has the lengths a recount would store, and the sub-route row a
    // recount would drop (number 2 of a route with 1) is in no file.
    const QJsonObject routes = readback::shp(dir.filePath("f1_tratte_ln"));
    QCOMPARE(routes["records"].toArray().size(), 2);
    // 3000 cm from T1, written as 30.0; neither the stored 1 cm nor the drawn length of 100.
    QCOMPARE(routes["records"].toArray().at(0).toArray().at(1).toDouble(), 30.0);
    const QJsonArray inf = readback::csvRows(dir.filePath("f1_tratte_inf.csv"));
    // The header and the rows T1 and T2.
    QCOMPARE(inf.size(), 3);
    // The stale length and the source value are still as inserted, although the exported layer has
    // the corrected length.
    QCOMPARE(f.dump("select lunghezza_cm,source from tratte_ln"), QStringLiteral("1|0"));
    f.model->resetExportPhotoPath();
}

void TestExportDispatch::editSessionRecountsRouteLengths()
{
    WorkDbFixture f;
    QVERIFY(f.ok && project(f, "p") && network(f));
    QTemporaryDir dir;
    QCOMPARE(f.model->exportData(1, 0, dir.path(), false, 3857, "x"), QString());
    // 3000 cm of the route plus 1000 cm of sub-route 1 make 4000. Unlike the read-only run, the
    // recount is stored, and source goes from 0 to 2 on the changed row.
    QCOMPARE(f.dump("select lunghezza_cm,source from tratte_ln"), QStringLiteral("4000|2"));
    // The surplus row is not deleted from the table: source 3 marks it, and the export leaves it
    // out.
    QCOMPARE(f.dump("select source from tratte_inf where code='T9'"), QStringLiteral("3"));
    QCOMPARE(readback::csvRows(dir.filePath("x_tratte_inf.csv")).size(), 3);
}

void TestExportDispatch::failedRecountWritesNothing()
{
    WorkDbFixture f;
    QVERIFY(f.ok && project(f, "p") && network(f));
    QVERIFY(f.exec({"drop table tratte_inf"}));
    QTemporaryDir dir;
    // The recount comes before any file is written, so its failure leaves the folder empty, while
    // a failing exporter leaves the files already finished.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("RecordsModel::recalcAllRouteLengths Db error:"));
    QCOMPARE(f.model->exportData(1, 0, dir.path(), false, 3857, "x"), QStringLiteral("DB"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

void TestExportDispatch::photoFolderAndCopies()
{
    WorkDbFixture f;
    QVERIFY(f.ok && project(f, "Rete Nord"));
    QTemporaryDir dir;
    const QString photo = dir.filePath("src.jpg");
    QFile(photo).open(QIODevice::WriteOnly);
    QFile src(photo);
    QVERIFY(src.open(QIODevice::WriteOnly));
    src.write("jpeg bytes");
    // Closing flushes the bytes, so the copy made later through the path finds the whole content.
    src.close();
    AttachmentItem item;
    item.kind = 0;
    item.photo_path = photo;
    item.code = "../x";
    item.parentCode = "N1";
    item.f_ext = "jpg";

    // The path is shared by all models, so an earlier test could have left one set.
    f.model->resetExportPhotoPath();
    QVERIFY(f.model->copyPhotoToDest(item)); // no export folder: nothing copied, no failure
    QCOMPARE(f.model->exportData(2, 0, dir.path(), true, 3857, ""), QString());
    const QString dcim = dir.filePath("Rete_Nord/DCIM");
    QCOMPARE(EdiModel::exportPhotoPath(), QFileInfo(dcim).absoluteFilePath());
    QVERIFY(f.model->copyPhotoToDest(item));
    // The dots stay because they are inside the finished name; only the slash is replaced.
    // Cleaning the code on its own would have given "___x" there.
    QCOMPARE(QDir(dcim).entryList(QDir::Files), QStringList{"nodi_N1_.._x.jpg"});
    QFile copied(dcim + "/nodi_N1_.._x.jpg");
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), QByteArray("jpeg bytes"));
    // An existing destination stays as it is, and counts as done.
    QFile(photo).remove();
    // Succeeds without the source, since an existing destination is accepted before the source is
    // needed.
    QVERIFY(f.model->copyPhotoToDest(item));
    // A new code means a new destination name, so this time the source has to be read.
    item.code = "y";
    QVERIFY(!f.model->copyPhotoToDest(item)); // the source is gone
    // The failed copy leaves no empty or partial file behind.
    QCOMPARE(QDir(dcim).entryList(QDir::Files), QStringList{"nodi_N1_.._x.jpg"});
    f.model->resetExportPhotoPath();
    QCOMPARE(EdiModel::exportPhotoPath(), QString());
}

void TestExportDispatch::reportFormats()
{
    WorkDbFixture f;
    QVERIFY(f.ok && project(f, "p"));
    QTemporaryDir dir;
    QCOMPARE(f.model->exportData(6, 0, dir.path(), false, 3857, "r"), QString());
    // The filter picks the list: 1 writes r_lista_coll.xlsx and 0 writes r_lista_all.xlsx.
    QCOMPARE(f.model->exportData(7, 1, dir.path(), false, 3857, "r"), QString());
    QCOMPARE(f.model->exportData(7, 0, dir.path(), false, 3857, "r"), QString());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             (QStringList{"r_differenze.xlsx", "r_lista_all.xlsx", "r_lista_coll.xlsx"}));
    // The change report reads this table to find the differences. Without it the run ends with
    // "KO", not with the "DB" of the network files.
    QVERIFY(f.exec({"drop table nodi_pt_orig"}));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("DataDiff::enumerateTableObjects Db error:"));
    QCOMPARE(f.model->exportData(6, 0, dir.path(), false, 3857, "k"), QStringLiteral("KO"));
}

// Supplies main() for the test class. The .moc include after it has to stay, because the Q_OBJECT
// class is defined in this source file and not in a header.
KV_TEST_GUILESS_MAIN(TestExportDispatch)
#include "tst_exportdispatch.moc"
