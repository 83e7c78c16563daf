// bench_mappaint: the map item's paint(QPainter*) of 20,000 styled lines and 20,000 styled
// points into a 1920 x 1080 image, labels off, beside a bare drawPolyline/drawEllipse loop
// over the same screen coordinates with the same render hints (ratio; target within 2x).
// Then the same scene with labels (labels-on frame against the labels-off frame, wall and
// processor time of all threads; target within 3x), placed on the GUI thread alone and with
// the label engine's helper threads, and a pan gesture of 60 steps: frames that needed a
// redraw of a cached image while the gesture ran (target: none). The labels placed are
// counted beside those the earlier rule (every candidate of every feature, plain-queue
// greedy start) places on the same scene in the same run (target: at least as many, none
// overlapping).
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

constexpr int kWidth = 1920, kHeight = 1080, kFeatures = 20000, kRuns = 5;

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

    Scene()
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
        for (int i = 0; i < kFeatures; ++i) {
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

int main(int argc, char* argv[])
{
    if (!kvbench::buildFitForFigures("bench_mappaint"))
        return 2;
    kvbench::PrivateHome privateHome; // everything written goes below it
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    Scene s;
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QPixmap target(kWidth, kHeight);
    s.frame(image); // warm-up
    bareLoop(s, target, image);

    std::vector<double> mapTimes, refTimes, mapCpu;
    for (int i = 0; i < kRuns; ++i) {
        double cpu = 0;
        mapTimes.push_back(s.frame(image, &cpu));
        mapCpu.push_back(cpu);
        refTimes.push_back(bareLoop(s, target, image));
    }
    const double mapMs = median(mapTimes), refMs = median(refTimes);
    std::printf("paint, labels off: map %.1f ms, bare QPainter loop %.1f ms, ratio %.2f (target <= 2)\n", mapMs,
                refMs, mapMs / refMs);

    s.lines->defaultStyle.label_field = 0;
    s.points->defaultStyle.label_field = 0;
    // The yardstick: the same scene placed by the earlier rule, every candidate of every
    // feature in the problem and the plain-queue greedy start (untimed; it is several times
    // slower). Label sizes follow the machine's fonts, so counts compare only within one run.
    s.map.labelEngine().setProblemBuild(lbl::ProblemBuild::AllCandidates);
    s.map.labelEngine().setGreedyOrder(lbl::GreedyOrder::PlainQueue);
    const int previousBefore = s.map.paintStats().labelsPlaced;
    s.frame(image);
    const int previousPlaced = s.map.paintStats().labelsPlaced - previousBefore;
    const quint64 previousHash = s.map.paintStats().labelSetHash;
    const int previousOverlaps = overlappingPairs(s.map.paintStats().labelOutlines);
    // Every candidate with the greedy start of now: what the occupancy grid leaves out.
    s.map.labelEngine().setGreedyOrder(lbl::GreedyOrder::FewestConflicts);
    const int everyBefore = s.map.paintStats().labelsPlaced;
    s.frame(image);
    const int everyPlaced = s.map.paintStats().labelsPlaced - everyBefore;
    s.map.labelEngine().setProblemBuild(lbl::ProblemBuild::OccupancyFirst);
    // The engine shares its counting and greedy start over helper threads: the frame alone
    // on the GUI thread first, then with the engine's own thread count.
    const int sharedThreads = s.map.labelEngine().threadCount();
    const double bestOff = *std::min_element(mapTimes.begin(), mapTimes.end());
    const double bestOffCpu = *std::min_element(mapCpu.begin(), mapCpu.end());
    quint64 firstHash = 0;
    for (const int threads : {1, sharedThreads}) {
        s.map.labelEngine().setThreadCount(threads);
        std::vector<double> labelTimes, labelCpu;
        int placed = 0;
        for (int i = 0; i < 3; ++i) {
            const int before = s.map.paintStats().labelsPlaced;
            double cpu = 0;
            labelTimes.push_back(s.frame(image, &cpu));
            labelCpu.push_back(cpu);
            placed = s.map.paintStats().labelsPlaced - before;
        }
        const vyk::PaintStats& labelled = s.map.paintStats();
        if (threads == 1)
            firstHash = labelled.labelSetHash;
        const double labelMs = median(labelTimes);
        std::printf("paint, labels on, %d thread(s): %.1f ms (%d labels placed of %d features), ratio %.2f to the bare "
                    "loop, label registration and placement %.1f ms\n",
                    threads, labelMs, placed, 2 * kFeatures, labelMs / refMs, labelMs - mapMs);
        std::printf("placed set: %d labels, hash %016llx%s, %d overlapping pair(s) (must be 0); the earlier rule "
                    "(every candidate, plain-queue greedy start) placed %d labels on the same scene in this run, hash "
                    "%016llx, %d overlapping pair(s): %+d labels (target >= 0); every candidate with the greedy "
                    "start of now: %d labels (%+d)\n",
                    placed, static_cast<unsigned long long>(labelled.labelSetHash),
                    labelled.labelSetHash == firstHash ? "" : " DIFFERS FROM ONE THREAD",
                    overlappingPairs(labelled.labelOutlines), previousPlaced,
                    static_cast<unsigned long long>(previousHash), previousOverlaps, placed - previousPlaced,
                    everyPlaced, placed - everyPlaced);
        kvbench::check(labelled.labelSetHash == firstHash, "%d thread(s) placed another label set than one thread",
                       threads);
        kvbench::check(overlappingPairs(labelled.labelOutlines) == 0, "%d thread(s): %d overlapping label pair(s)",
                       threads, overlappingPairs(labelled.labelOutlines));
        // Best of the runs on both sides: the machine is shared, and other processes only ever
        // add time.
        const double bestOn = *std::min_element(labelTimes.begin(), labelTimes.end());
        const double bestOnCpu = *std::min_element(labelCpu.begin(), labelCpu.end());
        std::printf("labels on (%d thread(s)) vs labels off, same scene (best of %d / %d): wall %.1f / %.1f ms, ratio "
                    "%.2f; processor time, all threads, %.1f / %.1f ms, ratio %.2f (target <= 3); load average %.1f "
                    "on %d cores\n",
                    threads, static_cast<int>(labelTimes.size()), static_cast<int>(mapTimes.size()), bestOn, bestOff,
                    bestOn / bestOff, bestOnCpu, bestOffCpu, bestOnCpu / bestOffCpu, loadAverage(),
                    static_cast<int>(std::thread::hardware_concurrency()));
    }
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
