// Node points read by the map's selection and linking and by the route forms' end lookup.
#include <QSqlQuery>

#include <geos/geom/Envelope.h>

#include "edimodel.h"
#include "geometryhelpers.h"

bool EdiModel::getNodeGeom(int nodePkid, vyk::GPoint& point, bool lock)
{
    std::unique_ptr<DbLocker> locker;
    if (lock)
        locker = std::make_unique<DbLocker>(this);
    Q_ASSERT(lockHeldByCurrentThread());
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT geom FROM nodi_pt where pkid=:1"));
    q.bindValue(0, nodePkid);
    bool found = false;
    if (q.exec()) {
        while (q.next()) {
            vyk::GPoint read;
            // A row whose blob is not a point still counts as found; the point stays.
            if (vyk::wkbToPoint(read, q.value(0).toByteArray()))
                point = read;
            found = true;
        }
    }
    checkQueryError(QStringLiteral("EdiModel::getNodeGeom"), q, true);
    return found;
}

int EdiModel::getNearestNode(const vyk::GPoint& point, double radius)
{
    geos::geom::Envelope box(point.x - radius, point.x + radius, point.y - radius, point.y + radius);
    std::vector<int> candidates;
    m_spatialIndex.search(NttSpatialIndex::NodiPt, box, candidates);
    int best = 0;
    bool any = false;
    double bestDistance = 0;
    const geos::geom::Coordinate target = vyk::toCoordinate(point);
    for (int pkid : candidates) {
        vyk::GPoint candidate;
        if (!getNodeGeom(pkid, candidate, false))
            continue;
        const double distance = vyk::pointDistance(candidate, target);
        if (distance > radius)
            continue;
        // Strictly smaller: among equal distances the first one found stays.
        if (!any || distance < bestDistance) {
            any = true;
            best = pkid;
            bestDistance = distance;
        }
    }
    return best;
}
