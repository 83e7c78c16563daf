// Runs the program's start-up in child processes of this executable: a test cannot build a
// second application object in its own process.
#include <QtTest>
#include "kvtestmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <clocale>
#include <cstdio>
#include <csignal>
#include <sys/resource.h>

#include "instancelock.h"
#include "loopbackserver.h"
#include "startup.h"

namespace {

// Absolute path of this executable, set in main before the tests run; runChild starts it again
// with --child.
QString g_self;
// Room for the small settings files, not for the work database's schema.
constexpr rlim_t kFullDiskBytes = 24 * 1024;
// The project server every child talks to: no child may reach the real one.
kvtest::LoopbackServer* g_server = nullptr;

// Gives a home without server.ini one that names the test server. An existing file is kept, so a
// test can put its own address there before calling runChild, and a second start in the same home
// finds the settings of the first.
void pointServerIniAtDouble(const QString& home)
{
    const QString folder = home + "/config/quimo/kv-zaruruza";
    if (!QDir().mkpath(folder) || QFile::exists(folder + "/server.ini"))
        return;
    // The values reach the disk when ini is destroyed at the end of this function, which is before
    // runChild starts the process.
    QSettings ini(folder + "/server.ini", QSettings::IniFormat);
    ini.setValue("server/host", g_server->baseUrl());
    ini.setValue("server/test_host", g_server->baseUrl());
}

struct ChildRun
{
    // The child's exit status, or -999 when it ran out of time and -998 when it crashed. Both lie
    // outside 0 to 255, so they cannot be mistaken for a status the child returned.
    int exitCode = 0;
    QByteArray log;
};

// Runs one start-up in its own process, with the home and XDG folders below home, and collects its
// exit code and standard error. Calls with the same home see the files the earlier child left,
// which the tests of a second start rely on. An empty locale leaves the inherited one in force.
ChildRun runChild(const QString& mode, const QString& home, const QString& locale = QString())
{
    pointServerIniAtDouble(home);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!locale.isEmpty()) {
        // LC_ALL outranks LANG and the single LC_ variables, so a machine's own LC_NUMERIC cannot
        // change what the child sees.
        env.insert("LC_ALL", locale);
        env.insert("LANG", locale);
    }
    // Nothing but the program's own files is written (the full-disk child counts bytes).
    env.insert("QML_DISABLE_DISK_CACHE", "1");
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("XDG_DOWNLOAD_DIR", home + "/Downloads");
    // With software rendering and the offscreen platform the child can open its windows on a
    // machine without a display.
    env.insert("QT_QUICK_BACKEND", "software");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(g_self, {"--child", mode});
    ChildRun run;
    // On a timeout the log stays empty. The QProcess destructor then waits for the killed process
    // to end.
    if (!p.waitForFinished(60000)) {
        p.kill();
        run.exitCode = -999;
        return run;
    }
    // After a crash exitCode() means nothing, so the exit status is looked at first.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -998;
    run.log = p.readAllStandardError();
    return run;
}

// 1.5 as the C library prints it, in the process's locale.
QByteArray decimals()
{
    char text[16];
    // The decimal sign follows LC_NUMERIC: 1.50 in the C locale, 1,50 in the Italian one.
    std::snprintf(text, sizeof text, "%.2f", 1.5);
    return text;
}

// The JSON object a GET of url answers with; empty when none came.
QJsonObject httpGet(const QString& url)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Bounds the wait: a server that accepts the request but does not answer ends the loop after
    // 30 seconds.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // Entering the loop after finished has been emitted would wait for the timer instead. A reply
    // cut short, or one that is not a JSON object, parses to an empty object, so callers see their
    // missing value as 0 or an empty text.
    if (!reply->isFinished())
        loop.exec();
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return object;
}

// Picks the milestones out of the log in the order they were printed, repeats included. Comparing
// the result with a full list therefore checks at once that the steps happened, that no other
// milestone did, and that their order was right.
QStringList startupLines(const QByteArray& log)
{
    static const QStringList wanted = {"Startup", "Opendb OK", "createDbStructure OK",
                                       "!ediServices.isSeedOk()", "prepareSeed OK", "Finish opendb"};
    QStringList found;
    for (const QByteArray& raw : log.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        for (const QString& w : wanted) {
            // The closing " (" begins the source position after the message, so the whole message
            // has to match: "Info: Startup (" counts, "Info: Startup failed (" does not.
            if (line.startsWith("Info: " + w + " (") || line.startsWith("Debug: " + w + " ("))
                found << w;
        }
    }
    return found;
}

} // namespace

// Each test works in its own temporary home and judges a child by its exit code, its log and the
// files it leaves. The tests share only the server, so they do not depend on each other's order.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Must be set before the first runChild, because pointServerIniAtDouble uses the pointer
        // without a check.
        g_server = &m_server;
        // A failure here makes Qt Test skip the test functions, so no child starts without a
        // server to talk to.
        QVERIFY2(m_server.start({"--project-server"}), qPrintable(m_server.errorString()));
    }

    void freshInstallationGetsSeedAndQuitsCleanly()
    {
        QTemporaryDir home;
        const ChildRun run = runChild("quit", home.path());
        QVERIFY2(run.exitCode == 0, run.log.constData());
        QCOMPARE(startupLines(run.log), QStringList({"Startup", "Opendb OK", "createDbStructure OK",
                                                     "!ediServices.isSeedOk()", "prepareSeed OK", "Finish opendb"}));
        // startupLines accepts Info and Debug alike; this pins the first milestone to Info.
        QVERIFY(run.log.contains("Info: Startup ("));
        QVERIFY(run.log.contains("window icon family Font Awesome 5 Free Solid db true"));
        // Qt's standard buttons in Italian, whatever the machine's locale.
        QVERIFY2(run.log.contains("dialog buttons Annulla,No,Sì"), run.log.constData());
        QVERIFY2(run.log.contains("folder dialog texts Nome,Modificato,Annulla,Scegli"), run.log.constData());
        QVERIFY2(run.log.contains("grid tool tips Copy current row,Options,Exit"), run.log.constData());

        const QString db = home.path() + "/data/quimo/kv-zaruruza/main.db";
        QVERIFY(QFile::exists(db));
        // The mask removes the User bits, in which Qt repeats the rights of the current user. What
        // remains must be read and write for the owner, with nothing for group or others.
        QCOMPARE(QFile::permissions(db) & ~QFileDevice::Permissions(0x0F00),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString cfg = home.path() + "/config/quimo/kv-zaruruza/server.ini";
        QVERIFY(QFile::exists(cfg));
        QCOMPARE(QFile::permissions(cfg) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        {
            // The inner block destroys the query and the connection object before removeDatabase,
            // which otherwise warns that the connection is still in use.
            QSqlDatabase conn = QSqlDatabase::addDatabase("QSQLITE", "fresh");
            conn.setDatabaseName(db);
            QVERIFY(conn.open());
            QSqlQuery q(conn);
            // One row with two counts: the stored non-empty install prefixes, of which there must
            // be exactly one, and the rows the schema pass put into deco_updates.
            QVERIFY(q.exec("select (select count(*) from first_run where length(install_prefix)>0),"
                           " (select count(*) from deco_updates)"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 1);
            QCOMPARE(q.value(1).toInt(), 60);
        }
        QSqlDatabase::removeDatabase("fresh");
    }

    // Under the Italian locale users have, the C library that shapelib and libxlsxwriter print
    // through writes decimals with a point once the program has started, while Qt's own
    // formatting (the screens) keeps the decimal comma.
    void startUpKeepsAPointInFilesAndTheUsersFormOnScreen()
    {
        QTemporaryDir home;
        // The machine must have the it_IT.UTF-8 locale installed; without it the C library cannot
        // switch to it and the checks below fail.
        const ChildRun run = runChild("numbers", home.path(), "it_IT.UTF-8");
        QVERIFY2(run.exitCode == 0, run.log.constData());
        QVERIFY2(run.log.contains("numbers 1.50 screen 1,50 locale "), run.log.constData());
        // The rest of the user's locale stays in force.
        QVERIFY2(run.log.contains("LC_CTYPE=it_IT.UTF-8;LC_NUMERIC=C;"), run.log.constData());
    }

    void unreachableServerLeavesInstallationWithoutSeed()
    {
        QTemporaryDir home;
        const QString folder = home.path() + "/config/quimo/kv-zaruruza";
        QVERIFY(QDir().mkpath(folder));
        QTcpServer probe;
        // Port 0 lets the system choose a free port. Closing the probe leaves an address where
        // nothing listens, so the child's connection is refused at once instead of running into a
        // timeout.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        {
            // Written before runChild, so that pointServerIniAtDouble finds the file and leaves
            // this address in it.
            QSettings ini(folder + "/server.ini", QSettings::IniFormat);
            ini.setValue("server/host", closed);
            ini.setValue("server/test_host", closed);
        }
        const ChildRun run = runChild("quit", home.path());
        QVERIFY2(run.exitCode == 0, run.log.constData());
        // The missing seed is noticed but "prepareSeed OK" never follows; the start still goes on
        // to its end and exits with 0.
        QCOMPARE(startupLines(run.log), QStringList({"Startup", "Opendb OK", "createDbStructure OK",
                                                     "!ediServices.isSeedOk()", "Finish opendb"}));
    }

    // A fresh maps.ini takes the demonstration server for tiles and what3words while
    // server.ini names a server on this machine; an existing one, or a server elsewhere,
    // is left alone.
    void freshMapsIniFollowsLocalServer()
    {
        QTemporaryDir home;
        QCOMPARE(runChild("quit", home.path()).exitCode, 0);
        const QString folder = home.path() + "/config/quimo/kv-zaruruza";
        const QString maps = folder + "/maps.ini";
        QVERIFY(QFile::exists(maps));
        QCOMPARE(QFile::permissions(maps) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        {
            QSettings ini(maps, QSettings::IniFormat);
            QCOMPARE(ini.value("basemaps/osm_template").toString(), g_server->baseUrl() + "/%1");
            QCOMPARE(ini.value("basemaps/bing_metadata_base").toString(), g_server->baseUrl());
            QCOMPARE(ini.value("w3w/base").toString(), g_server->baseUrl());
            // The stand-ins answer only a request with a key.
            for (const char* key : {"basemaps/bing_key", "w3w/key"})
                QVERIFY2(!ini.value(key).toString().isEmpty(), key);
            // The request carries the key the child wrote into maps.ini, so the generated file and
            // the server are tested together.
            const QString metadata = g_server->baseUrl() + "/REST/V1/Imagery/Metadata/Aerial?output=json&key="
                + ini.value("basemaps/bing_key").toString();
            QCOMPARE(httpGet(metadata).value("statusCode").toInt(), 200);
            const QString words = g_server->baseUrl() + "/v2/reverse?coords=44.2,12.0&lang=it&key="
                + ini.value("w3w/key").toString();
            QVERIFY(!httpGet(words).value("words").toString().isEmpty());
            // A value no start would write by itself: finding it again after the next start proves
            // that the existing file was not rewritten. It is saved when the block closes, before
            // that start.
            ini.setValue("basemaps/osm_template", "https://tiles.example/%1");
        }
        QCOMPARE(runChild("quit", home.path()).exitCode, 0);
        QCOMPARE(QSettings(maps, QSettings::IniFormat).value("basemaps/osm_template").toString(),
                 QStringLiteral("https://tiles.example/%1"));

        // Seeded, the start asks the server nothing: an unresolvable one does no harm.
        QVERIFY(QFile::remove(maps));
        {
            // Replaces the test server's address. The .invalid domain is reserved and does not
            // resolve, so a start that needed the server could not get an answer.
            QSettings ini(folder + "/server.ini", QSettings::IniFormat);
            ini.setValue("server/host", "https://server.invalid");
            ini.setValue("server/test_host", "https://server.invalid");
        }
        QCOMPARE(runChild("quit", home.path()).exitCode, 0);
        // The file was removed above because an existing one is kept in any case; only its absence
        // shows that a server elsewhere gets no demonstration settings.
        QVERIFY(!QFile::exists(maps));
    }

    void seededInstallationDoesNotAskForSeed()
    {
        QTemporaryDir home;
        // This first start makes the schema and stores a seed from the server; the block below
        // swaps that seed for a known one.
        QVERIFY(runChild("quit", home.path()).exitCode == 0);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "seed");
            db.setDatabaseName(home.path() + "/data/quimo/kv-zaruruza/main.db");
            QVERIFY(db.open());
            QSqlQuery q(db);
            // Deleted first, so that A7 is the only prefix the second start can find.
            QVERIFY(q.exec("delete from first_run"));
            QVERIFY(q.exec("insert into first_run(install_prefix) values('A7')"));
        }
        QSqlDatabase::removeDatabase("seed");
        const ChildRun run = runChild("quit", home.path());
        QCOMPARE(run.exitCode, 0);
        // With a prefix stored, both seed milestones are missing from the list.
        QCOMPARE(startupLines(run.log), QStringList({"Startup", "Opendb OK", "createDbStructure OK", "Finish opendb"}));
        QVERIFY(!run.log.contains("fetchAPIServer"));
    }

    void brokenMainWindowGivesMinusOne_data()
    {
        QTest::addColumn<QString>("mode");
        // Both mode names travel through main, which loads broken.qml for "broken". "missing" has
        // no branch of its own there and ends in the last else, with a page that does not exist.
        QTest::newRow("syntax error") << "broken";
        QTest::newRow("missing file") << "missing";
    }

    void brokenMainWindowGivesMinusOne()
    {
        QFETCH(QString, mode);
        QTemporaryDir home;
        const ChildRun run = runChild(mode, home.path());
        QCOMPARE(run.exitCode, 255); // -1 as a process exit status
        // The database work was already finished when loading the window failed, so the exit code
        // comes from the page and not from the database.
        QVERIFY(run.log.contains("Finish opendb"));
    }

    void secondStartOnSameDataFolderTellsUserAndExits()
    {
        QTemporaryDir home;
        const QString folder = home.path() + "/data/quimo/kv-zaruruza";
        // Held by the test process itself while the child runs, so the child meets a lock whose
        // owner is alive.
        InstanceLock running(folder); // the first instance
        QCOMPARE(running.acquire(), InstanceLock::Outcome::Acquired);

        const ChildRun run = runChild("busy", home.path());
        QCOMPARE(run.exitCode, kAlreadyRunningExitCode);
        // (Accented letters depend on the log's encoding: only plain ones are compared.)
        QVERIFY2(run.log.contains("Warning: Impossibile continuare Il programma "), run.log.constData());
        QVERIFY(run.log.contains(" in esecuzione su questa cartella dati: " + folder.toUtf8()));
        // The log carries the message twice: as a warning on one line, and after "notice:" with
        // line breaks behind the title and before the folder.
        QVERIFY(run.log.contains("notice: Impossibile continuare\nIl programma "));
        QVERIFY(run.log.contains(" in esecuzione su questa cartella dati:\n" + folder.toUtf8()));
        QCOMPARE(startupLines(run.log), QStringList({"Startup"})); // nothing was opened
        QVERIFY(!QFile::exists(folder + "/main.db"));

        // Once the first one has gone, and after one that died holding it, the next starts.
        running.release();
        QCOMPARE(runChild("quit", home.path()).exitCode, 0);
        // This mode ends with 0 only if it got the lock and with 3 otherwise, so it also shows
        // that the start before it had given the folder up.
        QCOMPARE(runChild("lock-and-die", home.path()).exitCode, 0);
        const ChildRun after = runChild("quit", home.path());
        QVERIFY2(after.exitCode == 0, after.log.constData());
        QVERIFY(startupLines(after.log).contains("createDbStructure OK"));
    }

    void unreadableWorkDatabaseStartsClosedAndKeepsTheFile()
    {
        QTemporaryDir home;
        const QString folder = home.path() + "/data/quimo/kv-zaruruza";
        QVERIFY(QDir().mkpath(folder));
        const QByteArray notes("appunti, non un database\n");
        QFile file(folder + "/main.db");
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 25 bytes a hundred times make 2500, well past the 100-byte header of an SQLite file, so
        // the content cannot pass for a new, empty database.
        file.write(notes.repeated(100));
        file.close();

        const ChildRun run = runChild("quit", home.path());
        QVERIFY2(run.exitCode == 0, run.log.constData());
        QVERIFY(run.log.contains("Warning: DBase::openDb Il database di lavoro non pu"));
        QVERIFY(run.log.contains(folder.toUtf8() + "/main.db"));
        QVERIFY(!startupLines(run.log).contains("Opendb OK"));
        QVERIFY(run.log.contains("db false"));
        // Read again after the run: the start must neither repair nor replace a file it cannot
        // use.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), notes.repeated(100));
    }

    // A disk that fills during the first schema pass: the database is closed again and the
    // home page names the file and the reason instead of initialising for ever.
    void fullDiskAtFirstStartIsExplained()
    {
        QTemporaryDir home;
        const ChildRun run = runChild("full-disk", home.path());
        QVERIFY2(run.exitCode == 0, run.log.constData());
        // The opening still fits below the size limit but creating the tables does not, so
        // "createDbStructure OK" is missing and the seed is not looked for either.
        QCOMPARE(startupLines(run.log), QStringList({"Startup", "Opendb OK", "Finish opendb"}));
        const QByteArray db = home.path().toUtf8() + "/data/quimo/kv-zaruruza/main.db";
        QVERIFY2(run.log.contains("home page: Inizializzazione in corso\nIl database di lavoro non pu"), run.log.constData());
        QVERIFY(run.log.contains("\nFile: " + db + "\nMotivo: le tabelle non possono essere create o aggiornate ("));

        // With room again, the next start makes the whole schema.
        const ChildRun next = runChild("quit", home.path());
        // The limit ended with the first child's process, so this one can write freely and
        // completes what that child left behind.
        QVERIFY2(next.exitCode == 0, next.log.constData());
        QVERIFY(startupLines(next.log).contains("createDbStructure OK"));
        QVERIFY(next.log.contains("db true"));
    }

    void lockThatCannotBeMadeLeavesTheDatabaseClosedAndSaysWhy()
    {
        QTemporaryDir home;
        // A normal start first, so that the database is sound and only the lock can be the reason
        // for the closed one below.
        const ChildRun first = runChild("quit", home.path());
        QVERIFY2(first.exitCode == 0, first.log.constData());
        const QString folder = home.path() + "/data/quimo/kv-zaruruza";
        QFile db(folder + "/main.db");
        QVERIFY(db.open(QIODevice::ReadOnly));
        // Kept to prove byte for byte that the failed start did not touch the database.
        const QByteArray before = db.readAll();
        db.close();

        // Not even the few bytes of the lock file fit: the window opens, the database stays
        // closed, and the home page names the lock file.
        const ChildRun run = runChild("no-lock", home.path());
        QVERIFY2(run.exitCode == 0, run.log.constData());
        QVERIFY2(!startupLines(run.log).contains("Opendb OK"), run.log.constData());
        QVERIFY2(run.log.contains("home page: Inizializzazione in corso\nIl database di lavoro non pu"), run.log.constData());
        QVERIFY(run.log.contains("\nMotivo: il file di blocco " + folder.toUtf8() + "/main.db.lock non pu"));
        QVERIFY(db.open(QIODevice::ReadOnly));
        QCOMPARE(db.readAll(), before);
        db.close();
        // No half-written lock file may stay behind; the start after this one must find the folder
        // free and open the database.
        QVERIFY(!QFile::exists(folder + "/main.db.lock"));

        const ChildRun next = runChild("quit", home.path());
        QVERIFY2(next.exitCode == 0, next.log.constData());
        QVERIFY(startupLines(next.log).contains("Opendb OK"));
    }

    void unwritableDataFolderStillOpensWindow()
    {
        QTemporaryDir home;
        // runChild makes this path the XDG data folder. No folder can be created below a plain
        // file, not even by root, whom permission bits would not stop.
        QFile blocker(home.path() + "/data"); // a file where the data folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const ChildRun run = runChild("quit", home.path());
        QVERIFY2(run.exitCode == 0, run.log.constData());
        QVERIFY(!startupLines(run.log).contains("Opendb OK"));
        QVERIFY2(run.log.contains("Motivo: la cartella dei dati non può essere creata"), run.log.constData());
        QVERIFY(run.log.contains("db false"));
    }
private:
    // Lives as long as the test object, and so through all the children that reach it by way of
    // g_server.
    kvtest::LoopbackServer m_server;
};

// Serves parent and child. With --child and a mode it runs a single start-up and hands the result
// back as the exit status; otherwise it runs the tests, which call this executable again in those
// modes.
int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--child") {
        const QByteArray mode = argv[2];
        const QString data = QStringLiteral(KV_APP_TEST_DATA);
        if (mode == "lock-and-die") {
            // Takes the data folder of the home it was given and ends without releasing it.
            QCoreApplication app(argc, argv);
            // Qt builds the data folder from these two names. They must match quimo/kv-zaruruza in
            // the tests' paths, or the lock would be taken in another folder.
            QCoreApplication::setOrganizationName("quimo");
            QCoreApplication::setApplicationName("kv-zaruruza");
            static InstanceLock lock;
            if (lock.acquire() != InstanceLock::Outcome::Acquired)
                return 3;
            // _exit skips destructors and exit handlers, so the static lock is not released, just
            // as when a process is killed.
            _exit(0);
        }
        QUrl url;
        if (mode == "quit")
            url = QUrl::fromLocalFile(data + "/quitting.qml");
        else if (mode == "broken")
            url = QUrl::fromLocalFile(data + "/broken.qml");
        else
            url = QUrl::fromLocalFile(data + "/no_such_page.qml");
        // Hides --child and the mode from the application, which sees only the program's name.
        int childArgc = 1;
        if (mode == "numbers") {
            const int result = runApplication(childArgc, argv, QUrl::fromLocalFile(data + "/quitting.qml"));
            // Printed after runApplication has returned, so the numbers show the locale settings
            // the start-up left in the process.
            std::fprintf(stderr, "numbers %s screen %s locale %s\n", decimals().constData(),
                         qPrintable(QLocale::system().toString(1.5, 'f', 2)), std::setlocale(LC_ALL, nullptr));
            return result;
        }
        if (mode == "full-disk") {
            // Files stop growing past a few pages, as on a full disk (root included).
            ::signal(SIGXFSZ, SIG_IGN);
            // 24576 bytes for any one file. With SIGXFSZ ignored, a write beyond that fails with
            // an error the program can report instead of killing the child. The log is not
            // affected, because standard error is a pipe and the limit covers regular files.
            const rlimit limit{kFullDiskBytes, kFullDiskBytes};
            // 4 tells a limit that could not be set apart from a start-up that failed.
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 4;
            return runApplication(childArgc, argv, QUrl::fromLocalFile(data + "/homeprobe.qml"));
        }
        if (mode == "no-lock") {
            // Smaller than the lock file's few lines: its write fails, as on a full disk.
            ::signal(SIGXFSZ, SIG_IGN);
            // Four bytes apply to each file this child writes. The database made by the earlier
            // start is larger, but it can still be read.
            const rlimit limit{4, 4};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 4;
            return runApplication(childArgc, argv, QUrl::fromLocalFile(data + "/homeprobe.qml"));
        }
        // The extra page is the one for a start that finds the folder taken; the first page would
        // be loaded if the lock were free.
        if (mode == "busy")
            return runApplication(childArgc, argv, QUrl::fromLocalFile(data + "/quitting.qml"),
                                  QUrl::fromLocalFile(data + "/busy.qml"));
        return runApplication(childArgc, argv, url);
    }
    kvtest::PrivateHome privateHome;
    // The parent opens no window: QProcess and the event loop in httpGet need no more than a core
    // application.
    QCoreApplication app(argc, argv);
    g_self = QString::fromLocal8Bit(argv[0]);
    // A bare name is looked for in the current folder: tst_startup run in /build becomes
    // /build/tst_startup.
    if (!g_self.contains('/'))
        g_self = QDir::currentPath() + "/" + g_self;
    // Settles a relative path such as bin/tst_startup now, so the children can be started whatever
    // the current folder is later.
    g_self = QFileInfo(g_self).absoluteFilePath();
    TestStartup t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_startup.moc"
