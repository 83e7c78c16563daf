/*
 * Resolves codes to pkid values through one prepared query and remembers each hit in a map, so a
 * repeated code skips the database.
 */
#include "nttcache.h"

#include <QDebug>
#include <QSqlError>
#include <QVariant>

NttCache::NttCache(QSqlDatabase& db, const QString& table) : m_query(db)
{
    m_query.setForwardOnly(true);
    m_query.prepare(QStringLiteral("select pkid from %1 where code=?").arg(table));
}

NttCache::~NttCache()
{
    m_query.finish();
}

int NttCache::getId(const QString& code)
{
    const auto found = m_ids.constFind(code);
    if (found != m_ids.constEnd())
        return found.value();
    int id = 0;
    m_query.bindValue(0, code);
    if (m_query.exec() && m_query.next()) {
        id = m_query.value(0).toInt();
        m_ids.insert(code, id);
    }
    if (m_query.lastError().isValid())
        qDebug() << "NttCache::getId" << "Db error:" << m_query.lastError().text();
    // Ends the result set but keeps the statement prepared, so the next code needs only a new
    // bind.
    m_query.finish();
    return id;
}
