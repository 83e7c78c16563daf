#pragma once
// What every writer of the work database shares, whichever class it lives in: the
// connection "TIVEL", its lock, the journal of the open write scopes and the project
// loaded in it. The model object owns the connection and the journal; a part of the model
// that keeps a class of its own (the server exchange, for one) holds this and nothing more
// of the work database.

#include <QAtomicPointer>
#include <QMutex>

class QSqlDatabase;
class ScopeJournal;

class WorkDbAccess
{
public:
    // Both are borrowed: they live as long as the model object that owns them.
    WorkDbAccess(QSqlDatabase& connection, ScopeJournal& journal) : m_connection(connection), m_journal(journal) {}
    WorkDbAccess(const WorkDbAccess&) = delete;
    WorkDbAccess& operator=(const WorkDbAccess&) = delete;

    QSqlDatabase& connection() { return m_connection; }
    // Spatial-index changes and purges of the open write scopes (see Savepoint).
    ScopeJournal& scopeJournal() { return m_journal; }

    // The lock is not recursive: a thread that holds it must call only the lock-free
    // inner forms. Debug builds assert on re-entry instead of deadlocking.
    void lock();
    void unlock();
    bool lockHeldByCurrentThread() const;

    // The pkid of the project in the work database, 0 when none is loaded.
    int currentProject() const { return m_currentProject; }
    void setCurrentProject(int pkid) { m_currentProject = pkid; }

private:
    QSqlDatabase& m_connection;
    ScopeJournal& m_journal;
    QMutex m_lock;
    QAtomicPointer<void> m_lockOwner;
    int m_currentProject = 0;
};

class DBase;

// Holds the work-database lock for a scope.
class DbLocker
{
public:
    explicit DbLocker(WorkDbAccess& work) : m_work(work) { m_work.lock(); }
    explicit DbLocker(DBase* db);
    ~DbLocker() { m_work.unlock(); }
    DbLocker(const DbLocker&) = delete;
    DbLocker& operator=(const DbLocker&) = delete;

private:
    WorkDbAccess& m_work;
};
