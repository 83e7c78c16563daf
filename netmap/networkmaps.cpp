// The project map item: construction, the source and layer catalogue, basemaps, selection
// and themes. Editing, groups and terminations are in generalmap_edit.cpp; coordinates,
// view state and what3words in generalmap_coords.cpp.
#include "networkmaps.h"

#include <QDebug>
#include <QThread>

#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/CoordinateSequenceFactory.h>
#include <geos/geom/LinearRing.h>
#include <geos/geom/Polygon.h>

#include "edimodel.h"
#include "vyklayer.h"
#include "networkstylecache.h"
#include "ownersettings.h"
#include "source.h"
#include "vykexception.h"
#include "workdbcontext.h"

namespace vyk {

// Builds the map's sources and layers, turns selection changes into model calls and note text, and
// applies theme, note and filter choices. initMap leads to initLayers, which creates sources
// first, then the layers that read attribute indexes from them, then the basemaps. Features arrive
// through the closures of modelLoader; a changed selection comes back through bindSelection to
// onSelection on the item's own thread. Setters write parameters on a source and then mark it for
// reloading. The model pointer is shared by the map items of the process and may be null, so entry
// points test it before use.
EdiModel* GeneralMap::model = nullptr;

namespace {

constexpr auto kBingKeySetting = "basemaps/bing_key";
constexpr auto kW3wBaseSetting = "w3w/base";
constexpr auto kW3wKeySetting = "w3w/key";

// GEOS type ids of the catalogue
constexpr int kPoint = 0;
constexpr int kLineString = 1;
constexpr int kPolygon = 3;
constexpr int kMultiLineString = 5;
constexpr int kMultiPolygon = 6;

// Declares the parameters on the source and then sets them, pairing names and values by position.
// Names are split at the commas without trimming, so the list is written without spaces. The loop
// ends with the shorter list: a name with no value is declared but not set here. For example
// "tname,rtree" with {"civici", 10} sets tname to civici and rtree to 10.
void setParameters(Source* source, const QString& fields, const QVariantList& values)
{
    source->parameterDescriptor().create(fields);
    const QStringList names = fields.split(QLatin1Char(','));
    for (int i = 0; i < names.size() && i < values.size(); ++i)
        source->setParameter(names.at(i), values.at(i));
}

// A null feature yields 0, so the style callbacks can ask for a theme without testing the feature
// first.
int intField(const Feature* feature, int index)
{
    return feature ? feature->values.value(index).toInt() : 0;
}

QPen pen(const QColor& colour, int width)
{
    return QPen(QBrush(colour), width, Qt::SolidLine);
}

QBrush solid(const QColor& colour)
{
    return QBrush(colour, Qt::SolidPattern);
}

} // namespace

void setMapPickSource(GisMap& map, const QString& sourceName)
{
    map.sources().setPickSource(sourceName);
}

GeneralMap::GeneralMap(QQuickItem* parent) : GisMap(parent), m_styles(new NetworkStyleCache())
{
    const QMap<QString, QString> values = readOwnerOnlySettings(
        QStringLiteral("maps.ini"), {{QLatin1String(kBingKeySetting), QString()},
                                     {QLatin1String(kW3wBaseSetting), QStringLiteral("https://api.what3words.com")},
                                     {QLatin1String(kW3wKeySetting), QString()}});
    m_bingKey = values.value(QLatin1String(kBingKeySetting)).trimmed();
    m_w3wBase = values.value(QLatin1String(kW3wBaseSetting)).trimmed();
    // A loop rather than a single chop, so that several trailing slashes go: "base//" becomes
    // "base". An empty setting ends it at once.
    while (m_w3wBase.endsWith(QLatin1Char('/')))
        m_w3wBase.chop(1);
    m_w3wKey = values.value(QLatin1String(kW3wKeySetting)).trimmed();
    // Handed to each WorkDbContext this map creates, so it is set here, before initLayers asks for
    // load workers.
    m_mapSerial = WorkDbContext::newMapSerial();
    // The map can be constructed before a model is set; initLayers sets the format again when the
    // catalogue is built.
    if (model)
        m_styles->setFormat(model->getCurrentNetProjectFormato());
    subscribeReloads();
}

// May be called repeatedly: once a subscription is held, further calls do nothing. Without a model
// the pointer stays empty, so a later call can still subscribe.
void GeneralMap::subscribeReloads()
{
    if (model && !m_pendingReloads)
        m_pendingReloads = model->reloadNotice().subscribe();
}

GeneralMap::~GeneralMap()
{
    // The loaders and style callbacks use the model and the style cache.
    stopLoadWorkers();
    // Freed after the workers have stopped, because the style callbacks of the routes, nodes and
    // grafo layers dereference m_styles without a test. The base class destructor would be too
    // late for stopping them: it runs when the members of this class are already gone.
    m_styles.reset();
}

// ---- engine hooks

void GeneralMap::initMap()
{
    // With no model nothing is built and the source and layer pointers stay null, which is why the
    // public methods test the sources they use.
    if (!model) {
        qWarning() << "vyk::GeneralMap::initMap" << "no model";
        return;
    }
    // An exception ends the construction where it was thrown. What was built before stays in
    // place, and the pointers not yet reached remain null.
    try {
        initLayers();
    } catch (const std::exception& e) {
        qWarning() << "vyk::GeneralMap::initMap" << e.what();
    }
}

void GeneralMap::selectionChanged()
{
    // The signal is emitted on the thread that owns the item. A call from another thread is queued
    // to that thread's event loop, so there the signal comes some time after the change.
    if (QThread::currentThread() == thread())
        emit selChanged();
    else
        QMetaObject::invokeMethod(this, &GeneralMap::selChanged, Qt::QueuedConnection);
}

WorkerThreadContextBase* GeneralMap::createWorkerContext(int workerIndex)
{
    // Made on the loader thread as it starts: a view queued already is loaded first.
    if (sources().pendingJobs() == 0)
        makeThreadTransformations();
    // The context is only filled in here, with an empty path when there is no model. Opening the
    // database is left to prepareWorkerContext, which can report failure through its result.
    auto* context = new WorkDbContext(workerIndex, QStringLiteral("WORK"), m_mapSerial);
    context->path = model ? model->getDbPath() : QString();
    return context;
}

bool GeneralMap::prepareWorkerContext(WorkerThreadContextBase* context)
{
    // The cast gives null for a null pointer or for a context of another class; the result is then
    // false and open is not called.
    auto* work = dynamic_cast<WorkDbContext*>(context);
    return work && work->open();
}

WorkerThreadContextBase* GeneralMap::idleWorkerContext(WorkerThreadContextBase* context)
{
    // Cheap to call on each idle turn: after the first time on a thread, the flag inside makes it
    // return at once. The context itself is handed back unchanged.
    makeThreadTransformations();
    return context;
}

void GeneralMap::makeThreadTransformations()
{
    // The transformations between the view and the basemaps' tile grid are made per thread,
    // tens of milliseconds each: a loader thread makes them once, when it starts with nothing
    // queued or later when it has nothing to do, rather than in a basemap load of a view.
    thread_local bool made = false;
    if (made)
        return;
    // The flag belongs to the thread, not to the map item. It is set before the work, so a
    // projection that throws is not tried again on this thread.
    made = true;
    Proj& proj = projections();
    const ProjEntry& geographic = proj.getProjection(4326);
    double point[2];
    // The projected values are thrown away; the calls are made for the transformations they leave
    // behind. There is one call for each direction, since view to geographic and geographic to
    // view are separate transformations.
    proj.projectPoint(view().getMapProjection(), geographic, 0, 0, point);
    proj.projectPoint(geographic, view().getMapProjection(), 0, 0, point);
}

// ---- construction

void GeneralMap::initLayers()
{
    view().setMaxZoom(22);
    const QString saved = model->getMetadata(QStringLiteral("initial_view"));
    // The stored view is used when it is present and can be parsed. Otherwise the model's centre
    // is taken, and only the centre is set: the zoom is left as it was.
    if (saved.isEmpty() || !view().fromJson(saved)) {
        const QPointF centre = model->getInitialCenter();
        view().setCenter(centre.x(), centre.y());
    }
    model->prepareMapFilter(false);
    setClickMode(ClickSelect, EditLineString);
    setSelectionMode(SelectionSingle);
    setLoadWorkers(3);

    // Read once and passed on, so that sources and layers are built for the same format.
    // createSources has to come first: createLayers needs its pointers and looks up attribute
    // indexes in the sources' descriptors.
    const int format = model->getCurrentNetProjectFormato();
    m_styles->setFormat(format);
    createSources(format);
    createLayers(format);

    // Only an exact "Y" keeps the basemaps off the network.
    const bool online = model->getMetadata(QStringLiteral("mapsOffline")) != QLatin1String("Y");
    Layer* osm = addBasemapOsm(online);
    addBasemapBing(m_bingKey, online);
    addTmsLayers();
    addMbtilesLayers();
    // The call that adds the basemap may return null, so the pointer is tested before its name is
    // read. No other basemap is switched on here.
    if (osm)
        setLayerVisible(osm->getName(), true);
    // Emitted last, when layers and basemaps are in place, so that a selector filling itself on
    // this signal finds them.
    emit refreshLayerSelector();
}

// The callers follow one rule: a source given an empty SourceLoader gets load mode 0, because its
// features are not fetched by a loader, while a source with a loader gets mode 1 (photos) or 2.
Source* GeneralMap::makeSource(const QString& name, SourceLoader loader, int geomType, int loadMode)
{
    Source* source = sources().createSource(name, loader, geomType);
    source->setLoadMode(loadMode);
    return source;
}

// Wraps a member function of the model as a SourceLoader. The name is captured as a bare pointer,
// so it must outlive the source; the callers pass string literals. The model is not captured: it
// is looked up through the class-wide pointer at each load. The error text decides the result, and
// is also what the log shows.
SourceLoader GeneralMap::modelLoader(const char* name,
                                     bool (EdiModel::*loader)(WorkerThreadContextBase*, Source*,
                                                              const geos::geom::Envelope&, QString&))
{
    return [name, loader](WorkerThreadContextBase* context, Source* source, const geos::geom::Envelope& envelope) {
        QString error;
        if (!model || !(model->*loader)(context, source, envelope, error))
            qDebug() << name << error;
        return error.isEmpty();
    };
}

void GeneralMap::bindSelection(Source* source, SelectionKind kind)
{
    const QString name = source->getName();
    // The name is captured instead of the pointer because a queued call may run later: onSelection
    // looks the source up again and returns if it is gone. Passing this as the context object
    // makes Qt drop a queued call whose map has been destroyed.
    source->selectionCallback = [this, kind, name](Source*) {
        // A loader thread may clear a selection: the model and the note belong to this thread.
        if (QThread::currentThread() == thread())
            onSelection(kind, name);
        else
            QMetaObject::invokeMethod(this, [this, kind, name] { onSelection(kind, name); }, Qt::QueuedConnection);
    };
}

void GeneralMap::createSources(int format)
{
    const SourceLoader background = modelLoader("vyk::GeneralMap::loadAdditionalSource", &EdiModel::loadAdditional);
    // Common setup of the background sources: load mode 2, the four parameters the loader works
    // from, and the selection callback. A minZoom of 0 means that no limit is set. The source's
    // name and its table are separate arguments because they can differ.
    auto makeBackground = [&](const char* name, int geomType, const char* table, int tree, int minZoom) {
        Source* source = makeSource(QLatin1String(name), background, geomType, 2);
        if (minZoom)
            source->setMinZoom(minZoom);
        setParameters(source, QStringLiteral("tname,rtree,load_prefix,is_add"),
                      {QLatin1String(table), tree, QStringLiteral("load_source"), true});
        bindSelection(source, SelAdditional);
        return source;
    };

    m_gps = makeSource(QStringLiteral("gps"), SourceLoader(), kPoint, 0);
    m_cno = makeBackground("cno", kMultiPolygon, "cno", 6, 0);
    // Format 1 leaves this pointer null, and createLayers tests the pointer, not the format,
    // before making the layer.
    if (format != 1)
        m_areeMarvesta = makeBackground("aree_marvesta", kMultiPolygon, "aree_marvesta", 11, 0);
    m_ripristini = makeBackground("ripristini", kMultiPolygon, "ripristini", 8, 0);
    m_planimetria = makeBackground("pni_planimetria", kMultiLineString, "planimetria", 4, 17);
    m_strade = makeBackground("pni_strade", kMultiLineString, "strade", 5, 17);
    // Built by hand because it declares only tname and rtree, without the load_prefix and is_add
    // that makeBackground adds. The source has no zoom limit of its own; its layer sets one of 16.
    m_civici = makeSource(QStringLiteral("civici"), background, kPoint, 2);
    setParameters(m_civici, QStringLiteral("tname,rtree"), {QStringLiteral("civici"), 10});
    bindSelection(m_civici, SelAdditional);
    m_grafo = makeBackground("grafo", kMultiLineString, "grafo", 9, 17);
    // Declared here because makeBackground creates no attributes, and needed before createLayers
    // looks up the index of theme for the style callback.
    m_grafo->attributeDescriptor().create(QStringLiteral("theme"));
    m_cavo = makeSource(QStringLiteral("cavo"), SourceLoader(), kMultiLineString, 0);
    m_cavo->attributeDescriptor().create(QStringLiteral("theme"));
    m_grnodi = makeSource(QStringLiteral("grnodi"), SourceLoader(), kPoint, 0);
    m_termArea = makeSource(QStringLiteral("termArea"), SourceLoader(), kPolygon, 0);

    m_routes = makeSource(QStringLiteral("routes"), modelLoader("vyk::GeneralMap::loadRoutesSource", &EdiModel::loadRoutes),
                          kMultiLineString, 2);
    // The theme starts from m_themeId rather than 0, so a theme chosen through setThemeId before
    // the sources existed still takes effect.
    setParameters(m_routes, QStringLiteral("notes_mode,filter,theme"), {0, 0, m_themeId});
    m_routes->attributeDescriptor().create(QStringLiteral("theme,notes,nnear,subtheme"));
    // A view too far out to show the routes' longer text loads them without it.
    m_routes->setDetailResolution(NetworkStyleCache::kRouteNearResolution);
    bindSelection(m_routes, SelRoutes);

    m_nodes = makeSource(QStringLiteral("nodes"), modelLoader("vyk::GeneralMap::loadNodesSource", &EdiModel::loadNodes),
                         kPoint, 2);
    m_nodes->setMinZoom(17);
    setParameters(m_nodes, QStringLiteral("notes_mode,filter,theme,anag"), {0, 0, m_themeId, QString()});
    // Must list the same fields in the same order as the routes: createLayers looks the indexes up
    // in m_routes alone and uses them for the node layers too. With this list theme is 0, notes 1,
    // nnear 2 and subtheme 3; a field put in front on one side only would make node labels and
    // styles read the wrong column.
    m_nodes->attributeDescriptor().create(QStringLiteral("theme,notes,nnear,subtheme"));
    bindSelection(m_nodes, SelNodes);

    m_termLine = makeSource(QStringLiteral("termLine"), SourceLoader(), kLineString, 0);
    bindSelection(m_termLine, SelTermLine);
    m_termPoints = makeSource(QStringLiteral("termPoints"), SourceLoader(), kPoint, 0);

    m_phNodes = makeSource(QStringLiteral("ph_nodes"),
                           modelLoader("vyk::GeneralMap::loadPhotoNodesSource", &EdiModel::loadPhotosNodes), kLineString, 1);
    m_phRoutes = makeSource(QStringLiteral("ph_routes"),
                            modelLoader("vyk::GeneralMap::loadPhotoRoutesSource", &EdiModel::loadPhotosRoutes), kLineString,
                            1);
    for (Source* photos : {m_phNodes, m_phRoutes}) {
        // An invalid QVariant declares loadseq without giving it a value yet.
        setParameters(photos, QStringLiteral("loadseq"), {QVariant()});
        photos->attributeDescriptor().create(QStringLiteral("code,theme"));
    }
    bindSelection(m_phNodes, SelPhotoNodes);
    bindSelection(m_phRoutes, SelPhotoRoutes);
}

// The descriptor has to be created before the value, which goes to field 0, the description. The
// visible flag acts only when false; passing true leaves the layer in the state it was created
// with.
LayerVector* GeneralMap::makeLayer(const QString& name, Source* source, const QString& group,
                                   const QString& description, bool visible)
{
    LayerVector* layer = layers().createLayerVector(name, source, group);
    layer->metadataDescriptor().create(QStringLiteral("description"));
    layer->metadataValues().setValue(0, description);
    if (!visible)
        layers().setLayerVisible(layer, false);
    return layer;
}

void GeneralMap::createLayers(int format)
{
    const QString overlay = QStringLiteral("overlay");
    const QString vectormap = QStringLiteral("vectormap");

    m_gpsLayer = makeLayer(QStringLiteral("gps"), m_gps, overlay, QStringLiteral("Posizione GPS"), true);
    m_gpsLayer->setOverlay(true);
    m_gpsLayer->defaultStyle.parseJson(QStringLiteral(
        R"({"brush":{"color":{"b":192,"g":192,"r":192},"style":1},"pen":{"color":{"b":255,"g":0,"r":0},"style":1},"point_size":10})"));
    m_gpsLayer->selectedStyle = m_gpsLayer->defaultStyle;

    // Area layers of cno: the background loader fills their feature filters.
    struct Area
    {
        const char* description;
        int width;
        const char* colour;
    };
    const std::vector<Area> areas = format == 1
        ? std::vector<Area>{{"Area PFS", 3, "black"}, {"Area PFP", 6, "black"}, {"Area cavo", 8, "red"},
                            {"Area anello", 10, "blue"}, {"Area pop", 12, "gray"}}
        : std::vector<Area>{{"Area CNO", 3, "black"}};
    // The selected style is copied after pen and brush are set, so it keeps the outline and
    // differs only in its yellow fill. The copy is independent: a later change to defaultStyle
    // must be repeated on selectedStyle. The other layers follow the same pattern.
    auto areaStyle = [](LayerVector* layer, int width, const char* colour) {
        layer->defaultStyle.pen = pen(QColor(QLatin1String(colour)), width);
        layer->defaultStyle.brush = QBrush(Qt::NoBrush);
        layer->selectedStyle = layer->defaultStyle;
        layer->selectedStyle.brush = solid(Qt::yellow);
    };
    // These layers share the one source m_cno, and the position in the list becomes the layer's
    // name. Format 1 gives aree_0 (Area PFS) to aree_4 (Area pop); other formats give aree_0 (Area
    // CNO) alone.
    for (std::size_t i = 0; i < areas.size(); ++i) {
        LayerVector* layer = makeLayer(QStringLiteral("aree_%1").arg(i), m_cno, vectormap,
                                       QLatin1String(areas[i].description), false);
        areaStyle(layer, areas[i].width, areas[i].colour);
    }
    if (m_areeMarvesta)
        areaStyle(makeLayer(QStringLiteral("aree_marvesta"), m_areeMarvesta, vectormap, QStringLiteral("Aree Marvesta"),
                            false),
                  3, "black");

    m_ripristiniLayer = makeLayer(QStringLiteral("ripristini"), m_ripristini, vectormap, QStringLiteral("Aree Ripristino"),
                                  false);
    m_ripristiniLayer->defaultStyle.pen = pen(Qt::black, 1);
    m_ripristiniLayer->defaultStyle.brush = solid(QColor(50, 50, 255, 130));
    m_ripristiniLayer->selectedStyle = m_ripristiniLayer->defaultStyle;

    // The layer pointer is taken by reference, so the member passed in is assigned here. The
    // minimum zoom of 17 equals the one given to the planimetria, strade and grafo sources;
    // lowering it here alone would show a layer whose source does not load yet.
    auto lineLayer = [&](LayerVector*& layer, const char* name, Source* source, const char* description,
                         const QColor& colour) {
        layer = makeLayer(QLatin1String(name), source, vectormap, QLatin1String(description), false);
        layer->defaultStyle.pen = pen(colour, 2);
        layer->selectedStyle = layer->defaultStyle;
        layer->selectedStyle.pen = pen(Qt::yellow, 6);
        layer->setMinZoom(17);
    };
    lineLayer(m_planimetriaLayer, "pni_planimetria", m_planimetria, "Planimetria", QColor(150, 150, 150));
    lineLayer(m_stradeLayer, "pni_strade", m_strade, "Strade", QColor(80, 80, 80));

    m_civiciLayer = makeLayer(QStringLiteral("civici"), m_civici, vectormap, tr("Civici"), false);
    m_civiciLayer->defaultStyle.pen = pen(Qt::black, 1);
    m_civiciLayer->defaultStyle.brush = solid(QColor(QStringLiteral("coral")));
    m_civiciLayer->defaultStyle.point_size = 7;
    m_civiciLayer->selectedStyle = m_civiciLayer->defaultStyle;
    m_civiciLayer->selectedStyle.brush = solid(Qt::yellow);
    m_civiciLayer->selectedStyle.point_size = 8;
    m_civiciLayer->setMinZoom(16);

    lineLayer(m_grafoLayer, "grafo", m_grafo, "Grafo", QColor(0, 0, 140));
    const int grafoTheme = m_grafo->attributeDescriptor().indexOf(QStringLiteral("theme"));
    // The theme argument is a fixed 0 instead of m_themeId, so the look of the grafo depends on
    // the feature's own theme and does not follow setThemeId.
    m_grafoLayer->styleCallback = [this, grafoTheme](Layer*, Feature* feature) {
        return const_cast<VectorStyle*>(
            m_styles->getStyle(NetworkStyleCache::Grafo, 0, intField(feature, grafoTheme), 0));
    };

    m_cavoLayer = makeLayer(QStringLiteral("cavo"), m_cavo, overlay, QString(), false);
    m_cavoLayer->defaultStyle.pen = pen(QColor(QStringLiteral("red")), 12);
    m_cavoLayer->selectedStyle = m_cavoLayer->defaultStyle;
    m_cavoLayer->selectedStyle.pen.setColor(Qt::yellow);

    m_grnodiLayer = makeLayer(QStringLiteral("grnodi"), m_grnodi, overlay, QString(), false);
    m_grnodiLayer->defaultStyle.pen = pen(Qt::black, 1);
    m_grnodiLayer->defaultStyle.brush = solid(QColor(QStringLiteral("red")));
    m_grnodiLayer->defaultStyle.point_size = 12;
    m_grnodiLayer->selectedStyle = m_grnodiLayer->defaultStyle;

    m_termAreaLayer = makeLayer(QStringLiteral("termArea"), m_termArea, overlay, QString(), true);
    m_termAreaLayer->defaultStyle.pen = QPen(Qt::NoPen);
    m_termAreaLayer->defaultStyle.brush = solid(QColor(255, 0, 0, 130));
    m_termAreaLayer->selectedStyle = m_termAreaLayer->defaultStyle;

    // Category layers of routes and nodes, styled through the cache by theme.
    const int theme = m_routes->attributeDescriptor().indexOf(QStringLiteral("theme"));
    const int notes = m_routes->attributeDescriptor().indexOf(QStringLiteral("notes"));
    const int nnear = m_routes->attributeDescriptor().indexOf(QStringLiteral("nnear"));
    const int subtheme = m_routes->attributeDescriptor().indexOf(QStringLiteral("subtheme"));
    const QStringList routeNames = format == 1
        ? QStringList{QStringLiteral("Tratte - Interrate"), QStringLiteral("Tratte - Aeree")}
        : QStringList{QStringLiteral("Tratte - Interrate"), QStringLiteral("Tratte - Aeree"), QStringLiteral("Tratte - Altro")};
    // The position in the list becomes the layer's name, so reordering the names would rename
    // layers. routes_2 is "Tratte - Altro" and exists only when the format is not 1.
    for (int i = 0; i < routeNames.size(); ++i) {
        LayerVector* layer = makeLayer(QStringLiteral("routes_%1").arg(i), m_routes, overlay, routeNames.at(i), true);
        VectorStyle& style = layer->defaultStyle;
        style.pen = pen(QColor(QStringLiteral("blue")), 2);
        style.label_field = notes;
        style.label_field_near = nnear;
        // The same constant was given to setDetailResolution of m_routes. The two must agree:
        // otherwise the layer could want the longer text in a view that was loaded without it.
        style.label_near_res = NetworkStyleCache::kRouteNearResolution;
        style.label_under_res = 0.5;
        style.label_aligment = 36;
        // Copied once the label fields are set, so that a selected route keeps its label. Only the
        // pen colour and the arrow settings differ from the default.
        layer->selectedStyle = style;
        layer->selectedStyle.pen.setColor(Qt::yellow);
        layer->selectedStyle.pen_arrow = pen(Qt::red, 1);
        layer->selectedStyle.brush_arrow = solid(Qt::darkYellow);
        layer->selectedStyle.arrow_head_len = 10;
        layer->selectedStyle.arrow_flags = 2;
        // m_themeId is read through this at each call, so a new theme is picked up without
        // rebuilding the layers. The two indexes are captured by value because they are locals of
        // createLayers.
        layer->styleCallback = [this, theme, subtheme](Layer*, Feature* feature) {
            return const_cast<VectorStyle*>(m_styles->getStyle(NetworkStyleCache::Routes, m_themeId,
                                                               intField(feature, theme), intField(feature, subtheme)));
        };
    }
    if (format != 1)
        model->fillMapSchedaTratteNt2();

    // The same index can stand for different categories: nodes_2 is "Colonnine" in format 1 and
    // "Nodi - Delivery" in the others. Code that addresses a node layer by its number therefore
    // has to know the format.
    const QStringList nodeNames = format == 1
        ? QStringList{QStringLiteral("Edifici"), QStringLiteral("Pozzetti"), QStringLiteral("Colonnine"),
                      QStringLiteral("Delivery"), QStringLiteral("Access Point"), QStringLiteral("Pop")}
        : QStringList{QStringLiteral("Nodi - Edifici"), QStringLiteral("Nodi - Pozzetti"), QStringLiteral("Nodi - Delivery"),
                      QStringLiteral("Nodi - Access Point"), QStringLiteral("Nodi - Altri nodi")};
    for (int i = 0; i < nodeNames.size(); ++i) {
        LayerVector* layer = makeLayer(QStringLiteral("nodes_%1").arg(i), m_nodes, overlay, nodeNames.at(i), true);
        VectorStyle& style = layer->defaultStyle;
        style.pen = pen(QColor(QStringLiteral("blue")), 1);
        style.brush = solid(QColor(QStringLiteral("yellow")));
        style.point_size = 6;
        style.label_field = notes;
        style.label_field_near = nnear;
        style.label_near_res = 0.1;
        style.label_under_res = 0.5;
        style.label_aligment = 36;
        layer->selectedStyle = style;
        layer->selectedStyle.brush = solid(QColor(QStringLiteral("pink")));
        layer->selectedStyle.point_size = 8;
        layer->setMinZoom(17);
        layer->styleCallback = [this, theme, subtheme](Layer*, Feature* feature) {
            return const_cast<VectorStyle*>(m_styles->getStyle(NetworkStyleCache::Nodes, m_themeId,
                                                               intField(feature, theme), intField(feature, subtheme)));
        };
    }
    if (format != 1)
        model->fillMapSchedaNodiNt2();

    m_termLineLayer = makeLayer(QStringLiteral("termLine"), m_termLine, overlay, QString(), true);
    m_termLineLayer->defaultStyle.pen = pen(QColor(QStringLiteral("red")), 2);
    m_termLineLayer->selectedStyle = m_termLineLayer->defaultStyle;
    m_termLineLayer->selectedStyle.pen.setColor(Qt::yellow);

    m_termPointsLayer = makeLayer(QStringLiteral("termPoints"), m_termPoints, overlay, QString(), true);
    m_termPointsLayer->defaultStyle.pen = pen(Qt::black, 1);
    m_termPointsLayer->defaultStyle.point_size = 8;
    m_termPointsLayer->defaultStyle.brush = solid(QColor(QStringLiteral("red")));
    m_termPointsLayer->selectedStyle = m_termPointsLayer->defaultStyle;

    // Photo layers: styles by the photo's theme, the layer's own when it has none.
    auto photoLayer = [&](LayerVector*& layer, Source* source, const char* name, const char* original) {
        // Does not go through makeLayer because the metadata has two fields: description, left
        // empty here, and description_original, which takes the fixed title.
        layer = layers().createLayerVector(QLatin1String(name), source, overlay);
        layer->metadataDescriptor().create(QStringLiteral("description,description_original"));
        layer->metadataValues().setValue(0, QString());
        layer->metadataValues().setValue(1, QLatin1String(original));
        layers().setLayerVisible(layer, false);
        const int field = source->attributeDescriptor().indexOf(QStringLiteral("theme"));
        layer->styleCallback = [field](Layer*, Feature* feature) {
            return model ? const_cast<VectorStyle*>(model->photoThemeStyles.style(intField(feature, field), false)) : nullptr;
        };
        // Photo layers have a second callback for selected features, which asks for the same theme
        // with the flag set to true. Both callbacks return null when there is no model.
        layer->selectedStyleCallback = [field](Layer*, Feature* feature) {
            return model ? const_cast<VectorStyle*>(model->photoThemeStyles.style(intField(feature, field), true)) : nullptr;
        };
    };
    photoLayer(m_phNodesLayer, m_phNodes, "ph_nodes", "Foto nodi");
    photoLayer(m_phRoutesLayer, m_phRoutes, "ph_routes", "Foto tratte");
    model->photoThemeStyles.fill(m_phNodes->attributeDescriptor().indexOf(QStringLiteral("theme")),
                                 m_phRoutes->attributeDescriptor().indexOf(QStringLiteral("theme")));
}

// ---- selection

std::set<int> GeneralMap::selectionOf(Source* source)
{
    if (!source)
        return {};
    // Only a recorded 0 is used as an answer. Any other count may be out of date, because a loader
    // can shrink a selection, so a record of 3 still leads to a fresh read. A source with no
    // record is read as well.
    const auto known = m_knownSelected.find(source);
    if (known != m_knownSelected.end() && known->second == 0)
        return {};
    return readSelection(source);
}

std::set<int> GeneralMap::readSelection(Source* source)
{
    std::set<int> selection;
    {
        // The source is held just long enough to copy its selection; the block ends before the
        // record is written, so a loader waits as little as possible.
        SourceGuard hold(source, BusyGui);
        selection = source->getSelection();
    }
    // This record has no lock of its own, so the function must run on the item's thread.
    // bindSelection sees to that for the callbacks.
    m_knownSelected[source] = int(selection.size());
    return selection;
}

void GeneralMap::onSelection(SelectionKind kind, const QString& sourceName)
{
    Source* source = sources().getSource(sourceName);
    if (!source)
        return;
    // Read afresh, and first: a change made by what follows reads it again after this one.
    const std::set<int> selection = readSelection(source);
    if (!model)
        return;
    // A std::set is ordered, so this is the smallest selected id, not the one picked last: {7, 12,
    // 30} gives 7. An empty selection gives 0, which the code below treats as nothing selected.
    const int first = selection.empty() ? 0 : *selection.begin();
    QString title;
    QString text;
    switch (kind) {
    case SelNodes:
        if (first) {
            GPoint start;
            GPoint end;
            // While a link is being drawn, picking a node previews it as a line from the start
            // node to the picked one. The edit points are replaced only if both positions are
            // found; otherwise they stay as they were.
            if (m_linkStart != 0 && model->getNodeGeom(m_linkStart, start, true) && model->getNodeGeom(first, end, true)) {
                editPoints().clear();
                editPoints().push_back(QPointF(start.x, start.y));
                editPoints().push_back(QPointF(end.x, end.y));
                update();
            }
            model->setSelNode(first);
            model->mapGetDescriptionNodes(first, title, text);
        } else {
            model->setSelNode(0);
            // The termination overlay goes away with the node selection. The other kinds just pass
            // the id on, with 0 for none.
            clearTermOverlay();
        }
        break;
    case SelRoutes:
        model->setSelRoute(first);
        if (first)
            model->mapGetDescriptionRoutes(first, title, text);
        break;
    case SelPhotoNodes:
        model->setSelPhotoNode(first);
        if (first)
            model->mapGetDescriptionPhotoNodes(first, title, text);
        break;
    case SelPhotoRoutes:
        model->setSelPhotoRoute(first);
        if (first)
            model->mapGetDescriptionPhotoRoutes(first, title, text);
        break;
    case SelAdditional:
        if (first)
            model->mapGetDescriptionAdditionalLayer(source->getParameter(QStringLiteral("tname")).toString(), first, title,
                                                    text);
        break;
    case SelTermLine:
        setSelectedTerm(first);
        return; // no note
    }
    // Recorded for an empty selection too, when title and text are passed on empty. A termination
    // line returns above, so refreshMapNote still refers to the pick before it.
    m_noteKind = kind;
    m_noteSource = sourceName;
    setMapNote(title, text);
}

void GeneralMap::refreshMapNote()
{
    Source* source = m_noteSource.isEmpty() ? nullptr : sources().getSource(m_noteSource);
    // An empty selection may have been followed by a mode hint of the page: left alone.
    if (!source || selectionOf(source).empty())
        return;
    // Runs the whole handler again, not just the text: the model's current object is set once
    // more, and a pending link preview is redrawn.
    onSelection(m_noteKind, m_noteSource);
}

int GeneralMap::countSelectedNodes()
{
    return int(selectionOf(m_nodes).size());
}

int GeneralMap::countSelectedRoutes()
{
    return int(selectionOf(m_routes).size());
}

void GeneralMap::setSelectedNodesToWorkDb()
{
    if (!model)
        return;
    const std::set<int> ids = selectionOf(m_nodes);
    // Replaces the model's set instead of adding to it, so an empty selection empties it. The
    // routes version below works the same way.
    model->selNodesSet = QSet<int>(ids.begin(), ids.end());
}

void GeneralMap::setSelectedRoutesToWorkDb()
{
    if (!model)
        return;
    const std::set<int> ids = selectionOf(m_routes);
    model->selRoutesSet = QSet<int>(ids.begin(), ids.end());
}

// Leaves the given feature as the only one selected in its source. The old selection is cleared
// first, so if selecting the id throws, the old one is already gone; the error is logged and the
// map is still redrawn. A null source, as before initMap, is ignored.
void GeneralMap::selectOnly(Source* source, int id, const char* caller)
{
    if (!source)
        return;
    try {
        sources().clearSelection(source);
        SourceGuard hold(source, BusyGui);
        source->selectFeature(id);
    } catch (const std::exception& e) {
        qWarning() << caller << e.what();
    }
    update();
}

void GeneralMap::selectNode(int nodePkid)
{
    selectOnly(m_nodes, nodePkid, "vyk::GeneralMap::selectNode");
}

void GeneralMap::setSelectedGrafo(int pkid)
{
    selectOnly(m_grafo, pkid, "vyk::GeneralMap::setSelectedGrafo");
}

Source* GeneralMap::selectionSource(const QString& sourceName, const char* caller)
{
    Source* source = sources().getSource(sourceName);
    if (!source) {
        // Logged, not thrown: an exception must not cross into QML.
        qWarning().noquote() << QStringLiteral("Error on %1: source %2 not found").arg(QLatin1String(caller), sourceName);
    }
    return source;
}

int GeneralMap::selectByBox(QString sourceName, bool onlyInteriour)
{
    Source* source = selectionSource(sourceName, "vyk::GeneralMap::selectByBox");
    if (!source)
        return 0;
    const std::vector<QPointF>& box = editBoxPoints();
    // An unfinished box returns before anything is cleared, so the current selection survives.
    if (box.size() != 2)
        return 0;
    int count = 0;
    try {
        sources().clearSelection(source);
        // The GEOS constructor takes both x values and then both y values, and sorts each pair
        // itself, so the box may be drawn in any direction: corners (10, 5) and (2, 8) give x from
        // 2 to 10 and y from 5 to 8.
        const geos::geom::Envelope envelope(box[0].x(), box[1].x(), box[0].y(), box[1].y());
        SourceGuard hold(source, BusyGui);
        count = source->selectByEnvelope(envelope, onlyInteriour, false);
    } catch (const std::exception& e) {
        qWarning() << "vyk::GeneralMap::selectByBox" << e.what();
    }
    update();
    return count;
}

int GeneralMap::selectByPolygon(QString sourceName, bool onlyInteriour)
{
    Source* source = selectionSource(sourceName, "vyk::GeneralMap::selectByPolygon");
    if (!source)
        return 0;
    const std::vector<QPointF>& vertices = editPolygonPoints();
    if (vertices.size() < 3)
        return 0;
    int count = 0;
    try {
        const geos::geom::GeometryFactory* factory = geometryFactory();
        std::vector<geos::geom::Coordinate> coordinates;
        for (const QPointF& p : vertices)
            coordinates.emplace_back(p.x(), p.y());
        // A ring must end where it starts, and GEOS rejects an open one. The drawn vertices do not
        // repeat the first point, so it is appended here: a triangle of 3 vertices becomes 4
        // coordinates.
        coordinates.push_back(coordinates.front());
        auto ring = factory->getCoordinateSequenceFactory()->create(std::move(coordinates), 2);
        std::unique_ptr<geos::geom::Polygon> polygon = factory->createPolygon(factory->createLinearRing(std::move(ring)));
        // Cleared only after the polygon has been built, so that a geometry GEOS refuses leaves
        // the previous selection untouched. The polygon stays owned by this function and outlives
        // the call that reads it.
        sources().clearSelection(source);
        SourceGuard hold(source, BusyGui);
        count = source->selectByGeometry(polygon.get(), onlyInteriour, false);
    } catch (const std::exception& e) {
        qWarning() << "vyk::GeneralMap::selectByPolygon" << e.what();
    }
    update();
    return count;
}

void GeneralMap::setCurrentPickSource(QString srcName)
{
    setMapPickSource(*this, srcName);
}

// ---- themes and source parameters

void GeneralMap::reload(Source* source)
{
    // Only the loaded mark is cleared; no loader is called from here. Null is accepted because not
    // every format has every source.
    if (source)
        source->setLoaded(false);
}

void GeneralMap::setThemeId(int themeId)
{
    // Stored before the test, so that a theme set too early is not lost: createSources hands it to
    // the new sources.
    m_themeId = themeId;
    if (!m_nodes || !m_routes || !model)
        return;
    m_nodes->setParameter(QStringLiteral("theme"), themeId);
    m_routes->setParameter(QStringLiteral("theme"), themeId);
    // Themes 4 to 7 are worked out in advance, once with 0 and once with 1 as the first argument:
    // 5 causes two calls, 8 none. This and the cache reset come before the reloads, so that a load
    // started by them does not meet the state of the old theme.
    if (themeId >= 4 && themeId <= 7) {
        model->precalcTheme(0, themeId);
        model->precalcTheme(1, themeId);
    }
    model->resetThemeCache();
    reload(m_nodes);
    reload(m_routes);
}

int GeneralMap::getShowAllNotes()
{
    // Reading the nodes is enough, because setShowAllNotes writes the same value to nodes and
    // routes. Before the catalogue exists the answer is 0.
    return m_nodes ? m_nodes->getParameter(QStringLiteral("notes_mode")).toInt() : 0;
}

void GeneralMap::setShowAllNotes(int newVal)
{
    // Both sources must exist, so that the mode is not changed on just one of them. The value is
    // held in their parameters and nowhere else in this class.
    if (!m_nodes || !m_routes)
        return;
    m_nodes->setParameter(QStringLiteral("notes_mode"), newVal);
    m_routes->setParameter(QStringLiteral("notes_mode"), newVal);
    reload(m_nodes);
    reload(m_routes);
}

QString GeneralMap::getNodesAnagFilter()
{
    return m_nodes ? m_nodes->getParameter(QStringLiteral("anag")).toString() : QString();
}

void GeneralMap::setNodesAnagFilter(QString newVal)
{
    if (!m_nodes)
        return;
    // The anag parameter is declared on the nodes source alone, so the routes are neither changed
    // nor reloaded. Its starting value is an empty string.
    m_nodes->setParameter(QStringLiteral("anag"), newVal);
    reload(m_nodes);
}

void GeneralMap::zoomFitNodesAnag(QString anagCode)
{
    if (!model)
        return;
    const geos::geom::Envelope envelope = model->getEnvNodesAnag(anagCode);
    // A null envelope covers no area, so there is nothing to fit and the view stays where it is.
    if (envelope.isNull())
        return;
    view().fitEnvelope(envelope.getMinX(), envelope.getMinY(), envelope.getMaxX(), envelope.getMaxY());
    update();
}

// Works like zoomFitNodesAnag for a single record, but tells the caller the outcome: false when
// there is no model or the envelope is null, with the view unchanged, and true once the view has
// been fitted.
bool GeneralMap::zoomFitNtt(QString tname, int nttPkid)
{
    if (!model)
        return false;
    const geos::geom::Envelope envelope = model->getEnvelopeNtt(tname, nttPkid);
    if (envelope.isNull())
        return false;
    view().fitEnvelope(envelope.getMinX(), envelope.getMinY(), envelope.getMaxX(), envelope.getMaxY());
    update();
    return true;
}

} // namespace vyk
