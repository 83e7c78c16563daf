#pragma once

#include <QObject>

class QSqlDatabase;

namespace vyk {

// Hands a database connection to the table models of the grids. The plain object has
// none; the work-database model overrides getDb with its shared connection.
class TableDatabase : public QObject
{
    Q_OBJECT
public:
    explicit TableDatabase(QObject* parent = nullptr) : QObject(parent) {}

    virtual QSqlDatabase* getDb() { return nullptr; }
};

} // namespace vyk
