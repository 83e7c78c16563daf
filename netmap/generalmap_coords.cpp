// The project map item's coordinates, position, view state, reloads, what3words and the
// offline basemaps of the download folder.
#include "networkmaps.h"
#include "recordsmodel.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QUrlQuery>

#include <cmath>

#include <geos/geom/GeometryFactory.h>
#include <geos/geom/Point.h>

#include "edimodel.h"
#include "geometryhelpers.h"
#include "repeatedkeys.h"
#include "vyklayer.h"
#include "source.h"

namespace vyk {

namespace {

// Ties the map view to positions given as text, by a receiver or by what3words, and keeps its
// layers current. Points are converted between the map projection and EPSG 4326, 3003 or 3004, and
// every move of the centre made here ends in centreOn, which also queues a view load. A what3words
// lookup is asynchronous: sendW3w queues a tagged request and mapDataReply later hands the answer
// to w3wReply, which either emits a signal or moves the map. The reload methods refresh sources
// and then queue a view load, while the basemap scans register what they find in the download
// folder.
constexpr auto kW3wGet = "w3wget";
// The tag travels with the request and comes back in mapDataReply. It is the only thing that tells
// a reply carrying words from one carrying a position.
constexpr auto kW3wSet = "w3wset";

// Only builds the path and does not create the folder, so both scans check that it exists.
QString vantuFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QStringLiteral("/vantu");
}

// Exactly two numbers separated by ",".
bool parsePair(const QString& text, double& first, double& second)
{
    // Empty parts are kept so that "12,,5" yields three parts and is refused instead of being read
    // as 12 and 5.
    const QStringList parts = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return false;
    bool ok1 = false;
    bool ok2 = false;
    first = parts.at(0).toDouble(&ok1);
    second = parts.at(1).toDouble(&ok2);
    return ok1 && ok2;
}

} // namespace

// ---- coordinates

bool GeneralMap::projectToMap(int epsg, double x, double y, double& outX, double& outY)
{
    // Typed coordinates, a receiver's fix and a what3words reply are outside input: only a
    // usable point goes in and only a usable one comes out.
    if (!isUsableCoordinate(x, y))
        return false;
    try {
        // The result is checked again because a transform can report success and still give a
        // point that the map cannot use. A false return may leave outX and outY already written.
        return projections().projectPoint(projections().getProjection(epsg), view().getMapProjection(), x, y, outX,
                                          outY)
            && isUsableCoordinate(outX, outY);
    } catch (const std::exception& e) {
        qWarning() << "vyk::GeneralMap" << e.what();
        return false;
    }
}

// Expects map projection units. Moving the centre does not load data by itself, so the load is
// queued right after it.
void GeneralMap::centreOn(double x, double y)
{
    setCenter(x, y);
    enqueueViewLoad();
}

QString GeneralMap::getFormattedCoords(QPointF theCoordinates, eFormatType whatFormat)
{
    const double x = theCoordinates.x();
    const double y = theCoordinates.y();
    // The point is already in map units, so no transform is needed: 1234.567 and 89.1 become
    // "1234.57,89.10".
    if (whatFormat == FormatProjected)
        return QStringLiteral("%1,%2").arg(x, 0, 'f', 2).arg(y, 0, 'f', 2);
    int epsg = 0;
    switch (whatFormat) {
    case FormatLatLon:
    // what3words is asked by latitude and longitude, so it shares the geographic system.
    case FormatW3W: epsg = 4326; break;
    case FormatMonteMarioZone1: epsg = 3003; break;
    case FormatMonteMarioZone2: epsg = 3004; break;
    default: return QString();
    }
    double out[2] = {0, 0};
    try {
        if (!projections().projectPoint(view().getMapProjection(), projections().getProjection(epsg), x, y, out))
            return QString();
    } catch (const std::exception& e) {
        qWarning() << "vyk::GeneralMap::getFormattedCoords" << e.what();
        return QString();
    }
    switch (whatFormat) {
    // The transform gives longitude in out[0] and latitude in out[1], while the text puts latitude
    // first: 12.5 and 41.9 become "41.9000,12.5000".
    case FormatLatLon: return QStringLiteral("%1,%2").arg(out[1], 0, 'f', 4).arg(out[0], 0, 'f', 4);
    case FormatW3W:
        sendW3w(QStringLiteral("/v2/reverse"),
                {{QStringLiteral("coords"), QStringLiteral("%1,%2").arg(out[1], 0, 'f', 6).arg(out[0], 0, 'f', 6)},
                 {QStringLiteral("key"), m_w3wKey},
                 {QStringLiteral("lang"), QStringLiteral("it")}},
                kW3wGet);
        // The words are not known yet. They arrive later through the w3wReadyGet signal, so an
        // empty return is not an error for this format.
        return QString();
    default: return QStringLiteral("%1,%2").arg(out[0], 0, 'f', 2).arg(out[1], 0, 'f', 2);
    }
}

void GeneralMap::gotoFormattedCoords(QString theCoordinates, eFormatType whatFormat)
{
    double first = 0;
    double second = 0;
    double x = 0;
    double y = 0;
    switch (whatFormat) {
    case FormatProjected:
        if (parsePair(theCoordinates, first, second))
            centreOn(first, second);
        return;
    case FormatLatLon:
        // The text has latitude first but projectToMap wants x first, hence the swap: "41.9,12.5"
        // goes in as x 12.5 and y 41.9. This mirrors getFormattedCoords.
        if (parsePair(theCoordinates, first, second) && projectToMap(4326, second, first, x, y))
            centreOn(x, y);
        return;
    case FormatMonteMarioZone1:
    case FormatMonteMarioZone2:
        // Easting comes first here, in the same order as getFormattedCoords writes it, so no swap
        // is made.
        if (parsePair(theCoordinates, first, second)
            && projectToMap(whatFormat == FormatMonteMarioZone1 ? 3003 : 3004, first, second, x, y))
            centreOn(x, y);
        return;
    case FormatW3W: {
        QString words = theCoordinates;
        // People paste addresses with the leading slashes, but the query takes the bare words:
        // "///a.b.c" is sent as "a.b.c".
        if (words.startsWith(QLatin1String("///")))
            words.remove(0, 3);
        sendW3w(QStringLiteral("/v2/forward"),
                {{QStringLiteral("addr"), words},
                 {QStringLiteral("key"), m_w3wKey},
                 {QStringLiteral("lang"), QStringLiteral("it")},
                 {QStringLiteral("format"), QStringLiteral("json")}},
                kW3wSet);
        return;
    }
    }
}

QString GeneralMap::currentViewExtent()
{
    return extentText(view().getEnvelope());
}

QString GeneralMap::extentText(const geos::geom::Envelope& e)
{
    // Order is min x, min y, max x, max y, rounded outwards and widened by 100 units: a minimum of
    // 1234.7 gives 1134 and a maximum of 1234.2 gives 1335.
    return QStringLiteral("%1,%2,%3,%4")
        .arg(saturatedInt64(std::floor(e.getMinX()) - 100))
        .arg(saturatedInt64(std::floor(e.getMinY()) - 100))
        .arg(saturatedInt64(std::ceil(e.getMaxX()) + 100))
        .arg(saturatedInt64(std::ceil(e.getMaxY()) + 100));
}

// ---- what3words

void GeneralMap::sendW3w(const QString& path, const QList<QPair<QString, QString>>& items, const char* tag)
{
    if (m_w3wKey.isEmpty()) {
        qDebug() << "vyk::GeneralMap" << "no what3words key in maps.ini";
        return;
    }
    QUrl url(m_w3wBase + path);
    // The key travels in the query: only over TLS, or to this machine.
    const QHostAddress host(url.host());
    // QHostAddress parses only literal addresses and is null for a name, so "localhost" needs its
    // own comparison.
    const bool local = url.host() == QLatin1String("localhost") || (!host.isNull() && host.isLoopback());
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && !(url.scheme() == QLatin1String("http") && local))) {
        // The query is attached further down, so the key is not yet part of the address that gets
        // logged.
        qDebug() << "vyk::GeneralMap" << "what3words address refused:" << urlForLog(url);
        return;
    }
    QUrlQuery query;
    query.setQueryItems(items);
    url.setQuery(query);
    downloads().sendRequest(url, VerbGet, KindPlain, QLatin1String(tag), 0);
}

bool GeneralMap::mapDataReply(QNetworkReply* reply, QString tag, int id)
{
    // Tags other than the two above belong to the base class, which must get its replies
    // untouched.
    if (tag != QLatin1String(kW3wGet) && tag != QLatin1String(kW3wSet))
        return GisMap::mapDataReply(reply, tag, id);
    // The queue moves on before the reply is read, so a refused or throwing reply cannot hold up
    // the next request.
    downloads().startNextRequest();
    try {
        w3wReply(reply, tag);
    } catch (const std::exception& e) {
        qWarning() << "vyk::GeneralMap::mapDataReply" << e.what();
    }
    return false;
}

void GeneralMap::w3wReply(QNetworkReply* reply, const QString& tag)
{
    if (reply->error() != QNetworkReply::NoError
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return;
    const QByteArray body = vyk::replyBody(reply);
    // Tested on the raw bytes, because a parsed QJsonObject holds one value per key and no longer
    // shows the repetition.
    if (vyk::hasRepeatedKey(body)) {
        qDebug() << "what3words reply refused: a key repeated in one object";
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return;
    const QJsonObject object = document.object();
    if (tag == QLatin1String(kW3wGet)) {
        if (object.contains(QStringLiteral("words")))
            emit w3wReadyGet(object.value(QStringLiteral("words")).toString());
        return;
    }
    if (!object.value(QStringLiteral("geometry")).isObject())
        return;
    const QJsonObject geometry = object.value(QStringLiteral("geometry")).toObject();
    const QJsonValue lng = geometry.value(QStringLiteral("lng"));
    const QJsonValue lat = geometry.value(QStringLiteral("lat"));
    double x = 0;
    double y = 0;
    if (lng.isDouble() && lat.isDouble() && projectToMap(4326, lng.toDouble(), lat.toDouble(), x, y))
        centreOn(x, y);
}

// ---- view state and position

bool GeneralMap::saveCurrentView()
{
    return model && model->setMetadata(QStringLiteral("initial_view"), view().toJson());
}

bool GeneralMap::restoreCurrentView()
{
    if (!model)
        return false;
    const QString text = model->getMetadata(QStringLiteral("initial_view"));
    if (text.isEmpty())
        return false;
    const bool ok = view().fromJson(text);
    // The load and the repaint follow only a successful parse. Without a model or a stored view
    // the method returns false and the current view stays.
    if (ok) {
        enqueueViewLoad();
        update();
    }
    return ok;
}

void GeneralMap::setGPSPosition(double latitude, double longitude)
{
    if (!m_gps)
        return;
    double x = 0;
    double y = 0;
    // Longitude is x, so the arguments are swapped. An unusable fix returns before anything is
    // cleared, and the last good position stays on the map.
    if (!projectToMap(4326, longitude, latitude, x, y))
        return;
    try {
        SourceGuard hold(m_gps, BusyGui);
        // The source holds one position at a time, under id 1, which centerGPSPosition looks up.
        m_gps->clearFeatures(true);
        std::unique_ptr<geos::geom::Point> point(geometryFactory()->createPoint(geos::geom::Coordinate(x, y)));
        std::unique_ptr<Feature> feature(m_gps->createFeature(1, point.get()));
        m_gps->addFeature(feature.get());
        // Released only after addFeature has returned. Deleting either object here would leave the
        // source pointing at freed memory.
        feature.release();
        point.release();
    } catch (const std::exception& e) {
        qWarning() << "vyk::GeneralMap::setGPSPosition" << e.what();
    }
    update();
}

void GeneralMap::centerGPSPosition()
{
    if (!m_gps)
        return;
    geos::geom::Coordinate c;
    {
        SourceGuard hold(m_gps, BusyGui);
        const Feature* feature = m_gps->getFeatureById(1);
        if (!feature || !feature->geometry || feature->geometry->isEmpty())
            return;
        // The coordinate is copied while the guard is held. The guard ends with this block, before
        // centreOn queues a load.
        c = *feature->geometry->getCoordinate();
    }
    centreOn(c.x, c.y);
}

bool GeneralMap::addPoi(QString description)
{
    if (!model)
        return false;
    const geos::geom::Coordinate& c = view().getCenter();
    return model->records().createPoi(c.x, c.y, description);
}

// ---- reloads

void GeneralMap::processReloads()
{
    subscribeReloads();
    if (!model || !m_nodes || !m_pendingReloads)
        return;
    // Takes all pending bits and clears them in one step, so a notice that arrives during the
    // reloads is kept for the next call. The checks above return before this, which leaves the
    // bits pending until there is a model.
    const int layers = m_pendingReloads->exchange(0);
    if (layers & ReloadNotice::Nodes)
        reload(m_nodes);
    if (layers & ReloadNotice::Routes)
        reload(m_routes);
    if (layers & ReloadNotice::Additionals) {
        for (Source* source : sources().getSourcesFlagged(QStringLiteral("is_add")))
            reload(source);
    }
    // One view load serves all the layers: with Nodes and Routes both pending there are two
    // reloads but a single load.
    if (layers)
        enqueueViewLoad();
}

void GeneralMap::processMapZoom()
{
    if (!model || !m_phNodes)
        return;
    for (Source* photos : {m_phNodes, m_phRoutes}) {
        // Photos are reloaded when they have no recorded sequence or when it differs from the
        // model's photo counter, so unchanged ones cost nothing.
        const QVariant loaded = photos->getParameter(QStringLiteral("loadseq"));
        if (loaded.isNull() || loaded.toInt() != model->getPhotosChanged())
            reload(photos);
    }
    double x = 0;
    double y = 0;
    if (model->processMapZoom(x, y))
        centreOn(x, y);
    else
        enqueueViewLoad();
}

void GeneralMap::reloadAdditionalsLayers()
{
    std::vector<Layer*> vectormap;
    layers().getGroupLayers(QStringLiteral("vectormap"), vectormap);
    for (Layer* layer : vectormap)
        reload(layer->getSource());
    enqueueViewLoad();
}

// ---- offline basemaps

void GeneralMap::addTmsLayers()
{
    const QDir folder(vantuFolder());
    if (!folder.exists())
        return;
    // Incremented before use, so the first accepted folder gets 1001. The listing is unsorted, so
    // ids may differ between runs.
    int rasterId = 1000;
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort)) {
        QFile file(QDir(entry.filePath()).filePath(QStringLiteral("tilemapresource.xml")));
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly)) {
            qDebug() << "Error while loading file" << file.fileName();
            continue;
        }
        QDomDocument document;
        if (!document.setContent(&file))
            continue;
        const QDomElement root = document.documentElement();
        if (root.tagName().compare(QLatin1String("TileMap"), Qt::CaseInsensitive) != 0)
            continue;
        QString title;
        int levels = 0;
        for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            if (child.tagName() == QLatin1String("Title")) {
                title = child.firstChild().nodeValue();
                qDebug() << "Found" << title;
            } else if (child.tagName() == QLatin1String("TileSets")) {
                for (QDomElement set = child.firstChildElement(QStringLiteral("TileSet")); !set.isNull();
                     set = set.nextSiblingElement(QStringLiteral("TileSet")))
                    levels = std::max(levels, set.attribute(QStringLiteral("href"), QStringLiteral("1")).toInt());
            }
        }
        // A folder needs a title and a level above 0, so one whose only set has href "0" is
        // skipped.
        if (!title.isEmpty() && levels > 0)
            addBasemapTms(++rasterId, levels, title, entry.filePath(), true);
    }
}

void GeneralMap::addMbtilesLayers()
{
    const QDir folder(vantuFolder());
    if (!folder.exists())
        return;
    // Incremented after use, so the first file gets 1100, unlike the tile folders above.
    int rasterId = 1100;
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files, QDir::NoSort)) {
        if (entry.fileName().endsWith(QLatin1String(".mbtiles"), Qt::CaseInsensitive))
            addBasemapMBTiles(rasterId++, entry.filePath());
    }
}

} // namespace vyk
