#pragma once
// The form record protocol shared by every record family of the network forms: table names
// per mode, value conversions, the binding rules and the frame every writer runs in.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class EdiModel;
class RecordsModel;
class QSqlDatabase;

namespace formrecord {

// The work tables that have a server copy "<table>_orig"; only these take the suffix.
bool hasOriginal(const QString& table);
// The SQL with "%1", "%2", ... replaced by the tables, each suffixed "_orig" in original
// mode. A table outside the fixed list gives an empty text (and a warning): names never
// come from outside.
QString tablesSql(const QString& sql, const QStringList& tables, bool originalMode);

// --- reading
enum class Read { Failed, NotFound, Found };
// Runs one prepared, forward-only query with the code as its single parameter and puts the
// first row's columns into the form under their own names, NULL as an empty text. The error
// line is "<caller> Db error: <driver text>".
Read readRow(QSqlDatabase& db, const QString& sql, const QVariant& key, const char* caller, QVariantMap& form);
// Every row of a query with positional values, each as a map like readRow's; false after an
// error (the rows read before it stay).
bool readRows(QSqlDatabase& db, const QString& sql, const QVariantList& values, const char* caller,
              QList<QVariantMap>& rows);
// Integer keys: NULL and empty give 0.
void toInts(QVariantMap& form, const QStringList& keys);
// A stored "yyyy-MM-dd HH:mm:ss" as "dd/MM/yyyy"; anything else an empty text. Read on the
// text's fields alone, so no time zone can move the day.
QString dateToForm(const QVariant& stored);

// --- binding rules of a writer
QVariant asGiven(const QVariantMap& form, const QString& key);  // missing: NULL
QVariant textOrNull(const QVariantMap& form, const QString& key); // empty text: NULL, no trimming
QVariant integer(const QVariantMap& form, const QString& key);    // missing: 0; not a number: refused by the writer
QVariant formDate(const QVariantMap& form, const QString& key);   // "dd/MM/yyyy" to noon, else NULL
// A count for a writer that binds by itself: missing or empty gives 0; false (logged with
// the caller's name) for a value that is not a whole number that fits.
bool count(const QVariantMap& form, const QString& key, const char* caller, QVariant& out);

// --- the writer frame
struct Update
{
    const char* caller = "";
    QString table;          // the work table, never its "_orig" copy
    QStringList columns;    // the edited columns, bound in order
    QVariantList values;
    int pkid = 0;
    bool dbClock = false;   // dt_local from datetime('now') instead of the local time
};
enum class Reload { None, Routes, Nodes };

// Under the work-database lock: refuses in a read-only project, and a value of a numeric
// column that is not a finite number of its kind (nothing is written); runs the UPDATE of a live row
// keyed by pkid with the change marking (id_master NULL, source 0/2 to 2 else 1, dt_local);
// when it changed the row, runs the follow-up in the same write scope (the result is then the
// follow-up's); runs the cache step in any case; releases the lock; then raises the reload
// flag and the map signal. A row that is missing or marked deleted gives false.
bool write(EdiModel& model, const Update& update, const std::function<bool()>& followUp,
           const std::function<void()>& cacheStep, Reload reload);
// The same steps inside a lock the caller already holds, without the reload step.
bool writeNoLock(EdiModel& model, const Update& update, const std::function<bool()>& followUp,
                 const std::function<void()>& cacheStep);
// True (with the log line) when the project may only be read: writers then refuse.
bool refuseReadOnly(const EdiModel& model, const char* caller);
// The same over the records' own class.
bool write(RecordsModel& records, const Update& update, const std::function<bool()>& followUp,
           const std::function<void()>& cacheStep, Reload reload);
bool writeNoLock(RecordsModel& records, const Update& update, const std::function<bool()>& followUp,
                 const std::function<void()>& cacheStep);
bool refuseReadOnly(const RecordsModel& records, const char* caller);

} // namespace formrecord
