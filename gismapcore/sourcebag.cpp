#include "sourcebag.h"

#include <QDebug>
#include <QPixmap>

#include <algorithm>

#include "gismapnotifications.h"
#include "layer.h"
#include "mapviewport.h"
#include "vykexception.h"

namespace vyk {

SourceBag::SourceBag(GisMapNotifications* notifications, const geos::geom::GeometryFactory* factory)
    : m_notifications(notifications), m_factory(factory)
{
}

SourceBag::~SourceBag()
{
    for (auto& item : m_sources)
        delete item.second;
    m_sources.clear();
    for (QPixmap* pixmap : m_freePixmaps)
        delete pixmap;
    m_freePixmaps.clear();
}

Source* SourceBag::createSource(const QString& name, const SourceLoader& loader, int geometryType)
{
    if (m_sources.count(name)) {
        throw VykException(QStringLiteral("Error on %1: source %2 already exists")
                               .arg(QStringLiteral("vyk::SourceBag::createSource"), name));
    }
    auto* source = new Source(m_factory, loader, name, this);
    source->setGeomType(geometryType);
    m_sources.emplace(name, source);
    return source;
}

Source* SourceBag::createSourceOfType(const QString& name, bool tileCache, const SourceLoader& loader)
{
    Source* source = createSource(name, loader, 0);
    source->setGeomType(tileCache);
    source->setLoadMode(2);
    return source;
}

Source* SourceBag::getSource(const QString& name) const
{
    auto it = m_sources.find(name);
    return it == m_sources.end() ? nullptr : it->second;
}

std::vector<Source*> SourceBag::getSourcesFlagged(const QString& parameterName) const
{
    std::vector<Source*> flagged;
    for (const auto& item : m_sources) {
        const QVariant value = item.second->getParameter(parameterName);
        if (value.type() == QVariant::Bool && value.toBool())
            flagged.push_back(item.second);
    }
    return flagged;
}

void SourceBag::setPickSource(const QString& name)
{
    for (auto& item : m_sources)
        item.second->setPickFlag(item.first == name);
}

Source* SourceBag::firstActiveSource() const
{
    for (const auto& item : m_sources) {
        if (item.second->isPickSource())
            return item.second;
    }
    return nullptr;
}

void SourceBag::enqueue(const geos::geom::Envelope& view, int zoom, double resolution)
{
    if (resolution <= 0)
        resolution = MapViewport::resolutionAt(zoom);
    bool queued = false;
    std::size_t queueSize = 0;
    {
        QMutexLocker lock(&m_queueMutex);
        const double grow = 0.3 * std::max(view.getWidth(), view.getHeight());
        geos::geom::Envelope grown(view);
        grown.expandBy(grow);

        for (auto& item : m_sources) {
            Source* source = item.second;
            if (source->hasVisibleLayers() == 0)
                continue;
            if (zoom < source->getMinZoom()) {
                qDebug().noquote() << "under z" << source->getName();
                continue;
            }
            bool loaded = false;
            geos::geom::Envelope loadedEnvelope;
            source->getLoadState(loaded, loadedEnvelope);
            bool queue = false;
            switch (source->getLoadMode()) {
            case 0:
                break;
            case 1:
                queue = !loaded;
                break;
            case 2:
                if (!loaded)
                    queue = true;
                else if (source->isRaster())
                    queue = !(loadedEnvelope == view);
                else
                    queue = !loadedEnvelope.covers(&view);
                break;
            default:
                queue = true;
                break;
            }
            if (!queue)
                continue;
            const geos::geom::Envelope& jobEnvelope = source->isRaster() ? view : grown;
            auto job = std::find_if(m_queue.begin(), m_queue.end(),
                                    [source](const LoadJob& j) { return j.source == source; });
            if (job != m_queue.end()) {
                job->envelope = jobEnvelope;
                job->zoom = zoom;
                job->resolution = resolution;
            } else {
                m_queue.push_back(LoadJob{jobEnvelope, source, zoom, resolution});
            }
            queued = true;
        }
        queueSize = m_queue.size();
    }
    if (queued) {
        if (queueSize <= 1)
            m_queueCondition.wakeOne();
        else
            m_queueCondition.wakeAll();
    }
}

bool SourceBag::anyJobReadyLocked() const
{
    return std::any_of(m_queue.begin(), m_queue.end(),
                       [](const LoadJob& job) { return job.source->busyValue() == BusyFree; });
}

void SourceBag::waitForJob()
{
    QMutexLocker lock(&m_queueMutex);
    // A job queued before this thread came to wait has already sent its wake-up.
    if (m_queue.empty()) {
        m_queueCondition.wait(&m_queueMutex, 5000);
    } else if (!anyJobReadyLocked()) {
        // Woken when a source is released; the timeout only bounds a missed wake-up.
        ++m_waitingForSource;
        m_queueCondition.wait(&m_queueMutex, 100);
        --m_waitingForSource;
    }
}

LoadJob SourceBag::takeJob()
{
    QMutexLocker lock(&m_queueMutex);
    // A job whose source is busy keeps its place; the jobs behind it go on.
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->source->tryTakeBusy(BusyLoader)) {
            const LoadJob job = *it;
            m_queue.erase(it);
            return job;
        }
    }
    return LoadJob();
}

void SourceBag::wakeAll()
{
    QMutexLocker lock(&m_queueMutex);
    m_queueCondition.wakeAll();
}

int SourceBag::pendingJobs() const
{
    QMutexLocker lock(&m_queueMutex);
    return int(m_queue.size());
}

bool SourceBag::tryLockSource(Source* source)
{
    return source->tryTakeBusy(BusyPainter);
}

void SourceBag::lockSource(Source* source)
{
    source->takeBusy(BusyGui);
}

void SourceBag::unlockSource(Source* source)
{
    source->releaseBusy();
}

void SourceBag::sourceReleased(Source*)
{
    // Only when a loader waits for a busy source: the painter releases every frame.
    if (m_waitingForSource.load() > 0)
        m_queueCondition.wakeAll();
}

bool SourceBag::selectable(const Source* source) const
{
    return source->hasVisibleLayers() != 0 && !source->isRaster() && source->isPickSource();
}

int SourceBag::selectAt(const geos::geom::Coordinate& point, double tolerance, bool toggle, bool single)
{
    int total = 0;
    for (auto& item : m_sources) {
        Source* source = item.second;
        if (!selectable(source))
            continue;
        // Released (and the callbacks run) on every path, a throw included.
        SourceGuard hold(source, BusySelection);
        if (single)
            source->clearSelection();
        // A copy: a layer list is not changed under the flag, but stay safe anyway.
        const std::vector<Layer*> layers = source->getLayers();
        for (const Layer* layer : layers) {
            if (layer->isVisible())
                total += source->selectAtPoint(point, tolerance, toggle, single, layer);
        }
    }
    return total;
}

int SourceBag::clearSelections()
{
    int total = 0;
    for (auto& item : m_sources) {
        if (selectable(item.second))
            total += clearSelection(item.second);
    }
    return total;
}

int SourceBag::clearSelection(Source* source)
{
    SourceGuard hold(source, BusySelection);
    return source->clearSelection();
}

void SourceBag::selectionChanged()
{
    if (m_notifications)
        m_notifications->selectionChanged();
}

void SourceBag::requestRepaint()
{
    if (m_notifications)
        m_notifications->repaint();
}

QPixmap* SourceBag::takePixmap()
{
    QMutexLocker lock(&m_poolMutex);
    if (!m_freePixmaps.empty()) {
        QPixmap* pixmap = m_freePixmaps.back();
        m_freePixmaps.pop_back();
        return pixmap;
    }
    if (m_pixmapsCreated < kMaxPoolPixmaps) {
        ++m_pixmapsCreated;
        return new QPixmap();
    }
    qDebug() << "pixamp cache is full";
    return nullptr;
}

void SourceBag::releasePixmap(QPixmap* pixmap)
{
    QMutexLocker lock(&m_poolMutex);
    m_freePixmaps.push_back(pixmap);
}

} // namespace vyk
