// The synchronisation page and the two backup pages in the real main window, on the real
// model and server client against the project-server double.
#include <QtTest>
#include "kvtestmain.h"

#include "mainwindow.h"
#include "pagedriver.h"
#include "offlinemap.h"
#include "serverfixture.h"
#include "stepdriver.h"

// The pages are tried first without a project, then with the demonstration project that
// downloadDemo() brings in, and last with a failure made on purpose. The refusals come at once in
// a dialog, while a sync, a backup or an upload runs in steps and leaves its result in statusText,
// which the tests wait for. Both tests need the double started with its demonstration projects,
// and the window is always dropped before the fixture.
class TestSyncPages : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture> m_f;
    MainWindow m_main;
    QObject* m_window = nullptr;
    kvtest::PageDriver m_pages;

    QString dialogText(QObject* page) { return m_pages.text(page, "pageMsgDlg"); }

    // Finds the project by its code, because the double chooses the number, then sets the
    // parameters and drives the steps to their end. The parameters must be accepted first: the
    // steps work on the project they name. It returns true only when the run is complete, so
    // callers wrap it in QVERIFY.
    bool downloadDemo()
    {
        int pkid = 0;
        for (const QJsonValue& v : m_f->server.projects())
            if (v.toObject().value("code").toString() == "DEMO0")
                pkid = v.toObject().value("pkid").toInt();
        // A failure says where it stopped: the double's list, the parameters or a step.
        if (pkid <= 0) {
            qWarning() << "DEMO0 not in the double's projects:" << m_f->server.projects().size() << "projects";
            return false;
        }
        if (!m_f->services->downloadProjectSetParameters(pkid, "DEMO0", "demo", QDateTime::currentDateTime(), 1, 0, 0,
                                                         0, 40, "040012", 0, QString())) {
            qWarning() << "download parameters refused";
            return false;
        }
        // Runs the whole download before returning, without a page; the events kept in the result
        // show how far it came.
        const StepRun run = runDownload(*m_f->services, m_f->server);
        if (!run.ok)
            qWarning() << "download stopped after" << run.events.size() << "steps:" << run.events;
        return run.ok;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        EdiServices::initHttpLibrary();
        // The background-map page holds the program's offline map item.
        qmlRegisterType<vyk::OfflineMap>("VykGis", 1, 0, "OfflineMap");
        // The scene tests' slow stack unwinding is for this process; the double it starts
        // would take minutes over its demonstration projects.
        qputenv("ASAN_OPTIONS", KV_TEST_ASAN_OPTIONS);
    }
    void cleanupTestCase() { EdiServices::cleanupHttpLibrary(); }

    void init()
    {
        // The default fixture has no DEMO0: the extra argument makes the double offer it.
        m_f = std::make_unique<ServerFixture>(QString::fromUtf8(kApiPassword), QStringList{"--demo"});
        QVERIFY(m_f->ready());
        QVERIFY(m_f->model().setMetadata("last_user", "dimostrazione"));
        QVERIFY(m_f->services->fetchAPIServer() && m_f->services->prepareSeed());
        QVERIFY(m_main.load(*m_f));
        m_window = m_main.window;
        m_pages.setWindow(m_window);
    }
    void cleanup()
    {
        m_main.reset();
        m_f.reset();
    }

    void syncPageRunsTheStepsAndSaysHowItEnded()
    {
        QObject* page = m_pages.push("SyncForm.qml", true);
        QVERIFY(page);
        // The dialog is the only effect of this press: the status keeps its opening text, so no
        // run was started.
        QVERIFY(m_pages.invoke(page, "syncPressed"));
        QCOMPARE(dialogText(page), QStringLiteral("Impossibile continuare\nNon hai scaricato alcun progetto"));
        QCOMPARE(page->property("statusText").toString(), QStringLiteral("<Stato della sincronizzazione>"));

        QVERIFY(downloadDemo());
        // The page is the one opened before the download, so it must look for the project when the
        // button is pressed and not just when it is built.
        QVERIFY(m_pages.invoke(page, "syncPressed"));
        QTRY_COMPARE_WITH_TIMEOUT(page->property("statusText").toString(), QStringLiteral("Completato con successo"),
                                  300000);
        // The exact end value is checked, so a change in the steps the bar counts shows up here.
        QCOMPARE(page->findChild<QObject*>("progressBar")->property("value").toInt(), 54);
        QVERIFY(!page->findChild<QObject*>("lastSyncLabel")->property("text").toString().isEmpty());
        // The shared project panel names the project.
        QCOMPARE(page->findChild<QObject*>("projectPanel")->property("projectText").toString(),
                 QStringLiteral("Progetto: Dimostrazione Cluster CD – 200 nodi"));

        // A project whose download stopped part-way: neither button starts anything.
        QVERIFY(m_f->model().setProjectDownloadIncomplete(true));
        for (const char* button : {"syncPressed", "sendPhotosPressed"}) {
            QVERIFY(m_pages.invoke(page, button));
            QCOMPARE(dialogText(page), QStringLiteral("Impossibile continuare\nScarico incompleto: ripetere lo scarico del progetto"));
            // running is a text here, not a flag: empty means that no run is under way.
            QCOMPARE(page->property("running").toString(), QString());
        }
        QVERIFY(m_f->model().setProjectDownloadIncomplete(false));

        // A failed request: the page says so, and what failed.
        QVERIFY(m_f->server.fail("/tivel/services/kvcoll/netProjectExt", kvtest::LoopbackServer::FailStatus));
        QVERIFY(m_pages.invoke(page, "syncPressed"));
        QTRY_COMPARE_WITH_TIMEOUT(page->property("statusText").toString(),
                                  QStringLiteral("Errore sync, riprovare\n"
                                                 "Il server ha risposto con l'errore HTTP 500 a netProjectExt"),
                                  300000);

        // The background-map row opens its page.
        QVERIFY(QMetaObject::invokeMethod(page->findChild<QObject*>("offlineMapsButton"), "clicked"));
        QTRY_COMPARE(m_pages.currentTitle(), QStringLiteral("Download offline map"));
    }

    void backupPagesMakeAndSendTheBackup()
    {
        QObject* page = m_pages.push("vrelt/SyncBackup.qml");
        QVERIFY(page);
        // Two things are required in turn: a project first, then a backup of it. The refusals
        // before and after the download show one each.
        QVERIFY(m_pages.invoke(page, "backupPressed"));
        QCOMPARE(dialogText(page), QStringLiteral("Impossibile continuare\nNon hai scaricato alcun progetto"));
        QVERIFY(downloadDemo());
        QVERIFY(m_pages.invoke(page, "sendPressed"));
        QCOMPARE(dialogText(page), QStringLiteral("Impossibile continuare\nNon hai effettuato il backup"));

        // A backup that cannot be written says why below the failure.
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // rmdir() removes the folder only when it is empty, so a real download folder with files
        // in it is left alone and the next check stops the test.
        QDir().rmdir(downloads);
        QVERIFY(!QFileInfo::exists(downloads));
        {
            // An ordinary file with the folder's name keeps the folder from being created, without
            // touching any permissions. The block closes it before the backup is tried.
            QFile blocker(downloads);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QVERIFY(m_pages.invoke(page, "backupPressed"));
        QTRY_COMPARE_WITH_TIMEOUT(page->property("statusText").toString(),
                                  "Errore sync, riprovare\n" + downloads + ": la cartella non può essere creata", 120000);
        QVERIFY(QFile::remove(downloads));
        // A failed attempt must not count as a backup, so sending is still refused with the same
        // message.
        QVERIFY(m_pages.invoke(page, "sendPressed"));
        QCOMPARE(dialogText(page), QStringLiteral("Impossibile continuare\nNon hai effettuato il backup"));

        QVERIFY(m_pages.invoke(page, "backupPressed"));
        QTRY_COMPARE_WITH_TIMEOUT(page->property("statusText").toString(), QStringLiteral("Completato con successo"),
                                  120000);
        const QString backup = m_f->model().getLastBackupDbFile();
        QVERIFY(QFileInfo::exists(backup));
        QCOMPARE(dialogText(page), "File di backup\n" + backup);
        QFile file(backup);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Read before the upload, to be compared with what the server received.
        const QByteArray bytes = file.readAll();

        // Set by hand in place of a login, before the page for sending is opened.
        m_window->setProperty("loginIsDone", true);
        QVERIFY(m_pages.invoke(page, "sendPressed"));
        // On the backup page the button only opens this second page; the upload starts with the
        // sendPressed of the page just opened.
        QObject* send = m_pages.current();
        QCOMPARE(send->property("title").toString(), QStringLiteral("Invio backup"));
        QCOMPARE(send->findChild<QObject*>("projectPanel")->property("projectText").toString(),
                 QStringLiteral("Progetto: Dimostrazione Cluster CD – 200 nodi"));
        QVERIFY(m_pages.invoke(send, "sendPressed"));
        QTRY_COMPARE_WITH_TIMEOUT(send->property("statusText").toString(), QStringLiteral("Completato con successo"),
                                  120000);
        const QJsonArray kept = m_f->server.backups();
        QCOMPARE(kept.size(), 1); // no log file: only the database
        // The double keeps the file as base64 text; decoded, it must equal the local file byte for
        // byte.
        QCOMPARE(QByteArray::fromBase64(kept.at(0).toObject().value("bytes").toString().toLatin1()), bytes);

        // Refused by the server: the page says the upload failed.
        QVERIFY(m_f->server.fail("/tivel/API/doBackup", kvtest::LoopbackServer::FailStatus));
        QVERIFY(m_pages.invoke(send, "sendPressed"));
        QTRY_COMPARE_WITH_TIMEOUT(send->property("statusText").toString(), QStringLiteral("Errore invio, riprovare"),
                                  120000);
        // The removal succeeds only if the file is still there, so it also shows that neither
        // upload deleted the local copy.
        QVERIFY(QFile::remove(backup));
    }
};

KV_TEST_MAIN(TestSyncPages)
#include "tst_qml_syncpages.moc"
