// Download appliers: server rows replacing local rows by code, in one transaction each.
#include <QtTest>
#include "kvtestmain.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <random>
#include <vector>

#include "cacheholder.h"
#include "dbfailure.h"
#include "payloadfixture.h"
#include "sqlitehandle.h"

namespace {

using Apply = std::function<bool(ExchangeModel&, JsonRowBinder&, const QJsonArray&, bool keepUnsent)>;

// Gives the updaters one common signature. The fixed false selects the work table instead of its
// _orig copy. An unknown name returns an empty std::function, and calling that throws, so a
// service named in a data table needs its branch here.
Apply applier(const QString& service)
{
    if (service == QLatin1String("getNodiPt"))
        return [](ExchangeModel& m, JsonRowBinder& b, const QJsonArray& r, bool k) { return m.updateNodiPt(b, r, false, 0, k); };
    if (service == QLatin1String("getGrMaster"))
        return [](ExchangeModel& m, JsonRowBinder& b, const QJsonArray& r, bool k) { return m.updateGrMaster(b, r, false, 0, k); };
    if (service == QLatin1String("getTratteInfAb"))
        return [](ExchangeModel& m, JsonRowBinder& b, const QJsonArray& r, bool k) {
            return m.updateTratteInfAb(b, r, false, 0, k);
        };
    if (service == QLatin1String("getTerminazioneDrop"))
        return [](ExchangeModel& m, JsonRowBinder& b, const QJsonArray& r, bool k) {
            return m.updateTerminazioneDrop(b, r, false, 0, k);
        };
    if (service == QLatin1String("getNodiInfAb"))
        return [](ExchangeModel& m, JsonRowBinder& b, const QJsonArray& r, bool k) { return m.updateNodiInfAb(b, r, false, 0, k); };
    if (service == QLatin1String("getDocStorage"))
        return [](ExchangeModel& m, JsonRowBinder& b, const QJsonArray& r, bool k) {
            // This updater takes a file path before keepUnsent; documentKeepsLocalFileState tests
            // what a given path does.
            return m.updateDocStorage(b, r, false, 0, QString(), k);
        };
    if (service == QLatin1String("getTerminazione"))
        return [](ExchangeModel& m, JsonRowBinder& b, const QJsonArray& r, bool k) {
            return m.updateTerminazione(b, r, false, 0, k);
        };
    // Unlike the others, this updater takes no number between the copy flag and keepUnsent.
    if (service == QLatin1String("getTratteLn"))
        return [](ExchangeModel& m, JsonRowBinder& b, const QJsonArray& r, bool k) { return m.updateTratteLn(b, r, false, k); };
    return {};
}

// Applies one reply with a binder of its own, so no layout carries over from an earlier call.
// firstDownload keeps its default; tests of the bulk load build their binder themselves.
bool run(PayloadFixture& f, const QString& service, int layout, const QJsonArray& rows, bool keepUnsent = false)
{
    JsonRowBinder binder(f.model->geometryFactory());
    binder.layoutVersion = layout;
    return applier(service)(f.model->exchange(), binder, rows, keepUnsent);
}

// The row with nulls after it: positions past what the service reads are ignored, and the
// rows below test where the read positions lie, not how long a row must be.
// A tree's entries as sorted text, "tree:id:minX,minY,maxX,maxY".
QStringList entriesOf(const NttSpatialIndex& index, int tree)
{
    QStringList out;
    for (const NttSpatialIndex::Entry& e : index.entries(tree))
        out << QStringLiteral("%1:%2:%3,%4,%5,%6").arg(tree).arg(e.id).arg(e.box.minX).arg(e.box.minY).arg(e.box.maxX)
                   .arg(e.box.maxY);
    // Sorted so that two indexes with the same entries give the same list, whatever order the
    // entries went in.
    out.sort();
    return out;
}

QJsonArray padded(const QString& row)
{
    QJsonArray out = QJsonDocument::fromJson(row.toUtf8()).array();
    // The longest row in the layout table has 17 positions, so 64 leaves room after each of them.
    while (out.size() < 64)
        out.append(QJsonValue::Null);
    return out;
}

// A reply of n rows, each made by `row` from its number.
QString manyRows(int n, const std::function<QString(int)>& row)
{
    // The pieces are joined as they are, so `row` must return a complete JSON value. Numbers run
    // from 0 to n - 1.
    QStringList rows;
    for (int i = 0; i < n; ++i)
        rows << row(i);
    return "[" + rows.join(',') + "]";
}

// The geometry goes in unquoted, so callers pass null or a text with its own quotes: nodeRow(0,
// "N0", 3, "null") gives [1,"N0",3,"n1",0,null,null,null]. The arg calls are chained, so a code
// must not contain a percent sign followed by a digit.
QString nodeRow(int i, const QString& code, int source, const QString& geometry)
{
    return QString("[%1,\"%2\",%3,\"n%1\",0,%4,null,null]").arg(i + 1).arg(code).arg(source).arg(geometry);
}

} // namespace

// Each test builds its own PayloadFixture, so rows, index entries and queued codes of one test or
// data row are not seen by the next.
class TestAppliers : public QObject
{
    Q_OBJECT

private slots:
    // Must come before the first fixture: from here on QStandardPaths answers with its test
    // locations instead of the user's own directories.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Where `source` and the columns sit under each layout version.
    void layoutVersionsPlaceColumns_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");
        const QString nodes = "select id_master,source,notes,notes_on_map,indirizzo,civico,xmin,ymin,xmax,ymax,"
                              "dt_local,created from nodi_pt";
        // In the dumps "|" separates columns, ";" rows, and "~" stands for NULL. Source is read at
        // position 4, after two ignored positions. The null notes_on_map is stored as 0, and the
        // box is widened to whole numbers: the point 1.5 2.5 gives 1, 2 to 2, 3.
        QTest::newRow("node, no srv") << "getNodiPt" << 0
                                      << "[7,\"N1\",\"x\",\"y\",2,\"n\",null,\"POINT (1.5 2.5)\",\"via\",\"3\"]" << nodes
                                      << "7|2|n|0|via|3|1|2|2|3|~|0";
        // Same positions as without srv: the two 9s are skipped and source is the 1 at position 4.
        // A point on whole numbers gives a box without extent, and the null civico stays NULL.
        QTest::newRow("node, 99") << "getNodiPt" << 99 << "[7,\"N1\",9,9,1,\"n\",4,\"POINT (1 2)\",\"via\",null]" << nodes
                                  << "7|1|n|4|via|~|1|2|1|2|~|0";
        // From this layout on the two ignored positions are gone, so source moves to 2 and each
        // later column moves down by two.
        QTest::newRow("node, 100") << "getNodiPt" << 100 << "[7,\"N1\",2,\"n\",null,\"POINT (1.5 2.5)\",\"via\",\"3\"]"
                                   << nodes << "7|2|n|0|via|3|1|2|2|3|~|0";
        const QString groups = "select titolo,gr_type from ntt_gr_master where code='G1'";
        // The same row is applied under both layouts: at 100 the 1 in the last position is not
        // read and gr_type is 0, at 101 it is.
        QTest::newRow("group, 100") << "getGrMaster" << 100 << "[1,\"G1\",0,\"zona\",1]" << groups << "zona|0";
        QTest::newRow("group, 101") << "getGrMaster" << 101 << "[1,\"G1\",0,\"zona\",1]" << groups << "zona|1";
        const QString infAb = "select source,scheda,fk_core_mater,fk_surface_mater,fk_ebw_tipo_p,core_mat_1,larghezza,"
                              "shp_id from tratte_inf_ab";
        // Positions 2 source, 3 notes, 4 code_tratta, 5 scheda ... 9 fk_core_mater, 10 fk_surface_mater.
        QTest::newRow("route infrastructure, 103")
            << "getTratteInfAb" << 103 << "[1,\"B1\",2,\"n\",\"S1\",5,0,0,0,9,10,111,12,113,14,15,\"shp\"]" << infAb
            << "2|5|9|10|12|14|15|shp";
        // Here each number equals its position. Layout 103 skips positions 11 and 13, hence the
        // 111 and 113 that must not show up; layout 104 has no such gaps and the columns follow
        // one another from 9 to 14.
        QTest::newRow("route infrastructure, 104")
            << "getTratteInfAb" << 104 << "[1,\"B1\",2,\"n\",\"S1\",5,0,0,0,9,10,11,12,13,\"shp\"]" << infAb
            << "2|5|9|10|11|12|13|shp";
        QTest::newRow("node infrastructure keeps source at 2 without srv")
            << "getNodiInfAb" << 0 << "[1,\"A1\",3,\"n\",\"N1\",4]"
            << "select source,notes,code_node,scheda from nodi_inf_ab" << "3|n|N1|4";
        const QString drops = "select nome,fk_impianto,code_rete from terminazione_drop";
        // The row does carry "B7", but under this layout it is not read and code_rete stays NULL;
        // the next row, at 100, stores it.
        QTest::newRow("drop, 99") << "getTerminazioneDrop" << 99 << "[1,\"D1\",0,0,0,\"n\",\"E1\",\"nome\",3,4,\"B7\"]"
                                  << drops << "nome|4|~";
        QTest::newRow("drop, 100") << "getTerminazioneDrop" << 100 << "[1,\"D1\",0,\"n\",\"E1\",\"nome\",3,4,\"B7\"]"
                                   << drops << "nome|4|B7";
        // A date of 14 digits is stored with separators and a null date stays NULL. photo_path and
        // bin_sent are not taken from the reply: a new document starts with NULL and 0.
        QTest::newRow("document dates and file state")
            << "getDocStorage" << 104 << "[3,\"D1\",0,\"descr\",\"19700101000000\",null,2,1,\"C:/a.pdf\",\"pdf\"]"
            << "select descr,dt_doc,dt_scad,fk_doc_ente,bin_uploaded,client_path,f_ext,photo_path,bin_sent "
               "from doc_storage"
            << "descr|1970-01-01 00:00:00|~|2|1|C:/a.pdf|pdf|~|0";
        // Of the three nulls before and after the geometry, notes and the length stay NULL while
        // notes_on_map becomes 0, so an unknown length is not mistaken for one of zero.
        QTest::newRow("null length stays NULL")
            << "getTratteLn" << 104 << "[3,\"S1\",0,null,null,\"MULTILINESTRING ((0 0, 10 0))\",null]"
            << "select notes,notes_on_map,lunghezza_cm,xmax from tratte_ln" << "~|0|~|10";
    }
    void layoutVersionsPlaceColumns()
    {
        QFETCH(QString, service);
        QFETCH(int, layout);
        QFETCH(QString, row);
        QFETCH(QString, query);
        QFETCH(QString, expected);
        PayloadFixture f;
        QVERIFY(f.ok);
        QVERIFY(run(f, service, layout, QJsonArray{padded(row)}));
        QCOMPARE(f.dump(query), expected);
    }

    void serverRowReplacesLocalRowOfAnySource()
    {
        PayloadFixture f;
        // The local row differs from the server's in every column checked below, so any value left
        // over from it would show: dt_local must be cleared and created must go back to 0.
        QVERIFY(f.exec({"insert into nodi_pt(code,notes,source,id_master,dt_local,created) "
                        "values('N1','local',2,null,'2024-01-01 10:00:00',1)"}));
        QVERIFY(run(f, "getNodiPt", 104, PayloadFixture::rows("[[11,\"N1\",0,\"server\",0,\"POINT (5 5)\",null,null]]")));
        QCOMPARE(f.dump("select notes,source,id_master,dt_local,created from nodi_pt"), QStringLiteral("server|0|11|~|0"));
    }

    void emptyReplyChangesNothing()
    {
        PayloadFixture f;
        QVERIFY(f.exec({"insert into nodi_pt(code,notes) values('N1','kept')"}));
        // For this service an empty reply means nothing to apply, not that the server has no rows.
        // The background layers differ: there an empty reply empties the table.
        QVERIFY(run(f, "getNodiPt", 104, QJsonArray()));
        QCOMPARE(f.dump("select code,notes from nodi_pt"), QStringLiteral("N1|kept"));
    }

    // A failing row rolls the whole reply back, index included; each kind of failure.
    void failingThirdRowRestoresEverything_data()
    {
        QTest::addColumn<QString>("badRow");
        QTest::newRow("unreadable geometry") << "[13,\"N3\",0,\"c\",0,\"POINT (1 oops)\",null,null]";
        QTest::newRow("no code") << "[13,null,0,\"c\",0,\"POINT (30 30)\",null,null]";
        QTest::newRow("truncated geometry") << "[13,\"N3\",0,\"c\",0,\"POINT (\",null,null]";
        QTest::newRow("coordinate past the world") << "[13,\"N3\",0,\"c\",0,\"POINT (1e300 5)\",null,null]";
        QTest::newRow("coordinate not a number") << "[13,\"N3\",0,\"c\",0,\"POINT (NaN 5)\",null,null]";
        // Rows of another shape: shorter than the columns the service reads, or no array.
        QTest::newRow("id and code only") << "[13,\"N3\"]";
        // Under layout 104 a node row is read up to position 7, so seven positions are refused
        // even though the last one could have been null.
        QTest::newRow("one position short") << "[13,\"N3\",0,\"c\",0,\"POINT (30 30)\",null]";
        QTest::newRow("not an array") << "\"N3\"";
    }
    void failingThirdRowRestoresEverything()
    {
        // ignoreMessage also fails the test when the message does not come, so the filter below
        // must match just the rows that log it: "POINT (1 oops", "POINT (1e300" and "POINT (NaN".
        // The truncated "POINT (" and the short row's "POINT (30" do not match.
        QFETCH(QString, badRow);
        // A refused geometry is reported as an unreadable one is, with its row's code.
        if (badRow.contains(QLatin1String("POINT (1")) || badRow.contains(QLatin1String("POINT (N")))
            QTest::ignoreMessage(QtDebugMsg, "ExchangeModel::updateNodiPt unreadable geometry in row \"N3\"");
        PayloadFixture f;
        // Two rows are stored by an earlier reply, so that the failing one has something to
        // replace and therefore something to restore.
        QVERIFY(run(f, "getNodiPt", 104,
                    PayloadFixture::rows("[[1,\"N1\",0,\"a\",0,\"POINT (10 10)\",null,null],\n                                             [2,\"N2\",0,\"b\",0,\"POINT (20 20)\",null,null]]")));
        // pkid is part of the text: rows deleted and inserted again with the same contents would
        // still be noticed by their new keys.
        const QString before = f.dump("select pkid,code,notes,xmin from nodi_pt order by code");
        NttSpatialIndex& index = f.model->spatialIndex();
        QCOMPARE(index.count(NttSpatialIndex::NodiPt), 2);

        // The bad row stands in the middle. N1 and N2 come before it with new notes and places, N4
        // and N5 after it, so both work already done and work still to come are tested.
        const QString reply = QStringLiteral("[[1,\"N1\",0,\"a2\",0,\"POINT (110 110)\",null,null],\n                                                 [2,\"N2\",0,\"b2\",0,\"POINT (120 120)\",null,null], %1,\n                                                 [4,\"N4\",0,\"d\",0,\"POINT (140 140)\",null,null],\n                                                 [5,\"N5\",0,\"e\",0,\"POINT (150 150)\",null,null]]")
                                  .arg(badRow);
        QVERIFY(!run(f, "getNodiPt", 104, PayloadFixture::rows(reply.toUtf8().constData())));
        QCOMPARE(f.dump("select pkid,code,notes,xmin from nodi_pt order by code"), before);
        QCOMPARE(index.count(NttSpatialIndex::NodiPt), 2);
        std::vector<int> ids;
        // The reply would have put its nodes between 110 and 150, so a hit here is an index entry
        // that outlived the rollback. The next search finds N1 and N2 at their old places, 10 and
        // 20.
        QCOMPARE(index.search(NttSpatialIndex::NodiPt, vyk::GeoExtent(100, 100, 200, 200), ids), 0);
        QCOMPARE(index.search(NttSpatialIndex::NodiPt, vyk::GeoExtent(0, 0, 30, 30), ids), 2);
        // The model's lock must also be released on the way out through a failure, or the next
        // thread to need it would wait.
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    void replacedRowMovesInIndexAndQueuesItsCode()
    {
        PayloadFixture f;
        NttSpatialIndex& index = f.model->spatialIndex();
        QVERIFY(run(f, "getNodiPt", 104, PayloadFixture::rows("[[1,\"N1\",0,\"a\",0,\"POINT (10.5 10)\",null,null],\n                                                                 [2,\"N2\",0,\"b\",0,null,null,null]]")));
        // Queued although no older row existed; a node without geometry is indexed at its
        // box columns (all 0), as a rebuild of the index enters it.
        QVERIFY(f.model->cacheHolder().pending(2).contains("N1"));
        // Queue 2 holds the codes of nodes. N2 has no geometry, but it is queued like N1.
        QVERIFY(f.model->cacheHolder().pending(2).contains("N2"));
        QCOMPARE(f.dump("select count(*) from nodi_pt"), QStringLiteral("2"));
        QCOMPARE(index.count(NttSpatialIndex::NodiPt), 2);
        // The same code comes again from 500 500. Its entry must leave the old place as well as
        // appear at the new one, which the next two searches check.
        QVERIFY(run(f, "getNodiPt", 104, PayloadFixture::rows("[[1,\"N1\",0,\"a\",0,\"POINT (500 500)\",null,null]]")));
        std::vector<int> ids;
        QCOMPARE(index.search(NttSpatialIndex::NodiPt, vyk::GeoExtent(5, 5, 20, 20), ids), 0);
        QCOMPARE(index.search(NttSpatialIndex::NodiPt, vyk::GeoExtent(499, 499, 501, 501), ids), 1);
        // An index entry's id is the row's pkid, so the entry must carry the key of the row as it
        // is now stored.
        QCOMPARE(QString::number(ids.at(0)), f.dump("select pkid from nodi_pt where code='N1'"));

        // The original copy: no index entry, the code still queued.
        f.model->cacheHolder().updateAll();
        JsonRowBinder binder(f.model->geometryFactory());
        binder.layoutVersion = 104;
        // The true after the rows selects nodi_pt_orig. The index describes only the work table,
        // so the search around 900 must find nothing.
        QVERIFY(f.model->exchange().updateNodiPt(binder, PayloadFixture::rows("[[9,\"N9\",0,\"o\",0,\"POINT (900 900)\",null,null]]"),
                                     true, 0));
        QCOMPARE(f.dump("select code from nodi_pt_orig"), QStringLiteral("N9"));
        QCOMPARE(index.search(NttSpatialIndex::NodiPt, vyk::GeoExtent(899, 899, 901, 901), ids), 0);
        QVERIFY(f.model->cacheHolder().pending(2).contains("N9"));
    }

    void terminationIsIndexedByHouseNumberPoint()
    {
        PayloadFixture f;
        JsonRowBinder binder(f.model->geometryFactory());
        binder.layoutVersion = 104;
        // The row carries three geometries: a line, the house-number point at 300.5 400 and an
        // access point. All three are stored, but only the house-number point decides the index
        // entry.
        QVERIFY(f.model->exchange().updateTerminazione(
            binder,
            PayloadFixture::rows("[[1,\"T1\",0,\"n\",\"B1\",\"ED1\",1200,2,\"LINESTRING (0 0, 50 50)\",\"POINT (300.5 400)\",\n                                      \"POINT (10 10)\",\"C1\",1]]"),
            false, 0));
        std::vector<int> ids;
        QCOMPARE(f.model->spatialIndex().search(NttSpatialIndex::Terminazione, vyk::GeoExtent(300, 399, 301, 401), ids), 1);
        // This square lies within the box of the line from 0 0 to 50 50, so a hit would mean that
        // the termination was indexed by its line.
        QCOMPARE(f.model->spatialIndex().search(NttSpatialIndex::Terminazione, vyk::GeoExtent(20, 20, 40, 40), ids), 0);
        // The lengths are those of well-known binary: 1 byte for the byte order, 4 for the type
        // and 16 per vertex, plus 4 for the count of a line. A point takes 21 and the line of two
        // vertices 41.
        QCOMPARE(f.dump("select code_rete,code_building,distanza_acc_cm,num_ui,idcivico,fk_tipo_progettazione,"
                        "length(geom),length(geom_civico),length(geom_acc) from terminazione"),
                 QStringLiteral("B1|ED1|1200|2|C1|1|41|21|21"));
    }

    void duplicateLinksBecomeLocalDeletions()
    {
        PayloadFixture f;
        // Four links join the same pair, R1 and N1, and differ in source and id_master; A14 is the
        // only link of its pair. The reply names none of them, so the search for duplicates must
        // cover the stored rows, not just those received.
        QVERIFY(f.exec({"insert into anagrafica_nodi(pkid,code,code_anagrafica,code_ntt,source,id_master) values"
                        "(5,'A5','R1','N1',0,15),(9,'A9','R1','N1',0,19),(12,'A12','R1','N1',2,null),"
                        "(13,'A13','R1','N1',3,null),(14,'A14','R2','N2',0,24)"}));
        JsonRowBinder binder(f.model->geometryFactory());
        binder.layoutVersion = 104;
        QVERIFY(f.model->exchange().updateAnagraficaNodi(binder, PayloadFixture::rows("[[30,\"A30\",0,\"R3\",\"N3\",null]]"), false, 0));
        // The lowest pkid, 5, stays as it was. 9 and 12 become source 3, lose their id_master and
        // get a dt_local. 13 was already at source 3 and is left alone, so its dt_local is still
        // NULL.
        QCOMPARE(f.dump("select pkid,source,id_master,dt_local is not null from anagrafica_nodi "
                        "where code_anagrafica='R1' order by pkid"),
                 QStringLiteral("5|0|15|0;9|3|~|1;12|3|~|1;13|3|~|0"));
        QCOMPARE(f.dump("select source from anagrafica_nodi where code='A14'"), QStringLiteral("0"));
    }

    // The refreshes the registry links queue (one node each here) are written together in
    // one commit after the applier's own, not one commit per node.
    void refreshAfterRegistryLinksIsOneCommit()
    {
        PayloadFixture f;
        constexpr int kNodes = 40;
        QStringList nodes, links;
        for (int i = 1; i <= kNodes; ++i) {
            // The nodes must exist before the links, as the refresh writes its count into their
            // rows. All links share R1 but each names another node, so no pair repeats and none is
            // turned into a deletion.
            nodes << QStringLiteral("('N%1')").arg(i);
            links << QStringLiteral("[%1,\"A%1\",0,\"R1\",\"N%1\",null]").arg(i);
        }
        QVERIFY(f.exec({qPrintable("insert into nodi_pt(code) values" + nodes.join(QLatin1Char(',')))}));
        int commits = 0;
        // SQLite calls the hook for each commit on this connection. It must return 0: any other
        // value turns the commit into a rollback.
        sqlite3_commit_hook(
            sqliteHandle(f.db()), [](void* n) { ++*static_cast<int*>(n); return 0; }, &commits);
        JsonRowBinder binder(f.model->geometryFactory());
        binder.layoutVersion = 104;
        const bool applied =
            f.model->exchange().updateAnagraficaNodi(binder, QJsonDocument::fromJson(("[" + links.join(',') + "]").toUtf8()).array(),
                                          false, 0);
        // Removed before the first check that could leave the test, because the hook holds the
        // address of the local counter, which is destroyed before the fixture closes its database.
        sqlite3_commit_hook(sqliteHandle(f.db()), nullptr, nullptr);
        QVERIFY(applied);
        // Each node counts its one link already when the applier returns, so the refresh is part
        // of the call and not left for later.
        QCOMPARE(f.dump("select count(*), min(cache_num_anag), max(cache_num_anag) from nodi_pt"),
                 QStringLiteral("%1|1|1").arg(kNodes));
        // One commit for the links and one for all 40 refreshes; a commit per node would make 41.
        QCOMPARE(commits, 2);
    }

    void documentKeepsLocalFileState()
    {
        PayloadFixture f;
        QVERIFY(f.exec({"insert into doc_storage(code,photo_path,bin_sent,descr) values('D1','/data/d1.pdf',1,'old')"}));
        const QJsonArray reply = PayloadFixture::rows("[[1,\"D1\",0,\"new\",null,null,0,0,null,\"pdf\"],\n                                                          [2,\"D2\",0,\"other\",null,null,0,0,null,\"pdf\"]]");
        JsonRowBinder binder(f.model->geometryFactory());
        binder.layoutVersion = 104;
        // Called without a path: D1 takes the server's descr but keeps its own photo_path and
        // bin_sent, while D2, which had no older row, starts with NULL and 0.
        QVERIFY(f.model->exchange().updateDocStorage(binder, reply, false, 0, QString()));
        QCOMPARE(f.dump("select code,descr,photo_path,bin_sent from doc_storage order by code"),
                 QStringLiteral("D1|new|/data/d1.pdf|1;D2|other|~|0"));
        // A given path goes into each row of the reply and sets bin_sent to 0, even for D1, which
        // had 1: the flag belonged to the file named before.
        QVERIFY(f.model->exchange().updateDocStorage(binder, reply, false, 0, QStringLiteral("/tmp/x.pdf")));
        QCOMPARE(f.dump("select photo_path,bin_sent from doc_storage order by code"),
                 QStringLiteral("/tmp/x.pdf|0;/tmp/x.pdf|0"));
        // An unknown code is not an error here: the answer is an empty path and 0.
        const DBase::PhotoSent missing = f.model->getPhotoSent(QStringLiteral("nope"), QStringLiteral("doc_storage"));
        QVERIFY(missing.photoPath.isEmpty());
        QCOMPARE(missing.binSent, 0);
    }

    void keepUnsentLeavesLocalChanges_data()
    {
        // Put into the insert statement as text, so that "null" becomes SQL NULL and not a string.
        QTest::addColumn<QString>("localIdMaster");
        QTest::addColumn<bool>("keepUnsent");
        QTest::addColumn<QString>("expected");
        // A local row counts as unsent while its id_master is NULL or 0. Only such a row is kept,
        // and only when keepUnsent asks for it; with id_master 5 the server's row wins either way.
        QTest::newRow("unsent, kept") << "null" << true << "local|~";
        QTest::newRow("unsent 0, kept") << "0" << true << "local|0";
        QTest::newRow("unsent, replaced") << "null" << false << "server|44";
        QTest::newRow("sent, replaced with keepUnsent") << "5" << true << "server|44";
        QTest::newRow("sent, replaced") << "5" << false << "server|44";
    }
    void keepUnsentLeavesLocalChanges()
    {
        QFETCH(QString, localIdMaster);
        QFETCH(bool, keepUnsent);
        QFETCH(QString, expected);
        PayloadFixture f;
        QVERIFY(f.exec({"delete from tratte_ln"}));
        QSqlQuery q(f.db());
        QVERIFY(q.exec(QStringLiteral("insert into tratte_ln(code,notes,source,id_master) values('S1','local',2,%1)")
                           .arg(localIdMaster)));
        QVERIFY(run(f, "getTratteLn", 104,
                    PayloadFixture::rows("[[44,\"S1\",0,\"server\",0,\"MULTILINESTRING ((0 0, 1 1))\",100],\n                                             [45,\"S2\",0,\"other\",0,\"MULTILINESTRING ((0 0, 1 1))\",100]]"),
                    keepUnsent));
        QCOMPARE(f.dump("select notes,id_master from tratte_ln where code='S1'"), expected);
        // S2 has no local row and must arrive in every case: keeping S1 skips that one row, not
        // the reply.
        QCOMPARE(f.dump("select notes from tratte_ln where code='S2'"), QStringLiteral("other"));
    }

    void callerTableNamesAreChecked()
    {
        PayloadFixture f;
        QVERIFY(f.exec({"insert into nodi_pt(code,notes) values('N1','kept')"}));
        JsonRowBinder binder(f.model->geometryFactory());
        binder.layoutVersion = 104;
        const QJsonArray reply = PayloadFixture::rows("[[1,\"N1\",0,\"x\",0,0,0]]");
        // An SQL table name cannot be bound as a parameter, so each updater has to check it
        // against the names it knows. nodi_pt exists but does not belong to this updater, and the
        // next call passes a name with a second statement in it.
        QVERIFY(!f.model->exchange().updateZaruruza(binder, reply, false, QStringLiteral("nodi_pt"), 0));
        QVERIFY(!f.model->exchange().updateGrTratteNodi(binder, reply, false, 0, QStringLiteral("nodi_pt; drop table x")));
        QCOMPARE(f.dump("select notes from nodi_pt"), QStringLiteral("kept"));
        // The same reply goes through under a name the updater accepts, which shows that the name
        // alone caused the refusals.
        QVERIFY(f.model->exchange().updateZaruruza(binder, reply, false, QStringLiteral("zaruruza_tratte"), 0));
        QCOMPARE(f.dump("select code,notes from zaruruza_tratte"), QStringLiteral("N1|x"));
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    void groupMembersQueueEachGroupOnce()
    {
        PayloadFixture f;
        // The groups must be stored before their members: the reply gives only a group's code, so
        // its type has to come from this table.
        QVERIFY(f.exec({"insert into ntt_gr_master(code,gr_type) values('M1',0),('M2',1)"}));
        JsonRowBinder binder(f.model->geometryFactory());
        binder.layoutVersion = 104;
        QVERIFY(f.model->exchange().updateGrTratteNodi(
            binder, PayloadFixture::rows("[[1,\"G1\",0,\"M1\",\"S1\"],[2,\"G2\",0,\"M1\",\"S2\"],[3,\"G3\",0,\"M2\",\"S3\"]]"), false, 0,
            QStringLiteral("ntt_gr_tratte")));
        QCOMPARE(f.dump("select code_gr_master,code_ntt from ntt_gr_tratte order by code"),
                 QStringLiteral("M1|S1;M1|S2;M2|S3"));
        // Group codes reach the permit-group or zone queue by the group's type.
        QVERIFY(f.model->cacheHolder().pending(5).contains("M1"));
        // M1 has gr_type 0 and waits in queue 5, M2 has gr_type 1 and waits in queue 4. M1 is
        // named by two members but is one entry, as a queue is a set of codes.
        QVERIFY(f.model->cacheHolder().pending(4).contains("M2"));
    }

    // Replies one after the other keep the index as a rebuild from the stored rows makes it:
    // codes repeated inside a reply, geometries moved, emptied or of another type (a house
    // number that is not a point), rows deleted on the server, and now and then a reply with
    // a geometry no map can hold, which is refused whole.
    void incrementalIndexEqualsRebuild_data()
    {
        QTest::addColumn<uint>("seed");
        for (uint seed : {1u, 2u, 3u, 4u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void incrementalIndexEqualsRebuild()
    {
        QFETCH(uint, seed);
        PayloadFixture f;
        // The engine gives the same numbers for a seed everywhere, but the standard leaves the
        // distributions to the library, so a failing seed is sure to repeat only with the same
        // standard library.
        std::mt19937 rng(seed);
        // A number from 0 to n - 1, so pick(6) == 0 holds about one time in six.
        auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        auto coord = [&rng] { return QString::number(std::uniform_real_distribution<double>(-500, 500)(rng), 'f', 2); };
        auto point = [&] { return QStringLiteral("POINT (%1 %2)").arg(coord(), coord()); };
        auto line = [&] {
            const QString at = QStringLiteral("%1 %2, %3 %4, %5 %6").arg(coord(), coord(), coord(), coord(), coord(), coord());
            return pick(2) ? QStringLiteral("LINESTRING (%1)").arg(at) : QStringLiteral("MULTILINESTRING ((%1))").arg(at);
        };
        // One time in six there is no geometry and one time in six a line of two vertices,
        // whatever was asked for; otherwise it is a point or a longer line by pointFirst. This is
        // how a node or a house number comes to be a line.
        auto geometry = [&](bool pointFirst) -> QJsonValue {
            switch (pick(6)) {
            case 0: return QJsonValue();
            case 1: return QStringLiteral("LINESTRING (%1 %2, %3 %4)").arg(coord(), coord(), coord(), coord());
            default: return pointFirst ? point() : line();
            }
        };
        // Any one of these must make the applier refuse its whole reply.
        const QStringList hostile = {"POINT (NaN 5)", "POINT (1e300 5)", "LINESTRING (0 0, 5 inf)",
                                     "POINT (21000001 0)"};
        // The position in this list also selects the tree in the next one, the letter in "NST" and
        // the row's shape below, so the orders must stay in step.
        const char* services[] = {"getNodiPt", "getTratteLn", "getTerminazione"};
        const int trees[] = {NttSpatialIndex::NodiPt, NttSpatialIndex::TratteLn, NttSpatialIndex::Terminazione};
        // Never reset, so a code that comes back has a new server id each time.
        int serverId = 1;
        int repeated = 0, deleted = 0, lineHouseNumbers = 0, refusedReplies = 0;
        for (int round = 0; round < 60; ++round) {
            const int service = pick(3);
            const bool refused = pick(8) == 0;
            const int count = 1 + pick(6);
            const int badAt = pick(count);
            QJsonArray rows;
            QSet<QString> codes;
            for (int i = 0; i < count; ++i) {
                // Only six codes per service, N1 to N6 for nodes, so codes soon repeat both inside
                // a reply and from one reply to the next.
                const QString code = QStringLiteral("%1%2").arg(QLatin1Char("NST"[service])).arg(1 + pick(6));
                // Source 3 marks a row deleted on the server, about one in six.
                const int source = pick(6) == 0 ? 3 : 0;
                // Routes ask for lines, the others for points. For a termination this is the
                // house-number geometry, the one its index entry follows; the line and the access
                // point are drawn separately below.
                QJsonValue geom = geometry(service != 1);
                if (refused && i == badAt)
                    geom = hostile.at(pick(hostile.size()));
                // Repeats, deletions and line house numbers are counted only in replies that go
                // through, since a refused reply leaves no trace in the index and would prove
                // nothing about them.
                repeated += !refused && codes.contains(code) ? 1 : 0;
                codes.insert(code);
                deleted += !refused && source == 3 ? 1 : 0;
                lineHouseNumbers += !refused && service == 2 && geom.toString().contains("LINE") ? 1 : 0;
                // Only the row at badAt adds to this, so each refused reply counts once.
                refusedReplies += refused && i == badAt ? 1 : 0;
                if (service == 0)
                    rows.append(QJsonArray{serverId++, code, source, "n", 0, geom, QJsonValue(), QJsonValue()});
                else if (service == 1)
                    rows.append(QJsonArray{serverId++, code, source, "n", 0, geom, 100});
                else
                    rows.append(QJsonArray{serverId++, code, source, "n", "B1", "E1", 0, 1, geometry(false), geom,
                                           geometry(true), "C1", 1});
            }
            // A single bad geometry decides the result for the whole reply, whatever number of
            // good rows stands around it.
            QCOMPARE(run(f, services[service], 104, rows), !refused);

            // Read before refreshSpatialIndex, which replaces the entries with those made from the
            // stored rows. Each round thus starts from a rebuilt index, and a difference points to
            // the reply just applied.
            QStringList kept;
            for (const int tree : trees)
                kept << entriesOf(f.model->spatialIndex(), tree);
            QVERIFY(f.model->refreshSpatialIndex());
            QStringList rebuilt;
            for (const int tree : trees)
                rebuilt << entriesOf(f.model->spatialIndex(), tree);
            QCOMPARE(kept, rebuilt);
        }
        // The sequence reached what it is meant to.
        QVERIFY(repeated > 0 && deleted > 0 && lineHouseNumbers > 0 && refusedReplies > 0);
    }

    // A first download into an empty table loads it in bulk: rows, keys, spatial index and the
    // table's own indexes end as a load row by row leaves them, a code listed twice included;
    // a reply refused part-way leaves the table empty with its indexes as the schema made them.
    void firstDownloadLoadsEmptyTableAsRowByRow_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("tree");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("ok");
        // N1 comes twice with a geometry, so its later row at 110 110 must win. N2 comes again as
        // deleted, and N3 comes only as deleted.
        const QString twice = "[[1,\"N1\",0,\"a\",0,\"POINT (10 10)\",null,null],"
                              "[2,\"N2\",0,\"b\",0,\"POINT (20 20)\",null,null],"
                              "[3,\"N1\",0,\"a2\",0,\"POINT (110 110)\",null,null],"
                              "[4,\"N3\",3,\"c\",0,\"POINT (30 30)\",null,null],"
                              "[5,\"N2\",3,\"b2\",0,\"POINT (40 40)\",null,null]]";
        QTest::newRow("nodes, codes listed twice") << "getNodiPt" << "nodi_pt" << int(NttSpatialIndex::NodiPt) << twice
                                                   << true;
        // T1's second row has no geometry, so the replacement must also take away the place its
        // first row had in the index.
        QTest::newRow("routes") << "getTratteLn" << "tratte_ln" << int(NttSpatialIndex::TratteLn)
                                << "[[1,\"T1\",0,\"n\",0,\"LINESTRING (0 0, 5 5)\",100],"
                                   "[2,\"T2\",0,\"n\",0,\"MULTILINESTRING ((1 1, 9 9))\",null],"
                                   "[3,\"T1\",0,\"m\",0,null,7]]"
                                << true;
        // The second termination has a line as its house number, which must be indexed the same
        // way by both loads.
        QTest::newRow("terminations, house-number points")
            << "getTerminazione" << "terminazione" << int(NttSpatialIndex::Terminazione)
            << "[[1,\"E1\",0,\"n\",\"B1\",\"E1\",0,1,\"POINT (1 1)\",\"POINT (2 2)\",null,\"C1\",1],"
               "[2,\"E2\",0,\"n\",\"B1\",\"E1\",0,1,null,\"LINESTRING (0 0, 3 3)\",null,\"C1\",1]]"
            << true;
        // Replies of thousands of rows, made ready for their inserts in chunks off the applying
        // thread: codes listed twice across chunks, deleted rows, and refusals in a later chunk.
        const auto node = [](int i) {
            // Row 2100 repeats the code of row 2047 and row 4500 that of row 10, so the earlier
            // row lies far back when the later one arrives.
            const int code = i == 2100 ? 2047 : i == 4500 ? 10 : i;
            // Each seventh row is deleted and each eleventh has no geometry. The others lie on a
            // grid 97 wide: row 200 is at 6 2.
            return nodeRow(i, QString("N%1").arg(code), i % 7 == 0 ? 3 : 0,
                           i % 11 == 0 ? "null" : QString("\"POINT (%1 %2)\"").arg(i % 97).arg(i / 97));
        };
        QTest::newRow("many nodes, codes twice across chunks")
            << "getNodiPt" << "nodi_pt" << int(NttSpatialIndex::NodiPt) << manyRows(5000, node) << true;
        // Rows go into the table a run at a time: a code listed twice within a run, or a row
        // the table refuses, sends its run back to the row-by-row insert.
        const auto nearNode = [](int i) {
            // Row 40 repeats the code of row 35 and row 2060 that of row 2050, only 5 and 10 rows
            // apart.
            const int code = i == 40 ? 35 : i == 2060 ? 2050 : i;
            return nodeRow(i, QString("N%1").arg(code), i % 7 == 0 ? 3 : 0, QString("\"POINT (%1 %2)\"").arg(i % 97).arg(i));
        };
        QTest::newRow("many nodes, codes twice within a few rows")
            << "getNodiPt" << "nodi_pt" << int(NttSpatialIndex::NodiPt) << manyRows(3000, nearNode) << true;
        QTest::newRow("many routes")
            << "getTratteLn" << "tratte_ln" << int(NttSpatialIndex::TratteLn)
            << manyRows(4200, [](int i) {
                   // The codes start again at row 4100, so the last 100 rows repeat T0 to T99.
                   // Each third row has no length and each fifth is deleted.
                   return QString("[%1,\"T%2\",%3,\"n\",0,\"LINESTRING (%4 0, %4 5, 9 %5)\",%6]")
                       .arg(i + 1).arg(i % 4100).arg(i % 5 == 0 ? 3 : 0).arg(i % 50).arg(i % 13)
                       .arg(i % 3 ? QString::number(i) : "null");
               })
            << true;
        // Routes of a thousand vertices: chunks end by the size of their values, not their rows.
        QTest::newRow("many long routes")
            << "getTratteLn" << "tratte_ln" << int(NttSpatialIndex::TratteLn)
            << manyRows(2100, [](int i) {
                   // The coordinates are single digits, so it is the number of vertices that makes
                   // these rows large. Row 1900 repeats the code T100.
                   QStringList points;
                   for (int k = 0; k < 1000; ++k)
                       points << QString("%1 %2").arg((i + k) % 10).arg(k % 10);
                   return QString("[%1,\"T%2\",%3,\"n\",0,\"LINESTRING (%4)\",%1]")
                       .arg(i + 1).arg(i == 1900 ? 100 : i).arg(i % 9 == 0 ? 3 : 0).arg(points.join(','));
               })
            << true;
        // The geometry of row 3000 has no closing bracket. Rows made ready before it must not stay
        // in the table.
        QTest::newRow("many nodes, unreadable geometry in the second chunk")
            << "getNodiPt" << "nodi_pt" << int(NttSpatialIndex::NodiPt)
            << manyRows(4500, [&](int i) { return i == 3000 ? nodeRow(i, "BAD", 0, "\"POINT (1\"") : node(i); })
            << false;
        // Row 4999 has three positions where a node needs eight, so here it is the shape of the
        // row and not its geometry that is refused.
        QTest::newRow("many nodes, short row in the third chunk")
            << "getNodiPt" << "nodi_pt" << int(NttSpatialIndex::NodiPt)
            << manyRows(6000, [&](int i) { return i == 4999 ? QString("[1,\"X\",0]") : node(i); }) << false;
        QTest::newRow("third row refused") << "getNodiPt" << "nodi_pt" << int(NttSpatialIndex::NodiPt)
                                           << "[[1,\"N1\",0,\"a\",0,\"POINT (10 10)\",null,null],"
                                              "[2,\"N2\",0,\"b\",0,\"POINT (20 20)\",null,null],"
                                              "[3,\"N3\",0,\"c\",0,\"POINT (30 30)\",null]]"
                                           << false;
    }
    void firstDownloadLoadsEmptyTableAsRowByRow()
    {
        QFETCH(QString, service);
        QFETCH(QString, table);
        QFETCH(int, tree);
        QFETCH(QString, reply);
        QFETCH(bool, ok);
        // Gives the statements of the table and of its indexes, so an index that was not restored
        // after the load, or was restored with another definition, changes this text.
        const QString schemaSql = "select type,name,sql from sqlite_master where tbl_name='" + table + "' order by name";
        QStringList outcome[2];
        // The flag is also the place in outcome: 0 for row by row, 1 for the bulk load. Each pass
        // has a new fixture, because the bulk load needs an empty table.
        for (const bool firstDownload : {false, true}) {
            PayloadFixture f;
            const QString schema = f.dump(schemaSql);
            // Makes sure that the table has indexes at all; without them the comparison of the
            // schema after the load would prove nothing.
            QVERIFY(schema.contains("index"));
            QCOMPARE(f.count(table), 0);
            JsonRowBinder binder(f.model->geometryFactory());
            binder.layoutVersion = 104;
            binder.firstDownload = firstDownload;
            // firstDownload may change how the rows are written but not the verdict: both passes
            // must accept or refuse the same reply.
            QCOMPARE(applier(service)(f.model->exchange(), binder, PayloadFixture::rows(reply.toUtf8().constData()), false), ok);
            QCOMPARE(f.dump(schemaSql), schema);
            // Taken before the rebuild, so the entries the load made itself are compared with
            // those made from the stored rows.
            const QStringList entries = entriesOf(f.model->spatialIndex(), tree);
            QVERIFY(f.model->refreshSpatialIndex());
            QCOMPARE(entriesOf(f.model->spatialIndex(), tree), entries);
            // Every column is compared, pkid included: a code listed twice must leave the same
            // keys behind in both loads.
            outcome[firstDownload] << f.dump("select * from " + table + " order by pkid") << entries;
            // The same elements wait for their cache refresh.
            for (int kind = 0; kind < CacheHolder::queueCount; ++kind) {
                // A set has no fixed order, so the codes are sorted before they are joined.
                QStringList pending = f.model->cacheHolder().pending(kind).values();
                pending.sort();
                outcome[firstDownload] << pending.join(',');
            }
        }
        QCOMPARE(outcome[1], outcome[0]);
        // The first text is the dump of the table: empty if the reply was refused, filled if not.
        // As both outcomes are equal, this holds for the bulk load as well.
        QCOMPARE(outcome[0].first().isEmpty(), !ok);
    }

    // A row the database refuses inside a run of a bulk load (here a trigger, as a full disk
    // or a constraint would) fails the run's one statement, then its own insert row by row:
    // the load fails whole, with no row kept and no index entry, and goes through without it.
    // A refusal that ends the whole transaction (as a full disk or an I/O error may) ends the
    // load there: the rows before it in its run are not written row by row outside it.
    void bulkLoadRowRefusedByTheDatabaseFailsTheLoad_data()
    {
        // The word goes into the trigger's raise(): abort undoes the failing statement and leaves
        // the transaction open, rollback ends the transaction too. Without a word no trigger is
        // made.
        QTest::addColumn<QString>("refusal");
        QTest::newRow("statement undone") << "abort";
        QTest::newRow("transaction undone") << "rollback";
        QTest::newRow("none") << "";
    }

    void bulkLoadRowRefusedByTheDatabaseFailsTheLoad()
    {
        QFETCH(QString, refusal);
        const QString reply = manyRows(3000, [](int i) {
            return nodeRow(i, QString("N%1").arg(i), 0, QString("\"POINT (%1 %2)\"").arg(i % 97).arg(i / 97));
        });
        const bool refused = !refusal.isEmpty();
        PayloadFixture f;
        if (refused)
        {
            // The codes run from N0 to N2999, so 1700 rows come before the refused one. The text
            // given to raise() becomes the database's error message, which is looked for below.
            const QByteArray trigger = "create trigger refuse_one before insert on nodi_pt when new.code='N1700' "
                                       "begin select raise(" + refusal.toUtf8() + ",'refused'); end";
            QVERIFY(f.exec({trigger.constData()}));
        }
        JsonRowBinder binder(f.model->geometryFactory());
        binder.layoutVersion = 104;
        binder.firstDownload = true;
        // Discards a cause left by an earlier test, so that what is taken after the load can only
        // come from the load.
        dbfailure::take();
        QCOMPARE(applier("getNodiPt")(f.model->exchange(), binder, PayloadFixture::rows(reply.toUtf8().constData()),
                                      false),
                 !refused);
        // The cause reaches the user, not only the log.
        QCOMPARE(dbfailure::take(), refused ? QStringLiteral("refused") : QString());
        // After a rollback there is no transaction any more, and each further insert would be
        // committed by itself. A count between 0 and 3000 would show such rows.
        QCOMPARE(f.count("nodi_pt"), refused ? 0 : 3000);
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodiPt), refused ? 0 : 3000);
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    // A table whose codes only its own index keeps unique (its code column declared without
    // UNIQUE) cannot lose that index for a bulk load: a first download fills it row by row, and
    // a code listed twice still replaces its earlier row.
    void firstDownloadKeepsCodesUniqueWithoutColumnConstraint()
    {
        const QString reply = "[[1,\"N1\",0,\"a\",0,\"POINT (10 10)\",null,null],"
                              "[2,\"N2\",0,\"b\",0,\"POINT (20 20)\",null,null],"
                              "[3,\"N1\",0,\"c\",0,\"POINT (30 30)\",null,null]]";
        const QString schemaSql = "select type,name,sql from sqlite_master where tbl_name='nodi_pt' order by name";
        PayloadFixture f;
        QSqlQuery q(f.db());
        QStringList indexes;
        QString table;
        // Takes the statements the schema itself used. Indexes that SQLite makes for a UNIQUE
        // column have no sql and are left out, as they cannot be created by hand.
        QVERIFY(q.exec("select type,sql from sqlite_master where tbl_name='nodi_pt' and sql is not null"));
        while (q.next()) {
            if (q.value(0).toString() == "table")
                table = q.value(1).toString();
            else
                indexes << q.value(1).toString();
        }
        // The replacement below does nothing if this wording is not found, and the test would then
        // run on an unchanged table without anyone noticing.
        QVERIFY(table.contains("code TEXT UNIQUE NOT NULL") && !indexes.isEmpty());
        // Dropping the table drops its indexes too, which is why they are created again after it.
        QVERIFY(q.exec("drop table nodi_pt"));
        QVERIFY(q.exec(table.replace("code TEXT UNIQUE NOT NULL", "code TEXT NOT NULL")));
        for (const QString& index : indexes)
            QVERIFY(q.exec(index));
        // Read after the table was changed, so the check after the load compares with the altered
        // schema and not the fixture's.
        const QString schema = f.dump(schemaSql);
        JsonRowBinder binder(f.model->geometryFactory());
        binder.layoutVersion = 104;
        binder.firstDownload = true;
        QVERIFY(applier("getNodiPt")(f.model->exchange(), binder, PayloadFixture::rows(reply.toUtf8().constData()),
                                     false));
        QCOMPARE(f.dump(schemaSql), schema);
        // N1 has the notes and the place of its second row, 30, and there is only one N1.
        QCOMPARE(f.dump("select code,notes,xmin from nodi_pt order by code"), "N1|c|30;N2|b|20");
    }

    // Rows written into a work table remember when this device received them; a row the reply
    // does not name, the original copy and a run without a server time keep no new stamp.
    void writtenRowsRememberWhenReceived_data()
    {
        QTest::addColumn<bool>("firstDownload");
        QTest::newRow("row by row") << false;
        QTest::newRow("first download") << true;
    }
    void writtenRowsRememberWhenReceived()
    {
        QFETCH(bool, firstDownload);
        PayloadFixture f;
        // Only for the load row by row: with rows in it the table would not be empty for a first
        // download. The reply names N1 but not N0.
        if (!firstDownload)
            QVERIFY(f.exec({"insert into nodi_pt(code,id_master,dt_master) values('N0',10,'2020-01-01 00:00:00')",
                            "insert into nodi_pt(code,id_master,dt_master) values('N1',11,'2020-01-01 00:00:00')"}));
        const QJsonArray rows = PayloadFixture::rows(R"x([[11,"N1",0,"a",0,"POINT (1 1)",null,null],
                                                          [12,"N2",0,"b",0,"POINT (2 2)",null,null],
                                                          [13,"N1",0,"c",0,"POINT (3 3)",null,null]])x");
        auto apply = [&](const QJsonArray& r, bool orig) {
            JsonRowBinder binder(f.model->geometryFactory());
            binder.layoutVersion = 104;
            binder.firstDownload = firstDownload;
            return f.model->exchange().updateNodiPt(binder, r, orig, 0, false);
        };
        // The stamp stays set on the exchange for all later replies until it is replaced, so the
        // work table and the copy below are both written under it.
        f.model->exchange().setServerRowStamp("2030-01-02 03:04:05");
        QVERIFY(apply(rows, false));
        QVERIFY(apply(rows, true));
        f.model->exchange().setServerRowStamp(QString());
        // Also run after a first download with the same binder settings: the table is then no
        // longer empty, and N1 and N2 must still be there afterwards.
        QVERIFY(apply(PayloadFixture::rows(R"x([[14,"N3",0,"d",0,"POINT (4 4)",null,null]])x"), false));
        // N1 shows its later row, c. N3 was written while no server time was set, so its stamp is
        // NULL.
        const QString stamped = "N1|c|2030-01-02 03:04:05;N2|b|2030-01-02 03:04:05;N3|d|~";
        QCOMPARE(f.dump("select code,notes,dt_master from nodi_pt where code<>'N0' order by code"), stamped);
        QCOMPARE(f.dump("select code,dt_master from nodi_pt where code='N0'"),
                 firstDownload ? QString() : QStringLiteral("N0|2020-01-01 00:00:00"));
        // The copy was written while the stamp was set, and still both rows have none.
        QCOMPARE(f.dump("select code,dt_master from nodi_pt_orig order by code"), QStringLiteral("N1|~;N2|~"));
    }

    // Appliers on two worker threads while a third searches the index: every row lands.
    void appliersRunOnSeveralThreads()
    {
        PayloadFixture f;
        std::atomic<bool> done{false};
        std::atomic<int> failures{0};
        // The workers use separate codes, N0 to N39 and N1000 to N1039, and write them five times
        // with y equal to the round. Failures are counted in an atomic, as the QtTest checks
        // belong in the test's own thread.
        auto work = [&](int base) {
            for (int round = 0; round < 5; ++round) {
                QJsonArray rows;
                for (int i = 0; i < 40; ++i) {
                    const int n = base + i;
                    rows.append(QJsonArray{n + 1, QStringLiteral("N%1").arg(n), 0, QString(), 0,
                                           QStringLiteral("POINT (%1 %2)").arg(n).arg(round), QJsonValue(), QJsonValue()});
                }
                // Each reply has its own binder on the worker's stack; only the model is shared
                // between the threads.
                JsonRowBinder binder(f.model->geometryFactory());
                binder.layoutVersion = 104;
                if (!f.model->exchange().updateNodiPt(binder, rows, false, 0))
                    ++failures;
            }
        };
        QThread* a = QThread::create(work, 0);
        QThread* b = QThread::create(work, 1000);
        QThread* reader = QThread::create([&] {
            std::vector<int> ids;
            while (!done)
                f.model->spatialIndex().search(NttSpatialIndex::NodiPt, vyk::GeoExtent(0, 0, 2000, 10), ids);
        });
        // Started first, so that searches are already running while the rows are replaced.
        reader->start();
        a->start();
        b->start();
        // The limit turns a deadlock between the appliers into a failed test instead of one that
        // never ends.
        QVERIFY(a->wait(120000));
        QVERIFY(b->wait(120000));
        // Set only after both workers have finished, so the searches cover all their writes;
        // without it the reader would loop for ever.
        done = true;
        QVERIFY(reader->wait(120000));
        delete a;
        delete b;
        delete reader;
        QCOMPARE(failures.load(), 0);
        // 2 times 40 codes, each left with the y of the last round, 4. A lost or older row would
        // change the count or the minimum.
        QCOMPARE(f.dump("select count(*), min(ymin), max(ymin) from nodi_pt"), QStringLiteral("80|4|4"));
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodiPt), 80);
    }

    // --- background layers and variant objects

    void layerReplyReplacesLayerAndMarksItLoaded()
    {
        PayloadFixture f;
        QVERIFY(f.exec({"insert into grafo(code,notes) values('OLD','x')"}));
        JsonRowBinder binder(f.model->geometryFactory());
        QVERIFY(f.model->exchange().updatePlanimetria(
            binder,
            PayloadFixture::rows("[[1,\"G1\",0,\"a\",\"LINESTRING (0 0, 1.5 1)\",\"t1\",\"aperto\"],\n                                     [2,\"G2\",0,null,\"POINT (3 4)\",null,null],[3,\"G3\",0,\"c\",\"POINT (5 6)\",\"t3\",\"chiuso\"]]"),
            QStringLiteral("grafo")));
        // OLD is gone, since the layer is replaced as a whole. The boxes are again widened to
        // whole numbers: the line that ends at 1.5 1 has xmax 2.
        QCOMPARE(f.dump("select code,id_master,notes,tipo,stato,xmin,ymin,xmax,ymax from grafo order by code"),
                 QStringLiteral("G1|1|a|t1|aperto|0|0|2|1;G2|2|~|~|~|3|4|3|4;G3|3|c|t3|chiuso|5|6|5|6"));
        QCOMPARE(f.model->getSettingNoLock(QStringLiteral("load_source_grafo"), QString()), QStringLiteral("1"));
    }

    void layerRowsFillExtraColumns()
    {
        PayloadFixture f;
        JsonRowBinder binder(f.model->geometryFactory());
        // Two positions after the type fill v_type and v_name. The row ends there, and the columns
        // it has no value for stay NULL instead of failing the reply.
        QVERIFY(f.model->exchange().updatePlanimetria(binder, PayloadFixture::rows("[[1,\"C1\",0,\"n\",\"POINT (1 1)\",\"t\",\"via\",\"Roma\"]]"),
                                          QStringLiteral("civici")));
        QCOMPARE(f.dump("select v_type,v_name,ebw_indiri,ebw_codice from civici"), QStringLiteral("via|Roma|~|~"));
        QVERIFY(f.model->exchange().updatePlanimetria(binder, PayloadFixture::rows("[[1,\"M1\",0,\"n\",\"POINT (1 1)\",\"t\",null]]"),
                                          QStringLiteral("aree_marvesta")));
        // The class came as null and is stored as 0.
        QCOMPARE(f.dump("select fk_area_class from aree_marvesta"), QStringLiteral("0"));
    }

    void layerWithoutGeometryKeepsPreviousRows()
    {
        PayloadFixture f;
        JsonRowBinder binder(f.model->geometryFactory());
        QVERIFY(f.model->exchange().updatePlanimetria(binder, PayloadFixture::rows("[[1,\"C1\",0,\"n\",\"POINT (1 1)\",\"t\"]]"),
                                          QStringLiteral("civici")));
        // The first load has already marked the layer as loaded. With that mark removed, one found
        // later can only come from the failing reply.
        QVERIFY(f.exec({"delete from usettings"}));
        // C2 is good and C3 has no geometry, so neither the removal of C1 nor the new C2 may stay.
        QVERIFY(!f.model->exchange().updatePlanimetria(
            binder, PayloadFixture::rows("[[2,\"C2\",0,\"n\",\"POINT (2 2)\",\"t\"],[3,\"C3\",0,\"n\",null,\"t\"]]"),
            QStringLiteral("civici")));
        QCOMPARE(f.dump("select code from civici"), QStringLiteral("C1"));
        QCOMPARE(f.dump("select count(*) from usettings where name='load_source_civici'"), QStringLiteral("0"));
        // An empty reply empties the layer and still marks it loaded.
        QVERIFY(f.model->exchange().updatePlanimetria(binder, QJsonArray(), QStringLiteral("civici")));
        QCOMPARE(f.dump("select count(*) from civici"), QStringLiteral("0"));
        QCOMPARE(f.dump("select cur_val from usettings where name='load_source_civici'"), QStringLiteral("1"));
    }

    void layerNameOutsideTheSevenIsRefused()
    {
        PayloadFixture f;
        QVERIFY(f.exec({"insert into nodi_pt(code) values('N1')"}));
        JsonRowBinder binder(f.model->geometryFactory());
        // The reply is empty on purpose: as that empties a layer, an unchecked name would cost
        // nodi_pt its row.
        QVERIFY(!f.model->exchange().updatePlanimetria(binder, QJsonArray(), QStringLiteral("nodi_pt")));
        QCOMPARE(f.dump("select count(*) from nodi_pt"), QStringLiteral("1"));
        QCOMPARE(f.dump("select count(*) from usettings where name like 'load_source_%'"), QStringLiteral("0"));
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    void variantObjectsMarkTheirNodesAndRoutes()
    {
        PayloadFixture f;
        // I12 belongs to N5, I13 to N6 and T1 to the route S2, each through another table. N7 has
        // nothing, and S1 will be named directly.
        QVERIFY(f.exec({"insert into nodi_pt(code,cache_modi) values('N5',0),('N6',3),('N7',0)",
                        "insert into tratte_ln(code,cache_modi) values('S1',0),('S2',0)",
                        "insert into nodi_inf_ab(code,code_node) values('I12','N5')",
                        "insert into nodi_items(code,code_node) values('I13','N6')",
                        "insert into tratte_tubi_ab(code,code_tratta) values('T1','S2')"}));
        JsonRowBinder binder(f.model->geometryFactory());
        // Each pair is a table number and a code: 2 and 28 lead to a node, 3 is a route itself and
        // 27 leads to one. X9 and MISSING mark nothing but are stored all the same.
        const QJsonArray reply =
            PayloadFixture::rows("[[2,\"I12\"],[28,\"I13\"],[3,\"S1\"],[27,\"T1\"],[9,\"X9\"],[1,\"MISSING\"]]");
        QVERIFY(f.model->exchange().updateVariantiNtts(binder, reply, false));
        // Applied a second time to show that a repeated reply adds nothing: the table still has
        // six rows, not twelve.
        QVERIFY(f.model->exchange().updateVariantiNtts(binder, reply, false));
        QCOMPARE(f.dump("select fk_table,code_ntt from varianti_ntts order by fk_table"),
                 QStringLiteral("1|MISSING;2|I12;3|S1;9|X9;27|T1;28|I13"));
        // Only a 0 is raised to 1. N6 already had 3 and keeps it, and N7, which no object leads
        // to, stays 0.
        QCOMPARE(f.dump("select code,cache_modi from nodi_pt order by code"), QStringLiteral("N5|1;N6|3;N7|0"));
        QCOMPARE(f.dump("select code,cache_modi from tratte_ln order by code"), QStringLiteral("S1|1;S2|1"));
    }
};

KV_TEST_GUILESS_MAIN(TestAppliers)
#include "tst_appliers.moc"
