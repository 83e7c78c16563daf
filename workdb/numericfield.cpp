/*
 * Turns a value from a form into what a numeric column is bound to, and asks SQLite which columns
 * of a table are numeric. toColumnValue sorts the value by its stored type: numbers go to
 * fromNumber, and texts reach it through fromText, so both meet the same limits. The output is
 * written only on success.
 */
#include "numericfield.h"

#include <QLocale>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <cmath>
#include <limits>

namespace numericfield {

namespace {

// A finite number of the column's kind: a whole number in 32 bits for Integer.
bool fromNumber(double number, Kind kind, QVariant& bound)
{
    // NaN and the infinities go first, for both kinds; the range test below would let NaN through
    // only by luck of its wording.
    if (!std::isfinite(number))
        return false;
    if (kind == Kind::Real) {
        bound = number;
        return true;
    }
    // For Integer, 3.0 passes as 3, 3.5 differs from its floor, and 2147483648 is one past the
    // upper limit. The range is tested before the conversion, which is undefined for a double too
    // large for the target type.
    if (number != std::floor(number) || number < std::numeric_limits<qint32>::min()
        || number > std::numeric_limits<qint32>::max())
        return false;
    bound = qlonglong(number);
    return true;
}

bool fromText(const QString& text, Kind kind, QVariant& bound)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        bound = QVariant(QVariant::LongLong);
        return true;
    }
    // "1,5" is no number here: a group separator must not turn it into 15.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    // "12abc" leaves ok false, while "1e3" reads as 1000 and so passes even for Integer.
    const double number = c.toDouble(trimmed, &ok);
    return ok && fromNumber(number, kind, bound);
}

} // namespace

bool toColumnValue(const QVariant& value, Kind kind, QVariant& bound)
{
    if (!value.isValid() || value.isNull()) {
        bound = QVariant(QVariant::LongLong);
        return true;
    }
    switch (value.userType()) {
    case QMetaType::Bool: bound = qlonglong(value.toBool() ? 1 : 0); return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    // A double holds every whole number of the 32-bit range exactly, so the detour loses nothing
    // for Integer.
    case QMetaType::LongLong: return fromNumber(double(value.toLongLong()), kind, bound);
    // Kept apart from the signed types: read as signed, the largest unsigned value would become -1
    // and pass as an Integer.
    case QMetaType::ULongLong: return fromNumber(double(value.toULongLong()), kind, bound);
    case QMetaType::Double:
    case QMetaType::Float: return fromNumber(value.toDouble(), kind, bound);
    case QMetaType::QString:
    case QMetaType::QByteArray: return fromText(value.toString(), kind, bound);
    default: return false;
    }
}

QHash<QString, Kind> numericColumns(QSqlDatabase& db, const QString& table)
{
    QHash<QString, Kind> columns;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    QString quoted = table;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    if (!q.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(quoted)))
        return columns;
    while (q.next()) {
        // In a table_info row, column 1 is the name and column 2 the declared type. INT is tested
        // first, as SQLite does, so "FLOATING POINT" counts as Integer.
        const QString type = q.value(2).toString().toUpper();
        if (type.contains(QLatin1String("INT")))
            columns.insert(q.value(1).toString(), Kind::Integer);
        else if (type.contains(QLatin1String("REAL")) || type.contains(QLatin1String("FLOA"))
                 || type.contains(QLatin1String("DOUB")))
            columns.insert(q.value(1).toString(), Kind::Real);
    }
    return columns;
}

} // namespace numericfield
