// Networks of the project-server double: the get services of each project's format, rows
// changed since a time, variant objects, the project extension and the controls that add
// projects and rows.
#include "doubleclient.h"
#include "kvtestmain.h"
#include "loopbackserver.h"

#include <QJsonArray>
#include <QtTest>

using kvtest::Client;
using kvtest::LoopbackServer;
using kvtest::Reply;

namespace {

const QString kAll = QStringLiteral("19700101000000");

QStringList codes(const QJsonArray& rows)
{
    QStringList out;
    for (const QJsonValue& v : rows)
        out.append(v.toArray().at(1).toString());
    return out;
}

} // namespace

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
        return QJsonObject();
    }

    // The request the client sends for a stored service name.
    QString request(qint64 pkid, const QString& service, const QString& since = kAll, int orig = 0)
    {
        QString path = service;
        QString extra;
        if (service.startsWith("getAttachments-"))
            return m_server.serviceBase()
                + QStringLiteral("/getAttachments?pkid=%1&dt_update=%2&what=%3&newdwn=1")
                      .arg(pkid).arg(since, service.mid(15));
        if (service.startsWith("getZaruruza")) {
            path = "getZaruruza";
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
        return o.value(service.startsWith("getAttachments-") ? "files" : "data").toArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start({"--project-server", "--projects", "4", "--project-nodes", "12"}),
                 qPrintable(m_server.errorString()));
    }

    void everyServiceAnswersTheProjectsNetwork_data()
    {
        QTest::addColumn<qint64>("pkid");
        QTest::addColumn<QString>("otherFormatService");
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
            if (it.key().startsWith("getBackgroundLayer") || it.key() == "getVariantiNtts")
                continue;
            const Reply r = m_client.get(request(pkid, it.key()));
            QCOMPARE(r.status, 200);
            QCOMPARE(r.json().value("srv").toInt(), 104);
            QVERIFY2(rows(pkid, it.key()).size() == it.value().toInt(), qPrintable(it.key()));
            // The original copy is the same rows.
            QCOMPARE(m_client.get(request(pkid, it.key(), kAll, 1)).body, r.body);
            ++services;
        }
        QVERIFY(services > 15);
        QVERIFY(!counts.contains(otherFormatService));
        QCOMPARE(m_client.get(request(pkid, otherFormatService)).status, 200);
        QVERIFY(rows(pkid, otherFormatService).isEmpty());
        // Codes are the project's own.
        QVERIFY(codes(rows(pkid, "getNodiPt")).first().startsWith(QStringLiteral("SP%1_").arg(pkid)));
    }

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
        QVERIFY(m_server.setClock("20300101120000"));
        const int before = rows(103, "getNodiPt").size();
        const QJsonArray replaced = rows(103, "getNodiPt").at(2).toArray();
        const qint64 id = m_server.putRow(103, "getNodiPt", {0, "NUOVO_N1", 0, "nuovo", 1, "POINT (1 2)", QJsonValue(), QJsonValue()});
        QVERIFY(id > 0);
        QJsonArray changed = replaced;
        changed[3] = QStringLiteral("note cambiate");
        QCOMPARE(m_server.putRow(103, "getNodiPt", changed), qint64(replaced.at(0).toDouble()));

        QCOMPARE(rows(103, "getNodiPt").size(), before + 1);
        const QJsonArray since = rows(103, "getNodiPt", "20300101120000");
        QCOMPARE(codes(since), (QStringList{replaced.at(1).toString(), "NUOVO_N1"}));
        QCOMPARE(since.at(0).toArray().at(3).toString(), QStringLiteral("note cambiate"));
        QCOMPARE(qint64(since.at(1).toArray().at(0).toDouble()), id);
        QVERIFY(rows(103, "getNodiPt", "20300101120001").isEmpty());
        QVERIFY(rows(103, "getTratteLn", "20300101120000").isEmpty());
        QCOMPARE(m_client.get(m_server.serviceBase() + "/getProjectUpdate?project=103&cli=X").json().value("dt_utc").toString(),
                 QStringLiteral("20300101120000"));
        QCOMPARE(m_server.putRow(999, "getNodiPt", {0, "X"}), qint64(0));
    }

    void variantsHaveTheirOwnObjects()
    {
        const QString base = m_server.serviceBase() + "/getVariantiNtts?pkid=%1&dt_update=19700101000000&newdwn=1&orig=0&version=518&vari=%2";
        const QJsonArray v1 = m_client.get(base.arg(101).arg("V1")).json().value("data").toArray();
        const QJsonArray v2 = m_client.get(base.arg(101).arg("V2")).json().value("data").toArray();
        QVERIFY(!v1.isEmpty() && !v2.isEmpty());
        const QStringList c1 = codes(v1), c2 = codes(v2);
        for (const QString& c : c1)
            QVERIFY2(!c2.contains(c), qPrintable(c));
        QVERIFY(m_client.get(base.arg(101).arg("V9")).json().value("data").toArray().isEmpty());
        QVERIFY(m_client.get(base.arg(101).arg("")).json().value("data").toArray().isEmpty());

        // A format-1 variant also names the objects of the other kinds.
        QVERIFY(m_server.addVariants(102, 1));
        QSet<int> kinds;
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
        QVERIFY(o.value("project").toObject().value("ext_id").isNull());
        QCOMPARE(m_client.get(ext.arg(102).arg("REVISORE")).json().value("priv").toInt(), 0);
        QCOMPARE(m_client.get(ext.arg(101).arg("OSSERVATORE")).json().value("priv").toInt(), 4);
    }

    void loadAddsAProjectWithItsNetwork()
    {
        const qint64 pkid = m_server.loadProject(1, 10, "DEMO1");
        QVERIFY(pkid > 104);
        const QJsonObject entry = projectEntry(pkid);
        QCOMPARE(entry.value("code").toString(), QStringLiteral("DEMO1"));
        QCOMPARE(entry.value("formato").toInt(), 1);
        QCOMPARE(entry.value("rows").toObject().value("getNodiPt").toInt(), 10);
        QCOMPARE(rows(pkid, "getNodiInfAb").size(), entry.value("rows").toObject().value("getNodiInfAb").toInt());
        QCOMPARE(m_server.loadProject(0, 10, "DEMO1"), qint64(0));
        QCOMPARE(m_server.loadProject(2, 10), qint64(0));
    }
};

KV_TEST_GUILESS_MAIN(TestDoubleNetworks)
#include "tst_doublenetworks.moc"
