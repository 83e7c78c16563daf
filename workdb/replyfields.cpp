/*
 * Checks server replies field by field before their values are used. parseObject yields the
 * object; checkFields, checkRows and checkObjects then test its content, with holds deciding
 * whether one value fits its kind. These report a failure through a per-thread record that
 * takeLastFailure hands out and clears. The single-value readers, such as readInt and
 * optionalText, only return false and record nothing.
 */
#include "replyfields.h"

#include "repeatedkeys.h"

#include <QDebug>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace replyfields {

namespace {

// One record per thread, so that replies read in parallel do not mix; a later failure overwrites
// an earlier one.
thread_local Failure t_lastFailure;

void remember(const QString& key)
{
    t_lastFailure.found = true;
    t_lastFailure.key = key;
}

} // namespace

bool hasRepeatedKey(const QByteArray& json)
{
    return vyk::hasRepeatedKey(json);
}

bool parseObject(const QByteArray& reply, const char* method, QJsonObject& out)
{
    QJsonDocument doc;
    bool ok = vyk::parseOutsideJson(reply, method, doc);
    if (ok && !doc.isObject()) {
        qDebug().noquote() << QStringLiteral("ERROR JSON parsing on %1: not an object").arg(QLatin1String(method));
        ok = false;
    }
    if (!ok) {
        // The empty key stands for a reply that failed as a whole, before any field was looked at.
        remember(QString());
        return false;
    }
    out = doc.object();
    return true;
}

// The range test is written as a negated "within", because NaN fails both comparisons and is thus
// refused. It must precede the conversion to int, which is undefined outside the range. The
// conversion cuts the fraction, so 2.5 becomes 2 and no longer equals its source.
bool intOf(double d, int& out)
{
    // Not NaN and within range, then with no fraction.
    if (!(d >= double(std::numeric_limits<qint32>::min()) && d <= double(std::numeric_limits<qint32>::max())))
        return false;
    const int n = int(d);
    if (double(n) != d)
        return false;
    out = n;
    return true;
}

bool readInt(const QJsonValue& value, int& out)
{
    return value.isDouble() && intOf(value.toDouble(), out);
}

namespace {

// The number written by `count` ASCII digits; -1 when one of them is not such a digit.
int number(const QChar* text, int count)
{
    int n = 0;
    for (int i = 0; i < count; ++i) {
        // Compared with the ASCII digits alone, so digits of other scripts are refused. Callers
        // pass at most four characters, so the sum cannot overflow.
        const ushort c = text[i].unicode();
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace

bool readWireFields(const QString& text, QDate& date, QTime& time)
{
    if (text.size() != 14)
        return false;
    const QChar* c = text.constData();
    const int year = number(c, 4);
    const int month = number(c + 4, 2);
    const int day = number(c + 6, 2);
    const int hour = number(c + 8, 2);
    const int minute = number(c + 10, 2);
    const int second = number(c + 12, 2);
    // A negative part marks a character that was no digit. The calendar test then refuses
    // "20230229120000", since 2023 has no 29 February, and the clock test refuses hour 24 or
    // second 60.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0
        || !QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second))
        return false;
    date = QDate(year, month, day);
    time = QTime(hour, minute, second);
    return true;
}

bool isWireTime(const QString& text)
{
    QDate date;
    QTime time;
    return readWireFields(text, date, time);
}

bool readWireTime(const QJsonValue& value, QDateTime& out)
{
    QDate date;
    QTime time;
    if (!value.isString() || !readWireFields(value.toString(), date, time))
        return false;
    out = QDateTime(date, time);
    // The offset is taken from the same clock time one day earlier, before the skip. Where clocks
    // jump from 02:00 to 03:00 and the day before was at +01:00, 02:30 stays 02:30 at +01:00.
    if (!out.isValid()) // in the hour local clocks skip
        out = QDateTime(date, time, Qt::OffsetFromUTC, QDateTime(date.addDays(-1), time).offsetFromUtc());
    return true;
}

QDateTime wireTimeOf(const QString& text)
{
    QDateTime out;
    // The result can be ignored: on failure the date-time stays as constructed, which is invalid.
    readWireTime(QJsonValue(text), out);
    return out;
}

bool readServerTime(const QJsonValue& value, QDateTime& out)
{
    QDateTime t;
    if (!readWireTime(value, t))
        return false;
    // Compared by its fields, as a clock reading with no zone.
    const QDate epoch(1970, 1, 1);
    // Midnight of 1 January 1970 itself is refused; one second later passes.
    if (t.date() < epoch || (t.date() == epoch && t.time() == QTime(0, 0)))
        return false;
    out = t;
    return true;
}

bool optionalInt(const QJsonObject& object, const char* key, int& out)
{
    const auto it = object.constFind(QLatin1String(key));
    // The order matters: an absent key ends the test before the iterator is read, and only readInt
    // can write the output.
    return it == object.constEnd() || it.value().isNull() || readInt(it.value(), out);
}

bool optionalText(const QJsonObject& object, const char* key, QString& out)
{
    const auto it = object.constFind(QLatin1String(key));
    if (it == object.constEnd() || it.value().isNull())
        return true;
    if (!it.value().isString())
        return false;
    out = it.value().toString();
    return true;
}

bool holds(const QJsonValue& value, Kind kind)
{
    int n = 0;
    switch (kind) {
    case Kind::Int: return readInt(value, n);
    case Kind::Number: return value.isDouble() && std::isfinite(value.toDouble());
    case Kind::Text: return value.isString();
    case Kind::WireTime: return value.isString() && isWireTime(value.toString());
    case Kind::WireTimeOrEmpty: {
        if (!value.isString())
            return false;
        const QString text = value.toString();
        return text.isEmpty() || isWireTime(text);
    }
    case Kind::Array: return value.isArray();
    case Kind::Object: return value.isObject();
    case Kind::TextArray: {
        if (!value.isArray())
            return false;
        const QJsonArray items = value.toArray();
        return std::all_of(items.begin(), items.end(), [](const QJsonValue& v) { return v.isString(); });
    }
    case Kind::Any: return true;
    // Zero and negative numbers fit 32 bits but are no key, so Int accepts them and Key does not.
    case Kind::Key: return readInt(value, n) && n > 0;
    case Kind::Code: return value.isString() && !value.toString().isEmpty();
    case Kind::IntValue: return readInt(value, n);
    }
    return false;
}

bool needsValue(Kind kind)
{
    return kind == Kind::Key || kind == Kind::Code || kind == Kind::IntValue;
}

bool checkFields(const QJsonObject& object, std::initializer_list<Field> fields, const char* method)
{
    for (const Field& f : fields) {
        const QJsonValue v = object.value(QLatin1String(f.key));
        const bool none = v.isUndefined() || v.isNull();
        // Null never reaches holds, which refuses it for every kind but Any. A Key, Code or
        // IntValue field fails on null or absence even when it is not marked required; a required
        // Any field fails too.
        if (none ? (f.required || needsValue(f.kind)) : !holds(v, f.kind))
            return wrongShape(method, f.key);
    }
    return true;
}

bool isRow(const QJsonValue& row, const std::vector<Kind>& kinds, int required)
{
    if (!row.isArray())
        return false;
    const QJsonArray values = row.toArray();
    if (values.size() < required)
        return false;
    // Only positions present in both the row and the list are tested. With five kinds and three
    // required, a row of four passes the length test and has its four positions checked.
    const int size = std::min(values.size(), int(kinds.size()));
    for (int position = 0; position < size; ++position) {
        const Kind kind = kinds[size_t(position)];
        if (kind == Kind::Any)
            continue;
        const QJsonValue v = values.at(position);
        // A null passes here for every kind that needsValue does not name, even within the
        // required positions: `required` counts positions, not values.
        if (v.isNull() ? needsValue(kind) : !holds(v, kind))
            return false;
    }
    return true;
}

bool checkRows(const QJsonObject& object, const char* key, const std::vector<Kind>& kinds, int required,
               const char* method, bool keyRequired)
{
    const QJsonValue rows = object.value(QLatin1String(key));
    // Only an absent key is excused. An explicit null is not undefined, so it fails as no array
    // even when the key is optional.
    if (rows.isUndefined() && !keyRequired)
        return true;
    if (!rows.isArray())
        return wrongShape(method, key);
    for (const QJsonValue& row : rows.toArray()) {
        if (!isRow(row, kinds, required))
            return wrongShape(method, key);
    }
    return true;
}

bool checkObjects(const QJsonObject& object, const char* key, std::initializer_list<Field> fields, const char* method,
                  bool keyRequired)
{
    const QJsonValue items = object.value(QLatin1String(key));
    if (items.isUndefined() && !keyRequired)
        return true;
    if (!items.isArray())
        return wrongShape(method, key);
    for (const QJsonValue& item : items.toArray()) {
        // When an inner field fails, checkFields has already logged and remembered its key. The
        // call below then logs the list's key and replaces the remembered one, so takeLastFailure
        // names the list.
        if (!item.isObject() || !checkFields(item.toObject(), fields, method))
            return wrongShape(method, key);
    }
    return true;
}

bool wrongShape(const char* method, const char* key)
{
    qDebug().noquote() << QStringLiteral("%1: reply field \"%2\" has the wrong shape")
                              .arg(QLatin1String(method), QLatin1String(key));
    remember(QLatin1String(key));
    return false;
}

Failure takeLastFailure()
{
    Failure f = t_lastFailure;
    // Reset after the copy, so that a second call without a new failure returns `found` false.
    t_lastFailure = Failure();
    return f;
}

} // namespace replyfields
