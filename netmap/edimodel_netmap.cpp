// Network-map operations of the model: filling the in-memory spatial index from the work
// tables, moving a photo's entry, and the map filter.
#include "edimodel.h"
#include "storedgeometry.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>
#include <optional>

namespace {

// The integer cell around a point.
vyk::GeoExtent cellAround(double x, double y)
{
    // Rounding outwards keeps the point inside its box: (3.2, 7.8) gives 3, 7, 4, 8. A point on
    // whole coordinates gets a box of zero size.
    return vyk::GeoExtent(std::floor(x), std::floor(y), std::ceil(x), std::ceil(y));
}

} // namespace

// Each step takes and releases the database lock itself, so other threads may run between layers
// and meet an index that is only partly refilled. The result is true even after a failed query;
// errors go to checkQueryError.
bool EdiModel::refreshSpatialIndex()
{
    refreshSpatialIndexNodeSegments(QString(), true);
    refreshSpatialIndexTerminazione();
    refreshSpatialIndexPhotos();
    refreshSpatialIndexPni();
    return true;
}

// With an empty code both trees are rebuilt; with a code just that object's entries are replaced.
// Either way the project, modes, variant and format are read again first. Pass lock as false only
// when the caller already holds the database lock.
void EdiModel::refreshSpatialIndexNodeSegments(const QString& code, bool lock)
{
    std::optional<DbLocker> locker;
    if (lock)
        locker.emplace(this);

    // Defaults are set before the read, so an empty net_reference or a failed query leaves no
    // values from the previous project behind. If there are several rows, the last one wins.
    m_work.setCurrentProject(0);
    int format = 0;
    m_currentWorkMode = 0;
    m_currentEditMode = 0;
    m_currentVariant.clear();
    {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("select pkid,workmode,editmode,formato,code_vari from net_reference"))) {
            while (q.next()) {
                m_work.setCurrentProject(q.value(0).toInt());
                m_currentWorkMode = q.value(1).toInt();
                m_currentEditMode = q.value(2).toInt();
                format = q.value(3).toInt();
                m_currentVariant = q.value(4).toString();
                if (getIsObsolete())
                    m_currentEditMode = 1; // an obsolete client may only read
            }
        }
        q.finish();
    }
    {
        QMutexLocker state(&loaderStateMutex); // the loaders read the format under it
        // The format is collected in a local and published once, so loaders see the old value or
        // the new one, not the passing 0.
        m_currentFormat = format;
    }

    for (const auto& [table, tree] : {std::pair{"nodi_pt", int(NttSpatialIndex::NodiPt)},
                                      std::pair{"tratte_ln", int(NttSpatialIndex::TratteLn)}}) {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        // A table name cannot be a bound parameter, so it is put into the text from the fixed list
        // above; the code, which comes from outside, is bound.
        QString sql = QStringLiteral("select xmin,ymin,xmax,ymax,pkid,source from %1").arg(QLatin1String(table));
        if (code.isEmpty()) {
            m_spatialIndex.clear(tree);
        } else {
            sql += QLatin1String(" where code=:1");
            // The old entry goes before the row is read again, so a moved object does not stay
            // findable at its former place, and one now marked deleted drops out.
            m_spatialIndex.remove(tree, getNttIdTblNoLock(QLatin1String(table), code));
        }
        q.prepare(sql);
        if (!code.isEmpty())
            q.bindValue(0, code);
        if (q.exec()) {
            while (q.next()) {
                // Rows with source 3 are deleted ones that are still in the table; they must not
                // become selectable through the index.
                if (q.value(5).toInt() == 3)
                    continue;
                m_spatialIndex.insertBox(tree, q.value(4).toInt(),
                                         vyk::GeoExtent(q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(),
                                                        q.value(3).toInt()));
            }
        }
        checkQueryError(QStringLiteral("EdiModel::refreshSpatialIndexNodeSegments"), q, true);
    }
}

void EdiModel::refreshSpatialIndexTerminazione()
{
    DbLocker locker(this);
    m_spatialIndex.clear(NttSpatialIndex::Terminazione);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (q.exec(QStringLiteral("select pkid,geom_civico from terminazione where source!=3 and geom_civico is not null"))) {
        while (q.next()) {
            vyk::GPoint point;
            // A row whose blob is not a readable point gets no entry, so searches on this layer do
            // not find it.
            if (vyk::wkbToPoint(point, q.value(1).toByteArray(), {"terminazione", q.value(0)}))
                m_spatialIndex.insertBox(NttSpatialIndex::Terminazione, q.value(0).toInt(), cellAround(point.x, point.y));
        }
    }
    checkQueryError(QStringLiteral("EdiModel::refreshSpatialIndexTerminazione"), q, true);
}

void EdiModel::refreshSpatialIndexPhotos()
{
    DbLocker locker(this);
    // Both trees are emptied before either table is read, so if a query fails its layer stays
    // empty instead of keeping stale positions.
    m_spatialIndex.clear(NttSpatialIndex::NodePhotos);
    m_spatialIndex.clear(NttSpatialIndex::SegmentPhotos);
    for (const auto& [table, tree] : {std::pair{"node_photos", int(NttSpatialIndex::NodePhotos)},
                                      std::pair{"segment_photos", int(NttSpatialIndex::SegmentPhotos)}}) {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("select a.pkid,a.geom from %1 a").arg(QLatin1String(table)))) {
            while (q.next()) {
                vyk::GPoint point; // (0, 0) when the text holds no bracketed pair
                vyk::parseJsonCoordinate(point, q.value(1).toString());
                m_spatialIndex.insertBox(tree, q.value(0).toInt(), cellAround(point.x, point.y));
            }
        }
        checkQueryError(QStringLiteral("EdiModel::refreshSpatialIndexPhotos"), q, true);
    }
}

void EdiModel::refreshSpatialIndexPni()
{
    DbLocker locker(this);
    // The tables share the same key and box columns, so one loop fills them all. A further layer
    // with those columns needs just a new pair here.
    const std::pair<const char*, int> layers[] = {
        {"civici", NttSpatialIndex::Civici},     {"planimetria", NttSpatialIndex::Planimetria},
        {"strade", NttSpatialIndex::Strade},     {"cno", NttSpatialIndex::Cno},
        {"ripristini", NttSpatialIndex::Ripristini}, {"grafo", NttSpatialIndex::Grafo},
        {"aree_marvesta", NttSpatialIndex::AreeMarvesta},
    };
    for (const auto& [table, tree] : layers) {
        m_spatialIndex.clear(tree);
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        // The key comes first here and the box after it, unlike the node and route query, where
        // the box leads. The value indexes below depend on this order.
        if (q.exec(QStringLiteral("select pkid,xmin,ymin,xmax,ymax,0 from %1").arg(QLatin1String(table)))) {
            while (q.next())
                m_spatialIndex.insert(tree, q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(),
                                      q.value(3).toInt(), q.value(4).toInt());
        }
        checkQueryError(QStringLiteral("EdiModel::refreshSpatialIndexPni"), q, true);
    }
}

// Moves the photo in the index alone and writes nothing to the database. The next
// refreshSpatialIndexPhotos puts it back wherever the table's geom says, so the new position has
// to be stored there as well.
void EdiModel::newPhotoPosition(const QString& tableName, qint64 pkid, double x, double y)
{
    int tree = 0;
    if (tableName == QLatin1String("node_photos"))
        tree = NttSpatialIndex::NodePhotos;
    else if (tableName == QLatin1String("segment_photos"))
        tree = NttSpatialIndex::SegmentPhotos;
    else
        return;
    // Counted for either photo table even when pkid is not positive and no entry moves; an unknown
    // table name has already returned. The increment is atomic, as no lock is taken here.
    m_photosChanged.fetchAndAddOrdered(1);
    if (pkid > 0) {
        // Removing first keeps a single entry per photo; otherwise a search would also find it at
        // the old position.
        m_spatialIndex.remove(tree, int(pkid));
        m_spatialIndex.insertBox(tree, int(pkid), cellAround(x, y));
    }
}

// Returns whether the filter changed. With fireReload false nobody is notified, so the caller has
// to act on the result itself.
bool EdiModel::prepareMapFilter(bool fireReload)
{
    bool changed = false;
    {
        // The inner scope releases this lock before the signal goes out, since directly connected
        // slots run inside the emit.
        DbLocker locker(this);
        changed = m_cacheHolder.prepareMapFilter();
    }
    if (changed && fireReload) {
        // Raised before the signal, so that a slot running at once already finds the notice for
        // all layers.
        m_reloadNotice.raise(ReloadNotice::AllLayers);
        emit mapNeedRelead();
    }
    return changed;
}
