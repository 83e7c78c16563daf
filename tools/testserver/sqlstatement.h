#pragma once
// Small RAII helpers over the SQLite C API for the double's store.

#include <sqlite3.h>

#include <string>

namespace kvtest {

class SqlStatement
{
public:
    SqlStatement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    ~SqlStatement() { sqlite3_finalize(m_stmt); }
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    bool isValid() const { return m_stmt != nullptr; }

    void bind(int i, const std::string& v)
    {
        sqlite3_bind_text(m_stmt, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, const char* v) { bind(i, std::string(v)); }
    void bind(int i, int v) { sqlite3_bind_int(m_stmt, i, v); }
    void bind(int i, long long v) { sqlite3_bind_int64(m_stmt, i, v); }
    void bindNull(int i) { sqlite3_bind_null(m_stmt, i); }
    void bindBlob(int i, const std::string& bytes)
    {
        sqlite3_bind_blob(m_stmt, i, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    void bindTextOrNull(int i, const std::string& v)
    {
        if (v.empty())
            bindNull(i);
        else
            bind(i, v);
    }

    // Next row: true while there is one.
    bool step() { return m_stmt && sqlite3_step(m_stmt) == SQLITE_ROW; }
    // A statement that returns no rows: true when it ran.
    bool run()
    {
        if (!m_stmt)
            return false;
        const int rc = sqlite3_step(m_stmt);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    std::string text(int c) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
        return p ? std::string(p, size_t(sqlite3_column_bytes(m_stmt, c))) : std::string();
    }
    std::string blob(int c) const
    {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, c));
        return p ? std::string(p, size_t(sqlite3_column_bytes(m_stmt, c))) : std::string();
    }
    long long integer(int c) const { return sqlite3_column_int64(m_stmt, c); }
    bool isNull(int c) const { return sqlite3_column_type(m_stmt, c) == SQLITE_NULL; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// {"key":[rows]} from a statement whose first column holds rows as JSON texts already;
// `before` goes into the object ahead of the key ("\"srv\":104,").
inline std::string jsonRowsObject(SqlStatement& q, const char* key, const std::string& before = std::string())
{
    std::string json = "{" + before + "\"" + key + "\":[";
    bool first = true;
    while (q.step()) {
        if (!first)
            json += ',';
        first = false;
        json += q.text(0);
    }
    return json + "]}";
}

// A transaction that rolls back unless committed.
class SqlTransaction
{
public:
    explicit SqlTransaction(sqlite3* db) : m_db(db)
    {
        m_open = sqlite3_exec(m_db, "SAVEPOINT store_write", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~SqlTransaction()
    {
        if (m_open) {
            sqlite3_exec(m_db, "ROLLBACK TO store_write", nullptr, nullptr, nullptr);
            sqlite3_exec(m_db, "RELEASE store_write", nullptr, nullptr, nullptr);
        }
    }
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

    // False when the write did not reach the store: the caller must not answer success.
    [[nodiscard]] bool commit()
    {
        if (!m_open)
            return false;
        m_open = false;
        return sqlite3_exec(m_db, "RELEASE store_write", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* m_db;
    bool m_open = false;
};

} // namespace kvtest
