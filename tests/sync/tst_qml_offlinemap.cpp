// The offline map page in the real main window, with the real map item fetching from the
// loopback double.
#include <QtTest>
#include "kvtestmain.h"

#include <QQmlEngine>
#include <QSettings>

#include "mainwindow.h"
#include "offlinemap.h"
#include "ownersettings.h"
#include "pagedriver.h"
#include "serverfixture.h"

// The zoom set by frame() decides which way a run goes: 18 downloads straight away, 13 asks for
// confirmation first and 3 is refused. init() gives each test a new server double, new settings
// and a page still waiting to run, and m_page and m_map point into that window until cleanup().
// The tests start a run through the page's execute(), then compare the labels and dialogs with the
// tile count the page worked out and with the requests the map sent out.
class TestOfflineMapPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture> m_f;
    MainWindow m_main;
    kvtest::PageDriver m_pages;
    QObject* m_page = nullptr;
    vyk::OfflineMap* m_map = nullptr;

    QString text(const char* name) { return m_pages.text(m_page, name); }
    // zoomAt() is given the difference from the current zoom, so the result is the wanted level
    // whatever the page opened on: from 10, frame(18) passes 8. The centre is set last, so it is
    // the same in the three tests.
    void frame(int zoom)
    {
        const double centre[2] = {m_map->width() / 2, m_map->height() / 2};
        m_map->view().zoomAt(zoom - m_map->view().getZoom(), centre);
        m_map->setCenter(1022000, 5694000);
    }
    // The page counts the start step in howMany, so 41 there means 40 tiles. The 64-bit result
    // keeps counts that would not fit an int.
    qint64 tilesOfRun() { return qint64(m_page->property("howMany").toDouble()) - 1; }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        EdiServices::initHttpLibrary();
        qmlRegisterType<vyk::OfflineMap>("VykGis", 1, 0, "OfflineMap");
    }
    void cleanupTestCase() { EdiServices::cleanupHttpLibrary(); }

    void init()
    {
        // Removed before the window is loaded, so nothing an earlier test left in this file can
        // take the place of a download.
        QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/raster.db");
        m_f = std::make_unique<ServerFixture>();
        QVERIFY(m_f->ready());
        {
            // The block ends the life of the QSettings object, which writes the file out before
            // the window and its map are created.
            QSettings ini(vyk::ownerOnlySettingsPath(QStringLiteral("maps.ini")), QSettings::IniFormat);
            ini.clear();
            ini.setValue("basemaps/osm_template", m_f->server.baseUrl() + QStringLiteral("/%1"));
            ini.setValue("basemaps/bing_metadata_base", m_f->server.baseUrl());
            ini.setValue("offline/max_tiles", QString(QTest::currentTestFunction()) == QLatin1String("askAboveAThousand")
                                                  ? "1000000000" : "100000");
        }
        // A plain static pointer to a model the fixture owns: it is set before the page creates
        // its map and cleared in cleanup().
        vyk::OfflineMap::model = &m_f->model();
        QVERIFY(m_main.load(*m_f));
        m_pages.setWindow(m_main.window);
        m_page = m_pages.push(QStringLiteral("FormConfigOfflineMaps.qml"));
        QVERIFY(m_page);
        m_map = qobject_cast<vyk::OfflineMap*>(m_pages.child(m_page, "offlineMap"));
        QVERIFY(m_map);
        // frame() halves the width and height of the map, so no test may start before the item has
        // been laid out.
        QTRY_VERIFY_WITH_TIMEOUT(m_map->isCompleted() && m_map->width() > 0, 30000);
        QCOMPARE(text("statusLabel"), QStringLiteral("Premi Esegui per iniziare"));
    }
    void cleanup()
    {
        // The window goes first, while the model and services it was loaded with still exist.
        m_main.reset();
        m_f.reset();
        vyk::OfflineMap::model = nullptr;
    }

    void smallViewRunsToSuccess()
    {
        frame(18);
        QSignalSpy asked(m_map, &vyk::GisMap::askDownloadTiledImage);
        QVERIFY(QMetaObject::invokeMethod(m_page, "execute"));
        QVERIFY(m_page->property("running").toBool());
        // The start step fetches nothing, so the first tile is already on its way.
        QCOMPARE(text("statusLabel"), QStringLiteral("Step: 2 di %1").arg(tilesOfRun() + 1));
        QCOMPARE(m_pages.child(m_page, "progressBar")->property("to").toDouble(), double(tilesOfRun() + 1));
        QTRY_COMPARE_WITH_TIMEOUT(text("statusLabel"), QStringLiteral("Processo completato con successo"), 120000);
        QVERIFY(!m_pages.child(m_page, "busyIndicator")->property("running").toBool());
        QObject* bar = m_pages.child(m_page, "progressBar");
        QCOMPARE(bar->property("value").toDouble(), bar->property("to").toDouble());
        int ours = 0;
        // The spy records all the map's requests; the third argument tells those of the run, by
        // its dwn_ prefix, from the others.
        for (const QList<QVariant>& call : asked)
            ours += call.at(2).toString().startsWith(QLatin1String("dwn_")) ? 1 : 0;
        QVERIFY(ours > 0 && ours <= tilesOfRun());
        QVERIFY(!m_pages.child(m_page, "pageDlg")->property("visible").toBool());
        QVERIFY(!m_pages.child(m_page, "askDlg")->property("visible").toBool());
    }

    void askAboveAThousand()
    {
        frame(13);
        QSignalSpy asked(m_map, &vyk::GisMap::askDownloadTiledImage);
        QVERIFY(QMetaObject::invokeMethod(m_page, "execute"));
        const qint64 tiles = tilesOfRun();
        // Makes sure the view really holds enough tiles for the question, whatever size the window
        // got.
        QVERIFY2(tiles > 1000, qPrintable(QString::number(tiles)));
        QObject* ask = m_pages.child(m_page, "askDlg");
        QVERIFY(ask->property("visible").toBool());
        QCOMPARE(ask->property("title").toString(), QStringLiteral("Download offline"));
        QCOMPARE(ask->property("text").toString(),
                 QStringLiteral("Verranno scaricate %1 tessere\nVuoi procedere?").arg(tiles));
        QVERIFY(QMetaObject::invokeMethod(ask, "reject"));
        // Lets queued work run, so a download started in spite of the refusal would show in the
        // checks below.
        QCoreApplication::processEvents();
        QVERIFY(!m_page->property("running").toBool());
        QCOMPARE(text("statusLabel"), QStringLiteral("Premi Esegui per iniziare"));
        for (const QList<QVariant>& call : asked)
            QVERIFY(!call.at(2).toString().startsWith(QLatin1String("dwn_")));
    }

    void refusedAboveTheLimit()
    {
        frame(3);
        QSignalSpy asked(m_map, &vyk::GisMap::askDownloadTiledImage);
        QVERIFY(QMetaObject::invokeMethod(m_page, "execute"));
        const qint64 tiles = tilesOfRun();
        // The limit init() wrote for this test; above it the page refuses outright, without
        // putting the question.
        QVERIFY(tiles > 100000);
        QObject* dlg = m_pages.child(m_page, "pageDlg");
        QVERIFY(dlg->property("visible").toBool());
        QCOMPARE(dlg->property("text").toString(),
                 QStringLiteral("Impossibile continuare\nTroppe tessere (%1): avvicina la mappa").arg(tiles));
        QVERIFY(!m_pages.child(m_page, "askDlg")->property("visible").toBool());
        QVERIFY(!m_page->property("running").toBool());
        for (const QList<QVariant>& call : asked)
            QVERIFY(!call.at(2).toString().startsWith(QLatin1String("dwn_")));
    }
};

KV_TEST_MAIN(TestOfflineMapPage)
#include "tst_qml_offlinemap.moc"
