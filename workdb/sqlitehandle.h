#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

#include <cmath>
#include <vector>

#include "geometryhelpers.h"

// The SQLite connection behind a Qt connection, for the few hot loops where Qt's per-row
// overhead dominates; nullptr when the connection is not an open SQLite one. The Qt driver
// uses the system libsqlite3, so the handle is valid for the library linked here.
inline sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(v.data());
}

// A prepared statement that is finalised when it goes out of scope.
class SqliteStatement
{
public:
    SqliteStatement(sqlite3* db, const char* sql) : m_db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_st, nullptr) != SQLITE_OK)
            m_st = nullptr;
    }
    ~SqliteStatement() { sqlite3_finalize(m_st); }
    SqliteStatement(SqliteStatement&& other) noexcept : m_db(other.m_db), m_st(other.m_st) { other.m_st = nullptr; }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    sqlite3_stmt* get() const { return m_st; }
    explicit operator bool() const { return m_st != nullptr; }
    QString errorText() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_st = nullptr;
};

// A statement with the small part of QSqlQuery's interface that the cache refreshes use
// (0-based binds, exec, next, value), stepped directly on the SQLite handle.
class SqliteQuery
{
public:
    SqliteQuery(sqlite3* db, const char* sql) : m_stmt(db, sql) {}

    bool isValid() const { return bool(m_stmt); }
    QString lastError() const { return m_error; }
    // SQLite's extended result code of the last failure (SQLITE_CONSTRAINT_UNIQUE, ...).
    int lastErrorCode() const { return m_errorCode; }

    void bindValue(int index, const QVariant& value)
    {
        rewind();
        sqlite3_stmt* st = m_stmt.get();
        const int i = index + 1;
        if (value.isNull()) {
            sqlite3_bind_null(st, i);
            return;
        }
        switch (value.userType()) {
        case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
        case QMetaType::Bool:
            sqlite3_bind_int64(st, i, value.toLongLong());
            break;
        case QMetaType::Double: case QMetaType::Float:
            sqlite3_bind_double(st, i, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = value.toByteArray();
            sqlite3_bind_blob(st, i, b.constData(), b.size(), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray t = value.toString().toUtf8();
            sqlite3_bind_text(st, i, t.constData(), t.size(), SQLITE_TRANSIENT);
        }
        }
    }

    // Typed binds for hot loops, with no QVariant in between. Text is stored as UTF-8 in a
    // buffer of the placeholder's own that stays until its next bind; a null QString binds NULL.
    void bindNull(int index)
    {
        rewind();
        sqlite3_bind_null(m_stmt.get(), index + 1);
    }
    void bindInt64(int index, qint64 value)
    {
        rewind();
        sqlite3_bind_int64(m_stmt.get(), index + 1, value);
    }
    void bindText(int index, const QString& text)
    {
        if (text.isNull()) {
            bindNull(index);
            return;
        }
        rewind();
        if (index < 0)
            return;
        if (size_t(index) >= m_text.size())
            m_text.resize(size_t(index) + 1);
        QByteArray& utf8 = m_text[size_t(index)];
        const ushort* u = text.utf16();
        const int n = text.size();
        utf8.resize(n);
        char* out = utf8.data();
        int i = 0;
        for (; i < n && u[i] < 0x80; ++i)
            out[i] = char(u[i]);
        if (i < n)
            utf8 = text.toUtf8();
        sqlite3_bind_text(m_stmt.get(), index + 1, utf8.constData(), utf8.size(), SQLITE_STATIC);
    }
    void bindBlob(int index, const QByteArray& bytes)
    {
        rewind();
        sqlite3_bind_blob(m_stmt.get(), index + 1, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
    }

    // Binds bytes that the caller keeps unchanged until the statement has run (no copy).
    void bindTextView(int index, const char* utf8, int size)
    {
        rewind();
        sqlite3_bind_text(m_stmt.get(), index + 1, utf8, size, SQLITE_STATIC);
    }
    void bindBlobView(int index, const char* bytes, int size)
    {
        rewind();
        sqlite3_bind_blob(m_stmt.get(), index + 1, bytes, size, SQLITE_STATIC);
    }

    // Runs the statement; a query is then positioned before its first row.
    bool exec()
    {
        rewind();
        m_active = true;
        const int rc = sqlite3_step(m_stmt.get());
        m_pendingRow = rc == SQLITE_ROW;
        m_onRow = false;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return fail();
        m_error.clear();
        m_errorCode = SQLITE_OK;
        return true;
    }

    bool next()
    {
        if (m_pendingRow) {
            m_pendingRow = false;
            m_onRow = true;
            return true;
        }
        if (!m_onRow)
            return false;
        const int rc = sqlite3_step(m_stmt.get());
        if (rc == SQLITE_ROW)
            return true;
        m_onRow = false;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }

    QVariant value(int column) const
    {
        if (!m_onRow)
            return QVariant();
        sqlite3_stmt* st = m_stmt.get();
        switch (sqlite3_column_type(st, column)) {
        case SQLITE_INTEGER: return QVariant(qint64(sqlite3_column_int64(st, column)));
        case SQLITE_FLOAT: return QVariant(sqlite3_column_double(st, column));
        case SQLITE_TEXT:
            return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, column)),
                                              sqlite3_column_bytes(st, column)));
        case SQLITE_BLOB:
            return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(st, column)),
                                       sqlite3_column_bytes(st, column)));
        default: return QVariant();
        }
    }

    // The column as value(column).toLongLong() gives it, without making the QVariant: an
    // integer as it is, a real rounded to the nearest (a real that is not finite, or beyond
    // the range, gives 0 or the nearest limit), text or a blob read as a decimal number (0 when it
    // is not one), NULL 0. For the per-row loops of the map's loaders.
    qint64 int64Value(int column) const
    {
        if (!m_onRow)
            return 0;
        sqlite3_stmt* st = m_stmt.get();
        switch (sqlite3_column_type(st, column)) {
        case SQLITE_INTEGER: return sqlite3_column_int64(st, column);
        case SQLITE_FLOAT: {
            const double d = sqlite3_column_double(st, column);
            return std::fabs(d) < 9e18 ? qRound64(d) : vyk::saturatedInt64(d);
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: return value(column).toLongLong();
        default: return 0;
        }
    }
    // As value(column).toInt(): the 64-bit value cut to int.
    int intValue(int column) const { return int(int64Value(column)); }

    // The blob or text of a column of the current row without a copy: valid until the next
    // step of the statement.
    QByteArray rawValue(int column) const
    {
        if (!m_onRow)
            return QByteArray();
        sqlite3_stmt* st = m_stmt.get();
        const void* data = sqlite3_column_blob(st, column);
        return data ? QByteArray::fromRawData(static_cast<const char*>(data), sqlite3_column_bytes(st, column))
                    : QByteArray();
    }

    int columnCount() const { return sqlite3_column_count(m_stmt.get()); }
    int parameterCount() const { return sqlite3_bind_parameter_count(m_stmt.get()); }

    void finish() { rewind(); }

private:
    void rewind()
    {
        if (m_active)
            sqlite3_reset(m_stmt.get());
        m_active = m_pendingRow = m_onRow = false;
    }
    bool fail()
    {
        m_error = m_stmt.errorText();
        m_errorCode = sqlite3_extended_errcode(sqlite3_db_handle(m_stmt.get()));
        m_pendingRow = m_onRow = false;
        return false;
    }

    SqliteStatement m_stmt;
    std::vector<QByteArray> m_text; // bound text, per placeholder (heap data: moves keep it)
    QString m_error;
    int m_errorCode = SQLITE_OK;
    bool m_active = false;
    bool m_pendingRow = false;
    bool m_onRow = false;
};
