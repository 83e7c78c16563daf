#pragma once
// Reading the fields of the project server's replies strictly: a field of the wrong type
// (text where a number belongs, an object where an array belongs, a time that does not
// parse) is a failed reply, never a default value that looks like an answer.

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace replyfields {

// An integral number that fits 32 bits.
bool readInt(const QJsonValue& value, int& out);
// A "yyyyMMddHHmmss" text naming a valid date-time.
bool readWireTime(const QJsonValue& value, QDateTime& out);
// A server clock reading: a wire time later than 1970-01-01 00:00:00.
bool readServerTime(const QJsonValue& value, QDateTime& out);

// Optional keys: absent or null is no value (out untouched); any other value must have the
// right type.
bool optionalInt(const QJsonObject& object, const char* key, int& out);
bool optionalText(const QJsonObject& object, const char* key, QString& out);

// Logs "<method>: reply field <key> has the wrong shape" and returns false.
bool wrongShape(const char* method, const char* key);

} // namespace replyfields
