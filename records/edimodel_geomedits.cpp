// Geometry edits of the project map in the work database: new and reshaped routes, moved
// nodes (dragging route vertices and building terminations along) and every route length
// recomputed.
//
// Each edit is one write scope: a failed statement rolls the whole edit back, and the
// spatial-index changes go through the scope journal so that they follow the commit.
#include "recordsmodel.h"
#include "dbase.h"
#include "formrecord.h"
#include "geometryhelpers.h"
#include "lifecyclesql.h"
#include "operationscope.h"
#include "storedgeometry.h"
#include "vykproj.h"
#include "savepoint.h"
#include "subroutes.h"

#include <QDebug>
#include <QSqlRecord>

#include <cmath>
#include <optional>
#include <sstream>

#include <geos/geom/CoordinateSequence.h>
#include <geos/geom/LineString.h>
#include <geos/geom/MultiLineString.h>
#include <geos/io/WKBReader.h>
#include <geos/io/WKBWriter.h>

namespace {

constexpr double kDragRadius = 1.0; // map units round a moved node's old point

std::unique_ptr<geos::geom::Geometry> readGeometry(const geos::geom::GeometryFactory& factory, const QByteArray& wkb)
{
    geos::io::WKBReader reader(factory);
    std::istringstream in(std::string(wkb.constData(), size_t(wkb.size())));
    return reader.read(in);
}

QByteArray writeGeometry(const geos::geom::Geometry& geometry)
{
    geos::io::WKBWriter writer(2, geos::io::WKBConstants::wkbNDR);
    std::ostringstream out;
    writer.write(geometry, out);
    const std::string bytes = out.str();
    return QByteArray(bytes.data(), int(bytes.size()));
}

// The integer bounding box the bounding-box columns hold.
geos::geom::Envelope integerBox(const geos::geom::Envelope& e)
{
    return geos::geom::Envelope(std::floor(e.getMinX()), std::ceil(e.getMaxX()), std::floor(e.getMinY()),
                                std::ceil(e.getMaxY()));
}

QVariantList boxValues(const geos::geom::Envelope& box)
{
    return {box.getMinX(), box.getMinY(), box.getMaxX(), box.getMaxY()};
}

// The line with every vertex within the drag radius of from replaced by to; null when no
// vertex moved.
std::unique_ptr<geos::geom::MultiLineString> dragVertices(const geos::geom::MultiLineString& lines,
                                                          const vyk::GPoint& from, const vyk::GPoint& to,
                                                          const geos::geom::GeometryFactory& factory)
{
    bool moved = false;
    std::vector<std::unique_ptr<geos::geom::LineString>> parts;
    for (std::size_t i = 0; i < lines.getNumGeometries(); ++i) {
        const auto* part = lines.getGeometryN(i);
        auto coords = part->getCoordinates();
        for (std::size_t v = 0; v < coords->size(); ++v) {
            if (vyk::pointDistance(from, coords->getAt(v)) <= kDragRadius) {
                coords->setAt(geos::geom::Coordinate(to.x, to.y), v);
                moved = true;
            }
        }
        parts.push_back(factory.createLineString(std::move(coords)));
    }
    if (!moved)
        return nullptr;
    return factory.createMultiLineString(std::move(parts));
}

// The integer box and the length of a route line given as WKB; false when it cannot be read.
bool measureRouteWkb(RecordsModel& model, const QByteArray& wkb, geos::geom::Envelope& box, int& lengthCm,
                     const char* caller)
{
    try {
        const std::unique_ptr<geos::geom::Geometry> line = readGeometry(*model.geometryFactory(), wkb);
        if (!vyk::isUsableGeometry(line.get())) {
            qDebug() << caller << "refused a line with a coordinate that is not usable";
            return false;
        }
        box = integerBox(*line->getEnvelopeInternal());
        lengthCm = model.measureRouteCm(*line);
        return true;
    } catch (const std::exception& e) {
        qDebug() << caller << "geometry not readable:" << e.what();
        return false;
    }
}

// The route statements of one edit, prepared once and run for every route it changes.
class RouteStatements
{
public:
    RouteStatements(RecordsModel& model, const char* caller)
        : m_model(model)
        , m_caller(caller)
        , m_now(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
        , m_base(model.currentFormat() == 0)
        , m_infTable(m_base ? QStringLiteral("tratte_inf") : QStringLiteral("tratte_inf_ab"))
        , m_geometry(model.db())
        , m_infLength(model.db())
        , m_main(model.db())
        , m_subs(model.db())
        , m_length(model.db())
    {
    }

    // A live route's new line with its boxes, marked changed and its length left to be
    // recomputed; its tree-1 entry follows the commit. A deleted or missing route fails.
    bool writeGeometry(int routePkid, const QByteArray& wkb, const geos::geom::Envelope& box)
    {
        int changed = 0;
        QVariantList values{wkb};
        values << boxValues(box) << routePkid;
        if (!run(m_geometry,
                 QStringLiteral("update tratte_ln set geom=?, xmin=?, ymin=?, xmax=?, ymax=?, %2, "
                                "dt_local=datetime('now'), id_master=NULL, lunghezza_cm=NULL "
                                "where pkid=? and source!=3"),
                 values, &changed)
            || changed != 1)
            return false;
        m_model.scopeJournal().remove(NttSpatialIndex::TratteLn, routePkid);
        m_model.scopeJournal().insert(NttSpatialIndex::TratteLn, routePkid, box);
        return true;
    }

    // What updateTratteInfLen does, with the statements kept: the route's main infrastructure
    // length, then the route's length summed from its rows. A route that keeps sub-route rows
    // beyond its count goes through updFormTratteLn, which prunes them.
    bool setLength(const QString& code, int lengthCm)
    {
        if (!run(m_infLength,
                 QStringLiteral("update %1 set lun_tratto_cm=?, id_master=null, %2, dt_local=? "
                                "where code_tratta=? and source<>3"),
                 {lengthCm, m_now, code}))
            return false;
        QVariantList main;
        if (!read(m_main, QStringLiteral("select num_tratti,lun_tratto_cm from %1 where code_tratta=?"), {code}, &main))
            return false;
        qint64 sum = main.value(1).toLongLong();
        bool stale = false;
        if (!subroutes::addLengths(m_subs, m_infTable, code, main.value(0).toInt(), m_caller, sum,
                                   m_base ? &stale : nullptr))
            return false;
        return stale ? m_model.updFormTratteLnNoLock(code) : writeLength(code, sum);
    }

    // updFormTratteLn's length update of a live route, when the length differs.
    bool writeLength(const QString& code, qint64 sum)
    {
        if (!run(m_length,
                 QStringLiteral("update tratte_ln set lunghezza_cm=?, id_master=null, %2, dt_local=? "
                                "where code=? and ifnull(lunghezza_cm,0)!=? and source!=3"),
                 {sum, m_now, code, sum}))
            return false;
        m_model.cacheHolder().appendNodo(CacheHolder::QueueTrattaModi, code, false);
        return true;
    }

private:
    // %1 in the text is the infrastructure table, %2 the change rule of a saved row.
    bool prepare(QSqlQuery& q, const QString& sql)
    {
        if (!q.lastQuery().isEmpty())
            return true;
        q.setForwardOnly(true);
        if (q.prepare(QString(sql).replace(QLatin1String("%1"), m_infTable)
                          .replace(QLatin1String("%2"), QLatin1String(lifecycle::kChangeSource))))
            return true;
        qDebug() << m_caller << "Db error:" << q.lastError().text();
        return false;
    }
    bool run(QSqlQuery& q, const QString& sql, const QVariantList& values, int* changed = nullptr)
    {
        if (!prepare(q, sql))
            return false;
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        const bool ok = q.exec();
        if (!ok)
            qDebug() << m_caller << "Db error:" << q.lastError().text();
        else if (changed)
            *changed = q.numRowsAffected();
        return ok;
    }
    // The first row's columns.
    bool read(QSqlQuery& q, const QString& sql, const QVariantList& values, QVariantList* out)
    {
        if (!run(q, sql, values))
            return false;
        if (q.next()) {
            for (int i = 0; i < q.record().count(); ++i)
                out->append(q.value(i));
        }
        const bool ok = !q.lastError().isValid();
        if (!ok)
            qDebug() << m_caller << "Db error:" << q.lastError().text();
        q.finish();
        return ok;
    }

    RecordsModel& m_model;
    const char* m_caller;
    const QString m_now;
    const bool m_base;
    const QString m_infTable;
    QSqlQuery m_geometry, m_infLength, m_main, m_subs, m_length;
};

// The point and code of a node to move; false, logged, when it is missing, deleted or
// cannot be read. hadPoint is false when its point is not readable.
bool readMovedNode(QSqlDatabase& db, int nodePkid, const char* caller, vyk::GPoint& oldPoint, bool& hadPoint,
                   QString& nodeCode)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select geom,code,source from nodi_pt where pkid=?"));
    q.addBindValue(nodePkid);
    bool live = false;
    if (q.exec() && q.next()) {
        hadPoint = vyk::wkbToPoint(oldPoint, q.value(0).toByteArray(), {"nodi_pt", nodePkid});
        nodeCode = q.value(1).toString();
        live = q.value(2).toInt() != 3;
    }
    if (q.lastError().isValid()) {
        qDebug() << caller << "Db error (old geom):" << q.lastError().text();
        return false;
    }
    if (!live) {
        qDebug() << caller << "node" << nodePkid << "is missing or deleted: not moved";
        return false;
    }
    return true;
}

// A live route's line and code; the line stays empty for a deleted or missing route.
bool readRouteLine(QSqlDatabase& db, int routePkid, const char* caller, QByteArray& wkb, QString& code)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select geom,code from tratte_ln where pkid=? and source!=3"));
    q.addBindValue(routePkid);
    if (q.exec() && q.next()) {
        wkb = q.value(0).toByteArray();
        code = q.value(1).toString();
    }
    if (q.lastError().isValid()) {
        qDebug() << caller << "Db error (read routes):" << q.lastError().text();
        return false;
    }
    return true;
}

// The vertices of the routes that lay at a moved node's old point go with it; each route
// changed is queued for the caches. False when a route could not be read or written.
bool dragRoutesAtNode(RecordsModel& model, const vyk::GPoint& oldPoint, const vyk::GPoint& newPoint, const char* caller)
{
    const geos::geom::GeometryFactory& factory = *model.geometryFactory();
    RouteStatements statements(model, caller);
    std::vector<int> routes;
    model.spatialIndex().search(NttSpatialIndex::TratteLn,
                                vyk::GeoExtent(oldPoint.x - kDragRadius, oldPoint.y - kDragRadius,
                                               oldPoint.x + kDragRadius, oldPoint.y + kDragRadius),
                                routes);
    for (int routePkid : routes) {
        QByteArray wkb;
        QString code;
        if (!readRouteLine(model.db(), routePkid, caller, wkb, code))
            return false;
        if (wkb.isEmpty())
            continue; // deleted routes stay where they are
        std::unique_ptr<geos::geom::MultiLineString> dragged;
        try {
            const std::unique_ptr<geos::geom::Geometry> geometry =
                vyk::usableStored(readGeometry(factory, wkb), {"tratte_ln", code});
            const auto* lines = dynamic_cast<const geos::geom::MultiLineString*>(geometry.get());
            if (lines)
                dragged = dragVertices(*lines, oldPoint, newPoint, factory);
        } catch (const std::exception& e) {
            qDebug() << caller << "route" << code << "geometry not readable:" << e.what();
        }
        if (!dragged)
            continue;
        // The length is the one getTratteLnGisLun would read back from the row just written.
        if (!statements.writeGeometry(routePkid, writeGeometry(*dragged), integerBox(*dragged->getEnvelopeInternal()))
            || !statements.setLength(code, model.measureRouteCm(*dragged)))
            return false;
        model.cacheHolder().appendNodo(CacheHolder::QueueTrattaModi, code, false);
    }
    return true;
}

// The lengths of a project's infrastructure rows summed per route, every row read once.
class RouteRowSums
{
public:
    bool read(QSqlDatabase& db, const QString& table, bool base, const char* caller)
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("select code_tratta,num_tratti,lun_tratto_cm,source from %1 order by pkid").arg(table))) {
            qDebug() << caller << "Db error:" << q.lastError().text();
            return false;
        }
        while (q.next()) {
            const QString key = q.value(0).toString();
            const qint64 length = q.value(2).toLongLong();
            const bool first = !m_infByRoute.contains(key);
            if (first)
                m_infByRoute.insert(key, {q.value(1).toInt(), length});
            // The key belongs to the text before each of its marks ("R_SUB_2" to R); a route's
            // own rows are found under it whatever else its code holds.
            for (int mark = key.indexOf(subroutes::kMark); mark >= 0; mark = key.indexOf(subroutes::kMark, mark + 1)) {
                const QString route = key.left(mark);
                const int number = subroutes::number(key, route);
                if (first && number > 0)
                    m_subs[route].append({number, length});
                if (base && q.value(3).toInt() != 3)
                    m_liveSubNumbers[route].append(number);
            }
        }
        return true;
    }

    // The sum of a route's rows; none when the route needs the full recomputation (a code of
    // a sub-route or added piece, or live sub-route rows beyond its count, which it prunes).
    std::optional<qint64> of(const QString& code) const
    {
        if (code.contains(subroutes::kMark) || code.contains(QLatin1String("_ADDU")))
            return std::nullopt;
        const Inf main = m_infByRoute.value(code, {0, 0});
        for (const int number : m_liveSubNumbers.value(code)) {
            if (number < 1 || number > main.count)
                return std::nullopt;
        }
        qint64 sum = main.length;
        for (const Sub& sub : m_subs.value(code)) {
            if (sub.number <= main.count)
                sum += sub.length;
        }
        return sum;
    }

private:
    struct Inf
    {
        int count;
        qint64 length;
    };
    struct Sub
    {
        int number;
        qint64 length;
    };
    QHash<QString, Inf> m_infByRoute; // the first row of each code_tratta, whatever its source
    QHash<QString, QVector<Sub>> m_subs; // route -> its numbered sub-routes' first rows
    QHash<QString, QVector<int>> m_liveSubNumbers; // route -> numbers of its live sub-route rows (0: none)
};

// Code and stored length of every live route.
bool readStoredLengths(QSqlDatabase& db, const char* caller, QVector<QPair<QString, QVariant>>& stored)
{
    QSqlQuery routes(db);
    routes.setForwardOnly(true);
    if (!routes.exec(QStringLiteral("select code,lunghezza_cm from tratte_ln where source!=3"))) {
        qDebug() << caller << "Db error:" << routes.lastError().text();
        return false;
    }
    while (routes.next())
        stored.append({routes.value(0).toString(), routes.value(1)});
    return true;
}

} // namespace

// --- routes

bool RecordsModel::fixRtreeSegments(const QString& code)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select xmin,ymin,xmax,ymax,pkid from tratte_ln where code=? and geom is not null"));
    q.addBindValue(code);
    bool any = false;
    if (q.exec()) {
        while (q.next()) {
            any = true;
            m_scopeJournal.insert(NttSpatialIndex::TratteLn, q.value(4).toInt(),
                                  geos::geom::Envelope(q.value(0).toDouble(), q.value(2).toDouble(),
                                                       q.value(1).toDouble(), q.value(3).toDouble()));
        }
    }
    return DBase::checkQueryError(QStringLiteral("RecordsModel::fixRtreeSegments"), q, true) && any;
}

bool RecordsModel::addNewSegmentGeom(const QByteArray& wkb, QString& code, int& lengthCm)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "new_segment_op");
    const bool ok = op.begin() && op.finish(addNewSegmentGeomNoLock(wkb, code, lengthCm));
    if (!ok)
        code.clear();
    return ok;
}

bool RecordsModel::addNewSegmentGeomNoLock(const QByteArray& wkb, QString& code, int& lengthCm)
{
    const char* caller = "RecordsModel::addNewSegmentGeom";
    code.clear();
    if (formrecord::refuseReadOnly(*this, caller))
        return false;
    geos::geom::Envelope box;
    if (!measureRouteWkb(*this, wkb, box, lengthCm, caller))
        return false;
    const QString newCode = suggestNewCode(QStringLiteral("tratte_ln"), QStringLiteral("S"));
    if (newCode.isEmpty())
        return false;

    Savepoint scope(m_db, "new_segment", &m_scopeJournal);
    QVariantList values{newCode, wkb};
    values << boxValues(box);
    if (!scope.begin()
        || !lifecycle::exec(m_db,
                            QStringLiteral("insert into tratte_ln(code,dt_local,source,created,geom,xmin,ymin,xmax,ymax) "
                                           "values(?,datetime('now'),1,1,?,?,?,?,?)"),
                            values, caller)
        || !fixRtreeSegments(newCode) || !scope.release())
        return false;
    code = newCode;
    m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, code, false);
    return true;
}

bool RecordsModel::saveSegmentGeom(int routePkid, const QByteArray& wkb, int& lengthCm)
{
    bool ok;
    {
        DbLocker locker(m_work);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "save_segment_op");
        ok = op.begin() && op.finish(saveSegmentGeomNoLock(routePkid, wkb, lengthCm));
    }
    if (ok) {
        noteReload(ReloadNotice::Routes);
        mapChanged();
    }
    return ok;
}

bool RecordsModel::saveSegmentGeomNoLock(int routePkid, const QByteArray& wkb, int& lengthCm)
{
    const char* caller = "RecordsModel::saveSegmentGeom";
    if (formrecord::refuseReadOnly(*this, caller))
        return false;
    geos::geom::Envelope box;
    if (!measureRouteWkb(*this, wkb, box, lengthCm, caller))
        return false;

    Savepoint scope(m_db, "save_segment", &m_scopeJournal);
    if (!scope.begin())
        return false;
    if (!RouteStatements(*this, caller).writeGeometry(routePkid, wkb, box))
        return false;
    const QString code = codeOfPkid(QStringLiteral("tratte_ln"), routePkid, caller);
    if (!scope.release())
        return false;
    m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, code, false);
    return true;
}

// --- nodes

bool RecordsModel::moveNode(int nodePkid, const vyk::GPoint& newPoint, bool moveRouteVertices)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "move_node_op");
    return op.begin() && op.finish(moveNodeNoLock(nodePkid, newPoint, moveRouteVertices));
}

bool RecordsModel::moveNodeNoLock(int nodePkid, const vyk::GPoint& newPoint, bool moveRouteVertices)
{
    const char* caller = "RecordsModel::moveNode";
    if (formrecord::refuseReadOnly(*this, caller))
        return false;
    if (!vyk::isUsableCoordinate(newPoint.x, newPoint.y)) {
        qDebug() << caller << "refused a point that is not usable:" << newPoint.x << newPoint.y;
        return false;
    }
    const geos::geom::GeometryFactory& factory = *geometryFactory();
    const QByteArray newWkb = vyk::pointToWkb(newPoint, &factory);

    vyk::GPoint oldPoint;
    bool hadPoint = false; // without one, nothing lies at the node to follow it
    QString nodeCode;
    if (!readMovedNode(m_db, nodePkid, caller, oldPoint, hadPoint, nodeCode))
        return false;

    Savepoint scope(m_db, "move_node", &m_scopeJournal);
    if (!scope.begin())
        return false;
    const geos::geom::Envelope nodeBox = vyk::toIntegerEnvelope(newPoint);
    QVariantList values{newWkb};
    values << boxValues(nodeBox) << nodePkid;
    int changed = 0;
    if (!lifecycle::exec(m_db,
                         QStringLiteral("update nodi_pt set geom=?, xmin=?, ymin=?, xmax=?, ymax=?, %1, "
                                        "dt_local=datetime('now'), id_master=NULL where pkid=? and source!=3")
                             .arg(QLatin1String(lifecycle::kChangeSource)),
                         values, caller, &changed)
        || changed != 1)
        return false;
    m_scopeJournal.remove(NttSpatialIndex::NodiPt, nodePkid);
    m_scopeJournal.insert(NttSpatialIndex::NodiPt, nodePkid, nodeBox);

    // The terminations of a building node follow it.
    if (hadPoint && !nodeCode.isEmpty()) {
        bool ok = false;
        const QVariant inf = lifecycle::value(m_db, QStringLiteral("select pkid from nodi_inf where code_node=?"),
                                              {nodeCode}, caller, &ok);
        if (!ok || (!inf.isNull() && !updateTerminazioneFromNodo(inf.toInt(), true, oldPoint)))
            return false;
    }

    if (hadPoint && moveRouteVertices && !dragRoutesAtNode(*this, oldPoint, newPoint, caller))
        return false;

    if (!scope.release())
        return false;
    m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, nodeCode, false);
    return true;
}

bool RecordsModel::recalcAllRouteLengths()
{
    const char* caller = "RecordsModel::recalcAllRouteLengths";
    Q_ASSERT(m_work.lockHeldByCurrentThread());
    const bool base = currentFormat() != 1;
    const QString table = base ? QStringLiteral("tratte_inf") : QStringLiteral("tratte_inf_ab");

    // Every infrastructure row is read once and the sums are made here; a route whose stored
    // length differs gets updFormTratteLn's length update (one statement prepared once, one
    // cache refresh at the end, inside the scope), and only a route that keeps live sub-route rows beyond its
    // count goes through updFormTratteLn itself, which prunes them.
    RouteRowSums sums;
    QVector<QPair<QString, QVariant>> stored;
    if (!sums.read(m_db, table, base, caller) || !readStoredLengths(m_db, caller, stored))
        return false;

    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "recalc_lengths");
    if (!op.begin())
        return false;
    RouteStatements statements(*this, caller);
    for (const auto& [code, length] : stored) {
        const std::optional<qint64> sum = sums.of(code);
        if (!sum) {
            if (!updFormTratteLnNoLock(code))
                return false;
        } else if ((length.isNull() ? 0 : length.toLongLong()) != *sum && !statements.writeLength(code, *sum)) {
            return false;
        }
    }
    return op.finish(true);
}
