/*
 * Copies the tiles of the framed view into the tile cache, skipping those already there.
 * prepareProcess builds a list of zoom levels with their missing tiles; startProcess then takes
 * step numbers in order from 0, asking for at most one download per step. Replies come back
 * through dataReply and tiledImageReply, which report the step done so that the next may be
 * started. They accept only the step asked for last, and a failure ends the run through finish.
 */
#include "offlinemap.h"

#include <QDebug>
#include <QNetworkReply>

#include <geos/geom/Envelope.h>

#include "edimodel.h"
#include "imagefile.h"
#include "vyklayer.h"
#include "ownersettings.h"

namespace vyk {

// One pointer shared by all items of this class; while it is null, saving and restoring the view
// just return false.
EdiModel* OfflineMap::model = nullptr;

namespace {

// dataReply compares this tag whole, while tiledImageReply accepts any tag starting with "dwn_",
// so tile tags must keep that prefix.
constexpr auto kStartupTag = "dwn_BingStartup";
constexpr auto kOsmTag = "dwn_osm";
constexpr auto kBingTag = "dwn_bing";
constexpr auto kBingKeySetting = "basemaps/bing_key";
constexpr auto kMaxTilesSetting = "offline/max_tiles";
constexpr qint64 kDefaultMaxTiles = 100000;
// Far more than a project area needs at the deepest zoom, and still a count the tile cache holds.
constexpr qint64 kMostTiles = 100000000;

// A body is stored only when it is an image of a tile's size, as the engine's own tile
// path does.
bool isImageReply(QNetworkReply* reply, const QByteArray& body)
{
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    // The declared type is tested first, so an HTML error page sent with status 200 is turned away
    // before its body is examined.
    return contentType.startsWith(QLatin1String("image")) && isBoundedImage(body);
}

} // namespace

OfflineMap::OfflineMap(QQuickItem* parent) : GisMap(parent)
{
    const QMap<QString, QString> values = readOwnerOnlySettings(
        QStringLiteral("maps.ini"), {{QLatin1String(kBingKeySetting), QString()},
                                     {QLatin1String(kMaxTilesSetting), QString::number(kDefaultMaxTiles)}});
    // A key of blanks becomes empty here, which ends a Bing run at step 0.
    m_bingKey = values.value(QLatin1String(kBingKeySetting)).trimmed();
    m_maxTiles = boundedSetting(QLatin1String(kMaxTilesSetting), values.value(QLatin1String(kMaxTilesSetting)),
                                kDefaultMaxTiles, 0, kMostTiles);
}

OfflineMap::~OfflineMap()
{
    // Done here because the base destructor runs only after the members of this class are gone.
    stopLoadWorkers();
}

void OfflineMap::initMap()
{
    // Must come before restoreCurrentView: this centre is the fallback when no view has been
    // saved.
    setCenter(1475303, 5183527);
    restoreCurrentView();
    setLoadWorkers(2);
    if (Layer* osm = addBasemapOsm(true))
        setLayerVisible(osm->getName(), true);
    emit refreshLayerSelector();
}

bool OfflineMap::saveCurrentView()
{
    return model && model->setMetadata(QStringLiteral("initial_view"), view().toJson());
}

bool OfflineMap::restoreCurrentView()
{
    if (!model)
        return false;
    const QString text = model->getMetadata(QStringLiteral("initial_view"));
    if (text.isEmpty() || !view().fromJson(text))
        return false;
    // The view was changed in place, so loading and repainting have to be asked for here.
    enqueueViewLoad();
    update();
    return true;
}

bool OfflineMap::openCache()
{
    return tileCache().isOpened() || tileCache().openDb();
}

// Discards any earlier run and counts the work, requesting nothing. A view that cannot be
// reprojected yields no levels, so only the start step is counted.
qint64 OfflineMap::prepareProcess(eProcessType processType, const QString& processParams)
{
    m_processType = processType;
    m_processParams = processParams.toLower();
    m_levels.clear();
    m_tiles = 0;
    m_running = false;
    if (processType != DownloadOfflineTiles)
        return 0;

    geos::geom::Envelope lonLat;
    if (!projections().projectEnvelope(view().getMapProjection(), view().getGeoProjection(), view().getEnvelope(),
                                       lonLat)) {
        qDebug() << "vyk::OfflineMap::prepareProcess" << "view cannot be reprojected";
        lonLat = geos::geom::Envelope();
    }
    int minZoom = 0, maxZoom = 19;
    if (m_processParams == QLatin1String("osm")) {
        m_rasterId = 1;
        maxZoom = 18;
    } else {
        m_rasterId = m_processParams == QLatin1String("bing") ? 2 : 0;
        // A Bing quadkey has one digit per zoom level, so zoom 0 would have none; the range starts
        // at 1.
        minZoom = m_processParams == QLatin1String("bing") ? 1 : 0;
    }

    const bool cacheOpen = openCache();
    if (!lonLat.isNull()) {
        for (int z = minZoom; z <= maxZoom; ++z) {
            Level level;
            level.z = z;
            RasterModel::tileRangeInEnvelope(lonLat, z, 1 << z, level.x1, level.x2, level.y1, level.y2);
            qint64 stored = 0;
            // If the count fails, all tiles of the level count as missing. The walk still tests
            // each one through isStored, so this only raises the total.
            if (cacheOpen && !tileCache().countStoredTiles(m_rasterId, z, level.x1, level.x2, level.y1, level.y2,
                                                           stored))
                stored = 0;
            // Both ends of a range belong to it: x 4 to 6 and y 2 to 3 make 3 * 2 = 6 tiles, and
            // with 2 stored 4 are missing. The product is taken in 64 bits because a whole level
            // at zoom 19 has 2^38 tiles.
            level.missing = qint64(level.x2 - level.x1 + 1) * (level.y2 - level.y1 + 1) - stored;
            m_tiles += level.missing;
            m_levels.push_back(level);
        }
    }
    return 1 + m_tiles;
}

bool OfflineMap::isStored(const TileKey& key)
{
    int tileId = 0;
    // A failed lookup counts as not stored, so the tile is fetched again rather than left out.
    return tileCache().findTileId(m_rasterId, key.x, key.y, key.z, tileId) && tileId != 0
           && tileCache().existsTile(tileId, true);
}

// Resumes at m_level, m_x and m_y where the last call stopped, going down each column and then to
// the next. Once a level has handed out its counted missing tiles, the rest of its rectangle is
// skipped without cache lookups.
bool OfflineMap::nextMissingTile(TileKey& key)
{
    while (m_level < m_levels.size()) {
        Level& level = m_levels[m_level];
        while (level.handed < level.missing && m_x <= level.x2) {
            while (m_y <= level.y2) {
                // m_y moves on before the test, so the next call starts behind this tile whether
                // or not it was stored.
                const TileKey candidate(m_x, m_y++, level.z);
                if (!isStored(candidate)) {
                    ++level.handed;
                    key = candidate;
                    return true;
                }
            }
            m_y = level.y1;
            ++m_x;
        }
        if (++m_level < m_levels.size()) {
            m_x = m_levels[m_level].x1;
            m_y = m_levels[m_level].y1;
        }
    }
    return false;
}

void OfflineMap::finish(bool wentGood)
{
    // Cleared before the signal, since a connected slot may start a new run at once and clearing
    // it later would stop that run.
    m_running = false;
    emit processFinish(wentGood);
}

// Needs prepareProcess first. Step 0 rewinds the walk over the prepared levels, so the same list
// can be run again; each later step requests one tile.
void OfflineMap::startProcess(int step)
{
    if (m_processType != DownloadOfflineTiles)
        return finish(false);
    if (step == 0) {
        m_subdomainIndex = 0;
        m_level = 0;
        m_x = m_levels.empty() ? 0 : m_levels.front().x1;
        m_y = m_levels.empty() ? 0 : m_levels.front().y1;
        for (Level& level : m_levels)
            level.handed = 0;
        m_nextStep = 0;
        m_running = true;
    }
    // Steps follow one another; any other number belongs to no run of this list.
    if (!m_running || step != m_nextStep)
        return finish(false);

    if (step == 0) {
        // A total equal to the limit still runs: with 100000 allowed, 100001 is refused before any
        // request goes out.
        if (m_tiles > m_maxTiles) {
            qDebug() << "vyk::OfflineMap::startProcess" << "too many tiles:" << m_tiles;
            return finish(false);
        }
        // Set before the signals below, because a slot may call startProcess(1) from inside
        // processDone.
        m_nextStep = 1;
        if (m_rasterId != 2) {
            emit processDone(step);
            return;
        }
        if (m_bingKey.isEmpty()) {
            qDebug() << "vyk::OfflineMap::startProcess" << "no Bing key in maps.ini";
            return finish(false);
        }
        // Step 0 stays open until dataReply has the address template and subdomains, which the
        // tile steps need.
        emit askDownload(basemapSettings().bingMetadataRequest().arg(m_bingKey), VerbGet,
                         QLatin1String(kStartupTag), step);
        emit processDoing(step);
        return;
    }

    TileKey key;
    if (!openCache())
        return finish(false);
    // Running out of tiles is the good end: with 4 missing, steps 1 to 4 fetch them and step 5
    // arrives here.
    if (!nextMissingTile(key))
        return finish(true);
    QString url;
    QString tag;
    if (m_rasterId == 1) {
        // Moves on before use to spread requests over the hosts, so a run starts with "b", then
        // "c", then "a".
        m_subdomainIndex = (m_subdomainIndex + 1) % m_osmSubdomains.size();
        // Each part fills its own place markers before they are joined; zoom 3, x 4, y 2 ends in
        // "/3/4/2.png".
        url = basemapSettings().osmTemplate.arg(m_osmSubdomains.at(m_subdomainIndex))
              + QStringLiteral("/%1/%2/%3.png").arg(key.z).arg(key.x).arg(key.y);
        tag = QLatin1String(kOsmTag);
    } else {
        // Another provider has no tile address to fetch from.
        if (m_rasterId != 2 || m_bingTemplate.isEmpty() || m_bingSubdomains.isEmpty())
            return finish(false);
        // The emptiness test above also keeps this remainder from dividing by zero.
        m_subdomainIndex = (m_subdomainIndex + 1) % m_bingSubdomains.size();
        url = m_bingTemplate.arg(m_bingSubdomains.at(m_subdomainIndex)).arg(tileQuadKey(key.x, key.y, key.z));
        tag = QLatin1String(kBingTag);
    }
    // Must precede the request: the reply handlers accept only the id m_nextStep - 1.
    m_nextStep = step + 1;
    emit askDownloadTiledImage(url, VerbGet, tag, step, m_rasterId, key.x, key.y, key.z);
    emit processDoing(step);
}

void OfflineMap::authenticationRequired(QNetworkReply*, QString, int, QAuthenticator*)
{
    // No request of this item asks for credentials.
}

bool OfflineMap::dataReply(QNetworkReply* reply, QString tag, int id)
{
    if (tag != QLatin1String(kStartupTag) || !m_running || id != m_nextStep - 1)
        return true; // not this run's
    QString urlTemplate;
    QStringList subdomains;
    if (reply->error() == QNetworkReply::NoError
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200
        && parseBingImageryMetadata(vyk::replyBody(reply), urlTemplate, subdomains)) {
        // Stored only after a successful parse, so a bad reply leaves the earlier template and
        // subdomains as they were.
        m_bingTemplate = urlTemplate;
        m_bingSubdomains = subdomains;
        emit processDone(id);
        return true;
    }
    finish(false);
    return false;
}

bool OfflineMap::tiledImageReply(QNetworkReply* reply, QString tag, int id, int rasterId, int x, int y, int z)
{
    if (!tag.startsWith(QLatin1String("dwn_")) || !m_running || id != m_nextStep - 1)
        return true; // not this run's
    if (reply->error() == QNetworkReply::NoError
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 && rasterId != 0) {
        const QByteArray body = vyk::replyBody(reply);
        // The step is reported done only once the tile is stored. One failure ends the run, but
        // tiles already stored stay, so a newly prepared run counts only the rest.
        if (isImageReply(reply, body) && openCache() && tileCache().storeTile(rasterId, x, y, z, body)) {
            emit processDone(id);
            return true;
        }
    }
    qDebug() << "vyk::OfflineMap::tiledImageReply" << "tile not stored:" << z << x << y;
    finish(false);
    return false;
}

} // namespace vyk
