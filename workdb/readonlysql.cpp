/*
 * Compiles a SQL text on a SQLite connection and accepts it only if it cannot write. The
 * authorizer is on the connection just while the text is compiled; the compiled statement is then
 * asked as well. On success the query is prepared but not yet run.
 */
#include "readonlysql.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>
#include <QVariant>

#include "sqlitehandle.h"

namespace vyk {

namespace {

int readOnlyAuthorizer(void*, int action, const char*, const char*, const char*, const char*)
{
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    default:
        return SQLITE_DENY;
    }
}

sqlite3_stmt* sqliteStatement(const QSqlQuery& query)
{
    const QVariant h = query.result() ? query.result()->handle() : QVariant();
    // The variant holds the statement pointer itself, so its data is a pointer to that pointer;
    // the type name is checked before the cast relies on it.
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3_stmt*") == 0)
        return *static_cast<sqlite3_stmt* const*>(h.constData());
    return nullptr;
}

} // namespace

bool prepareReadOnly(QSqlQuery& query, const QSqlDatabase& db, const QString& sql, QString* error)
{
    sqlite3* handle = sqliteHandle(db);
    if (!handle) {
        if (error)
            *error = QStringLiteral("only SQLite connections can be checked read-only");
        return false;
    }
    sqlite3_set_authorizer(handle, readOnlyAuthorizer, nullptr);
    const bool prepared = query.prepare(sql);
    // The authorizer belongs to the connection, not to the query: it comes off before the result
    // is examined, or a failed prepare would leave other statements there refused.
    sqlite3_set_authorizer(handle, nullptr, nullptr);
    if (!prepared) {
        if (error)
            *error = query.lastError().text();
        return false;
    }
    sqlite3_stmt* stmt = sqliteStatement(query);
    if (!stmt || !sqlite3_stmt_readonly(stmt)) {
        query.finish();
        if (error)
            *error = QStringLiteral("the statement would write");
        return false;
    }
    return true;
}

} // namespace vyk
