#pragma once
// One rule for every deletion: rows the server knows are marked deleted (source 3, no
// server id) so that the next synchronisation tells the server; rows made on this device
// that end up marked are removed, so the server never hears of them.

#include <QString>
#include <QVariant>

#include <initializer_list>

class QSqlDatabase;
class ScopeJournal;

// The text answer of the deletions that can be refused.
enum class DeleteOutcome { Ok, Ko, NotCreated, Linked };
QString deleteOutcomeText(DeleteOutcome outcome);

// One condition of a deletion: column = value.
struct RowMatch
{
    const char* column;
    QVariant value;
};

// Marks the live rows of the table that meet every condition, then, only when the mark
// succeeded, purges every never-sent marked row of the table (also those an earlier
// failed purge left). Runs under the caller's work-database lock; takes none itself.
// Table and column names must be plain identifiers chosen by the caller's code.
// Mark and purge are one write scope: both or neither. Inside an open write scope of the
// journal the purge waits for the scope's commit, so a cascade purges each table once.
bool softDeleteRows(QSqlDatabase& db, const QString& table, std::initializer_list<RowMatch> matches,
                    const char* caller, ScopeJournal* journal = nullptr);
