// Loaders of the project map's photo and background sources (loader threads), and of the
// group and cable sources (GUI thread, shared connection).
#include "edimodel.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>
#include <limits>

#include <geos/geom/CoordinateArraySequence.h>
#include <geos/geom/LineString.h>
#include <geos/io/WKBReader.h>

#include "geometryhelpers.h"
#include "storedgeometry.h"
#include "vyklayer.h"
#include "maploaderrun.h"
#include "source.h"
#include "workdbcontext.h"

namespace {

// Loads one photo table whole into the source. The source is emptied before the context is
// checked, so a run without a context, or one whose query fails, ends with no features. The exits
// go through run.finish, which supplies the return value. The table name is put into the SQL text
// as it stands, so it must be a literal, as it is in both callers.
bool loadPhotos(vyk::WorkerThreadContextBase* context, vyk::Source* source, const QString& table,
                const QString& operation, int photosChanged, QString& error)
{
    MapLoaderRun run(context, source, operation);
    source->clearFeatures(true);
    if (!run.hasContext())
        return run.finish(error);
    const int codeField = source->attributeDescriptor().indexOf(QStringLiteral("code"));
    const int themeField = source->attributeDescriptor().indexOf(QStringLiteral("theme"));
    QSqlQuery q(run.context()->database());
    if (!run.prepare(q, QStringLiteral("select pkid,code,geom,angleCalc,h_accuracy,v_accuracy from %1 where geom is not null")
                            .arg(table)) ||
        !run.exec(q, {}))
        return run.finish(error);
    // Reached after the query has started, so a failed load keeps the former number. The value was
    // read by the caller before the query ran and describes the state from before the load.
    source->setParameter(QStringLiteral("loadseq"), photosChanged);

    constexpr double epsilon = std::numeric_limits<double>::epsilon();
    const geos::geom::GeometryFactory* factory = source->getGeometryFactory();
    while (q.next()) {
        // A photo has a direction when either accuracy column differs from zero; a null reads as
        // 0. The angle is no test for this, because 0 is also a valid heading.
        const bool direction = std::abs(q.value(4).toDouble()) > epsilon || std::abs(q.value(5).toDouble()) > epsilon;
        vyk::GPoint p;
        vyk::parseJsonCoordinate(p, q.value(2).toString());
        // A point at the origin counts as no position and gets no feature.
        if (std::hypot(p.x, p.y) <= epsilon)
            continue;
        // Without a direction the end stays on the start, so the feature is a line of two equal
        // points, marked by theme 0.
        vyk::GPoint e = p;
        if (direction) {
            // Turns an angle measured clockwise from the y axis into one measured
            // counter-clockwise from the x axis. An angleCalc of 0 gives 450, then 90, so the end
            // lies at y + 10; 90 gives 360, so it lies at x + 10; 270 gives 180, so it lies at x -
            // 10.
            double degrees = 360 - q.value(3).toDouble() + 90;
            if (degrees > 360)
                degrees -= 360;
            const double a = degrees * M_PI / 180.0;
            e.x = p.x + 10 * std::cos(a);
            e.y = p.y + 10 * std::sin(a);
        }
        auto sequence = std::make_unique<geos::geom::CoordinateArraySequence>();
        sequence->add(geos::geom::Coordinate(p.x, p.y));
        sequence->add(geos::geom::Coordinate(e.x, e.y));
        // The factory takes over the raw sequence, hence the release.
        std::unique_ptr<geos::geom::Geometry> line(factory->createLineString(sequence.release()));
        run.addFeatureWith(q.value(0).toInt(), std::move(line),
                           {{codeField, q.value(1).toString()}, {themeField, direction ? 1 : 0}}, nullptr);
    }
    return run.finish(error);
}

// The background tables and the trees of the spatial index that hold their boxes.
const std::pair<const char*, int> kBackgroundLayers[] = {
    {"cno", NttSpatialIndex::Cno},           {"aree_marvesta", NttSpatialIndex::AreeMarvesta},
    {"grafo", NttSpatialIndex::Grafo},       {"ripristini", NttSpatialIndex::Ripristini},
    {"planimetria", NttSpatialIndex::Planimetria}, {"strade", NttSpatialIndex::Strade},
    {"civici", NttSpatialIndex::Civici},
};

// Packs three facts into one number: hundreds for an overhead note, tens for type BT, units for
// the state. Notes "linea aerea" with type "BT" and state "ko" give 100 + 10 + 3 = 113. The type
// is compared with its case, the notes and the state without. An empty state adds 0 and an
// unlisted one adds 2.
int grafoTheme(const QString& tipo, const QString& stato, const QString& notes)
{
    int theme = notes.contains(QLatin1String("aere"), Qt::CaseInsensitive) ? 100 : 0;
    if (tipo == QLatin1String("BT"))
        theme += 10;
    if (stato.compare(QLatin1String("OK"), Qt::CaseInsensitive) == 0)
        theme += 1;
    else if (stato.compare(QLatin1String("KO"), Qt::CaseInsensitive) == 0)
        theme += 3;
    else if (stato.contains(QLatin1String("ATTESA"), Qt::CaseInsensitive))
        theme += 4;
    else if (!stato.isEmpty())
        theme += 2;
    return theme;
}

} // namespace

// The envelope is unused: the photos are loaded whole, whatever part of the map is in view.
bool EdiModel::loadPhotosNodes(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                               const geos::geom::Envelope&, QString& error)
{
    return loadPhotos(context, source, QStringLiteral("node_photos"), QStringLiteral("EdiModel::loadPhotosNodes"),
                      getPhotosChanged(), error);
}

bool EdiModel::loadPhotosRoutes(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                                const geos::geom::Envelope&, QString& error)
{
    return loadPhotos(context, source, QStringLiteral("segment_photos"), QStringLiteral("EdiModel::loadPhotosRoutes"),
                      getPhotosChanged(), error);
}

// Loads the part of one background table that meets the envelope. The spatial index yields the ids
// and the table is then read row by row through one prepared query. The source parameters "tname"
// and "rtree" choose the table and its tree.
bool EdiModel::loadAdditional(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                              const geos::geom::Envelope& envelope, QString& error)
{
    MapLoaderRun run(context, source, QStringLiteral("EdiModel::loadAdditional"));
    if (!run.hasContext())
        return run.finish(error);
    const QString tname = run.textParameter("tname");
    const int tree = run.intParameter("rtree");
    // The table name goes into the SQL text: only the known layers with their own trees.
    bool known = false;
    // Name and tree must match as a pair. The ids come from the tree and the rows from the table,
    // so a known table with another layer's tree would draw unrelated rows.
    for (const auto& [table, layerTree] : kBackgroundLayers)
        known = known || (tname == QLatin1String(table) && tree == layerTree);
    if (!known) {
        run.fail(QStringLiteral("table %1 with tree %2 is not a background layer").arg(tname).arg(tree));
        return run.finish(error);
    }
    const bool cno = tname == QLatin1String("cno");
    const bool grafo = tname == QLatin1String("grafo");
    const bool areas = tname == QLatin1String("aree_marvesta");
    const int themeField = source->attributeDescriptor().indexOf(QStringLiteral("theme"));

    // In format 0 the cno areas share one layer; in other formats they get five, one for each
    // entry of areaKinds below.
    const int format = loaderState(false).format;
    if (cno)
        run.startLayers(QStringLiteral("aree_"), format == 0 ? 1 : 5);
    // Taken once before the loop, so the whole run is judged by one filter.
    const CacheHolder::MapFilter filter = m_cacheHolder.mapFilter();
    const int areaClass = 7; // "idarea_class" in the map filter

    // The extra columns start at index 2. For grafo, 2, 3 and 4 are tipo, stato and notes; for the
    // areas, 3 is the class. The reads in the loop depend on this order.
    const QString columns = grafo ? QStringLiteral(",tipo,stato,notes") : areas ? QStringLiteral(",tipo,fk_area_class")
                                                                            : QStringLiteral(",tipo");
    QSqlQuery q(run.context()->database());
    if (!run.prepare(q, QStringLiteral("select pkid,geom%1 from %2 where pkid=:1").arg(columns, tname)))
        return run.finish(error);
    // Cleared after the prepare succeeded, so a refused query does not reach this point and the
    // earlier features are not cleared here.
    source->clearFeatures(true);
    std::vector<int> ids;
    m_spatialIndex.search(tree, envelope, ids);
    static const QStringList areaKinds = {QStringLiteral("PFS"), QStringLiteral("PFP"), QStringLiteral("CAV"),
                                          QStringLiteral("AN"), QStringLiteral("POP")};
    for (int id : ids) {
        // The cheap test comes first, so an id already in the source costs no query. An id in the
        // index without a row in the table is passed over.
        if (source->hasFeature(id) || !run.exec(q, {id}) || !q.next())
            continue;
        // Applies to the areas alone, and only while the class filter is active. A null class
        // reads as 0 and passes only if 0 is among the keys.
        if (areas && filter.active[areaClass] && !filter.keys[areaClass].contains(q.value(3).toInt()))
            continue;
        auto geometry = run.readGeometry(q.value(1).toByteArray(), id);
        if (!geometry)
            continue;
        std::vector<std::pair<int, QVariant>> values;
        if (grafo)
            values.push_back({themeField, grafoTheme(q.value(2).toString(), q.value(3).toString(), q.value(4).toString())});
        vyk::IdFilter* layer = nullptr;
        // The position in areaKinds is the layer number: "CAV" gives 2. An unlisted type gives -1,
        // which is raised to 0, so it lands in the first layer with "PFS".
        if (cno)
            layer = run.layerFilter(format == 0 ? 0 : std::max(0, int(areaKinds.indexOf(q.value(2).toString()))));
        run.addFeatureWith(id, std::move(geometry), values, layer);
    }
    return run.finish(error);
}

namespace {

// Fills the source from the pkid and WKB of every row of the query, each id once.
bool fillFromRows(QSqlQuery& q, vyk::Source* source, bool routes, const QString& operation, QString& error)
{
    const geos::geom::GeometryFactory* factory = source->getGeometryFactory();
    while (q.next()) {
        const int id = q.value(0).toInt();
        if (source->hasFeature(id))
            continue; // a route laid twice is drawn once
        const QByteArray wkb = q.value(1).toByteArray();
        std::unique_ptr<geos::geom::Geometry> geometry;
        try {
            // The reader throws on malformed WKB; the catch below drops that row and the loop goes
            // on.
            geos::io::WKBReader reader(*factory);
            geometry = vyk::usableStored(
                reader.read(reinterpret_cast<const unsigned char*>(wkb.constData()), std::size_t(wkb.size())),
                {routes ? "tratte_ln" : "nodi_pt", id});
        } catch (const std::exception&) {
            continue;
        }
        if (!geometry)
            continue;
        std::unique_ptr<vyk::Feature> feature(source->createFeature(id, geometry.release()));
        // Routes start with 0 in their first attribute; nodes get no value here.
        if (routes)
            feature->values.setValue(0, 0);
        // Ownership passes to the source once addFeature has returned, so the release follows it.
        // After a throw the feature is still held here, and its geometry, a raw pointer, is picked
        // up separately to be freed.
        try {
            source->addFeature(feature.get());
            feature.release();
        } catch (const std::exception& e) {
            qDebug() << operation << e.what();
            std::unique_ptr<geos::geom::Geometry> refused(feature->geometry);
        }
    }
    // The loop ends alike on the last row and on an error, so the error has to be asked for. This
    // also catches a failed exec in loadRowsByQuery, since next() is false on a query that is not
    // active.
    if (q.lastError().isValid()) {
        error = QStringLiteral("Error on %1: %2").arg(operation, q.lastError().text());
        return false;
    }
    return true;
}

} // namespace

namespace {

// Runs the query bound with the id on the shared connection (the caller holds the lock)
// and fills the source from its rows; the source keeps its features when it does not prepare.
bool loadRowsByQuery(QSqlDatabase& db, const QString& sql, int id, vyk::Source* source, bool routes,
                     const QString& operation, QString& error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        error = QStringLiteral("Error on %1: %2").arg(operation, q.lastError().text());
        return false;
    }
    source->clearFeatures(true);
    q.bindValue(0, id);
    // The result is not tested here because fillFromRows reports the failure through lastError.
    q.exec();
    return fillFromRows(q, source, routes, operation, error);
}

} // namespace

// Goes from the group to its nodes by code, through the link table. Rows with source 3 are left
// out for links and nodes, while the group row itself is not tested. The lock lasts until the last
// row is read.
bool EdiModel::loadGroupNodesMap(int groupPkid, vyk::Source* source, QString& error)
{
    DbLocker locker(this);
    return loadRowsByQuery(m_db,
                           QStringLiteral("select f.pkid,f.geom from ntt_gr_master a "
                                          "inner join ntt_gr_nodi b on b.code_gr_master=a.code and b.source!=3 "
                                          "inner join nodi_pt f on f.code=b.code_ntt and f.source!=3 where a.pkid=:1"),
                           groupPkid, source, false, QStringLiteral("EdiModel::loadGroupNodesMap"), error);
}

bool EdiModel::loadGroupRoutesMap(int groupPkid, vyk::Source* source, QString& error)
{
    DbLocker locker(this);
    return loadRowsByQuery(m_db,
                           QStringLiteral("select f.pkid,f.geom from ntt_gr_master a "
                                          "inner join ntt_gr_tratte b on b.code_gr_master=a.code and b.source!=3 "
                                          "inner join tratte_ln f on f.code=b.code_ntt and f.source!=3 where a.pkid=:1"),
                           groupPkid, source, true, QStringLiteral("EdiModel::loadGroupRoutesMap"), error);
}

// In format 0 the cable reaches its routes through its tube sections, the tubes, and the
// infrastructures the tubes lie in; otherwise a sheath is linked to routes directly. Two tubes in
// one route return that route twice, and fillFromRows keeps the first.
bool EdiModel::loadCavoMap(int cavoPkid, vyk::Source* source, QString& error)
{
    DbLocker locker(this);
    // The sheath query also tests source on the starting row; the collcavo query does not.
    const QString sql =
        m_currentFormat == 0
            ? QStringLiteral("select f.pkid,f.geom from collcavo k "
                             "inner join tratte_cavo c on c.code_collcavo=k.code and c.source!=3 "
                             "inner join tratte_tubi t on t.code=c.code_tubo and t.source!=3 "
                             "inner join tubi_in_tratte b on b.code_tubo=t.code and b.source!=3 "
                             "inner join tratte_inf a on a.code=b.code_tratta_inf and a.source!=3 "
                             "inner join tratte_ln f on f.code=a.code_tratta and f.source!=3 where k.pkid=:1")
            : QStringLiteral("select f.pkid,f.geom from sheath s "
                             "inner join tratte_sheath ts on ts.code_sheath=s.code and ts.source!=3 "
                             "inner join tratte_ln f on f.code=ts.code_tratta and f.source!=3 "
                             "where s.pkid=:1 and s.source!=3");
    return loadRowsByQuery(m_db, sql, cavoPkid, source, true, QStringLiteral("EdiModel::loadCavoMap"), error);
}
