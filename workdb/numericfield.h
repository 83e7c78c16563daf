#pragma once
// Numbers written from forms into numeric columns of the work database. A numeric column
// holds a finite number or NULL: a text such as "12abc" or an infinity would be stored as
// it came and later uploaded as 0 without a word.

#include <QHash>
#include <QString>
#include <QVariant>

class QSqlDatabase;

namespace numericfield {

enum class Kind {
    Integer, // a whole number the server's 32-bit fields carry
    Real,    // any finite number
};

// The value to bind into a column of that kind: a number that fits passes; a text that
// reads, trimmed, as such a number in the C locale becomes that number; NULL, a missing
// value and an empty text bind NULL. False for anything else (`bound` is then untouched).
bool toColumnValue(const QVariant& value, Kind kind, QVariant& bound);

// The numeric columns of a table by name, from their declared types as SQLite reads them:
// INT gives Integer; REAL, FLOA or DOUB give Real. Other declarations are left out (a date
// declared DATETIME holds text). Empty when the table cannot be read.
QHash<QString, Kind> numericColumns(QSqlDatabase& db, const QString& table);

} // namespace numericfield
