/*
 * Stores map features by id, finds them by box through a spatial index and tracks which are
 * selected. A loader can retire the old features, add new ones and bring the index up to date;
 * searches then give painting and selection the ids to work on. Features, index and selection have
 * no lock of their own and rely on the busy flag, while parameters and load state each have a
 * mutex. Selection changes made under a SourceGuard are reported once it has released the flag.
 * The load generation keeps an outdated load from counting as loaded.
 */
#include "source.h"
#include "geometryhelpers.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

#include <geos/geom/CoordinateArraySequence.h>
#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/geom/LinearRing.h>
#include <geos/geom/MultiLineString.h>
#include <geos/geom/Point.h>
#include <geos/geom/Polygon.h>

#include "vyklayer.h"
#include "vykexception.h"

namespace vyk {

namespace {

// The text must contain %1, which the name of the operation replaces.
QString errorText(const char* text, const char* operation)
{
    return QString::fromLatin1(text).arg(QLatin1String(operation));
}

// Keeps, in their order, the ids the layer's filter holds. A view's thousands of ids are
// checked against a bitmap of the filter's span, which costs one walk over the filter,
// rather than looked up one by one.
void keepFiltered(std::vector<int>& ids, const IdFilter& filter)
{
    // An empty filter lets nothing through, and front() and back() below need at least one id.
    if (ids.empty() || filter.empty()) {
        ids.clear();
        return;
    }
    // The ids are taken to run upwards, so front() is the lowest and back() the highest. The wider
    // type keeps the difference from overflowing: ids from -2000000000 to 2000000000 give a span
    // of 4000000001, more than an int holds.
    const long long low = filter.front();
    const std::size_t span = std::size_t(filter.back() - low) + 1;
    // The bitmap must pay for walking the filter and for clearing its words. With 100 ids and a
    // filter of 500, a span of 32000 needs 500 words, within the 600 allowed, and gets a bitmap; a
    // span of 40000 needs 625 and falls back to lookups.
    const bool bitmap = ids.size() >= 64 && ids.size() * 8 >= filter.size() && span / 64 <= ids.size() + filter.size();
    if (!bitmap) {
        ids.erase(std::remove_if(ids.begin(), ids.end(), [&filter](int id) { return filter.count(id) == 0; }),
                  ids.end());
        return;
    }
    // The extra word covers the remainder of the division: a span of 65 gives 65 / 64 + 1 = 2
    // words, and position 64 lies in the second.
    std::vector<std::uint64_t> bits(span / 64 + 1, 0);
    for (int id : filter) {
        // With low 10, id 75 is at position 65, which is bit 1 of word 1.
        const std::size_t at = std::size_t(id - low);
        bits[at / 64] |= std::uint64_t(1) << (at % 64);
    }
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [&](int id) {
                                 // An id outside the span has no bit. It must be refused before
                                 // the subtraction is used as an index, which would otherwise
                                 // reach past the bitmap.
                                 if (id < low || std::size_t(id - low) >= span)
                                     return true;
                                 const std::size_t at = std::size_t(id - low);
                                 return (bits[at / 64] & (std::uint64_t(1) << (at % 64))) == 0;
                             }),
              ids.end());
}

} // namespace

Source::Source(const geos::geom::GeometryFactory* factory, const SourceLoader& loader,
               const QString& name, SourceBagNotifications* bag)
    : m_name(name), m_factory(factory), m_loader(loader), m_bag(bag)
{
}

// Frees both the live features and a retired set nobody took. Disposal uses the geometry factory
// and may hand pixmaps to the bag, so both must outlive the source.
Source::~Source()
{
    for (auto& item : m_features)
        disposeFeature(item.second);
    m_features.clear();
    disposeRetired(takeRetired());
}

bool Source::tryTakeBusy(int value)
{
    // A failed exchange overwrites expected with the value it found, so each attempt starts from a
    // fresh BusyFree.
    int expected = BusyFree;
    return m_busy.compare_exchange_strong(expected, value);
}

// The flag does not know its holder: a thread that already has it and calls this again waits for
// itself forever. Code that holds it already uses the adopting SourceGuard instead.
void Source::takeBusy(int value)
{
    if (tryTakeBusy(value))
        return;
    // Counted before the next look at the flag: a release after that look sees the count
    // and leaves a token, so the sleep ends as soon as the holder lets go. The timeout only
    // bounds a wake-up missed some other way; a holder that never lets go still blocks.
    constexpr int kMissedWakeupMs = 5;
    ++m_busyWaiters;
    // The result of the semaphore is ignored on purpose. A token is only a hint to look again; the
    // exchange on the flag alone decides who holds the source.
    while (!tryTakeBusy(value))
        m_busyReleased.tryAcquire(1, kMissedWakeupMs);
    --m_busyWaiters;
    // Tokens still there were left by releases before this take; waiters need the next
    // release's. Dropping them spares those waiters a useless wake-up.
    const int stale = m_busyReleased.available();
    // Another waiter may take a token between the count and this call, so it must be the form that
    // gives up at once rather than one that blocks.
    if (stale > 0)
        m_busyReleased.tryAcquire(stale);
}

void Source::releaseBusy()
{
    // The flag is freed before the waiters are counted. In the other order a waiter could register
    // after the count, still find the flag taken, and sleep with no token on its way.
    m_busy.store(BusyFree);
    // One waiter is enough: it takes the flag and wakes the next with its own release. A
    // semaphore's release never waits, so holders on loader threads never block here.
    if (m_busyWaiters.load() > 0)
        m_busyReleased.release(1);
    // The bag hears of it only after the flag is free, so it can have the source taken again at
    // once. The call runs on the releasing thread.
    if (m_bag)
        m_bag->sourceReleased(this);
}

SourceGuard::SourceGuard(Source* source, int value) : m_source(source)
{
    // The flag comes first because the deferral setting is a plain bool that belongs to whoever
    // holds the flag.
    m_source->takeBusy(value);
    m_source->deferNotifications(true);
}

// Nothing is taken here, yet the destructor releases the flag as usual: the caller hands its hold
// over to the guard and must not release it again.
SourceGuard::SourceGuard(Source* source, Adopt) : m_source(source)
{
    m_source->deferNotifications(true);
}

SourceGuard::~SourceGuard()
{
    // The notification is taken while the flag is still held: once released, another
    // thread's guard could otherwise run this holder's callback on its own thread.
    const bool pending = m_source->takePendingNotification();
    // Deferral ends before the release, since afterwards the setting may already belong to the
    // next holder's guard.
    m_source->deferNotifications(false);
    m_source->releaseBusy();
    if (!pending)
        return;
    // An exception leaving a destructor would end the program, so whatever the callbacks throw
    // stops here.
    try {
        m_source->notifySelection();
    } catch (const std::exception& e) {
        qWarning().noquote() << "selection callback of" << m_source->getName() << "failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << "selection callback of" << m_source->getName() << "failed";
    }
}

// The type can change only while the source is empty, because addFeature compares each feature
// with it and those already stored are not checked again.
void Source::setGeomType(int geometryType)
{
    if (!m_features.empty())
        throw VykException(errorText("Error on %1: features is not empty", "vyk::Source::setGeomType"));
    m_geomType = geometryType;
}

// The argument's type picks the overload: setGeomType(true) makes a raster source, whereas
// setGeomType(1) just sets geometry type 1.
void Source::setGeomType(bool tileCache)
{
    if (!m_features.empty())
        throw VykException(errorText("Error on %1: features is not empty", "vyk::Source::setGeomType"));
    m_raster = true;
    m_tileCache = tileCache;
    m_geomType = geos::geom::GEOS_POLYGON;
}

void Source::setLoadMode(int mode)
{
    if (mode == m_loadMode)
        return;
    m_loadMode = mode;
    // A change to any mode but 0 makes the source load again and outdates a load in progress; a
    // change to 0 leaves what is loaded as it is.
    if (mode != 0)
        setLoaded(false);
}

void Source::setParameter(const QString& name, const QVariant& value)
{
    // The descriptor is read outside the lock, which holds only as long as names are declared
    // before other threads use the source.
    const int index = m_parameterDescriptor.indexOf(name);
    std::lock_guard<std::mutex> lock(m_parameterMutex);
    m_parameterValues.setValue(index, value);
}

QVariant Source::getParameter(const QString& name) const
{
    const int index = m_parameterDescriptor.indexOf(name);
    QVariant value;
    {
        std::lock_guard<std::mutex> lock(m_parameterMutex);
        value = m_parameterValues.value(index);
    }
    return value.isValid() ? value : QVariant(QString());
}

Feature* Source::createFeature(int id, geos::geom::Geometry* geometry) const
{
    return new Feature(id, geometry);
}

// All checks come before the first change to the source, so a refused feature leaves maps, index
// and counters as they were.
void Source::addFeature(Feature* feature)
{
    // A missing geometry gets -1, which is no GEOS type, so on a source with a real type it is
    // refused here, before the geometry is dereferenced below.
    const int type = feature->geometry ? int(feature->geometry->getGeometryTypeId()) : -1;
    if (type != m_geomType) {
        throw VykException(QStringLiteral("Error on %1: feature with id=%2, type=%3 is not of type %4")
                               .arg(QStringLiteral("vyk::Source::addFeature"))
                               .arg(feature->id)
                               .arg(type)
                               .arg(m_geomType));
    }
    // Its box goes into the index and its vertices onto the screen: a coordinate no map can
    // hold (a row stored before such rows were refused) would poison both, and an empty
    // geometry (a point of NaN coordinates reads as one) has no box at all. The box is the
    // one the index takes, mostly worked out already by the loader's thread; only a geometry
    // without one can be empty, and walking a collection's parts for it costs more.
    if (feature->geometry->getEnvelopeInternal()->isNull() && feature->geometry->isEmpty())
        throw VykException(QStringLiteral("Error on %1: feature with id=%2 has an empty geometry")
                               .arg(QStringLiteral("vyk::Source::addFeature"))
                               .arg(feature->id));
    if (!isUsableGeometry(feature->geometry))
        throw VykException(QStringLiteral("Error on %1: feature with id=%2 has a coordinate that is not usable")
                               .arg(QStringLiteral("vyk::Source::addFeature"))
                               .arg(feature->id));
    // Id 0 asks for a number. The counter is never below an id held, so the next one is free: with
    // ids 3 and 7 stored, the new feature gets 8. Removing features does not lower the counter.
    const int id = feature->id != 0 ? feature->id : m_idCounter + 1;
    // try_emplace leaves an existing entry alone, so a duplicate id cannot displace the feature
    // stored under it.
    if (!m_features.try_emplace(id, feature).second) {
        throw VykException(QStringLiteral("Error on %1: feature with id=%2 is already in features")
                               .arg(QStringLiteral("vyk::Source::addFeature"))
                               .arg(feature->id));
    }
    m_featureById[id] = feature;
    // The id has to be written before indexFeature, which copies it into the index entry;
    // otherwise searches would return 0 for a numbered feature.
    feature->id = id;
    m_idCounter = std::max(m_idCounter, id);
    indexFeature(feature);
    ++m_changeCounter;
}

// Only queues the box; the tree receives it at the next indexAddedFeatures. The box is a copy, so
// a geometry must not change afterwards without being unindexed first.
void Source::indexFeature(const Feature* feature)
{
    const geos::geom::Envelope* env = feature->geometry->getEnvelopeInternal();
    m_unindexed.push_back({{{env->getMinX(), env->getMinY()}, {env->getMaxX(), env->getMaxY()}}, feature->id});
}

// Although const, this changes the index and the queue, so even a search that looks read-only
// needs the busy flag.
void Source::indexAddedFeatures() const
{
    if (m_unindexed.empty())
        return;
    m_index.InsertMany(m_unindexed);
    m_unindexed.clear();
}

// Must run while the feature still has the geometry it was indexed with, as its box is worked out
// again from there to find the entry.
void Source::unindexFeature(const Feature* feature)
{
    // The entry may still be queued. Without this step the removal would miss it, and a later bulk
    // insert would bring in the id of a feature that is gone.
    indexAddedFeatures();
    const geos::geom::Envelope* env = feature->geometry->getEnvelopeInternal();
    const double mn[2] = {env->getMinX(), env->getMinY()};
    const double mx[2] = {env->getMaxX(), env->getMaxY()};
    m_index.Remove(mn, mx, feature->id);
}

// Touches only the feature, the factory and the bag, which is what lets disposeRetired run without
// the busy flag.
void Source::disposeFeature(Feature* feature) const
{
    // A retired feature has no geometry left if the load moved it to the feature's replacement.
    if (feature->geometry)
        m_factory->destroyGeometry(feature->geometry);
    feature->geometry = nullptr;
    if (auto* raster = dynamic_cast<FeatureRaster*>(feature)) {
        if (raster->isBorrowed() && raster->pixmap() && m_bag)
            m_bag->releasePixmap(raster->pixmap());
    }
    delete feature;
}

void Source::selectionDidChange()
{
    // The counter rises at once even when the notification waits. Several changes under one guard
    // set the same pending mark and end in a single notification.
    ++m_changeCounter;
    if (m_deferNotifications) {
        m_pendingNotification = true;
        return;
    }
    notifySelection();
}

void Source::notifySelection()
{
    if (selectionCallback)
        selectionCallback(this);
    if (m_bag)
        m_bag->selectionChanged();
}

void Source::deferNotifications(bool defer)
{
    m_deferNotifications = defer;
}

// Reading clears the mark, so a pending notification is delivered once. Call it while holding the
// flag.
bool Source::takePendingNotification()
{
    const bool pending = m_pendingNotification;
    m_pendingNotification = false;
    return pending;
}

void Source::removeFeature(int id)
{
    auto it = m_features.find(id);
    if (it == m_features.end())
        return;
    Feature* feature = it->second;
    m_features.erase(it);
    m_featureById.erase(id);
    const bool wasSelected = m_selection.erase(id) != 0;
    // Comes before the disposal, which destroys the geometry whose box is needed here.
    unindexFeature(feature);
    disposeFeature(feature);
    ++m_changeCounter;
    // The counter was raised above, so this repeats the deferral choice of selectionDidChange
    // instead of calling it, which would count the removal twice.
    if (wasSelected) {
        if (m_deferNotifications)
            m_pendingNotification = true;
        else
            notifySelection();
    }
}

// Unknown ids are skipped, and so is an id's second appearance, since the first removed it. The
// whole list raises the change counter once and gives at most one notification.
void Source::removeFeatures(const std::vector<int>& ids)
{
    if (ids.empty())
        return;
    bool anySelected = false;
    for (int id : ids) {
        auto it = m_features.find(id);
        if (it == m_features.end())
            continue;
        Feature* feature = it->second;
        m_features.erase(it);
        m_featureById.erase(id);
        // The erase stands on the left of the || so that it runs for each id; the other way round,
        // it would be skipped once one selected feature had been found.
        anySelected = m_selection.erase(id) != 0 || anySelected;
        unindexFeature(feature);
        disposeFeature(feature);
    }
    ++m_changeCounter;
    if (anySelected) {
        if (m_deferNotifications)
            m_pendingNotification = true;
        else
            notifySelection();
    }
}

void Source::replaceFeatureGeometry(int id, geos::geom::Geometry* geometry)
{
    auto it = m_features.find(id);
    if (it == m_features.end())
        return;
    if (!isUsableGeometry(geometry) || geometry->isEmpty()) {
        // Read before the geometry is destroyed, because the message below depends on it.
        const bool empty = geometry && geometry->isEmpty();
        if (geometry)
            m_factory->destroyGeometry(geometry); // handed over, whatever the outcome
        throw VykException(QStringLiteral("Error on %1: feature with id=%2 would get %3")
                               .arg(QStringLiteral("vyk::Source::replaceFeatureGeometry"))
                               .arg(id)
                               .arg(empty ? QStringLiteral("an empty geometry")
                                          : QStringLiteral("a coordinate that is not usable")));
    }
    Feature* feature = it->second;
    // The old box must leave the index while the old geometry exists; indexFeature queues the new
    // one further down.
    unindexFeature(feature);
    if (feature->geometry)
        m_factory->destroyGeometry(feature->geometry);
    feature->geometry = geometry;
    // The feature keeps its address and id, so the new revision is what tells its old shape from
    // the new one.
    feature->revision = Feature::nextRevision();
    indexFeature(feature);
    ++m_changeCounter;
}

// With clearSelection false the selected ids stay though their features are gone. Features loaded
// again under the same ids are then still selected, and pruneSelection drops the ids that did not
// return.
void Source::clearFeatures(bool clearSelection)
{
    if (!m_features.empty()) {
        if (clearSelection && !m_selection.empty()) {
            m_selection.clear();
            // Outside a guard the callbacks run right here, while the features still exist.
            selectionDidChange();
        }
        m_index.RemoveAll();
        m_unindexed.clear();
        for (auto& item : m_features)
            disposeFeature(item.second);
        m_features.clear();
        m_featureById.clear();
        ++m_changeCounter;
    }
    m_idCounter = 0;
}

void Source::retireFeatures()
{
    if (!m_features.empty()) {
        // Features retired earlier and never taken are freed now: one set is kept aside.
        for (auto& item : m_retired.features)
            disposeFeature(item.second);
        m_retired.features.clear();
        // Swapping with the map just emptied moves the whole set in one step and leaves m_features
        // empty for the new load.
        m_retired.features.swap(m_features);
        m_featureById.clear();
        indexAddedFeatures(); // the retired set keeps an index of all its features
        m_retired.index = std::make_unique<FeatureIndex>();
        // The source gets the new empty tree and the retired set the filled one, without copying
        // entries.
        m_retired.index->swap(m_index);
        ++m_changeCounter;
    }
    m_idCounter = 0;
}

// The pointer passed on is good only until the next emplace_back, which may move the vector's
// elements, so startFeatureFilter must not keep it.
IdFilter& Source::restartLayerFilter(Layer* layer)
{
    m_retired.filters.emplace_back();
    return layer->startFeatureFilter(&m_retired.filters.back());
}

Source::Retired Source::takeRetired()
{
    Retired taken;
    // The swap with a fresh set leaves the source with no retired features, no filters and a null
    // index.
    std::swap(taken, m_retired);
    return taken;
}

// An rvalue reference moves nothing by itself: the caller's own set is emptied in place.
void Source::disposeRetired(Retired&& retired) const
{
    retired.index.reset();
    retired.filters.clear();
    for (auto& item : retired.features)
        disposeFeature(item.second);
    retired.features.clear();
}

// Gives null for an unknown id. The source keeps ownership, so the pointer must not be used once
// the feature has been removed or its retired set disposed of.
Feature* Source::getFeatureById(int id) const
{
    auto it = m_featureById.find(id);
    return it == m_featureById.end() ? nullptr : it->second;
}

// Walks all features on each call; with none, the envelope returned is a null one.
geos::geom::Envelope Source::getFeaturesEnvelope() const
{
    geos::geom::Envelope env;
    for (const auto& item : m_features) {
        if (item.second->geometry)
            env.expandToInclude(item.second->geometry->getEnvelopeInternal());
    }
    return env;
}

// The caller owns the new feature until addFeature accepts it.
FeatureRaster* Source::createFeatureRaster(const geos::geom::Envelope& envelope, int id) const
{
    if (!m_raster) {
        throw VykException(errorText("Error on %1: operation not allowed if this is not a raster layer",
                                     "vyk::Source::createFeatureRaster"));
    }
    auto box = makeBoxPolygon(envelope.getMinX(), envelope.getMinY(), envelope.getMaxX(), envelope.getMaxY());
    return new FeatureRaster(id, box.release());
}

FeatureRaster* Source::getFeatureRasterById(int id) const
{
    if (!m_raster) {
        throw VykException(errorText("Error on %1: operation not allowed if this is not a raster layer",
                                     "vyk::Source::getFeatureRasterById"));
    }
    return dynamic_cast<FeatureRaster*>(getFeatureById(id));
}

int Source::collectTileKeys(TileKeySet& keys) const
{
    for (const auto& item : m_features) {
        if (const auto* raster = dynamic_cast<const FeatureRaster*>(item.second))
            keys.insert(raster->tileKey());
    }
    // This is the size of the whole set, including keys it held before the call, not the number
    // added here.
    return keys.size();
}

void Source::removeTiles(const TileKeySet& keys)
{
    // The ids are gathered first because removeFeatures erases from the map this loop walks.
    std::vector<int> ids;
    for (const auto& item : m_features) {
        const auto* raster = dynamic_cast<const FeatureRaster*>(item.second);
        if (raster && keys.contains(raster->tileKey()))
            ids.push_back(item.first);
    }
    removeFeatures(ids);
}

bool Source::loadFeatures(WorkerThreadContextBase* context, const geos::geom::Envelope& envelope)
{
    if (!m_loader)
        return false;
    return m_loader(context, this, envelope);
}

void Source::setLoaded(bool loaded)
{
    std::lock_guard<std::mutex> lock(m_loadStateMutex);
    m_loaded = loaded;
    if (!loaded)
        ++m_loadGeneration;
}

unsigned Source::loadGeneration() const
{
    std::lock_guard<std::mutex> lock(m_loadStateMutex);
    return m_loadGeneration;
}

bool Source::endLoad(bool result, unsigned generation)
{
    std::lock_guard<std::mutex> lock(m_loadStateMutex);
    // If a load read generation 4 and setLoaded(false) then made it 5, endLoad(true, 4) changes
    // nothing and the source stays unloaded.
    if (generation != m_loadGeneration)
        return false;
    m_loaded = result;
    return true;
}

bool Source::isLoaded() const
{
    std::lock_guard<std::mutex> lock(m_loadStateMutex);
    return m_loaded;
}

void Source::setLoadedEnvelope(const geos::geom::Envelope& envelope)
{
    // Depends on the resolution set for the running load, so call this while that load still holds
    // the busy flag.
    const bool detail = loadsDetail();
    std::lock_guard<std::mutex> lock(m_loadStateMutex);
    m_loadedEnvelope = envelope;
    m_loadedDetail = detail;
}

bool Source::lacksDetailFor(double resolution) const
{
    std::lock_guard<std::mutex> lock(m_loadStateMutex);
    // With a detail resolution of 2, a load for resolution 5 leaves the detail out: a view at 1.5
    // then lacks it, another at 5 does not.
    return !m_loadedDetail && resolution <= m_detailResolution;
}

geos::geom::Envelope Source::getLoadedEnvelope() const
{
    std::lock_guard<std::mutex> lock(m_loadStateMutex);
    return m_loadedEnvelope;
}

void Source::getLoadState(bool& loaded, geos::geom::Envelope& envelope) const
{
    std::lock_guard<std::mutex> lock(m_loadStateMutex);
    loaded = m_loaded;
    envelope = m_loadedEnvelope;
}

// Does not notify anyone; the result tells the caller whether the selection shrank, so that it
// can.
bool Source::pruneSelection()
{
    bool shrank = false;
    for (auto it = m_selection.begin(); it != m_selection.end();) {
        if (m_features.count(*it) == 0) {
            it = m_selection.erase(it);
            shrank = true;
        } else {
            ++it;
        }
    }
    if (shrank)
        ++m_changeCounter;
    return shrank;
}

int Source::addLayer(Layer* layer)
{
    m_layers.push_back(layer);
    return int(m_layers.size());
}

int Source::removeLayer(Layer* layer)
{
    // Removes every entry of the layer, also when it was added more than once.
    m_layers.erase(std::remove(m_layers.begin(), m_layers.end(), layer), m_layers.end());
    return int(m_layers.size());
}

Layer* Source::getLayer(const QString& name) const
{
    for (Layer* layer : m_layers) {
        if (layer->getName() == name)
            return layer;
    }
    return nullptr;
}

void Source::addVisibleBasemapLayers(int delta)
{
    // The atomic addition returns the new total, so of several threads hiding layers, only the one
    // that brings it to 0 frees the tiles. That caller must hold the busy flag.
    const int visible = m_visibleBasemapLayers += delta;
    if (delta < 0 && visible == 0 && m_raster) {
        // A hidden basemap frees its tiles and loads again when shown.
        clearFeatures(true);
        setLoaded(false);
    }
}

void Source::addVisibleLayers(int delta)
{
    m_visibleLayers += delta;
}

int Source::spatialSearch(const geos::geom::Envelope& envelope, std::vector<int>& ids,
                          const Layer* layer) const
{
    ids.clear();
    const double mn[2] = {envelope.getMinX(), envelope.getMinY()};
    const double mx[2] = {envelope.getMaxX(), envelope.getMaxY()};
    indexAddedFeatures();
    // The callback's true tells the tree to go on; false would end the search at the first hit.
    const int hits = m_index.Search(mn, mx, [&](int id) {
        ids.push_back(id);
        return true;
    });
    if (layer && !layer->showsAll())
        keepFiltered(ids, layer->getFeatureFilter());
    // The count is that of the index, before the layer's filter. It can be above 0 while ids is
    // empty, so only 0 is conclusive for callers.
    return hits;
}

void Source::searchForLayer(const geos::geom::Envelope& envelope, const Layer* layer)
{
    spatialSearch(envelope, m_paintIds, layer);
}

std::unique_ptr<geos::geom::Polygon> Source::makeBoxPolygon(double minX, double minY, double maxX,
                                                            double maxY) const
{
    // Starts empty with two dimensions. The first corner is added again at the end because GEOS
    // accepts only closed rings.
    auto seq = std::make_unique<geos::geom::CoordinateArraySequence>(std::size_t(0), std::size_t(2));
    seq->add(geos::geom::Coordinate(minX, minY));
    seq->add(geos::geom::Coordinate(minX, maxY));
    seq->add(geos::geom::Coordinate(maxX, maxY));
    seq->add(geos::geom::Coordinate(maxX, minY));
    seq->add(geos::geom::Coordinate(minX, minY));
    auto ring = m_factory->createLinearRing(std::move(seq));
    return m_factory->createPolygon(std::move(ring));
}

// Adds to the selection without clearing it and returns how many features are new in it. The index
// compares boxes only, so each candidate still gets an exact test.
int Source::selectByGeometry(const geos::geom::Geometry* geometry, bool within, bool layerFilter)
{
    std::vector<int> hits;
    if (spatialSearch(*geometry->getEnvelopeInternal(), hits) == 0)
        return 0;

    std::vector<int> candidates;
    if (layerFilter) {
        for (const Layer* layer : m_layers) {
            if (!layer->isVisible())
                continue;
            if (layer->showsAll()) {
                // One visible layer that shows everything makes all hits eligible, so whatever
                // other layers contributed is replaced and the rest need no look.
                candidates = hits;
                break;
            }
            const IdFilter& filter = layer->getFeatureFilter();
            for (int id : hits) {
                if (filter.count(id))
                    candidates.push_back(id);
            }
        }
    } else {
        candidates = std::move(hits);
    }

    int count = 0;
    for (int id : candidates) {
        const Feature* feature = getFeatureById(id);
        if (!feature || !feature->geometry)
            continue;
        // Within means the whole feature lies inside the given geometry; otherwise touching it is
        // enough.
        const bool qualifies = within ? geometry->contains(feature->geometry)
                                      : feature->geometry->intersects(geometry);
        if (qualifies && m_selection.insert(id).second)
            ++count;
    }
    if (count != 0)
        selectionDidChange();
    return count;
}

int Source::selectByEnvelope(const geos::geom::Envelope& envelope, bool within, bool layerFilter)
{
    auto box = makeBoxPolygon(envelope.getMinX(), envelope.getMinY(), envelope.getMaxX(), envelope.getMaxY());
    return selectByGeometry(box.get(), within, layerFilter);
}

// Writes bestId only when it returns true.
bool Source::pickNearest(const std::vector<int>& candidates, const geos::geom::Coordinate& point,
                         const geos::geom::Geometry* pickBox, int& bestId) const
{
    std::unique_ptr<geos::geom::Point> pointGeometry(m_factory->createPoint(point));
    bool found = false;
    double bestDistance = 0;
    for (int id : candidates) {
        const Feature* feature = getFeatureById(id);
        if (!feature || !feature->geometry || !feature->geometry->intersects(pickBox))
            continue;
        const double distance = feature->geometry->distance(pointGeometry.get());
        // The strict comparison keeps the earlier candidate on a tie, such as two overlapping
        // polygons that both contain the point at distance 0.
        if (!found || distance < bestDistance) {
            found = true;
            bestDistance = distance;
            bestId = id;
        }
    }
    return found;
}

int Source::selectAtPoint(const geos::geom::Coordinate& point, double tolerance, bool toggle, bool single,
                          const Layer* layer)
{
    const geos::geom::Envelope pick(point.x - tolerance, point.x + tolerance, point.y - tolerance,
                                    point.y + tolerance);
    std::vector<int> candidates;
    if (spatialSearch(pick, candidates, layer) == 0)
        return 0;
    auto pickBox = makeBoxPolygon(pick.getMinX(), pick.getMinY(), pick.getMaxX(), pick.getMaxY());

    int count = 0;
    // Single mode replaces the selection with the nearest feature and ignores toggle; a miss
    // leaves the selection alone. Picking the one feature already selected still notifies.
    if (single) {
        int bestId = 0;
        if (pickNearest(candidates, point, pickBox.get(), bestId)) {
            m_selection.clear();
            m_selection.insert(bestId);
            count = 1;
        }
    } else {
        for (int id : candidates) {
            const Feature* feature = getFeatureById(id);
            if (!feature || !feature->geometry || !feature->geometry->intersects(pickBox.get()))
                continue;
            // Counts the features hit, not those added. If the pick hits 4 and 9 with 4 selected,
            // toggling leaves 9 selected and returns 2.
            ++count;
            if (!m_selection.insert(id).second && toggle)
                m_selection.erase(id);
        }
    }
    if (count != 0)
        selectionDidChange();
    return count;
}

void Source::selectFeature(int id)
{
    if (hasFeature(id) && m_selection.insert(id).second)
        selectionDidChange();
}

// Ids the source does not hold are ignored, and the whole set causes one notification at most.
void Source::selectFeatures(const std::set<int>& ids)
{
    bool changed = false;
    for (int id : ids) {
        if (hasFeature(id) && m_selection.insert(id).second)
            changed = true;
    }
    if (changed)
        selectionDidChange();
}

int Source::clearSelection()
{
    const int count = int(m_selection.size());
    if (count == 0)
        return 0;
    m_selection.clear();
    selectionDidChange();
    return count;
}

// Snaps to a point or a line end, never to a vertex in between. The coordinate and id are
// overwritten only when something is found.
bool Source::spatialNearestPoint(geos::geom::Coordinate& coordinate, double tolerance, int& id) const
{
    if (m_geomType != geos::geom::GEOS_POINT && m_geomType != geos::geom::GEOS_LINESTRING
        && m_geomType != geos::geom::GEOS_MULTILINESTRING) {
        throw VykException(errorText("Error on %1: only POINT/LINE/MULTILINE sources",
                                     "vyk::Source::spatialNearestPoint"));
    }
    const geos::geom::Envelope box(coordinate.x - tolerance, coordinate.x + tolerance,
                                   coordinate.y - tolerance, coordinate.y + tolerance);
    std::vector<int> hits;
    spatialSearch(box, hits);

    bool found = false;
    double bestDistance = 0;
    geos::geom::Coordinate best;
    int bestId = 0;
    auto consider = [&](const geos::geom::Coordinate& c, int featureId) {
        const double distance = std::hypot(c.x - coordinate.x, c.y - coordinate.y);
        // The search box reaches further than the tolerance at its corners: with tolerance 5, a
        // point 4 off in both directions is in the box but about 5.66 away. A tolerance of 0 finds
        // nothing.
        if (distance >= tolerance)
            return;
        if (!found || distance < bestDistance) {
            found = true;
            bestDistance = distance;
            best = c;
            bestId = featureId;
        }
    };
    auto considerLineEnds = [&](const geos::geom::LineString* line, int featureId) {
        // The failed cast of a part that is no line string arrives here as null, and an empty line
        // has no end to read.
        if (!line || line->isEmpty())
            return;
        consider(line->getCoordinateN(0), featureId);
        consider(line->getCoordinateN(line->getNumPoints() - 1), featureId);
    };

    for (int featureId : hits) {
        const Feature* feature = getFeatureById(featureId);
        if (!feature || !feature->geometry || feature->geometry->isEmpty())
            continue;
        const geos::geom::Geometry* g = feature->geometry;
        switch (g->getGeometryTypeId()) {
        case geos::geom::GEOS_POINT:
            consider(*g->getCoordinate(), featureId);
            break;
        case geos::geom::GEOS_LINESTRING:
            considerLineEnds(static_cast<const geos::geom::LineString*>(g), featureId);
            break;
        case geos::geom::GEOS_MULTILINESTRING:
            // The ends of each part count, so a snap can also land where the parts meet.
            for (std::size_t i = 0; i < g->getNumGeometries(); ++i)
                considerLineEnds(dynamic_cast<const geos::geom::LineString*>(g->getGeometryN(i)), featureId);
            break;
        default:
            break;
        }
    }
    if (!found)
        return false;
    coordinate = best;
    id = bestId;
    return true;
}

} // namespace vyk
