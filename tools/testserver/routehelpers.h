#pragma once
// Small pieces shared by the project-server double's route files.

#include "projectstore.h"
#include "testserver.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

namespace kvtest {

// Both bases of both paths; the application code is part of the service path.
constexpr const char* kServiceBase = R"(/(tivel|tiveldev)/services/kvcoll)";
constexpr const char* kApiBase = R"(/(tivel|tiveldev)/API)";

inline std::string servicePath(const char* name)
{
    return std::string(kServiceBase) + "/" + name;
}

inline std::string apiPath(const char* name)
{
    return std::string(kApiBase) + "/" + name;
}

inline void writeJson(httplib::Response& res, const QJsonObject& o)
{
    res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

inline void refuse(httplib::Response& res, int status, const std::string& why)
{
    QJsonObject o;
    o.insert(QStringLiteral("status"), QStringLiteral("KO"));
    o.insert(QStringLiteral("error"), QString::fromStdString(why));
    res.status = status;
    writeJson(res, o);
}

inline void answerStatus(httplib::Response& res, const char* status)
{
    writeJson(res, QJsonObject{{QStringLiteral("status"), QLatin1String(status)}});
}

inline QJsonObject parseObject(const std::string& body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// A row of a table service as the compact JSON text it is stored as.
inline std::string rowText(const QJsonArray& row)
{
    return QJsonDocument(row).toJson(QJsonDocument::Compact).toStdString();
}

// The checks every service of the application makes on the values that name it; a null
// versionKey skips the program version.
inline bool checkApp(const QueryItems& q, httplib::Response& res, const char* versionKey = "swv")
{
    if (q.value("work_app") != kWorkApp) {
        refuse(res, 400, "work_app must be " + std::string(kWorkApp));
        return false;
    }
    if (versionKey && q.value(versionKey) != std::to_string(kServerAppVersion)) {
        refuse(res, 400, std::string(versionKey) + " must be " + std::to_string(kServerAppVersion));
        return false;
    }
    return true;
}

// A wire time read as UTC: the date and the clock are checked apart, so an hour the local
// clock skips at the spring change is still a time. Invalid when s is not yyyyMMddHHmmss.
inline QDateTime wireTimeUtc(const QString& s)
{
    if (s.size() != 14)
        return {};
    const QDate date = QDate::fromString(s.left(8), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(s.mid(8), QStringLiteral("HHmmss"));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

inline bool isWireTime(const std::string& s)
{
    return wireTimeUtc(QString::fromStdString(s)).isValid();
}

// A whole decimal integer; ok tells whether s was one.
inline long long integerValue(const std::string& s, bool* ok)
{
    try {
        size_t used = 0;
        const long long v = std::stoll(s, &used);
        *ok = used == s.size();
        return v;
    } catch (...) {
        *ok = false;
        return 0;
    }
}

// The integer query item key: false (and a 400 reply) when it is missing or not a number.
inline bool integerItem(const QueryItems& q, const char* key, httplib::Response& res, long long* value)
{
    bool ok = false;
    *value = integerValue(q.value(key), &ok);
    if (!ok)
        refuse(res, 400, std::string(key) + " must be a number");
    return ok;
}

} // namespace kvtest
