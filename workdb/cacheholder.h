#pragma once
// Keeps the derived cache columns (bay and registry counters and the change mark of nodes,
// the duct summary and change mark of routes, the permit counters of groups) and the
// map-filter sets. Writers queue the codes they changed; a flush refreshes each queue once.
//
// Every operation runs on the shared work-database connection with the work-database lock
// held by the caller (which also serialises the queues); the holder never takes it. Only
// the filter sets are read without that lock, by the map's loader threads.

#include <QMutex>
#include <QSet>
#include <QString>

#include <memory>

struct sqlite3;

class QSqlDatabase;
class SqliteQuery;
class QSqlQuery;

class CacheHolder
{
public:
    // Queue numbers (the `kind` of appendNodo).
    enum Queue {
        QueueGiunti = 0, // node whose splice bays changed
        QueueAnagNodi = 1, // node whose registry links changed
        QueueNodoModi = 2, // node changed here
        QueueGruppo = 3, // group: dispatched at once to 4 or 5
        QueuePermessiZone = 4, // zone
        QueuePermessiPerm = 5, // permit group
        QueueTubi = 6, // route whose as-built ducts changed
        QueueTrattaModi = 7, // route changed here
    };
    static constexpr int queueCount = 8;
    static constexpr int filterCount = 8;

    // What a loader reads: one consistent copy of all eight flags and sets.
    struct MapFilter
    {
        bool active[filterCount] = {};
        QSet<int> keys[filterCount];
    };

    explicit CacheHolder(QSqlDatabase* db);
    ~CacheHolder();
    CacheHolder(const CacheHolder&) = delete;
    CacheHolder& operator=(const CacheHolder&) = delete;

    void appendNodo(int kind, const QString& code, bool flushNow);
    // The seven refreshes in order; false when one of them could not refresh every code.
    bool updateAll();
    // Queues every live code of the chosen families, then updateAll.
    void updateForce(bool nodes, bool groups, bool routes);

    void updateGiunti();
    void updateNodoModi();
    void updateAnagNodi();
    void updatePermessiZone();
    void updatePermessiPerm();
    void updateTubi();
    void updateTrattaModi();

    QSet<QString> pending(int kind) const;
    // Finalises the statements kept for a batch; the connection is about to close.
    void releaseStatements();
    // Forgets the queues and the filter sets (the data they describe is gone).
    void clear();

    // Rebuilds the filter sets and flags; true when any of them changed.
    bool prepareMapFilter();
    static QString filterTable(int index);
    MapFilter mapFilter() const;
    bool isFilterActive(int index) const;

private:
    // One refresh: reads per code and an update, or first one statement for the whole queue
    // (its codes as a JSON array in ?1); see the implementation.
    using RefreshStep = bool (*)(CacheHolder& self, const QString& code, SqliteQuery* statements);
    void refreshQueue(int kind, const char* name, std::initializer_list<const char*> sql, RefreshStep step,
                      const char* wholeQueue = nullptr);

    // The group dispatch's two statements, prepared once for a run of appendNodo calls (a
    // bulk change queues a thousand groups) and finalised by the refresh that follows, so
    // none outlives the batch or the connection it was prepared on.
    struct GroupStatements;
    GroupStatements* groupStatements(sqlite3* handle);

    QSqlDatabase* m_db; // borrowed from the model's base
    QSet<QString> m_pending[queueCount];
    bool m_refreshFailed = false; // set by a refresh that left codes stale, since updateAll began
    std::unique_ptr<GroupStatements> m_groupStatements;

    // Rebuilt aside by prepareMapFilter and swapped in under the mutex, so a loader never
    // sees a half-built set.
    mutable QMutex m_filterMutex;
    MapFilter m_filter;
};
