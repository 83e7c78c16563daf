#pragma once
// A named set of features of one geometry type with its spatial index and selection.
//
// Features, index, selection, paint list and counters are used only by the holder of the
// source's busy flag (see SourceBag): a loader thread for a whole load, the painter
// without waiting, GUI-thread code with waiting.

#include <QSemaphore>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <geos/geom/Coordinate.h>
#include <geos/geom/Envelope.h>

#include "idfilter.h"
#include "vykfeature.h"
#include "metadata.h"
#include "vykrtree.h"
#include "tilekey.h"

class QPixmap;

namespace geos {
namespace geom {
class Geometry;
class GeometryFactory;
class Polygon;
} // namespace geom
} // namespace geos

namespace vyk {

class Layer;
class Source;
class WorkerThreadContextBase;

using FeatureIndex = RTree<int, double, 2, double, 8, 4>;
using SourceLoader = std::function<bool(WorkerThreadContextBase*, Source*, const geos::geom::Envelope&)>;
using SelectionCallback = std::function<void(Source*)>;

// Values of a source's busy flag: who holds the source (0: nobody).
enum SourceBusyValue { BusyFree = 0, BusyLoader = 1, BusyPainter = 3, BusyGui = 4, BusySelection = 5 };

// How a source talks to its bag.
class SourceBagNotifications
{
public:
    virtual ~SourceBagNotifications() = default;
    virtual void selectionChanged() = 0;
    virtual void releasePixmap(QPixmap* pixmap) = 0;
    // The source's busy flag was just released (loads waiting for it may go on).
    virtual void sourceReleased(Source* source) { (void)source; }
};

class Source
{
public:
    Source(const geos::geom::GeometryFactory* factory, const SourceLoader& loader, const QString& name,
           SourceBagNotifications* bag);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Configuration
    void setGeomType(int geometryType);
    void setGeomType(bool tileCache); // raster source of polygon tiles
    int getGeomType() const { return m_geomType; }
    void setLoadMode(int mode);
    int getLoadMode() const { return m_loadMode; }
    void setMinZoom(int zoom) { m_minZoom = zoom; }
    int getMinZoom() const { return m_minZoom; }
    void setOnline(bool online) { m_online = online; }
    bool isOnline() const { return m_online; }
    bool isRaster() const { return m_raster; }
    bool isTileCached() const { return m_tileCache; }
    const geos::geom::GeometryFactory* getGeometryFactory() const { return m_factory; }
    const QString& getName() const { return m_name; }

    // Declared while the source is set up, before it loads.
    MetadataDescriptor& parameterDescriptor() { return m_parameterDescriptor; }
    // Parameters change on the GUI thread (a theme, a filter) and on loaders while other
    // loaders read them: each read and write is one locked step. A name not declared is
    // ignored.
    void setParameter(const QString& name, const QVariant& value);
    MetadataDescriptor& attributeDescriptor() { return m_attributeDescriptor; }
    const MetadataDescriptor& attributeDescriptor() const { return m_attributeDescriptor; }
    // The parameter's value, or a null string variant.
    QVariant getParameter(const QString& name) const;

    // Called after every change of the selection, on the thread that changed it.
    SelectionCallback selectionCallback;

    // Features
    Feature* createFeature(int id, geos::geom::Geometry* geometry) const;
    // Takes ownership on success; on a refusal (exception: wrong type, id taken, a coordinate
    // that is not usable) the caller keeps the feature.
    void addFeature(Feature* feature);
    void removeFeature(int id);
    void removeFeatures(const std::vector<int>& ids);
    // Takes the geometry; one with a coordinate that is not usable is destroyed and refused
    // (exception), the feature keeping its own.
    void replaceFeatureGeometry(int id, geos::geom::Geometry* geometry);
    void clearFeatures(bool clearSelection);

    // A cleared set of features not yet destroyed. Freeing tens of thousands of features
    // takes longer than reading them; a loader that refills the source sets the old ones
    // aside so the new load is shown first, and its thread frees them afterwards.
    struct Retired
    {
        std::map<int, Feature*> features;
        std::unique_ptr<FeatureIndex> index;
        std::vector<IdFilter> filters; // of the source's layers
    };
    // As clearFeatures(false), but the features and their index go to the retired set.
    void retireFeatures();
    // Layer::startFeatureFilter on a layer of this source, its old filter retired.
    IdFilter& restartLayerFilter(Layer* layer);
    // The features retired by the load running now. Holding the busy flag, the load may take
    // the geometry of one for the feature that replaces it (the retired feature keeps null).
    const std::map<int, Feature*>& retiredFeatures() const { return m_retired.features; }
    // The retired set, emptied on the source; call while holding the busy flag.
    Retired takeRetired();
    // Destroys a retired set; needs no busy flag (the set is no longer the source's).
    void disposeRetired(Retired&& retired) const;
    // Brings the spatial index up to date with the features added since it was last used. A
    // load adds thousands at once and the index takes them in bulk: the loader calls this at
    // the end of its load, so that the first paint finds the index ready.
    void indexAddedFeatures() const;
    void markChanged() { ++m_changeCounter; }
    int getChangeCounter() const { return m_changeCounter.load(); }
    int countFeatures() const { return int(m_features.size()); }
    bool hasFeature(int id) const { return m_featureById.count(id) != 0; }
    Feature* getFeatureById(int id) const;
    const std::map<int, Feature*>& getFeatures() const { return m_features; }
    geos::geom::Envelope getFeaturesEnvelope() const;

    // Raster features
    FeatureRaster* createFeatureRaster(const geos::geom::Envelope& envelope, int id) const;
    FeatureRaster* getFeatureRasterById(int id) const;
    int collectTileKeys(TileKeySet& keys) const;
    void removeTiles(const TileKeySet& keys);

    // Loading. The zoom and resolution of the view a load was queued for are set by the
    // loader thread (holding the busy flag) before it runs the loader, which reads them
    // instead of the live view.
    // A load that extends keeps the features loaded and adds those of the envelope it does
    // not hold yet (the margin around a view loaded just before); a loader may also ignore
    // it and load the whole envelope again.
    void setLoadView(int zoom, double resolution, bool extends = false)
    {
        m_loadZoom = zoom;
        m_loadResolution = resolution;
        m_loadExtends = extends;
    }
    int loadZoom() const { return m_loadZoom; }
    double loadResolution() const { return m_loadResolution; }
    bool loadExtends() const { return m_loadExtends; }
    // What only close views show (texts drawn from this resolution down) may be left out of a
    // load for a coarser view; a view at this resolution or finer then loads again, whatever
    // the envelope loaded. Unset, every load reads all.
    void setDetailResolution(double resolution) { m_detailResolution = resolution; }
    double detailResolution() const { return m_detailResolution; }
    // Whether the load running now must read that detail (a load of no known view does).
    bool loadsDetail() const { return m_loadResolution <= m_detailResolution; }
    // Whether the features loaded lack detail that a view at the resolution shows.
    bool lacksDetailFor(double resolution) const;
    // Bumped by the bag whenever it queues a load for a new view: a job of an earlier
    // number was queued for a view the map has left.
    unsigned viewSerial() const { return m_viewSerial.load(); }
    unsigned nextViewSerial() { return ++m_viewSerial; }
    // The number of the last view load that ended: behind viewSerial() while a load the bag
    // queued waits or runs, so that what counts as loaded is about to change.
    unsigned endedViewSerial() const { return m_endedViewSerial.load(); }
    void setEndedViewSerial(unsigned serial)
    {
        unsigned ended = m_endedViewSerial.load();
        while (serial > ended && !m_endedViewSerial.compare_exchange_weak(ended, serial)) {
        }
    }
    // The margin to load once the visible load was painted; the envelope is null when none.
    // Set and taken while holding the busy flag.
    struct HeldMargin
    {
        geos::geom::Envelope envelope;
        int zoom = 0;
        double resolution = 0;
        unsigned serial = 0;
    };
    void holdMargin(const HeldMargin& margin) { m_heldMargin = margin; }
    HeldMargin takeHeldMargin() { return std::exchange(m_heldMargin, HeldMargin()); }
    bool loadFeatures(WorkerThreadContextBase* context, const geos::geom::Envelope& envelope);
    // Marking a source unloaded (new parameters, a hidden basemap) also outdates any load
    // already running: that load began with the old state and must not count as loaded.
    void setLoaded(bool loaded);
    bool isLoaded() const;
    // What a loader reads before it starts, and gives back to endLoad.
    unsigned loadGeneration() const;
    // The loaded flag after a load: its result, unless the source was marked unloaded since
    // the load began; then it stays unloaded and this returns false.
    bool endLoad(bool result, unsigned generation);
    // Also records whether the load, at the resolution it ran for, read the detail.
    void setLoadedEnvelope(const geos::geom::Envelope& envelope);
    geos::geom::Envelope getLoadedEnvelope() const;
    // Loaded flag and envelope read together.
    void getLoadState(bool& loaded, geos::geom::Envelope& envelope) const;
    bool pruneSelection();
    void notifySelection();

    // Layers
    int addLayer(Layer* layer);
    int removeLayer(Layer* layer);
    Layer* getLayer(const QString& name) const;
    const std::vector<Layer*>& getLayers() const { return m_layers; }
    void addVisibleBasemapLayers(int delta);
    void addVisibleLayers(int delta);
    // Also read by loaders, while the GUI thread shows and hides layers.
    int hasVisibleLayers() const { return m_visibleBasemapLayers.load() + m_visibleLayers.load(); }

    // Search and selection
    int spatialSearch(const geos::geom::Envelope& envelope, std::vector<int>& ids,
                      const Layer* layer = nullptr) const;
    void searchForLayer(const geos::geom::Envelope& envelope, const Layer* layer);
    const std::vector<int>& paintIds() const { return m_paintIds; }
    void clearPaintIds() { m_paintIds.clear(); }
    std::unique_ptr<geos::geom::Polygon> makeBoxPolygon(double minX, double minY, double maxX,
                                                        double maxY) const;
    int selectByGeometry(const geos::geom::Geometry* geometry, bool within, bool layerFilter);
    int selectByEnvelope(const geos::geom::Envelope& envelope, bool within, bool layerFilter);
    int selectAtPoint(const geos::geom::Coordinate& point, double tolerance, bool toggle, bool single,
                      const Layer* layer);
    void selectFeature(int id);
    void selectFeatures(const std::set<int>& ids);
    int clearSelection();
    bool isSelected(int id) const { return m_selection.count(id) != 0; }
    int countSelected() const { return int(m_selection.size()); }
    const std::set<int>& getSelection() const { return m_selection; }
    int firstSelectedId() const { return m_selection.empty() ? 0 : *m_selection.begin(); }
    bool spatialNearestPoint(geos::geom::Coordinate& coordinate, double tolerance, int& id) const;

    // Exclusive use (see SourceBag for the values and their rules). takeBusy waits without
    // limit, woken by the holder's release; releaseBusy tells the bag too, so loads waiting
    // for the source go on.
    bool tryTakeBusy(int value);
    void takeBusy(int value);
    void releaseBusy();
    int busyValue() const { return m_busy.load(); }

    void setPickFlag(bool pick) { m_pick = pick; }
    bool isPickSource() const { return m_pick; }

private:
    friend class SourceBag;
    friend class SourceGuard;

    void indexFeature(const Feature* feature);
    void unindexFeature(const Feature* feature);
    // Destroys geometry, hands a borrowed pixmap back, deletes the feature.
    void disposeFeature(Feature* feature) const;
    void selectionDidChange();
    bool pickNearest(const std::vector<int>& candidates, const geos::geom::Coordinate& point,
                     const geos::geom::Geometry* pickBox, int& bestId) const;

    // While the bag holds the busy flag for a selection, notifications wait until it is
    // released, so a callback may select, clear or change layers without waiting on it.
    void deferNotifications(bool defer);
    bool takePendingNotification();

    MetadataDescriptor m_parameterDescriptor;
    mutable std::mutex m_parameterMutex;
    MetadataValues m_parameterValues;
    MetadataDescriptor m_attributeDescriptor;
    std::map<int, Feature*> m_features;
    // The same features by id for getFeatureById and hasFeature, which the painters and
    // loaders call for every feature of a view: a hash lookup instead of a walk down the
    // ordered map.
    std::unordered_map<int, Feature*> m_featureById;
    QString m_name;
    std::atomic<int> m_busy{0};
    std::atomic<int> m_busyWaiters{0}; // takeBusy callers that found the flag taken
    QSemaphore m_busyReleased;         // a token per release seen by a waiter
    const geos::geom::GeometryFactory* m_factory;
    int m_geomType = 0;
    std::atomic<int> m_visibleBasemapLayers{0};
    std::atomic<int> m_visibleLayers{0};
    int m_minZoom = 0;
    int m_loadMode = 0;
    int m_loadZoom = 0;
    double m_loadResolution = 0;
    bool m_loadExtends = false;
    double m_detailResolution = std::numeric_limits<double>::infinity();
    std::atomic<unsigned> m_viewSerial{0};
    std::atomic<unsigned> m_endedViewSerial{0};
    HeldMargin m_heldMargin;
    mutable std::mutex m_loadStateMutex; // loaded flag and envelope: loader vs enqueue
    bool m_loaded = true;
    unsigned m_loadGeneration = 0; // counts the times the source was marked unloaded
    geos::geom::Envelope m_loadedEnvelope;
    bool m_loadedDetail = true;
    bool m_online = true;
    // The index lags behind the features by the boxes of those added since its last use;
    // every use of the index takes them in first (hence mutable: a search may do it).
    mutable FeatureIndex m_index;
    mutable std::vector<FeatureIndex::Entry> m_unindexed;
    Retired m_retired;
    std::vector<int> m_paintIds;
    int m_idCounter = 0;
    std::atomic<int> m_changeCounter{0}; // read by the painter while loaders bump it
    bool m_pick = false;
    SourceLoader m_loader;
    bool m_raster = false;
    bool m_tileCache = false;
    std::set<int> m_selection;
    SourceBagNotifications* m_bag; // owner; may be null in tests
    std::vector<Layer*> m_layers; // not owned
    bool m_deferNotifications = false;
    bool m_pendingNotification = false;
};

// Holds a source's busy flag for a scope and releases it on every path. Selection
// notifications raised meanwhile are delivered after the release, so a callback may use
// the source again; a callback's exception is logged there, never thrown from here.
class SourceGuard
{
public:
    enum Adopt { AdoptTaken };
    // Waits for the flag and takes it with the value.
    SourceGuard(Source* source, int value);
    // The calling thread already holds the flag (a loader with its job).
    SourceGuard(Source* source, Adopt);
    ~SourceGuard();
    SourceGuard(const SourceGuard&) = delete;
    SourceGuard& operator=(const SourceGuard&) = delete;

private:
    Source* m_source;
};

} // namespace vyk
