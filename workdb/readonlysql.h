#pragma once

#include <QString>

class QSqlDatabase;
class QSqlQuery;

namespace vyk {

// Prepares SQL that a page supplies (a grid query, a filter condition) so that it can
// only read: SQLite compiles it under an authorizer that refuses every other action, and
// the compiled statement must report itself read-only. The caller holds whatever lock
// guards the connection. On refusal or failure, error says why.
bool prepareReadOnly(QSqlQuery& query, const QSqlDatabase& db, const QString& sql, QString* error);

} // namespace vyk
