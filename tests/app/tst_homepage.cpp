// The home page on the real application objects when the work database cannot be used (it
// says so, with the file and the reason), and at a first start without a reachable server
// (it says so, with the server's address, and registers the device when asked again).
#include <QtTest>
#include "kvtestmain.h"

#include <QQuickItem>
#include <QSettings>
#include <QTcpServer>

#include "edimodel.h"
#include "ediservices.h"
#include "loopbackserver.h"
#include "mainwindow.h"
#include "pagedriver.h"
#include "serverconfig.h"

class TestHomePage : public QObject
{
    Q_OBJECT
    kvtest::PageDriver m_pages; // the QML error guard
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void homePageNamesTheUnusableDatabase()
    {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/main.db";
        const QByteArray content = QByteArray("appunti\n").repeated(100);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }

        EdiModel model(QStringLiteral("KVCOLL"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("DBase::openDb"));
        QVERIFY(!model.openDb());
        EdiServices services(&model);
        MainWindow main;
        QVERIFY(main.load(model, services));

        QQuickItem* label = main.item("initLabel");
        QVERIFY(label);
        QTRY_VERIFY(label->isVisible());
        QVERIFY(!main.item("registrationPanel")->isVisible());
        const QString text = label->property("text").toString();
        QVERIFY2(text.startsWith("Inizializzazione in corso\nIl database di lavoro non può essere aperto o scritto."),
                 qPrintable(text));
        QVERIFY(text.contains(path));
        QVERIFY(text.contains("il file non è un database"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
        model.closeDb();
        QFile::remove(path);
    }

    // No server at a first start: the page names the server that cannot be reached and
    // offers to try again, which registers the device once the server answers.
    void firstStartWithoutServerSaysSoAndRetries()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const int port = probe.serverPort();
        probe.close();
        const QString host = QStringLiteral("http://127.0.0.1:%1").arg(port);
        {
            QSettings ini(ServerConfig::configFilePath(), QSettings::IniFormat);
            ini.setValue("server/host", host);
            ini.setValue("server/test_host", host);
            ini.setValue("api/user", "tivelAPI");
            ini.setValue("api/password", "segreta");
        }
        const QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/main.db";
        QFile::remove(path);
        EdiModel model(QStringLiteral("KVCOLL"));
        QVERIFY(model.openDb() && model.createDbStructure());
        EdiServices::initHttpLibrary();
        {
            EdiServices services(&model);
            QVERIFY(!services.fetchAPIServer()); // as the start-up finds it
            MainWindow main;
            QVERIFY(main.load(model, services));
            QQuickItem* message = main.item("registrationLabel");
            QVERIFY(message);
            QTRY_VERIFY(message->isVisible());
            const QString text = message->property("text").toString();
            QVERIFY2(text.contains(QStringLiteral("Il server %1 non è raggiungibile").arg(host)), qPrintable(text));
            QVERIFY(!text.contains(QLatin1String("Unknown")));
            QCOMPARE(main.item("initLabel")->property("text").toString(), QStringLiteral("Inizializzazione in corso"));
            QVERIFY(main.item("initLabel")->isVisible());
            QVERIFY(!main.item("commandPanel")->isVisible());
            QQuickItem* retry = main.item("retryButton");
            QVERIFY(retry && retry->isVisible());

            // Still no server: the same message, nothing registered.
            QVERIFY(QMetaObject::invokeMethod(retry, "clicked"));
            QVERIFY(message->isVisible());
            QVERIFY(!services.isSeedOk());

            kvtest::LoopbackServer server;
            QVERIFY2(server.start({"--project-server", "--user", "tivelAPI", "--password", "segreta", "--port",
                                   QString::number(port)}),
                     qPrintable(server.errorString()));
            QVERIFY(QMetaObject::invokeMethod(retry, "clicked"));
            QTRY_VERIFY(main.item("commandPanel")->isVisible());
            QVERIFY(!message->isVisible());
            QVERIFY(services.isSeedOk());
            QVERIFY(!server.requestsTo("/tivel/API/firstRun").isEmpty());
        }
        EdiServices::cleanupHttpLibrary();
        model.closeDb();
        QFile::remove(path);
        QFile::remove(ServerConfig::configFilePath());
    }
};

KV_TEST_MAIN(TestHomePage)

#include "tst_homepage.moc"
