/*
 * Runs the work database model, its settings file and the data folder lock against real files in a
 * temporary home. Before each test function init() builds the home and checks that the standard
 * paths lie inside it; cleanup() drops it afterwards. Most of the tests open an EdiModel, bring
 * its file or folder into a given state, then check both what the model reports and what is on
 * disk. Functions ending in _data supply the rows for the test of the same name, which reads them
 * with QFETCH. Expected warnings are registered before the call that emits them, because
 * QTest::ignoreMessage also fails a test whose message never arrives.
 */
#include <QtTest>
#include "filesizelimit.h"
#include "kvtestmain.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSemaphore>
#include <QThread>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "edimodel.h"
#include "instancelock.h"
#include "ownersettings.h"
#include "scratchhome.h"
#include "serverconfig.h"
#include "sqlitehandle.h"

namespace {

// Asked afresh on each call, because the answer depends on the application name, the test mode and
// the home in force at that moment. A cached value would still point into the home of an earlier
// test.
QString dataDir() { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation); }
QString downloadsDir() { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); }
// The file switchToTest() writes and switchToProd() removes; a model reads its presence when it is
// constructed.
QString markerPath() { return downloadsDir() + "/KelvraKVCOLL.test"; }

const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Allows an exact comparison with ownerOnly: for the owner a 0600 file comes back from Qt as
// 0x6600 and leaves here as 0x6000, while a stray group or other bit stays visible and fails the
// comparison.
QFileDevice::Permissions unixBits(const QString& path)
{
    // QFile::permissions also reports the "User" bits, which mirror the owner's.
    return QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// Holds a backup inside its locked section: the first statement the backup steps (its
// VACUUM) waits there until the waiting thread has started.
struct BackupGate
{
    // Both semaphores start at zero, so whoever acquires first blocks until the other side has
    // released.
    QSemaphore backupInside;
    QSemaphore waiterAsking;
    // Makes the gate work once: later steps of the same or another statement find it true and run
    // through without waiting.
    std::atomic<bool> passed{false};

    // SQLite progress handler; data is the BackupGate handed over at registration. A non-zero
    // return would interrupt the running statement, so the result has to be SQLITE_OK, which is 0.
    static int onStep(void* data)
    {
        auto* gate = static_cast<BackupGate*>(data);
        if (!gate->passed.exchange(true)) {
            // Announce first, then wait. The test starts the waiter only after backupInside is
            // released, so the opposite order would leave both sides waiting for each other.
            gate->backupInside.release();
            gate->waiterAsking.acquire();
        }
        return SQLITE_OK;
    }
};

} // namespace

class TestDBase : public QObject
{
    Q_OBJECT

private:
    // Owned for the length of one test function or data row: filled in init(), emptied in
    // cleanup().
    std::unique_ptr<ScratchHome> m_home;

    // Gives chmod-style modes the layout of QFileDevice::Permissions without the "User" nibble.
    // For 0640 the owner's 6 becomes 0x6000, the group's 4 becomes 0x0040 and others stay 0,
    // giving 0x6040. Results must be compared with permissions masked by 0x7077.
    static int modeAsQt(int mode)
    {
        // Unix mode bits to Qt's owner, group and other permission nibbles.
        return ((mode & 0700) >> 6) << 12 | ((mode & 0070) >> 3) << 4 | (mode & 0007);
    }

private slots:
    // Runs once before all tests. The organization and application names are part of the path that
    // dataDir() returns, so they must be set before the first init() looks at it.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationName("kv-zaruruza");
        QCoreApplication::setOrganizationName("quimo");
    }

    // Each test starts in an empty home of its own and removes nothing else.
    void init()
    {
        // cleanup() has already dropped the previous home. Without that, the new one would be
        // built before the assignment destroyed the old one.
        m_home = std::make_unique<ScratchHome>();
        QVERIFY(m_home->isValid());
        // A failure in init() keeps the test function from running, so no test writes or deletes
        // in folders that lie outside the scratch home.
        QVERIFY(dataDir().startsWith(m_home->path()));
        QVERIFY(downloadsDir().startsWith(m_home->path()));
    }

    // Called after the test function has returned, also when it failed, so models and files local
    // to the test are already destroyed when the home goes away.
    void cleanup() { m_home.reset(); }

    void firstOpenCreatesFolderAndOwnerOnlyFile()
    {
        // The folder must be missing at the start, otherwise the test would not show that openDb()
        // creates it. Constructing the model alone neither opens a database nor sets a path.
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
        // An empty file counts as an empty database for SQLite, so openDb() is expected to succeed
        // here and only the permissions are in question.
        QDir().mkpath(dataDir());
        QFile f(dataDir() + "/main.db");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // 0x6666 is read and write for owner, user, group and others, the widest non-executable
        // mode, so narrowing has something to remove in both the group and the other nibble.
        QFile::setPermissions(f.fileName(), QFileDevice::Permissions(0x6666));
        EdiModel model("KVCOLL");
        QVERIFY(model.openDb());
        QCOMPARE(unixBits(f.fileName()), ownerOnly);
    }

    void unusableDataFolderLeavesDatabaseClosedAndSaysWhy()
    {
        // A file where the data folder should be: no user, root included, can make it.
        QDir().mkpath(QFileInfo(dataDir()).absolutePath());
        QFile blocker(dataDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        EdiModel model("KVCOLL");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cartella dei dati non può essere creata"));
        QVERIFY(!model.openDb());
        QVERIFY(!model.isDbOpened());
        // The explanation names the database file even though it was the folder that could not be
        // made.
        QVERIFY(model.getDbProblem().contains(dataDir() + "/main.db"));
        // The blocking file must still be there: openDb() may not delete or replace it to make
        // room for the folder.
        QVERIFY(QFileInfo(dataDir()).isFile());
    }

    void unusableWorkDatabaseIsLeftUntouchedAndExplained_data()
    {
        QTest::addColumn<QByteArray>("content"); // a number: a real database with that many bytes cut off
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a database") << QByteArray("appunti del cantiere, non un database\n").repeated(40) << 0600
                                        << "il file non è un database";
        // Only "100" and "half" are recognised by the test as instructions to cut a real database;
        // any other content, even another number, would be written to the file as it stands.
        QTest::newRow("tail cut off") << QByteArray("100") << 0600 << "il file è troncato";
        QTest::newRow("half cut off") << QByteArray("half") << 0600 << "il file è danneggiato";
        // The explicit length keeps the terminating zero byte, which belongs to the 16-byte SQLite
        // signature. Without it QByteArray would stop at the zero and hold 15 bytes. The file thus
        // begins like a database but ends before the rest of the header.
        QTest::newRow("truncated inside the header") << QByteArray("SQLite format 3\0", 16) << 0600
                                                     << "il file non è un database";
        // One byte is no database either, yet the expected reason is the missing write permission,
        // so that reason has to win over a complaint about the content.
        QTest::newRow("read-only") << QByteArray("x") << 0400 << "il file è in sola lettura";
        QTest::newRow("read-only for everyone") << QByteArray("x") << 0444 << "il file è in sola lettura";
    }

    void unusableWorkDatabaseIsLeftUntouchedAndExplained()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QString, reason);
        const QString path = dataDir() + "/main.db";
        // Builds a real database, keeps a shortened copy of its bytes in content and removes the
        // file. From then on content holds the exact bytes to write, and the comparison at the end
        // relies on it.
        if (content == "100" || content == "half") {
            {
                // The inner block destroys the model, and with it its hold on the database, before
                // the file is read and removed.
                EdiModel model("KVCOLL");
                QVERIFY(model.openDb());
                QVERIFY(model.createDbStructure());
            }
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // A file of 40960 bytes, for example, gives 20480 bytes for "half" and 40860 for
            // "100".
            content = f.read(content == "half" ? f.size() / 2 : f.size() - 100);
            f.close();
            QVERIFY(QFile::remove(path));
        }
        QDir().mkpath(dataDir());
        {
            // The block closes the file, which flushes the content to disk before the model looks
            // at it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), qint64(content.size()));
        }
        // The mode is set after writing, since an ordinary user could not open a 0400 file for
        // writing.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
        const QFileDevice::Permissions before = QFile::permissions(path);

        EdiModel model("KVCOLL");
        // Path and reason must appear in the same warning, in that order. Both are escaped because
        // a path contains dots and may contain other characters with a meaning in a pattern.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(path) + ".*"
                                                              + QRegularExpression::escape(reason)));
        QVERIFY(!model.openDb());
        QVERIFY(!model.isDbOpened());
        QVERIFY(model.getDbProblem().startsWith("Il database di lavoro non può essere aperto o scritto."));
        QVERIFY2(model.getDbProblem().contains(path), qPrintable(model.getDbProblem()));
        QVERIFY2(model.getDbProblem().contains(reason), qPrintable(model.getDbProblem()));
        // Not a byte or a permission changed, and no journal was left beside it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
        QCOMPARE(QFile::permissions(path), before);
        QCOMPARE(QDir(dataDir()).entryList(QDir::Files), QStringList({"main.db"}));
    }

    // A main.db that is a link: the file it reaches is narrowed when it is the user's own,
    // refused untouched when it is somebody else's.
    void linkedWorkDatabase_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<int>("mode");
        QTest::newRow("own file, readable by all") << true << 0644;
        QTest::newRow("own file, open to all") << true << 0666;
        QTest::newRow("somebody else's file") << false << 0644;
    }

    void linkedWorkDatabase()
    {
        QFETCH(bool, own);
        QFETCH(int, mode);
        // Not const: when the test needs a file of another user and is not root, the target moves
        // to a system file.
        QString target = m_home->path() + "/elsewhere/main.db";
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (!own) {
            // As root, the file is given away; otherwise a system file stands in for it.
            if (::geteuid() == 0) {
                QVERIFY(::chown(QFile::encodeName(target).constData(), 65534, 65534) == 0);
            } else {
                target.clear();
                for (const char* candidate : {"/etc/passwd", "/etc/hostname", "/etc/hosts"}) {
                    struct stat st;
                    // Only a regular file with a different owner will do; if the test's own user
                    // owned it, the refusal would not be provoked.
                    if (::stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != ::geteuid()) {
                        target = QString::fromLatin1(candidate);
                        break;
                    }
                }
                if (target.isEmpty())
                    QSKIP("no file of another user to link to");
            }
        }
        // Only a target inside the scratch home gets the mode of the row. A system file keeps its
        // own, so the test changes nothing outside its home.
        if (target.startsWith(m_home->path()))
            QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(mode)) == 0);
        const QFileDevice::Permissions before = QFile::permissions(target);
        const QString link = dataDir() + "/main.db";
        QVERIFY(QDir().mkpath(dataDir()));
        QVERIFY(QFile::link(target, link));

        EdiModel model("KVCOLL");
        if (!own)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("il file appartiene a un altro utente"));
        // The expected result is the ownership itself: true for the user's own file, false for
        // somebody else's.
        QCOMPARE(model.openDb(), own);
        // Opening must not replace the link with a plain file, whether it was accepted or refused.
        QVERIFY(QFileInfo(link).isSymLink());
        if (own) {
            QVERIFY(model.createDbStructure());
            QCOMPARE(unixBits(target), ownerOnly);
        } else {
            QVERIFY(model.getDbProblem().startsWith("Il database di lavoro non può essere aperto o scritto."));
            QVERIFY(model.getDbProblem().contains(link));
            QCOMPARE(QFile::permissions(target), before);
        }
    }

    // The expected mode is the given one with group and other bits cleared, mode & 0700. Owner
    // bits that are missing stay missing: 0400 does not become 0600, and 0044 ends as 0000.
    void ownerOnlyNarrowingNeverWidensNorFollowsLinks_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("expected");
        QTest::newRow("open to all") << 0666 << 0600;
        QTest::newRow("group read") << 0640 << 0600;
        QTest::newRow("executable") << 0755 << 0700;
        QTest::newRow("owner read-only") << 0400 << 0400;
        QTest::newRow("owner write-only") << 0200 << 0200;
        QTest::newRow("nothing for the owner") << 0044 << 0000;
    }

    void ownerOnlyNarrowingNeverWidensNorFollowsLinks()
    {
        QFETCH(int, mode);
        QFETCH(int, expected);
        const QString target = m_home->path() + "/elsewhere.txt";
        const QString link = m_home->path() + "/link.txt";
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(QFile::link(target, link));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(mode)) == 0);

        // The link goes first, while the target still has its original mode: the call must report
        // failure and leave the target as it was. Only then is the target narrowed directly.
        QVERIFY(!vyk::narrowToOwnerOnly(link));
        // The mask 0x7077 drops the "User" nibble to match modeAsQt(). A new QFileInfo is built
        // for each check because an existing object may answer from its cache.
        QCOMPARE(int(QFileInfo(target).permissions() & 0x7077), modeAsQt(mode));
        QVERIFY(vyk::narrowToOwnerOnly(target));
        QCOMPARE(int(QFileInfo(target).permissions() & 0x7077), modeAsQt(expected));
    }

    void settingsFileAsLinkIsNeitherNarrowedNorWritten()
    {
        const QString outside = m_home->path() + "/shared-server.ini";
        {
            QFile f(outside);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[server]\nhost=https://progetti.example.org\n");
        }
        QVERIFY(QFile::setPermissions(outside, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        const QFileDevice::Permissions before = QFile::permissions(outside);
        const QString config = ServerConfig::configFilePath();
        QVERIFY(QDir().mkpath(QFileInfo(config).absolutePath()));
        QVERIFY(QFile::link(outside, config));

        // The host shows that the settings are read through the link, so the unchanged mode and
        // content below are not merely the result of the link being ignored.
        QCOMPARE(ServerConfig::load().productionHost, QString("https://progetti.example.org"));
        QCOMPARE(QFile::permissions(outside), before);
        QFile f(outside);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[server]\nhost=https://progetti.example.org\n"));

        // A dangling link makes no file at its target.
        QVERIFY(f.remove());
        // Only the link is left now. Opening it for writing would create the file at its target,
        // which the next check rules out.
        ServerConfig::load();
        QVERIFY(!QFile::exists(outside));
    }

    void backupOfClosedDatabaseFailsAndKeepsItClosed()
    {
        EdiModel model("KVCOLL");
        QVERIFY(model.openDb());
        QVERIFY(model.createDbStructure());
        model.closeDb();
        // backupDb() needs an open database and does not open one by itself. On failure no backup
        // name is recorded and no partial file is left in the downloads folder.
        QVERIFY(!model.backupDb());
        QVERIFY(!model.isDbOpened());
        QVERIFY(model.getLastBackupDbFile().isEmpty());
        QCOMPARE(QDir(downloadsDir()).entryList({"Backup_Kelvra_*"}, QDir::Files), QStringList());
    }

    // Backups in a row (two downloads over unsent changes within one second) each get a
    // name of their own, in the same form, and neither replaces the other.
    void backupsInARowTakeNamesOfTheirOwn()
    {
        EdiModel model("KVCOLL");
        QVERIFY(model.openDb());
        QVERIFY(model.createDbStructure());
        // What this test makes is gone afterwards: the next test takes names of its own.
        QStringList made;
        // Deletes the listed files when the scope ends, also when a QVERIFY returns early. It
        // holds a reference, so names added later are included, and it must be declared after its
        // list in order to be destroyed before it.
        struct Remove
        {
            QStringList& files;
            ~Remove()
            {
                for (const QString& f : files)
                    QFile::remove(f);
            }
        } remove{made};
        // The names of this second and the next two are taken already.
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(QDir().mkpath(downloadsDir()));
        QStringList takenNames;
        Remove removeTaken{takenNames};
        for (int s = 0; s < 3; ++s) {
            QFile taken(downloadsDir() + "/Backup_Kelvra_" + now.addSecs(s).toString("yyyyMMddHHmmss") + ".db");
            // Only files created here enter takenNames, so the cleanup never deletes one that
            // existed before.
            if (!taken.exists()) {
                QVERIFY(taken.open(QIODevice::WriteOnly) && taken.write("taken") == 5);
                takenNames << taken.fileName();
            }
        }
        // Each call must get past the occupied seconds and the backups just made. Three occupied
        // names are tolerated here, whereas secondBackupUnderATakenNameFails() occupies sixty and
        // expects a refusal.
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(model.backupDb(), qPrintable(model.getLastBackupError()));
            made << model.getLastBackupDbFile();
        }
        QCOMPARE(QSet<QString>(made.begin(), made.end()).size(), 3);
        for (const QString& path : made) {
            QVERIFY2(QRegularExpression("/Backup_Kelvra_\\d{14}\\.db$").match(path).hasMatch(), qPrintable(path));
            QVERIFY(QFileInfo(path).size() > 0);
        }
    }

    void secondBackupUnderATakenNameFails()
    {
        EdiModel model("KVCOLL");
        QVERIFY(model.openDb());
        QVERIFY(model.createDbStructure());
        QVERIFY(model.setSetting("civico_addr", "via Roma 1"));

        QVERIFY(model.backupDb());
        QVERIFY(model.isDbOpened());
        const QString firstBackup = model.getLastBackupDbFile();

        // A second backup whose name is taken (as within the same second) copies nothing.
        // The names of the coming minute are taken beforehand, so how long the calls take
        // on a loaded machine does not matter.
        const QDateTime now = QDateTime::currentDateTime();
        for (int s = 0; s < 60; ++s) {
            QFile taken(downloadsDir() + "/Backup_Kelvra_" + now.addSecs(s).toString("yyyyMMddHHmmss") + ".db");
            // The first backup may carry one of these names; it is left alone so that its content
            // can be checked below.
            if (!taken.exists()) {
                QVERIFY(taken.open(QIODevice::WriteOnly));
                taken.write("taken");
            }
        }
        QVERIFY(!model.backupDb());
        QVERIFY(model.isDbOpened());
        // A failed backup does not overwrite the name of the last successful one.
        QCOMPARE(model.getLastBackupDbFile(), firstBackup);
        for (int s = 1; s < 60; ++s) {
            QFile taken(downloadsDir() + "/Backup_Kelvra_" + now.addSecs(s).toString("yyyyMMddHHmmss") + ".db");
            // The first backup holds a database and not the marker text, so it is left out of the
            // comparison.
            if (taken.fileName() != firstBackup) {
                QVERIFY(taken.open(QIODevice::ReadOnly));
                QCOMPARE(taken.readAll(), QByteArray("taken"));
            }
        }

        const QString backup = model.getLastBackupDbFile();
        QVERIFY(backup.startsWith(downloadsDir() + "/Backup_Kelvra_"));
        QVERIFY(QRegularExpression("Backup_Kelvra_\\d{14}\\.db$").match(backup).hasMatch());
        QCOMPARE(unixBits(backup), ownerOnly);

        // The copy is a working database with the data.
        {
            // A separate named connection, so that the model's own is not disturbed. The block
            // destroys copy and q before removeDatabase(), which would otherwise warn that the
            // connection is still in use.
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

        // The backup's VACUUM stops inside the backup's locked section until the waiter has
        // started asking for the lock; the waiter must then see the database reopened.
        BackupGate gate;
        // With an interval of 1 the handler runs as early as SQLite allows, so even a short
        // statement reaches the gate. It is registered before the backup thread starts, and gate
        // must outlive both threads.
        sqlite3_progress_handler(sqliteHandle(*model.getDb()), 1, BackupGate::onStep, &gate);
        std::atomic<bool> sawOpen{false};
        bool backupOk = false;
        QThread* backup = QThread::create([&] { backupOk = model.backupDb(); });
        QThread* waiter = QThread::create([&] {
            // Lets the backup continue before asking for the lock. Asking first would block this
            // thread while the backup is still waiting for waiterAsking.
            gate.waiterAsking.release();
            model.lockDb();
            sawOpen = model.isDbOpened();
            model.unlockDb();
        });
        backup->start();
        // The waiter may start only once the backup is inside its locked section; started earlier,
        // it could take the lock first and see a database that had not been closed yet. The limit
        // of 30000 ms turns a hang into a failure.
        QVERIFY(gate.backupInside.tryAcquire(1, 30000));
        waiter->start();
        // wait() also orders the memory accesses, which is why the plain bool backupOk can be read
        // afterwards.
        QVERIFY(backup->wait(30000));
        QVERIFY(waiter->wait(30000));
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
        // Starts as true, so the check below passes only if the other thread really ran and got
        // false: holding the lock is tied to the thread, not just to the lock being taken.
        bool otherSees = true;
        QThread* t = QThread::create([&] { otherSees = model.lockHeldByCurrentThread(); });
        t->start();
        t->wait();
        delete t;
        QVERIFY(!otherSees);

        // Empties the stdio buffers before fork(), since the child would otherwise inherit pending
        // output and could write it a second time.
        fflush(nullptr);
        // The child is a copy of this thread with the lock already held, so the failed assertion
        // ends the child and not the test run.
        const pid_t pid = fork();
        if (pid == 0) {
            // Keep the expected assertion text and the test library's verdict on it out
            // of the test log: only the exit status speaks.
            ::close(1);
            ::close(2);
            model.lockDb(); // second take by the same thread
            _exit(0);       // reached only if the assertion did not fire
        }
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        model.unlockDb();
        // An assertion ends the child by a signal, which makes WIFEXITED false. Only a regular
        // exit with status 0, reached through _exit(0), counts as a missing assertion.
        QVERIFY2(!(WIFEXITED(status) && WEXITSTATUS(status) == 0), "second lockDb on one thread did not assert");
#endif
    }

    void resetKeepsSeed_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::newRow("seed read in this run") << true;
        QTest::newRow("seed only in the file") << false;
    }

    void resetKeepsSeed()
    {
        QFETCH(bool, cached);
        EdiModel model("KVCOLL");
        QVERIFY(model.openDb());
        QVERIFY(model.createDbStructure());
        // One row stores the seed through the model; the other writes it with plain SQL behind the
        // model's back, so resetDb() has to find it in the file before that is replaced.
        if (cached)
            QVERIFY(model.setSeed("A7"));
        else
            QVERIFY(QSqlQuery(*model.getDb()).exec("insert into first_run (install_prefix) values ('A7')"));
        QVERIFY(model.setSetting("dwn_pj", "12"));
        QVERIFY(model.resetDb());
        QVERIFY(model.isDbOpened());
        // Created only after the reset, because the old connection and its statements are gone.
        // The second q.next() must fail: the seed is carried over once, not duplicated.
        QSqlQuery q(*model.getDb());
        QVERIFY(q.exec("select install_prefix from first_run"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QString("A7"));
        QVERIFY(!q.next());
        QVERIFY(q.exec("select count(*) from usettings") && q.next());
        QCOMPARE(q.value(0).toInt(), 0); // the rest is gone with the old file
        QCOMPARE(unixBits(model.getDbPath()), ownerOnly);
    }

    void resetGivesFullSchemaAndForgetsOldData()
    {
        EdiModel model("KVCOLL");
        QVERIFY(model.openDb());
        QVERIFY(model.createDbStructure());
        // Taken from a freshly built database, so the reset one must end with the same tables, not
        // just the ones the checks happen to use.
        const QStringList schema = model.getDb()->tables();
        QSqlQuery q(*model.getDb());
        QVERIFY(q.exec("insert into nodi_pt (code, id_master) values ('A7_N1', null)"));
        QVERIFY(q.exec("insert into IDAVANZA (pkid, descr, show_in_map) values (1, 'posato', 0)"));
        // Releases the statement, so that it does not keep the database in use when the reset
        // closes it.
        q.finish();
        // The spatial index, the map filter and the pending updates are each given something
        // first. Without that, the empty results after the reset would prove nothing.
        model.spatialIndex().insert(NttSpatialIndex::NodiPt, 1, 0, 0, 10, 10);
        QVERIFY(model.prepareMapFilter(false));
        QVERIFY(model.hasUpdates(false));

        QVERIFY(model.resetDb());
        QVERIFY(model.isDbOpened());
        QCOMPARE(model.getDb()->tables(), schema);
        QCOMPARE(model.getMetadata("last_user"), QString()); // no "no such table"
        QVERIFY(model.setMetadata("last_user", "mario"));
        // State kept in the model must go together with the file, otherwise it would refer to rows
        // that no longer exist.
        QCOMPARE(model.spatialIndex().count(NttSpatialIndex::NodiPt), 0);
        QVERIFY(!model.cacheHolder().isFilterActive(0));
        QVERIFY(!model.hasUpdates(false));
    }

    void markerSwitchesServerAtNextStart()
    {
        {
            // The mode is settled at construction, so each state of the marker is examined with a
            // new model.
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

        // A marker that cannot be written is not left to switch all the same.
        {
            // The marker text is 16 bytes long and does not fit under the limit of 4. A partly
            // written marker would still exist and switch the server at the next start, so
            // switchToTest() has to remove it.
            kvtest::FileSizeLimit full(4);
            QVERIFY(full.active());
            QVERIFY(!model.switchToTest());
        }
        QVERIFY(!QFile::exists(markerPath()));
    }

    // The lock of the data folder on a full disk: not taken, and no lock file left that a
    // later start would have to judge.
    void instanceLockOnFullDiskIsNotTakenAndLeavesNoFile()
    {
        // Declared outside the block so that the same object is tried again once the limit is
        // lifted: a failed acquire() must leave it usable.
        InstanceLock lock(dataDir());
        {
            kvtest::FileSizeLimit full(4);
            QVERIFY(full.active());
            QCOMPARE(lock.acquire(), InstanceLock::Outcome::DiskFull);
        }
        QVERIFY(!QFile::exists(lock.path()));
        QCOMPARE(lock.acquire(), InstanceLock::Outcome::Acquired);
    }

    // A settings file made fresh on a full disk is not left empty to count as made: the next
    // start writes it.
    void freshSettingsFileThatCannotBeWrittenIsNotKept()
    {
        const QString config = ServerConfig::configFilePath();
        QVERIFY(!QFile::exists(config));
        ServerConfig loaded;
        {
            kvtest::FileSizeLimit full(16);
            QVERIFY(full.active());
            loaded = ServerConfig::load();
        }
        QCOMPARE(loaded.apiUser, QString("tivelAPI")); // the defaults all the same
        QVERIFY(!QFile::exists(config));
        // The folder must hold no file at all, which also rules out a leftover temporary or lock
        // file.
        QCOMPARE(QDir(QFileInfo(config).absolutePath()).entryList(QDir::Files), QStringList());
        ServerConfig::load();
        // Reads the file back with a separate QSettings, so the value comes from disk and not from
        // the loaded structure.
        QSettings written(config, QSettings::IniFormat);
        QCOMPARE(written.value("api/user").toString(), QString("tivelAPI"));
        QCOMPARE(unixBits(config), ownerOnly);
    }

    void screenshotNameSkipsExistingOnes()
    {
        EdiModel model("KVCOLL");
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + "/Screenshots";
        const QString first = model.suggestScreenshotFilename();
        QCOMPARE(first, folder + "/screen_KVCOLL_1.png");
        QVERIFY(!QFile::exists(first)); // nothing is created
        // QFile::open() makes no directories, so the folder has to exist by now. With numbers 1
        // and 2 occupied, the next suggestion is 3.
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
        // Taken from the model, so the rows follow the configured host. The variants below change
        // one part at a time: host, scheme, port or a prefix to the name.
        const QString host = EdiModel("KVCOLL").serviceHost();
        QTest::newRow("project server") << host + "/tivel/services/kvcoll/ver?sw=KVCOLL" << true;
        QTest::newRow("other host") << "https://tiles.example.org/1/2/3.png" << false;
        QTest::newRow("same host, plain http") << QString(host).replace("https://", "http://") + "/x" << false;
        QTest::newRow("same host, other port") << host + ":8443/x" << false;
        // The altered name still ends in the real host name, so a comparison of the ending alone
        // would accept it.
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
        // The result is ignored on purpose: the failed query is the input for the check that
        // follows.
        bad.exec("select * from no_such_table");
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\"caller\" Db error: .*no such table"));
        QVERIFY(!DBase::checkQueryError("caller", bad, true));
        QSqlQuery good(*model.getDb());
        QVERIFY(good.exec("select 1"));
        QVERIFY(DBase::checkQueryError("caller", good, true));
        // A select stays active after exec(), so inactivity here shows that checkQueryError()
        // finished it, even though there was no error.
        QVERIFY(!good.isActive());
    }
};

KV_TEST_GUILESS_MAIN(TestDBase)
#include "tst_dbase.moc"
