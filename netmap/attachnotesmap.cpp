/*
 * Shows one photo as the background of a map and keeps point and line notes over it, in the
 * photo's pixel coordinates. initMap builds the sources and layers, then loadBackground swaps the
 * picture and reads its notes from the model into the node and route sources. Edits change only
 * these features in memory and set a dirty flag; writeGrNotes turns the features back into a
 * document and hands it to the model. Call writeGrNotes before loadBackground, which replaces the
 * key of the stored row and drops unsaved edits. Editing methods hold a SourceGuard while they
 * touch a source's features, because loader threads take the same guard.
 */
#include "attachnotesmap.h"

#include <QDebug>

#include <exception>

#include <geos/geom/CoordinateArraySequence.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/geom/MultiLineString.h>
#include <geos/geom/Point.h>

#include "edimodel.h"
#include "fileurl.h"
#include "imagefile.h"
#include "vyklayer.h"
#include "photonotesdocument.h"
#include "workdbcontext.h"

namespace vyk {

// Shared by all map items and allowed to be null: the database path and the notes text are then
// empty, and storing changed notes fails.
EdiModel* AttachNotesMap::model = nullptr;

namespace {

const QString kNodes = QStringLiteral("nodes");
const QString kRoutes = QStringLiteral("routes");
const QString kBackground = QStringLiteral("background");
// The order matters: noteValues, addNote and setNoteInfo look up type and reach color, size and
// style as the next three positions. With this list notes is 1, type 2, color 3, size 4 and style
// 5, so a new attribute must not go between type and style.
const QString kAttributes = QStringLiteral("theme,notes,type,color,size,style");
constexpr int kBackgroundRasterId = 101;
constexpr int kLoadWorkers = 2;

// Keys of the maps exchanged by noteInfo and setNoteInfo. kNotes and kType are also looked up in
// the attribute descriptor, so their text has to match the names in kAttributes.
const QString kPkid = QStringLiteral("pkid");
const QString kNotes = QLatin1String(PhotoNoteKey::notes);
const QString kType = QLatin1String(PhotoNoteKey::type);
const QString kColor = QLatin1String(PhotoNoteKey::color);
const QString kSize = QLatin1String(PhotoNoteKey::size);
const QString kStyle = QLatin1String(PhotoNoteKey::style);

// Only the two photo tables carry notes; the name reaches SQL as a table name.
bool isPhotoTable(const QString& tname)
{
    return tname == QLatin1String("node_photos") || tname == QLatin1String("segment_photos");
}

// Map-engine failures stop at the QML boundary: logged, and the method's failure value.
template <typename Result, typename Body>
Result guarded(const char* where, Result failure, Body body)
{
    // Result is deduced from the failure argument, so passing 0 gives an int method and false a
    // bool one. Exceptions not derived from std::exception pass through.
    try {
        return body();
    } catch (const std::exception& e) {
        qWarning().noquote() << where << e.what();
        return failure;
    }
}

// The form for bodies without a result. A return inside the body leaves only the lambda, not the
// calling method.
template <typename Body>
void guardedVoid(const char* where, Body body)
{
    try {
        body();
    } catch (const std::exception& e) {
        qWarning().noquote() << where << e.what();
    }
}

// A note's point from the page; one that is no usable coordinate is refused (logged).
bool usableNotePoint(const char* where, double x, double y)
{
    if (isUsableCoordinate(x, y))
        return true;
    qWarning().noquote() << where << "refused a point that is not usable:" << x << y;
    return false;
}

// Callers check for at least two points first, since GEOS rejects a line string made of a single
// point.
std::unique_ptr<geos::geom::LineString> lineOf(const geos::geom::GeometryFactory* factory,
                                               const std::vector<QPointF>& points)
{
    auto sequence = std::make_unique<geos::geom::CoordinateArraySequence>();
    for (const QPointF& p : points)
        sequence->add(geos::geom::Coordinate(p.x(), p.y()));
    return factory->createLineString(std::move(sequence));
}

} // namespace

// The serial is drawn once per item and given to each worker context the item creates.
AttachNotesMap::AttachNotesMap(QQuickItem* parent) : GisMap(parent), m_mapSerial(WorkDbContext::newMapSerial()) {}

// The stop cannot be left to the base destructor: by then this class's members are destroyed and
// virtual calls no longer reach its overrides.
AttachNotesMap::~AttachNotesMap()
{
    // The loader threads' hooks read this item's members.
    stopLoadWorkers();
}

// ---- set-up ----

void AttachNotesMap::initMap()
{
    setClickMode(ClickSelect, EditLineString);
    setSelectionMode(SelectionSingle);
    // Must come before setLoadWorkers: a loader thread calls createWorkerContext as soon as it
    // runs, and that reads m_dbPath. The path is taken once, so a model set later does not change
    // it here.
    m_dbPath = model ? model->getDbPath() : QString();
    setLoadWorkers(kLoadWorkers);

    // Both note sources get the same attribute layout, which lets indexes looked up on the nodes
    // serve for the routes too. The loader is left empty because readNotes and the editing methods
    // add the features.
    const auto makeNoteSource = [this](const QString& name, int geometryType) {
        Source* source = sources().createSource(name, SourceLoader(), geometryType);
        source->setLoadMode(0);
        source->parameterDescriptor().create(QStringLiteral("notes_mode,filter"));
        source->setParameter(QStringLiteral("notes_mode"), 0);
        source->setParameter(QStringLiteral("filter"), 0);
        source->attributeDescriptor().create(kAttributes);
        return source;
    };
    // The descriptor gets a single column, so the description is value 0.
    const auto describe = [](Layer* layer, const QString& description) {
        layer->metadataDescriptor().create(QStringLiteral("description"));
        layer->metadataValues().setValue(0, description);
    };

    m_routes = makeNoteSource(kRoutes, geos::geom::GEOS_MULTILINESTRING);
    m_routes->selectionCallback = [this](Source* s) { onSelection(s, m_selRoute, &AttachNotesMap::selRouteChanged); };
    LayerVector* routes = layers().createLayerVector(kRoutes, m_routes, QStringLiteral("overlay"));
    describe(routes, QStringLiteral("Tratte"));
    routes->defaultStyle.pen = QPen(QBrush(Qt::blue), 2);
    // Copied after the default is complete, so the selected style differs only in what is set
    // below. A selected node, for example, keeps its blue pen while its brush turns pink and its
    // size goes from 6 to 8.
    routes->selectedStyle = routes->defaultStyle;
    routes->selectedStyle.pen = QPen(QBrush(Qt::yellow), 5);
    routes->styleCallback = [this](Layer*, Feature* f) { return noteStyle(NotesStyleCache::Line, f); };

    m_nodes = makeNoteSource(kNodes, geos::geom::GEOS_POINT);
    m_nodes->selectionCallback = [this](Source* s) { onSelection(s, m_selNode, &AttachNotesMap::selNodeChanged); };
    LayerVector* nodes = layers().createLayerVector(kNodes, m_nodes, QStringLiteral("overlay"));
    describe(nodes, QStringLiteral("Nodi"));
    nodes->defaultStyle.pen = QPen(QBrush(Qt::blue), 1);
    nodes->defaultStyle.brush = QBrush(Qt::yellow);
    nodes->defaultStyle.point_size = 6;
    nodes->selectedStyle = nodes->defaultStyle;
    nodes->selectedStyle.brush = QBrush(QColor(QStringLiteral("pink")));
    nodes->selectedStyle.point_size = 8;
    nodes->styleCallback = [this](Layer*, Feature* f) { return noteStyle(NotesStyleCache::Point, f); };

    // Looked up on the nodes but used for routes as well, which holds as long as both sources are
    // made by makeNoteSource.
    m_typeField = m_nodes->attributeDescriptor().indexOf(kType);
    m_notesField = m_nodes->attributeDescriptor().indexOf(kNotes);
    // The style cache has its own fixed index for the notes text, so moving that attribute in
    // kAttributes needs the same change there. The check vanishes in builds without Qt assertions.
    Q_ASSERT(m_notesField == NotesStyleCache::kNotesField);

    // Needs no loader: loadBackground puts the picture in. This is the last source created, and
    // loadBackground uses its presence as the sign that initMap got this far.
    m_background = sources().createSourceOfType(kBackground, false, SourceLoader());
    m_background->setLoadMode(0);
    m_background->setLoaded(true);
    describe(layers().createLayerRaster(kBackground, m_background, QStringLiteral("basemap")), QStringLiteral("photo"));
}

// Runs on the loader thread, which owns the returned context and deletes it when it ends. Only the
// path is set here; the database is opened in prepareWorkerContext.
WorkerThreadContextBase* AttachNotesMap::createWorkerContext(int workerIndex)
{
    auto* context = new WorkDbContext(workerIndex, QStringLiteral("PHOTO"), m_mapSerial);
    context->path = m_dbPath;
    return context;
}

// Called each time a thread wakes to a job, before it drains the queue, so open() is called
// repeatedly on the same context. A null context or one of another type gives false.
bool AttachNotesMap::prepareWorkerContext(WorkerThreadContextBase* context)
{
    auto* workDb = dynamic_cast<WorkDbContext*>(context);
    return workDb && workDb->open();
}

// ---- selection ----

void AttachNotesMap::onSelection(Source* source, int& property, void (AttachNotesMap::*changed)())
{
    // Carries a selection made in the source over to the property. Comparing first avoids a second
    // signal when the source reports the id that setSelection has already stored.
    const int first = source->firstSelectedId();
    if (first == property)
        return;
    property = first;
    emit(this->*changed)();
}

// The opposite direction to onSelection: the property is set from outside and the source follows.
// The id is stored before the source is touched, and it is kept even when no such feature exists.
void AttachNotesMap::setSelection(Source* source, int& property, int id, void (AttachNotesMap::*changed)())
{
    if (id == property)
        return;
    property = id;
    if (id != 0 && source) {
        guardedVoid("vyk::AttachNotesMap::setSelection", [&] {
            SourceGuard hold(source, BusyGui);
            if (source->hasFeature(id) && !source->isSelected(id)) {
                // Clearing first keeps a single feature selected; a feature that is already
                // selected is left alone.
                source->clearSelection();
                source->selectFeature(id);
            }
        });
        update();
    }
    // Outside guardedVoid and after the guard is released, so the change is announced even if
    // selecting threw, because the property has changed by then.
    emit(this->*changed)();
}

void AttachNotesMap::setSelNode(int id)
{
    setSelection(m_nodes, m_selNode, id, &AttachNotesMap::selNodeChanged);
}

void AttachNotesMap::setSelRoute(int id)
{
    setSelection(m_routes, m_selRoute, id, &AttachNotesMap::selRouteChanged);
}

void AttachNotesMap::setCurrentPickSource(const QString& srcName)
{
    sources().setPickSource(srcName);
    // An unknown name is remembered as empty, so getCurrentPickSource returns only names that had
    // a source when they were set.
    m_pickSource = sources().getSource(srcName) ? srcName : QString();
}

QString AttachNotesMap::getCurrentPickSource() const
{
    return m_pickSource;
}

// ---- the model's requests ----

void AttachNotesMap::processMapZoom()
{
    double x = 0;
    double y = 0;
    // x and y count only when the model returns true; otherwise the centre stays and the current
    // view is queued for loading.
    if (model && model->processMapZoom(x, y))
        setCenter(x, y);
    else
        enqueueViewLoad();
}

// ---- the photo and its notes ----

bool AttachNotesMap::loadBackground(const QString& tname, const QString& pcode, const QString& pfile)
{
    // Checked before any member changes, so a refused table leaves the current photo, its key and
    // its notes as they were.
    if (!isPhotoTable(tname)) {
        qDebug() << "vyk::AttachNotesMap::loadBackground" << "not a photo table:" << tname;
        return false;
    }
    // initMap sets m_nodes and m_routes before m_background, so this one test also covers
    // clearNotes and readNotes, which use them unchecked.
    if (!m_background)
        return false;
    // Table and code together are the key under which readNotes fetches the notes and writeGrNotes
    // stores them.
    m_tname = tname;
    m_pcode = pcode;
    m_pfile = pfile;
    return guarded("vyk::AttachNotesMap::loadBackground", false, [this] {
        {
            SourceGuard hold(m_background, BusyGui);
            m_background->clearFeatures(true);
        }
        // readNotes clears again, but doing it before decoding means that a throw there does not
        // leave the previous photo's notes on the map.
        clearNotes();

        // Upright as the camera meant it: the notes' pixels refer to the turned image.
        const QImage image = decodeImageFile(localPathFromFileUrl(m_pfile), true);
        qDebug() << "vyk::AttachNotesMap::loadBackground" << image.width() << image.height();
        if (!image.isNull()) {
            // One map unit is one pixel: a 4000 by 3000 image covers x 0 to 4000 and y 0 to 3000.
            // GEOS takes both x values first and then both y values, unlike fitEnvelope below,
            // which takes the two corners.
            const geos::geom::Envelope box(0, image.width(), 0, image.height());
            FeatureRaster* photo = m_background->createFeatureRaster(box, 0);
            photo->setTileInfo(kBackgroundRasterId, TileKey());
            photo->setFromImage(image);
            SourceGuard hold(m_background, BusyGui);
            // Until addFeature succeeds the feature still belongs to this method, so a throw must
            // free the geometry through its factory and then the feature. The rethrow ends in
            // guarded, which returns false.
            try {
                m_background->addFeature(photo);
            } catch (...) {
                m_background->getGeometryFactory()->destroyGeometry(photo->geometry);
                delete photo;
                throw;
            }
        }
        if (!image.isNull())
            view().fitEnvelope(0, 0, image.width(), image.height());
        // The result speaks for the notes, not the picture: an image that cannot be decoded leaves
        // the background empty, yet the call still returns true if the notes are readable.
        return readNotes();
    });
}

void AttachNotesMap::clearNotes()
{
    for (Source* source : {m_nodes, m_routes}) {
        SourceGuard hold(source, BusyGui);
        source->clearFeatures(true);
    }
}

// Replaces whatever is drawn with the stored notes, so unsaved edits are lost.
bool AttachNotesMap::readNotes()
{
    clearNotes();
    // Reset before parsing: if the text is not JSON the map stays empty but not dirty, and
    // writeGrNotes leaves the stored text alone until a note is changed.
    m_notesDirty = false;
    const QString text = model ? model->getPhotoGrNotes(m_pcode, m_tname) : QString();
    PhotoNotesDocument document;
    const geos::geom::GeometryFactory* factory = m_nodes->getGeometryFactory();
    const PhotoNotesDocument::ReadResult result = document.read(text, factory);
    if (result == PhotoNotesDocument::ReadResult::NotJson)
        return false;
    // addNote does not mark the notes dirty; only the editing methods do, through notesChanged.
    // Notes just read therefore do not count as edits.
    for (const PhotoPointNote& note : document.points)
        addNote(m_nodes, factory->createPoint(geos::geom::Coordinate(note.x, note.y)), note.values);
    // release() hands the geometry to addNote, which is why the loop variable is not const.
    for (PhotoLineNote& note : document.lines)
        addNote(m_routes, note.geometry.release(), note.values);
    enqueueViewLoad();
    update();
    return true;
}

// True also means that there was nothing to store. The features are copied into the document under
// one guard at a time, and both guards are released before the model is called.
bool AttachNotesMap::writeGrNotes()
{
    if (!m_notesDirty)
        return true;
    if (!model)
        return false;
    return guarded("vyk::AttachNotesMap::writeGrNotes", false, [this] {
        PhotoNotesDocument document;
        {
            SourceGuard hold(m_nodes, BusyGui);
            for (const auto& item : m_nodes->getFeatures()) {
                // The empty test comes before getX and getY, which GEOS refuses on an empty point
                // by throwing.
                const auto* point = dynamic_cast<const geos::geom::Point*>(item.second->geometry);
                if (point && !point->isEmpty())
                    document.points.push_back({point->getX(), point->getY(), noteValues(*item.second)});
            }
        }
        {
            SourceGuard hold(m_routes, BusyGui);
            for (const auto& item : m_routes->getFeatures()) {
                const auto* lines = dynamic_cast<const geos::geom::MultiLineString*>(item.second->geometry);
                if (!lines)
                    continue;
                // The document needs a geometry of its own, because the source keeps the original
                // and may change it once the guard is gone. The static_cast holds because clone()
                // keeps the type already checked above.
                document.lines.push_back({std::unique_ptr<geos::geom::MultiLineString>(
                                              static_cast<geos::geom::MultiLineString*>(lines->clone().release())),
                                          noteValues(*item.second)});
            }
        }
        // No notes left: the row goes back to NULL. Dirty stays set, so a later leave
        // stores again whatever is drawn by then.
        if (document.isEmpty())
            return model->updatePhotoGrNotes(m_pcode, m_tname, QString());
        // Cleared only once stored: after a failed store the next leave tries again.
        if (!model->updatePhotoGrNotes(m_pcode, m_tname, document.write()))
            return false;
        m_notesDirty = false;
        return true;
    });
}

// ---- notes ----

PhotoNoteValues AttachNotesMap::noteValues(const Feature& feature) const
{
    // With type at index 2, color is read from 3, size from 4 and style from 5. A value that does
    // not convert to a number is read as 0.
    PhotoNoteValues values;
    values.text = feature.values.value(m_notesField).toString();
    values.type = feature.values.value(m_typeField).toInt();
    values.color = feature.values.value(m_typeField + 1).toInt();
    values.size = feature.values.value(m_typeField + 2).toInt();
    values.style = feature.values.value(m_typeField + 3).toInt();
    return values;
}

VectorStyle* AttachNotesMap::noteStyle(int kind, Feature* feature)
{
    const PhotoNoteValues v = noteValues(*feature);
    return m_styles.getStyle(kind, v.type, v.color, v.size, v.style);
}

// Callers run this after a successful change and after releasing the source's guard, so an edit
// that finds no feature does not make the notes dirty.
void AttachNotesMap::notesChanged()
{
    m_notesDirty = true;
    update();
}

// Takes over the geometry; on a failed addFeature it is destroyed here, so callers must not free
// it. The values are set before the guard is taken, while the feature is not yet in the source.
// The returned id is read after adding, not the 0 given to createFeature.
int AttachNotesMap::addNote(Source* source, geos::geom::Geometry* geometry, const PhotoNoteValues& values)
{
    Feature* feature = source->createFeature(0, geometry);
    feature->values.setValue(m_notesField, values.text);
    feature->values.setValue(m_typeField, values.type);
    feature->values.setValue(m_typeField + 1, values.color);
    feature->values.setValue(m_typeField + 2, values.size);
    feature->values.setValue(m_typeField + 3, values.style);
    SourceGuard hold(source, BusyGui);
    try {
        source->addFeature(feature);
    } catch (...) {
        source->getGeometryFactory()->destroyGeometry(geometry);
        delete feature;
        throw;
    }
    return feature->id;
}

void AttachNotesMap::removeNote(Source* source, int id)
{
    if (!source)
        return;
    {
        SourceGuard hold(source, BusyGui);
        // Tested under the same guard as the removal, so the feature cannot disappear in between.
        // An unknown id returns without marking the notes dirty.
        if (!source->hasFeature(id))
            return;
        source->removeFeature(id);
    }
    notesChanged();
}

// An unknown id is no error: the result holds the defaults under the id that was asked for.
QVariantMap AttachNotesMap::noteInfo(Source* source, int id, const PhotoNoteValues& defaults)
{
    PhotoNoteValues values = defaults;
    if (source) {
        SourceGuard hold(source, BusyGui);
        if (const Feature* feature = source->getFeatureById(id))
            values = noteValues(*feature);
    }
    return {{kPkid, id},         {kNotes, values.text}, {kType, values.type},
            {kColor, values.color}, {kSize, values.size},  {kStyle, values.style}};
}

// Writes all five values, so the map must be complete: a missing key stores an empty text or 0.
// Starting from the map noteInfo returns and changing single entries keeps the others.
bool AttachNotesMap::setNoteInfo(Source* source, const QVariantMap& toSave)
{
    if (!source)
        return false;
    {
        SourceGuard hold(source, BusyGui);
        Feature* feature = source->getFeatureById(toSave.value(kPkid).toInt());
        if (!feature)
            return false;
        feature->values.setValue(m_notesField, toSave.value(kNotes).toString());
        feature->values.setValue(m_typeField, toSave.value(kType).toInt());
        feature->values.setValue(m_typeField + 1, toSave.value(kColor).toInt());
        feature->values.setValue(m_typeField + 2, toSave.value(kSize).toInt());
        feature->values.setValue(m_typeField + 3, toSave.value(kStyle).toInt());
        // The values were changed in place rather than by adding or replacing a feature, so the
        // source has to be told.
        source->markChanged();
    }
    notesChanged();
    return true;
}

// Returns the new note's id, with 0 as the failure value for a missing source, an unusable point
// or an exception.
int AttachNotesMap::nodesAdd(double x, double y)
{
    if (!m_nodes || !usableNotePoint("vyk::AttachNotesMap::nodesAdd", x, y))
        return 0;
    return guarded("vyk::AttachNotesMap::nodesAdd", 0, [&] {
        const int id = addNote(m_nodes, m_nodes->getGeometryFactory()->createPoint(geos::geom::Coordinate(x, y)),
                               PhotoNotesDocument::pointDefaults());
        notesChanged();
        return id;
    });
}

void AttachNotesMap::nodesMove(int nodeId, double x, double y)
{
    if (!m_nodes || !usableNotePoint("vyk::AttachNotesMap::nodesMove", x, y))
        return;
    guardedVoid("vyk::AttachNotesMap::nodesMove", [&] {
        {
            SourceGuard hold(m_nodes, BusyGui);
            if (!m_nodes->hasFeature(nodeId))
                return;
            // Only a new geometry is passed, so the note's text and style values need not be
            // copied.
            m_nodes->replaceFeatureGeometry(nodeId,
                                            m_nodes->getGeometryFactory()->createPoint(geos::geom::Coordinate(x, y)));
        }
        notesChanged();
    });
}

void AttachNotesMap::nodesDelete(int nodeId)
{
    guardedVoid("vyk::AttachNotesMap::nodesDelete", [&] { removeNote(m_nodes, nodeId); });
}

QVariantMap AttachNotesMap::getNodeInfo(int nodeId)
{
    return noteInfo(m_nodes, nodeId, PhotoNotesDocument::pointDefaults());
}

bool AttachNotesMap::setNodeInfo(const QVariantMap& toSave)
{
    return setNoteInfo(m_nodes, toSave);
}

void AttachNotesMap::routeDelete(int routeId)
{
    guardedVoid("vyk::AttachNotesMap::routeDelete", [&] { removeNote(m_routes, routeId); });
}

// Turns the points being drawn into a new route note and returns its id, or 0 on failure. The edit
// points are not cleared here.
int AttachNotesMap::routeSaveDrawn()
{
    if (!m_routes || editPoints().size() < 2)
        return 0;
    return guarded("vyk::AttachNotesMap::routeSaveDrawn", 0, [this] {
        const geos::geom::GeometryFactory* factory = m_routes->getGeometryFactory();
        std::vector<std::unique_ptr<geos::geom::LineString>> parts;
        parts.push_back(lineOf(factory, editPoints()));
        // The line is wrapped as a one-part multi-line because routeEditDrawn and writeGrNotes
        // cast to that type; a plain line string would be skipped when storing.
        const int id = addNote(m_routes, factory->createMultiLineString(std::move(parts)).release(),
                               PhotoNotesDocument::lineDefaults());
        notesChanged();
        return id;
    });
}

// First half of editing a route: copies the vertices of the selected route into the edit points,
// which routeSaveEdited later writes back. Both act on m_selRoute, so the selection must stay the
// same between the two calls.
bool AttachNotesMap::routeEditDrawn()
{
    if (!m_routes)
        return false;
    return guarded("vyk::AttachNotesMap::routeEditDrawn", false, [this] {
        // Collected locally first, so a failure leaves the edit points as they were. The sequence
        // read below belongs to the feature's geometry and is used only while the guard is held.
        std::vector<QPointF> points;
        {
            SourceGuard hold(m_routes, BusyGui);
            const Feature* feature = m_routes->getFeatureById(m_selRoute);
            const auto* lines =
                feature ? dynamic_cast<const geos::geom::MultiLineString*>(feature->geometry) : nullptr;
            if (!lines || lines->getNumGeometries() == 0)
                return false;
            // Notes are drawn as one part: the first part is the line to edit.
            const geos::geom::CoordinateSequence* sequence = lines->getGeometryN(0)->getCoordinatesRO();
            for (std::size_t i = 0; i < sequence->size(); ++i)
                points.emplace_back(sequence->getAt(i).x, sequence->getAt(i).y);
        }
        editPoints() = points;
        update();
        return true;
    });
}

bool AttachNotesMap::routeSaveEdited()
{
    if (!m_routes || editPoints().size() < 2)
        return false;
    return guarded("vyk::AttachNotesMap::routeSaveEdited", false, [this] {
        const geos::geom::GeometryFactory* factory = m_routes->getGeometryFactory();
        {
            SourceGuard hold(m_routes, BusyGui);
            // The route may have been deleted since editing began; the call then returns false and
            // the edit points remain.
            if (!m_routes->hasFeature(m_selRoute))
                return false;
            std::vector<std::unique_ptr<geos::geom::LineString>> parts;
            parts.push_back(lineOf(factory, editPoints()));
            m_routes->replaceFeatureGeometry(m_selRoute, factory->createMultiLineString(std::move(parts)).release());
        }
        notesChanged();
        return true;
    });
}

QVariantMap AttachNotesMap::getRouteInfo(int routeId)
{
    return noteInfo(m_routes, routeId, PhotoNotesDocument::lineDefaults());
}

bool AttachNotesMap::setRouteInfo(const QVariantMap& toSave)
{
    return setNoteInfo(m_routes, toSave);
}

} // namespace vyk
