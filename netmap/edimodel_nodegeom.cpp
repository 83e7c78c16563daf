// Node points read by the map's selection and linking and by the route forms' end lookup.
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <geos/geom/Envelope.h>

#include "edimodel.h"
#include "geometryhelpers.h"
#include "nodegeomstatement.h"
#include "storedgeometry.h"

// Prepares the node query once so that a loop over many nodes can reuse it. A failure does not
// throw: the error text is kept, and getNodeGeom reports it and returns false.
NodeGeomStatement::NodeGeomStatement(const QSqlDatabase& db)
    : m_statement(sqliteHandle(db), "SELECT geom FROM nodi_pt where pkid=? and source<>3")
{
    if (!m_statement)
        m_prepareError = sqliteHandle(db) ? m_statement.errorText() : QStringLiteral("no SQLite connection");
}

// Reads a single node with a statement of its own; for many nodes use the overload that takes a
// shared one. With lock false the caller must already hold the database lock, which that overload
// asserts.
bool EdiModel::getNodeGeom(int nodePkid, vyk::GPoint& point, bool lock)
{
    std::unique_ptr<DbLocker> locker;
    if (lock)
        locker = std::make_unique<DbLocker>(this);
    // Declared after the locker, so it is destroyed first, while a lock taken here is still held.
    NodeGeomStatement statement(m_db);
    return getNodeGeom(nodePkid, point, statement);
}

bool EdiModel::getNodeGeom(int nodePkid, vyk::GPoint& point, NodeGeomStatement& statement)
{
    Q_ASSERT(lockHeldByCurrentThread());
    static const char* const caller = "EdiModel::getNodeGeom";
    sqlite3_stmt* st = statement.get();
    if (!st) {
        qDebug() << caller << "Db error:" << statement.prepareError();
        return false;
    }
    // SQLite refuses to bind to a statement that has been stepped and not reset, so a reused one
    // is reset first. Its parameters count from 1.
    sqlite3_reset(st);
    sqlite3_bind_int(st, 1, nodePkid);
    bool found = false;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // Read in place: the bytes stay valid until the next step.
        const QByteArray wkb = QByteArray::fromRawData(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                                                       sqlite3_column_bytes(st, 0));
        vyk::GPoint read;
        // A row whose blob is not a point still counts as found; the point stays.
        if (vyk::wkbToPoint(read, wkb, {"nodi_pt", nodePkid}))
            point = read;
        found = true;
    }
    // The loop ends on any code other than a row; SQLITE_DONE is the normal end, anything else an
    // error. An error after a row was read still returns true.
    if (rc != SQLITE_DONE)
        qDebug() << caller << "Db error:" << QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(st)));
    // Ends the read now, so the statement does not keep it open until the next call.
    sqlite3_reset(st);
    return found;
}

// Takes no lock itself: the caller must hold the database lock, because getNodeGeom asserts it for
// each candidate. Returns 0 when no node lies within the radius.
int EdiModel::getNearestNode(const vyk::GPoint& point, double radius)
{
    geos::geom::Envelope box(point.x - radius, point.x + radius, point.y - radius, point.y + radius);
    std::vector<int> candidates;
    m_spatialIndex.search(NttSpatialIndex::NodiPt, box, candidates);
    int best = 0;
    bool any = false;
    double bestDistance = 0;
    const geos::geom::Coordinate target = vyk::toCoordinate(point);
    NodeGeomStatement statement(m_db);
    for (int pkid : candidates) {
        vyk::GPoint candidate;
        // The index can still hold a deleted node; the statement filters those out, so they are
        // passed over here.
        if (!getNodeGeom(pkid, candidate, statement))
            continue;
        const double distance = vyk::pointDistance(candidate, target);
        // The search box is a square, so its corners reach beyond the radius. With radius 10, a
        // node offset by (8, 8) is inside the box but about 11.3 away and is dropped.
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

// The envelope of a registry entry's nodes, for the map to zoom to.
geos::geom::Envelope EdiModel::getEnvNodesAnag(const QString& codeAnagrafica)
{
    DbLocker locker(this);
    // Starts as a null envelope and stays so when no node matches or none can be read, so callers
    // must test for that before zooming. A single node gives an envelope of zero size.
    geos::geom::Envelope envelope;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select p.geom from nodi_pt p join anagrafica_nodi a on a.code_ntt=p.code "
                             "where a.code_anagrafica=? and a.source!=3 and p.source!=3"));
    q.addBindValue(codeAnagrafica);
    if (q.exec()) {
        while (q.next()) {
            vyk::GPoint point;
            if (vyk::wkbToPoint(point, q.value(0).toByteArray(), {"anagrafica_nodi", codeAnagrafica}))
                envelope.expandToInclude(point.x, point.y);
        }
    }
    if (q.lastError().isValid())
        qDebug() << QStringLiteral("Error on %1: %2").arg(QStringLiteral("EdiModel::getEnvNodesAnag"),
                                                        q.lastError().text());
    return envelope;
}
