#pragma once
// Small SQLite C API helpers of the record benchmarks' references: statements prepared once
// and run with bound values, the model connection's raw handle, the route-length rule in SQL,
// and end-state dumps.

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace benchsql {

inline sqlite3* handleOf(QSqlDatabase& db)
{
    return *static_cast<sqlite3* const*>(db.driver()->handle().data());
}

inline bool run(sqlite3* h, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(h, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%.80s: %s\n", sql, error);
        sqlite3_free(error);
        return false;
    }
    return true;
}

// One statement prepared once; bind, then step or rows.
class Stmt
{
public:
    Stmt(sqlite3* h, const char* sql)
    {
        if (sqlite3_prepare_v2(h, sql, -1, &m_s, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "prepare failed: %s: %s\n", sql, sqlite3_errmsg(h));
    }
    ~Stmt() { sqlite3_finalize(m_s); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& reset()
    {
        sqlite3_reset(m_s);
        sqlite3_clear_bindings(m_s);
        return *this;
    }
    Stmt& bind(int i, qint64 v)
    {
        sqlite3_bind_int64(m_s, i, v);
        return *this;
    }
    Stmt& bind(int i, const std::string& v)
    {
        sqlite3_bind_text(m_s, i, v.c_str(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bindBlob(int i, const std::string& v)
    {
        sqlite3_bind_blob(m_s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bindReal(int i, double v)
    {
        sqlite3_bind_double(m_s, i, v);
        return *this;
    }
    Stmt& bindNull(int i)
    {
        sqlite3_bind_null(m_s, i);
        return *this;
    }
    bool next() { return sqlite3_step(m_s) == SQLITE_ROW; }
    // Runs a statement that returns no rows.
    bool exec() { return sqlite3_step(m_s) == SQLITE_DONE; }
    qint64 integer(int col) const { return sqlite3_column_int64(m_s, col); }
    std::string blob(int col) const
    {
        const void* b = sqlite3_column_blob(m_s, col);
        return b ? std::string(static_cast<const char*>(b), size_t(sqlite3_column_bytes(m_s, col))) : std::string();
    }
    std::string text(int col) const
    {
        const unsigned char* t = sqlite3_column_text(m_s, col);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    }

private:
    sqlite3_stmt* m_s = nullptr;
};

// A route's length as its rows give it, as SQL for the route code `route`: its main
// infrastructure row's length plus the lengths of its sub-routes 1 to num_tratti ("<route>_SUB_<k>").
inline std::string routeTotalSql(const std::string& route)
{
    return "ifnull((select ifnull(m.lun_tratto_cm,0)+ifnull((select sum(x.lun_tratto_cm) from tratte_inf x "
           "where x.code_tratta>" + route + "||'_SUB_' and x.code_tratta<" + route + "||'_SUB`' "
           "and x.code_tratta=" + route + "||'_SUB_'||cast(substr(x.code_tratta,length(" + route + ")+6) as integer) "
           "and cast(substr(x.code_tratta,length(" + route + ")+6) as integer) between 1 and m.num_tratti),0) "
           "from tratte_inf m where m.code_tratta=" + route + " limit 1),0)";
}

// The rows of a query, columns joined with "|", one row a line (for end-state checks).
inline std::string dump(sqlite3* h, const std::string& sql)
{
    std::string all;
    Stmt q(h, sql.c_str());
    while (q.next())
        all += q.text(0) + '\n';
    return all;
}

} // namespace benchsql
