/*
 * Each reader checks the JSON value first and writes its out parameter only on success, so the
 * caller's earlier value survives a refusal. The time readers build on each other, and the
 * optional ones look the key up before they judge its type.
 */
#include "replyfields.h"

#include <QDebug>

#include "jsonrow.h"

namespace replyfields {

namespace {

constexpr auto kWireTime = "yyyyMMddHHmmss";

} // namespace

bool readInt(const QJsonValue& value, int& out)
{
    bool isInteger = false;
    const int n = JsonRowBinder::readInt(value, &isInteger);
    if (isInteger)
        out = n;
    return isInteger;
}

bool readWireTime(const QJsonValue& value, QDateTime& out)
{
    if (!value.isString())
        return false;
    const QDateTime t = QDateTime::fromString(value.toString(), QLatin1String(kWireTime));
    if (!t.isValid())
        return false;
    out = t;
    return true;
}

bool readServerTime(const QJsonValue& value, QDateTime& out)
{
    QDateTime t;
    // The bound itself is refused: 19700101000000 fails, 19700101000001 passes.
    if (!readWireTime(value, t) || t <= QDateTime::fromString(QStringLiteral("19700101000000"), QLatin1String(kWireTime)))
        return false;
    out = t;
    return true;
}

bool optionalInt(const QJsonObject& object, const char* key, int& out)
{
    const auto it = object.constFind(QLatin1String(key));
    // The order matters: the constEnd() test comes first because that iterator must not be
    // dereferenced.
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

bool wrongShape(const char* method, const char* key)
{
    // Both texts go into one arg() call, so a percent sign in the method name is not taken for a
    // place marker.
    qDebug().noquote() << QStringLiteral("%1: reply field \"%2\" has the wrong shape")
                              .arg(QLatin1String(method), QLatin1String(key));
    return false;
}

} // namespace replyfields
