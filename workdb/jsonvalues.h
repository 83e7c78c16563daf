#pragma once

#include <QJsonValue>
#include <QString>

// Values read from server replies: a missing or mistyped value reads as empty text or 0.
inline QString jsonText(const QJsonValue& v)
{
    return v.isString() ? v.toString() : QString();
}

inline int jsonInt(const QJsonValue& v)
{
    return v.toInt(0);
}
