// bench_mappaint: the map item's paint(QPainter*) of 20,000 styled lines and 20,000 styled
// points into a 1920 x 1080 image, labels off, beside a bare drawPolyline/drawEllipse loop
// over the same screen coordinates with the same render hints (ratio; target within 2x).
// Then the same scene with labels, against the labels-off frame in processor time of all
// threads (target within 4x): the process's first labelled frame (on the GUI thread alone; it
// also measures every label text's width for the first time), then the first labelled frame
// after a load (nothing registered with the label engine yet, the widths known) and the frames
// after it (registrations kept), placed on the GUI thread alone and with the label engine's
// helper threads. Every labelled frame must place the same set (a hash of the labels' keys and
// corners) and no two painted texts may overlap.
// Those frames solve the placement each time (the engine's reuse of an unchanged placement is
// off for them); redraws of the unchanged view with the reuse on, as the map item runs, are
// printed on a line of their own.
// Last, a pan gesture of 60 steps: frames that needed a redraw of a cached image while the
// gesture ran (target: none).
// With --small: 300 lines and 300 points, one round of each side, and only the comparisons:
// every labelled frame, on the GUI thread alone and with helpers, places the same set, with
// no two painted texts overlapping.
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include <geos/geom/CoordinateArraySequence.h>
#include <geos/geom/GeometryFactory.h>

#include "benchmain.h"
#include "vykfeature.h"
#include "gismap.h"
#include "lbl/labelengine.h"
#include "vyklayer.h"
#include "source.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

class BenchMap : public vyk::GisMap
{
public:
    using vyk::GisMap::mouseMoveEvent;
    using vyk::GisMap::mousePressEvent;
    using vyk::GisMap::mouseReleaseEvent;
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Processor time of the whole process, the label engine's helper threads included: on a
// shared, loaded machine the wall time of a frame also counts the time other processes had
// the cores.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Pairs of labels whose common area is more than a millionth of the smaller one (touching
// labels do not overlap).
int overlappingPairs(const std::vector<QPolygonF>& outlines)
{
    std::vector<QRectF> boxes;
    for (const QPolygonF& o : outlines)
        boxes.push_back(o.boundingRect());
    const auto area = [](const QPolygonF& p) {
        double a = 0;
        for (int i = 0; i < p.size(); ++i)
            a += p[i].x() * p[(i + 1) % p.size()].y() - p[(i + 1) % p.size()].x() * p[i].y();
        return std::abs(a) / 2;
    };
    int pairs = 0;
    for (std::size_t a = 0; a < outlines.size(); ++a)
        for (std::size_t b = a + 1; b < outlines.size(); ++b) {
            if (!boxes[a].intersects(boxes[b]))
                continue;
            const double common = area(outlines[a].intersected(outlines[b]));
            if (common > 1e-6 * std::min(area(outlines[a]), area(outlines[b])))
                ++pairs;
        }
    return pairs;
}

// The machine's load average over the last minute: figures taken beside other builds
// are slower, processor time included (shared caches and cores).
double loadAverage()
{
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Scene
{
    BenchMap map;
    vyk::LayerVector* lines = nullptr;
    vyk::LayerVector* points = nullptr;
    std::vector<QPolygonF> screenLines;
    std::vector<QPointF> screenPoints;

    explicit Scene(int features)
    {
        map.setSize(QSizeF(kWidth, kHeight));
        map.setCenter(1022000, 5694000);
        const geos::geom::GeometryFactory* factory = geos::geom::GeometryFactory::getDefaultInstance();
        vyk::Source* ls = map.sources().createSource("lines", vyk::SourceLoader(), geos::geom::GEOS_LINESTRING);
        ls->attributeDescriptor().create("name");
        lines = map.layers().createLayerVector("lines", ls, "vectormap");
        lines->defaultStyle.pen = QPen(QColor(217, 72, 15), 2);
        vyk::Source* ps = map.sources().createSource("points", vyk::SourceLoader(), geos::geom::GEOS_POINT);
        ps->attributeDescriptor().create("name");
        points = map.layers().createLayerVector("points", ps, "vectormap");
        points->defaultStyle.pen = QPen(Qt::white, 1);
        points->defaultStyle.brush = QBrush(QColor(28, 126, 214));
        points->defaultStyle.point_size = 3;

        const geos::geom::Envelope& view = map.view().getEnvelope();
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> ux(view.getMinX(), view.getMaxX());
        std::uniform_real_distribution<double> uy(view.getMinY(), view.getMaxY());
        std::uniform_real_distribution<double> step(-60, 60);
        const vyk::AffineTransform& t = map.view().getTransform(0);
        for (int i = 0; i < features; ++i) {
            auto seq = std::make_unique<geos::geom::CoordinateArraySequence>();
            QPolygonF screen;
            double x = ux(rng), y = uy(rng);
            for (int v = 0; v < 5; ++v) {
                seq->add(geos::geom::Coordinate(x, y));
                double sx = x, sy = y;
                t.map(sx, sy);
                screen.append(QPointF(sx, sy));
                x += step(rng);
                y += step(rng);
            }
            vyk::Feature* f = ls->createFeature(0, factory->createLineString(seq.release()));
            f->values.setValue(0, QStringLiteral("L%1").arg(i));
            ls->addFeature(f);
            screenLines.push_back(screen);

            double px = ux(rng), py = uy(rng);
            vyk::Feature* p = ps->createFeature(0, factory->createPoint(geos::geom::Coordinate(px, py)));
            p->values.setValue(0, QStringLiteral("P%1").arg(i));
            ps->addFeature(p);
            t.map(px, py);
            screenPoints.emplace_back(px, py);
        }
        map.componentComplete();
    }

    double frame(QImage& image, double* cpu = nullptr)
    {
        map.sourcesChanged(); // full redraw of both cached images
        QPainter painter(&image);
        const auto t0 = Clock::now();
        const double c0 = cpuMs();
        map.paint(&painter);
        if (cpu)
            *cpu = cpuMs() - c0;
        return ms(Clock::now() - t0);
    }
};

double bareLoop(const Scene& s, QPixmap& target, QImage& image)
{
    const auto t0 = Clock::now();
    target.fill(Qt::transparent);
    {
        QPainter p(&target);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(217, 72, 15), 2));
        for (const QPolygonF& line : s.screenLines)
            p.drawPolyline(line);
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(QColor(28, 126, 214));
        for (const QPointF& pt : s.screenPoints)
            p.drawEllipse(pt, 3, 3);
    }
    QPainter out(&image);
    out.drawPixmap(0, 0, target);
    return ms(Clock::now() - t0);
}

} // namespace

KV_BENCH_MAIN(bench_mappaint)
{
    if (!kvbench::start("bench_mappaint", argc, argv))
        return kvbench::kUnfitBuildStatus;
    const int features = kvbench::scaled(20000, 300);
    const int runs = kvbench::scaled(5, 1);
    // The first labelled frame after a load and the frames after it.
    const int labelledFrames = kvbench::scaled(4, 2);
    kvbench::PrivateHome privateHome; // everything written goes below it
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    Scene s(features);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QPixmap target(kWidth, kHeight);
    s.frame(image); // warm-up
    bareLoop(s, target, image);

    std::vector<double> mapTimes, refTimes, mapCpu;
    for (int i = 0; i < runs; ++i) {
        double cpu = 0;
        mapTimes.push_back(s.frame(image, &cpu));
        mapCpu.push_back(cpu);
        refTimes.push_back(bareLoop(s, target, image));
    }
    const double mapMs = median(mapTimes), refMs = median(refTimes);
    std::printf("paint, labels off: map %.1f ms, bare QPainter loop %.1f ms, ratio %.2f (target <= 2)\n", mapMs,
                refMs, mapMs / refMs);

    const auto labelsOn = [&s](bool on) {
        s.lines->defaultStyle.label_field = on ? 0 : -1;
        s.points->defaultStyle.label_field = on ? 0 : -1;
    };
    const int sharedThreads = s.map.labelEngine().threadCount();
    const double bestOff = *std::min_element(mapTimes.begin(), mapTimes.end());
    const double bestOffCpu = *std::min_element(mapCpu.begin(), mapCpu.end());
    quint64 firstHash = 0;
    bool hashKnown = false;
    // Every labelled frame places the first one's set, with no painted texts overlapping.
    const auto checkLabelled = [&](int threads, int frame) {
        const vyk::PaintStats& labelled = s.map.paintStats();
        if (!hashKnown) {
            firstHash = labelled.labelSetHash;
            hashKnown = true;
        }
        kvbench::check(labelled.labelSetHash == firstHash,
                       "%d thread(s), labelled frame %d placed another label set than the first", threads, frame);
        const int overlaps = overlappingPairs(labelled.paintedLabelOutlines[1]);
        kvbench::check(overlaps == 0, "%d thread(s), labelled frame %d: %d overlapping painted label pair(s)",
                       threads, frame, overlaps);
    };
    // The process's first labelled frame, on the GUI thread alone: besides what the first frame
    // after a load does, it measures every text's width for the first time.
    {
        s.map.labelEngine().setThreadCount(1);
        s.map.labelEngine().setReuseUnchangedPlacement(false);
        labelsOn(true);
        const int before = s.map.paintStats().labelsPlaced;
        double cpu = 0;
        const double wall = s.frame(image, &cpu);
        kvbench::check(s.map.paintStats().labelsPlaced > before, "the process's first labelled frame placed no label");
        checkLabelled(1, 0);
        std::printf("the process's first labelled frame, 1 thread (every text's width measured) vs labels off: wall "
                    "%.1f / %.1f ms, ratio %.2f; processor time, all threads, %.1f / %.1f ms, ratio %.2f (target <= "
                    "4)\n",
                    wall, bestOff, wall / bestOff, cpu, bestOffCpu, cpu / bestOffCpu);
    }
    for (const int threads : {1, sharedThreads}) {
        s.map.labelEngine().setThreadCount(threads);
        s.map.labelEngine().setReuseUnchangedPlacement(false);
        // A frame without labels lets every registration go: the next labelled frame is as
        // the first after a load.
        labelsOn(false);
        s.frame(image);
        labelsOn(true);
        std::vector<double> labelTimes, labelCpu;
        double firstMs = 0, firstCpu = 0;
        int placed = 0;
        for (int i = 0; i < labelledFrames; ++i) {
            const int before = s.map.paintStats().labelsPlaced;
            double cpu = 0;
            const double wall = s.frame(image, &cpu);
            if (i == 0) {
                firstMs = wall;
                firstCpu = cpu;
            } else {
                labelTimes.push_back(wall);
                labelCpu.push_back(cpu);
            }
            placed = s.map.paintStats().labelsPlaced - before;
            kvbench::check(placed > 0, "%d thread(s), labelled frame %d placed no label", threads, i + 1);
            checkLabelled(threads, i + 1);
        }
        const vyk::PaintStats& labelled = s.map.paintStats();
        const double bestOn = *std::min_element(labelTimes.begin(), labelTimes.end());
        const double bestOnCpu = *std::min_element(labelCpu.begin(), labelCpu.end());
        std::printf("labels on, %d thread(s): %d labels placed of %d features, hash %016llx, %d overlapping painted "
                    "pair(s) (must be 0)\n",
                    threads, placed, 2 * features, static_cast<unsigned long long>(labelled.labelSetHash),
                    overlappingPairs(labelled.paintedLabelOutlines[1]));
        std::printf("  first labelled frame after a load vs labels off: wall %.1f / %.1f ms, ratio %.2f; processor "
                    "time, all threads, %.1f / %.1f ms, ratio %.2f (target <= 4)\n",
                    firstMs, bestOff, firstMs / bestOff, firstCpu, bestOffCpu, firstCpu / bestOffCpu);
        std::printf("  later labelled frames (best of %d) vs labels off (best of %d): wall %.1f / %.1f ms, ratio %.2f; "
                    "processor time, all threads, %.1f / %.1f ms, ratio %.2f (target <= 4); load average %.1f on %d "
                    "cores\n",
                    static_cast<int>(labelTimes.size()), static_cast<int>(mapTimes.size()), bestOn, bestOff,
                    bestOn / bestOff, bestOnCpu, bestOffCpu, bestOnCpu / bestOffCpu, loadAverage(),
                    static_cast<int>(std::thread::hardware_concurrency()));
    }
    // Redraws of the same view with nothing changed, the placement reused as the map item does.
    s.map.labelEngine().setReuseUnchangedPlacement(true);
    s.frame(image);
    std::vector<double> reuseCpu;
    for (int i = 0; i < labelledFrames; ++i) {
        double cpu = 0;
        s.frame(image, &cpu);
        reuseCpu.push_back(cpu);
        kvbench::check(s.map.paintStats().labelSetHash == firstHash,
                       "redraw %d with the placement reused showed another label set", i + 1);
    }
    const double bestReuseCpu = *std::min_element(reuseCpu.begin(), reuseCpu.end());
    std::printf("redraws of an unchanged view, placement reused (best of %d): processor time %.1f / %.1f ms, ratio "
                "%.2f (not the placement's figure)\n",
                static_cast<int>(reuseCpu.size()), bestReuseCpu, bestOffCpu, bestReuseCpu / bestOffCpu);
    s.lines->defaultStyle.label_field = -1;
    s.points->defaultStyle.label_field = -1;
    s.frame(image);

    // Pan: press, 60 moves with a frame after each, release and the frame after it.
    const vyk::PaintStats before = s.map.paintStats();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(900, 500), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    s.map.mousePressEvent(&press);
    std::vector<double> gestureTimes;
    for (int i = 1; i <= 60; ++i) {
        QMouseEvent move(QEvent::MouseMove, QPointF(900 + 5 * i, 500 + 2 * i), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        s.map.mouseMoveEvent(&move);
        QPainter painter(&image);
        const auto t0 = Clock::now();
        s.map.paint(&painter);
        gestureTimes.push_back(ms(Clock::now() - t0));
    }
    const vyk::PaintStats during = s.map.paintStats();
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1200, 620), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    s.map.mouseReleaseEvent(&release);
    {
        QPainter painter(&image);
        s.map.paint(&painter);
    }
    const vyk::PaintStats after = s.map.paintStats();
    const int redrawnFrames = (during.basemapRedraws - before.basemapRedraws) + (during.vectorRedraws - before.vectorRedraws);
    std::printf("pan of 60 steps: %d of 60 gesture frames redrew a cached image (target 0); gesture frame %.2f ms "
                "(median) vs full frame %.1f ms, ratio %.3f; the frame after release redrew %d image(s)\n",
                redrawnFrames, median(gestureTimes), mapMs, median(gestureTimes) / mapMs,
                (after.basemapRedraws - during.basemapRedraws) + (after.vectorRedraws - during.vectorRedraws));
    return kvbench::exitStatus();
}
