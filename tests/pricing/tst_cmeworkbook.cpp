// The CME workbook read back by the independent reader, and the engine's limits: group
// statements that would write or never end, scripts that write through sql1 or never end.
#include <QSettings>
#include <QtTest>

#include "cmeengine.h"
#include "kvtestmain.h"
#include "logcapture.h"
#include "pricingfixture.h"
#include "stagedfile.h"
#include "xlsxreadback.h"

using xlsxcheck::base;
using xlsxcheck::cell;
using xlsxcheck::kPad;
using xlsxcheck::format;
using xlsxcheck::height;
using xlsxcheck::merges;
using xlsxcheck::width;

namespace {


// Exports a lot from a throwaway project and compares the resulting CME workbook cell by cell, or
// the result code where the export is refused. lot() stores the lot and makes it current, item()
// adds priced rows whose scripts give a quantity per pair of group codes (pgr, sgr), and nodes()
// shows whether a statement changed the database. Output tests go through exportCme(); limit tests
// build a CmeEngine under a DbLocker, set the limit, then call fillGroups(), fillVoci() and
// exportXlsx() in that order, or evalVoce() directly. The failure text outlives a fixture, so
// tests that read it clear it first.
const char* const kTwoZones = "with p(c,h) as (values('P1','Zona 1'),('P2','Zona 2')) select c,h from p";
const char* const kThreeStates = "with s(c,h) as (values('S1','Progetto'),('S2','Posa'),('S3','Collaudo')) "
                                 "select c,h from s";

// A null variant stands for a lot without that group statement. exportCme() is given just a path,
// so the metadata entry is what tells it which lot to write; item() files its rows under the same
// fixed code L1.
void lot(PricingFixture& f, const QVariant& group1, const QVariant& group2)
{
    f.run("insert into computo_lotti(code,intervento,lotto,descrizione,formato,sql_group_1,sql_group_2) "
          "values('L1','3','4','Lotto',1,?,?)",
          {group1, group2});
    f.model->setMetadata("lotto", "L1");
}

// The script is the body of a function that returns the quantity for one pair of group codes. The
// price is in whole cents: 150 appears as 1.5 in column D.
void item(PricingFixture& f, const QString& code, int cent, const QString& script)
{
    f.run("insert into computo_voci(code_lotto,code,descrizione,uom,prezzo_cent,jsValue) values('L1',?,?,'m',?,?)",
          {code, "Voce " + code, cent, script});
}

// A failed query gives -1, so a dropped table cannot be mistaken for an emptied one, which gives
// 0. next() has to succeed before value(0) may be read, hence the order of the conditions.
int nodes(PricingFixture& f)
{
    QSqlQuery q(f.db());
    return q.exec("select count(*) from nodi_pt") && q.next() ? q.value(0).toInt() : -1;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test builds its own fixture, so database changes do not carry over
// from one to the next.
class TestCmeWorkbook : public QObject
{
    Q_OBJECT

private slots:
    // Two primary groups times three secondary ones give six quantity columns, E to J, after the
    // four fixed columns A to D and before the total in K. Rows 1 and 2 hold the headings, so the
    // items start at row 3.
    void twoByThreeGroups()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        // Two codes start with P1 and one with P2, so that item A2, which counts nodes by prefix,
        // gives a different number in each zone.
        f.addNode("P1-A", 0, 0);
        f.addNode("P1-B", 5, 0);
        f.addNode("P2-A", 9, 0);
        lot(f, kTwoZones, kThreeStates);
        // The threshold: 0.01 and -1 blank, 0.0100001 written.
        item(f, "A1", 150,
             "if (pgr=='P1' && sgr=='S1') return 0.01; if (sgr=='S2') return -1;"
             "if (pgr=='P2' && sgr=='S1') return 0.0100001; return 2;");
        // Read through sql1 with the group codes.
        item(f, "A2", 100,
             "sql1.prepare(\"select count(*) from nodi_pt where code like ?\"); sql1.addStr(pgr + '%');"
             "sql1.exec(); sql1.next(); return sgr == 'S3' ? sql1.getInt(0) : 0;");
        // Half a cent rounds away from zero.
        item(f, "A3", 1, "return pgr == 'P1' && sgr == 'S3' ? 0.5 : 0;");
        QTemporaryDir dir;
        // An empty result means that no item failed. base(dir) is a path prefix, to which the
        // export adds _cme.xlsx.
        QCOMPARE(f.model->exportCme(base(dir)), QString());
        const QJsonObject book = readback::xlsx(base(dir) + "_cme.xlsx");
        QCOMPARE(readback::sheetNames(book), QStringList{"CME"});
        const QJsonObject s = readback::sheet(book, "CME");
        // The zone names span their three states, E to G and H to J. The total has no second
        // heading, so its cell joins rows 1 and 2 instead.
        QCOMPARE(merges(s), (QStringList{"A1:D1", "E1:G1", "H1:J1", "K1:K2"}));
        QCOMPARE(cell(s, "A1"), QStringLiteral("string:Capitolato"));
        QCOMPARE(cell(s, "E1"), QStringLiteral("string:Zona 1"));
        QCOMPARE(cell(s, "H1"), QStringLiteral("string:Zona 2"));
        QCOMPARE(cell(s, "K1"), QStringLiteral("string:Totale"));
        QStringList row2;
        // I2 is not in the list, so the expected texts go from the second Progetto in H2 straight
        // to Collaudo in J2.
        for (const char* ref : {"A2", "B2", "C2", "D2", "E2", "F2", "G2", "H2", "J2"})
            row2 << readback::text(s, ref);
        QCOMPARE(row2, (QStringList{"ART", "Descrizione", "Unità", "Prezzo", "Progetto", "Posa", "Collaudo",
                                    "Progetto", "Collaudo"}));
        QCOMPARE(format(s, "A1").value("fill").toString(), QStringLiteral("FFE2EFDA"));
        QCOMPARE(format(s, "E2").value("fill").toString(), QStringLiteral("FFC0C0C0"));
        QCOMPARE(format(s, "E2").value("border").toString(), QStringLiteral("thin"));
        QCOMPARE(cell(s, "A3"), QStringLiteral("string:A1"));
        QVERIFY(format(s, "B3").value("bold").toBool());
        QCOMPARE(cell(s, "C3"), QStringLiteral("string:m"));
        QCOMPARE(format(s, "C3").value("num").toString(), QStringLiteral("0.00"));
        QCOMPARE(cell(s, "D3"), QStringLiteral("number:1.5"));
        // P1 with S1 gives 0.01 and both S2 pairs give -1, which are left blank; P2 with S1 gives
        // 0.0100001 and is written; both S3 pairs fall through to 2. A blank cell still exists and
        // carries its fill, as E3 shows below, while "none" stands for no cell.
        QStringList a1;
        for (const char* ref : {"E3", "F3", "G3", "H3", "I3", "J3"})
            a1 << cell(s, ref);
        QCOMPARE(a1, (QStringList{"blank:", "blank:", "number:2", "number:0.0100001", "blank:", "number:2"}));
        QCOMPARE(format(s, "E3").value("fill").toString(), QStringLiteral("FFBDD7EE"));
        QCOMPARE(format(s, "J3").value("fill").toString(), QStringLiteral("FFF8CBAD"));
        QCOMPARE(format(s, "J3").value("num").toString(), QStringLiteral("0.00"));
        // (2 + 0.0100001 + 2) x 150 cents = 601.500015 cents -> 6.02 euros.
        QCOMPARE(cell(s, "K3"), QStringLiteral("number:6.02"));
        // In the S3 columns A2 counts the codes like 'P1%', which are 2, and those like 'P2%',
        // which is 1. The total is 3 x 100 cents = 3 euros.
        QCOMPARE(cell(s, "G4"), QStringLiteral("number:2"));
        QCOMPARE(cell(s, "J4"), QStringLiteral("number:1"));
        QCOMPARE(cell(s, "K4"), QStringLiteral("number:3"));
        // A3 has a single quantity: 0.5 x 1 cent is half a cent, which becomes one whole cent.
        QCOMPARE(cell(s, "K5"), QStringLiteral("number:0.01"));
        // The three items fill rows 3 to 5, and nothing may follow them.
        QCOMPARE(cell(s, "A6"), QStringLiteral("none"));
        QCOMPARE(width(s, "A"), 12 + kPad);
        QCOMPARE(width(s, "B"), 80 + kPad);
        QCOMPARE(width(s, "C"), 8 + kPad);
        QCOMPARE(width(s, "J"), 11 + kPad);
        QCOMPARE(width(s, "K"), 11 + kPad);
        QCOMPARE(height(s, 1), 30.0);
        QCOMPARE(height(s, 2), 30.0);
    }

    // Without a secondary statement each zone has one column, so the quantities stand in E and F
    // and the total in G. 1.005 x 100 cents is 100.5 on paper but slightly less in binary, so
    // rounding the plain product would give 1.00 instead of the expected 1.01. For A3, 0.3 x 33 =
    // 9.9 cents become 0.10.
    void totalsRoundLikeThePriceReports()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        lot(f, kTwoZones, QVariant());
        item(f, "A1", 100, "return pgr == 'P1' ? 1.005 : 0;");             // 1.005 x 1.00
        item(f, "A2", 100, "return pgr == 'P1' ? 1/0 : 2;");               // no number: empty
        item(f, "A3", 33, "return pgr == 'P1' ? 0.1 : 0.2;");              // 0.3 x 0.33
        item(f, "A4", 100, "if (pgr == 'P2') throw 7; return 3;");         // a thrown value fails
        QTemporaryDir dir;
        LogCapture log;
        // The text of the last failure is kept outside the fixture. Without this call the
        // comparison below could meet a message from an earlier test.
        stagedfile::clearFailure();
        // An item that failed on some of its pairs is named like one that gave no number.
        QCOMPARE(f.model->exportCme(base(dir)), QStringLiteral("SCRIPT:A2,A4"));
        // The message starts with the file's name and has a line per failed item with the number
        // of pairs concerned: two pairs in all, from two zones and the single default secondary
        // group.
        QCOMPARE(stagedfile::lastFailure(),
                 QStringLiteral("kv_cme.xlsx:\nA2: 1 coppie su 2 con un valore non numerico\n"
                                "A4: 1 coppie su 2 non valutate: Error on jsElig line: 1 error: 7"));
        // A SCRIPT result still comes with a workbook, so its cells can be checked.
        const QJsonObject s = xlsxcheck::firstSheet(base(dir) + "_cme.xlsx");
        QCOMPARE(cell(s, "E3"), QStringLiteral("number:1.005"));
        QCOMPARE(cell(s, "G3"), QStringLiteral("number:1.01"));
        // The pair without a number is blank and adds nothing: A2 totals 2 x 1.00 from its second
        // zone. A4 is the mirror case, with the thrown value in F and a total of 3 from E.
        QCOMPARE(cell(s, "E4"), QStringLiteral("blank:"));
        QCOMPARE(cell(s, "F4"), QStringLiteral("number:2"));
        QCOMPARE(cell(s, "G4"), QStringLiteral("number:2"));
        QCOMPARE(cell(s, "G5"), QStringLiteral("number:0.1"));
        QCOMPARE(cell(s, "F6"), QStringLiteral("blank:"));
        QCOMPARE(cell(s, "G6"), QStringLiteral("number:3"));
        // Logged where it failed (the outcome's warning quotes it once more).
        QCOMPARE(log.lines().filter(QRegularExpression("^Error on jsElig line: 1 error: 7$")).size(), 1);
    }

    // Without group statements there is one pair, so E holds the quantity and F the total. 2000 x
    // 9e15 is 1.8e19 cents, while a signed 64-bit integer ends near 9.22e18.
    void totalThatDoesNotFitFailsItsItem()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        lot(f, QVariant(), QVariant());
        // The price is raised by a separate statement further down because item() takes the cents
        // as an int, which cannot hold 9e15.
        item(f, "A1", 100, "return 2000;");
        item(f, "A2", 100, "return 2;");
        // 2000 × 9e15 cents is past 64 bits.
        f.run("update computo_voci set prezzo_cent=9000000000000000 where code='A1'");
        QTemporaryDir dir;
        stagedfile::clearFailure();
        QCOMPARE(f.model->exportCme(base(dir)), QStringLiteral("SCRIPT:A1"));
        QCOMPARE(stagedfile::lastFailure(), QStringLiteral("kv_cme.xlsx:\nA1: Totale: importo oltre il limite calcolabile"));
        const QJsonObject s = xlsxcheck::firstSheet(base(dir) + "_cme.xlsx");
        // The quantity itself is sound and stays in the sheet; the total alone is blank, and the
        // next item keeps its own.
        QCOMPARE(cell(s, "E3"), QStringLiteral("number:2000"));
        QCOMPARE(cell(s, "F3"), QStringLiteral("blank:"));
        QCOMPARE(cell(s, "F4"), QStringLiteral("number:2"));
    }

    // A null string and a string of blanks both count as no statement, which gives one default
    // group called Computo and puts the total in F. A statement that runs but returns no rows
    // gives no group column at all, so the total moves up to E.
    void groupShapes_data()
    {
        QTest::addColumn<QVariant>("group1");
        QTest::addColumn<QVariant>("group2");
        QTest::addColumn<QString>("totale");
        QTest::addColumn<QStringList>("merged");
        QTest::addColumn<QString>("e1");
        QTest::addColumn<QString>("e2");
        QTest::newRow("no statements") << QVariant(QVariant::String) << QVariant(" ") << "F"
                                       << QStringList{"A1:D1", "F1:F2"} << "string:Computo" << "string:Computo";
        QTest::newRow("no rows") << QVariant("select 1,1 where 0") << QVariant(QVariant::String) << "E"
                                 << QStringList{"A1:D1", "E1:E2"} << "string:Totale" << "blank:";
    }
    // The script returns 3 when both codes are '0000', so a 3 in E3 proves which codes the default
    // groups pass to the scripts.
    void groupShapes()
    {
        QFETCH(QVariant, group1);
        QFETCH(QVariant, group2);
        QFETCH(QString, totale);
        QFETCH(QStringList, merged);
        PricingFixture f;
        QVERIFY(f.ok);
        lot(f, group1, group2);
        item(f, "A1", 100, "return pgr == '0000' && sgr == '0000' ? 3 : 0;");
        QTemporaryDir dir;
        QCOMPARE(f.model->exportCme(base(dir)), QString());
        const QJsonObject s = xlsxcheck::firstSheet(base(dir) + "_cme.xlsx");
        QCOMPARE(merges(s), merged);
        QTEST(cell(s, "E1"), "e1");
        QTEST(cell(s, "E2"), "e2");
        QCOMPARE(cell(s, totale + "1"), QStringLiteral("string:Totale"));
        QCOMPARE(cell(s, "D3"), QStringLiteral("number:1"));
        // With the total in E there is no quantity column, so there is no quantity to compare.
        if (totale == "F")
            QCOMPARE(cell(s, "E3"), QStringLiteral("number:3"));
    }

    // A lot without items still gives a workbook with its heading rows. A target in a folder that
    // does not exist gives OPEN_FAILED, and the export does not create that folder.
    void lotWithoutItemsAndUnwritableFolder()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        lot(f, QVariant(QVariant::String), QVariant(QVariant::String));
        QTemporaryDir dir;
        QCOMPARE(f.model->exportCme(base(dir)), QString());
        const QJsonObject s = xlsxcheck::firstSheet(base(dir) + "_cme.xlsx");
        QCOMPARE(cell(s, "A2"), QStringLiteral("string:ART"));
        QCOMPARE(cell(s, "A3"), QStringLiteral("none"));
        QCOMPARE(f.model->exportCme(dir.filePath("missing/kv")), QStringLiteral("OPEN_FAILED"));
        QVERIFY(!QFileInfo::exists(dir.filePath("missing")));
    }

    // RETURNING makes a delete or an update hand back two columns just as a group query does, so
    // the shape of the result cannot tell them apart. The other rows cover a write after a
    // semicolon, an attached database, a write in the secondary statement and text that does not
    // parse.
    void groupStatementsOnlyRead_data()
    {
        QTest::addColumn<QVariant>("group1");
        QTest::addColumn<QVariant>("group2");
        QTest::newRow("delete") << QVariant("delete from nodi_pt returning code, code") << QVariant();
        QTest::newRow("two statements") << QVariant("select 1,1; delete from nodi_pt") << QVariant();
        QTest::newRow("attach") << QVariant("attach database ':memory:' as x") << QVariant();
        QTest::newRow("secondary writes") << QVariant(kTwoZones) << QVariant("update nodi_pt set code='X' returning 1,1");
        QTest::newRow("not sql") << QVariant("selec 1") << QVariant();
    }
    // The outcome is the same for each row of data: ERR, no file in the folder, a logged error,
    // and the one node still in its table.
    void groupStatementsOnlyRead()
    {
        QFETCH(QVariant, group1);
        QFETCH(QVariant, group2);
        PricingFixture f;
        QVERIFY(f.ok);
        f.addNode("N1", 0, 0);
        lot(f, group1, group2);
        item(f, "A1", 100, "return 1;");
        QTemporaryDir dir;
        LogCapture log;
        QCOMPARE(f.model->exportCme(base(dir)), QStringLiteral("ERR"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        QVERIFY(!log.matching("Error on CmeEngine::fillGroups").isEmpty());
        QCOMPARE(nodes(f), 1);
        QCOMPARE(f.model->getDb()->tables().contains("x"), false);
        // The early return on an error has to release the database lock as well, or this thread
        // would go on holding it.
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    // The lot's group statements decide the sheet's width: one group column per pair. More
    // than a sheet holds is refused, also where the count of pairs overflows an int, and so
    // is a statement that gives more rows or text than a sheet or the memory could take; the
    // user is told why.
    void groupsBeyondASheetAreRefused_data()
    {
        // The recursion starts at 1 and stops once i reaches %1, so 128 gives the codes G1 to
        // G128. %2 is the SQL expression for the heading.
        const QString groups = QStringLiteral("with recursive n(i) as (select 1 union all select i+1 from n where i<%1) "
                                              "select 'G'||i,%2 from n");
        const QString heading = QStringLiteral("'Gruppo '||i");
        QTest::addColumn<QString>("group1");
        QTest::addColumn<QString>("group2");
        QTest::addColumn<QString>("reason");
        // Of a sheet's 16384 columns four are fixed and one is the total, which leaves 16379. Each
        // statement alone stays below that, but 128 x 128 pairs do not.
        QTest::newRow("a sheet's width") << groups.arg(128).arg(heading) << groups.arg(128).arg(heading)
                                         << "kv_cme.xlsx: il computo richiede 16384 colonne di gruppi (128 × 128), "
                                            "un foglio ne contiene al massimo 16379";
        // 65536 x 32768 is 2147483648, one more than a 32-bit int holds. The expected message
        // shows that the limit on rows stops the first statement before the product matters.
        QTest::newRow("pairs beyond an int") << groups.arg(65536).arg(heading) << groups.arg(32768).arg(heading)
                                             << "kv_cme.xlsx: l'istruzione dei gruppi del lotto dà più di 16379 gruppi";
        // 16380 is the smallest number of groups over the limit of 16379.
        QTest::newRow("more rows than columns") << groups.arg(16380).arg(heading) << QString()
                                                << "kv_cme.xlsx: l'istruzione dei gruppi del lotto dà più di 16379 gruppi";
        // hex() writes two characters per byte, so 20000 bytes give a text of 40000, over the
        // 32767 that a cell takes.
        QTest::newRow("a cell's text") << groups.arg(2).arg("hex(zeroblob(20000))") << QString()
                                       << "kv_cme.xlsx: l'istruzione dei gruppi del lotto dà un testo di più di 32767";
        // Each heading has 1200 characters and 16000 rows are allowed, but together they make 19.2
        // million characters, over the 16777216 for all texts. The 4 x 16000 pairs would be too
        // many as well, yet the text limit is met first.
        QTest::newRow("text in all") << groups.arg(4).arg(heading) << groups.arg(16000).arg("hex(zeroblob(600))")
                                     << "kv_cme.xlsx: l'istruzione dei gruppi del lotto dà più di 16777216 caratteri";
    }
    void groupsBeyondASheetAreRefused()
    {
        QFETCH(QString, group1);
        QFETCH(QString, group2);
        QFETCH(QString, reason);
        PricingFixture f;
        QVERIFY(f.ok);
        lot(f, group1, group2.isEmpty() ? QVariant() : QVariant(group2));
        item(f, "A1", 100, "return 1;");
        QTemporaryDir dir;
        stagedfile::clearFailure();
        QCOMPARE(f.model->exportCme(base(dir)), QStringLiteral("ERR"));
        // The data hold the start of each message, so the text may go on after the part that is
        // compared.
        QVERIFY2(stagedfile::lastFailure().startsWith(reason), qPrintable(stagedfile::lastFailure()));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    // i counts upwards from 1, so the condition i<0 is not met and the statement neither returns a
    // row nor ends. A limit on rows cannot stop it; the time limit has to.
    void endlessGroupStatementIsStopped()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        lot(f, "with recursive n(i) as (select 1 union all select i+1 from n) select i,i from n where i<0", QVariant());
        // exportCme() is not involved here, so the test takes the database lock itself before it
        // uses the engine.
        DbLocker locker(f.model.get());
        CmeEngine engine(f.model->getDb(), f.model.get());
        engine.setGroupTimeLimit(std::chrono::milliseconds(300));
        LogCapture log;
        QVERIFY(!engine.fillGroups());
        QVERIFY(!log.matching("Error on CmeEngine::fillGroups").isEmpty());
        QVERIFY(engine.primaryGroups().isEmpty());
    }

    void billStopsAtItsTimeLimitNamingTheItem()
    {
        // Each call of the slow item stays within the script limit; the bill as a whole does
        // not, and stops at that item without a workbook.
        PricingFixture f;
        QVERIFY(f.ok);
        lot(f, kTwoZones, kThreeStates);
        item(f, "A1", 100, "return 1;");
        item(f, "A2", 100, "while (true) {}");
        item(f, "A3", 100, "return 1;");
        QTemporaryDir dir;
        stagedfile::clearFailure();
        LogCapture log;
        QString result;
        {
            // The inner block ends the engine and gives the lock back before the result and the
            // folder are checked.
            DbLocker locker(f.model.get());
            CmeEngine engine(f.model->getDb(), f.model.get());
            engine.setScriptTimeLimit(std::chrono::minutes(10));
            engine.setBillTimeLimit(std::chrono::seconds(2));
            // exportXlsx() works on what these two calls have loaded, groups first and then items,
            // so both must succeed before it runs.
            QVERIFY(engine.fillGroups() && engine.fillVoci());
            result = engine.exportXlsx(base(dir));
            QCOMPARE(engine.failure(), QStringLiteral("tempo massimo del computo di 2 s superato alla voce A2"));
        }
        QCOMPARE(result, QStringLiteral("ERR"));
        QCOMPARE(stagedfile::lastFailure(),
                 QStringLiteral("kv_cme.xlsx: tempo massimo del computo di 2 s superato alla voce A2"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        // The setting names the bound, within its range.
        QSettings().setValue("pricing/cme_time_s", 42);
        QCOMPARE(CmeEngine::configuredBillTimeLimit(), std::chrono::seconds(42));
        // A value below the range is raised to its lower end, so 0 gives one second. Text that is
        // not a number counts as no setting and gives the default of 1800 seconds.
        QSettings().setValue("pricing/cme_time_s", 0);
        QCOMPARE(CmeEngine::configuredBillTimeLimit(), std::chrono::seconds(1));
        QSettings().setValue("pricing/cme_time_s", "mezz'ora");
        QCOMPARE(CmeEngine::configuredBillTimeLimit(), std::chrono::seconds(1800));
        // Settings outlive the fixture, so the key is removed again; this also shows the default
        // for a missing key.
        QSettings().remove("pricing/cme_time_s");
        QCOMPARE(CmeEngine::configuredBillTimeLimit(), std::chrono::seconds(1800));
    }

    void scriptsCannotWriteOrRunForEver()
    {
        PricingFixture f;
        QVERIFY(f.ok);
        f.addNode("N1", 0, 0);
        lot(f, QVariant(), QVariant());
        DbLocker locker(f.model.get());
        CmeEngine engine(f.model->getDb(), f.model.get());
        // Only the endless scripts meet a short limit: the others have all the time a loaded
        // machine may take.
        engine.setScriptTimeLimit(std::chrono::minutes(2));
        LogCapture log;
        // The write is refused; the script goes on with what it returns.
        QCOMPARE(engine.evalVoce("P", "S", "sql1.prepare('delete from nodi_pt'); sql1.exec();"
                                           "sql2.prepare('drop table nodi_pt'); sql2.exec(); return 5;"),
                 5.0);
        // One node left means that neither write took effect. After the delete the count would be
        // 0, after the drop the query would fail and give -1.
        QCOMPARE(nodes(f), 1);
        // An endless loop and an endless statement end at the limit with 0, logged.
        engine.setScriptTimeLimit(std::chrono::milliseconds(300));
        QCOMPARE(engine.evalVoce("P", "S", "for(;;){}"), 0.0);
        // Here the time passes inside a single SQL statement and not in the script's own code, so
        // the limit has to reach a running query too. The 0 shows that the script did not get as
        // far as its return of 7.
        QCOMPARE(engine.evalVoce("P", "S",
                                 "sql2.prepare('with recursive n(i) as (select 1 union all select i+1 from n) "
                                 "select count(*) from n'); sql2.exec(); sql2.next(); return 7;"),
                 0.0);
        engine.setScriptTimeLimit(std::chrono::minutes(2));
        // One line for the endless loop and one for the endless statement.
        QCOMPARE(log.matching("Interrupted").size(), 2);
        // Errors are logged with the item wording and give 0; globals reach the script.
        QCOMPARE(engine.evalVoce("P", "S", "return nosuch;"), 0.0);
        QVERIFY(!log.matching("Error on jsElig line: 1 error: ReferenceError").isEmpty());
        // The leading line break puts the syntax error on the second line, and the log must name
        // that line as the item's text has it.
        QCOMPARE(engine.evalVoce("P", "S", "\nreturn (;"), 0.0);
        QVERIFY(!log.matching("Error on jsElig line: 2").isEmpty());
        QCOMPARE(engine.evalVoce("P7", "S", "return pgr + sgr == 'P7S' ? 4.5 : 1;"), 4.5);
        // A script that ends without a return gives no value, which counts as a quantity of 0.
        QCOMPARE(engine.evalVoce("P", "S", "var x = 1;"), 0.0);
    }
};

// The test class has Q_OBJECT in a .cpp file, so the moc output has to be included here, after the
// class.
KV_TEST_GUILESS_MAIN(TestCmeWorkbook)
#include "tst_cmeworkbook.moc"
