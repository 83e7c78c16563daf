#include "sourcebag.h"

#include <QDebug>
#include <QPixmap>

#include <algorithm>

#include "gismapnotifications.h"
#include "logcategories.h"
#include "vyklayer.h"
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
    for (HandoffNode* node = m_handoff.exchange(nullptr); node;) {
        HandoffNode* next = node->next;
        delete node;
        node = next;
    }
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
    const double grow = 0.3 * std::max(view.getWidth(), view.getHeight());
    geos::geom::Envelope grown(view);
    grown.expandBy(grow);

    // This call's jobs, built without any lock: the last one first, so that the whole
    // chain goes onto the hand-off list with one exchange.
    HandoffNode* chain = nullptr;
    HandoffNode* chainTail = nullptr;
    int count = 0;
    for (auto& item : m_sources) {
        Source* source = item.second;
        if (source->hasVisibleLayers() == 0)
            continue;
        if (zoom < source->getMinZoom()) {
            qCDebug(lcMapLoad).noquote() << "under z" << source->getName();
            continue;
        }
        // Read before the load state: once the last queued load has ended, the state is its.
        const bool settled = source->endedViewSerial() == source->viewSerial();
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
            // While a load for another view waits or runs, what is loaded now is about to be
            // replaced by that view's features: the new view needs a load of its own.
            if (!loaded || !settled)
                queue = true;
            else if (source->isRaster())
                queue = !(loadedEnvelope == view);
            else
                queue = !loadedEnvelope.covers(&view) || source->lacksDetailFor(resolution);
            break;
        default:
            queue = true;
            break;
        }
        if (!queue)
            continue;
        LoadJob job{view, source, zoom, resolution, geos::geom::Envelope(), false, source->nextViewSerial()};
        // A source kept for the views it covers loads the visible envelope first and its
        // margin after; the others load the grown envelope at once, as they always did.
        if (source->getLoadMode() == 2 && !source->isRaster())
            job.grown = grown;
        else if (!source->isRaster())
            job.envelope = grown;
        auto* node = new HandoffNode{job, chain};
        if (!chainTail)
            chainTail = node;
        chain = node;
        ++count;
    }
    if (chain)
        pushHandoff(chain, chainTail, count);
}

void SourceBag::holdMargin(const LoadJob& visible)
{
    if (!visible.grown.isNull() && !visible.margin && isCurrent(visible))
        visible.source->holdMargin({visible.grown, visible.zoom, visible.resolution, visible.serial});
}

void SourceBag::queueHeldMargin(Source* source)
{
    const Source::HeldMargin held = source->takeHeldMargin();
    if (held.envelope.isNull() || held.serial != source->viewSerial())
        return;
    auto* node = new HandoffNode{
        LoadJob{held.envelope, source, held.zoom, held.resolution, geos::geom::Envelope(), true, held.serial}, nullptr};
    pushHandoff(node, node, 1);
}

void SourceBag::pushHandoff(HandoffNode* chain, HandoffNode* chainTail, int count)
{
    // Counted before it can be merged, so the count never drops below the jobs left.
    m_handedOff.fetch_add(count);
    HandoffNode* head = m_handoff.load();
    do {
        chainTail->next = head;
    } while (!m_handoff.compare_exchange_weak(head, chain));
    signalLoaders(pendingJobs() > 1);
}

void SourceBag::drainHandoffLocked()
{
    HandoffNode* node = m_handoff.exchange(nullptr);
    if (!node)
        return;
    // Oldest first: a later view of a queued source replaces that job's view in place.
    HandoffNode* oldest = nullptr;
    while (node) {
        HandoffNode* next = node->next;
        node->next = oldest;
        oldest = node;
        node = next;
    }
    int merged = 0;
    for (node = oldest; node; ++merged) {
        const LoadJob& job = node->job;
        auto queued = std::find_if(m_queue.begin(), m_queue.end(),
                                   [&job](const LoadJob& j) { return j.source == job.source; });
        // A margin never replaces a queued job: that one was queued for a later view.
        const bool dropped = job.margin && (queued != m_queue.end() || !isCurrent(job));
        if (!dropped && queued != m_queue.end())
            *queued = job;
        else if (!dropped)
            m_queue.push_back(job);
        HandoffNode* next = node->next;
        delete node;
        node = next;
    }
    setQueuedLocked();
    m_handedOff.fetch_sub(merged);
}

bool SourceBag::anyJobReadyLocked() const
{
    return std::any_of(m_queue.begin(), m_queue.end(),
                       [](const LoadJob& job) { return job.source->busyValue() == BusyFree; });
}

void SourceBag::signalLoaders(bool all)
{
    m_signals.fetch_add(1);
    // A loader about to sleep counts itself first and then looks at the counter: either it
    // sees the new value or it is counted here and finds a token.
    const int sleepers = m_sleepers.load();
    if (sleepers > 0)
        m_wakeups.release(all ? sleepers : 1);
}

void SourceBag::sleepUntilSignal(unsigned seen, int timeoutMs)
{
    ++m_sleepers;
    // A token left by a wake-up this loader did not need only ends a later sleep early.
    if (m_signals.load() == seen)
        m_wakeups.tryAcquire(1, timeoutMs);
    --m_sleepers;
}

void SourceBag::waitForJob()
{
    // Read first: a job pushed or a source released after this wakes the sleep below.
    const unsigned seen = m_signals.load();
    bool forSource = false;
    {
        QMutexLocker lock(&m_queueMutex);
        drainHandoffLocked();
        if (!m_queue.empty()) {
            // Counted before the flags are looked at, so a release after the look signals.
            ++m_waitingForSource;
            if (anyJobReadyLocked()) {
                --m_waitingForSource;
                return;
            }
            forSource = true;
        }
    }
    // Waiting for a busy source, the timeout only bounds a missed release.
    sleepUntilSignal(seen, forSource ? 100 : 5000);
    if (forSource)
        --m_waitingForSource;
}

LoadJob SourceBag::takeJob()
{
    QMutexLocker lock(&m_queueMutex);
    drainHandoffLocked();
    // A job whose source is busy keeps its place; the jobs behind it go on. Margins wait
    // until no visible load can be taken.
    for (const bool margin : {false, true}) {
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (it->margin == margin && it->source->tryTakeBusy(BusyLoader)) {
                const LoadJob job = *it;
                m_queue.erase(it);
                setQueuedLocked();
                return job;
            }
        }
    }
    return LoadJob();
}

void SourceBag::wakeAll()
{
    signalLoaders(true);
}

int SourceBag::pendingJobs() const
{
    return m_queued.load() + m_handedOff.load();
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
        signalLoaders(true);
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
    qCDebug(lcMapLoad) << "pixamp cache is full";
    return nullptr;
}

void SourceBag::releasePixmap(QPixmap* pixmap)
{
    QMutexLocker lock(&m_poolMutex);
    m_freePixmaps.push_back(pixmap);
}

} // namespace vyk
