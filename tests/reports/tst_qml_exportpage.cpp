// The export page "Scarica in locale" on the real model and server client, against the
// project-server double.
#include <QtTest>
#include "kvtestmain.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include "filesizelimit.h"
#include "mainwindow.h"
#include "pagedriver.h"
#include "serverfixture.h"

// Drives the export page through its own properties and functions, with the real model, services
// and database behind it and a local server double answering the requests. Each test gets a new
// fixture and a window loaded on it, creates or downloads a project, pushes the page and then acts
// on its controls by object name. Exports finish later than the call that starts them, so the
// tests wait on the page's "outcome" text and only then look at the files. The project has to
// exist before the page is pushed, since the page fills its lists and fields from it.
class TestQmlExportPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture> m_f;
    // Declared after m_f, so that if both are still set at destruction the window goes before the
    // fixture it was loaded on.
    MainWindow m_main;
    // Borrowed from m_main: init() sets it after each load, and it must not be used once m_main
    // has been reset.
    QObject* m_window = nullptr;
    kvtest::PageDriver m_pages;

    // Creates the project the page will show; the spatial index is refreshed only if the creation
    // succeeded. The arguments come back on the page: format picks the list of exports, extId 4021
    // appears as "4021" in the comune field, and descr feeds the proposed file prefix and the
    // photo folder name.
    bool project(int format, int extId, const QString& descr = QStringLiteral("Rete Nord"))
    {
        return m_f->model().newProject(1, "P", descr, QDateTime::currentDateTime(), 0, 0, 1, extId, 0, QString(),
                                       format, QString())
            && m_f->model().refreshSpatialIndex();
    }
    // Qt Quick reports "visible" as the effective state, so a control inside a hidden parent also
    // reads as false.
    static bool shown(QObject* page, const char* name)
    {
        return kvtest::PageDriver::child(page, name)->property("visible").toBool();
    }
    // A model that does not convert to a list of strings gives an empty list, which then fails the
    // comparison in the caller.
    static QStringList entries(QObject* page, const char* box)
    {
        return kvtest::PageDriver::child(page, box)->property("model").toStringList();
    }
    // Setting the index from code changes currentIndex but does not emit the box's "activated"
    // signal, so the page has to follow the index itself for these tests to pass.
    static void choose(QObject* page, const char* box, int index)
    {
        kvtest::PageDriver::child(page, box)->setProperty("currentIndex", index);
    }
    static QString outcome(QObject* page) { return page->property("outcome").toString(); }
    // True says only that the page's function was called. The export may still fail, as with the
    // missing folder in outcomes(), and the result is read from outcome().
    bool start(QObject* page) { return m_pages.invoke(page, "startPressed"); }
    // "FOTO JPG" into the folder: the photo folder, then the page's photo steps.
    bool startPhotoExport(QObject* page, const QString& folder)
    {
        if (!m_pages.invoke(page, "setFolder", folder))
            return false;
        // Index 1 is the "FOTO JPG" entry in the lists of both project formats, so this helper
        // does not depend on the project.
        choose(page, "formatBox", 1);
        return start(page);
    }

private slots:
    // Test mode moves the standard paths to separate test locations, so it is switched on before
    // any fixture can ask for a path. The HTTP library is set up once for the whole run.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        EdiServices::initHttpLibrary();
    }
    // Runs after the last cleanup(), when the services that use the library are already gone.
    void cleanupTestCase() { EdiServices::cleanupHttpLibrary(); }

    void init()
    {
        // A new fixture for every test keeps projects, metadata and recorded requests of one test
        // out of the next. The "--demo" server is the one whose project DEMO0 the photo tests look
        // up.
        m_f = std::make_unique<ServerFixture>(QString::fromUtf8(kApiPassword), QStringList{"--demo"});
        QVERIFY(m_f->ready());
        QVERIFY(m_f->model().setMetadata("last_user", "dimostrazione"));
        // The window is loaded last, once the fixture is ready and last_user is stored.
        QVERIFY(m_main.load(*m_f));
        m_window = m_main.window;
        m_pages.setWindow(m_window);
    }
    void cleanup()
    {
        // The order matters: the model is still needed for the first call, and the window refers
        // to the fixture, so it is reset before m_f is destroyed.
        m_f->model().resetExportPhotoPath();
        m_main.reset();
        m_f.reset();
    }

    void baseFormatListsAndFields()
    {
        QTemporaryDir dir;
        QVERIFY(project(0, 4021));
        // Stored before the page is pushed, because the page takes its opening folder from this
        // entry.
        QVERIFY(m_f->model().setMetadata("dwn_folder", dir.path()));
        QObject* page = m_pages.push("StatisticsDownloadForm.qml");
        QVERIFY(page);
        QCOMPARE(page->property("title").toString(), QStringLiteral("Scarica in locale"));
        QCOMPARE(entries(page, "formatBox"),
                 (QStringList{"Formato NT2 (progetto scaricato)", "FOTO JPG (progetto scaricato)", "Report variazioni",
                              "Computo lavorazione", "Elenco nodi/tratte"}));
        QCOMPARE(outcome(page), QStringLiteral("<Esito dell'operazione>"));
        QCOMPARE(m_pages.child(page, "folderField")->property("text").toString(), dir.path());
        const QString day = QDate::currentDate().toString("yyyyMMdd");
        // The proposed prefix holds the description in capitals without its space, "Rete Nord"
        // giving "RETENORD", and ends with today's date.
        QCOMPARE(m_pages.child(page, "prefixField")->property("text").toString(), "AB_RETENORD_1_" + day);
        QCOMPARE(m_pages.child(page, "comuneField")->property("text").toString(), QStringLiteral("4021"));
        QVERIFY(m_pages.child(page, "subfolderBox")->property("checked").toBool());
        QCOMPARE(m_pages.child(page, "epsgBox")->property("currentIndex").toInt(), 0);
        QCOMPARE(entries(page, "epsgBox").first(), QStringLiteral("3857 WGS 84 / Pseudo-Mercator"));
        QCOMPARE(entries(page, "epsgBox").size(), 8);

        // Fields by format: network files, photos, report, bill of quantities, lists.
        const bool visible[5][5] = {
            // prefix, comune, epsg, filter, lot
            {true, true, true, false, false},
            {false, false, false, false, false},
            {false, false, false, false, false},
            {false, false, false, true, true},
            {false, false, false, true, false},
        };
        // Walks through all the formats on one page, so each row also shows that the fields of the
        // format before it are hidden again.
        for (int i = 0; i < 5; ++i) {
            choose(page, "formatBox", i);
            QCOMPARE(shown(page, "prefixField"), visible[i][0]);
            QCOMPARE(shown(page, "comuneField"), visible[i][1]);
            QCOMPARE(shown(page, "epsgBox"), visible[i][2]);
            QCOMPARE(shown(page, "filterBox"), visible[i][3]);
            QCOMPARE(shown(page, "lotBox"), visible[i][4]);
        }
        choose(page, "formatBox", 4);
        QCOMPARE(entries(page, "filterBox"), (QStringList{"Tutti gli oggetti", "Solo entità di zaruruza"}));
        // Leaves the filter at index 1 before the format changes. The next format has a filter 1
        // of its own, "Solo totali", so an index carried over would silently choose something
        // else; the page must go back to 0.
        choose(page, "filterBox", 1);
        choose(page, "formatBox", 3);
        QCOMPARE(entries(page, "filterBox"), (QStringList{"Per cavi", "Solo totali", "Per CNO"}));
        QCOMPARE(m_pages.child(page, "filterBox")->property("currentIndex").toInt(), 0);
        choose(page, "formatBox", 1);
        // The filter box is hidden for photos, yet its list is still replaced, so no entry of the
        // previous format remains selectable behind it.
        QCOMPARE(entries(page, "filterBox"), QStringList{"Nessun filtro"});
    }

    // Project format 1 has four exports instead of five and no comune field, while the prefix
    // stays.
    void otherFormatOffersItsOwnEntries()
    {
        QVERIFY(project(1, 0));
        QObject* page = m_pages.push("StatisticsDownloadForm.qml");
        QVERIFY(page);
        QCOMPARE(entries(page, "formatBox"),
                 (QStringList{"Formato cluster AB (progetto scaricato)", "FOTO JPG (progetto scaricato)",
                              "BOQ (progetto scaricato)", "CME (progetto scaricato)"}));
        QVERIFY(!shown(page, "comuneField"));
        QVERIFY(shown(page, "prefixField"));
        // Nothing stored a download folder in this fixture, so the field opens empty and the start
        // button stays disabled until a folder is given.
        QCOMPARE(m_pages.child(page, "folderField")->property("text").toString(), QString());
        QVERIFY(!m_pages.child(page, "startButton")->property("enabled").toBool());
    }

    // Runs several exports in a row on one page, so it also checks that one run leaves the page
    // ready for the next.
    void outcomes()
    {
        QTemporaryDir dir;
        // The accent and the spaces are there to make the URL differ from the path: "città e
        // monti" is encoded as "citt%C3%A0%20e%20monti", and an export that used the text
        // undecoded would not find the folder.
        QVERIFY(QDir(dir.path()).mkdir("città e monti"));
        const QString folder = dir.filePath("città e monti");
        QVERIFY(project(0, 0));
        QObject* page = m_pages.push("StatisticsDownloadForm.qml");
        QVERIFY(page);
        // The dialog gives a URL: stored and shown as it stands, the export reading the path it names.
        const QString url = QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
        QVERIFY(m_pages.invoke(page, "setFolder", url));
        QCOMPARE(m_f->model().getMetadata("dwn_folder"), url);
        QCOMPARE(m_pages.child(page, "folderField")->property("text").toString(), url);
        QVERIFY(m_pages.child(page, "startButton")->property("enabled").toBool());
        // Without the subfolder the files land directly in the chosen folder, where the checks
        // below look for them.
        m_pages.child(page, "subfolderBox")->setProperty("checked", false);
        m_pages.child(page, "prefixField")->setProperty("text", "net");
        choose(page, "epsgBox", 2);
        QVERIFY(start(page));
        QTRY_COMPARE_WITH_TIMEOUT(outcome(page), QStringLiteral("Export eseguito con successo"), 60000);
        // The name is the prefix typed above plus the layer's own ending; its content shows that
        // the entry chosen in the projection box reached the export.
        QFile prj(folder + "/net_nodi_ln.prj");
        QVERIFY(prj.open(QIODevice::ReadOnly));
        QVERIFY(prj.readAll().contains("UTM zone 32N"));

        choose(page, "formatBox", 3); // the bill of quantities of the first lot of the project's format
        QCOMPARE(outcome(page), QStringLiteral("<Esito dell'operazione>")); // the result was the other format's
        QVERIFY(start(page));
        // The file is awaited first and the outcome second, as the text is set only when the
        // export has ended. The pattern leaves the start of the name open.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(folder).entryList({"*_computo_tratte.xlsx"}).size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(outcome(page), QStringLiteral("Export eseguito con successo"), 60000);

        choose(page, "formatBox", 4);
        choose(page, "filterBox", 1);
        QVERIFY(start(page));
        QTRY_COMPARE_WITH_TIMEOUT(QDir(folder).entryList({"*_lista_coll.xlsx"}).size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(outcome(page), QStringLiteral("Export eseguito con successo"), 60000);

        // This folder is never created. The page takes the path all the same, here as a plain path
        // and not a URL, and the export reports the problem when it runs.
        QVERIFY(m_pages.invoke(page, "setFolder", dir.filePath("gone")));
        QVERIFY(start(page));
        QTRY_COMPARE_WITH_TIMEOUT(outcome(page), QStringLiteral("La cartella selezionata non esiste"), 60000);

        // A workbook written with items whose scripts gave no value names them.
        QVariant text;
        // Calls the page's translation of result codes directly. A QML function without declared
        // types takes and returns QVariant, so both the argument and the result must be wrapped as
        // such or the call is not matched.
        QVERIFY(QMetaObject::invokeMethod(page, "outcomeText", Q_RETURN_ARG(QVariant, text),
                                          Q_ARG(QVariant, QStringLiteral("SCRIPT:V1,V3"))));
        QCOMPARE(text.toString(), QStringLiteral("Valori mancanti: script non riusciti per le voci V1, V3"));
    }

    // The pricing workbooks are written on the model's export thread: while an item's script
    // runs up to its time limit the event loop goes on, and the outcome then names the item
    // and says why it has no values.
    void slowScriptLeavesTheWindowResponsive()
    {
        QTemporaryDir dir;
        QVERIFY(project(0, 0));
        // One route with one row of data gives the slow item a single pair to evaluate, which the
        // message below counts as "1 coppie su 1".
        QVERIFY(m_f->db->exec({"insert into tratte_ln(code,source) values('R1',0)",
                               "insert into tratte_inf(code,code_tratta,lun_tratto_cm,source) values('R1_I','R1',100,0)"}));
        // 3000 ms is the "3 s" of the expected message. The settings outlive the fixture, so the
        // value has to be taken out again.
        QSettings().setValue("pricing/script_time_ms", 3000);
        // A failed check returns from the function at once; the destructor removes the setting on
        // that way out too.
        struct Restore
        {
            ~Restore() { QSettings().remove("pricing/script_time_ms"); }
        } restore;
        // The page brings the lots in with the decode tables.
        QObject* page = m_pages.push("StatisticsDownloadForm.qml");
        QVERIFY(page);
        const QVariantList lots = m_f->model().getLotti();
        QVERIFY(!lots.isEmpty());
        // Connected before the save is asked for, so the signal cannot be missed. Its first
        // argument tells whether the save succeeded.
        QSignalSpy saved(&m_f->model(), &EdiModel::setVociReady);
        // The item goes into the first lot, the one exported below. It is eligible for everything
        // and its value script never returns, so only the time limit can end it.
        QVERIFY(m_f->model().computoSaveVoce({{"code_lotto", lots.first().toMap().value("code")},
                                              {"code", "ZZ9"},
                                              {"descrizione", "Voce lenta"},
                                              {"uom", "m"},
                                              {"prezzo_cent", 100},
                                              {"jsElig", "return true;"},
                                              {"jsValue", "while (true) {}"}}));
        QVERIFY(saved.wait(30000));
        QVERIFY(saved.first().first().toBool());

        QVERIFY(m_pages.invoke(page, "setFolder", dir.path()));
        m_pages.child(page, "subfolderBox")->setProperty("checked", false);
        choose(page, "formatBox", 3); // the bill of quantities of the first lot
        QVERIFY(start(page));
        // The export must be seen running before the event is posted, otherwise the event could be
        // handled before any script had started.
        QTRY_VERIFY_WITH_TIMEOUT(page->property("exporting").toBool(), 60000);
        // An event posted now is handled while the export still runs.
        bool handled = false;
        QTimer::singleShot(0, page, [&handled] { handled = true; });
        // Spins the event loop until the timer fires. With "exporting" still true afterwards, the
        // event was handled during the run and not after it.
        QTRY_VERIFY(handled);
        QVERIFY(page->property("exporting").toBool());
        QVERIFY(!m_pages.child(page, "startButton")->property("enabled").toBool());

        QTRY_VERIFY_WITH_TIMEOUT(!page->property("exporting").toBool(), 60000);
        // The first line lists the items concerned and the lines after it give the reason for
        // each. ZZ9 is searched for inside the list, so other items may stand beside it.
        const QStringList lines = outcome(page).split('\n');
        QVERIFY2(lines.first().startsWith("Valori mancanti: script non riusciti per le voci ") && lines.first().contains("ZZ9"),
                 qPrintable(outcome(page)));
        QVERIFY2(lines.contains("ZZ9: 1 coppie su 1 non valutate: tempo massimo di 3 s superato"),
                 qPrintable(outcome(page)));
        // Missing values do not prevent the workbook: it is still written, once.
        QCOMPARE(QDir(dir.path()).entryList({"*_computo_tratte.xlsx"}).size(), 1);
    }

    // A file that cannot be written: the outcome names it and says why.
    void failedWriteShowsTheFileAndTheReason()
    {
        QTemporaryDir dir;
        QVERIFY(project(0, 0));
        QVERIFY(QDir(dir.path()).mkdir("w_nodi_inf.csv")); // a folder where the file must go
        QObject* page = m_pages.push("StatisticsDownloadForm.qml");
        QVERIFY(page);
        QVERIFY(m_pages.invoke(page, "setFolder", dir.path()));
        m_pages.child(page, "subfolderBox")->setProperty("checked", false);
        // Together with the ending "_nodi_inf.csv" this prefix gives exactly the name already
        // taken by the folder made above.
        m_pages.child(page, "prefixField")->setProperty("text", "w");
        QVERIFY(start(page));
        QTRY_VERIFY_WITH_TIMEOUT(outcome(page).startsWith(QStringLiteral("Errore creando il file\nw_nodi_inf.csv: ")),
                                 60000);
        // The system words the reason, so the check asks only for some text after the colon.
        QVERIFY(outcome(page).size() > QStringLiteral("Errore creando il file\nw_nodi_inf.csv: ").size());
    }

    // A project opened read-only still exports every photo: the edit mode only holds back uploads.
    void readOnlyProjectExportsEveryPhoto()
    {
        // 0 stands for "not found" and is refused below, before it can be used as a project key.
        int pkid = 0;
        for (const QJsonValue& v : m_f->server.projects())
            if (v.toObject().value("code").toString() == "DEMO0")
                pkid = v.toObject().value("pkid").toInt();
        QVERIFY(pkid > 0);
        // The second 1 after the date is the only argument that differs from the full-disk test,
        // which passes 0; the edit mode read back below is 1.
        QVERIFY(m_f->services->downloadProjectSetParameters(pkid, "DEMO0", "demo", QDateTime::currentDateTime(), 1,
                                                            1, 0, 0, 40, "040012", 0, QString()));
        QCOMPARE(m_f->model().getCurrentEditMode(), 1);
        QVERIFY(m_f->services->downloadAttachmentList("node_photos", "code_node", 1)
                && m_f->services->downloadAttachmentList("segment_photos", "code_segment", 1));
        // The expected number is counted from the lists just downloaded, not written down here.
        // More than one photo is required, or "every photo" would prove nothing.
        const int photos = m_f->db->dump("select (select count(*) from node_photos) + (select count(*) from segment_photos)")
                               .toInt();
        QVERIFY(photos > 1);

        QTemporaryDir dir;
        QObject* page = m_pages.push("StatisticsDownloadForm.qml");
        QVERIFY(page);
        QVERIFY(startPhotoExport(page, dir.path()));
        QTRY_COMPARE_WITH_TIMEOUT(outcome(page), QStringLiteral("Completato con successo"), 120000);
        // All photos share one folder, so an equal count also shows that no two of them were
        // written under the same name.
        QCOMPARE(QDir(dir.filePath("demo/DCIM")).entryList(QDir::Files).size(), photos);
        // The attachments are kept by project key outside the temporary folder, so they are
        // removed by hand.
        QDir(EdiServices::attachmentFolder(pkid)).removeRecursively();
    }

    // A photo export that fills the disk stops at that photo and says once which and why,
    // instead of one "Errore" per remaining photo.
    void photoExportOnFullDiskSaysWhichPhotoOnce()
    {
        int pkid = 0;
        for (const QJsonValue& v : m_f->server.projects())
            if (v.toObject().value("code").toString() == "DEMO0")
                pkid = v.toObject().value("pkid").toInt();
        QVERIFY(m_f->services->downloadProjectSetParameters(pkid, "DEMO0", "demo", QDateTime::currentDateTime(), 1,
                                                            0, 0, 0, 40, "040012", 0, QString()));
        QVERIFY(m_f->services->downloadAttachmentList("node_photos", "code_node", 1)
                && m_f->services->downloadAttachmentList("segment_photos", "code_segment", 1));
        QTemporaryDir photos;
        const QString local = photos.filePath("photo.jpg");
        {
            // The block closes the file, and so flushes its 8192 bytes, before the export reads
            // it.
            QFile f(local);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(8192, 'p')) == 8192);
        }
        QVERIFY(m_f->db->exec({"update node_photos set f_ext='jpg'", "update segment_photos set f_ext='jpg'"}));
        for (const char* table : {"node_photos", "segment_photos"}) {
            QSqlQuery q(m_f->db->db());
            // A table name cannot be a bound parameter, so it is put into the text from the fixed
            // list above, while the path is bound. Every row then points at the same local file.
            q.prepare(QStringLiteral("update %1 set photo_path=?").arg(QLatin1String(table)));
            q.addBindValue(local);
            QVERIFY(q.exec());
        }

        QTemporaryDir dir;
        QObject* page = m_pages.push("StatisticsDownloadForm.qml");
        QVERIFY(page);
        QSignalSpy events(m_f->services.get(), &EdiServices::downloadEvent);
        {
            // 1024 bytes is an eighth of the photo, so the first one already fails. The limit
            // stays in force until the outcome has arrived and ends with the block, before the
            // checks.
            kvtest::FileSizeLimit full(1024);
            QVERIFY(full.active());
            QVERIFY(startPhotoExport(page, dir.path()));
            QTRY_VERIFY_WITH_TIMEOUT(outcome(page).startsWith("Errore download, riprovare\n"), 120000);
        }
        const QString dcim = QFileInfo(dir.filePath("demo/DCIM")).absoluteFilePath();
        // The path is escaped because it may hold characters with a meaning in a pattern. The
        // anchors and \S, which matches no line break, reject a second error line.
        QVERIFY2(QRegularExpression("^Errore download, riprovare\n" + QRegularExpression::escape(dcim)
                                    + "/\\w+_\\S+\\.jpg: spazio su disco esaurito$")
                     .match(outcome(page))
                     .hasMatch(),
                 qPrintable(outcome(page)));
        // "Contatto il server", then the first photo: no step after it.
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(1).at(0).toString(), QStringLiteral("Download photo 1"));
        // The photo that failed leaves no partial file behind.
        QCOMPARE(QDir(dcim).entryList(QDir::Files), QStringList());
        QTRY_VERIFY(m_pages.child(page, "startButton")->property("enabled").toBool());
    }

    // No photo rows are added to this project, and the run must still contact the server, create
    // the folder and succeed. Here the space of "Rete Nord" becomes an underscore, unlike in the
    // file prefix, where it is dropped.
    void photoRunAgainstTheServer()
    {
        QTemporaryDir dir;
        QVERIFY(project(0, 0));
        QObject* page = m_pages.push("StatisticsDownloadForm.qml");
        QVERIFY(page);
        QVERIFY(startPhotoExport(page, dir.path()));
        QTRY_COMPARE_WITH_TIMEOUT(outcome(page), QStringLiteral("Completato con successo"), 120000);
        QVERIFY(QFileInfo(dir.filePath("Rete_Nord/DCIM")).isDir());
        // The model keeps the absolute path of this folder after the run; cleanup() resets it.
        QCOMPARE(m_f->model().exportPhotoPath(), QFileInfo(dir.filePath("Rete_Nord/DCIM")).absoluteFilePath());
        QTRY_VERIFY(m_pages.child(page, "startButton")->property("enabled").toBool());
        QVERIFY(!m_f->server.requests().isEmpty());
    }
};

KV_TEST_MAIN(TestQmlExportPage)

#include "tst_qml_exportpage.moc"
