// Project administration on the project-server double: editing a project and the members of
// a variant, moving a variant through its states, deleting a project and the report text.
//
// Rights are the server's, whatever the client's pages checked (an administrator passes every
// check): the full project edit (with "descr") needs an administrator; the status edit (with
// "lock_edit") a designer or works supervisor of the project and no open edit session on it;
// the members of a variant a designer or works supervisor; a variant moves between design (0)
// and control (1) by a designer or works supervisor, and is accepted (2) or refused (3) only
// from control and only by a designer. changeVariante answers "CHANGED" when prev_status is
// not the variant's state and "EDITS" while an edit session is open on the variant; an
// acceptance needs flag_avanza 1 to 3. A refusal is {"status":"KO","error":...}.
// deleteProject names no requester: only the API account (checked on the whole base) may.
//
// GET S/getMaps?pkid&work_app answers {"data":[[layer, has_data], ...]} for the six background
// layers, has_data 1 when the project holds rows of the layer.
#include "projectroutes.h"
#include "routehelpers.h"
#include "sqlstatement.h"

#include <QJsonArray>

namespace kvtest {

namespace {

// The two roles are separate bits, so kDesigner | kSupervisor gives the mask 3, which hasRight()
// tests with a bitwise and: holding either role is enough.
constexpr int kDesigner = 1;
constexpr int kSupervisor = 2;

// 200 with a refusal the client reads as "not ok".
void refuseRight(httplib::Response& res, const std::string& why)
{
    // For requests that are well formed but not permitted. Malformed input and unknown keys go
    // through refuse() with an HTTP error code instead.
    writeJson(res, QJsonObject{{QStringLiteral("status"), QStringLiteral("KO")},
                               {QStringLiteral("error"), QString::fromStdString(why)}});
}

// Whether usr may act with one of the role bits on the project; caller holds the lock.
bool hasRight(ProjectStore& store, const std::string& usr, long long pkid, int bits)
{
    std::string role;
    // "VIEW" is turned away before membership is looked at, so such an account gets no right here
    // even when it is listed as a designer of the project.
    if (!findAccount(store, usr, &role) || role == "VIEW")
        return false;
    // An administrator passes without being a member. For others one shared bit suffices: bits 3
    // accepts a designer (1) or a supervisor (2), bits 1 only a designer.
    return role == "ADMIN" || (membershipBits(store, usr, pkid) & bits) != 0;
}

// Looks at the account alone and ignores project membership, unlike hasRight(). An unknown account
// gives false before role is read.
bool isAdministrator(ProjectStore& store, const std::string& usr)
{
    std::string role;
    return findAccount(store, usr, &role) && role == "ADMIN";
}

// Reads the "project" item into pkid and checks that the row exists. On false the reply is already
// written, so the caller must return without answering again. The caller holds the lock.
bool projectKnown(ProjectStore& store, const QueryItems& q, httplib::Response& res, long long* pkid)
{
    if (!integerItem(q, "project", res, pkid))
        return false;
    SqlStatement p(store.handle(), "select 1 from projects where pkid=?");
    p.bind(1, *pkid);
    if (!p.step()) {
        refuse(res, 404, "no such project");
        return false;
    }
    return true;
}

// With vari null a session open on any part of the project counts; with a code, only one on that
// variant. The second placeholder exists only in the longer statement, so its bind has to stay
// under the same condition.
bool openSession(sqlite3* db, long long pkid, const char* vari)
{
    SqlStatement s(db, vari ? "select 1 from edit_sessions where project=? and open=1 and vari=?"
                            : "select 1 from edit_sessions where project=? and open=1");
    s.bind(1, pkid);
    if (vari)
        s.bind(2, vari);
    return s.step();
}

// [[user, role], ...] with roles 0 to 2; false for anything else.
bool readMembers(const QJsonValue& value, std::vector<std::pair<std::string, int>>* members)
{
    // A missing "users" key arrives as an undefined value and fails here too. An empty array
    // passes, and replaceMembers() then leaves the owner with no members.
    if (!value.isArray())
        return false;
    for (const QJsonValue& v : value.toArray()) {
        const QJsonArray m = v.toArray();
        // Reading position 1 before the size check is harmless: QJsonArray::at() gives an
        // undefined value out of range, which toInt(-1) turns into -1. An entry that is no array
        // behaves as an empty one, and a fractional role such as 1.5 also becomes -1.
        const int role = m.at(1).toInt(-1);
        // ["u1", 2] passes; ["u1"], ["u1", 3], ["", 1] and ["u1", 1, 0] each make the whole list
        // invalid.
        if (m.size() != 2 || !m.at(0).isString() || m.at(0).toString().isEmpty() || role < 0 || role > 2)
            return false;
        // Entries before a bad one have already been appended, so the vector must not be used
        // after a false return.
        members->emplace_back(m.at(0).toString().toStdString(), role);
    }
    return true;
}

// Swaps the whole member list: deletes the owner's rows, then inserts the given ones. owner is a
// variant's key or a project's key depending on ofVariant. A failure can come after the delete, so
// callers open a transaction first and commit only when this returns true.
bool replaceMembers(sqlite3* db, bool ofVariant, long long owner,
                    const std::vector<std::pair<std::string, int>>& members)
{
    SqlStatement d(db, ofVariant ? "delete from variant_members where variant=?" : "delete from project_members where pkid=?");
    d.bind(1, owner);
    if (!d.run())
        return false;
    for (const auto& m : members) {
        SqlStatement i(db, ofVariant ? "insert or replace into variant_members(variant, userid, role) values(?,?,?)"
                                     : "insert or replace into project_members(pkid, userid, role) values(?,?,?)");
        i.bind(1, owner);
        i.bind(2, m.first);
        i.bind(3, m.second);
        if (!i.run())
            return false;
    }
    return true;
}

// The presence of "descr" selects between two edits with different rights: the full one rewrites
// the project's columns and members, the other changes only the status. Both share the checks
// before the branch and the commit after it.
void editProject(ProjectStore& store, const httplib::Request& req, httplib::Response& res)
{
    const QueryItems q(req);
    if (!checkApp(q, res))
        return;
    const QJsonObject p = parseObject(req.body).value(QLatin1String("project")).toObject();
    if (p.isEmpty())
        return refuse(res, 400, "body must be {\"project\": {...}}");
    // Held to the end of the function, so the rights and session checks still hold when the update
    // runs.
    auto guard = store.lock();
    sqlite3* db = store.handle();
    long long pkid = 0;
    if (!projectKnown(store, q, res, &pkid))
        return;
    // The project is named in both the query and the body, and the two must agree. A body without
    // pkid reads as 0.
    if (p.value(QLatin1String("pkid")).toInt() != pkid)
        return refuse(res, 400, "body pkid must be the project");
    const std::string usr = q.value("usr");
    // A missing or non-numeric status becomes -1 and is refused below, before either kind of edit
    // starts.
    const int status = p.value(QLatin1String("status")).toInt(-1);
    if (status < 0)
        return refuse(res, 400, "status must be a number");
    SqlTransaction tx(db);
    if (p.contains(QLatin1String("descr"))) {
        if (!isAdministrator(store, usr))
            return refuseRight(res, "only an administrator edits a project");
        std::vector<std::pair<std::string, int>> members;
        if (!readMembers(p.value(QLatin1String("users")), &members))
            return refuse(res, 400, "users must be [[user, role], ...]");
        // Each listed column is overwritten: a key absent from the body is stored as an empty text
        // or 0, so the client has to send the full record.
        SqlStatement u(db, "update projects set descr=?, id_prov=?, status=?, groupid=?, istatc=?, dt_update=?"
                           " where pkid=?");
        u.bind(1, p.value(QLatin1String("descr")).toString().toStdString());
        u.bind(2, p.value(QLatin1String("id_prov")).toInt());
        u.bind(3, status);
        u.bind(4, p.value(QLatin1String("groupid")).toString().toStdString());
        u.bind(5, p.value(QLatin1String("ic")).toString().toStdString());
        u.bind(6, store.nowText());
        u.bind(7, pkid);
        // Columns and members change in one transaction; the member list is touched only when the
        // update succeeded.
        if (!u.run() || !replaceMembers(db, false, pkid, members))
            return refuse(res, 500, "cannot store the project");
    } else {
        if (!hasRight(store, usr, pkid, kDesigner | kSupervisor))
            return refuseRight(res, "a designer or works supervisor changes the status");
        // The null variant makes a session on any variant block the status change.
        if (openSession(db, pkid, nullptr))
            return refuseRight(res, "an edit session is open");
        SqlStatement u(db, "update projects set status=?, dt_update=? where pkid=?");
        u.bind(1, status);
        u.bind(2, store.nowText());
        u.bind(3, pkid);
        if (!u.run())
            return refuse(res, 500, "cannot store the status");
    }
    if (!tx.commit())
        return refuse(res, 500, "cannot commit");
    answerStatus(res, "ok");
}

// The variant's key and state; false (reply made) when there is none.
bool findVariant(sqlite3* db, long long pkid, const std::string& code, httplib::Response& res, long long* variant,
                 int* state)
{
    // A variant is looked up by code within its project; the key returned here is what the later
    // statements use. variant and state are set only when the result is true.
    SqlStatement v(db, "select pkid, fl_status from variants where project=? and code=?");
    v.bind(1, pkid);
    v.bind(2, code);
    if (!v.step()) {
        refuse(res, 404, "no such variant");
        return false;
    }
    *variant = v.integer(0);
    *state = int(v.integer(1));
    return true;
}

// Replaces the members of one variant. The list is parsed before the lock is taken, so a malformed
// body is refused without touching the store.
void editProjectVariante(ProjectStore& store, const httplib::Request& req, httplib::Response& res)
{
    const QueryItems q(req);
    if (!checkApp(q, res))
        return;
    const QJsonObject p = parseObject(req.body).value(QLatin1String("project")).toObject();
    std::vector<std::pair<std::string, int>> members;
    if (!readMembers(p.value(QLatin1String("users")), &members))
        return refuse(res, 400, "users must be [[user, role], ...]");
    auto guard = store.lock();
    sqlite3* db = store.handle();
    long long pkid = 0, variant = 0;
    int state = 0;
    // The order matters: findVariant() needs the pkid that projectKnown() fills in, and whichever
    // fails has already replied.
    if (!projectKnown(store, q, res, &pkid) || !findVariant(db, pkid, q.value("vari"), res, &variant, &state))
        return;
    if (p.value(QLatin1String("vari")).toString().toStdString() != q.value("vari"))
        return refuse(res, 400, "body vari must be the variant");
    // The right comes from membership of the project, not from the variant's own member list,
    // which is what this call replaces.
    if (!hasRight(store, q.value("usr"), pkid, kDesigner | kSupervisor))
        return refuseRight(res, "a designer or works supervisor sets the members");
    SqlTransaction tx(db);
    if (!replaceMembers(db, true, variant, members) || !tx.commit())
        return refuse(res, 500, "cannot store the members");
    answerStatus(res, "ok");
}

// Checks run from the request inwards: is the move possible at all, may the user make it, does
// prev_status still match, is the variant free. The state is written only after all of them pass.
void changeVariante(ProjectStore& store, const httplib::Request& req, httplib::Response& res)
{
    const QueryItems q(req);
    if (!checkApp(q, res))
        return;
    long long to = 0, from = 0, mode = 0;
    // flag_avanza must be a valid integer for every move, although its range matters only for an
    // acceptance.
    if (!integerItem(q, "status", res, &to) || !integerItem(q, "prev_status", res, &from)
        || !integerItem(q, "flag_avanza", res, &mode))
        return;
    auto guard = store.lock();
    sqlite3* db = store.handle();
    long long pkid = 0, variant = 0;
    int state = 0;
    const std::string vari = q.value("vari");
    if (!projectKnown(store, q, res, &pkid) || !findVariant(db, pkid, vari, res, &variant, &state))
        return;
    const bool designMove = (from == 0 && to == 1) || (from == 1 && to == 0);
    const bool closing = from == 1 && (to == 2 || to == 3);
    // Judged from the request alone, before the stored state. 0 to 2 is refused because control is
    // skipped, and no move starts from 2 or 3, so an accepted or refused variant stays as it is
    // here.
    if (!designMove && !closing)
        return refuseRight(res, "no such move");
    if (!hasRight(store, q.value("usr"), pkid, designMove ? (kDesigner | kSupervisor) : kDesigner))
        return refuseRight(res, "not allowed to move the variant");
    // Catches a client working from an old view: with prev_status 0 and a variant already in 1,
    // the answer is "CHANGED" and nothing is written.
    if (from != state)
        return answerStatus(res, "CHANGED");
    if (openSession(db, pkid, vari.c_str()))
        return answerStatus(res, "EDITS");
    // Only acceptance is limited: a refusal (to 3) with flag_avanza 0 goes through.
    if (to == 2 && (mode < 1 || mode > 3))
        return refuseRight(res, "an acceptance needs flag_avanza 1 to 3");
    SqlStatement u(db, "update variants set fl_status=?, dt_update=? where pkid=?");
    u.bind(1, to);
    u.bind(2, store.nowText());
    u.bind(3, variant);
    if (!u.run())
        return refuse(res, 500, "cannot store the state");
    answerStatus(res, "ok");
}

void deleteProject(ProjectStore& store, const httplib::Request& req, httplib::Response& res)
{
    const QueryItems q(req);
    long long pkid = 0;
    if (!integerItem(q, "pkid", res, &pkid))
        return;
    auto guard = store.lock();
    sqlite3* db = store.handle();
    SqlTransaction tx(db);
    // Order matters twice. The members of variants go first, because their subquery still needs
    // the variants rows; projects goes last, because the check after the loop looks at that
    // statement's row count.
    const char* const statements[] = {
        "delete from variant_members where variant in (select pkid from variants where project=?1)",
        "delete from variants where project=?1",
        "delete from project_members where pkid=?1",
        "delete from project_history where project=?1",
        "delete from edit_sessions where project=?1",
        "delete from projects where pkid=?1",
    };
    for (const char* sql : statements) {
        SqlStatement d(db, sql);
        d.bind(1, pkid);
        if (!d.run())
            return refuse(res, 500, "cannot delete");
    }
    // sqlite3_changes() counts the rows of the latest delete only, here the one on projects. Zero
    // means the key was unknown, and the function returns without committing.
    if (sqlite3_changes(db) == 0)
        return refuseRight(res, "no such project");
    if (!tx.commit())
        return refuse(res, 500, "cannot commit");
    answerStatus(res, "ok");
}

} // namespace

// The handlers keep a reference to store, so it must outlive the server's use of these routes.
// nodes is copied into the getMaps handler, the only one that needs it.
void addAdminRoutes(TestServer& server, ProjectStore& store, int nodes)
{
    server.route("POST", servicePath("editProject"), [&store](const httplib::Request& req, httplib::Response& res) {
        editProject(store, req, res);
    });
    server.route("POST", servicePath("editProjectVariante"),
                 [&store](const httplib::Request& req, httplib::Response& res) { editProjectVariante(store, req, res); });
    server.route("GET", servicePath("changeVariante"), [&store](const httplib::Request& req, httplib::Response& res) {
        changeVariante(store, req, res);
    });
    server.route("GET", apiPath("deleteProject"), [&store](const httplib::Request& req, httplib::Response& res) {
        deleteProject(store, req, res);
    });
    server.route("GET", servicePath("getMaps"), [&store, nodes](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        if (!checkApp(q, res, nullptr))
            return;
        long long pkid = 0;
        if (!integerItem(q, "pkid", res, &pkid))
            return;
        auto guard = store.lock();
        if (!ensureNetwork(store, pkid, nodes))
            return refuse(res, 404, "no such project");
        QJsonArray data;
        for (const char* layer : {"cno", "ripristini", "planimetria", "strade", "grafo", "aree_marvesta"}) {
            SqlStatement n(store.handle(), "select exists(select 1 from net_rows where project=? and service=?)");
            n.bind(1, pkid);
            // Each layer's rows are filed under a service name, for example
            // "getBackgroundLayer-cno".
            n.bind(2, std::string("getBackgroundLayer-") + layer);
            // A select exists(...) yields exactly one row holding 0 or 1, so an empty layer gives
            // 0 rather than no row.
            n.step();
            data.append(QJsonArray{QLatin1String(layer), int(n.integer(0))});
        }
        writeJson(res, QJsonObject{{QStringLiteral("data"), data}});
    });
    // Needs neither store nor lock: the text is built from the query alone, so what=a and user=b
    // give "Report a per b" and a newline.
    server.route("GET", apiPath("report"), [](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        if (!checkApp(q, res, nullptr))
            return;
        res.set_content("Report " + q.value("what") + " per " + q.value("user") + "\n", "text/plain; charset=utf-8");
    });
}

} // namespace kvtest
