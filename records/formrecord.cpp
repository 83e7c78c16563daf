/*
 * Turns database rows into form maps and edited forms back into UPDATE statements. Reads run on a
 * query of their own and return maps in which NULL is an empty text; tablesSql fills the table
 * names into the SQL. A write is described by an Update: write takes the database lock and opens
 * an operation scope, writeNoLock runs the statement, the follow-up and the cache step inside it,
 * and the reload notice goes out once the lock is gone. Callers of writeNoLock must already hold
 * that lock.
 */
#include "formrecord.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cmath>

#include "edimodel.h"
#include "recordsmodel.h"
#include "lifecyclesql.h"
#include "numericfield.h"
#include "operationscope.h"
#include "savepoint.h"

namespace formrecord {

bool hasOriginal(const QString& table)
{
    // Built on the first call and kept. The match is exact and case-sensitive, and a table missing
    // here makes tablesSql answer with an empty text in both modes.
    static const QSet<QString> tables{
        QStringLiteral("nodi_pt"),        QStringLiteral("nodi_inf"),       QStringLiteral("nodi_inf_ab"),
        QStringLiteral("nodi_rete"),      QStringLiteral("nodi_rete_ab"),   QStringLiteral("nodi_items"),
        QStringLiteral("nodi_sheath"),    QStringLiteral("roe_civici"),     QStringLiteral("tratte_ln"),
        QStringLiteral("tratte_inf"),     QStringLiteral("tratte_inf_ab"),  QStringLiteral("tratte_tubi"),
        QStringLiteral("tratte_tubi_ab"), QStringLiteral("tubi_in_tratte"), QStringLiteral("collcavo"),
        QStringLiteral("tratte_cavo"),    QStringLiteral("sheath"),         QStringLiteral("tratte_sheath"),
        QStringLiteral("terminazione")};
    return tables.contains(table);
}

QString tablesSql(const QString& sql, const QStringList& tables, bool originalMode)
{
    QString text = sql;
    for (int i = tables.size(); i >= 1; --i) { // %10 before %1
        const QString& table = tables.at(i - 1);
        if (!hasOriginal(table)) {
            qWarning() << "formrecord::tablesSql: not a form table:" << table;
            return QString();
        }
        // With i = 2 the pattern is "%2", and each occurrence in the text is replaced; in original
        // mode nodi_pt goes in as nodi_pt_orig.
        text.replace(QStringLiteral("%%1").arg(i), originalMode ? table + QLatin1String("_orig") : table);
    }
    return text;
}

namespace {

// Adds to the form: a column replaces the key of the same name and other keys stay. When two
// columns share a name, the later one wins.
void rowToForm(const QSqlQuery& q, QVariantMap& form)
{
    const QSqlRecord record = q.record();
    for (int i = 0; i < record.count(); ++i) {
        const QVariant v = q.value(i);
        form.insert(record.fieldName(i), v.isNull() ? QVariant(QString(QLatin1String(""))) : v);
    }
}

// False (logged) when the statement cannot be prepared or run.
bool run(QSqlQuery& q, const QString& sql, const QVariantList& values)
{
    q.setForwardOnly(true);
    // An empty text, as tablesSql gives for a refused table, fails here without a driver error, so
    // callers must look at the result and not only at lastError.
    if (sql.isEmpty() || !q.prepare(sql))
        return false;
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    return q.exec();
}

// Also closes the query. The error text is taken first because finish clears it.
bool logged(QSqlQuery& q, const char* caller)
{
    const bool failed = q.lastError().isValid();
    if (failed)
        qDebug() << caller << "Db error:" << q.lastError().text();
    q.finish();
    return failed;
}

// The edited values as their columns take them; false (logged) when a numeric column would
// get a value that is not a finite number of its kind.
bool checkNumbers(QSqlDatabase& db, const Update& update, QVariantList& values)
{
    const QHash<QString, numericfield::Kind> numeric = numericfield::numericColumns(db, update.table);
    for (int i = 0; i < update.columns.size() && i < values.size(); ++i) {
        // Columns outside the numeric map pass unchanged; the others are replaced in values by
        // their converted form, so the statement binds what was checked.
        const auto kind = numeric.constFind(update.columns.at(i));
        if (kind != numeric.constEnd() && !numericfield::toColumnValue(values.at(i), *kind, values[i])) {
            qDebug() << update.caller << "refused:" << update.columns.at(i) << "is not a number:" << values.at(i);
            return false;
        }
    }
    return true;
}

} // namespace

Read readRow(QSqlDatabase& db, const QString& sql, const QVariant& key, const char* caller, QVariantMap& form)
{
    QSqlQuery q(db);
    // Starts as Failed so that a statement that never ran, even without a driver error, is not
    // reported as NotFound.
    Read outcome = Read::Failed;
    if (run(q, sql, {key})) {
        outcome = Read::NotFound;
        if (q.next()) {
            outcome = Read::Found;
            rowToForm(q, form);
        }
    }
    // An error met by next() looks like an empty result up to this point, so it has to override
    // NotFound.
    if (logged(q, caller))
        outcome = Read::Failed;
    return outcome;
}

bool readRows(QSqlDatabase& db, const QString& sql, const QVariantList& values, const char* caller,
              QList<QVariantMap>& rows)
{
    QSqlQuery q(db);
    bool ok = run(q, sql, values);
    while (ok && q.next()) {
        QVariantMap form;
        rowToForm(q, form);
        rows << form;
    }
    // logged comes first so that the query is closed and an error is written even when ok is
    // already false.
    return !logged(q, caller) && ok;
}

void toInts(QVariantMap& form, const QStringList& keys)
{
    // A key the form lacks is added as 0, and text that is no integer also gives 0.
    for (const QString& key : keys)
        form.insert(key, form.value(key).toInt());
}

QString dateToForm(const QVariant& stored)
{
    const QString text = stored.toString();
    const QString empty(QLatin1String("")); // an empty text, not a null one: pages get ""
    // "2024-03-05 12:00:00" has 19 characters with the blank at index 10 and gives "05/03/2024"; a
    // date without its time is too short and gives an empty text.
    if (text.size() != 19 || text.at(10) != QLatin1Char(' '))
        return empty;
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return empty;
    return date.toString(QStringLiteral("dd/MM/yyyy"));
}

QVariant asGiven(const QVariantMap& form, const QString& key)
{
    return form.value(key);
}

QVariant textOrNull(const QVariantMap& form, const QString& key)
{
    const QVariant v = form.value(key);
    // The typed null binds as NULL. A number 0 reads as "0", which is not empty, so it is kept.
    return v.toString().isEmpty() ? QVariant(QVariant::String) : v;
}

QVariant integer(const QVariantMap& form, const QString& key)
{
    // A value that is no number, or none that fits, is passed on as it is for the writer to
    // refuse.
    const QVariant v = form.value(key);
    QVariant number;
    if (!numericfield::toColumnValue(v, numericfield::Kind::Real, number))
        return v;
    if (number.isNull())
        return 0;
    QVariant whole;
    // std::round moves halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. A result that
    // does not fit an integer column falls back to the value as given.
    return numericfield::toColumnValue(std::round(number.toDouble()), numericfield::Kind::Integer, whole) ? whole : v;
}

QVariant formDate(const QVariantMap& form, const QString& key)
{
    const QString text = form.value(key).toString();
    if (text.isEmpty())
        return QVariant(QVariant::String);
    // Noon of that day, built from the fields: the day cannot move with a time zone.
    const QDate date = QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
    // A day that does not exist, such as 31/02/2024, is stored as NULL without a refusal, unlike a
    // bad number.
    if (!date.isValid())
        return QVariant(QVariant::String);
    // "05/03/2024" becomes "2024-03-05 12:00:00", the 19-character form that dateToForm reads
    // back.
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1String(" 12:00:00");
}

bool count(const QVariantMap& form, const QString& key, const char* caller, QVariant& out)
{
    const QVariant v = form.value(key);
    if (!numericfield::toColumnValue(v, numericfield::Kind::Integer, out)) {
        qDebug() << caller << "refused:" << key << "is not a number:" << v;
        return false;
    }
    if (out.isNull())
        out = 0;
    return true;
}

namespace {

bool refuseInMode(int editMode, const char* caller)
{
    if (editMode != 1)
        return false;
    qDebug() << caller << "refused: the project may only be read";
    return true;
}

// Shared body of both writeNoLock overloads. Each step runs only if those before it succeeded:
// mode, numbers, savepoint, UPDATE, row count, follow-up, release. The follow-up therefore sees
// the changed row, and a false from it keeps the savepoint from being released.
bool writeNoLockIn(QSqlDatabase& db, ScopeJournal& journal, int editMode, const Update& update,
                   const std::function<bool()>& followUp, const std::function<void()>& cacheStep)
{
    bool result = false;
    if (!refuseInMode(editMode, update.caller)) {
        Savepoint scope(db, "form_write", &journal);
        QStringList sets;
        for (const QString& column : update.columns)
            sets << column + QLatin1String("=?");
        // Binding is by position, so the order must follow the placeholders: edited columns, then
        // the local time when it is bound, then pkid. Two columns without dbClock make four
        // values.
        QVariantList values = update.values;
        const bool numbers = checkNumbers(db, update, values);
        // In SQLite datetime('now') is UTC, while the other branch binds the device's local time.
        QString dtLocal = QStringLiteral("datetime('now')");
        if (!update.dbClock) {
            dtLocal = QStringLiteral("?");
            values << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        values << update.pkid;
        int changed = 0;
        // With no edited columns the third argument is empty and the statement begins "set
        // id_master=null"; otherwise it supplies the comma after "a=?,b=?". The CASE reads the old
        // source, so 0 is saved as 2 and 1 stays 1.
        result = numbers && scope.begin()
            && lifecycle::exec(db,
                               QStringLiteral("update %1 set %2%3id_master=null, %4, dt_local=%5 "
                                              "where pkid=? and source<>3")
                                   .arg(update.table, sets.join(QLatin1Char(',')),
                                        sets.isEmpty() ? QString() : QStringLiteral(","),
                                        QLatin1String(lifecycle::kChangeSource), dtLocal),
                               values, update.caller, &changed);
        // An UPDATE that matches nothing still succeeds in SQL, so only the count shows that the
        // row is missing or has source 3.
        if (result && changed != 1) {
            qDebug() << update.caller << "no live row with pkid" << update.pkid;
            result = false;
        }
        if (result && followUp)
            result = followUp();
        result = result && scope.release();
    }
    // The savepoint's block has ended, so its scope is already closed when the cache step runs.
    if (cacheStep)
        cacheStep();
    return result;
}

int reloadLayers(Reload reload)
{
    if (reload == Reload::Routes)
        return ReloadNotice::Routes;
    if (reload == Reload::Nodes)
        return ReloadNotice::Nodes;
    return 0;
}

} // namespace

bool refuseReadOnly(const EdiModel& model, const char* caller)
{
    return refuseInMode(model.getCurrentEditMode(), caller);
}

bool refuseReadOnly(const RecordsModel& records, const char* caller)
{
    return refuseInMode(records.getCurrentEditMode(), caller);
}

bool writeNoLock(EdiModel& model, const Update& update, const std::function<bool()>& followUp,
                 const std::function<void()>& cacheStep)
{
    return writeNoLockIn(*model.getDb(), model.scopeJournal(), model.getCurrentEditMode(), update, followUp,
                         cacheStep);
}

bool writeNoLock(RecordsModel& records, const Update& update, const std::function<bool()>& followUp,
                 const std::function<void()>& cacheStep)
{
    return writeNoLockIn(records.db(), records.scopeJournal(), records.getCurrentEditMode(), update, followUp,
                         cacheStep);
}

bool write(EdiModel& model, const Update& update, const std::function<bool()>& followUp,
           const std::function<void()>& cacheStep, Reload reload)
{
    return write(model.records(), update, followUp, cacheStep, reload);
}

bool write(RecordsModel& records, const Update& update, const std::function<bool()>& followUp,
           const std::function<void()>& cacheStep, Reload reload)
{
    bool result;
    {
        // Declared before op and so destroyed after it: the rollback and counter refresh in op's
        // destructor still run under the lock.
        DbLocker locker(records.workDb());
        // The row and the counters its cache step queues commit together.
        OperationScope op(records.db(), records.scopeJournal(), records.cacheHolder(), "form_write_op");
        result = op.begin() && writeNoLock(records, update, followUp, cacheStep);
        // finish turns a success into false when the purge, the counter refresh or the commit
        // fails, so the result must be taken from it.
        result = op.finish(result);
    }
    // Reached after a failed write too. The layers are noted before the map is told to redraw.
    if (reload != Reload::None) {
        records.noteReload(reloadLayers(reload));
        records.mapChanged();
    }
    return result;
}

} // namespace formrecord
