// Shapefile layers of the network export.
#include "dataexporter.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>
#include <limits>

#include <geos/geom/CoordinateArraySequence.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/io/WKBReader.h>
#include <geos/linearref/LengthIndexedLine.h>

#include "dbase.h"
#include "storedgeometry.h"
#include "vykproj.h"
#include "shplayer.h"
#include "subroutes.h"

// Turns database rows into point and line shapefiles, decoding each row's stored WKB, moving it
// from EPSG 3857 to the requested projection, and writing a shape followed by its attributes. Some
// layers are driven by field lists passed to one shared writer, while the node and route layers
// have their own loops and take numeric IDs from m_ids. Those two loops need a first pass that
// shows the codes to m_ids before IDs are read back, and the route pass also fills m_subRoutes. An
// export function returns an empty string on success and a failure code otherwise, and holds the
// database lock from before its first query until it returns.
const QString DataExporter::kOpenFailed = QStringLiteral("OPEN_FAILED");
const QString DataExporter::kDb = QStringLiteral("DB");

namespace {

// Lengths in metres not above this count as missing and are measured from the geometry instead.
constexpr double kFloatEpsilon = 1.1920928955078125e-07;

// How a query column becomes an attribute. NoteOr reads two neighbouring columns, so the column
// after its own must hold the fallback text.
enum ValueKind { Text, Int, Deco, NoteOr, NoLineFeeds };

} // namespace

// One attribute of a field-list layer: its DBF declaration together with where its value comes
// from. writeAbLayer walks the same list twice, first to declare the fields and then to fill them
// for each record.
struct DataExporter::Field
{
    const char* name;
    DBFFieldType type;
    int width;
    int decimals;
    unsigned layers; // bit per layer number; 0 for every layer
    ValueKind kind;
    // Position in the select list, so a list and its query must change together. Column 0 is the
    // geometry and column 1 the code that labels the row when its geometry is read.
    int column;
    // Lookup table for the Deco kind; the other kinds leave it null.
    const char* decoTable = nullptr;

    // With layers = 6 (bits 1 and 2), layer 2 gives 6 & 4 and is included, while layer 3 gives 6 &
    // 8 = 0 and is not. A layer of -1 must only meet fields whose mask is 0, because the test for
    // 0 comes first and avoids a negative shift.
    bool inLayer(int layer) const { return layers == 0 || (layers & (1u << layer)) != 0; }
};

DataExporter::DataExporter(DBase& db, vyk::Proj& proj, const geos::geom::GeometryFactory* factory)
    : m_base(db), m_proj(proj), m_factory(factory)
{
}

DataExporter::~DataExporter() = default;

// Translates a pkid into its descr text, reading the whole table on first use and answering from
// m_deco afterwards. The returned reference points into that cache or to a static empty string, so
// use it before the next call, which may insert another table.
const QString& DataExporter::deco(const char* table, int pkid)
{
    const QString name = QLatin1String(table);
    auto found = m_deco.find(name);
    if (found == m_deco.end()) {
        QHash<int, QString> values;
        QSqlQuery q(*m_base.getDb());
        q.setForwardOnly(true);
        // Table names come from this file's fixed field lists only.
        if (q.exec(QStringLiteral("select pkid,descr from %1").arg(name))) {
            while (q.next())
                values.insert(q.value(0).toInt(), q.value(1).toString());
        } else {
            qDebug() << "DataExporter::deco" << "Db error:" << q.lastError().text();
        }
        // Stored even when the query failed: the table is then not asked again, its codes give
        // empty text and the export carries on.
        found = m_deco.insert(name, values);
    }
    static const QString empty;
    const auto value = found->constFind(pkid);
    // An unknown pkid yields empty text. A NULL foreign key arrives here as 0, because the caller
    // converts it with toInt().
    return value == found->constEnd() ? empty : value.value();
}

// Expects coordinates in 3857 and measures in UTM zone 32N, whose unit is close to a true metre.
// Web Mercator stretches lengths with latitude, by about 1.41 times at 45 degrees, so its own
// length would be far too large.
double DataExporter::lengthIn32632(const geos::geom::Geometry& geometry)
{
    // apply_rw changes coordinates in place, so the projection runs on a copy and the caller's
    // geometry stays in 3857.
    std::unique_ptr<geos::geom::Geometry> copy = geometry.clone();
    vyk::GeosProjector projector(m_proj, m_proj.getProjection(3857), m_proj.getProjection(32632));
    copy->apply_rw(projector);
    return copy->getLength();
}

// Reprojects the given geometry in place, so pass one that is in 3857 and not needed in that form
// afterwards. A false result means no attributes may be written, since there is no new record to
// hold them.
bool DataExporter::writeArc(ShpLayer& layer, geos::geom::Geometry& geometry, int epsg)
{
    if (epsg != 3857) {
        vyk::GeosProjector projector(m_proj, m_proj.getProjection(3857), m_proj.getProjection(epsg));
        geometry.apply_rw(projector);
    }
    std::vector<vyk::GPoint> vertices;
    if (!vyk::geometryVertices(&geometry, vertices))
        return false;
    // The shape call takes x and y as separate arrays of equal length, so the points are split
    // here.
    std::vector<double> x(vertices.size()), y(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        x[i] = vertices[i].x;
        y[i] = vertices[i].y;
    }
    return layer.appendShape(SHPT_ARC, int(vertices.size()), x.data(), y.data());
}

// Writes one route record with the length it is given, which is a recorded or measured figure and
// not the length of the projected shape. The piece is cloned because writeArc would otherwise move
// the caller's geometry.
bool DataExporter::writeRouteArc(ShpLayer& layer, const geos::geom::Geometry& piece, int epsg, const QString& id,
                                 double metres)
{
    std::unique_ptr<geos::geom::Geometry> copy = piece.clone();
    // The shape goes first: the attribute calls below belong to the record it adds.
    if (!writeArc(layer, *copy, epsg))
        return false;
    layer.real(QStringLiteral("ID"), id.toDouble());
    layer.real(QStringLiteral("lunghezza"), metres);
    return true;
}

namespace {

std::unique_ptr<geos::geom::Geometry> readGeometry(const geos::geom::GeometryFactory* factory, const QByteArray& wkb,
                                                   const vyk::StoredRow& row)
{
    return vyk::readStoredWkb(wkb, *factory, row);
}

// A linear ring has its own type id in GEOS although it is a kind of line string, so it is listed
// separately. Points, polygons and mixed collections are refused.
bool isLineal(const geos::geom::Geometry& g)
{
    const auto type = g.getGeometryTypeId();
    return type == geos::geom::GEOS_LINESTRING || type == geos::geom::GEOS_MULTILINESTRING
        || type == geos::geom::GEOS_LINEARRING;
}

// Logs the error and hands back the failure code, so a caller can do both in one return. Callers
// that return bool drop the code.
QString queryFailed(const char* caller, const QSqlQuery& q)
{
    qDebug() << caller << "Db error:" << q.lastError().text();
    return DataExporter::kDb;
}

// The end of a layer: a failed query or write leaves no file of it.
QString finish(const char* caller, const QSqlQuery& q, ShpLayer& shp)
{
    // The write state is tested first because a failed write ends the row loop early. Otherwise
    // lastError() is what separates the normal end of the rows from a read error, as next()
    // returns false for both.
    if (shp.failed() || !q.lastError().isValid())
        return shp.commit() ? QString() : DataExporter::kOpenFailed;
    return queryFailed(caller, q);
}

} // namespace

// Shared writer for the field-list layers. The layer number serves twice, as the value bound to
// the query's only parameter and as the bit tested in each field's mask; -1 means the query has no
// parameter. Rows whose geometry cannot be used are left out without failing the layer.
QString DataExporter::writeAbLayer(const char* caller, const QString& path, bool lines, int epsg, const QString& sql,
                                   int layer, const std::vector<Field>& fields)
{
    const vyk::ProjEntry& from = m_proj.getProjection(3857);
    const vyk::ProjEntry& to = m_proj.getProjection(epsg);
    ShpLayer shp;
    if (!shp.create(path, lines ? SHPT_ARC : SHPT_POINT, vyk::Proj::getWKT(epsg)))
        return kOpenFailed;
    for (const Field& f : fields) {
        if (f.inLayer(layer))
            shp.addField(QLatin1String(f.name), f.type, f.width, f.decimals);
    }

    // Held until the function returns, so the lookup queries that deco runs inside the row loop
    // are covered too.
    DbLocker locker(&m_base);
    QSqlQuery q(*m_base.getDb());
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        return queryFailed(caller, q);
    if (layer >= 0)
        q.bindValue(0, layer);
    if (!q.exec())
        return queryFailed(caller, q);
    // Stops at the first write failure instead of reading the remaining rows; finish then decides
    // the result.
    while (!shp.failed() && q.next()) {
        const QByteArray wkb = q.value(0).toByteArray();
        if (lines) {
            std::unique_ptr<geos::geom::Geometry> g = readGeometry(m_factory, wkb, {caller, q.value(1)});
            if (!g || !isLineal(*g) || !writeArc(shp, *g, epsg))
                continue;
        } else {
            vyk::GPoint p;
            if (!vyk::wkbToPoint(p, wkb, {caller, q.value(1)}))
                continue;
            // Overwrites the point's own coordinates. Data is stored in 3857, so that target needs
            // no conversion.
            if (epsg != 3857)
                m_proj.project(from, to, &p.x, &p.y, nullptr, 1);
            if (!shp.appendShape(SHPT_POINT, 1, &p.x, &p.y))
                continue;
        }
        for (const Field& f : fields) {
            // Must be the same test as when the fields were declared, or a value would be set for
            // a field the layer does not have.
            if (!f.inLayer(layer))
                continue;
            const QString name = QLatin1String(f.name);
            switch (f.kind) {
            case Text: shp.text(name, q.value(f.column).toString()); break;
            case Int: shp.integer(name, q.value(f.column).toLongLong()); break;
            case Deco: shp.text(name, deco(f.decoTable, q.value(f.column).toInt())); break;
            case NoteOr:
                // Only NULL falls through to the next column. An empty but non-NULL first note
                // wins and leaves the attribute empty.
                shp.text(name, q.isNull(f.column) ? q.value(f.column + 1).toString() : q.value(f.column).toString());
                break;
            case NoLineFeeds:
                shp.text(name, q.value(f.column).toString().replace(QLatin1Char('\n'), QLatin1Char(' ')));
                break;
            }
        }
    }
    return finish(caller, q, shp);
}

// Exports the nodes of one layer, 0 to 5. The number selects the file suffix, the field bits and
// the rows whose scheda equals it, so the order of the suffixes cannot change on its own. A number
// out of range returns the empty success value and writes nothing.
QString DataExporter::exportAbNodes(const QString& basePath, int epsg, int layer)
{
    static const char* const suffixes[] = {"_building.", "_uub.", "_mit_terminal_enclosure.", "_point_of_interest.",
                                           "_access_point.", "_mit_hub."};
    if (layer < 0 || layer > 5)
        return QString();
    const unsigned all = 0;
    // The note field uses columns 4 and 5, which is why shp_id continues at 6. A mask such as (1u
    // << 1) | (1u << 2) puts spec_id in the _uub and _mit_terminal_enclosure files only.
    const std::vector<Field> fields = {
        {"code", FTString, 64, 0, all, Text, 1},
        {"indirizzo", FTString, 255, 0, all, Text, 2},
        {"civico", FTString, 255, 0, all, Text, 3},
        {"note", FTString, 255, 0, all, NoteOr, 4},
        {"shp_id", FTString, 255, 0, all, Text, 6},
        {"avanza", FTString, 255, 0, all, Deco, 7, "idavanza"},
        {"cantiere", FTString, 255, 0, all, Deco, 8, "idcantiere"},
        {"buildtype", FTString, 255, 0, 1u << 0, Deco, 9, "idbuilding_type"},
        {"totaleui", FTInteger, 9, 0, 1u << 0, Int, 10},
        {"stato", FTString, 255, 0, 1u << 0, Text, 11},
        {"spec_id", FTString, 255, 0, (1u << 1) | (1u << 2), Deco, 12, "idspec_id"},
        {"propri", FTString, 255, 0, all, Deco, 13, "idpropri"},
        {"posa", FTString, 255, 0, (1u << 3) | (1u << 4), Deco, 14, "idposa_nodo"},
        {"pos_edi", FTString, 255, 0, 1u << 4, Deco, 15, "idedificio_pos"},
        {"nuovaposa", FTInteger, 9, 0, (1u << 1) | (1u << 4), Int, 16},
        {"label", FTString, 255, 0, all, Text, 17},
        {"serial", FTString, 255, 0, 1u << 2, Text, 18},
        {"matric", FTString, 255, 0, 1u << 2, Text, 19},
    };
    // chopped(1) drops the suffix's closing dot, so base "out" with layer 0 gives "out_building".
    // The join writes a record per matching pair, so a node without a nodi_inf_ab row is absent.
    // In SQL, source!=3 also drops rows whose source is NULL.
    return writeAbLayer("DataExporter::exportAbNodes", basePath + QLatin1String(suffixes[layer]).chopped(1), false,
                        epsg, QStringLiteral(R"(select a.geom,a.code,a.indirizzo,a.civico,a.notes,b.notes,b.shp_id,
            b.fk_avanza,b.fk_cantiere,b.fk_building_type,b.ebw_totale,b.ebw_stato,b.fk_spec_id,b.fk_propri,
            b.fk_posa_nodo,b.fk_edificio_pos,b.ebw_flag_p,b.label,b.ebw_serial,b.ebw_matric
            from nodi_pt a, nodi_inf_ab b
            where a.source!=3 and b.source!=3 and a.code=b.code_node and b.scheda=:1)"),
                        layer, fields);
}

// Same scheme as exportAbNodes, but joined to nodi_rete_ab and with layers 0 and 1 only.
QString DataExporter::exportAbNodiRete(const QString& basePath, int epsg, int layer)
{
    static const char* const suffixes[] = {"_mit_bay.", "_sheath_splice."};
    if (layer < 0 || layer > 1)
        return QString();
    const unsigned all = 0;
    // The note takes columns 2 and 3, so shp_id is at 4.
    const std::vector<Field> fields = {
        {"code", FTString, 64, 0, all, Text, 1},
        {"note", FTString, 255, 0, all, NoteOr, 2},
        {"shp_id", FTString, 255, 0, all, Text, 4},
        {"nome", FTString, 255, 0, all, Text, 5},
        {"acceptan", FTString, 255, 0, 1u << 0, Text, 6},
        {"numero", FTInteger, 9, 0, 1u << 0, Int, 7},
        {"porte", FTInteger, 9, 0, all, Int, 8},
        {"peso", FTString, 255, 0, all, Text, 9},
        {"tipo_bay", FTString, 255, 0, 1u << 0, Deco, 10, "idbay"},
        {"tipo_spl", FTString, 255, 0, 1u << 1, Deco, 11, "idspec_id_splice"},
        {"tipo_giun", FTString, 255, 0, 1u << 1, Deco, 12, "idsplice_type"},
        {"meto_giun", FTString, 255, 0, 1u << 1, Deco, 13, "idsplice_method"},
        {"posa", FTString, 255, 0, all, Deco, 14, "idtipo_posa"},
        {"pta_enel", FTInteger, 9, 0, all, Int, 15},
    };
    return writeAbLayer("DataExporter::exportAbNodiRete", basePath + QLatin1String(suffixes[layer]).chopped(1),
                        false, epsg, QStringLiteral(R"(select a.geom,a.code,a.notes,b.notes,b.shp_id,b.descriptio,
            b.acceptan_1,b.numero,b.numero_por,b.peso,b.fk_bay,b.fk_spec_id_splice,b.fk_splice_type,
            b.fk_splice_method,b.fk_tipo_posa,b.pta_enel
            from nodi_pt a, nodi_rete_ab b
            where a.source!=3 and b.source!=3 and a.code=b.code_node and b.scheda=:1)"),
                        layer, fields);
}

// The line counterpart of exportAbNodes: layer 0 is the underground file and layer 1 the aerial
// one, again matched to scheda. Here the shape comes from tratte_ln and most attributes from
// tratte_inf_ab.
QString DataExporter::exportAbTratte(const QString& basePath, int epsg, int layer)
{
    static const char* const suffixes[] = {"_underground_route.", "_aerial_route."};
    if (layer < 0 || layer > 1)
        return QString();
    const unsigned all = 0;
    const unsigned under = 1u << 0;
    // The two material fields share the idmater table, which deco loads just once. The tube text
    // has its line feeds replaced by spaces before it is stored.
    const std::vector<Field> fields = {
        {"code", FTString, 64, 0, all, Text, 1},
        {"note", FTString, 255, 0, all, NoteOr, 2},
        {"shp_id", FTString, 255, 0, all, Text, 4},
        {"lun_cm", FTInteger, 255, 0, all, Int, 5},
        {"avanza", FTString, 255, 0, all, Deco, 6, "idavanza"},
        {"cantiere", FTString, 255, 0, all, Deco, 7, "idcantiere"},
        {"rip", FTString, 255, 0, under, Deco, 8, "idripristino"},
        {"rip_cm", FTInteger, 255, 0, under, Int, 9},
        {"type", FTString, 255, 0, under, Deco, 10, "idebw_tipo_p"},
        {"propri", FTString, 255, 0, all, Deco, 11, "idpropri"},
        {"posa", FTString, 255, 0, 1u << 1, Deco, 12, "idguy_type"},
        {"largh", FTInteger, 255, 0, under, Int, 13},
        {"tipo_mtubi", FTString, 255, 0, under, NoLineFeeds, 14},
        {"mat_surf", FTString, 255, 0, under, Deco, 15, "idmater"},
        {"mat_core", FTString, 255, 0, under, Deco, 16, "idmater"},
        {"mat_core_m", FTInteger, 255, 0, under, Int, 17},
    };
    return writeAbLayer("DataExporter::exportAbTratte", basePath + QLatin1String(suffixes[layer]).chopped(1), true,
                        epsg, QStringLiteral(R"(select a.geom,a.code,a.notes,b.notes,b.shp_id,b.lun_tratto_cm,
            b.fk_avanza,b.fk_cantiere,b.fk_ripristino,b.ripristino_cm,b.fk_ebw_tipo_p,b.fk_propri,b.fk_guy_type,
            b.larghezza,a.cache_tubi,b.fk_surface_mater,b.fk_core_mater,b.core_mat_1
            from tratte_ln a, tratte_inf_ab b
            where a.source!=3 and b.source!=3 and a.code=b.code_tratta and b.scheda=:1)"),
                        layer, fields);
}

QString DataExporter::exportAbSheath(const QString& basePath, int epsg)
{
    // "code" is the sheath, "code_tratta" (stored as "code_tratt") the route it runs in.
    const std::vector<Field> fields = {
        {"code", FTString, 64, 0, 0, Text, 1},
        {"code_tratta", FTString, 64, 0, 0, Text, 2},
        {"shp_id", FTString, 255, 0, 0, Text, 3},
        {"cavo", FTString, 255, 0, 0, Deco, 4, "idsheath_id"},
        {"label", FTString, 255, 0, 0, Text, 5},
        {"lun_cm", FTInteger, 255, 0, 0, Int, 6},
    };
    // There is one record per sheath and route pair, so a sheath that runs through three routes
    // appears three times, each with that route's line but with the same sheath length. The -1
    // goes with a query without a parameter and with fields whose masks are all 0.
    return writeAbLayer("DataExporter::exportAbSheath", basePath + QStringLiteral("_sheath_with_loc"), true, epsg,
                        QStringLiteral(R"(select a.geom,s.code,a.code,s.shp_id,s.fk_sheath_id,s.label,s.lun_cavo
            from tratte_ln a, tratte_sheath t, sheath s
            where a.source!=3 and t.source!=3 and s.source!=3 and a.code=t.code_tratta and s.code=t.code_sheath)"),
                        -1, fields);
}

// First pass over the nodes: passes each code to the id map with true, so the map has met them all
// before exportNodes asks with false. The caller must already hold the database lock.
bool DataExporter::offerNodeCodes()
{
    QSqlQuery q(*m_base.getDb());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT code FROM nodi_pt where source != 3"))) {
        queryFailed("DataExporter::exportNodes", q);
        return false;
    }
    while (q.next())
        m_ids.getId(ExportIdMap::Nodes, q.value(0).toString(), true);
    return !q.lastError().isValid();
}

// Writes the node points with their numeric ID and address. The municipality number is not read
// from the database: the same argument goes into every record.
QString DataExporter::exportNodes(const QString& basePath, int epsg, int municipalityId)
{
    const char* caller = "DataExporter::exportNodes";
    const vyk::ProjEntry& from = m_proj.getProjection(3857);
    const vyk::ProjEntry& to = m_proj.getProjection(epsg);
    ShpLayer shp;
    if (!shp.create(basePath + QStringLiteral("_nodi_ln"), SHPT_POINT, vyk::Proj::getWKT(epsg)))
        return kOpenFailed;
    shp.addField(QStringLiteral("ID"), FTDouble, 18, 0);
    shp.addField(QStringLiteral("via"), FTString, 255, 0);
    shp.addField(QStringLiteral("civico"), FTString, 255, 0);
    shp.addField(QStringLiteral("idcomune"), FTInteger, 9, 0);

    DbLocker locker(&m_base);
    // Runs under the same lock as the query below, which uses the same source filter, so both
    // passes go over the same set of nodes.
    if (!offerNodeCodes())
        return kDb;
    QSqlQuery q(*m_base.getDb());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT pkid,code,geom,indirizzo,civico FROM nodi_pt where source != 3")))
        return queryFailed(caller, q);
    while (!shp.failed() && q.next()) {
        const QString id = m_ids.getId(ExportIdMap::Nodes, q.value(1).toString(), false);
        vyk::GPoint p;
        if (!vyk::wkbToPoint(p, q.value(2).toByteArray(), {"nodi_pt", q.value(1)}))
            continue;
        if (epsg != 3857)
            m_proj.project(from, to, &p.x, &p.y, nullptr, 1);
        if (!shp.appendShape(SHPT_POINT, 1, &p.x, &p.y))
            continue;
        // The ID passes through a double, which is exact for whole numbers up to 2^53. Text that
        // is not a number would become 0.
        shp.real(QStringLiteral("ID"), id.toDouble());
        shp.text(QStringLiteral("via"), q.value(3).toString());
        shp.text(QStringLiteral("civico"), q.value(4).toString());
        shp.integer(QStringLiteral("idcomune"), municipalityId);
    }
    return finish(caller, q, shp);
}

namespace {

// Shared by offerRouteCodes and exportRoutes so that both passes select the same routes. They read
// the columns by position: 1 code, 2 geometry, 3 stored length, 4 sub-route count, 5 the route's
// own length.
constexpr auto kRouteQuery = R"(SELECT a.pkid,a.code,a.geom,a.lunghezza_cm,b.num_tratti,b.lun_tratto_cm
    FROM tratte_ln a, tratte_inf b where a.source!=3 and a.code=b.code_tratta and b.source!=3)";
// Every row a sub-route code ("<route>_SUB_<i>") can name, in table order.
constexpr auto kSubRouteQuery = R"(select code_tratta,lun_tratto_cm from tratte_inf
    where code_tratta like '%\_SUB\_%' escape '\' order by rowid)";

} // namespace

// Reads all sub-route rows once and groups them by route and number, which spares a query for each
// route. Clearing first keeps rows from an earlier run out of this one.
bool DataExporter::loadSubRoutes()
{
    m_subRoutes.clear();
    QSqlQuery sub(*m_base.getDb());
    sub.setForwardOnly(true);
    // The underscores in the pattern are escaped because LIKE would otherwise take each as any
    // single character.
    if (!sub.exec(QLatin1String(kSubRouteQuery))) {
        queryFailed("DataExporter::exportRoutes", sub);
        return false;
    }
    while (sub.next()) {
        // The digits follow the last mark: "<route>_SUB_<i>", the route's code may hold one too.
        const QString code = sub.value(0).toString();
        // For "A_SUB_1_SUB_2" the last mark splits off route "A_SUB_1" and number 2; cutting at
        // the first mark would credit the row to "A".
        const QString route = code.left(code.lastIndexOf(subroutes::kMark));
        const int i = subroutes::number(code, route);
        // Numbers start at 1, so anything lower is ignored. emplace does not overwrite an existing
        // entry, and rows arrive in rowid order.
        if (i >= 1)
            m_subRoutes[route].emplace(i, SubRoute{code, sub.value(1).toLongLong()});
    }
    if (sub.lastError().isValid()) {
        queryFailed("DataExporter::exportRoutes", sub);
        return false;
    }
    return true;
}

// Returns copies in ascending number order, up to and including count. With count 3 and stored
// numbers 1, 3 and 4 the result is 1 and 3: gaps are skipped and higher leftovers ignored. A count
// of 0 or an unknown route gives an empty list.
std::vector<DataExporter::SubRoute> DataExporter::subRoutesOf(const QString& route, int count) const
{
    std::vector<SubRoute> out;
    const auto found = m_subRoutes.constFind(route);
    if (found == m_subRoutes.constEnd())
        return out;
    for (auto it = found->cbegin(); it != found->cend() && it->first <= count; ++it)
        out.push_back(it->second);
    return out;
}

// First pass over the routes: loads m_subRoutes, then passes each route code and the sub-route
// codes it counts to the id map. exportRoutes depends on both results, so it cannot run its own
// query loop without this call.
bool DataExporter::offerRouteCodes()
{
    QSqlQuery q(*m_base.getDb());
    q.setForwardOnly(true);
    if (!loadSubRoutes())
        return false;
    if (!q.exec(QLatin1String(kRouteQuery))) {
        queryFailed("DataExporter::exportRoutes", q);
        return false;
    }
    while (q.next()) {
        const QString code = q.value(1).toString();
        m_ids.getId(ExportIdMap::Routes, code, true);
        for (const SubRoute& sub : subRoutesOf(code, q.value(4).toInt()))
            m_ids.getId(ExportIdMap::Routes, sub.code, true);
    }
    return !q.lastError().isValid();
}

// Writes a route without sub-routes as one line and any other as consecutive pieces, cut in
// proportion to their recorded lengths, each with its own ID.
QString DataExporter::exportRoutes(const QString& basePath, int epsg)
{
    const char* caller = "DataExporter::exportRoutes";
    // The result is not used; a lookup that throws does so here, before the layer is created.
    m_proj.getProjection(epsg);
    ShpLayer shp;
    if (!shp.create(basePath + QStringLiteral("_tratte_ln"), SHPT_ARC, vyk::Proj::getWKT(epsg)))
        return kOpenFailed;
    shp.addField(QStringLiteral("ID"), FTDouble, 18, 0);
    // 12 digits: a route of 10 km or more still fits with its centimetres.
    shp.addField(QStringLiteral("lunghezza"), FTDouble, 12, 2);

    DbLocker locker(&m_base);
    if (!offerRouteCodes())
        return kDb;
    QSqlQuery q(*m_base.getDb());
    q.setForwardOnly(true);
    if (!q.exec(QLatin1String(kRouteQuery)))
        return queryFailed(caller, q);
    while (!shp.failed() && q.next()) {
        std::unique_ptr<geos::geom::Geometry> geometry = readGeometry(m_factory, q.value(2).toByteArray(), {"tratte_ln", q.value(1)});
        if (!geometry || !isLineal(*geometry))
            continue;
        const QString code = q.value(1).toString();
        const QString routeId = m_ids.getId(ExportIdMap::Routes, code, false);
        const int n = q.value(4).toInt();
        const qint64 ownCm = q.value(5).toLongLong();

        // Pieces: the route's own row, then its sub-routes in number order.
        std::vector<std::pair<QString, double>> pieces{{routeId, ownCm / 100.0}};
        // Summed in whole centimetres, so no rounding builds up before the division by 100.
        qint64 sumCm = ownCm;
        for (const SubRoute& sub : subRoutesOf(code, n)) {
            sumCm += sub.lengthCm;
            pieces.emplace_back(m_ids.getId(ExportIdMap::Routes, sub.code, false), sub.lengthCm / 100.0);
        }

        if (n == 0) {
            // The flag selects the tratte_inf figure over the one stored on the route;
            // exportDataFormato sets it when it skips the recount that would refresh the stored
            // value.
            const qint64 storedCm = m_lengthsFromInf ? sumCm : q.value(3).toLongLong();
            // 1234 cm becomes 12.34 m. Zero or negative values become 0 and are then replaced by
            // the measured length.
            double length = storedCm > 0 ? storedCm / 100.0 : 0;
            if (!(length > kFloatEpsilon))
                length = lengthIn32632(*geometry);
            writeRouteArc(shp, *geometry, epsg, routeId, length);
            continue;
        }

        // The line that is cut is the one writeArc would write: every vertex in order.
        std::vector<vyk::GPoint> vertices;
        vyk::geometryVertices(geometry.get(), vertices);
        // A cut needs at least two points; this also catches an empty vertex list, since the
        // call's result is not checked.
        if (vertices.size() < 2)
            continue;
        auto coords = std::make_unique<geos::geom::CoordinateArraySequence>();
        for (const vyk::GPoint& v : vertices)
            coords->add(geos::geom::Coordinate(v.x, v.y));
        std::unique_ptr<geos::geom::LineString> line = m_factory->createLineString(std::move(coords));
        // Measured in 3857 units, which differ from recorded metres. That does not matter for
        // cutting, because only each piece's share of the total is applied to it.
        const double total = line->getLength();
        double sum = 0;
        for (const auto& piece : pieces)
            sum += piece.second;
        // Works on the line through a plain pointer, so line must outlive it.
        geos::linearref::LengthIndexedLine indexed(line.get());
        double start = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // Pieces without lengths share the line equally.
            const double share = sum > 0 ? pieces[i].second / sum : 1.0 / double(pieces.size());
            // The last piece ends exactly at the total, so rounding in the sums cannot leave a
            // stub of the route unwritten.
            const double end = (i + 1 == pieces.size()) ? total : start + share * total;
            std::unique_ptr<geos::geom::Geometry> part(indexed.extractLine(start, end));
            start = end;
            double length = pieces[i].second;
            // Without a recorded length the cut part itself is measured. It is still in 3857 here,
            // as lengthIn32632 requires; writeRouteArc projects its own copy afterwards.
            if (!(length > kFloatEpsilon))
                length = lengthIn32632(*part);
            writeRouteArc(shp, *part, epsg, pieces[i].first, length);
        }
    }
    return finish(caller, q, shp);
}
