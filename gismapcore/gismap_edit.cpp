// The five edit geometries (line, polar move, box, polygon, point), their handles, WKT in
// and out, the split of the line, and the overlays that draw them on every frame.

#include "gismap.h"

#include <QDebug>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <exception>

#include <geos/geom/CoordinateArraySequence.h>
#include <geos/geom/LineString.h>
#include <geos/linearref/LengthIndexedLine.h>

#include "geometryhelpers.h"
#include "vykexception.h"

namespace vyk {

namespace {

constexpr double kMinSplitPiece = 5.0; // map units

QString pair(const QPointF& p)
{
    return QStringLiteral("%1 %2").arg(QString::number(p.x(), 'f', 6), QString::number(p.y(), 'f', 6));
}

// Joins the pairs with bare commas and no blanks, so editSetKWT can split the list on the comma
// alone. An empty vector gives an empty string, which is why editGetKWT tests for emptiness before
// it adds the brackets.
QString pairs(const std::vector<QPointF>& points)
{
    QStringList parts;
    for (const QPointF& p : points)
        parts.append(pair(p));
    return parts.join(QLatin1Char(','));
}

// "x y" as written by editGetKWT; surrounding blanks are tolerated, unreadable numbers read 0,
// a pair no map can hold is not read.
bool readPair(const QString& text, QPointF& out)
{
    const QStringList parts = text.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Tokens after the second are ignored, so "1 2 3" reads as the point 1 2.
    if (parts.size() < 2)
        return false;
    const QPointF p(parts.at(0).toDouble(), parts.at(1).toDouble());
    if (!isUsableCoordinate(p.x(), p.y()))
        return false;
    // The output is written only on success, so callers can reuse one variable for many pairs and
    // must look at the return value before storing it.
    out = p;
    return true;
}

// The text between the first "(" and the first (or last) ")"; false when either is missing.
bool bracketed(const QString& text, bool lastClose, QString& inner)
{
    const int open = text.indexOf(QLatin1Char('('));
    // The last bracket is needed for nested text: "MULTIPOINT((1 2),(3 4))" gives "(1 2),(3 4)",
    // while the first closing bracket would cut it off at "(1 2".
    const int close = lastClose ? text.lastIndexOf(QLatin1Char(')')) : text.indexOf(QLatin1Char(')'));
    if (open < 0 || close < 0 || close < open)
        return false;
    inner = text.mid(open + 1, close - open - 1);
    return true;
}

// Builds a separate GEOS copy of the points, so callers may measure, cut or reproject the result
// without changing the vertices. GEOS accepts a line of zero points or of two and more, but throws
// on exactly one.
std::unique_ptr<geos::geom::LineString> makeLine(const geos::geom::GeometryFactory* factory,
                                                 const std::vector<QPointF>& points)
{
    auto seq = std::make_unique<geos::geom::CoordinateArraySequence>();
    for (const QPointF& v : points)
        seq->add(geos::geom::Coordinate(v.x(), v.y()));
    // createLineString takes ownership of the raw sequence, hence the release; the line it returns
    // belongs to the caller.
    return std::unique_ptr<geos::geom::LineString>(factory->createLineString(seq.release()));
}

// Squared distance, enough to tell which of two points is nearer without a square root. It must
// not be compared with a length.
double distance2(const QPointF& a, const QPointF& b)
{
    const QPointF d = a - b;
    return d.x() * d.x() + d.y() * d.y();
}

void vertexMarker(QPainter* painter, const QPointF& p, int size)
{
    // A dot of size 1 is drawn by the pen alone; larger sizes are ellipse radii, so 5 gives a
    // marker ten pixels wide that uses the brush too.
    if (size == 1)
        painter->drawPoint(p);
    else
        painter->drawEllipse(p, size, size);
}

} // namespace

// The overlays read these styles on every paint. The box and point overlays have none of their own
// and borrow the outline style, so a change to its vertex pen or brush shows there as well.
void GisMap::setupEditStyles()
{
    m_outlineStyle.pen = QPen(QColor(Qt::blue), 4, Qt::DotLine);
    m_outlineStyle.brush = QBrush(Qt::NoBrush);
    m_outlineStyle.pen_vertexes = QPen(QColor(Qt::black), 1, Qt::SolidLine);
    m_outlineStyle.brush_vertexes = QBrush(QColor(Qt::yellow), Qt::SolidPattern);
    m_outlineStyle.point_size_vertexes = 5;

    // The fill has no pen because paintEditPolygon strokes the border separately with the outline
    // style.
    m_fillStyle.pen = QPen(Qt::NoPen);
    QColor green(Qt::green);
    green.setAlphaF(0.4);
    m_fillStyle.brush = QBrush(green, Qt::SolidPattern);

    m_polarStyle.pen = QPen(QColor(Qt::blue), 1, Qt::DashLine);
    m_polarStyle.brush = QBrush(Qt::NoBrush);
    m_polarStyle.pen_vertexes = QPen(QColor(Qt::black), 1, Qt::SolidLine);
    m_polarStyle.brush_vertexes = QBrush(QColor(Qt::yellow), Qt::SolidPattern);
    m_polarStyle.point_size_vertexes = 5;
}

// Empties one geometry and asks for a repaint only if there was something to remove. The handles
// are left alone here; they are rebuilt by prepareEdit.
void GisMap::editClear(int geomType)
{
    bool cleared = false;
    switch (geomType) {
    case EditLineString:
        cleared = !m_editLine.empty();
        m_editLine.clear();
        break;
    case EditPolarMove:
        cleared = !m_polarPoints.empty() || !m_polarDistances.empty();
        m_polarPoints.clear();
        m_polarDistances.clear();
        // The angle goes back to zero with the points, but a leftover angle alone does not count
        // as something cleared, since nothing is drawn from it without points and distances.
        m_polarAngle = 0;
        break;
    case EditBox:
        cleared = !m_editBox.empty();
        m_editBox.clear();
        break;
    case EditPolygon:
        cleared = !m_editPolygon.empty();
        m_editPolygon.clear();
        break;
    case EditPoint:
        cleared = !m_editPoint.empty();
        m_editPoint.clear();
        break;
    default:
        return;
    }
    if (cleared)
        update();
}

int GisMap::editCountVertexes(int geomType) const
{
    switch (geomType) {
    case EditLineString: return int(m_editLine.size());
    case EditPolarMove: return int(m_polarPoints.size());
    case EditBox: return int(m_editBox.size());
    case EditPolygon: return int(m_editPolygon.size());
    case EditPoint: return int(m_editPoint.size());
    default: return 0;
    }
}

// Gives the direction from point 1 back to point 0 in whole degrees, counter-clockwise from the x
// axis, in the same sense in which paintEditPolar applies the angle. Anything but a polar move
// with two points gives 0.
int GisMap::editSuggestAngle(int geomType) const
{
    if (geomType != EditPolarMove || m_polarPoints.size() < 2)
        return 0;
    const QPointF& p0 = m_polarPoints[0];
    const QPointF& p1 = m_polarPoints[1];
    // For p0 at 0 0 and p1 at 10 10 the difference is -10 -10, atan2 gives -135 and the result is
    // 225. The cast drops the fraction towards zero, before the shift into 0 to 359.
    int angle = int(std::atan2(p0.y() - p1.y(), p0.x() - p1.x()) * 180.0 / M_PI);
    if (angle < 0)
        angle += 360;
    return angle;
}

void GisMap::editAddPoint(int geomType, double x, double y)
{
    // The edited geometries become stored ones: a point no map can hold never joins them.
    if (!isUsableCoordinate(x, y)) {
        qWarning().noquote() << "vyk::GisMap::editAddPoint refused a point that is not usable:" << x << y;
        return;
    }
    const QPointF p(x, y);
    switch (geomType) {
    case EditLineString: m_editLine.push_back(p); break;
    case EditPolarMove: m_polarPoints.push_back(p); break;
    case EditPolygon: m_editPolygon.push_back(p); break;
    case EditBox:
        if (m_editBox.size() < 2) {
            m_editBox.push_back(p);
        } else {
            // With two corners already set, a further point replaces the nearer one. For corners 0
            // 0 and 10 10, the point 2 1 has squared distances 5 and 145, so corner 0 moves.
            const double d0 = distance2(m_editBox[0], p);
            const double d1 = distance2(m_editBox[1], p);
            m_editBox[d0 < d1 ? 0 : 1] = p; // a tie moves corner 1
        }
        break;
    // A point geometry holds at most one vertex, so a new point replaces the old one instead of
    // joining it.
    case EditPoint: m_editPoint.assign(1, p); break;
    default: return;
    }
    update();
}

void GisMap::editAddPoint3D(int geomType, double x, double y, double z)
{
    (void)z; // not kept
    if (geomType == EditLineString)
        editAddPoint(geomType, x, y);
    else
        update();
}

void GisMap::editSetDist(int geomType, int pointIndex, double distance)
{
    // Distance i belongs to polar point i + 1, because point 0 is the origin; three points
    // therefore accept indexes 0 and 1. The size is cast to int before the subtraction, so an
    // empty list gives -1 and refuses every index instead of wrapping round. The negated
    // comparison also turns away NaN, which fails every ordering test.
    if (geomType != EditPolarMove || pointIndex < 0 || pointIndex >= int(m_polarPoints.size()) - 1
        || !(std::fabs(distance) <= kMaxCoordinate))
        return;
    // Distances may arrive in any order: setting index 2 first fills 0 and 1 with 0.0. Existing
    // values are kept, as the list only grows here.
    if (int(m_polarDistances.size()) < pointIndex + 1)
        m_polarDistances.resize(std::size_t(pointIndex + 1), 0.0);
    m_polarDistances[std::size_t(pointIndex)] = distance;
    update();
}

void GisMap::editSetAngle(int geomType, double angle)
{
    if (geomType != EditPolarMove || !std::isfinite(angle))
        return;
    m_polarAngle = angle;
    update();
}

// Takes back the last vertex of a line, polygon or point. Box and polar move leave the pointer
// null, so for them the call does nothing.
void GisMap::editUndo(int geomType)
{
    std::vector<QPointF>* points = nullptr;
    if (geomType == EditLineString)
        points = &m_editLine;
    else if (geomType == EditPolygon)
        points = &m_editPolygon;
    else if (geomType == EditPoint)
        points = &m_editPoint;
    if (!points || points->empty())
        return;
    points->pop_back();
    update();
}

QString GisMap::editGetKWT(int geomType) const
{
    switch (geomType) {
    case EditLineString:
        return m_editLine.empty() ? QString() : QStringLiteral("LINESTRING(") + pairs(m_editLine) + QLatin1Char(')');
    case EditBox: {
        if (m_editBox.empty())
            return QString();
        QStringList corners;
        for (const QPointF& p : m_editBox)
            corners.append(QLatin1Char('(') + pair(p) + QLatin1Char(')'));
        // The box is written as its one or two corners, not as a rectangle, so a half-drawn box
        // can be written out and read back.
        return QStringLiteral("MULTIPOINT(") + corners.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    case EditPolygon: {
        if (m_editPolygon.empty())
            return QString();
        // The ring is stored open; WKT needs it closed.
        std::vector<QPointF> ring = m_editPolygon;
        // Works on a copy, so the stored polygon stays open. Vertices 0 0, 4 0 and 4 3 are written
        // as four pairs, the last one 0 0 again; a ring that already ends where it starts gets no
        // extra pair.
        if (ring.front() != ring.back())
            ring.push_back(ring.front());
        return QStringLiteral("POLYGON((") + pairs(ring) + QStringLiteral("))");
    }
    case EditPoint:
        return m_editPoint.empty() ? QString() : QStringLiteral("POINT(") + pair(m_editPoint.front()) + QLatin1Char(')');
    default:
        return QString();
    }
}

// Replaces a geometry with the one read from text. The old vertices go first, so text without
// brackets leaves the geometry empty, and a pair that cannot be read is skipped while the others
// are kept. The prefix before the bracket is not checked. A polar move is left as it is.
void GisMap::editSetKWT(int geomType, const QString& theWKT)
{
    QString inner;
    QPointF p;
    switch (geomType) {
    case EditLineString:
        m_editLine.clear();
        if (bracketed(theWKT, false, inner)) {
            for (const QString& part : inner.split(QLatin1Char(','))) {
                if (readPair(part, p))
                    m_editLine.push_back(p);
            }
        }
        break;
    case EditBox:
        m_editBox.clear();
        if (bracketed(theWKT, true, inner)) {
            for (const QString& part : inner.split(QLatin1Char(','))) {
                QString corner;
                // Both spellings of a multipoint are read: "(1 2)" loses its brackets here, and a
                // bare "1 2" is used as it stands.
                if (!bracketed(part, false, corner))
                    corner = part;
                if (readPair(corner, p))
                    m_editBox.push_back(p);
            }
        }
        break;
    case EditPoint:
        m_editPoint.clear();
        if (bracketed(theWKT, false, inner)) {
            for (const QString& part : inner.split(QLatin1Char(','))) {
                if (readPair(part, p))
                    m_editPoint.assign(1, p); // the last pair wins
            }
        }
        break;
    case EditPolygon:
        // Reading a polygon back is not supported: the polygon is emptied and the call logged.
        m_editPolygon.clear();
        qWarning().noquote() << QStringLiteral("Error on %1: not implemented")
                                    .arg(QStringLiteral("vyk::GisMap::editSetKWT"));
        break;
    case EditPolarMove:
        break;
    default:
        return;
    }
    update();
}

// Rebuilds the handles from the current vertices and drops the selection. It reads m_clickMode, so
// setClickMode must store the mode before calling. Outside vertex editing no handles are made, and
// clickFindNearest later adds its own. Box and polar move end in an exception, by which time the
// type is stored and the old handles are gone.
void GisMap::prepareEdit(int geomType)
{
    m_editGeomType = geomType;
    m_handles.clear();
    m_selectedHandle = -1;
    const bool editing = m_clickMode == ClickEditVertexes;
    const auto vertexHandles = [this](const std::vector<QPointF>& v) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            m_handles.push_back(EditHandle{v[i], int(i), 0});
            // A midpoint handle carries the index of the vertex before it, and clickEditVertex
            // inserts after that index. Three vertices give the order vertex 0, vertex 1, midpoint
            // 0, vertex 2, midpoint 1.
            if (i >= 1)
                m_handles.push_back(EditHandle{(v[i - 1] + v[i]) / 2.0, int(i) - 1, 1});
        }
    };
    switch (geomType) {
    case EditLineString:
        if (editing)
            vertexHandles(m_editLine);
        break;
    case EditPolygon:
        if (editing) {
            vertexHandles(m_editPolygon);
            if (!m_editPolygon.empty()) {
                const int n = int(m_editPolygon.size());
                // The closing edge has a midpoint too. Its index is the last vertex, so with three
                // vertices an insert lands at position 3, the end of the open ring.
                m_handles.push_back(EditHandle{(m_editPolygon.back() + m_editPolygon.front()) / 2.0, n - 1, 1});
            }
        }
        break;
    case EditPoint:
        if (editing) {
            for (std::size_t i = 0; i < m_editPoint.size(); ++i)
                m_handles.push_back(EditHandle{m_editPoint[i], int(i), 0});
            if (m_editPoint.size() == 1)
                m_selectedHandle = 0; // the next click away from it moves the point
        }
        break;
    default:
        throw VykException(QStringLiteral("Error on %1: not implemented").arg(QStringLiteral("vyk::GisMap::prepareEdit")));
    }
    update();
}

// Cuts the line at m_foundPosition, the length along it that clickFindNearest stored together with
// its single handle; any other number of handles means there is nothing to cut. On failure first
// and second keep their content, but splitPoint may already have been set.
bool GisMap::splitEditLine(std::vector<QPointF>& first, std::vector<QPointF>& second, QPointF& splitPoint)
{
    if (m_handles.size() != 1)
        return false;
    const auto line = makeLine(m_factory.get(), m_editLine);
    // The indexed line refers to the line without owning it, so the line has to outlive it.
    geos::linearref::LengthIndexedLine indexed(line.get());
    const geos::geom::Coordinate at = indexed.extractPoint(m_foundPosition);
    splitPoint = QPointF(at.x, at.y);
    const auto a = indexed.extractLine(indexed.getStartIndex(), m_foundPosition);
    const auto b = indexed.extractLine(m_foundPosition, indexed.getEndIndex());
    // extractLine returns a general geometry, so both pieces are checked to be line strings before
    // their coordinates are read.
    const auto* la = dynamic_cast<const geos::geom::LineString*>(a.get());
    const auto* lb = dynamic_cast<const geos::geom::LineString*>(b.get());
    if (!la || !lb || la->getLength() <= kMinSplitPiece || lb->getLength() <= kMinSplitPiece)
        return false;
    first.clear();
    second.clear();
    for (std::size_t i = 0; i < la->getNumPoints(); ++i)
        first.emplace_back(la->getCoordinateN(i).x, la->getCoordinateN(i).y);
    for (std::size_t i = 0; i < lb->getNumPoints(); ++i)
        second.emplace_back(lb->getCoordinateN(i).x, lb->getCoordinateN(i).y);
    return true;
}

// ---- overlays ----

void GisMap::paintHandles(QPainter* painter)
{
    painter->setPen(QPen(Qt::black));
    for (std::size_t i = 0; i < m_handles.size(); ++i) {
        const EditHandle& h = m_handles[i];
        const QPointF p = toScreen(h.position.x(), h.position.y());
        // Selection is tested before the kind of handle, so a selected midpoint turns red as well.
        // The radii are in pixels and do not change with the zoom.
        if (int(i) == m_selectedHandle) {
            painter->setBrush(QColor(Qt::red));
            painter->drawEllipse(p, 4, 4);
        } else if (h.midpoint) {
            painter->setBrush(QColor(QStringLiteral("orange")));
            painter->drawEllipse(p, 6, 6);
        } else {
            painter->setBrush(QColor(Qt::yellow));
            painter->drawEllipse(p, 10, 10);
        }
    }
}

void GisMap::paintEditLine(QPainter* painter)
{
    QPainterPath path;
    for (std::size_t i = 0; i < m_editLine.size(); ++i) {
        const QPointF p = toScreen(m_editLine[i].x(), m_editLine[i].y());
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    painter->setBrush(m_outlineStyle.brush);
    painter->setPen(m_outlineStyle.pen);
    painter->drawPath(path);
    // Plain vertex markers appear only while there are no handles; in vertex editing paintHandles
    // draws the vertices instead.
    if (m_handles.empty()) {
        painter->setPen(m_outlineStyle.pen_vertexes);
        painter->setBrush(m_outlineStyle.brush_vertexes);
        for (const QPointF& v : m_editLine)
            vertexMarker(painter, toScreen(v.x(), v.y()), m_outlineStyle.point_size_vertexes);
    }
    paintHandles(painter);

    if (m_editLine.size() >= 2) {
        auto line = makeLine(m_factory.get(), m_editLine);
        // The length is taken after moving the line from the map's projection to projection 32632,
        // so it is in that projection's units whatever the map shows. apply_rw changes coordinates
        // in place, which is harmless to m_editLine because makeLine made a copy. If the
        // transformation fails, the bar keeps its previous text.
        GeosProjector projector(*m_projections, m_view->getMapProjection(), m_projections->getProjection(32632));
        line->apply_rw(projector);
        if (projector.ok) {
            const QString text = QStringLiteral("Lunghezza: %1").arg(QString::number(line->getLength(), 'f', 2));
            m_scaleBar->setText(text, QString());
        }
    }
}

// Draws rays from the origin to the other points, then the distance circles, then the resulting
// target. Point 0 is read without a test, so the caller must make sure there is at least one polar
// point.
void GisMap::paintEditPolar(QPainter* painter)
{
    painter->setBrush(m_polarStyle.brush);
    painter->setPen(m_polarStyle.pen);
    const double resolution = m_view->getResolution();
    const QPointF origin = toScreen(m_polarPoints[0].x(), m_polarPoints[0].y());
    QPainterPath path;
    for (std::size_t i = 1; i < m_polarPoints.size(); ++i) {
        path.moveTo(origin);
        path.lineTo(toScreen(m_polarPoints[i].x(), m_polarPoints[i].y()));
    }
    painter->drawPath(path);
    for (std::size_t i = 1; i <= 3 && i < m_polarPoints.size() && i - 1 < m_polarDistances.size(); ++i) {
        // Dividing by the resolution turns map units into pixels: a distance of 50 at resolution 2
        // is a radius of 25. Circles are drawn round points 1 to 3 at most, each only if its
        // distance exists.
        const double radius = m_polarDistances[i - 1] / resolution;
        painter->drawEllipse(toScreen(m_polarPoints[i].x(), m_polarPoints[i].y()), radius, radius);
    }
    if (m_polarPoints.size() == 2 && !m_polarDistances.empty()) {
        const double a = m_polarAngle * M_PI / 180.0;
        const double d0 = m_polarDistances[0];
        // The target is worked out in map coordinates and converted afterwards, so the angle
        // follows the map's axes, not the screen's. With angle 90 and distance 10 it lies 10 units
        // up the y axis from point 1.
        const QPointF target = toScreen(m_polarPoints[1].x() + std::cos(a) * d0, m_polarPoints[1].y() + std::sin(a) * d0);
        painter->setBrush(m_outlineStyle.brush_vertexes);
        painter->setPen(m_outlineStyle.pen_vertexes);
        painter->drawEllipse(target, 5, 5);
    }
}

void GisMap::paintEditBox(QPainter* painter)
{
    if (m_editBox.size() >= 2) {
        painter->setBrush(m_outlineStyle.brush);
        painter->setPen(m_outlineStyle.pen);
        const QPointF a = toScreen(m_editBox.front().x(), m_editBox.front().y());
        const QPointF b = toScreen(m_editBox.back().x(), m_editBox.back().y());
        // The corners may have been set in any order, so the rectangle is normalized to get a
        // positive width and height.
        painter->drawRect(QRectF(a, b).normalized());
    }
    painter->setBrush(m_outlineStyle.brush_vertexes);
    painter->setPen(m_outlineStyle.pen_vertexes);
    for (const QPointF& c : m_editBox)
        painter->drawEllipse(toScreen(c.x(), c.y()), 6, 6);
}

void GisMap::paintEditPolygon(QPainter* painter)
{
    QPolygonF screen;
    for (const QPointF& v : m_editPolygon)
        screen.append(toScreen(v.x(), v.y()));
    // Filling needs at least three vertices, while the outline below starts at two, so the first
    // edge is visible as soon as it exists.
    if (screen.size() > 2) {
        painter->setBrush(m_fillStyle.brush);
        painter->setPen(m_fillStyle.pen);
        painter->drawPolygon(screen);
    }
    painter->setBrush(m_outlineStyle.brush_vertexes);
    painter->setPen(m_outlineStyle.pen_vertexes);
    if (m_handles.empty()) {
        for (const QPointF& p : screen)
            vertexMarker(painter, p, 5);
    }
    if (screen.size() >= 2) {
        painter->setBrush(m_outlineStyle.brush);
        painter->setPen(m_outlineStyle.pen);
        // A polyline is not closed: the edge from the last vertex to the first shows only as the
        // border of the fill.
        painter->drawPolyline(screen);
    }
    paintHandles(painter);
}

void GisMap::paintEditPoint(QPainter* painter)
{
    painter->setBrush(m_outlineStyle.brush_vertexes);
    painter->setPen(m_outlineStyle.pen_vertexes);
    // The first vertex is read without a test, so the point must not be empty when there are no
    // handles.
    if (m_handles.empty())
        vertexMarker(painter, toScreen(m_editPoint.front().x(), m_editPoint.front().y()), 5);
    paintHandles(painter);
}

} // namespace vyk
