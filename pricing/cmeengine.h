#pragma once
// The CME bill: every price item of the current lot evaluated once per pair of groups (a
// primary and a secondary group, read by the lot's two group statements). Item scripts run
// on an engine of their own with two read-only statements, `sql1` and `sql2`, and the
// group codes `pgr` and `sgr`.
//
// It takes no lock: its owner holds the work-database lock from construction until the
// workbook is written.

#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

class EdiModel;
class JsQuery;
class QSqlDatabase;
class ScriptSandbox;

struct CmeGroup
{
    QString code;    // what the scripts see as pgr or sgr
    QString heading; // shown in the workbook
};

struct CmeItem
{
    QString code;
    QString unit;
    QString description;
    qint64 priceCent = 0;
    QString script; // quantity script
};

class CmeEngine
{
public:
    static constexpr short kLastFixedColumn = 3; // column D
    // Result prefix of a workbook written with items whose values are not all there.
    static const QString kScriptsFailed;

    CmeEngine(QSqlDatabase* db, EdiModel* model); // neither owned
    ~CmeEngine();
    CmeEngine(const CmeEngine&) = delete;
    CmeEngine& operator=(const CmeEngine&) = delete;

    // Group statements must be single read-only SELECTs and are stopped at this limit (30 s).
    void setGroupTimeLimit(std::chrono::milliseconds limit) { m_groupLimit = limit; }
    // Limit of one script call (2 s).
    void setScriptTimeLimit(std::chrono::milliseconds limit);
    // Memory bound of the scripts (the setting unless changed).
    void setScriptMemoryLimit(std::int64_t bytes);

    bool fillGroups();
    bool fillVoci();
    // "" when the workbook is in place, else the workbook's result code; "SCRIPT:" and the
    // codes of the items whose values are not all there when only those failed.
    QString exportXlsx(const QString& basePath);
    // The item's value on one group pair; failed says whether the script failed (it then
    // gives 0). Nothing a script leaves in the globals reaches the next evaluation.
    double evalVoce(const QString& primary, const QString& secondary, const QString& script, bool* failed = nullptr);

    const QList<CmeGroup>& primaryGroups() const { return m_primary; }
    const QList<CmeItem>& items() const { return m_items; }

private:
    bool fillGroupList(const QString& statement, QList<CmeGroup>& groups);
    QString currentLot();

    QSqlDatabase* m_db;
    EdiModel* m_model;
    QList<CmeGroup> m_primary;
    QList<CmeGroup> m_secondary;
    QList<CmeItem> m_items;
    std::unique_ptr<JsQuery> m_sql1;
    std::unique_ptr<JsQuery> m_sql2;
    std::unique_ptr<ScriptSandbox> m_scripts;
    QSet<QString> m_stopped; // scripts stopped once at a limit: not run again
    std::chrono::milliseconds m_groupLimit{30000};
};
