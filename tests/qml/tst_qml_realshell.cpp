// The main window on the program's real application objects: every page the shell pushes
// loads and runs its loadData without a script error, so the pages and the fakes of the
// Quick tests cannot drift away from the model's interface unnoticed.
#include <QtTest>
#include "kvtestmain.h"

#include <QQuickItem>
#include <QScopeGuard>

#include "networkmaps.h"
#include "pagedriver.h"
#include "realshell.h"
#include "startup.h"

class TestRealShell : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        registerQmlTypes();
        QVERIFY(kvtest::pointServerNowhere());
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
        kvtest::RealShell shell(openDatabase);
        QVERIFY(shell.databaseReady);
        vyk::GeneralMap::model = &shell.model;
        QVERIFY(shell.loadMainWindow());
        QObject* window = shell.window;
        kvtest::PageDriver driver;
        driver.setWindow(window);

        QCOMPARE(window->findChild<QQuickItem*>(QStringLiteral("titleLabel"))->property("text").toString(),
                 QStringLiteral("Principale [ver 5.18]"));
        // Without a database the page waits for it; with one but no device registration it
        // says so below and offers to try again.
        QVERIFY(window->findChild<QQuickItem*>(QStringLiteral("initLabel"))->isVisible());
        QCOMPARE(window->findChild<QQuickItem*>(QStringLiteral("registrationPanel"))->isVisible(), openDatabase);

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
            QVERIFY2(driver.push(page), qPrintable(page));
            // The map page stays while its view cannot be stored (no database); the
            // pages after it are pushed over it.
            const bool staysOnMap = !openDatabase && page == QLatin1String("FormMap.qml");
            QVERIFY2(driver.pop() != staysOnMap, qPrintable(page));
        }
        QVERIFY2(shell.problems.isEmpty(), qPrintable(shell.problems.join('\n')));
    }
};

KV_TEST_MAIN(TestRealShell)

#include "tst_qml_realshell.moc"
