#include "workdbcontext.h"

#include <QAtomicInt>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include "rowreaders.h"

namespace {

// Of the work database mapped by a read-only connection; a larger file reads the rest.
constexpr qint64 kReadMapBytes = qint64(1) << 30;

QAtomicInt mapSerials;

} // namespace

WorkDbContext::WorkDbContext(int worker, const QString& prefix, int mapSerial)
    : m_worker(worker),
      m_name(QStringLiteral("%1_%2@%3").arg(prefix).arg(worker).arg(mapSerial)),
      m_mapName(QStringLiteral("%1@%2").arg(prefix).arg(mapSerial)),
      m_db(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name))
{
    qDebug() << "WorkDbContext" << worker;
}

WorkDbContext::~WorkDbContext()
{
    m_readers.reset();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

bool WorkDbContext::open()
{
    if (m_db.isOpen())
        return true;
    if (path.isEmpty())
        return false;
    if (!openReadOnly(m_db, path)) {
        qDebug() << QStringLiteral("Error: connection with database fail: %1 on worker %2").arg(path).arg(m_worker);
        return false;
    }
    return true;
}

bool WorkDbContext::openReadOnly(QSqlDatabase& db, const QString& path)
{
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        return false;
    // The file is read through a memory map, shared with the other loader connections and
    // kept across loads, instead of being copied page by page into each connection's small
    // cache at every load. Where the map cannot be made, SQLite reads as before.
    QSqlQuery q(db);
    q.exec(QStringLiteral("pragma mmap_size=%1").arg(kReadMapBytes));
    return true;
}

RowReaders& WorkDbContext::readers()
{
    if (!m_readers)
        m_readers = RowReaders::shared(path, m_mapName,
                                       m_readerCount >= 0 ? m_readerCount : RowReaders::worthFor(1 << 30));
    return *m_readers;
}

int WorkDbContext::newMapSerial()
{
    return mapSerials.fetchAndAddOrdered(1) + 1;
}

qint64 WorkDbContext::dataVersion()
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("pragma data_version")) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}
