#include "photonotesdocument.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtNumeric>

#include <cmath>
#include <exception>

#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/geom/MultiLineString.h>
#include <geos/geom/Point.h>
#include <geos/io/WKTReader.h>
#include <geos/io/WKTWriter.h>

#include "geometryhelpers.h"

namespace {

constexpr auto kPoints = "points";
constexpr auto kLines = "lines";
namespace Key = PhotoNoteKey;

// A whole number in any decimal form; the default for anything else or out of range.
int readInt(const QJsonObject& object, const char* key, int fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::abs(d) > 1e9)
        return fallback;
    return int(d);
}

PhotoNoteValues readValues(const QJsonObject& object, const PhotoNoteValues& defaults)
{
    PhotoNoteValues values;
    values.text = object.value(QLatin1String(Key::notes)).toString();
    values.type = readInt(object, Key::type, defaults.type);
    values.color = readInt(object, Key::color, defaults.color);
    values.size = readInt(object, Key::size, defaults.size);
    values.style = readInt(object, Key::style, defaults.style);
    return values;
}

QJsonObject noteObject(const QString& pos, const PhotoNoteValues& values)
{
    QJsonObject object;
    object.insert(QLatin1String(Key::pos), pos);
    object.insert(QLatin1String(Key::notes), values.text);
    object.insert(QLatin1String(Key::type), values.type);
    object.insert(QLatin1String(Key::color), values.color);
    object.insert(QLatin1String(Key::size), values.size);
    object.insert(QLatin1String(Key::style), values.style);
    return object;
}

// The pair between the first "(" and the first ")"; false when there is none.
bool readPointPos(const QString& pos, double& x, double& y)
{
    vyk::GPoint point(qQNaN(), qQNaN());
    vyk::parseWktCoordinate(point, pos);
    if (std::isnan(point.x) || std::isnan(point.y))
        return false;
    x = point.x;
    y = point.y;
    return true;
}

std::unique_ptr<geos::geom::MultiLineString> readLinePos(const QString& pos,
                                                         const geos::geom::GeometryFactory* factory)
{
    std::unique_ptr<geos::geom::Geometry> geometry;
    try {
        geos::io::WKTReader reader(factory);
        geometry = reader.read(pos.toStdString());
    } catch (const std::exception& e) {
        qDebug().noquote() << "Photo note line skipped, WKT not readable:" << e.what();
        return nullptr;
    }
    if (!geometry || geometry->isEmpty())
        return nullptr;
    if (geometry->getGeometryTypeId() == geos::geom::GEOS_MULTILINESTRING)
        return std::unique_ptr<geos::geom::MultiLineString>(
            static_cast<geos::geom::MultiLineString*>(geometry.release()));
    if (geometry->getGeometryTypeId() == geos::geom::GEOS_LINESTRING) {
        std::vector<std::unique_ptr<geos::geom::LineString>> parts;
        parts.emplace_back(static_cast<geos::geom::LineString*>(geometry.release()));
        return factory->createMultiLineString(std::move(parts));
    }
    qDebug().noquote() << "Photo note line skipped, not a line:" << QString::fromStdString(geometry->getGeometryType());
    return nullptr;
}

} // namespace

PhotoNoteValues PhotoNotesDocument::pointDefaults()
{
    return PhotoNoteValues{QString(), 0, 12, 8, 0};
}

PhotoNoteValues PhotoNotesDocument::lineDefaults()
{
    return PhotoNoteValues{QString(), 0, 12, 2, 1};
}

PhotoNotesDocument::ReadResult PhotoNotesDocument::read(const QString& text,
                                                        const geos::geom::GeometryFactory* factory)
{
    points.clear();
    lines.clear();
    if (text.isEmpty())
        return ReadResult::Empty;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug().noquote() << QStringLiteral("ERROR JSON parsing on photo notes: %1").arg(error.errorString());
        return ReadResult::NotJson;
    }
    const QJsonObject root = document.object();

    const PhotoNoteValues pointDefault = pointDefaults();
    for (const QJsonValue& item : root.value(QLatin1String(kPoints)).toArray()) {
        const QJsonObject object = item.toObject();
        PhotoPointNote note;
        if (!readPointPos(object.value(QLatin1String(Key::pos)).toString(), note.x, note.y)) {
            qDebug().noquote() << "Photo note point skipped, no position in:"
                               << object.value(QLatin1String(Key::pos)).toString();
            continue;
        }
        note.values = readValues(object, pointDefault);
        points.push_back(std::move(note));
    }

    const PhotoNoteValues lineDefault = lineDefaults();
    for (const QJsonValue& item : root.value(QLatin1String(kLines)).toArray()) {
        const QJsonObject object = item.toObject();
        PhotoLineNote note;
        note.geometry = readLinePos(object.value(QLatin1String(Key::pos)).toString(), factory);
        if (!note.geometry)
            continue;
        note.values = readValues(object, lineDefault);
        lines.push_back(std::move(note));
    }
    return ReadResult::Read;
}

QString PhotoNotesDocument::toWkt(const geos::geom::Geometry& geometry)
{
    geos::io::WKTWriter writer;
    writer.setOutputDimension(2);
    writer.setTrim(true);
    return QString::fromStdString(writer.write(&geometry));
}

QString PhotoNotesDocument::write() const
{
    if (isEmpty())
        return QString();
    const geos::geom::GeometryFactory* factory = geos::geom::GeometryFactory::getDefaultInstance();
    QJsonArray pointArray;
    for (const PhotoPointNote& note : points) {
        const std::unique_ptr<geos::geom::Point> point(factory->createPoint(geos::geom::Coordinate(note.x, note.y)));
        pointArray.append(noteObject(toWkt(*point), note.values));
    }
    QJsonArray lineArray;
    for (const PhotoLineNote& note : lines) {
        if (note.geometry)
            lineArray.append(noteObject(toWkt(*note.geometry), note.values));
    }
    // QJsonObject keeps its members ordered by key, which gives the stored order.
    QJsonObject root;
    root.insert(QLatin1String(kPoints), pointArray);
    root.insert(QLatin1String(kLines), lineArray);
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}
