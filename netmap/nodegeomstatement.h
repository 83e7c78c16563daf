#pragma once
// The node-point read of EdiModel::getNodeGeom, prepared once on the SQLite handle for a
// caller that reads many points inside its own lock (a bill-row fill, a nearest-node
// search): preparing a Qt query per point cost more than the read itself. A node marked
// deleted has no point: its entry may still be in the spatial index, and nothing may find
// it by its place any more.

#include <QString>

#include "sqlitehandle.h"

class NodeGeomStatement
{
public:
    explicit NodeGeomStatement(const QSqlDatabase& db);

    sqlite3_stmt* get() const { return m_statement.get(); }
    // The driver's text when the statement could not be prepared.
    const QString& prepareError() const { return m_prepareError; }

private:
    SqliteStatement m_statement;
    QString m_prepareError;
};
