#include "stripedlines.h"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <QThread>

#include <algorithm>
#include <cmath>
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

void StripedLines::paintStripe(uchar* bits, const QImage& image, const QTransform& transform, int top,
                               int bottom) const
{
    // The stripe's rows of the image itself: what is drawn lands in place.
    QImage stripe(bits + std::ptrdiff_t(top) * image.bytesPerLine(), image.width(), bottom - top,
                  image.bytesPerLine(), image.format());
    const QTransform shifted = transform * QTransform::fromTranslate(0, -top);
    const double scale = std::sqrt(std::abs(transform.determinant()));
    QPainter painter(&stripe);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setTransform(shifted);
    painter.setBrush(Qt::NoBrush);
    const QPen* current = nullptr;
    for (const Line& line : m_lines) {
        // The stroke reaches past the points by half its width (more at a mitre or a square
        // cap): a generous margin, as a line left out here would be missing from the picture.
        const double width = line.pen->isCosmetic() ? std::max(1.0, line.pen->widthF())
                                                     : std::max(1.0, line.pen->widthF()) * scale;
        const double margin = 2 * width * std::max(1.0, line.pen->miterLimit()) + 2;
        const QRectF reach = shifted.mapRect(line.bounds).adjusted(-margin, -margin, margin, margin);
        if (reach.bottom() < 0 || reach.top() > bottom - top)
            continue;
        if (line.pen != current) {
            current = line.pen;
            painter.setPen(*current);
        }
        painter.drawPolyline(m_points.data() + line.first, line.count);
    }
}

std::vector<int> StripedLines::stripeRows(const QTransform& transform, int height, int stripes) const
{
    stripes = std::max(1, std::min(stripes, height));
    // The work of a line (a setup, then its segments) spread over the rows it spans, as
    // a difference array: +w from its top row, -w from the row below its bottom.
    std::vector<double> change(std::size_t(height) + 1, 0.0);
    double total = 0;
    for (const Line& line : m_lines) {
        const QRectF r = transform.mapRect(line.bounds);
        if (!(r.bottom() >= 0 && r.top() <= height))
            continue; // off the image (or not a number): next to no work
        const int top = int(std::clamp(std::floor(r.top()), 0.0, double(height - 1)));
        const int bottom = std::max(top + 1, int(std::clamp(std::ceil(r.bottom()), 0.0, double(height))));
        const double work = 1.0 + line.count;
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
    const std::vector<int> rows = stripeRows(transform, height, threads);
    const auto rowOf = [&rows](int stripe) { return rows[std::size_t(stripe)]; };
    std::vector<std::thread> helpers;
    int started = 1; // stripe 0 is this thread's
    try {
        helpers.reserve(std::size_t(threads - 1));
        for (; started < threads; ++started) {
            helpers.emplace_back([this, bits, &image, &transform, top = rowOf(started), bottom = rowOf(started + 1)] {
                paintStripe(bits, image, transform, top, bottom);
            });
        }
    } catch (const std::exception&) {
        // No thread to be had: the stripes left are this thread's too.
    }
    paintStripe(bits, image, transform, 0, rowOf(1));
    if (started < threads)
        paintStripe(bits, image, transform, rowOf(started), height);
    for (std::thread& helper : helpers)
        helper.join();
    clear();
}

} // namespace vyk
