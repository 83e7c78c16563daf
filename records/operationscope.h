#pragma once
// One public model operation as one write scope: its statements and the counter refreshes
// they queue are committed together, once. The refresh runs inside the scope, so a refresh
// that fails rolls the operation back instead of leaving half-refreshed cache columns
// beside a success. A scope left unfinished (a refusal, a failed step, an early return) is
// rolled back; the queued counters are then refreshed from what was kept, in one commit of
// their own.
//
// Take it after the work-database lock, and give each operation one; the bodies an
// operation calls open nested savepoints, which commit with it.

#include "cacheholder.h"
#include "edimodel.h"
#include "savepoint.h"

#include <QDebug>

class OperationScope
{
public:
    OperationScope(QSqlDatabase& db, ScopeJournal& journal, CacheHolder& cache, const char* name)
        : m_db(db), m_cache(cache), m_scope(db, name, &journal), m_name(name)
    {
    }
    OperationScope(EdiModel& model, const char* name)
        : OperationScope(*model.getDb(), model.scopeJournal(), model.cacheHolder(), name)
    {
    }
    ~OperationScope()
    {
        if (m_finished)
            return;
        if (m_begun)
            m_scope.rollback();
        // Nothing of the operation was kept: a refresh that fails leaves the counters as
        // they were, which still match the data.
        Savepoint refresh(m_db, "refresh_kept");
        if (refresh.begin() && m_cache.updateAll())
            refresh.release();
    }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

    bool begin()
    {
        m_begun = m_scope.begin();
        if (!m_begun)
            qDebug() << m_name << "Db error:" << m_scope.errorText();
        return m_begun;
    }
    // Refreshes the queued counters and commits when the operation succeeded; otherwise (or
    // when the refresh or the commit fails) rolls everything back. The operation's result.
    bool finish(bool ok)
    {
        if (!ok || !m_begun)
            return false;
        // The counters count what stays: never-sent rows marked deleted go first.
        if (!m_scope.purgeNow()) {
            qDebug() << m_name << "Db error:" << m_scope.errorText();
            return false;
        }
        if (!m_cache.updateAll()) {
            qDebug() << m_name << "rolled back: the counters could not be refreshed";
            return false;
        }
        if (!m_scope.release()) {
            qDebug() << m_name << "Db error:" << m_scope.errorText();
            return false;
        }
        m_finished = true;
        return true;
    }

private:
    QSqlDatabase& m_db;
    CacheHolder& m_cache;
    Savepoint m_scope;
    const char* m_name;
    bool m_begun = false;
    bool m_finished = false;
};
