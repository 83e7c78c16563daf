// The download half of the project download page and the photo row of the synchronisation
// page, on the real model and server client against the project-server double.
#include <QtTest>
#include "kvtestmain.h"

#include <QSqlQuery>

#include "mainwindow.h"
#include "pagedriver.h"
#include "serverfixture.h"

// Runs the download and synchronisation pages end to end: a real window and model talk to a local
// server double, and the tests press the pages' own handlers. Before each test, init builds a new
// fixture, fills the decode tables, loads the window on it and hands that window to the page
// driver, in that order; cleanup undoes this in reverse. The helpers choose a project and read the
// variant row. The tests then wait on the page's status text or title and check the outcome in the
// database, the model and the server's recorded requests.
class TestTransferPages : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture> m_f;
    // Loaded on the fixture, hence declared after it: members are destroyed in reverse order, so
    // the window goes first.
    MainWindow m_main;
    // Borrowed from m_main and set again by each init.
    QObject* m_window = nullptr;
    kvtest::PageDriver m_pages;

    // Gives the first column of the first row, or -1 when the query fails or has no row, so a
    // broken query cannot pass for a count of 0.
    int count(const QString& sql)
    {
        QSqlQuery q(m_f->db->db());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    }
    // Chooses a demonstration project on the download page, as a user picks it.
    bool choose(QObject* page, const QString& code)
    {
        QObject* chooser = page->property("chooser").value<QObject*>();
        // The project list is read only once the chooser reports ready; a list read earlier could
        // lack the project.
        if (!QTest::qWaitFor([&] { return chooser->property("ready").toBool(); }, 30000))
            return false;
        const QVariantList projects = chooser->property("projects").toList();
        QObject* box = chooser->property("projectBox").value<QObject*>();
        for (int i = 0; i < projects.size(); ++i) {
            if (projects.at(i).toMap().value("code") == code) {
                box->setProperty("currentIndex", i);
                // A ComboBox emits activated for a user's pick, not when code sets currentIndex,
                // so the signal is raised by hand to make the page react.
                QMetaObject::invokeMethod(box, "activated", Q_ARG(int, i));
                // Succeeds only if the chooser took over the pkid of the picked row, not merely
                // because the code was found.
                return chooser->property("selectedPkid").toInt() == projects.at(i).toMap().value("pkid").toInt();
            }
        }
        qWarning() << code << "not among" << projects.size() << "projects";
        return false;
    }
    // The download page with a demonstration project chosen.
    // The demonstration projects' region, any province.
    void demoRegion()
    {
        // Both callers write these settings before the download page is opened.
        m_f->model().setSetting("dwn_regi", "8");
        m_f->model().setSetting("dwn_prov", "0");
    }
    // Null when the page cannot be opened or the project cannot be chosen, so callers check the
    // result before using it.
    QObject* downloadPage(const QString& code = QStringLiteral("DEMO0"))
    {
        demoRegion();
        QObject* page = m_pages.push("ProjectDownloadForm.qml");
        return page && choose(page, code) ? page : nullptr;
    }
    // Keeps the order of the page's list: the main project's entry comes first once the list is
    // filled, and the result is empty before that.
    QStringList variantTexts(QObject* page)
    {
        QStringList out;
        for (const QVariant& v : page->property("variants").toList())
            out << v.toMap().value("text").toString();
        return out;
    }

private slots:
    void initTestCase()
    {
        // Test mode moves the standard paths away from the user's own data, so it comes before
        // anything that may ask for a path.
        QStandardPaths::setTestModeEnabled(true);
        EdiServices::initHttpLibrary();
    }
    void cleanupTestCase() { EdiServices::cleanupHttpLibrary(); }

    void init()
    {
        m_f = std::make_unique<ServerFixture>(QString::fromUtf8(kApiPassword), QStringList{"--demo"});
        QVERIFY(m_f->ready());
        QVERIFY(m_f->model().setMetadata("last_user", "dimostrazione"));
        // The chooser's region and province lists are decode tables.
        QVERIFY(m_f->services->syncDecodes());
        // Comes after the decode tables are filled, so the chooser finds its regions and provinces
        // when a page opens.
        QVERIFY(m_main.load(*m_f));
        m_window = m_main.window;
        m_pages.setWindow(m_window);
    }
    void cleanup()
    {
        // The window works on the fixture's objects, so it is taken down while they still exist.
        m_main.reset();
        m_f.reset();
    }

    void downloadThenResetQuestion()
    {
        QObject* page = downloadPage();
        QVERIFY(page);
        QVERIFY(m_pages.invoke(page, "downloadPressed"));
        QTRY_COMPARE_WITH_TIMEOUT(page->property("statusText").toString(), QStringLiteral("Completato con successo"),
                                  300000);
        QCOMPARE(page->findChild<QObject*>("progressBar")->property("value").toInt(), 21);
        // Kept to show further down that asking the question alone removes no rows.
        const int nodes = count("select count(*) from nodi_pt");
        QVERIFY(nodes > 0);

        // Unsent changes: the question first, nothing sent or emptied until yes.
        QVERIFY(m_f->db->exec({"update nodi_pt set id_master=0 where rowid=(select min(rowid) from nodi_pt)"}));
        // Forgets the first download's requests, so the empty list checked below speaks for the
        // second press alone.
        m_f->server.clearRequests();
        QVERIFY(m_pages.invoke(page, "downloadPressed"));
        QObject* question = page->findChild<QObject*>("resetDlg");
        QVERIFY(question);
        QCOMPARE(question->property("text").toString(),
                 QStringLiteral("Continuando perderai tutti i dati locali non salvati\nVuoi procedere?"));
        QVERIFY(m_f->server.requests().isEmpty());
        QCOMPARE(count("select count(*) from nodi_pt"), nodes);
        QVERIFY(QMetaObject::invokeMethod(question, "exitWithYes"));
        // Read without waiting: the backup's path must be known as soon as the yes returns, before
        // the new download is awaited.
        QVERIFY(!m_f->model().getLastBackupDbFile().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(page->property("statusText").toString(), QStringLiteral("Completato con successo"),
                                  300000);
        // The first download left the same status text, so this count is what shows the table was
        // replaced: the row given id_master 0 above is gone.
        QCOMPARE(count("select count(*) from nodi_pt where id_master=0"), 0);
        // Removing succeeds only if the file exists, so this also proves the backup was written.
        QVERIFY(QFile::remove(m_f->model().getLastBackupDbFile()));

        // The outcome was DEMO0's: choosing another project clears it and the progress.
        QVERIFY(choose(page, QStringLiteral("DEMO1")));
        QCOMPARE(page->property("statusText").toString(), QStringLiteral("<status>"));
        QCOMPARE(page->findChild<QObject*>("progressBar")->property("value").toInt(), 0);
    }

    // Home page, "Gestione progetto", "SCARICA": a variant of DEMO1 chosen in the variant row
    // is downloaded and shown on the project page; with unsent changes the project page asks
    // once, and the download page then starts without a second question.
    void projectPageLeadsToTheDownloadOfAVariant()
    {
        // Needed here because the project page opens the download page, without the downloadPage
        // helper.
        demoRegion();
        m_window->setProperty("loginIsDone", true);
        QVERIFY(m_pages.invoke(m_window, "makeLogin", "FormProjectStatus.qml", "", false,
                               m_f->model().getCurrentNetProject()));
        QTRY_COMPARE(m_pages.currentTitle(), QStringLiteral("Progetto: Non definito"));
        QObject* status = m_window->property("currentPage").value<QObject*>();
        QVERIFY(status->findChild<QObject*>("downloadGroup")->property("visible").toBool());
        QCOMPARE(m_pages.text(status, "variantLabel"), QStringLiteral("PRINCIPALE"));
        QVERIFY(m_pages.invoke(status, "downloadPressed"));
        QTRY_COMPARE(m_pages.currentTitle(), QStringLiteral("Progetto - scarica"));
        // Nothing has been edited yet, so the press leads straight on. The dialog object exists
        // even when unused, hence the check on visible.
        QVERIFY(!status->findChild<QObject*>("resetDlg")->property("visible").toBool());

        QObject* page = m_window->property("currentPage").value<QObject*>();
        QVERIFY(choose(page, "DEMO1"));
        QObject* variantBox = page->property("variantBox").value<QObject*>();
        QVERIFY(!variantBox->property("enabled").toBool());
        QVERIFY(m_pages.invoke(page, "refreshVariants"));
        // The first entry is the main project, so two entries are the least that give a real
        // variant at index 1.
        QTRY_VERIFY_WITH_TIMEOUT(variantTexts(page).size() >= 2, 30000);
        QCOMPARE(variantTexts(page).first(), QStringLiteral("<Progetto principale>"));
        QVERIFY(variantBox->property("enabled").toBool());
        QCOMPARE(variantBox->property("currentIndex").toInt(), 0);
        const QVariantMap variant = page->property("variants").toList().at(1).toMap();
        const QString code = variant.value("code").toString();
        QVERIFY(!code.isEmpty());
        QVERIFY(variant.value("text").toString().startsWith(code + " - "));
        // Same index as the entry read above. Unlike in choose, activated is not raised: the
        // download has to go by the current index.
        variantBox->setProperty("currentIndex", 1);

        m_f->server.clearRequests();
        // The reminder rests while the steps run (dt_sync is the epoch until the last).
        QObject* reminder = m_window->findChild<QObject*>(QStringLiteral("timerEdits"));
        // Ten minutes, twice the longest wait below, so the timer can be seen running without
        // firing during the download.
        reminder->setProperty("interval", 600000);
        reminder->setProperty("running", true);
        QVERIFY(m_pages.invoke(page, "downloadPressed"));
        // Checked straight after the press: the pause must be in place before the first step is
        // waited for.
        QVERIFY(!reminder->property("running").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(page->property("statusText").toString(), QStringLiteral("Completato con successo"),
                                  300000);
        QVERIFY(reminder->property("running").toBool());
        // Stopped by hand so that it cannot fire during the rest of the test.
        reminder->setProperty("running", false);
        QCOMPARE(m_f->model().getCurrentNetProjectVari(false), code);
        const auto nodes = m_f->calls("getNodiPt");
        // Guards the loop below, which would pass without checking anything on an empty list.
        QVERIFY(!nodes.isEmpty());
        for (const auto& r : nodes)
            QCOMPARE(QUrlQuery(r.query).queryItemValue("vari"), code);
        QCOMPARE(m_f->calls("getVariantiNtts").size(), 1);

        // Back on the project page: the downloaded variant.
        QVERIFY(m_pages.pop());
        // The same page object comes back, not a new one, so the labels checked next must have
        // been refreshed in place.
        QCOMPARE(m_window->property("currentPage").value<QObject*>(), status);
        QCOMPARE(m_pages.text(status, "variantLabel"), code);
        QVERIFY(status->findChild<QObject*>("downloadGroup")->property("visible").toBool());
        const QString descr = m_f->model().describeCurrentProject().value("descr").toString();
        QCOMPARE(m_pages.text(status, "loadedLabel"), descr);
        QCOMPARE(m_pages.currentTitle(), "Progetto: " + descr);

        // Unsent changes: one question, on the project page.
        QVERIFY(m_f->db->exec({"update nodi_pt set id_master=0 where rowid=(select min(rowid) from nodi_pt)"}));
        m_f->model().resetUpdates();
        QVERIFY(m_pages.invoke(status, "downloadPressed"));
        QObject* question = status->findChild<QObject*>("resetDlg");
        QCOMPARE(question->property("text").toString(),
                 QStringLiteral("Continuando perderai tutti i dati locali non salvati\nVuoi procedere?"));
        // Until the question is answered, the project page stays current.
        QCOMPARE(m_window->property("currentPage").value<QObject*>(), status);
        QVERIFY(QMetaObject::invokeMethod(question, "exitWithYes"));
        QTRY_COMPARE(m_pages.currentTitle(), QStringLiteral("Progetto - scarica"));
        // The earlier download page was popped, so the pointer is taken again from the window.
        page = m_window->property("currentPage").value<QObject*>();
        QVERIFY(choose(page, "DEMO0"));
        QVERIFY(m_pages.invoke(page, "downloadPressed"));
        // The unsent edit is still in the database here; the question stays hidden because it was
        // answered on the project page.
        QVERIFY(!page->findChild<QObject*>("resetDlg")->property("visible").toBool());
        QVERIFY(!m_f->model().getLastBackupDbFile().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(page->property("statusText").toString(), QStringLiteral("Completato con successo"),
                                  300000);
        // DEMO0 was chosen without a variant, so the code kept from the DEMO1 variant must be
        // gone.
        QCOMPARE(m_f->model().getCurrentNetProjectVari(false), QString());
        QCOMPARE(count("select count(*) from nodi_pt where id_master=0"), 0);
        QVERIFY(QFile::remove(m_f->model().getLastBackupDbFile()));
    }

    // The variant row: refused without a project, emptied by another project, left empty
    // by a failed answer.
    void variantRowNeedsAProjectAndAnAnswer()
    {
        QObject* page = downloadPage("DEMO1");
        QVERIFY(page);
        QVERIFY(m_pages.invoke(page, "refreshVariants"));
        QTRY_VERIFY_WITH_TIMEOUT(variantTexts(page).size() >= 2, 30000);
        QVERIFY(choose(page, "DEMO0"));
        // DEMO1's variants must not stay on offer for DEMO0.
        QVERIFY(variantTexts(page).isEmpty());

        QVERIFY(m_f->server.fail("/tivel/services/kvcoll/listVarianti", kvtest::LoopbackServer::FailStatus));
        // The list is already empty before the request, so checking it proves something only after
        // the answer. The spy is set up before the press so the signal cannot be missed.
        QSignalSpy answered(&m_f->model(), SIGNAL(variantiReady(bool, QString)));
        QVERIFY(m_pages.invoke(page, "refreshVariants"));
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 30000);
        QVERIFY(variantTexts(page).isEmpty());
        QVERIFY(!page->property("variantBox").value<QObject*>()->property("enabled").toBool());

        QObject* chooser = page->property("chooser").value<QObject*>();
        // Index -1 deselects the project, which the chooser reports as pkid 0.
        chooser->property("projectBox").value<QObject*>()->setProperty("currentIndex", -1);
        QCOMPARE(chooser->property("selectedPkid").toInt(), 0);
        m_f->server.clearRequests();
        QVERIFY(m_pages.invoke(page, "refreshVariants"));
        QCOMPARE(page->findChild<QObject*>("pageMsgDlg")->property("text").toString(),
                 QStringLiteral("Impossibile continuare\nNon hai selezionato il progetto/comune"));
        QVERIFY(m_pages.invoke(page, "downloadPressed"));
        // A later request through the same manager: once it is answered, nothing else was sent.
        QSignalSpy groups(&m_f->model(), SIGNAL(groupsReady(bool, QString)));
        QVERIFY(m_f->model().askGroups(QString()));
        QTRY_COMPARE_WITH_TIMEOUT(groups.size(), 1, 30000);
        // The one request is the groups request itself, so neither refreshVariants nor
        // downloadPressed sent anything without a project.
        QCOMPARE(m_f->server.requests().size(), 1);
    }

    // Covers the refusal with no project downloaded, then the sending: a project is downloaded,
    // one of its photo rows is pointed at a real file and marked unsent, and the page must upload
    // just that one.
    void photoRowSendsWaitingFiles()
    {
        QObject* page = m_pages.push("SyncForm.qml", true);
        QVERIFY(page);
        QVERIFY(m_pages.invoke(page, "sendPhotosPressed"));
        QCOMPARE(page->findChild<QObject*>("pageMsgDlg")->property("text").toString(),
                 QStringLiteral("Impossibile continuare\nNon hai scaricato alcun progetto"));
        QVERIFY(m_pages.pop());

        QObject* download = downloadPage();
        QVERIFY(download);
        QVERIFY(m_pages.invoke(download, "downloadPressed"));
        QTRY_COMPARE_WITH_TIMEOUT(download->property("statusText").toString(), QStringLiteral("Completato con successo"),
                                  300000);
        QVERIFY(m_pages.pop());

        // Deletes the folder and the photo when it goes out of scope, so it has to live until the
        // upload is over.
        QTemporaryDir files;
        QVERIFY(files.isValid());
        const QString path = files.filePath("p.jpg");
        {
            // The inner block closes the file, which writes its buffered bytes to disk before the
            // upload reads them.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("photo");
        }
        QSqlQuery q(m_f->db->db());
        // A row waits for sending when it has a path and bin_sent is 0. The subquery limits the
        // change to one row, which the single upload call at the end relies on.
        q.prepare("update node_photos set photo_path=?, bin_sent=0 where pkid=(select min(pkid) from node_photos)");
        q.addBindValue(path);
        QVERIFY(q.exec());
        // Opened anew, since the first synchronisation page was popped before the project was
        // downloaded.
        page = m_pages.push("SyncForm.qml", true);
        QVERIFY(page);
        QVERIFY(m_pages.invoke(page, "sendPhotosPressed"));
        QTRY_COMPARE_WITH_TIMEOUT(page->property("statusText").toString(), QStringLiteral("Completato con successo"),
                                  120000);
        // Rows without a path have no file to send, so they are left out of the count.
        QCOMPARE(count("select count(*) from node_photos where bin_sent=0 and photo_path is not null"), 0);
        QCOMPARE(m_f->calls("uploadAttachments").size(), 1);
    }
};

KV_TEST_MAIN(TestTransferPages)

#include "tst_qml_transferpages.moc"
