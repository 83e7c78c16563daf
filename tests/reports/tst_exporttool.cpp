// kv-export from the outside, on a generated project in the program's own data folder of
// the test's private home.
#include <QtTest>

#include "edimodel.h"
#include "kvtestmain.h"
#include "toolrun.h"
#include "netmapfixture.h"
#include "startup.h"

namespace {

using Run = kvtest::ToolRun;

Run exportTool(const QStringList& args)
{
    return kvtest::runTool(QStringLiteral(KV_EXPORT_TOOL), args);
}

} // namespace

class TestExportTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The tool's data folder: the program's identity under the private home.
        setApplicationIdentity();
        EdiModel model(QStringLiteral("KVCOLL"));
        QVERIFY(model.openDb() && model.createDbStructure());
        QVERIFY(loadSampleProject(model, 0, 80, 2));
    }

    void runs_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("suffixes"); // of the files it must name
        QTest::newRow("change report") << QStringList{"--format", "6"} << 0 << "Export eseguito con successo"
                                       << QStringList{"_differenze.xlsx"};
        QTest::newRow("network files, typed prefix")
            << QStringList{"--format", "1", "--epsg", "32632", "--prefix", "../x"} << 0
            << "Export eseguito con successo" << QStringList{"_tratte_ln.shp", "_tratte_ln.cpg", ".csv"};
        QTest::newRow("unknown EPSG") << QStringList{"--format", "1", "--epsg", "1"} << 1
                                      << "Errore esportando i dati" << QStringList{};
        QTest::newRow("bill without a lot") << QStringList{"--format", "5"} << 1 << "Errore devi selezionare un lotto"
                                            << QStringList{};
    }

    void runs()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, outcome);
        QFETCH(QStringList, suffixes);
        QTemporaryDir dir;
        const Run r = exportTool(args << dir.path());
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY(!r.lines.isEmpty());
        QCOMPARE(r.lines.first(), outcome);
        const QStringList files = r.lines.mid(1);
        QCOMPARE(files.isEmpty(), suffixes.isEmpty());
        for (const QString& file : files) {
            // Every file named lies inside the folder, in the project's sub-folder.
            QVERIFY2(!file.startsWith("..") && file.startsWith("sample/"), qPrintable(file));
            QVERIFY2(QFileInfo(dir.filePath(file)).size() > 0, qPrintable(file));
        }
        for (const QString& suffix : suffixes) {
            QVERIFY2(std::any_of(files.cbegin(), files.cend(), [&](const QString& f) { return f.endsWith(suffix); }),
                     qPrintable(suffix));
        }
    }

    void refusals()
    {
        QTemporaryDir dir;
        const Run r = exportTool({"--format", "6", dir.filePath("none")});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.lines, QStringList{"La cartella selezionata non esiste"});
        QCOMPARE(exportTool({"--format", "x", dir.path()}).exitCode, 3);
        // A format the page does not offer for this project's format.
        const Run bill = exportTool({"--format", "8", dir.path()});
        QCOMPARE(bill.exitCode, 3);
        QCOMPARE(bill.lines, QStringList{"Formato 8 non previsto per il progetto corrente"});
    }
};

KV_TEST_GUILESS_MAIN(TestExportTool)
#include "tst_exporttool.moc"
