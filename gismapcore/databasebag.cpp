/*
 * Hands out SQLite connections by file id so that one taker at a time works on a file. A taker
 * calls getDatabase, uses the connection, then calls releaseDatabase; a second take before that
 * release waits, even on the same thread. One mutex guards the entries, the busy set and the id
 * counter, and one condition serves the waiters of all ids.
 */
#include "databasebag.h"

#include <QAtomicInteger>
#include <QDebug>
#include <QMutexLocker>

namespace vyk {

namespace {

constexpr unsigned long kRetryMs = 500;

QAtomicInteger<quint64> g_bagSerial;
QAtomicInteger<quint64> g_threadSerial;

// A number per thread that is never reused, unlike a thread's address or id.
quint64 currentThreadSerial()
{
    thread_local const quint64 serial = g_threadSerial.fetchAndAddOrdered(1) + 1;
    return serial;
}

} // namespace

// Qt keeps connection names process-wide, so the serial keeps two bags apart. In the first bag, id
// 3 taken by thread serial 2 gives DBBAG_1_3_2.
DatabaseBag::DatabaseBag()
    : m_namePrefix(QStringLiteral("DBBAG_%1_").arg(g_bagSerial.fetchAndAddOrdered(1) + 1))
{
}

DatabaseBag::~DatabaseBag()
{
    QMutexLocker locker(&m_mutex);
    while (!m_databases.empty())
        removeLocked(m_databases.begin()->first);
}

int DatabaseBag::addDatabase(const QString& fileName)
{
    QMutexLocker locker(&m_mutex);
    const int id = ++m_lastId;
    m_databases[id].fileName = fileName;
    return id;
}

QSqlDatabase* DatabaseBag::getDatabase(int id)
{
    QMutexLocker locker(&m_mutex);
    for (;;) {
        // Looked up again after each wait, because waiting lets go of the mutex and the id can be
        // removed meanwhile.
        if (m_databases.find(id) == m_databases.end())
            return nullptr;
        if (!m_busy.contains(id))
            break;
        // Woken by a release; the timeout only bounds a missed wake-up.
        m_released.wait(&m_mutex, kRetryMs);
    }

    Entry& entry = m_databases[id];
    const quint64 thread = currentThreadSerial();
    std::unique_ptr<QSqlDatabase>& db = entry.connections[thread];
    if (!db) {
        const QString name = m_namePrefix + QStringLiteral("%1_%2").arg(id).arg(thread);
        db = std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name));
        db->setDatabaseName(entry.fileName);
    }
    // A failed open leaves the id free, so there is nothing to release. The closed connection
    // stays in the entry and this thread's next call tries to open it again.
    if (!db->isOpen() && !db->open()) {
        qDebug() << "Error: connection with database fail";
        return nullptr;
    }
    m_busy.insert(id);
    return db.get();
}

void DatabaseBag::releaseDatabase(int id)
{
    QMutexLocker locker(&m_mutex);
    // Waiters for different ids share the condition; waking just one could pick a thread that
    // wants another id.
    if (m_busy.remove(id))
        m_released.wakeAll();
}

void DatabaseBag::removeDatabase(int id)
{
    QMutexLocker locker(&m_mutex);
    removeLocked(id);
}

void DatabaseBag::closeThreadConnections()
{
    QMutexLocker locker(&m_mutex);
    const quint64 thread = currentThreadSerial();
    for (auto& item : m_databases) {
        auto it = item.second.connections.find(thread);
        if (it == item.second.connections.end())
            continue;
        const QString name = it->second->connectionName();
        it->second->close();
        item.second.connections.erase(it);
        QSqlDatabase::removeDatabase(name);
    }
}

int DatabaseBag::connectionCount(int id)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_databases.find(id);
    return it == m_databases.end() ? 0 : int(it->second.connections.size());
}

// The caller must hold m_mutex. Waiters woken here run on once it is released, find the id gone
// and get null.
void DatabaseBag::removeLocked(int id)
{
    if (m_busy.remove(id))
        m_released.wakeAll();
    auto it = m_databases.find(id);
    if (it == m_databases.end())
        return;
    for (auto& c : it->second.connections) {
        const QString name = c.second->connectionName();
        c.second->close();
        // The QSqlDatabase object has to go before removeDatabase, which warns while a connection
        // is still in use; the name is therefore copied first.
        c.second.reset();
        QSqlDatabase::removeDatabase(name);
    }
    m_databases.erase(it);
}

} // namespace vyk
