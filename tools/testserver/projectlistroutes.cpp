// Projects of the project-server double: sample projects with members, variants and history,
// the project lists, the update check, edit sessions and the update package.
//
// Rights are checked wherever a request names its user: the project list shows the user's
// projects (every project to an administrator), and an edit session is refused to a "VIEW"
// account, to a non-member and, without a variant, on a project in status 2; a variant
// without the user answers "cannot" 2.
//
// Controls (not recorded):
//   POST /_ctl/project   {"pkid", "dt_update"?, "status"?}  the project's last server change
//                        ("" for none) or status; the reply is {"pkid", "dt_update", "status"}
//   POST /_ctl/variants  {"pkid", "count"}  add that many variants (each with the project's
//                        designers as members); the reply is {"variants": the project's count}
#include "projectroutes.h"
#include "routehelpers.h"
#include "sqlstatement.h"

#include <QJsonArray>

#include <zlib.h>

namespace kvtest {

namespace {

// IF NOT EXISTS lets this run on a database that already has the tables. Members' userid ignores
// ASCII case when compared, while edit_sessions.userid is compared exactly. The composite keys
// allow one role per user in a project or a variant, and a variant code is unique only within its
// project. Times are fixed-width digit texts, so plain text comparison in the queries follows time
// order.
const char* const kProjectListSchema = R"(
CREATE TABLE IF NOT EXISTS projects(pkid INTEGER PRIMARY KEY, code TEXT UNIQUE NOT NULL,
    descr TEXT NOT NULL, dt_load TEXT NOT NULL, status INTEGER NOT NULL, ext_id INTEGER,
    id_regi INTEGER NOT NULL, id_prov INTEGER NOT NULL, istatc TEXT NOT NULL,
    formato INTEGER NOT NULL, groupid TEXT NOT NULL, dt_update TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS project_members(pkid INTEGER NOT NULL, userid TEXT NOT NULL COLLATE NOCASE,
    role INTEGER NOT NULL, PRIMARY KEY(pkid, userid));
CREATE TABLE IF NOT EXISTS variants(pkid INTEGER PRIMARY KEY, project INTEGER NOT NULL,
    code TEXT NOT NULL, notes TEXT NOT NULL, fl_status INTEGER NOT NULL, dt_update TEXT NOT NULL,
    UNIQUE(project, code));
CREATE TABLE IF NOT EXISTS variant_members(variant INTEGER NOT NULL, userid TEXT NOT NULL COLLATE NOCASE,
    role INTEGER NOT NULL, PRIMARY KEY(variant, userid));
CREATE TABLE IF NOT EXISTS project_history(pkid INTEGER PRIMARY KEY, project INTEGER NOT NULL,
    dt TEXT NOT NULL, type INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS edit_sessions(id_log INTEGER PRIMARY KEY, project INTEGER NOT NULL,
    vari TEXT NOT NULL, userid TEXT NOT NULL, clientid TEXT NOT NULL, dt_update TEXT NOT NULL,
    open INTEGER NOT NULL);
)";

// Status in which only variants may be edited.
constexpr int kStatusVariantsOnly = 2;
// Seeded pkids count up from here: the first project is 101 with code PJ101, the second is 102.
constexpr long long kFirstProject = 101;
// Stands in the session's vari column for the project itself, when the request names no variant.
constexpr const char* kMainProject = "MAIN";

// Columns are counted from 0 here, whereas bind counts parameters from 1.
QString text(const SqlStatement& q, int c)
{
    return QString::fromStdString(q.text(c));
}

// Takes a negative number of days to go back. The result has the wire format, so it can be stored
// and compared with the other time columns.
std::string addDays(const QDateTime& t, int days)
{
    return t.addDays(days).toString(QLatin1String(kWireTime)).toStdString();
}

// The owner is a variants.pkid when ofVariant is set, otherwise a projects.pkid; the two number
// ranges are unrelated, so the flag must match the id. The caller holds the store's lock.
void insertMember(sqlite3* db, bool ofVariant, long long owner, const char* user, int role)
{
    SqlStatement m(db, ofVariant ? "insert into variant_members(variant, userid, role) values(?,?,?)"
                                 : "insert into project_members(pkid, userid, role) values(?,?,?)");
    m.bind(1, owner);
    m.bind(2, user);
    m.bind(3, role);
    m.run();
}

// Sample projects: both formats (the "MRV" group is format 0, "VM" format 1), several
// regions, provinces and statuses, members with roles 0, 1 and 2, variants with members
// ("progettista" is a member of V1 only), history.
void seedProjects(ProjectStore& store, int count)
{
    // Held to the end of the seeding, so no request served under the same lock sees half of the
    // sample data.
    auto guard = store.lock();
    sqlite3* db = store.handle();
    SqlStatement existing(db, "select count(*) from projects");
    // A store that already has projects is left as it is, changes made through the controls
    // included; count then has no effect.
    if (existing.step() && existing.integer(0) > 0)
        return;
    // The rows of all projects are committed together at the end.
    SqlTransaction tx(db);
    const std::vector<PlaceSeed> places = seedPlaces();
    const QDateTime now = store.now();
    // The statuses repeat after six projects, so project 103 (i = 2) is the first one in which
    // only variants may be edited.
    const int statuses[] = {0, 1, kStatusVariantsOnly, 3, 4, 1};
    for (int i = 0; i < count; ++i) {
        const long long pkid = kFirstProject + i;
        // Places are reused in turn when there are more projects than places; the list must not be
        // empty, as its size is the divisor.
        const PlaceSeed& place = places[size_t(i) % places.size()];
        const int formato = i % 2;
        const int status = statuses[i % 6];
        // Loads lie three days apart and the newest project comes last: with a count of 12 the
        // first was loaded 36 days ago and the last 3 days ago.
        const std::string loaded = addDays(now, -(count - i) * 3);
        SqlStatement p(db, "insert into projects(pkid, code, descr, dt_load, status, ext_id, id_regi, id_prov,"
                           " istatc, formato, groupid, dt_update) values(?,?,?,?,?,?,?,?,?,?,?,?)");
        p.bind(1, pkid);
        p.bind(2, QStringLiteral("PJ%1").arg(pkid).toStdString());
        p.bind(3, QStringLiteral("Rete FTTH %1 – fase %2 (%3)")
                      .arg(QString::fromStdString(place.name))
                      .arg(i + 1)
                      .arg(formato ? QStringLiteral("Cluster AB") : QStringLiteral("Cluster CD"))
                      .toStdString());
        p.bind(4, loaded);
        p.bind(5, status);
        // Every third project has no ext_id, so that the client also meets the null in the project
        // list.
        if (i % 3 == 0)
            p.bindNull(6);
        else
            p.bind(6, 5000 + i);
        p.bind(7, place.region);
        p.bind(8, place.province);
        // Province and running number, each padded to three digits: province 15 and i = 0 give
        // "015001".
        p.bind(9, QStringLiteral("%1%2").arg(place.province, 3, 10, QLatin1Char('0')).arg(i + 1, 3, 10, QLatin1Char('0')).toStdString());
        p.bind(10, formato);
        p.bind(11, formato ? "VM" : "MRV");
        // The last server change starts out equal to the load time; the project control can move
        // or clear it afterwards.
        p.bind(12, loaded);
        p.run();

        // The memberships overlap by design: the first project has all four users, the second only
        // "progettista", the third "progettista" and "revisore". Access by role can thus be tried
        // on neighbouring projects.
        insertMember(db, false, pkid, "progettista", 0);
        if (i % 2 == 0)
            insertMember(db, false, pkid, "revisore", 1);
        if (i % 3 == 0)
            insertMember(db, false, pkid, "osservatore", 2);
        if (i == 0)
            insertMember(db, false, pkid, "cessato", 0);

        // A project in the variants-only status must have variants, or nothing in it could be
        // edited.
        if (i % 2 == 0 || status == kStatusVariantsOnly) {
            const char* const variants[][2] = {{"V1", "Variante di tracciato"}, {"V2", "Nuovi allacci – più civici"}};
            for (int v = 0; v < 2; ++v) {
                SqlStatement w(db, "insert into variants(project, code, notes, fl_status, dt_update) values(?,?,?,?,?)");
                w.bind(1, pkid);
                w.bind(2, variants[v][0]);
                w.bind(3, variants[v][1]);
                // The loop index doubles as the variant's status: V1 gets 0 and V2 gets 1.
                w.bind(4, v);
                w.bind(5, loaded);
                w.run();
                // pkid is an INTEGER PRIMARY KEY and so the same as the rowid. It must be read
                // before the members are inserted, because each of those inserts changes the last
                // rowid.
                const long long variant = sqlite3_last_insert_rowid(db);
                // Left out of V2, this user is still a member of the project, which is the case
                // startEdit answers with "cannot" 2 for an account that is no administrator.
                if (v == 0)
                    insertMember(db, true, variant, "progettista", 0);
                insertMember(db, true, variant, "revisore", 1);
            }
        }

        const int phases[] = {10, 20, 30};
        // One entry for each phase reached: status 0 gives type 10 alone, status 1 gives 10 and
        // 20, and status 2 or more gives all three. The cap at 2 keeps h inside phases.
        for (int h = 0; h <= std::min(status, 2); ++h) {
            SqlStatement w(db, "insert into project_history(project, dt, type) values(?,?,?)");
            w.bind(1, pkid);
            // The entries follow the load day by day. The newest project, loaded 3 days ago, has
            // them 3, 2 and 1 days ago, so none lies in the future.
            w.bind(2, addDays(now, -(count - i) * 3 + h));
            w.bind(3, phases[h]);
            w.run();
        }
    }
    if (!tx.commit())
        store.seedFailed("projects");
}

// Reads through the shared handle without locking, so the caller must hold the store's lock.
bool projectExists(sqlite3* db, long long pkid)
{
    SqlStatement q(db, "select 1 from projects where pkid=?");
    q.bind(1, pkid);
    return q.step();
}

// The pkid item of a request naming one project: false (with the reply made) when it is no
// number or no project.
bool knownProject(ProjectStore& store, const QueryItems& q, const char* key, httplib::Response& res,
                  long long* pkid)
{
    // integerItem has made the reply by now, so the caller has only to return and must not write
    // another.
    if (!integerItem(q, key, res, pkid))
        return false;
    // Needs the store's lock, which is why the handlers take it before they call knownProject.
    if (!projectExists(store.handle(), *pkid)) {
        refuse(res, 404, "no such project");
        return false;
    }
    return true;
}

// Registers the read-only services. The handlers keep a reference to the store, which must
// therefore outlive the server. Each holds the lock from its first use of the database until the
// last row is read, so one reply shows one state of the data.
void addListRoutes(TestServer& server, ProjectStore& store)
{
    server.route("GET", servicePath("listProjects"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        if (!checkApp(q, res, nullptr))
            return;
        // These defaults mean "no filter" in the query below. Status needs -1 because 0 is a real
        // status, while 0 for region or province selects them all.
        long long region = 0, province = 0, status = -1;
        bool ok = true;
        if (q.has("id_regi"))
            region = integerValue(q.value("id_regi"), &ok);
        // Testing ok first keeps an earlier failure: a good number in a later item cannot hide a
        // bad one before it.
        if (ok && q.has("id_prov"))
            province = integerValue(q.value("id_prov"), &ok);
        if (ok && q.has("status"))
            status = integerValue(q.value("status"), &ok);
        if (!ok)
            return refuse(res, 400, "id_regi, id_prov and status must be numbers");

        auto guard = store.lock();
        std::string role;
        QJsonArray projects;
        // An unknown user gets an empty project list and not an error. The call also fills in the
        // role that the query needs.
        if (findAccount(store, q.value("userid"), &role)) {
            // Numbered parameters let one value serve several conditions, and an empty group
            // matches every group. Membership of a single variant is enough to see its project.
            // Using exists rather than a join keeps a project to one row even if the user belongs
            // to it and to several of its variants.
            SqlStatement p(store.handle(), R"(
                select p.pkid, p.code, p.descr, p.dt_load, p.status, p.ext_id, p.id_prov, p.istatc, p.formato,
                    (select count(*) from variants v where v.project = p.pkid)
                from projects p
                where (?1 = 0 or p.id_regi = ?1) and (?2 = 0 or p.id_prov = ?2) and (?3 = -1 or p.status = ?3)
                    and (?4 = '' or p.groupid = ?4)
                    and (?5 = 'ADMIN'
                         or exists(select 1 from project_members m where m.pkid = p.pkid and m.userid = ?6)
                         or exists(select 1 from variant_members m join variants v on v.pkid = m.variant
                                   where v.project = p.pkid and m.userid = ?6))
                order by p.pkid)");
            p.bind(1, region);
            p.bind(2, province);
            p.bind(3, status);
            p.bind(4, q.value("group"));
            p.bind(5, role);
            p.bind(6, q.value("userid"));
            while (p.step()) {
                QJsonObject o;
                o.insert(QStringLiteral("pkid"), p.integer(0));
                o.insert(QStringLiteral("code"), text(p, 1));
                o.insert(QStringLiteral("descr"), text(p, 2));
                o.insert(QStringLiteral("dt_load"), text(p, 3));
                o.insert(QStringLiteral("status"), p.integer(4));
                // A missing ext_id goes out as JSON null, so it cannot be mistaken for the number
                // 0.
                o.insert(QStringLiteral("ext_id"), p.isNull(5) ? QJsonValue() : QJsonValue(p.integer(5)));
                o.insert(QStringLiteral("id_prov"), p.integer(6));
                o.insert(QStringLiteral("istatc"), text(p, 7));
                o.insert(QStringLiteral("formato"), p.integer(8));
                // The number of the project's variants, not their codes.
                o.insert(QStringLiteral("vari"), p.integer(9));
                projects.append(o);
            }
        }
        writeJson(res, QJsonObject{{QStringLiteral("projects"), projects}});
    });

    server.route("GET", servicePath("descrProject"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        auto guard = store.lock();
        long long pkid = 0;
        if (!knownProject(store, q, "pkid", res, &pkid))
            return;
        SqlStatement p(store.handle(), "select descr, code, dt_load, id_regi, id_prov, status, groupid, istatc"
                                       " from projects where pkid=?");
        p.bind(1, pkid);
        // The result needs no test: knownProject found this row under the same lock, and pkid is
        // the key.
        p.step();
        QJsonObject o;
        o.insert(QStringLiteral("descr"), text(p, 0));
        o.insert(QStringLiteral("code"), text(p, 1));
        // Only the date part is sent here: "20240131120000" becomes "20240131". The project list
        // sends the full time.
        o.insert(QStringLiteral("dt_load"), text(p, 2).left(8));
        o.insert(QStringLiteral("id_regi"), p.integer(3));
        o.insert(QStringLiteral("id_prov"), p.integer(4));
        o.insert(QStringLiteral("status"), p.integer(5));
        o.insert(QStringLiteral("groupid"), text(p, 6));
        o.insert(QStringLiteral("istatc"), text(p, 7));
        SqlStatement m(store.handle(), "select userid, role from project_members where pkid=? order by userid");
        m.bind(1, pkid);
        QJsonArray users;
        while (m.step())
            users.append(QJsonArray{text(m, 0), m.integer(1)});
        o.insert(QStringLiteral("users"), users);
        writeJson(res, QJsonObject{{QStringLiteral("project"), o}});
    });

    server.route("GET", servicePath("getProjectUpdate"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        auto guard = store.lock();
        long long pkid = 0;
        if (!knownProject(store, q, "project", res, &pkid))
            return;
        SqlStatement p(store.handle(), "select dt_update from projects where pkid=?");
        p.bind(1, pkid);
        p.step();
        // The text is empty when the project control has set the last change to none.
        writeJson(res, QJsonObject{{QStringLiteral("dt_utc"), text(p, 0)}});
    });

    server.route("GET", servicePath("projectHistory"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        auto guard = store.lock();
        long long pkid = 0;
        if (!knownProject(store, q, "pkid", res, &pkid))
            return;
        // Entries with the same time are put in order by pkid, so that the reply's order is fixed.
        SqlStatement h(store.handle(), "select pkid, dt, type from project_history where project=? order by dt, pkid");
        h.bind(1, pkid);
        QJsonArray history;
        while (h.step())
            history.append(QJsonObject{{QStringLiteral("pkid"), h.integer(0)},
                                       {QStringLiteral("dt"), text(h, 1)},
                                       {QStringLiteral("type"), h.integer(2)}});
        writeJson(res, QJsonObject{{QStringLiteral("history"), history}});
    });

    server.route("GET", servicePath("listVarianti"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        auto guard = store.lock();
        long long pkid = 0;
        if (!knownProject(store, q, "pkid", res, &pkid))
            return;
        // The time limit is inclusive: a variant changed exactly at the given time is sent again.
        // An empty dt_update lets all variants through, since no text sorts before the empty one.
        SqlStatement v(store.handle(), "select v.pkid, v.code, v.notes, v.fl_status,"
                                       " (select count(*) from variant_members m where m.variant = v.pkid)"
                                       " from variants v where v.project=? and v.dt_update >= ? order by v.code");
        v.bind(1, pkid);
        v.bind(2, q.value("dt_update"));
        QJsonArray data;
        // A positional row: pkid, code, notes, status and number of members, in the order of the
        // select.
        while (v.step())
            data.append(QJsonArray{v.integer(0), text(v, 1), text(v, 2), v.integer(3), v.integer(4)});
        writeJson(res, QJsonObject{{QStringLiteral("data"), data}});
    });

    server.route("GET", servicePath("listVariMembers"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        auto guard = store.lock();
        long long pkid = 0;
        if (!knownProject(store, q, "pkid", res, &pkid))
            return;
        // Without a variant code: the members of the main project.
        SqlStatement m(store.handle(), q.value("vari").empty()
                                           ? "select userid, role from project_members where pkid=?1 order by userid"
                                           : "select m.userid, m.role from variant_members m join variants v"
                                             " on v.pkid = m.variant where v.project=?1 and v.code=?2 order by m.userid");
        m.bind(1, pkid);
        // The main-project statement has no second parameter, so the code is bound only for the
        // variant query. An unknown variant code gives an empty list.
        if (!q.value("vari").empty())
            m.bind(2, q.value("vari"));
        QJsonArray data;
        while (m.step())
            data.append(QJsonArray{text(m, 0), m.integer(1)});
        writeJson(res, QJsonObject{{QStringLiteral("data"), data}});
    });
}

// Gives 0 when there is no such project, which cannot be told from a real status 0; the callers
// here check that the project exists first. The lock must be held.
int projectStatus(sqlite3* db, long long pkid)
{
    SqlStatement p(db, "select status from projects where pkid=?");
    p.bind(1, pkid);
    return p.step() ? int(p.integer(0)) : 0;
}

// A session runs from startEdit, which hands out id_log, to stopEdit, which takes it back as
// id_log_start; in between listEditSessions shows it. A refused start is a normal reply with
// pj_status but no id_log, so the client has to look for that item.
void addSessionRoutes(TestServer& server, ProjectStore& store)
{
    server.route("GET", servicePath("startEdit"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        if (!checkApp(q, res))
            return;
        auto guard = store.lock();
        sqlite3* db = store.handle();
        long long pkid = 0;
        if (!knownProject(store, q, "project", res, &pkid))
            return;
        const std::string user = q.value("usr");
        const std::string vari = q.value("vari").empty() ? std::string(kMainProject) : q.value("vari");
        const int status = projectStatus(db, pkid);
        QJsonObject o{{QStringLiteral("pj_status"), status}};

        std::string role;
        // The order matters, as role is filled in by findAccount. A "VIEW" account fails even if
        // it is a member, and an administrator needs no membership. The bits also count the
        // project's variants, so a member of one variant alone passes this test and is checked
        // against the named variant further down.
        const bool member = findAccount(store, user, &role) && role != "VIEW"
            && (role == "ADMIN" || membershipBits(store, user, pkid) != 0);
        if (!member || (vari == kMainProject && status == kStatusVariantsOnly))
            return writeJson(res, o);
        if (vari != kMainProject) {
            // Yields at most one row, as a code is unique within its project; the second column is
            // 1 when the user is a member of that variant and 0 when not.
            SqlStatement v(db, "select v.pkid, exists(select 1 from variant_members m where m.variant = v.pkid"
                               " and m.userid = ?3) from variants v where v.project=?1 and v.code=?2");
            v.bind(1, pkid);
            v.bind(2, vari);
            v.bind(3, user);
            // An unknown variant is refused without "cannot", which is kept for a variant that
            // exists but does not have the user.
            if (!v.step())
                return writeJson(res, o);
            if (v.integer(1) == 0 && role != "ADMIN") {
                o.insert(QStringLiteral("cannot"), 2);
                return writeJson(res, o);
            }
        }
        ProjectStore::SyncLogEntry entry;
        entry.project = pkid;
        entry.usr = user;
        entry.cli = q.value("cli");
        entry.ev = "EDIT";
        entry.vari = vari;
        // Called with the guard from above still held. The log entry's id becomes the key of the
        // session row, so the two records share one number.
        const long long idLog = store.openSyncLogLocked(entry);
        SqlStatement s(db, "insert into edit_sessions(id_log, project, vari, userid, clientid, dt_update, open)"
                           " values(?,?,?,?,?,?,1)");
        s.bind(1, idLog);
        s.bind(2, pkid);
        s.bind(3, vari);
        s.bind(4, user);
        s.bind(5, q.value("cli"));
        s.bind(6, store.nowText());
        if (!s.run())
            return refuse(res, 500, "cannot open the session");
        o.insert(QStringLiteral("id_log"), idLog);
        writeJson(res, o);
    });

    server.route("GET", servicePath("stopEdit"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        if (!checkApp(q, res))
            return;
        auto guard = store.lock();
        long long pkid = 0, idLog = 0;
        // The second check runs only if the first succeeds, so at most one error reply is made.
        if (!knownProject(store, q, "project", res, &pkid) || !integerItem(q, "id_log_start", res, &idLog))
            return;
        // Only the session this user and device opened on this project.
        SqlStatement s(store.handle(), "update edit_sessions set open=0, dt_update=? where id_log=? and project=?"
                                       " and userid=? and clientid=?");
        // The user is matched here with case, so usr must be spelt as it was in startEdit. If no
        // row matches, nothing changes and the reply is still the project's status.
        s.bind(1, store.nowText());
        s.bind(2, idLog);
        s.bind(3, pkid);
        s.bind(4, q.value("usr"));
        s.bind(5, q.value("cli"));
        s.run();
        writeJson(res, QJsonObject{{QStringLiteral("pj_status"), projectStatus(store.handle(), pkid)}});
    });

    server.route("GET", servicePath("listEditSessions"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        auto guard = store.lock();
        long long pkid = 0;
        if (!knownProject(store, q, "pkid", res, &pkid))
            return;
        // Closed sessions stay in the table with open=0 and are filtered out here. An empty
        // dt_update lists all open sessions of the project.
        SqlStatement s(store.handle(), "select vari, userid, clientid, dt_update from edit_sessions"
                                       " where project=? and open=1 and dt_update >= ? order by id_log");
        s.bind(1, pkid);
        s.bind(2, q.value("dt_update"));
        QJsonArray data;
        while (s.step())
            data.append(QJsonArray{text(s, 0), text(s, 1), text(s, 2), text(s, 3)});
        writeJson(res, QJsonObject{{QStringLiteral("data"), data}});
    });
}

// A small zip archive holding one stored text file: the update package at the release
// address. It is only ever saved by the client, never run.
std::string updatePackage()
{
    // Enough lines to give the client a download of noticeable size. Sizes below are taken from
    // size(), which counts bytes and not characters, as the zip headers need.
    std::string content;
    for (int i = 0; i < 2000; ++i)
        content += "Aggiornamento di prova del programma – riga " + std::to_string(i) + "\n";
    const std::string name = "LEGGIMI.txt";
    // The first call only yields zlib's starting value. The checksum is written in both headers,
    // and an unpacker compares it with the extracted text.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.data()), uInt(content.size()));
    // Appends the lowest bytes of v, least significant first, as zip requires: 0x04034b50 in 4
    // bytes becomes 50 4b 03 04, which begins with the letters "PK".
    auto le = [](std::string& out, unsigned long v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char((v >> (8 * i)) & 0xff);
    };
    std::string zip;
    le(zip, 0x04034b50, 4); // local header
    le(zip, 10, 2);
    le(zip, 0, 2);
    le(zip, 0, 2); // stored
    le(zip, 0, 4); // time and date
    le(zip, crc, 4);
    // The packed and the unpacked size are equal because the text is stored without compression.
    le(zip, content.size(), 4);
    le(zip, content.size(), 4);
    le(zip, name.size(), 2);
    le(zip, 0, 2);
    // The name and the data must follow the header at once: the reader finds the data from the
    // name length above and the extra length of 0.
    zip += name + content;
    // The end record needs this offset. It comes to 30 header bytes, 11 for the name and the
    // content's size.
    const size_t central = zip.size();
    le(zip, 0x02014b50, 4); // central directory
    le(zip, 20, 2);
    le(zip, 10, 2);
    le(zip, 0, 2);
    le(zip, 0, 2);
    le(zip, 0, 4);
    // Checksum, sizes and name length must repeat those of the local header, or an unpacker may
    // reject the archive.
    le(zip, crc, 4);
    le(zip, content.size(), 4);
    le(zip, content.size(), 4);
    le(zip, name.size(), 2);
    le(zip, 0, 2);
    le(zip, 0, 2);
    le(zip, 0, 2);
    le(zip, 0, 2);
    le(zip, 0, 4);
    le(zip, 0, 4); // offset of the local header
    zip += name;
    // Must be taken before the end record is appended. With a single entry it is 46 bytes plus the
    // 11 of the name, so 57.
    const size_t centralSize = zip.size() - central;
    le(zip, 0x06054b50, 4); // end of central directory
    le(zip, 0, 4);
    // The entry count is written twice, for this disk and for the whole archive; both must grow if
    // a second file is added.
    le(zip, 1, 2);
    le(zip, 1, 2);
    le(zip, centralSize, 4);
    le(zip, central, 4);
    le(zip, 0, 2);
    return zip;
}

void addPackageRoute(TestServer& server)
{
    server.route("GET", servicePath("package/KVCOLL_update.zip"), [](const httplib::Request&, httplib::Response& res) {
        // Built at the first request and then reused, so each download has the same bytes. C++
        // runs this initialisation once even if several requests arrive together. No lock is
        // needed, as the store is not used.
        static const std::string package = updatePackage();
        res.set_content(package, "application/zip");
    });
}

void addProjectControl(TestServer& server, ProjectStore& store)
{
    server.controlRoute("POST", "project", [&store](const httplib::Request& req, httplib::Response& res) {
        const QJsonObject o = parseObject(req.body);
        // Going through a variant also accepts a number sent as text. A missing pkid becomes 0,
        // which no seeded project has, and so ends in the 404 below.
        const long long pkid = o.value(QLatin1String("pkid")).toVariant().toLongLong();
        const std::string at = o.value(QLatin1String("dt_update")).toString().toStdString();
        // Checked before any change, because the queries compare times as text and a value of
        // another form would sort wrongly.
        if (!at.empty() && !isWireTime(at))
            return refuse(res, 400, "dt_update must be yyyyMMddHHmmss or empty");
        auto guard = store.lock();
        sqlite3* db = store.handle();
        if (!projectExists(db, pkid))
            return refuse(res, 404, "no such project");
        // Tests for the key and not for a value: an empty text clears the last change, while an
        // absent key leaves it alone.
        if (o.contains(QLatin1String("dt_update"))) {
            SqlStatement u(db, "update projects set dt_update=? where pkid=?");
            u.bind(1, at);
            u.bind(2, pkid);
            u.run();
        }
        if (o.contains(QLatin1String("status"))) {
            SqlStatement u(db, "update projects set status=? where pkid=?");
            u.bind(1, o.value(QLatin1String("status")).toInt());
            u.bind(2, pkid);
            u.run();
        }
        // Read back after the updates, so the reply holds the stored values; a body with only the
        // pkid changes nothing and serves as a query.
        SqlStatement p(db, "select dt_update, status from projects where pkid=?");
        p.bind(1, pkid);
        p.step();
        writeJson(res, QJsonObject{{QStringLiteral("pkid"), pkid},
                                   {QStringLiteral("dt_update"), text(p, 0)},
                                   {QStringLiteral("status"), p.integer(1)}});
    });
}

void addVariantsControl(TestServer& server, ProjectStore& store)
{
    server.controlRoute("POST", "variants", [&store](const httplib::Request& req, httplib::Response& res) {
        const QJsonObject o = parseObject(req.body);
        const long long pkid = o.value(QLatin1String("pkid")).toVariant().toLongLong();
        const int count = o.value(QLatin1String("count")).toInt();
        auto guard = store.lock();
        sqlite3* db = store.handle();
        // A count that is missing or no number reads as 0 and is refused here too.
        if (!projectExists(db, pkid) || count <= 0)
            return refuse(res, 400, "a project and a positive count required");
        // The new variants and their members are committed as one, so a failed insert leaves
        // before the commit.
        SqlTransaction tx(db);
        SqlStatement n(db, "select count(*) from variants where project=?");
        n.bind(1, pkid);
        n.step();
        // Numbering goes on from the number of variants present. A project with V1 and V2 and a
        // count of 3 gets G0003, G0004 and G0005, and the reply says 5.
        const long long first = n.integer(0) + 1;
        for (long long i = first; i < first + count; ++i) {
            SqlStatement w(db, "insert into variants(project, code, notes, fl_status, dt_update) values(?,?,?,?,?)");
            w.bind(1, pkid);
            w.bind(2, QStringLiteral("G%1").arg(i, 4, 10, QLatin1Char('0')).toStdString());
            w.bind(3, QStringLiteral("Variante generata n. %1 – più tratte").arg(i).toStdString());
            // The status runs through 0 to 3, so a larger batch has variants in each of them.
            w.bind(4, int(i % 4));
            w.bind(5, store.nowText());
            if (!w.run())
                return refuse(res, 500, "cannot add the variants");
            // Copies the project's members with role 0. The variant's id is bound before this
            // insert runs, while it is still the last rowid. In project 101 as seeded, both
            // "progettista" and "cessato" are copied.
            SqlStatement m(db, "insert into variant_members(variant, userid, role)"
                               " select ?, userid, role from project_members where pkid=? and role=0");
            m.bind(1, sqlite3_last_insert_rowid(db));
            m.bind(2, pkid);
            m.run();
        }
        if (!tx.commit())
            return refuse(res, 500, "cannot add the variants");
        writeJson(res, QJsonObject{{QStringLiteral("variants"), first - 1 + count}});
    });
}

} // namespace

// Collects the user's roles as a bit mask, 1 shifted by the role: role 0 in the project and role 1
// in one of its variants give 1 | 2 = 3, and no membership gives 0. A pkid of 0 covers all
// projects. It takes no lock itself; startEdit calls it with the lock held.
int membershipBits(ProjectStore& store, const std::string& user, long long pkid)
{
    SqlStatement m(store.handle(), R"(
        select role from project_members where userid = ?1 and (?2 = 0 or pkid = ?2)
        union
        select m.role from variant_members m join variants v on v.pkid = m.variant
            where m.userid = ?1 and (?2 = 0 or v.project = ?2))");
    m.bind(1, user);
    m.bind(2, pkid);
    int bits = 0;
    while (m.step()) {
        const long long role = m.integer(0);
        // Keeps the shift in range and drops roles other than 0, 1 and 2, so a member with such a
        // role alone counts as having none.
        if (role >= 0 && role < 3)
            bits |= 1 << role;
    }
    return bits;
}

// The tables must exist before seedProjects counts the projects, and the sample data is in place
// before the first route is added. The number of projects matters only for a store that has none
// yet.
void addProjectListRoutes(TestServer& server, ProjectStore& store, int projects)
{
    {
        // The inner block releases the lock before seedProjects takes it for itself.
        auto guard = store.lock();
        store.exec(kProjectListSchema);
    }
    seedProjects(store, projects);
    addListRoutes(server, store);
    addSessionRoutes(server, store);
    addPackageRoute(server);
    addProjectControl(server, store);
    addVariantsControl(server, store);
}

} // namespace kvtest
