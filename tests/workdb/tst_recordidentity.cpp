/*
 * Checks how records get their identity: how a free code is found, how a new record replaces an
 * older one with the same code, and how keys and codes are translated into each other. The slots
 * build a SchemaFixture, put rows in by SQL, call the model and compare both the table and the
 * spatial index, since a replacement has to change the two together or not at all. A source of 3
 * marks a soft-deleted row throughout, and an empty id_master marks one not yet sent. Some calls
 * take the database lock themselves and others expect the caller to hold it; the last slot checks
 * that difference.
 */
#include <QtTest>
#include "kvtestmain.h"
#include "recordsmodel.h"

#include <QSqlQuery>

#include <sys/wait.h>
#include <unistd.h>

#include <geos/geom/Envelope.h>

#include "nttcache.h"
#include "schemafixture.h"

namespace {

// addRecord binds by position: code, source and created first, then the four box values, then the
// caller's texts. The columns must keep this order, with dt_local filled by SQL and not counted
// among the placeholders.
constexpr auto kInsertNode = "insert into nodi_pt (dt_local,code,source,created,xmin,ymin,xmax,ymax,notes) "
                             "values (datetime('now'),?,?,?,?,?,?,?,?)";
// For a table without a box: no envelope is passed, so the caller's texts follow directly after
// created, here code_node and notes.
constexpr auto kInsertInfra = "insert into nodi_inf (dt_local,code,source,created,code_node,notes) "
                              "values (datetime('now'),?,?,?,?,?)";

// The code rule as first written: one count per candidate.
QString countPerCandidate(QSqlDatabase& db, const QString& table, const QString& base)
{
    // Serves as the yardstick for suggestNewCode. It does not look at source, so a soft-deleted
    // row occupies its number. The loop ends at the first number without a row, and a failing
    // query gives a null string that matches no expected code.
    QSqlQuery q(db);
    q.prepare(QString("SELECT count(*) FROM %1 where code=:1").arg(table));
    for (int n = 1;; ++n) {
        q.bindValue(0, base + QString::number(n));
        if (!q.exec() || !q.next())
            return QString();
        if (q.value(0).toInt() == 0)
            return base + QString::number(n);
    }
}

// Reads all keys of a tree through a box larger than any used here. They are sorted because the
// order of search results is not relied on, and duplicates stay in, so an entry left over beside
// the new one makes the comparison fail.
std::vector<int> treeIds(EdiModel& model, int tree)
{
    std::vector<int> ids;
    model.spatialIndex().search(tree, vyk::GeoExtent(-1e12, -1e12, 1e12, 1e12), ids);
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

class TestRecordIdentity : public QObject
{
    Q_OBJECT

private slots:
    // Sends the standard paths to test locations, so that the models built by the later slots do
    // not touch the user's own files. QtTest runs this slot before all others.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A star at the end of a code is this table's own sign for a soft-deleted row; the slot strips
    // it before inserting.
    void codeIsFirstFreeNumber_data()
    {
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QStringList() << QString() << "A7_N1";
        QTest::newRow("empty in variant") << QStringList() << "V3" << "A7_V3_N1";
        QTest::newRow("gap reused") << QStringList{"A7_N1", "A7_N3"} << QString() << "A7_N2";
        QTest::newRow("soft-deleted occupies") << QStringList{"A7_N1", "A7_N2*", "A7_N3"} << QString() << "A7_N4";
        // A7_N1x does not occupy number 1: what follows the prefix must be a number and nothing
        // else.
        QTest::newRow("other seed and prefix") << QStringList{"B1_N1", "A7_S1", "A7_N1x"} << QString() << "A7_N1";
        // N01 and N0 are different texts from N1, so number 1 is still free.
        QTest::newRow("leading zero") << QStringList{"A7_N01", "A7_N0"} << QString() << "A7_N1";
        // With variant V3 the prefix is A7_V3_N, and only A7_V3_N1 falls under it, which leaves 2
        // as the first free number.
        QTest::newRow("variant codes apart") << QStringList{"A7_N1", "A7_V3_N1", "A7_N2_N5"} << "V3" << "A7_V3_N2";
        // The numbers must be taken as numbers: 1 to 4 are used, 10 and 100 lie beyond the gap, so
        // 5 is free. Going on from the highest number would give 101.
        QTest::newRow("long run") << QStringList{"A7_N1", "A7_N2", "A7_N3", "A7_N4", "A7_N10", "A7_N100"} << QString()
                                  << "A7_N5";
    }

    void codeIsFirstFreeNumber()
    {
        QFETCH(QStringList, codes);
        QFETCH(QString, variant);
        QFETCH(QString, expected);
        SchemaFixture f;
        QVERIFY(f.model.setSeed("A7"));
        QSqlQuery q(f.db());
        q.prepare("insert into nodi_pt (code, source) values (?, ?)");
        for (QString code : codes) {
            const bool deleted = code.endsWith('*');
            code.remove('*');
            q.bindValue(0, code);
            q.bindValue(1, deleted ? 3 : 0);
            QVERIFY(q.exec());
        }
        if (!variant.isEmpty()) {
            // The variant belongs to the project row, and the model knows it only after
            // refreshSpatialIndex has read that row; the check below makes sure of this before any
            // code is suggested.
            QVERIFY(f.exec({"insert into net_reference (pkid,code,descr,dt_load,code_vari) values (5,'P','d','x','V3')"}));
            f.model.refreshSpatialIndex();
            QCOMPARE(f.model.getCurrentNetProjectVari(), variant);
        }
        QCOMPARE(f.model.suggestNewCode("nodi_pt", "N"), expected); // the model's form
        const QString base = variant.isEmpty() ? "A7_N" : "A7_" + variant + "_N";
        // Holds the expected text of the data row itself against the yardstick, so a mistake in
        // the table above shows as well.
        QCOMPARE(expected, countPerCandidate(f.db(), "nodi_pt", base));
        // QML's form never uses the variant.
        const QString qml = f.model.DBase::suggestNewCode("nodi_pt", "N");
        // For the row with variant V3 this gives A7_N2: A7_N1 is taken, and A7_N2_N5 does not
        // occupy number 2.
        QCOMPARE(qml, countPerCandidate(f.db(), "nodi_pt", "A7_N"));
    }

    // Without a seed the prefix would shrink to _N, and the row _N1 would lead to _N2, a code that
    // another device could give out too. An empty answer stops this, and createGruppo passes the
    // failure on.
    void withoutDeviceSeedNoCodeIsSuggested()
    {
        SchemaFixture f;
        QVERIFY(f.exec({"insert into nodi_pt (code) values ('_N1')"}));
        QCOMPARE(f.model.DBase::suggestNewCode("nodi_pt", "N"), QString());
        QCOMPARE(f.model.suggestNewCode("nodi_pt", "N"), QString());
        QCOMPARE(f.model.createGruppo("LAVORI"), QString()); // so the creation fails
        QCOMPARE(f.value("select count(*) from ntt_gr_master").toInt(), 1); // the session group only
        // A seed stored by an earlier run is found without asking the server again.
        QVERIFY(f.exec({"insert into first_run (install_prefix) values ('A7')"}));
        QCOMPARE(f.model.DBase::suggestNewCode("nodi_pt", "N"), QString("A7_N1"));
    }

    // Table names become part of the SQL text, so every lookup checks them against the known ones.
    // A refused name gives the same answer as a row not found: 0 for a key, empty text for a code.
    void codeSuggestionRefusesUnknownTable()
    {
        SchemaFixture f;
        QCOMPARE(f.model.DBase::suggestNewCode("nodi_pt where 1=1 --", "N"), QString());
        QCOMPARE(f.model.getNttIdTbl("sqlite_master", "x"), 0);
        QCOMPARE(f.model.getNttCodeTbl("nodes", 1), QString());
        QCOMPARE(f.model.existsNtt("x", "nodi_pt;drop table nodi_pt"), 0);
        QVERIFY(f.db().tables().contains("nodi_pt"));
    }

    // Empty text passes, so a caller that requires a code has to test for emptiness itself. The
    // accented letter fails although Unicode counts it as a letter.
    void canBeCode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("letters digits _ .") << "ab.c_9" << true;
        QTest::newRow("dash") << "a-b" << false;
        QTest::newRow("blank") << "a b" << false;
        QTest::newRow("accent") << QString::fromUtf8("caffè") << false;
    }

    void canBeCode()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        // No fixture is needed, since the check looks at the text alone.
        EdiModel model("KVCOLL");
        QCOMPARE(model.canBeCode(text), expected);
    }

    // The new row inherits created from the row it replaces and takes 1 if there was none. Source
    // becomes 2 over an older source 0 or 3, and 1 over an older 1 or 2 or when nothing was there.
    // An oldSource of -1 tells the slot to insert no older row.
    void replacementFollowsTheMatrix_data()
    {
        QTest::addColumn<int>("oldSource");
        QTest::addColumn<int>("oldCreated");
        QTest::addColumn<int>("newSource");
        QTest::addColumn<int>("newCreated");
        QTest::newRow("no older row") << -1 << 0 << 1 << 1;
        QTest::newRow("server row") << 0 << 0 << 2 << 0;
        QTest::newRow("created here") << 1 << 1 << 1 << 1;
        QTest::newRow("changed here") << 2 << 0 << 1 << 0;
        QTest::newRow("soft-deleted server row") << 3 << 0 << 2 << 0;
    }

    void replacementFollowsTheMatrix()
    {
        QFETCH(int, oldSource);
        QFETCH(int, oldCreated);
        QFETCH(int, newSource);
        QFETCH(int, newCreated);
        SchemaFixture f;
        int oldKey = 0;
        if (oldSource >= 0) {
            // The id_master 9 is there to be lost: the new row must have none, or the change would
            // pass for sent.
            QVERIFY(f.exec({"insert into nodi_pt (code, id_master) values ('A7_N1', 9)"}));
            QSqlQuery q(f.db());
            QVERIFY(q.exec(QString("update nodi_pt set source=%1, created=%2").arg(oldSource).arg(oldCreated)));
            oldKey = f.model.getNttIdTbl("nodi_pt", "A7_N1");
            // Gives the older row an entry in tree 0 under its key, far from the new box, so that
            // a replacement which forgets to remove it is noticed.
            f.model.spatialIndex().insertBox(0, oldKey, vyk::GeoExtent(1, 1, 2, 2));
        }
        // geos takes x1, x2, y1, y2, while GeoExtent takes minX, minY, maxX, maxY. This box is
        // therefore x 10 to 20 and y 30 to 40, and the row must hold xmin 10, ymin 30, xmax 20 and
        // ymax 40.
        const geos::geom::Envelope envelope(10, 20, 30, 40);
        QVERIFY(f.model.addRecord(kInsertNode, "nodi_pt", 0, "A7_N1", {QString()}, &envelope));

        QSqlQuery q(f.db());
        QVERIFY(q.exec("select pkid,source,created,id_master,xmin,ymin,xmax,ymax,notes from nodi_pt"));
        QVERIFY(q.next());
        const int newKey = q.value(0).toInt();
        QCOMPARE(q.value(1).toInt(), newSource);
        QCOMPARE(q.value(2).toInt(), newCreated);
        QVERIFY(q.value(3).isNull());
        QCOMPARE(q.value(4).toInt(), 10);
        QCOMPARE(q.value(5).toInt(), 30);
        QCOMPARE(q.value(6).toInt(), 20);
        QCOMPARE(q.value(7).toInt(), 40);
        QVERIFY(q.value(8).isNull()); // empty text bound as NULL
        QVERIFY(!q.next());
        QCOMPARE(treeIds(f.model, 0), std::vector<int>{newKey});
        QCOMPARE(f.model.spatialIndex().count(0), 1);
    }

    // Deleting the older row and inserting the new one count as one step: if the insert fails, the
    // older row with its id_master and its tree entry must be as before.
    void failedInsertKeepsOldRowAndItsEntry()
    {
        SchemaFixture f;
        QVERIFY(f.exec({"insert into nodi_pt (code, id_master, xmin, ymin, xmax, ymax) values ('A7_N1', 9, 1, 1, 2, 2)"}));
        const int oldKey = f.model.getNttIdTbl("nodi_pt", "A7_N1");
        f.model.spatialIndex().insertBox(0, oldKey, vyk::GeoExtent(1, 1, 2, 2));

        // A statement that fails after the older row was deleted: the extra placeholder has
        // no column.
        const geos::geom::Envelope envelope(10, 20, 30, 40);
        // Three fixed values, four from the box and two texts make nine values for eight
        // placeholders, so running the statement fails.
        QVERIFY(!f.model.addRecord("insert into nodi_pt (dt_local,code,source,created,xmin,ymin,xmax,ymax,notes) "
                                   "values (datetime('now'),?,?,?,?,?,?,?,?)",
                                   "nodi_pt", 0, "A7_N1", {"x", "y"}, &envelope));
        QCOMPARE(f.value("select count(*) from nodi_pt").toInt(), 1);
        QCOMPARE(f.value("select id_master from nodi_pt where code='A7_N1'").toInt(), 9);
        QCOMPARE(treeIds(f.model, 0), std::vector<int>{oldKey});
        std::vector<int> ids;
        // Searching the old box shows that the entry lies where it was, not merely that its key is
        // in the tree.
        QCOMPARE(f.model.spatialIndex().search(0, vyk::GeoExtent(1, 1, 2, 2), ids), 1);
    }

    // SQLite does not nest transactions, so inside a caller's transaction addRecord has to undo
    // its own work without ending the outer one.
    void failedInsertInsideTransactionRollsBackOnlyItself()
    {
        SchemaFixture f;
        QVERIFY(f.exec({"insert into nodi_inf (code, code_node, id_master) values ('A7_I1', 'A7_N1', 9)"}));
        QVERIFY(f.db().transaction());
        QVERIFY(f.exec({"insert into nodi_inf (code, code_node) values ('A7_I2', 'A7_N2')"}));
        // code_node is NOT NULL and an empty text is bound as NULL: the insert fails after
        // the older row was deleted.
        QVERIFY(!f.model.addRecord(kInsertInfra, "nodi_inf", 12, "A7_I1", {QString(), "n"}));
        // The commit succeeds only if the outer transaction is still open. A full rollback would
        // also have taken A7_I2, which was inserted before the failing call.
        QVERIFY(f.db().commit());
        QCOMPARE(f.value("select id_master from nodi_inf where code='A7_I1'").toInt(), 9);
        QCOMPARE(f.value("select count(*) from nodi_inf where code='A7_I2'").toInt(), 1);

        // Without a transaction, with a spatial entry to put back.
        QVERIFY(f.exec({"insert into nodi_pt (code, id_master) values ('A7_N1', 9)"}));
        const int oldKey = f.model.getNttIdTbl("nodi_pt", "A7_N1");
        f.model.spatialIndex().insertBox(0, oldKey, vyk::GeoExtent(1, 1, 2, 2));
        const geos::geom::Envelope envelope(10, 20, 30, 40);
        // The last placeholder fills pkid, and the text given for it cannot serve as a key, so the
        // insert fails when the older row is already deleted.
        QVERIFY(!f.model.addRecord("insert into nodi_pt (dt_local,code,source,created,xmin,ymin,xmax,ymax,pkid) "
                                   "values (datetime('now'),?,?,?,?,?,?,?,?)",
                                   "nodi_pt", 0, "A7_N1", {QString("not a key")}, &envelope));
        // The same pkid matters because the tree entry refers to the row by that key; a row put
        // back under another key would leave the entry pointing nowhere.
        QCOMPARE(f.value("select pkid from nodi_pt where code='A7_N1'").toInt(), oldKey);
        QCOMPARE(treeIds(f.model, 0), std::vector<int>{oldKey});
        std::vector<int> ids;
        QCOMPARE(f.model.spatialIndex().search(0, vyk::GeoExtent(1, 1, 2, 2), ids), 1);
    }

    void treeTwelveAndMissingEnvelopeTouchNoTreeOnInsert()
    {
        SchemaFixture f;
        QVERIFY(f.model.addRecord(kInsertInfra, "nodi_inf", 12, "A7_I1", {"A7_N1", "n"}));
        QVERIFY(f.exec({"insert into nodi_pt (code) values ('A7_N1')"}));
        const int oldKey = f.model.getNttIdTbl("nodi_pt", "A7_N1");
        f.model.spatialIndex().insertBox(0, oldKey, vyk::GeoExtent(1, 1, 2, 2));
        // No envelope is passed, so the single text is bound right after created and lands in
        // notes.
        QVERIFY(f.model.addRecord("insert into nodi_pt (dt_local,code,source,created,notes) values "
                                  "(datetime('now'),?,?,?,?)",
                                  "nodi_pt", 0, "A7_N1", {"n"}));
        QCOMPARE(f.model.spatialIndex().count(0), 0); // the replaced key left, none came
        // Covers every tree, which also shows that the insert into nodi_inf under number 12 put
        // nothing into any of them.
        for (int tree = 0; tree < NttSpatialIndex::treeCount; ++tree)
            QCOMPARE(f.model.spatialIndex().count(tree), 0);
    }

    void deleteReportsOlderRow()
    {
        SchemaFixture f;
        QVERIFY(f.exec({"insert into tratte_ln (code, source, created) values ('A7_S1', 2, 1)"}));
        // The start values are ones that the first call must overwrite, so a result left unset
        // does not pass for a right one.
        bool found = true;
        int created = -1;
        int source = -1;
        // A code that does not exist is no failure: the call returns true, and found tells that
        // nothing was deleted. False is kept for real errors such as the unknown table at the end.
        QVERIFY(f.model.deleteNttCodeDone("tratte_ln", "A7_S9", 1, found, created, source));
        QVERIFY(!found);
        QCOMPARE(created, 0);
        QVERIFY(f.model.deleteNttCodeDone("tratte_ln", "A7_S1", 1, found, created, source));
        QVERIFY(found);
        QCOMPARE(created, 1);
        QCOMPARE(source, 2);
        QCOMPARE(f.value("select count(*) from tratte_ln").toInt(), 0);
        QVERIFY(!f.model.deleteNttCode("no_table", "x", 12));
    }

    // byCode tells whether getNttId can go back from the code to the key; for the other kinds it
    // answers 0 even though the code exists.
    void kindsTranslateKeysAndCodes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("byCode");
        QTest::newRow("0 node") << 0 << 0 << "N" << true;
        QTest::newRow("1 route") << 1 << 0 << "S" << true;
        QTest::newRow("2 node photo") << 2 << 0 << "NP" << true;
        QTest::newRow("3 route photo") << 3 << 0 << "SP" << true;
        // The key given is that of the photo, while the answer is the code of the node the photo
        // belongs to.
        QTest::newRow("102 node of photo") << 102 << 0 << "N" << false;
        QTest::newRow("103 route of photo") << 103 << 0 << "S" << false;
        // Kinds 201 and 202 depend on the project format: the same key 1 leads to collcavo or
        // nodi_rete with format 0, and to sheath or nodi_rete_ab with format 1.
        QTest::newRow("201 base cable") << 201 << 0 << "CC" << false;
        QTest::newRow("201 as-built sheath") << 201 << 1 << "SH" << false;
        QTest::newRow("202 base item") << 202 << 0 << "R" << false;
        QTest::newRow("202 as-built item") << 202 << 1 << "RAB" << false;
        QTest::newRow("203 termination") << 203 << 0 << "T" << false;
        QTest::newRow("204 house numbers") << 204 << 0 << "RC" << true;
        QTest::newRow("301 group") << 301 << 0 << "TMP" << false;
        QTest::newRow("302 node member") << 302 << 0 << "GN" << false;
        QTest::newRow("303 route member") << 303 << 0 << "GT" << false;
        QTest::newRow("999") << 999 << 0 << "" << false;
    }

    void kindsTranslateKeysAndCodes()
    {
        QFETCH(int, kind);
        QFETCH(int, format);
        QFETCH(QString, code);
        QFETCH(bool, byCode);
        SchemaFixture f;
        // Every row has key 1 in its table (the group table's first row is "TMP").
        QVERIFY(f.exec({
            "insert into nodi_pt (code) values ('N')",
            "insert into tratte_ln (code) values ('S')",
            "insert into node_photos (code,dt_exec,code_node,geom) values ('NP','x','N','[1,2]')",
            "insert into segment_photos (code,dt_exec,code_segment,geom) values ('SP','x','S','[1,2]')",
            "insert into collcavo (code) values ('CC')",
            "insert into sheath (code) values ('SH')",
            "insert into nodi_rete (code,code_node) values ('R','N')",
            "insert into nodi_rete_ab (code) values ('RAB')",
            "insert into terminazione (code) values ('T')",
            "insert into roe_civici (code) values ('RC')",
            "insert into ntt_gr_nodi (code) values ('GN')",
            "insert into ntt_gr_tratte (code) values ('GT')",
        }));
        if (format != 0) {
            // The format comes from the project row and reaches the model through
            // refreshSpatialIndex. Without a project row the lookups use the tables of format 0.
            QVERIFY(f.exec({"insert into net_reference (pkid,code,descr,dt_load,formato) values (1,'P','d','x',1)"}));
            f.model.refreshSpatialIndex();
            QCOMPARE(f.model.getCurrentNetProjectFormato(), 1);
        }
        QCOMPARE(f.model.getNttCode(kind, 1), code);
        // An unknown kind gives empty text, which is no code to translate back.
        if (kind == 999)
            return;
        QCOMPARE(f.model.getNttId(kind, code), byCode ? 1 : 0);
    }

    void lookupsFindSoftDeletedRowsButEnvelopeSkipsThem()
    {
        SchemaFixture f;
        QVERIFY(f.exec({"insert into ntt_gr_nodi (code,code_gr_master,code_ntt,source) values "
                        "('M1','G1','N1',0),('M2','G2','N1',3),('M3','G1','N1',1)"}));
        QVERIFY(f.exec({"insert into nodi_pt (code, source) values ('N1', 3)"}));
        // existsNtt returns the key and not just yes or no, and finds the row although it is
        // soft-deleted.
        QCOMPARE(f.model.existsNtt("N1", "nodi_pt"), f.model.getNttIdTbl("nodi_pt", "N1"));
        QVERIFY(f.model.existsNtt("N1", "nodi_pt") > 0);
        QCOMPARE(f.model.existsNtt("N9", "nodi_pt"), 0);
        QSet<QString> groups;
        {
            // getNttGroups leaves locking to its caller; the braces let the lock go before the
            // calls that follow.
            DbLocker locker(&f.model);
            f.model.getNttGroups("N1", "ntt_gr_nodi", groups);
        }
        // M1 and M3 both name G1 and give it once; M2 names G2 but is soft-deleted, so that group
        // is missing.
        QCOMPARE(groups, (QSet<QString>{"G1"}));

        QSet<QString> codes{"keep"};
        // The codes are added to what the set already holds. Key 77 has no row and is passed over,
        // while the soft-deleted M2 is included.
        f.model.getNttCodeTblSet("ntt_gr_nodi", {1, 2, 77}, codes);
        QCOMPARE(codes, (QSet<QString>{"keep", "M1", "M2"}));

        // The cache keeps hits and does not notice later deletions, so it suits a stretch of work
        // in which the table's rows are not removed. Misses are not kept, so a row added in
        // between is found.
        NttCache cache(f.db(), "ntt_gr_nodi");
        QCOMPARE(cache.getId("M2"), 2);
        QVERIFY(f.exec({"delete from ntt_gr_nodi where code='M2'"}));
        QCOMPARE(cache.getId("M2"), 2); // remembered
        QCOMPARE(cache.getId("M9"), 0);
        QVERIFY(f.exec({"insert into ntt_gr_nodi (code) values ('M9')"}));
        QVERIFY(cache.getId("M9") > 0); // a miss is asked again
    }

    void envelopeOfRow()
    {
        SchemaFixture f;
        // POINT(5 7) and LINESTRING(0 0, 10 20) as little-endian WKB
        const QByteArray point = QByteArray::fromHex("01010000000000000000001440" "0000000000001c40");
        const QByteArray line = QByteArray::fromHex("010200000002000000" "00000000000000000000000000000000"
                                                    "00000000000024400000000000003440");
        // POINT(NaN 2), as a version before NaN was refused could store it.
        const QByteArray nan = QByteArray::fromHex("0101000000" "000000000000f87f" "0000000000000040");
        QSqlQuery q(f.db());
        q.prepare("insert into nodi_pt (code, geom, source) values (?, ?, ?)");
        for (const auto& [code, geom, source] :
             {std::tuple{"P", point, 0}, std::tuple{"L", line, 1}, std::tuple{"D", line, 3}, std::tuple{"E", QByteArray(), 0},
              std::tuple{"N", nan, 0}}) {
            q.bindValue(0, code);
            q.bindValue(1, geom);
            q.bindValue(2, source);
            QVERIFY(q.exec());
        }
        // Held to the end of the slot, because getNttIdTblNoLock in the lambda below relies on its
        // caller for the lock.
        DbLocker locker(&f.model);
        const auto env = [&](const char* code) {
            return f.model.getEnvelopeNtt("nodi_pt", f.model.getNttIdTblNoLock("nodi_pt", code));
        };
        // In geos order this is x 5 to 5 and y 7 to 7: a point has an envelope without area, which
        // is not the same as a null one.
        QCOMPARE(env("P"), geos::geom::Envelope(5, 5, 7, 7));
        QCOMPARE(env("L"), geos::geom::Envelope(0, 10, 0, 20));
        // D has the same geometry as L; source 3 alone makes its envelope null. Missing geometry
        // and a missing row give null as well, so the caller cannot tell these cases apart.
        QVERIFY(env("D").isNull());
        QVERIFY(env("E").isNull());
        QVERIFY(env("N").isNull()); // taken as no geometry, the row named in the log
        QVERIFY(f.model.getEnvelopeNtt("nodi_pt", 999).isNull());
    }

    void sessionGroupAndTitles()
    {
        SchemaFixture f;
        QVERIFY(f.model.setSeed("A7"));
        // The title is compared as typed, before it is put in capitals. In small letters it is an
        // ordinary group with a numbered code and no id_master, even though the stored title then
        // reads like that of the session group.
        QCOMPARE(f.model.createGruppo("sessione corrente"), QString("A7_G1"));
        QCOMPARE(f.value("select titolo from ntt_gr_master where code='A7_G1'").toString(), QString("SESSIONE CORRENTE"));
        QVERIFY(f.value("select id_master from ntt_gr_master where code='A7_G1'").isNull());
        // Blanks at both ends are removed and the rest is put in capitals before storing.
        QCOMPARE(f.model.createGruppo(" Scavi "), QString("A7_G2"));
        QCOMPARE(f.value("select titolo from ntt_gr_master where code='A7_G2'").toString(), QString("SCAVI"));
        // The session group replaces itself and stays unsent for ever.
        QCOMPARE(f.model.createGruppo("SESSIONE CORRENTE"), QString("TMP"));
        QCOMPARE(f.value("select count(*) from ntt_gr_master where code='TMP'").toInt(), 1);
        // The -1 keeps the session group from looking unsent, which an empty id_master would do.
        QCOMPARE(f.value("select id_master from ntt_gr_master where code='TMP'").toInt(), -1);
    }

    void innerFormsRunUnderTheLockPublicFormsAssert()
    {
#ifdef NDEBUG
        // With NDEBUG the assertion is compiled out, and taking the lock a second time could not
        // be recognised by the way the child ends.
        QSKIP("the re-entry assertion is in debug builds only");
#else
        SchemaFixture f;
        QVERIFY(f.model.setSeed("A7"));
        f.model.lockDb();
        QCOMPARE(f.model.getNttIdTblNoLock("ntt_gr_master", "TMP"), 1);
        QCOMPARE(f.model.getNttCodeNoLock(301, 1), QString("TMP"));
        // Creates a group while the lock is held. Its code A7_G1 is then taken, which is why the
        // suggestion below, also made under the lock, is A7_G2.
        QCOMPARE(f.model.records().createGruppoNoLock("X"), QString("A7_G1"));
        QCOMPARE(f.model.suggestNewCode("ntt_gr_master", "G"), QString("A7_G2"));
        // The child inherits a copy of unwritten stdio buffers; flushing first keeps that text
        // from being printed twice.
        fflush(nullptr);
        // A failed assertion ends the whole process, so the forbidden call runs in a child and the
        // parent only looks at how it ended. The child starts with the lock marked as held, as it
        // was at the fork.
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(1); // keep the expected assertion text out of the test log
            ::close(2);
            f.model.getNttIdTbl("ntt_gr_master", "TMP"); // public form: takes the lock again
            // Reached only if nothing asserted. _exit skips destructors and exit handlers, so the
            // child does not clean up the fixture that the parent still uses.
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        // Unlocked before the check, because a failing QVERIFY2 returns from the slot at once and
        // would leave the lock held while the fixture is destroyed.
        f.model.unlockDb();
        // Only a normal end with code 0 means that the call went through; an end by signal, as
        // abort causes, or another exit code passes.
        QVERIFY2(!(WIFEXITED(status) && WEXITSTATUS(status) == 0), "public form under the lock did not assert");
#endif
    }
};

KV_TEST_GUILESS_MAIN(TestRecordIdentity)
#include "tst_recordidentity.moc"
