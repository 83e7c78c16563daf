// First full frame of the project map over a large generated project, beside a reference
// that reads the same rows as a user of SQLite would, through an R*Tree over the rows' boxes
// (built before any timing, as the map's own index is), and draws them with a bare QPainter
// loop: the routes as polylines, and at zoom 17 the nodes as dots. Both read the envelope the
// map loads for its first frame (the view: the margin for a pan loads after the frame, and
// is waited for untimed) and must draw the same routes and nodes. Then a pan
// of 60 steps, counting the gesture frames that redrew a cached image. Each frame is measured
// in five rounds, ours and the reference taking turns; the medians are compared.
// The first frame starts from emptied sources, as when the map opens. Beside it, the reload
// an edit causes: the same view read again over the features loaded, which the load replaces.
// The two do not draw alike: ours draws the routes in their theme's styles (5 px pens, some
// with a 1 px inner line, some dashed), the reference with one 2 px pen; and ours loads on
// its loader threads and draws a layer of thousands of routes in stripes on up to four
// threads, the reference everything on one. So each frame's processor time (every thread of
// the process) is measured beside its wall time, and the target is judged on processor time.
// bench_projectmap [nodes]   (default 100000)
// In small mode (300 nodes, one round each) both sides must show the same route and node ids
// for the view at each zoom, and the view must hold some.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include <geos/geom/Geometry.h>
#include <geos/geom/LineString.h>
#include <geos/io/WKBReader.h>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "benchproject.h"
#include "mapbench.h"
#include "networkmaps.h"
#include "../reports/runfigures.h"

namespace {

constexpr int kMapWidth = 1920;
constexpr int kMapHeight = 1080;

// Processor seconds (user and system, every thread) this process used so far, and its page
// faults served without a read (memory touched for the first time since the system gave it).
double processorSeconds(long* faults = nullptr)
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    if (faults)
        *faults = usage.ru_minflt;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A frame's wall and processor milliseconds, and the process's resident peak during it with
// its growth over the resident size the frame started from.
struct FrameTime
{
    double wallMs = -1;
    double processorMs = 0;
    double peakMb = 0;
    double growthMb = 0;
    long faults = 0;
};

// Measures from construction to stop(); with `peak`, the resident peak is reset at the start.
class FrameClock
{
public:
    explicit FrameClock(bool peak = false) : m_processor(processorSeconds(&m_faults))
    {
        if (peak) {
            runfigures::resetPeak();
            m_startMb = runfigures::statusMb("VmRSS");
        }
        m_wall.start();
    }
    FrameTime stop() const
    {
        long faults = 0;
        FrameTime t{m_wall.nsecsElapsed() / 1e6, (processorSeconds(&faults) - m_processor) * 1e3, 0, 0, 0};
        t.faults = faults - m_faults;
        if (m_startMb >= 0) {
            t.peakMb = runfigures::statusMb("VmHWM");
            t.growthMb = t.peakMb - m_startMb;
        }
        return t;
    }

private:
    QElapsedTimer m_wall;
    long m_faults = 0;
    double m_processor;
    double m_startMb = -1;
};

// Waits in the event loop, as the program does. A loader hands each finished load to the map
// as a queued call, which the program answers with a repaint: the wait looks at the sources
// when such a call reaches the map, and every 20 ms for a load that ended without one (a
// failed load). A timer of one millisecond would add its own wake-ups, about 7 % of a
// processor, to the frame's processor time; a loop that spun on processEvents, a whole one.
class LoadWaiter : public QObject
{
public:
    LoadWaiter(vyk::GeneralMap& map, const QStringList& names) : m_map(map), m_names(names)
    {
        m_clock.start();
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, &m_loop, [this] { check(); });
    }

    bool wait()
    {
        m_map.installEventFilter(this);
        m_poll.start();
        m_loop.exec();
        m_map.removeEventFilter(this);
        return m_loaded;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Looked at once the call has been delivered.
        if (watched == &m_map && event->type() == QEvent::MetaCall)
            QMetaObject::invokeMethod(&m_loop, [this] { check(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void check()
    {
        m_loaded = sourcesLoaded(m_map, m_names);
        if (m_loaded || m_clock.elapsed() > 600000)
            m_loop.quit();
    }

    vyk::GeneralMap& m_map;
    const QStringList& m_names;
    QElapsedTimer m_clock;
    QEventLoop m_loop;
    QTimer m_poll;
    bool m_loaded = false;
};

bool waitLoaded(vyk::GeneralMap& map, const QStringList& names)
{
    if (sourcesLoaded(map, names))
        return true;
    LoadWaiter waiter(map, names);
    return waiter.wait();
}

// What the first frame drew: its routes and nodes and the envelope loaded for it.
struct FirstFrame
{
    std::vector<int> routes;
    std::vector<int> nodes;
    geos::geom::Envelope loaded;
    double marginMs = 0; // from the frame to the margin loaded
};

// The ids the source holds, in order.
std::vector<int> idsOf(vyk::GeneralMap& map, const char* name)
{
    std::vector<int> ids;
    if (const vyk::Source* source = map.sources().getSource(QLatin1String(name))) {
        for (const auto& item : source->getFeatures())
            ids.push_back(item.first);
    }
    return ids;
}

// From the view load to the painted frame. A first frame starts from sources emptied
// beforehand (untimed); a reload reads the view again over the features it holds.
FrameTime mapFrame(vyk::GeneralMap& map, const QStringList& sources, bool first, int& features, double& loadMs,
                   FirstFrame& frame)
{
    for (const QString& name : sources) {
        vyk::Source* source = map.sources().getSource(name);
        if (first) {
            vyk::SourceGuard hold(source, vyk::BusyGui);
            source->clearFeatures(true);
        }
        source->setLoaded(false);
    }
    QImage image(kMapWidth, kMapHeight, QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer timer;
    timer.start();
    const FrameClock clock(true);
    map.enqueueViewLoad();
    if (!waitLoaded(map, sources))
        return {};
    loadMs = timer.nsecsElapsed() / 1e6;
    // Read before the paint, which queues the margins a loader may add at once.
    features = 0;
    for (const QString& name : sources)
        features += map.sources().getSource(name)->countFeatures();
    // Taking the ids for the comparison is left out of the frame's time.
    const FrameClock taking;
    frame.routes = idsOf(map, "routes");
    frame.nodes = sources.contains(QStringLiteral("nodes")) ? idsOf(map, "nodes") : std::vector<int>();
    const FrameTime taken = taking.stop();
    frame.loaded = map.sources().getSource(QStringLiteral("routes"))->getLoadedEnvelope();
    QPainter painter(&image);
    map.paint(&painter);
    painter.end();
    FrameTime time = clock.stop();
    time.wallMs -= taken.wallMs;
    time.processorMs -= taken.processorMs;
    time.faults -= taken.faults;
    // The paint queued the margin: the next round starts from a settled map.
    if (!waitLoaded(map, sources))
        return {};
    frame.marginMs = timer.nsecsElapsed() / 1e6 - time.wallMs;
    return time;
}

// The reference's spatial index: an R*Tree of the live rows' boxes in the connection's
// temporary schema (the work database itself is left as it is).
bool buildReferenceIndex(EdiModel& model)
{
    QSqlQuery q(*model.getDb());
    for (const char* table : {"tratte_ln", "nodi_pt"}) {
        if (!q.exec(QStringLiteral("create virtual table temp.ref_%1 using rtree(id, xmin, xmax, ymin, ymax)")
                        .arg(QLatin1String(table)))
            || !q.exec(QStringLiteral("insert into temp.ref_%1 select pkid, xmin, xmax, ymin, ymax from %1 "
                                      "where source<>3")
                           .arg(QLatin1String(table)))) {
            std::printf("reference index: %s\n", qPrintable(q.lastError().text()));
            return false;
        }
    }
    return true;
}

// The geometries of one table's live rows whose boxes meet the envelope, through its R*Tree.
void selectIn(QSqlQuery& q, const char* table, const geos::geom::Envelope& envelope)
{
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select t.geom,t.pkid from temp.ref_%1 r join %1 t on t.pkid=r.id where r.xmax>=? and r.xmin<=? "
                             "and r.ymax>=? and r.ymin<=? and t.source<>3")
                  .arg(QLatin1String(table)));
    q.addBindValue(envelope.getMinX());
    q.addBindValue(envelope.getMaxX());
    q.addBindValue(envelope.getMinY());
    q.addBindValue(envelope.getMaxY());
    q.exec();
}

// The same routes (and nodes) read through the R*Tree and drawn with a bare QPainter loop.
FrameTime referenceFrame(EdiModel& model, const geos::geom::Envelope& view, const geos::geom::Envelope& loaded,
                         bool withNodes, std::vector<int>& routes, std::vector<int>& nodes)
{
    QImage image(kMapWidth, kMapHeight, QImage::Format_ARGB32_Premultiplied);
    const FrameClock clock(true);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(QStringLiteral("blue")), 2));
    const double scale = kMapWidth / view.getWidth();
    const auto onScreen = [&](const geos::geom::Coordinate& c) {
        return QPointF((c.x - view.getMinX()) * scale, (view.getMaxY() - c.y) * scale);
    };
    QSqlQuery q(*model.getDb());
    selectIn(q, "tratte_ln", loaded);
    geos::io::WKBReader reader(*model.geometryFactory());
    routes.clear();
    QPolygonF line;
    while (q.next()) {
        const QByteArray wkb = q.value(0).toByteArray();
        auto geometry = reader.read(reinterpret_cast<const unsigned char*>(wkb.constData()), std::size_t(wkb.size()));
        for (std::size_t i = 0; i < geometry->getNumGeometries(); ++i) {
            const auto* part = dynamic_cast<const geos::geom::LineString*>(geometry->getGeometryN(i));
            if (!part)
                continue;
            line.clear();
            for (std::size_t k = 0; k < part->getNumPoints(); ++k)
                line << onScreen(part->getCoordinateN(k));
            painter.drawPolyline(line);
        }
        routes.push_back(q.value(1).toInt());
    }
    nodes.clear();
    if (withNodes) {
        painter.setBrush(QColor(QStringLiteral("red")));
        selectIn(q, "nodi_pt", loaded);
        while (q.next()) {
            const QByteArray wkb = q.value(0).toByteArray();
            auto geometry = reader.read(reinterpret_cast<const unsigned char*>(wkb.constData()), std::size_t(wkb.size()));
            if (const geos::geom::Coordinate* c = geometry->getCoordinate())
                painter.drawEllipse(onScreen(*c), 4.0, 4.0);
            nodes.push_back(q.value(1).toInt());
        }
    }
    painter.end();
    const FrameTime time = clock.stop();
    std::sort(routes.begin(), routes.end());
    std::sort(nodes.begin(), nodes.end());
    return time;
}

// Lets the loaders finish freeing the load before, so that each measurement starts alike.
void settle()
{
    QEventLoop loop;
    QTimer::singleShot(kvbench::scaled(300, 20), &loop, &QEventLoop::quit);
    loop.exec();
}

double mapMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Medians of the rounds' wall and processor times; the target is judged on processor time.
// A target of 0: the figure is shown, not judged.
void report(const char* what, const std::vector<FrameTime>& ours, const std::vector<FrameTime>& reference, int features,
            int drawn, double target)
{
    std::vector<double> oursWall, oursProcessor, oursPeak, oursGrowth, refWall, refProcessor, refPeak, refGrowth;
    std::vector<double> oursFaults, refFaults;
    for (const FrameTime& t : ours) {
        oursFaults.push_back(double(t.faults));
        oursWall.push_back(t.wallMs);
        oursProcessor.push_back(t.processorMs);
        oursPeak.push_back(t.peakMb);
        oursGrowth.push_back(t.growthMb);
    }
    for (const FrameTime& t : reference) {
        refFaults.push_back(double(t.faults));
        refWall.push_back(t.wallMs);
        refProcessor.push_back(t.processorMs);
        refPeak.push_back(t.peakMb);
        refGrowth.push_back(t.growthMb);
    }
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    const double processorRatio = ratio(mapMedian(oursProcessor), mapMedian(refProcessor));
    std::printf("%-34s ours %8.1f ms (%d features)  reference %8.1f ms (%d rows)  wall ratio %.2f\n", what,
                mapMedian(oursWall), features, mapMedian(refWall), drawn, ratio(mapMedian(oursWall), mapMedian(refWall)));
    if (target > 0)
        std::printf("%-34s processor: ours %8.1f ms, reference %8.1f ms  ratio %.2f  target <= %g: %s\n", "",
                    mapMedian(oursProcessor), mapMedian(refProcessor), processorRatio, target,
                    processorRatio <= target ? "met" : "NOT met");
    else
        std::printf("%-34s processor: ours %8.1f ms, reference %8.1f ms  ratio %.2f  (no target)\n", "",
                    mapMedian(oursProcessor), mapMedian(refProcessor), processorRatio);
    const auto [oursMin, oursMax] = std::minmax_element(oursProcessor.begin(), oursProcessor.end());
    const auto [refMin, refMax] = std::minmax_element(refProcessor.begin(), refProcessor.end());
    std::printf("%-34s processor ranges: ours %.1f-%.1f ms, reference %.1f-%.1f ms\n", "", *oursMin, *oursMax,
                *refMin, *refMax);
    std::printf("%-34s resident peak: ours %.1f MB (+%.1f MB in the frame), reference %.1f MB (+%.1f MB)\n", "",
                mapMedian(oursPeak), mapMedian(oursGrowth), mapMedian(refPeak), mapMedian(refGrowth));
    std::printf("%-34s page faults: ours %.0f, reference %.0f (medians; each first touch of memory)\n", "",
                mapMedian(oursFaults), mapMedian(refFaults));
}

} // namespace

KV_BENCH_MAIN(bench_projectmap)
{
    if (!kvbench::start("bench_projectmap", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int nodes = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 100000, 300);
    const int rounds = kvbench::scaled(5, 1);
    std::unique_ptr<EdiModel> model = benchProject(0, nodes);
    if (!model || !model->refreshSpatialIndex() || !buildReferenceIndex(*model))
        return 1;
    vyk::GeneralMap::model = model.get();
    qmlRegisterType<vyk::GeneralMap>("VykGis", 1, 0, "GeneralMap");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // Basemaps stay off the network: only the network layers are measured.
    model->setMetadata(QStringLiteral("mapsOffline"), QStringLiteral("Y"));
    component.setData(QStringLiteral("import VykGis 1.0\nGeneralMap { width: %1; height: %2 }").arg(kMapWidth).arg(kMapHeight).toUtf8(),
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto* map = qobject_cast<vyk::GeneralMap*>(root.get());
    if (!map)
        return 1;
    const QPointF centre = model->getInitialCenter();
    for (int zoom : {14, 17}) {
        const double pixel[2] = {kMapWidth / 2.0, kMapHeight / 2.0};
        map->view().zoomAt(zoom - map->view().getZoom(), pixel);
        map->setCenter(centre.x(), centre.y());
        const QStringList sources = zoom >= 17 ? QStringList{"routes", "nodes"} : QStringList{"routes"};
        waitLoaded(*map, sources);
        int features = 0;
        std::vector<int> routes;
        std::vector<int> nodes;
        std::vector<FrameTime> ours, reloads, references;
        std::vector<double> loads, margins;
        FirstFrame frame, reloaded;
        for (int round = 0; round < rounds; ++round) {
            settle();
            double loadMs = 0, reloadMs = 0;
            int reloadFeatures = 0;
            ours.push_back(mapFrame(*map, sources, true, features, loadMs, frame));
            settle();
            reloads.push_back(mapFrame(*map, sources, false, reloadFeatures, reloadMs, reloaded));
            if (!kvbench::check(ours.back().wallMs >= 0 && reloads.back().wallMs >= 0, "zoom %d: the map did not load",
                                zoom))
                return kvbench::exitStatus();
            loads.push_back(loadMs);
            margins.push_back(frame.marginMs);
            settle();
            references.push_back(referenceFrame(*model, map->view().getEnvelope(), frame.loaded, zoom >= 17, routes, nodes));
        }
        const char* what = zoom == 14 ? "first frame, zoom 14 (routes)" : "first frame, zoom 17 (routes, nodes)";
        report(what, ours, references, features, int(routes.size() + nodes.size()), zoom == 14 ? 2 : 3);
        report(zoom == 14 ? "reload after an edit, zoom 14" : "reload after an edit, zoom 17", reloads, references,
               features, int(routes.size() + nodes.size()), 0);
        for (const FirstFrame* drawn : {&frame, &reloaded})
            kvbench::check(drawn->routes == routes && drawn->nodes == nodes,
                           "%s: ours drew %d routes and %d nodes, the reference %d routes and %d nodes, not the same ids",
                           drawn == &frame ? what : "the reload", int(drawn->routes.size()), int(drawn->nodes.size()),
                           int(routes.size()), int(nodes.size()));
        kvbench::check(!routes.empty() && (zoom < 17 || !nodes.empty()), "%s: the view shows %d routes and %d nodes",
                       what, int(routes.size()), int(nodes.size()));
        std::vector<double> oursWall, refWall;
        for (size_t i = 0; i < ours.size(); ++i) {
            oursWall.push_back(ours[i].wallMs);
            refWall.push_back(references[i].wallMs);
        }
        const auto [oursMin, oursMax] = std::minmax_element(oursWall.begin(), oursWall.end());
        const auto [refMin, refMax] = std::minmax_element(refWall.begin(), refWall.end());
        std::printf("%-34s wall medians of %d: loading %.1f ms, painting %.1f ms; ours %.1f-%.1f ms, reference "
                    "%.1f-%.1f ms\n",
                    "", rounds, mapMedian(loads), mapMedian(oursWall) - mapMedian(loads), *oursMin, *oursMax, *refMin, *refMax);
        std::printf("%-34s the margin for a pan loaded %.1f ms after the frame (median; untimed above)\n", "",
                    mapMedian(margins));
    }

    // A pan of 60 steps: during the gesture the cached image is moved, never redrawn.
    const vyk::PaintStats before = map->paintStats();
    QImage image(kMapWidth, kMapHeight, QImage::Format_ARGB32_Premultiplied);
    QPointF at(kMapWidth / 2.0, kMapHeight / 2.0);
    auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, at, at, Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(map, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    int gestureFrames = 0;
    for (int step = 0; step < 60; ++step) {
        at += QPointF(4, 2);
        send(QEvent::MouseMove, Qt::LeftButton);
        QPainter painter(&image);
        map->paint(&painter);
        gestureFrames += map->gestureRunning() ? 1 : 0;
    }
    const vyk::PaintStats during = map->paintStats();
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    std::printf("pan of 60 steps: %d gesture frames, %d redrew a cached image (basemap %d, vector %d)  target 0\n",
                gestureFrames,
                (during.basemapRedraws - before.basemapRedraws) + (during.vectorRedraws - before.vectorRedraws),
                during.basemapRedraws - before.basemapRedraws, during.vectorRedraws - before.vectorRedraws);
    root.reset();
    return kvbench::exitStatus();
}
