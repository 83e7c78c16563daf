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
    // Bounds on what one group statement may give: rows (more could never be columns of a
    // sheet), characters of one cell, characters in all.
    static constexpr int kMaxGroups = 16384 - (kLastFixedColumn + 2); // LXW_COL_MAX, less A-D and "Totale"
    static constexpr int kMaxGroupCellChars = 32767;
    static constexpr qint64 kMaxGroupChars = 16 * 1024 * 1024;
    // Limit of the whole workbook's evaluation (the setting "pricing/cme_time_s", 1800 s,
    // unless changed): past it the bill stops, no workbook is written and the item that
    // was running is named.
    void setBillTimeLimit(std::chrono::seconds limit) { m_billLimit = limit; }
    static std::chrono::seconds configuredBillTimeLimit();
    // Why the last fillGroups, fillVoci or exportXlsx failed, in the user's words; empty
    // when it did not.
    const QString& failure() const { return m_failure; }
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
    bool fillGroupList(const QString& statement, QList<CmeGroup>& groups, qint64& chars);
    QString currentLot();

    QSqlDatabase* m_db;
    EdiModel* m_model;
    QList<CmeGroup> m_primary;
    QList<CmeGroup> m_secondary;
    QList<CmeItem> m_items;
    std::unique_ptr<ScriptEvaluator> m_scripts;
    std::chrono::milliseconds m_groupLimit{30000};
    std::chrono::seconds m_billLimit;
    QString m_failure;
};
