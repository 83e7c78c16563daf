// Background layers of the project-server double: the reference data of a project that the
// map draws under the network, one layer a request.
//
// GET S/getBackgroundLayer?pkid&layer&version&vari&work_app&bbox answers {"srv", "data"} with
// every row of the layer. The generated network brings rows for "planimetria", "strade",
// "cno", "ripristini" and "grafo", and for "aree_marvesta" in format 0 only; a network-plan
// commit replaces its own layer's rows. A bbox "xmin,ymin,xmax,ymax"
// (EPSG:3857) keeps the rows whose geometry's envelope meets it; an empty one keeps all.
// Unknown layer or project 404.
#include "projectroutes.h"
#include "routehelpers.h"
#include "sqlstatement.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <limits>

namespace kvtest {

namespace {

const char* const kLayers[] = {"cno", "ripristini", "planimetria", "strade", "grafo", "aree_marvesta"};
constexpr int kBackgroundLayout = 104;
constexpr int kGeometryPosition = 4;

struct Box
{
    double xmin = std::numeric_limits<double>::max();
    double ymin = std::numeric_limits<double>::max();
    double xmax = std::numeric_limits<double>::lowest();
    double ymax = std::numeric_limits<double>::lowest();

    bool isEmpty() const { return xmin > xmax; }
    bool meets(const Box& o) const { return xmin <= o.xmax && o.xmin <= xmax && ymin <= o.ymax && o.ymin <= ymax; }
};

// "xmin,ymin,xmax,ymax" as four integers; an empty text is no filter.
bool parseBox(const std::string& text, Box* box, bool* filter)
{
    *filter = !text.empty();
    if (!*filter)
        return true;
    const QStringList parts = QString::fromStdString(text).split(QLatin1Char(','));
    if (parts.size() != 4)
        return false;
    std::array<double, 4> v{};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[size_t(i)] = double(parts.at(i).trimmed().toLongLong(&ok));
        if (!ok)
            return false;
    }
    *box = Box{v[0], v[1], v[2], v[3]};
    return !box->isEmpty();
}

// The envelope of a WKT geometry: its numbers taken in pairs (two-dimensional rows).
Box envelopeOf(const QString& wkt)
{
    static const QRegularExpression number(QStringLiteral(R"([-+]?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?)"));
    Box box;
    double x = 0;
    bool haveX = false;
    for (auto it = number.globalMatch(wkt); it.hasNext();) {
        const double v = it.next().captured(0).toDouble();
        if (!haveX) {
            x = v;
            haveX = true;
            continue;
        }
        box.xmin = std::min(box.xmin, x);
        box.xmax = std::max(box.xmax, x);
        box.ymin = std::min(box.ymin, v);
        box.ymax = std::max(box.ymax, v);
        haveX = false;
    }
    return box;
}

} // namespace

void addBackgroundRoutes(TestServer& server, ProjectStore& store, int nodes)
{
    server.route("GET", servicePath("getBackgroundLayer"), [&store, nodes](const httplib::Request& req,
                                                                           httplib::Response& res) {
        const QueryItems q(req);
        if (!checkApp(q, res, "version"))
            return;
        const std::string layer = q.value("layer");
        if (std::none_of(std::begin(kLayers), std::end(kLayers), [&layer](const char* l) { return layer == l; }))
            return refuse(res, 404, "no such layer");
        Box box;
        bool filter = false;
        if (!parseBox(q.value("bbox"), &box, &filter))
            return refuse(res, 400, "bbox must be xmin,ymin,xmax,ymax");
        long long pkid = 0;
        if (!integerItem(q, "pkid", res, &pkid))
            return;
        auto guard = store.lock();
        if (!ensureNetwork(store, pkid, nodes))
            return refuse(res, 404, "no such project");
        SqlStatement rows(store.handle(), "select row from net_rows where project=? and service=? order by pos");
        rows.bind(1, pkid);
        rows.bind(2, "getBackgroundLayer-" + layer);
        QJsonArray data;
        while (rows.step()) {
            const QJsonArray row =
                QJsonDocument::fromJson(QByteArray::fromStdString(rows.text(0))).array();
            if (filter && !envelopeOf(row.at(kGeometryPosition).toString()).meets(box))
                continue;
            data.append(row);
        }
        writeJson(res, QJsonObject{{QStringLiteral("srv"), kBackgroundLayout}, {QStringLiteral("data"), data}});
    });
}

} // namespace kvtest
