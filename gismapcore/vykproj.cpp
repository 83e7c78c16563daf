/*
 * Transforms coordinates between coordinate systems named by EPSG codes, with one table of PROJ
 * strings and one of WKT texts. A Proj turns a code into a cached ProjEntry, whose interned key
 * then finds the PROJ transformation in a cache of the calling thread, made there on first use.
 * Points, envelopes, lengths and the geometry filter all go through Proj::project, which reports
 * failure by returning false, whereas a code neither cached nor listed throws a VykException.
 * Handles belong to the Proj that made them and transformations to their thread, while interned
 * definitions are shared by the whole process.
 */
#include "vykproj.h"

#include <proj.h>

#include <geos/geom/CoordinateSequence.h>
#include <geos/geom/LineString.h>
#include <geos/geom/Polygon.h>

#include <QDebug>

#include <cmath>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "vykexception.h"

namespace vyk {

namespace {

// One row of either table below. The text is a string literal, so the pointer findText returns
// stays valid for the whole process.
struct CodeText
{
    int epsg;
    const char* text;
};

// Strings for getProjection, kept without +type=crs because crsDefinition appends it. A new code
// needs a row here and one in kWkt: with a row in one table only, either getProjection or getWKT
// would throw for it.
const CodeText kDefinitions[] = {
    {4326, "+proj=longlat +datum=WGS84 +no_defs"},
    {3857, "+proj=merc +a=6378137 +b=6378137 +lat_ts=0.0 +lon_0=0.0 +x_0=0.0 +y_0=0 +k=1.0 +units=m +nadgrids=@null +wktext +no_defs"},
    {32632, "+proj=utm +zone=32 +ellps=WGS84 +datum=WGS84 +units=m +no_defs"},
    {32633, "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"},
    {3003, "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=1500000 +y_0=0 +ellps=intl +towgs84=-104.1,-49.1,-9.9,0.971,-2.917,0.714,-11.68 +units=m +no_defs"},
    {3004, "+proj=tmerc +lat_0=0 +lon_0=15 +k=0.9996 +x_0=2520000 +y_0=0 +ellps=intl +towgs84=-104.1,-49.1,-9.9,0.971,-2.917,0.714,-11.68 +units=m +no_defs"},
    {3044, "+proj=utm +zone=32 +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs"},
    {3045, "+proj=utm +zone=33 +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs"},
    {28992, "+proj=sterea +lat_0=52.15616055555555 +lon_0=5.38763888888889 +k=0.9999079 +x_0=155000 +y_0=463000 +ellps=bessel +towgs84=565.417,50.3319,465.552,-0.398957,0.343988,-1.8774,4.0725 +units=m +no_defs"},
};

const CodeText kWkt[] = {
    {4326, R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]])"},
    {3857, R"(PROJCS["WGS 84 / Pseudo-Mercator",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]],PROJECTION["Mercator_1SP"],PARAMETER["central_meridian",0],PARAMETER["scale_factor",1],PARAMETER["false_easting",0],PARAMETER["false_northing",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["X",EAST],AXIS["Y",NORTH],EXTENSION["PROJ4","+proj=merc +a=6378137 +b=6378137 +lat_ts=0.0 +lon_0=0.0 +x_0=0.0 +y_0=0 +k=1.0 +units=m +nadgrids=@null +wktext  +no_defs"],AUTHORITY["EPSG","3857"]])"},
    {32632, R"(PROJCS["WGS 84 / UTM zone 32N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],AXIS["Northing",NORTH],AUTHORITY["EPSG","32632"]])"},
    {32633, R"(PROJCS["WGS 84 / UTM zone 33N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",15],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],AXIS["Northing",NORTH],AUTHORITY["EPSG","32633"]])"},
    {3003, R"(PROJCS["Monte Mario / Italy zone 1",GEOGCS["Monte Mario",DATUM["Monte_Mario",SPHEROID["International 1924",6378388,297,AUTHORITY["EPSG","7022"]],TOWGS84[-104.1,-49.1,-9.9,0.971,-2.917,0.714,-11.68],AUTHORITY["EPSG","6265"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4265"]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",1500000],PARAMETER["false_northing",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["X",EAST],AXIS["Y",NORTH],AUTHORITY["EPSG","3003"]])"},
    {3004, R"(PROJCS["Monte Mario / Italy zone 2",GEOGCS["Monte Mario",DATUM["Monte_Mario",SPHEROID["International 1924",6378388,297,AUTHORITY["EPSG","7022"]],TOWGS84[-104.1,-49.1,-9.9,0.971,-2.917,0.714,-11.68],AUTHORITY["EPSG","6265"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4265"]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",15],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",2520000],PARAMETER["false_northing",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["X",EAST],AXIS["Y",NORTH],AUTHORITY["EPSG","3004"]])"},
    {3044, R"(PROJCS["ETRS89 / ETRS-TM32",GEOGCS["ETRS89",DATUM["European_Terrestrial_Reference_System_1989",SPHEROID["GRS 1980",6378137,298.257222101,AUTHORITY["EPSG","7019"]],AUTHORITY["EPSG","6258"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.01745329251994328,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4258"]],UNIT["metre",1,AUTHORITY["EPSG","9001"]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],PARAMETER["false_northing",0],AUTHORITY["EPSG","3044"],AXIS["Easting",EAST],AXIS["Northing",NORTH]])"},
    {3045, R"(PROJCS["ETRS89 / ETRS-TM33",GEOGCS["ETRS89",DATUM["European_Terrestrial_Reference_System_1989",SPHEROID["GRS 1980",6378137,298.257222101,AUTHORITY["EPSG","7019"]],AUTHORITY["EPSG","6258"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.01745329251994328,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4258"]],UNIT["metre",1,AUTHORITY["EPSG","9001"]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",15],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],PARAMETER["false_northing",0],AUTHORITY["EPSG","3045"],AXIS["Easting",EAST],AXIS["Northing",NORTH]])"},
    {28992, R"(PROJCS["Amersfoort / RD New",GEOGCS["Amersfoort",DATUM["Amersfoort",SPHEROID["Bessel 1841",6377397.155,299.1528128,AUTHORITY["EPSG","7004"]],TOWGS84[565.417,50.3319,465.552,-0.398957,0.343988,-1.8774,4.0725],AUTHORITY["EPSG","6289"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4289"]],PROJECTION["Oblique_Stereographic"],PARAMETER["latitude_of_origin",52.15616055555555],PARAMETER["central_meridian",5.38763888888889],PARAMETER["scale_factor",0.9999079],PARAMETER["false_easting",155000],PARAMETER["false_northing",463000],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["X",EAST],AXIS["Y",NORTH],AUTHORITY["EPSG","28992"]])"},
};

// Linear scan of a table; null when the code has no row, which both callers turn into an
// exception.
const char* findText(const CodeText* table, std::size_t size, int epsg)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (table[i].epsg == epsg)
            return table[i].text;
    }
    return nullptr;
}

QByteArray crsDefinition(const QByteArray& definition)
{
    // Without +type=crs, proj_create reads a +proj string as a coordinate operation rather than a
    // CRS, and isGeographic would not recognise longlat.
    return definition + " +type=crs";
}

// Interned definitions live until the process ends: thread-local transformations of any
// thread may still be keyed by them.
const char* internDefinition(const QByteArray& definition)
{
    static std::mutex mutex;
    // Allocated once and never deleted, so no static destructor can free the keys while a thread
    // still compares them.
    static auto* interned = new std::set<QByteArray>();
    std::lock_guard<std::mutex> lock(mutex);
    // Inserting an equal definition returns the element already there, so equal definitions get
    // the same pointer. Set nodes do not move and the stored bytes are never modified, so the
    // pointer stays good as the set grows.
    return interned->insert(definition).first->constData();
}

// The transformations of one thread, in a PROJ context of that thread, keyed by the
// interned definitions of their two ends.
class ThreadTransforms
{
public:
    // Runs when the thread ends. The transformations go first because they were made in the
    // context destroyed after them.
    ~ThreadTransforms()
    {
        for (const Transform& t : m_transforms)
            proj_destroy(t.pj);
        if (m_context)
            proj_context_destroy(m_context);
    }

    PJ_CONTEXT* context()
    {
        // Made on demand, so a thread that never needs a transformation creates no context.
        if (!m_context)
            m_context = proj_context_create();
        return m_context;
    }

    // The transformation from one entry to another, made on first use; null on failure.
    PJ* get(const ProjEntry& from, const ProjEntry& to)
    {
        // A thread uses a handful of pairs: a short scan, the last one found first.
        if (m_last < m_transforms.size() && m_transforms[m_last].from == from.key
            && m_transforms[m_last].to == to.key)
            return m_transforms[m_last].pj;
        // Keys are compared as pointers, not as text, which works because both come from
        // internDefinition.
        for (std::size_t i = 0; i < m_transforms.size(); ++i) {
            if (m_transforms[i].from == from.key && m_transforms[i].to == to.key) {
                m_last = i;
                return m_transforms[i].pj;
            }
        }
        // Entries without a key are turned away before anything is stored, so a null key can never
        // match a cached transformation.
        if (!from.key || !to.key)
            return nullptr;
        PJ_CONTEXT* ctx = context();
        PJ* raw = proj_create_crs_to_crs(ctx, crsDefinition(from.definition).constData(),
                                         crsDefinition(to.definition).constData(), nullptr);
        if (!raw)
            return nullptr;
        // This returns a separate object, so raw is destroyed whether or not the call worked. A
        // pair that fails is not remembered and is tried again on the next request.
        PJ* normalised = proj_normalize_for_visualization(ctx, raw);
        proj_destroy(raw);
        if (!normalised)
            return nullptr;
        m_transforms.push_back(Transform{from.key, to.key, normalised});
        // An index rather than a pointer, because push_back may move the elements.
        m_last = m_transforms.size() - 1;
        return normalised;
    }

private:
    // A pair has a direction: going from 4326 to 3857 and going back take two elements, each with
    // its own PJ.
    struct Transform
    {
        const char* from;
        const char* to;
        PJ* pj;
    };

    PJ_CONTEXT* m_context = nullptr;
    std::vector<Transform> m_transforms;
    // Also 0 while the vector is empty, which is why get checks it against the size before using
    // it.
    std::size_t m_last = 0;
};

// Each thread has its own instance, so Proj::project can use it without a lock and without
// touching the Proj's own context.
thread_local ThreadTransforms t_transforms;

// Decides ProjEntry::isLatLong. A projected CRS falls to the default; of the codes in
// kDefinitions, 4326 alone is defined as longlat.
bool isGeographic(PJ* crs)
{
    switch (proj_get_type(crs)) {
    case PJ_TYPE_GEOGRAPHIC_CRS:
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
        return true;
    default:
        return false;
    }
}

} // namespace

Proj::Proj() : m_context(proj_context_create()) {}

Proj::~Proj()
{
    // The handles were created in m_context, so they are destroyed before it. References handed
    // out by getProjection end here too.
    for (auto& item : m_cache)
        proj_destroy(item.second.handle);
    m_cache.clear();
    proj_context_destroy(m_context);
}

ProjEntry& Proj::getProjection(int epsg)
{
    {
        // The lock covers the lookup only: internalInitProjections takes the same non-recursive
        // mutex, so still holding it at the call below would deadlock. The returned reference
        // outlives the lock because map nodes do not move and entries are not erased before the
        // destructor.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_cache.find(epsg);
        if (it != m_cache.end())
            return it->second;
    }
    const char* definition = findText(kDefinitions, std::size(kDefinitions), epsg);
    if (!definition) {
        throw VykException(QStringLiteral("Error on %1: projection %2 not implemented")
                               .arg(QStringLiteral("vyk::Proj::getProjection"))
                               .arg(epsg));
    }
    return internalInitProjections(epsg, QString::number(epsg), QString::fromLatin1(definition));
}

// Creates the entry of a code unless it is cached; in that case the definition passed in is
// ignored and the first one stays in force. The code text serves the error message only.
ProjEntry& Proj::internalInitProjections(int epsg, const QString& code, const QString& definition)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_cache.find(epsg);
    if (it != m_cache.end())
        return it->second; // another thread made it meanwhile

    const QByteArray latin1 = definition.toLatin1();
    // Done under the lock because m_context must not be used by two threads at once.
    PJ* handle = proj_create(m_context, crsDefinition(latin1).constData());
    if (!handle) {
        const int err = proj_context_errno(m_context);
        throw VykException(QStringLiteral("Error on %1: pj_init_plus(%2) returned %3")
                               .arg(QStringLiteral("vyk::Proj::internalInitProjections"), code,
                                    QString::fromUtf8(proj_context_errno_string(m_context, err))));
    }
    // ProjEntry frees nothing itself, so moving it into the map is harmless to the handle; ~Proj
    // destroys it.
    ProjEntry entry;
    entry.handle = handle;
    entry.isLatLong = isGeographic(handle);
    entry.epsg = epsg;
    entry.definition = latin1;
    entry.key = internDefinition(latin1);
    return m_cache.emplace(epsg, std::move(entry)).first->second;
}

QString Proj::getWKT(int epsg)
{
    const char* text = findText(kWkt, std::size(kWkt), epsg);
    if (!text) {
        throw VykException(QStringLiteral("Error on %1: projection %2 not implemented")
                               .arg(QStringLiteral("vyk::Proj::getWKT"))
                               .arg(epsg));
    }
    return QString::fromLatin1(text);
}

bool Proj::project(const ProjEntry& from, const ProjEntry& to, double* x, double* y, double* z,
                   int count) const
{
    // An empty batch succeeds without reading the pointers, which length relies on for a geometry
    // without lines, where the arrays may be null.
    if (count <= 0)
        return true;
    // Nothing is checked or changed here, so even non-finite coordinates count as a success. Two
    // entries without keys do not count as equal; they go on to get, which returns null for them.
    if (from.key == to.key && from.key)
        return true; // the same CRS

    PJ* pj = t_transforms.get(from, to);
    if (!pj) {
        PJ_CONTEXT* ctx = t_transforms.context();
        qDebug().noquote() << "vyk::Proj::project"
                           << proj_context_errno_string(ctx, proj_context_errno(ctx));
        return false;
    }
    if (count == 1) {
        // One point: no batch interface. PROJ marks a failed point with HUGE_VAL coordinates.
        PJ_COORD c = proj_coord(*x, *y, z ? *z : 0.0, 0.0);
        // Uses the same cached transformation as a batch. Only x and y decide success below; a
        // height that is not finite does not make the call fail.
        c = proj_trans(pj, PJ_FWD, c);
        *x = c.xyz.x;
        *y = c.xyz.y;
        if (z)
            *z = c.xyz.z;
        if (std::isfinite(*x) && std::isfinite(*y))
            return true;
    } else {
        // The error number sticks to the cached PJ, so one left by an earlier call would make a
        // good batch look failed.
        proj_errno_reset(pj);
        const std::size_t stride = sizeof(double);
        const std::size_t n = std::size_t(count);
        // The stride is the distance in bytes between values, here tightly packed doubles. A null
        // z is passed with stride and count 0, which PROJ takes as a constant height of zero,
        // matching the single-point branch.
        proj_trans_generic(pj, PJ_FWD, x, stride, n, y, stride, n, z, z ? stride : 0, z ? n : 0,
                           nullptr, 0, 0);
        bool ok = proj_errno(pj) == 0;
        // A single bad point fails the whole batch: if the second of three comes back as HUGE_VAL,
        // the loop stops there and the result is false, although the other two may have been
        // transformed.
        for (int i = 0; ok && i < count; ++i)
            ok = std::isfinite(x[i]) && std::isfinite(y[i]);
        if (ok)
            return true;
    }
    // A coordinate can be non-finite with no error number set; the general transformation error
    // then gives the log a message.
    int err = proj_errno(pj);
    if (err == 0)
        err = PROJ_ERR_COORD_TRANSFM;
    // Leaves the cached PJ without an error for its next user on this thread.
    proj_errno_reset(pj);
    qDebug().noquote() << "vyk::Proj::project" << proj_context_errno_string(t_transforms.context(), err);
    return false;
}

bool Proj::projectPoint(const ProjEntry& from, const ProjEntry& to, double x, double y,
                        double out[2]) const
{
    // x and y are by-value copies, so project may overwrite them on failure without the caller's
    // output changing.
    double z = 0;
    if (!project(from, to, &x, &y, &z, 1))
        return false;
    out[0] = x;
    out[1] = y;
    return true;
}

bool Proj::projectPoint(const ProjEntry& from, const ProjEntry& to, double x, double y,
                        double& outX, double& outY) const
{
    // Goes through a local array so that outX and outY are assigned together, after success.
    double out[2];
    if (!projectPoint(from, to, x, y, out))
        return false;
    outX = out[0];
    outY = out[1];
    return true;
}

bool Proj::projectEnvelope(const ProjEntry& from, const ProjEntry& to,
                           const geos::geom::Envelope& in, geos::geom::Envelope& out) const
{
    // Both corners are copied and transformed before out is written, which is what allows out to
    // be the same object as in.
    double x1 = in.getMinX(), y1 = in.getMinY(), z1 = 0;
    if (!project(from, to, &x1, &y1, &z1, 1))
        return false;
    double x2 = in.getMaxX(), y2 = in.getMaxY(), z2 = 0;
    if (!project(from, to, &x2, &y2, &z2, 1))
        return false;
    // init takes both x values first, then both y values, and sorts each pair itself, so corners
    // that change sides in the transformation still give a proper envelope.
    out.init(x1, x2, y1, y2);
    return true;
}

namespace {

// The coordinate sequences of a geometry's lines and rings, in the order GEOS adds up their
// lengths: a polygon's shell then its holes, a collection's members in turn.
void lineSequences(const geos::geom::Geometry& g, std::vector<const geos::geom::CoordinateSequence*>& out)
{
    switch (g.getGeometryTypeId()) {
    case geos::geom::GEOS_POINT:
        return;
    case geos::geom::GEOS_LINESTRING:
    case geos::geom::GEOS_LINEARRING:
        // The pointers are borrowed from the geometry, which must stay alive and unchanged while
        // they are used.
        out.push_back(static_cast<const geos::geom::LineString&>(g).getCoordinatesRO());
        return;
    case geos::geom::GEOS_POLYGON: {
        const auto& polygon = static_cast<const geos::geom::Polygon&>(g);
        out.push_back(polygon.getExteriorRing()->getCoordinatesRO());
        for (std::size_t i = 0; i < polygon.getNumInteriorRing(); ++i)
            out.push_back(polygon.getInteriorRingN(i)->getCoordinatesRO());
        return;
    }
    // Collections recurse into their members; a multipoint therefore adds nothing.
    default:
        for (std::size_t i = 0; i < g.getNumGeometries(); ++i)
            lineSequences(*g.getGeometryN(i), out);
    }
}

// GEOS's sum for the geometry, from the lengths of its sequences taken in the same order.
double addedUp(const geos::geom::Geometry& g, const std::vector<double>& lengths, std::size_t& next)
{
    // Must branch exactly as lineSequences does: each length taken here stands for one sequence
    // pushed there, and a mismatch would shift all later lengths or read past the end.
    switch (g.getGeometryTypeId()) {
    case geos::geom::GEOS_POINT:
        return 0.0;
    case geos::geom::GEOS_LINESTRING:
    case geos::geom::GEOS_LINEARRING:
        return lengths[next++];
    case geos::geom::GEOS_POLYGON: {
        double length = 0.0;
        length += lengths[next++];
        for (std::size_t i = 0; i < static_cast<const geos::geom::Polygon&>(g).getNumInteriorRing(); ++i)
            length += lengths[next++];
        return length;
    }
    default: {
        // Every collection and polygon has a subtotal of its own, since floating-point sums depend
        // on grouping; one running total could differ from GEOS in the last digits.
        double sum = 0.0;
        for (std::size_t i = 0; i < g.getNumGeometries(); ++i)
            sum += addedUp(*g.getGeometryN(i), lengths, next);
        return sum;
    }
    }
}

} // namespace

// Copies all line coordinates into flat arrays, transforms them in one project call, measures each
// sequence and lets addedUp combine the results. A geometry without lines gives 0 with ok true.
double Proj::length(const ProjEntry& from, const ProjEntry& to, const geos::geom::Geometry& geometry, bool& ok) const
{
    // Kept by each thread from one geometry to the next.
    thread_local std::vector<const geos::geom::CoordinateSequence*> sequences;
    thread_local std::vector<double> x, y, lengths;
    // Clearing keeps the capacity, so later geometries on this thread seldom need to allocate.
    sequences.clear();
    x.clear();
    y.clear();
    lengths.clear();
    lineSequences(geometry, sequences);
    for (const geos::geom::CoordinateSequence* seq : sequences) {
        for (std::size_t i = 0; i < seq->size(); ++i) {
            x.push_back(seq->getX(i));
            y.push_back(seq->getY(i));
        }
    }
    ok = project(from, to, x.data(), y.data(), nullptr, int(x.size()));
    if (!ok)
        return 0.0;
    // Index of the current sequence's first point in the flat arrays. With sequences of 3 and 2
    // points it is 0, then 3, so the second is measured from point 3 to point 4 and no segment
    // joins points 2 and 3.
    std::size_t at = 0;
    for (const geos::geom::CoordinateSequence* seq : sequences) {
        double length = 0.0;
        // Starts at 1 because a segment needs two points, so an empty sequence has length 0. A
        // step from (0, 0) to (3, 4) adds 5.
        for (std::size_t i = 1; i < seq->size(); ++i) {
            const double dx = x[at + i] - x[at + i - 1];
            const double dy = y[at + i] - y[at + i - 1];
            length += std::sqrt(dx * dx + dy * dy);
        }
        at += seq->size();
        // Pushed even when it is 0, to keep one length per sequence for addedUp.
        lengths.push_back(length);
    }
    std::size_t next = 0;
    return addedUp(geometry, lengths, next);
}

// Called by GEOS for one coordinate at a time. Stored heights are neither read nor written;
// project gets a z of 0.
void GeosProjector::filter_rw(geos::geom::CoordinateSequence& seq, std::size_t i)
{
    double x = seq.getX(i);
    double y = seq.getY(i);
    double z = 0;
    // Overwritten on every call; a failure lasts because isDone then ends the walk. By that time
    // the earlier coordinates are already in the target system and the failed one is stored as
    // project left it, so a geometry with ok false is only partly converted.
    ok = m_proj.project(m_from, m_to, &x, &y, &z, 1);
    seq.setOrdinate(i, geos::geom::CoordinateSequence::X, x);
    seq.setOrdinate(i, geos::geom::CoordinateSequence::Y, y);
}

} // namespace vyk
