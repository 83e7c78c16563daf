// The older survey tables: defaults without rows, the last row winning, saturation keys,
// the source rule of a node save, and no tables at all.
#include <QtTest>
#include "kvtestmain.h"

#include "lifecyclefixture.h"
#include "logcapture.h"

namespace {

// Creates all four tables or returns false at the first statement that fails, which also happens
// when a table already exists. Call it once per fixture.
bool createSurveyTables(LifecycleFixture& f)
{
    // The loop adds three columns per pipe, for example diameter_mm_3, occ_tubo_3 and saturo3. The
    // saturation column has no underscore, unlike the key satura_3 under which the model returns
    // it.
    QString pipes = "create table node_pipes(code TEXT, side INTEGER, num_tubi INTEGER, notes TEXT";
    for (int i = 1; i <= 9; ++i)
        pipes += QString(", diameter_mm_%1 INTEGER, occ_tubo_%1 INTEGER, saturo%1 INTEGER").arg(i);
    return f.exec(pipes + ")")
        && f.exec("create table segment_details(pkid INTEGER PRIMARY KEY, code TEXT, segment_type INTEGER, "
                  "diameter_cm INTEGER, occupation INTEGER, status INTEGER, obstruction_cm INTEGER, notes TEXT, "
                  "proprietario INTEGER, posa_area INTEGER, diam_testa INTEGER, numero_cav INTEGER, nome TEXT, "
                  "notes_on_map INTEGER, sondata INTEGER, fk_pavi INTEGER, utilizzab INTEGER, fruibilit TEXT, "
                  "source INTEGER, numero_cav_orig INTEGER, fl_tecnologica INTEGER)")
        && f.exec("create table segments(code TEXT, created INTEGER)")
        && f.exec("create table nodes(code TEXT, node_type INTEGER, node_schema INTEGER, lunghezza_cm INTEGER, "
                  "altezza_cm INTEGER, profondita_cm INTEGER, diameter_cm INTEGER, obstructed INTEGER, notes TEXT, "
                  "nome TEXT, indirizzo TEXT, civico TEXT, source INTEGER, tim_type INTEGER, photo_ok INTEGER, "
                  "notes_on_map INTEGER, aperto INTEGER, utilizzab INTEGER, stato TEXT, prop INTEGER, dim_poz TEXT, "
                  "dt_local TEXT, id_master INTEGER, created INTEGER)");
}

// Gives every argument but code, source and stato a fixed value. The null strings passed for stato
// and for the last argument, dim_poz, must arrive as SQL NULL; the matrix test checks this along
// with node_type 1.
bool save(LifecycleFixture& f, const QString& code, int source, const QString& stato = QString())
{
    return f.model->saveNode(code, 1, 2, 3, 4, 5, 6, 7, "n", "nome", "via", "1", source, 8, 9, 10, 11, 12, stato, 13,
                            QString());
}

} // namespace

class TestSurveyTables : public QObject
{
    Q_OBJECT
private slots:
    // The defaults are one pipe, diameter 40, saturation 0 and empty notes. They must be the same
    // for a missing table and for a table without a matching row.
    void pipeDetailDefaultsAndLastRowWins()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        // Without the table and without a row alike: the defaults.
        for (int round = 0; round < 2; ++round) {
            const QVariantMap none = f.model->getNodePipeDetail("N1", 1);
            QCOMPARE(none.value("num_tubi").toInt(), 1);
            QCOMPARE(none.value("diameter_mm_9").toInt(), 40);
            QCOMPARE(none.value("satura_3").toInt(), 0);
            QCOMPARE(none.value("notes").toString(), QString());
            // The tables are made at the end of the first round, so the second asks the same
            // questions of empty tables. Creating them again in round two would fail.
            QVERIFY(round == 1 || createSurveyTables(f));
        }
        // The row for side 2 is inserted last, so a lookup by code alone would return 6 pipes. Of
        // the two rows for side 1 the later one must win in every column: 4 pipes, saturation 9,
        // diameter 63.
        QVERIFY(f.exec("insert into node_pipes(code,side,num_tubi,saturo3,diameter_mm_2,notes) values"
                       "('N1',1,2,7,50,'primo'),('N1',1,4,9,63,'ultimo'),('N1',2,6,1,1,'altro lato')"));
        const QVariantMap pipes = f.model->getNodePipeDetail("N1", 1);
        QCOMPARE(pipes.value("num_tubi").toInt(), 4);
        QCOMPARE(pipes.value("satura_3").toInt(), 9);
        QCOMPARE(pipes.value("diameter_mm_2").toInt(), 63);
        QCOMPARE(pipes.value("notes").toString(), QString("ultimo"));
        // The raw column name must not leak into the map, since callers read satura_3.
        QVERIFY(!pipes.contains("saturo3"));
    }

    void segmentDetails()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.model->getSegmentDetails("S1").isEmpty());
        QVERIFY(createSurveyTables(f));
        QVERIFY(f.exec("insert into segments(code,created) values('S1',1),('S2',0)"));
        // A segment without a detail row still yields its created flag, and no other key.
        QCOMPARE(f.model->getSegmentDetails("S1"), QVariantMap({{"created", 1}}));
        QVERIFY(f.exec("insert into segment_details(code,segment_type,nome,fruibilit,fl_tecnologica) values"
                       "('S2',5,'Nome','alta',1)"));
        const QVariantMap d = f.model->getSegmentDetails("S2");
        QCOMPARE(d.value("segment_type").toInt(), 5);
        QCOMPARE(d.value("nome").toString(), QString("Nome"));
        QCOMPARE(d.value("fruibilit").toString(), QString("alta"));
        QCOMPARE(d.value("created").toInt(), 0);
        // The created key comes from segments, as segment_details has no such column, which leaves
        // 20 other keys. Adding or dropping a key in getSegmentDetails changes this number.
        QCOMPARE(d.size(), 21);
    }

    // Without the tables nothing is asked and nothing logged; a table of another layout
    // logs the database's own reason.
    void absentTablesAreNotAsked()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        // Capturing starts before the first call, so the empty list below covers both reads and
        // the refused save.
        LogCapture log;
        QCOMPARE(f.model->getNodePipeDetail("N1", 1).value("num_tubi").toInt(), 1);
        QVERIFY(f.model->getSegmentDetails("S1").isEmpty());
        QVERIFY(!save(f, "N1", -1));
        QCOMPARE(log.lines(), QStringList());

        // These tables exist but lack the columns asked for, so the queries run and fail. The
        // callers still get the default diameter 40 and an empty map, as they do without tables.
        QVERIFY(f.exec("create table node_pipes(code TEXT, side INTEGER)"));
        QVERIFY(f.exec("create table segment_details(code TEXT)"));
        QCOMPARE(f.model->getNodePipeDetail("N1", 1).value("diameter_mm_4").toInt(), 40);
        QVERIFY(f.model->getSegmentDetails("S1").isEmpty());
        const QStringList lines = log.lines();
        // One line per failed read, in the order of the calls; a message repeated for each column
        // would break this count.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith("RecordsModel::getNodePipeDetail Db error:") && lines.at(0).contains("no such column"),
                 qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).startsWith("RecordsModel::getSegmentDetails Db error:") && lines.at(1).contains("no such column"),
                 qPrintable(lines.at(1)));
    }

    // A given source of -1 asks for the rule: 0 becomes 2, 2 stays 2, 1 stays 1, and a row with
    // source 3 is refused. Any other value here is stored as given, so 1 saved with 0 ends as 0.
    void saveNodeSourceMatrix_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("given");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<int>("after");
        QTest::newRow("rule on a server row") << 0 << -1 << true << 2;
        QTest::newRow("rule on a changed row") << 2 << -1 << true << 2;
        QTest::newRow("rule on a row made here") << 1 << -1 << true << 1;
        QTest::newRow("rule on a deleted row") << 3 << -1 << false << 3;
        QTest::newRow("given source") << 1 << 0 << true << 0;
    }

    void saveNodeSourceMatrix()
    {
        QFETCH(int, stored);
        QFETCH(int, given);
        QFETCH(bool, saved);
        QFETCH(int, after);
        LifecycleFixture f;
        QVERIFY(f.ok);
        QVERIFY(!save(f, "N1", -1)); // no table
        QVERIFY(createSurveyTables(f));
        QVERIFY(f.exec(QString("insert into nodes(code,source,stato) values('N1',%1,'x')").arg(stored)));
        // The spy is attached after the save that had no table, so the count below concerns the
        // next save alone. One signal is expected even when that save is refused for a deleted
        // row.
        QSignalSpy reload(f.model.get(), &EdiModel::mapNeedRelead);
        QCOMPARE(save(f, "N1", given), saved);
        QCOMPARE(reload.count(), 1);
        QCOMPARE(f.dump("select source from nodes"), QString::number(after));
        // The row began with stato 'x', so NULL here shows that a null string overwrites the old
        // value and does not leave it in place.
        if (saved)
            QCOMPARE(f.dump("select node_type,dim_poz is null,stato is null from nodes"), QString("1|1|1"));
        // An unknown code must report false, not pass as an update that touched no rows.
        QVERIFY(!save(f, "NOPE", -1));
    }
};

KV_TEST_GUILESS_MAIN(TestSurveyTables)
#include "tst_surveytables.moc"
