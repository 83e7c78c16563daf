// Shapefiles by shapelib, reprojected by PROJ from the generator's EPSG:3857 to UTM 32N;
// tables as CSV with a header line, fields quoted when they hold a comma, a quote or a line
// break.
#include "importfolder.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <proj.h>
#include <shapefil.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace sampleproject {

namespace {

// Turns a generated project into import folders: the shapefile layers and CSV tables of a load
// format, or a single network-plan layer. Network generates the project and parses the geometry
// texts of its rows into Features; blocks, quarters and patches derive further shapes from those,
// and Writer puts them on disk. Both entry points make a Writer and check its ok() before anything
// is generated, then stop at the first step that fails, with the reason in *error. A shapefile
// layer that fails is removed again, while layers written earlier in the same call stay.
struct XY
{
    double x, y;
};
using Part = std::vector<XY>;

// One record of a layer: all parts go into one shape under one CODE. A negative length means that
// none is known, and Writer::shapefile then stores NULL in LUNGH_CM rather than a number.
struct Feature
{
    QString code;
    std::vector<Part> parts;
    qint64 length = -1; // routes: the length in cm
};

// The innermost coordinate lists of a WKT text, each a part.
std::vector<Part> wktParts(const QString& wkt)
{
    // Matches a pair of parentheses with no other inside, so the nesting depth does not matter:
    // "POINT (1 2)" gives one part of one point, "MULTILINESTRING ((1 2, 3 4), (5 6, 7 8))" two
    // parts of two points.
    static const QRegularExpression group(QStringLiteral(R"(\(([^()]*)\))"));
    std::vector<Part> parts;
    for (auto it = group.globalMatch(wkt); it.hasNext();) {
        Part part;
        const QStringList points = it.next().captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& p : points) {
            // simplified() drops the blank after a comma and joins runs of blanks; without it " 3
            // 4" would split into an empty text first. Numbers after the second are ignored.
            const QStringList xy = p.simplified().split(QLatin1Char(' '));
            if (xy.size() >= 2)
                part.push_back({xy.at(0).toDouble(), xy.at(1).toDouble()});
        }
        // A part without a point is left out, so code that takes a part may index its first point.
        if (!part.empty())
            parts.push_back(std::move(part));
    }
    return parts;
}

QJsonArray rowsOf(const Project& project, const char* service)
{
    const Reply* r = project.find(QLatin1String(service));
    // A project without the service gives no rows, so its layer comes out empty instead of
    // failing.
    return r ? QJsonDocument::fromJson(r->json).object().value(QLatin1String("data")).toArray() : QJsonArray();
}

// Features of a service whose rows hold the code at 1 and the geometry at `geomAt`.
std::vector<Feature> features(const Project& project, const char* service, int geomAt, int lengthAt = -1)
{
    std::vector<Feature> out;
    for (const QJsonValue& v : rowsOf(project, service)) {
        const QJsonArray row = v.toArray();
        Feature f{row.at(1).toString(), wktParts(row.at(geomAt).toString())};
        // A JSON null is no double, so a route without a length keeps the -1.
        if (lengthAt >= 0 && row.at(lengthAt).isDouble())
            f.length = qint64(row.at(lengthAt).toDouble());
        // Rows without a geometry are dropped here, which is why patches() may take parts.front()
        // unchecked.
        if (!f.parts.empty())
            out.push_back(std::move(f));
    }
    return out;
}

// Starts inside out, so the first point sets all four bounds. Without points xmin stays above xmax
// and blocks() makes nothing.
struct Box
{
    double xmin = 1e300, ymin = 1e300, xmax = -1e300, ymax = -1e300;
};

Box envelope(const std::vector<Feature>& fs)
{
    Box b;
    for (const Feature& f : fs)
        for (const Part& p : f.parts)
            for (const XY& c : p) {
                b.xmin = std::min(b.xmin, c.x);
                b.ymin = std::min(b.ymin, c.y);
                b.xmax = std::max(b.xmax, c.x);
                b.ymax = std::max(b.ymax, c.y);
            }
    return b;
}

// A closed ring, clockwise as shapefiles want outer rings.
Part square(double x0, double y0, double x1, double y1)
{
    // The order is clockwise only with the south-west corner given first and y pointing north.
    // With one axis swapped the ring would turn the other way, which in a shapefile marks a hole.
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
}

// The base plan: a block every 100 m over the network, inset 10 m from its streets.
std::vector<Feature> blocks(const Box& b)
{
    std::vector<Feature> out;
    int n = 0;
    // The count follows from the envelope: 250 m by 120 m gives three columns and two rows, PL1 to
    // PL6, numbered west to east from the southern row. Blocks keep their full size at the east
    // and north edges and may reach past the envelope.
    for (double y = b.ymin; y < b.ymax; y += 100)
        for (double x = b.xmin; x < b.xmax; x += 100)
            out.push_back({QStringLiteral("PL%1").arg(++n), {square(x + 10, y + 10, x + 90, y + 90)}});
    return out;
}

// Service areas: the network's envelope in four quarters.
std::vector<Feature> quarters(const Box& b, const QString& prefix)
{
    const double mx = (b.xmin + b.xmax) / 2, my = (b.ymin + b.ymax) / 2;
    // South-west, south-east, north-west and north-east in this order; neighbours share the middle
    // lines exactly.
    return {{prefix + "1", {square(b.xmin, b.ymin, mx, my)}},
            {prefix + "2", {square(mx, b.ymin, b.xmax, my)}},
            {prefix + "3", {square(b.xmin, my, mx, b.ymax)}},
            {prefix + "4", {square(mx, my, b.xmax, b.ymax)}}};
}

// Restoration patches: a 6 m square at the middle of every fifth route.
std::vector<Feature> patches(const std::vector<Feature>& routes)
{
    std::vector<Feature> out;
    for (size_t k = 0; k < routes.size(); k += 5) {
        const Part& line = routes[k].parts.front();
        // For a generated route of three vertices this is index 1, its middle vertex; for a single
        // point it is index 0.
        const XY m = line[line.size() / 2];
        out.push_back({QStringLiteral("RP%1").arg(out.size() + 1), {square(m.x - 3, m.y - 3, m.x + 3, m.y + 3)}});
    }
    return out;
}

struct ProjDeleter
{
    void operator()(PJ* p) const { proj_destroy(p); }
};
struct ContextDeleter
{
    void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};

// Holds what the layers of one folder share: the path, the transformation and the projection text.
// The constructor reports nothing, so ok() has to return true before shapefile() or table() is
// called: shapefile() uses m_pj unchecked, and ok() also makes the folder.
class Writer
{
public:
    Writer(const QString& dir) : m_dir(dir), m_ctx(proj_context_create())
    {
        const QByteArray to = "EPSG:" + QByteArray::number(kImportEpsg);
        std::unique_ptr<PJ, ProjDeleter> raw(proj_create_crs_to_crs(m_ctx.get(), "EPSG:3857", to.constData(), nullptr));
        // Gives a second object whose axes are in x, y order, easting first, whatever order the
        // definitions name; the first one is released with raw.
        if (raw)
            m_pj.reset(proj_normalize_for_visualization(m_ctx.get(), raw.get()));
        std::unique_ptr<PJ, ProjDeleter> crs(proj_create(m_ctx.get(), to.constData()));
        // The text belongs to the crs object, so it is copied before that is destroyed. If PROJ
        // returns none, m_prj stays empty and ok() reports it.
        if (crs)
            m_prj = QByteArray(proj_as_wkt(m_ctx.get(), crs.get(), PJ_WKT1_ESRI, nullptr));
    }

    bool ok(QString* error) const
    {
        if (!m_pj || m_prj.isEmpty()) {
            *error = QStringLiteral("PROJ cannot reproject to EPSG:%1").arg(kImportEpsg);
            return false;
        }
        if (!QDir().mkpath(m_dir)) {
            *error = QStringLiteral("cannot create %1").arg(m_dir);
            return false;
        }
        return true;
    }

    // shapeType SHPT_POINT, SHPT_ARC or SHPT_POLYGON.
    bool shapefile(const QString& layer, int shapeType, const std::vector<Feature>& fs, QString* error)
    {
        const QByteArray base = QFile::encodeName(m_dir + QLatin1Char('/') + layer);
        SHPHandle shp = SHPCreate(base.constData(), shapeType);
        DBFHandle dbf = DBFCreate((base + ".dbf").constData());
        bool ok = shp && dbf;
        const int code = ok ? DBFAddField(dbf, "CODE", FTString, 40, 0) : -1;
        // Only line layers have a length field; for the others the index stays -1 and the step
        // after the code is skipped.
        const int length = ok && shapeType == SHPT_ARC ? DBFAddField(dbf, "LUNGH_CM", FTInteger, 10, 0) : -1;
        ok = ok && code >= 0;
        for (const Feature& f : fs) {
            if (!ok)
                break;
            std::vector<double> x, y;
            std::vector<int> starts;
            for (const Part& p : f.parts) {
                // Each part is named by the index of its first vertex in the shared arrays: parts
                // of three and two points give starts 0 and 3 over five vertices.
                starts.push_back(int(x.size()));
                for (const XY& c : p) {
                    PJ_COORD in = proj_coord(c.x, c.y, 0, 0);
                    const PJ_COORD out = proj_trans(m_pj.get(), PJ_FWD, in);
                    x.push_back(out.xy.x);
                    y.push_back(out.xy.y);
                }
            }
            SHPObject* o = SHPCreateObject(shapeType, -1, int(starts.size()), starts.data(), nullptr, int(x.size()),
                                           x.data(), y.data(), nullptr, nullptr);
            // Entity -1 appends and returns the new record's number. The attributes go to the same
            // number, which is what ties a shape to its CODE.
            const int record = o ? SHPWriteObject(shp, -1, o) : -1;
            if (o)
                SHPDestroyObject(o);
            ok = record >= 0 && DBFWriteStringAttribute(dbf, record, code, f.code.toUtf8().constData());
            if (ok && length >= 0)
                ok = f.length >= 0 ? DBFWriteIntegerAttribute(dbf, record, length, int(f.length))
                                   : DBFWriteNULLAttribute(dbf, record, length);
        }
        // Closing writes out the headers and buffered records, so it has to come before the files
        // are read back or removed.
        if (shp)
            SHPClose(shp);
        if (dbf)
            DBFClose(dbf);
        // shapelib does not say whether its last writes reached the disk: the files are read back.
        ok = ok && readsBack(base, int(fs.size()));
        ok = ok && writeWholeFile(m_dir + QLatin1Char('/') + layer + QStringLiteral(".prj"), m_prj);
        if (!ok) {
            // No layer is left cut short.
            for (const char* suffix : {".shp", ".shx", ".dbf", ".prj"})
                QFile::remove(m_dir + QLatin1Char('/') + layer + QLatin1String(suffix));
            *error = QStringLiteral("cannot write the layer %1").arg(layer);
        }
        return ok;
    }

    // The rows of a service: the code, then the columns after the row's source.
    bool table(const QString& layer, const Project& project, const char* service, QString* error)
    {
        // Without a service the reply is null and the file holds just the header line "code".
        const Reply* r = service ? project.find(QLatin1String(service)) : nullptr;
        QByteArray out = "code";
        for (const QString& c : r ? r->columns : QStringList())
            out += ',' + c.toUtf8();
        out += '\n';
        if (r) {
            for (const QJsonValue& v : rowsOf(project, service)) {
                const QJsonArray row = v.toArray();
                out += field(row.at(1));
                // Positions 0 and 2, the row's id and source, are not exported; column i of the
                // header stands at position i + 3. This holds for the row layout that Network asks
                // for.
                for (int i = 3; i < row.size(); ++i)
                    out += ',' + field(row.at(i));
                out += '\n';
            }
        }
        const QString path = m_dir + QLatin1Char('/') + layer + QStringLiteral(".csv");
        QString why;
        if (!writeWholeFile(path, out, &why)) {
            *error = QStringLiteral("cannot write %1: %2").arg(path, why);
            return false;
        }
        return true;
    }

private:
    // The layer's shapes and attribute rows read back: count and last record of each.
    static bool readsBack(const QByteArray& base, int count)
    {
        SHPHandle shp = SHPOpen(base.constData(), "rb");
        DBFHandle dbf = DBFOpen((base + ".dbf").constData(), "rb");
        // Stays -1 if nothing could be read, which no expected count equals.
        int shapes = -1;
        bool ok = shp && dbf;
        if (ok)
            SHPGetInfo(shp, &shapes, nullptr, nullptr, nullptr);
        ok = ok && shapes == count && DBFGetRecordCount(dbf) == count;
        // An empty layer has no last record, so its two counts suffice. Otherwise the last record
        // lies furthest into the files, and reading it shows that they were not cut off before it.
        if (ok && count > 0) {
            SHPObject* last = SHPReadObject(shp, count - 1);
            ok = last != nullptr && DBFReadStringAttribute(dbf, count - 1, 0) != nullptr;
            if (last)
                SHPDestroyObject(last);
        }
        if (shp)
            SHPClose(shp);
        if (dbf)
            DBFClose(dbf);
        return ok;
    }

    static QByteArray field(const QJsonValue& v)
    {
        if (v.isNull() || v.isUndefined())
            return QByteArray();
        // The generated rows hold whole numbers only, so writing them as integers loses nothing
        // and avoids exponents.
        if (v.isDouble())
            return QByteArray::number(qint64(v.toDouble()));
        QByteArray s = v.toString().toUtf8();
        if (s.contains(',') || s.contains('"') || s.contains('\n')) {
            // Inner quotes are doubled before the outer pair is added, or that pair would be
            // doubled too: Via Roma "12" bis becomes "Via Roma ""12"" bis".
            s.replace("\"", "\"\"");
            s = '"' + s + '"';
        }
        return s;
    }

    QString m_dir;
    // Declared before m_pj and so destroyed after it: the transformation was made in this context
    // and must go first.
    std::unique_ptr<PJ_CONTEXT, ContextDeleter> m_ctx;
    std::unique_ptr<PJ, ProjDeleter> m_pj;
    QByteArray m_prj;
};

// The pieces of a generated network every folder draws on (layout 104 rows).
struct Network
{
    explicit Network(const Options& options)
    {
        Options o = options;
        // The positions read below are those of layout 104, and every service must have its rows,
        // so the caller's layout and selection are overridden. Seed, node count and format stay as
        // given.
        o.layout = 104;
        o.only.clear();
        o.unsentShare = 0;
        project = generate(o);
        // Id, code and source come first, then the columns: in getNodiPt notes is at 3,
        // notes_on_map at 4 and geom at 5. The streets and houses carry one column less before
        // theirs.
        nodes = features(project, "getNodiPt", 5);
        routes = features(project, "getTratteLn", 5, 6);
        streets = features(project, "getBackgroundLayer-strade", 4);
        houses = features(project, "getCivici", 4);
        box = envelope(nodes);
    }
    Project project;
    std::vector<Feature> nodes, routes, streets, houses;
    Box box;
};

struct PniLayer
{
    const char* name;
    enum Kind { Plan, Streets, Areas, Patches, Graph, Houses, Table } kind;
    const char* service; // tables: the rows written
};

// The index is the supply type, so the order is part of the interface. writeImportFolder also
// takes entries 0 and 1 by position as the base plan and the streets.
const PniLayer kPniLayers[] = {
    {"planimetria", PniLayer::Plan, nullptr},        {"strade", PniLayer::Streets, nullptr},
    {"ebw_pfs", PniLayer::Areas, nullptr},           {"assegnazione_civici", PniLayer::Table, "getRoeCivici"},
    {"ripristini", PniLayer::Patches, nullptr},      {"terminazione", PniLayer::Table, "getTerminazioneDrop"},
    {"ebw_area_pfp", PniLayer::Areas, nullptr},      {"ebw_grafo", PniLayer::Graph, nullptr},
    {"ebw_area_cavo", PniLayer::Areas, nullptr},     {"ebw_area_anello", PniLayer::Areas, nullptr},
    {"ebw_area_pop", PniLayer::Areas, nullptr},      {"esito_grafo", PniLayer::Table, "getTratteInf"},
    {"address", PniLayer::Houses, nullptr},
};

bool writePniLayer(Writer& w, const Network& n, const PniLayer& l, QString* error)
{
    const QString name = QLatin1String(l.name);
    switch (l.kind) {
    case PniLayer::Plan: return w.shapefile(name, SHPT_POLYGON, blocks(n.box), error);
    case PniLayer::Streets: return w.shapefile(name, SHPT_ARC, n.streets, error);
    // The prefix comes from the layer name, for example EBW_PFS_1 to EBW_PFS_4, so codes differ
    // between the area layers.
    case PniLayer::Areas: return w.shapefile(name, SHPT_POLYGON, quarters(n.box, name.toUpper() + '_'), error);
    case PniLayer::Patches: return w.shapefile(name, SHPT_POLYGON, patches(n.routes), error);
    case PniLayer::Graph: return w.shapefile(name, SHPT_ARC, n.routes, error);
    case PniLayer::Houses: return w.shapefile(name, SHPT_POINT, n.houses, error);
    case PniLayer::Table: return w.table(name, n.project, l.service, error);
    }
    return false;
}

} // namespace

QString pniLayerName(int supply)
{
    return supply >= 0 && supply < int(std::size(kPniLayers)) ? QLatin1String(kPniLayers[supply].name) : QString();
}

bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    // Unbuffered, every write checked: QSaveFile commits a file whose buffered tail could
    // not be written (a full disk) as if whole.
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    // A write may take fewer bytes than offered, so the loop goes on from where it stopped; zero
    // or a negative result ends it as a failure. Empty content skips the loop and still commits an
    // empty file.
    for (qint64 done = 0; ok && done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        ok = n > 0;
        done += n;
    }
    if (ok && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false; // an uncommitted QSaveFile removes its temporary file
}

bool writeImportFolder(const Options& options, int loadFormat, const QString& dir, QString* error)
{
    Writer w(dir);
    if (!w.ok(error))
        return false;
    const Network n(options);
    bool ok = true;
    // Load format 1 decides alone; the project's format counts only for the other load format.
    if (loadFormat == 1) {
        ok = w.shapefile(QStringLiteral("ebw_location"), SHPT_POINT, n.nodes, error)
            && w.shapefile(QStringLiteral("ebw_route"), SHPT_ARC, n.routes, error);
    } else if (options.format == 1) {
        ok = w.shapefile(QStringLiteral("uub"), SHPT_POINT, n.nodes, error)
            && w.shapefile(QStringLiteral("underground_route"), SHPT_ARC, n.routes, error)
            && w.shapefile(QStringLiteral("building"), SHPT_POINT, n.houses, error)
            && w.table(QStringLiteral("terminazione"), n.project, "getTerminazioneDrop", error);
    } else {
        // Tables without a counterpart in the generated network are written with their header only.
        static const std::pair<const char*, const char*> tables[] = {
            {"collegamento_cavo", "getCollCavo"}, {"collegamento_fo", nullptr},
            {"nodi_inf", "getNodiInf"},           {"nodi_rete", "getNodiRete"},
            {"terminazione_civico", "getTerminazione"}, {"tratte_cabv", "getTratteCavo"},
            {"tratte_fo", nullptr},               {"tratte_inf", "getTratteInf"},
            {"tratte_tubi", "getTratteTubi"},     {"tubi_in_tratte", "getTubiInTratte"},
        };
        ok = w.shapefile(QStringLiteral("nodi_ln"), SHPT_POINT, n.nodes, error)
            && w.shapefile(QStringLiteral("tratte_ln"), SHPT_ARC, n.routes, error);
        for (const auto& t : tables)
            ok = ok && w.table(QLatin1String(t.first), n.project, t.second, error);
    }
    return ok && writePniLayer(w, n, kPniLayers[0], error) && writePniLayer(w, n, kPniLayers[1], error);
}

bool writePniFolder(const Options& options, int supply, const QString& dir, QString* error)
{
    // The name test doubles as the range check that the index into kPniLayers needs.
    if (pniLayerName(supply).isEmpty()) {
        *error = QStringLiteral("no network-plan layer of type %1").arg(supply);
        return false;
    }
    Writer w(dir);
    if (!w.ok(error))
        return false;
    // The temporary Network lives until the call returns, so the references passed down stay
    // valid.
    return writePniLayer(w, Network(options), kPniLayers[supply], error);
}

} // namespace sampleproject
