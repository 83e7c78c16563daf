/*
 * Runs single SQL statements with bound values and logs their failures under the caller's name.
 * The public helpers all end in prepareAndRun and differ in what they hand back: the open query, a
 * row count, a column or one value. The parent checks are built on value and let a caller refuse a
 * record whose parent is gone.
 */
#include "lifecyclesql.h"

#include <QDebug>

namespace lifecycle {

namespace {

bool prepareAndRun(QSqlQuery& q, const QString& sql, const QVariantList& values, const char* caller)
{
    // Has to be set before the statement runs; the rows can then be read only once, from first to
    // last.
    q.setForwardOnly(true);
    bool ok = q.prepare(sql);
    if (ok) {
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        ok = q.exec();
    }
    if (!ok)
        qDebug() << caller << "Db error:" << q.lastError().text();
    return ok;
}

} // namespace

bool run(QSqlQuery& q, const QString& sql, const QVariantList& values, const char* caller)
{
    return prepareAndRun(q, sql, values, caller);
}

bool tableExists(QSqlDatabase& db, const QString& table, const char* caller)
{
    // A failed read also answers false, since the value then stays invalid.
    return value(db, QStringLiteral("select 1 from sqlite_master where type='table' and name=?"), {table}, caller).isValid();
}

bool exec(QSqlDatabase& db, const QString& sql, const QVariantList& values, const char* caller, int* rowsAffected)
{
    QSqlQuery q(db);
    const bool ok = prepareAndRun(q, sql, values, caller);
    // Set on failure too, so the caller does not read a stale count.
    if (rowsAffected)
        *rowsAffected = ok ? q.numRowsAffected() : 0;
    return ok;
}

bool column(QSqlDatabase& db, const QString& sql, const QVariantList& values, const char* caller, QVariantList& out)
{
    QSqlQuery q(db);
    if (!prepareAndRun(q, sql, values, caller))
        return false;
    while (q.next())
        out << q.value(0);
    // next() gives false both at the end and on an error, and only lastError tells them apart.
    // Values read before the error stay in out.
    if (q.lastError().isValid()) {
        qDebug() << caller << "Db error:" << q.lastError().text();
        return false;
    }
    return true;
}

QVariant value(QSqlDatabase& db, const QString& sql, const QVariantList& values, const char* caller, bool* ok)
{
    QSqlQuery q(db);
    QVariant result;
    bool done = prepareAndRun(q, sql, values, caller);
    if (done && q.next())
        result = q.value(0);
    if (done && q.lastError().isValid()) {
        qDebug() << caller << "Db error:" << q.lastError().text();
        done = false;
    }
    if (ok)
        *ok = done;
    return result;
}

namespace {

bool liveRow(QSqlDatabase& db, const char* table, const char* column, const QVariant& value, const char* caller)
{
    bool read = false;
    // Table and column become part of the SQL text and only the value is bound, so both must be
    // fixed names from the code. Selecting 1 makes the result valid exactly when a row exists;
    // read separates a failed query, already logged, from a missing row.
    const bool found = lifecycle::value(db,
                                        QStringLiteral("select 1 from %1 where %2=? and source!=3 limit 1")
                                            .arg(QLatin1String(table), QLatin1String(column)),
                                        {value}, caller, &read)
                           .isValid();
    if (read && !found)
        qDebug() << caller << "refused: no live" << table << "row with" << column << value.toString();
    return read && found;
}

} // namespace

bool liveParent(QSqlDatabase& db, const char* table, const char* column, const QString& value, const char* caller)
{
    // Blanks alone count as empty, but the search itself uses the text untrimmed.
    if (value.trimmed().isEmpty()) {
        qDebug() << caller << "refused: empty" << table << column;
        return false;
    }
    return liveRow(db, table, column, value, caller);
}

bool liveParentId(QSqlDatabase& db, const char* table, int pkid, const char* caller)
{
    if (pkid <= 0) {
        qDebug() << caller << "refused: no" << table << "row" << pkid;
        return false;
    }
    return liveRow(db, table, "pkid", pkid, caller);
}

} // namespace lifecycle
