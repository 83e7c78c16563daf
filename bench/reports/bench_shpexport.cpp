// The network shapefiles of a generated 100,000-node project in EPSG:32632, ours beside raw
// shapelib writing the same records (same selects, WKB reader and transformation): the
// format-0 node and route layers and the eleven layers of a format-1 project. The files
// must be byte-equal.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <shapefil.h>

#include <geos/geom/CoordinateArraySequence.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/io/WKBReader.h>
#include <geos/linearref/LengthIndexedLine.h>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "benchproject.h"
#include "dataexporter.h"
#include "vykproj.h"

namespace {

// Hashes a whole file in one read. The result of open is not looked at: a path that cannot be
// opened gives no bytes and so the digest of empty input, which means a file absent on both sides
// compares as equal.
QByteArray digest(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The reference: the node layer written straight through shapelib, as its users write one.
bool rawNodes(EdiModel& model, const QString& base, int epsg)
{
    vyk::Proj& proj = model.projections();
    // Geometries are taken as stored in EPSG:3857, so each point has to pass through this pair of
    // projections before it is written.
    const vyk::ProjEntry& from = proj.getProjection(3857);
    const vyk::ProjEntry& to = proj.getProjection(epsg);
    SHPHandle shp = SHPCreate(QFile::encodeName(base + ".shp").constData(), SHPT_POINT);
    // With a plain code page name such as this one, shapelib writes it to a .cpg file beside the
    // table. That is why sameFiles also compares a .cpg.
    DBFHandle dbf = DBFCreateEx(QFile::encodeName(base + ".dbf").constData(), "UTF-8");
    QFile prj(base + ".prj");
    prj.open(QIODevice::WriteOnly);
    // The three leading bytes are the UTF-8 byte order mark. They belong to the byte comparison of
    // the .prj, so dropping them here would make the projection files differ.
    prj.write("\xEF\xBB\xBF" + vyk::Proj::getWKT(epsg).toUtf8());
    prj.close();
    // The write calls below address the fields by position, 0 to 3 in this order. A field inserted
    // here shifts the indexes used in the loop. Width 18 with no decimals keeps the identifier a
    // whole number although the type is double.
    DBFAddField(dbf, "ID", FTDouble, 18, 0);
    DBFAddField(dbf, "via", FTString, 255, 0);
    DBFAddField(dbf, "civico", FTString, 255, 0);
    DBFAddField(dbf, "idcomune", FTInteger, 9, 0);
    ExportIdMap ids;
    DbLocker locker(&model);
    QSqlQuery q(*model.getDb());
    q.setForwardOnly(true);
    // Identifiers are asked for in a pass of their own, with true as the last argument, before the
    // pass that writes; the writing loop passes false. Both selects use the same filter, so a code
    // met below has already been through this loop.
    q.exec("SELECT code FROM nodi_pt where source != 3");
    while (q.next())
        ids.getId(0, q.value(0).toString(), true);
    q.exec("SELECT pkid,code,geom,indirizzo,civico FROM nodi_pt where source != 3");
    int record = 0;
    while (q.next()) {
        const QString id = ids.getId(0, q.value(1).toString(), false);
        vyk::GPoint p;
        // A geometry that cannot be read as a point skips the row before anything is written and
        // leaves the counter alone, so shape n and table row n keep describing the same node.
        if (!vyk::wkbToPoint(p, q.value(2).toByteArray()))
            continue;
        proj.project(from, to, &p.x, &p.y, nullptr, 1);
        // The vertex was projected in place just above, so p now holds target coordinates. Passing
        // -1 to SHPWriteObject appends, and the object must be destroyed here because shapelib
        // hands it over to the caller.
        SHPObject* o = SHPCreateSimpleObject(SHPT_POINT, 1, &p.x, &p.y, nullptr);
        SHPWriteObject(shp, -1, o);
        SHPDestroyObject(o);
        DBFWriteDoubleAttribute(dbf, record, 0, id.toDouble());
        // The cut counts UTF-8 bytes, to match the field width, and not letters: 200 two-byte
        // letters make 400 bytes, of which 255 are kept.
        DBFWriteStringAttribute(dbf, record, 1, q.value(3).toString().toUtf8().left(255).constData());
        DBFWriteStringAttribute(dbf, record, 2, q.value(4).toString().toUtf8().left(255).constData());
        DBFWriteIntegerAttribute(dbf, record, 3, 0);
        ++record;
    }
    // Closing completes the headers of both files, so they can be compared only after this
    // function has returned.
    DBFClose(dbf);
    SHPClose(shp);
    return true;
}

// The files every shapelib user opens: shapes, table marked UTF-8, projection.
struct RawLayer
{
    // Both handles belong to this struct and are closed once by its destructor, so a layer is
    // handed on by reference, as addArc does. Callers use dbf directly to add fields and write
    // attributes, while shapes go through add().
    SHPHandle shp;
    DBFHandle dbf;
    // The type given here fixes the shape type of the whole file, and calls to add() have to pass
    // the same one. The .prj needs no explicit close, because the QFile closes itself when the
    // constructor ends.
    RawLayer(const QString& base, int type, int epsg)
    {
        shp = SHPCreate(QFile::encodeName(base + ".shp").constData(), type);
        dbf = DBFCreateEx(QFile::encodeName(base + ".dbf").constData(), "UTF-8");
        QFile prj(base + ".prj");
        prj.open(QIODevice::WriteOnly);
        prj.write("\xEF\xBB\xBF" + vyk::Proj::getWKT(epsg).toUtf8());
    }
    // The files are complete only once the layer has gone out of scope. rawRoutes reaches that
    // point on return, rawAbLayers at the end of each turn of its layer loop.
    ~RawLayer()
    {
        DBFClose(dbf);
        SHPClose(shp);
    }
    // Appends a shape; its record number.
    int add(int type, const std::vector<double>& x, const std::vector<double>& y)
    {
        // The vertex count comes from x alone, so y must be at least as long. Shapelib copies the
        // coordinates into the object, and the vectors may be temporaries, as they are for the
        // point layers.
        SHPObject* o = SHPCreateSimpleObject(type, int(x.size()), x.data(), y.data(), nullptr);
        const int record = SHPWriteObject(shp, -1, o);
        SHPDestroyObject(o);
        return record;
    }
};

// Gives the caller an owned geometry, or null for an empty value or bytes that GEOS rejects. GEOS
// reports bad WKB by throwing, and catching it here lets one broken row be skipped instead of
// ending the run.
std::unique_ptr<geos::geom::Geometry> readWkb(EdiModel& model, const QByteArray& wkb)
{
    if (wkb.isEmpty())
        return nullptr;
    try {
        geos::io::WKBReader reader(*model.geometryFactory());
        return reader.read(reinterpret_cast<const unsigned char*>(wkb.constData()), wkb.size());
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Accepts the three line types and nothing else. A geometry collection is refused even when it
// holds just lines, and the callers then skip the row.
bool lineal(const geos::geom::Geometry& g)
{
    const auto t = g.getGeometryTypeId();
    return t == geos::geom::GEOS_LINESTRING || t == geos::geom::GEOS_MULTILINESTRING || t == geos::geom::GEOS_LINEARRING;
}

// The geometry's vertices in the target system, as one part.
int addArc(EdiModel& model, RawLayer& layer, geos::geom::Geometry& g, int epsg)
{
    vyk::Proj& proj = model.projections();
    vyk::GeosProjector projector(proj, proj.getProjection(3857), proj.getProjection(epsg));
    // Projection happens in place, so the caller's geometry is changed for good. rawRoutes hands
    // over a clone for that reason, while rawAbLayers passes a geometry it has just read and does
    // not use again.
    g.apply_rw(projector);
    std::vector<vyk::GPoint> vertices;
    // The -1 tells the caller that no shape was added. It must then write no attributes, or the
    // table would gain a row without a shape.
    if (!vyk::geometryVertices(&g, vertices))
        return -1;
    std::vector<double> x, y;
    for (const vyk::GPoint& v : vertices) {
        x.push_back(v.x);
        y.push_back(v.y);
    }
    return layer.add(SHPT_ARC, x, y);
}

// Measures a line in EPSG:32632 whatever system the export targets. Lengths in EPSG:3857 are
// stretched by about 1/cos(latitude), roughly 1.41 at 45 degrees, so the stored coordinates cannot
// be measured directly. The work is done on a clone because the caller still needs the original in
// EPSG:3857.
double metres32632(EdiModel& model, const geos::geom::Geometry& g)
{
    std::unique_ptr<geos::geom::Geometry> copy = g.clone();
    vyk::Proj& proj = model.projections();
    vyk::GeosProjector projector(proj, proj.getProjection(3857), proj.getProjection(32632));
    copy->apply_rw(projector);
    return copy->getLength();
}

// The route layer: a route with sub-routes is cut into its own piece and theirs by their
// lengths, else written whole with its stored length.
bool rawRoutes(EdiModel& model, const QString& base, int epsg)
{
    // This select runs twice, first to hand out identifiers and then to write. Its column
    // positions are used as bare numbers below: 3 is the stored route length, 4 the number of
    // sub-routes and 5 the length of the route's own piece.
    const char* routes = R"(SELECT a.pkid,a.code,a.geom,a.lunghezza_cm,b.num_tratti,b.lun_tratto_cm
        FROM tratte_ln a, tratte_inf b where a.source!=3 and a.code=b.code_tratta and b.source!=3)";
    RawLayer layer(base, SHPT_ARC, epsg);
    DBFAddField(layer.dbf, "ID", FTDouble, 18, 0);
    DBFAddField(layer.dbf, "lunghezza", FTDouble, 12, 2);
    DbLocker locker(&model);
    QSqlQuery q(*model.getDb());
    q.setForwardOnly(true);
    QHash<QString, qint64> subs;
    // An underscore is a wildcard in LIKE, so it is escaped to match only a literal _SUB_ in the
    // code. The order by rowid matters together with the contains test below: when a code occurs
    // more than once, its earliest row supplies the length.
    q.exec(R"(select code_tratta,lun_tratto_cm from tratte_inf where code_tratta like '%\_SUB\_%' escape '\'
        order by rowid)");
    while (q.next()) {
        if (!subs.contains(q.value(0).toString()))
            subs.insert(q.value(0).toString(), q.value(1).toLongLong());
    }
    ExportIdMap ids;
    // Sub-route 2 of a route with code T7 is looked up as T7_SUB_2. Numbering starts at 1, as in
    // both loops that call this.
    auto subCode = [](const QString& code, int i) { return QStringLiteral("%1_SUB_%2").arg(code).arg(i); };
    q.exec(routes);
    while (q.next()) {
        ids.getId(ExportIdMap::Routes, q.value(1).toString(), true);
        // A route asks for its identifier first and then its sub-routes in rising number, before
        // the next route does. Numbers without a row of their own are passed over here and again
        // when the pieces are collected.
        for (int i = 1; i <= q.value(4).toInt(); ++i) {
            if (subs.contains(subCode(q.value(1).toString(), i)))
                ids.getId(ExportIdMap::Routes, subCode(q.value(1).toString(), i), true);
        }
    }
    // Clones its input, because addArc projects in place and the geometry is const here. A shape
    // that yields no vertices leaves neither a shape nor a table row behind.
    auto write = [&](const geos::geom::Geometry& g, const QString& id, double metres) {
        std::unique_ptr<geos::geom::Geometry> copy = g.clone();
        const int record = addArc(model, layer, *copy, epsg);
        if (record < 0)
            return;
        DBFWriteDoubleAttribute(layer.dbf, record, 0, id.toDouble());
        DBFWriteDoubleAttribute(layer.dbf, record, 1, metres);
    };
    // Stored lengths are whole centimetres, so the smallest positive one is 0.01 m. Comparing with
    // this value therefore separates zero and negative lengths, which are replaced by a measured
    // one, from the rest.
    const double epsilon = 1.1920928955078125e-07;
    q.exec(routes);
    while (q.next()) {
        std::unique_ptr<geos::geom::Geometry> g = readWkb(model, q.value(2).toByteArray());
        if (!g || !lineal(*g))
            continue;
        const QString code = q.value(1).toString();
        // The route's own piece comes first, followed by the sub-routes that were found. This
        // order is also the order along the line, since the cutting below walks the list from the
        // start of the geometry.
        std::vector<std::pair<QString, double>> pieces{
            {ids.getId(ExportIdMap::Routes, code, false), q.value(5).toLongLong() / 100.0}};
        for (int i = 1; i <= q.value(4).toInt(); ++i) {
            const auto found = subs.constFind(subCode(code, i));
            if (found != subs.constEnd())
                pieces.emplace_back(ids.getId(ExportIdMap::Routes, found.key(), false), found.value() / 100.0);
        }
        // Without sub-routes the geometry is written unchanged. A stored 1250 cm becomes 12.50 m;
        // zero or less is replaced by the measured length. A route that declares sub-routes but
        // has no rows for them does not come here: it is cut below into one piece covering the
        // full line.
        if (q.value(4).toInt() == 0) {
            const qint64 cm = q.value(3).toLongLong();
            double metres = cm > 0 ? cm / 100.0 : 0;
            write(*g, pieces.front().first, metres > epsilon ? metres : metres32632(model, *g));
            continue;
        }
        std::vector<vyk::GPoint> vertices;
        vyk::geometryVertices(g.get(), vertices);
        // GEOS refuses a line string of exactly one point, so routes with fewer than two vertices
        // are left out before one is built.
        if (vertices.size() < 2)
            continue;
        auto coords = std::make_unique<geos::geom::CoordinateArraySequence>();
        for (const vyk::GPoint& v : vertices)
            coords->add(geos::geom::Coordinate(v.x, v.y));
        std::unique_ptr<geos::geom::LineString> line = model.geometryFactory()->createLineString(std::move(coords));
        // This length is in EPSG:3857 units and serves only to place the cuts. The stored lengths
        // supply proportions, so the two need not agree.
        const double total = line->getLength();
        double sum = 0;
        for (const auto& piece : pieces)
            sum += piece.second;
        // The index keeps a pointer to the line, which therefore has to outlive it.
        geos::linearref::LengthIndexedLine indexed(line.get());
        double start = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const double end = i + 1 == pieces.size()
                ? total
                : start + (sum > 0 ? pieces[i].second / sum : 1.0 / double(pieces.size())) * total;
            std::unique_ptr<geos::geom::Geometry> part(indexed.extractLine(start, end));
            start = end;
            write(*part, pieces[i].first, pieces[i].second > epsilon ? pieces[i].second : metres32632(model, *part));
        }
    }
    return true;
}

// One field of a format-1 layer: a text, a number, a decoded key, the point's note or the
// item's, or a text with its line feeds as spaces.
struct RawField
{
    const char* name;
    DBFFieldType type;
    int width;
    // Bit n stands for the layer bound as n, so 18 (2 + 16) puts the field in layers 1 and 4.
    unsigned layers; // bit per layer; 0 for all
    char kind; // 't', 'i', 'd', 'n', 'l'
    // Position in the layer's select. For kind 'n' the column after it is read as well, when this
    // one is null, so the point's note and the item's note have to stay next to each other in the
    // SQL.
    int column;
    const char* deco;
};

struct RawAbLayer
{
    const char* suffix;
    bool lines;
    int layer; // bound as :1; -1 for none
    const char* sql;
    std::vector<RawField> fields;
};

std::vector<RawAbLayer> abLayers()
{
    // Column 0 is the geometry in all four selects of this function, and rawAbLayers relies on
    // that. The other positions are repeated in the field lists, so a column inserted in the
    // middle moves the numbers after it.
    const char* nodes = R"(select a.geom,a.code,a.indirizzo,a.civico,a.notes,b.notes,b.shp_id,
            b.fk_avanza,b.fk_cantiere,b.fk_building_type,b.ebw_totale,b.ebw_stato,b.fk_spec_id,b.fk_propri,
            b.fk_posa_nodo,b.fk_edificio_pos,b.ebw_flag_p,b.label,b.ebw_serial,b.ebw_matric
            from nodi_pt a, nodi_inf_ab b
            where a.source!=3 and b.source!=3 and a.code=b.code_node and b.scheda=:1)";
    const std::vector<RawField> nodeFields{
        {"code", FTString, 64, 0, 't', 1, nullptr},         {"indirizzo", FTString, 255, 0, 't', 2, nullptr},
        {"civico", FTString, 255, 0, 't', 3, nullptr},      {"note", FTString, 255, 0, 'n', 4, nullptr},
        {"shp_id", FTString, 255, 0, 't', 6, nullptr},      {"avanza", FTString, 255, 0, 'd', 7, "idavanza"},
        {"cantiere", FTString, 255, 0, 'd', 8, "idcantiere"}, {"buildtype", FTString, 255, 1, 'd', 9, "idbuilding_type"},
        {"totaleui", FTInteger, 9, 1, 'i', 10, nullptr},    {"stato", FTString, 255, 1, 't', 11, nullptr},
        {"spec_id", FTString, 255, 6, 'd', 12, "idspec_id"}, {"propri", FTString, 255, 0, 'd', 13, "idpropri"},
        {"posa", FTString, 255, 24, 'd', 14, "idposa_nodo"}, {"pos_edi", FTString, 255, 16, 'd', 15, "idedificio_pos"},
        {"nuovaposa", FTInteger, 9, 18, 'i', 16, nullptr},  {"label", FTString, 255, 0, 't', 17, nullptr},
        {"serial", FTString, 255, 4, 't', 18, nullptr},     {"matric", FTString, 255, 4, 't', 19, nullptr}};
    const char* routes = R"(select a.geom,a.code,a.notes,b.notes,b.shp_id,b.lun_tratto_cm,
            b.fk_avanza,b.fk_cantiere,b.fk_ripristino,b.ripristino_cm,b.fk_ebw_tipo_p,b.fk_propri,b.fk_guy_type,
            b.larghezza,a.cache_tubi,b.fk_surface_mater,b.fk_core_mater,b.core_mat_1
            from tratte_ln a, tratte_inf_ab b
            where a.source!=3 and b.source!=3 and a.code=b.code_tratta and b.scheda=:1)";
    const std::vector<RawField> routeFields{
        {"code", FTString, 64, 0, 't', 1, nullptr},         {"note", FTString, 255, 0, 'n', 2, nullptr},
        {"shp_id", FTString, 255, 0, 't', 4, nullptr},      {"lun_cm", FTInteger, 255, 0, 'i', 5, nullptr},
        {"avanza", FTString, 255, 0, 'd', 6, "idavanza"},   {"cantiere", FTString, 255, 0, 'd', 7, "idcantiere"},
        {"rip", FTString, 255, 1, 'd', 8, "idripristino"},  {"rip_cm", FTInteger, 255, 1, 'i', 9, nullptr},
        {"type", FTString, 255, 1, 'd', 10, "idebw_tipo_p"}, {"propri", FTString, 255, 0, 'd', 11, "idpropri"},
        {"posa", FTString, 255, 2, 'd', 12, "idguy_type"},  {"largh", FTInteger, 255, 1, 'i', 13, nullptr},
        {"tipo_mtubi", FTString, 255, 1, 'l', 14, nullptr}, {"mat_surf", FTString, 255, 1, 'd', 15, "idmater"},
        {"mat_core", FTString, 255, 1, 'd', 16, "idmater"}, {"mat_core_m", FTInteger, 255, 1, 'i', 17, nullptr}};
    const char* items = R"(select a.geom,a.code,a.notes,b.notes,b.shp_id,b.descriptio,
            b.acceptan_1,b.numero,b.numero_por,b.peso,b.fk_bay,b.fk_spec_id_splice,b.fk_splice_type,
            b.fk_splice_method,b.fk_tipo_posa,b.pta_enel
            from nodi_pt a, nodi_rete_ab b
            where a.source!=3 and b.source!=3 and a.code=b.code_node and b.scheda=:1)";
    const std::vector<RawField> itemFields{
        {"code", FTString, 64, 0, 't', 1, nullptr},          {"note", FTString, 255, 0, 'n', 2, nullptr},
        {"shp_id", FTString, 255, 0, 't', 4, nullptr},       {"nome", FTString, 255, 0, 't', 5, nullptr},
        {"acceptan", FTString, 255, 1, 't', 6, nullptr},     {"numero", FTInteger, 9, 1, 'i', 7, nullptr},
        {"porte", FTInteger, 9, 0, 'i', 8, nullptr},         {"peso", FTString, 255, 0, 't', 9, nullptr},
        {"tipo_bay", FTString, 255, 1, 'd', 10, "idbay"},    {"tipo_spl", FTString, 255, 2, 'd', 11, "idspec_id_splice"},
        {"tipo_giun", FTString, 255, 2, 'd', 12, "idsplice_type"}, {"meto_giun", FTString, 255, 2, 'd', 13, "idsplice_method"},
        {"posa", FTString, 255, 0, 'd', 14, "idtipo_posa"},  {"pta_enel", FTInteger, 9, 0, 'i', 15, nullptr}};
    std::vector<RawAbLayer> out;
    int n = 0;
    // The place in this list is both the value bound to scheda and the bit tested in the field
    // masks: _building is 0 and _mit_hub is 5. Reordering the names would change the rows and the
    // fields of each file.
    for (const char* s : {"_building", "_uub", "_mit_terminal_enclosure", "_point_of_interest", "_access_point", "_mit_hub"})
        out.push_back({s, false, n++, nodes, nodeFields});
    out.push_back({"_underground_route", true, 0, routes, routeFields});
    out.push_back({"_aerial_route", true, 1, routes, routeFields});
    out.push_back({"_mit_bay", false, 0, items, itemFields});
    out.push_back({"_sheath_splice", false, 1, items, itemFields});
    // The join gives one record per pair of sheath and route, so a sheath that runs through three
    // routes is written three times with the geometry of each. No parameter is bound, and the
    // fields carry mask 0.
    out.push_back({"_sheath_with_loc", true, -1, R"(select a.geom,s.code,a.code,s.shp_id,s.fk_sheath_id,s.label,s.lun_cavo
            from tratte_ln a, tratte_sheath t, sheath s
            where a.source!=3 and t.source!=3 and s.source!=3 and a.code=t.code_tratta and s.code=t.code_sheath)",
                   {{"code", FTString, 64, 0, 't', 1, nullptr}, {"code_tratta", FTString, 64, 0, 't', 2, nullptr},
                    {"shp_id", FTString, 255, 0, 't', 3, nullptr}, {"cavo", FTString, 255, 0, 'd', 4, "idsheath_id"},
                    {"label", FTString, 255, 0, 't', 5, nullptr}, {"lun_cm", FTInteger, 255, 0, 'i', 6, nullptr}}});
    return out;
}

// The eleven format-1 layers, each field written by its kind.
bool rawAbLayers(EdiModel& model, const QString& base, int epsg)
{
    vyk::Proj& proj = model.projections();
    const vyk::ProjEntry& from = proj.getProjection(3857);
    const vyk::ProjEntry& to = proj.getProjection(epsg);
    DbLocker locker(&model);
    QHash<QString, QHash<int, QString>> decoded;
    // Loads a whole table on first use and answers later keys from memory, so a large layer does
    // not run a query per field. An unknown key gives an empty text, and a null key is looked up
    // as 0. The table name is put into the SQL as text because SQLite cannot bind identifiers.
    auto deco = [&](const char* table, int key) {
        auto found = decoded.find(table);
        if (found == decoded.end()) {
            QSqlQuery d(*model.getDb());
            d.exec(QStringLiteral("select pkid,descr from %1").arg(table));
            QHash<int, QString> values;
            while (d.next())
                values.insert(d.value(0).toInt(), d.value(1).toString());
            found = decoded.insert(table, values);
        }
        return found->value(key);
    };
    for (const RawAbLayer& l : abLayers()) {
        // A layer without a bound value gets no bit, so it keeps just the fields whose mask is 0.
        const unsigned bit = l.layer < 0 ? 0 : 1u << l.layer;
        std::vector<RawField> fields;
        // The filtered list fixes the table's field order: the index in this list is the field
        // index passed to shapelib further down. For _mit_hub, whose bit 32 appears in no mask,
        // nine fields remain.
        for (const RawField& f : l.fields) {
            if (f.layers == 0 || (f.layers & bit))
                fields.push_back(f);
        }
        RawLayer layer(base + l.suffix, l.lines ? SHPT_ARC : SHPT_POINT, epsg);
        for (const RawField& f : fields)
            DBFAddField(layer.dbf, f.name, f.type, f.width, 0);
        QSqlQuery q(*model.getDb());
        q.setForwardOnly(true);
        q.prepare(l.sql);
        if (l.layer >= 0)
            q.bindValue(0, l.layer);
        q.exec();
        while (q.next()) {
            int record = -1;
            if (l.lines) {
                std::unique_ptr<geos::geom::Geometry> g = readWkb(model, q.value(0).toByteArray());
                // The order of the tests matters: the pointer first, then the type, and addArc
                // last because it already appends the shape. From there on a table row has to
                // follow.
                if (!g || !lineal(*g) || (record = addArc(model, layer, *g, epsg)) < 0)
                    continue;
            } else {
                vyk::GPoint p;
                if (!vyk::wkbToPoint(p, q.value(0).toByteArray()))
                    continue;
                proj.project(from, to, &p.x, &p.y, nullptr, 1);
                record = layer.add(SHPT_POINT, {p.x}, {p.y});
            }
            for (int i = 0; i < int(fields.size()); ++i) {
                const RawField& f = fields[size_t(i)];
                QString text;
                switch (f.kind) {
                // This continue belongs to the field loop, not to the switch, so an integer field
                // skips the text write at the bottom.
                case 'i': DBFWriteIntegerAttribute(layer.dbf, record, i, q.value(f.column).toInt()); continue;
                case 'd': text = deco(f.deco, q.value(f.column).toInt()); break;
                // Only an SQL null falls back to the second note. An empty text in the first
                // column counts as a note and is written as it is.
                case 'n': text = q.value(q.isNull(f.column) ? f.column + 1 : f.column).toString(); break;
                case 'l': text = q.value(f.column).toString().replace('\n', ' '); break;
                default: text = q.value(f.column).toString();
                }
                DBFWriteStringAttribute(layer.dbf, record, i, text.toUtf8().constData());
            }
        }
    }
    return true;
}

// Equal means the same bytes in all five files of a layer. The loop stops at the first difference.
bool sameFiles(const QString& a, const QString& b)
{
    for (const char* ext : {".shp", ".shx", ".dbf", ".prj", ".cpg"}) {
        if (digest(a + ext) != digest(b + ext))
            return false;
    }
    return true;
}

} // namespace

KV_BENCH_MAIN(bench_shpexport)
{
    // This check comes before any work, and a build it turns down ends the program with a status
    // of its own.
    if (!kvbench::start("bench_shpexport", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    const int nodes = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 100000, 300);
    const int runs = kvbench::scaled(3, 1);
    const int epsg = 32632;
    QTemporaryDir dir;
    {
        // Each project lives in its own block, so the format-0 model is destroyed before the
        // format-1 model is created.
        std::unique_ptr<EdiModel> model = benchProject(0, nodes);
        if (!model)
            return 1;
        const QString ours = dir.filePath("ours");
        const QString ref = dir.filePath("ref_nodi_ln");
        // Repeated runs write to the same base name, so the comparison that follows sees the files
        // left by the last one. The exporter is built inside the timed part, as the raw side also
        // sets up its own objects there.
        const double oursMs = bestMs(runs, [&] {
            DataExporter exporter(*model, model->projections(), model->geometryFactory());
            exporter.exportNodes(ours, epsg, 0);
        });
        const double refMs = bestMs(runs, [&] { rawNodes(*model, ref, epsg); });
        const bool sameNodes = sameFiles(ours + "_nodi_ln", ref);
        std::printf("format 0 nodes (%d): ours %.1f ms, raw shapelib %.1f ms, ratio %.2f (target <= 1.5), files %s\n",
                    nodes, oursMs, refMs, oursMs / refMs, sameNodes ? "byte-equal" : "DIFFER");
        kvbench::check(sameNodes, "format 0 nodes: the files differ");
        const double routesMs = bestMs(runs, [&] {
            DataExporter exporter(*model, model->projections(), model->geometryFactory());
            exporter.exportRoutes(ours, epsg);
        });
        const QString refRoutes = dir.filePath("ref_tratte_ln");
        const double refRoutesMs = bestMs(runs, [&] { rawRoutes(*model, refRoutes, epsg); });
        const bool sameRoutes = sameFiles(ours + "_tratte_ln", refRoutes);
        std::printf("format 0 routes with their pieces: ours %.1f ms, raw shapelib %.1f ms, ratio %.2f (target <= 1.5), "
                    "files %s\n",
                    routesMs, refRoutesMs, routesMs / refRoutesMs, sameRoutes ? "byte-equal" : "DIFFER");
        kvbench::check(sameRoutes, "format 0 routes: the files differ");
    }
    {
        std::unique_ptr<EdiModel> model = benchProject(1, nodes);
        if (!model)
            return 1;
        const double abMs = bestMs(runs, [&] { model->exportDataFormato(dir.filePath("ab"), 0, epsg); });
        const double refMs = bestMs(runs, [&] { rawAbLayers(*model, dir.filePath("ref"), epsg); });
        // After the first differing layer the && stops further hashing, so the printed result
        // tells that something differs but not which layer.
        bool equal = true;
        for (const RawAbLayer& l : abLayers())
            equal = equal && sameFiles(dir.filePath("ab") + l.suffix, dir.filePath("ref") + l.suffix);
        std::printf("format 1, eleven layers: ours %.1f ms, raw shapelib %.1f ms, ratio %.2f (target <= 1.5), files %s\n",
                    abMs, refMs, abMs / refMs, equal ? "byte-equal" : "DIFFER");
        // A failed check does not stop the program: the mismatch shows in the printed line, and
        // the exit status is taken at the end. Only the equality is passed to check; the ratio
        // against the target is just printed.
        kvbench::check(equal, "format 1, eleven layers: the files differ");
    }
    return kvbench::exitStatus();
}
