// kv-pricing from the outside: its tab-separated answers, on the private home of the test.
#include <QtTest>

#include "kvtestmain.h"
#include "toolrun.h"

namespace {

using Run = kvtest::ToolRun;

Run pricing(const QStringList& args)
{
    return kvtest::runTool(QStringLiteral(KV_PRICING_TOOL), args);
}

} // namespace

class TestPricingTool : public QObject
{
    Q_OBJECT

private slots:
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
};

KV_TEST_GUILESS_MAIN(TestPricingTool)
#include "tst_pricingtool.moc"
