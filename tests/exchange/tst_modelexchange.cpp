// The model's side of the server exchange (upload payloads, download appliers) in a program
// that links the model library and nothing of the server client.
#include <QtTest>
#include "kvtestmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "../workdb/workdbfixture.h"
#include "jsonrow.h"
#include "serviceappliers.h"

namespace {

QJsonArray rows(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}

} // namespace

class TestModelExchange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Only the rows the server has not acknowledged go up, at the service's positions.
    void payloadCarriesUnacknowledgedRows()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec({"insert into nodi_pt(code,source,notes,id_master) values('N1',1,'nuovo',null),"
                        "('N2',2,'inviato',7)"}));
        QJsonObject payload;
        QVERIFY(f.model->sendNodiPt(payload));
        const QJsonArray data = payload.value(QStringLiteral("data")).toArray();
        QCOMPARE(data.size(), 1);
        const QJsonArray row = data.at(0).toArray();
        QCOMPARE(row.at(0).toString(), QStringLiteral("N1"));
        QCOMPARE(row.at(2).toInt(), 1);
        QCOMPARE(row.at(3).toString(), QStringLiteral("nuovo"));
    }

    // A downloaded row replaces the local row of its code, which then has nothing left to
    // send; a service without an applier is reported unknown.
    void downloadedRowReplacesUnsentOne()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec({"insert into nodi_pt(code,source,notes,id_master) values('N1',1,'locale',null)"}));
        JsonRowBinder binder(f.model->geometryFactory());
        binder.layoutVersion = 104;
        bool known = false;
        QVERIFY(applyServiceRows(*f.model, binder, QStringLiteral("getNodiPt"),
                                 rows("[[5,\"N1\",0,\"server\",0,\"POINT (500 500)\",null,null]]"), false, &known));
        QVERIFY(known);
        QCOMPARE(f.dump(QStringLiteral("select id_master,source,notes from nodi_pt")), QStringLiteral("5|0|server"));
        QJsonObject payload;
        QVERIFY(f.model->sendNodiPt(payload));
        QCOMPARE(payload.value(QStringLiteral("data")).toArray().size(), 0);

        QVERIFY(!applyServiceRows(*f.model, binder, QStringLiteral("getNessuno"), rows("[]"), false, &known));
        QVERIFY(!known);
    }
};

KV_TEST_GUILESS_MAIN(TestModelExchange)
#include "tst_modelexchange.moc"
