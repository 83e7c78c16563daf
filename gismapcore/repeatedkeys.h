#pragma once
// JSON from outside the program (a server's reply, a downloaded or chosen file, data that
// arrived inside such a reply) is refused when some object in it names a key twice: Qt's
// parser keeps the last copy, so a second value could hide behind the one a reader checked.

#include <QByteArray>

class QJsonDocument;

namespace vyk {

// Whether some object of a JSON text names a key twice (any text may be given).
bool hasRepeatedKey(const QByteArray& json);

// The document of a JSON text from outside; false, with "ERROR JSON parsing on <caller>: <why>"
// logged, when it does not parse or names a key twice.
bool parseOutsideJson(const QByteArray& json, const char* caller, QJsonDocument& doc);

} // namespace vyk
