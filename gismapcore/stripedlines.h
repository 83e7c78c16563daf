#pragma once
// Polylines drawn in order onto an image by several threads at once, each thread drawing
// every line that reaches its horizontal stripe of the image, clipped to it. A layer of
// tens of thousands of routes spends most of its frame in the stroker and the rasterizer,
// which one thread runs line by line; in stripes the same pixels come out (the image is
// only clipped, never moved), in a fraction of the time. The stripes are cut where the
// lines are, not evenly: a project that fills part of the view still gives each thread
// about as much to draw.
//
// The pens are borrowed: they must stay unchanged until paint() returns.

#include <QPointF>
#include <QRectF>
#include <QTransform>

#include <vector>

class QImage;
class QPen;

namespace vyk {

class StripedLines
{
public:
    // Threads worth starting on this machine (1: draw on the calling thread alone).
    static int threadsWorthIt();

    void clear();
    bool isEmpty() const { return m_lines.empty(); }
    int count() const { return int(m_lines.size()); }
    // Adds the polyline of `count` points with the pen after the lines added before.
    void add(const QPen* pen, const QPointF* points, int count);
    // Draws the lines, in the order added, onto the image (32-bit premultiplied, as the
    // painter that was drawing onto it left it), through `transform` from the points to the
    // image's pixels, antialiased, without a brush; uses at most `threads` threads, the
    // calling one included. Clears the lines.
    void paint(QImage& image, const QTransform& transform, int threads);
    // The first rows of `stripes` stripes of an image `height` rows high, then the height:
    // cut so that each stripe has about as much to draw (the lines crowd where the data is),
    // each one row at least.
    std::vector<int> stripeRows(const QTransform& transform, int height, int stripes) const;
    // How many pixels of the image past its points a line drawn with the pen through the
    // transform can change, at most (infinite for a projective transform).
    static double strokeReach(const QPen& pen, const QTransform& transform);

private:
    struct Line
    {
        const QPen* pen;
        int first; // in m_points
        int count;
        QRectF bounds; // of the points
    };
    // Each line's rows in the image, in the order of the lines: those of its points, and the
    // margin its stroke may reach past them.
    struct Reach
    {
        double top, bottom, margin;
    };
    std::vector<Reach> reaches(const QTransform& transform) const;
    std::vector<int> stripeRows(const std::vector<Reach>& reach, int height, int stripes) const;
    void paintStripe(uchar* bits, const QImage& image, const QTransform& transform, const std::vector<Reach>& reach,
                     int top, int bottom) const;

    std::vector<Line> m_lines;
    std::vector<QPointF> m_points;
};

} // namespace vyk
