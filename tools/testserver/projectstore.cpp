/*
 * Keeps the state that the service routes answer from in one SQLite database, in a file or in
 * memory: decode tables, lots and their items, issued seeds, the synchronisation log and the
 * version reply. The constructor opens it, creates the schema and seeds what is not there yet, so
 * a reopened file carries on where it stood. Methods called by the routes take the store's lock
 * first and then use helpers such as meta() and exists(), which take none themselves. The
 * simulated clock lives in memory under a mutex of its own, and stamps log entries, seeds and
 * changes.
 */
#include "projectstore.h"

#include "sqlstatement.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

#include <random>
#include <sys/stat.h>

namespace kvtest {

namespace {

constexpr int kDefaultDecoRows = 8;
constexpr int kSeedLength = 8;

// Run at each opening, so each statement must leave existing tables alone. The pos columns keep
// the order in which rows were generated, and replies are sorted by them.
const char* const kStoreSchema = R"(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS seeds(seed TEXT PRIMARY KEY, dt_issued TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sync_log(id INTEGER PRIMARY KEY AUTOINCREMENT, dt TEXT NOT NULL,
    project INTEGER NOT NULL, usr TEXT NOT NULL, cli TEXT NOT NULL, ev TEXT NOT NULL,
    vari TEXT NOT NULL, format INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS deco_tables(name TEXT PRIMARY KEY, pos INTEGER NOT NULL,
    dt_update TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS deco_rows(name TEXT NOT NULL, pos INTEGER NOT NULL, row TEXT NOT NULL,
    PRIMARY KEY(name, pos));
CREATE TABLE IF NOT EXISTS lotti(code TEXT PRIMARY KEY, intervento TEXT NOT NULL,
    lotto TEXT NOT NULL, descrizione TEXT NOT NULL, dt_update TEXT NOT NULL,
    formato INTEGER NOT NULL, sql_group_1 TEXT, sql_group_2 TEXT);
CREATE TABLE IF NOT EXISTS voci(code_lotto TEXT NOT NULL, code TEXT NOT NULL, pos INTEGER NOT NULL,
    row TEXT NOT NULL, PRIMARY KEY(code_lotto, code));
)";

// The decode tables the decode service does not serve: the municipalities are never asked
// for, and the lot list has a service of its own.
bool servedByDecodeService(const std::string& table)
{
    return table != "COMUNI" && table != "COMPUTO_LOTTI";
}

// Without "uri_win" on purpose of the "ver" route: when the key is absent, that route fills in an
// address on the server itself.
QJsonObject defaultVersionReply()
{
    QJsonObject o;
    o.insert(QStringLiteral("ver_win"), kServerAppVersion);
    o.insert(QStringLiteral("min_win"), kServerAppVersion);
    return o;
}

std::string wireText(const QDateTime& t)
{
    return t.toString(QLatin1String(kWireTime)).toStdString();
}

} // namespace

ProjectStore::ProjectStore(const std::string& file, int decoRows)
{
    const std::string path = file.empty() ? std::string(":memory:") : file;
    if (!file.empty()) {
        // The state may hold accounts: owner-only, like every file of ours with secrets.
        const mode_t old = ::umask(077);
        // The mask matters only when this call creates the file; an existing one keeps its mode.
        // It belongs to the whole process, so it is put back right after the opening.
        const int rc = sqlite3_open_v2(path.c_str(), &m_db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                       nullptr);
        ::umask(old);
        // SQLite usually hands out a handle even when opening fails, and the message must be read
        // from it; the handle is null only when none could be allocated.
        if (rc != SQLITE_OK)
            m_error = m_db ? sqlite3_errmsg(m_db) : "cannot open " + path;
    } else if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr)
               != SQLITE_OK) {
        m_error = m_db ? sqlite3_errmsg(m_db) : "cannot open the store in memory";
    }
    // The schema is tried only on an opened database. The message is copied into m_error before
    // the handle is closed, because its text belongs to the connection. After a failure m_db stays
    // null and nothing is seeded.
    if (!m_error.empty() || !createSchema()) {
        if (m_error.empty())
            m_error = sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    // A statement that meets another connection's lock on the file retries for up to 5 seconds
    // before it fails as busy.
    sqlite3_busy_timeout(m_db, 5000);
    seed(decoRows);
}

bool copyDatabase(sqlite3* from, sqlite3* to)
{
    // Overwrites the main database of `to` with that of `from`; -1 asks for all pages in a single
    // step. When the backup cannot be set up, SQLite leaves the reason on the `to` connection.
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    if (!b)
        return false;
    sqlite3_backup_step(b, -1);
    return sqlite3_backup_finish(b) == SQLITE_OK;
}

ProjectStore::~ProjectStore()
{
    // Also right after a failed construction: closing a null handle does nothing.
    sqlite3_close(m_db);
}

bool ProjectStore::exec(const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    // The message is allocated by SQLite, so it is copied first and then released with
    // sqlite3_free.
    m_error = error ? error : "SQL error";
    sqlite3_free(error);
    return false;
}

bool ProjectStore::createSchema()
{
    return exec(kStoreSchema);
}

bool ProjectStore::exists(const char* sql, const std::string& key)
{
    SqlStatement q(m_db, sql);
    q.bind(1, key);
    return q.step();
}

std::string ProjectStore::meta(const std::string& key)
{
    // A missing key and an empty value both read as an empty string, which seed() takes to mean
    // "not seeded yet".
    SqlStatement q(m_db, "select value from meta where key=?");
    q.bind(1, key);
    return q.step() ? q.text(0) : std::string();
}

void ProjectStore::setMeta(const std::string& key, const std::string& value)
{
    SqlStatement q(m_db, "replace into meta(key, value) values(?, ?)");
    q.bind(1, key);
    q.bind(2, value);
    q.run();
}

void ProjectStore::seed(int decoRows)
{
    auto guard = lock();
    const std::string at = nowText();
    SqlTransaction tx(m_db);
    const std::string stored = meta("deco_rows");
    // A negative decoRows means "as before": the stored count, or 8 in a new store. With "8"
    // stored, -1 gives 8 and leaves the rows alone, while 20 regenerates them and gives the decode
    // tables new update times.
    const int wanted = decoRows >= 0 ? decoRows : (stored.empty() ? kDefaultDecoRows : std::stoi(stored));
    if (stored.empty() || std::to_string(wanted) != stored)
        seedDecodeRows(wanted, at);

    // The marker is written in the same transaction as the lots, so later openings skip this block
    // and keep the update times set by bumpLot().
    if (meta("lots_seeded").empty()) {
        for (const LotSeed& lot : generateLots()) {
            SqlStatement q(m_db, "insert into lotti(code, intervento, lotto, descrizione, dt_update, formato,"
                                 " sql_group_1, sql_group_2) values(?,?,?,?,?,?,?,?)");
            q.bind(1, lot.code);
            q.bind(2, lot.intervento);
            q.bind(3, lot.lotto);
            q.bind(4, lot.descrizione);
            q.bind(5, at);
            q.bind(6, lot.formato);
            q.bindTextOrNull(7, lot.sqlGroup1);
            q.bindTextOrNull(8, lot.sqlGroup2);
            q.run();
            for (size_t i = 0; i < lot.items.size(); ++i) {
                const QJsonArray row = QJsonDocument::fromJson(QByteArray::fromStdString(lot.items[i])).array();
                SqlStatement item(m_db, "insert into voci(code_lotto, code, pos, row) values(?,?,?,?)");
                item.bind(1, lot.code);
                // The item's code is the second element of its JSON row. Together with the lot's
                // code it is the primary key, so it must be unique within the lot; the row itself
                // is stored unparsed.
                item.bind(2, row.at(1).toString().toStdString());
                item.bind(3, int(i));
                item.bind(4, lot.items[i]);
                item.run();
            }
        }
        setMeta("lots_seeded", "1");
    }
    // Filled in only when absent, so a reply altered through changeVersionReply() survives a
    // reopening.
    if (meta("version_reply").empty())
        setMeta("version_reply",
                QJsonDocument(defaultVersionReply()).toJson(QJsonDocument::Compact).toStdString());
    if (!tx.commit())
        seedFailed("decode tables and price list");
}

void ProjectStore::seedFailed(const std::string& what)
{
    // An earlier error is kept, as it is nearer to the cause than the failed commit.
    if (m_error.empty())
        m_error = "cannot seed the " + what + ": " + sqlite3_errmsg(m_db);
}

void ProjectStore::seedDecodeRows(int decoRows, const std::string& at)
{
    const std::vector<std::string>& names = decodeTableNames();
    for (size_t i = 0; i < names.size(); ++i) {
        // Tables without rows here are entered too, because decodeTableTimes() reports the update
        // time of every table in deco_tables.
        SqlStatement t(m_db, "replace into deco_tables(name, pos, dt_update) values(?,?,?)");
        t.bind(1, names[i]);
        t.bind(2, int(i));
        t.bind(3, at);
        t.run();
        if (!servedByDecodeService(names[i]))
            continue;
        // Old rows go first: the new ones start again at position 0 and would collide on the key
        // (name, pos), and going from 20 rows to 8 would leave 12 stale ones.
        SqlStatement del(m_db, "delete from deco_rows where name=?");
        del.bind(1, names[i]);
        del.run();
        const std::vector<std::string> rows = generateDecodeRows(names[i], decoRows);
        SqlStatement ins(m_db, "insert into deco_rows(name, pos, row) values(?,?,?)");
        for (size_t r = 0; r < rows.size(); ++r) {
            ins.bind(1, names[i]);
            ins.bind(2, int(r));
            ins.bind(3, rows[r]);
            ins.run();
            // The statement is reused for the next row, and SQLite refuses new bindings until it
            // has been reset.
            ins.reset();
        }
    }
    setMeta("deco_rows", std::to_string(decoRows));
}

// ---- clock

QDateTime ProjectStore::now() const
{
    std::lock_guard<std::mutex> guard(m_clockMutex);
    if (!m_clockRuns)
        return m_fixed;
    // A running clock is the real time plus an offset. Milliseconds are cut off, so the result has
    // whole seconds like the wire format.
    QDateTime t = QDateTime::currentDateTimeUtc().addMSecs(m_offsetMs);
    t.setTime(QTime(t.time().hour(), t.time().minute(), t.time().second()));
    return t;
}

std::string ProjectStore::nowText() const
{
    return wireText(now());
}

void ProjectStore::setClock(const QDateTime& utc, bool run)
{
    std::lock_guard<std::mutex> guard(m_clockMutex);
    m_clockRuns = run;
    m_fixed = utc.toUTC();
    // The offset is what a running clock adds to real time: set to 13:00:00 when it is really
    // 12:00:00, it is 3,600,000 ms.
    m_offsetMs = QDateTime::currentDateTimeUtc().msecsTo(m_fixed);
}

void ProjectStore::advanceClock(qint64 seconds)
{
    std::lock_guard<std::mutex> guard(m_clockMutex);
    // Both forms of the clock move, so the call works whether it stands or runs; negative seconds
    // move it back.
    m_fixed = m_fixed.addSecs(seconds);
    m_offsetMs += seconds * 1000;
}

std::string ProjectStore::stampTime(const std::string& at)
{
    // An explicit time is used as it is and leaves the clock alone.
    if (!at.empty())
        return at;
    bool standing;
    {
        // The mutex is held only for this read: advanceClock() and nowText() lock it again, and a
        // std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> guard(m_clockMutex);
        standing = !m_clockRuns;
    }
    // A standing clock would give successive changes the same time. Standing at 12:00:00, it
    // stamps the first change 12:00:01 and the next 12:00:02.
    if (standing)
        advanceClock(1);
    return nowText();
}

// ---- version, seeds, log

QJsonObject ProjectStore::versionReply()
{
    auto guard = lock();
    return QJsonDocument::fromJson(QByteArray::fromStdString(meta("version_reply"))).object();
}

void ProjectStore::changeVersionReply(const QJsonObject& change, bool reset)
{
    auto guard = lock();
    // Reading, merging and writing back happen under one lock, so concurrent changes are not lost.
    // With reset the merge starts from the defaults, and the given keys still apply on top.
    QJsonObject reply = reset ? defaultVersionReply()
                              : QJsonDocument::fromJson(QByteArray::fromStdString(meta("version_reply"))).object();
    for (auto it = change.begin(); it != change.end(); ++it) {
        if (it.value().isNull())
            reply.remove(it.key());
        else
            reply.insert(it.key(), it.value());
    }
    setMeta("version_reply", QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString());
}

std::string ProjectStore::issueSeed()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    // The bounds are inclusive and sizeof counts the terminating zero: 37 - 2 = 35, the index of
    // '9'.
    std::uniform_int_distribution<int> pick(0, int(sizeof(alphabet)) - 2);
    auto guard = lock();
    for (;;) {
        std::string seed;
        for (int i = 0; i < kSeedLength; ++i)
            seed += alphabet[pick(random)];
        SqlStatement q(m_db, "insert or ignore into seeds(seed, dt_issued) values(?,?)");
        q.bind(1, seed);
        q.bind(2, nowText());
        // A seed issued before is ignored by the insert, which then changes 0 rows, and another
        // one is drawn.
        if (q.run() && sqlite3_changes(m_db) == 1)
            return seed;
    }
}

long long ProjectStore::openSyncLog(const SyncLogEntry& e)
{
    auto guard = lock();
    return openSyncLogLocked(e);
}

long long ProjectStore::openSyncLogLocked(const SyncLogEntry& e)
{
    // The caller holds the lock: the last row id belongs to the connection, and another thread's
    // insert in between would replace it. Ids start at 1, so 0 can stand for failure.
    SqlStatement q(m_db, "insert into sync_log(dt, project, usr, cli, ev, vari, format) values(?,?,?,?,?,?,?)");
    q.bind(1, nowText());
    q.bind(2, e.project);
    q.bind(3, e.usr);
    q.bind(4, e.cli);
    q.bind(5, e.ev);
    q.bind(6, e.vari);
    q.bind(7, e.format);
    return q.run() ? sqlite3_last_insert_rowid(m_db) : 0;
}

// ---- decode tables and lots

std::vector<std::pair<std::string, std::string>> ProjectStore::decodeTableTimes()
{
    auto guard = lock();
    std::vector<std::pair<std::string, std::string>> out;
    SqlStatement q(m_db, "select name, dt_update from deco_tables order by pos");
    while (q.step())
        out.emplace_back(q.text(0), q.text(1));
    return out;
}

bool ProjectStore::decodeReply(const std::string& table, std::string& json)
{
    if (!servedByDecodeService(table))
        return false;
    auto guard = lock();
    // Tells an unknown table, answered with false, from a known one that has no rows, which still
    // gets a reply.
    if (!exists("select 1 from deco_tables where name=?", table))
        return false;
    SqlStatement q(m_db, "select row from deco_rows where name=? order by pos");
    q.bind(1, table);
    json = jsonRowsObject(q, "deco");
    return true;
}

std::string ProjectStore::lotsReply()
{
    auto guard = lock();
    QJsonArray data;
    SqlStatement q(m_db, "select code, intervento, lotto, descrizione, dt_update, formato, sql_group_1,"
                         " sql_group_2 from lotti order by code");
    while (q.step()) {
        QJsonArray row;
        for (int c = 0; c < 4; ++c)
            row.append(QString::fromStdString(q.text(c)));
        row.append(QString::fromStdString(q.text(4)));
        row.append(q.integer(5));
        // An SQL null must reach the client as JSON null, not as an empty string.
        for (int c = 6; c < 8; ++c)
            row.append(q.isNull(c) ? QJsonValue() : QJsonValue(QString::fromStdString(q.text(c))));
        data.append(row);
    }
    QJsonObject reply;
    reply.insert(QStringLiteral("data"), data);
    return QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
}

bool ProjectStore::itemsReply(const std::string& lot, std::string& json)
{
    auto guard = lock();
    if (!exists("select 1 from lotti where code=?", lot))
        return false;
    SqlStatement q(m_db, "select row from voci where code_lotto=? order by pos");
    q.bind(1, lot);
    json = jsonRowsObject(q, "data");
    return true;
}

std::string ProjectStore::bumpTable(const std::string& table, const std::string& at)
{
    auto guard = lock();
    if (!exists("select 1 from deco_tables where name=?", table))
        return std::string();
    // Stamped only after the table is known to exist, so a wrong name does not move a standing
    // clock.
    const std::string when = stampTime(at);
    SqlStatement q(m_db, "update deco_tables set dt_update=? where name=?");
    q.bind(1, when);
    q.bind(2, table);
    return q.run() && sqlite3_changes(m_db) == 1 ? when : std::string();
}

std::string ProjectStore::bumpLot(const std::string& code, const std::string& at)
{
    auto guard = lock();
    if (!exists("select 1 from lotti where code=?", code))
        return std::string();
    const std::string when = stampTime(at);
    // The lot and the lot list get the same time in one transaction, so a client comparing the
    // table times of decoUpdates sees that the lots need fetching again.
    SqlTransaction tx(m_db);
    SqlStatement q(m_db, "update lotti set dt_update=? where code=?");
    q.bind(1, when);
    q.bind(2, code);
    if (!q.run() || sqlite3_changes(m_db) != 1)
        return std::string();
    // The lot list changed with it.
    SqlStatement list(m_db, "update deco_tables set dt_update=? where name='COMPUTO_LOTTI'");
    list.bind(1, when);
    list.run();
    return tx.commit() ? when : std::string();
}

} // namespace kvtest
