// The records' own class in a program that builds no model for it: it runs over a work
// database of its own and takes the rest from its services.
#include <QtTest>
#include "kvtestmain.h"

#include <QSqlError>
#include <QSqlQuery>

#include "cacheholder.h"
#include "geometryhelpers.h"
#include "nttspatialindex.h"
#include "recordsmodel.h"
#include "reloadnotice.h"
#include "savepoint.h"
#include "termpoint.h"
#include "vykproj.h"
#include "workdbfixture.h"

#include <geos/geom/Envelope.h>
#include <geos/geom/GeometryFactory.h>

#include <cmath>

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

// What one run of the records takes: its own index, journal, access and cache over the
// database, a subscribed reload notice, the edit mode, format and map signals it sets and
// counts, and services whose callbacks do nothing harmful; a run overrides by name the
// callbacks it checks.
struct Alone
{
    explicit Alone(QSqlDatabase& database)
        : db(database), journal(index), work(database, journal), cache(&database), layers(notice.subscribe())
    {
    }
    Alone(const Alone&) = delete;
    Alone& operator=(const Alone&) = delete;

    RecordsModel::Services services()
    {
        return {notice,
                cache,
                index,
                [](const QString&, qint64, double, double) {},
                [] { return false; },
                [](const vyk::GPoint&, double) { return 0; },
                [this] { return editMode; },
                [this] { ++mapSignals; },
                [](const QString& table, int pkid, const QString&) { return table + QString::number(pkid); },
                [](const QString&, const QString&) { return QString(); },
                [](const QString&, const QString&) { return QString(); },
                [](const QString&, const QString&, int, const QString&, const QVariantList&,
                   const geos::geom::Envelope*) { return false; },
                proj,
                factory.get(),
                [this] { return format; },
                [](int, int) { return QString(); },
                [this] { return role; },
                [this] { ++photoMarks; }};
    }

    // Codes as the services give them: the table's prefix, the run's mark and a count.
    std::function<QString(const QString&, const QString&)> countedCodes(const QString& mark)
    {
        return [this, mark](const QString&, const QString& prefix) { return prefix + mark + QString::number(++codes); };
    }

    QSqlDatabase& db;
    NttSpatialIndex index;
    ScopeJournal journal;
    WorkDbAccess work;
    CacheHolder cache;
    ReloadNotice notice;
    const std::shared_ptr<std::atomic_int> layers;
    vyk::Proj proj;
    const geos::geom::GeometryFactory::Ptr factory = geos::geom::GeometryFactory::create();
    int editMode = 0;
    int format = 0;
    int mapSignals = 0;
    QString role;
    int photoMarks = 0;
    int codes = 0;
};

} // namespace

class TestRecordsAlone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Node reads and writes of both formats: the forms, a write's reload notice and map
    // signal, the read-only refusal, a new accessory in one scope and a new drop with the
    // codes the services give. Then routes: a route's length summed from its sub-routes with
    // a stale one pruned through the services, the GIS length and the as-built row. Then
    // ducts and cables: the duct list with its counters, the ducts' state with its notice, the
    // cable list's sort and move, a cable by its key and a new as-built duct. Then sheaths and
    // laying progress: a sheath's route count, the progress of a sheath's fully laid routes
    // with the route notice, the cables of a route laid, a route's stage set back, the slack
    // rows of a sheath removed, and the read-only refusals. The later families follow, each
    // run described over it; creation last.
    void recordOperationsRunOverTheirContextAlone()
    {
        WorkDbFixture f; // the real schema, copied below into a database no model opens
        QVERIFY(f.ok);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("alone"));
            db.setDatabaseName(dir.filePath(QStringLiteral("alone.db")));
            QVERIFY(db.open());
            QVERIFY(f.copySchemaTo(db, QStringLiteral("type='table' and name not like 'sqlite%'")));
            runNodesAlone(f, db);
            runRoutesAlone(f, db);
            runDuctsAndCablesAlone(f, db);
            runSheathsAndProgressAlone(f, db);
            runTerminationsAlone(f, db);
            runGroupsAndPermitsAlone(f, db);
            runDocumentsAndRegistryAlone(f, db);
            runInspectionsAndAttachmentsAlone(f, db);
            runCreationAlone(f, db);
            runDeletionAlone(f, db);
            runPasteAlone(f, db);
            runGeometryEditsAlone(f, db);
            runSurveyTablesAlone(f, db);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("alone"));
    }

private:
    static void runNodesAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        Alone a(db);
        QStringList asked;
        RecordsModel::Services s = a.services();
        s.newCode = a.countedCodes(QString());
        s.addRecord = [&](const QString& insert, const QString&, int, const QString& code, const QVariantList& values,
                          const geos::geom::Envelope*) {
            asked << QStringLiteral("insert %1").arg(code);
            return run(db, insert, QVariantList{code, 1, 1} + values);
        };
        RecordsModel records(a.work, s);

        QVERIFY(run(db, QStringLiteral("insert into nodi_pt(code,source,notes) values('N1',1,'prima'),('B1',1,null)")));
        QVERIFY(run(db, QStringLiteral("insert into nodi_inf(code,code_node,etichetta,source) values('I1','N1','E1',1)")));
        QVERIFY(run(db, QStringLiteral("insert into nodi_rete(code,code_node,fk_funzione,source) values('R1','N1',1,1)")));
        QVERIFY(run(db, QStringLiteral("insert into ntt_gr_master(code,titolo,gr_type,source) "
                                       "values('NG1','RETE',0,1),('NG2','ZONA A',1,1)")));
        QVERIFY(run(db, QStringLiteral("insert into ntt_gr_nodi(code,code_gr_master,code_ntt,source) "
                                       "values('M1','NG1','N1',1),('M2','NG2','N1',1)")));

        // A read: the rows of the connection with the node's groups, the zone first.
        QVariantMap form = records.getFormNodiPt(QStringLiteral("N1"), false);
        QCOMPARE(form.value(QStringLiteral("rec_found")).toBool(), true);
        QCOMPARE(form.value(QStringLiteral("etichetta")).toString(), QStringLiteral("E1"));
        QCOMPARE(form.value(QStringLiteral("num_rete")).toInt(), 1);
        QCOMPARE(form.value(QStringLiteral("gruppi_num")).toInt(), 2);
        QCOMPARE(form.value(QStringLiteral("gruppi_descr")).toString(), QStringLiteral("ZONA A e RETE"));
        QCOMPARE(form.value(QStringLiteral("gruppi_first")).toString(), QStringLiteral("NG2"));
        QVERIFY(asked.isEmpty());
        QVERIFY(!a.work.lockHeldByCurrentThread());

        // A write raises the node layer for the subscribed map and tells the map once.
        a.layers->exchange(0);
        form.insert(QStringLiteral("notes"), QStringLiteral("dopo"));
        QVERIFY(records.setFormNodiPt(form));
        QCOMPARE(one(db, QStringLiteral("select notes from nodi_pt where code='N1'")), QStringLiteral("dopo"));
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Nodes));
        QCOMPARE(a.mapSignals, 1);

        // A project that may only be read: refused, nothing written.
        a.editMode = 1;
        form.insert(QStringLiteral("notes"), QStringLiteral("mai"));
        QVERIFY(!records.setFormNodiPt(form));
        QCOMPARE(one(db, QStringLiteral("select notes from nodi_pt where code='N1'")), QStringLiteral("dopo"));
        QVERIFY(!records.saveNewTerminazioneAB(QStringLiteral("D"), 2, 1, 0, 0, 0));
        QCOMPARE(one(db, QStringLiteral("select count(*) from terminazione_drop")), QStringLiteral("0"));
        a.editMode = 0;

        // A node without its infrastructure row gets one with a code from the services.
        asked.clear();
        QCOMPARE(records.getFormNodiInf(QStringLiteral("B1"), false).value(QStringLiteral("code")).toString(),
                 QStringLiteral("A1"));
        QCOMPARE(asked, QStringList{QStringLiteral("insert A1")});
        QCOMPARE(one(db, QStringLiteral("select code_node from nodi_inf where code='A1'")), QStringLiteral("B1"));

        // A new accessory: made and written in one scope, then the node layer.
        a.layers->exchange(0);
        a.mapSignals = 0;
        QVERIFY(records.setformNodiItemsItem({{QStringLiteral("pkid"), 0}, {QStringLiteral("code_node"), "N1"},
                                              {QStringLiteral("fk_nodo_item"), 3}, {QStringLiteral("num_items"), 2}}));
        QCOMPARE(one(db, QStringLiteral("select fk_nodo_item||':'||num_items from nodi_items where code_node='N1'")),
                 QStringLiteral("3:2"));
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Nodes));
        QCOMPARE(a.mapSignals, 1);

        // A new drop from the building to its feeder with the codes the services give.
        asked.clear();
        const int building = one(db, QStringLiteral("select pkid from nodi_pt where code='B1'")).toInt();
        const int feeder = one(db, QStringLiteral("select pkid from nodi_pt where code='N1'")).toInt();
        QVERIFY(records.saveNewTerminazioneAB(QStringLiteral("drop 1"), building, feeder, 0, 0, 4));
        QCOMPARE(asked, (QStringList{QStringLiteral("insert D3"), QStringLiteral("insert N4")}));
        QCOMPARE(one(db, QStringLiteral("select code_building||':'||nome from terminazione_drop where code='D3'")),
                 QStringLiteral("B1:drop 1"));
        QCOMPARE(one(db, QStringLiteral("select code_node||':'||fk_term_tipo_nodo from terminazione_nodi "
                                        "where code_drop='D3'")),
                 QStringLiteral("N1:4"));
        // A key that names no live node: refused before any code is asked for.
        QVERIFY(!records.saveNewTerminazioneAB(QStringLiteral("drop 2"), 999, feeder, 0, 0, 4));
        QCOMPARE(a.codes, 4);

        QVERIFY(!a.work.lockHeldByCurrentThread());
        QCOMPARE(f.dump(QStringLiteral("select count(*) from nodi_pt")), QStringLiteral("0")); // the model's file untouched
        records.releaseStatements();
    }

    static void runRoutesAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        Alone a(db);
        RecordsModel::Services s = a.services();
        s.decode = [](const QString&, int, const QString& fallback) { return fallback; };
        s.codeOf = [&](int whatTable, int pkid) {
            return one(db, QStringLiteral("select code from %1 where pkid=%2")
                               .arg(QLatin1String(whatTable == 1 ? "tratte_ln" : "nodi_pt"))
                               .arg(pkid));
        };
        RecordsModel records(a.work, s);

        // A route of 250 m in EPSG:32632 with its main row, two sub-routes and a stale third.
        std::vector<vyk::GPoint> line;
        for (const vyk::GPoint& p : {vyk::GPoint(500000, 5000000), vyk::GPoint(500250, 5000000)}) {
            double x = 0, y = 0;
            a.proj.projectPoint(a.proj.getProjection(32632), a.proj.getProjection(3857), p.x, p.y, x, y);
            line.emplace_back(x, y);
        }
        QVERIFY(run(db, QStringLiteral("insert into tratte_ln(code,source,created,geom,xmin,ymin,xmax,ymax) "
                                       "values('R',1,1,?,0,0,0,0)"),
                    {vyk::linesToWkbMultiLineString({line}, a.factory.get())}));
        QVERIFY(run(db, QStringLiteral("insert into tratte_inf(code,code_tratta,source,num_tratti,lun_tratto_cm) values"
                                       "('I0','R',1,2,100),('I1','R_SUB_1',1,0,30),('I2','R_SUB_2',1,0,20),"
                                       "('I3','R_SUB_3',1,0,7)")));

        QCOMPARE(records.getTratteLnGisLun(QStringLiteral("R"), true), 25000);
        QVERIFY(!a.work.lockHeldByCurrentThread());

        // The main row's write: the route line sums it with its sub-routes 1 and 2, the row
        // above the count goes through the services, the route layer and the map are told.
        // The existing main row is read, none made.
        QVariantMap form = records.getFormTratteInf(QStringLiteral("R"), false);
        QCOMPARE(one(db, QStringLiteral("select count(*) from tratte_inf")), QStringLiteral("4"));
        QCOMPARE(form.value(QStringLiteral("lun_tratto_cm")).toInt(), 100);
        a.layers->exchange(0);
        form.insert(QStringLiteral("lun_tratto_cm"), 200);
        QVERIFY(records.setFormTratteInf(form));
        QCOMPARE(one(db, QStringLiteral("select lunghezza_cm from tratte_ln where code='R'")), QStringLiteral("250"));
        QCOMPARE(one(db, QStringLiteral("select group_concat(code) from (select code from tratte_inf where source!=3 order by code)")),
                 QStringLiteral("I0,I1,I2"));
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Routes));
        QCOMPARE(a.mapSignals, 1);
        QCOMPARE(records.getLenTratti(QStringLiteral("R"), 2, false).value(QStringLiteral("lun")).toInt(), 50);

        // The length written from a geometry by the route's pkid, through the code service.
        const int pkid = one(db, QStringLiteral("select pkid from tratte_ln where code='R'")).toInt();
        QVERIFY(records.updateTratteInfLen(pkid, 400, true));
        QCOMPARE(one(db, QStringLiteral("select lunghezza_cm from tratte_ln where code='R'")), QStringLiteral("450"));

        // Read-only: refused, nothing written.
        a.editMode = 1;
        QVERIFY(!records.updateTratteInfLen(pkid, 1, true));
        QCOMPARE(one(db, QStringLiteral("select lun_tratto_cm from tratte_inf where code='I0'")), QStringLiteral("400"));
        a.editMode = 0;

        // An as-built project reads the as-built table.
        a.format = 1;
        QVERIFY(run(db, QStringLiteral("insert into tratte_inf_ab(code,code_tratta,source,num_tratti,lun_tratto_cm) "
                                       "values('A0','R',1,0,70)")));
        QStringList codes;
        QVERIFY(records.getTratteInfCodes(QStringLiteral("R"), codes));
        QCOMPARE(codes, QStringList{QStringLiteral("A0")});
        QCOMPARE(records.getFormTratteInfAb(QStringLiteral("R"), true).value(QStringLiteral("rec_found")).toBool(),
                 false); // original mode reads the original table
        QCOMPARE(records.getFormTratteInfAbNoLock(QStringLiteral("R"), false).value(QStringLiteral("lun_tratto_cm")).toInt(),
                 70);

        QVERIFY(!a.work.lockHeldByCurrentThread());
        QCOMPARE(f.dump(QStringLiteral("select count(*) from tratte_ln")), QStringLiteral("0")); // the model's file untouched
    }

    static void runDuctsAndCablesAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        Alone a(db);
        a.format = 1;
        QStringList asked;
        RecordsModel::Services s = a.services();
        s.codeOf = [&](int whatTable, int pkid) {
            asked << QStringLiteral("code %1 %2").arg(whatTable).arg(pkid);
            return one(db, QStringLiteral("select code from collcavo where pkid=%1").arg(pkid));
        };
        s.newCode = [](const QString&, const QString& prefix) { return prefix + QStringLiteral("1"); };
        s.addRecord = [&](const QString& insert, const QString& table, int, const QString& code,
                          const QVariantList& values, const geos::geom::Envelope*) {
            asked << QStringLiteral("insert %1 %2").arg(table, code);
            return run(db, insert, QVariantList{code, 1, 1} + values);
        };
        RecordsModel records(a.work, s);

        QVERIFY(run(db, QStringLiteral("insert into tratte_tubi(code,source,id_tubo,fk_proprietario) "
                                       "values('A',1,5,2),('B',1,6,2)")));
        QVERIFY(run(db, QStringLiteral("insert into tubi_in_tratte(code,code_tratta_inf,code_tubo,code_sotto_tubo,source) "
                                       "values('LA','IX','A',null,1),('LB','IX','B','A',1)")));
        QVERIFY(run(db, QStringLiteral("insert into idcavo(pkid,descr,nfibre) values(12,'CAVO 12',12),(24,'CAVO 24',24)")));
        QVERIFY(run(db, QStringLiteral("insert into collcavo(code,source,id_cavo,priorita,fk_proprietario) "
                                       "values('C1',1,12,1,2),('C2',1,24,2,2)")));
        QVERIFY(run(db, QStringLiteral("insert into tratte_cavo(code,code_tubo,code_collcavo,source) "
                                       "values('K1','A','C1',1),('K2','A','C2',1)")));

        // The main ducts with their counters and the owner's text from the services.
        const QVariantList ducts = records.getFormTratteTubi(QStringLiteral("IX"), false, QStringLiteral("MAIN"));
        QCOMPARE(ducts.size(), 1);
        const QVariantMap duct = ducts.first().toMap();
        QCOMPARE(duct.value(QStringLiteral("code_tubo")).toString(), QStringLiteral("A"));
        QCOMPARE(duct.value(QStringLiteral("ncavi")).toInt(), 2);
        QCOMPARE(duct.value(QStringLiteral("nfibre")).toInt(), 36);
        QCOMPARE(duct.value(QStringLiteral("nsottotubi")).toInt(), 1);
        QCOMPARE(duct.value(QStringLiteral("d_fk_proprietario")).toString(), QStringLiteral("idproprietario_all2"));

        // The state of all ducts of the route infrastructure: the route layer and the map.
        a.layers->exchange(0);
        QVERIFY(records.setStatoTubi(QStringLiteral("IX"), 4));
        QCOMPARE(one(db, QStringLiteral("select group_concat(fk_stato) from tratte_tubi where code in ('A','B')")),
                 QStringLiteral("4,4"));
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Routes));
        QCOMPARE(a.mapSignals, 1);

        // The cable list: sorted by fibres, then C1 moved back up; a cable read by its key.
        const auto listed = [&] {
            QStringList codes;
            for (const QVariant& v : records.getFormCollCavo())
                codes << v.toMap().value(QStringLiteral("code")).toString();
            return codes;
        };
        QCOMPARE(listed(), (QStringList{QStringLiteral("C1"), QStringLiteral("C2")}));
        QVERIFY(records.sortCaviByFibre());
        QCOMPARE(listed(), (QStringList{QStringLiteral("C2"), QStringLiteral("C1")}));
        const int c1 = one(db, QStringLiteral("select pkid from collcavo where code='C1'")).toInt();
        QVERIFY(records.moveCavoPriority(c1, -1));
        QCOMPARE(listed(), (QStringList{QStringLiteral("C1"), QStringLiteral("C2")}));
        QVERIFY(!records.moveCavoPriority(c1, -1)); // already the first
        QCOMPARE(records.getFormCavoId(c1, false).value(QStringLiteral("id_cavo")).toInt(), 12);
        QCOMPARE(asked, QStringList{QStringLiteral("code 201 %1").arg(c1)});
        QCOMPARE(records.getFormTratteCavo(QStringLiteral("A"), false).size(), 2);

        // A new as-built duct of a live route (R), its values written in the same scope.
        asked.clear();
        QVERIFY(records.setformTratteTubiAbItem({{QStringLiteral("pkid"), 0}, {QStringLiteral("code_tratta"), "R"},
                                                 {QStringLiteral("notes"), ""}, {QStringLiteral("fk_spec_tubo"), 7},
                                                 {QStringLiteral("num_tubi"), 3}, {QStringLiteral("len_cm"), 1250},
                                                 {QStringLiteral("fk_man_bh"), 0}, {QStringLiteral("occupation"), -1}}));
        QCOMPARE(asked, QStringList{QStringLiteral("insert tratte_tubi_ab T1")});
        QCOMPARE(one(db, QStringLiteral("select code_tratta||'|'||num_tubi||'|'||len_cm from tratte_tubi_ab")),
                 QStringLiteral("R|3|1250"));
        QCOMPARE(records.getformTratteTubiAbItem(QStringLiteral("T1"), false).value(QStringLiteral("num_tubi")).toInt(), 3);

        // Read-only: refused, nothing written.
        a.editMode = 1;
        QVERIFY(!records.sortCaviByFibre());
        QVERIFY(!records.setTubiInTratteSottotubo(
            one(db, QStringLiteral("select pkid from tubi_in_tratte where code='LB'")).toInt(), QString()));
        QCOMPARE(listed(), (QStringList{QStringLiteral("C1"), QStringLiteral("C2")}));
        QCOMPARE(one(db, QStringLiteral("select code_sotto_tubo from tubi_in_tratte where code='LB'")),
                 QStringLiteral("A"));
        a.editMode = 0;

        QVERIFY(!a.work.lockHeldByCurrentThread());
        QCOMPARE(f.dump(QStringLiteral("select count(*) from collcavo")), QStringLiteral("0")); // the model's file untouched
    }

    static void runSheathsAndProgressAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        Alone a(db);
        a.format = 1;
        RecordsModel records(a.work, a.services());

        // S1 (laid) runs through R1 and R2; R1 also carries S2, not laid yet.
        QVERIFY(run(db, QStringLiteral("insert into sheath(code,source,posato) values('S1',1,1),('S2',1,0)")));
        QVERIFY(run(db, QStringLiteral("insert into tratte_ln(code,source) values('R1',1),('R2',1)")));
        QVERIFY(run(db, QStringLiteral("insert into tratte_inf_ab(code,code_tratta,source,fk_avanza) "
                                       "values('IR1','R1',1,3),('IR2','R2',1,7)")));
        QVERIFY(run(db, QStringLiteral("insert into tratte_sheath(code,code_tratta,code_sheath,fk_sheath_posato,source) "
                                       "values('L1','R1','S1',0,1),('L2','R2','S1',0,1),('L3','R1','S2',0,1)")));
        QVERIFY(run(db, QStringLiteral("insert into nodi_sheath(code,code_node,code_sheath,source) "
                                       "values('K1','N1','S1',1),('K2','N2','S1',1),('K3','N1','S2',1)")));
        const auto stage = [&](const char* route) {
            return one(db, QStringLiteral("select fk_avanza from tratte_inf_ab where code_tratta='%1'")
                               .arg(QLatin1String(route)))
                .toInt();
        };

        QCOMPARE(records.getFormSheath(QStringLiteral("S1"), false).value(QStringLiteral("num_tratte")).toInt(), 2);
        QSet<int> routePkids;
        QCOMPARE(records.getTratteCavo(QStringLiteral("S1"), routePkids), 2);
        QCOMPARE(routePkids.size(), 2);

        // Only R2 is fully laid: it takes the stage, R1 keeps its own; the routes' notice.
        a.layers->exchange(0);
        QCOMPARE(records.setAvanzamentoCavo(QStringLiteral("S1"), 6), 1);
        QCOMPARE(stage("R1"), 3);
        QCOMPARE(stage("R2"), 6);
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Routes));
        QCOMPARE(a.mapSignals, 1);

        // Every cable of R1 laid, then the whole route takes the stage through its sheaths.
        QCOMPARE(records.setCaviPosatiByTratta(QStringLiteral("R1")), 2);
        QCOMPARE(one(db, QStringLiteral("select posato from sheath where code='S2'")), QStringLiteral("1"));
        QVERIFY(records.setAvanzamentoCavoByTratta(QStringLiteral("R1"), 6) > 0);
        QCOMPARE(stage("R1"), 6);

        // A later stage set back to the civil works, with its notice.
        a.layers->exchange(0);
        QVERIFY(records.setTrattaRealizzatoCivile(QStringLiteral("R2")));
        QCOMPARE(stage("R2"), 4);
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Routes));

        // Read-only: refused, nothing written.
        a.editMode = 1;
        QCOMPARE(records.setAvanzamentoCavo(QStringLiteral("S1"), 2), 0);
        QVERIFY(!records.remNodoSheathSheath(QStringLiteral("S1")));
        QCOMPARE(stage("R2"), 4);
        QCOMPARE(one(db, QStringLiteral("select count(*) from nodi_sheath where source<>3")), QStringLiteral("3"));
        a.editMode = 0;

        // The slack rows of S1 go; those of S2 stay.
        QVERIFY(records.remNodoSheathSheath(QStringLiteral("S1")));
        QCOMPARE(one(db, QStringLiteral("select group_concat(code) from nodi_sheath where source<>3")),
                 QStringLiteral("K3"));

        QVERIFY(!a.work.lockHeldByCurrentThread());
        QCOMPARE(f.dump(QStringLiteral("select count(*) from sheath")), QStringLiteral("0")); // the model's file untouched
    }

    static void runTerminationsAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        Alone a(db);
        QStringList asked;
        RecordsModel::Services s = a.services();
        s.codeOf = [&](int whatTable, int pkid) {
            asked << QStringLiteral("code %1 %2").arg(whatTable).arg(pkid);
            return one(db, QStringLiteral("select code from nodi_rete where pkid=%1").arg(pkid));
        };
        s.newCode = [](const QString& table, const QString& prefix) { return prefix + table.left(4); };
        s.addRecord = [&](const QString& insert, const QString&, int, const QString& code, const QVariantList& values,
                          const geos::geom::Envelope*) {
            return run(db, insert, QVariantList{code, 1, 1} + values);
        };
        RecordsModel records(a.work, s);

        // The feeder node F with its item, the building node B 30 units away with 7 units.
        const vyk::GPoint feeder(1000, 2000), building(1030, 2000);
        QVERIFY(run(db, QStringLiteral("insert into REGIONI(pkid,code,deno) values(1,'01','PIEMONTE')")));
        QVERIFY(run(db, QStringLiteral("insert into PROVINCE(pkid,pkid_regi,code,sigla,deno) values(5,1,'001','TO','TORINO')")));
        QVERIFY(run(db, QStringLiteral("insert into net_reference(code,descr,dt_load,id_prov,istatc) values('P','d','x',5,'272')")));
        QVERIFY(run(db, QStringLiteral("insert into nodi_pt(code,source,geom) values('F',1,?),('B',1,?)"),
                    {vyk::pointToWkb(feeder, a.factory.get()), vyk::pointToWkb(building, a.factory.get())}));
        QVERIFY(run(db, QStringLiteral("insert into nodi_rete(code,code_node,source) values('RF','F',1)")));
        QVERIFY(run(db, QStringLiteral("insert into nodi_inf(code,code_node,etichetta,fk_categoria_nodo,source) "
                                       "values('IB','B','7',13,1)")));
        const auto pkidOf = [&](const char* table, const char* code) {
            return one(db, QStringLiteral("select pkid from %1 where code='%2'").arg(QLatin1String(table), QLatin1String(code)))
                .toInt();
        };
        const int item = pkidOf("nodi_rete", "RF");
        const int nodeF = pkidOf("nodi_pt", "F");
        const int nodeB = pkidOf("nodi_pt", "B");
        const auto indexed = [&] { // "pkid: minX..maxX" of the tree's entries
            QStringList boxes;
            for (const NttSpatialIndex::Entry& e : a.index.entries(NttSpatialIndex::Terminazione))
                boxes << QStringLiteral("%1: %2..%3").arg(e.id).arg(e.box.minX).arg(e.box.maxX);
            return boxes;
        };

        // Read-only: refused before anything is written or indexed.
        a.editMode = 1;
        QCOMPARE(records.newTerm(nodeF, nodeB, item), QStringLiteral("KO"));
        QCOMPARE(one(db, QStringLiteral("select count(*) from terminazione")), QStringLiteral("0"));
        a.editMode = 0;

        // A new termination: the building code from the project's place, the units from the
        // building's label, and its tree entry once the scope commits.
        QCOMPARE(records.newTerm(nodeF, nodeB, item), QString());
        QCOMPARE(one(db, QStringLiteral("select code||'|'||code_rete||'|'||code_building||'|'||num_ui "
                                        "from terminazione")),
                 QStringLiteral("Tterm|RF|01_001272_B|7"));
        // 30 map units near the equator, 9 degrees off the UTM zone's meridian: about 30.4 m.
        const int distanceCm = one(db, QStringLiteral("select distanza_acc_cm from terminazione")).toInt();
        QVERIFY2(distanceCm > 2950 && distanceCm < 3150, qPrintable(QString::number(distanceCm)));
        const int term = pkidOf("terminazione", "Tterm");
        QCOMPARE(indexed(), QStringList{QStringLiteral("%1: 1030..1030").arg(term)});
        QCOMPARE(records.newTerm(nodeF, nodeB, item), QStringLiteral("EXISTS"));
        QCOMPARE(asked.first(), QStringLiteral("code 202 %1").arg(item));

        // Its drawing data: item node, building, building again for the missing access point.
        std::vector<TermPoint> lines;
        vyk::GPoint origin;
        QVERIFY(records.getTermPoints(item, lines, origin));
        QCOMPARE(lines.size(), size_t(1));
        QCOMPARE(lines.front().num_ui, 7);
        QCOMPARE(origin.x, feeder.x);
        QCOMPARE(lines.front().points.at(1).x, building.x);

        // The building node moves half a unit and gets 9 units: the termination follows it,
        // in the table and in the index; a node of another category drops it.
        const vyk::GPoint moved(1030.5, 2000);
        QVERIFY(run(db, QStringLiteral("update nodi_pt set geom=? where code='B'"), {vyk::pointToWkb(moved, a.factory.get())}));
        QVERIFY(run(db, QStringLiteral("update nodi_inf set etichetta='9' where code='IB'")));
        const int inf = pkidOf("nodi_inf", "IB");
        asked.clear();
        a.work.lock();
        QVERIFY(records.updateTerminazioneFromNodo(inf, true, building));
        a.work.unlock();
        QCOMPARE(one(db, QStringLiteral("select num_ui from terminazione where pkid=%1").arg(term)), QStringLiteral("9"));
        vyk::GPoint stored;
        QVERIFY(vyk::wkbToPoint(stored, QByteArray::fromHex(one(db, QStringLiteral("select hex(geom_civico) from terminazione")).toLatin1())));
        QCOMPARE(stored.x, moved.x);
        QCOMPARE(indexed(), QStringList{QStringLiteral("%1: 1029.5..1031.5").arg(term)});
        QVERIFY(run(db, QStringLiteral("update nodi_inf set fk_categoria_nodo=5 where code='IB'")));
        a.work.lock();
        QVERIFY(records.updateTerminazioneFromNodo(inf, false, vyk::GPoint(0, 0, 0)));
        a.work.unlock();
        QCOMPARE(one(db, QStringLiteral("select count(*) from terminazione where source!=3")), QStringLiteral("0"));
        QVERIFY(indexed().isEmpty());

        QVERIFY(!a.work.lockHeldByCurrentThread());
        QCOMPARE(f.dump(QStringLiteral("select count(*) from terminazione")), QStringLiteral("0")); // the model's file untouched
    }

    static void runGroupsAndPermitsAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        Alone a(db);
        RecordsModel::Services s = a.services();
        s.workZoneThemeActive = [] { return true; };
        s.newCode = a.countedCodes(QString());
        s.addRecord = [&](const QString& insert, const QString&, int, const QString& code, const QVariantList& values,
                          const geos::geom::Envelope*) {
            return run(db, insert, QVariantList{code, 1, 1} + values);
        };
        RecordsModel records(a.work, s);

        QVERIFY(run(db, QStringLiteral("insert into nodi_pt(code,source) values('Q1',1),('Q2',1)")));
        const int n1 = one(db, QStringLiteral("select pkid from nodi_pt where code='Q1'")).toInt();
        const int n2 = one(db, QStringLiteral("select pkid from nodi_pt where code='Q2'")).toInt();
        const auto zonesOf = [&](const char* node) {
            return one(db, QStringLiteral("select group_concat(code_gr_master) from ntt_gr_nodi where code_ntt='%1' "
                                          "and source!=3")
                               .arg(QLatin1String(node)));
        };

        // Two zones, their titles trimmed and upper-cased, by the panel's two ways in.
        const int z1 = records.createFormGruppo({{QStringLiteral("titolo"), " zona uno "}, {QStringLiteral("gr_type"), 1}});
        const int z2 = records.setFormGruppo(
            {{QStringLiteral("rec_found"), false}, {QStringLiteral("titolo"), "zona due"}, {QStringLiteral("gr_type"), 1}});
        QVERIFY(z1 > 0 && z2 > z1);
        QCOMPARE(records.getTitoloGruppo(z1), QStringLiteral("ZONA UNO"));

        // Members of a zone: the node layer and the map are told while the map colours by zone.
        a.layers->exchange(0);
        QVERIFY(records.addGruppo(z1, {n1, n2}, QStringLiteral("ntt_gr_nodi")));
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Nodes));
        QCOMPARE(a.mapSignals, 1);
        // An object is in one zone at a time: Q1 leaves G1 for G2, Q2 stays.
        QVERIFY(records.addGruppo(z2, {n1}, QStringLiteral("ntt_gr_nodi")));
        QCOMPARE(zonesOf("Q1"), QStringLiteral("G2"));
        QCOMPARE(zonesOf("Q2"), QStringLiteral("G1"));
        QCOMPARE(records.getFormGruppo(z1, true).value(QStringLiteral("nodi")).toInt(), 1);
        // A table that is no membership table is refused, nothing written.
        QVERIFY(!records.addGruppo(z2, {n2}, QStringLiteral("nodi_pt")));
        QCOMPARE(zonesOf("Q2"), QStringLiteral("G1"));

        // A permit group beside the zone: both named in the node's form, the zone first.
        const QString permits = records.createGruppo(QStringLiteral("permessi"));
        const int permitsPkid = one(db, QStringLiteral("select pkid from ntt_gr_master where code='%1'").arg(permits)).toInt();
        QVERIFY(records.addNttGruppo(permitsPkid, QStringLiteral("Q1"), QStringLiteral("ntt_gr_nodi")));
        const QVariantMap named = records.getGruppiDescrNtt(QStringLiteral("Q1"), QStringLiteral("ntt_gr_nodi"));
        QCOMPARE(named.value(QStringLiteral("gruppi_num")).toInt(), 2);
        QCOMPARE(named.value(QStringLiteral("gruppi_descr")).toString(), QStringLiteral("ZONA DUE e PERMESSI"));
        QCOMPARE(named.value(QStringLiteral("gruppi_first")).toString(), QStringLiteral("G2"));

        // A permit of the group with the issuing body's text from the services; a permit of a
        // group that does not exist is refused.
        QVERIFY(records.createFormGrPermesso({{QStringLiteral("code_gr_master"), permits},
                                              {QStringLiteral("tipo_permesso"), "scavo"},
                                              {QStringLiteral("fk_doc_ente"), 3},
                                              {QStringLiteral("dt_richiesta"), "20240105"}}));
        const QVariantList list = records.getGrPermessoList(permits);
        QCOMPARE(list.size(), 1);
        const QVariantMap permit = list.first().toMap();
        QCOMPARE(permit.value(QStringLiteral("tipo_permesso")).toString(), QStringLiteral("scavo"));
        QCOMPARE(permit.value(QStringLiteral("d_fk_doc_ente")).toString(), QStringLiteral("iddoc_ente3"));
        QCOMPARE(permit.value(QStringLiteral("dt_richiesta")).toString(), QStringLiteral("05-01-2024"));
        QVERIFY(!records.createFormGrPermesso({{QStringLiteral("code_gr_master"), "NOPE"}}));
        QCOMPARE(one(db, QStringLiteral("select count(*) from ntt_gr_permesso")), QStringLiteral("1"));
        QVERIFY(records.deleteGrPermesso(permit.value(QStringLiteral("pkid")).toInt()));
        QVERIFY(records.getGrPermessoList(permits).isEmpty());

        QVERIFY(!a.work.lockHeldByCurrentThread());
        QCOMPARE(f.dump(QStringLiteral("select count(*) from ntt_gr_nodi")), QStringLiteral("0")); // the model's file untouched
    }

    static void runDocumentsAndRegistryAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        Alone a(db);
        RecordsModel::Services s = a.services();
        s.newCode = a.countedCodes(QStringLiteral("R"));
        s.addRecord = [&](const QString& insert, const QString&, int, const QString& code, const QVariantList& values,
                          const geos::geom::Envelope*) {
            return run(db, insert, QVariantList{code, 1, 1} + values);
        };
        RecordsModel records(a.work, s);

        // A registry entry: new through the save, its name upper-cased, read back by key.
        QVERIFY(run(db, QStringLiteral("insert into nodi_pt(code,source) values('K1',1)")));
        const QString entry = records.setFormAnagrafica(
            {{QStringLiteral("pkid"), 0}, {QStringLiteral("denom"), " rossi srl "}, {QStringLiteral("email"), "a@b.it"}});
        QCOMPARE(entry, QStringLiteral("AR1"));
        const int entryPkid = one(db, QStringLiteral("select pkid from anagrafica where code='AR1'")).toInt();
        QCOMPARE(records.getFormAnagrafica(entryPkid).value(QStringLiteral("denom")).toString(), QStringLiteral("ROSSI SRL"));

        // Linked to a node: the node layer and the map are told; a missing node is refused.
        a.layers->exchange(0);
        QVERIFY(records.linkAnagraficaNodi(QStringLiteral("K1"), entry));
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Nodes));
        QCOMPARE(a.mapSignals, 1);
        QVERIFY(records.hasLinkAnagraficaNodi(QStringLiteral("K1"), entry));
        QVERIFY(!records.linkAnagraficaNodi(QStringLiteral("NOPE"), entry));
        QCOMPARE(one(db, QStringLiteral("select count(*) from anagrafica_nodi")), QStringLiteral("1"));
        // Unlinking only: the link goes, the entry stays.
        QVERIFY(records.deleteAnagrafica(entryPkid, true));
        QVERIFY(!records.hasLinkAnagraficaNodi(QStringLiteral("K1"), entry));
        QCOMPARE(one(db, QStringLiteral("select source from anagrafica where code='AR1'")), QStringLiteral("1"));

        // A document of a permit, listed with its date and issuing body's text.
        QVERIFY(run(db, QStringLiteral("insert into ntt_gr_master(code,titolo,gr_type,source) values('PG','PERMESSI',0,1)")));
        QVERIFY(run(db, QStringLiteral("insert into ntt_gr_permesso(code,code_gr_master,source) values('PP','PG',1)")));
        const QString doc = records.setFormDocStorage({{QStringLiteral("pkid"), 0},
                                                       {QStringLiteral("descr"), "verbale"},
                                                       {QStringLiteral("client_path"), "scan.PDF"},
                                                       {QStringLiteral("photo_path"), "/x/scan.pdf"},
                                                       {QStringLiteral("dt_doc"), "20240301"},
                                                       {QStringLiteral("fk_doc_ente"), 2}});
        QVERIFY2(doc.startsWith(QLatin1String("DR")), qPrintable(doc)); // the documents' prefix
        QVERIFY(records.linkGrPermessoDoc(QStringLiteral("PP"), doc));
        const QVariantList listed = records.getDocStorageList(QStringLiteral("PP"));
        QCOMPARE(listed.size(), 1);
        const QVariantMap row = listed.first().toMap();
        QCOMPARE(row.value(QStringLiteral("dt_doc")).toString(), QStringLiteral("01-03-2024"));
        QCOMPARE(row.value(QStringLiteral("d_fk_doc_ente")).toString(), QStringLiteral("iddoc_ente2"));
        QCOMPARE(row.value(QStringLiteral("f_ext")).toString(), QStringLiteral("pdf"));

        // A document once sent keeps its flags when saved with the same file, and waits to be
        // sent again with a new one.
        const int docPkid = row.value(QStringLiteral("pkid")).toInt();
        QVERIFY(run(db, QStringLiteral("update doc_storage set bin_sent=1, bin_uploaded=1, source=1")));
        QVariantMap form = records.getFormDocStorage(docPkid);
        form.insert(QStringLiteral("descr"), QStringLiteral("verbale firmato"));
        QCOMPARE(records.setFormDocStorage(form), doc);
        QCOMPARE(one(db, QStringLiteral("select descr||'|'||bin_sent||bin_uploaded from doc_storage")),
                 QStringLiteral("verbale firmato|11"));
        form.insert(QStringLiteral("photo_path"), QStringLiteral("/x/scan2.pdf"));
        QCOMPARE(records.setFormDocStorage(form), doc);
        QCOMPARE(one(db, QStringLiteral("select photo_path||'|'||bin_sent||bin_uploaded from doc_storage")),
                 QStringLiteral("/x/scan2.pdf|00"));

        // Unlinking needs the permit; then only the link goes.
        QVERIFY(!records.deleteDocStorage(docPkid, true, QString()));
        QVERIFY(records.deleteDocStorage(docPkid, true, QStringLiteral("PP")));
        QVERIFY(records.getDocStorageList(QStringLiteral("PP")).isEmpty());
        QCOMPARE(records.getDocStorageList(QString()).size(), 1);

        QVERIFY(!a.work.lockHeldByCurrentThread());
        QCOMPARE(f.dump(QStringLiteral("select count(*) from doc_storage")), QStringLiteral("0")); // the model's file untouched
    }

    static void runInspectionsAndAttachmentsAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        Alone a(db);
        QStringList asked;
        double photoX = 0;
        RecordsModel::Services s = a.services();
        s.addRecord = [&](const QString& insert, const QString&, int, const QString& code, const QVariantList& values,
                          const geos::geom::Envelope*) {
            return run(db, insert, QVariantList{code, 1, 1} + values);
        };
        s.plainCode = a.countedCodes(QStringLiteral("V"));
        s.photoMoved = [&](const QString& table, qint64 pkid, double x, double) {
            asked << QStringLiteral("photo %1 %2").arg(table).arg(pkid);
            photoX = x;
        };
        RecordsModel records(a.work, s);
        QVERIFY(run(db, QStringLiteral("insert into nodi_pt(code,source) values('V1',1)")));
        const auto inspections = [&] {
            return one(db, QStringLiteral("select count(*)||':'||ifnull(group_concat(fl_zaruruza||notes),'') "
                                          "from zaruruza_nodi where source!=3"));
        };

        // An inspection takes its live node's code; the node layer and the map are told.
        a.layers->exchange(0);
        QVERIFY(records.createZaruruza(QStringLiteral("V1"), QStringLiteral("zaruruza_nodi"), 1, 0, 0,
                                       QStringLiteral("da vedere")));
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Nodes));
        QCOMPARE(a.mapSignals, 1);
        QVERIFY(!records.createZaruruza(QStringLiteral("NOPE"), QStringLiteral("zaruruza_nodi")));
        QVERIFY(!records.createZaruruza(QStringLiteral("V1"), QStringLiteral("nodi_pt")));
        QCOMPARE(inspections(), QStringLiteral("1:0da vedere"));
        QVariantMap form = records.getFormZaruruza(QStringLiteral("V1"), QStringLiteral("zaruruza_nodi"));
        QCOMPARE(form.value(QStringLiteral("rec_found")).toBool(), true);
        form.insert(QStringLiteral("fl_zaruruza"), 1);
        form.insert(QStringLiteral("notes"), QStringLiteral(" visto "));
        QVERIFY(records.setFormZaruruza(form, QStringLiteral("zaruruza_nodi")));
        QCOMPARE(inspections(), QStringLiteral("1:1visto"));
        // One never sent goes at once, row and all.
        QVERIFY(records.deleteZaruruza(QStringLiteral("zaruruza_nodi"), QStringLiteral("V1")));
        QCOMPARE(one(db, QStringLiteral("select count(*) from zaruruza_nodi")), QStringLiteral("0"));

        // A photo at a GPS fix: the code without variant, the point in map units to the services.
        const auto save = [&](const QString& code, const QString& parent, const QString& path) {
            const QString none;
            return code.isEmpty() ? records.saveAttachment(QStringLiteral("node_photos"), parent, 0, path, none, 45, 9, 0,
                                                           0, 0, 0, 0, 0, 0, 0, none, none, none, 0, 0, 0, 0)
                                  : records.saveAttachmentByCode(code, QStringLiteral("node_photos"), parent, 0, path,
                                                                 none, 45, 9, 0, 0, 0, 0, 0, 0, 0, 0, none, none,
                                                                 none, 0, 0, 0, 0);
        };
        const QString photo = save(QString(), QStringLiteral("V1"), QStringLiteral("/pics/a.jpg"));
        QCOMPARE(photo, QStringLiteral("PV1"));
        const int first = one(db, QStringLiteral("select pkid from node_photos where code='PV1'")).toInt();
        QCOMPARE(asked, QStringList{QStringLiteral("photo node_photos %1").arg(first)});
        QCOMPARE(qRound(photoX), 1001875); // 9 degrees east in EPSG:3857
        QCOMPARE(records.getAttachList(QStringLiteral("node_photos"), QStringLiteral("V1")).size(), 1);

        // Saved again by its code: the older row and its tree entry give way to the new one.
        a.index.insertPoint(NttSpatialIndex::NodePhotos, first, vyk::GPoint(photoX, 0));
        QCOMPARE(save(photo, QStringLiteral("V1"), QStringLiteral("/pics/b.jpg")), photo);
        QCOMPARE(one(db, QStringLiteral("select count(*)||':'||photo_path from node_photos")), QStringLiteral("1:/pics/b.jpg"));
        QVERIFY(one(db, QStringLiteral("select pkid from node_photos")).toInt() != first);
        QCOMPARE(a.index.count(NttSpatialIndex::NodePhotos), 0);
        // A photo of a node that does not exist, or of a table that is none, is refused.
        QCOMPARE(save(QString(), QStringLiteral("NOPE"), QStringLiteral("/pics/c.jpg")), QString());
        QVERIFY(records.getAttachList(QStringLiteral("nodi_pt"), QStringLiteral("V1")).isEmpty());
        QCOMPARE(one(db, QStringLiteral("select count(*) from node_photos")), QStringLiteral("1"));

        // A downloaded file: its path and sent flag, the photo layers reloaded.
        asked.clear();
        QVERIFY(records.updatePhotoPath(photo, QStringLiteral("node_photos"), QStringLiteral("/dl/a.jpg")));
        QCOMPARE(one(db, QStringLiteral("select photo_path||'|'||bin_sent from node_photos")), QStringLiteral("/dl/a.jpg|1"));
        QCOMPARE(asked, QStringList{QStringLiteral("photo node_photos 0")});
        QCOMPARE(records.deletePhoto(QStringLiteral("node_photos"), photo), QStringLiteral("OK"));
        QVERIFY(records.getAttachList(QStringLiteral("node_photos"), QStringLiteral("V1")).isEmpty());

        QVERIFY(!a.work.lockHeldByCurrentThread());
        QCOMPARE(f.dump(QStringLiteral("select count(*) from node_photos")), QStringLiteral("0")); // the model's file untouched
    }

    // Creation: a node with its tree entry and notice, children refused without a live
    // parent, a sheath in a route and a duct in a route infrastructure both rows or neither,
    // a route's infrastructure row made once.
    // Deletion: a downloaded node goes with its infrastructure rows of both formats, its item
    // with its termination, its accessory, membership and registry link, all kept marked for
    // the upload; an item's deletion tells the node layer and the map. A cable made here goes
    // at once, a downloaded one only for a reviewer and is then kept marked, with the
    // attachments told; a laid cable and a table name that is not one are refused.
    static void runDeletionAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        Alone a(db);
        RecordsModel::Services s = a.services();
        s.codeOf = [&](int whatTable, int pkid) {
            return one(db, QStringLiteral("select code from %1 where pkid=%2")
                               .arg(QLatin1String(whatTable == 0 ? "nodi_pt" : "tratte_ln"))
                               .arg(pkid));
        };
        RecordsModel records(a.work, s);
        const auto pkidOf = [&](const char* table, const char* code) {
            return one(db, QStringLiteral("select pkid from %1 where code='%2'").arg(QLatin1String(table), QLatin1String(code)))
                .toInt();
        };
        const auto live = [&](const char* table) {
            return one(db, QStringLiteral("select group_concat(code) from (select code from %1 where source!=3 order by code)")
                               .arg(QLatin1String(table)));
        };

        // Two downloaded nodes: ND with one row of each kind, NK with an item and its termination,
        // in tables the earlier runs leave empty.
        for (const char* table : {"nodi_pt", "nodi_inf", "nodi_inf_ab", "nodi_rete", "terminazione", "nodi_items",
                                  "ntt_gr_nodi", "anagrafica_nodi", "collcavo", "tratte_cavo"})
            QVERIFY(run(db, QStringLiteral("delete from %1").arg(QLatin1String(table))));
        for (const char* sql :
             {"insert into nodi_pt(code,source,created) values('ND',1,0),('NK',1,0)",
              "insert into nodi_inf(code,code_node,source,created) values('ND.inf','ND',1,0)",
              "insert into nodi_inf_ab(code,code_node,source,created) values('ND.ab','ND',1,0)",
              "insert into nodi_rete(code,code_node,source,created) values('ND.rete','ND',1,0),('NK.rete','NK',1,0)",
              "insert into terminazione(code,code_rete,source,created) values('ND.term','ND.rete',1,0),"
              "('NK.term','NK.rete',1,0)",
              "insert into nodi_items(code,code_node,source,created) values('ND.item','ND',1,0)",
              "insert into ntt_gr_nodi(code,code_ntt,code_gr_master,source,created) values('ND.gr','ND','G1',1,0)",
              "insert into anagrafica_nodi(code,code_ntt,code_anagrafica,source,created) values('ND.anag','ND','A1',1,0)"})
            QVERIFY(run(db, QLatin1String(sql)));

        QVERIFY(records.deleteNode(pkidOf("nodi_pt", "ND"), true));
        const QList<QPair<const char*, QString>> after{
            {"nodi_pt", "NK"},          {"nodi_inf", ""},   {"nodi_inf_ab", ""}, {"nodi_rete", "NK.rete"},
            {"terminazione", "NK.term"}, {"nodi_items", ""}, {"ntt_gr_nodi", ""}, {"anagrafica_nodi", ""}};
        for (const auto& row : after)
            QCOMPARE(live(row.first), row.second);
        QCOMPARE(one(db, QStringLiteral("select count(*) from nodi_pt where code='ND' and source=3")), QStringLiteral("1"));
        QCOMPARE(one(db, QStringLiteral("select count(*) from nodi_inf_ab where source=3")), QStringLiteral("1"));
        QVERIFY(records.deleteNode(99999, true)); // an unknown node: nothing to delete
        QCOMPARE(live("nodi_pt"), QStringLiteral("NK"));

        a.layers->exchange(0);
        a.mapSignals = 0;
        QCOMPARE(records.deleteNodiReteItem(pkidOf("nodi_rete", "NK.rete")), QStringLiteral("OK"));
        QCOMPARE(live("terminazione"), QString());
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Nodes));
        QCOMPARE(a.mapSignals, 1);

        // Cables: EH made here, ED downloaded, EL made here and laid in a duct.
        QVERIFY(run(db, QStringLiteral("insert into collcavo(code,source,created) values('EH',1,1),('ED',1,0),('EL',1,1)")));
        QVERIFY(run(db, QStringLiteral("insert into tratte_cavo(code,code_tubo,code_collcavo,source,created) "
                                       "values('L1','T1','EL',1,1)")));
        a.role = QStringLiteral("OPE");
        QCOMPARE(records.deleteCollCavo(pkidOf("collcavo", "EH")), QStringLiteral("OK"));
        QCOMPARE(one(db, QStringLiteral("select count(*) from collcavo where code='EH'")), QStringLiteral("0"));
        QCOMPARE(records.deleteCollCavo(pkidOf("collcavo", "ED")), QStringLiteral("NOT_CREATED"));
        QCOMPARE(records.deleteCollCavo(pkidOf("collcavo", "EL")), QStringLiteral("LINKED"));
        QCOMPARE(live("collcavo"), QStringLiteral("ED,EL"));
        QCOMPARE(a.photoMarks, 0);
        a.role = QStringLiteral("REV");
        a.layers->exchange(0);
        QCOMPARE(records.deleteCollCavo(pkidOf("collcavo", "ED")), QStringLiteral("OK"));
        QCOMPARE(one(db, QStringLiteral("select source from collcavo where code='ED'")), QStringLiteral("3"));
        QCOMPARE(a.photoMarks, 1);
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Routes));

        QVERIFY(run(db, QStringLiteral("insert into nodi_items(code,code_node,source,created) values('NK.item','NK',1,1)")));
        QVERIFY(!records.deleteNtt(QStringLiteral("NK.item"), QStringLiteral("nodi_items; drop table nodi_pt")));
        QCOMPARE(live("nodi_items"), QStringLiteral("NK.item"));

        QVERIFY(!a.work.lockHeldByCurrentThread());
        QCOMPARE(f.dump(QStringLiteral("select count(*) from collcavo")), QStringLiteral("0")); // the model's file untouched
    }

    static void runCreationAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        Alone a(db);
        QStringList asked;
        QString failing; // the table whose inserts fail
        RecordsModel::Services s = a.services();
        s.newCode = a.countedCodes(QStringLiteral("K"));
        s.addRecord = [&](const QString& insert, const QString& table, int tree, const QString& code,
                          const QVariantList& values, const geos::geom::Envelope* box) {
            QVariantList bound{code, 1, 1};
            if (box)
                bound << box->getMinX() << box->getMinY() << box->getMaxX() << box->getMaxY();
            asked << QStringLiteral("%1 %2 %3").arg(table, code).arg(tree)
                    + (box ? QStringLiteral(" %1,%2,%3,%4")
                                 .arg(box->getMinX())
                                 .arg(box->getMinY())
                                 .arg(box->getMaxX())
                                 .arg(box->getMaxY())
                           : QString());
            return table != failing && run(db, insert, bound + values);
        };
        RecordsModel records(a.work, s);
        const auto count = [&](const QString& table) { return one(db, QStringLiteral("select count(*) from %1").arg(table)); };

        // A node at a point: the node tree and the integer box go with its insert, the node
        // layer and the map are told once.
        a.layers->exchange(0);
        const QString node = records.createNode(10.4, 20.6, true);
        QCOMPARE(node, QStringLiteral("NK1"));
        QCOMPARE(asked, QStringList{QStringLiteral("nodi_pt NK1 %1 10,20,11,21").arg(int(NttSpatialIndex::NodiPt))});
        QCOMPARE(one(db, QStringLiteral("select xmin||','||ymax||':'||(geom is not null) from nodi_pt where code='NK1'")),
                 QStringLiteral("10,21:1"));
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Nodes));
        QCOMPARE(a.mapSignals, 1);
        // A point that cannot be used: refused before a code is asked for.
        QCOMPARE(records.createNode(std::nan(""), 1, true), QString());
        QCOMPARE(records.createNode(1, HUGE_VAL, true), QString());

        // Children only of a live parent: a missing or deleted node makes nothing.
        QVERIFY(run(db, QStringLiteral("insert into nodi_pt(code,source) values('NDEL',3)")));
        QCOMPARE(records.createNodiReteItem(QStringLiteral("NOPE")), QString());
        QCOMPARE(records.createNodiReteAb(QStringLiteral("NDEL"), 1), QString());
        QCOMPARE(records.createNodiItems(QStringLiteral("NDEL"), false), 0);
        QCOMPARE(a.codes, 1);
        const QString bay = records.createNodiReteItem(node);
        QCOMPARE(one(db, QStringLiteral("select code_node||':'||fk_funzione from nodi_rete where code='%1'").arg(bay)),
                 QStringLiteral("NK1:21"));
        a.mapSignals = 0;
        const int item = records.createNodiItems(node, false);
        QCOMPARE(one(db, QStringLiteral("select code||':'||code_node from nodi_items where pkid=%1").arg(item)),
                 QStringLiteral("IK3:NK1"));
        QCOMPARE(a.mapSignals, 1);

        // A new sheath laid in a route: both rows, or neither when the link cannot be written.
        QVERIFY(run(db, QStringLiteral("insert into tratte_ln(code,source) values('RK',1)")));
        const QString sheath = records.createSheathInTratta(QStringLiteral("RK"));
        QVERIFY(!sheath.isEmpty());
        QCOMPARE(one(db, QStringLiteral("select code_sheath from tratte_sheath where code_tratta='RK'")), sheath);
        const QString sheaths = count(QStringLiteral("sheath"));
        failing = QStringLiteral("tratte_sheath");
        QCOMPARE(records.createSheathInTratta(QStringLiteral("RK")), QString());
        QCOMPARE(count(QStringLiteral("sheath")), sheaths);
        failing.clear();

        // A route's infrastructure row with the given length, made once; none for an unknown route.
        QVERIFY(records.ensureTratteInf(QStringLiteral("RK"), 300));
        QCOMPARE(one(db, QStringLiteral("select lun_tratto_cm from tratte_inf where code_tratta='RK'")), QStringLiteral("300"));
        QVERIFY(!records.ensureTratteInf(QStringLiteral("RK"), 5));
        QVERIFY(!records.ensureTratteInf(QStringLiteral("NOPE_SUB_1"), 5));
        QCOMPARE(one(db, QStringLiteral("select count(*) from tratte_inf where code_tratta in ('RK','NOPE_SUB_1')")),
                 QStringLiteral("1"));

        // A copied duct placed in the route infrastructure: the live duct's values under a new
        // code, then its placing; an unknown infrastructure copies nothing, nor does a duct
        // marked deleted; a placing that fails keeps no duct.
        const QString inf = one(db, QStringLiteral("select code from tratte_inf where code_tratta='RK'"));
        QVERIFY(run(db, QStringLiteral("insert into tratte_tubi(code,id_tubo,fk_stato,source) "
                                       "values('KDUCT',6,2,0),('KGONE',1,1,3)")));
        asked.clear();
        const QString copy = records.dupTratteTubiInTratta(QStringLiteral("KDUCT"), inf);
        QCOMPARE(asked.first(), QStringLiteral("tratte_tubi %1 %2").arg(copy).arg(int(NttSpatialIndex::noTree)));
        QCOMPARE(one(db, QStringLiteral("select id_tubo||':'||fk_stato from tratte_tubi where code='%1'").arg(copy)),
                 QStringLiteral("6:2"));
        QCOMPARE(one(db, QStringLiteral("select code_tubo from tubi_in_tratte where code_tratta_inf='%1'").arg(inf)),
                 copy);
        asked.clear();
        QCOMPARE(records.dupTratteTubiInTratta(QStringLiteral("KDUCT"), QStringLiteral("NOPE")), QString());
        QCOMPARE(records.dupTratteTubiInTratta(QStringLiteral("KGONE"), inf), QString());
        QVERIFY(asked.isEmpty());
        const QString ducts = count(QStringLiteral("tratte_tubi"));
        failing = QStringLiteral("tubi_in_tratte");
        QCOMPARE(records.createTratteTubiInTratta(inf), QString());
        QCOMPARE(count(QStringLiteral("tratte_tubi")), ducts);
        failing.clear();

        QVERIFY(!a.work.lockHeldByCurrentThread());
        QCOMPARE(f.dump(QStringLiteral("select count(*) from sheath")), QStringLiteral("0")); // the model's file untouched
    }

    // The paste: a route's infrastructure row, live duct and cable copied onto another route
    // whose row keeps its code and length, with the route notice and one map signal; a paste
    // onto itself or from a deleted route writes nothing, nor does a node paste in a
    // base-format project.
    static void runPasteAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        Alone a(db);
        RecordsModel::Services s = a.services();
        s.newCode = a.countedCodes(QStringLiteral("P"));
        RecordsModel records(a.work, s);
        for (const char* sql :
             {"insert into tratte_ln(code,source) values('RS',0),('RD',0),('RGONE',3)",
              "insert into tratte_inf(code,code_tratta,num_tratti,lun_tratto_cm,sondata,source) values"
              "('RS.inf','RS',0,100,1,0),('RD.inf','RD',0,555,0,0)",
              "insert into tubi_in_tratte(code,code_tratta_inf,code_tubo,source) values('RS.pl','RS.inf','RS.t',0)",
              "insert into tratte_tubi(code,id_tubo,source) values('RS.t',4,0)",
              "insert into collcavo(code,source) values('PE',0)",
              "insert into tratte_cavo(code,code_tubo,code_collcavo,fk_stato,source) values('RS.c','RS.t','PE',2,0)"})
            QVERIFY(run(db, QLatin1String(sql)));
        const auto routeRows = [&] {
            return one(db, QStringLiteral("select group_concat(code||':'||source) from (select code,source from tratte_inf "
                                          "union all select code,source from tubi_in_tratte union all select code,source "
                                          "from tratte_tubi union all select code,source from tratte_cavo order by 1)"));
        };
        const QString before = routeRows();
        QVERIFY(!records.pasteTratta(QStringLiteral("RS"), QStringLiteral("RS")));
        QVERIFY(!records.pasteTratta(QStringLiteral("RGONE"), QStringLiteral("RD")));
        QCOMPARE(routeRows(), before);

        a.layers->exchange(0);
        a.mapSignals = 0;
        QVERIFY(records.pasteTratta(QStringLiteral("RS"), QStringLiteral("RD")));
        QCOMPARE(one(db, QStringLiteral("select code||':'||lun_tratto_cm||':'||sondata from tratte_inf where code_tratta='RD' "
                                        "and source!=3")),
                 QStringLiteral("RD.inf:555:1"));
        QCOMPARE(one(db, QStringLiteral("select t.id_tubo||':'||c.code_collcavo||':'||c.fk_stato from tubi_in_tratte p "
                                        "join tratte_tubi t on t.code=p.code_tubo join tratte_cavo c on c.code_tubo=t.code "
                                        "where p.code_tratta_inf='RD.inf' and p.source!=3")),
                 QStringLiteral("4:PE:2"));
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Routes));
        QCOMPARE(a.mapSignals, 1);

        QVERIFY(run(db, QStringLiteral("insert into nodi_pt(code,source) values('PS',0),('PD',0)")));
        QVERIFY(!records.pasteNodo(QStringLiteral("PS"), QStringLiteral("PD")));
        QCOMPARE(one(db, QStringLiteral("select count(*) from nodi_pt where code in ('PS','PD') and source=0")),
                 QStringLiteral("2"));
        QVERIFY(!a.work.lockHeldByCurrentThread());
        QCOMPARE(f.dump(QStringLiteral("select count(*) from tratte_ln")), QStringLiteral("0")); // the model's file untouched
    }

    // The map's geometry edits: a new route measured, boxed and entered in the records' own
    // index at the commit; a node moved with the route vertex on it dragged along and
    // re-measured; a reshaped route with the route notice and a map signal; every edit
    // refused while the project may only be read; the recount of all route lengths.
    static void runGeometryEditsAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        Alone a(db);
        RecordsModel::Services s = a.services();
        s.newCode = a.countedCodes(QStringLiteral("G"));
        RecordsModel records(a.work, s);
        const geos::geom::GeometryFactory* factory = a.factory.get();
        // EPSG:3857 near Turin: 100 map units east are about 70 m.
        const vyk::GPoint start(850000, 5630000);
        const vyk::GPoint end(850100, 5630000);

        QString code;
        int length = 0;
        QVERIFY(records.addNewSegmentGeom(vyk::linesToWkbMultiLineString({{start, end}}, factory), code, length));
        QCOMPARE(code, QStringLiteral("SG1"));
        QVERIFY(length > 6000 && length < 8000);
        const int route = one(db, QStringLiteral("select pkid from tratte_ln where code='SG1'")).toInt();
        std::vector<int> found;
        a.index.searchPoint(NttSpatialIndex::TratteLn, start, found);
        QCOMPARE(found, std::vector<int>{route});

        QVERIFY(run(db, QStringLiteral("insert into nodi_pt(code,source,geom) values('GN',0,?)"),
                    {vyk::pointToWkb(start, factory)}));
        const int node = one(db, QStringLiteral("select pkid from nodi_pt where code='GN'")).toInt();
        a.editMode = 1;
        QVERIFY(!records.moveNode(node, {850000, 5630050}, true));
        QVERIFY(!records.addNewSegmentGeom(vyk::linesToWkbMultiLineString({{start, end}}, factory), code, length));
        a.editMode = 0;
        QVERIFY(records.moveNode(node, {850000, 5630050}, true));
        QCOMPARE(one(db, QStringLiteral("select ymax||':'||source from nodi_pt where code='GN'")), QStringLiteral("5630050:2"));
        std::vector<vyk::GPoint> points;
        QVERIFY(vyk::wkbToVertices(QByteArray::fromHex(one(db, QStringLiteral("select hex(geom) from tratte_ln where "
                                                                                "code='SG1'")).toLatin1()),
                                   points));
        QCOMPARE(points.front().y, 5630050.0);
        QCOMPARE(points.back().y, 5630000.0);

        a.layers->exchange(0);
        a.mapSignals = 0;
        QVERIFY(records.saveSegmentGeom(route, vyk::linesToWkbMultiLineString({{start, {850200, 5630000}}}, factory),
                                        length));
        QVERIFY(length > 13000 && length < 16000);
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Routes));
        QCOMPARE(a.mapSignals, 1);

        // The recount: the route's length becomes its infrastructure row's.
        QVERIFY(run(db, QStringLiteral("insert into tratte_inf(code,code_tratta,num_tratti,lun_tratto_cm,source) "
                                       "values('SG1.inf','SG1',0,321,1)")));
        a.work.lock();
        const bool recounted = records.recalcAllRouteLengths();
        a.work.unlock();
        QVERIFY(recounted);
        QCOMPARE(one(db, QStringLiteral("select lunghezza_cm from tratte_ln where code='SG1'")), QStringLiteral("321"));
        QVERIFY(!a.work.lockHeldByCurrentThread());
        QCOMPARE(f.dump(QStringLiteral("select count(*) from tratte_ln")), QStringLiteral("0")); // the model's file untouched
    }

    // The older survey tables: without them the readers answer their defaults and a save
    // fails; with them a node's save is written, told to the node layer and the map, and a
    // deleted row is not revived by the change rule.
    static void runSurveyTablesAlone(WorkDbFixture& f, QSqlDatabase& db)
    {
        Alone a(db);
        RecordsModel records(a.work, a.services());
        const auto save = [&](const QString& code, int source) {
            return records.saveNode(code, 1, 2, 3, 4, 5, 6, 7, QStringLiteral("n"), QStringLiteral("nome"),
                                    QStringLiteral("via"), QStringLiteral("1"), source, 8, 9, 10, 11, 12, QString(), 13,
                                    QString());
        };
        QCOMPARE(records.getNodePipeDetail(QStringLiteral("SN"), 1).value(QStringLiteral("diameter_mm_4")).toInt(), 40);
        QVERIFY(records.getSegmentDetails(QStringLiteral("SS")).isEmpty());
        QVERIFY(!save(QStringLiteral("SN"), 2));

        QVERIFY(run(db, QStringLiteral("create table nodes(pkid integer primary key, code text, node_type int, "
                                       "node_schema int, lunghezza_cm int, altezza_cm int, profondita_cm int, "
                                       "diameter_cm int, obstructed int, notes text, nome text, indirizzo text, "
                                       "civico text, tim_type int, photo_ok int, notes_on_map int, aperto int, "
                                       "utilizzab int, stato text, prop int, dim_poz text, source int, created int)")));
        QVERIFY(run(db, QStringLiteral("insert into nodes(code,source) values('SN',0),('SGONE',3)")));
        a.layers->exchange(0);
        a.mapSignals = 0;
        QVERIFY(save(QStringLiteral("SN"), -1));
        QCOMPARE(one(db, QStringLiteral("select nome||':'||lunghezza_cm||':'||source||':'||(stato is null) from nodes "
                                        "where code='SN'")),
                 QStringLiteral("nome:3:2:1"));
        QCOMPARE(a.layers->exchange(0), int(ReloadNotice::Nodes));
        QCOMPARE(a.mapSignals, 1);
        QVERIFY(!save(QStringLiteral("SGONE"), -1));
        QCOMPARE(one(db, QStringLiteral("select source||':'||(nome is null) from nodes where code='SGONE'")),
                 QStringLiteral("3:1"));
        QVERIFY(run(db, QStringLiteral("drop table nodes")));
        QCOMPARE(f.dump(QStringLiteral("select count(*) from nodi_pt")), QStringLiteral("0")); // the model's file untouched
    }
};

KV_TEST_GUILESS_MAIN(TestRecordsAlone)
#include "tst_recordsalone.moc"
