#pragma once
// Reads export output back through independent readers: Debian's system python3 with
// openpyxl (tools/xlsxdump.py), pyshp and pyproj (readback.py).

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace readback {

// The JSON printed by a reader script; a null document (and a warning) when it failed.
inline QJsonDocument run(const QString& script, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << script << args << p.readAllStandardError();
        return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << script << error.errorString();
    return doc;
}

inline QJsonObject xlsx(const QString& path)
{
    return run(QStringLiteral(KV_SOURCE_DIR "/tools/xlsxdump.py"), {path}).object();
}

// Sheet by name from an xlsx() dump (empty object when absent).
inline QJsonObject sheet(const QJsonObject& book, const QString& name)
{
    for (const QJsonValue& s : book.value(QStringLiteral("sheets")).toArray()) {
        if (s.toObject().value(QStringLiteral("name")).toString() == name)
            return s.toObject();
    }
    return {};
}

inline QStringList sheetNames(const QJsonObject& book)
{
    QStringList names;
    for (const QJsonValue& s : book.value(QStringLiteral("sheets")).toArray())
        names << s.toObject().value(QStringLiteral("name")).toString();
    return names;
}

inline QJsonObject cell(const QJsonObject& sheet, const QString& ref)
{
    return sheet.value(QStringLiteral("cells")).toObject().value(ref).toObject();
}

// The cell's value as text: numbers in the shortest form, blanks empty.
inline QString text(const QJsonObject& sheet, const QString& ref)
{
    const QJsonValue v = cell(sheet, ref).value(QStringLiteral("v"));
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 12);
    return v.toString();
}

// A layer read through pyshp; "expected" holds the given EPSG:3857 points converted by
// pyproj into the system its .prj names.
inline QJsonObject shp(const QString& basePathWithoutExt, const QList<QPointF>& points3857 = {})
{
    QStringList args{QStringLiteral("shp"), basePathWithoutExt};
    for (const QPointF& p : points3857)
        args << QString::number(p.x(), 'f', 6) << QString::number(p.y(), 'f', 6);
    return run(QStringLiteral(KV_SOURCE_DIR "/tests/reports/readback.py"), args).object();
}

inline QJsonArray csvRows(const QString& path)
{
    return run(QStringLiteral(KV_SOURCE_DIR "/tests/reports/readback.py"), {QStringLiteral("csv"), path}).array();
}

} // namespace readback
