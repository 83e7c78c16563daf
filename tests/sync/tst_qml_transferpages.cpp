// The download half of the project download page and the photo row of the synchronisation
// page, on the real model and server client against the project-server double.
#include <QtTest>
#include "kvtestmain.h"

#include <QSqlQuery>

#include "mainwindow.h"
#include "serverfixture.h"

class TestTransferPages : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture> m_f;
    MainWindow m_main;
    QObject* m_window = nullptr;

    QVariant call(QObject* target, const char* fn, const QVariant& arg = QVariant(), bool withArg = false)
    {
        QVariant result;
        if (withArg)
            QMetaObject::invokeMethod(target, fn, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, arg));
        else
            QMetaObject::invokeMethod(target, fn, Q_RETURN_ARG(QVariant, result));
        return result;
    }
    QObject* push(const QString& page, const QVariant& param = QVariant())
    {
        QVariant pushed;
        if (param.isValid())
            QMetaObject::invokeMethod(m_window, "pushStackViewId", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, page),
                                      Q_ARG(QVariant, param));
        else
            QMetaObject::invokeMethod(m_window, "pushStackView", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, page));
        return pushed.value<QObject*>();
    }
    int count(const QString& sql)
    {
        QSqlQuery q(m_f->db->db());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    }
    // The download page with DEMO0 chosen.
    QObject* downloadPage()
    {
        // The demonstration projects' region, any province.
        m_f->model().setSetting("dwn_regi", "8");
        m_f->model().setSetting("dwn_prov", "0");
        QObject* page = push("ProjectDownloadForm.qml");
        if (!page)
            return nullptr;
        QObject* chooser = page->property("chooser").value<QObject*>();
        if (!QTest::qWaitFor([&] { return chooser->property("ready").toBool(); }, 30000))
            return nullptr;
        const QVariantList projects = chooser->property("projects").toList();
        int wanted = 0;
        for (int i = 0; i < projects.size(); ++i) {
            if (projects.at(i).toMap().value("code") == "DEMO0") {
                chooser->property("projectBox").value<QObject*>()->setProperty("currentIndex", i);
                wanted = projects.at(i).toMap().value("pkid").toInt();
            }
        }
        if (wanted == 0 || chooser->property("selectedPkid").toInt() != wanted) {
            qWarning() << "DEMO0 not chosen among" << projects.size() << "projects";
            return nullptr;
        }
        return page;
    }

private slots:
    void initTestCase()
    {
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
        QVERIFY(m_main.load(*m_f));
        m_window = m_main.window;
    }
    void cleanup()
    {
        m_main.reset();
        m_f.reset();
    }

    void downloadThenResetQuestion()
    {
        QObject* page = downloadPage();
        QVERIFY(page);
        call(page, "downloadPressed");
        QTRY_COMPARE_WITH_TIMEOUT(page->property("statusText").toString(), QStringLiteral("Completato con successo"),
                                  300000);
        QCOMPARE(page->findChild<QObject*>("progressBar")->property("value").toInt(), 21);
        const int nodes = count("select count(*) from nodi_pt");
        QVERIFY(nodes > 0);

        // Unsent changes: the question first, nothing sent or emptied until yes.
        QVERIFY(m_f->db->exec({"update nodi_pt set id_master=0 where rowid=(select min(rowid) from nodi_pt)"}));
        m_f->server.clearRequests();
        call(page, "downloadPressed");
        QObject* question = page->findChild<QObject*>("resetDlg");
        QVERIFY(question);
        QCOMPARE(question->property("text").toString(),
                 QStringLiteral("Continuando perderai tutti i dati locali non salvati\nVuoi procedere?"));
        QVERIFY(m_f->server.requests().isEmpty());
        QCOMPARE(count("select count(*) from nodi_pt"), nodes);
        QVERIFY(QMetaObject::invokeMethod(question, "exitWithYes"));
        QVERIFY(!m_f->model().getLastBackupDbFile().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(page->property("statusText").toString(), QStringLiteral("Completato con successo"),
                                  300000);
        QCOMPARE(count("select count(*) from nodi_pt where id_master=0"), 0);
        QVERIFY(QFile::remove(m_f->model().getLastBackupDbFile()));
    }

    void photoRowSendsWaitingFiles()
    {
        QObject* page = push("SyncForm.qml", true);
        QVERIFY(page);
        call(page, "sendPhotosPressed");
        QCOMPARE(page->findChild<QObject*>("pageMsgDlg")->property("text").toString(),
                 QStringLiteral("Impossibile continuare\nNon hai scaricato alcun progetto"));
        QVERIFY(call(m_window, "popStackView").toBool());

        QObject* download = downloadPage();
        QVERIFY(download);
        call(download, "downloadPressed");
        QTRY_COMPARE_WITH_TIMEOUT(download->property("statusText").toString(), QStringLiteral("Completato con successo"),
                                  300000);
        QVERIFY(call(m_window, "popStackView").toBool());

        QTemporaryDir files;
        QVERIFY(files.isValid());
        const QString path = files.filePath("p.jpg");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("photo");
        }
        QSqlQuery q(m_f->db->db());
        q.prepare("update node_photos set photo_path=?, bin_sent=0 where pkid=(select min(pkid) from node_photos)");
        q.addBindValue(path);
        QVERIFY(q.exec());
        page = push("SyncForm.qml", true);
        QVERIFY(page);
        call(page, "sendPhotosPressed");
        QTRY_COMPARE_WITH_TIMEOUT(page->property("statusText").toString(), QStringLiteral("Completato con successo"),
                                  120000);
        QCOMPARE(count("select count(*) from node_photos where bin_sent=0 and photo_path is not null"), 0);
        QCOMPARE(m_f->calls("uploadAttachments").size(), 1);
    }
};

KV_TEST_MAIN(TestTransferPages)

#include "tst_qml_transferpages.moc"
