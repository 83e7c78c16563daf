// A backup of the work database never leaves a damaged file under its name: not when the
// disk fills during the copy, not when the copying process is killed, not when the copy
// reads back damaged; the work database stays as it was, and the user learns why. The work
// database itself survives its writer being killed.
#include <QtTest>
#include "kvtestmain.h"

#include <QSqlQuery>
#include <QStandardPaths>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include "databasecopy.h"
#include "edimodel.h"
#include "filesizelimit.h"
#include "scratchhome.h"

namespace {

constexpr qint64 kMiB = 1 << 20;

QString appDataDir() { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation); }
QString downloadsFolder() { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); }
QString mainDb() { return appDataDir() + "/main.db"; }

QStringList backups() { return QDir(downloadsFolder()).entryList({"Backup_Kelvra_*.db"}, QDir::Files); }
QStringList temporaries() { return QDir(downloadsFolder()).entryList({"*.part"}, QDir::Files); }

qint64 vacuumedSize(EdiModel& model)
{
    model.lockDb();
    QSqlQuery(*model.getDb()).exec("VACUUM");
    model.unlockDb();
    return QFileInfo(mainDb()).size();
}

// A work database with the schema and a table of blobs making it about `bytes` long; the
// blobs are rows the backup must carry.
bool fillDatabase(EdiModel& model, qint64 bytes)
{
    if (!model.openDb() || !model.createDbStructure())
        return false;
    model.lockDb();
    QSqlQuery q(*model.getDb());
    bool ok = q.exec("create table ballast (pkid integer primary key, data blob)");
    for (qint64 done = 0; ok && done < bytes; done += kMiB)
        ok = q.exec("insert into ballast (data) values (randomblob(1048576))");
    q.finish();
    model.unlockDb();
    return ok && model.setSetting("civico_addr", "via Roma 1");
}

// Rows until the vacuumed file is whole mebibytes plus `tail` to tail + 12 KiB: the copy's
// last write is then a short one, the write a buffered copy never checked.
bool growToTail(EdiModel& model, qint64 tail)
{
    for (int i = 0; i < 40; ++i) {
        const qint64 rest = vacuumedSize(model) % kMiB;
        if (rest >= tail && rest <= tail + 12 * 1024)
            return true;
        // A blob takes its size and a little more: aim at the middle of the range.
        const qint64 missing = (tail + 6 * 1024 - rest + kMiB) % kMiB;
        model.lockDb();
        const bool ok = QSqlQuery(*model.getDb())
                            .exec(QStringLiteral("insert into ballast (data) values (randomblob(%1))")
                                      .arg(std::max<qint64>(missing - 2048, 500)));
        model.unlockDb();
        if (!ok)
            return false;
    }
    return false;
}

// The work database reads whole and still holds what the test put in.
bool workDatabaseIntact(EdiModel& model)
{
    model.closeDb();
    const QString damage = databasecopy::damageOf(mainDb());
    if (!damage.isEmpty()) {
        qWarning() << "work database:" << damage;
        return false;
    }
    return model.openDb() && model.getSetting("civico_addr", "") == "via Roma 1";
}

// Waits for the next event of the watch on the downloads folder about a temporary file;
// false after a minute without one.
bool nextTemporaryEvent(int fd)
{
    char buffer[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0)
            return false;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->len > 0 && QByteArray(e->name).endsWith(".part"))
                return true;
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
}

} // namespace

class TestDatabaseBackup : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScratchHome> m_home;

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName("kv-zaruruza");
        QCoreApplication::setOrganizationName("quimo");
    }

    void init()
    {
        m_home = std::make_unique<ScratchHome>();
        QVERIFY(m_home->isValid());
        QVERIFY(downloadsFolder().startsWith(m_home->path()));
        QVERIFY(QDir().mkpath(downloadsFolder()));
    }

    void cleanup() { m_home.reset(); }

    // The disk fills during the copy: in its first write, or in the short last one.
    void backupThatDoesNotFitLeavesNoFile_data()
    {
        QTest::addColumn<qint64>("room"); // bytes the copy may take, counted back from its end
        QTest::newRow("first write") << qint64(-1);
        QTest::newRow("last write") << qint64(4096);
    }

    void backupThatDoesNotFitLeavesNoFile()
    {
        QFETCH(qint64, room);
        EdiModel model("KVCOLL");
        QVERIFY(fillDatabase(model, 2 * kMiB));
        QVERIFY(growToTail(model, 8192));
        const qint64 size = QFileInfo(mainDb()).size();
        bool ok = true;
        {
            kvtest::FileSizeLimit full(room < 0 ? kMiB / 2 : size - room);
            QVERIFY(full.active());
            ok = model.backupDb();
        }
        QVERIFY(!ok);
        QCOMPARE(backups(), QStringList());
        QCOMPARE(temporaries(), QStringList());
        QVERIFY(model.getLastBackupDbFile().isEmpty());
        const QString why = model.getLastBackupError();
        QVERIFY2(why.startsWith(downloadsFolder() + "/Backup_Kelvra_") && why.endsWith(".db: spazio su disco esaurito"),
                 qPrintable(why));
        QVERIFY(model.isDbOpened());
        QVERIFY(workDatabaseIntact(model));

        // With room again the same call succeeds and says nothing.
        QVERIFY(model.backupDb());
        QCOMPARE(model.getLastBackupError(), QString());
        QCOMPARE(backups().size(), 1);
        QCOMPARE(databasecopy::damageOf(model.getLastBackupDbFile(), size), QString());
    }

    // A copy that reads back damaged keeps no name: here the work database has a page
    // overwritten, which opening it does not notice.
    void damagedCopyIsNotPassedOffAsABackup()
    {
        EdiModel model("KVCOLL");
        QVERIFY(fillDatabase(model, kMiB));
        model.closeDb();
        {
            QFile db(mainDb());
            QVERIFY(db.open(QIODevice::ReadWrite));
            QVERIFY(db.seek((db.size() / 2) & ~qint64(4095)));
            QVERIFY(db.write(QByteArray(4096, '\x5a')) == 4096);
        }
        QVERIFY(model.openDb());
        QVERIFY(!model.backupDb());
        QCOMPARE(backups(), QStringList());
        QCOMPARE(temporaries(), QStringList());
        QVERIFY2(model.getLastBackupError().contains(".db: la copia è danneggiata ("),
                 qPrintable(model.getLastBackupError()));
    }

    // A backup killed at any point of its copy leaves no file under a backup's name; the
    // next backup removes its temporary file (and only that) and succeeds.
    void killedBackupLeavesNoBackupUnderItsName_data()
    {
        QTest::addColumn<int>("events"); // stopped at this event of its temporary file
        for (const int n : {1, 3, 12})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }

    void killedBackupLeavesNoBackupUnderItsName()
    {
        QFETCH(int, events);
        {
            EdiModel model("KVCOLL");
            QVERIFY(fillDatabase(model, 48 * kMiB));
        }
        const QString other = downloadsFolder() + "/note.txt.AbC123.part";
        {
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // The child stops before its copy is done; a child that finished first (the machine
        // can be that slow to notice) is tried again.
        bool stoppedInside = false;
        for (int attempt = 0; attempt < 5 && !stoppedInside; ++attempt) {
            for (const QString& name : backups())
                QVERIFY(QFile::remove(downloadsFolder() + "/" + name));
            const int fd = ::inotify_init1(IN_CLOEXEC);
            QVERIFY(fd >= 0);
            QVERIFY(::inotify_add_watch(fd, QFile::encodeName(downloadsFolder()).constData(), IN_CREATE | IN_MODIFY) >= 0);
            std::fflush(nullptr);
            const pid_t child = ::fork();
            if (child == 0) {
                EdiModel model("KVCOLL");
                ::_exit(model.openDb() && model.backupDb() ? 0 : 1);
            }
            QVERIFY(child > 0);
            bool seen = true;
            for (int i = 0; i < events && seen; ++i)
                seen = nextTemporaryEvent(fd);
            ::kill(child, SIGSTOP);
            stoppedInside = seen && !temporaries().filter(QRegularExpression("^Backup_Kelvra_\\d{14}\\.db\\.\\w{6}\\.part$")).isEmpty();
            ::kill(child, SIGKILL);
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            ::close(fd);
        }
        QVERIFY(stoppedInside);
        QCOMPARE(backups(), QStringList());

        EdiModel model("KVCOLL");
        QVERIFY(model.openDb());
        QVERIFY(model.backupDb());
        QCOMPARE(temporaries(), QStringList{"note.txt.AbC123.part"});
        QCOMPARE(backups().size(), 1);
        QCOMPARE(databasecopy::damageOf(model.getLastBackupDbFile(), QFileInfo(mainDb()).size()), QString());
        QVERIFY(workDatabaseIntact(model));
    }

    // The work database itself, its writer killed in the middle of its transactions: the
    // next opening finds a whole database with every transaction that was committed.
    void killedWriterLeavesAWholeWorkDatabase_data()
    {
        QTest::addColumn<int>("committed"); // killed once the writer reported this many
        for (const int n : {1, 4, 9})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }

    void killedWriterLeavesAWholeWorkDatabase()
    {
        QFETCH(int, committed);
        {
            EdiModel model("KVCOLL");
            QVERIFY(fillDatabase(model, 0));
        }
        int pipeFds[2];
        QVERIFY(::pipe(pipeFds) == 0);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            // Transactions of a megabyte each, numbered; each number reported once committed.
            ::close(pipeFds[0]);
            EdiModel model("KVCOLL");
            bool ok = model.openDb();
            for (int i = 1; ok; ++i) {
                model.lockDb();
                QSqlQuery q(*model.getDb());
                ok = q.exec("begin") && q.exec(QStringLiteral("insert into ballast (pkid, data) values (%1, "
                                                             "randomblob(1048576))").arg(i))
                    && q.exec(QStringLiteral("update usettings set cur_val='%1' where name='civico_addr'").arg(i))
                    && q.exec("commit");
                model.unlockDb();
                ok = ok && ::write(pipeFds[1], &i, sizeof i) == ssize_t(sizeof i);
            }
            ::_exit(1);
        }
        QVERIFY(child > 0);
        ::close(pipeFds[1]);
        int last = 0;
        while (last < committed && ::read(pipeFds[0], &last, sizeof last) == ssize_t(sizeof last)) {
        }
        ::kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        ::close(pipeFds[0]);
        QCOMPARE(last, committed);

        EdiModel model("KVCOLL");
        QVERIFY2(model.openDb(), qPrintable(model.getDbProblem()));
        model.closeDb();
        QCOMPARE(databasecopy::damageOf(mainDb()), QString());
        QVERIFY(model.openDb());
        // Every committed transaction is there, whole: its row and its setting together.
        const int kept = model.getSetting("civico_addr", "").toInt();
        QVERIFY2(kept >= committed, qPrintable(QString::number(kept)));
        model.lockDb();
        QSqlQuery q(*model.getDb());
        QVERIFY(q.exec("select count(*), max(pkid), min(length(data)) from ballast") && q.next());
        QCOMPARE(q.value(0).toInt(), kept);
        QCOMPARE(q.value(1).toInt(), kept);
        QCOMPARE(q.value(2).toInt(), 1048576);
        q.finish();
        model.unlockDb();
    }
};

KV_TEST_GUILESS_MAIN(TestDatabaseBackup)
#include "tst_databasebackup.moc"
