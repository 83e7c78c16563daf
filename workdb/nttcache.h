#pragma once
// Memo of code to key for one table, for an operation that resolves many codes of it:
// the database is asked once per distinct code that exists. Lives only as long as that
// operation; found rows include soft-deleted ones.

#include <QMap>
#include <QSqlQuery>
#include <QString>

class QSqlDatabase;

class NttCache
{
public:
    NttCache(QSqlDatabase& db, const QString& table);
    ~NttCache();
    NttCache(const NttCache&) = delete;
    NttCache& operator=(const NttCache&) = delete;

    // 0 when no row has the code (not remembered: a later call asks again).
    int getId(const QString& code);

private:
    QSqlQuery m_query;
    QMap<QString, int> m_ids;
};
