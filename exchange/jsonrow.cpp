/*
 * Converts rows between the work database's storage forms and the positional JSON rows of the
 * payloads. Going up, JsonRowBuilder reads columns of the caller's query into an array that
 * endRow() closes. Coming down, JsonRowBinder takes one row with loadRow(), then each bind call
 * converts one position and hands it to the current target: a Qt query, the SQLite handle, or a
 * RecordedValues that replays it later through bindTo(). Values go out strictly in call order, so
 * the calls must follow the statement's placeholders.
 */
#include "jsonrow.h"
#include "replyfields.h"
#include "sqlitehandle.h"

#include <QDateTime>
#include <QDebug>
#include <QStringBuilder>

#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/geom/MultiLineString.h>
#include <geos/geom/MultiPolygon.h>
#include <geos/geom/Polygon.h>
#include <geos/util/GEOSException.h>

namespace {

// The geometry in the form `shape` asks for (see JsonRowBinder::Shape).
std::unique_ptr<geos::geom::Geometry> reshaped(std::unique_ptr<geos::geom::Geometry> g, JsonRowBinder::Shape shape,
                                               const geos::geom::GeometryFactory& factory)
{
    using namespace geos::geom;
    // A polygon re-enters with its boundary: without holes that is one line, wrapped below as a
    // multi-line of one; with a hole it is already a multi-line and leaves through the default
    // case.
    if (shape == JsonRowBinder::Shape::Lines) {
        switch (g->getGeometryTypeId()) {
        case GEOS_POLYGON:
        case GEOS_MULTIPOLYGON: return reshaped(g->getBoundary(), shape, factory);
        case GEOS_LINESTRING:
        case GEOS_LINEARRING: {
            std::vector<std::unique_ptr<LineString>> lines;
            // The coordinates are copied, since g still owns them and is destroyed on return. A
            // ring becomes a plain line string here.
            lines.emplace_back(factory.createLineString(*static_cast<LineString*>(g.get())->getCoordinatesRO()));
            return factory.createMultiLineString(std::move(lines));
        }
        default: return g;
        }
    }
    if (shape == JsonRowBinder::Shape::Areas && g->getGeometryTypeId() == GEOS_POLYGON) {
        std::vector<std::unique_ptr<Polygon>> areas;
        // The type id checked above makes the cast valid; release() hands the polygon itself over,
        // without a copy.
        areas.emplace_back(static_cast<Polygon*>(g.release()));
        return factory.createMultiPolygon(std::move(areas));
    }
    return g;
}

} // namespace

namespace wiredate {

QString toStored(const QString& wire)
{
    // The check must come first, as the fixed offsets below rely on 14 characters:
    // "20240307094500" becomes "2024-03-07 09:45:00".
    if (!replyfields::isWireTime(wire))
        return QString();
    const QLatin1Char dash('-'), colon(':');
    return wire.leftRef(4) % dash % wire.midRef(4, 2) % dash % wire.midRef(6, 2) % QLatin1Char(' ')
        % wire.midRef(8, 2) % colon % wire.midRef(10, 2) % colon % wire.midRef(12, 2);
}

QString toWire(const QString& stored)
{
    // Only the length and the five separators are checked here; the digits are left to
    // isWireTime() once the separators are gone.
    if (stored.size() != 19 || stored.at(4) != QLatin1Char('-') || stored.at(7) != QLatin1Char('-')
        || stored.at(10) != QLatin1Char(' ') || stored.at(13) != QLatin1Char(':') || stored.at(16) != QLatin1Char(':'))
        return QString();
    QString wire = stored;
    // Goes from right to left, so that a removal does not shift the positions still to come; 19
    // characters less 5 leave 14.
    for (const int separator : {16, 13, 10, 7, 4})
        wire.remove(separator, 1);
    return replyfields::isWireTime(wire) ? wire : QString();
}

} // namespace wiredate

// --- JsonRowBuilder

QVariant JsonRowBuilder::value(int column) const
{
    // Each constructor sets just one of the two pointers, so the other is the one to read when
    // m_raw is null.
    return m_raw ? m_raw->value(column) : m_query->value(column);
}

void JsonRowBuilder::addString(int column)
{
    const QVariant v = value(column);
    m_current.append(v.isNull() ? QJsonValue() : QJsonValue(v.toString()));
}

void JsonRowBuilder::addInt(int column)
{
    m_current.append(value(column).toInt());
}

void JsonRowBuilder::addDate(int column, const QString& storedFormat)
{
    const QVariant v = value(column);
    if (v.isNull()) {
        m_current.append(QJsonValue());
        return;
    }
    // Every caller stores "yyyy-MM-dd HH:mm:ss"; another format goes through Qt's parser.
    static const QString stored = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QString wire;
    if (storedFormat == stored) {
        wire = wiredate::toWire(v.toString());
    } else {
        const QDateTime dt = QDateTime::fromString(v.toString(), storedFormat);
        if (dt.isValid())
            wire = dt.toString(QStringLiteral("yyyyMMddHHmmss"));
    }
    m_current.append(wire);
}

void JsonRowBuilder::endRow()
{
    rows.append(m_current);
    // Without a fresh array the next row's values would follow this row's and lose their
    // positions.
    m_current = QJsonArray();
}

// --- RecordedValues

void RecordedValues::addNull()
{
    m_values.push_back({Type::Null, 0, 0, 0});
}

void RecordedValues::addInt(qint64 value)
{
    m_values.push_back({Type::Int, value, 0, 0});
}

void RecordedValues::addReal(double value)
{
    m_values.push_back({Type::Real, 0, 0, value});
}

void RecordedValues::addText(const QString& text)
{
    // Only a null string records NULL; an empty one that is not null is recorded as a text of
    // length 0.
    if (text.isNull()) {
        addNull();
        return;
    }
    // Offsets are kept rather than pointers, because m_bytes may move as it grows.
    const qint64 offset = m_bytes.size();
    const ushort* u = text.utf16();
    const int n = text.size();
    int ascii = 0;
    // ASCII characters have the same single byte in UTF-8, so a text made only of them is narrowed
    // straight into the buffer, without a temporary. One character from 0x80 up sends the whole
    // text through toUtf8().
    while (ascii < n && u[ascii] < 0x80)
        ++ascii;
    if (ascii == n) {
        m_bytes.resize(int(offset) + n);
        char* out = m_bytes.data() + offset;
        for (int i = 0; i < n; ++i)
            out[i] = char(u[i]);
    } else {
        m_bytes += text.toUtf8();
    }
    // The size is what the buffer grew by, not the character count: "città" has 5 characters but 6
    // bytes.
    m_values.push_back({Type::Text, offset, int(m_bytes.size() - offset), 0});
}

void RecordedValues::addText(const char* utf8, int size)
{
    const qint64 offset = m_bytes.size();
    m_bytes.append(utf8, size);
    m_values.push_back({Type::Text, offset, size, 0});
}

void RecordedValues::addTextView(const char* utf8, int size)
{
    // The address itself travels in the integer field and m_bytes is untouched, so byteSize() does
    // not count such texts.
    m_values.push_back({Type::TextView, qint64(reinterpret_cast<quintptr>(utf8)), size, 0});
}

void RecordedValues::addBytes(const QByteArray& bytes)
{
    const qint64 offset = m_bytes.size();
    m_bytes += bytes;
    m_values.push_back({Type::Bytes, offset, int(bytes.size()), 0});
}

void RecordedValues::bindTo(SqliteQuery& statement, int first, int count) const
{
    for (int i = 0; i < count; ++i) {
        // first + count must not exceed size(). With first 10 and count 5, values 10 to 14 go to
        // placeholders 0 to 4.
        const Value& v = m_values[size_t(first + i)];
        switch (v.type) {
        case Type::Null: statement.bindNull(i); break;
        case Type::Int: statement.bindInt64(i, v.number); break;
        case Type::Real: statement.bindValue(i, v.real); break;
        // The statement is given an address inside m_bytes, which a later add could reallocate;
        // hence it must run before that.
        case Type::Text: statement.bindTextView(i, m_bytes.constData() + v.number, v.size); break;
        case Type::TextView: statement.bindTextView(i, reinterpret_cast<const char*>(quintptr(v.number)), v.size); break;
        case Type::Bytes: statement.bindBlobView(i, m_bytes.constData() + v.number, v.size); break;
        }
    }
}

// --- JsonRowBinder

JsonRowBinder::JsonRowBinder(const geos::geom::GeometryFactory* factory)
    : m_factory(factory), m_wktReader(factory), m_wkbWriter(2, getMachineByteOrder(), false)
{
}

JsonRowBinder::~JsonRowBinder() = default;

int JsonRowBinder::layoutOf(const QJsonValue& srv)
{
    return readInt(srv);
}

int JsonRowBinder::readInt(const QJsonValue& value, bool* isInteger)
{
    int n = 0;
    const bool integer = replyfields::readInt(value, n);
    if (isInteger)
        *isInteger = integer;
    // A result of 0 may be a real zero or an unreadable value; isInteger tells the two apart.
    return integer ? n : 0;
}

int JsonRowBinder::readInt(const ReplyValue& value)
{
    int n = 0;
    return replyfields::readInt(value, n) ? n : 0;
}

void JsonRowBinder::loadRow(const QJsonArray& row, int idPosition, int codePosition)
{
    // The converted row is held in a member because m_row refers to it until the next row is
    // loaded.
    m_own = ReplyRows(QJsonArray{row});
    loadRow(m_own.row(0), idPosition, codePosition);
    // Set after the inner call, which clears it. bindString() then copies this row's texts when
    // recording, as the next row replaces them.
    m_rowIsOwn = true;
}

void JsonRowBinder::loadRow(const ReplyRow& row, int idPosition, int codePosition, bool withCode)
{
    // The row has to be in place before at() is used below. The per-row state is reset here, while
    // the target, shape and layoutVersion carry over from row to row.
    m_row = row;
    m_bindPosition = 0;
    m_geometryFailed = false;
    idMaster = readInt(at(idPosition));
    m_codePosition = codePosition;
    m_codeLoaded = withCode;
    m_rowIsOwn = false;
    code = withCode ? at(codePosition).toString() : QString();
}

void JsonRowBinder::bindValue(const QVariant& value)
{
    // The recorder is tested first and so wins over a statement; clearQuery() ends recording.
    // Whatever is not null, bytes, floating point or text is recorded as an integer, so a bool
    // becomes 0 or 1.
    if (m_recorder) {
        if (value.isNull())
            m_recorder->addNull();
        else if (value.userType() == QMetaType::QByteArray)
            m_recorder->addBytes(value.toByteArray());
        else if (value.userType() == QMetaType::Double || value.userType() == QMetaType::Float)
            m_recorder->addReal(value.toDouble());
        else if (value.userType() == QMetaType::QString)
            m_recorder->addText(value.toString());
        else
            m_recorder->addInt(value.toLongLong());
    } else if (m_rawStatement)
        m_rawStatement->bindValue(m_bindPosition, value);
    else if (m_statement)
        m_statement->bindValue(m_bindPosition, value);
    // Advances even with no target set, so boundCount() still gives the number of values offered.
    ++m_bindPosition;
}

void JsonRowBinder::appendInt(qint64 value)
{
    if (m_recorder) {
        m_recorder->addInt(value);
        ++m_bindPosition;
        return;
    }
    if (m_rawStatement) {
        m_rawStatement->bindInt64(m_bindPosition++, value);
        return;
    }
    // No increment here: bindValue() moves the position itself, and a second step would leave a
    // placeholder unbound.
    bindValue(value);
}

void JsonRowBinder::appendNull(const QVariant& typedNull)
{
    if (m_recorder) {
        m_recorder->addNull();
        ++m_bindPosition;
        return;
    }
    if (m_rawStatement) {
        m_rawStatement->bindNull(m_bindPosition++);
        return;
    }
    bindValue(typedNull);
}

void JsonRowBinder::appendText(const QString& text)
{
    if (text.isEmpty()) {
        appendNull(nullText);
    } else if (m_recorder) {
        m_recorder->addText(text);
        ++m_bindPosition;
    } else if (m_rawStatement) {
        m_rawStatement->bindText(m_bindPosition++, text);
    } else {
        bindValue(text);
    }
}

void JsonRowBinder::appendText(const char* utf8, int size)
{
    if (size <= 0) {
        appendNull(nullText);
    } else if (m_recorder) {
        m_recorder->addText(utf8, size);
        ++m_bindPosition;
    } else if (m_rawStatement) {
        // The text is bound where it lies, so it must stay alive until the statement has run.
        m_rawStatement->bindTextView(m_bindPosition++, utf8, size);
    } else {
        bindValue(QString::fromUtf8(utf8, size));
    }
}

void JsonRowBinder::appendBytes(const QByteArray& bytes)
{
    if (m_recorder) {
        m_recorder->addBytes(bytes);
        ++m_bindPosition;
        return;
    }
    if (m_rawStatement) {
        m_rawStatement->bindBlob(m_bindPosition++, bytes);
        return;
    }
    bindValue(bytes);
}

void JsonRowBinder::bindString(int position)
{
    const ReplyValue v = at(position);
    if (!v.isString()) {
        // A view is recorded only for the caller's own rows. An empty text falls through to
        // appendText(), which turns it into NULL.
        appendNull(nullText);
    } else if (m_recorder && !m_rowIsOwn && v.size > 0) {
        // The caller's rows outlive the recorded values: no copy.
        m_recorder->addTextView(v.text, v.size);
        ++m_bindPosition;
    } else {
        appendText(v.text, v.size);
    }
}

QString JsonRowBinder::bindStringValue(int position)
{
    const QString text = at(position).toString();
    appendText(text);
    return text;
}

void JsonRowBinder::bindInt(int position, bool zeroForNull)
{
    // zeroForNull matters only for a null or missing value. One that is present but not a whole
    // 32-bit number, such as 2.5, binds 0 either way.
    const ReplyValue v = at(position);
    if (!(v.isNull() || v.isUndefined()))
        appendInt(readInt(v));
    else if (zeroForNull)
        appendInt(0);
    else
        appendNull(nullInteger);
}

void JsonRowBinder::bindDate(int position)
{
    const ReplyValue v = at(position);
    if (!v.isString() || !replyfields::isWireTime(v.text, v.size)) {
        appendNull(nullText);
        return;
    }
    // "yyyyMMddHHmmss" to "yyyy-MM-dd HH:mm:ss"
    const char* w = v.text;
    // There is no terminating zero, so the length 19 is passed along with the array.
    const char stored[19] = {w[0], w[1], w[2],  w[3],  '-', w[4],  w[5],  '-', w[6], w[7],
                             ' ',  w[8], w[9], ':',   w[10], w[11], ':', w[12], w[13]};
    // Goes through a QString because the array ends with this call; the overload taking a pointer
    // could leave the statement or its caller with a dead address.
    appendText(QString::fromLatin1(stored, 19));
}

void JsonRowBinder::bindGeometry(int position, bool withBox, int slot)
{
    if (slot < 0 || slot > 2)
        slot = 0;
    const ReplyValue v = at(position);
    std::unique_ptr<geos::geom::Geometry> geometry;
    // A null, missing or empty text is not a failure: it binds NULL and geometryFailed() stays
    // false.
    if (v.isString() && v.size > 0) {
        try {
            // The reader throws on malformed text. Catching it here lets the row go on with NULL,
            // its placeholders still in step, and leaves the decision to the caller through
            // geometryFailed().
            geometry = m_wktReader.read(std::string(v.text, size_t(v.size)));
        } catch (const std::exception& e) {
            qDebug() << "JsonRowBinder::bindGeometry unreadable geometry of" << code << ":" << e.what();
            m_geometryFailed = true;
        }
    }
    if (geometry && !vyk::isUsableGeometry(geometry.get())) {
        qDebug() << "JsonRowBinder::bindGeometry refused geometry of" << code
                 << ": a coordinate is not finite or lies outside the map";
        m_geometryFailed = true;
        geometry.reset();
    }
    if (geometry && !geometry->isEmpty() && shape != Shape::AsIs) {
        try {
            geometry = reshaped(std::move(geometry), shape, *m_factory);
        } catch (const std::exception& e) {
            qDebug() << "JsonRowBinder::bindGeometry unusable geometry of" << code << ":" << e.what();
            m_geometryFailed = true;
            geometry.reset();
        }
    }
    // An empty geometry (LINESTRING EMPTY) has no position to store: it binds as NULL.
    boundPoint = geometry && !geometry->isEmpty() && geometry->getGeometryTypeId() == geos::geom::GEOS_POINT;
    if (!geometry || geometry->isEmpty()) {
        envelope.setToNull();
        appendNull(nullBytes);
        // The four box placeholders are filled even without a geometry; otherwise every later
        // value of the row would land four places early.
        if (withBox) {
            for (int i = 0; i < 4; ++i)
                appendInt(0);
        }
        return;
    }
    // str() empties the reused stream and clear() resets its state flags; both are needed before
    // the next write.
    m_stream.str(std::string());
    m_stream.clear();
    m_wkbWriter.write(*geometry, m_stream);
    const std::string bytes = m_stream.str();
    // The slot keeps the bytes alive after this call. Two geometries of one row need different
    // slots, or the second would replace the first one's bytes.
    m_slots[slot] = QByteArray(bytes.data(), int(bytes.size()));
    appendBytes(m_slots[slot]);
    // Copied by value, as the geometry it belongs to is destroyed when this method returns.
    envelope = *geometry->getEnvelopeInternal();
    if (withBox) {
        const vyk::GeoExtent box = integerBox(envelope);
        appendInt(int(box.minX));
        appendInt(int(box.minY));
        appendInt(int(box.maxX));
        appendInt(int(box.maxY));
    }
}

vyk::GeoExtent JsonRowBinder::integerBox(const geos::geom::Envelope& envelope)
{
    if (envelope.isNull())
        return vyk::GeoExtent();
    // Rounds outward so that the box still contains the envelope: x from 12.3 to 15.2 gives 12 to
    // 16, and a minimum of -3.5 gives -4.
    return vyk::GeoExtent(vyk::floorToInt(envelope.getMinX()), vyk::floorToInt(envelope.getMinY()),
                          vyk::ceilToInt(envelope.getMaxX()), vyk::ceilToInt(envelope.getMaxY()));
}
