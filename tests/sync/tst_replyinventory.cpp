// Every reply field the server client reads, fed a value of the wrong type or left out: the
// call fails, says which reply and field, and changes nothing it would have written. One row
// a field (or a kind of field, for the positional rows every table service shares); the
// stepwise operations' own rows are in tst_syncfaults, the interactive requests' in
// tst_login, tst_usermgm, tst_projectlists and tst_pricelisteditor.
#include <QtTest>

#include <functional>

#include "kvtestmain.h"
#include "syncfixture.h"

namespace {

const QString kServices = QStringLiteral("/tivel/services/kvcoll/");

// What the calls below may write: the settings, the decode and lot copies, the project
// record, the rows of the tables the rows of this test are for, and (unless a decode check
// before the failure rightly set them) the server client's time and log id.
QStringList state(SyncFixture& s, bool withClient = true)
{
    QStringList parts;
    for (const char* sql :
         {"select * from sync_metadata", "select * from first_run", "select * from deco_updates order by 1",
          "select * from idcavo order by pkid", "select * from computo_lotti order by code",
          "select * from computo_voci order by code", "select * from net_reference", "select * from nodi_pt order by code",
          "select * from ntt_gr_permesso order by code", "select * from node_photos order by code",
          "select * from strade order by code", "select * from zaruruza_nodi order by code",
          "select * from varianti_ntts order by 1"})
        parts << s.f.db->dump(QLatin1String(sql));
    parts << QString::number(s.f.model().getIsObsolete()) << s.f.model().getLastReleasePath();
    if (withClient) {
        EdiServices& services = *s.f.services;
        parts << services.serverTime().toString(Qt::ISODate) << QString::number(services.syncLogId())
              << QString::number(services.getMinVersion());
    }
    return parts;
}

// A call of the server client: what it needs first, then the call itself.
struct Call
{
    std::function<bool(SyncFixture&)> prepare;
    std::function<bool(SyncFixture&)> run;
    bool decodeCheckFirst = false; // a decode check that succeeds comes before the failure
};

Call call(const QString& name)
{
    const auto none = [](SyncFixture&) { return true; };
    static const QMap<QString, Call> calls = {
        // A client that has not checked the version yet.
        {"version", {none, [](SyncFixture& s) { return EdiServices(&s.f.model()).fetchAPIServer(); }}},
        {"seed",
         {none,
          [](SyncFixture& s) {
              EdiServices fresh(&s.f.model());
              return fresh.fetchAPIServer() && fresh.prepareSeed();
          }}},
        {"time", {none, [](SyncFixture& s) { return s.f.services->downloadTime(QString()); }}},
        {"decodes",
         {[](SyncFixture& s) { return s.f.services->syncDecodes() && !s.f.server.bumpTable("IDCAVO").isEmpty(); },
          [](SyncFixture& s) { return s.f.services->syncDecodes(true); }}},
        {"decode table",
         {[](SyncFixture& s) { return s.f.services->syncDecodes() && !s.f.server.bumpTable("IDCAVO").isEmpty(); },
          [](SyncFixture& s) { return s.f.services->syncDecodes(true); }, true}},
        {"lots",
         {[](SyncFixture& s) { return s.f.services->syncDecodes() && !s.f.server.bumpTable("COMPUTO_LOTTI").isEmpty(); },
          [](SyncFixture& s) { return s.f.services->syncDecodes(); }, true}},
        {"items",
         {[](SyncFixture& s) {
              const QString lot = s.value("select code from computo_lotti order by code desc limit 1");
              return s.f.services->syncDecodes() && s.f.model().setMetadata("lotto", lot)
                  && s.f.model().setMetadata("lotto_version", "19700101000000");
          },
          [](SyncFixture& s) { return s.f.services->syncLotto(); }, true}},
        {"projects", {none, [](SyncFixture& s) { return !s.f.services->getProjects(0, 0, -1, QString()).isEmpty(); }}},
        {"description", {none, [](SyncFixture& s) { return s.f.services->describeProject(s.pkid).value("allok").toBool(); }}},
        {"update", {none, [](SyncFixture& s) { return s.f.services->getProjectUpdate().value("allok").toBool(); }}},
        {"start edit", {none, [](SyncFixture& s) { return !s.f.services->startEdit().isEmpty(); }}},
        {"stop edit", {none, [](SyncFixture& s) { return s.f.services->stopEdit(); }}},
        {"project record", {none, [](SyncFixture& s) { return s.f.services->downloadProjectExt(0); }}},
        {"edit project", {none, [](SyncFixture& s) { return s.f.services->editProject(s.pkid, 1, "{}", 0); }}},
        {"variant status",
         {none, [](SyncFixture& s) { return !s.f.services->updateVarianteStatus(s.pkid, "V1", 0, 1, 0).isEmpty(); }}},
        {"delete project", {none, [](SyncFixture& s) { return s.f.services->deleteProject(s.pkid + 1000); }}},
        {"nodes", {none, [](SyncFixture& s) { return s.f.services->downloadEntity(0, false, "getNodiPt", true); }}},
        {"permits", {none, [](SyncFixture& s) { return s.f.services->downloadEntity(0, false, "getGrPermesso", true); }}},
        {"variant objects",
         {none, [](SyncFixture& s) { return s.f.services->downloadEntity(0, false, "getVariantiNtts"); }}},
        {"photo list",
         {none,
          [](SyncFixture& s) { return s.f.services->downloadAttachmentList("node_photos", "code_node", 0, true); }}},
        {"upload",
         {[](SyncFixture& s) {
              return !s.editInspection("zaruruza_nodi", "prova").isEmpty() && s.f.services->syncDecodes(true);
          },
          [](SyncFixture& s) { return s.f.services->sendModifiedNt2("setZaruruzaNodi"); }}},
        // An upload of the route inspections: the rows above use up the node inspections.
        {"route upload",
         {[](SyncFixture& s) {
              return !s.editInspection("zaruruza_tratte", "prova").isEmpty() && s.f.services->syncDecodes(true);
          },
          [](SyncFixture& s) { return s.f.services->sendModifiedNt2("setZaruruzaTratte"); }}},
        {"layer", {none, [](SyncFixture& s) { return s.f.services->downloadBackgroundLayer("strade"); }}},
        {"new import",
         {[](SyncFixture& s) { return s.f.services->fetchAPIServer(); },
          [](SyncFixture& s) { return s.f.services->loadProjectInit(); }}},
        {"import end", {none, [](SyncFixture& s) { return s.f.services->loadProjectDo(); }}},
    };
    return calls.value(name);
}

// A node row of the double with one position replaced.
QByteArray nodeRow(SyncFixture& s, int position, const QJsonValue& value)
{
    QJsonArray row = s.f.server.row(s.pkid, "getNodiPt", s.serverCode("nodi_pt", 0));
    row[position] = value;
    return json({{"srv", 104}, {"data", QJsonArray{row}}});
}

// Every table in the work database, row by row.
QString everything(SyncFixture& s)
{
    QStringList parts;
    QSqlQuery q(s.f.db->db());
    q.exec("select name from sqlite_master where type='table' order by name");
    while (q.next())
        parts << q.value(0).toString() + ":" + s.f.db->dump("select * from " + q.value(0).toString() + " order by 1");
    return parts.join('\n');
}

// A saved reply of the replies corpus: its first line names the service (and the table or
// layer), the rest is the reply.
struct SavedReply
{
    QString service;
    QString what;
    QJsonObject reply;
};

SavedReply savedReply(const QString& file)
{
    QFile f(QStringLiteral(KV_REPLY_CORPUS "/") + file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString head = QString::fromUtf8(f.readLine()).trimmed();
    return {head.section(' ', 0, 0), head.section(' ', 1, 1), QJsonDocument::fromJson(f.readAll()).object()};
}

// Applies the reply as its download does.
bool applySaved(EdiModel& model, const SavedReply& r)
{
    const QByteArray body = QJsonDocument(r.reply).toJson(QJsonDocument::Compact);
    if (r.service == "getAttachments")
        return EdiServices::applyAttachmentListReply(model, r.what, r.what == "node_photos" ? "code_node" : "code_segment",
                                                     QString::fromUtf8(body), false);
    if (r.service == "getBackgroundLayer")
        return EdiServices::applyBackgroundLayerReply(model, r.what, QString::fromUtf8(body));
    return EdiServices::applyEntityReply(model, r.service, body, false, false, QString());
}

// A permit row of layout 104: id, code, source, then its eleven columns.
QByteArray permitRow(const QJsonValue& requested)
{
    const QJsonArray row{9, "GP1", 0, "nota", "GM1", "P", 0, 0, 0, 0, requested, QJsonValue(), 0, 0};
    return json({{"srv", 104}, {"data", QJsonArray{row}}});
}

} // namespace

class TestReplyInventory : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> m_s;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        EdiServices::initHttpLibrary();
    }
    void init()
    {
        if (!m_s) {
            m_s = std::make_unique<SyncFixture>();
            QVERIFY(m_s->f.ready() && m_s->f.server.loadProject(0, 10, "INV0") > 0);
            QVERIFY(m_s->load("INV0"));
            QVERIFY(m_s->f.services->prepareSeed());
        }
        QVERIFY(m_s->f.server.clearRequests());
    }
    void cleanupTestCase()
    {
        m_s.reset();
        EdiServices::cleanupHttpLibrary();
    }

    void wrongFieldFailsAndChangesNothing_data()
    {
        QTest::addColumn<QString>("callName");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("query"); // narrows the bad reply to requests carrying these items
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("field"); // named in the failure; empty: the reply is unreadable

        auto row = [](const char* tag, const char* callName, const char* service, const QByteArray& body,
                      const char* field, const char* query = "") {
            QTest::newRow(tag) << callName << service << query << body << field;
        };
        // Version check.
        row("ver: ver_win missing", "version", "ver", R"({"min_win":1})", "ver_win");
        row("ver: ver_win a text", "version", "ver", R"({"ver_win":"530"})", "ver_win");
        row("ver: min_win a text", "version", "ver", R"({"ver_win":530,"min_win":"520"})", "min_win");
        row("ver: uri_win a number", "version", "ver", R"({"ver_win":530,"uri_win":5})", "uri_win");
        row("ver: a key twice", "version", "ver", R"({"ver_win":530,"ver_win":0})", "");
        // Device seed (a new registration: the stored one stays).
        row("firstRun: client_seed missing", "seed", "/tivel/API/firstRun", R"({"status":"ok"})", "client_seed");
        row("firstRun: client_seed a number", "seed", "/tivel/API/firstRun", R"({"client_seed":42})", "client_seed");
        row("firstRun: html", "seed", "/tivel/API/firstRun", "<html>ok</html>", "");
        // Server time.
        row("syncTime: dt_local missing", "time", "syncTime", R"({})", "dt_local");
        row("syncTime: dt_local a number", "time", "syncTime", R"({"dt_local":20300101000000})", "dt_local");
        // Decode-update check and the tables it fetches.
        row("decoUpdates: id_log a text", "decodes", "decoUpdates", R"({"id_log":"7","data":[]})", "id_log");
        row("decoUpdates: dt_local no time", "decodes", "decoUpdates", R"({"dt_local":"ieri","tables":[]})", "dt_local");
        row("decoUpdates: tables entry without time", "decodes", "decoUpdates",
            R"({"tables":[{"table":"IDCAVO"}]})", "tables");
        row("decoUpdates: table a number", "decodes", "decoUpdates", R"({"tables":[{"table":5,"dt_update":"20300101000000"}]})",
            "tables");
        row("getDeco: a refusal without deco", "decode table", "getDeco", R"({"status":"KO"})", "deco", "table=IDCAVO");
        row("getDeco: deco an object", "decode table", "getDeco", R"({"deco":{}})", "deco", "table=IDCAVO");
        row("getDeco: deco twice", "decode table", "getDeco", R"({"deco":[],"deco":[]})", "", "table=IDCAVO");
        row("getDeco: attr1 a text", "decode table", "getDeco", R"({"deco":[{"id":1,"descr":"C","attr1":"12"}]})", "deco",
            "table=IDCAVO");
        row("getLotti: data an object", "lots", "getLotti", R"({"data":{}})", "data");
        row("getLotti: formato a text", "lots", "getLotti", R"({"data":[["L","1","1","d","20300101000000","1"]]})", "data");
        row("getVoci: prezzo_cent a text", "items", "getVoci", R"({"data":[["L","V","d","m","150"]]})", "data");
        // Project list, description, remote change, edit sessions.
        row("listProjects: projects missing", "projects", "listProjects", R"({})", "projects");
        row("listProjects: pkid a text", "projects", "listProjects", R"({"projects":[{"pkid":"7","code":"X"}]})",
            "projects");
        row("listProjects: formato a text", "projects", "listProjects",
            R"({"projects":[{"pkid":7,"code":"X","formato":"1"}]})", "projects");
        row("listProjects: html", "projects", "listProjects", "<html>Bad gateway</html>", "");
        row("descrProject: project a text", "description", "descrProject", R"({"project":"P"})", "project");
        row("descrProject: status a text", "description", "descrProject", R"({"project":{"status":"1"}})", "status");
        row("descrProject: users of objects", "description", "descrProject", R"({"project":{"users":[{"u":"A"}]}})",
            "users");
        row("getProjectUpdate: dt_utc missing", "update", "getProjectUpdate", R"({})", "dt_utc");
        row("getProjectUpdate: dt_utc no time", "update", "getProjectUpdate", R"({"dt_utc":"oggi"})", "dt_utc");
        row("startEdit: id_log a text", "start edit", "startEdit", R"({"id_log":"5"})", "id_log");
        row("startEdit: cannot a text", "start edit", "startEdit", R"({"cannot":"2"})", "cannot");
        row("startEdit: pj_status a text", "start edit", "startEdit", R"({"id_log":5,"pj_status":"2"})", "pj_status");
        row("stopEdit: pj_status a text", "stop edit", "stopEdit", R"({"pj_status":"2"})", "pj_status");
        row("stopEdit: html", "stop edit", "stopEdit", "<html></html>", "");
        // Project record.
        row("netProjectExt: status a text", "project record", "netProjectExt", R"({"project":{"status":"1"}})",
            "project");
        row("netProjectExt: priv a text", "project record", "netProjectExt", R"({"priv":"7"})", "priv");
        // Project administration and the status replies every upload of files shares.
        row("editProject: status a number", "edit project", "editProject", R"({"status":1})", "status");
        row("editProject: no status", "edit project", "editProject", R"({})", "status");
        row("changeVariante: status a number", "variant status", "changeVariante", R"({"status":1})", "status");
        row("deleteProject: id_log a text", "delete project", "/tivel/API/deleteProject",
            R"({"status":"ok","id_log":"3"})", "id_log");
        // Table rows: data, and each kind of position.
        row("rows: data missing", "nodes", "getNodiPt", R"({"srv":104})", "data");
        row("rows: srv a text", "nodes", "getNodiPt", R"({"srv":"104","data":[]})", "srv");
        row("variant objects: kind a text", "variant objects", "getVariantiNtts", R"({"data":[["1","N1"]]})", "data");
        // Attachment list and uploads.
        row("getAttachments: files missing", "photo list", "getAttachments", R"({"data":[]})", "files");
        row("setZaruruza: status a number", "upload", "setZaruruza", R"({"status":1})", "status");
        row("setZaruruza: dt_local no time", "upload", "setZaruruza", R"({"status":"ok","dt_local":"adesso"})",
            "dt_local");
        // Taken as the start of the next synchronisation: not later than the server's clock.
        row("setZaruruza: dt_local after the server's clock", "route upload", "setZaruruza",
            R"({"status":"ok","dt_local":"20991231000000"})", "dt_local");
        // Background layer.
        row("getBackgroundLayer: data an object", "layer", "getBackgroundLayer", R"({"data":{}})", "data");
        row("getBackgroundLayer: srv a text", "layer", "getBackgroundLayer", R"({"srv":"104","data":[]})", "srv");
        row("getBackgroundLayer: geometry a number", "layer", "getBackgroundLayer",
            R"({"srv":104,"data":[[1,"S1",0,"n",5,"t"]]})", "data");
        // Project import.
        row("newProject: id a number", "new import", "newProject", R"({"status":"ok","id":5})", "id");
        row("newProject: pk a text", "new import", "newProject", R"({"status":"ok","id":"I1","pk":"9"})", "pk");
        row("finalizeLoad: task_id a text", "import end", "finalizeLoad",
            R"({"status":"ok","async_status":"running","server_id":"s","task_id":"1"})", "task_id");
        row("finalizeLoad: status a number", "import end", "finalizeLoad", R"({"status":1})", "status");
    }
    void wrongFieldFailsAndChangesNothing()
    {
        QFETCH(QString, callName);
        QFETCH(QString, service);
        QFETCH(QString, query);
        QFETCH(QByteArray, body);
        QFETCH(QString, field);
        SyncFixture& s = *m_s;
        const Call c = call(callName);
        QVERIFY(c.run);
        QVERIFY(c.prepare(s));
        const QString path = service.startsWith('/') ? service : kServices + service;
        const QStringList before = state(s, !c.decodeCheckFirst);
        QVERIFY(s.f.server.cannedReply(path, 200, body, 0, "application/json", 1, QString(), query));
        QVERIFY(!c.run(s));
        QVERIFY2(!s.f.server.requestsTo(path).isEmpty(), "the reply was not asked for");
        const QString said = s.f.services->lastFailure();
        const QString name = path.section('/', -1);
        if (callName != "version" && callName != "seed") { // a client of their own
            const QString expected = field.isEmpty()
                ? QStringLiteral("La risposta del server a %1 non è leggibile").arg(name)
                : QStringLiteral("La risposta del server a %1 non è valida (campo \"%2\")").arg(name, field);
            QVERIFY2(said.startsWith(expected) || (field.isEmpty() && said.contains(name)), qPrintable(said));
        }
        QCOMPARE(state(s, !c.decodeCheckFirst), before);
    }

    // The positional rows of the table services: a value of another type at any kind of
    // position fails the table and leaves its rows as they were.
    void wrongTypeInARowFailsTheTable_data()
    {
        QTest::addColumn<QString>("callName");
        QTest::addColumn<int>("position"); // -1: a permit row with the value as its request date
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("id a text") << "nodes" << 0 << QJsonValue("5");
        QTest::newRow("code a number") << "nodes" << 1 << QJsonValue(5);
        QTest::newRow("source a text") << "nodes" << 2 << QJsonValue("0");
        QTest::newRow("text column a number") << "nodes" << 3 << QJsonValue(7);
        QTest::newRow("integer column a text") << "nodes" << 4 << QJsonValue("1");
        QTest::newRow("integer column a fraction") << "nodes" << 4 << QJsonValue(1.5);
        QTest::newRow("integer column a boolean") << "nodes" << 4 << QJsonValue(true);
        QTest::newRow("geometry a number") << "nodes" << 5 << QJsonValue(3);
        QTest::newRow("geometry an array") << "nodes" << 5 << QJsonValue(QJsonArray{1, 2});
        QTest::newRow("date no time") << "permits" << -1 << QJsonValue("ieri");
        QTest::newRow("date a number") << "permits" << -1 << QJsonValue(20240101);
    }
    void wrongTypeInARowFailsTheTable()
    {
        QFETCH(QString, callName);
        QFETCH(int, position);
        QFETCH(QJsonValue, value);
        SyncFixture& s = *m_s;
        const QString service = callName == "nodes" ? "getNodiPt" : "getGrPermesso";
        const QByteArray body = position < 0 ? permitRow(value) : nodeRow(s, position, value);
        const QStringList before = state(s);
        QVERIFY(s.f.server.cannedReply(kServices + service, 200, body));
        QVERIFY(!call(callName).run(s));
        QCOMPARE(s.f.services->lastFailure(), QStringLiteral("La risposta del server a %1 non è valida (campo \"data\")").arg(service));
        QCOMPARE(state(s), before);
        // The same row with a value of the right type is taken.
        const QByteArray good = position < 0 ? permitRow("20240101120000") : nodeRow(s, 3, "nota");
        QVERIFY(s.f.server.cannedReply(kServices + service, 200, good));
        QVERIFY(call(callName).run(s));
    }

    // Positions a stored row cannot do without, for every row service the download and the
    // synchronisation apply: a null or 0 server id (the row would be stored as an edit of
    // this device never sent), a null or empty code, a null source, a null parent code. The
    // bad row comes last: the rows before it are written and must be rolled back with it.
    void nullAtARequiredPositionFailsTheReply_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("position");
        QTest::addColumn<QJsonValue>("value");
        const QStringList files = QDir(QStringLiteral(KV_REPLY_CORPUS)).entryList({"f0-get*", "f1-get*"}, QDir::Files);
        QVERIFY(files.size() > 60);
        for (const QString& file : files) {
            if (file.endsWith("-orig"))
                continue;
            const SavedReply r = savedReply(file);
            if (r.reply.value(r.service == "getAttachments" ? "files" : "data").toArray().isEmpty())
                continue; // a layer with no features: no row to spoil
            const QByteArray tag = file.toUtf8();
            const auto add = [&](const char* what, int position, const QJsonValue& value) {
                QTest::newRow((tag + ": " + what).constData()) << file << position << value;
            };
            if (r.service == "getVariantiNtts") {
                add("kind null", 0, QJsonValue());
                add("code null", 1, QJsonValue());
                add("code empty", 1, "");
                continue;
            }
            add("id null", 0, QJsonValue());
            add("id 0", 0, 0);
            add("code null", 1, QJsonValue());
            add("code empty", 1, "");
            if (r.service == "getAttachments") {
                add("parent code null", 5, QJsonValue());
                add("source null", 21, QJsonValue());
            } else if (r.service == "getBackgroundLayer") {
                add("source null", 2, QJsonValue());
            } else {
                const bool at2 = r.reply.value("srv").toInt() >= 100 || r.service == "getNodiInfAb"
                    || r.service == "getTratteInfAb";
                add("source null", at2 ? 2 : 4, QJsonValue());
            }
            if (r.service == "getNodiInf") // [id, code, source, notes, code_node, ...]
                add("node code null", 4, QJsonValue());
            // The two layers whose table cannot keep a feature without its shape.
            if (r.service == "getCivici" || r.what == "aree_marvesta")
                add("geometry null", 4, QJsonValue());
        }
    }
    void nullAtARequiredPositionFailsTheReply()
    {
        QFETCH(QString, file);
        QFETCH(int, position);
        QFETCH(QJsonValue, value);
        SyncFixture& s = *m_s;
        SavedReply r = savedReply(file);
        const QString key = r.service == "getAttachments" ? "files" : "data";
        QJsonArray rows = r.reply.value(key).toArray();
        QVERIFY(!rows.isEmpty() && rows.first().toArray().size() > position);
        QJsonArray bad = rows.first().toArray();
        bad[1] = bad.at(1).toString() + "_BIS";
        bad[position] = value;
        EdiModel& model = s.f.model();
        const auto inSavepoint = [&](const std::function<void()>& body) {
            QSqlQuery q(s.f.db->db());
            QVERIFY(q.exec("savepoint null_rows"));
            body();
            QVERIFY(q.exec("rollback to null_rows") && q.exec("release null_rows"));
            QVERIFY(model.refreshSpatialIndex());
        };
        // The reply as saved is taken.
        inSavepoint([&] { QVERIFY(applySaved(model, r)); });
        rows.append(bad);
        r.reply.insert(key, rows);
        inSavepoint([&] {
            const QString before = everything(s);
            QVERIFY(!applySaved(model, r));
            QCOMPARE(everything(s), before);
        });
    }
};

KV_TEST_GUILESS_MAIN(TestReplyInventory)
#include "tst_replyinventory.moc"
