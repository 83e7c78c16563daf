// Networks of the project-server double: every project has a generated network of its
// format (the sample-project generator, seeded with the project's key), made when it is
// first needed and kept row by row with the time of the row's last change.
//
// GET S/<get service>?pkid&dt_update&newdwn&orig&version&vari[&ntt] answers the rows changed
// at or after dt_update (so a change in that very second comes twice rather than never);
// orig=1 gives the as-built rows where the generator made them, else the same rows; a service
// of the other format answers no rows. netProjectExt
// describes the project with the privilege bits of the user named; getVariantiNtts the
// objects of the variant named.
//
// Controls (not recorded):
//   GET  /_ctl/projects  [{"pkid", "code", "formato", "rows": {service: count}}]
//   POST /_ctl/load      {"formato", "nodes"?, "seed"?, "code"?, "descr"?}  add a project with a
//                        generated network (designer "progettista", supervisor "revisore");
//                        the reply is {"pkid", "code"}
//   POST /_ctl/rows      {"pkid", "service", "row"}  add a row, or replace the row with the same
//                        code (position 1); a row without a server id (position 0) gets a new
//                        one; the row and the project change now. The reply is {"id"}
#include "projectroutes.h"
#include "routehelpers.h"
#include "sampleproject.h"
#include "sqlstatement.h"

#include <QJsonArray>

namespace kvtest {

namespace {

// Runs at every start, so each statement must tolerate tables a state file already has. A row is
// identified by its position within project and service, not by its id or code: the index on code
// is not unique, and lookups by code take the first match. A project's entry in net_made means its
// network has been generated and must not be generated again.
const char* const kNetworkSchema = R"(
CREATE TABLE IF NOT EXISTS net_rows(project INTEGER NOT NULL, service TEXT NOT NULL, pos INTEGER NOT NULL,
    id INTEGER NOT NULL, code TEXT NOT NULL, row TEXT NOT NULL, dt_change TEXT NOT NULL,
    PRIMARY KEY(project, service, pos));
CREATE INDEX IF NOT EXISTS net_rows_code ON net_rows(project, service, code);
CREATE TABLE IF NOT EXISTS net_made(project INTEGER PRIMARY KEY, nodes INTEGER NOT NULL);
)";

// Goes both to the generator as its layout and into the replies as "srv", so that the number a
// client reads agrees with the rows it gets.
constexpr int kNetworkLayout = 104;
// Stored service name of a service's as-built rows.
const char* const kOrigSuffix = "#orig";

// The get services of the project download and synchronisation; getZaruruza stands for the
// node and route inspections, chosen by "ntt".
const char* const kGetServices[] = {
    "getNodiPt", "getNodiInf", "getNodiInfAb", "getNodiRete", "getNodiReteAb", "getNodiItems", "getNodiSheath",
    "getTratteLn", "getTratteInf", "getTratteInfAb", "getTubiInTratte", "getTratteTubi", "getTratteTubiAb",
    "getTratteCavo", "getTratteSheath", "getCollCavo", "getSheath", "getTerminazione", "getTerminazioneDrop",
    "getTerminazioneNodi", "getRoeCivici", "getCivici", "getZaruruza", "getGrMaster", "getGrTratte", "getGrNodi",
    "getDocStorage", "getGrPermesso", "getGrDoc", "getAnagrafica", "getAnagraficaNodi",
};

// The stored text is itself a JSON array, wrapped in one more pair of brackets and taken out as
// the first element. Text that does not parse gives an empty array, not an error.
QJsonArray parseRow(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString("[" + text + "]")).array().at(0).toArray();
}

// The key under which a row is stored and looked up. A string code is used as it is; any other
// value goes through rowText as a one-element array. insertRow and storeNetworkRow both have to
// use this function, or a row with a numeric code would not be found again and would be added
// twice.
std::string codeOf(const QJsonArray& row)
{
    const QJsonValue v = row.at(1);
    return v.isString() ? v.toString().toStdString() : rowText(QJsonArray{v});
}

// Inserts a network row (caller holds the lock and a transaction).
bool insertRow(sqlite3* db, long long project, const std::string& service, long long pos, const QJsonArray& row,
               const std::string& when)
{
    // "replace" acts on the primary key, so writing to an occupied position overwrites the row
    // there. The id and code columns are derived from the row itself, which keeps them in step
    // with the JSON text; a position 0 that is no number is stored as id 0.
    SqlStatement w(db, "replace into net_rows(project, service, pos, id, code, row, dt_change) values(?,?,?,?,?,?,?)");
    w.bind(1, project);
    w.bind(2, service);
    w.bind(3, pos);
    w.bind(4, row.at(0).toVariant().toLongLong());
    w.bind(5, codeOf(row));
    w.bind(6, rowText(row));
    w.bind(7, when);
    return w.run();
}

struct ProjectInfo
{
    bool found = false;
    int formato = 0;
    std::string loaded;
};

// A missing project is reported through found, since 0 is also a valid formato.
ProjectInfo projectInfo(sqlite3* db, long long pkid)
{
    ProjectInfo info;
    SqlStatement p(db, "select formato, dt_load from projects where pkid=?");
    p.bind(1, pkid);
    if (p.step()) {
        info.found = true;
        info.formato = int(p.integer(0));
        info.loaded = p.text(1);
    }
    return info;
}

} // namespace

// Returns true when the network exists afterwards and false when the project is unknown or a write
// fails. Once a network is made, later calls return at the first query and ignore nodes and seed,
// so a different size has no effect on an existing project. The caller holds the store's lock.
bool ensureNetwork(ProjectStore& store, long long pkid, int nodes, quint64 seed)
{
    sqlite3* db = store.handle();
    SqlStatement made(db, "select 1 from net_made where project=?");
    made.bind(1, pkid);
    if (made.step())
        return true;
    const ProjectInfo info = projectInfo(db, pkid);
    if (!info.found)
        return false;
    sampleproject::Options options;
    options.format = info.formato;
    options.nodes = nodes;
    // Seed 0 means "not given": project 101 is then generated with seed 101, project 102 with seed
    // 102.
    options.seed = seed ? seed : quint64(pkid);
    options.layout = kNetworkLayout;
    const sampleproject::Project generated = sampleproject::generate(options);
    SqlTransaction tx(db);
    for (const sampleproject::Reply& reply : generated.replies) {
        const QJsonArray rows = QJsonDocument::fromJson(reply.json).object().value(QLatin1String("data")).toArray();
        for (int i = 0; i < rows.size(); ++i) {
            // The index in the generated reply becomes the position, which later fixes the reply
            // order and the share of each variant. The change time is the project's load time, so
            // a client asking from a later time gets only rows edited since.
            if (!insertRow(db, pkid, reply.service.toStdString(), i, rows.at(i).toArray(), info.loaded))
                return false;
        }
        // The as-built copy, answered to orig=1.
        const QJsonArray orig = QJsonDocument::fromJson(reply.origJson).object().value(QLatin1String("data")).toArray();
        // Stored under the suffixed name, for example "getNodiPt#orig", so that edits to the live
        // rows leave these alone. Where the generator made no as-built reply the loop has nothing
        // to do, and the get route falls back to the live rows.
        for (int i = 0; i < orig.size(); ++i) {
            if (!insertRow(db, pkid, reply.service.toStdString() + kOrigSuffix, i, orig.at(i).toArray(), info.loaded))
                return false;
        }
    }
    // Written last and in the same transaction as the rows, so that the mark never stands for a
    // network that was only partly stored.
    SqlStatement mark(db, "insert into net_made(project, nodes) values(?,?)");
    mark.bind(1, pkid);
    mark.bind(2, nodes);
    return mark.run() && tx.commit();
}

// Creates the project, its members, an optional variant and its network under one transaction, and
// returns the new key, or 0 on failure. The order matters: the variant copies its members from
// project_members, and ensureNetwork reads formato and dt_load back from the projects row. The
// caller holds the lock.
long long addGeneratedProject(ProjectStore& store, const GeneratedProject& p)
{
    sqlite3* db = store.handle();
    SqlTransaction tx(db);
    // The first project of an empty table gets 101; after that it is the highest key plus one, so
    // 105 is followed by 106.
    SqlStatement next(db, "select coalesce(max(pkid), 100) + 1 from projects");
    next.step();
    const long long pkid = next.integer(0);
    SqlStatement w(db, "insert into projects(pkid, code, descr, dt_load, status, ext_id, id_regi, id_prov,"
                       " istatc, formato, groupid, dt_update) values(?,?,?,?,0,null,8,40,'040012',?,?,?)");
    w.bind(1, pkid);
    // An empty code becomes "PJ" and the key, for example "PJ101". The load control builds the
    // same text for its reply, so the two have to change together.
    w.bind(2, p.code.empty() ? "PJ" + std::to_string(pkid) : p.code);
    w.bind(3, p.descr.empty() ? "Progetto di " + std::to_string(p.nodes) + " nodi" : p.descr);
    w.bind(4, store.nowText());
    w.bind(5, p.formato);
    w.bind(6, p.formato ? "VM" : "MRV");
    w.bind(7, store.nowText());
    if (!w.run())
        return 0;
    // Each member is a pair of user name and role number; the load control gives its designer 0
    // and its supervisor 1.
    for (const auto& member : p.members) {
        SqlStatement m(db, "insert into project_members(pkid, userid, role) values(?,?,?)");
        m.bind(1, pkid);
        m.bind(2, member.first);
        m.bind(3, member.second);
        m.run();
    }
    if (!p.variant.empty()) {
        SqlStatement v(db, "insert into variants(project, code, notes, fl_status, dt_update) values(?,?,?,0,?)");
        v.bind(1, pkid);
        v.bind(2, p.variant);
        v.bind(3, "Variante dimostrativa");
        v.bind(4, store.nowText());
        v.run();
        SqlStatement m(db, "insert into variant_members(variant, userid, role)"
                           " select ?, userid, role from project_members where pkid=?");
        // The key of the variant just inserted. It has to be read before another insert runs on
        // this connection, since that would change the value.
        m.bind(1, sqlite3_last_insert_rowid(db));
        m.bind(2, pkid);
        m.run();
    }
    if (!ensureNetwork(store, pkid, p.nodes, p.seed) || !tx.commit())
        return 0;
    return pkid;
}

// Replaces the row with the same code in place, or appends a new one, and returns the row's id, or
// 0 on failure. The network must have been made before: generation writes from position 0 upwards
// and would overwrite a row added earlier. The row is taken by value because its id may be filled
// in here.
long long storeNetworkRow(ProjectStore& store, long long pkid, const std::string& service, QJsonArray row)
{
    sqlite3* db = store.handle();
    SqlTransaction tx(db);
    SqlStatement same(db, "select pos, id from net_rows where project=? and service=? and code=?");
    same.bind(1, pkid);
    same.bind(2, service);
    same.bind(3, codeOf(row));
    long long pos = -1, id = 0;
    if (same.step()) {
        pos = same.integer(0);
        id = same.integer(1);
    } else {
        // A service without rows starts at position 0; one whose last position is 7 continues with
        // 8.
        SqlStatement last(db, "select coalesce(max(pos), -1) + 1 from net_rows where project=? and service=?");
        last.bind(1, pkid);
        last.bind(2, service);
        last.step();
        pos = last.integer(0);
    }
    // A positive id in the row is kept, even when it differs from the stored one. Otherwise a
    // replaced row keeps its stored id, and a new row gets the highest id of this project and
    // service plus one: with ids 4 and 9 stored, it becomes 10.
    if (row.at(0).toVariant().toLongLong() <= 0) {
        if (id <= 0) {
            SqlStatement top(db, "select coalesce(max(id), 0) + 1 from net_rows where project=? and service=?");
            top.bind(1, pkid);
            top.bind(2, service);
            top.step();
            id = top.integer(0);
        }
        // Must come before insertRow, which takes both the id column and the stored text from the
        // row.
        row[0] = id;
    }
    // One time serves the row and the project, so neither can appear to have changed before the
    // other.
    const std::string when = store.nowText();
    SqlStatement touch(db, "update projects set dt_update=? where pkid=?");
    touch.bind(1, when);
    touch.bind(2, pkid);
    if (!insertRow(db, pkid, service, pos, row, when) || !touch.run() || !tx.commit())
        return 0;
    return row.at(0).toVariant().toLongLong();
}

std::vector<std::pair<std::string, long long>> tableEdits(ProjectStore& store, long long pkid, int nodes,
                                                         const std::string& since)
{
    // The tables the synchronisation asks about, with the services that fill them.
    static const char* const kTables[][2] = {
        {"nodi_pt", "getNodiPt"}, {"zaruruza_nodi", "getZaruruzaNodi"}, {"nodi_inf", "getNodiInf"},
        {"nodi_inf", "getNodiInfAb"}, {"nodi_rete", "getNodiRete"}, {"nodi_rete", "getNodiReteAb"},
        {"nodi_items", "getNodiItems"}, {"tratte_ln", "getTratteLn"}, {"zaruruza_tratte", "getZaruruzaTratte"},
        {"tratte_inf", "getTratteInf"}, {"tratte_inf", "getTratteInfAb"}, {"tubi_in_tratte", "getTubiInTratte"},
        {"tratte_tubi", "getTratteTubi"}, {"tratte_tubi", "getTratteTubiAb"}, {"tratte_cavo", "getTratteCavo"},
        {"tratte_sheath", "getTratteSheath"}, {"nodi_sheath", "getNodiSheath"}, {"collcavo", "getCollCavo"},
        {"sheath", "getSheath"}, {"terminazione", "getTerminazione"}, {"roe_civici", "getRoeCivici"},
        {"terminazione_drop", "getTerminazioneDrop"}, {"terminazione_nodi", "getTerminazioneNodi"},
        {"civici", "getCivici"}, {"rel_node_photos", "getAttachments-node_photos"},
        {"rel_segment_photos", "getAttachments-segment_photos"}, {"ntt_gr_master", "getGrMaster"},
        {"ntt_gr_tratte", "getGrTratte"}, {"ntt_gr_nodi", "getGrNodi"}, {"doc_storage", "getDocStorage"},
        {"ntt_gr_permesso", "getGrPermesso"}, {"ntt_gr_doc", "getGrDoc"}, {"anagrafica", "getAnagrafica"},
        {"anagrafica_nodi", "getAnagraficaNodi"},
    };
    // An empty result means the network could not be had, for instance because there is no such
    // project. A known project lists its tables even when their counts are 0.
    std::vector<std::pair<std::string, long long>> out;
    if (!ensureNetwork(store, pkid, nodes))
        return out;
    for (const auto& t : kTables) {
        // The times are compared as text, which gives the right order only while both sides have
        // the same fixed-width digit form. The service name is matched whole, so as-built rows are
        // not counted.
        SqlStatement c(store.handle(), "select count(*) from net_rows where project=? and service=? and dt_change >= ?");
        c.bind(1, pkid);
        c.bind(2, t[1]);
        c.bind(3, since);
        c.step();
        // Services that fill the same table are added up, but only against the last entry, so they
        // must stay next to each other in kTables. With 3 changed rows in getNodiInf and 2 in
        // getNodiInfAb, nodi_inf is reported once with 5.
        if (!out.empty() && out.back().first == t[0])
            out.back().second += c.integer(0);
        else
            out.emplace_back(t[0], c.integer(0));
    }
    return out;
}

// Looks only at what is stored and does not generate anything, so the network has to be made
// first. A null row asks just whether the code exists.
bool findNetworkRow(ProjectStore& store, long long pkid, const std::string& service, const std::string& code,
                    QJsonArray* row)
{
    SqlStatement q(store.handle(), "select row from net_rows where project=? and service=? and code=?");
    q.bind(1, pkid);
    q.bind(2, service);
    q.bind(3, code);
    if (!q.step())
        return false;
    if (row)
        *row = parseRow(q.text(0));
    return true;
}

namespace {

// The rows of one stored service changed at or after `since`.
std::string changedRows(sqlite3* db, long long pkid, const std::string& service, const std::string& since)
{
    // Ordered by position, so that an edited row stays in its place in the reply instead of moving
    // to the end.
    SqlStatement q(db, "select row from net_rows where project=? and service=? and dt_change >= ? order by pos");
    q.bind(1, pkid);
    q.bind(2, service);
    q.bind(3, since);
    return jsonRowsObject(q, "data", "\"srv\":" + std::to_string(kNetworkLayout) + ",");
}

// Takes no change time on purpose: whether as-built rows exist is separate from whether any
// changed. With orig=1 and a late dt_update the reply is therefore empty, rather than filled from
// the live rows.
bool findAnyRow(sqlite3* db, long long pkid, const std::string& service)
{
    SqlStatement q(db, "select 1 from net_rows where project=? and service=? limit 1");
    q.bind(1, pkid);
    q.bind(2, service);
    return q.step();
}

// The checks of a network request: version (where the service takes one), project, since;
// the project's network made.
bool networkRequest(ProjectStore& store, const QueryItems& q, httplib::Response& res, int nodes, bool versioned,
                    long long* pkid, std::string* since)
{
    // On false the handler simply returns, so a check that fails has to leave its refusal in res.
    if (versioned && q.value("version") != std::to_string(kServerAppVersion)) {
        refuse(res, 400, "version must be " + std::to_string(kServerAppVersion));
        return false;
    }
    if (!integerItem(q, "pkid", res, pkid))
        return false;
    *since = q.value("dt_update");
    if (!isWireTime(*since)) {
        refuse(res, 400, "dt_update must be yyyyMMddHHmmss");
        return false;
    }
    // The first request for a project generates its network here, under the lock the handler
    // holds.
    if (!ensureNetwork(store, *pkid, nodes)) {
        refuse(res, 404, "no such project");
        return false;
    }
    return true;
}

// The handlers keep a reference to the store, so it must outlive the server's use of them.
void addNetworkServiceRoutes(TestServer& server, ProjectStore& store, int nodes)
{
    for (const char* name : kGetServices) {
        const std::string service = name;
        server.route("GET", servicePath(name), [&store, nodes, service](const httplib::Request& req, httplib::Response& res) {
            const QueryItems q(req);
            // Held until the reply is built, so that the checks, a possible generation and the
            // query see one state.
            auto guard = store.lock();
            long long pkid = 0;
            std::string since;
            if (!networkRequest(store, q, res, nodes, true, &pkid, &since))
                return;
            std::string stored = service;
            // One public service over two stored ones; nothing is stored under the name
            // "getZaruruza" by the get routes' own lookup, so ntt has to pick the real name before
            // the query.
            if (service == "getZaruruza") {
                const std::string ntt = q.value("ntt");
                if (ntt != "1" && ntt != "2")
                    return refuse(res, 400, "ntt must be 1 or 2");
                stored = ntt == "1" ? "getZaruruzaNodi" : "getZaruruzaTratte";
            }
            if (q.value("orig") == "1" && findAnyRow(store.handle(), pkid, stored + kOrigSuffix))
                stored += kOrigSuffix;
            res.set_content(changedRows(store.handle(), pkid, stored, since), "application/json");
        });
    }

    server.route("GET", servicePath("getAttachments"), [&store, nodes](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        const std::string what = q.value("what");
        // The value becomes part of the stored service name, so only the two known kinds are let
        // through.
        if (what != "node_photos" && what != "segment_photos")
            return refuse(res, 400, "what must be node_photos or segment_photos");
        auto guard = store.lock();
        long long pkid = 0;
        std::string since;
        if (!networkRequest(store, q, res, nodes, false, &pkid, &since))
            return;
        // The reply names its rows "files".
        std::string json = changedRows(store.handle(), pkid, "getAttachments-" + what, since);
        // Replaces the first "data": (7 characters), which is the key because only the srv number
        // comes before it. This relies on jsonRowsObject writing the key without a space; if it
        // were not found, replace would throw.
        json.replace(json.find("\"data\":"), 7, "\"files\":");
        res.set_content(json, "application/json");
    });

    server.route("GET", servicePath("getVariantiNtts"), [&store, nodes](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        auto guard = store.lock();
        long long pkid = 0;
        std::string since;
        if (!networkRequest(store, q, res, nodes, true, &pkid, &since))
            return;
        sqlite3* db = store.handle();
        // Variant k of n takes every n-th node and route from the k-th; the first variant also
        // the generated objects of the other kinds.
        SqlStatement v(db, "select (select count(*) from variants w where w.project = v.project and w.code < v.code),"
                           " (select count(*) from variants w where w.project = v.project)"
                           " from variants v where v.project=? and v.code=?");
        // The query gives k, the number of the project's variants with a smaller code, and n, the
        // number of all its variants. With V1, V2 and V3, asking for V2 gives k=1 and n=3, hence
        // positions 1, 4, 7 and so on. As the variant counts itself, n is at least 1 and the
        // modulo is defined. An unknown variant gives no row, and the reply is an empty list.
        v.bind(1, pkid);
        v.bind(2, q.value("vari"));
        QJsonArray data;
        if (v.step()) {
            const long long k = v.integer(0), n = v.integer(1);
            // Kind 1 is a node and kind 3 a route. These are listed in full whatever dt_update
            // says; only the other kinds below are filtered by time.
            SqlStatement o(db, R"(
                select 1, code, pos from net_rows where project=?1 and service='getNodiPt' and pos % ?2 = ?3
                union all
                select 3, code, pos from net_rows where project=?1 and service='getTratteLn' and pos % ?2 = ?3
                order by 1, 3)");
            o.bind(1, pkid);
            o.bind(2, n);
            o.bind(3, k);
            while (o.step())
                data.append(QJsonArray{o.integer(0), QString::fromStdString(o.text(1))});
            if (k == 0) {
                SqlStatement g(db, "select row from net_rows where project=? and service='getVariantiNtts'"
                                   " and dt_change >= ? order by pos");
                g.bind(1, pkid);
                g.bind(2, since);
                while (g.step()) {
                    const QJsonArray row = parseRow(g.text(0));
                    // Generated entries of kinds 1 and 3 are dropped, because the positions above
                    // have already shared out nodes and routes.
                    if (row.at(0).toInt() != 1 && row.at(0).toInt() != 3)
                        data.append(row);
                }
            }
        }
        writeJson(res, QJsonObject{{QStringLiteral("srv"), kNetworkLayout}, {QStringLiteral("data"), data}});
    });

    // Reads only the project's own record, so it skips networkRequest: no version or dt_update is
    // demanded and no network is generated.
    server.route("GET", servicePath("netProjectExt"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        auto guard = store.lock();
        long long pkid = 0;
        if (!integerItem(q, "pkid", res, &pkid))
            return;
        SqlStatement p(store.handle(), "select descr, ext_id, istatc, id_prov, status from projects where pkid=?");
        p.bind(1, pkid);
        if (!p.step())
            return refuse(res, 404, "no such project");
        QJsonObject project;
        project.insert(QStringLiteral("descr"), QString::fromStdString(p.text(0)));
        // A missing ext_id is sent as JSON null, to keep it apart from the number 0.
        project.insert(QStringLiteral("ext_id"), p.isNull(1) ? QJsonValue() : QJsonValue(p.integer(1)));
        project.insert(QStringLiteral("istatc"), QString::fromStdString(p.text(2)));
        project.insert(QStringLiteral("id_prov"), p.integer(3));
        project.insert(QStringLiteral("status"), p.integer(4));
        writeJson(res, QJsonObject{{QStringLiteral("project"), project},
                                   {QStringLiteral("priv"), membershipBits(store, q.value("userid"), pkid)}});
    });
}

void addNetworkControls(TestServer& server, ProjectStore& store, int nodes)
{
    server.controlRoute("GET", "projects", [&store, nodes](const httplib::Request&, httplib::Response& res) {
        auto guard = store.lock();
        sqlite3* db = store.handle();
        QJsonArray list;
        SqlStatement p(db, "select pkid, code, formato from projects order by pkid");
        while (p.step()) {
            const long long pkid = p.integer(0);
            // Makes the network of a project nobody has asked for yet, so that its counts are not
            // empty.
            ensureNetwork(store, pkid, nodes);
            QJsonObject rows;
            // A service without rows does not appear in the object at all, rather than with a
            // count of 0.
            SqlStatement c(db, "select service, count(*) from net_rows where project=? group by service");
            c.bind(1, pkid);
            while (c.step())
                if (c.text(0).find(kOrigSuffix) == std::string::npos) // the live rows only
                    rows.insert(QString::fromStdString(c.text(0)), c.integer(1));
            list.append(QJsonObject{{QStringLiteral("pkid"), pkid},
                                    {QStringLiteral("code"), QString::fromStdString(p.text(1))},
                                    {QStringLiteral("formato"), p.integer(2)},
                                    {QStringLiteral("rows"), rows}});
        }
        res.set_content(QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    });

    server.controlRoute("POST", "load", [&store](const httplib::Request& req, httplib::Response& res) {
        const QJsonObject o = parseObject(req.body);
        // A missing or non-integer formato becomes -1 and is refused below, while nodes falls back
        // to 50 in the same case.
        const int formato = o.value(QLatin1String("formato")).toInt(-1);
        const int size = o.value(QLatin1String("nodes")).toInt(50);
        if ((formato != 0 && formato != 1) || size < 1)
            return refuse(res, 400, "formato 0 or 1 and a positive number of nodes required");
        GeneratedProject p;
        p.formato = formato;
        p.nodes = size;
        // JSON numbers pass through a double here, so seeds are exact up to 2^53. A missing seed
        // becomes 0, which makes ensureNetwork use the project key.
        p.seed = quint64(o.value(QLatin1String("seed")).toDouble(0));
        p.code = o.value(QLatin1String("code")).toString().toStdString();
        p.descr = o.value(QLatin1String("descr")).toString().toStdString();
        p.members = {{"progettista", 0}, {"revisore", 1}};
        auto guard = store.lock();
        const long long pkid = addGeneratedProject(store, p);
        if (pkid <= 0)
            return refuse(res, 400, "the project code is taken");
        const std::string code = p.code.empty() ? "PJ" + std::to_string(pkid) : p.code;
        writeJson(res, QJsonObject{{QStringLiteral("pkid"), pkid}, {QStringLiteral("code"), QString::fromStdString(code)}});
    });

    server.controlRoute("POST", "rows", [&store, nodes](const httplib::Request& req, httplib::Response& res) {
        const QJsonObject o = parseObject(req.body);
        const long long pkid = o.value(QLatin1String("pkid")).toVariant().toLongLong();
        const std::string service = o.value(QLatin1String("service")).toString().toStdString();
        const QJsonArray row = o.value(QLatin1String("row")).toArray();
        // Positions 0 and 1 hold the id and the code, which storing needs. The service name is not
        // checked against the known ones.
        if (service.empty() || row.size() < 2)
            return refuse(res, 400, "service and a row of two positions or more required");
        auto guard = store.lock();
        // Needed before storing, so that the new row lands behind the generated ones or replaces
        // one of them.
        if (!ensureNetwork(store, pkid, nodes))
            return refuse(res, 404, "no such project");
        const long long id = storeNetworkRow(store, pkid, service, row);
        if (id <= 0)
            return refuse(res, 500, "cannot store the row");
        writeJson(res, QJsonObject{{QStringLiteral("id"), id}});
    });
}

} // namespace

// The projects table has to exist before this call. The lock covers the database work at the
// start; the handlers take it for themselves on each request.
void addNetworkRoutes(TestServer& server, ProjectStore& store, int nodes, bool demo)
{
    auto guard = store.lock();
    store.exec(kNetworkSchema);
    // The demonstration projects every tool's double holds, under fixed codes and seeds.
    SqlStatement has(store.handle(), "select 1 from projects where code='DEMO0'");
    // DEMO0 stands for both projects: if a state file already has it, neither is added again.
    if (demo && !has.step()) {
        GeneratedProject p;
        p.nodes = kDemoNodes;
        p.members = {{kDemoAccount, 0}, {"progettista", 0}};
        p.code = "DEMO0";
        p.seed = kDemoSeed;
        p.descr = "Dimostrazione Cluster CD – " + std::to_string(kDemoNodes) + " nodi";
        addGeneratedProject(store, p);
        // The same object is reused, so the second project shares members and size with the first
        // and differs in what is set here.
        p.code = "DEMO1";
        p.formato = 1;
        p.seed = kDemoSeed + 1;
        p.variant = "V1";
        p.descr = "Dimostrazione Cluster AB con variante – " + std::to_string(kDemoNodes) + " nodi";
        addGeneratedProject(store, p);
    }
    guard.unlock();
    addNetworkServiceRoutes(server, store, nodes);
    addNetworkControls(server, store, nodes);
}

} // namespace kvtest
