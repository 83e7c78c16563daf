#pragma once
// Workbook checks on the dump of the independent reader (tools/xlsxdump.py).

#include <QtTest>

#include "readback.h"

namespace xlsxcheck {

// The library pads a stored column width by this much at the default font (73 -> 73.7109375).
constexpr double kPad = 0.7109375;

// The base name of a test's exports in its folder.
inline QString base(const QTemporaryDir& dir)
{
    return dir.filePath(QStringLiteral("kv"));
}

// A cell as "type:value" ("number:12.5", "string:Si", "formula:=SUM(G19:J19)", "blank:").
inline QString cell(const QJsonObject& sheet, const QString& ref)
{
    const QJsonObject c = readback::cell(sheet, ref);
    if (c.isEmpty())
        return QStringLiteral("none");
    return c.value(QStringLiteral("t")).toString() + QLatin1Char(':') + readback::text(sheet, ref);
}

inline QJsonObject format(const QJsonObject& sheet, const QString& ref)
{
    return readback::cell(sheet, ref).value(QStringLiteral("f")).toObject();
}

inline QStringList merges(const QJsonObject& sheet)
{
    QStringList out;
    for (const QJsonValue& v : sheet.value(QStringLiteral("merges")).toArray())
        out << v.toString();
    return out;
}

// Widths as stored: the library adds its padding to the width asked for (73 -> 73.7109375).
inline double width(const QJsonObject& sheet, const QString& column)
{
    return sheet.value(QStringLiteral("widths")).toObject().value(column).toDouble(-1);
}

inline double height(const QJsonObject& sheet, int row)
{
    return sheet.value(QStringLiteral("heights")).toObject().value(QString::number(row)).toDouble(-1);
}

// The first sheet of the workbook.
inline QJsonObject firstSheet(const QString& path)
{
    return readback::xlsx(path).value(QStringLiteral("sheets")).toArray().at(0).toObject();
}

} // namespace xlsxcheck
