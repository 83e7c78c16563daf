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

    // A table model holds this around each query it runs on getDb(): a connection that
    // other threads share is serialised here. The plain object needs no lock.
    virtual void lockForQuery() {}
    virtual void unlockForQuery() {}
};

} // namespace vyk
