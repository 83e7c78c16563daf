// kv-sync against the project-server double, in this test's private home: a project fetched
// by kv-projectdownload, a local edit in the program's main.db, then the synchronisation
// with a backup sent after it.
#include <QtTest>

#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "kvtestmain.h"
#include "loopbackserver.h"
#include "tooldouble.h"

namespace {

using kvtest::programConfig;
using kvtest::programData;
using kvtest::ToolRun;

ToolRun runTool(const char* program, const QStringList& args)
{
    return kvtest::runTool(QString::fromUtf8(program), args);
}

const QStringList kLogin = {"--user", "dimostrazione", "--password", "Demo.2024"};

} // namespace

class TestSyncTool : public QObject
{
    Q_OBJECT

    kvtest::LoopbackServer m_server;

    // Reads through a fresh connection at each call and gives the first column of the first row as
    // text. A database that will not open, a failed statement and a result without rows all give
    // an empty string, so the caller must check for that where it matters.
    QString value(const QString& sql)
    {
        QString out;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "toolcheck");
            db.setDatabaseName(programData() + "/main.db");
            QSqlQuery q(db);
            if (db.open() && q.exec(sql) && q.next())
                out = q.value(0).toString();
        }
        // The inner block has already destroyed the query and the database handle. Qt needs that
        // before a connection is removed, and the name must be free again for the next call.
        QSqlDatabase::removeDatabase("toolcheck");
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(kvtest::startDoubleForTools(m_server), qPrintable(m_server.errorString()));
    }

    // Has to stay the first test: Qt Test runs the slots in the order they are declared, and the
    // later ones download DEMO0 into the same home.
    void refusesWithoutALoadedProject()
    {
        const ToolRun run = runTool(KV_SYNC_PATH, kLogin);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.lines.join('\n').contains("Non hai scaricato alcun progetto"));
    }

    // A project whose download stopped part-way: said so before anything is asked.
    void refusesAnIncompleteDownloadSayingSo()
    {
        QCOMPARE(runTool(KV_PROJECTDOWNLOAD_PATH, kLogin + QStringList{"--project", "DEMO0"}).exitCode, 0);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "toolcheck");
            db.setDatabaseName(programData() + "/main.db");
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("insert or replace into usettings(name,cur_val) values('dwn_incomplete','1')"));
        }
        QSqlDatabase::removeDatabase("toolcheck");
        // Drops the requests made by the download, so that the empty list checked at the end
        // speaks for kv-sync alone.
        QVERIFY(m_server.clearRequests());
        const ToolRun run = runTool(KV_SYNC_PATH, kLogin);
        QCOMPARE(run.exitCode, 1);
        // value() gives an empty string when the tool printed nothing, where last() would need at
        // least one line.
        QCOMPARE(run.lines.value(run.lines.size() - 1), QStringLiteral("Scarico incompleto: ripetere lo scarico del progetto"));
        QVERIFY(m_server.requests().isEmpty());
    }

    void synchronisesTheEditAndSendsTheBackup()
    {
        // The test before this one leaves dwn_incomplete at '1' in the shared database. The sync
        // below can succeed only once a full download has cleared that mark.
        QCOMPARE(runTool(KV_PROJECTDOWNLOAD_PATH, kLogin + QStringList{"--project", "DEMO0"}).exitCode, 0);
        const QString code = value("select code from zaruruza_nodi order by pkid limit 1");
        QVERIFY(!code.isEmpty());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "toolcheck");
            db.setDatabaseName(programData() + "/main.db");
            QVERIFY(db.open());
            QSqlQuery q(db);
            // A null id_master marks the row as not yet sent. After the sync it must hold a
            // positive number again, while the notes stay as edited here.
            QVERIFY(q.exec("update zaruruza_nodi set notes='dal terminale', id_master=null, source=2 where code='" + code
                           + "'"));
        }
        QSqlDatabase::removeDatabase("toolcheck");

        m_server.clearRequests();
        const ToolRun run = runTool(KV_SYNC_PATH, kLogin + QStringList{"--send-backup"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.lines.contains("Operazione 54/54"));
        QVERIFY(run.lines.contains("Invio file 1"));
        QCOMPARE(run.lines.last(), QStringLiteral("Completato con successo"));
        // One row was edited, so exactly one upload is expected.
        QCOMPARE(m_server.requestsTo("/tivel/services/kvcoll/setZaruruza").size(), 1);
        QVERIFY(value("select id_master from zaruruza_nodi where code='" + code + "'").toInt() > 0);
        QCOMPARE(value("select notes from zaruruza_nodi where code='" + code + "'"), QStringLiteral("dal terminale"));
        const QJsonArray backups = m_server.backups();
        QCOMPARE(backups.size(), 1);
        QCOMPARE(backups.at(0).toObject().value("type").toInt(), 1);
    }
};

KV_TEST_GUILESS_MAIN(TestSyncTool)
#include "tst_synctool.moc"
