// Accounts of the project-server double: the two-request login, users, groups and functions.
//
// Passwords are kept only as the first digest of the login proof (MD5 of the Latin-1 bytes,
// as the client computes it), never in clear. User ids compare without case: logins send
// them as typed, other requests upper-cased.
//
// User administration requests name no requester: for them the double can only demand the
// API account, like every request under its bases.
//
// Control (not recorded):
//   GET /_ctl/accounts  [{"user", "password", "role", "active"}] of the accounts a new state
//                       starts with, as printed at start
#include "projectroutes.h"
#include "routehelpers.h"
#include "sqlstatement.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRegularExpression>

#include <random>

namespace kvtest {

namespace {

// Answers the login and user administration requests from four database tables that are created
// and filled at start-up. addAccountRoutes creates the tables, seeds them when no account exists
// yet, then registers the handlers, which capture the store by reference, so it must outlive the
// server. A login takes two calls: initLogin stores a random seed for the user, and doLogin
// consumes it to check the proof before reporting role, functions and privileges. The
// administration handlers read and write the same rows, so a changed password, role or list counts
// from the next login. Handlers hold the store's lock around their database work.
const char* const kAccountSchema = R"(
CREATE TABLE IF NOT EXISTS accounts(userid TEXT PRIMARY KEY COLLATE NOCASE, pass_md5 TEXT NOT NULL,
    role TEXT NOT NULL, enabled INTEGER NOT NULL, groups TEXT NOT NULL, funs TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS user_groups(groupid TEXT PRIMARY KEY, descr TEXT NOT NULL,
    enabled INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS user_functions(funid TEXT PRIMARY KEY, descr TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS login_seeds(userid TEXT PRIMARY KEY COLLATE NOCASE, seed INTEGER NOT NULL);
)";

// Ascending order of power: roleRank returns the index, so VIEW is 0 and ADMIN is 3. Inserting or
// moving a role changes what doLogin grants, and the loop bound in roleRank must follow the length
// of this array.
const char* const kRoles[] = {"VIEW", "EDIT", "REV", "ADMIN"};

// The last two strings hold group and function ids in the stored "A;B;" form and should name rows
// of kGroups and kFunctions, because seeding does not check them as a POST does. The set covers
// each role, accounts without groups, a disabled account and a password with an accented letter.
const SeededAccount kAccounts[] = {
    {"amministratore", "Ammin.2024", "ADMIN", true, "VM;MRV;", "LISTINO;REPORT;IMPORT;"},
    {"revisore", "Rèvisore-1", "REV", true, "VM;", "REPORT;"},
    {"progettista", "Progetto+1", "EDIT", true, "MRV;VM;", "IMPORT;"},
    {"osservatore", "Guarda.1", "VIEW", true, "", ""},
    {"esterno", "Esterno.1", "EDIT", true, "", ""},
    {"cessato", "Cessato.1", "EDIT", false, "MRV;", ""},
    {kDemoAccount, "Demo.2024", "EDIT", true, "MRV;VM;", "REPORT;"},
};

// Id, description and enabled flag; the flag is text here because the array holds only strings,
// and seedAccounts converts it to a number.
const char* const kGroups[][3] = {{"VM", "Cluster AB – Valle e montagna", "1"},
                                  {"MRV", "Cluster CD – Marche, Romagna e Veneto", "1"},
                                  {"OPS", "Squadre operative (dismesso)", "0"}};
const char* const kFunctions[][2] = {{"LISTINO", "Gestione listino"},
                                     {"REPORT", "Report e statistiche"},
                                     {"IMPORT", "Importazione progetti"}};

// The result is 32 lower-case hex digits. doLogin compares it as plain text, so a proof sent in
// upper-case hex would not match.
std::string md5Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

// The first digest of the login proof: characters outside Latin-1 count as "?", as the
// client's encoding makes them.
std::string passwordDigest(const std::string& password)
{
    // The UTF-8 input is decoded first, so "è" is hashed as the single byte E8 and not as its two
    // UTF-8 bytes. Seeding and the users POST both go through here, which keeps stored digests
    // comparable with the login proof.
    return md5Hex(QString::fromStdString(password).toLatin1());
}

// Matches case exactly and gives -1 for an unknown or empty role; callers must test for a negative
// rank before comparing.
int roleRank(const std::string& role)
{
    for (int i = 0; i < 4; ++i) {
        if (role == kRoles[i])
            return i;
    }
    return -1;
}

// Empty parts are dropped, so the closing semicolon adds no item: "VM;MRV;" gives ["VM","MRV"] and
// an empty string gives an empty array.
QJsonArray splitList(const std::string& joined)
{
    QJsonArray out;
    for (const QString& part : QString::fromStdString(joined).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out.append(part);
    return out;
}

// Refuses an empty id and one containing a semicolon, which would split into two items in a stored
// list.
bool canBeCode(const std::string& id)
{
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9._]+$"));
    return code.match(QString::fromStdString(id)).hasMatch();
}

void seedAccounts(ProjectStore& store)
{
    auto guard = store.lock();
    sqlite3* db = store.handle();
    SqlStatement count(db, "select count(*) from accounts");
    // One existing account is enough to skip groups and functions too, so a kept state is never
    // mixed with the starting rows.
    if (count.step() && count.integer(0) > 0)
        return;
    // A single transaction, so an interrupted seeding does not leave a few accounts behind that
    // would make the next start skip the rest.
    SqlTransaction tx(db);
    for (const SeededAccount& a : kAccounts) {
        SqlStatement q(db, "insert into accounts(userid, pass_md5, role, enabled, groups, funs) values(?,?,?,?,?,?)");
        q.bind(1, a.user);
        q.bind(2, passwordDigest(a.password));
        q.bind(3, a.role);
        q.bind(4, a.active ? 1 : 0);
        q.bind(5, a.groups);
        q.bind(6, a.functions);
        q.run();
    }
    for (const auto& g : kGroups) {
        SqlStatement q(db, "insert or ignore into user_groups(groupid, descr, enabled) values(?,?,?)");
        q.bind(1, g[0]);
        q.bind(2, g[1]);
        q.bind(3, std::atoi(g[2]));
        q.run();
    }
    for (const auto& f : kFunctions) {
        SqlStatement q(db, "insert or ignore into user_functions(funid, descr) values(?,?)");
        q.bind(1, f[0]);
        q.bind(2, f[1]);
        q.run();
    }
    if (!tx.commit())
        store.seedFailed("accounts");
}

// Every id of a "G1;G2;" list (or "CLEAR") must name a row of table.
bool knownIds(sqlite3* db, const char* sql, const std::string& list)
{
    if (list == "CLEAR")
        return true;
    // An empty list has nothing to look up and passes. Only existence is tested, so a disabled
    // group such as OPS can still be assigned.
    for (const QJsonValue& v : splitList(list)) {
        SqlStatement q(db, sql);
        q.bind(1, v.toString().toStdString());
        if (!q.step())
            return false;
    }
    return true;
}

// "CLEAR" is how a request empties a list; leaving the item out means keeping the stored one,
// which the users POST decides before calling this.
std::string storedList(const std::string& list)
{
    return list == "CLEAR" ? std::string() : list;
}

void addLoginRoutes(TestServer& server, ProjectStore& store)
{
    server.route("GET", servicePath("initLogin"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        if (q.value("userid").empty())
            return refuse(res, 400, "userid required");
        // Unknown users get a seed too, so that a login does not tell which users exist.
        thread_local std::mt19937 random{std::random_device{}()};
        // The whole int range is used, so seeds may be negative or zero. The generator is
        // thread_local because handlers may run on several threads and its state is not
        // synchronised.
        const int seed = std::uniform_int_distribution<int>(INT32_MIN, INT32_MAX)(random);
        {
            // The row is replaced, so a second initLogin for the same user makes a proof built on
            // the first seed fail. The block releases the lock before the reply is written.
            auto guard = store.lock();
            SqlStatement s(store.handle(), "replace into login_seeds(userid, seed) values(?,?)");
            s.bind(1, q.value("userid"));
            s.bind(2, seed);
            s.run();
        }
        writeJson(res, QJsonObject{{QStringLiteral("seed"), seed}});
    });

    server.route("GET", servicePath("doLogin"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        if (q.value("userid").empty())
            return refuse(res, 400, "userid required");
        long long pkid = 0;
        if (!integerItem(q, "pkid", res, &pkid))
            return;
        const std::string user = q.value("userid");

        // Held to the end, so two requests cannot both read the same seed before one deletes it;
        // findAccount likewise expects its caller to hold this lock.
        auto guard = store.lock();
        sqlite3* db = store.handle();
        // A seed serves one login, whatever its outcome.
        SqlStatement s(db, "select seed from login_seeds where userid=?");
        s.bind(1, user);
        // Kept apart from the value because 0 is a valid seed.
        const bool hasSeed = s.step();
        const long long seed = hasSeed ? s.integer(0) : 0;
        // Deleted before any check, so each early return below also leaves the seed used up and
        // the client must call initLogin again.
        SqlStatement drop(db, "delete from login_seeds where userid=?");
        drop.bind(1, user);
        drop.run();

        SqlStatement a(db, "select pass_md5, role, enabled, funs from accounts where userid=?");
        a.bind(1, user);
        // The proof is the MD5 of the stored hex digest followed by the seed in decimal: with seed
        // -42, the 32 digits and then "-42". A missing seed, an unknown user and a wrong password
        // share one answer, and INACTIVE is told only to a caller whose proof was right.
        if (!hasSeed || !a.step()
            || md5Hex(QByteArray::fromStdString(a.text(0) + std::to_string(seed))) != q.value("pass"))
            return answerStatus(res, "PASS");
        if (a.integer(2) == 0)
            return answerStatus(res, "INACTIVE");
        const std::string role = a.text(1);
        // A role asked for is granted to its holders and to every higher role.
        const std::string wanted = q.value("role");
        // With "REV" wanted (rank 2), EDIT (1) is refused and ADMIN (3) passes. An unknown role
        // name is refused even to an administrator; no role asked for skips the test.
        if (!wanted.empty() && (roleRank(wanted) < 0 || roleRank(role) < roleRank(wanted)))
            return answerStatus(res, "ROLE");

        // The bits depend on the project in pkid; the administrator bit is added from the role,
        // whatever the membership.
        int priv = membershipBits(store, user, pkid);
        if (role == "ADMIN")
            priv |= kPrivAdministrator;
        QJsonObject o;
        o.insert(QStringLiteral("status"), QStringLiteral("ok"));
        o.insert(QStringLiteral("role"), QString::fromStdString(role));
        o.insert(QStringLiteral("fun"), splitList(a.text(3)));
        o.insert(QStringLiteral("priv"), priv);
        writeJson(res, o);
    });
}

void addUserRoutes(TestServer& server, ProjectStore& store)
{
    server.route("GET", servicePath("users"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        const bool withGroups = q.value("groups") != "0";
        const bool withFun = q.value("fun") != "0";
        // Commas and semicolons both separate here: "VM,MRV" becomes "VM;MRV" and then two ids.
        const QJsonArray excluded = splitList(QString::fromStdString(q.value("gexclude"))
                                                  .replace(QLatin1Char(','), QLatin1Char(';'))
                                                  .toStdString());
        auto guard = store.lock();
        // An empty ?1 selects every user and a ?2 of 0 keeps disabled ones; numbered parameters
        // let one binding serve both uses.
        SqlStatement s(store.handle(), "select userid, role, groups, enabled, funs from accounts"
                                       " where (?1 = '' or userid = ?1) and (?2 = 0 or enabled = 1)"
                                       " order by userid");
        s.bind(1, q.value("user"));
        s.bind(2, q.value("enabled") == "1" ? 1 : 0);
        QJsonArray users;
        while (s.step()) {
            // Split even when the reply leaves groups out, since the exclusion needs them: one
            // excluded group is enough to drop the user.
            const QJsonArray groups = splitList(s.text(2));
            bool skip = false;
            for (const QJsonValue& g : excluded)
                skip = skip || groups.contains(g);
            if (skip)
                continue;
            // Fields are told apart by position, so an unwanted list is sent as an empty array
            // instead of being omitted.
            users.append(QJsonArray{QString::fromStdString(s.text(0)), QString::fromStdString(s.text(1)),
                                    withGroups ? groups : QJsonArray(), int(s.integer(3)),
                                    withFun ? splitList(s.text(4)) : QJsonArray()});
        }
        writeJson(res, QJsonObject{{QStringLiteral("users"), users}});
    });

    server.route("POST", servicePath("users"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        if (!checkApp(q, res, nullptr))
            return;
        const std::string user = q.value("user");
        long long enabled = 0;
        if (!integerItem(q, "is_enabled", res, &enabled))
            return;
        auto guard = store.lock();
        sqlite3* db = store.handle();
        SqlStatement existing(db, "select groups, funs from accounts where userid=?");
        existing.bind(1, user);
        // Decides between update and insert, and keeps the row current so that the next two lines
        // can read the lists it holds.
        const bool known = existing.step();
        const std::string groups = q.has("groups") ? storedList(q.value("groups")) : (known ? existing.text(0) : "");
        const std::string funs = q.has("fun") ? storedList(q.value("fun")) : (known ? existing.text(1) : "");
        // A new account needs a password; ids, roles, groups and functions must be valid.
        if (!canBeCode(user) || roleRank(q.value("role")) < 0 || (!known && q.value("pass").empty())
            || !knownIds(db, "select 1 from user_groups where groupid=?", groups)
            || !knownIds(db, "select 1 from user_functions where funid=?", funs))
            return answerStatus(res, "KO");
        // Both statements number their parameters alike, so one set of bindings serves either. A
        // null ?6 keeps the old password on update; on insert it cannot occur, because a new
        // account without password was refused above.
        SqlStatement w(db, known ? "update accounts set role=?2, enabled=?3, groups=?4, funs=?5,"
                                   " pass_md5=coalesce(?6, pass_md5) where userid=?1"
                                 : "insert into accounts(userid, role, enabled, groups, funs, pass_md5)"
                                   " values(?1,?2,?3,?4,?5,?6)");
        w.bind(1, user);
        w.bind(2, q.value("role"));
        w.bind(3, enabled ? 1 : 0);
        w.bind(4, groups);
        w.bind(5, funs);
        if (q.value("pass").empty())
            w.bindNull(6);
        else
            w.bind(6, passwordDigest(q.value("pass")));
        answerStatus(res, w.run() ? "ok" : "KO");
    });

    server.route("GET", servicePath("groups"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        if (!checkApp(q, res, nullptr))
            return;
        auto guard = store.lock();
        SqlStatement g(store.handle(), "select groupid, descr, enabled from user_groups"
                                       " where ?1 = '' or groupid = ?1 order by groupid");
        g.bind(1, q.value("group"));
        QJsonArray groups;
        while (g.step())
            groups.append(QJsonArray{QString::fromStdString(g.text(0)), QString::fromStdString(g.text(1)),
                                     int(g.integer(2))});
        // The group filter does not apply here: the full function list goes out with every reply.
        SqlStatement f(store.handle(), "select funid, descr from user_functions order by funid");
        QJsonArray functions;
        while (f.step())
            functions.append(QJsonArray{QString::fromStdString(f.text(0)), QString::fromStdString(f.text(1))});
        writeJson(res, QJsonObject{{QStringLiteral("groups"), groups}, {QStringLiteral("functions"), functions}});
    });

    server.route("POST", servicePath("groups"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        if (!checkApp(q, res, nullptr))
            return;
        long long enabled = 0;
        if (!integerItem(q, "is_enabled", res, &enabled))
            return;
        if (!canBeCode(q.value("group")) || q.value("desc").empty())
            return answerStatus(res, "KO");
        auto guard = store.lock();
        // Creates the group or overwrites its description and flag; the lists stored in accounts
        // are not touched.
        SqlStatement w(store.handle(), "replace into user_groups(groupid, descr, enabled) values(?,?,?)");
        w.bind(1, q.value("group"));
        w.bind(2, q.value("desc"));
        w.bind(3, enabled ? 1 : 0);
        answerStatus(res, w.run() ? "ok" : "KO");
    });
}

} // namespace

const std::vector<SeededAccount>& seededAccounts()
{
    // Copied once from the constant table, so the reference stays valid and shows the starting
    // accounts, not later changes in the database.
    static const std::vector<SeededAccount> accounts(std::begin(kAccounts), std::end(kAccounts));
    return accounts;
}

bool findAccount(ProjectStore& store, const std::string& user, std::string* role)
{
    // Caller holds store.lock().
    SqlStatement a(store.handle(), "select role from accounts where userid=? and enabled=1");
    // A disabled account gives false just like an unknown one, and role is written only on
    // success.
    a.bind(1, user);
    if (!a.step())
        return false;
    *role = a.text(0);
    return true;
}

void addAccountRoutes(TestServer& server, ProjectStore& store)
{
    {
        // The inner block frees the lock before seedAccounts, which takes it itself and needs
        // these tables to exist.
        auto guard = store.lock();
        store.exec(kAccountSchema);
    }
    seedAccounts(store);
    // Reads the constant table and not the database, which has only digests and could not give the
    // passwords back.
    server.controlRoute("GET", "accounts", [](const httplib::Request&, httplib::Response& res) {
        QJsonArray list;
        for (const SeededAccount& a : kAccounts)
            list.append(QJsonObject{{QStringLiteral("user"), QString::fromUtf8(a.user)},
                                    {QStringLiteral("password"), QString::fromUtf8(a.password)},
                                    {QStringLiteral("role"), QLatin1String(a.role)},
                                    {QStringLiteral("active"), a.active}});
        res.set_content(QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    });
    addLoginRoutes(server, store);
    addUserRoutes(server, store);
}

} // namespace kvtest
