#pragma once
// One atomic write scope on the work database: a SAVEPOINT, which nests inside a caller's
// transaction or starts one of its own. A scope left without release() is rolled back, so
// an early return or an exception cannot leave half of a multi-statement write behind.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

class Savepoint
{
public:
    Savepoint(QSqlDatabase& db, const char* name) : m_q(db), m_name(QLatin1String(name)) {}
    ~Savepoint()
    {
        if (m_open)
            rollback();
    }
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    bool begin()
    {
        m_open = m_q.exec(QStringLiteral("SAVEPOINT ") + m_name);
        return m_open;
    }
    bool release()
    {
        if (!m_q.exec(QStringLiteral("RELEASE ") + m_name))
            return false;
        m_open = false;
        return true;
    }
    void rollback()
    {
        m_q.exec(QStringLiteral("ROLLBACK TO ") + m_name);
        m_q.exec(QStringLiteral("RELEASE ") + m_name);
        m_open = false;
    }
    QString errorText() const { return m_q.lastError().text(); }

private:
    QSqlQuery m_q;
    QString m_name;
    bool m_open = false;
};
