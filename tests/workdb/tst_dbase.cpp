#include <QtTest>
#include "kvtestmain.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>

#include <sys/wait.h>
#include <unistd.h>

#include "edimodel.h"

namespace {

QString dataDir() { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation); }
QString downloadsDir() { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); }
QString markerPath() { return downloadsDir() + "/KelvraKVCOLL.test"; }

const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QFileDevice::Permissions unixBits(const QString& path)
{
    // QFile::permissions also reports the "User" bits, which mirror the owner's.
    return QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

} // namespace

class TestDBase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationName("kv-zaruruza");
        QCoreApplication::setOrganizationName("quimo");
    }

    void init()
    {
        QDir(dataDir()).removeRecursively();
        QDir(downloadsDir()).removeRecursively();
        QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + "/Screenshots").removeRecursively();
    }

    void firstOpenCreatesFolderAndOwnerOnlyFile()
    {
        QVERIFY(!QDir(dataDir()).exists());
        EdiModel model("KVCOLL");
        QVERIFY(!model.isDbOpened());
        QVERIFY(model.getDbPath().isEmpty());
        QVERIFY(model.openDb());
        QVERIFY(model.isDbOpened());
        QCOMPARE(model.getDbPath(), dataDir() + "/main.db");
        QCOMPARE(unixBits(model.getDbPath()), ownerOnly);
    }

    void openTightensPermissionsOfAnExistingFile()
    {
        QDir().mkpath(dataDir());
        QFile f(dataDir() + "/main.db");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QFile::setPermissions(f.fileName(), QFileDevice::Permissions(0x6666));
        EdiModel model("KVCOLL");
        QVERIFY(model.openDb());
        QCOMPARE(unixBits(f.fileName()), ownerOnly);
    }

    void unwritableDataFolderLeavesDatabaseClosed()
    {
        if (geteuid() == 0)
            QSKIP("root ignores folder permissions");
        QDir().mkpath(dataDir());
        QFile::setPermissions(dataDir(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EdiModel model("KVCOLL");
        const bool opened = model.openDb();
        QFile::setPermissions(dataDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(!opened);
        QVERIFY(!model.isDbOpened());
    }

    void secondBackupInSameSecondFails()
    {
        EdiModel model("KVCOLL");
        QVERIFY(model.openDb());
        QVERIFY(model.createDbStructure());
        QVERIFY(model.setSetting("civico_addr", "via Roma 1"));

        // Retry until both calls fall into one wall-clock second.
        bool first = false, second = true;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const QString before = QDateTime::currentDateTime().toString("yyyyMMddHHmmss");
            first = model.backupDb();
            second = model.backupDb();
            const QString after = QDateTime::currentDateTime().toString("yyyyMMddHHmmss");
            if (before == after)
                break;
            QDir(downloadsDir()).removeRecursively();
        }
        QVERIFY(first);
        QVERIFY(!second);
        QVERIFY(model.isDbOpened());

        const QString backup = model.getLastBackupDbFile();
        QVERIFY(backup.startsWith(downloadsDir() + "/Backup_Kelvra_"));
        QVERIFY(QRegularExpression("Backup_Kelvra_\\d{14}\\.db$").match(backup).hasMatch());
        QCOMPARE(unixBits(backup), ownerOnly);

        // The copy is a working database with the data.
        {
            QSqlDatabase copy = QSqlDatabase::addDatabase("QSQLITE", "backupcheck");
            copy.setDatabaseName(backup);
            QVERIFY(copy.open());
            QSqlQuery q(copy);
            QVERIFY(q.exec("select cur_val from usettings where name='civico_addr'"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), QString("via Roma 1"));
        }
        QSqlDatabase::removeDatabase("backupcheck");
        // And the live connection still works.
        QCOMPARE(model.getSetting("civico_addr", ""), QString("via Roma 1"));
    }

    void threadWaitingForLockResumesAfterBackupReopens()
    {
        EdiModel model("KVCOLL");
        QVERIFY(model.openDb());
        QVERIFY(model.createDbStructure());

        std::atomic<bool> sawOpen{false};
        std::atomic<bool> started{false};
        model.lockDb(); // hold the lock so that the backup and the waiter queue behind us
        QThread* waiter = QThread::create([&] {
            started = true;
            QThread::msleep(50); // let the backup take the lock first
            model.lockDb();
            sawOpen = model.isDbOpened();
            model.unlockDb();
        });
        bool backupOk = false;
        QThread* backup = QThread::create([&] { backupOk = model.backupDb(); });
        backup->start();
        QThread::msleep(20);
        waiter->start();
        QTRY_VERIFY(started.load());
        model.unlockDb();
        QVERIFY(backup->wait(10000));
        QVERIFY(waiter->wait(10000));
        delete backup;
        delete waiter;
        QVERIFY(backupOk);
        QVERIFY(sawOpen.load());
    }

    void lockReentryAssertsInsteadOfHanging()
    {
#ifdef NDEBUG
        QSKIP("the re-entry assertion is in debug builds only");
#else
        EdiModel model("KVCOLL");
        QVERIFY(!model.lockHeldByCurrentThread());
        model.lockDb();
        QVERIFY(model.lockHeldByCurrentThread());
        bool otherSees = true;
        QThread* t = QThread::create([&] { otherSees = model.lockHeldByCurrentThread(); });
        t->start();
        t->wait();
        delete t;
        QVERIFY(!otherSees);

        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(2); // keep the expected assertion text out of the test log
            model.lockDb(); // second take by the same thread
            _exit(0);       // reached only if the assertion did not fire
        }
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        model.unlockDb();
        QVERIFY2(!(WIFEXITED(status) && WEXITSTATUS(status) == 0), "second lockDb on one thread did not assert");
#endif
    }

    void resetKeepsSeed()
    {
        EdiModel model("KVCOLL");
        QVERIFY(model.openDb());
        QVERIFY(model.createDbStructure());
        QVERIFY(model.setSeed("A7"));
        QVERIFY(model.setSetting("dwn_pj", "12"));
        QVERIFY(model.resetDb());
        QVERIFY(model.isDbOpened());
        QSqlQuery q(*model.getDb());
        QVERIFY(q.exec("select install_prefix from first_run"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QString("A7"));
        QVERIFY(!q.next());
        QVERIFY(!q.exec("select * from usettings")); // the rest is gone with the old file
        QCOMPARE(unixBits(model.getDbPath()), ownerOnly);
    }

    void resetWithoutSeedReopensEmptyFile()
    {
        EdiModel model("KVCOLL");
        QVERIFY(model.openDb());
        QVERIFY(model.createDbStructure());
        QVERIFY(model.resetDb());
        QVERIFY(model.isDbOpened());
        QCOMPARE(model.getDb()->tables().size(), 0);
    }

    void markerSwitchesServerAtNextStart()
    {
        {
            EdiModel model("KVCOLL");
            QVERIFY(!model.getTestMode());
            QCOMPARE(model.apiBasePath(), QString("/tivel/services/kvcoll"));
            QVERIFY(model.switchToProd()); // no marker yet: nothing to remove
            QVERIFY(model.switchToTest());
            QVERIFY(model.switchToTest()); // again on an existing marker
            QVERIFY(!model.getTestMode()); // the running object does not change
        }
        QFile marker(markerPath());
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll(), QByteArray("Use test server\n"));
        marker.close();
        {
            EdiModel model("KVCOLL");
            QVERIFY(model.getTestMode());
            QCOMPARE(model.apiBasePath(), QString("/tiveldev/services/kvcoll"));
            QVERIFY(model.switchToProd());
        }
        QVERIFY(!QFile::exists(markerPath()));
        EdiModel model("KVCOLL");
        QVERIFY(!model.getTestMode());
    }

    void screenshotNameSkipsExistingOnes()
    {
        EdiModel model("KVCOLL");
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + "/Screenshots";
        const QString first = model.suggestScreenshotFilename();
        QCOMPARE(first, folder + "/screen_KVCOLL_1.png");
        QVERIFY(!QFile::exists(first)); // nothing is created
        for (int n : {1, 2}) {
            QFile f(folder + QString("/screen_KVCOLL_%1.png").arg(n));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QCOMPARE(model.suggestScreenshotFilename(), folder + "/screen_KVCOLL_3.png");
    }

    void apiAccountOfferedOnlyToProjectServer_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("offered");
        const QString host = EdiModel("KVCOLL").serviceHost();
        QTest::newRow("project server") << host + "/tivel/services/kvcoll/ver?sw=KVCOLL" << true;
        QTest::newRow("other host") << "https://tiles.example.org/1/2/3.png" << false;
        QTest::newRow("same host, plain http") << QString(host).replace("https://", "http://") + "/x" << false;
        QTest::newRow("same host, other port") << host + ":8443/x" << false;
        QTest::newRow("look-alike host") << QString(host).replace("https://", "https://evil.") + "/x" << false;
    }

    void apiAccountOfferedOnlyToProjectServer()
    {
        QFETCH(QString, url);
        QFETCH(bool, offered);
        EdiModel model("KVCOLL");
        QCOMPARE(model.isProjectServerUrl(QUrl(url)), offered);
    }

    void checkQueryErrorLogsAndFinishes()
    {
        EdiModel model("KVCOLL");
        QVERIFY(model.openDb());
        QSqlQuery bad(*model.getDb());
        bad.exec("select * from no_such_table");
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\"caller\" Db error: .*no such table"));
        QVERIFY(!DBase::checkQueryError("caller", bad, true));
        QSqlQuery good(*model.getDb());
        QVERIFY(good.exec("select 1"));
        QVERIFY(DBase::checkQueryError("caller", good, true));
        QVERIFY(!good.isActive());
    }
};

KV_TEST_GUILESS_MAIN(TestDBase)
#include "tst_dbase.moc"
