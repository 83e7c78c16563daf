// The export page "Scarica in locale" on the real model and server client, against the
// project-server double.
#include <QtTest>
#include "kvtestmain.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QTemporaryDir>

#include "fontawesome.h"
#include "qmlerrorguard.h"
#include "serverfixture.h"

class TestQmlExportPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture> m_f;
    std::unique_ptr<FontAwesome> m_icons;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QObject* m_window = nullptr;

    QObject* push(const QString& page)
    {
        QVariant pushed;
        QMetaObject::invokeMethod(m_window, "pushStackView", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, page));
        return pushed.value<QObject*>();
    }
    bool project(int format, int extId, const QString& descr = QStringLiteral("Rete Nord"))
    {
        return m_f->model().newProject(1, "P", descr, QDateTime::currentDateTime(), 0, 0, 1, extId, 0, QString(),
                                       format, QString())
            && m_f->model().refreshSpatialIndex();
    }
    static QObject* child(QObject* page, const char* name) { return page->findChild<QObject*>(QLatin1String(name)); }
    static bool shown(QObject* page, const char* name) { return child(page, name)->property("visible").toBool(); }
    static QStringList entries(QObject* page, const char* box)
    {
        return child(page, box)->property("model").toStringList();
    }
    static void choose(QObject* page, const char* box, int index) { child(page, box)->setProperty("currentIndex", index); }
    static QString outcome(QObject* page) { return page->property("outcome").toString(); }
    // Start, then wait for the form to come back with a result other than "In corso".
    static void start(QObject* page)
    {
        QMetaObject::invokeMethod(page, "startPressed");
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
        m_icons = std::make_unique<FontAwesome>();
        m_icons->registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        m_engine->rootContext()->setContextProperty(QStringLiteral("FaVariables"), m_icons.get());
        m_engine->rootContext()->setContextProperty(QStringLiteral("ediDb"), &m_f->model());
        m_engine->rootContext()->setContextProperty(QStringLiteral("ediServices"), m_f->services.get());
        m_engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = m_engine->rootObjects().first();
        m_window->findChild<QObject*>(QStringLiteral("timerEdits"))->setProperty("running", false);
        kvtest::installQmlErrorGuard();
    }
    void cleanup()
    {
        m_f->model().resetExportPhotoPath();
        m_engine.reset();
        m_icons.reset();
        m_f.reset();
    }

    void baseFormatListsAndFields()
    {
        QTemporaryDir dir;
        QVERIFY(project(0, 4021));
        QVERIFY(m_f->model().setMetadata("dwn_folder", dir.path()));
        QObject* page = push("StatisticsDownloadForm.qml");
        QVERIFY(page);
        QCOMPARE(page->property("title").toString(), QStringLiteral("Scarica in locale"));
        QCOMPARE(entries(page, "formatBox"),
                 (QStringList{"Formato NT2 (progetto scaricato)", "FOTO JPG (progetto scaricato)", "Report variazioni",
                              "Computo lavorazione", "Elenco nodi/tratte"}));
        QCOMPARE(outcome(page), QStringLiteral("<Esito dell'operazione>"));
        QCOMPARE(child(page, "folderField")->property("text").toString(), dir.path());
        const QString day = QDate::currentDate().toString("yyyyMMdd");
        QCOMPARE(child(page, "prefixField")->property("text").toString(), "AB_RETENORD_1_" + day);
        QCOMPARE(child(page, "comuneField")->property("text").toString(), QStringLiteral("4021"));
        QVERIFY(child(page, "subfolderBox")->property("checked").toBool());
        QCOMPARE(child(page, "epsgBox")->property("currentIndex").toInt(), 0);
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
        choose(page, "filterBox", 1);
        choose(page, "formatBox", 3);
        QCOMPARE(entries(page, "filterBox"), (QStringList{"Per cavi", "Solo totali", "Per CNO"}));
        QCOMPARE(child(page, "filterBox")->property("currentIndex").toInt(), 0);
        choose(page, "formatBox", 1);
        QCOMPARE(entries(page, "filterBox"), QStringList{"Nessun filtro"});
    }

    void otherFormatOffersItsOwnEntries()
    {
        QVERIFY(project(1, 0));
        QObject* page = push("StatisticsDownloadForm.qml");
        QVERIFY(page);
        QCOMPARE(entries(page, "formatBox"),
                 (QStringList{"Formato cluster AB (progetto scaricato)", "FOTO JPG (progetto scaricato)",
                              "BOQ (progetto scaricato)", "CME (progetto scaricato)"}));
        QVERIFY(!shown(page, "comuneField"));
        QVERIFY(shown(page, "prefixField"));
        QCOMPARE(child(page, "folderField")->property("text").toString(), QString());
        QVERIFY(!child(page, "startButton")->property("enabled").toBool());
    }

    void outcomes()
    {
        QTemporaryDir dir;
        QVERIFY(project(0, 0));
        QObject* page = push("StatisticsDownloadForm.qml");
        QVERIFY(page);
        QMetaObject::invokeMethod(page, "setFolder", Q_ARG(QVariant, QUrl::fromLocalFile(dir.path()).toString()));
        QCOMPARE(m_f->model().getMetadata("dwn_folder"), QUrl::fromLocalFile(dir.path()).toString());
        QVERIFY(child(page, "startButton")->property("enabled").toBool());
        child(page, "subfolderBox")->setProperty("checked", false);
        child(page, "prefixField")->setProperty("text", "net");
        choose(page, "epsgBox", 2);
        start(page);
        QTRY_COMPARE_WITH_TIMEOUT(outcome(page), QStringLiteral("Export eseguito con successo"), 60000);
        QVERIFY(QFile::exists(dir.filePath("net_nodi_ln.prj")));
        QFile prj(dir.filePath("net_nodi_ln.prj"));
        QVERIFY(prj.open(QIODevice::ReadOnly));
        QVERIFY(prj.readAll().contains("UTM zone 32N"));

        choose(page, "formatBox", 3); // the bill of quantities of the first lot of the project's format
        start(page);
        QTRY_COMPARE_WITH_TIMEOUT(QDir(dir.path()).entryList({"*_computo_tratte.xlsx"}).size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(outcome(page), QStringLiteral("Export eseguito con successo"), 60000);

        choose(page, "formatBox", 4);
        choose(page, "filterBox", 1);
        start(page);
        QTRY_COMPARE_WITH_TIMEOUT(QDir(dir.path()).entryList({"*_lista_coll.xlsx"}).size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(outcome(page), QStringLiteral("Export eseguito con successo"), 60000);

        QMetaObject::invokeMethod(page, "setFolder", Q_ARG(QVariant, dir.filePath("gone")));
        start(page);
        QTRY_COMPARE_WITH_TIMEOUT(outcome(page), QStringLiteral("La cartella selezionata non esiste"), 60000);

        // A workbook written with items whose scripts gave no value names them.
        QVariant text;
        QVERIFY(QMetaObject::invokeMethod(page, "outcomeText", Q_RETURN_ARG(QVariant, text),
                                          Q_ARG(QVariant, QStringLiteral("SCRIPT:V1,V3"))));
        QCOMPARE(text.toString(), QStringLiteral("Valori mancanti: script non riusciti per le voci V1, V3"));
    }

    void photoRunAgainstTheServer()
    {
        QTemporaryDir dir;
        QVERIFY(project(0, 0));
        QObject* page = push("StatisticsDownloadForm.qml");
        QVERIFY(page);
        QMetaObject::invokeMethod(page, "setFolder", Q_ARG(QVariant, dir.path()));
        choose(page, "formatBox", 1);
        start(page);
        QTRY_COMPARE_WITH_TIMEOUT(outcome(page), QStringLiteral("Completato con successo"), 120000);
        QVERIFY(QFileInfo(dir.filePath("Rete_Nord/DCIM")).isDir());
        QCOMPARE(m_f->model().exportPhotoPath(), QFileInfo(dir.filePath("Rete_Nord/DCIM")).absoluteFilePath());
        QTRY_VERIFY(child(page, "startButton")->property("enabled").toBool());
        QVERIFY(!m_f->server.requests().isEmpty());
    }
};

KV_TEST_MAIN(TestQmlExportPage)

#include "tst_qml_exportpage.moc"
