// kv-projectdownload against the project-server double, in this test's private home.
#include <QtTest>

#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "instancelock.h"
#include "kvtestmain.h"
#include "loopbackserver.h"
#include "tooldouble.h"

namespace {

using kvtest::programConfig;
using kvtest::programData;
using kvtest::ToolRun;

// Fixes the program's path, set at build time, so that a test passes the arguments alone.
ToolRun runTool(const QStringList& args)
{
    return kvtest::runTool(QStringLiteral(KV_PROJECTDOWNLOAD_PATH), args);
}

} // namespace

// One server double and one data folder serve all the tests: initTestCase() starts the server
// once, cleanupTestCase() stops it, and what a run writes under programData() is still there for
// the next. A test that looks at the request log therefore clears it first.
class TestProjectDownloadTool : public QObject
{
    Q_OBJECT

    kvtest::LoopbackServer m_server;

private slots:
    void initTestCase()
    {
        QVERIFY2(kvtest::startDoubleForTools(m_server), qPrintable(m_server.errorString()));
    }

    void downloadsWithPhotos()
    {
        const ToolRun run = runTool({"--user", "dimostrazione", "--password", "Demo.2024", "--project", "DEMO0",
                                     "--photos"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.lines.contains("Operazione 21 / 21"));
        QVERIFY(run.lines.contains("Download photo 1"));
        QCOMPARE(run.lines.last(), QStringLiteral("Completato con successo"));
        {
            // The block ends the lives of db and q before removeDatabase(), as Qt requires: a
            // connection still held by an object would be reported as in use and its queries would
            // stop working.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "toolcheck");
            db.setDatabaseName(programData() + "/main.db");
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("select code, (select count(*) from nodi_pt) from net_reference") && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("DEMO0"));
            QVERIFY(q.value(1).toInt() > 0);
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase("toolcheck");
    }

    // An empty "last" leaves the output unchecked, as in the third row, where the exit code 3 is
    // the whole expectation. The other two rows expect 1 and a closing message.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("last");
        QTest::newRow("wrong password") << QStringList{"--user", "dimostrazione", "--password", "x", "--project", "DEMO0"}
                                        << 1 << "Login non riuscito";
        QTest::newRow("unknown project") << QStringList{"--user", "dimostrazione", "--password", "Demo.2024", "--project", "NOPE"}
                                         << 1 << "Progetto NOPE non trovato";
        QTest::newRow("no project named") << QStringList{"--user", "dimostrazione", "--password", "Demo.2024"} << 3 << "";
    }

    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, last);
        const ToolRun run = runTool(args);
        QCOMPARE(run.exitCode, exitCode);
        // value() gives an empty string for index -1, so a run without output fails here instead
        // of stopping on an assertion. startsWith() lets the tool add a detail after the expected
        // words.
        if (!last.isEmpty())
            QVERIFY2(run.lines.value(run.lines.size() - 1).startsWith(last), qPrintable(run.lines.join('\n')));
    }

    // A reply of another shape is told as what it is, never as a missing project, a wrong
    // password or a device the server does not know.
    void misleadingRepliesAreToldAsTheyAre_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("said");
        const QString services = QStringLiteral("/tivel/services/kvcoll/");
        QTest::newRow("project list {}") << services + "listProjects" << QByteArray("{}")
                                         << "Elenco dei progetti non disponibile: La risposta del server a listProjects"
                                            " non è valida (campo \"projects\")";
        QTest::newRow("project list of HTML") << services + "listProjects" << QByteArray("<html><body>502</body></html>")
                                              << "Elenco dei progetti non disponibile: La risposta del server a"
                                                 " listProjects non è leggibile";
        QTest::newRow("login seed of another type") << services + "initLogin" << QByteArray(R"({"seed":"4711"})")
                                                    << "Login non riuscito: Unknown error";
        // The expected text stops at the open bracket because the table name that follows is left
        // open; the test compares just the beginning of the line.
        QTest::newRow("first start: a decode table refused")
            << services + "getDeco" << QByteArray(R"({"status":"KO"})")
            << "Dispositivo registrato, ma le tabelle di decodifica non sono state scaricate: La risposta del server a"
               " getDeco non è valida (campo \"deco\") (tabella ";
    }
    void misleadingRepliesAreToldAsTheyAre()
    {
        QFETCH(QString, service);
        QFETCH(QByteArray, body);
        QFETCH(QString, said);
        // An earlier run may have left a database here. The result is ignored because a file that
        // is already absent serves as well.
        QFile::remove(programData() + "/main.db"); // a first start
        QVERIFY(m_server.cannedReply(service, 200, body));
        const ToolRun run = runTool({"--user", "dimostrazione", "--password", "Demo.2024", "--project", "DEMO0"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.lines.value(run.lines.size() - 1).startsWith(said), qPrintable(run.lines.join('\n')));
        // The words that end the message for an unknown project in refusals_data() must not appear
        // on any line, not just the last.
        QVERIFY(!run.lines.join('\n').contains(QLatin1String("non trovato")));
    }

    // The password from the environment: the login goes through with it, and the command
    // line that every local user can read holds none. Without one and without a terminal
    // the tool asks for it in its usage text.
    void passwordFromTheEnvironmentStaysOffTheCommandLine()
    {
        const QByteArray secret("Demo.2024");
        const QString list = QStringLiteral("/tivel/services/kvcoll/listProjects");
        m_server.clearRequests();
        // The stalled reply keeps the process alive past its login, so that its command line can
        // be read while it waits.
        QVERIFY(m_server.fail(list, kvtest::LoopbackServer::FailStall)); // right after the login
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KV_PASSWORD", QString::fromLatin1(secret));
        tool.setProcessEnvironment(env);
        tool.setStandardInputFile(QProcess::nullDevice());
        tool.start(QStringLiteral(KV_PROJECTDOWNLOAD_PATH), {"--user", "dimostrazione", "--project", "DEMO0"});
        QVERIFY(tool.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.requestsTo(list).isEmpty(), 60000);
        // Linux shows the arguments here separated by zero bytes, which QByteArray::contains()
        // searches across without stopping.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(tool.processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray shown = cmdline.readAll();
        // Finding the user name first shows that the right arguments were read; an empty file
        // would pass the next check as well.
        QVERIFY(shown.contains("dimostrazione"));
        QVERIFY(!shown.contains(secret));
        // The release has to come before the wait, or the tool would still hang on the list.
        QVERIFY(m_server.releaseStalled());
        QVERIFY(tool.waitForFinished(120000));
        QVERIFY2(tool.readAllStandardOutput().contains("Login: dimostrazione"), "the login used the variable");

        QProcess bare;
        env.remove("KV_PASSWORD");
        bare.setProcessEnvironment(env);
        bare.setStandardInputFile(QProcess::nullDevice());
        bare.start(QStringLiteral(KV_PROJECTDOWNLOAD_PATH), {"--user", "dimostrazione", "--project", "DEMO0"});
        QVERIFY(bare.waitForFinished(60000));
        QCOMPARE(bare.exitCode(), 3);
        QVERIFY(bare.readAllStandardError().contains("KV_PASSWORD"));
    }

    // The tool asks on a terminal without echo; Ctrl+C at that prompt ends it and gives the
    // terminal its echo back.
    void interruptedPromptLeavesTheTerminalEchoing()
    {
        int master = -1;
        // The child gets the new terminal as its controlling terminal and its standard streams,
        // which Ctrl+C needs in order to reach it; the parent keeps the master end.
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        QVERIFY(pid >= 0);
        // The child goes straight to exec and leaves by _exit() if that fails, so it runs none of
        // the test's own clean-up. 127 is the usual status for a command that could not be run.
        if (pid == 0) {
            ::unsetenv("KV_PASSWORD");
            ::execl(KV_PROJECTDOWNLOAD_PATH, KV_PROJECTDOWNLOAD_PATH, "--user", "dimostrazione", "--project",
                    "DEMO0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        QByteArray shown;
        QDeadlineTimer deadline(60000);
        // The prompt may arrive in pieces, so the chunks are gathered and searched as a whole. The
        // 100 ms polls let the deadline be checked while nothing arrives.
        while (!shown.contains("Password di dimostrazione") && !deadline.hasExpired()) {
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0) {
                char chunk[256];
                const ssize_t n = ::read(master, chunk, sizeof chunk);
                if (n <= 0)
                    break;
                shown.append(chunk, int(n));
            }
        }
        QVERIFY2(shown.contains("Password di dimostrazione"), shown.constData());
        termios asking;
        // The prompt is printed before echo goes off: wait for the terminal to go quiet.
        QTRY_VERIFY_WITH_TIMEOUT(::tcgetattr(master, &asking) == 0 && !(asking.c_lflag & ECHO), 10000);
        // The interrupt character is taken from the terminal's settings, usually byte 3. Written
        // to the master it counts as typed, and the terminal turns it into SIGINT for the
        // foreground process.
        const char interrupt = asking.c_cc[VINTR];
        QCOMPARE(::write(master, &interrupt, 1), ssize_t(1));
        int status = 0;
        // Waiting for the end first means that the settings read below are the ones the tool left
        // behind.
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGINT);
        termios after;
        // The master end is still open, so the terminal outlives the child and can be asked.
        QCOMPARE(::tcgetattr(master, &after), 0);
        QVERIFY2(after.c_lflag & ECHO, "the terminal was left without echo");
        ::close(master);
    }

    // While the program holds its data folder the tool touches nothing.
    void refusesWhileTheProgramRuns()
    {
        QVERIFY(QDir().mkpath(programData()));
        // held stays in scope until the end of the test, so the lock covers the whole run of the
        // tool.
        InstanceLock held(programData());
        QCOMPARE(held.acquire(), InstanceLock::Outcome::Acquired);
        m_server.clearRequests();
        const ToolRun run =
            runTool({"--user", "dimostrazione", "--password", "Demo.2024", "--project", "DEMO1"});
        QCOMPARE(run.exitCode, 2);
        QVERIFY(m_server.requests().isEmpty());
    }

    void cleanupTestCase() { m_server.stop(); }
};

KV_TEST_GUILESS_MAIN(TestProjectDownloadTool)

#include "tst_projectdownloadtool.moc"
