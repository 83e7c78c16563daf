// Uploads of the project-server double: the set services of every work table, new variants,
// database backups, and the controls a synchronisation suite needs.
//
// POST S/<set service>?project&id_log&version&vari[&ntt] takes {"data":[upload rows]}. Each
// row is mapped into the download layout of its table and stored by code: a new code takes
// the next server id, a known code keeps its id (a post repeated after a lost reply adds
// nothing). The last accepted write wins; every accepted version stays in the history. Rows
// go out again with source 0, or 3 when they were posted deleted. The reply is
// {"status":"ok","dt_local":<the double's time>}.
// A post needs a log id that decoUpdates gave, for this project, to a member who may write
// (not "VIEW"; of the variant when vari is set), else {"status":"KO"}. setVarianti also
// takes log id 0: its page posts outside a synchronisation.
//
// POST A/doBackup?prefix&type keeps the bytes by seed and type.
//
// Controls (not recorded):
//   GET  /_ctl/history     [{"table", "service", "code", "id_log", "client", "time", "row"}]
//   GET  /_ctl/backups     [{"prefix", "type", "time", "bytes": base64}]
//   POST /_ctl/servertime  {"omit": bool}  decoUpdates leaves "dt_utc" out (or gives it again)
//   GET  /_ctl/row?pkid&service&code  the stored row (a get service's layout), 404 for none
//   POST /_ctl/snapshot    save the whole state
//   POST /_ctl/restore     go back to the saved state
#include "projectroutes.h"
#include "routehelpers.h"
#include "sampleproject.h"
#include "sqlstatement.h"
#include "uploadcolumns.h"

#include <QJsonArray>

#include <map>
#include <sqlite3.h>

namespace kvtest {

namespace {

const char* const kSyncSchema = R"(
CREATE TABLE IF NOT EXISTS sync_history(id INTEGER PRIMARY KEY AUTOINCREMENT, project INTEGER NOT NULL,
    service TEXT NOT NULL, work_table TEXT NOT NULL, code TEXT NOT NULL, id_log INTEGER NOT NULL,
    client TEXT NOT NULL, dt TEXT NOT NULL, row TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS backups(id INTEGER PRIMARY KEY AUTOINCREMENT, prefix TEXT NOT NULL,
    type INTEGER NOT NULL, dt TEXT NOT NULL, bytes BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS sync_switches(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
)";

constexpr int kDeleted = 3;

// Where an upload row's columns go in the download row of the same table.
struct Mapping
{
    std::string stored; // the get service the rows are kept under
    std::string table;
    std::vector<int> fromUpload; // per download column after the header: upload position, -1 none
};

const std::map<std::string, Mapping>& mappings()
{
    static const std::map<std::string, Mapping> table = [] {
        // The download columns of every service, as the generator lays them out.
        sampleproject::Options options;
        options.nodes = 2;
        std::map<std::string, QStringList> downloadColumns;
        for (int format = 0; format <= 1; ++format) {
            options.format = format;
            for (const sampleproject::Reply& r : sampleproject::generate(options).replies)
                downloadColumns[r.service.toStdString()] = r.columns;
        }
        std::map<std::string, Mapping> out;
        for (const UploadColumns& up : uploadColumnTable()) {
            Mapping m;
            m.stored = "get" + std::string(up.service).substr(3);
            m.table = up.table;
            QStringList names;
            for (const QString& c : up.columns)
                names << uploadColumnName(c);
            for (const QString& name : downloadColumns[m.stored]) {
                const int at = names.indexOf(name);
                m.fromUpload.push_back(at < 0 ? -1 : at + 3);
            }
            out.emplace(up.service, m);
        }
        return out;
    }();
    return table;
}

QJsonArray downloadRow(const Mapping& m, const QJsonArray& up)
{
    const int source = up.at(2).toInt() == kDeleted ? kDeleted : 0;
    QJsonArray row{0, up.at(0), source};
    for (int from : m.fromUpload)
        row.append(from < 0 ? QJsonValue() : up.at(from));
    return row;
}

// The client of a log entry; empty for none.
std::string logClient(sqlite3* db, long long idLog)
{
    SqlStatement q(db, "select cli from sync_log where id=?");
    q.bind(1, idLog);
    return q.step() ? q.text(0) : std::string();
}

bool addHistory(ProjectStore& store, long long project, const std::string& service, const std::string& table,
                const std::string& code, long long idLog, const QJsonArray& row)
{
    SqlStatement h(store.handle(), "insert into sync_history(project, service, work_table, code, id_log, client, dt, row)"
                                   " values(?,?,?,?,?,?,?,?)");
    h.bind(1, project);
    h.bind(2, service);
    h.bind(3, table);
    h.bind(4, code);
    h.bind(5, idLog);
    h.bind(6, logClient(store.handle(), idLog));
    h.bind(7, store.nowText());
    h.bind(8, rowText(row));
    return h.run();
}

// A new variant of the project named by the server, its members those of the project.
bool storeVariant(ProjectStore& store, long long project, const QJsonArray& row, long long idLog)
{
    sqlite3* db = store.handle();
    SqlStatement n(db, "select count(*) + 1 from variants where project=?");
    n.bind(1, project);
    n.step();
    long long next = n.integer(0);
    std::string code;
    for (;; ++next) {
        code = "V" + std::to_string(next);
        SqlStatement taken(db, "select 1 from variants where project=? and code=?");
        taken.bind(1, project);
        taken.bind(2, code);
        if (!taken.step())
            break;
    }
    SqlStatement v(db, "insert into variants(project, code, notes, fl_status, dt_update) values(?,?,?,?,?)");
    v.bind(1, project);
    v.bind(2, code);
    v.bind(3, row.at(3).toString().toStdString());
    v.bind(4, row.at(4).toInt());
    v.bind(5, store.nowText());
    if (!v.run())
        return false;
    SqlStatement m(db, "insert into variant_members(variant, userid, role) select ?, userid, role"
                       " from project_members where pkid=?");
    m.bind(1, sqlite3_last_insert_rowid(db));
    m.bind(2, project);
    return m.run() && addHistory(store, project, "setVarianti", "varianti", code, idLog, row);
}

bool switchOn(ProjectStore& store, const char* name)
{
    SqlStatement q(store.handle(), "select value from sync_switches where name=?");
    q.bind(1, name);
    return q.step() && q.integer(0) != 0;
}

// One saved copy of the whole state.
struct Snapshot
{
    std::mutex mutex;
    sqlite3* copy = nullptr;
    ~Snapshot()
    {
        if (copy)
            sqlite3_close(copy);
    }
};

void addUploadRoute(TestServer& server, ProjectStore& store, int nodes, const std::string& path,
                    const std::string& service)
{
    server.route("POST", servicePath(path.c_str()), [&store, nodes, service](const httplib::Request& req,
                                                                          httplib::Response& res) {
        const QueryItems q(req);
        long long project = 0, idLog = 0;
        if (!integerItem(q, "project", res, &project) || !integerItem(q, "id_log", res, &idLog))
            return;
        if (q.value("version") != std::to_string(kServerAppVersion))
            return refuse(res, 400, "version must be " + std::to_string(kServerAppVersion));
        std::string name = service;
        if (service == "setZaruruza") {
            const std::string ntt = q.value("ntt");
            if (ntt != "1" && ntt != "2")
                return refuse(res, 400, "ntt must be 1 or 2");
            name = ntt == "1" ? "setZaruruzaNodi" : "setZaruruzaTratte";
        }
        const QJsonDocument body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body));
        if (!body.isObject() || !body.object().value(QLatin1String("data")).isArray())
            return refuse(res, 400, "a JSON object with \"data\" required");
        const QJsonArray rows = body.object().value(QLatin1String("data")).toArray();
        const bool variant = service == "setVarianti";

        auto guard = store.lock();
        if (!ensureNetwork(store, project, nodes))
            return refuse(res, 404, "no such project");
        if (!(variant && idLog == 0) && !mayWrite(store, project, idLog, variant ? std::string() : q.value("vari")))
            return answerStatus(res, "KO");
        const Mapping* m = variant ? nullptr : &mappings().at(name);
        for (const QJsonValue& v : rows) {
            const QJsonArray up = v.toArray();
            const bool fits = variant ? up.size() >= 5 : (up.size() >= 3 && up.at(0).isString());
            if (!fits)
                return answerStatus(res, "KO");
        }
        SqlTransaction tx(store.handle());
        for (const QJsonValue& v : rows) {
            const QJsonArray up = v.toArray();
            if (variant) {
                if (!storeVariant(store, project, up, idLog))
                    return refuse(res, 500, "cannot store the variant");
                continue;
            }
            QJsonArray row = downloadRow(*m, up);
            const long long id = storeNetworkRow(store, project, m->stored, row);
            row[0] = id;
            if (id <= 0 || !addHistory(store, project, m->stored, m->table, up.at(0).toString().toStdString(), idLog, row))
                return refuse(res, 500, "cannot store the rows");
        }
        if (!tx.commit())
            return refuse(res, 500, "cannot store the rows");
        writeJson(res, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                   {QStringLiteral("dt_local"), QString::fromStdString(store.nowText())}});
    });
}

void addSyncControls(TestServer& server, ProjectStore& store)
{
    server.controlRoute("GET", "history", [&store](const httplib::Request&, httplib::Response& res) {
        auto guard = store.lock();
        SqlStatement h(store.handle(), "select work_table, service, code, id_log, client, dt, row, project"
                                       " from sync_history order by id");
        QJsonArray list;
        while (h.step()) {
            list.append(QJsonObject{
                {QStringLiteral("table"), QString::fromStdString(h.text(0))},
                {QStringLiteral("service"), QString::fromStdString(h.text(1))},
                {QStringLiteral("code"), QString::fromStdString(h.text(2))},
                {QStringLiteral("id_log"), h.integer(3)},
                {QStringLiteral("client"), QString::fromStdString(h.text(4))},
                {QStringLiteral("time"), QString::fromStdString(h.text(5))},
                {QStringLiteral("row"), QJsonDocument::fromJson(QByteArray::fromStdString(h.text(6))).array()},
                {QStringLiteral("project"), h.integer(7)}});
        }
        res.set_content(QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    });

    server.controlRoute("GET", "backups", [&store](const httplib::Request&, httplib::Response& res) {
        auto guard = store.lock();
        SqlStatement b(store.handle(), "select prefix, type, dt, bytes from backups order by id");
        QJsonArray list;
        while (b.step()) {
            list.append(QJsonObject{
                {QStringLiteral("prefix"), QString::fromStdString(b.text(0))},
                {QStringLiteral("type"), b.integer(1)},
                {QStringLiteral("time"), QString::fromStdString(b.text(2))},
                {QStringLiteral("bytes"), QString::fromLatin1(QByteArray::fromStdString(b.blob(3)).toBase64())}});
        }
        res.set_content(QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    });

    server.controlRoute("POST", "servertime", [&store](const httplib::Request& req, httplib::Response& res) {
        const bool omit = parseObject(req.body).value(QLatin1String("omit")).toBool();
        auto guard = store.lock();
        SqlStatement w(store.handle(), "replace into sync_switches(name, value) values('omit_dt_utc', ?)");
        w.bind(1, omit ? 1 : 0);
        answerStatus(res, w.run() ? "ok" : "KO");
    });

    server.controlRoute("GET", "row", [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        bool ok = false;
        const long long pkid = integerValue(q.value("pkid"), &ok);
        auto guard = store.lock();
        QJsonArray row;
        if (!ok || !findNetworkRow(store, pkid, q.value("service"), q.value("code"), &row))
            return refuse(res, 404, "no such row");
        res.set_content(rowText(row), "application/json");
    });

    auto snapshot = std::make_shared<Snapshot>();
    server.controlRoute("POST", "snapshot", [&store, snapshot](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> saved(snapshot->mutex);
        if (!snapshot->copy && sqlite3_open(":memory:", &snapshot->copy) != SQLITE_OK)
            return refuse(res, 500, "cannot keep a snapshot");
        auto guard = store.lock();
        answerStatus(res, copyDatabase(store.handle(), snapshot->copy) ? "ok" : "KO");
    });
    server.controlRoute("POST", "restore", [&store, snapshot](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> saved(snapshot->mutex);
        if (!snapshot->copy)
            return refuse(res, 409, "no snapshot");
        auto guard = store.lock();
        answerStatus(res, copyDatabase(snapshot->copy, store.handle()) ? "ok" : "KO");
    });
}

} // namespace

bool mayWrite(ProjectStore& store, long long project, long long idLog, const std::string& vari)
{
    SqlStatement log(store.handle(), "select usr from sync_log where id=? and project=? and ev <> 'EDIT'");
    log.bind(1, idLog);
    log.bind(2, project);
    if (!log.step())
        return false;
    const std::string user = log.text(0);
    std::string role;
    if (!findAccount(store, user, &role) || role == "VIEW")
        return false;
    if (role == "ADMIN")
        return true;
    if (vari.empty() || vari == "MAIN")
        return membershipBits(store, user, project) != 0;
    SqlStatement member(store.handle(), "select 1 from variant_members m join variants v on v.pkid = m.variant"
                                        " where v.project=? and v.code=? and m.userid=?");
    member.bind(1, project);
    member.bind(2, vari);
    member.bind(3, user);
    return member.step();
}

bool omitsServerTime(ProjectStore& store)
{
    auto guard = store.lock();
    return switchOn(store, "omit_dt_utc");
}

void addSyncRoutes(TestServer& server, ProjectStore& store, int nodes)
{
    {
        auto guard = store.lock();
        store.exec(kSyncSchema);
    }
    for (const UploadColumns& up : uploadColumnTable()) {
        const std::string service = up.service;
        if (service != "setZaruruzaTratte")
            addUploadRoute(server, store, nodes, service == "setZaruruzaNodi" ? "setZaruruza" : service,
                           service == "setZaruruzaNodi" ? "setZaruruza" : service);
    }
    addUploadRoute(server, store, nodes, "setVarianti", "setVarianti");

    server.route("POST", apiPath("doBackup"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        long long type = 0;
        if (!integerItem(q, "type", res, &type))
            return;
        if (q.value("prefix").empty() || (type != 1 && type != 2))
            return refuse(res, 400, "prefix and type 1 or 2 required");
        auto guard = store.lock();
        SqlStatement w(store.handle(), "insert into backups(prefix, type, dt, bytes) values(?,?,?,?)");
        w.bind(1, q.value("prefix"));
        w.bind(2, type);
        w.bind(3, store.nowText());
        w.bindBlob(4, req.body);
        answerStatus(res, w.run() ? "ok" : "KO");
    });

    // A released stalled request of the project server is dropped rather than answered.
    for (const char* prefix : kProjectServerPrefixes)
        server.dropStalledBelow(prefix);
    addSyncControls(server, store);
}

} // namespace kvtest
