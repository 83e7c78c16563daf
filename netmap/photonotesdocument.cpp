/*
 * Converts the stored notes text into point and line notes and back. A text that is not JSON or
 * repeats a key is refused whole, whereas a note with a bad position is dropped alone and reading
 * goes on. Style numbers that are absent or unusable fall back to the point or line defaults.
 * Writing applies the same coordinate tests as reading and formats the WKT itself. Line geometries
 * belong to the notes, but the caller's factory must outlive them.
 */
#include "photonotesdocument.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>
#include <exception>

#include <geos/geom/CoordinateSequence.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/geom/MultiLineString.h>
#include <geos/io/WKTReader.h>

#include "geometryhelpers.h"
#include "replyfields.h"

namespace {

constexpr auto kPoints = "points";
constexpr auto kLines = "lines";
namespace Key = PhotoNoteKey;

// A whole number in any decimal form; the default for anything else or out of range.
int readInt(const QJsonObject& object, const char* key, int fallback)
{
    // An absent member reads as undefined and a quoted number such as "12" as a string; both give
    // the fallback.
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    // Keeps the value well inside the range of int, since converting a double outside it is
    // undefined behaviour.
    if (!std::isfinite(d) || std::abs(d) > 1e9)
        return fallback;
    // The fraction is cut off, not rounded: 2.9 gives 2 and -2.9 gives -2.
    return int(d);
}

PhotoNoteValues readValues(const QJsonObject& object, const PhotoNoteValues& defaults)
{
    PhotoNoteValues values;
    // The text takes nothing from the defaults: when it is missing or not a string, it is empty.
    values.text = object.value(QLatin1String(Key::notes)).toString();
    values.type = readInt(object, Key::type, defaults.type);
    values.color = readInt(object, Key::color, defaults.color);
    values.size = readInt(object, Key::size, defaults.size);
    values.style = readInt(object, Key::style, defaults.style);
    return values;
}

// Writes all six members even where they equal the defaults, so a stored note keeps its look if
// the defaults change.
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

// The pair between the first "(" and the first ")"; false when there is none or when it is
// no usable coordinate.
bool readPointPos(const QString& pos, double& x, double& y)
{
    vyk::GPoint point;
    // x and y are set only when a coordinate was read. There is no default branch, so a compiler
    // can warn when a new result is not handled.
    switch (vyk::parseWktCoordinate(point, pos)) {
    case vyk::TextCoordinate::Read:
        x = point.x;
        y = point.y;
        return true;
    case vyk::TextCoordinate::Refused:
        qDebug().noquote() << "Photo note point skipped, position not usable:" << pos.left(80);
        return false;
    case vyk::TextCoordinate::Missing:
        break;
    }
    qDebug().noquote() << "Photo note point skipped, no position in:" << pos.left(80);
    return false;
}

// Shortest text that reads back as the same double, never in exponent form ("10000000",
// "0.1"): coordinates are usable ones, so the text stays short.
QString number(double value)
{
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

// Appends one part in brackets, such as "(0 0, 10 5)". Only x and y are taken, so any height in
// the geometry is dropped.
void appendSequence(QString& out, const geos::geom::CoordinateSequence& sequence)
{
    out += QLatin1Char('(');
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        if (i > 0)
            out += QLatin1String(", ");
        out += number(sequence.getX(i)) + QLatin1Char(' ') + number(sequence.getY(i));
    }
    out += QLatin1Char(')');
}

// Returns null for anything that cannot be kept as a line, which makes read skip that note alone.
std::unique_ptr<geos::geom::MultiLineString> readLinePos(const QString& pos,
                                                         const geos::geom::GeometryFactory* factory)
{
    std::unique_ptr<geos::geom::Geometry> geometry;
    // The reader throws on malformed WKT; caught here, one bad note does not abort the whole
    // document.
    try {
        geos::io::WKTReader reader(factory);
        geometry = reader.read(pos.toStdString());
    } catch (const std::exception& e) {
        qDebug().noquote() << "Photo note line skipped, WKT not readable:" << e.what();
        return nullptr;
    }
    if (!geometry || geometry->isEmpty())
        return nullptr;
    if (!vyk::isUsableGeometry(geometry.get())) {
        qDebug().noquote() << "Photo note line skipped, a vertex is not usable";
        return nullptr;
    }
    // The type id is what makes the static cast valid, and release hands ownership to the new
    // pointer, so the geometry is freed once.
    if (geometry->getGeometryTypeId() == geos::geom::GEOS_MULTILINESTRING)
        return std::unique_ptr<geos::geom::MultiLineString>(
            static_cast<geos::geom::MultiLineString*>(geometry.release()));
    // Wrapping lets the rest of the code handle one type only: "LINESTRING (0 0, 10 5)" is kept as
    // "MULTILINESTRING ((0 0, 10 5))".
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
    // Filled by position: text, type, colour, size, style. Reordering the members of
    // PhotoNoteValues would silently swap these numbers.
    return PhotoNoteValues{QString(), 0, 12, 8, 0};
}

PhotoNoteValues PhotoNotesDocument::lineDefaults()
{
    // Differs from a point in size, 2 instead of 8, and in style, 1 instead of 0.
    return PhotoNoteValues{QString(), 0, 12, 2, 1};
}

PhotoNotesDocument::ReadResult PhotoNotesDocument::read(const QString& text,
                                                        const geos::geom::GeometryFactory* factory)
{
    // Cleared before any test, so the notes of an earlier text are gone even when the result is
    // Empty or NotJson.
    points.clear();
    lines.clear();
    if (text.isEmpty())
        return ReadResult::Empty;
    // A key repeated in one object is refused as the server's replies are: Qt's parser leaks
    // the copy it drops, and no writer of the document repeats one.
    const QByteArray bytes = text.toUtf8();
    // Has to run before fromJson, as the parsed document no longer shows that a key was repeated.
    if (replyfields::hasRepeatedKey(bytes)) {
        qDebug().noquote() << QStringLiteral("ERROR JSON parsing on photo notes: a key repeated in one object");
        return ReadResult::NotJson;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug().noquote() << QStringLiteral("ERROR JSON parsing on photo notes: %1").arg(error.errorString());
        return ReadResult::NotJson;
    }
    // If the top level is an array, this is an empty object, and the result is Read with no notes.
    const QJsonObject root = document.object();

    const PhotoNoteValues pointDefault = pointDefaults();
    // A missing "points" member, or one that is not an array, gives an empty array and so no
    // points. An item that is not an object has no position and is skipped.
    for (const QJsonValue& item : root.value(QLatin1String(kPoints)).toArray()) {
        const QJsonObject object = item.toObject();
        PhotoPointNote note;
        if (!readPointPos(object.value(QLatin1String(Key::pos)).toString(), note.x, note.y))
            continue;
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
        // Has to be a move, because the note owns its geometry through a unique_ptr and cannot be
        // copied.
        lines.push_back(std::move(note));
    }
    // Also returned when every note was left out, so callers that need notes must look at isEmpty.
    return ReadResult::Read;
}

// Written here rather than by GEOS's WKT writer, which with trimming overflows a buffer of
// its own on large numbers.
QString PhotoNotesDocument::pointWkt(double x, double y)
{
    // For example, x 10 and y 20.5 give "POINT (10 20.5)".
    return QStringLiteral("POINT (") + number(x) + QLatin1Char(' ') + number(y) + QLatin1Char(')');
}

// Joins the parts in their order: two of them give "MULTILINESTRING ((0 0, 10 5), (3 3, 4 8))".
QString PhotoNotesDocument::linesWkt(const geos::geom::MultiLineString& lines)
{
    QString out = QStringLiteral("MULTILINESTRING (");
    for (std::size_t i = 0; i < lines.getNumGeometries(); ++i) {
        if (i > 0)
            out += QLatin1String(", ");
        // getCoordinatesRO lends the geometry's own sequence, so nothing is copied and nothing
        // must be freed here.
        appendSequence(out, *lines.getGeometryN(i)->getCoordinatesRO());
    }
    return out + QLatin1Char(')');
}

QString PhotoNotesDocument::write() const
{
    if (isEmpty())
        return QString();
    // A note the reader would refuse is not written, so that what is written reads back
    // as the same notes.
    QJsonArray pointArray;
    for (const PhotoPointNote& note : points) {
        if (vyk::isUsableCoordinate(note.x, note.y))
            pointArray.append(noteObject(pointWkt(note.x, note.y), note.values));
    }
    QJsonArray lineArray;
    for (const PhotoLineNote& note : lines) {
        // The null test comes first because a line note starts without a geometry and the later
        // tests dereference it.
        if (note.geometry && !note.geometry->isEmpty() && vyk::isUsableGeometry(note.geometry.get()))
            lineArray.append(noteObject(linesWkt(*note.geometry), note.values));
    }
    // A second test is needed since the filters above may have dropped every note; the result is
    // then the same empty text as for no notes.
    if (pointArray.isEmpty() && lineArray.isEmpty())
        return QString();
    // QJsonObject keeps its members ordered by key, which gives the stored order.
    QJsonObject root;
    // Inserted even when empty, so a document with only lines still holds "points":[].
    root.insert(QLatin1String(kPoints), pointArray);
    root.insert(QLatin1String(kLines), lineArray);
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}
