// Project and network-plan imports on the project-server double.
//
// GET  S/newProject?code&descr&id_prov&groupid&work_app&ic&load_format&usr&cli&swv&id_merge
//      an administrator opens an import: a new project (format 1 for group "VM", else 0) in
//      status 0, or the project id_merge; {"status":"ok","id":<import code>,"pk","id_log"}.
//      Anyone else gets {"status":"KO"} without "id".
// POST S/appendMainFile?code&file&swv               a file of an open import
// POST S/appendMainFile?project&file&work_app&usr&cli&swv  a network-plan file of a project
//      The file name must be one plain name ending in .shp, .shx, .dbf or .csv.
// GET  S/finalizeLoad?code&epsg&id_log&run=async    starts the import's task: a missing
//      required node or route layer, a shapefile layer without all three parts, or one whose
//      parts disagree or that is no shapefile answers {"status":"KO","async_status":"error"};
//      otherwise the node and route layers, reprojected from epsg, become the project's nodes
//      (getNodiPt) and routes (getTratteLn), replacing rows of the same CODE, and the task
//      runs for the set number of checks: {"status":"ok","async_status":"running","server_id",
//      "task_id"}. A new project has no network before its import.
// GET  S/finalizeLoad?run=check&runsrv&runtsk       one check: "running" (without "status")
//      while checks are left, then {"async_status":"done"} or, with the outcome "error",
//      {"status":"KO","async_status":"error"}.
// GET  S/finalizeLoad?pkid_reference&type&epsg&id_log  commits a network-plan layer (type 1 to
//      13): the files of its layer must have come; {"status":"ok"}. A shapefile layer with a
//      background table becomes that layer of getBackgroundLayer, reprojected from epsg: the
//      base plan, the streets, the restoration polygons and the graph replace their layer, the
//      areas (PFS, PFP, cable, ring, POP) replace their own rows of "cno" (kind = layer name).
//
// Controls (not recorded):
//   POST /_ctl/import  {"polls"?: checks a new task runs (-1 never ends), "outcome"?: "ok"|"error"}
//   GET  /_ctl/import  {"polls", "outcome", "files": [{"owner", "file", "size"}]}
#include "projectroutes.h"
#include "routehelpers.h"
#include "shapereader.h"
#include "sqlstatement.h"

#include <QJsonArray>

#include <cstdio>

namespace kvtest {

namespace {

const char* const kImportSchema = R"(
CREATE TABLE IF NOT EXISTS imports(code TEXT PRIMARY KEY, project INTEGER NOT NULL, formato INTEGER NOT NULL,
    load_format INTEGER NOT NULL, id_log INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS import_files(owner TEXT NOT NULL, file TEXT NOT NULL, bytes BLOB NOT NULL,
    PRIMARY KEY(owner, file));
CREATE TABLE IF NOT EXISTS import_tasks(task INTEGER PRIMARY KEY, code TEXT NOT NULL, polls INTEGER NOT NULL,
    outcome TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS import_settings(name TEXT PRIMARY KEY, value TEXT NOT NULL);
)";

constexpr const char* kServerId = "srv-1";

// The layers the import reads, by project format and load format: one of the names of each.
std::vector<std::vector<std::string>> requiredLayers(int formato, int loadFormat)
{
    if (loadFormat == 1)
        return {{"ebw_location"}, {"ebw_route", "underground_route"}};
    if (formato == 1)
        return {{"underground_route"}, {"building"}, {"uub"}};
    return {{"nodi_ln", "nodi_pt"}, {"tratte_ln"}};
}

// Network-plan layers by the type sent at commit (1 to 13), the files' base names.
const char* const kPniLayers[] = {"planimetria", "strade", "ebw_pfs", "assegnazione_civici", "ripristini",
                                  "terminazione", "ebw_area_pfp", "ebw_grafo", "ebw_area_cavo", "ebw_area_anello",
                                  "ebw_area_pop", "esito_grafo", "address"};
const bool kPniTable[] = {false, false, false, true, false, true, false, false, false, false, false, true, false};
// The background table each type fills (empty: none); the area types share "cno".
const char* const kPniBackground[] = {"planimetria", "strade", "cno", "", "ripristini", "", "cno", "grafo",
                                      "cno", "cno", "cno", "", ""};

// The node and the route layer an import reads, each by its name or its alternative.
struct NetworkLayers
{
    std::vector<std::string> nodes, routes;
};
NetworkLayers networkLayers(int formato, int loadFormat)
{
    if (loadFormat == 1)
        return {{"ebw_location"}, {"ebw_route", "underground_route"}};
    if (formato == 1)
        return {{"uub"}, {"underground_route"}};
    return {{"nodi_ln", "nodi_pt"}, {"tratte_ln"}};
}

bool plainFileName(const std::string& f)
{
    if (f.empty() || f.find('/') != std::string::npos || f.find('\\') != std::string::npos || f[0] == '.')
        return false;
    for (const char* ext : {".shp", ".shx", ".dbf", ".csv"}) {
        const std::string e(ext);
        if (f.size() > e.size() && f.compare(f.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    return false;
}

bool hasFile(sqlite3* db, const std::string& owner, const std::string& file)
{
    SqlStatement s(db, "select 1 from import_files where owner=? and file=?");
    s.bind(1, owner);
    s.bind(2, file);
    return s.step();
}

std::string fileBytes(sqlite3* db, const std::string& owner, const std::string& file)
{
    SqlStatement s(db, "select bytes from import_files where owner=? and file=?");
    s.bind(1, owner);
    s.bind(2, file);
    return s.step() ? s.blob(0) : std::string();
}

// The first of the names whose three files came, read and reprojected.
bool readLayer(sqlite3* db, const std::string& owner, const std::vector<std::string>& names, int epsg,
               std::vector<ShapeFeature>* features, std::string* error)
{
    for (const std::string& name : names) {
        if (hasFile(db, owner, name + ".shp") && hasFile(db, owner, name + ".shx") && hasFile(db, owner, name + ".dbf"))
            return readShapeLayer(fileBytes(db, owner, name + ".shp"), fileBytes(db, owner, name + ".shx"),
                                  fileBytes(db, owner, name + ".dbf"), epsg, features, error);
    }
    *error = "no layer " + names.front();
    return false;
}

// Rows of one service into a project by their code (position 1): a known code keeps its
// server id, a new one is numbered on from the service's highest id, found once rather than
// per row (caller holds the lock and a transaction).
bool storeRows(ProjectStore& store, long long project, const std::string& service, std::vector<QJsonArray> rows)
{
    SqlStatement top(store.handle(), "select coalesce(max(id), 0) from net_rows where project=? and service=?");
    top.bind(1, project);
    top.bind(2, service);
    top.step();
    long long next = top.integer(0);
    for (QJsonArray& row : rows) {
        QJsonArray known;
        row[0] = findNetworkRow(store, project, service, row.at(1).toString().toStdString(), &known)
            ? known.at(0).toVariant().toLongLong()
            : ++next;
        if (!storeNetworkRow(store, project, service, row))
            return false;
    }
    return true;
}

// The import's nodes and routes into its project (caller holds the lock and a transaction).
bool loadNetwork(ProjectStore& store, const std::string& code, long long project, int formato, int loadFormat,
                 int epsg, int nodes, std::string* error)
{
    sqlite3* db = store.handle();
    const NetworkLayers layers = networkLayers(formato, loadFormat);
    std::vector<ShapeFeature> points, lines;
    if (!readLayer(db, code, layers.nodes, epsg, &points, error) || !readLayer(db, code, layers.routes, epsg, &lines, error))
        return false;
    if (!ensureNetwork(store, project, nodes)) {
        *error = "no such project";
        return false;
    }
    std::vector<QJsonArray> nodeRows, routeRows;
    for (const ShapeFeature& f : points) {
        const std::string c = f.code.empty() ? "N" + std::to_string(nodeRows.size() + 1) : f.code;
        nodeRows.push_back({0, QString::fromStdString(c), 0, QJsonValue(), 0, QString::fromStdString(f.wkt),
                            QJsonValue(), QJsonValue()});
    }
    for (const ShapeFeature& f : lines) {
        const std::string c = f.code.empty() ? "S" + std::to_string(routeRows.size() + 1) : f.code;
        routeRows.push_back({0, QString::fromStdString(c), 0, QJsonValue(), 0, QString::fromStdString(f.wkt),
                             f.length >= 0 ? QJsonValue(double(f.length)) : QJsonValue()});
    }
    return storeRows(store, project, "getNodiPt", std::move(nodeRows))
        && storeRows(store, project, "getTratteLn", std::move(routeRows));
}

// A committed network-plan shapefile layer into its background table (caller holds the
// lock and a transaction).
bool loadBackground(ProjectStore& store, long long project, int type, int epsg, int nodes, std::string* error)
{
    const std::string table = kPniBackground[type - 1];
    const std::string base = kPniLayers[type - 1];
    if (table.empty())
        return true;
    std::vector<ShapeFeature> features;
    if (!readLayer(store.handle(), "pni-" + std::to_string(project), {base}, epsg, &features, error))
        return false;
    // The generated network first, so that it never lands over the rows below.
    if (!ensureNetwork(store, project, nodes)) {
        *error = "no such project";
        return false;
    }
    const std::string service = "getBackgroundLayer-" + table;
    const bool shared = table == "cno";
    SqlStatement drop(store.handle(), "delete from net_rows where project=? and service=? and (? = 0 or"
                                      " json_extract(row, '$[5]') = ?)");
    drop.bind(1, project);
    drop.bind(2, service);
    drop.bind(3, shared ? 1 : 0);
    drop.bind(4, base);
    if (!drop.run())
        return false;
    std::vector<QJsonArray> rows;
    for (const ShapeFeature& f : features) {
        const std::string c = f.code.empty() ? base + "_" + std::to_string(rows.size() + 1) : f.code;
        rows.push_back({0, QString::fromStdString(c), 0, QJsonValue(), QString::fromStdString(f.wkt),
                        QString::fromStdString(base)});
    }
    return storeRows(store, project, service, std::move(rows));
}

std::string setting(sqlite3* db, const char* name, const char* fallback)
{
    SqlStatement s(db, "select value from import_settings where name=?");
    s.bind(1, name);
    return s.step() ? s.text(0) : std::string(fallback);
}

void setSetting(sqlite3* db, const char* name, const std::string& value)
{
    SqlStatement s(db, "insert or replace into import_settings(name, value) values(?,?)");
    s.bind(1, name);
    s.bind(2, value);
    s.run();
}

// Whether each layer the import reads came with all its files.
bool layersComplete(sqlite3* db, const std::string& code, int formato, int loadFormat)
{
    for (const auto& names : requiredLayers(formato, loadFormat)) {
        bool found = false;
        for (const std::string& name : names) {
            int parts = 0;
            for (const char* ext : {".shp", ".shx", ".dbf"})
                parts += hasFile(db, code, name + ext) ? 1 : 0;
            if (parts == 3) {
                found = true;
                break;
            }
            if (parts > 0)
                return false; // parts that disagree
        }
        if (!found)
            return false;
    }
    return true;
}

void answerTask(httplib::Response& res, const std::string& outcome, int polls, long long task, bool first)
{
    QJsonObject o;
    if (polls != 0) {
        if (first)
            o.insert(QStringLiteral("status"), QStringLiteral("ok"));
        o.insert(QStringLiteral("async_status"), QStringLiteral("running"));
        o.insert(QStringLiteral("server_id"), QLatin1String(kServerId));
        o.insert(QStringLiteral("task_id"), task);
    } else if (outcome == "error") {
        o.insert(QStringLiteral("status"), QStringLiteral("KO"));
        o.insert(QStringLiteral("async_status"), QStringLiteral("error"));
    } else {
        if (first)
            o.insert(QStringLiteral("status"), QStringLiteral("ok"));
        o.insert(QStringLiteral("async_status"), QStringLiteral("done"));
    }
    writeJson(res, o);
}

void newProject(ProjectStore& store, const httplib::Request& req, httplib::Response& res)
{
    const QueryItems q(req);
    if (!checkApp(q, res))
        return;
    long long province = 0, loadFormat = 0, merge = 0;
    if (!integerItem(q, "id_prov", res, &province) || !integerItem(q, "load_format", res, &loadFormat)
        || !integerItem(q, "id_merge", res, &merge))
        return;
    auto guard = store.lock();
    sqlite3* db = store.handle();
    std::string role;
    if (!findAccount(store, q.value("usr"), &role) || role != "ADMIN")
        return answerStatus(res, "KO");
    const int formato = q.value("groupid") == "VM" ? 1 : 0;
    SqlTransaction tx(db);
    long long pkid = merge;
    if (merge == 0) {
        int region = 0;
        for (const PlaceSeed& p : seedPlaces())
            if (p.province == province)
                region = p.region;
        SqlStatement next(db, "select coalesce(max(pkid), 100) + 1 from projects");
        next.step();
        pkid = next.integer(0);
        SqlStatement p(db, "insert into projects(pkid, code, descr, dt_load, status, ext_id, id_regi, id_prov, istatc,"
                           " formato, groupid, dt_update) values(?,?,?,?,0,null,?,?,?,?,?,?)");
        p.bind(1, pkid);
        p.bind(2, "IMP" + std::to_string(pkid));
        p.bind(3, q.value("descr"));
        p.bind(4, store.nowText());
        p.bind(5, region);
        p.bind(6, province);
        p.bind(7, q.value("ic"));
        p.bind(8, formato);
        p.bind(9, q.value("groupid"));
        p.bind(10, store.nowText());
        // Its network is what its import brings.
        SqlStatement empty(db, "insert into net_made(project, nodes) values(?, 0)");
        empty.bind(1, pkid);
        if (!p.run() || !empty.run())
            return refuse(res, 500, "cannot make the project");
    } else {
        SqlStatement p(db, "select 1 from projects where pkid=?");
        p.bind(1, merge);
        if (!p.step())
            return refuse(res, 404, "no such project to merge with");
    }
    ProjectStore::SyncLogEntry entry;
    entry.project = pkid;
    entry.usr = q.value("usr");
    entry.cli = q.value("cli");
    entry.ev = "IMPORT";
    const long long idLog = store.openSyncLogLocked(entry);
    const std::string code = "IMP-" + std::to_string(idLog);
    SqlStatement i(db, "insert into imports(code, project, formato, load_format, id_log) values(?,?,?,?,?)");
    i.bind(1, code);
    i.bind(2, pkid);
    i.bind(3, formato);
    i.bind(4, loadFormat);
    i.bind(5, idLog);
    if (!i.run() || !tx.commit())
        return refuse(res, 500, "cannot open the import");
    writeJson(res, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                               {QStringLiteral("id"), QString::fromStdString(code)},
                               {QStringLiteral("pk"), pkid},
                               {QStringLiteral("id_log"), idLog}});
}

void appendMainFile(ProjectStore& store, const httplib::Request& req, httplib::Response& res)
{
    const QueryItems q(req);
    const std::string file = q.value("file");
    if (!plainFileName(file))
        return refuse(res, 400, "file must be one name ending in .shp, .shx, .dbf or .csv");
    auto guard = store.lock();
    sqlite3* db = store.handle();
    std::string owner;
    long long idLog = 0;
    if (q.has("code")) {
        SqlStatement i(db, "select id_log from imports where code=?");
        i.bind(1, q.value("code"));
        if (!i.step())
            return refuse(res, 404, "no such import");
        owner = q.value("code");
        idLog = i.integer(0);
    } else {
        if (!checkApp(q, res))
            return;
        long long project = 0;
        if (!integerItem(q, "project", res, &project))
            return;
        std::string role;
        if (!findAccount(store, q.value("usr"), &role) || role != "ADMIN")
            return answerStatus(res, "KO");
        SqlStatement p(db, "select 1 from projects where pkid=?");
        p.bind(1, project);
        if (!p.step())
            return refuse(res, 404, "no such project");
        owner = "pni-" + std::to_string(project);
        ProjectStore::SyncLogEntry entry;
        entry.project = project;
        entry.usr = q.value("usr");
        entry.ev = "PNI";
        idLog = store.openSyncLogLocked(entry);
    }
    SqlStatement s(db, "insert or replace into import_files(owner, file, bytes) values(?,?,?)");
    s.bind(1, owner);
    s.bind(2, file);
    s.bindBlob(3, req.body);
    if (!s.run())
        return refuse(res, 500, "cannot keep the file");
    writeJson(res, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("id_log"), idLog}});
}

void finalizeLoad(ProjectStore& store, int nodes, const httplib::Request& req, httplib::Response& res)
{
    const QueryItems q(req);
    auto guard = store.lock();
    sqlite3* db = store.handle();
    if (q.value("run") == "check") {
        long long task = 0;
        if (q.value("runsrv") != kServerId || !integerItem(q, "runtsk", res, &task))
            return refuse(res, 404, "no such task");
        SqlStatement t(db, "select polls, outcome from import_tasks where task=?");
        t.bind(1, task);
        if (!t.step())
            return refuse(res, 404, "no such task");
        int polls = int(t.integer(0));
        const std::string outcome = t.text(1);
        if (polls > 0) {
            --polls;
            SqlStatement u(db, "update import_tasks set polls=? where task=?");
            u.bind(1, polls);
            u.bind(2, task);
            u.run();
        }
        return answerTask(res, outcome, polls, task, false);
    }
    if (q.has("pkid_reference")) {
        long long project = 0, type = 0;
        if (!integerItem(q, "pkid_reference", res, &project) || !integerItem(q, "type", res, &type))
            return;
        if (type < 1 || type > 13)
            return answerStatus(res, "KO");
        const std::string owner = "pni-" + std::to_string(project);
        const std::string base = kPniLayers[type - 1];
        if (kPniTable[type - 1] ? !hasFile(db, owner, base + ".csv")
                                : !(hasFile(db, owner, base + ".shp") && hasFile(db, owner, base + ".shx")
                                    && hasFile(db, owner, base + ".dbf")))
            return answerStatus(res, "KO");
        long long epsg = 0;
        if (!integerItem(q, "epsg", res, &epsg))
            return;
        SqlTransaction tx(db);
        std::string error;
        if (!loadBackground(store, project, int(type), int(epsg), nodes, &error) || !tx.commit()) {
            std::fprintf(stderr, "finalizeLoad: %s\n", error.c_str());
            return answerStatus(res, "KO");
        }
        return answerStatus(res, "ok");
    }
    const std::string code = q.value("code");
    SqlStatement i(db, "select formato, load_format, project from imports where code=?");
    i.bind(1, code);
    if (!i.step())
        return refuse(res, 404, "no such import");
    const int formato = int(i.integer(0)), loadFormat = int(i.integer(1));
    const long long project = i.integer(2);
    const QJsonObject failed{{QStringLiteral("status"), QStringLiteral("KO")},
                             {QStringLiteral("async_status"), QStringLiteral("error")}};
    if (!layersComplete(db, code, formato, loadFormat))
        return writeJson(res, failed);
    long long epsg = 0;
    if (!integerItem(q, "epsg", res, &epsg))
        return;
    {
        SqlTransaction tx(db);
        std::string error;
        if (!loadNetwork(store, code, project, formato, loadFormat, int(epsg), nodes, &error) || !tx.commit()) {
            std::fprintf(stderr, "finalizeLoad %s: %s\n", code.c_str(), error.c_str());
            return writeJson(res, failed);
        }
    }
    const int polls = std::stoi(setting(db, "polls", "2"));
    const std::string outcome = setting(db, "outcome", "ok");
    SqlStatement t(db, "insert into import_tasks(code, polls, outcome) values(?,?,?)");
    t.bind(1, q.value("code"));
    t.bind(2, polls);
    t.bind(3, outcome);
    if (!t.run())
        return refuse(res, 500, "cannot start the task");
    answerTask(res, outcome, polls, sqlite3_last_insert_rowid(db), true);
}

} // namespace

void addImportRoutes(TestServer& server, ProjectStore& store, int nodes)
{
    {
        auto guard = store.lock();
        store.exec(kImportSchema);
    }
    server.route("GET", servicePath("newProject"),
                 [&store](const httplib::Request& req, httplib::Response& res) { newProject(store, req, res); });
    server.route("POST", servicePath("appendMainFile"),
                 [&store](const httplib::Request& req, httplib::Response& res) { appendMainFile(store, req, res); });
    server.route("GET", servicePath("finalizeLoad"), [&store, nodes](const httplib::Request& req,
                                                                      httplib::Response& res) {
        finalizeLoad(store, nodes, req, res);
    });

    server.controlRoute("POST", "import", [&store](const httplib::Request& req, httplib::Response& res) {
        const QJsonObject o = parseObject(req.body);
        auto guard = store.lock();
        if (o.contains(QLatin1String("polls")))
            setSetting(store.handle(), "polls", std::to_string(o.value(QLatin1String("polls")).toInt()));
        if (o.contains(QLatin1String("outcome")))
            setSetting(store.handle(), "outcome", o.value(QLatin1String("outcome")).toString().toStdString());
        answerStatus(res, "ok");
    });
    server.controlRoute("GET", "import", [&store](const httplib::Request&, httplib::Response& res) {
        auto guard = store.lock();
        sqlite3* db = store.handle();
        QJsonArray files;
        SqlStatement f(db, "select owner, file, length(bytes) from import_files order by owner, rowid");
        while (f.step())
            files.append(QJsonObject{{QStringLiteral("owner"), QString::fromStdString(f.text(0))},
                                     {QStringLiteral("file"), QString::fromStdString(f.text(1))},
                                     {QStringLiteral("size"), f.integer(2)}});
        writeJson(res, QJsonObject{{QStringLiteral("polls"), std::stoi(setting(db, "polls", "2"))},
                                   {QStringLiteral("outcome"), QString::fromStdString(setting(db, "outcome", "ok"))},
                                   {QStringLiteral("files"), files}});
    });
}

} // namespace kvtest
