// kv-projectdownload against the project-server double, in this test's private home.
#include <QtTest>

#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "instancelock.h"
#include "kvtestmain.h"
#include "loopbackserver.h"
#include "tooldouble.h"

namespace {

using kvtest::programConfig;
using kvtest::programData;
using kvtest::ToolRun;

ToolRun runTool(const QStringList& args)
{
    return kvtest::runTool(QStringLiteral(KV_PROJECTDOWNLOAD_PATH), args);
}

} // namespace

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
        if (!last.isEmpty())
            QVERIFY2(run.lines.value(run.lines.size() - 1).startsWith(last), qPrintable(run.lines.join('\n')));
    }

    // While the program holds its data folder the tool touches nothing.
    void refusesWhileTheProgramRuns()
    {
        QVERIFY(QDir().mkpath(programData()));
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
