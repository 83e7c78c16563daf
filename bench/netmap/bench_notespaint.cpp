// bench_notespaint: NotesStyleCache::paintNotes of 500 line notes (every style, 2 to 50
// vertices) and 100 labelled point notes onto a 4000 x 3000 photo, beside a bare QPainter
// loop drawing the same paths, marks and labels with the same pens and hints from shapes
// prepared beforehand (ratio; target within 2x); both must paint the same pixels. The parsing
// share is the time to read the document alone against the whole paint.
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include <geos/geom/GeometryFactory.h>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "gismap.h"
#include "notesstylecache.h"
#include "photonotesdocument.h"

using Clock = std::chrono::steady_clock;

namespace {

// These are variables rather than constants because main shrinks them for small mode. makeDocument
// and main's image and paint loop read them, so the scaling has to come before any of that.
int kWidth = 4000, kHeight = 3000, kLines = 500, kPoints = 100, kRuns = 9;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so the caller's vector keeps its run order. Nine runs give index 4, the true
// middle; an even count gives the upper of the two middle values. The vector must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Every line preset and a spread of user-defined lines; every point preset and user points.
QString makeDocument()
{
    // The fixed seed makes the generator repeat its sequence, so successive runs of the same build
    // measure the same document.
    std::mt19937 rng(26);
    std::uniform_real_distribution<double> x(0, kWidth), y(0, kHeight), step(-150, 150);
    std::uniform_int_distribution<int> vertices(2, 50);
    const int colors[] = {2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 14};
    QJsonArray lines;
    for (int i = 0; i < kLines; ++i) {
        QStringList coords;
        double px = x(rng), py = y(rng);
        const int n = vertices(rng);
        for (int v = 0; v < n; ++v) {
            // Seventeen significant digits are enough for a double to survive the trip through
            // text unchanged.
            coords << QStringLiteral("%1 %2").arg(px, 0, 'g', 17).arg(py, 0, 'g', 17);
            // Each vertex is a bounded random step from the last one. The clamp holds the walk
            // inside the photo: from x = 3950 a step of +120 stops at 4000.
            px = std::clamp(px + step(rng), 0.0, double(kWidth));
            py = std::clamp(py + step(rng), 0.0, double(kHeight));
        }
        const int type = i % 5;
        lines.append(QJsonObject{{"pos", QStringLiteral("MULTILINESTRING ((%1))").arg(coords.join(", "))},
                                 {"notes", QString()}, {"type", type}, {"c", colors[i % 11]},
                                 {"w", 2 + 3 * (i % 3)}, {"s", 1 + i % 3}});
    }
    // Size and style both follow the parity of i, so even points get size 8 with style 0 and odd
    // points size 12 with style 1.
    QJsonArray points;
    for (int i = 0; i < kPoints; ++i)
        points.append(QJsonObject{{"pos", QStringLiteral("POINT (%1 %2)").arg(x(rng), 0, 'g', 17).arg(y(rng), 0, 'g', 17)},
                                  {"notes", QStringLiteral("Nota %1").arg(i)}, {"type", i % 4}, {"c", colors[i % 11]},
                                  {"w", i % 2 ? 12 : 8}, {"s", i % 2}});
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"lines", lines}, {"points", points}}).toJson(QJsonDocument::Compact));
}

// The reference's input: image coordinates and styles resolved before the clock starts.
struct Mark
{
    QPointF at;
    // Borrowed from main's referenceStyles, which is declared before the vectors of marks and
    // paths and so outlives them.
    const vyk::VectorStyle* style;
    QString text;
};
struct Path
{
    QPainterPath path;
    const vyk::VectorStyle* style;
};

// The order is part of the result: marks with their labels go first, so a line crossing a point
// covers it. Changing the order here alone would change overlapping pixels and break the
// comparison with paintNotes.
void paintReference(QImage& image, const std::vector<Mark>& marks, const std::vector<Path>& paths)
{
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    for (const Mark& m : marks) {
        // Used as a half extent: a size of 8 draws a mark 16 pixels across, centred on the point.
        const int n = m.style->point_size;
        painter.setBrush(m.style->brush);
        painter.setPen(m.style->pen);
        if (m.style->shape_type != 0)
            painter.drawRect(QRectF(m.at.x() - n, m.at.y() - n, 2 * n, 2 * n));
        else
            painter.drawEllipse(m.at, n, n);
        // Text is drawn with the current pen, so the outline pen has to be replaced first.
        painter.setPen(m.style->label_pen);
        painter.setFont(m.style->label_font);
        // The box is far larger than any label and centred horizontally on the mark (16383.5 is
        // half of 32767), with its top label_offset below it. The alignment flags therefore place
        // the text relative to the mark, without wrapping at a narrow edge.
        painter.drawText(QRectF(m.at.x() - 16383.5, m.at.y() + m.style->label_offset, 32767, 32767),
                         m.style->label_aligment, m.text);
    }
    for (const Path& p : paths) {
        painter.setBrush(p.style->brush);
        painter.setPen(p.style->pen);
        painter.drawPath(p.path);
        // The second stroke goes over the first along the same path, so it must come after it.
        if (p.style->pen_il.style() != Qt::NoPen) {
            painter.setPen(p.style->pen_il);
            painter.drawPath(p.path);
        }
    }
}

} // namespace

KV_BENCH_MAIN(bench_notespaint)
{
    if (!kvbench::start("bench_notespaint", argc, argv))
        return kvbench::kUnfitBuildStatus;
    // Qt picks its platform plugin while QGuiApplication is constructed, so a later setting would
    // have no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    kWidth = kvbench::scaled(kWidth, 800);
    kHeight = kvbench::scaled(kHeight, 600);
    kLines = kvbench::scaled(kLines, 30);
    kPoints = kvbench::scaled(kPoints, 10);
    kRuns = kvbench::scaled(kRuns, 1);

    const QString text = makeDocument();
    QImage photo(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    photo.fill(Qt::white);

    // The reference's shapes and styles, prepared once outside the timing.
    NotesStyleCache referenceStyles;
    PhotoNotesDocument document;
    document.read(text, geos::geom::GeometryFactory::getDefaultInstance());
    std::vector<Mark> marks;
    // Notes measure y upwards from the bottom edge and the image downwards from the top, hence the
    // subtraction: on a height of 3000, y = 1000 lands on row 2000.
    for (const PhotoPointNote& p : document.points)
        marks.push_back({QPointF(p.x, kHeight - p.y),
                         referenceStyles.getStyle(NotesStyleCache::Point, p.values.type, p.values.color, p.values.size,
                                                  p.values.style),
                         p.values.text});
    std::vector<Path> paths;
    for (const PhotoLineNote& l : document.lines) {
        QPainterPath path;
        // Each part opens with moveTo, so a geometry of several parts gets no stroke joining the
        // end of one to the start of the next.
        for (std::size_t i = 0; i < l.geometry->getNumGeometries(); ++i) {
            const auto* seq = l.geometry->getGeometryN(i)->getCoordinatesRO();
            for (std::size_t j = 0; j < seq->size(); ++j) {
                const QPointF q(seq->getAt(j).x, kHeight - seq->getAt(j).y);
                j == 0 ? path.moveTo(q) : path.lineTo(q);
            }
        }
        paths.push_back({path, referenceStyles.getStyle(NotesStyleCache::Line, l.values.type, l.values.color,
                                                        l.values.size, l.values.style)});
    }

    std::vector<double> ours, reference, parsing;
    bool samePixels = true;
    for (int run = 0; run < kRuns; ++run) {
        // copy() gives the image its own pixels before the clock starts. A plain assignment would
        // share them, and the first paint would then pay for the duplication inside the timing.
        QImage a = photo.copy();
        auto t0 = Clock::now();
        NotesStyleCache cache; // the difference report builds one per photo
        const bool ok = cache.paintNotes(&a, text);
        ours.push_back(ms(Clock::now() - t0));
        if (!kvbench::check(ok, "paintNotes failed"))
            return kvbench::exitStatus();

        QImage b = photo.copy();
        t0 = Clock::now();
        paintReference(b, marks, paths);
        reference.push_back(ms(Clock::now() - t0));
        // Compared outside both timed stretches. Once one run differs the flag stays false, and
        // later comparisons are skipped.
        samePixels = samePixels && a == b;

        t0 = Clock::now();
        PhotoNotesDocument parsed;
        parsed.read(text, geos::geom::GeometryFactory::getDefaultInstance());
        parsing.push_back(ms(Clock::now() - t0));
    }

    const double o = median(ours), r = median(reference), p = median(parsing);
    std::printf("bench_notespaint: %d line notes, %d labelled points on %d x %d, document %d bytes, median of %d\n",
                kLines, kPoints, kWidth, kHeight, int(text.toUtf8().size()), kRuns);
    std::printf("  paintNotes (ours)            %9.2f ms\n", o);
    std::printf("  bare QPainter loop (ref)     %9.2f ms\n", r);
    std::printf("  ratio ours / reference       %9.2f   (target <= 2.00)\n", o / r);
    std::printf("  parsing the document alone   %9.2f ms = %.1f %% of paintNotes\n", p, 100.0 * p / o);
    // Only differing pixels are checked here; a ratio above the printed target is left for the
    // reader to judge.
    kvbench::check(samePixels, "paintNotes and the bare loop painted different pixels");
    return kvbench::exitStatus();
}
