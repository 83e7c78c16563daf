#pragma once
// Small statement helpers of the record lifecycle: every value bound, every failure logged
// as "<caller> Db error: <driver text>". They run under the caller's work-database lock.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace lifecycle {

// Prepares and runs a statement on the caller's query, which then holds the rows; a
// statement that cannot be prepared is logged with the preparation's own error.
bool run(QSqlQuery& q, const QString& sql, const QVariantList& values, const char* caller);
// True when the database has a table of that name.
bool tableExists(QSqlDatabase& db, const QString& table, const char* caller);
// Runs one statement; rowsAffected (when given) receives the number of changed rows.
bool exec(QSqlDatabase& db, const QString& sql, const QVariantList& values, const char* caller,
          int* rowsAffected = nullptr);
// The first column of every row read.
bool column(QSqlDatabase& db, const QString& sql, const QVariantList& values, const char* caller,
            QVariantList& out);
// The first row's first column, or an invalid value when there is none.
QVariant value(QSqlDatabase& db, const QString& sql, const QVariantList& values, const char* caller,
               bool* ok = nullptr);

// True when the table holds a live row whose column equals value. An empty value, an
// unknown or deleted parent and a failed read all answer false, logged as the caller's
// refusal: a row written for such a parent would be uploaded pointing at nothing.
bool liveParent(QSqlDatabase& db, const char* table, const char* column, const QString& value, const char* caller);
// The same, for a parent given by pkid.
bool liveParentId(QSqlDatabase& db, const char* table, int pkid, const char* caller);

// The change rule of a saved row: source 0 or 2 becomes 2, anything else 1. Only live rows
// match, so a save never brings a deleted row back.
constexpr auto kChangeSource = "source=CASE WHEN source IN (0,2) THEN 2 ELSE 1 END";

} // namespace lifecycle
