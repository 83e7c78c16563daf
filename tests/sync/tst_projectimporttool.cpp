// kv-projectimport against the project-server double, with folders written by
// kv-sampleproject, in this test's private home.
#include <QtTest>

#include <QJsonObject>

#include "kvtestmain.h"
#include "loopbackserver.h"
#include "tooldouble.h"

namespace {

using kvtest::ToolRun;

const QStringList kAdmin = {"--user", "amministratore", "--password", "Ammin.2024"};
// Aosta: a province with municipalities in the double's decode tables.
const QStringList kPlace = {"--province", "7"};

ToolRun importTool(const QStringList& args)
{
    return kvtest::runTool(QStringLiteral(KV_PROJECTIMPORT_PATH), args);
}

// Only the exit code comes back, so a folder that could not be written stops the case at its
// QVERIFY, before the import runs.
bool sample(const QStringList& args)
{
    return kvtest::runTool(QStringLiteral(KV_SAMPLEPROJECT_PATH), args).exitCode == 0;
}

} // namespace

// One server and one temporary folder serve all the cases, and an imported project stays on the
// server for the cases after it. Project counts are therefore compared with a count taken just
// before the run, not with a fixed number.
class TestProjectImportTool : public QObject
{
    Q_OBJECT

    kvtest::LoopbackServer m_server;
    QTemporaryDir m_dir;

    // The rows of a project's service on the double; -1 when there is no such project.
    int rows(const QString& key, const QVariant& value, const QString& service) const
    {
        // QVariant compares numbers by value across numeric types, so an int or qint64 key finds
        // the JSON number. A project that lacks the service gives 0, which keeps it apart from the
        // -1 of a missing project.
        for (const QJsonValue& p : m_server.projects()) {
            if (p.toObject().value(key).toVariant() == value)
                return p.toObject().value("rows").toObject().value(service).toInt();
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(kvtest::startDoubleForTools(m_server), qPrintable(m_server.errorString()));
        QVERIFY(m_dir.isValid());
    }

    void importsAGeneratedFolder()
    {
        // The name holds a space, so the path has to reach both tools as a single argument.
        const QString folder = m_dir.path() + "/Rete Ovest";
        QVERIFY(sample({"--nodes", "25", "--seed", "3", "--import-folder", folder}));
        const int before = m_server.projects().size();
        const ToolRun run = importTool(kAdmin + kPlace + QStringList{"--folder", folder, "--group", "MRV"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.lines.contains("Controllo formato: Ok"));
        QVERIFY(run.lines.contains("Contatto il server"));
        // QStringList::contains wants a whole element, so the total of 33 is part of the check:
        // another number of files to send changes this line.
        QVERIFY(run.lines.contains("Upload file 2/33"));
        QVERIFY(run.lines.contains("Chiusura import"));
        QCOMPARE(run.lines.last(), QStringLiteral("Fine"));
        const QJsonArray projects = m_server.projects();
        QCOMPARE(projects.size(), before + 1);
        const qint64 pkid = projects.last().toObject().value("pkid").toVariant().toLongLong();
        // The 25 follows from --nodes above, while the arguments do not set the number of
        // getTratteLn rows, which is only required not to be zero.
        QCOMPARE(rows("pkid", pkid, "getNodiPt"), 25);
        QVERIFY(rows("pkid", pkid, "getTratteLn") > 0);
    }

    void importsANetworkPlanLayer()
    {
        const QString folder = m_dir.path() + "/strade";
        QVERIFY(sample({"--nodes", "25", "--pni-folder", folder, "--supply", "1"}));
        // No province is given: the layer goes into project 101, which is already on the server.
        const ToolRun run = importTool(kAdmin + QStringList{"--folder", folder, "--pni", "1", "--project", "101"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.lines.contains("Send: shx file"));
        QVERIFY(run.lines.contains("Finalizzazione caricamento"));
        QCOMPARE(run.lines.last(), QStringLiteral("Fine"));
        QVERIFY(rows("pkid", 101, "getBackgroundLayer-strade") > 0);
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("last");
        const QString folder = m_dir.path() + "/rifiuti";
        QTest::newRow("other project format") << (kAdmin + kPlace + QStringList{"--folder", folder, "--group", "MRV", "--entry", "2"})
                                              << 1 << "Non è compatibile con il gruppo scelto";
        QTest::newRow("no group") << (kAdmin + kPlace + QStringList{"--folder", folder, "--group", "OTHERS"}) << 1
                                  << "Devi assegnare il progetto ad un gruppo";
        QTest::newRow("missing folder") << (kAdmin + kPlace + QStringList{"--folder", folder + "/no", "--group", "MRV"}) << 1
                                        << "Controllo formato: Cartella non esistente";
        // The refusal has to come from the server's answer to newProject, so the province, folder
        // and group are good ones here.
        QTest::newRow("designer cannot") << QStringList{"--user", "dimostrazione", "--password", "Demo.2024", "--province", "7",
                                                        "--folder", folder, "--group", "MRV"}
                                         << 1 << "Il server non ha eseguito la richiesta newProject (KO)";
        QTest::newRow("unknown project") << (kAdmin + QStringList{"--folder", folder, "--pni", "0", "--project", "999"})
                                         << 1 << "Progetto 999 non trovato sul server";
        QTest::newRow("no municipality") << (kAdmin + QStringList{"--folder", folder, "--group", "MRV"}) << 1
                                         << "Non hai selezionato il comune";
        // An empty text means that only the exit code is compared, here 3 instead of the 1 of the
        // other rows.
        QTest::newRow("no folder") << kAdmin << 3 << "";
    }

    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, last);
        // The rows share this folder: the first one to run creates it and the others skip the
        // generation, so a single row can also be run alone.
        QVERIFY(QDir(m_dir.path() + "/rifiuti").exists() || sample({"--nodes", "5", "--import-folder", m_dir.path() + "/rifiuti"}));
        const int before = m_server.projects().size();
        const ToolRun run = importTool(args);
        QCOMPARE(run.exitCode, exitCode);
        if (!last.isEmpty())
            QVERIFY2(!run.lines.isEmpty() && run.lines.last().endsWith(last), qPrintable(run.lines.join('|')));
        // The count has to hold whichever step refused, so a refusal may not leave a new project
        // on the server.
        QCOMPARE(m_server.projects().size(), before);
    }
};

KV_TEST_GUILESS_MAIN(TestProjectImportTool)
#include "tst_projectimporttool.moc"
