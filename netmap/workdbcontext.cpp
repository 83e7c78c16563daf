#include "workdbcontext.h"

#include <QAtomicInt>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace {
QAtomicInt mapSerials;
}

WorkDbContext::WorkDbContext(int worker, const QString& prefix, int mapSerial)
    : m_worker(worker),
      m_name(QStringLiteral("%1_%2@%3").arg(prefix).arg(worker).arg(mapSerial)),
      m_db(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name))
{
    qDebug() << "WorkDbContext" << worker;
}

WorkDbContext::~WorkDbContext()
{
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
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!m_db.open()) {
        qDebug() << QStringLiteral("Error: connection with database fail: %1 on worker %2").arg(path).arg(m_worker);
        return false;
    }
    return true;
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
