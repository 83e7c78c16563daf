#pragma once
// Plane geometry used all over the label engine. Orientation: cross(a, b, p) > 0 when p is
// to the left of a->b.

#include <vector>

namespace lbl {

enum Units { Pixel = 0, Meter = 1, Foot = 2, Degree = 3 };

// The largest magnitude of a coordinate the engine takes, in any unit: far beyond every map,
// and small enough that lengths, areas and volumes made from such coordinates stay finite.
constexpr double kMaxCoordinate = 1e12;

// Finite and within kMaxCoordinate (NaN fails).
inline bool isUsableCoordinate(double v)
{
    return v >= -kMaxCoordinate && v <= kMaxCoordinate;
}

double convertUnits(double value, int from, int to, int dpi, double scale, double extentWidth);

inline double cross(double ax, double ay, double bx, double by, double px, double py)
{
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

bool lineIntersection(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                      double y4, double* x, double* y);
bool lineSegmentIntersection(double x1, double y1, double x2, double y2, double x3, double y3,
                             double x4, double y4, double* x, double* y);
bool segmentIntersection(double x1, double y1, double x2, double y2, double x3, double y3,
                         double x4, double y4, double* x, double* y);
bool segmentsCross(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                   double y4);

// Edges s1->s2 (followed by s3) and t1->t2 (followed by t3) of one ring.
bool vertexAwareIntersection(const double s1[2], const double s2[2], const double s3[2],
                             const double t1[2], const double t2[2], const double t3[2],
                             double* x, double* y);

// Hull of the points x[index[k]], y[index[k]]; out gets positions into index.
int convexHull(const int* index, const double* x, const double* y, int n, std::vector<int>& out);

bool isPointInPolygon(int n, const double* x, const double* y, double px, double py);

// Reorders a ring to turn like its hull (counter-clockwise, y up); -1 when it cannot.
int orientRing(int n, double* x, double* y);

// Squared distance from p to segment a-b, with the nearest point.
double squaredSegmentDistance(double ax, double ay, double bx, double by, double px, double py,
                              double* nx = nullptr, double* ny = nullptr);

} // namespace lbl
