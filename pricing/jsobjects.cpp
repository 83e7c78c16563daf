#include "jsobjects.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlResult>

#include <limits>

#include "readonlysql.h"
#include "sqlitehandle.h"

int JsMap::total() const
{
    // Values come from scripts: a sum past int's range stops at its end instead of wrapping.
    qint64 sum = 0;
    for (const auto& entry : m_values)
        sum += entry.second; // at most 2^32 keys of 2^31: fits in 64 bits
    return int(qBound<qint64>(std::numeric_limits<int>::min(), sum, std::numeric_limits<int>::max()));
}

void JsMap::insert(int key)
{
    int& value = m_values[key];
    if (value < std::numeric_limits<int>::max())
        ++value;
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

// The statement's parameter count, from the driver's own handle.
int parameterCount(const QSqlQuery& query)
{
    const QVariant h = query.result() ? query.result()->handle() : QVariant();
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3_stmt*") == 0)
        return sqlite3_bind_parameter_count(*static_cast<sqlite3_stmt* const*>(h.constData()));
    return 0;
}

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
    if (m_current)
        m_current->query.finish();
    m_current = nullptr;
    m_values.clear();
    m_onRow = false;
    m_prepared = false;
    const auto kept = m_statements.find(stmt);
    if (kept != m_statements.end()) {
        m_current = kept->second.get();
        m_prepared = true;
        return true;
    }
    auto statement = std::make_unique<Statement>();
    statement->query = QSqlQuery(*m_db);
    statement->query.setForwardOnly(true);
    QString error;
    ++m_compiledCount;
    if (!vyk::prepareReadOnly(statement->query, *m_db, stmt, &error)) {
        logError("JsQuery::prepare", error);
        return false;
    }
    statement->parameters = parameterCount(statement->query);
    // Texts made up per call (values spliced in) would pile up: the kept ones go at the bound.
    if (int(m_statements.size()) >= kMaxStatements)
        m_statements.clear();
    m_current = statement.get();
    m_statements.emplace(stmt, std::move(statement));
    m_prepared = true;
    return true;
}

bool JsQuery::exec()
{
    m_onRow = false;
    if (!m_prepared) {
        m_values.clear();
        logError("JsQuery::exec", QStringLiteral("no statement prepared"));
        return false;
    }
    // A kept statement still holds the values of its last run: as on a fresh statement, the
    // values added since must be one per mark.
    if (m_values.size() != m_current->parameters) {
        m_values.clear();
        logError("JsQuery::exec", QStringLiteral("Parameter count mismatch"));
        return false;
    }
    QSqlQuery& query = m_current->query;
    for (int i = 0; i < m_values.size(); ++i)
        query.bindValue(i, m_values.at(i));
    m_values.clear();
    bool ok;
    {
        ProgressGuard guard(m_db, &m_deadline);
        ok = query.exec();
    }
    if (!ok)
        logError("JsQuery::exec", query.lastError().text());
    return ok;
}

bool JsQuery::next()
{
    if (!m_prepared || !m_current->query.isActive()) {
        m_onRow = false;
        return false;
    }
    QSqlQuery& query = m_current->query;
    {
        ProgressGuard guard(m_db, &m_deadline);
        m_onRow = query.next();
    }
    if (!m_onRow && query.lastError().isValid())
        logError("JsQuery::next", query.lastError().text());
    return m_onRow;
}

QVariant JsQuery::column(int ordinal) const
{
    if (!m_onRow || ordinal < 0)
        return QVariant();
    return m_current->query.value(ordinal);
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
