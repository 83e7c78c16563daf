// One frame of the map: the two cached pixmaps (basemap, vector) redrawn only when what they
// show changed, moved or scaled during gestures; the overlay pass, edit overlays and cross on
// every frame; labels placed by the label engine at the end of every pass.

#include "gismap.h"

#include <QDebug>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>

#include <geos/geom/Envelope.h>
#include <geos/geom/Geometry.h>
#include <geos/geom/LineString.h>
#include <geos/geom/LinearRing.h>
#include <geos/geom/Point.h>
#include <geos/geom/Polygon.h>

#include "stripedlines.h"
#include "vykfeature.h"
#include "lbl/labelengine.h"
#include "lbl/layer.h"
#include "vyklayer.h"
#include "source.h"
#include "lbl/vyklabelgeom.h"

namespace vyk {

namespace {

constexpr double kDegree = M_PI / 180.0;
// In degrees: paintPoint draws an icon turned by no more than this without rotating the painter.
constexpr double kIconRotationEpsilon = 1.0 / 8388608.0; // 2^-23
// In radians, unlike the icon limit above; placeLabels converts it, so a label tilted by less than
// about 0.057 degrees is drawn level.
constexpr double kLabelRotationEpsilon = 0.001;
// Converted to map units in placeLabels and taken off each side of the view, so at a resolution of
// 2 map units a pixel the label area shrinks by 50 units on every side.
constexpr double kLabelMarginPixels = 25;

// Room kept around a label's text inside the box the label engine places: beside it a
// fifth of the line height (about a space, so that two labels end to end on one line
// never read as one word) and a pixel above and below it.
double labelPadX(const QSizeF& text)
{
    // Rounded up and at least one pixel: a text 16 pixels high gets ceil(3.2) = 4 on either side,
    // one of no height still gets 1.
    return std::max(1.0, std::ceil(text.height() * 0.2));
}
constexpr double kLabelPadY = 1;

// The transform writes its result back into its arguments, so x and y are taken by value and
// double as the output.
QPointF mapPoint(const AffineTransform& t, double x, double y)
{
    t.map(x, y);
    return QPointF(x, y);
}

void vertexMarker(QPainter* painter, const QPointF& p, int size)
{
    // Size 1 is a single dot of the pen; larger sizes are radii, so size 3 gives a circle 6 units
    // across, filled with the current brush. The caller sets pen and brush.
    if (size == 1)
        painter->drawPoint(p);
    else
        painter->drawEllipse(p, size, size);
}

// The line's vertices on the screen, into `out` (its storage kept from line to line).
void screenPoints(const AffineTransform& t, const geos::geom::LineString* line, QPolygonF& out)
{
    const geos::geom::CoordinateSequence* seq = line->getCoordinatesRO();
    const std::size_t n = seq->getSize();
    // Resized to the exact count before the raw pointer is taken, because a later resize could
    // move the storage. Points left from a longer line are cut off here.
    out.resize(int(n));
    QPointF* points = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        const geos::geom::Coordinate& c = seq->getAt(i);
        points[i] = mapPoint(t, c.x, c.y);
    }
}

QPolygonF screenPoints(const AffineTransform& t, const geos::geom::LineString* line)
{
    QPolygonF out;
    screenPoints(t, line, out);
    return out;
}

// Releases the painter's busy mark and the paint list on every path out of a layer.
struct LayerPaintGuard
{
    // Create it only after tryLockSource has succeeded, since the destructor unlocks without
    // asking who holds the lock.
    SourceBag* bag;
    Source* source;
    ~LayerPaintGuard()
    {
        // The ids are cleared while the source is still held; after the unlock another user may
        // take it and fill the list for itself.
        source->clearPaintIds();
        bag->unlockSource(source);
    }
};

} // namespace

// Draws a frame and lets no std::exception out. After a throw all label state is dropped, so the
// next pass registers its labels from nothing rather than building on a half-finished one.
void GisMap::paint(QPainter* painter)
{
    // Filled by paintLayers with the sources drawn in this frame, and read after the frame to
    // queue their margins.
    m_framePainted.clear();
    try {
        paintFrame(painter);
    } catch (const std::exception& e) {
        qWarning().noquote() << "vyk::GisMap::paint" << e.what();
        clearLabels();
    }
    // The visible loads drawn, the margins for a pan may load.
    for (Source* source : m_framePainted) {
        // The guards in paintLayers have released their locks by now, so each source is locked
        // again for the queueing. One that has become busy meanwhile is passed over in this frame.
        if (m_sources->tryLockSource(source)) {
            m_sources->queueHeldMargin(source);
            m_sources->unlockSource(source);
        }
    }
}

// Decides which cached picture is out of date, redraws it, then composes caches, overlay pass,
// edit overlays and cross on the given painter. Nothing is drawn when either cache is missing.
void GisMap::paintFrame(QPainter* painter)
{
    QPixmap* basemap = m_view->getRasterPixmap();
    QImage* vector = m_view->getVectorImage();
    if (!basemap || !vector)
        return;
    const int zoom = m_view->getZoom();
    const double cx = width() / 2;
    const double cy = height() / 2;
    ++m_paintStats.frames;

    bool redrawBasemap = false;
    bool redrawVector = false;
    // In a gesture the caches are reused as they are. A pending m_fullRedraw stays set and is
    // honoured by the first frame after the gesture.
    if (!m_gesture) {
        if (m_fullRedraw) {
            m_fullRedraw = false;
            redrawBasemap = redrawVector = true;
        } else {
            // Read only by the early exit below: the overlay pass runs on every frame, so a
            // changed overlay layer needs no cache redrawn.
            bool overlayChanged = false;
            for (const Layer* layer : m_layers->getLayersInOrder()) {
                // A layer that is not drawn at this zoom cannot change the picture.
                if (!layer->isVisible() || zoom < layer->getMinZoom())
                    continue;
                // paintLayers stores the painted count only for a layer it got to draw. A change
                // whose source was busy then still differs here on the next frame and asks for the
                // redraw again.
                if (layer->getSource()->getChangeCounter() == layer->getPaintedCount())
                    continue;
                if (layer->getGroup() && layer->getGroup()->basemap)
                    redrawBasemap = true;
                else if (layer->isOverlay())
                    overlayChanged = true;
                else
                    redrawVector = true;
                if (redrawBasemap && redrawVector && overlayChanged)
                    break;
            }
        }
    }

    if (redrawBasemap || redrawVector) {
        // One painter serves both caches in turn, which is why it must end on the first before it
        // begins on the second.
        QPainter cache;
        if (redrawBasemap) {
            ++m_paintStats.basemapRedraws;
            basemap->fill(m_backgroundColor);
            cache.begin(basemap);
            paintLayers(&cache, 0, zoom);
            cache.end();
        }
        if (redrawVector) {
            ++m_paintStats.vectorRedraws;
            // The vector picture lies over the basemap, so it has to start transparent for the
            // basemap to show between the features.
            vector->fill(Qt::transparent);
            cache.begin(vector);
            // Set only around this pass. StripedLinesScope checks it, so the basemap and overlay
            // passes, which see null, draw their lines straight through the painter.
            m_stripedTarget = vector;
            paintLayers(&cache, 1, zoom);
            m_stripedTarget = nullptr;
            cache.end();
        }
    }

    const bool gesture = m_gesture;
    const double ratio = m_view->getPixelRatio();
    if (gesture) {
        painter->save();
        if (m_zoomSteps != 0) {
            // With the ratio at 1 one image pixel is one unit of the transform below, whose
            // offsets are therefore multiplied by the real ratio.
            basemap->setDevicePixelRatio(1);
            vector->setDevicePixelRatio(1);
            // Each step doubles or halves the scale: 2 steps give 4, -2 steps give 0.25.
            const double f = m_zoomSteps > 0 ? std::ldexp(1.0, m_zoomSteps) : 1.0 / std::ldexp(1.0, -m_zoomSteps);
            const QPointF a = m_anchor;
            // The offset keeps the anchor in place. With f = 2, ratio 1 and an anchor at x = 100
            // the shift is -(200 - 100) = -100, and the anchor lands on 2 * 100 - 100 = 100 again.
            painter->setTransform(
                QTransform(f, 0, 0, f, -(a.x() * f - a.x()) * ratio, -(a.y() * f - a.y()) * ratio));
        } else {
            painter->translate(m_dragOffset);
        }
    }

    painter->drawPixmap(0, 0, *basemap);
    painter->drawImage(0, 0, *vector);
    painter->setRenderHint(QPainter::Antialiasing, true);

    // Inside a circle of radius 100 around the centre the basemap is drawn a second time, over the
    // vector image, which hides the vectors there. It is left out during gestures.
    if (m_basemapMask && !gesture) {
        QPainterPath circle;
        circle.addEllipse(QRectF(cx - 100, cy - 100, 200, 200));
        painter->setClipPath(circle, Qt::ReplaceClip);
        painter->drawPixmap(0, 0, *basemap);
        painter->setPen(m_crossPen);
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(QRectF(cx - 100, cy - 100, 200, 200));
    }

    // Drawn live on the frame's own painter, so overlay features take the gesture's transform
    // along with the two caches.
    paintLayers(painter, 2, zoom);

    if (!m_editLine.empty())
        paintEditLine(painter);
    if (!m_polarPoints.empty())
        paintEditPolar(painter);
    if (!m_editBox.empty())
        paintEditBox(painter);
    if (!m_editPolygon.empty())
        paintEditPolygon(painter);
    if (!m_editPoint.empty())
        paintEditPoint(painter);

    // Undone before the cross is drawn, so the cross stays at the centre while the map moves under
    // it. The pixel ratios go back too, or the next frame would draw the caches at the wrong size.
    if (gesture) {
        painter->restore();
        basemap->setDevicePixelRatio(ratio);
        vector->setDevicePixelRatio(ratio);
    }

    painter->setPen(m_crossPen);
    painter->setBrush(Qt::NoBrush);
    painter->drawLine(QPointF(cx - 10, cy), QPointF(cx + 10, cy));
    painter->drawLine(QPointF(cx, cy - 10), QPointF(cx, cy + 10));
}

// Paints the layers belonging to one pass (0 basemap group, 1 vector, 2 overlay) in layer order,
// then places the labels they registered. Each source is held locked from its search until its
// layer is drawn.
void GisMap::paintLayers(QPainter* painter, int pass, int zoom)
{
    // The features registered or kept from here on are the ones this pass labels.
    m_labelEngine->beginPass();
    // labelLayer copies this into the label entries, which is how placeLabels and dropStaleLabels
    // tell the passes' labels apart.
    m_labelPaintPass = pass;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    if (pass == 0)
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);

    for (Layer* layer : m_layers->getLayersInOrder()) {
        // Must stay the same test as in paintFrame: a changed layer counted there but skipped here
        // would never store its count and would force a redraw on every frame.
        if (!layer->isVisible() || zoom < layer->getMinZoom())
            continue;
        const bool basemapGroup = layer->getGroup() && layer->getGroup()->basemap;
        // Membership in a basemap group wins over the overlay flag, in the same order as the
        // checks in paintFrame.
        const int layerPass = basemapGroup ? 0 : (layer->isOverlay() ? 2 : 1);
        if (layerPass != pass)
            continue;
        Source* source = layer->getSource();
        // A busy source (loader, tile reply, selection) is painted on a later frame.
        if (!m_sources->tryLockSource(source))
            continue;
        LayerPaintGuard guard{m_sources.get(), source};
        // Several layers may share one source; it is listed once, so its margin is queued once per
        // frame.
        if (std::find(m_framePainted.begin(), m_framePainted.end(), source) == m_framePainted.end())
            m_framePainted.push_back(source);
        // Read before the drawing, so that a counter raised meanwhile differs from the stored
        // count and leads to another redraw.
        const int counter = source->getChangeCounter();
        if (layer->getKind() == Layer::Raster) {
            paintRasterLayer(painter, layer);
        } else {
            switch (source->getGeomType()) {
            case geos::geom::GEOS_POINT:
            case geos::geom::GEOS_LINESTRING:
            case geos::geom::GEOS_LINEARRING:
            case geos::geom::GEOS_POLYGON:
                paintFeatureLayer(painter, layer);
                break;
            case geos::geom::GEOS_MULTIPOINT:
                paintMultiPointLayer(painter, layer);
                break;
            case geos::geom::GEOS_MULTILINESTRING:
                paintMultiLineLayer(painter, layer);
                break;
            case geos::geom::GEOS_MULTIPOLYGON:
                paintMultiPolygonLayer(painter, layer);
                break;
            // A source of any other type draws nothing but still has its count stored below, so it
            // does not ask for a redraw on every frame.
            default:
                break;
            }
        }
        layer->setPaintedCount(counter);
    }
    // Runs after the last layer, so the labels lie over all features of the pass and those of
    // different layers are placed together.
    placeLabels(painter, pass);
}

// Turns on the collecting of lines for one layer if all conditions hold; otherwise m_stripedLines
// stays null and paintLine draws directly. It counts the paint ids, so it must be created after
// the search.
GisMap::StripedLinesScope::StripedLinesScope(GisMap& map, QPainter* painter, const Source* source)
    : m_map(map), m_painter(painter)
{
    // Only into the vector image, only for a layer with lines enough to be worth threads, and
    // only where the painter draws as the stripes would: no clip, no composition mode.
    const int type = source->getGeomType();
    const bool lines = type == geos::geom::GEOS_LINESTRING || type == geos::geom::GEOS_LINEARRING
        || type == geos::geom::GEOS_MULTILINESTRING;
    if (!lines || !map.m_stripedTarget || painter->device() != map.m_stripedTarget || painter->hasClipping()
        || painter->compositionMode() != QPainter::CompositionMode_SourceOver
        || !painter->testRenderHint(QPainter::Antialiasing) || StripedLines::threadsWorthIt() < 2
        || int(source->paintIds().size()) < map.m_stripedLinesAtLeast)
        return;
    // From here paintLine adds plain lines to this list instead of drawing them, until the
    // destructor resets the pointer.
    map.m_stripedLines = &map.m_stripedLineList;
}

GisMap::StripedLinesScope::~StripedLinesScope()
{
    // Also on the way out of a throw: the lines collected are drawn, or dropped with a log line.
    try {
        // Caught here because a destructor that lets an exception out ends the program.
        m_map.flushStripedLines(m_painter);
    } catch (const std::exception& e) {
        qWarning().noquote() << "vyk::GisMap::paint" << e.what();
    }
    // Emptied whether or not the flush succeeded, so the next layer starts with no lines of this
    // one.
    m_map.m_stripedLineList.clear();
    m_map.m_stripedLines = nullptr;
}

// Draws the lines collected so far, and does nothing when collecting is off. Whatever is drawn
// directly with the painter must call this first, or lines of earlier features would end up on top
// of it.
void GisMap::flushStripedLines(QPainter* painter)
{
    if (!m_stripedLines || m_stripedLines->isEmpty())
        return;
    m_paintStats.stripedLines += m_stripedLines->count();
    // The stripes draw into the image without the painter, so they are given its full mapping to
    // device pixels.
    m_stripedLines->paint(*m_stripedTarget, painter->deviceTransform(), StripedLines::threadsWorthIt());
}

const VectorStyle* GisMap::styleForFeature(Layer* layer, Feature* feature, bool selected)
{
    // A layer that is no vector layer has no such style; the callers skip a feature when they get
    // null.
    auto* vectorLayer = dynamic_cast<LayerVector*>(layer);
    if (!vectorLayer)
        return nullptr;
    return selected ? vectorLayer->selectedStyleFor(feature) : vectorLayer->styleFor(feature);
}

void GisMap::paintFeatureLayer(QPainter* painter, Layer* layer)
{
    Source* source = layer->getSource();
    const AffineTransform& t = m_view->getTransform(0);
    // Has to come first: the scope below reads the number of paint ids and the loop reads the ids
    // themselves.
    source->searchForLayer(m_view->getEnvelope(), layer);
    // Ends with this method, so the collected lines are in the image before paintLayers unlocks
    // the source and before the pass places its labels.
    StripedLinesScope striped(*this, painter, source);
    // One slot each for point, line and polygon labels, filled by registerLabel at the first label
    // of that class to spare later features the lookup by name. The pointers hold for this call
    // only, since dropStaleLabels may erase entries at the end of the pass.
    LabelLayerEntries* engineLayers[3] = {nullptr, nullptr, nullptr};
    for (int id : source->paintIds()) {
        Feature* feature = source->getFeatureById(id);
        if (!feature || !feature->geometry)
            continue;
        const VectorStyle* style = styleForFeature(layer, feature, source->isSelected(id));
        if (!style)
            continue;
        const geos::geom::Geometry* g = feature->geometry;
        // Goes by the feature's own type, not the source's, because the static casts rely on it.
        switch (g->getGeometryTypeId()) {
        case geos::geom::GEOS_POINT:
            paintPoint(painter, t, style, static_cast<const geos::geom::Point*>(g), feature);
            break;
        case geos::geom::GEOS_LINESTRING:
        case geos::geom::GEOS_LINEARRING:
            paintLine(painter, t, style, static_cast<const geos::geom::LineString*>(g));
            break;
        case geos::geom::GEOS_POLYGON:
            paintPolygon(painter, t, style, static_cast<const geos::geom::Polygon*>(g));
            break;
        default:
            // Continues the loop over the features, so a geometry that is not drawn gets no label
            // either.
            continue;
        }
        registerLabel(painter, t, style, feature, engineLayers, layer);
    }
}

// Shared loop of the multi-geometry layers: paintPart draws each part, then the feature as a whole
// registers one label, so a multipolygon of five parts is labelled once.
void GisMap::paintMultiLayer(QPainter* painter, Layer* layer, const PartPainter& paintPart)
{
    Source* source = layer->getSource();
    const AffineTransform& t = m_view->getTransform(0);
    source->searchForLayer(m_view->getEnvelope(), layer);
    StripedLinesScope striped(*this, painter, source);
    LabelLayerEntries* engineLayers[3] = {nullptr, nullptr, nullptr};
    for (int id : source->paintIds()) {
        Feature* feature = source->getFeatureById(id);
        if (!feature || !feature->geometry)
            continue;
        const VectorStyle* style = styleForFeature(layer, feature, source->isSelected(id));
        if (!style)
            continue;
        // GEOS reports a simple geometry as one part that is the geometry itself, so single
        // features in such a source are drawn as well.
        for (std::size_t i = 0; i < feature->geometry->getNumGeometries(); ++i)
            paintPart(t, style, feature->geometry->getGeometryN(i), feature);
        registerLabel(painter, t, style, feature, engineLayers, layer);
    }
}

void GisMap::paintMultiPointLayer(QPainter* painter, Layer* layer)
{
    paintMultiLayer(painter, layer, [&](const AffineTransform& t, const VectorStyle* style,
                                        const geos::geom::Geometry* part, Feature* feature) {
        // A part of another type gives null here and is left out.
        if (const auto* p = dynamic_cast<const geos::geom::Point*>(part))
            paintPoint(painter, t, style, p, feature);
    });
}

void GisMap::paintMultiLineLayer(QPainter* painter, Layer* layer)
{
    paintMultiLayer(painter, layer, [&](const AffineTransform& t, const VectorStyle* style,
                                        const geos::geom::Geometry* part, Feature*) {
        const geos::geom::GeometryTypeId type = part->getGeometryTypeId();
        if (type == geos::geom::GEOS_LINESTRING || type == geos::geom::GEOS_LINEARRING)
            paintLine(painter, t, style, static_cast<const geos::geom::LineString*>(part));
    });
}

void GisMap::paintMultiPolygonLayer(QPainter* painter, Layer* layer)
{
    paintMultiLayer(painter, layer, [&](const AffineTransform& t, const VectorStyle* style,
                                        const geos::geom::Geometry* part, Feature*) {
        if (const auto* p = dynamic_cast<const geos::geom::Polygon*>(part))
            paintPolygon(painter, t, style, p);
    });
}

// Draws each loaded tile by mapping three corners of its footprint to the screen and fitting the
// pixmap between them with a shift, a turn and a scale.
void GisMap::paintRasterLayer(QPainter* painter, Layer* layer)
{
    Source* source = layer->getSource();
    const AffineTransform& t = m_view->getTransform(0);
    source->searchForLayer(m_view->getEnvelope(), layer);
    for (int id : source->paintIds()) {
        const FeatureRaster* tile = source->getFeatureRasterById(id);
        // The null check on the pixmap also protects the scale below, which divides by its width
        // and height.
        if (!tile || !tile->isLoaded() || !tile->pixmap() || tile->pixmap()->isNull() || !tile->geometry)
            continue;
        const auto* footprint = dynamic_cast<const geos::geom::Polygon*>(tile->geometry);
        if (!footprint)
            continue;
        const geos::geom::CoordinateSequence* ring = footprint->getExteriorRing()->getCoordinatesRO();
        // Corner 3 is read below, so a shorter ring cannot be used. The corners are expected in
        // the order lower left, upper left, upper right, lower right.
        if (ring->getSize() < 4)
            continue;
        const QPointF p0 = mapPoint(t, ring->getAt(0).x, ring->getAt(0).y); // lower-left
        const QPointF p1 = mapPoint(t, ring->getAt(1).x, ring->getAt(1).y); // upper-left
        const QPointF p3 = mapPoint(t, ring->getAt(3).x, ring->getAt(3).y); // lower-right
        const QPixmap& pixmap = *tile->pixmap();
        painter->save();
        painter->translate(p1);
        painter->rotate(m_view->getRotation());
        // Side lengths are measured as distances, so they hold in a turned view too. A tile 256
        // pixels wide whose lower edge spans 512 units on the screen is scaled by 2.
        painter->scale(std::hypot(p0.x() - p3.x(), p0.y() - p3.y()) / pixmap.width(),
                       std::hypot(p0.x() - p1.x(), p0.y() - p1.y()) / pixmap.height());
        painter->drawPixmap(0, 0, pixmap);
        painter->restore();
    }
}

// The attribute, if a field is set and its value is not null, overrides the style's fixed angle.
// Text that is no number converts to 0.
double GisMap::pointRotation(const VectorStyle* style, const Feature* feature) const
{
    double rotation = style->point_arrow_rotation;
    if (style->point_arrow_rotation_field >= 0) {
        const QVariant v = feature->values.value(style->point_arrow_rotation_field);
        if (v.isValid() && !v.isNull())
            rotation = v.toDouble();
    }
    return rotation;
}

void GisMap::paintPoint(QPainter* painter, const AffineTransform& t, const VectorStyle* style,
                        const geos::geom::Point* point, const Feature* feature)
{
    painter->setBrush(style->brush);
    painter->setPen(style->pen);
    const double x = point->getX();
    const double y = point->getY();
    const QPointF p = mapPoint(t, x, y);
    const double rotation = pointRotation(style, feature);

    if (style->pixmap.isNull()) {
        // Without an icon, size 1 is a dot; otherwise the size is half the side of a square or the
        // radius of a circle, so size 4 is 8 units across either way.
        const int n = style->point_size;
        if (n == 1)
            painter->drawPoint(p);
        else if (style->shape_type != 0)
            painter->drawRect(QRectF(p.x() - n, p.y() - n, 2 * n, 2 * n));
        else
            painter->drawEllipse(p, n, n);
    } else {
        // The anchor is the pixel of the icon that sits on the point, counted from its upper left
        // corner.
        const int ax = style->map_icon_anchor_x;
        const int ay = style->map_icon_anchor_y;
        if (ax == 0 && ay == 0 && std::abs(rotation) <= kIconRotationEpsilon) {
            painter->drawPixmap(p, style->pixmap);
        } else if (std::abs(rotation) > kIconRotationEpsilon) {
            painter->save();
            // With the origin moved to the point, the icon turns about its anchor pixel and not
            // about its corner.
            painter->translate(p);
            painter->rotate(rotation > 360 ? rotation - 360 : rotation);
            painter->drawPixmap(QPointF(-ax, -ay), style->pixmap);
            painter->restore();
        } else {
            painter->drawPixmap(QPointF(p.x() - ax, p.y() - ay), style->pixmap);
        }
        if (style->radius > 0)
            painter->drawEllipse(p, style->radius, style->radius);
    }

    // The arrow is left out only if it has neither pen nor brush.
    if (style->pen_arrow.style() == Qt::NoPen && style->brush_arrow.style() == Qt::NoBrush)
        return;
    double length = style->point_arrow_length;
    if (style->point_arrow_length_field >= 0) {
        const QVariant v = feature->values.value(style->point_arrow_length_field);
        if (v.isValid() && !v.isNull())
            length = v.toDouble();
    }
    // The tip is computed in map units, so a pixel length is converted first: 20 pixels at a
    // resolution of 5 become 100 map units, which the transform brings back to 20 on the screen.
    if (style->point_arrow_length_is_in_px)
        length *= m_view->getResolution();
    // Turns a clockwise angle from north into the counter-clockwise angle from east that cos and
    // sin expect. Rotation 0 gives 450, then 90, which is up; rotation 90 gives 360, which is
    // right.
    double theta = 450 - rotation;
    if (theta > 360)
        theta -= 360;
    theta *= kDegree;
    const QPointF tip = mapPoint(t, x + length * std::cos(theta), y + length * std::sin(theta));
    // Two barbs 15 units long, 30 degrees to either side of the shaft. For theta 0 they lie at
    // about (-13, -7.5) and (-13, 7.5) from the tip.
    const QPointF barb1(tip.x() - 15 * std::sin(theta + 60 * kDegree), tip.y() - 15 * std::cos(theta + 60 * kDegree));
    const QPointF barb2(tip.x() - 15 * std::sin(theta + 120 * kDegree), tip.y() - 15 * std::cos(theta + 120 * kDegree));
    painter->setBrush(Qt::NoBrush);
    painter->setPen(style->pen_arrow);
    painter->drawLine(p, tip);
    painter->setBrush(style->brush_arrow);
    const QPointF head[3] = {tip, barb2, barb1};
    painter->drawPolygon(head, 3);
}

void GisMap::paintLine(QPainter* painter, const AffineTransform& t, const VectorStyle* style,
                       const geos::geom::LineString* line)
{
    // A member buffer reused from line to line; its content is good until the next paintLine.
    QPolygonF& points = m_linePoints;
    screenPoints(t, line, points);
    // An arrow needs a segment to take its direction from, so a line with fewer than two points
    // has none.
    const bool arrows = points.size() >= 2
        && (style->pen_arrow.style() != Qt::NoPen || style->brush_arrow.style() != Qt::NoBrush);
    // Only plain strokes can be collected. Lines with arrows or vertex markers need the painter
    // and take the way below.
    if (m_stripedLines && !arrows && style->pen_vertexes.style() == Qt::NoPen) {
        // The same stacking as in the direct drawing below: pen_el at the bottom, pen over it,
        // pen_il on top.
        for (const QPen* pen : {&style->pen_el, &style->pen, &style->pen_il}) {
            if (pen != &style->pen && pen->style() == Qt::NoPen)
                continue;
            m_stripedLines->add(pen, points.constData(), points.size());
        }
        return;
    }
    // This line is drawn directly, so the collected ones go first to stay beneath it.
    flushStripedLines(painter);
    // Pens change only for what is drawn: lines of one style then share the painter's state.
    if (style->pen_vertexes.style() != Qt::NoPen) {
        painter->setBrush(style->brush_vertexes);
        painter->setPen(style->pen_vertexes);
        // With arrows the last vertex gets no marker: a line of 5 points then shows 4.
        const int last = arrows ? points.size() - 1 : points.size();
        for (int i = 0; i < last; ++i)
            vertexMarker(painter, points.at(i), style->point_size_vertexes);
    }
    painter->setBrush(Qt::NoBrush);
    if (style->pen_el.style() != Qt::NoPen) {
        painter->setPen(style->pen_el);
        painter->drawPolyline(points);
    }
    painter->setPen(style->pen);
    painter->drawPolyline(points);
    if (style->pen_il.style() != Qt::NoPen) {
        painter->setPen(style->pen_il);
        painter->drawPolyline(points);
    }
    if (arrows)
        paintLineArrows(painter, style, std::vector<QPointF>(points.begin(), points.end()));
}

// Puts heads on every segment as the bits of arrow_flags say: 1 at its start, 2 at its middle, 4
// at its end. Flags of 5 therefore draw two heads at each inner vertex, one for either segment.
void GisMap::paintLineArrows(QPainter* painter, const VectorStyle* style, const std::vector<QPointF>& points)
{
    painter->setBrush(style->brush_arrow);
    painter->setPen(style->pen_arrow);
    const double h = style->arrow_head_len;
    const int flags = style->arrow_flags;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const QPointF& a = points[i - 1];
        const QPointF& b = points[i];
        // The y difference is negated because y grows downwards on the screen. A segment of no
        // length gives angle 0, so its head points right.
        const double phi = std::atan2(-(b.y() - a.y()), b.x() - a.x());
        // Subtracting u and v from the tip gives the two back corners. For a segment to the right
        // and h = 10 they are about (-8.7, -5) and (-8.7, 5) from the tip.
        const QPointF u(h * std::sin(phi + 60 * kDegree), h * std::cos(phi + 60 * kDegree));
        const QPointF v(h * std::sin(phi + 120 * kDegree), h * std::cos(phi + 120 * kDegree));
        const auto head = [&](const QPointF& q) {
            const QPointF triangle[3] = {q, q - v, q - u};
            painter->drawPolygon(triangle, 3);
        };
        if (flags & 1)
            head(a);
        if (flags & 2)
            head((a + b) / 2.0);
        if (flags & 4)
            head(b);
    }
}

void GisMap::paintPolygon(QPainter* painter, const AffineTransform& t, const VectorStyle* style,
                          const geos::geom::Polygon* polygon)
{
    // Set before the rings are added, because addRing draws the vertex markers while it builds the
    // path. The markers thus lie under the fill and the outline.
    painter->setBrush(style->brush_vertexes);
    painter->setPen(style->pen_vertexes);
    QPainterPath path; // odd-even fill: holes stay empty
    const bool markers = style->pen_vertexes.style() != Qt::NoPen;
    const auto addRing = [&](const geos::geom::LineString* ring) {
        const QPolygonF points = screenPoints(t, ring);
        path.addPolygon(points);
        path.closeSubpath();
        if (markers) {
            for (const QPointF& p : points)
                vertexMarker(painter, p, style->point_size_vertexes);
        }
    };
    addRing(polygon->getExteriorRing());
    for (std::size_t i = 0; i < polygon->getNumInteriorRing(); ++i)
        addRing(polygon->getInteriorRingN(i));

    // Stroked before the fill, so an opaque fill covers the half of this wider line that falls
    // inside the polygon.
    if (style->pen_el.style() != Qt::NoPen) {
        painter->setBrush(Qt::NoBrush);
        painter->setPen(style->pen_el);
        painter->drawPath(path);
    }
    painter->setBrush(style->brush);
    painter->setPen(style->pen);
    painter->drawPath(path);
    if (style->pen_il.style() != Qt::NoPen) {
        painter->setPen(style->pen_il);
        painter->drawPath(path);
    }
}

// An empty text means that the feature has no label, and registerLabel then leaves it alone.
bool GisMap::labelText(const VectorStyle* style, const Feature* feature, QString& text) const
{
    text = style->labelText(*feature, m_view->getResolution());
    return !text.isEmpty();
}

// A label with a fixed place is drawn at once; any other is sized and handed to the label engine,
// to be placed by placeLabels at the end of the pass. A feature already held with the same
// revision is kept instead of registered anew.
void GisMap::registerLabel(QPainter* painter, const AffineTransform& t, const VectorStyle* style, Feature* feature,
                           LabelLayerEntries* engineLayers[3], Layer* layer)
{
    QString text;
    if (!labelText(style, feature, text))
        return;
    const geos::geom::Geometry* g = feature->geometry;
    const geos::geom::GeometryTypeId type = g->getGeometryTypeId();

    if (style->label_fixed) {
        // The text is drawn directly, so the lines collected so far must be in the image first.
        flushStripedLines(painter);
        QPointF at;
        if (type == geos::geom::GEOS_POINT) {
            const auto* point = static_cast<const geos::geom::Point*>(g);
            at = mapPoint(t, point->getX(), point->getY());
        } else {
            // Everything but a single point, multipoints included, is labelled at the centre of
            // its bounding box, which may lie outside the shape itself.
            geos::geom::Coordinate centre;
            g->getEnvelopeInternal()->centre(centre);
            at = mapPoint(t, centre.x, centre.y);
        }
        painter->setPen(style->label_pen);
        painter->setFont(style->label_font);
        drawTextAligned(painter, at.x(), at.y(), style, text, nullptr);
        painter->setPen(style->pen);
        return;
    }

    // Multipoints, like any type not named below, stay in this class.
    int cls = 0; // point
    const char* suffix = "_P";
    if (type == geos::geom::GEOS_LINESTRING || type == geos::geom::GEOS_LINEARRING
        || type == geos::geom::GEOS_MULTILINESTRING) {
        cls = 1;
        suffix = "_L";
    } else if (type == geos::geom::GEOS_POLYGON || type == geos::geom::GEOS_MULTIPOLYGON) {
        cls = 2;
        suffix = "_O";
    }
    // The suffix gives one map layer a separate engine layer per class, since the arrangement is
    // fixed per engine layer and lines need another than points.
    if (!engineLayers[cls]) {
        engineLayers[cls] = &labelLayer(layer->getName().toStdString() + suffix,
                                        cls == 1 ? lbl::BothSidesOfLine : lbl::AroundPoint);
    }
    LabelLayerEntries& entries = *engineLayers[cls];
    const long long pass = m_labelEngine->currentPass();
    // The first label of this engine layer in the pass starts the count anew.
    if (entries.pass != pass) {
        entries.pass = pass;
        entries.passEntries = 0;
    }
    // The box placed is the text as this painter lays it out, with the room kept around it.
    // The engine turns pixels into map units with its whole dots per inch and the view's
    // scale; the sizes handed to it are those pixels at the view's own resolution.
    LabelEntry& entry = entries.features[feature->id];
    const QSizeF textSize = labelTextSize(painter, style, text, &entry);
    // The factor is 1 when the resolution equals 0.0254 * scale / dpi, for instance about 2.646
    // map units a pixel at 1:10000 and 96 dpi. It makes up for any difference, so the engine's box
    // covers the pixels really drawn.
    const double toEngine = m_view->getResolution() * m_labelEngine->screenDpi()
        / (0.0254 * m_view->getScaleDenominator());
    const double width = (textSize.width() + 2 * labelPadX(textSize)) * toEngine;
    const double height = (textSize.height() + 2 * kLabelPadY) * toEngine;
    // Room enough for a 32-bit id, at most 11 characters as in -2147483648, and the closing zero,
    // which to_chars does not write.
    char idText[16];
    *std::to_chars(idText, idText + sizeof idText - 1, feature->id).ptr = '\0';
    // The same geometry as registered: only its label's size may have changed.
    if (!entry.geometry || entry.revision != feature->revision
        || !entries.layer->keepFeature(idText, width, height)) {
        // The engine's feature reads the old geometry, which the next assignment destroys, so it
        // has to go first.
        entries.layer->removeFeature(idText);
        entry.geometry = std::make_unique<VykLabelGeom>(*m_wkbConverter, *g);
        entry.revision = feature->revision;
        ++m_paintStats.labelsRegistered;
        // The engine gets a bare pointer; the entry owns the geometry and must outlive the
        // engine's feature.
        entries.layer->insertFeature(idText, entry.geometry.get(), width, height);
    }
    // Kept for placeLabels, which draws after all layers are done and finds style and text through
    // this entry.
    entry.style = style;
    entry.text = text;
    // Counts a feature once even if it is registered twice in a pass, so that dropStaleLabels can
    // compare the count with the number of entries.
    if (entry.pass != pass)
        ++entries.passEntries;
    entry.pass = pass;
}

// Finds the entries for a name, creating the engine layer at first use; the arrangement matters
// only then. The name is also the key by which placeLabels gets from a placed label back to its
// entries.
GisMap::LabelLayerEntries& GisMap::labelLayer(const std::string& name, int arrangement)
{
    LabelLayerEntries& entries = m_labelLayers[name];
    if (!entries.layer) {
        entries.layer = m_labelEngine->createLayer(name.c_str(), -1, -1, lbl::Arrangement(arrangement), lbl::Pixel,
                                                   1.0, false, true, true);
    }
    entries.paintPass = m_labelPaintPass;
    return entries;
}

// Forgets the labels of this paint pass that were not registered again in the current engine pass.
void GisMap::dropStaleLabels(int paintPass)
{
    const long long pass = m_labelEngine->currentPass();
    for (auto it = m_labelLayers.begin(); it != m_labelLayers.end();) {
        LabelLayerEntries& entries = it->second;
        // Labels of other passes carry older pass numbers merely because their cached picture was
        // not redrawn. Dropping them here would force a new registration at its next redraw.
        if (entries.paintPass != paintPass) {
            ++it;
            continue;
        }
        // The engine's features go before the geometries they read.
        if (entries.pass != pass) {
            // No label of this layer came in this pass, for example because it is hidden or its
            // source was busy, so the engine layer goes as a whole.
            m_labelEngine->removeLayer(it->first);
            it = m_labelLayers.erase(it);
            continue;
        }
        // Every feature held was registered or kept in this pass: none is stale, here or in
        // the engine, which holds the same features.
        if (entries.passEntries == entries.features.size()) {
            ++it;
            continue;
        }
        // Must precede the erasing below, which frees geometries that the engine's stale features
        // still read.
        entries.layer->removeStaleFeatures();
        for (auto f = entries.features.begin(); f != entries.features.end();) {
            if (f->second.pass != pass)
                f = entries.features.erase(f);
            else
                ++f;
        }
        ++it;
    }
}

namespace {

// FNV-1a over the key and the corners' bits, then mixed, so that a sum over a set does not
// depend on the order of its labels.
quint64 labelHash(const QString& key, const lbl::PlacedLabel& label)
{
    quint64 h = 14695981039346656037ull;
    const auto add = [&h](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
    };
    add(key.constData(), key.size() * sizeof(QChar));
    for (int i = 0; i < 4; ++i) {
        // The raw bits are hashed, so even the smallest move of a corner changes the result.
        const double xy[2] = {label.cornerX(i), label.cornerY(i)};
        add(xy, sizeof xy);
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

} // namespace

// Has the engine place what this pass registered, keeps the boxes for the later passes, draws each
// text into its box, and finally drops stale labels.
void GisMap::placeLabels(QPainter* painter, int pass)
{
    const long long enginePass = m_labelEngine->currentPass();
    bool any = false;
    for (const auto& item : m_labelLayers)
        any = any || (item.second.paintPass == pass && item.second.pass == enginePass);
    const int slot = std::clamp(pass, 0, 2);
    if (!any) {
        // With nothing to label, the boxes of this pass are emptied as well, or later passes would
        // keep clear of labels no longer shown.
        m_passLabelBoxes[slot].clear();
        m_paintStats.paintedLabelOutlines[slot].clear();
        m_paintStats.placedLabelBoxes[slot].clear();
        dropStaleLabels(pass);
        return;
    }
    m_paintStats.labelSetHash = 0;
    m_paintStats.labelOutlines.clear();
    std::vector<QPolygonF>& painted = m_paintStats.paintedLabelOutlines[slot];
    std::vector<QPolygonF>& placedBoxes = m_paintStats.placedLabelBoxes[slot];
    painted.clear();
    placedBoxes.clear();
    std::vector<lbl::TakenBox> below;
    // Labels of lower passes count as taken space: the overlay pass avoids those of the basemap
    // and the vector picture. Their boxes stay from the last redraw, just as the cached pictures
    // do.
    for (int p = 0; p < slot; ++p)
        below.insert(below.end(), m_passLabelBoxes[p].begin(), m_passLabelBoxes[p].end());
    m_labelEngine->setTakenBoxes(std::move(below));
    const double margin = kLabelMarginPixels * m_view->getResolution();
    const geos::geom::Envelope& env = m_view->getEnvelope();
    // In map units, in the order minimum x, minimum y, maximum x, maximum y.
    const double box[4] = {env.getMinX() + margin, env.getMinY() + margin, env.getMaxX() - margin,
                           env.getMaxY() - margin};
    std::vector<std::unique_ptr<lbl::PlacedLabel>> labels =
        m_labelEngine->placeLabels(m_view->getScaleDenominator(), box, nullptr, false);
    m_labelEngine->setTakenBoxes({});
    std::vector<lbl::TakenBox>& boxes = m_passLabelBoxes[slot];
    boxes.clear();
    // Corner 0 is the origin of the box, corner 1 lies along its width and corner 3 along its
    // height, so the two distances are width and height even for a turned label.
    for (const auto& label : labels)
        boxes.push_back({label->cornerX(0), label->cornerY(0),
                         std::hypot(label->cornerX(1) - label->cornerX(0), label->cornerY(1) - label->cornerY(0)),
                         std::hypot(label->cornerX(3) - label->cornerX(0), label->cornerY(3) - label->cornerY(0)),
                         label->angle()});
    const AffineTransform& t = m_view->getTransform(0);
    for (const auto& label : labels) {
        const QString key = QString::fromStdString(label->layerName()) + QLatin1Char('/')
            + QString::fromStdString(label->featureId());
        m_paintStats.labelSetHash += labelHash(key, *label);
        QPolygonF outline;
        for (int i = 0; i < 4; ++i)
            outline << QPointF(label->cornerX(i), label->cornerY(i));
        m_paintStats.labelOutlines.push_back(outline);
        const auto layerEntries = m_labelLayers.find(label->layerName());
        if (layerEntries == m_labelLayers.end())
            continue;
        // Reverses the conversion to text made in registerLabel. A label without an entry or a
        // style is not drawn.
        const auto found = layerEntries->second.features.find(std::atoi(label->featureId().c_str()));
        if (found == layerEntries->second.features.end() || !found->second.style)
            continue;
        const VectorStyle* style = found->second.style;
        const QString& text = found->second.text;
        // Corner 3 is the box's upper left; the side from corner 3 to corner 2 runs along the
        // text. Both are taken through the view's transform, so that a turned view turns the
        // text with its box; where that would stand it on its head, the text reads from
        // corner 1 towards corner 0 instead, in the same box.
        QPointF anchor = mapPoint(t, label->cornerX(3), label->cornerY(3));
        QPointF along = mapPoint(t, label->cornerX(2), label->cornerY(2)) - anchor;
        // The relative tolerance keeps upright text from flipping on rounding noise. A side of
        // (-40, 10) is replaced by (40, -10), so the text is drawn at about -14 degrees and not at
        // 166.
        if (along.x() < 0 && std::abs(along.x()) > 1e-9 * std::abs(along.y())) {
            anchor = mapPoint(t, label->cornerX(1), label->cornerY(1));
            along = mapPoint(t, label->cornerX(0), label->cornerY(0)) - anchor;
        }
        painter->setPen(style->label_pen);
        painter->setFont(style->label_font);
        const QSizeF size = labelTextSize(painter, style, text, &found->second);
        // The padding added to the registered size is left free here, so the text sits inside the
        // box the engine placed.
        const QRectF textRect(QPointF(labelPadX(size), kLabelPadY), size);
        const double degrees = std::atan2(along.y(), along.x()) * 180.0 / M_PI;
        QRectF laidOut;
        painter->save();
        painter->translate(anchor);
        if (std::abs(degrees) > kLabelRotationEpsilon * 180.0 / M_PI)
            painter->rotate(degrees);
        painter->drawText(textRect, Qt::TextDontClip, text, &laidOut);
        // Read before the restore, while the painter still has the shift and turn the text was
        // drawn with.
        painted.push_back(painter->transform().map(QPolygonF(laidOut)));
        QPolygonF placedBox;
        for (int i = 0; i < 4; ++i)
            placedBox << mapPoint(t, label->cornerX(i), label->cornerY(i));
        placedBoxes.push_back(placedBox);
        painter->restore();
        ++m_paintStats.labelsPlaced;
    }
    // Released before dropStaleLabels takes layers and features out of the engine.
    labels.clear();
    dropStaleLabels(pass);
}

// Measures a text through nested caches: the font used last, the fonts by key and device
// resolution, and within a font the feature's own entry and then the widths by text. The height is
// the font's, whatever the text.
QSizeF GisMap::labelTextSize(QPainter* painter, const VectorStyle* style, const QString& text, LabelEntry* entry)
{
    QPaintDevice* device = painter->device();
    const int dpiX = device ? device->logicalDpiX() : 0, dpiY = device ? device->logicalDpiY() : 0;
    // Consecutive labels mostly differ in text and not in font; comparing with the last font
    // spares building the key string.
    if (!m_lastLabelFontSizes || dpiX != m_lastLabelDpiX || dpiY != m_lastLabelDpiY
        || !(style->label_font == m_lastLabelFont)) {
        const QString key = style->label_font.key() + QLatin1Char('@') + QString::number(dpiX) + QLatin1Char('x')
            + QString::number(dpiY);
        auto sizes = m_labelFontSizes.find(key);
        if (sizes == m_labelFontSizes.end()) {
            // A few fonts and devices in a session; the texts of one are many.
            if (m_labelFontSizes.size() >= 64)
                m_labelFontSizes.clear();
            // Each set of sizes gets a new serial, so a width stored in an entry under a discarded
            // set no longer matches and is measured again.
            sizes = m_labelFontSizes
                        .emplace(key, LabelFontSizes(device ? QFontMetricsF(style->label_font, device)
                                                            : QFontMetricsF(style->label_font),
                                                     ++m_labelFontSerial))
                        .first;
        }
        m_lastLabelFontSizes = &sizes->second;
        m_lastLabelFont = style->label_font;
        m_lastLabelDpiX = dpiX;
        m_lastLabelDpiY = dpiY;
    }
    LabelFontSizes& font = *m_lastLabelFontSizes;
    // A feature's text and font seldom change from one frame to the next: its entry answers
    // without a lookup among the texts of every label.
    if (entry && entry->widthSerial == font.serial && entry->text == text)
        return QSizeF(entry->textWidth, font.height);
    auto width = font.widths.constFind(text);
    if (width == font.widths.constEnd()) {
        // Bounds the memory at 65536 texts for each font; after that the widths are measured
        // afresh as they are needed.
        if (font.widths.size() >= (1 << 16))
            font.widths.clear();
        width = font.widths.insert(text, font.metrics.horizontalAdvance(text));
    }
    // Only width and serial are stored here. The entry's text has to be set by the caller, as
    // registerLabel does, or the next lookup would match the new width with the old text.
    if (entry) {
        entry->textWidth = width.value();
        entry->widthSerial = font.serial;
    }
    return QSizeF(width.value(), font.height);
}

void GisMap::clearLabels()
{
    // Engine layers first: they read the geometries.
    if (m_labelEngine)
        m_labelEngine->clearLayers();
    m_labelLayers.clear();
    // The boxes go too, so that the next placement does not keep clear of labels that were
    // dropped.
    for (auto& boxes : m_passLabelBoxes)
        boxes.clear();
}

// Aligns text to a point by giving Qt a huge square with one edge or its middle at the point; the
// square is large enough that the text is not wrapped or cut for lack of room.
void GisMap::drawTextAligned(QPainter* painter, double x, double y, const VectorStyle* style, const QString& text,
                             QRectF* bounding)
{
    constexpr double kSide = 32767;
    constexpr double kHalf = 16383.5;
    int flags = style->label_aligment;
    const double o = style->label_offset;
    double left = x;
    // With x = 100 and an offset of 5, left alignment starts the text at 105 and right alignment
    // ends it at 95. Centred text ignores the offset.
    if (flags & Qt::AlignLeft)
        left = x + o;
    else if (flags & Qt::AlignHCenter)
        left = x - kHalf;
    else if (flags & Qt::AlignRight)
        left = x - o - kSide;
    double top;
    if (flags & Qt::AlignVCenter) {
        top = y - kHalf;
    } else if (flags & Qt::AlignTop) {
        top = y + o;
    } else {
        // The default when neither centre nor top is asked for: the flag makes Qt set the text on
        // the lower edge, which lies at y - o, so for y = 50 and an offset of 5 the text ends at
        // 45, above the point.
        flags |= Qt::AlignBottom;
        top = y - o - kSide;
    }
    painter->drawText(QRectF(left, top, kSide, kSide), flags, text, bounding);
}

} // namespace vyk
