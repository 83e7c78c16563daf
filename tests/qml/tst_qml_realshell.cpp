// The main window on the program's real application objects: every page the shell pushes
// loads and runs its loadData without a script error, so the pages and the fakes of the
// Quick tests cannot drift away from the model's interface unnoticed.
#include <QtTest>
#include "kvtestmain.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QSettings>
#include <QTcpServer>

#include "edimodel.h"
#include "ediservices.h"
#include "fontawesome.h"
#include "serverconfig.h"

class TestRealShell : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The home page checks the server version: point it at a loopback port where nothing
        // listens, so that no request leaves the machine.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        QSettings ini(ServerConfig::configFilePath(), QSettings::IniFormat);
        ini.setValue("server/host", closed);
        ini.setValue("server/test_host", closed);
        EdiServices::initHttpLibrary();
    }
    void cleanupTestCase() { EdiServices::cleanupHttpLibrary(); }

    void pagesRunOnRealObjects_data()
    {
        QTest::addColumn<bool>("openDatabase");
        QTest::newRow("no work database") << false;
        QTest::newRow("work database without seed") << true;
    }

    void pagesRunOnRealObjects()
    {
        QFETCH(bool, openDatabase);
        EdiModel model(QStringLiteral("KVCOLL"));
        if (openDatabase) {
            QVERIFY(model.openDb());
            QVERIFY(model.createDbStructure());
        }
        EdiServices services(&model);
        FontAwesome icons;
        icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-regular-400.ttf"));

        QStringList problems;
        QQmlApplicationEngine engine;
        connect(&engine, &QQmlEngine::warnings, this, [&problems](const QList<QQmlError>& list) {
            for (const QQmlError& e : list) {
                // Icons drawn from SVG files need the image plugin, which may be missing.
                if (!e.description().contains(QLatin1String("Unsupported image format")))
                    problems << e.toString();
            }
        });
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.rootContext()->setContextProperty(QStringLiteral("FaVariables"), &icons);
        engine.rootContext()->setContextProperty(QStringLiteral("ediDb"), &model);
        engine.rootContext()->setContextProperty(QStringLiteral("ediServices"), &services);
        engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
        QCOMPARE(engine.rootObjects().size(), 1);
        QObject* window = engine.rootObjects().first();
        // No reminder during the test: it would ask the project server.
        window->findChild<QObject*>(QStringLiteral("timerEdits"))->setProperty("running", false);

        QCOMPARE(window->findChild<QQuickItem*>(QStringLiteral("titleLabel"))->property("text").toString(),
                 QStringLiteral("Principale [ver 5.18]"));
        QVERIFY(window->findChild<QQuickItem*>(QStringLiteral("initLabel"))->isVisible());

        const QStringList pages = {
            "vrelt/LoginForm.qml", "DomainForm.qml", "FormMap.qml", "SyncForm.qml",
            "FormProjectStatus.qml", "vrelt/SyncBackup.qml", "ProjectLoadForm.qml",
            "ProjectManageChooseForm.qml", "/vrelt/usermgm/UserList.qml", "AdminListino.qml",
            "StatisticsDownloadForm.qml", "dataforms/BrowseProprietario.qml", "/vrelt/usermgm/UserEdit.qml",
            "/vrelt/usermgm/GroupList.qml", "/vrelt/usermgm/GroupEdit.qml", "ProjectDownloadForm.qml",
            "ProjectManageForm.qml"};
        for (const QString& page : pages) {
            QVariant pushed;
            QVERIFY(QMetaObject::invokeMethod(window, "pushStackView", Q_RETURN_ARG(QVariant, pushed),
                                              Q_ARG(QVariant, page)));
            QVERIFY2(pushed.value<QObject*>(), qPrintable(page));
            QVariant popped;
            QVERIFY(QMetaObject::invokeMethod(window, "popStackView", Q_RETURN_ARG(QVariant, popped)));
            QVERIFY2(popped.toBool(), qPrintable(page));
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }
};

KV_TEST_MAIN(TestRealShell)

#include "tst_qml_realshell.moc"
