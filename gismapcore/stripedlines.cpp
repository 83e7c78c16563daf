#include "stripedlines.h"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace vyk {

namespace {

// A thread for every this many lines at most: starting one costs about as much as drawing
// a few dozen wide lines, and a layer of a few hundred routes close up already takes
// milliseconds on one thread.
constexpr int kLinesPerThread = 100;
constexpr int kMaxThreads = 4;

} // namespace

int StripedLines::threadsWorthIt()
{
    return std::max(1, std::min(QThread::idealThreadCount(), kMaxThreads));
}

void StripedLines::clear()
{
    m_lines.clear();
    m_points.clear();
}

void StripedLines::add(const QPen* pen, const QPointF* points, int count)
{
    if (count <= 0)
        return;
    double minX = points[0].x(), maxX = minX, minY = points[0].y(), maxY = minY;
    for (int i = 1; i < count; ++i) {
        minX = std::min(minX, points[i].x());
        maxX = std::max(maxX, points[i].x());
        minY = std::min(minY, points[i].y());
        maxY = std::max(maxY, points[i].y());
    }
    m_lines.push_back({pen, int(m_points.size()), count, QRectF(QPointF(minX, minY), QPointF(maxX, maxY))});
    m_points.insert(m_points.end(), points, points + count);
}

double StripedLines::strokeReach(const QPen& pen, const QTransform& transform)
{
    // A projective view bends the stroke beyond any simple bound: every stripe draws the line.
    if (transform.type() == QTransform::TxProject)
        return std::numeric_limits<double>::infinity();
    // The most the view stretches a length: the larger singular value of its linear part.
    const double m11 = transform.m11(), m12 = transform.m12(), m21 = transform.m21(), m22 = transform.m22();
    const double squares = m11 * m11 + m12 * m12 + m21 * m21 + m22 * m22;
    const double det = m11 * m22 - m12 * m21;
    const double stretch = std::sqrt((squares + std::sqrt(std::max(0.0, squares * squares - 4 * det * det))) / 2);
    const double width = pen.isCosmetic() ? std::max(1.0, pen.widthF()) : std::max(1.0, pen.widthF()) * stretch;
    // Half the width on either side of each segment; a square cap's corners lie half a
    // width along and across from the end point; a mitre ends at most the mitre limit times
    // half the width from its corner (a longer one is cut or bevelled).
    double reach = pen.capStyle() == Qt::SquareCap ? width / 2 * M_SQRT2 : width / 2;
    if (pen.joinStyle() == Qt::MiterJoin || pen.joinStyle() == Qt::SvgMiterJoin)
        reach = std::max(reach, std::max(1.0, pen.miterLimit()) * width / 2);
    // Two rows more: the antialiased edge, and curves of round caps and joins drawn as short
    // segments just outside their circle.
    return reach + 2;
}

std::vector<StripedLines::Reach> StripedLines::reaches(const QTransform& transform) const
{
    std::vector<Reach> reach;
    reach.reserve(m_lines.size());
    const QPen* pen = nullptr;
    double margin = 0;
    for (const Line& line : m_lines) {
        // Only as far as the stroke can reach past the points: a line drawn in a stripe it
        // cannot touch costs its whole stroke for nothing, and a line left out of one it
        // touches would be missing from the picture.
        if (line.pen != pen) {
            pen = line.pen;
            margin = strokeReach(*pen, transform);
        }
        const QRectF r = transform.mapRect(line.bounds);
        reach.push_back({r.top(), r.bottom(), margin});
    }
    return reach;
}

void StripedLines::paintStripe(uchar* bits, const QImage& image, const QTransform& transform,
                               const std::vector<Reach>& reach, int top, int bottom) const
{
    // The stripe's rows of the image itself: what is drawn lands in place. Each pen gets a
    // painter of its own, on an image of its own over the same rows: a painter sets its
    // stroke up again on every change of pen, and the lines of a layer take turns between
    // a few pens. The raster engine draws every line into the pixels before the next call,
    // so the lines still land one after the other, in order.
    const QTransform shifted = transform * QTransform::fromTranslate(0, -top);
    struct PenPainter
    {
        const QPen* pen;
        QImage image;
        QPainter painter;
    };
    std::vector<std::unique_ptr<PenPainter>> painters;
    const auto start = [&](const QPen* pen) {
        auto p = std::make_unique<PenPainter>();
        p->pen = pen;
        p->image = QImage(bits + std::ptrdiff_t(top) * image.bytesPerLine(), image.width(), bottom - top,
                          image.bytesPerLine(), image.format());
        p->painter.begin(&p->image);
        p->painter.setRenderHint(QPainter::Antialiasing, true);
        p->painter.setTransform(shifted);
        p->painter.setBrush(Qt::NoBrush);
        p->painter.setPen(*pen);
        painters.push_back(std::move(p));
        return &painters.back()->painter;
    };
    // Past this many pens the last painter changes its pen as it goes. A theme's routes draw
    // with twenty or thirty pens (one per value, some with an inner line); a painter costs
    // little more than its engine's state, made only for a pen the stripe meets.
    constexpr std::size_t kPainters = 32;
    const QPen* current = nullptr;
    QPainter* painter = nullptr;
    for (std::size_t k = 0; k < m_lines.size(); ++k) {
        if (reach[k].bottom + reach[k].margin < top || reach[k].top - reach[k].margin > bottom)
            continue;
        const Line& line = m_lines[k];
        if (line.pen != current) {
            current = line.pen;
            painter = nullptr;
            for (const auto& p : painters)
                if (p->pen == current)
                    painter = &p->painter;
            if (!painter && painters.size() < kPainters) {
                painter = start(current);
            } else if (!painter) {
                painters.back()->pen = current;
                painter = &painters.back()->painter;
                painter->setPen(*current);
            }
        }
        painter->drawPolyline(m_points.data() + line.first, line.count);
    }
}

std::vector<int> StripedLines::stripeRows(const QTransform& transform, int height, int stripes) const
{
    return stripeRows(reaches(transform), height, stripes);
}

std::vector<int> StripedLines::stripeRows(const std::vector<Reach>& reach, int height, int stripes) const
{
    stripes = std::max(1, std::min(stripes, height));
    // The work of a line (a setup, then its segments) spread over the rows it spans, as
    // a difference array: +w from its top row, -w from the row below its bottom.
    std::vector<double> change(std::size_t(height) + 1, 0.0);
    double total = 0;
    for (std::size_t k = 0; k < m_lines.size(); ++k) {
        const Reach& r = reach[k];
        if (!(r.bottom >= 0 && r.top <= height))
            continue; // off the image (or not a number): next to no work
        const int top = int(std::clamp(std::floor(r.top), 0.0, double(height - 1)));
        const int bottom = std::max(top + 1, int(std::clamp(std::ceil(r.bottom), 0.0, double(height))));
        const double work = 1.0 + m_lines[k].count;
        change[std::size_t(top)] += work / (bottom - top);
        change[std::size_t(bottom)] -= work / (bottom - top);
        total += work;
    }
    std::vector<int> rows(std::size_t(stripes) + 1, height);
    rows[0] = 0;
    double perRow = 0;
    double done = 0;
    int stripe = 1;
    for (int row = 0; row < height && stripe < stripes; ++row) {
        perRow += change[std::size_t(row)];
        done += perRow;
        // Each edge below the row whose work reaches its share; with no work, even stripes.
        while (stripe < stripes
               && (total > 0 ? done >= total * stripe / stripes : row + 1 >= qint64(height) * stripe / stripes))
            rows[std::size_t(stripe++)] = row + 1;
    }
    // Every stripe keeps one row at least.
    for (std::size_t k = 1; k < std::size_t(stripes); ++k)
        rows[k] = std::min(std::max(rows[k], rows[k - 1] + 1), height - (stripes - int(k)));
    return rows;
}

void StripedLines::paint(QImage& image, const QTransform& transform, int threads)
{
    const int height = image.height();
    if (m_lines.empty() || height <= 0 || image.width() <= 0) {
        clear();
        return;
    }
    threads = std::max(1, std::min({threads, kMaxThreads, count() / kLinesPerThread, height}));
    // Taken once, here: bits() may detach, which only the image's own thread may do.
    uchar* bits = image.bits();
    const std::vector<Reach> reach = reaches(transform);
    const std::vector<int> rows = stripeRows(reach, height, threads);
    const auto rowOf = [&rows](int stripe) { return rows[std::size_t(stripe)]; };
    std::vector<std::thread> helpers;
    int started = 1; // stripe 0 is this thread's
    try {
        helpers.reserve(std::size_t(threads - 1));
        for (; started < threads; ++started) {
            helpers.emplace_back([this, bits, &image, &transform, &reach, top = rowOf(started),
                                  bottom = rowOf(started + 1)] {
                paintStripe(bits, image, transform, reach, top, bottom);
            });
        }
    } catch (const std::exception&) {
        // No thread to be had: the stripes left are this thread's too.
    }
    paintStripe(bits, image, transform, reach, 0, rowOf(1));
    if (started < threads)
        paintStripe(bits, image, transform, reach, rowOf(started), height);
    for (std::thread& helper : helpers)
        helper.join();
    clear();
}

} // namespace vyk
