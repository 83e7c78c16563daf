// The model's small map state: selection and current codes, pending zoom, the route reads
// of route editing, length texts, work-zone colour slots and the user's direction line.
#include "edimodel.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>

#include <geos/geom/MultiLineString.h>
#include <geos/io/WKBReader.h>

#include "geometryhelpers.h"
#include "storedgeometry.h"
#include "vykproj.h"

namespace {

constexpr double kDirectionLength = 10.0;

} // namespace

void EdiModel::setCurrentNode(QString code)
{
    // An empty code stands for the selected node, whose code is then looked up under the database
    // lock. A code passed in is stored as it is, with no lock and no check that such a node
    // exists.
    if (code.isEmpty()) {
        DbLocker locker(this);
        code = getNttCodeNoLock(0, m_selNode);
    }
    m_currentNode = code;
}

void EdiModel::setCurrentSegment(QString code)
{
    if (code.isEmpty()) {
        DbLocker locker(this);
        code = getNttCodeNoLock(1, m_selRoute);
    }
    m_currentSegment = code;
}

void EdiModel::setCurrentNodeFromPhoto()
{
    DbLocker locker(this);
    m_currentNode = getNttCodeNoLock(102, m_selPhotoNode);
}

void EdiModel::setCurrentSegmentFromPhoto()
{
    DbLocker locker(this);
    m_currentSegment = getNttCodeNoLock(103, m_selPhotoRoute);
}

// Leaves one request for processMapZoom to collect. A second call before that replaces the first,
// and a call with value false withdraws it.
void EdiModel::setMapMustBeZoomed(bool value, double theX, double theY)
{
    m_pendingZoom = value;
    m_pendingZoomX = theX;
    m_pendingZoomY = theY;
}

// One-shot read: the request is cleared here, so a second call returns false until
// setMapMustBeZoomed is called again. The coordinates are written even when nothing is pending, so
// callers must go by the result and not by theX and theY.
bool EdiModel::processMapZoom(double& theX, double& theY)
{
    const bool pending = m_pendingZoom;
    theX = m_pendingZoomX;
    theY = m_pendingZoomY;
    m_pendingZoom = false;
    return pending;
}

// Appends to both lists without clearing them, and leaves them as they were when the route is not
// found or has no readable vertices. On a closed or very short route the same node can land in
// both lists.
void EdiModel::getSegmentNodes(int routePkid, QList<int>& startNodes, QList<int>& endNodes)
{
    DbLocker locker(this);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select geom from tratte_ln where pkid=:1"));
    q.bindValue(0, routePkid);
    std::vector<vyk::GPoint> vertices;
    const bool found = q.exec() && q.next() && vyk::wkbToVertices(q.value(0).toByteArray(), vertices, {"tratte_ln", routePkid});
    if (!checkQueryError(QStringLiteral("EdiModel::getSegmentNodes"), q, true) || !found || vertices.empty())
        return;

    geos::geom::Envelope box;
    for (const vyk::GPoint& p : vertices)
        box.expandToInclude(p.x, p.y);
    // The margin equals the distance accepted below, so a node lying just outside the route's own
    // box is still a candidate. A route from (0, 0) to (10, 0) searches (-1, -1) to (11, 1), and a
    // node at (0, 1) counts as a start.
    box.expandBy(1);
    std::vector<int> candidates;
    m_spatialIndex.search(NttSpatialIndex::NodiPt, box, candidates);

    const geos::geom::Coordinate first = vyk::toCoordinate(vertices.front());
    const geos::geom::Coordinate last = vyk::toCoordinate(vertices.back());
    // A deleted node keeps its index entry until the next rebuild: it is no route's end.
    q.prepare(QStringLiteral("select geom from nodi_pt where pkid=:1 and source<>3"));
    // The index yields nodes near any part of the route, so each one's stored point is read and
    // measured against the two ends. A node that fails to read is skipped and the others are still
    // tried.
    for (int id : candidates) {
        q.bindValue(0, id);
        if (!q.exec()) {
            checkQueryError(QStringLiteral("EdiModel::getSegmentNodes"), q, false);
            continue;
        }
        vyk::GPoint point;
        if (!q.next() || !vyk::wkbToPoint(point, q.value(0).toByteArray(), {"nodi_pt", id}))
            continue;
        if (vyk::pointDistance(point, first) <= 1)
            startNodes.append(id);
        if (vyk::pointDistance(point, last) <= 1)
            endNodes.append(id);
    }
    q.finish();
}

// The caller owns the result. It is null when the query fails, no row matches, the blob cannot be
// parsed or the geometry is not a multi-line; a plain LineString is refused too.
std::unique_ptr<geos::geom::MultiLineString> EdiModel::getSelectedRouteGeom()
{
    DbLocker locker(this);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select geom from tratte_ln where pkid=:1"));
    q.bindValue(0, m_selRoute);
    if (!q.exec()) {
        qDebug() << QStringLiteral("Error on %1: %2")
                        .arg(QStringLiteral("EdiModel::getSelectedRouteGeom"), q.lastError().text());
        return nullptr;
    }
    if (!q.next())
        return nullptr;
    // The byte array holds its own copy, so the query can be finished before the blob is parsed.
    const QByteArray wkb = q.value(0).toByteArray();
    q.finish();
    try {
        geos::io::WKBReader reader(*m_geomFactory);
        std::unique_ptr<geos::geom::Geometry> geometry = vyk::usableStored(
            reader.read(reinterpret_cast<const unsigned char*>(wkb.constData()), std::size_t(wkb.size())),
            {"tratte_ln", m_selRoute});
        if (!geometry || geometry->getGeometryTypeId() != geos::geom::GEOS_MULTILINESTRING)
            return nullptr;
        // The type check above is what makes this static_cast valid. release() hands the object
        // over, so exactly one pointer owns it.
        return std::unique_ptr<geos::geom::MultiLineString>(
            static_cast<geos::geom::MultiLineString*>(geometry.release()));
    } catch (const std::exception& e) {
        qDebug() << "EdiModel::getSelectedRouteGeom" << e.what();
        return nullptr;
    }
}

// Up to and including 100000 cm the text is in metres: 12345 gives "123.45 m" and 100000 gives
// "1000 m". The 'g' format drops trailing zeros.
QString EdiModel::formatDistance(int cm)
{
    if (cm <= 100000)
        return QStringLiteral("%1 m").arg(QString::number(cm / 100.0, 'g'));
    // Dividing by 1000 counts steps of 10 m, which are rounded and then turned into kilometres
    // with at most two decimals. For 123456: 123.456 + 0.5 is floored to 123, giving "1.23 km".
    return QStringLiteral("%1 km").arg(QString::number(std::floor(cm / 1000.0 + 0.5) / 100.0, 'g'));
}

int EdiModel::getWorkSiteColorSlot(const QString& zoneCode)
{
    // Lookup and insertion happen under one lock, so two threads asking for the same new zone
    // cannot give it two slots.
    QMutexLocker locker(&loaderStateMutex);
    const auto it = m_workSiteColorSlots.constFind(zoneCode);
    if (it != m_workSiteColorSlots.constEnd())
        return it.value();
    const int slot = m_nextWorkSiteColorSlot;
    m_workSiteColorSlots.insert(zoneCode, slot);
    // After slot 11 the counter goes back to 1, so with many zones some share a slot. A zone keeps
    // the slot it got first.
    m_nextWorkSiteColorSlot = slot >= 11 ? 1 : slot + 1;
    return slot;
}

QVariantMap EdiModel::fixUserPosition(double lat, double lon, double azimuth)
{
    // The position check has no reference points in this system: it stays off.
    m_checkPositionInOk = false;
    double x = 0, y = 0;
    try {
        // Both calls take longitude first, as x. A failure or an exception is only logged, because
        // the caller gets a complete set of four values in every case.
        if (!vyk::isUsableCoordinate(lon, lat)
            || !m_proj.projectPoint(m_proj.getProjection(4326), m_proj.getProjection(3857), lon, lat, x, y))
            qDebug() << "EdiModel::fixUserPosition" << "position not transformed";
    } catch (const std::exception& e) {
        qDebug() << "EdiModel::fixUserPosition" << e.what();
    }
    // A position or direction no map can draw gives the line of no position, at the origin.
    if (!vyk::isUsableCoordinate(x, y))
        x = y = 0;
    if (!std::isfinite(azimuth))
        azimuth = 0;
    // Turns a clockwise bearing from north into the counter-clockwise angle from the x axis that
    // cos and sin expect. Azimuth 0 gives 450, reduced to 90, so the line points up; azimuth 90
    // gives 360, so it points right.
    double angle = 360.0 - azimuth + 90.0;
    if (angle > 360.0)
        angle -= 360.0;
    angle *= M_PI / 180.0;
    return {{QStringLiteral("startx"), x},
            {QStringLiteral("starty"), y},
            {QStringLiteral("endx"), x + kDirectionLength * std::cos(angle)},
            {QStringLiteral("endy"), y + kDirectionLength * std::sin(angle)}};
}
