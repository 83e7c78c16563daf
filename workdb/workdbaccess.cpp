/*
 * Records which thread holds the mutex, so a thread can tell whether it is the holder.
 */
#include "workdbaccess.h"

#include <QThread>

void WorkDbAccess::lock()
{
    Q_ASSERT_X(!lockHeldByCurrentThread(), "WorkDbAccess::lock",
               "the work-database lock is not recursive and this thread already holds it");
    m_lock.lock();
    m_lockOwner.storeRelease(QThread::currentThreadId());
}

void WorkDbAccess::unlock()
{
    // Cleared while still locked: after the unlock, this store could erase the next holder's id.
    m_lockOwner.storeRelease(nullptr);
    m_lock.unlock();
}

bool WorkDbAccess::lockHeldByCurrentThread() const
{
    return m_lockOwner.loadAcquire() == QThread::currentThreadId();
}
