#include "lifecyclesql.h"

#include <QDebug>

namespace lifecycle {

namespace {

bool prepareAndRun(QSqlQuery& q, const QString& sql, const QVariantList& values, const char* caller)
{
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
    return value(db, QStringLiteral("select 1 from sqlite_master where type='table' and name=?"), {table}, caller).isValid();
}

bool exec(QSqlDatabase& db, const QString& sql, const QVariantList& values, const char* caller, int* rowsAffected)
{
    QSqlQuery q(db);
    const bool ok = prepareAndRun(q, sql, values, caller);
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

} // namespace lifecycle
