// kv-export from the outside, on a generated project in the program's own data folder of
// the test's private home.
#include <QtTest>

#include <QDirIterator>
#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>

#include "edimodel.h"
#include "italianlocale.h"
#include "kvtestmain.h"
#include "toolrun.h"
#include "netmapfixture.h"
#include "readback.h"
#include "startup.h"

namespace {

using Run = kvtest::ToolRun;

Run exportTool(const QStringList& args, const QString& locale = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!locale.isEmpty()) {
        env.insert(QStringLiteral("LC_ALL"), locale);
        env.insert(QStringLiteral("LANG"), locale);
    }
    return kvtest::runTool(QStringLiteral(KV_EXPORT_TOOL), args, 600000, env);
}

// The files below the folder by name, the export time of a default prefix left out.
QMap<QString, QString> filesByName(const QString& folder)
{
    static const QRegularExpression stamp(QStringLiteral("kv-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d"));
    QMap<QString, QString> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path).replace(stamp, QStringLiteral("kv-*")), path);
    }
    return files;
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The network files with the prefix "w" in FOLDER, run as a user would.
QStringList networkArgs(const QString& folder)
{
    return {"--format", "1", "--prefix", "w", folder};
}

// The same run with files limited to limitKb KiB, as on a full disk: a write beyond fails.
Run exportToolOnFullDisk(const QStringList& args, int limitKb)
{
    return kvtest::runTool(QStringLiteral("/bin/bash"),
                           QStringList{"-c", QStringLiteral("trap '' XFSZ; ulimit -f %1; exec \"$0\" \"$@\"").arg(limitKb),
                                       QStringLiteral(KV_EXPORT_TOOL)}
                               + args);
}

} // namespace

class TestExportTool : public QObject
{
    Q_OBJECT

    QMap<QString, QByteArray> m_wholeNetworkFiles;

    // The network files of a run that was let finish, by name.
    const QMap<QString, QByteArray>& wholeNetworkFiles()
    {
        if (m_wholeNetworkFiles.isEmpty()) {
            QTemporaryDir dir;
            if (exportTool(networkArgs(dir.path())).exitCode == 0) {
                for (const QFileInfo& file : QDir(dir.filePath("sample")).entryInfoList(QDir::Files))
                    m_wholeNetworkFiles.insert(file.fileName(), bytesOf(file.absoluteFilePath()));
            }
        }
        return m_wholeNetworkFiles;
    }

    // Every file under a final name in the folder is the whole one; temporary files only
    // where a run was killed.
    static bool onlyWholeFiles(const QString& folder, const QMap<QString, QByteArray>& whole,
                               bool temporaryAllowed = false)
    {
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
            if (file.fileName().endsWith(".part") && temporaryAllowed)
                continue;
            if (!whole.contains(file.fileName()) || bytesOf(file.absoluteFilePath()) != whole.value(file.fileName())) {
                qWarning() << "not a whole export file:" << file.fileName();
                return false;
            }
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(kvtest::cLibraryFollowsItalianLocale());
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

    // Users run an Italian locale: the files come out as under C, shapefiles and CSV files
    // byte for byte, workbooks cell for cell (values, widths, heights) through openpyxl.
    void filesAreTheSameUnderEitherLocale_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("network files") << QStringList{"--format", "1", "--prefix", "n", "--epsg", "4326"};
        QTest::newRow("change report") << QStringList{"--format", "6"};
        QTest::newRow("list") << QStringList{"--format", "7", "--filtro", "0"};
    }

    void filesAreTheSameUnderEitherLocale()
    {
        QFETCH(QStringList, args);
        QTemporaryDir c, it;
        QCOMPARE(exportTool(QStringList(args) << c.path(), QStringLiteral("C")).exitCode, 0);
        QCOMPARE(exportTool(QStringList(args) << it.path(), QStringLiteral("it_IT.UTF-8")).exitCode, 0);
        const QMap<QString, QString> inC = filesByName(c.path());
        const QMap<QString, QString> inItalian = filesByName(it.path());
        QCOMPARE(inItalian.keys(), inC.keys());
        QVERIFY(!inC.isEmpty());
        for (auto f = inC.cbegin(); f != inC.cend(); ++f) {
            if (f.key().endsWith(".xlsx")) {
                const QJsonObject book = readback::xlsx(f.value());
                QVERIFY2(!book.isEmpty(), qPrintable(f.key()));
                QVERIFY2(readback::xlsx(inItalian.value(f.key())) == book, qPrintable(f.key()));
            } else {
                QVERIFY2(bytesOf(inItalian.value(f.key())) == bytesOf(f.value()), qPrintable(f.key()));
            }
        }
        if (args.at(1) == "1") { // decimals the readers take back as numbers
            const QJsonArray routes = readback::shp(it.filePath("sample/n_tratte_ln"))["records"].toArray();
            QVERIFY(!routes.isEmpty());
            for (const QJsonValue& r : routes)
                QVERIFY(r.toArray().at(1).toDouble() > 0);
        }
    }

    // A file that cannot be written ends the export: exit 1, the outcome, then the file and
    // the reason; no file is left half written under its name.
    void failedWriteIsReportedWithTheFile_data()
    {
        QTest::addColumn<int>("limitKb"); // file size limit of the tool; 0 for none
        QTest::newRow("a folder where a file must go") << 0;
        QTest::newRow("disk full") << 24;
    }

    void failedWriteIsReportedWithTheFile()
    {
        QFETCH(int, limitKb);
        const QMap<QString, QByteArray>& whole = wholeNetworkFiles();
        QVERIFY(!whole.isEmpty());
        QTemporaryDir dir;
        const QString folder = dir.filePath("sample");
        if (limitKb == 0)
            QVERIFY(QDir().mkpath(folder + "/w_nodi_inf.csv"));
        const Run r = limitKb > 0 ? exportToolOnFullDisk(networkArgs(dir.path()), limitKb)
                                  : exportTool(networkArgs(dir.path()));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.lines.value(0), QStringLiteral("Errore creando il file"));
        const QString named = limitKb > 0 ? QStringLiteral("^w_\\S+: .+") : QStringLiteral("^w_nodi_inf\\.csv: .+");
        QVERIFY2(QRegularExpression(named).match(r.lines.value(1)).hasMatch(), qPrintable(r.lines.join('|')));
        QVERIFY(onlyWholeFiles(folder, whole));
    }

    // Killed at any moment, an export leaves every file under its final name whole; the next
    // export into the folder removes what the killed one had begun.
    void killedExportLeavesOnlyWholeFiles_data()
    {
        QTest::addColumn<int>("entries"); // killed once the folder holds this many files
        for (const int n : {1, 4, 8, 13, 18})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }

    void killedExportLeavesOnlyWholeFiles()
    {
        QFETCH(int, entries);
        const QMap<QString, QByteArray>& whole = wholeNetworkFiles();
        QVERIFY(!whole.isEmpty());
        QTemporaryDir dir;
        const QString folder = dir.filePath("sample");
        QVERIFY(QDir().mkpath(folder));
        qRegisterMetaType<QProcess::ExitStatus>();
        QProcess tool;
        QFileSystemWatcher watcher({folder});
        connect(&watcher, &QFileSystemWatcher::directoryChanged, &tool, [&] {
            if (QDir(folder).entryList(QDir::Files).size() >= entries)
                tool.kill();
        });
        QSignalSpy finished(&tool, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
        tool.start(QStringLiteral(KV_EXPORT_TOOL), networkArgs(dir.path()));
        QVERIFY(finished.wait(600000));
        QVERIFY(onlyWholeFiles(folder, whole, true));

        QCOMPARE(exportTool(networkArgs(dir.path())).exitCode, 0);
        QVERIFY(onlyWholeFiles(folder, whole));
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), whole.size());
    }

    // The change report draws the notes of a chosen photo, text included: the tool paints
    // like the program does, without a screen.
    void changeReportDrawsPhotoNotesWithText()
    {
        QTemporaryDir dir;
        const QString photo = dir.filePath("P1.jpg");
        QImage white(200, 200, QImage::Format_RGB32);
        white.fill(Qt::white);
        QVERIFY(white.save(photo, "JPG"));
        {
            EdiModel model(QStringLiteral("KVCOLL"));
            QVERIFY(model.openDb());
            QSqlQuery q(*model.getDb());
            QVERIFY(q.exec("select code from nodi_pt where source!=3 order by code limit 1") && q.next());
            const QString node = q.value(0).toString();
            q.finish();
            QVERIFY(q.exec(QStringLiteral("update zaruruza_nodi set fl_da_coll=1 where code='%1'").arg(node)));
            if (q.numRowsAffected() == 0)
                QVERIFY(q.exec(QStringLiteral("insert into zaruruza_nodi (code, fl_da_coll) values ('%1', 1)").arg(node)));
            // The photo row, with a value in each column that must have one.
            QStringList columns{"code", "code_node", "photo_path", "gr_notes"};
            QVariantList values{"EXPF1", node, photo,
                                QStringLiteral("{\"lines\":[],\"points\":[{\"pos\":\"POINT (100 100)\","
                                               "\"type\":0,\"notes\":\"PTE 12\"}]}")};
            QVERIFY(q.exec("pragma table_info(node_photos)"));
            while (q.next()) {
                const QString column = q.value(1).toString();
                if (q.value(3).toInt() == 1 && q.value(4).isNull() && q.value(5).toInt() == 0 && !columns.contains(column)) {
                    columns << column;
                    values << (q.value(2).toString().contains("INT", Qt::CaseInsensitive) ? QVariant(0) : QVariant(""));
                }
            }
            q.finish();
            QVERIFY(q.prepare(QStringLiteral("insert into node_photos (%1) values (%2)")
                                  .arg(columns.join(','), QString("?,").repeated(columns.size()).chopped(1))));
            for (const QVariant& v : values)
                q.addBindValue(v);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        const Run r = kvtest::runTool(QStringLiteral(KV_EXPORT_TOOL), {"--format", "6", dir.path()}, 600000, env);
        {
            EdiModel model(QStringLiteral("KVCOLL"));
            QVERIFY(model.openDb());
            QVERIFY(QSqlQuery(*model.getDb()).exec("delete from node_photos where code='EXPF1'"));
        }
        QVERIFY2(r.exitCode == 0, qPrintable(r.lines.join('\n')));
        QCOMPARE(r.lines.value(0), QStringLiteral("Export eseguito con successo"));
        const QImage drawn(dir.filePath("P1_notes.jpg"));
        QVERIFY(!drawn.isNull());
        QVERIFY(drawn != QImage(photo)); // the note is on it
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
