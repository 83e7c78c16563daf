#pragma once
// Table names that callers hand to the two-table services go into SQL text: only the two
// tables of the service pass.

#include <QDebug>
#include <QString>

inline bool isServiceTable(const QString& table, const char* first, const char* second, const char* who)
{
    if (table == QLatin1String(first) || table == QLatin1String(second))
        return true;
    qDebug() << who << "refused table name" << table;
    return false;
}
