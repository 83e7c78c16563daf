// The model's side of the server exchange (upload payloads, download appliers) in a program
// that links the model library and nothing of the server client.
#include <QtTest>
#include "kvtestmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "../workdb/workdbfixture.h"
#include "cacheholder.h"
#include "exchangemodel.h"
#include "jsonrow.h"
#include "savepoint.h"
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
        QVERIFY(f.model->exchange().sendNodiPt(payload));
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
        QVERIFY(applyServiceRows(f.model->exchange(), binder, QStringLiteral("getNodiPt"),
                                 rows("[[5,\"N1\",0,\"server\",0,\"POINT (500 500)\",null,null]]"), false, &known));
        QVERIFY(known);
        QCOMPARE(f.dump(QStringLiteral("select id_master,source,notes from nodi_pt")), QStringLiteral("5|0|server"));
        QJsonObject payload;
        QVERIFY(f.model->exchange().sendNodiPt(payload));
        QCOMPARE(payload.value(QStringLiteral("data")).toArray().size(), 0);

        QVERIFY(!applyServiceRows(f.model->exchange(), binder, QStringLiteral("getNessuno"), rows("[]"), false, &known));
        QVERIFY(!known);
    }

    // The exchange needs the work database's context and its listed services, not the model:
    // here it runs over a connection of its own, and what it takes from the services (a
    // document's file state under the lock, the variant being created) comes from them.
    void exchangeRunsOverItsContextAlone()
    {
        WorkDbFixture f; // the real schema, copied below into a database no model opens
        QVERIFY(f.ok);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("alone"));
            db.setDatabaseName(dir.filePath(QStringLiteral("alone.db")));
            QVERIFY(db.open());
            QVERIFY(f.copySchemaTo(db, QStringLiteral("tbl_name in ('nodi_pt','doc_storage')")));
            runExchangeAlone(f, db);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("alone"));
    }

private:
    static void runExchangeAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        NttSpatialIndex index;
        ScopeJournal journal(index);
        WorkDbAccess work(db, journal);
        CacheHolder cache(&db);
        QStringList fileStateAsked;
        ExchangeModel exchange(
            work, {cache, f.model->geometryFactory(),
                   [&](const QString& code, const QString& table) {
                       fileStateAsked << code + QLatin1Char('@') + table
                               + (work.lockHeldByCurrentThread() ? QLatin1String("") : QLatin1String(" unlocked"));
                       return DBase::PhotoSent{QStringLiteral("/data/") + code + QStringLiteral(".pdf"), 1};
                   },
                   [] { return QStringLiteral("{\"notes\":\"variante A\"}"); },
                   [](const QString&, const QString&) { return true; }});

        JsonRowBinder binder(f.model->geometryFactory());
        binder.layoutVersion = 104;
        QVERIFY(exchange.updateNodiPt(binder, rows("[[5,\"N1\",0,\"server\",0,\"POINT (500 600)\",null,null]]"),
                                      false, 0));
        QCOMPARE(index.count(NttSpatialIndex::NodiPt), 1); // the index change followed the commit
        QVERIFY(exchange.updateDocStorage(binder, rows("[[1,\"D1\",0,\"nuovo\",null,null,0,0,null,\"pdf\"]]"),
                                          false, 0, QString()));
        QCOMPARE(fileStateAsked, QStringList{QStringLiteral("D1@doc_storage")});
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("select photo_path,bin_sent from doc_storage")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("/data/D1.pdf"));
        QCOMPARE(q.value(1).toInt(), 1);
        q.finish();

        QVERIFY(QSqlQuery(db).exec(QStringLiteral("insert into nodi_pt(code,source,notes) values('N2',1,'qui')")));
        QJsonObject payload;
        QVERIFY(exchange.sendNodiPt(payload));
        const QJsonArray data = payload.value(QStringLiteral("data")).toArray();
        QCOMPARE(data.size(), 1);
        QCOMPARE(data.at(0).toArray().at(0).toString(), QStringLiteral("N2"));
        QVERIFY(exchange.sendVarianti(payload));
        QCOMPARE(payload.value(QStringLiteral("data")).toArray().at(0).toArray().at(3).toString(),
                 QStringLiteral("variante A"));
        QVERIFY(!work.lockHeldByCurrentThread());
        QCOMPARE(f.dump(QStringLiteral("select count(*) from nodi_pt")), QStringLiteral("0")); // the model's file untouched
    }
};

KV_TEST_GUILESS_MAIN(TestModelExchange)
#include "tst_modelexchange.moc"
