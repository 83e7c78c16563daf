// Networks of the project-server double: the get services of each project's format, rows
// changed since a time, variant objects, the project extension and the controls that add
// projects and rows.
#include "doubleclient.h"
#include "kvtestmain.h"
#include "loopbackserver.h"

#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

using kvtest::Client;
using kvtest::LoopbackServer;
using kvtest::Reply;

namespace {

// 1 January 1970, written as year, month, day, hours, minutes and seconds. It is earlier than the
// changes of the rows, so asking since then gives the whole table.
const QString kAll = QStringLiteral("19700101000000");

// The code is at position 1 of a row. The order of the rows is kept, and some tests compare it.
QStringList codes(const QJsonArray& rows)
{
    QStringList out;
    for (const QJsonValue& v : rows)
        out.append(v.toArray().at(1).toString());
    return out;
}

} // namespace

// The slots share one double and build on each other: filesAreUploadedForHeldRowsAndDownloaded
// needs the photo and audio rows stored by postedPhotosNeedTheLogOfAWriter, and the clock is only
// ever set forward. Rows are put into projects 103 and 104, so those of 101 and 102 can be
// compared with their counts first.
class TestDoubleNetworks : public QObject
{
    Q_OBJECT

    LoopbackServer m_server;
    Client m_client;

    QJsonObject projectEntry(qint64 pkid)
    {
        for (const QJsonValue& v : m_server.projects())
            if (qint64(v.toObject().value("pkid").toDouble()) == pkid)
                return v.toObject();
        // An unknown pkid gives an empty object, whose counts then read as 0.
        return QJsonObject();
    }

    // The request the client sends for a stored service name.
    QString request(qint64 pkid, const QString& service, const QString& since = kAll, int orig = 0)
    {
        // Stored names are not always paths: some carry the kind of row at their end, and that
        // part has to move into a parameter.
        QString path = service;
        QString extra;
        // The kind follows the 15 characters of "getAttachments-", so "getAttachments-node_photos"
        // asks for what=node_photos. This service is sent no orig, version or variant, and "orig"
        // has no effect here.
        if (service.startsWith("getAttachments-"))
            return m_server.serviceBase()
                + QStringLiteral("/getAttachments?pkid=%1&dt_update=%2&what=%3&newdwn=1")
                      .arg(pkid).arg(since, service.mid(15));
        if (service.startsWith("getZaruruza")) {
            path = "getZaruruza";
            // The two stored names share one path and differ only in ntt: 1 for the name ending in
            // "Nodi", 2 for the other.
            extra = service.endsWith("Nodi") ? "&ntt=1" : "&ntt=2";
        }
        return m_server.serviceBase()
            + QStringLiteral("/%1?pkid=%2&dt_update=%3&newdwn=1&orig=%4&version=518&vari=")
                  .arg(path).arg(pkid).arg(since).arg(orig)
            + extra;
    }

    QJsonArray rows(qint64 pkid, const QString& service, const QString& since = kAll)
    {
        const QJsonObject o = m_client.get(request(pkid, service, since)).json();
        // Attachments come under "files" and other rows under "data". Reading the wrong key would
        // give an empty array, not an error.
        return o.value(service.startsWith("getAttachments-") ? "files" : "data").toArray();
    }

    // A second double holding the demonstration projects only, started once.
    LoopbackServer m_demo;
    // Stays 0 until DEMO0 has been found, so it also tells whether the second double is ready.
    qint64 m_demo0 = 0;

    // Each slot that needs the demonstration calls this itself, so it also works when it is run
    // alone; later calls return at once.
    bool startDemonstration()
    {
        if (m_demo0 > 0)
            return true;
        if (!m_demo.start({"--project-server", "--projects", "0", "--demo"}))
            return false;
        for (const QJsonValue& v : m_demo.projects())
            if (v.toObject().value("code").toString() == "DEMO0")
                m_demo0 = qint64(v.toObject().value("pkid").toDouble());
        return m_demo0 > 0;
    }

    // Sends the same query as request(), but to the second double. It takes plain service names
    // only, not those that carry a kind.
    QJsonArray demo0Rows(const QString& service)
    {
        return m_client.get(m_demo.serviceBase()
                            + QStringLiteral("/%1?pkid=%2&dt_update=%3&newdwn=1&orig=0&version=518&vari=")
                                  .arg(service).arg(m_demo0).arg(kAll))
            .json().value("data").toArray();
    }

private slots:
    void initTestCase()
    {
        // The projects are 101 to 104. The 12 nodes are the number that the tests of getNodiPt and
        // of the edit counts expect.
        QVERIFY2(m_server.start({"--project-server", "--projects", "4", "--project-nodes", "12"}),
                 qPrintable(m_server.errorString()));
    }

    void everyServiceAnswersTheProjectsNetwork_data()
    {
        QTest::addColumn<qint64>("pkid");
        QTest::addColumn<QString>("otherFormatService");
        // The last column names the service that belongs to the other format. Asked of this
        // project, it must answer 200 with no rows instead of refusing.
        QTest::newRow("format 0") << qint64(101) << "getNodiInfAb";
        QTest::newRow("format 1") << qint64(102) << "getNodiInf";
    }

    void everyServiceAnswersTheProjectsNetwork()
    {
        QFETCH(qint64, pkid);
        QFETCH(QString, otherFormatService);
        const QJsonObject entry = projectEntry(pkid);
        const QJsonObject counts = entry.value("rows").toObject();
        QCOMPARE(counts.value("getNodiPt").toInt(), 12);
        int services = 0;
        for (auto it = counts.begin(); it != counts.end(); ++it) {
            // Background layers take another request than the one built here, and variant objects
            // come only when a variant is named, which request() does not do.
            if (it.key().startsWith("getBackgroundLayer") || it.key() == "getVariantiNtts")
                continue;
            const Reply r = m_client.get(request(pkid, it.key()));
            QCOMPARE(r.status, 200);
            QCOMPARE(r.json().value("srv").toInt(), 104);
            // Asks a second time through rows(), which knows under which key the rows of this
            // service are.
            QVERIFY2(rows(pkid, it.key()).size() == it.value().toInt(), qPrintable(it.key()));
            // The original copy has as many rows; format 0's as-built copy differs in some of
            // them, format 1 has none and answers with the same rows.
            const Reply original = m_client.get(request(pkid, it.key(), kAll, 1));
            QVERIFY2(original.json().value("data").toArray().size() == r.json().value("data").toArray().size(),
                     qPrintable(it.key()));
            if (pkid == 102)
                QCOMPARE(original.body, r.body);
            ++services;
        }
        // Shows that the loop really compared something; with few or no counts it would pass
        // without testing much.
        QVERIFY(services > 15);
        QVERIFY(!counts.contains(otherFormatService));
        QCOMPARE(m_client.get(request(pkid, otherFormatService)).status, 200);
        QVERIFY(rows(pkid, otherFormatService).isEmpty());
        // Codes are the project's own.
        QVERIFY(codes(rows(pkid, "getNodiPt")).first().startsWith(QStringLiteral("SP%1_").arg(pkid)));
    }

    // The queries are written out because request() cannot leave out the time or send a kind such
    // as ntt=3.
    void refusedNetworkRequests_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown project") << "/getNodiPt?pkid=999&dt_update=19700101000000&newdwn=1&orig=0&version=518&vari=" << 404;
        QTest::newRow("other program version") << "/getNodiPt?pkid=101&dt_update=19700101000000&newdwn=1&orig=0&version=517&vari=" << 400;
        QTest::newRow("no time") << "/getNodiPt?pkid=101&newdwn=1&orig=0&version=518&vari=" << 400;
        QTest::newRow("inspections of no kind") << "/getZaruruza?pkid=101&dt_update=19700101000000&newdwn=1&orig=0&version=518&vari=&ntt=3" << 400;
        QTest::newRow("photos of another table") << "/getAttachments?pkid=101&dt_update=19700101000000&what=doc&newdwn=1" << 400;
        QTest::newRow("extension of an unknown project") << "/netProjectExt?pkid=999&dt_update=19700101000000&newdwn=1&userid=X" << 404;
    }

    void refusedNetworkRequests()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        QCOMPARE(m_client.get(m_server.serviceBase() + query).status, status);
    }

    void rowsChangedAtOrAfterTheTimeAsked()
    {
        // Rows put from now on bear this time, later than that of the generated ones, so asking
        // since then finds just those two.
        QVERIFY(m_server.setClock("20300101120000"));
        const int before = rows(103, "getNodiPt").size();
        const QJsonArray replaced = rows(103, "getNodiPt").at(2).toArray();
        // Id 0 at position 0 asks for a new row, and the id given to it comes back.
        const qint64 id = m_server.putRow(103, "getNodiPt", {0, "NUOVO_N1", 0, "nuovo", 1, "POINT (1 2)", QJsonValue(), QJsonValue()});
        QVERIFY(id > 0);
        // The copy keeps the id of the existing row, so putRow replaces that row and returns the
        // same id.
        QJsonArray changed = replaced;
        changed[3] = QStringLiteral("note cambiate");
        QCOMPARE(m_server.putRow(103, "getNodiPt", changed), qint64(replaced.at(0).toDouble()));

        // Two rows were put but the table grew by one: the second took the place of its
        // predecessor.
        QCOMPARE(rows(103, "getNodiPt").size(), before + 1);
        const QJsonArray since = rows(103, "getNodiPt", "20300101120000");
        // The replaced row comes first although it was put last; rows keep their place and are not
        // sorted by time of change.
        QCOMPARE(codes(since), (QStringList{replaced.at(1).toString(), "NUOVO_N1"}));
        QCOMPARE(since.at(0).toArray().at(3).toString(), QStringLiteral("note cambiate"));
        QCOMPARE(qint64(since.at(1).toArray().at(0).toDouble()), id);
        // The time asked for is itself included: 120000 finds both rows, one second later finds
        // neither.
        QVERIFY(rows(103, "getNodiPt", "20300101120001").isEmpty());
        // A change counts for its own service only; the segments of the same project are
        // untouched.
        QVERIFY(rows(103, "getTratteLn", "20300101120000").isEmpty());
        QCOMPARE(m_client.get(m_server.serviceBase() + "/getProjectUpdate?project=103&cli=X").json().value("dt_utc").toString(),
                 QStringLiteral("20300101120000"));
        // For an unknown project nothing is stored, and 0 comes back, which is no row's id.
        QCOMPARE(m_server.putRow(999, "getNodiPt", {0, "X"}), qint64(0));
    }

    void variantsHaveTheirOwnObjects()
    {
        const QString base = m_server.serviceBase() + "/getVariantiNtts?pkid=%1&dt_update=19700101000000&newdwn=1&orig=0&version=518&vari=%2";
        const QJsonArray v1 = m_client.get(base.arg(101).arg("V1")).json().value("data").toArray();
        const QJsonArray v2 = m_client.get(base.arg(101).arg("V2")).json().value("data").toArray();
        QVERIFY(!v1.isEmpty() && !v2.isEmpty());
        const QStringList c1 = codes(v1), c2 = codes(v2);
        // The two variants must not share a single code, or objects of one would show up in the
        // other.
        for (const QString& c : c1)
            QVERIFY2(!c2.contains(c), qPrintable(c));
        // An unknown variant, and no variant at all, give an empty list, not a refusal.
        QVERIFY(m_client.get(base.arg(101).arg("V9")).json().value("data").toArray().isEmpty());
        QVERIFY(m_client.get(base.arg(101).arg("")).json().value("data").toArray().isEmpty());

        // A format-1 variant also names the objects of the other kinds.
        QVERIFY(m_server.addVariants(102, 1));
        QSet<int> kinds;
        // Position 0 holds the kind of object in this service, where the rows of others have their
        // id; the code is at position 1 as usual.
        for (const QJsonValue& v : m_client.get(base.arg(102).arg("G0001")).json().value("data").toArray())
            kinds.insert(v.toArray().at(0).toInt());
        QVERIFY(kinds.contains(1) && kinds.contains(3) && kinds.size() > 4);
    }

    void projectExtensionCarriesTheUsersPrivileges()
    {
        const QString ext = m_server.serviceBase() + "/netProjectExt?pkid=%1&dt_update=19700101000000&newdwn=1&userid=%2";
        QJsonObject o = m_client.get(ext.arg(101).arg("REVISORE")).json();
        QCOMPARE(o.value("priv").toInt(), 2);
        QCOMPARE(o.value("project").toObject().value("id_prov").toInt(), 1);
        // isNull() is true for a JSON null but not for a missing key, so this also shows that the
        // key is sent.
        QVERIFY(o.value("project").toObject().value("ext_id").isNull());
        QCOMPARE(m_client.get(ext.arg(102).arg("REVISORE")).json().value("priv").toInt(), 0);
        QCOMPARE(m_client.get(ext.arg(101).arg("OSSERVATORE")).json().value("priv").toInt(), 4);
    }

    // The reply to decoUpdates carries the number of a log kept for this project and user;
    // postPhotos has to present it. A reply without one gives 0.
    int logId(qint64 project, const QString& user)
    {
        return m_client.get(m_server.serviceBase()
                            + QStringLiteral("/decoUpdates?version=8&work_app=KVCOLL&dt_deco=19700101000000&project=%1"
                                             "&dt_data=&format=0&usr=%2&cli=DEV1&ev=SYNC&vari=MAIN&swv=518")
                                  .arg(project).arg(user))
            .json().value("id_log").toInt();
    }

    Reply postPhotos(qint64 project, int idLog, const QJsonArray& rows)
    {
        const QByteArray body = QJsonDocument(QJsonObject{{"data", rows}}).toJson(QJsonDocument::Compact);
        return m_client.post(m_server.serviceBase()
                                 + QStringLiteral("/setAttachments?project=%1&what=node_photos&id_log=%2").arg(project).arg(idLog),
                             body);
    }

    // A row as the client sends it, 21 values without an id. The stored row has 22 in another
    // order: the parent goes from position 1 to 5, the extension from 16 to 18 and the point from
    // 18 to 13.
    static QJsonArray uploadRow(const QString& code, const QString& parent, int attachType, const QString& ext)
    {
        return {code, parent, "20300101120000", "20300101120000", 3.5, 0, 0, 0, 90, 12, 4, 0, 0, 0, 0,
                "/foto/x." + ext, ext, attachType, "POINT(1389256.000000 5145175.000000)", QJsonValue(), 1};
    }

    void postedPhotosNeedTheLogOfAWriter()
    {
        const int before = rows(101, "getAttachments-node_photos").size();
        const QJsonArray photo{uploadRow("DEV1_P1", "SP101_N1", 0, "jpg")};
        // Each refused post has one thing wrong: the log of a viewer, a writer's log opened for
        // project 102, the log of ESTERNO, a number that logId() did not give and, with the right
        // log, a row of two values instead of 21. The count afterwards shows that none of them
        // stored anything.
        QCOMPARE(postPhotos(101, logId(101, "OSSERVATORE"), photo).json().value("status").toString(), QStringLiteral("KO"));
        QCOMPARE(postPhotos(101, logId(102, "PROGETTISTA"), photo).json().value("status").toString(), QStringLiteral("KO"));
        QCOMPARE(postPhotos(101, logId(101, "ESTERNO"), photo).json().value("status").toString(), QStringLiteral("KO"));
        QCOMPARE(postPhotos(101, 99999, photo).json().value("status").toString(), QStringLiteral("KO"));
        const int writer = logId(101, "PROGETTISTA");
        QCOMPARE(postPhotos(101, writer, {QJsonArray{"DEV1_P9", "SP101_N1"}}).json().value("status").toString(),
                 QStringLiteral("KO"));
        QCOMPARE(rows(101, "getAttachments-node_photos").size(), before);

        // The clock moves on after the log was opened and before the post, so the new rows have a
        // time of their own by which they are fetched below.
        QVERIFY(m_server.setClock("20300202020202"));
        // The log is still good after the refused post above, and one post may carry several rows;
        // they are stored in the order sent.
        const QJsonObject ok = postPhotos(101, writer, {photo.at(0), uploadRow("DEV1_A1", "SP101_N2", 1, "amr")}).json();
        QCOMPARE(ok.value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(ok.value("dt_local").toString(), QStringLiteral("20300202020202"));
        const QJsonArray stored = rows(101, "getAttachments-node_photos", "20300202020202");
        QCOMPARE(codes(stored), (QStringList{"DEV1_P1", "DEV1_A1"}));
        const QJsonArray first = stored.at(0).toArray();
        QCOMPARE(first.size(), 22);
        QVERIFY(first.at(0).toInt() > 0);
        QCOMPARE(first.at(5).toString(), QStringLiteral("SP101_N1"));
        QCOMPARE(first.at(13).toString(), QStringLiteral("POINT(1389256.000000 5145175.000000)"));
        QCOMPARE(first.at(18).toString(), QStringLiteral("jpg"));
        // A body that is not JSON is refused with HTTP status 400, whereas a row of the wrong
        // shape gets a normal reply with KO.
        QCOMPARE(m_client.post(m_server.serviceBase() + "/setAttachments?project=101&what=node_photos&id_log=1", "nope").status, 400);
    }

    void filesAreUploadedForHeldRowsAndDownloaded()
    {
        // An upload names its table by a number, a download by a word such as "node" or "segment".
        const QString up = m_server.serviceBase() + "/uploadAttachments?pkid=101&what=%1&code=%2&ntt=%3&ext=jpg";
        const QString down = m_server.serviceBase() + "/downloadAttachments?pkid=101&what=%1&code=%2&os=%3";
        const QString photo = codes(rows(101, "getAttachments-node_photos")).first();
        const QByteArray bytes("\xff\xd8 uploaded photo bytes \x00\x01", 24);
        QCOMPARE(m_client.post(up.arg(0).arg(photo, "SP101_N1"), bytes).json().value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(m_client.get(down.arg("node", photo, "win")).body, bytes);
        // The row has to be there before its file: a code that no row holds is refused with KO.
        QCOMPARE(m_client.post(up.arg(0).arg("NO_SUCH", "SP101_N1"), bytes).json().value("status").toString(), QStringLiteral("KO"));
        // Kind 3 is refused with KO for this photo, as it is not held there, while 7 is answered
        // with HTTP status 400.
        QCOMPARE(m_client.post(up.arg(3).arg(photo, "SP101_N1"), bytes).json().value("status").toString(), QStringLiteral("KO"));
        QCOMPARE(m_client.post(up.arg(7).arg(photo, "SP101_N1"), bytes).status, 400);
        const QString doc = codes(rows(101, "getDocStorage")).first();
        QCOMPARE(m_client.post(up.arg(5).arg(doc, doc), bytes).json().value("status").toString(), QStringLiteral("ok"));

        // Without an upload: a picture of the code, or a silent audio note.
        const QString segment = codes(rows(101, "getAttachments-segment_photos")).first();
        const Reply picture = m_client.get(down.arg("segment", segment, "N"));
        QCOMPARE(picture.status, 200);
        QVERIFY(picture.body.startsWith("\xff\xd8\xff"));
        QVERIFY(m_client.get(down.arg("node", "DEV1_A1", "win")).body.startsWith("RIFF"));
        // In a RIFF file the name of the form follows the four letters and a four-byte size, hence
        // position 8.
        QVERIFY(m_client.get(down.arg("node", "DEV1_A1", "win")).body.mid(8, 4) == "WAVE");
        QVERIFY(m_client.get(down.arg("node", "DEV1_A1", "N")).body.startsWith("#!AMR\n"));
        QCOMPARE(m_client.get(down.arg("node", "NO_SUCH", "win")).status, 404);
        // DEV1_P1 was posted among the node photos, so the segment table does not hold it; a table
        // word that does not exist gives 400 instead.
        QCOMPARE(m_client.get(down.arg("segment", "DEV1_P1", "win")).status, 404);
        QCOMPARE(m_client.get(down.arg("pictures", segment, "win")).status, 400);
    }

    // Maps the name of a table to its number of edits since the given time. Callers pass -1 as
    // default where a table missing from the reply must not look like one without edits.
    QMap<QString, int> edits(qint64 project, const QString& since)
    {
        QMap<QString, int> out;
        const QJsonObject o = m_client.get(m_server.serviceBase()
                                           + QStringLiteral("/decoUpdates?version=8&work_app=KVCOLL&dt_deco=19700101000000"
                                                            "&project=%1&dt_data=%2&format=1&usr=PROGETTISTA&cli=DEV1"
                                                            "&ev=SYNC&vari=MAIN&swv=518")
                                                 .arg(project).arg(since))
                                  .json();
        for (const QJsonValue& v : o.value("data").toArray())
            out.insert(v.toObject().value("table").toString(), v.toObject().value("edits").toInt());
        return out;
    }

    void decodeUpdatesCountTheProjectsEditsPerTable()
    {
        // Later than any time used before, so the row put next is the only edit since then.
        QVERIFY(m_server.setClock("20310101000000"));
        QVERIFY(m_server.putRow(104, "getTratteLn", {0, "NUOVA_T1", 0, "nuova"}) > 0);
        const QMap<QString, int> recent = edits(104, "20310101000000");
        QCOMPARE(recent.value("tratte_ln", -1), 1);
        QCOMPARE(recent.value("nodi_pt", -1), 0);
        QCOMPARE(recent.value("nodi_inf", -1), 0);
        QCOMPARE(recent.value("rel_node_photos", -1), 0);
        QCOMPARE(edits(104, "19700101000000").value("nodi_pt"), 12);
        // Project 104 serves these rows as getNodiInfAb, yet they are counted under the table name
        // nodi_inf.
        QCOMPARE(edits(104, "19700101000000").value("nodi_inf"), rows(104, "getNodiInfAb").size());
        // Without a time no counts come at all, not even zeros.
        QVERIFY(edits(104, "").isEmpty());
    }

    void demonstrationProjectsAreTheSameInEveryDouble()
    {
        LoopbackServer first, second;
        QVERIFY2(first.start({"--project-server", "--projects", "0", "--demo"}), qPrintable(first.errorString()));
        // Two further projects in this double give its demonstration projects other ids than in
        // the first one.
        QVERIFY2(second.start({"--project-server", "--projects", "2", "--demo"}), qPrintable(second.errorString()));
        QMap<QString, QJsonObject> demo;
        for (const QJsonValue& v : first.projects())
            demo.insert(v.toObject().value("code").toString(), v.toObject());
        // QMap returns its keys sorted, so this checks which projects there are, not the order in
        // which they are listed.
        QCOMPARE(demo.keys(), (QStringList{"DEMO0", "DEMO1"}));
        QCOMPARE(demo.value("DEMO0").value("formato").toInt(), 0);
        QCOMPARE(demo.value("DEMO1").value("formato").toInt(), 1);
        QCOMPARE(demo.value("DEMO1").value("rows").toObject().value("getNodiPt").toInt(), 200);

        Client c;
        const QJsonArray listed = c.get(first.serviceBase() + "/listProjects?id_prov=0&userid=DIMOSTRAZIONE&work_app=KVCOLL")
                                      .json().value("projects").toArray();
        QCOMPARE(listed.size(), 2);
        QVERIFY(listed.at(0).toObject().value("descr").toString().contains("200"));
        const qint64 demo1 = qint64(demo.value("DEMO1").value("pkid").toDouble());
        QCOMPARE(c.get(first.serviceBase() + QStringLiteral("/listVariMembers?pkid=%1&vari=V1").arg(demo1))
                     .json().value("data").toArray().size(), 2);

        // Fixed seeds: the same network whatever else the double holds.
        qint64 demo1There = 0;
        for (const QJsonValue& v : second.projects())
            if (v.toObject().value("code").toString() == "DEMO1")
                demo1There = qint64(v.toObject().value("pkid").toDouble());
        // The ids must differ for the comparison below to mean something: the bodies agree
        // although the projects are numbered differently.
        QVERIFY(demo1There != demo1);
        const QString nodes = QStringLiteral("/getNodiPt?pkid=%1&dt_update=19700101000000&newdwn=1&orig=0&version=518&vari=");
        const QByteArray here = c.get(first.serviceBase() + nodes.arg(demo1)).body;
        // Keeps two empty or refused replies from counting as equal networks.
        QVERIFY(here.size() > 1000);
        QCOMPARE(c.get(second.serviceBase() + nodes.arg(demo1There)).body, here);
    }

    // DEMO0 reads as a network a field crew knows: its cables are of types the decode
    // table describes, each network item's house numbers name its node's label, and texts
    // are words rather than a column name and a number.
    void demonstrationRecordsHangTogether()
    {
        QVERIFY2(startDemonstration(), qPrintable(m_demo.errorString()));
        // Positions in the rows: id, code, source, then the service's columns.
        QSet<int> cableTypes;
        for (const QJsonValue& v : m_client.get(m_demo.serviceBase() + "/getDeco?table=IDCAVO&work_app=KVCOLL&swv=518")
                                       .json().value("deco").toArray())
            cableTypes.insert(v.toObject().value("id").toInt());
        const QJsonArray cables = demo0Rows("getCollCavo"); // notes, fk_fondo, fk_proprietario, id_cavo
        QVERIFY(!cables.isEmpty());
        for (const QJsonValue& cable : cables)
            QVERIFY2(cableTypes.contains(cable.toArray().at(6).toInt()), qPrintable(cable.toArray().at(1).toString()));

        QSet<QString> labels; // nodi_inf: notes, code_node, etichetta
        for (const QJsonValue& node : demo0Rows("getNodiInf"))
            labels.insert(node.toArray().at(5).toString().toUpper());
        // The label here is in capitals, which is why those of the nodes were collected with
        // toUpper(). Counting on from notes at 3, it is at position 4 and the street at 6.
        const QJsonArray houseNumbers = demo0Rows("getRoeCivici"); // notes, etichetta_node, topo, strada, civico
        QVERIFY(!houseNumbers.isEmpty());
        for (const QJsonValue& h : houseNumbers) {
            QVERIFY2(labels.contains(h.toArray().at(4).toString()), qPrintable(h.toArray().at(4).toString()));
            QVERIFY(!h.toArray().at(6).toString().isEmpty());
        }

        // Matches texts such as "note 12": a lower-case name, one blank and digits. "Via Roma 12"
        // does not match.
        const QRegularExpression madeUp(QStringLiteral("^[a-z_0-9]+ [0-9]+$"));
        const struct
        {
            const char* service;
            int column;
        } texts[] = {{"getNodiPt", 3}, {"getNodiPt", 6}, {"getNodiInf", 3}, {"getNodiInf", 5}, {"getTratteLn", 3},
                     {"getRoeCivici", 6}, {"getAnagrafica", 7}};
        for (const auto& t : texts) {
            // An empty text does not match the pattern either, so each column must also hold at
            // least one text with a blank in it.
            int words = 0;
            for (const QJsonValue& row : demo0Rows(QLatin1String(t.service))) {
                const QString text = row.toArray().at(t.column).toString();
                QVERIFY2(!madeUp.match(text).hasMatch(), qPrintable(QStringLiteral("%1: %2").arg(t.service, text)));
                words += text.contains(' ') ? 1 : 0;
            }
            QVERIFY2(words > 0, t.service);
        }
    }

    // The basemaps of the demonstration draw the town DEMO0 lies in: its nodes stand on the
    // streets of the street map and of the imagery alike; far away lies open country.
    void demonstrationTilesDrawTheNetworksStreets()
    {
        QVERIFY2(startDemonstration(), qPrintable(m_demo.errorString()));
        const QJsonArray nodes = demo0Rows("getNodiPt");
        QVERIFY(nodes.size() > 10);
        // Bytes that are no PNG give a null image; its size is not 256 by 256, so the size checks
        // below catch a failed request.
        const auto tileImage = [this](const QString& path) {
            return QImage::fromData(m_client.get(m_demo.baseUrl() + path).body, "PNG");
        };
        constexpr int z = 18;
        // Half the width of the Web Mercator world in metres. At zoom 18 it is cut into 262144
        // tiles a side, each about 152.9 metres wide, or 0.6 metres a pixel.
        constexpr double half = 20037508.342789244;
        const double tileMetres = 2 * half / (1 << z);
        // Every seventh node is enough; with more than ten nodes at least two are looked at.
        for (int k = 0; k < nodes.size(); k += 7) {
            // Cuts out what stands between the brackets: "POINT (1 2)" gives "1" and "2".
            const QStringList xy = nodes.at(k).toArray().at(5).toString().section('(', 1).section(')', 0, 0).split(' ');
            const double fx = (xy.at(0).toDouble() + half) / tileMetres;
            // Tile rows are counted from the top while y grows upwards, hence the subtraction. For
            // x = 0 and y = 0 both values are 131072, the middle of the 262144 tiles.
            const double fy = (half - xy.at(1).toDouble()) / tileMetres;
            const int tx = int(fx), ty = int(fy);
            // The fraction left after the tile number is the place inside the tile: 0.5 becomes
            // pixel 128.
            const QPoint at(int((fx - tx) * 256), int((fy - ty) * 256));
            QString quadkey;
            // One digit per zoom level, from the highest bit down: the bit of the column plus
            // twice that of the row. For three levels, column 3 (011) and row 5 (101) give 2, 1,
            // 3.
            for (int i = z; i > 0; --i)
                quadkey += QChar('0' + ((tx >> (i - 1)) & 1) + 2 * ((ty >> (i - 1)) & 1));
            const QImage streets = tileImage(QStringLiteral("/%1/%2/%3.png").arg(z).arg(tx).arg(ty));
            const QImage aerial = tileImage(QStringLiteral("/bing/t0/a%1.png").arg(quadkey));
            QCOMPARE(streets.size(), QSize(256, 256));
            QCOMPARE(aerial.size(), QSize(256, 256));
            // The roadway around the node (a street name may be written over the node itself).
            int roadway = 0;
            for (int dx = -3; dx <= 3; ++dx)
                for (int dy = -3; dy <= 3; ++dy)
                    roadway += streets.rect().contains(at + QPoint(dx, dy))
                        && streets.pixelColor(at + QPoint(dx, dy)) == QColor(Qt::white);
            QVERIFY2(roadway >= 10, qPrintable(nodes.at(k).toArray().at(1).toString()));
            QCOMPARE(aerial.pixelColor(at), QColor(92, 94, 96)); // asphalt
        }
        // Far from the town: open country, no streets.
        const QImage country = tileImage(QStringLiteral("/%1/%2/%3.png").arg(z).arg(1000).arg(1000));
        QCOMPARE(country.pixelColor(10, 10), country.pixelColor(200, 200));
        QVERIFY(country.pixelColor(128, 128) != QColor(Qt::white));
    }

    void loadAddsAProjectWithItsNetwork()
    {
        const qint64 pkid = m_server.loadProject(1, 10, "DEMO1");
        // The projects from the start end at 104, so a higher id shows that this one was added.
        QVERIFY(pkid > 104);
        const QJsonObject entry = projectEntry(pkid);
        QCOMPARE(entry.value("code").toString(), QStringLiteral("DEMO1"));
        QCOMPARE(entry.value("formato").toInt(), 1);
        QCOMPARE(entry.value("rows").toObject().value("getNodiPt").toInt(), 10);
        QCOMPARE(rows(pkid, "getNodiInfAb").size(), entry.value("rows").toObject().value("getNodiInfAb").toInt());
        // The code is now taken, and a second project of that name is refused with 0. The first
        // call could use it because this double was started without the demonstration.
        QCOMPARE(m_server.loadProject(0, 10, "DEMO1"), qint64(0));
        // Formats 0 and 1 are loaded elsewhere in these tests; 2 is refused, again with 0 instead
        // of an id.
        QCOMPARE(m_server.loadProject(2, 10), qint64(0));
    }
};

KV_TEST_GUILESS_MAIN(TestDoubleNetworks)
#include "tst_doublenetworks.moc"
