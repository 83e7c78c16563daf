/*
 * Serves map tiles drawn on request, so a map client can run against the test server.
 * addTileRoutes registers the handlers: the XYZ and quadkey ones reduce their path to zoom, column
 * and row and pass these to answerTile, which checks the range before it draws. The metadata
 * handler gives out an image address that, once filled in, has the form of the quadkey route. No
 * handler keeps state between requests.
 */
#include "testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kvtest {

namespace {

// At zoom z the grid is 2^z tiles wide and high: zoom 0 has only 0/0, zoom 3 takes 0 to 7 on both
// axes. The zoom is checked first because it becomes a shift count.
bool inRange(int z, int x, int y)
{
    if (z < 0 || z > 30)
        return false;
    const long long n = 1LL << z;
    return x >= 0 && y >= 0 && x < n && y < n;
}

void answerTile(httplib::Response& res, int z, int x, int y, TileStyle style = TileStyle::Streets)
{
    if (!inRange(z, x, y)) {
        res.status = 404;
        res.set_content("no such tile\n", "text/plain");
        return;
    }
    res.set_content(drawTilePng(z, x, y, 256, style), "image/png");
}

// The route patterns let only digits through, so a failed conversion means a number too large for
// int. It becomes -1, which inRange refuses, and the client gets a 404.
int number(const httplib::Request& req, size_t i)
{
    try {
        return std::stoi(req.matches[i].str());
    } catch (...) {
        return -1;
    }
}

} // namespace

void addTileRoutes(TestServer& server)
{
    // XYZ tiles, with and without a leading "subdomain" segment.
    server.route("GET", R"(/(\d+)/(\d+)/(\d+)\.png)",
                 [](const httplib::Request& req, httplib::Response& res) {
                     answerTile(res, number(req, 1), number(req, 2), number(req, 3));
                 });
    // Group 1 is the subdomain and is ignored, so the numbers start at group 2.
    server.route("GET", R"(/([A-Za-z0-9_-]+)/(\d+)/(\d+)/(\d+)\.png)",
                 [](const httplib::Request& req, httplib::Response& res) {
                     answerTile(res, number(req, 2), number(req, 3), number(req, 4));
                 });

    // Quadkey tiles as named by the imagery metadata below.
    server.route("GET", R"(/bing/([A-Za-z0-9_-]+)/a([0-3]*)\.png)",
                 [](const httplib::Request& req, httplib::Response& res) {
                     // The key's length is the zoom, and each digit gives one bit of x (bit 0) and
                     // one of y (bit 1), highest first. "213" has the masks 4, 2, 1, so x = 2 + 1
                     // = 3 and y = 4 + 1 = 5 at zoom 3. An empty key is tile 0/0 at zoom 0.
                     const std::string quadkey = req.matches[2].str();
                     int x = 0, y = 0;
                     const int z = int(quadkey.size());
                     for (int i = 0; i < z; ++i) {
                         const int mask = 1 << (z - 1 - i);
                         const int digit = quadkey[size_t(i)] - '0';
                         if (digit & 1)
                             x |= mask;
                         if (digit & 2)
                             y |= mask;
                     }
                     answerTile(res, z, x, y, TileStyle::Aerial);
                 });

    // Imagery metadata: a key "invalid" (or none) is refused the way the real service does.
    server.route("GET", R"(/REST/V1/Imagery/Metadata/Aerial)",
                 [](const httplib::Request& req, httplib::Response& res) {
                     const std::string key = req.get_param_value("key");
                     QJsonObject reply;
                     if (key.empty() || key == "invalid") {
                         reply.insert(QStringLiteral("statusCode"), 401);
                         reply.insert(QStringLiteral("statusDescription"),
                                      QStringLiteral("Unauthorized"));
                         reply.insert(QStringLiteral("resourceSets"), QJsonArray());
                         res.status = 401;
                     } else {
                         // The braces are left for the client to fill in: subdomain t0 and quadkey
                         // 213 give /bing/t0/a213.png, which the quadkey route above takes.
                         const QString url =
                             QString::fromStdString(TestServer::selfBase(req))
                             + QStringLiteral("/bing/{subdomain}/a{quadkey}.png?mkt={culture}");
                         QJsonObject resource;
                         resource.insert(QStringLiteral("imageUrl"), url);
                         resource.insert(QStringLiteral("imageUrlSubdomains"),
                                         QJsonArray{QStringLiteral("t0"), QStringLiteral("t1"),
                                                    QStringLiteral("t2"), QStringLiteral("t3")});
                         // Has to agree with the 256 pixels that answerTile draws.
                         resource.insert(QStringLiteral("imageWidth"), 256);
                         resource.insert(QStringLiteral("imageHeight"), 256);
                         resource.insert(QStringLiteral("zoomMin"), 1);
                         resource.insert(QStringLiteral("zoomMax"), 19);
                         QJsonObject set;
                         set.insert(QStringLiteral("estimatedTotal"), 1);
                         set.insert(QStringLiteral("resources"), QJsonArray{resource});
                         reply.insert(QStringLiteral("statusCode"), 200);
                         reply.insert(QStringLiteral("statusDescription"), QStringLiteral("OK"));
                         reply.insert(QStringLiteral("resourceSets"), QJsonArray{set});
                     }
                     res.set_content(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString(),
                                     "application/json");
                 });
}

} // namespace kvtest
