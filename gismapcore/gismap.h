#pragma once
// The painted map item that QML places on a page. Each item owns a whole map engine: the
// view, the feature sources with their loader threads, the layers in groups, the download
// manager, the tile cache, the MBTiles pool, the label engine and the edit geometries.
//
// The definitions are split by concern: gismap.cpp (construction, QML interface,
// notifications, downloads), basemaps.cpp (tile sources and their loaders),
// gismap_input.cpp, gismap_edit.cpp and gismap_paint.cpp.

#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QQuickPaintedItem>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <geos/geom/GeometryFactory.h>
#include <geos/geom/PrecisionModel.h>

#include "basemapsettings.h"
#include "databasebag.h"
#include "downloadmanager.h"
#include "gismapnotifications.h"
#include "layerbag.h"
#include "mapviewport.h"
#include "networknotifications.h"
#include "vykproj.h"
#include "rastermodel.h"
#include "stripedlines.h"
#include "scalebar.h"
#include "sourcebag.h"
#include "vectorstyle.h"

class QQuickItemGrabResult;
class GeosWkbConverter;
class VykLabelGeom;

namespace geos {
namespace geom {
class Envelope;
class LineString;
class Point;
class Polygon;
} // namespace geom
} // namespace geos

namespace lbl {
class LabelEngine;
class Layer;
struct TakenBox;
} // namespace lbl

namespace vyk {

class Feature;
class Layer;
class Source;
class WorkerLoadThread;

// A pickable handle of the edit geometry: a vertex, or the midpoint after vertex `index`.
struct EditHandle
{
    QPointF position;
    int index = 0;
    int midpoint = 0; // 1: inserting here puts a new vertex after `index`
};

// Frame counters, for tests and benchmarks of the redraw rule.
struct PaintStats
{
    int frames = 0;
    int basemapRedraws = 0;
    int vectorRedraws = 0;
    int labelsPlaced = 0;
    // Features handed to the label engine with their geometry, not kept from a pass before.
    int labelsRegistered = 0;
    // Lines of large layers drawn in stripes by several threads.
    int stripedLines = 0;
    // The last pass that had labels to place: a hash of its set of labels (feature keys and
    // corners, in any order) and each label's corners in map units.
    quint64 labelSetHash = 0;
    std::vector<QPolygonF> labelOutlines;
    // Per pass (basemap, vector, overlay), the last time it placed labels, in item pixels:
    // each label's box as placed and its text as the painter laid it out, in the same order.
    std::vector<QPolygonF> placedLabelBoxes[3];
    std::vector<QPolygonF> paintedLabelOutlines[3];
};

class GisMap : public QQuickPaintedItem, public GisMapNotifications, public NetworkNotifications
{
    Q_OBJECT
    Q_PROPERTY(int loadWorkers READ loadWorkers WRITE setLoadWorkers NOTIFY loadWorkersChanged)
    Q_PROPERTY(bool basemapMask READ basemapMask WRITE setBasemapMask NOTIFY basemapMaskChanged)
    Q_PROPERTY(eClickMode clickMode READ clickMode WRITE writeClickMode NOTIFY clickModeChanged)

public:
    enum eClickMode {
        ClickSelect = 0,
        ClickNotify = 1,
        ClickEditVertexes = 2,
        ClickFindNearest = 3,
        ClickDrawLineString = 4,
        ClickDrawBox = 5,
        ClickDrawPolygon = 6,
        ClickDrawPoint = 7
    };
    Q_ENUM(eClickMode)
    enum eSelectionMode { SelectionReplace = 0, SelectionAppend = 1, SelectionSingle = 2 };
    Q_ENUM(eSelectionMode)
    enum eEditGeomType { EditLineString = 0, EditPolarMove = 1, EditBox = 2, EditPolygon = 3, EditPoint = 4 };
    Q_ENUM(eEditGeomType)

    explicit GisMap(QQuickItem* parent = nullptr);
    ~GisMap() override;

    // Properties
    int loadWorkers() const { return m_loadWorkers; }
    void setLoadWorkers(int count);
    bool basemapMask() const { return m_basemapMask; }
    void setBasemapMask(bool mask);
    eClickMode clickMode() const { return m_clickMode; }
    void writeClickMode(eClickMode mode);

    void componentComplete() override;
    void paint(QPainter* painter) override;

    // QML interface
    Q_INVOKABLE bool isDebug() const { return false; }
    Q_INVOKABLE bool isDesktop() const { return true; }
    Q_INVOKABLE int getAndroidApi() const { return 0; }
    Q_INVOKABLE bool isMobileDevice() const { return false; }
    Q_INVOKABLE void setMapNote(const QString& value, const QString& valueAlt);
    Q_INVOKABLE void zoomIn();
    Q_INVOKABLE void zoomOut();
    Q_INVOKABLE void setCenter(double x, double y);
    Q_INVOKABLE QPointF getCenter() const;
    Q_INVOKABLE void setRotation(double rot);
    Q_INVOKABLE QPointF screenToWorld(double x, double y) const;
    // Saves the grabbed picture to filename ("clipboard": the clipboard): the empty text when
    // it is saved, else the user's words for why not.
    Q_INVOKABLE QString takeScreenshot(QQuickItemGrabResult* grabbed, const QString& filename);
    Q_INVOKABLE void setClickMode(int mode, int geomType);
    Q_INVOKABLE void setClickMode(int mode);
    Q_INVOKABLE void setSelectionRadius(double radiusPixels) { m_selectionRadius = radiusPixels; }
    Q_INVOKABLE void setSelectionMode(int mode);
    Q_INVOKABLE int getSelectionMode() const { return m_selectionMode; }
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void clearSelection(const QString& sourceName);
    Q_INVOKABLE int countFeatures(const QString& sourceName, bool onlySelected);
    Q_INVOKABLE QVariantList getGroups();
    Q_INVOKABLE QVariantList getGroupLayers(const QString& groupName);
    Q_INVOKABLE void setLayerVisible(const QString& layerName, bool setVisibile);
    Q_INVOKABLE QVariant getSourceMetadata(const QString& theSource, const QString& metaVar);
    Q_INVOKABLE QVariant getLayerMetadata(const QString& theLayer, const QString& metaVar);
    Q_INVOKABLE void addToLayerList(const QString& layerName, bool addToList);
    Q_INVOKABLE bool isInLayerList(const QString& layerName);

    // Editing (gismap_edit.cpp)
    Q_INVOKABLE void editClear(int geomType);
    Q_INVOKABLE int editCountVertexes(int geomType) const;
    Q_INVOKABLE int editSuggestAngle(int geomType) const;
    Q_INVOKABLE void editAddPoint(int geomType, double x, double y);
    Q_INVOKABLE void editAddPoint3D(int geomType, double x, double y, double z);
    Q_INVOKABLE void editSetDist(int geomType, int pointIndex, double distance);
    Q_INVOKABLE void editSetAngle(int geomType, double angle);
    Q_INVOKABLE void editUndo(int geomType);
    Q_INVOKABLE QString editGetKWT(int geomType) const;
    Q_INVOKABLE void editSetKWT(int geomType, const QString& theWKT);

    // Hooks for subclasses: build sources, layers and the initial view; move a clicked
    // point onto a snapping target (the caller uses the point as it stands after the call).
    virtual void initMap() {}
    virtual bool snapPoint(QPointF& point)
    {
        (void)point;
        return false;
    }

    // Engine members, for subclasses and tests
    SourceBag& sources() { return *m_sources; }
    LayerBag& layers() { return *m_layers; }
    MapViewport& view() { return *m_view; }
    Proj& projections() { return *m_projections; }
    DownloadManager& downloads() { return *m_downloads; }
    RasterModel& tileCache() { return *m_tileCache; }
    DatabaseBag& databases() { return *m_databases; }
    ScaleBar* scaleBar() const { return m_scaleBar.get(); }
    const geos::geom::GeometryFactory* geometryFactory() const { return m_factory.get(); }
    lbl::LabelEngine& labelEngine() { return *m_labelEngine; }
    BasemapSettings& basemapSettings() { return m_basemapSettings; }
    bool isCompleted() const { return m_completed; }
    int workerCount() const { return int(m_threads.size()); }
    const PaintStats& paintStats() const { return m_paintStats; }
    // A line layer of at least that many features in the view is drawn in stripes by
    // several threads (the same picture, sooner); tests compare it with one thread's.
    void setStripedLinesAtLeast(int features) { m_stripedLinesAtLeast = features; }
    bool gestureRunning() const { return m_gesture; }
    int pendingZoomSteps() const { return m_zoomSteps; }

    bool zoomToFeatures(const std::vector<Feature*>& features);
    // The coarsest zoom whose ground resolution at the latitude (radians) is as fine as
    // the view's resolution (map units per pixel), within 5 %.
    static int tileZoomForView(int minZoom, int maxZoom, double latitude, double resolution);
    void throttledUpdate();
    void enqueueViewLoad();

    // Basemaps (basemaps.cpp); each returns the new raster layer, or null.
    Layer* addBasemapBing(const QString& key, bool online);
    Layer* addBasemapOsm(bool online);
    Layer* addBasemapTms(int rasterId, int levels, const QString& description, const QString& basePath,
                         bool tms);
    Layer* addBasemapMBTiles(int rasterId, const QString& fileName);
    bool onBingMetadataReply(const QByteArray& body);
    static bool parseBingImageryMetadata(const QByteArray& body, QString& urlTemplate,
                                         QStringList& subdomains);
    static QString tileQuadKey(int x, int y, int z);
    bool loadTileLayerUrl(WorkerThreadContextBase* context, Source* source, const geos::geom::Envelope& view);
    bool loadTileLayerTms(WorkerThreadContextBase* context, Source* source, const geos::geom::Envelope& view);
    bool loadTileLayerMBTiles(WorkerThreadContextBase* context, Source* source,
                              const geos::geom::Envelope& view);

    // Editing accessors
    std::vector<QPointF>& editPoints() { return m_editLine; }
    const std::vector<QPointF>& editBoxPoints() const { return m_editBox; }
    const std::vector<QPointF>& editPolygonPoints() const { return m_editPolygon; }
    const std::vector<EditHandle>& editHandles() const { return m_handles; }
    int selectedHandle() const { return m_selectedHandle; }
    int editGeomType() const { return m_editGeomType; }
    void prepareEdit(int geomType);
    bool splitEditLine(std::vector<QPointF>& first, std::vector<QPointF>& second, QPointF& splitPoint);
    void clickFindNearest(const QPointF& point);
    void clickEditVertex(const QPointF& point);
    void handleMapClick(int x, int y);

    // Painting helpers (gismap_paint.cpp)
    void paintLayers(QPainter* painter, int pass, int zoom);
    const VectorStyle* styleForFeature(Layer* layer, Feature* feature, bool selected);
    bool labelText(const VectorStyle* style, const Feature* feature, QString& text) const;
    double pointRotation(const VectorStyle* style, const Feature* feature) const;
    static void drawTextAligned(QPainter* painter, double x, double y, const VectorStyle* style,
                                const QString& text, QRectF* bounding);

    // GisMapNotifications
    void selectionChanged() override {}
    void repaint() override;
    void sourcesChanged() override;
    void viewChanged() override;
    void workerThreadExiting(int workerIndex) override;

    // NetworkNotifications
    bool mapTiledImageReply(QNetworkReply* reply, QString tag, int id, int rasterId, int x, int y,
                            int z) override;
    bool mapDataReply(QNetworkReply* reply, QString tag, int id) override;

signals:
    void loadWorkersChanged();
    void basemapMaskChanged();
    void askDownload(const QString& url, vyk::eDownloadVerb verb, const QString& attrName, int attrId);
    void askDownloadData(const QString& url, vyk::eDownloadVerb verb, const QString& attrName, int attrId,
                         const QByteArray& data, const QString& contentType);
    void askDownloadTiledImage(const QString& url, vyk::eDownloadVerb verb, const QString& attrName,
                               int attrId, int rasterId, int tileX, int tileY, int tileZ);
    void refreshLayerSelector();
    void clickedOnPoint(double x, double y);
    void optionsOnPoint(double x, double y);
    void startQueuedNetwork();
    void clickModeChanged();

public slots:
    void onLoadedSource();
    void enqueueDownload(const QString& url, vyk::eDownloadVerb verb, const QString& attrName, int attrId);
    void enqueueDownloadData(const QString& url, vyk::eDownloadVerb verb, const QString& attrName,
                             int attrId, const QByteArray& data, const QString& contentType);
    void enqueueDownloadTiledImage(const QString& url, vyk::eDownloadVerb verb, const QString& attrName,
                                   int attrId, int rasterId, int tileX, int tileY, int tileZ);
    void allDownloadsFinished();
    void doStartQueuedNetwork();
    void wheelTimeout();

protected:
    // Stops and joins the loader threads (each ends its queued jobs first). A subclass
    // whose hooks or loaders use its own members calls this first in its destructor:
    // ~GisMap stops them too, but only after the subclass's members are gone.
    void stopLoadWorkers();
    void startLoadWorkers();

    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void touchEvent(QTouchEvent* event) override;

    // Painters of one geometry, one layer and the labels
    void paintPoint(QPainter* painter, const AffineTransform& t, const VectorStyle* style,
                    const geos::geom::Point* point, const Feature* feature);
    void paintLine(QPainter* painter, const AffineTransform& t, const VectorStyle* style,
                   const geos::geom::LineString* line);
    void paintLineArrows(QPainter* painter, const VectorStyle* style, const std::vector<QPointF>& points);
    void paintPolygon(QPainter* painter, const AffineTransform& t, const VectorStyle* style,
                      const geos::geom::Polygon* polygon);
    void paintFeatureLayer(QPainter* painter, Layer* layer);
    void paintMultiPointLayer(QPainter* painter, Layer* layer);
    void paintMultiLineLayer(QPainter* painter, Layer* layer);
    void paintMultiPolygonLayer(QPainter* painter, Layer* layer);
    // Walks the styled features of a multi-geometry layer, hands each part to paintPart and
    // registers the feature's label.
    using PartPainter = std::function<void(const AffineTransform&, const VectorStyle*,
                                           const geos::geom::Geometry*, Feature*)>;
    void paintMultiLayer(QPainter* painter, Layer* layer, const PartPainter& paintPart);
    void paintRasterLayer(QPainter* painter, Layer* layer);
    // Labels. The label engine keeps what was registered from pass to pass: a feature
    // painted again with the geometry of the same revision is only kept, with its label's
    // size; one not painted in its layer's pass goes, with its engine layer when no feature
    // of that layer was painted.
    struct LabelEntry
    {
        quint64 revision = 0; // of the geometry registered
        std::unique_ptr<VykLabelGeom> geometry;
        const VectorStyle* style = nullptr; // as painted in the last pass
        QString text;
        long long pass = 0; // the engine pass that last registered or kept it
        // The width of `text` in the font and dots per inch numbered widthSerial (0: none).
        qreal textWidth = 0;
        quint64 widthSerial = 0;
    };
    struct LabelLayerEntries
    {
        lbl::Layer* layer = nullptr; // the engine's
        int paintPass = 0;
        long long pass = 0; // the engine pass that last registered or kept one of its features
        std::size_t passEntries = 0; // of the features, those registered or kept in that pass
        std::unordered_map<int, LabelEntry> features; // by feature id: unique within a source
    };
    void registerLabel(QPainter* painter, const AffineTransform& t, const VectorStyle* style, Feature* feature,
                       LabelLayerEntries* engineLayers[3], Layer* layer);
    void placeLabels(QPainter* painter, int pass);
    void clearLabels();
    // The size of a label's text in the style's label font as the painter lays it out on its
    // device, remembered per font, device resolution and text.
    // With `entry`, the width it keeps for its text is used, or kept for the next time.
    QSizeF labelTextSize(QPainter* painter, const VectorStyle* style, const QString& text,
                         LabelEntry* entry = nullptr);
    struct LabelFontSizes
    {
        LabelFontSizes(const QFontMetricsF& m, quint64 number) : metrics(m), height(m.height()), serial(number) {}
        QFontMetricsF metrics;
        qreal height; // of every text in the font, asked for at every label
        QHash<QString, qreal> widths;
        quint64 serial; // never given to another font or device
    };
    quint64 m_labelFontSerial = 0;
    std::map<QString, LabelFontSizes> m_labelFontSizes;
    // The entry asked for last, with its font and device dots per inch: the labels of a
    // layer ask for one font feature after feature, and its key is costly to build.
    LabelFontSizes* m_lastLabelFontSizes = nullptr;
    QFont m_lastLabelFont;
    int m_lastLabelDpiX = 0, m_lastLabelDpiY = 0;
    // Per pass, the boxes of the labels it drew last, in map units: a later pass's labels
    // keep clear of those of the passes below it, which stay on the screen.
    std::vector<lbl::TakenBox> m_passLabelBoxes[3];

    // Edit overlays (gismap_edit.cpp)
    void paintEditLine(QPainter* painter);
    void paintEditPolar(QPainter* painter);
    void paintEditBox(QPainter* painter);
    void paintEditPolygon(QPainter* painter);
    void paintEditPoint(QPainter* painter);

private:
    void setupEditStyles();
    void handleRightClick(const QPointF& mapPoint);
    void selectAtMapPoint(const QPointF& mapPoint);
    QPointF toMap(const QPointF& pixels) const;
    QPointF toScreen(double x, double y) const;
    void paintHandles(QPainter* painter);
    void paintFrame(QPainter* painter);
    // The shared steps of the tile loaders: the new tiles of the view, the others removed.
    bool tilesForView(Source* source, const geos::geom::Envelope& view, int levels, std::vector<TileKey>& fresh,
                      std::vector<geos::geom::Envelope>& envelopes);
    Layer* finishBasemap(Source* source, const QString& fields, const QList<QVariant>& values,
                         const QString& description);

    std::unique_ptr<geos::geom::PrecisionModel> m_precisionModel;
    geos::geom::GeometryFactory::Ptr m_factory;
    std::unique_ptr<ScaleBar> m_scaleBar;
    std::unique_ptr<Proj> m_projections;
    std::unique_ptr<MapViewport> m_view;
    std::unique_ptr<SourceBag> m_sources;
    std::unique_ptr<LayerBag> m_layers;
    std::unique_ptr<DownloadManager> m_downloads;
    std::unique_ptr<RasterModel> m_tileCache;
    std::unique_ptr<DatabaseBag> m_databases;
    ProjEntry m_geoProjection;
    BasemapSettings m_basemapSettings;
    QPen m_crossPen;
    QColor m_backgroundColor;
    bool m_basemapMask = false;
    bool m_fullRedraw = false;
    int m_loadWorkers = 0;
    QList<WorkerLoadThread*> m_threads;
    eClickMode m_clickMode = ClickNotify;
    eSelectionMode m_selectionMode = SelectionReplace;
    double m_selectionRadius = 10.0;
    QTimer m_wheelTimer;

    // Gesture state (gismap_input.cpp), read by the painter
    QPointF m_anchor;
    bool m_pressed = false;
    bool m_gesture = false;
    QPointF m_dragOffset;
    QPointF m_dragOffsetMap;
    int m_zoomSteps = 0;

    // Edit geometries (gismap_edit.cpp)
    std::vector<QPointF> m_editLine;
    std::vector<QPointF> m_polarPoints;
    std::vector<double> m_polarDistances;
    double m_polarAngle = 0;
    std::vector<QPointF> m_editBox;
    std::vector<QPointF> m_editPolygon;
    std::vector<QPointF> m_editPoint;
    int m_editGeomType = EditLineString;
    std::vector<EditHandle> m_handles;
    double m_foundPosition = 0;
    int m_selectedHandle = -1;
    VectorStyle m_outlineStyle;
    VectorStyle m_fillStyle;
    VectorStyle m_polarStyle;

    bool m_completed = false;
    PaintStats m_paintStats;

    LabelLayerEntries& labelLayer(const std::string& name, int arrangement);
    // Forgets what the pass did not paint again.
    void dropStaleLabels(int paintPass);

    std::unique_ptr<lbl::LabelEngine> m_labelEngine;
    std::unique_ptr<GeosWkbConverter> m_wkbConverter;
    // By engine layer name: the map layer's name and a suffix per kind of geometry.
    std::map<std::string, LabelLayerEntries> m_labelLayers;
    int m_labelPaintPass = 0;
    // The sources drawn by the frame being painted: once it is whole, their held margins
    // may load (a margin loading between two layers of a source would cut the frame short).
    std::vector<Source*> m_framePainted;
    QPolygonF m_linePoints; // paintLine's screen vertices, its storage kept from line to line
    // A line layer of the vector image is drawn in stripes by several threads: paintLine
    // collects its lines (in order) while a scope is open, and they are drawn before anything
    // else is (another kind of drawing, the next layer, the labels).
    int m_stripedLinesAtLeast = 200;
    class StripedLinesScope
    {
    public:
        StripedLinesScope(GisMap& map, QPainter* painter, const Source* source);
        ~StripedLinesScope();
        StripedLinesScope(const StripedLinesScope&) = delete;
        StripedLinesScope& operator=(const StripedLinesScope&) = delete;

    private:
        GisMap& m_map;
        QPainter* m_painter;
    };
    void flushStripedLines(QPainter* painter);
    QImage* m_stripedTarget = nullptr; // the vector image while the vector pass draws into it
    StripedLines* m_stripedLines = nullptr; // collecting, while a scope is open
    StripedLines m_stripedLineList;
};

} // namespace vyk
