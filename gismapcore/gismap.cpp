// The map item: construction and destruction, the QML interface, both notification
// interfaces, the loader threads and the hand-over of downloads to the GUI thread.

#include "gismap.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QNetworkReply>
#include <QQuickItemGrabResult>
#include <QScreen>
#include <QThread>

#include <cmath>
#include <exception>

#include <geos/geom/Envelope.h>
#include <geos/geom/Geometry.h>

#include "imagefile.h"
#include "vykfeature.h"
#include "labellogstream.h"
#include "lbl/labelengine.h"
#include "vyklayer.h"
#include "source.h"
#include "vykexception.h"
#include "lbl/vyklabelgeom.h"
#include "workerloadthread.h"

namespace vyk {

namespace {

// Least gap in milliseconds between two repaints asked for through throttledUpdate: a call 300 ms
// after the last accepted one is still dropped, one at 301 ms passes.
constexpr int kThrottleMs = 300;
// mapDataReply compares a reply's tag with this text and refuses a reply that carries another one.
constexpr auto kBingStartupTag = "BingStartup";

// One time stamp for every map item of the process.
QElapsedTimer& throttleClock()
{
    // The clock is created at the first call and not started, so isValid() is false and the first
    // throttled repaint goes through at once.
    static QElapsedTimer clock;
    return clock;
}

// The catch blocks of slots, QML calls and reply handlers end here: an exception must not travel
// on into Qt's event loop, which does not support it.
void logFailure(const char* where, const std::exception& e)
{
    qWarning().noquote() << where << e.what();
}

} // namespace

// Members are built in the order the class declares them, whatever the order of this list. The
// precision model must stay declared before the factory, and the factory and projections before
// the view, because each is handed to the next one's constructor.
GisMap::GisMap(QQuickItem* parent)
    : QQuickPaintedItem(parent),
      m_precisionModel(new geos::geom::PrecisionModel()),
      m_factory(geos::geom::GeometryFactory::create(m_precisionModel.get(), 0)),
      m_scaleBar(new ScaleBar(this)),
      m_projections(new Proj()),
      m_view(new MapViewport(this, m_factory.get(), *m_projections)),
      // Loader threads build their geometries with the sources' factory. GEOS counts a
      // factory's geometries without atomics, so the sources use GEOS's process-wide
      // default factory (never destroyed) instead of the map's own, GUI-thread one.
      m_sources(new SourceBag(this, geos::geom::GeometryFactory::getDefaultInstance())),
      m_layers(new LayerBag(this)),
      m_downloads(new DownloadManager(nullptr, this)),
      m_tileCache(new RasterModel()),
      m_databases(new DatabaseBag()),
      m_basemapSettings(BasemapSettings::load()),
      m_backgroundColor(QStringLiteral("ivory")),
      m_labelEngine(new lbl::LabelEngine()),
      m_wkbConverter(new GeosWkbConverter())
{
    LabelLogStream::install();
    // Longitude and latitude in degrees: viewChanged projects the view centre into this system to
    // learn its latitude.
    m_geoProjection = m_projections->getProjection(4326);

    // The parent item decides where the bar is drawn, inside the map's coordinates. It does not
    // take ownership, which stays with the unique_ptr member.
    m_scaleBar->setParentItem(this);
    // Starting values only: geometryChanged replaces the position and the width as soon as the
    // item gets a size, while the height of 100 stays.
    m_scaleBar->setWidth(300);
    m_scaleBar->setHeight(100);
    m_scaleBar->setX(5);
    m_scaleBar->setY(20);
    QColor cross(QStringLiteral("darkcyan"));
    cross.setAlpha(128);
    m_crossPen = QPen(cross, 3, Qt::SolidLine, Qt::RoundCap);
    setZ(0);
    m_scaleBar->setZ(1);
    // A QQuickItem accepts no mouse button by default, so without this line the mouse press
    // handler would not be called.
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptTouchEvents(true);
    setFlag(ItemAcceptsInputMethod, false);
    setFlag(ItemIsFocusScope, false);

    // A queued connection copies its arguments by their type name, so the enum is registered both
    // under the qualified name the signals use and under the bare one.
    qRegisterMetaType<vyk::eDownloadVerb>("vyk::eDownloadVerb");
    qRegisterMetaType<vyk::eDownloadVerb>("eDownloadVerb");

    // The signals are connected to slots of the same object with the automatic type: emitted in
    // the map's own thread they run the slot directly, emitted in another thread they are queued
    // to the map's thread. This is how a request made elsewhere reaches the download manager.
    connect(this, &GisMap::askDownload, this, &GisMap::enqueueDownload);
    connect(this, &GisMap::askDownloadData, this, &GisMap::enqueueDownloadData);
    connect(this, &GisMap::askDownloadTiledImage, this, &GisMap::enqueueDownloadTiledImage);
    connect(this, &GisMap::startQueuedNetwork, this, &GisMap::doStartQueuedNetwork);
    connect(m_downloads.get(), &DownloadManager::downloadQueueIsEmpty, this, &GisMap::allDownloadsFinished);
    m_wheelTimer.setSingleShot(true);
    connect(&m_wheelTimer, &QTimer::timeout, this, &GisMap::wheelTimeout);

    m_view->setMaxZoom(21);
    setupEditStyles();
    m_labelEngine->setSearchMethod(lbl::ChainSearch);
    m_labelEngine->setDistanceUnit(lbl::Meter);
    // A frame that redraws the same labelled features in the same view places them as before.
    m_labelEngine->setReuseUnchangedPlacement(true);

    // m_loadWorkers is still 0 at this point, so no thread starts here; threads appear when
    // setLoadWorkers is given a positive count.
    startLoadWorkers();
}

GisMap::~GisMap()
{
    // The loader threads hold pointers to this item and to its source bag, so they must have ended
    // before any member is destroyed.
    stopLoadWorkers();
    m_tileCache->close();
    clearLabels();
}

// ---- properties ----

void GisMap::setLoadWorkers(int count)
{
    if (count == m_loadWorkers)
        return;
    // The old threads are all joined before the new ones start, so two threads never share an
    // index. Going from 3 to 5 workers ends three and starts five, and the caller is blocked until
    // the running jobs are done.
    stopLoadWorkers();
    m_loadWorkers = std::max(0, count);
    startLoadWorkers();
    emit loadWorkersChanged();
}

void GisMap::setBasemapMask(bool mask)
{
    if (mask == m_basemapMask)
        return;
    m_basemapMask = mask;
    update();
    emit basemapMaskChanged();
}

void GisMap::writeClickMode(eClickMode mode)
{
    // Setting the current mode again does nothing, which also ends the round trip of a two-way QML
    // binding. This only stores the mode and tells the listeners; it touches no edit geometry.
    if (mode == m_clickMode)
        return;
    m_clickMode = mode;
    emit clickModeChanged();
}

// ---- life cycle ----

void GisMap::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    try {
        // The hook runs here and not in the constructor, where a virtual call would reach the
        // empty base version instead of the subclass's. By now the properties set in QML have
        // their values too.
        initMap();
    } catch (const std::exception& e) {
        logFailure("vyk::GisMap::initMap", e);
    }
    // Set after initMap, and also when it failed. Until then sourcesChanged and enqueueViewLoad do
    // nothing and viewChanged only updates the scale bar, so building many sources queues no load
    // for a half-built map.
    m_completed = true;
    m_layers->refreshIfDirty();
}

void GisMap::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChanged(newGeometry, oldGeometry);
    // Fallback resolution and pixel ratio for when there is no primary screen.
    double dpi = 96;
    double ratio = 1;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        dpi = screen->physicalDotsPerInch();
        ratio = screen->devicePixelRatio();
    }
    // The fractions are cut off, not rounded: an item 799.6 wide gives a view 799 wide.
    m_view->setSize(int(width()), int(height()), dpi, ratio);
    m_scaleBar->setX(5);
    // The bar follows the lower edge and keeps 5 pixels free on both sides: an item of 800 by 600
    // puts its top at 530 and makes it 790 wide.
    m_scaleBar->setY(height() - 70);
    m_scaleBar->setWidth(width() - 10);
    m_labelEngine->setScreenDpi(int(dpi));
}

void GisMap::startLoadWorkers()
{
    for (int i = 0; i < m_loadWorkers; ++i) {
        auto* thread = new WorkerLoadThread(this, this, m_sources.get(), i);
        m_threads.append(thread);
        // The signal is forced through the event loop of the map's thread, so onLoadedSource never
        // runs inside a loader thread.
        connect(thread, &WorkerLoadThread::resultReady, this, &GisMap::onLoadedSource, Qt::QueuedConnection);
        // The thread object is deleted by the event loop of the map's thread. The pointers in
        // m_threads therefore stay valid while stopLoadWorkers waits, because that loop does not
        // run meanwhile.
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start(QThread::InheritPriority);
    }
}

// Must not be called from a loader thread: a QThread cannot wait for itself, so the wait below
// would fail for ever.
void GisMap::stopLoadWorkers()
{
    if (m_threads.isEmpty())
        return;
    // Every flag is raised before the first wait, so the threads wind down side by side and not
    // one after the other.
    for (WorkerLoadThread* thread : m_threads)
        thread->stop.store(true);
    // A thread between its stop check and its wait would miss a single wake-up and sleep out
    // the queue's 5 s timeout: keep waking until each has ended.
    m_sources->wakeAll();
    for (WorkerLoadThread* thread : m_threads) {
        while (!thread->wait(50))
            m_sources->wakeAll();
    }
    // Only the pointers are dropped; the deletion is already arranged through each thread's
    // finished signal.
    m_threads.clear();
}

// Queues a load of what the view shows now, described by its envelope, zoom and resolution. Before
// completion the call is ignored, as initMap may still be adding sources.
void GisMap::enqueueViewLoad()
{
    if (m_completed)
        m_sources->enqueue(m_view->getEnvelope(), m_view->getZoom(), m_view->getResolution());
}

void GisMap::throttledUpdate()
{
    QElapsedTimer& clock = throttleClock();
    // With calls at 0, 100 and 350 ms the first repaints and starts the clock, the second is
    // dropped and the third repaints again. A dropped call is not made up for later; after
    // downloads, allDownloadsFinished asks for the last repaint.
    if (clock.isValid() && clock.elapsed() <= kThrottleMs)
        return;
    clock.start();
    update();
}

// ---- notifications ----

void GisMap::repaint()
{
    // The source bag may ask from a loader thread; update() belongs to the GUI thread.
    if (QThread::currentThread() == thread())
        update();
    else
        QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

void GisMap::sourcesChanged()
{
    if (!m_completed)
        return;
    enqueueViewLoad();
    m_fullRedraw = true;
    update();
    emit refreshLayerSelector();
}

void GisMap::viewChanged()
{
    // Map metres are stretched by 1 / cos(latitude): the bar shows ground metres at the
    // view centre.
    double lonLat[2] = {0, 0};
    const geos::geom::Coordinate& centre = m_view->getCenter();
    // When the centre cannot be projected the latitude counts as 0, whose cosine is 1, so the bar
    // shows plain map units.
    if (!m_projections->projectPoint(m_view->getMapProjection(), m_geoProjection, centre.x, centre.y, lonLat))
        lonLat[1] = 0;
    // At latitude 60 the cosine is 0.5, so 10 map metres per pixel become 5 ground metres per
    // pixel.
    const double groundResolution = m_view->getResolution() * std::cos(lonLat[1] * M_PI / 180.0);
    m_scaleBar->setResolution(groundResolution, m_view->getPixelRatio());
    // The scale bar is already up to date before completion; only loading and repainting have to
    // wait.
    if (!m_completed)
        return;
    enqueueViewLoad();
    m_fullRedraw = true;
    update();
    emit refreshLayerSelector();
}

void GisMap::workerThreadExiting(int)
{
    m_databases->closeThreadConnections();
}

void GisMap::onLoadedSource()
{
    // update() only schedules a frame, so results from several loaders that arrive close together
    // are shown by one repaint.
    update();
}

void GisMap::allDownloadsFinished()
{
    update();
}

void GisMap::doStartQueuedNetwork()
{
    m_downloads->startQueuedRequests();
}

// ---- downloads ----

void GisMap::enqueueDownload(const QString& url, vyk::eDownloadVerb verb, const QString& attrName, int attrId)
{
    m_downloads->sendRequest(QUrl(url), verb, KindPlain, attrName, attrId);
}

void GisMap::enqueueDownloadData(const QString& url, vyk::eDownloadVerb verb, const QString& attrName,
                                 int attrId, const QByteArray& data, const QString& contentType)
{
    m_downloads->sendRequestWithBody(QUrl(url), verb, KindPlain, attrName, attrId, data, contentType);
}

// Tries the tile cache first and the network second. A cached picture goes straight into the
// tile's feature; otherwise the request is sent, and its reply comes back through
// mapTiledImageReply with the same ids and tile coordinates.
void GisMap::enqueueDownloadTiledImage(const QString& url, vyk::eDownloadVerb verb, const QString& attrName,
                                       int attrId, int rasterId, int tileX, int tileY, int tileZ)
{
    try {
        Source* source = m_sources->getSource(attrName);
        // Raster id 0 means the tile has no place in the cache. The database is opened when first
        // needed, and if it cannot be opened the tile is simply downloaded.
        if (rasterId != 0 && source && source->isRaster() && source->isTileCached()
            && (m_tileCache->isOpened() || m_tileCache->openDb())) {
            bool served = false;
            {
                SourceGuard hold(source, BusyGui);
                int tileId = 0;
                QByteArray bytes;
                // A tile id of 0 or an empty picture counts as a miss, even when the lookup itself
                // succeeded.
                if (m_tileCache->findTileId(rasterId, tileX, tileY, tileZ, tileId) && tileId != 0
                    && m_tileCache->getTile(tileId, bytes) && !bytes.isEmpty()) {
                    // Set before the feature is looked up: if the view has moved on and the
                    // feature is gone, the picture is in the cache all the same and need not be
                    // downloaded.
                    served = true;
                    FeatureRaster* tile = source->getFeatureRasterById(attrId);
                    if (tile && tile->tileKey() == TileKey(tileX, tileY, tileZ)) {
                        tile->loadFromData(bytes);
                        source->markChanged();
                        throttledUpdate();
                    }
                }
            }
            // Reached after the guard is released. Nothing goes to the network when the cache had
            // the tile, or when the source is offline and the cache lacks it.
            if (served || !source->isOnline())
                return;
        }
        m_downloads->sendRequest(QUrl(url), verb, KindTiledImage, attrName, attrId, rasterId, tileX, tileY,
                                 tileZ);
    } catch (const std::exception& e) {
        logFailure("vyk::GisMap::enqueueDownloadTiledImage", e);
    }
}

// Stores a downloaded tile and shows it if its feature still exists. True means the picture is in
// the cache; every refusal and every exception gives false.
bool GisMap::mapTiledImageReply(QNetworkReply* reply, QString tag, int id, int rasterId, int x, int y, int z)
{
    // Comes before all the checks, so a refused reply does not hold up the requests still waiting
    // in the queue.
    m_downloads->startNextRequest();
    try {
        if (reply->error() != QNetworkReply::NoError || id == 0)
            return false;
        Source* source = m_sources->getSource(tag);
        // The source is looked up by name again, since it may have changed or gone between the
        // request and its reply.
        if (!source || !source->isRaster() || !source->isTileCached())
            return false;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        // Some servers answer a missing tile with status 200 and a text page, so the content type
        // is checked as well as the status.
        if (status != 200 || !contentType.startsWith(QLatin1String("image")))
            return false;
        const QByteArray body = vyk::replyBody(reply);
        // A picture no tile could be is never stored: the cache would serve it for ever.
        if (rasterId == 0 || !isBoundedImage(body))
            return false;
        if (!m_tileCache->isOpened() && !m_tileCache->openDb())
            return false;
        int tileId = 0;
        const bool stored =
            m_tileCache->getOrCreateTileId(rasterId, x, y, z, tileId) && m_tileCache->createTile(tileId, body);
        if (stored) {
            // The source is held only now, after the database work, so loader threads are not kept
            // waiting by the disk.
            SourceGuard hold(source, BusyGui);
            FeatureRaster* tile = source->getFeatureRasterById(id);
            if (tile && tile->rasterId() == rasterId) {
                // The feature may stand for another tile by the time the reply arrives; its
                // picture is replaced only if the column, row and zoom still match.
                if (tile->tileKey() == TileKey(x, y, z)) {
                    tile->loadFromData(body);
                    source->markChanged();
                }
                throttledUpdate();
            }
        }
        return stored;
    } catch (const std::exception& e) {
        logFailure("vyk::GisMap::mapTiledImageReply", e);
        return false;
    }
}

bool GisMap::mapDataReply(QNetworkReply* reply, QString tag, int id)
{
    m_downloads->startNextRequest();
    // Only the startup request is expected here, and it is sent with id 0, the very value that
    // mapTiledImageReply refuses.
    if (reply->error() != QNetworkReply::NoError || tag != QLatin1String(kBingStartupTag) || id != 0)
        return false;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return false;
    try {
        if (!onBingMetadataReply(vyk::replyBody(reply)))
            return false;
        enqueueViewLoad();
        return true;
    } catch (const std::exception& e) {
        logFailure("vyk::GisMap::mapDataReply", e);
        return false;
    }
}

// ---- QML interface ----

void GisMap::setMapNote(const QString& value, const QString& valueAlt)
{
    m_scaleBar->setText(value, valueAlt);
}

void GisMap::zoomIn()
{
    // The view reports whether the zoom changed, so a refused step costs no repaint.
    if (m_view->zoomIn(1))
        update();
}

void GisMap::zoomOut()
{
    if (m_view->zoomOut(1))
        update();
}

void GisMap::setCenter(double x, double y)
{
    m_view->setCenter(x, y);
    update();
}

QPointF GisMap::getCenter() const
{
    return QPointF(m_view->getCenter().x, m_view->getCenter().y);
}

void GisMap::setRotation(double rot)
{
    m_view->setRotation(rot);
    update();
}

QPointF GisMap::screenToWorld(double x, double y) const
{
    // The result is in the units of the map's projection, not in longitude and latitude.
    return toMap(QPointF(x, y));
}

QString GisMap::takeScreenshot(QQuickItemGrabResult* grabbed, const QString& filename)
{
    if (!grabbed)
        return QStringLiteral("immagine non disponibile");
    // This word is reserved for the clipboard and is never used as a file name.
    if (filename == QLatin1String("clipboard")) {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setImage(grabbed->image());
        return QString();
    }
    // Only a whole picture takes the name: the next screenshot's proposed name skips taken ones.
    QString error;
    if (saveImageWhole(grabbed->image(), filename, &error))
        return QString();
    qWarning().noquote() << "vyk::GisMap::takeScreenshot: cannot write" << filename << error;
    return error;
}

void GisMap::clearSelection()
{
    try {
        if (m_sources->clearSelections() > 0)
            update();
    } catch (const std::exception& e) {
        logFailure("vyk::GisMap::clearSelection", e);
    }
}

void GisMap::clearSelection(const QString& sourceName)
{
    Source* source = m_sources->getSource(sourceName);
    if (!source)
        return;
    int cleared = 0;
    try {
        // If this throws, the count stays 0 and no repaint is asked for.
        cleared = m_sources->clearSelection(source);
    } catch (const std::exception& e) {
        logFailure("vyk::GisMap::clearSelection", e);
    }
    if (cleared > 0)
        update();
}

int GisMap::countFeatures(const QString& sourceName, bool onlySelected)
{
    Source* source = m_sources->getSource(sourceName);
    if (!source)
        return 0;
    // Loader threads may be changing the features, so the source is held while they are counted.
    SourceGuard hold(source, BusyGui);
    return onlySelected ? source->countSelected() : source->countFeatures();
}

QVariantList GisMap::getGroups()
{
    QVariantList list;
    std::vector<LayerGroup*> groups;
    m_layers->getGroups(groups);
    for (const LayerGroup* group : groups) {
        QVariantMap entry;
        // This name is the key that getGroupLayers expects; the title is the text to show.
        entry.insert(QStringLiteral("name"), group->name);
        entry.insert(QStringLiteral("descr"), group->title);
        list.append(entry);
    }
    return list;
}

QVariantList GisMap::getGroupLayers(const QString& groupName)
{
    QVariantList list;
    std::vector<Layer*> groupLayers;
    m_layers->getGroupLayers(groupName, groupLayers);
    for (Layer* layer : groupLayers) {
        QString descr = layer->getName();
        // A layer without a description field is listed under its own name, one described as
        // "Roads" is listed as "Roads", and one whose description is empty is left out.
        // isInLayerList follows the same rule.
        if (layer->metadataDescriptor().indexOf(QStringLiteral("description")) >= 0) {
            descr = layer->getMetadata(QStringLiteral("description")).toString();
            if (descr.isEmpty())
                continue; // taken off the layer list
        }
        QVariantMap entry;
        entry.insert(QStringLiteral("name"), layer->getName());
        entry.insert(QStringLiteral("isVisible"), layer->isVisible());
        // Only the lower limit is tested: with a minimum zoom of 14 a view at 12 is out of zoom, a
        // view at 14 is not.
        entry.insert(QStringLiteral("outOfZoom"), m_view->getZoom() < layer->getMinZoom());
        entry.insert(QStringLiteral("descr"), descr);
        entry.insert(QStringLiteral("source"), layer->getSource()->getName());
        list.append(entry);
    }
    return list;
}

void GisMap::setLayerVisible(const QString& layerName, bool setVisibile)
{
    try {
        if (Layer* layer = m_layers->getLayer(layerName))
            m_layers->setLayerVisible(layer, setVisibile);
        m_layers->refreshIfDirty();
    } catch (const std::exception& e) {
        logFailure("vyk::GisMap::setLayerVisible", e);
    }
}

QVariant GisMap::getSourceMetadata(const QString& theSource, const QString& metaVar)
{
    Source* source = m_sources->getSource(theSource);
    if (!source) {
        qWarning().noquote() << QStringLiteral("Error on %1: source %2 does not exists")
                                    .arg(QStringLiteral("vyk::GisMap::getSourceMetadata"), theSource);
        // An invalid QVariant arrives in QML as undefined.
        return QVariant();
    }
    return source->getParameter(metaVar);
}

QVariant GisMap::getLayerMetadata(const QString& theLayer, const QString& metaVar)
{
    Layer* layer = m_layers->getLayer(theLayer);
    if (!layer) {
        qWarning().noquote() << QStringLiteral("Error on %1: layer %2 does not exists")
                                    .arg(QStringLiteral("vyk::GisMap::getLayerMetadata"), theLayer);
        return QVariant();
    }
    return layer->getMetadata(metaVar);
}

void GisMap::addToLayerList(const QString& layerName, bool addToList)
{
    Layer* layer = m_layers->getLayer(layerName);
    if (!layer)
        return;
    // Hiding a layer blanks its "description", and "description_original" keeps the text for
    // bringing it back. A layer that lacks either field is left as it is, since its text could not
    // be restored.
    const int descrIndex = layer->metadataDescriptor().indexOf(QStringLiteral("description"));
    const int originalIndex = layer->metadataDescriptor().indexOf(QStringLiteral("description_original"));
    if (descrIndex < 0 || originalIndex < 0)
        return;
    const QString descr = layer->metadataValues().value(descrIndex).toString();
    bool changed = false;
    // Asking twice changes nothing the second time: "Roads" is blanked by a removal, copied back
    // by an addition, and left alone by a further addition.
    if (addToList && descr.isEmpty()) {
        layer->metadataValues().setValue(descrIndex, layer->metadataValues().value(originalIndex).toString());
        changed = true;
    } else if (!addToList && !descr.isEmpty()) {
        layer->metadataValues().setValue(descrIndex, QString());
        changed = true;
    }
    if (changed)
        m_layers->refreshIfDirty();
}

bool GisMap::isInLayerList(const QString& layerName)
{
    Layer* layer = m_layers->getLayer(layerName);
    if (!layer)
        return false;
    const int descrIndex = layer->metadataDescriptor().indexOf(QStringLiteral("description"));
    // Without a description field a layer cannot be hidden, so it counts as listed.
    if (descrIndex < 0)
        return true;
    return !layer->metadataValues().value(descrIndex).toString().isEmpty();
}

// ---- operations for the tile loaders and subclasses ----

bool GisMap::zoomToFeatures(const std::vector<Feature*>& features)
{
    geos::geom::Envelope all;
    for (const Feature* feature : features) {
        if (feature && feature->geometry)
            all.expandToInclude(feature->geometry->getEnvelopeInternal());
    }
    // The envelope stays null when the list is empty or no feature has a geometry with an extent.
    // A single point does count, so fitEnvelope can be given a box of zero width and height.
    if (all.isNull())
        return false;
    m_view->fitEnvelope(all.getMinX(), all.getMinY(), all.getMaxX(), all.getMaxY());
    return true;
}

int GisMap::tileZoomForView(int minZoom, int maxZoom, double latitude, double resolution)
{
    const double r = resolution;
    // Ground units per pixel at a tile zoom, halved by each further zoom and shrinking with the
    // cosine of the latitude, which is in radians here.
    const auto tileResolution = [latitude](int z) { return std::cos(latitude) * 156543.03 / std::ldexp(1.0, z); };
    for (int z = minZoom + 1; z <= maxZoom; ++z) {
        // At latitude 0 and 10 units per pixel, zoom 13 gives 19.1 and is too coarse for 10.5,
        // while zoom 14 gives 9.55 and is taken. The 5 % margin also keeps zoom 14 for a view at
        // 9.2, where an exact test would fetch the four times as many tiles of zoom 15.
        if (1.05 * r >= tileResolution(z))
            return z;
    }
    // Reached when no zoom in the range is fine enough: with a maximum of 12 and 10 units per
    // pixel, zoom 12 still gives 38.2, so the finest one on offer is used.
    return tileResolution(0) > r ? maxZoom : minZoom;
}

QPointF GisMap::toMap(const QPointF& pixels) const
{
    double p[2];
    // Transform 1 leads from item pixels to map units; toScreen uses transform 0 for the way back.
    m_view->getTransform(1).map(pixels.x(), pixels.y(), p);
    return QPointF(p[0], p[1]);
}

QPointF GisMap::toScreen(double x, double y) const
{
    double p[2];
    m_view->getTransform(0).map(x, y, p);
    return QPointF(p[0], p[1]);
}

} // namespace vyk
