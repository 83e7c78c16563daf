#pragma once
// Row codecs of the upload and download payloads. A payload is {"data": [row, ...]} with
// each row a JSON array whose positions are fixed per service; dates travel as
// "yyyyMMddHHmmss", geometries as WKT in the work database's coordinates.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>
#include <sstream>
#include <vector>

#include <geos/geom/Envelope.h>
#include <geos/io/WKBWriter.h>
#include <geos/io/WKTReader.h>

#include "geometryhelpers.h"
#include "replyrows.h"

class SqliteQuery;

namespace geos {
namespace geom {
class GeometryFactory;
} // namespace geom
} // namespace geos

// Date texts are converted field by field: a time that local clocks skip (the
// daylight-saving hour) survives unchanged, which a zone-aware parse would not promise.
namespace wiredate {
// "yyyyMMddHHmmss" to "yyyy-MM-dd HH:mm:ss"; empty when the text is not such a date.
QString toStored(const QString& wire);
// "yyyy-MM-dd HH:mm:ss" to "yyyyMMddHHmmss"; empty when the text is not such a date.
QString toWire(const QString& stored);
} // namespace wiredate

// Turns rows of an executed query into positional rows; the caller positions the query.
// Hot loops read through the SQLite handle (SqliteQuery), others through Qt.
class JsonRowBuilder
{
public:
    explicit JsonRowBuilder(QSqlQuery& query) : m_query(&query) {}
    explicit JsonRowBuilder(SqliteQuery& query) : m_raw(&query) {}

    // Text; NULL gives null.
    void addString(int column);
    // 32-bit integer; NULL gives 0.
    void addInt(int column);
    // Wire date; NULL gives null, a text not in storedFormat gives "".
    void addDate(int column, const QString& storedFormat);
    // Any value the caller encoded itself.
    void addValue(const QJsonValue& value) { m_current.append(value); }
    void endRow();

    QJsonArray rows;

private:
    QVariant value(int column) const;

    QJsonArray m_current;
    QSqlQuery* m_query = nullptr; // the caller's; not owned
    SqliteQuery* m_raw = nullptr;
};

// Values bound for rows kept to be bound again later, possibly on another thread: in the
// order they were bound, texts as UTF-8, all bytes in one buffer.
class RecordedValues
{
public:
    void reserve(int values, int bytes)
    {
        m_values.reserve(size_t(values));
        m_bytes.reserve(bytes);
    }
    // Forgets every value; the storage stays for the next ones.
    void clear()
    {
        m_values.clear();
        m_bytes.resize(0);
    }
    int size() const { return int(m_values.size()); }
    int byteSize() const { return m_bytes.size(); }
    void addNull();
    void addInt(qint64 value);
    void addReal(double value);
    void addText(const QString& text);
    void addText(const char* utf8, int size);
    // A text that stays where it is until the values are bound: recorded without a copy.
    void addTextView(const char* utf8, int size);
    void addBytes(const QByteArray& bytes);
    // Binds values first .. first+count-1 to placeholders 0 .. count-1. The statement must
    // run before these values are cleared or added to.
    void bindTo(SqliteQuery& statement, int first, int count) const;

private:
    enum class Type : unsigned char { Null, Int, Real, Text, TextView, Bytes };
    struct Value
    {
        Type type;
        qint64 number; // the integer, the offset of the bytes, or a text view's address
        int size;
        double real;
    };
    std::vector<Value> m_values;
    QByteArray m_bytes;
};

// Binds the values of downloaded positional rows to a prepared INSERT, one row at a time,
// in the order of the statement's placeholders. Never throws: an unreadable value binds
// NULL (or 0), and an unreadable geometry text is reported through geometryFailed(), as is
// a geometry with a coordinate that is not usable (vyk::isUsableCoordinate).
class JsonRowBinder
{
public:
    explicit JsonRowBinder(const geos::geom::GeometryFactory* factory);
    ~JsonRowBinder();
    JsonRowBinder(const JsonRowBinder&) = delete;
    JsonRowBinder& operator=(const JsonRowBinder&) = delete;

    // The reply's "srv" as an integer, 0 when missing or not an integral number.
    static int layoutOf(const QJsonValue& srv);

    const geos::geom::GeometryFactory* geometryFactory() const { return m_factory; }
    // Reads rows as `other` does: its shape, layout version and first-download mark.
    void takeSettingsOf(const JsonRowBinder& other)
    {
        shape = other.shape;
        layoutVersion = other.layoutVersion;
        firstDownload = other.firstDownload;
    }

    void setQuery(QSqlQuery* statement)
    {
        m_statement = statement;
        m_rawStatement = nullptr;
    }
    void setQuery(SqliteQuery* statement)
    {
        m_rawStatement = statement;
        m_statement = nullptr;
    }
    // Or records them, for binding later.
    void setQuery(RecordedValues* recorder)
    {
        m_recorder = recorder;
        m_rawStatement = nullptr;
        m_statement = nullptr;
    }
    void clearQuery()
    {
        m_statement = nullptr;
        m_rawStatement = nullptr;
        m_recorder = nullptr;
    }

    // Makes the row current and starts binding at the statement's first placeholder. A row
    // of ReplyRows stays the caller's until the row's values are bound and run: its texts
    // are bound where they are, and stay bound until the next row's. Recorded, they are
    // kept where they are as well, until the recorded values are bound and run.
    void loadRow(const QJsonArray& row, int idPosition, int codePosition);
    // `code` is left empty when withCode is false: codeText() makes it when it is needed.
    void loadRow(const ReplyRow& row, int idPosition, int codePosition, bool withCode = true);
    // The current row's code.
    QString codeText() const { return m_codeLoaded ? code : at(m_codePosition).toString(); }

    // Text; null, missing or "" binds NULL.
    void bindString(int position);
    // The same, giving the text bound (null when NULL was bound).
    QString bindStringValue(int position);
    void bindInt(int position, bool zeroForNull);
    void bindDate(int position);
    // With the box also binds xmin, ymin, xmax, ymax (floor and ceiling of the envelope).
    // Slots 0, 1 and 2 keep their bytes until their next use; others act as 0.
    void bindGeometry(int position, bool withBox, int slot);
    // Appends one value of the caller's own.
    void bindValue(const QVariant& value);
    // The same for one type, without a QVariant on the SQLite handle: text binds NULL when
    // empty, and a null binds as typedNull on a Qt query.
    void appendInt(qint64 value);
    void appendText(const QString& text);
    void appendText(const char* utf8, int size);
    void appendBytes(const QByteArray& bytes);
    void appendNull(const QVariant& typedNull);

    // Whether a geometry text of the current row could not be read or was refused.
    bool geometryFailed() const { return m_geometryFailed; }
    // The box bindGeometry stores for an envelope: floor of the minima, ceiling of the
    // maxima; (0, 0, 0, 0) for a null envelope.
    static vyk::GeoExtent integerBox(const geos::geom::Envelope& envelope);
    // Number of values bound for the current row.
    int boundCount() const { return m_bindPosition; }
    const ReplyRow& currentRow() const { return m_row; }

    // Integer reading of a JSON value: a number with no fraction that fits 32 bits, else 0.
    static int readInt(const QJsonValue& value, bool* isInteger = nullptr);
    static int readInt(const ReplyValue& value);

    // The form bindGeometry stores a geometry in. A map source holds one geometry type, so
    // a layer of lines keeps a single line as a multi-line and an area as its outline, and a
    // layer of areas keeps a single polygon as a multi-polygon; anything else stays as read.
    enum class Shape { AsIs, Lines, Areas };
    Shape shape = Shape::AsIs;

    int layoutVersion = 0;
    // Rows of a first download: a table still empty is filled in bulk.
    bool firstDownload = false;
    int idMaster = 0;
    QString code;
    const QVariant nullText{QVariant::String};
    const QVariant nullInteger{QVariant::Int};
    const QVariant nullBytes{QVariant::ByteArray};
    geos::geom::Envelope envelope;
    // Whether the geometry bound last is a point (not empty).
    bool boundPoint = false;

private:
    ReplyValue at(int position) const { return m_row.at(position); }

    const geos::geom::GeometryFactory* m_factory; // the model's; not owned
    geos::io::WKTReader m_wktReader;
    geos::io::WKBWriter m_wkbWriter;
    std::ostringstream m_stream;
    QByteArray m_slots[3];
    ReplyRows m_own; // a QJsonArray row, converted
    ReplyRow m_row;
    QSqlQuery* m_statement = nullptr; // the caller's prepared INSERT; not owned
    SqliteQuery* m_rawStatement = nullptr; // or the same on the SQLite handle
    RecordedValues* m_recorder = nullptr;   // or values kept for later
    int m_bindPosition = 0;
    int m_codePosition = 0;
    bool m_codeLoaded = false;
    bool m_rowIsOwn = false; // the row is m_own's, which the next row replaces
    bool m_geometryFailed = false;
};
