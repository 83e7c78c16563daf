#pragma once
// One atomic write on the shared connection: a savepoint, so that it nests inside a
// caller's transaction. Rolled back on destruction unless committed.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

class WriteScope
{
public:
    WriteScope(QSqlDatabase& db, const char* name) : m_q(db), m_name(QString::fromLatin1(name)) {}
    ~WriteScope() { rollback(); }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    bool begin()
    {
        m_open = m_q.exec(QStringLiteral("SAVEPOINT ") + m_name);
        return m_open;
    }
    // False (and rolled back) when the release fails.
    bool commit()
    {
        if (!m_open)
            return false;
        if (m_q.exec(QStringLiteral("RELEASE ") + m_name)) {
            m_open = false;
            return true;
        }
        m_error = m_q.lastError().text();
        rollback();
        return false;
    }
    void rollback()
    {
        if (!m_open)
            return;
        m_q.exec(QStringLiteral("ROLLBACK TO ") + m_name);
        m_q.exec(QStringLiteral("RELEASE ") + m_name);
        m_open = false;
    }
    QString errorText() const { return m_error.isEmpty() ? m_q.lastError().text() : m_error; }

private:
    QSqlQuery m_q;
    QString m_name;
    QString m_error;
    bool m_open = false;
};
