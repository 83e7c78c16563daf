// The records' own class in a program that builds no model for it: it runs over a work
// database of its own and takes the rest from its services.
#include <QtTest>
#include "kvtestmain.h"

#include <QSqlError>
#include <QSqlQuery>

#include "cacheholder.h"
#include "nttspatialindex.h"
#include "recordsmodel.h"
#include "reloadnotice.h"
#include "savepoint.h"
#include "workdbfixture.h"

namespace {

QString one(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next()) {
        qWarning() << sql << q.lastError().text();
        return QStringLiteral("<none>");
    }
    return q.value(0).toString();
}

bool run(QSqlDatabase& db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q(db);
    bool ok = q.prepare(sql);
    for (const QVariant& value : values)
        q.addBindValue(value);
    ok = ok && q.exec();
    if (!ok)
        qWarning() << sql << q.lastError().text();
    return ok;
}

} // namespace

class TestRecordsAlone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Node reads and writes of both formats: the forms, a write's reload notice and map
    // signal, the read-only refusal, a new accessory in one scope and a new drop with the
    // codes the services give.
    void nodeOperationsRunOverTheirContextAlone()
    {
        WorkDbFixture f; // the real schema, copied below into a database no model opens
        QVERIFY(f.ok);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("alone"));
            db.setDatabaseName(dir.filePath(QStringLiteral("alone.db")));
            QVERIFY(db.open());
            QSqlQuery ddl(f.db());
            QVERIFY(ddl.exec(QStringLiteral("select sql from sqlite_master where type='table' and sql is not null "
                                            "and name not like 'sqlite%'")));
            while (ddl.next())
                QVERIFY2(QSqlQuery(db).exec(ddl.value(0).toString()), qPrintable(ddl.value(0).toString()));
            ddl.finish();
            runNodesAlone(f, db);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("alone"));
    }

private:
    static void runNodesAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        NttSpatialIndex index;
        ScopeJournal journal(index);
        WorkDbAccess work(db, journal);
        CacheHolder cache(&db);
        ReloadNotice notice;
        const auto layers = notice.subscribe();
        int editMode = 0;
        int mapSignals = 0;
        QStringList asked;
        int codes = 0;
        RecordsModel records(
            work,
            {notice, cache, [](const QString&, qint64, double, double) {}, [] { return false; },
             [](const vyk::GPoint&, double) { return 0; }, [&] { return editMode; }, [&] { ++mapSignals; },
             [](const QString& table, int pkid, const QString&) { return table + QString::number(pkid); },
             [&](const QString& code, const QString& linkTable) {
                 asked << QStringLiteral("groups %1 %2").arg(code, linkTable);
                 return QVariantMap{{QStringLiteral("gruppi_num"), 2}, {QStringLiteral("gruppi_descr"), "G1 e G2"},
                                    {QStringLiteral("gruppi_first"), "G1"}};
             },
             [](int) { return true; },
             [&](const QString& nodeCode, bool ab) {
                 asked << QStringLiteral("infrastructure %1 %2").arg(nodeCode).arg(ab);
                 return run(db, QStringLiteral("insert into %1(code,code_node,source) values(?,?,1)")
                                    .arg(QLatin1String(ab ? "nodi_inf_ab" : "nodi_inf")),
                            {QStringLiteral("I") + nodeCode, nodeCode});
             },
             [&](const QString& nodeCode) {
                 QSqlQuery q(db);
                 q.prepare(QStringLiteral("insert into nodi_items(code,code_node,source) values('A1',?,1)"));
                 q.addBindValue(nodeCode);
                 return q.exec() ? q.lastInsertId().toInt() : 0;
             },
             [&](const QString&, const QString& prefix) { return prefix + QString::number(++codes); },
             [&](const QString& insert, const QString&, const QString& code, const QVariantList& values) {
                 asked << QStringLiteral("insert %1").arg(code);
                 return run(db, insert, QVariantList{code, 1, 1} + values);
             }});

        QVERIFY(run(db, QStringLiteral("insert into nodi_pt(code,source,notes) values('N1',1,'prima'),('B1',1,null)")));
        QVERIFY(run(db, QStringLiteral("insert into nodi_inf(code,code_node,etichetta,source) values('I1','N1','E1',1)")));
        QVERIFY(run(db, QStringLiteral("insert into nodi_rete(code,code_node,fk_funzione,source) values('R1','N1',1,1)")));

        // A read: the rows of the connection, the group keys from the services.
        QVariantMap form = records.getFormNodiPt(QStringLiteral("N1"), false);
        QCOMPARE(form.value(QStringLiteral("rec_found")).toBool(), true);
        QCOMPARE(form.value(QStringLiteral("etichetta")).toString(), QStringLiteral("E1"));
        QCOMPARE(form.value(QStringLiteral("num_rete")).toInt(), 1);
        QCOMPARE(form.value(QStringLiteral("gruppi_num")).toInt(), 2);
        QCOMPARE(asked, QStringList{QStringLiteral("groups N1 ntt_gr_nodi")});
        QVERIFY(!work.lockHeldByCurrentThread());

        // A write raises the node layer for the subscribed map and tells the map once.
        layers->exchange(0);
        form.insert(QStringLiteral("notes"), QStringLiteral("dopo"));
        QVERIFY(records.setFormNodiPt(form));
        QCOMPARE(one(db, QStringLiteral("select notes from nodi_pt where code='N1'")), QStringLiteral("dopo"));
        QCOMPARE(layers->exchange(0), int(ReloadNotice::Nodes));
        QCOMPARE(mapSignals, 1);

        // A project that may only be read: refused, nothing written.
        editMode = 1;
        form.insert(QStringLiteral("notes"), QStringLiteral("mai"));
        QVERIFY(!records.setFormNodiPt(form));
        QCOMPARE(one(db, QStringLiteral("select notes from nodi_pt where code='N1'")), QStringLiteral("dopo"));
        QVERIFY(!records.saveNewTerminazioneAB(QStringLiteral("D"), 2, 1, 0, 0, 0));
        QCOMPARE(one(db, QStringLiteral("select count(*) from terminazione_drop")), QStringLiteral("0"));
        editMode = 0;

        // A node without its infrastructure row gets one through the services.
        asked.clear();
        QCOMPARE(records.getFormNodiInf(QStringLiteral("B1"), false).value(QStringLiteral("code")).toString(),
                 QStringLiteral("IB1"));
        QCOMPARE(asked, QStringList{QStringLiteral("infrastructure B1 0")});

        // A new accessory: made and written in one scope, then the node layer.
        layers->exchange(0);
        mapSignals = 0;
        QVERIFY(records.setformNodiItemsItem({{QStringLiteral("pkid"), 0}, {QStringLiteral("code_node"), "N1"},
                                              {QStringLiteral("fk_nodo_item"), 3}, {QStringLiteral("num_items"), 2}}));
        QCOMPARE(one(db, QStringLiteral("select fk_nodo_item||':'||num_items from nodi_items where code_node='N1'")),
                 QStringLiteral("3:2"));
        QCOMPARE(layers->exchange(0), int(ReloadNotice::Nodes));
        QCOMPARE(mapSignals, 1);

        // A new drop from the building to its feeder with the codes the services give.
        asked.clear();
        const int building = one(db, QStringLiteral("select pkid from nodi_pt where code='B1'")).toInt();
        const int feeder = one(db, QStringLiteral("select pkid from nodi_pt where code='N1'")).toInt();
        QVERIFY(records.saveNewTerminazioneAB(QStringLiteral("drop 1"), building, feeder, 0, 0, 4));
        QCOMPARE(asked, (QStringList{QStringLiteral("insert D1"), QStringLiteral("insert N2")}));
        QCOMPARE(one(db, QStringLiteral("select code_building||':'||nome from terminazione_drop where code='D1'")),
                 QStringLiteral("B1:drop 1"));
        QCOMPARE(one(db, QStringLiteral("select code_node||':'||fk_term_tipo_nodo from terminazione_nodi "
                                        "where code_drop='D1'")),
                 QStringLiteral("N1:4"));
        // A key that names no live node: refused before any code is asked for.
        QVERIFY(!records.saveNewTerminazioneAB(QStringLiteral("drop 2"), 999, feeder, 0, 0, 4));
        QCOMPARE(codes, 2);

        QVERIFY(!work.lockHeldByCurrentThread());
        QCOMPARE(f.dump(QStringLiteral("select count(*) from nodi_pt")), QStringLiteral("0")); // the model's file untouched
        records.releaseStatements();
    }
};

KV_TEST_GUILESS_MAIN(TestRecordsAlone)
#include "tst_recordsalone.moc"
