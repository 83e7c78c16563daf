// Keys, mouse, wheel and touch: panning and zooming in two stages (the gesture moves the
// cached images, its end changes the view once), clicks by click mode, vertex editing.

#include "gismap.h"
#include "geometryhelpers.h"

#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <cmath>
#include <exception>

#include <geos/geom/CoordinateArraySequence.h>
#include <geos/geom/LineString.h>
#include <geos/linearref/LengthIndexedLine.h>

#include "logcategories.h"
#include "vykexception.h"

namespace vyk {

namespace {

// How long the wheel must rest, in milliseconds, before wheelTimeout applies the collected steps
// to the view.
constexpr int kWheelSettleMs = 500;

void logFailure(const char* where, const std::exception& e)
{
    qWarning().noquote() << where << e.what();
}

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}


} // namespace

// Switches the click mode and brings the handles into line with it. Vertex editing and nearest
// search go through prepareEdit; the other modes drop handles and selection, which also makes the
// overlays go back to plain vertex markers. An exception from prepareEdit is logged and
// clickModeChanged is still emitted, because the mode itself has already changed.
void GisMap::setClickMode(int mode, int geomType)
{
    m_clickMode = eClickMode(mode);
    try {
        if (m_clickMode == ClickEditVertexes || m_clickMode == ClickFindNearest) {
            prepareEdit(geomType);
        } else {
            if (m_clickMode == ClickDrawPoint)
                m_editGeomType = EditPoint;
            else if (m_clickMode == ClickDrawLineString)
                m_editGeomType = EditLineString;
            else if (m_clickMode == ClickDrawPolygon)
                m_editGeomType = EditPolygon;
            m_handles.clear();
            m_selectedHandle = -1;
            update();
        }
    } catch (const std::exception& e) {
        logFailure("vyk::GisMap::setClickMode", e);
    }
    emit clickModeChanged();
}

void GisMap::setClickMode(int mode)
{
    setClickMode(mode, EditLineString);
}

void GisMap::setSelectionMode(int mode)
{
    m_selectionMode = eSelectionMode(mode);
}

void GisMap::keyPressEvent(QKeyEvent* event)
{
    qCDebug(lcMapInput) << "vyk::GisMap::keyPressEvent" << event->key();
    if (event->key() == Qt::Key_Space) {
        setBasemapMask(!m_basemapMask);
        event->accept();
        return;
    }
    // Other keys are marked as not handled, so Qt can offer them to the parent.
    event->ignore();
}

void GisMap::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        // The press position is the fixed start of a possible drag; mouseMoveEvent measures every
        // offset from it, not from the previous move, so rounding does not build up.
        m_anchor = event->localPos();
    }
    event->accept();
}

void GisMap::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_pressed)
        return;
    if (!m_gesture) {
        // No threshold: any move with the button down makes the press a drag.
        m_gesture = true;
        m_dragOffset = QPointF();
    }
    const QPointF pos = event->localPos();
    // The drag is kept twice: in pixels for shifting the picture during the gesture, and in map
    // units for the single pan on release.
    m_dragOffset = pos - m_anchor;
    update();
    m_dragOffsetMap = toMap(pos) - toMap(m_anchor);
}

void GisMap::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    try {
        if (event->button() == Qt::LeftButton)
            m_pressed = false;
        if (m_gesture) {
            // The gesture state is copied and cleared before pan is called, so an exception from
            // it cannot leave the map stuck in a half-finished drag. The return keeps a drag from
            // also counting as a click.
            m_dragOffset = QPointF();
            const QPointF offset = m_dragOffsetMap;
            m_dragOffsetMap = QPointF();
            m_gesture = false;
            m_view->pan(offset.x(), offset.y());
            update();
            return;
        }
        const QPointF pos = event->localPos();
        if (event->button() == Qt::LeftButton)
            handleMapClick(int(pos.x()), int(pos.y()));
        else if (event->button() == Qt::RightButton)
            handleRightClick(toMap(pos));
    } catch (const std::exception& e) {
        logFailure("vyk::GisMap::mouseReleaseEvent", e);
    }
}

// Collects wheel steps while the wheel turns and leaves the real zoom to wheelTimeout. The anchor
// follows the pointer, so the zoom is centred on the position of the last wheel event.
void GisMap::wheelEvent(QWheelEvent* event)
{
    event->accept();
    m_anchor = event->position();
    // Qt reports angles in eighths of a degree. A common notch of 120 becomes 15 degrees here, and
    // 15 / 15.0 makes one step. Where pixel deltas exist they take precedence, with 50 pixels to a
    // step, so a delta of 20 rounds to none.
    const int dx = qRound(event->angleDelta().x() * 0.125);
    const int dy = qRound(event->angleDelta().y() * 0.125);
    int steps = 0;
    if (!event->pixelDelta().isNull())
        steps = qRound(event->pixelDelta().y() / 50.0);
    else if (dx != 0 || dy != 0)
        steps = qRound(dy / 15.0);
    else {
        update();
        return;
    }
    m_gesture = true;
    m_zoomSteps += steps;
    // The running total is clamped, not the single event, so the preview stays within the limit
    // however many events arrive.
    m_view->clampZoomDelta(m_zoomSteps);
    // Starting a running timer again restarts its wait, so a quick series of notches ends in one
    // zoom.
    m_wheelTimer.start(kWheelSettleMs);
    update();
}

void GisMap::wheelTimeout()
{
    // Another handler may have ended the gesture while the timer was running; then there is
    // nothing left to apply.
    if (!m_gesture)
        return;
    m_gesture = false;
    const double anchor[2] = {m_anchor.x(), m_anchor.y()};
    const int steps = m_zoomSteps;
    // Reset before zoomAt, so that steps whose zoom throws are not added to the next wheel
    // gesture.
    m_zoomSteps = 0;
    try {
        m_view->zoomAt(steps, anchor);
    } catch (const std::exception& e) {
        logFailure("vyk::GisMap::wheelTimeout", e);
    }
    update();
}

// Sorts each touch event into one of four phases, then previews a pinch or a drag during updates
// and applies it to the view once at the end. One finger drags or taps, two fingers zoom.
void GisMap::touchEvent(QTouchEvent* event)
{
    event->accept();
    const QList<QTouchEvent::TouchPoint>& points = event->touchPoints();
    // The event type decides first, then the states of the single points. A second finger landing
    // comes as an update with a pressed point and so counts as a new beginning, and the first
    // finger lifted ends the gesture. Released is tested before pressed, so it wins when both
    // occur in one event.
    enum Phase { Begin, Update, End, Cancel } phase = Update;
    if (event->type() == QEvent::TouchBegin)
        phase = Begin;
    else if (event->type() == QEvent::TouchEnd)
        phase = End;
    else if (event->type() == QEvent::TouchCancel)
        phase = Cancel;
    else if (event->touchPointStates() & Qt::TouchPointReleased)
        phase = End;
    else if (event->touchPointStates() & Qt::TouchPointPressed)
        phase = Begin;

    try {
        switch (phase) {
        case Begin:
            m_gesture = false;
            m_dragOffset = QPointF();
            if (!points.isEmpty()) {
                m_anchor = points.first().pos();
                m_pressed = true;
            }
            break;
        case Update:
            if (points.size() == 2) {
                const QTouchEvent::TouchPoint& a = points.at(0);
                const QTouchEvent::TouchPoint& b = points.at(1);
                // The centre of the two starting positions stays put during the pinch, so the zoom
                // anchor does not wander with the fingers.
                m_anchor = (a.startPos() + b.startPos()) / 2.0;
                if (!m_gesture) {
                    m_gesture = true;
                    m_zoomSteps = 0;
                }
                const double startDistance = distance(a.startPos(), b.startPos());
                // The ratio is always taken against the starting distance, so the steps are
                // replaced on each update and not added up. Two fingers that start on the same
                // spot would divide by zero and count as no zoom instead.
                const double q = startDistance > 0 ? distance(a.pos(), b.pos()) / startDistance : 1.0;
                if (q <= 0)
                    break;
                // Both directions use the same scale: fingers twice as far apart give 1 step,
                // three times give 2, and half the distance gives 1 / 0.5 - 1, so -1. Small
                // changes such as 1.2 round to 0.
                m_zoomSteps = q < 1 ? -roundToInt(1 / q - 1) : roundToInt(q - 1);
                m_view->clampZoomDelta(m_zoomSteps);
                update();
            } else if (points.size() == 1 && m_pressed) {
                const QPointF pos = points.first().pos();
                // A pixel on either axis makes the touch a drag: a swipe straight along one
                // axis pans too. Once dragging, the offset follows the finger back to the start.
                if (m_gesture || std::abs(pos.x() - m_anchor.x()) >= 1 || std::abs(pos.y() - m_anchor.y()) >= 1) {
                    m_gesture = true;
                    m_dragOffset = pos - m_anchor;
                    update();
                    m_dragOffsetMap = toMap(pos) - toMap(m_anchor);
                }
            }
            break;
        case End:
            m_pressed = false;
            if (m_gesture) {
                m_gesture = false;
                m_dragOffset = QPointF();
                const QPointF offset = m_dragOffsetMap;
                const int steps = m_zoomSteps;
                m_dragOffsetMap = QPointF();
                m_zoomSteps = 0;
                // One gesture leads to either a zoom or a pan, never both; a zoom of at least one
                // step takes precedence over any drag offset.
                if (steps != 0) {
                    const double anchor[2] = {m_anchor.x(), m_anchor.y()};
                    m_view->zoomAt(steps, anchor);
                } else {
                    m_view->pan(offset.x(), offset.y());
                }
                // A touch that never became a gesture is a tap and takes the same path as a left
                // click.
                update();
            } else if (!points.isEmpty()) {
                const QPointF pos = points.first().pos();
                handleMapClick(int(pos.x()), int(pos.y()));
            }
            break;
        case Cancel:
            // The system took the touch back: the gesture ends where it began, without a click.
            m_pressed = false;
            m_gesture = false;
            m_dragOffset = QPointF();
            m_dragOffsetMap = QPointF();
            m_zoomSteps = 0;
            update();
            break;
        }
    } catch (const std::exception& e) {
        logFailure("vyk::GisMap::touchEvent", e);
    }
}

// Converts the pixel to map coordinates and hands it to whatever the click mode calls for. Mouse
// and touch both end here, and exceptions from the handlers are logged here instead of reaching
// them. Drawing modes call snapPoint before storing the point; selecting, notifying and nearest
// search use the position as clicked.
void GisMap::handleMapClick(int x, int y)
{
    QPointF p = toMap(QPointF(x, y));
    try {
        switch (m_clickMode) {
        case ClickSelect:
            selectAtMapPoint(p);
            break;
        case ClickNotify:
            emit clickedOnPoint(p.x(), p.y());
            break;
        case ClickEditVertexes:
            clickEditVertex(p);
            break;
        case ClickFindNearest:
            clickFindNearest(p);
            break;
        case ClickDrawLineString:
            snapPoint(p);
            editAddPoint(EditLineString, p.x(), p.y());
            break;
        case ClickDrawBox:
            snapPoint(p);
            editAddPoint(EditBox, p.x(), p.y());
            break;
        case ClickDrawPolygon:
            snapPoint(p);
            m_editPolygon.push_back(p);
            update();
            break;
        case ClickDrawPoint:
            snapPoint(p);
            m_editPoint.assign(1, p);
            update();
            break;
        }
    } catch (const std::exception& e) {
        logFailure("vyk::GisMap::handleMapClick", e);
    }
}

// In select mode a right click clears the selection and repaints only if something was selected.
// Notify and drawing modes pass the map position on by signal, and the two handle modes ignore it.
void GisMap::handleRightClick(const QPointF& p)
{
    switch (m_clickMode) {
    case ClickSelect:
        if (m_sources->clearSelections() > 0)
            update();
        break;
    case ClickNotify:
    case ClickDrawLineString:
    case ClickDrawBox:
    case ClickDrawPolygon:
    case ClickDrawPoint:
        emit optionsOnPoint(p.x(), p.y());
        break;
    case ClickEditVertexes:
    case ClickFindNearest:
        break;
    }
}

void GisMap::selectAtMapPoint(const QPointF& p)
{
    // The selection radius is in pixels; times the resolution it becomes map units, so 5 pixels at
    // resolution 2 reach 10 units and the target feels equally large at every zoom.
    const double radius = m_selectionRadius * m_view->getResolution();
    m_sources->selectAt(geos::geom::Coordinate(p.x(), p.y()), radius, m_selectionMode == SelectionReplace,
                        m_selectionMode == SelectionSingle);
    update();
}

// Works in two clicks: the first selects a handle, the second, away from all handles, moves that
// vertex or inserts a new one. A second click on any handle, the same or another, only cancels the
// selection. A click away from the handles with nothing selected does nothing.
void GisMap::clickEditVertex(const QPointF& point)
{
    const double r = m_selectionRadius * m_view->getResolution();
    int hit = -1;
    for (std::size_t i = 0; i < m_handles.size(); ++i) {
        if (distance(m_handles[i].position, point) < r) {
            hit = int(i);
            // The first handle in range wins, not the nearest, so the order in which prepareEdit
            // lists them decides between overlapping ones.
            break;
        }
    }
    if (m_selectedHandle < 0) {
        if (hit >= 0) {
            m_selectedHandle = hit;
            update();
        }
        return;
    }
    if (hit >= 0) {
        m_selectedHandle = -1;
        update();
        return;
    }
    QPointF p = point;
    snapPoint(p);
    std::vector<QPointF>* vertices = nullptr;
    if (m_editGeomType == EditLineString)
        vertices = &m_editLine;
    else if (m_editGeomType == EditPolygon)
        vertices = &m_editPolygon;
    else if (m_editGeomType == EditPoint)
        vertices = &m_editPoint;
    if (vertices && m_selectedHandle < int(m_handles.size())) {
        const EditHandle& handle = m_handles[std::size_t(m_selectedHandle)];
        // Undo, clear and reading WKT change the vertices without rebuilding the handles, so a
        // handle's index may lie past the end by now and is checked before use.
        if (handle.index >= 0 && handle.index < int(vertices->size())) {
            if (handle.midpoint)
                vertices->insert(vertices->begin() + handle.index + 1, p);
            else
                (*vertices)[std::size_t(handle.index)] = p;
        }
    }
    // Positions and indexes of the old handles no longer fit the changed vertices, so all are
    // built anew. This also drops the selection, except for a point, which is selected again and
    // can be moved with each further click.
    prepareEdit(m_editGeomType);
    update();
}

// Finds the place on the edited line closest to the click and leaves it as the only handle, with
// its length along the line in m_foundPosition. splitEditLine relies on both. Other geometry types
// end in an exception, which handleMapClick logs.
void GisMap::clickFindNearest(const QPointF& point)
{
    if (m_editGeomType != EditLineString) {
        throw VykException(QStringLiteral("Error on %1: not implemented")
                               .arg(QStringLiteral("vyk::GisMap::clickFindNearest")));
    }
    // Old handles go before the line is built, so if GEOS throws, on a line of one vertex for
    // instance, no earlier result is left to split at.
    m_handles.clear();
    m_selectedHandle = -1;
    auto seq = std::make_unique<geos::geom::CoordinateArraySequence>();
    for (const QPointF& v : m_editLine)
        seq->add(geos::geom::Coordinate(v.x(), v.y()));
    std::unique_ptr<geos::geom::LineString> line(m_factory->createLineString(seq.release()));
    geos::linearref::LengthIndexedLine indexed(line.get());
    m_foundPosition = indexed.indexOf(geos::geom::Coordinate(point.x(), point.y()));
    const geos::geom::Coordinate found = indexed.extractPoint(m_foundPosition);
    m_handles.push_back(EditHandle{QPointF(found.x, found.y), 0, 0});
    update();
}

} // namespace vyk
