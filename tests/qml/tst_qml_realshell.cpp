// The main window on the program's real application objects: every page the shell pushes
// loads and runs its loadData without a script error, so the pages and the fakes of the
// Quick tests cannot drift away from the model's interface unnoticed.
#include <QtTest>
#include "kvtestmain.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>

#include "edimodel.h"
#include "tabledatabase.h"
#include "tablemodel.h"
#include "ediservices.h"
#include "fontawesome.h"
#include "qmlerrorguard.h"
#include "networkmaps.h"
#include "serverconfig.h"
#include "startup.h"

namespace {

// The program's objects published as its start-up publishes them, and the main window
// loaded over them with the reminder stopped (it would ask the project server).
struct RealShell
{
    explicit RealShell(bool openDatabase)
        : model(QStringLiteral("KVCOLL"))
        , databaseReady(!openDatabase || (model.openDb() && model.createDbStructure()))
        , services(&model)
    {
        icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-regular-400.ttf"));
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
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
        if (engine.rootObjects().size() == 1) {
            window = engine.rootObjects().first();
            window->findChild<QObject*>(QStringLiteral("timerEdits"))->setProperty("running", false);
        }
    }

    EdiModel model;
    bool databaseReady;
    EdiServices services;
    FontAwesome icons;
    QStringList problems;
    QQmlApplicationEngine engine;
    QObject* window = nullptr;
};

} // namespace

class TestRealShell : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        kvtest::installQmlErrorGuard();
        registerQmlTypes();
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
        // The map page's item reads the model until the shell is gone.
        auto forgetModel = qScopeGuard([] { vyk::GeneralMap::model = nullptr; });
        RealShell shell(openDatabase);
        QVERIFY(shell.databaseReady);
        vyk::GeneralMap::model = &shell.model;
        QVERIFY(shell.window);
        QObject* window = shell.window;

        QCOMPARE(window->findChild<QQuickItem*>(QStringLiteral("titleLabel"))->property("text").toString(),
                 QStringLiteral("Principale [ver 5.18]"));
        QVERIFY(window->findChild<QQuickItem*>(QStringLiteral("initLabel"))->isVisible());

        const QStringList pages = {
            "vrelt/LoginForm.qml", "DomainForm.qml", "FormMap.qml", "SyncForm.qml",
            "FormProjectStatus.qml", "vrelt/SyncBackup.qml", "ProjectLoadForm.qml",
            "ProjectManageChooseForm.qml", "/vrelt/usermgm/UserList.qml",
            "StatisticsDownloadForm.qml", "dataforms/BrowseProprietario.qml", "/vrelt/usermgm/UserEdit.qml",
            "/vrelt/usermgm/GroupList.qml", "/vrelt/usermgm/GroupEdit.qml", "ProjectDownloadForm.qml",
            "ProjectManageForm.qml",
            // route and cable forms
            "dataforms/TratteLn.qml", "dataforms/TratteInf.qml", "dataforms/TratteTratti.qml",
            "dataforms/TratteTubi.qml", "dataforms/TratteTubiItem.qml", "dataforms/TratteTubiAb.qml",
            "dataforms/CollCavoAll.qml", "dataforms/CollCavo.qml", "dataforms/TratteCavo.qml",
            "dataforms/CollCavoItem.qml",
            // node forms
            "dataforms/NodiPt.qml", "dataforms/NodiInf.qml", "dataforms/NodiInfAb.qml", "dataforms/RoeCivico.qml",
            "dataforms/RoeCivicoItem.qml", "dataforms/NodiRete.qml", "dataforms/NodiReteItem.qml"};
        for (const QString& page : pages) {
            QVariant pushed;
            QVERIFY(QMetaObject::invokeMethod(window, "pushStackView", Q_RETURN_ARG(QVariant, pushed),
                                              Q_ARG(QVariant, page)));
            QVERIFY2(pushed.value<QObject*>(), qPrintable(page));
            QVariant popped;
            QVERIFY(QMetaObject::invokeMethod(window, "popStackView", Q_RETURN_ARG(QVariant, popped)));
            // The map page stays while its view cannot be stored (no database); the
            // pages after it are pushed over it.
            const bool staysOnMap = !openDatabase && page == QLatin1String("FormMap.qml");
            QVERIFY2(popped.toBool() != staysOnMap, qPrintable(page));
        }
        QVERIFY2(shell.problems.isEmpty(), qPrintable(shell.problems.join('\n')));
    }
};

KV_TEST_MAIN(TestRealShell)

#include "tst_qml_realshell.moc"
