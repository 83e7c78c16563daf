// shapelib reads files, so the three parts go to a private temporary folder under fixed
// names: nothing of the upload names a path.
#include "shapereader.h"

#include <QFile>
#include <QTemporaryDir>

#include <proj.h>
#include <shapefil.h>

#include <cstdio>
#include <map>
#include <memory>

namespace kvtest {

namespace {

struct ProjDeleter
{
    void operator()(PJ* p) const { proj_destroy(p); }
    void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
struct ShpDeleter
{
    void operator()(SHPInfo* h) const { SHPClose(h); }
    void operator()(DBFInfo* h) const { DBFClose(h); }
    void operator()(SHPObject* o) const { SHPDestroyObject(o); }
};

// A short write counts as failure. The file is closed when f goes out of scope, so shapelib finds
// it complete.
bool writeFile(const QString& path, const std::string& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

// Converts coordinates of one EPSG code to Web Mercator (EPSG:3857). The context is declared first
// so that it is destroyed after the transformation made in it.
class Reprojection
{
public:
    explicit Reprojection(int epsg) : m_ctx(proj_context_create())
    {
        const std::string from = "EPSG:" + std::to_string(epsg);
        // Null for a code PROJ does not know; m_pj then stays empty and ok() is false. point() may
        // be called only when ok() is true.
        std::unique_ptr<PJ, ProjDeleter> raw(proj_create_crs_to_crs(m_ctx.get(), from.c_str(), "EPSG:3857", nullptr));
        // Fixes the axis order to x (east), y (north), as shapefiles store it. Without this,
        // EPSG:4326 would expect latitude first. The result is a new object, so raw is still freed
        // separately.
        if (raw)
            m_pj.reset(proj_normalize_for_visualization(m_ctx.get(), raw.get()));
    }
    bool ok() const { return m_pj != nullptr; }

    std::string point(double x, double y) const
    {
        const PJ_COORD c = proj_trans(m_pj.get(), PJ_FWD, proj_coord(x, y, 0, 0));
        char text[64];
        // Three decimals are millimetres in the projected metres: longitude 180 from EPSG:4326
        // gives x as 20037508.343.
        std::snprintf(text, sizeof(text), "%.3f %.3f", c.xy.x, c.xy.y);
        return text;
    }

private:
    std::unique_ptr<PJ_CONTEXT, ProjDeleter> m_ctx;
    std::unique_ptr<PJ, ProjDeleter> m_pj;
};

std::string ring(const SHPObject* o, int part, const Reprojection& r)
{
    const int from = o->panPartStart[part];
    // A part ends where the next one starts, the last at the vertex count: starts 0 and 5 with 9
    // vertices give vertices 0 to 4 and 5 to 8.
    const int to = part + 1 < o->nParts ? o->panPartStart[part + 1] : o->nVertices;
    std::string s = "(";
    for (int v = from; v < to; ++v)
        s += (v > from ? ", " : "") + r.point(o->padfX[v], o->padfY[v]);
    return s + ')';
}

// Shapefile outer rings run clockwise; the others are holes of the outer ring before them.
bool clockwise(const SHPObject* o, int part)
{
    const int from = o->panPartStart[part];
    const int to = part + 1 < o->nParts ? o->panPartStart[part + 1] : o->nVertices;
    double area = 0;
    // Sums twice the signed area, negative for clockwise. The square (0,0) (0,1) (1,1) (1,0) (0,0)
    // gives 0 - 1 - 1 + 0 = -2. The ring has to repeat its first point at the end, since no
    // closing edge is added here.
    for (int v = from; v + 1 < to; ++v)
        area += o->padfX[v] * o->padfY[v + 1] - o->padfX[v + 1] * o->padfY[v];
    return area < 0;
}

// An empty result stands for a shape without points or parts, or of a type not handled here;
// readShapeLayer turns it into an error.
std::string wktOf(const SHPObject* o, const Reprojection& r)
{
    switch (o->nSHPType) {
    case SHPT_POINT:
    case SHPT_POINTZ:
    case SHPT_POINTM:
        return o->nVertices ? "POINT (" + r.point(o->padfX[0], o->padfY[0]) + ')' : std::string();
    case SHPT_ARC:
    case SHPT_ARCZ:
    case SHPT_ARCM: {
        std::string s = "MULTILINESTRING (";
        for (int p = 0; p < o->nParts; ++p)
            s += (p ? ", " : "") + ring(o, p, r);
        return o->nParts ? s + ')' : std::string();
    }
    case SHPT_POLYGON:
    case SHPT_POLYGONZ:
    case SHPT_POLYGONM: {
        std::vector<std::string> polygons;
        for (int p = 0; p < o->nParts; ++p) {
            // The first ring opens a polygon whatever its direction, so back() has something to
            // refer to. Rings running clockwise, counter-clockwise, clockwise become two polygons,
            // the first with a hole.
            if (clockwise(o, p) || polygons.empty())
                polygons.push_back(ring(o, p, r));
            else
                polygons.back() += ", " + ring(o, p, r);
        }
        if (polygons.empty())
            return std::string();
        if (polygons.size() == 1)
            return "POLYGON (" + polygons.front() + ')';
        // Each ring brings its own parentheses, so a polygon with a hole and a plain one give
        // ((ring), (hole)) and ((ring)) inside the outer pair.
        std::string s = "MULTIPOLYGON (";
        for (size_t p = 0; p < polygons.size(); ++p)
            s += (p ? ", (" : "(") + polygons[p] + ')';
        return s + ')';
    }
    default:
        return std::string();
    }
}

} // namespace

// The features are complete only when this returns true: a failure partway leaves those read so
// far in the list, while one before the loop leaves the caller's list untouched.
bool readShapeLayer(const std::string& shp, const std::string& shx, const std::string& dbf, int epsg,
                    std::vector<ShapeFeature>* features, std::string* error)
{
    // Made once per code and thread: PROJ looks the code up in its database, which costs more
    // than reading a small layer.
    static thread_local std::map<int, std::unique_ptr<Reprojection>> reprojections;
    // Kept per thread because a PROJ context must not be used by two threads at once. A code that
    // failed stays in the map too and is not looked up again.
    std::unique_ptr<Reprojection>& made = reprojections[epsg];
    if (!made)
        made = std::make_unique<Reprojection>(epsg);
    const Reprojection& reprojection = *made;
    if (!reprojection.ok()) {
        *error = "unknown EPSG code " + std::to_string(epsg);
        return false;
    }
    // Removes the folder when it is destroyed. Being declared before the two shapelib handles, it
    // outlives them, so the files are closed by then.
    QTemporaryDir dir;
    const QString base = dir.path() + QStringLiteral("/layer");
    if (!dir.isValid() || !writeFile(base + ".shp", shp) || !writeFile(base + ".shx", shx)
        || !writeFile(base + ".dbf", dbf)) {
        *error = "cannot keep the layer's files";
        return false;
    }
    // shapelib finds the .shp and .shx itself from the base name.
    std::unique_ptr<SHPInfo, ShpDeleter> geometry(SHPOpen(QFile::encodeName(base).constData(), "rb"));
    std::unique_ptr<DBFInfo, ShpDeleter> table(DBFOpen(QFile::encodeName(base + ".dbf").constData(), "rb"));
    if (!geometry || !table) {
        *error = "not a shapefile layer";
        return false;
    }
    int count = 0;
    SHPGetInfo(geometry.get(), &count, nullptr, nullptr, nullptr);
    // Shape i and record i describe the same feature, so unequal counts would pair them wrongly.
    if (count != DBFGetRecordCount(table.get())) {
        *error = "the layer's geometry and attribute files disagree";
        return false;
    }
    // The index is -1 when the column is absent. Both columns are optional, and a feature then
    // keeps its default for that field.
    const int code = DBFGetFieldIndex(table.get(), "CODE");
    const int length = DBFGetFieldIndex(table.get(), "LUNGH_CM");
    features->clear();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<SHPObject, ShpDeleter> o(SHPReadObject(geometry.get(), i));
        ShapeFeature f;
        if (o)
            f.wkt = wktOf(o.get(), reprojection);
        // Also catches a shape that could not be read at all, as its text was never set. One such
        // shape fails the whole layer.
        if (f.wkt.empty()) {
            *error = "unreadable shape " + std::to_string(i);
            return false;
        }
        if (code >= 0) {
            // Null when the record cannot be read: an attribute file shorter than its header says.
            const char* text = DBFReadStringAttribute(table.get(), i, code);
            if (!text) {
                *error = "unreadable attributes of shape " + std::to_string(i);
                return false;
            }
            f.code = text;
        }
        // A null length keeps the field's default, since reading it as an integer would pass it
        // off as 0.
        if (length >= 0 && !DBFIsAttributeNULL(table.get(), i, length))
            f.length = DBFReadIntegerAttribute(table.get(), i, length);
        features->push_back(std::move(f));
    }
    return true;
}

} // namespace kvtest
