#pragma once
// The CME bill: every price item of the current lot evaluated once per pair of groups (a
// primary and a secondary group, read by the lot's two group statements). Item scripts run
// on an engine of their own, in a worker process (scriptevaluator.h), with two read-only
// statements, `sql1` and `sql2`, on the worker's own read-only connection to the work
// database, and the group codes `pgr` and `sgr`.
//
// It takes no lock: its owner holds the work-database lock from construction until the
// workbook is written.

#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

class EdiModel;
class QSqlDatabase;
class ScriptEvaluator;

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
    // Limit of one script call (the setting "pricing/script_time_ms", 2 s, unless changed).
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
    std::unique_ptr<ScriptEvaluator> m_scripts;
    std::chrono::milliseconds m_groupLimit{30000};
};
