// kv-pricing from the outside: its tab-separated answers, on the private home of the test.
#include <QtTest>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>

#include <unistd.h>

#include "kvtestmain.h"
#include "loopbackserver.h"
#include "tooldouble.h"
#include "toolrun.h"
#include "xlsxreadback.h"

namespace {

using Run = kvtest::ToolRun;

Run pricing(const QStringList& args)
{
    return kvtest::runTool(QStringLiteral(KV_PRICING_TOOL), args);
}

// A 0-based column's spreadsheet letters.
QString computoColumn(int c)
{
    QString name;
    for (++c; c > 0; c = (c - 1) / 26)
        name.prepend(QChar('A' + (c - 1) % 26));
    return name;
}

// The living (not yet ended) children of a process, from /proc.
QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces, so read after its last ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest.at(0) != "Z" && rest.at(1).toLongLong() == parent)
            found << pid.toLongLong();
    }
    return found;
}

// User and system time a process has spent, in seconds.
double processorSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // After the name: state, ppid, ... utime is the 12th field, stime the 13th.
    if (rest.size() < 13)
        return 0;
    return double(rest.at(11).toLongLong() + rest.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

bool ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).startsWith('Z');
}

// The format-1 demonstration project and its lot L2_1, fetched from the double into the
// test's home; the double is stopped after it.
void downloadFormat1Sample()
{
    kvtest::LoopbackServer server;
    QVERIFY2(kvtest::startDoubleForTools(server), qPrintable(server.errorString()));
    const Run download = kvtest::runTool(QStringLiteral(KV_PROJECTDOWNLOAD_TOOL),
                                         {"--user", "dimostrazione", "--password", "Demo.2024", "--project", "DEMO1"});
    QCOMPARE(download.exitCode, 0);
    const Run lot = pricing({"lot", "L2_1"});
    QCOMPARE(lot.exitCode, 0);
    QCOMPARE(lot.lines.value(1), QStringLiteral("L2_1\t4"));
    server.stop();
}

// The quantities of the demonstration lot's items NP01, SC02, TB03 and ZN04 for one
// (zone, state) pair, worded over the whole node and route tables: the reference the lot's
// own statements must equal. Bound: sgr, sgr as a number, pgr, pgr.
const char* const kWholeTableItems[] = {
    "select count(*) from nodi_inf_ab b where b.source!=3 and (?='0000' or b.fk_avanza=?) and (?='0000' or "
    "exists(select 1 from ntt_gr_nodi g where g.source!=3 and g.code_ntt=b.code_node and g.code_gr_master=?))",
    "select coalesce(sum(b.lun_tratto_cm),0) / 100.0 from tratte_inf_ab b where b.source!=3 and (?='0000' or "
    "b.fk_avanza=?) and (?='0000' or exists(select 1 from ntt_gr_tratte g where g.source!=3 and "
    "g.code_ntt=b.code_tratta and g.code_gr_master=?))",
    "select coalesce(sum(c.num_tubi * case when c.len_cm > 0 then c.len_cm else b.lun_tratto_cm end),0) / 100.0 "
    "from tratte_tubi_ab c join tratte_inf_ab b on b.code_tratta=c.code_tratta and b.source!=3 where c.source!=3 "
    "and (?='0000' or b.fk_avanza=?) and (?='0000' or exists(select 1 from ntt_gr_tratte g where g.source!=3 and "
    "g.code_ntt=b.code_tratta and g.code_gr_master=?))",
    "select count(*) > 0 from nodi_inf_ab b where b.source!=3 and (?='0000' or b.fk_avanza=?) and (?='0000' or "
    "exists(select 1 from ntt_gr_nodi g where g.source!=3 and g.code_ntt=b.code_node and g.code_gr_master=?))",
};

// The codes a lot's group statement lists, or "0000" alone without one.
QStringList groupCodes(QSqlDatabase& db, const QString& statement)
{
    if (statement.isEmpty())
        return {QStringLiteral("0000")};
    QStringList codes;
    QSqlQuery q(db);
    if (q.exec(statement)) {
        while (q.next())
            codes << q.value(0).toString();
    }
    return codes;
}

} // namespace

class TestPricingTool : public QObject
{
    Q_OBJECT

private slots:
    // A tool killed during a long script call takes its script worker with it: the worker
    // does not run on to the call's own limit.
    void killedToolTakesItsWorkerWithIt()
    {
        QProcess tool;
        tool.start(QStringLiteral(KV_PRICING_TOOL),
                   {"eval", "--elig", "while (true) {}", "--value", "return 1", "--limit-ms", "600000"});
        QVERIFY(tool.waitForStarted());
        QList<qint64> workers;
        QTRY_VERIFY_WITH_TIMEOUT(!(workers = childrenOf(tool.processId())).isEmpty(), 60000);
        // Killed once the worker is in the endless call: it has spent more processor time
        // than its start-up ever takes.
        QTRY_VERIFY_WITH_TIMEOUT(processorSeconds(workers.first()) > 2.0, 60000);
        ::kill(pid_t(tool.processId()), SIGKILL);
        QVERIFY(tool.waitForFinished(30000));
        for (qint64 worker : workers)
            QTRY_VERIFY_WITH_TIMEOUT(ended(worker), 30000);
    }

    // A data folder that cannot be used (here a file stands where it would be made; a full
    // disk alike) is said as such, not as a program to close, and fails without "in use".
    void unusableDataFolderIsNotCalledInUse()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("data"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), blocker.fileName());
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral(KV_PRICING_TOOL), {"rows"});
        QVERIFY(tool.waitForFinished(60000));
        const QString said = QString::fromUtf8(tool.readAllStandardError());
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY2(said.startsWith(QStringLiteral("Cartella dei dati non utilizzabile: ") + blocker.fileName()), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("in uso")), qPrintable(said));
    }

    void evalEndsAnEndlessScript()
    {
        const Run r = pricing({"eval", "--elig", "while (true) {}", "--value", "return 1", "--limit-ms", "200"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.lines.size(), 2);
        QCOMPARE(r.lines.at(0), QStringLiteral("applica\tvalore\terrore\tms"));
        const QStringList f = r.lines.at(1).split('\t');
        QCOMPARE(f.size(), 4);
        QCOMPARE(f.at(0), QStringLiteral("0"));
        QVERIFY2(f.at(2).startsWith("Error on jsElig line: ") && f.at(2).contains("200 ms"), qPrintable(f.at(2)));
        QVERIFY(f.at(3).toInt() >= 200);

        const Run ok = pricing({"eval", "--elig", "return t_lung > 100", "--value", "return 2 * t_lung", "--data",
                                R"({"t_lung":120})"});
        QCOMPARE(ok.lines.value(1).section('\t', 0, 2), QStringLiteral("1\t240\t"));

        // A body that closes its wrapper runs nothing: it does not compile.
        const Run escape = pricing({"eval", "--elig", "return 1;}); while(true){}; (function(){", "--value", "return 1",
                                    "--limit-ms", "500"});
        QCOMPARE(escape.lines.value(1).section('\t', 0, 2),
                 QStringLiteral("0\t0\tError on jsElig line: 1 error: SyntaxError: the script is not the body of one "
                                "function"));
        // Thrown values fail.
        const Run thrown = pricing({"eval", "--elig", "return 1", "--value", "throw 42"});
        QCOMPARE(thrown.lines.value(1).section('\t', 0, 2), QStringLiteral("1\t0\tError on jsValue line: 1 error: 42"));
    }

    void importThenPriceOnTheProgramsFiles()
    {
        QTemporaryDir dir;
        QFile csv(dir.filePath("listino.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("capitolato;descrizione;unita;prezzo;idnodo\nA-1;Pozzetto;n.;12,50;none\n");
        csv.close();
        const Run imported = pricing({"import-listino", csv.fileName()});
        QCOMPARE(imported.exitCode, 0);
        QCOMPARE(imported.lines, (QStringList{"file\trighe", "listino.csv\t1"}));
        // A node without a row has category 0, which "none" accepts.
        const Run report = pricing({"price-node", "NOPE"});
        QCOMPARE(report.exitCode, 0);
        QCOMPARE(report.lines.size(), 4);
        QCOMPARE(report.lines.at(0), QStringLiteral("isHeader\tcapitolato\tcap_sigla\tdescr\tunita\tprezzou\tmisura\tprezzo"));
        QCOMPARE(report.lines.at(2), QStringLiteral("false\tA-1\tA\tPozzetto\tn.\t12,50\t1\t12.5"));
        QCOMPARE(report.lines.at(3), QStringLiteral("false\tTotale\tZ\t\t\t\t0\t12.5"));
        const Run rows = pricing({"rows"});
        QCOMPARE(rows.lines, QStringList{"infrastruttura\ttratta\tnodo_a\tnodo_b\tgis\tcavi\tcno"});
        QCOMPARE(pricing({"nothing"}).exitCode, 3);

        // Workbooks: the code and the file; a folder that cannot take the file fails.
        const Run tot = pricing({"export", "--format", "5", "--filtro", "1", "--out", dir.filePath("kv")});
        QCOMPARE(tot.exitCode, 0);
        QCOMPARE(tot.lines, (QStringList{"esito\tfile", "OK\t" + dir.filePath("kv_computo_tot.xlsx")}));
        QVERIFY(QFile::exists(dir.filePath("kv_computo_tot.xlsx")));
        const Run cme = pricing({"export", "--format", "9", "--out", dir.filePath("missing/kv")});
        QCOMPARE(cme.exitCode, 1);
        QCOMPARE(cme.lines, (QStringList{"esito\tfile", "OPEN_FAILED\t"}));
        QCOMPARE(pricing({"export", "--format", "4", "--out", dir.filePath("kv")}).exitCode, 3);
    }

    // The format-1 demonstration project and its lot from the double: zones by progress
    // states, each cell counted by the lot's script through sql1/sql2, checked here against
    // the work database read directly.
    void cmeOfTheFormat1SampleThroughTheDouble()
    {
        downloadFormat1Sample();
        if (QTest::currentTestFailed())
            return;
        QTemporaryDir dir;
        const Run cme = pricing({"export", "--format", "9", "--out", xlsxcheck::base(dir)});
        QCOMPARE(cme.lines, (QStringList{"esito\tfile", "OK\t" + xlsxcheck::base(dir) + "_cme.xlsx"}));
        QCOMPARE(cme.exitCode, 0);

        // Zones and the states met, and per (zone, state) the grouped nodes, straight from the file.
        QStringList zones, zoneTitles, states, stateNames;
        QHash<QString, int> nodes;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "cmecheck");
            db.setDatabaseName(kvtest::programData() + "/main.db");
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("select code, titolo from ntt_gr_master where gr_type=1 and source!=3 order by code"));
            while (q.next()) {
                zones << q.value(0).toString();
                zoneTitles << q.value(1).toString();
            }
            QVERIFY(q.exec("select distinct a.fk_avanza, d.descr from (select fk_avanza from nodi_inf_ab where "
                           "source!=3 union select fk_avanza from tratte_inf_ab where source!=3) a join IDAVANZA d "
                           "on d.pkid=a.fk_avanza order by 1"));
            while (q.next()) {
                states << q.value(0).toString();
                stateNames << q.value(1).toString();
            }
            QVERIFY(q.exec("select g.code_gr_master, b.fk_avanza, count(distinct b.code) from ntt_gr_nodi g join "
                           "nodi_inf_ab b on b.code_node=g.code_ntt and b.source!=3 where g.source!=3 group by 1, 2"));
            while (q.next())
                nodes.insert(q.value(0).toString() + '/' + q.value(1).toString(), q.value(2).toInt());
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase("cmecheck");
        QVERIFY(zones.size() >= 2);
        QVERIFY(states.size() >= 2);
        QVERIFY(!nodes.isEmpty());

        using xlsxcheck::cell;
        const QJsonObject sheet = xlsxcheck::firstSheet(xlsxcheck::base(dir) + "_cme.xlsx");
        QCOMPARE(sheet.value("name").toString(), QStringLiteral("CME"));
        const int s = states.size();
        const QString totale = computoColumn(4 + zones.size() * s);
        QCOMPARE(cell(sheet, totale + "1"), QStringLiteral("string:Totale"));
        QCOMPARE(cell(sheet, "A3"), QStringLiteral("string:NP01"));
        QCOMPARE(cell(sheet, "A6"), QStringLiteral("string:ZN04"));
        const double price = readback::cell(sheet, "D3").value("v").toDouble();
        QVERIFY(price > 0);
        double sum = 0;
        for (int j = 0; j < zones.size(); ++j) {
            const QString first = computoColumn(4 + j * s);
            QCOMPARE(cell(sheet, first + "1"), "string:" + zoneTitles.at(j));
            QVERIFY(xlsxcheck::merges(sheet).contains(first + "1:" + computoColumn(4 + j * s + s - 1) + "1"));
            for (int k = 0; k < s; ++k) {
                const QString col = computoColumn(4 + j * s + k);
                QCOMPARE(cell(sheet, col + "2"), "string:" + stateNames.at(k));
                const int n = nodes.value(zones.at(j) + '/' + states.at(k));
                QCOMPARE(cell(sheet, col + "3"), n > 0 ? "number:" + QString::number(n) : QStringLiteral("blank:"));
                // The safety charge is one per (zone, state) with any node in it.
                QCOMPARE(cell(sheet, col + "6"), n > 0 ? QStringLiteral("number:1") : QStringLiteral("blank:"));
                sum += n;
            }
        }
        QCOMPARE(readback::cell(sheet, totale + "3").value("v").toDouble(), std::round(sum * price * 100) / 100);
        // The route lengths reach the sheet too (the scripts through sql2).
        double metres = 0;
        for (int c = 4; c < 4 + zones.size() * s; ++c)
            metres += readback::cell(sheet, computoColumn(c) + "4").value("v").toDouble();
        QVERIFY(metres > 0);
    }

    // Every cell of the demonstration lot's bill equals the whole-table statements, for
    // zones by states and for each group list left empty ("0000"), on a file holding deleted
    // nodes, routes and ducts, deleted memberships and members listed twice in a zone.
    void cmeOfTheFormat1SampleEqualsWholeTableStatements()
    {
        downloadFormat1Sample();
        if (QTest::currentTestFailed())
            return;
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "cmewhole");
        db.setDatabaseName(kvtest::programData() + "/main.db");
        QVERIFY(db.open());
        QString zonesStatement, statesStatement;
        {
            QSqlQuery q(db);
            for (const char* member : {"ntt_gr_nodi", "ntt_gr_tratte"}) {
                const QString table = QLatin1String(member);
                QVERIFY(q.exec("insert into " + table + "(code, code_gr_master, code_ntt) select code || '-bis', "
                               "code_gr_master, code_ntt from " + table + " where source!=3 and pkid % 3 = 0"));
                QVERIFY(q.numRowsAffected() > 0);
                QVERIFY(q.exec("update " + table + " set source=3 where pkid % 7 = 1"));
                QVERIFY(q.numRowsAffected() > 0);
            }
            for (const char* rows : {"nodi_inf_ab", "tratte_inf_ab", "tratte_tubi_ab"}) {
                QVERIFY(q.exec(QStringLiteral("update %1 set source=3 where pkid % 5 = 2").arg(QLatin1String(rows))));
                QVERIFY(q.numRowsAffected() > 0);
            }
            QVERIFY(q.exec("select sql_group_1, sql_group_2 from computo_lotti where code='L2_1'"));
            QVERIFY(q.next());
            zonesStatement = q.value(0).toString();
            statesStatement = q.value(1).toString();
        }
        const QString items[] = {"NP01", "SC02", "TB03", "ZN04"};
        const std::pair<QString, QString> groupings[] = {
            {zonesStatement, statesStatement}, {zonesStatement, {}}, {{}, statesStatement}, {{}, {}}};
        for (const auto& [primary, secondary] : groupings) {
            QSqlQuery q(db);
            QVERIFY(q.prepare("update computo_lotti set sql_group_1=?, sql_group_2=? where code='L2_1'"));
            q.addBindValue(primary);
            q.addBindValue(secondary);
            QVERIFY(q.exec());
            const QStringList zones = groupCodes(db, primary);
            const QStringList states = groupCodes(db, secondary);
            QVERIFY(zones.size() >= 1 && states.size() >= 1);
            QTemporaryDir dir;
            const Run cme = pricing({"export", "--format", "9", "--out", xlsxcheck::base(dir)});
            QCOMPARE(cme.exitCode, 0);
            const QJsonObject sheet = xlsxcheck::firstSheet(xlsxcheck::base(dir) + "_cme.xlsx");
            int written = 0;
            for (int i = 0; i < 4; ++i) {
                const QString row = QString::number(3 + i);
                QCOMPARE(xlsxcheck::cell(sheet, "A" + row), "string:" + items[i]);
                for (int j = 0; j < zones.size(); ++j) {
                    for (int k = 0; k < states.size(); ++k) {
                        QSqlQuery whole(db);
                        QVERIFY(whole.prepare(kWholeTableItems[i]));
                        for (const QVariant& v : {QVariant(states.at(k)), QVariant(states.at(k).toInt()),
                                                  QVariant(zones.at(j)), QVariant(zones.at(j))})
                            whole.addBindValue(v);
                        QVERIFY2(whole.exec() && whole.next(), qPrintable(whole.lastError().text()));
                        const double expected = whole.value(0).toDouble();
                        const QString ref = computoColumn(4 + j * states.size() + k) + row;
                        QCOMPARE(xlsxcheck::cell(sheet, ref),
                                 expected > 0.01 ? "number:" + QString::number(expected, 'g', 12)
                                                 : QStringLiteral("blank:"));
                        written += expected > 0.01;
                    }
                }
            }
            // Each grouping gives quantities to compare, not only blanks.
            QVERIFY(written > 0);
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("cmewhole");
    }
};

KV_TEST_GUILESS_MAIN(TestPricingTool)
#include "tst_pricingtool.moc"
