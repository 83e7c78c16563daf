#pragma once

#include <QMutex>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QWaitCondition>

#include <map>
#include <memory>

namespace vyk {

// Small pool of SQLite connections to MBTiles files, taken in turn by the GUI thread and
// the loader threads. An id stands for one file; while a thread holds it, others wait.
// Qt allows a connection only on the thread that created it, so each thread that takes an
// id gets a connection of its own to the file, named after the pool, the id and the thread.
class DatabaseBag
{
public:
    DatabaseBag();
    ~DatabaseBag();
    DatabaseBag(const DatabaseBag&) = delete;
    DatabaseBag& operator=(const DatabaseBag&) = delete;

    // Registers the file under a new id (from 1, never reused); opens nothing.
    int addDatabase(const QString& fileName);
    // Waits while another thread holds the id, then opens the calling thread's connection
    // and marks the id busy. Null when the id is unknown or the file does not open. The
    // pointer stays valid until the id is removed; use it on this thread only.
    QSqlDatabase* getDatabase(int id);
    void releaseDatabase(int id);
    // Closes and forgets every connection of the id.
    void removeDatabase(int id);
    // Closes and forgets the calling thread's connections (a loader thread that ends).
    void closeThreadConnections();
    int connectionCount(int id);

private:
    struct Entry
    {
        QString fileName;
        // One connection per thread that took the id, keyed by the thread's serial.
        std::map<quint64, std::unique_ptr<QSqlDatabase>> connections;
    };

    void removeLocked(int id);

    std::map<int, Entry> m_databases;
    QSet<int> m_busy;
    int m_lastId = 0;
    QMutex m_mutex;
    QWaitCondition m_released;
    QString m_namePrefix;
};

} // namespace vyk
