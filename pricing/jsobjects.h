#pragma once
// The objects that price-item scripts see besides plain numbers: a set and a counting map
// of integers, and one read-only statement on the work database. Scripts reach them only
// through the invokable methods below; the engine that publishes them owns them.

#include <QObject>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>

class QSqlDatabase;

class JsSet : public QObject
{
    Q_OBJECT
public:
    JsSet() = default;
    ~JsSet() override = default;

    Q_INVOKABLE void clear() { m_values.clear(); }
    Q_INVOKABLE void insert(int value) { m_values.insert(value); }
    Q_INVOKABLE bool has(int value) const { return m_values.count(value) != 0; }

private:
    std::set<int> m_values;
};

class JsMap : public QObject
{
    Q_OBJECT
public:
    JsMap() = default;
    ~JsMap() override = default;

    Q_INVOKABLE void clear() { m_values.clear(); }
    // One argument counts one more (up to int's largest); two set the value.
    Q_INVOKABLE void insert(int key);
    Q_INVOKABLE void insert(int key, int value) { m_values[key] = value; }
    Q_INVOKABLE bool has(int key) const { return m_values.count(key) != 0; }
    Q_INVOKABLE int count(int key) const
    {
        const auto it = m_values.find(key);
        return it == m_values.end() ? 0 : it->second;
    }
    // Kept within int's range.
    Q_INVOKABLE int total() const;

private:
    std::map<int, int> m_values;
};

// Where a running statement must stop: a time point and/or a flag another thread raises.
// The SQLite progress handler reads both while the statement steps.
struct SqlDeadline
{
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();
    const std::atomic<bool>* interrupted = nullptr; // not owned

    bool passed() const
    {
        return (interrupted && interrupted->load(std::memory_order_relaxed))
            || std::chrono::steady_clock::now() >= until;
    }
};

// One statement on the given connection. The text comes from the price list, so it is
// compiled under the shared read-only checker: only a single SELECT is admitted. A script
// prepares the same few texts on every call, so each text is compiled once and its
// statement kept (up to kMaxStatements texts; past that the kept ones are dropped). The
// owner holds whatever lock guards the connection while scripts call it.
class JsQuery : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxStatements = 32;

    JsQuery(const QString& name, QSqlDatabase* db);
    ~JsQuery() override;

    Q_INVOKABLE bool prepare(QString stmt);
    Q_INVOKABLE bool exec();
    Q_INVOKABLE bool next();
    Q_INVOKABLE void addInt(int value) { m_values << QVariant(value); }
    Q_INVOKABLE void addStr(QString value) { m_values << QVariant(value); }
    Q_INVOKABLE void addDbl(double value) { m_values << QVariant(value); }
    Q_INVOKABLE bool isNull(int ordinal) const;
    Q_INVOKABLE int getInt(int ordinal) const;
    Q_INVOKABLE QString getStr(int ordinal) const;
    Q_INVOKABLE double getDbl(int ordinal) const;

    // Statements stepping past the deadline are ended with an error. The owner sets it
    // per script call; the default never ends.
    void setDeadline(const SqlDeadline& deadline) { m_deadline = deadline; }
    const QString& name() const { return m_name; }
    // Why the last prepare, exec or next failed (kept until the next failure).
    const QString& lastErrorText() const { return m_lastError; }
    // Statements compiled so far (a text prepared again is not compiled again).
    int compiledStatements() const { return m_compiledCount; }

private:
    struct Statement
    {
        QSqlQuery query;
        int parameters = 0; // the "?" marks of the text
    };
    void logError(const char* method, const QString& text) const;
    QVariant column(int ordinal) const;

    QString m_name;
    QSqlDatabase* m_db; // not owned
    std::map<QString, std::unique_ptr<Statement>> m_statements; // by text
    Statement* m_current = nullptr; // one of m_statements while prepared
    int m_compiledCount = 0;
    QVariantList m_values;
    bool m_prepared = false;
    bool m_onRow = false;
    SqlDeadline m_deadline;
    mutable QString m_lastError;
};
