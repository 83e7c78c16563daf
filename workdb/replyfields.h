#pragma once
// Reading the fields of the project server's replies strictly: a reply that is no JSON
// object, an object that names a key twice (a parser keeps one copy and drops the other), or
// a field of the wrong type (text where a number belongs, an object where an array belongs, a
// time that does not parse) is a failed reply, never a default value that looks like an answer.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QTime>

#include <initializer_list>
#include <vector>

namespace replyfields {

// The reply as one JSON object; false, with "ERROR JSON parsing on <method>: <why>" logged,
// when it does not parse, is no object, or some object in it names a key twice.
bool parseObject(const QByteArray& reply, const char* method, QJsonObject& out);
// Whether some object of a JSON text names a key twice (any text may be given).
bool hasRepeatedKey(const QByteArray& json);

// An integral number that fits 32 bits.
bool intOf(double d, int& out);
bool readInt(const QJsonValue& value, int& out);
// The date and clock time of a "yyyyMMddHHmmss" text, read field by field with no time zone:
// false unless it is 14 ASCII digits naming a calendar date and a clock time. A time that
// local clocks skip (the daylight-saving hour) is a time all the same.
bool readWireFields(const QString& text, QDate& date, QTime& time);
// Whether the text reads so.
bool isWireTime(const QString& text);
// A "yyyyMMddHHmmss" text naming a valid date-time, as local time; one that local clocks skip
// keeps its fields at the offset in force before the skip.
bool readWireTime(const QJsonValue& value, QDateTime& out);
// The local date-time of a wire time text, as readWireTime reads it; invalid when the text is
// no wire time.
QDateTime wireTimeOf(const QString& text);
// A server clock reading: a wire time later than 1970-01-01 00:00:00.
bool readServerTime(const QJsonValue& value, QDateTime& out);

// Optional keys: absent or null is no value (out untouched); any other value must have the
// right type.
bool optionalInt(const QJsonObject& object, const char* key, int& out);
bool optionalText(const QJsonObject& object, const char* key, QString& out);

// What a field holds.
enum class Kind {
    Int,          // an integral number that fits 32 bits
    Number,       // a finite number
    Text,         // a string
    WireTime,     // a "yyyyMMddHHmmss" string naming a valid date-time
    WireTimeOrEmpty, // the same, or the empty string
    Array,
    Object,
    TextArray,    // an array of strings
    Any,          // anything, null included
    // Positions a stored row cannot do without: null is no value for them.
    Key,          // a server id: an integral number above 0 that fits 32 bits
    Code,         // a non-empty string
    IntValue,     // an integral number that fits 32 bits
};
// Whether null (or a missing key) fails the kind.
bool needsValue(Kind kind);
bool holds(const QJsonValue& value, Kind kind);

struct Field
{
    const char* key;
    Kind kind;
    bool required = false; // else absent or null is no value
};
// Every listed field of the object holds its kind. The first that does not is logged as of
// the wrong shape (and remembered for takeLastFailure); false then.
bool checkFields(const QJsonObject& object, std::initializer_list<Field> fields, const char* method);

// A positional row: an array of at least `required` positions, each listed position holding
// its kind, or null where the kind allows it (positions past the list are not read).
bool isRow(const QJsonValue& row, const std::vector<Kind>& kinds, int required);
// The object's `key` is an array of such rows (absent counts only when not required).
bool checkRows(const QJsonObject& object, const char* key, const std::vector<Kind>& kinds, int required,
               const char* method, bool keyRequired = true);
// The object's `key` is an array of objects, each with the listed fields.
bool checkObjects(const QJsonObject& object, const char* key, std::initializer_list<Field> fields, const char* method,
                  bool keyRequired = true);

// Logs "<method>: reply field <key> has the wrong shape", remembers the key for
// takeLastFailure and returns false.
bool wrongShape(const char* method, const char* key);

// What the last failed read of this thread found: the key of a field of the wrong shape, or
// an empty key for a reply that is no readable JSON object. `found` is false when nothing
// failed since the last call; the call forgets it.
struct Failure
{
    bool found = false;
    QString key;
};
Failure takeLastFailure();

} // namespace replyfields
