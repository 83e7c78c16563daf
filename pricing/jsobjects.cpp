#include "jsobjects.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>

#include "readonlysql.h"
#include "sqlitehandle.h"

int JsMap::total() const
{
    int sum = 0;
    for (const auto& entry : m_values)
        sum += entry.second;
    return sum;
}

namespace {

int deadlineProgress(void* context)
{
    return static_cast<const SqlDeadline*>(context)->passed() ? 1 : 0;
}

// Installs the deadline check on the connection while a statement steps.
class ProgressGuard
{
public:
    ProgressGuard(QSqlDatabase* db, const SqlDeadline* deadline) : m_handle(db ? sqliteHandle(*db) : nullptr)
    {
        if (m_handle)
            sqlite3_progress_handler(m_handle, 1000, deadlineProgress, const_cast<SqlDeadline*>(deadline));
    }
    ~ProgressGuard()
    {
        if (m_handle)
            sqlite3_progress_handler(m_handle, 0, nullptr, nullptr);
    }
    ProgressGuard(const ProgressGuard&) = delete;
    ProgressGuard& operator=(const ProgressGuard&) = delete;

private:
    sqlite3* m_handle;
};

} // namespace

JsQuery::JsQuery(const QString& name, QSqlDatabase* db) : m_name(name), m_db(db) {}

JsQuery::~JsQuery() = default;

void JsQuery::logError(const char* method, const QString& text) const
{
    m_lastError = text;
    // The statement text is not logged: it may be long and comes from outside.
    qDebug().noquote() << "SQL Error on" << method << m_name << ":" << text;
}

bool JsQuery::prepare(QString stmt)
{
    m_query.finish();
    m_query = QSqlQuery(*m_db);
    m_query.setForwardOnly(true);
    m_values.clear();
    m_onRow = false;
    QString error;
    m_prepared = vyk::prepareReadOnly(m_query, *m_db, stmt, &error);
    if (!m_prepared)
        logError("JsQuery::prepare", error);
    return m_prepared;
}

bool JsQuery::exec()
{
    m_onRow = false;
    if (!m_prepared) {
        m_values.clear();
        logError("JsQuery::exec", QStringLiteral("no statement prepared"));
        return false;
    }
    for (int i = 0; i < m_values.size(); ++i)
        m_query.bindValue(i, m_values.at(i));
    m_values.clear();
    bool ok;
    {
        ProgressGuard guard(m_db, &m_deadline);
        ok = m_query.exec();
    }
    if (!ok)
        logError("JsQuery::exec", m_query.lastError().text());
    return ok;
}

bool JsQuery::next()
{
    if (!m_prepared || !m_query.isActive()) {
        m_onRow = false;
        return false;
    }
    {
        ProgressGuard guard(m_db, &m_deadline);
        m_onRow = m_query.next();
    }
    if (!m_onRow && m_query.lastError().isValid())
        logError("JsQuery::next", m_query.lastError().text());
    return m_onRow;
}

QVariant JsQuery::column(int ordinal) const
{
    if (!m_onRow || ordinal < 0)
        return QVariant();
    return m_query.value(ordinal);
}

bool JsQuery::isNull(int ordinal) const
{
    return column(ordinal).isNull();
}

int JsQuery::getInt(int ordinal) const
{
    return column(ordinal).toInt();
}

QString JsQuery::getStr(int ordinal) const
{
    return column(ordinal).toString();
}

double JsQuery::getDbl(int ordinal) const
{
    return column(ordinal).toDouble();
}
