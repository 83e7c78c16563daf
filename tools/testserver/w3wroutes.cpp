// what3words stand-in: "/v2/reverse" names a point with three words, "/v2/forward" gives
// the point of three words. A request without a key is refused as the service does.
#include "testserver.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kvtest {

namespace {

// Returns true when it has already written the 401 reply, so a handler must return at once or it
// would overwrite that reply. Any key that is not empty passes; its value is not compared with
// anything.
bool refuseWithoutKey(const httplib::Request& req, httplib::Response& res)
{
    if (!QueryItems(req).value("key").empty())
        return false;
    res.status = 401;
    res.set_content(R"({"status":{"code":401,"message":"Missing key"}})", "application/json");
    return true;
}

std::string json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

void addW3wRoutes(TestServer& server)
{
    server.route("GET", "/v2/reverse", [](const httplib::Request& req, httplib::Response& res) {
        if (refuseWithoutKey(req, res))
            return;
        QJsonObject reply;
        // The words are the same for every point, so a test can expect them literally; only
        // coords, sent back as text, depends on the request.
        reply.insert(QStringLiteral("words"), QStringLiteral("indice.vasto.lampada"));
        reply.insert(QStringLiteral("coords"), QString::fromStdString(QueryItems(req).value("coords")));
        res.set_content(json(reply), "application/json");
    });
    server.route("GET", "/v2/forward", [](const httplib::Request& req, httplib::Response& res) {
        if (refuseWithoutKey(req, res))
            return;
        // A fixed point whatever the words are. lat and lng are JSON numbers here, unlike the
        // coords text of the reverse reply.
        QJsonObject geometry;
        geometry.insert(QStringLiteral("lat"), 45.464211);
        geometry.insert(QStringLiteral("lng"), 9.191383);
        QJsonObject reply;
        reply.insert(QStringLiteral("words"), QString::fromStdString(QueryItems(req).value("addr")));
        reply.insert(QStringLiteral("geometry"), geometry);
        res.set_content(json(reply), "application/json");
    });
}

} // namespace kvtest
