/*
 * Plane geometry and unit conversion for placing labels: intersection tests in several
 * strictnesses, convex hull, ring orientation, point in polygon and distance to a segment. The
 * intersection tests decide by the signs of cross products and leave the meeting point to
 * lineIntersection, whose output pointers may be null. orientRing builds on convexHull to turn
 * down rings without area. Apart from diagnostics the functions keep no state.
 */
#include "lbl/geomfunctions.h"
#include "lbl/diagnostics.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>

namespace lbl {

namespace {

const double kPi = 4 * std::atan(1.0);

// Length in metres of an arc of w degrees.
double arcLength(double w)
{
    const double phi = w / 2.0 * kPi / 180.0;
    const double c = std::cos(phi);
    const double s = std::sin(phi);
    const double psi = std::atan2(std::fabs(c), std::sqrt(1 - c * c));
    return 6336069.143975001 / std::pow(1 - 0.006574295394324029 * s * s, 1.5) * (w / 180.0) * 2 * psi;
}

} // namespace

// scale is the map scale's denominator: 96 pixels at 96 dpi are one inch, which at 10000 makes 254
// metres. Conversions to degrees use the degrees per metre of the view's width, so they depend on
// extentWidth; a width of 0 gives not a number, which makeCandidates turns away.
double convertUnits(double value, int from, int to, int dpi, double scale, double extentWidth)
{
    if (from == to)
        return value;
    const double w = extentWidth;
    switch (from) {
    case Pixel:
        switch (to) {
        case Meter: return value / dpi * 0.0254 * scale;
        case Foot: return value / dpi / 12 * scale;
        case Degree: return value * w * scale / (arcLength(w) * 39.3700787 * dpi);
        default: break;
        }
        break;
    case Meter:
        switch (to) {
        case Pixel: return value * dpi / (scale * 0.0254);
        case Foot: return value / 0.3048;
        case Degree: return value * w / arcLength(w);
        default: break;
        }
        break;
    case Foot:
        switch (to) {
        case Pixel: return value * 12 * dpi / scale;
        case Meter: return value * 0.3048;
        case Degree: return value * 0.3048 * w / arcLength(w);
        default: break;
        }
        break;
    case Degree:
        switch (to) {
        case Pixel: diagnosticErr() << "Degree to pixel not yet implemented"; break;
        case Meter: diagnosticErr() << "Degree to meter not yet implemented"; break;
        case Foot: diagnosticErr() << "Degree to foot not yet implemented"; break;
        default: break;
        }
        break;
    default:
        break;
    }
    diagnosticErr() << "Unable to convert. Unknown units";
    return 0;
}

// Treats both pairs as endless lines and solves their two equations. Parallel or coincident lines
// give d = 0 and leave x and y untouched. For (0,0)-(2,2) and (0,2)-(2,0), d is -8 and the result
// is (1,1).
bool lineIntersection(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                      double y4, double* x, double* y)
{
    const double d = (x3 - x4) * (y2 - y1) - (y4 - y3) * (x1 - x2);
    if (d == 0)
        return false;
    const double m = y3 * x4 - x3 * y4;
    const double o = y1 * x2 - x1 * y2;
    if (x)
        *x = (m * (x1 - x2) - (x3 - x4) * o) / d;
    if (y)
        *y = ((y4 - y3) * o - m * (y2 - y1)) / d;
    return true;
}

// The first pair is an endless line, the second a segment. Segment ends on the same side mean no
// meeting; an end lying on the line counts as one.
bool lineSegmentIntersection(double x1, double y1, double x2, double y2, double x3, double y3,
                             double x4, double y4, double* x, double* y)
{
    if (cross(x1, y1, x2, y2, x3, y3) * cross(x1, y1, x2, y2, x4, y4) > 0)
        return false;
    return lineIntersection(x1, y1, x2, y2, x3, y3, x4, y4, x, y);
}

bool segmentIntersection(double x1, double y1, double x2, double y2, double x3, double y3,
                         double x4, double y4, double* x, double* y)
{
    if (cross(x1, y1, x2, y2, x3, y3) * cross(x1, y1, x2, y2, x4, y4) > 0)
        return false;
    if (cross(x3, y3, x4, y4, x1, y1) * cross(x3, y3, x4, y4, x2, y2) > 0)
        return false;
    return lineIntersection(x1, y1, x2, y2, x3, y3, x4, y4, x, y);
}

// Strict on both segments: a mere touch gives a zero product and does not count.
bool segmentsCross(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                   double y4)
{
    return cross(x1, y1, x2, y2, x3, y3) * cross(x1, y1, x2, y2, x4, y4) < 0
        && cross(x3, y3, x4, y4, x1, y1) * cross(x3, y3, x4, y4, x2, y2) < 0;
}

// For walking two outlines, where s3 and t3 are the vertices after s2 and t2. A segment that
// starts on the other's line reports nothing, which leaves a crossing at a vertex to the segment
// ending there. When t2 lies inside the s segment, it counts only if t1 and t3 are on opposite
// sides.
bool vertexAwareIntersection(const double s1[2], const double s2[2], const double s3[2],
                             const double t1[2], const double t2[2], const double t3[2],
                             double* x, double* y)
{
    auto cr = [](const double a[2], const double b[2], const double p[2]) {
        return cross(a[0], a[1], b[0], b[1], p[0], p[1]);
    };
    const double cT1 = cr(s1, s2, t1);
    const double cS1 = cr(t1, t2, s1);
    if (cT1 == 0 || cS1 == 0)
        return false;
    const double cT2 = cr(s1, s2, t2);
    const double cS2 = cr(t1, t2, s2);
    if (cT2 == 0) {
        if (cS1 * cS2 < 0) {
            if (cT1 * cr(s1, s2, t3) < 0) {
                if (x)
                    *x = t2[0];
                if (y)
                    *y = t2[1];
                return true;
            }
            return false;
        }
        if (cS2 == 0) {
            // Shared vertex: compare the two wedges on a common circle around it.
            const double* pts[4] = {s1, s3, t1, t3};
            double dist[4];
            double far = 0;
            for (int k = 0; k < 4; ++k) {
                dist[k] = std::hypot(pts[k][0] - s2[0], pts[k][1] - s2[1]);
                far = std::max(far, dist[k]);
            }
            // Moving the four neighbours to the same distance from the shared vertex turns the
            // question into whether two chords of a circle meet. Otherwise a short edge could miss
            // a long one.
            double moved[4][2];
            for (int k = 0; k < 4; ++k) {
                const double f = dist[k] > 0 ? far / dist[k] : 0;
                moved[k][0] = s2[0] + (pts[k][0] - s2[0]) * f;
                moved[k][1] = s2[1] + (pts[k][1] - s2[1]) * f;
            }
            const bool hit = cr(moved[0], moved[1], moved[2]) * cr(moved[0], moved[1], moved[3]) <= 0
                && cr(moved[2], moved[3], moved[0]) * cr(moved[2], moved[3], moved[1]) <= 0;
            if (hit) {
                if (x)
                    *x = s2[0];
                if (y)
                    *y = s2[1];
            }
            return hit;
        }
        return false;
    }
    if (cT1 * cT2 < 0 && (cS1 * cS2 < 0 || cS2 == 0)) {
        lineIntersection(s1[0], s1[1], s2[0], s2[1], t1[0], t1[1], t2[0], t2[1], x, y);
        return true;
    }
    return false;
}

// The entries of out are positions in index, not coordinate numbers. Up to three points come back
// as given, even when they lie on one line.
int convexHull(const int* index, const double* x, const double* y, int n, std::vector<int>& out)
{
    out.clear();
    if (n <= 0)
        return 0;
    if (n <= 3) {
        for (int i = 0; i < n; ++i)
            out.push_back(i);
        return n;
    }
    auto X = [&](int pos) { return x[index[pos]]; };
    auto Y = [&](int pos) { return y[index[pos]]; };

    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return Y(a) < Y(b); });

    int run = 1;
    while (run < n && std::fabs(Y(order[run]) - Y(order[0])) < 1e-9)
        ++run;
    std::stable_sort(order.begin(), order.begin() + run, [&](int a, int b) { return X(a) < X(b); });

    const double x0 = X(order[0]);
    const double y0 = Y(order[0]);
    // Negative cotangent of the angle seen from the lowest, leftmost point, so sorting upwards
    // goes counterclockwise: from (0,0), the points (2,1), (0,1) and (-1,1) get -2, 0 and 1.
    // Points level with the pivot go last.
    auto key = [&](int pos) {
        const double dy = Y(pos) - y0;
        if (std::fabs(dy) < 1e-9)
            return 3.4028234663852886e38;
        return (x0 - X(pos)) / dy;
    };
    std::stable_sort(order.begin() + run, order.end(), [&](int a, int b) { return key(a) < key(b); });

    std::vector<int> stack;
    stack.push_back(order[0]);
    int next;
    if (run == 1) {
        stack.push_back(order[1]);
        next = 2;
    } else {
        // Of several lowest points the leftmost and rightmost suffice; those between lie on the
        // bottom edge.
        stack.push_back(order[run - 1]);
        next = run;
    }
    auto sqDist = [&](int a, int b) {
        const double dx = X(a) - X(b);
        const double dy = Y(a) - Y(b);
        return dx * dx + dy * dy;
    };
    for (int k = next; k < n; ++k) {
        const int p = order[k];
        const int a = stack[stack.size() - 2];
        const int b = stack.back();
        const double c = cross(X(a), Y(a), X(b), Y(b), X(p), Y(p));
        // On a straight continuation the farther point replaces the nearer, so no hull edge
        // carries a vertex midway.
        if (std::fabs(c) < 1e-9) {
            if (sqDist(a, p) > sqDist(a, b))
                stack.back() = p;
        } else if (c < 0) {
            // A turn inwards shows that the last point is no corner. Points are taken off until
            // the new one no longer turns inwards; the first two stay.
            while (stack.size() > 2) {
                stack.pop_back();
                const int a2 = stack[stack.size() - 2];
                const int b2 = stack.back();
                if (cross(X(a2), Y(a2), X(b2), Y(b2), X(p), Y(p)) >= 0)
                    break;
            }
            stack.push_back(p);
        } else {
            stack.push_back(p);
        }
    }
    out = stack;
    return static_cast<int>(out.size());
}

// Counts the edges crossed by a ray to the right of the point. The half-open height test gives a
// vertex passed at its own height to one of its two edges, and skips level edges, so the division
// has no zero divisor.
bool isPointInPolygon(int n, const double* x, const double* y, double px, double py)
{
    bool inside = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        if (((y[i] <= py && py < y[j]) || (y[j] <= py && py < y[i]))
            && px < (x[j] - x[i]) * (py - y[i]) / (y[j] - y[i]) + x[i])
            inside = !inside;
    }
    return inside;
}

int orientRing(int n, double* x, double* y)
{
    std::vector<int> index(n > 0 ? n : 0);
    std::iota(index.begin(), index.end(), 0);
    std::vector<int> hull;
    const int size = convexHull(index.data(), x, y, n, hull);
    if (size < 3) {
        diagnosticOut() << "Warning wrong cHull -> geometry: " << n << std::endl;
        for (int i = 0; i < n; ++i)
            diagnosticOut() << x[i] << ";" << y[i] << std::endl;
        diagnosticOut() << "hull : " << size << std::endl;
        for (int i = 0; i < size; ++i)
            diagnosticOut() << hull[i] << " ";
        diagnosticOut() << std::endl;
        return -1;
    }
    // The signed area decides: the hull's first three entries say nothing for a triangle,
    // whose hull is its vertices in the given order.
    double twiceArea = 0;
    for (int i = 0, j = n - 1; i < n; j = i++)
        twiceArea += x[j] * y[i] - x[i] * y[j];
    // A negative area means clockwise, so (0,0), (0,1), (1,0) sums to -1 and is reversed. On
    // return 0 a ring with area runs counterclockwise; on -1 it is left as it was.
    if (twiceArea < 0) {
        std::reverse(x, x + n);
        std::reverse(y, y + n);
    }
    return 0;
}

// Projects the point on the segment and clamps to its ends. For (0,0)-(4,0) and (5,2), t is 1.25,
// the nearest point is (4,0) and the result 5. A segment of no length counts as its first point.
double squaredSegmentDistance(double ax, double ay, double bx, double by, double px, double py,
                              double* nx, double* ny)
{
    const double dx = bx - ax;
    const double dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    double qx, qy;
    if (t <= 0) {
        qx = ax;
        qy = ay;
    } else if (t >= 1) {
        qx = bx;
        qy = by;
    } else {
        qx = ax + t * dx;
        qy = ay + t * dy;
    }
    if (nx)
        *nx = qx;
    if (ny)
        *ny = qy;
    return (px - qx) * (px - qx) + (py - qy) * (py - qy);
}

} // namespace lbl
