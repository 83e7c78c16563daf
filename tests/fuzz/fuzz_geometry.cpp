// A geometry as a work table may hold it, into the project map: the input is WKT, or WKB when
// it reads as no WKT. It is stored as the geometry of a node and of a route, the node and
// route loaders read both at a few viewports (each load after the first replaces the one
// before, keeping a geometry the bytes still hold), and the label engine places a label on every
// feature they made, as the map's paint does (which catches the engine's exceptions). The
// engine also gets the geometry as read, whatever it holds: it guards itself. The other
// readers of stored geometry (envelopes, points, vertices, lengths, descriptions) read it too.
#include <QSqlQuery>

#include <sstream>

#include <geos/geom/Envelope.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/io/WKBReader.h>
#include <geos/io/WKBWriter.h>
#include <geos/io/WKTReader.h>

#include "edimodel.h"
#include "recordsmodel.h"
#include "fuzzsupport.h"
#include "geometryhelpers.h"
#include "lbl/labelengine.h"
#include "lbl/labelposition.h"
#include "lbl/layer.h"
#include "lbl/vyklabelgeom.h"
#include "source.h"
#include "vykfeature.h"
#include "vyklayer.h"
#include "workdbcontext.h"
#include "workdbfixture.h"

namespace {

fuzz::WorkDb* db = nullptr;
WorkDbContext* context = nullptr;
const int kNode = 1;
const int kRoute = 2;

// The WKB of the input's WKT, or the input itself.
QByteArray wkbOf(const QByteArray& input, const geos::geom::GeometryFactory* factory)
{
    try {
        geos::io::WKTReader reader(factory);
        const std::unique_ptr<geos::geom::Geometry> g = reader.read(input.toStdString());
        std::ostringstream out;
        geos::io::WKBWriter(2).write(*g, out);
        const std::string bytes = out.str();
        return QByteArray(bytes.data(), int(bytes.size()));
    } catch (const std::exception&) {
        return input;
    }
}

std::unique_ptr<geos::geom::Geometry> readWkb(const QByteArray& wkb, const geos::geom::GeometryFactory* factory)
{
    try {
        return geos::io::WKBReader(*factory).read(reinterpret_cast<const unsigned char*>(wkb.constData()),
                                                  std::size_t(wkb.size()));
    } catch (const std::exception&) {
        return nullptr;
    }
}

void store(const QString& table, const QByteArray& wkb)
{
    QSqlQuery q(db->fixture().db());
    q.prepare(QStringLiteral("update %1 set geom=? where code=?").arg(table));
    q.addBindValue(wkb);
    q.addBindValue(table == QLatin1String("nodi_pt") ? QStringLiteral("N1") : QStringLiteral("S1"));
    if (!q.exec())
        fuzz::fail("geometry not stored", table);
}

// A source set up as the project map sets up its node or route source.
struct MapSource
{
    MapSource(EdiModel& model, bool routes)
        : source(model.geometryFactory(), vyk::SourceLoader(), routes ? "routes" : "nodes", nullptr)
    {
        source.setGeomType(routes ? int(geos::geom::GEOS_MULTILINESTRING) : int(geos::geom::GEOS_POINT));
        source.attributeDescriptor().create(QStringLiteral("theme,notes,nnear,subtheme"));
        source.parameterDescriptor().create(QStringLiteral("theme,notes_mode,filter,anag"));
        for (int i = 0; i < 6; ++i) {
            layers.push_back(std::make_unique<vyk::Layer>(QStringLiteral("%1_%2").arg(source.getName()).arg(i), &source,
                                                          vyk::Layer::Vector, i, nullptr, nullptr));
            source.addLayer(layers.back().get());
        }
    }
    ~MapSource()
    {
        source.clearFeatures(true);
        for (auto& layer : layers)
            source.removeLayer(layer.get());
    }
    vyk::Source source;
    std::vector<std::unique_ptr<vyk::Layer>> layers;
};

void label(const std::vector<const geos::geom::Geometry*>& geometries)
{
    GeosWkbConverter converter;
    std::vector<std::unique_ptr<VykLabelGeom>> held;
    lbl::LabelEngine engine;
    engine.setSearchMethod(lbl::ChainSearch);
    engine.setDistanceUnit(lbl::Meter);
    try {
        lbl::Layer* points = engine.createLayer("P", -1, -1, lbl::AroundPoint, lbl::Pixel, 1.0, false, true, true);
        lbl::Layer* lines = engine.createLayer("L", -1, -1, lbl::BothSidesOfLine, lbl::Pixel, 1.0, false, true, true);
        int id = 0;
        for (const geos::geom::Geometry* g : geometries) {
            held.push_back(std::make_unique<VykLabelGeom>(converter, *g));
            const bool line = g->getDimension() == geos::geom::Dimension::L;
            (line ? lines : points)->insertFeature(std::to_string(++id).c_str(), held.back().get(), 40, 12);
        }
        // The world, the unit square, the origin, and close views of map positions where a
        // sliver is narrower than the spacing of doubles there (Italy, 3e5, the world edge).
        const double boxes[][4] = {{-1e9, -1e9, 1e9, 1e9},
                                   {0, 0, 1, 1},
                                   {-50, -50, 50, 50},
                                   {1299000, 5499000, 1301000, 5501000},
                                   {309000, 309000, 311000, 311000},
                                   {-20001000, 18999000, -19999000, 19001000}};
        for (const double scale : {1.0, 500.0, 1e6})
            for (const auto& box : boxes)
                engine.placeLabels(scale, box, nullptr, false);
    } catch (const std::exception&) {
    }
}

// The readers of stored geometry outside the map: each takes an unusable geometry (a NaN
// vertex an earlier version stored) as none instead of asserting in GEOS.
void readStored(EdiModel& model, const QByteArray& wkb)
{
    vyk::GPoint point;
    vyk::wkbToPoint(point, wkb);
    std::vector<vyk::GPoint> vertices;
    double length = 0;
    vyk::wkbToVertexList(wkb, vertices, length);
    vyk::GeoExtent extent;
    extent.fromWkb(wkb);
    {
        DbLocker locker(&model);
        model.getEnvelopeNtt(QStringLiteral("nodi_pt"), kNode);
        model.getEnvelopeNtt(QStringLiteral("tratte_ln"), kRoute);
    }
    model.getNodeGeom(kNode, point, true);
    QList<int> starts;
    QList<int> ends;
    model.getSegmentNodes(kRoute, starts, ends);
    QString title;
    QString text;
    model.mapGetDescriptionRoutes(kRoute, title, text);
    QVector<int> lengths;
    model.records().getTratteLnGisLuns({QStringLiteral("S1")}, lengths, true);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::setUp(argc, argv, false);
    db = new fuzz::WorkDb(0);
    // One node and one route, both in the index's box (0, 0)-(1, 1) whatever their geometry.
    WorkDbFixture& f = db->fixture();
    if (!f.addRow(QStringLiteral("nodi_pt"), QStringLiteral("N1")) || !f.addRow(QStringLiteral("tratte_ln"), QStringLiteral("S1"))
        || !f.exec({"update nodi_pt set pkid=1,source=0,xmin=0,ymin=0,xmax=1,ymax=1",
                    "update tratte_ln set pkid=2,source=0,lunghezza_cm=100,xmin=0,ymin=0,xmax=1,ymax=1"})
        || !db->model().refreshSpatialIndex())
        fuzz::fail("fixture rows");
    context = new WorkDbContext(0, QStringLiteral("WORK"), WorkDbContext::newMapSerial());
    context->path = db->model().getDbPath();
    if (!context->open())
        fuzz::fail("loader connection");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EdiModel& model = db->model();
    const QByteArray wkb =
        wkbOf(QByteArray(reinterpret_cast<const char*>(data), int(size)), model.geometryFactory());
    store(QStringLiteral("nodi_pt"), wkb);
    store(QStringLiteral("tratte_ln"), wkb);

    MapSource nodes(model, false);
    MapSource routes(model, true);
    std::vector<const geos::geom::Geometry*> made;
    const geos::geom::Envelope views[] = {{-1e9, 1e9, -1e9, 1e9}, {0, 1, 0, 1}, {0.25, 0.5, 0.25, 0.5}};
    for (const geos::geom::Envelope& view : views) {
        QString error;
        model.loadNodes(context, &nodes.source, view, error);
        model.loadRoutes(context, &routes.source, view, error);
    }
    for (const auto* s : {&nodes.source, &routes.source})
        for (const int id : {kNode, kRoute})
            if (const vyk::Feature* feature = s->getFeatureById(id); feature && feature->geometry)
                made.push_back(feature->geometry);
    // The input's own bytes against each geometry made: a match must read as that geometry.
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    for (const geos::geom::Geometry* g : made) {
        if (!vyk::sameGeometryAsWkb(*g, data, size))
            continue;
        const std::unique_ptr<geos::geom::Geometry> again = readWkb(raw, model.geometryFactory());
        if (!again || again->getGeometryTypeId() != g->getGeometryTypeId() || !again->equalsExact(g))
            fuzz::fail("bytes said to hold a geometry read as another");
    }
    label(made);
    if (const std::unique_ptr<geos::geom::Geometry> read = readWkb(wkb, model.geometryFactory()))
        label({read.get()});
    readStored(model, wkb);
    return 0;
}
