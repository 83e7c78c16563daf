/*
 * Marks the rows that meet the given conditions as deleted, then removes the marked ones with
 * created=1, inside one savepoint. Names go into the SQL text and are checked first; values are
 * bound. A failed mark or purge is logged and returns before release(), so the scope ends without
 * being kept.
 */
#include "softdelete.h"
#include "savepoint.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace {

// Accepts ASCII letters, digits and the underscore alone, as names cannot be bound: "tratte_ln"
// passes, a name with a space, quote or dot does not.
bool plainIdentifier(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar ch : name) {
        const ushort u = ch.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'))
            return false;
    }
    return true;
}

bool run(QSqlQuery& q, const char* caller)
{
    const bool ok = q.exec();
    if (!ok)
        qDebug() << caller << "Db error:" << q.lastError().text();
    // Resets the statement after the error text was read, so that nothing stays active when the
    // scope is released.
    q.finish();
    return ok;
}

} // namespace

QString deleteOutcomeText(DeleteOutcome outcome)
{
    switch (outcome) {
    case DeleteOutcome::Ok: return QStringLiteral("OK");
    case DeleteOutcome::Ko: return QStringLiteral("KO");
    case DeleteOutcome::NotCreated: return QStringLiteral("NOT_CREATED");
    case DeleteOutcome::Linked: return QStringLiteral("LINKED");
    }
    return QStringLiteral("KO");
}

bool softDeleteRows(QSqlDatabase& db, const QString& table, std::initializer_list<RowMatch> matches,
                    const char* caller, ScopeJournal* journal)
{
    QStringList conditions;
    conditions << QStringLiteral("source!=3");
    // An empty condition list is refused, since source!=3 alone would mark the whole table.
    bool namesOk = plainIdentifier(table) && matches.size() > 0;
    for (const RowMatch& m : matches) {
        const QString column = QString::fromLatin1(m.column);
        namesOk = namesOk && plainIdentifier(column);
        conditions << column + QStringLiteral("=?");
    }
    if (!namesOk) {
        qDebug() << caller << "refused deletion on" << table;
        return false;
    }

    // Mark and purge commit together: a purge that failed after a committed mark used to
    // answer failure with the deletion kept. Inside a caller's scope this nests.
    Savepoint scope(db, "soft_delete", journal);
    if (!scope.begin()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        return false;
    }
    QSqlQuery mark(db);
    mark.prepare(QStringLiteral("update %1 set source=3, dt_local=datetime('now'), id_master=NULL where %2")
                     .arg(table, conditions.join(QLatin1String(" and "))));
    // The source condition has no placeholder, so position 0 is the first match, in list order.
    int position = 0;
    for (const RowMatch& m : matches)
        mark.bindValue(position++, m.value);
    if (!run(mark, caller))
        return false;
    // Without a journal, or when purgeLater() answers false, the purge runs here; otherwise it is
    // left to the journal.
    if (!journal || !journal->purgeLater(table)) {
        QSqlQuery purge(db);
        purge.prepare(QStringLiteral("delete from %1 where source=3 and created=1").arg(table));
        if (!run(purge, caller))
            return false;
    }
    if (!scope.release()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        return false;
    }
    return true;
}
