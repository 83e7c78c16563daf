/*
 * Keeps the cache columns of nodes, routes and groups in step with the detail rows they are
 * computed from, and holds the map filter read from the lookup tables. Changed codes are first
 * collected in one set per kind of refresh, by appendNodo or for whole tables by updateForce;
 * updateAll then empties the sets through refreshQueue, which runs the SQL of each refresh. A
 * group code is turned into permit and zone codes when it is queued, not when it is refreshed. The
 * mutex guards only the filter, so queues and prepared statements need callers that do not
 * overlap.
 */
#include "cacheholder.h"
#include "sqlitehandle.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <vector>

namespace {

// The position in this list is the filter index used by filterTable and by the active and keys
// arrays of MapFilter, so reordering it changes what an index means to callers. A list shorter
// than filterCount would leave null pointers at its end.
const char* const kFilterTables[CacheHolder::filterCount] = {
    "IDAVANZA", "IDPROPRI", "IDGUY_TYPE", "IDEBW_TIPO_P", "IDSPEC_ID", "idcategoria_nodo", "idcategoria_inf",
    "idarea_class",
};

constexpr auto kGroupType = "select gr_type from ntt_gr_master where code=:1 and source!=3";

// Live zones sharing an element (by membership rows in any state) with the live members of
// the given permit group; the group code is bound twice. Joined through the code indexes:
// an "in (subquery)" on the group table scanned every group once per call.
constexpr auto kRelatedZones = R"(select g.code from ntt_gr_tratte t join ntt_gr_tratte m on m.code_ntt=t.code_ntt
    join ntt_gr_master g on g.code=m.code_gr_master
    where t.code_gr_master=? and t.source!=3 and g.source!=3 and g.gr_type=1
  union
  select g.code from ntt_gr_nodi n join ntt_gr_nodi m on m.code_ntt=n.code_ntt
    join ntt_gr_master g on g.code=m.code_gr_master
    where n.code_gr_master=? and n.source!=3 and g.source!=3 and g.gr_type=1)";

// Permits that count for a zone: live permits of live permit groups that have a live
// membership row for an element of which the zone has a live membership row.
constexpr auto kZonePermits = R"(select a.fl_necessari,a.dt_richiesta,a.fl_ottenuto from ntt_gr_permesso a
  where a.source!=3 and a.code_gr_master in (
    select g.code from ntt_gr_nodi z join ntt_gr_nodi m on m.code_ntt=z.code_ntt
      join ntt_gr_master g on g.code=m.code_gr_master
      where z.code_gr_master=? and z.source!=3 and m.source!=3 and g.source!=3 and g.gr_type=0
    union
    select g.code from ntt_gr_tratte z join ntt_gr_tratte m on m.code_ntt=z.code_ntt
      join ntt_gr_master g on g.code=m.code_gr_master
      where z.code_gr_master=? and z.source!=3 and m.source!=3 and g.source!=3 and g.gr_type=0))";

// Selects the same three columns in the same order as kZonePermits, because writePermits reads
// both by position.
constexpr auto kGroupPermits = "select a.fl_necessari,a.dt_richiesta,a.fl_ottenuto from ntt_gr_permesso a "
                               "where a.code_gr_master=? and a.source!=3";
// Parameters 0 to 3 take the counters in the order writePermits keeps them, parameter 4 the group
// code.
constexpr auto kUpdatePermits = "update ntt_gr_master set cache_num_nec=?,cache_num_ric=?,cache_num_ott=?,"
                                "cache_num_neg=? where code=?";

// The change marks of a whole queue in one statement, its codes bound as a JSON array: the
// same rule as markChanged below, with one pass over the codes instead of up to six statements
// for each.
constexpr auto kNodeChangeMarks =
    "update nodi_pt set cache_modi=2 where code in (select value from json_each(?1)) and cache_modi is not 2 and ("
    "exists (select 1 from nodi_inf_ab c where c.code_node=nodi_pt.code and c.id_master is null) "
    "or id_master is null "
    "or exists (select 1 from nodi_items c where c.code_node=nodi_pt.code and c.id_master is null) "
    "or exists (select 1 from nodi_sheath c where c.code_node=nodi_pt.code and c.id_master is null) "
    "or exists (select 1 from nodi_rete_ab c where c.code_node=nodi_pt.code and c.id_master is null))";
// Has to test the same tables as the counts in updateTrattaModi, since either of the two may do
// the refresh. "is not 2" also holds for a NULL mark, where "!= 2" would skip the row, and it
// leaves rows already marked unwritten.
constexpr auto kRouteChangeMarks =
    "update tratte_ln set cache_modi=2 where code in (select value from json_each(?1)) and cache_modi is not 2 and ("
    "exists (select 1 from tratte_inf_ab c where c.code_tratta=tratte_ln.code and c.id_master is null) "
    "or id_master is null "
    "or exists (select 1 from tratte_tubi_ab c where c.code_tratta=tratte_ln.code and c.id_master is null) "
    "or exists (select 1 from tratte_sheath c where c.code_tratta=tratte_ln.code and c.id_master is null))";

// Only warns; the caller goes on and queues the code.
void warnEmptyCode(const QString& code)
{
    if (code.isEmpty())
        qDebug() << "WARNING!" << "CacheHolder::appendNodo" << " CODE IS EMPTY";
}

// Works for the refreshes' statements and for plain Qt queries.
template <class Query>
bool execWith(Query& q, const QString& code)
{
    q.bindValue(0, code);
    return q.exec();
}

// First column of the first row as an integer; NULL and no row read as 0.
int firstInt(SqliteQuery& q)
{
    return q.next() ? q.value(0).toInt() : 0;
}

// Expects a statement whose first parameter is the new value and whose second is the code. In
// SQLite an update that matches no row is still a success, so a code without a row does not stop a
// refresh.
bool updateWith(SqliteQuery& update, const QVariant& value, const QString& code)
{
    update.bindValue(0, value);
    update.bindValue(1, code);
    return update.exec();
}

// Counts of a group's permits: required, requested, obtained, refused.
bool writePermits(SqliteQuery& read, SqliteQuery& update, const QString& code)
{
    // One permit can add to several counters. Three rows (necessari 1, no date, ottenuto 0), (1,
    // date, 1) and (0, date, 2) give 2 required, 2 requested, 1 obtained and 1 refused. An
    // ottenuto other than 1 or 2 adds to neither of the last two.
    int counters[4] = {0, 0, 0, 0};
    while (read.next()) {
        if (read.value(0).toInt() > 0)
            ++counters[0];
        if (!read.value(1).isNull())
            ++counters[1];
        const int obtained = read.value(2).toInt();
        if (obtained == 1)
            ++counters[2];
        else if (obtained == 2)
            ++counters[3];
    }
    // Without any permit the four zeros are written too, which clears counts left from permits
    // that are gone.
    for (int i = 0; i < 4; ++i)
        update.bindValue(i, counters[i]);
    update.bindValue(4, code);
    return update.exec();
}

// A node or route is marked changed once one of its rows waits to be sent; the counts are
// asked in order until one is positive (a failing count counts as 0). Never lowers the mark.
bool markChanged(SqliteQuery* statements, int countStatements, const QString& code)
{
    // The array holds the counts first and the update right behind them, so countStatements is
    // also the index of the update and must match the list given to refreshQueue.
    for (int i = 0; i < countStatements; ++i) {
        if (execWith(statements[i], code) && firstInt(statements[i]) > 0)
            return updateWith(statements[countStatements], 2, code);
    }
    // No row waits to be sent: the stored mark stays as it is, and this counts as success.
    return true;
}

} // namespace

// The two prepared statements that appendNodo reuses from one group to the next. They belong to
// one SQLite connection, so its handle is kept beside them to notice when the database has been
// opened anew.
struct CacheHolder::GroupStatements
{
    GroupStatements(sqlite3* h) : handle(h), type(h, kGroupType), zones(h, kRelatedZones) {}
    sqlite3* handle;
    SqliteQuery type;
    SqliteQuery zones;
};

CacheHolder::CacheHolder(QSqlDatabase* db) : m_db(db) {}

// Defaulted here and not in the class, because destroying the owned GroupStatements needs its full
// definition.
CacheHolder::~CacheHolder() = default;

CacheHolder::GroupStatements* CacheHolder::groupStatements(sqlite3* handle)
{
    if (!m_groupStatements || m_groupStatements->handle != handle)
        m_groupStatements = std::make_unique<GroupStatements>(handle);
    return m_groupStatements.get();
}

// References into the old statements are dead after this, so appendNodo calls it only after its
// last use of them.
void CacheHolder::releaseStatements()
{
    m_groupStatements.reset();
}

// Codes still waiting are thrown away without a refresh, and the filter goes back to its default
// state.
void CacheHolder::clear()
{
    releaseStatements();
    for (QSet<QString>& queue : m_pending)
        queue.clear();
    QMutexLocker locker(&m_filterMutex);
    m_filter = MapFilter();
}

// QueueGruppo is a request, not a queue to be refreshed: the code lands in the zone queue or in
// the permit queue, depending on the type of the group. Other kinds name their queue directly.
// With flushNow all queues are refreshed, not just the one that got this code.
void CacheHolder::appendNodo(int kind, const QString& code, bool flushNow)
{
    warnEmptyCode(code);
    if (kind == QueueGruppo) {
        // Stepped on the SQLite handle: a bulk change queues a thousand groups one by one.
        sqlite3* handle = sqliteHandle(*m_db);
        // Without a handle the type of the group can't be read, so nothing is queued and the flush
        // is skipped as well.
        if (!handle) {
            qDebug() << QStringLiteral("Error on %1: %2").arg(QStringLiteral("CacheHolder::appendNodo"),
                                                              QStringLiteral("database not open"));
            return;
        }
        GroupStatements& statements = *groupStatements(handle);
        SqliteQuery& type = statements.type;
        SqliteQuery& zones = statements.zones;
        if (type.isValid() && zones.isValid()) {
            // A group that is missing or has source 3 gives no row and is not queued.
            if (execWith(type, code) && type.next()) {
                if (type.value(0).toInt() != 0) {
                    m_pending[QueuePermessiZone].insert(code);
                } else {
                    // A permit group counts in its own row and in each zone that shares an element
                    // with it. If permit group P and zone Z both hold node N, queueing P puts P
                    // here and Z in the zone queue. A zone whose own membership row has source 3
                    // is found too, so that its counts can drop.
                    m_pending[QueuePermessiPerm].insert(code);
                    zones.bindValue(0, code);
                    zones.bindValue(1, code);
                    if (zones.exec()) {
                        while (zones.next())
                            m_pending[QueuePermessiZone].insert(zones.value(0).toString());
                    }
                }
            }
        }
        bool failed = false;
        for (const SqliteQuery* q : {&type, &zones}) {
            if (!q->lastError().isEmpty()) {
                failed = true;
                qDebug() << QStringLiteral("Error on %1: %2").arg(QStringLiteral("CacheHolder::appendNodo"), q->lastError());
            }
        }
        // Worked out and logged before the statements are reset, because sqlite3_errmsg tells only
        // about the latest call on the connection.
        const bool prepared = type.isValid() && zones.isValid();
        if (!prepared)
            qDebug() << QStringLiteral("Error on %1: %2").arg(QStringLiteral("CacheHolder::appendNodo"),
                                                              QString::fromUtf8(sqlite3_errmsg(handle)));
        // Reset, so that no read stays open between calls; after a failure they are prepared
        // afresh.
        type.finish();
        zones.finish();
        if (failed || !prepared)
            releaseStatements();
    } else if (kind >= 0 && kind < queueCount) {
        // The queue is a set, so a code changed many times is refreshed once.
        m_pending[kind].insert(code);
    } else {
        qDebug() << "CacheHolder::appendNodo" << "unknown queue" << kind;
    }
    if (flushNow)
        updateAll();
}

// Each refresh runs even if an earlier one failed; they fill separate queues' columns and do not
// build on each other. The flag is cleared first because refreshQueue only ever sets it, and the
// result is false if any of them could not finish.
bool CacheHolder::updateAll()
{
    m_refreshFailed = false;
    releaseStatements();
    updateGiunti();
    updateNodoModi();
    updateAnagNodi();
    updatePermessiZone();
    updatePermessiPerm();
    updateTubi();
    updateTrattaModi();
    return !m_refreshFailed;
}

// Returns a copy, which later refreshes do not change; an unknown kind gives an empty set.
QSet<QString> CacheHolder::pending(int kind) const
{
    return kind >= 0 && kind < queueCount ? m_pending[kind] : QSet<QString>();
}

// Empties one queue, by a single statement if wholeQueue is given and works, else by calling step
// for each code with the statements in the order of sql. If the database is not open or a
// statement can't be prepared, the queue is kept for the next updateAll. Once the codes have been
// walked it is emptied, even if a step failed.
void CacheHolder::refreshQueue(int kind, const char* name, std::initializer_list<const char*> sql, RefreshStep step,
                               const char* wholeQueue)
{
    QSet<QString>& queue = m_pending[kind];
    if (queue.isEmpty())
        return;
    const QString caller = QStringLiteral("CacheHolder::") + QLatin1String(name);

    // Stepped on the SQLite handle: Qt's per-statement cost was most of a large refresh.
    sqlite3* handle = sqliteHandle(*m_db);
    if (!handle) {
        qDebug() << QStringLiteral("Error on %1: %2").arg(caller, QStringLiteral("database not open"));
        m_refreshFailed = true;
        return;
    }
    // One statement for the whole queue, where the refresh has one. If it fails, the statements
    // per code run instead: they keep a failing read from stopping the others, and tell which
    // codes were not refreshed.
    if (wholeQueue) {
        // The codes A1 and B2 become ["A1","B2"], which json_each turns back into one row per
        // code. One bound text thus serves a queue of any length, and quotes inside a code are
        // escaped by the JSON writer.
        QJsonArray codes;
        for (const QString& code : qAsConst(queue))
            codes.append(code);
        const QByteArray json = QJsonDocument(codes).toJson(QJsonDocument::Compact);
        SqliteQuery all(handle, wholeQueue);
        // Preparing fails, for instance, where SQLite lacks the JSON functions; the statements per
        // code below don't need them.
        if (all.isValid()) {
            all.bindTextView(0, json.constData(), json.size());
            // SQLite undoes the changes of a single statement that fails, so the code by code pass
            // does not start from half a result.
            const bool done = all.exec();
            all.finish();
            if (done) {
                queue.clear();
                return;
            }
        }
        qDebug() << QStringLiteral("Error on %1: %2").arg(caller, all.isValid() ? all.lastError()
                                                                                : QString::fromUtf8(sqlite3_errmsg(handle)))
                 << "- refreshing code by code";
    }
    std::vector<SqliteQuery> statements;
    // With the room reserved, the vector does not move prepared statements while it grows.
    statements.reserve(sql.size());
    for (const char* text : sql) {
        statements.emplace_back(handle, text);
        if (!statements.back().isValid()) {
            qDebug() << QStringLiteral("Error on %1: %2").arg(caller, QString::fromUtf8(sqlite3_errmsg(handle)));
            m_refreshFailed = true;
            return;
        }
    }

    // In code order: neighbouring codes share index pages, which a hash order scatters.
    QStringList codes = queue.values();
    std::sort(codes.begin(), codes.end());
    QStringList dropped;
    // The first failing step ends the work: with codes A, B and C and a failure at B, A stays
    // refreshed and C is not tried but listed in the log.
    bool stopped = false;
    for (const QString& code : qAsConst(codes)) {
        if (stopped)
            dropped << code;
        else if (!step(*this, code, statements.data()))
            stopped = true;
    }
    queue.clear();
    // The counters of these elements stay stale until they are queued again.
    if (stopped)
        m_refreshFailed = true;
    if (!dropped.isEmpty())
        qDebug() << caller << "stopped early; not refreshed:" << dropped.join(QLatin1Char(','));

    for (SqliteQuery& q : statements) {
        if (!q.lastError().isEmpty())
            qDebug() << QStringLiteral("Error on %1: %2").arg(caller, q.lastError());
        q.finish();
    }
}

// Stores the highest live scheda plus one, not the number of rows: 0, 1, 2 give 3, and 0 and 4
// give 5. Without live rows max() is NULL, which firstInt turns into 0.
void CacheHolder::updateGiunti()
{
    refreshQueue(QueueGiunti, "updateGiunti",
                 {"select max(scheda)+1 from nodi_rete_ab where code_node=:1 and source!=3",
                  "update nodi_pt set cache_num_giunti=:1 where code=:2"},
                 [](CacheHolder&, const QString& code, SqliteQuery* s) {
                     // The && keeps a failed read from being stored as a count of 0.
                     return execWith(s[0], code) && updateWith(s[1], firstInt(s[0]), code);
                 });
}

void CacheHolder::updateAnagNodi()
{
    refreshQueue(QueueAnagNodi, "updateAnagNodi",
                 {"select count(*) from anagrafica_nodi where code_ntt=:1 and source!=3",
                  "update nodi_pt set cache_num_anag=:1 where code=:2"},
                 [](CacheHolder&, const QString& code, SqliteQuery* s) {
                     return execWith(s[0], code) && updateWith(s[1], firstInt(s[0]), code);
                 });
}

void CacheHolder::updateNodoModi()
{
    // Five counts and then the update, hence the 5 passed to markChanged. A table added here also
    // belongs in kNodeChangeMarks, which is tried first.
    refreshQueue(QueueNodoModi, "updateNodoModi",
                 {"select count(*) from nodi_inf_ab where code_node=:1 and id_master is null",
                  "select count(*) from nodi_pt where code=:1 and id_master is null",
                  "select count(*) from nodi_items where code_node=:1 and id_master is null",
                  "select count(*) from nodi_sheath where code_node=:1 and id_master is null",
                  "select count(*) from nodi_rete_ab where code_node=:1 and id_master is null",
                  "update nodi_pt set cache_modi=:1 where code=:2"},
                 [](CacheHolder&, const QString& code, SqliteQuery* s) { return markChanged(s, 5, code); },
                 kNodeChangeMarks);
}

void CacheHolder::updateTrattaModi()
{
    // The update uses :1 twice, but SQLite gives equal names one parameter, so the two values
    // bound by updateWith are enough.
    refreshQueue(QueueTrattaModi, "updateTrattaModi",
                 {"select count(*) from tratte_inf_ab where code_tratta=:1 and id_master is null",
                  "select count(*) from tratte_ln where code=:1 and id_master is null",
                  "select count(*) from tratte_tubi_ab where code_tratta=:1 and id_master is null",
                  "select count(*) from tratte_sheath where code_tratta=:1 and id_master is null",
                  "update tratte_ln set cache_modi=:1 where code=:2 and cache_modi is not :1"},
                 [](CacheHolder&, const QString& code, SqliteQuery* s) { return markChanged(s, 4, code); },
                 kRouteChangeMarks);
}

// Builds a text with one line per tube row, such as "2 X" above "1 Y" for the rows (2, X) and (1,
// Y). Rows whose fk_spec_tubo has no match in idspec_tubo drop out in the join, and the query sets
// no order for the lines.
void CacheHolder::updateTubi()
{
    refreshQueue(QueueTubi, "updateTubi",
                 {"select a.num_tubi,b.descr from tratte_tubi_ab a, idspec_tubo b where a.code_tratta=:1 "
                  "and a.source!=3 and b.pkid=a.fk_spec_tubo",
                  "update tratte_ln set cache_tubi=:1 where code=:2"},
                 [](CacheHolder&, const QString& code, SqliteQuery* s) {
                     if (!execWith(s[0], code))
                         return false;
                     // Both values go into one arg() call, so a "%1" or "%2" inside a description
                     // is not replaced again.
                     QStringList lines;
                     while (s[0].next())
                         lines << QStringLiteral("%1 %2").arg(s[0].value(0).toString(), s[0].value(1).toString());
                     // A null value marks a route without tubes; joining the empty list would give
                     // an empty text instead.
                     const QVariant text = lines.isEmpty() ? QVariant(QVariant::String) : QVariant(lines.join(QLatin1Char('\n')));
                     return updateWith(s[1], text, code);
                 });
}

void CacheHolder::updatePermessiPerm()
{
    refreshQueue(QueuePermessiPerm, "updatePermessiPerm", {kGroupPermits, kUpdatePermits},
                 [](CacheHolder&, const QString& code, SqliteQuery* s) {
                     return execWith(s[0], code) && writePermits(s[0], s[1], code);
                 });
}

// Counts the permits of all permit groups that share an element with the zone. Group codes are
// tested with "in", so a group sharing two nodes and a route with the zone still counts its
// permits once.
void CacheHolder::updatePermessiZone()
{
    refreshQueue(QueuePermessiZone, "updatePermessiZone", {kZonePermits, kUpdatePermits},
                 [](CacheHolder&, const QString& code, SqliteQuery* s) {
                     // The code appears once in the node half and once in the route half of the
                     // query, each with its own parameter.
                     s[0].bindValue(0, code);
                     s[0].bindValue(1, code);
                     return s[0].exec() && writePermits(s[0], s[1], code);
                 });
}

// Queues the live codes of the chosen areas and then refreshes everything, including codes queued
// before the call.
void CacheHolder::updateForce(bool nodes, bool groups, bool routes)
{
    QSqlQuery q(*m_db);
    q.setForwardOnly(true);
    // Runs the statement and hands every first-column value to the sink.
    const auto collect = [&q](const char* sql, auto&& sink) {
        if (!q.exec(QLatin1String(sql)))
            return false;
        while (q.next())
            sink(q.value(0).toString());
        return true;
    };
    // The inner lambda is used after the outer one has returned, so it must hold kind by value.
    const auto queueInto = [this](int kind) {
        return [this, kind](const QString& code) {
            warnEmptyCode(code);
            m_pending[kind].insert(code);
        };
    };

    // While ok holds the next read may run. Stopping at a failure keeps its error in q, which a
    // further exec would replace.
    bool ok = true;
    if (nodes) {
        ok = collect("select distinct code_node from nodi_rete_ab where source!=3", queueInto(QueueGiunti))
            && collect("select distinct code_ntt from anagrafica_nodi where source!=3", queueInto(QueueAnagNodi));
        if (ok)
            collect("select distinct code from nodi_pt where source!=3", queueInto(QueueNodoModi));
    }
    if (ok && groups) {
        // The group codes are read to the end before appendNodo runs its own queries for each, and
        // flushing is off so that the refresh happens once, at the end.
        QStringList codes;
        ok = collect("select distinct code from ntt_gr_master where source!=3",
                     [&codes](const QString& code) { codes << code; });
        for (const QString& code : qAsConst(codes))
            appendNodo(QueueGruppo, code, false);
    }
    if (ok && routes) {
        collect("select distinct code from tratte_ln where source!=3", [this](const QString& code) {
            warnEmptyCode(code);
            m_pending[QueueTubi].insert(code);
            m_pending[QueueTrattaModi].insert(code);
        });
    }
    if (q.lastError().isValid())
        qDebug() << QStringLiteral("Error on %1: %2").arg(QStringLiteral("CacheHolder::updateForce"), q.lastError().text());
    // Ends the read before the refreshes write to the same database.
    q.finish();
    updateAll();
}

QString CacheHolder::filterTable(int index)
{
    return index >= 0 && index < filterCount ? QLatin1String(kFilterTables[index]) : QString();
}

// A table filters only if one of its rows has show_in_map = 0; its keys are then the rows to show.
// With pkid 1, 2, 3 set to 1, 0, 1 the filter is active with keys 1 and 3. Returns whether
// anything differs from the filter before, so a caller can tell if the map is affected.
bool CacheHolder::prepareMapFilter()
{
    const MapFilter before = mapFilter();
    MapFilter next = before;

    QSqlQuery q(*m_db);
    q.setForwardOnly(true);
    for (int i = 0; i < filterCount; ++i) {
        const QString table = filterTable(i);
        if (!q.exec(QStringLiteral("select count(*) from %1 where show_in_map = 0").arg(table)))
            break;
        if (q.next())
            next.active[i] = q.value(0).toInt() > 0;
        // The keys of an inactive filter are not read again and may be old, so they mean something
        // only while active is set.
        if (!next.active[i])
            continue;
        if (!q.exec(QStringLiteral("select pkid from %1 where show_in_map > 0").arg(table)))
            break;
        QSet<int> keys;
        while (q.next())
            keys.insert(q.value(0).toInt());
        next.keys[i] = keys;
    }
    if (q.lastError().isValid())
        qDebug() << QStringLiteral("Error on %1: %2").arg(QStringLiteral("CacheHolder::prepareMapFilter"), q.lastError().text());
    q.finish();

    bool changed = false;
    for (int i = 0; i < filterCount; ++i)
        changed = changed || next.active[i] != before.active[i] || next.keys[i] != before.keys[i];

    // Taken only for the exchange, so readers never wait for the queries above. It must not be
    // held around mapFilter(), which locks the same mutex.
    QMutexLocker locker(&m_filterMutex);
    m_filter = next;
    return changed;
}

// Hands out a copy taken under the lock, so flags and keys of all tables come from the same
// reading.
CacheHolder::MapFilter CacheHolder::mapFilter() const
{
    QMutexLocker locker(&m_filterMutex);
    return m_filter;
}

// Answers for one moment only; code that needs a flag together with its keys should take one
// mapFilter() copy. An index out of range counts as inactive.
bool CacheHolder::isFilterActive(int index) const
{
    QMutexLocker locker(&m_filterMutex);
    return index >= 0 && index < filterCount && m_filter.active[index];
}
