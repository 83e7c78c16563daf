#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

// A multi-statement write that lands whole or not at all: a SAVEPOINT, so that it nests in
// a caller's transaction. Rolled back on destruction unless commit() succeeded.
class WriteScope
{
public:
    WriteScope(QSqlDatabase& db, const char* name)
        : m_db(db)
        , m_name(QString::fromLatin1(name))
    {
        m_open = run(QStringLiteral("SAVEPOINT %1"));
    }
    ~WriteScope()
    {
        if (m_open) {
            run(QStringLiteral("ROLLBACK TO SAVEPOINT %1"));
            run(QStringLiteral("RELEASE SAVEPOINT %1"));
        }
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    bool isOpen() const { return m_open; }
    bool commit()
    {
        if (!m_open)
            return false;
        m_open = !run(QStringLiteral("RELEASE SAVEPOINT %1"));
        return !m_open;
    }
    QString errorText() const { return m_error; }

private:
    bool run(const QString& pattern)
    {
        QSqlQuery q(m_db);
        if (q.exec(pattern.arg(m_name)))
            return true;
        m_error = q.lastError().text();
        return false;
    }

    QSqlDatabase& m_db;
    QString m_name;
    QString m_error;
    bool m_open = false;
};
