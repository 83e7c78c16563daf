// Raster basemaps: Bing imagery, OpenStreetMap, TMS tile folders and MBTiles files, with the
// loaders that a loader thread runs for the current view.

#include "gismap.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>
#include <functional>

#include <geos/geom/Envelope.h>

#include "repeatedkeys.h"
#include "vykfeature.h"
#include "vyklayer.h"
#include "source.h"

namespace vyk {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Adds one tile to the source with a pooled pixmap; fill, when given, loads its image
// first. A tile the source refuses is deleted before the exception goes on.
FeatureRaster* addTile(Source* source, QPixmap* pixmap, const geos::geom::Envelope& envelope, int rasterId,
             const TileKey& key, const std::function<void(FeatureRaster*)>& fill = {})
{
    // The tile gets its pixmap, its image and its raster id and key before addFeature(), so the
    // source receives it complete.
    FeatureRaster* tile = source->createFeatureRaster(envelope, 0);
    tile->setPixmap(pixmap);
    if (fill)
        fill(tile);
    tile->setTileInfo(rasterId, key);
    // Until addFeature() returns, the tile still belongs to this function, hence the delete before
    // the exception goes on.
    try {
        source->addFeature(tile);
    } catch (...) {
        delete tile;
        throw;
    }
    return tile;
}
// Goes out with the imagery metadata request in loadTileLayerUrl().
constexpr auto kBingStartupTag = "BingStartup";

bool hasParameter(Source* source, const char* name)
{
    // Tells whether the parameter is declared, not whether it has a value: Bing's baseurl is
    // declared from the start but stays unset until the metadata reply.
    return source->parameterDescriptor().indexOf(QLatin1String(name)) >= 0;
}

int intParameter(Source* source, const char* name, int fallback)
{
    // The fallback serves only sources that do not declare the parameter. A declared one whose
    // value is not a number gives 0.
    if (!hasParameter(source, name))
        return fallback;
    return source->getParameter(QLatin1String(name)).toInt();
}

void logMBTilesError(const QSqlQuery& query)
{
    const QString text = query.lastError().text();
    if (text.trimmed().isEmpty())
        qDebug() << "vyk::GisMap::loadTileLayerMBTiles" << "Db error:";
    else
        qDebug() << "vyk::GisMap::loadTileLayerMBTiles" << "Db error:" << text;
}

} // namespace

// Builds the key from the highest bit down, one digit per zoom level: the x bit counts 1 and the y
// bit 2. For x=3 (011), y=5 (101), z=3 the digits are 2, 1 and 3, so the key is "213". Zoom 0
// gives an empty key.
QString GisMap::tileQuadKey(int x, int y, int z)
{
    QString key;
    for (int i = z; i >= 1; --i) {
        const int mask = 1 << (i - 1);
        char digit = '0';
        if (x & mask)
            digit += 1;
        if (y & mask)
            digit += 2;
        key.append(QLatin1Char(digit));
    }
    return key;
}

// Common last step of the addBasemap methods. Names in fields and entries in values are paired by
// position, so the two lists must keep the same order; the parameters are declared before they are
// set.
Layer* GisMap::finishBasemap(Source* source, const QString& fields, const QList<QVariant>& values,
                             const QString& description)
{
    source->parameterDescriptor().create(fields);
    const QStringList names = fields.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int i = 0; i < names.size() && i < values.size(); ++i) {
        // An invalid QVariant leaves its parameter declared but unset, which is how Bing's baseurl
        // and subdomains start out.
        if (values.at(i).isValid())
            source->setParameter(names.at(i), values.at(i));
    }
    Layer* layer = m_layers->createLayerRaster(source->getName(), source, QStringLiteral("basemap"));
    layer->metadataDescriptor().create(QStringLiteral("description"));
    layer->metadataValues().setValue(0, description);
    return layer;
}

Layer* GisMap::addBasemapBing(const QString& key, bool online)
{
    // The loader captures this, so the map must outlive any load of the source. The same holds for
    // the other basemaps.
    Source* source = m_sources->createSourceOfType(
        QStringLiteral("bing"), true,
        [this](WorkerThreadContextBase* c, Source* s, const geos::geom::Envelope& e) { return loadTileLayerUrl(c, s, e); });
    source->setOnline(online);
    // baseurl and subdomains come with the metadata reply.
    return finishBasemap(source, QStringLiteral("rasterid,levels,baseurl,subdomains,replacealg,key,initapi"),
                         {2, 19, QVariant(), QVariant(), 1, key, m_basemapSettings.bingMetadataRequest()},
                         QStringLiteral("Bing aerial"));
}

Layer* GisMap::addBasemapOsm(bool online)
{
    Source* source = m_sources->createSourceOfType(
        QStringLiteral("osm"), true,
        [this](WorkerThreadContextBase* c, Source* s, const geos::geom::Envelope& e) { return loadTileLayerUrl(c, s, e); });
    source->setOnline(online);
    // The replacealg of 0 makes loadTileLayerUrl() append "/z/x/y.png" to the template, whose %1
    // takes one of the subdomains a, b and c. There is no initapi here, so an empty template is
    // logged instead of starting a metadata request.
    return finishBasemap(source, QStringLiteral("rasterid,levels,baseurl,subdomains,replacealg"),
                         {1, 18, m_basemapSettings.osmTemplate, QStringLiteral("a,b,c"), 0},
                         QStringLiteral("Open street map"));
}

Layer* GisMap::addBasemapTms(int rasterId, int levels, const QString& description, const QString& basePath,
                             bool tms)
{
    // The raster id is part of the source name, so folders need different ids to get different
    // names.
    Source* source = m_sources->createSourceOfType(
        QStringLiteral("tms_%1").arg(rasterId), true,
        [this](WorkerThreadContextBase* c, Source* s, const geos::geom::Envelope& e) { return loadTileLayerTms(c, s, e); });
    source->setOnline(false);
    return finishBasemap(source, QStringLiteral("rasterid,levels,basepath,tms"), {rasterId, levels, basePath, tms},
                         description);
}

Layer* GisMap::addBasemapMBTiles(int rasterId, const QString& fileName)
{
    // Checked before opening, because SQLite by default creates an empty database for a file that
    // is missing.
    if (!QFileInfo::exists(fileName))
        return nullptr;
    const int dbid = m_databases->addDatabase(fileName);
    QSqlDatabase* db = m_databases->getDatabase(dbid);
    if (!db) {
        m_databases->removeDatabase(dbid);
        return nullptr;
    }
    const QString name = QStringLiteral("mbtiles_%1").arg(rasterId);
    QString description = name;
    int maxZoom = 0;
    // Limits beyond any real latitude or longitude, which stay in force when the file has no
    // bounds of four parts.
    double latMin = -1000, latMax = 1000, lonMin = -1000, lonMax = 1000;
    {
        // The query lives in an inner block so that it is destroyed before releaseDatabase() gives
        // the connection back.
        QSqlQuery q(*db);
        q.setForwardOnly(true);
        if (q.prepare(QStringLiteral("select value from metadata where name=:1"))) {
            // Runs the one prepared statement again for each key. When the key is missing, value
            // is left as it was, so callers must use it only on true; finish() ends the result
            // before the next run.
            const auto read = [&q](const QString& key, QString& value) {
                q.bindValue(0, key);
                if (q.exec() && q.next()) {
                    value = q.value(0).toString();
                    q.finish();
                    return true;
                }
                q.finish();
                return false;
            };
            QString value;
            if (read(QStringLiteral("description"), value))
                description = value;
            if (read(QStringLiteral("maxzoom"), value)) {
                bool ok = false;
                // Text that is not a whole number counts as 0, which makes the file refused below.
                maxZoom = value.trimmed().toInt(&ok, 10);
                if (!ok)
                    maxZoom = 0;
            }
            if (read(QStringLiteral("bounds"), value)) {
                // The order is west, south, east, north: "6.6,35.4,18.5,47.1" gives lonMin 6.6,
                // latMin 35.4, lonMax 18.5 and latMax 47.1.
                const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
                if (parts.size() == 4) {
                    lonMin = parts.at(0).toDouble();
                    latMin = parts.at(1).toDouble();
                    lonMax = parts.at(2).toDouble();
                    latMax = parts.at(3).toDouble();
                }
            }
        }
    }
    m_databases->releaseDatabase(dbid);
    // Without a positive maxzoom there is no zoom range to load from, so the file is refused and
    // its database removed. Otherwise the database stays registered, since loadTileLayerMBTiles()
    // gets it again by dbid.
    if (maxZoom <= 0) {
        m_databases->removeDatabase(dbid);
        return nullptr;
    }
    Source* source = m_sources->createSourceOfType(
        name, true,
        [this](WorkerThreadContextBase* c, Source* s, const geos::geom::Envelope& e) { return loadTileLayerMBTiles(c, s, e); });
    source->setOnline(false);
    // Here the latitudes come before the longitudes, unlike in the bounds text; the values must
    // follow the order of the names.
    return finishBasemap(source, QStringLiteral("rasterid,levels,dbid,latmin,latmax,lonmin,lonmax"),
                         {rasterId, maxZoom, dbid, latMin, latMax, lonMin, lonMax}, description);
}

// Compares the tiles that the view needs with those the source holds, removes the ones not needed
// and returns the missing ones in fresh, for the caller to add. envelopes[i] is the extent of
// fresh[i] in the map's projection. When it returns false, the source's tiles and both lists are
// unchanged.
bool GisMap::tilesForView(Source* source, const geos::geom::Envelope& view, int levels, std::vector<TileKey>& fresh,
                          std::vector<geos::geom::Envelope>& envelopes)
{
    if (source->loadResolution() <= 0)
        return false; // not queued with a view
    const ProjEntry& mapProjection = m_view->getMapProjection();
    geos::geom::Envelope lonLat;
    if (!m_projections->projectEnvelope(mapProjection, m_geoProjection, view, lonLat))
        return false;
    // The view's middle latitude, in radians: the ground size of a Web Mercator tile shrinks
    // towards the poles, so the zoom that suits a resolution depends on it.
    const double latitude = (lonLat.getMinY() + lonLat.getMaxY()) / 2 * kPi / 180.0;
    // The zoom the load was queued for: the live view may have moved on meanwhile.
    const int z = tileZoomForView(1, levels, latitude, source->loadResolution());
    std::vector<TileKey> listed;
    // At zoom z there are 1 << z tiles along each axis, for example 8 at zoom 3.
    RasterModel::tilesInEnvelope(listed, lonLat, z, 1 << z);

    // Starts as all the tiles held; each listed one is struck off, so what remains is out of view
    // or of another zoom. With A and B held and B and C listed, C is fresh and A is removed.
    TileKeySet held;
    source->collectTileKeys(held);
    fresh.clear();
    for (const TileKey& key : listed) {
        if (held.contains(key))
            held.remove(key);
        else
            fresh.push_back(key);
    }
    source->removeTiles(held); // those no longer in view

    envelopes.clear();
    for (const TileKey& key : fresh) {
        geos::geom::Envelope tile;
        // A tile that cannot be projected gets an empty envelope rather than being skipped, which
        // keeps the two lists in step.
        if (!m_projections->projectEnvelope(m_geoProjection, mapProjection, key.envelope(), tile))
            tile = geos::geom::Envelope();
        envelopes.push_back(tile);
    }
    return true;
}

// Adds an empty tile for each missing key and asks for its image by signal; the images are not
// waited for. While an online source has no baseurl, no tile is added and the load returns false,
// after asking for the metadata if the source has an initapi and a key.
bool GisMap::loadTileLayerUrl(WorkerThreadContextBase*, Source* source, const geos::geom::Envelope& view)
{
    const QString baseUrl = source->getParameter(QStringLiteral("baseurl")).toString();
    if (baseUrl.isEmpty() && source->isOnline()) {
        if (hasParameter(source, "initapi")) {
            const QString key = source->getParameter(QStringLiteral("key")).toString();
            if (!key.isEmpty()) {
                qDebug() << "Chiedo chiave bing";
                // The key takes the place of the request's %1. Tiles can load once
                // onBingMetadataReply() has stored the baseurl.
                const QString request = source->getParameter(QStringLiteral("initapi")).toString().arg(key);
                emit askDownload(request, VerbGet, QLatin1String(kBingStartupTag), 0);
            } else {
                qDebug() << "Missing bing key!";
            }
            return false;
        }
        qDebug() << "Missing url to call!";
        return false;
    }

    const int rasterId = intParameter(source, "rasterid", 9999);
    const int levels = intParameter(source, "levels", 18);
    QStringList subdomains;
    // Blank parts are dropped, so an empty parameter gives an empty list. That selects the URL
    // form with the tile's corners and keeps the modulo below from dividing by zero.
    for (const QString& part : source->getParameter(QStringLiteral("subdomains")).toString().split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            subdomains.append(trimmed);
    }
    // With subdomains, 1 puts a quadkey into the template and 0 appends the zoom, column and row.
    // Any other value, the fallback included, leaves the url empty.
    const int replaceAlg = intParameter(source, "replacealg", 2);

    std::vector<TileKey> fresh;
    std::vector<geos::geom::Envelope> envelopes;
    if (!tilesForView(source, view, levels, fresh, envelopes))
        return false;

    int subdomainIndex = 0;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const TileKey& key = fresh[i];
        // The tile is added before the request goes out, because the request carries the tile's
        // id.
        const FeatureRaster* tile = addTile(source, m_sources->takePixmap(), envelopes[i], rasterId, key);

        QString url;
        if (source->isOnline()) {
            if (!subdomains.isEmpty()) {
                // Takes the subdomains in turn to spread the requests. The index moves before it
                // is used, so a,b,c is served as b, c, a, b.
                subdomainIndex = (subdomainIndex + 1) % subdomains.size();
                const QString subdomain = subdomains.at(subdomainIndex);
                if (replaceAlg == 1)
                    url = baseUrl.arg(subdomain).arg(tileQuadKey(key.x, key.y, key.z));
                else if (replaceAlg == 0)
                    url = baseUrl.arg(subdomain) + QStringLiteral("/%1/%2/%3.png").arg(key.z).arg(key.x).arg(key.y);
            } else {
                // Without subdomains the template takes the tile's corners in map units as %1 to
                // %4 (min x, min y, max x, max y), then the width and height in pixels as %5 and
                // %6.
                const geos::geom::Envelope& e = envelopes[i];
                url = baseUrl
                          .arg(QString::number(e.getMinX(), 'f', 6), QString::number(e.getMinY(), 'f', 6),
                               QString::number(e.getMaxX(), 'f', 6), QString::number(e.getMaxY(), 'f', 6))
                          .arg(256)
                          .arg(256);
            }
            if (url.isEmpty())
                qDebug() << "theUrl.isEmpty()";
        }
        // Also emitted for an offline source, with an empty url.
        emit askDownloadTiledImage(url, VerbGet, source->getName(), tile->id, rasterId, key.x, key.y, key.z);
    }
    return true;
}

bool GisMap::loadTileLayerTms(WorkerThreadContextBase*, Source* source, const geos::geom::Envelope& view)
{
    const QString basePath = source->getParameter(QStringLiteral("basepath")).toString();
    bool flip = false;
    if (!basePath.isEmpty())
        flip = source->getParameter(QStringLiteral("tms")).toBool();
    const int rasterId = intParameter(source, "rasterid", 9999);
    const int levels = intParameter(source, "levels", 18);

    std::vector<TileKey> fresh;
    std::vector<geos::geom::Envelope> envelopes;
    if (!tilesForView(source, view, levels, fresh, envelopes))
        return false;
    const QDir base(basePath);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const TileKey& key = fresh[i];
        // TMS counts rows from the south, the keys from the north: at zoom 3, row 2 becomes 8 - 1
        // - 2 = 5.
        const int row = flip ? (1 << key.z) - 1 - key.y : key.y;
        const QString file = base.filePath(QStringLiteral("%1/%2/%3.png").arg(key.z).arg(key.x).arg(row));
        // Tested before a pixmap is taken, so a hole uses none. No tile is held for it either, so
        // the next load looks for the file again.
        if (!QFileInfo::exists(file))
            continue; // a hole, without a message
        // The image is read here on the loader's thread. Capturing file by reference works because
        // addTile() calls fill before it returns.
        addTile(source, m_sources->takePixmap(), envelopes[i], rasterId, key,
                [&file](FeatureRaster* tile) { tile->loadFromFile(file); });
    }
    return true;
}

bool GisMap::loadTileLayerMBTiles(WorkerThreadContextBase*, Source* source, const geos::geom::Envelope& view)
{
    const int dbid = intParameter(source, "dbid", 0);
    const int rasterId = intParameter(source, "rasterid", 9999);
    const int levels = intParameter(source, "levels", 18);

    // A database obtained here must be released on each way out, the exception included; only the
    // null case has nothing to release.
    QSqlDatabase* db = m_databases->getDatabase(dbid);
    if (!db) {
        qDebug() << "databases.getDatabase(dbid) returned false";
        return false;
    }
    bool result = true;
    {
        QSqlQuery q(*db);
        q.setForwardOnly(true);
        // Prepared once and run for each tile with new values bound.
        if (!q.prepare(QStringLiteral("select tile_data from tiles where zoom_level=:1 and tile_column=:2 "
                                      "and tile_row=:3 and tile_data is not null"))) {
            logMBTilesError(q);
            result = false;
        } else {
            std::vector<TileKey> fresh;
            std::vector<geos::geom::Envelope> envelopes;
            try {
                if (tilesForView(source, view, levels, fresh, envelopes)) {
                    for (std::size_t i = 0; i < fresh.size(); ++i) {
                        const TileKey& key = fresh[i];
                        q.bindValue(0, key.z);
                        q.bindValue(1, key.x);
                        // MBTiles numbers its rows from the south as TMS does, so the row is
                        // always flipped: at zoom 2, row 0 becomes 3.
                        q.bindValue(2, (1 << key.z) - 1 - key.y);
                        // A failed query ends the loop, but the tiles already added stay and the
                        // result remains true.
                        if (!q.exec()) {
                            logMBTilesError(q);
                            break;
                        }
                        if (!q.next())
                            continue; // a hole
                        // The image bytes are taken out before finish() discards the result row.
                        const QByteArray data = q.value(0).toByteArray();
                        q.finish();
                        addTile(source, m_sources->takePixmap(), envelopes[i], rasterId, key,
                                [&data](FeatureRaster* tile) { tile->loadFromData(data); });
                    }
                } else {
                    result = false;
                }
            } catch (...) {
                q.finish();
                // The handler runs while q is still in scope, so the query is replaced by an empty
                // one to let go of the connection before the database is released.
                q = QSqlQuery();
                m_databases->releaseDatabase(dbid);
                throw;
            }
        }
        q.finish();
    }
    m_databases->releaseDatabase(dbid);
    return result;
}

// Takes the first resource of the first resource set. The outputs are written only after all
// checks have passed, so on false the caller's values are untouched.
bool GisMap::parseBingImageryMetadata(const QByteArray& body, QString& urlTemplate, QStringList& subdomains)
{
    // Has to look at the raw bytes, because Qt's parser keeps one value of a repeated key without
    // reporting it.
    if (hasRepeatedKey(body)) {
        qDebug() << "Imagery metadata refused: a key repeated in one object";
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    // A missing statusCode reads as 0 and is refused too. The lookups below work the same way: a
    // missing or mistyped entry becomes an empty array, object or text and ends in false.
    if (root.value(QLatin1String("statusCode")).toInt() != 200)
        return false;
    const QJsonArray sets = root.value(QLatin1String("resourceSets")).toArray();
    if (sets.isEmpty())
        return false;
    const QJsonArray resources = sets.at(0).toObject().value(QLatin1String("resources")).toArray();
    if (resources.isEmpty())
        return false;
    const QJsonObject resource = resources.at(0).toObject();
    QString url = resource.value(QLatin1String("imageUrl")).toString();
    QStringList names;
    for (const QJsonValue& v : resource.value(QLatin1String("imageUrlSubdomains")).toArray())
        names.append(v.toString());
    if (url.isEmpty() || names.isEmpty())
        return false;
    // The named placeholders become the numbered markers of QString::arg(), which
    // loadTileLayerUrl() fills in order: with subdomain t0 and quadkey 213, "%1/%2" becomes
    // "t0/213".
    url.replace(QLatin1String("{subdomain}"), QLatin1String("%1"));
    url.replace(QLatin1String("{quadkey}"), QLatin1String("%2"));
    url.replace(QLatin1String("{culture}"), QLatin1String("%3"));
    urlTemplate = url;
    subdomains.clear();
    subdomains = names;
    return true;
}

// The result tells whether the body was usable, not whether it was stored: without a "bing" source
// it is still true.
bool GisMap::onBingMetadataReply(const QByteArray& body)
{
    QString urlTemplate;
    QStringList subdomains;
    if (!parseBingImageryMetadata(body, urlTemplate, subdomains))
        return false;
    if (Source* source = m_sources->getSource(QStringLiteral("bing"))) {
        // Both parameters are set under one hold of the source, as they belong together: the url's
        // %1 takes one of the subdomains. They are joined with commas because loadTileLayerUrl()
        // splits them there.
        SourceGuard hold(source, BusyGui);
        source->setParameter(QStringLiteral("baseurl"), urlTemplate);
        source->setParameter(QStringLiteral("subdomains"), subdomains.join(QLatin1Char(',')));
    }
    return true;
}

} // namespace vyk
