#pragma once
// One candidate rectangle for a feature's label, and the placed label the map reads back.

#include "lbl/rtree.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>

namespace lbl {

class Feature;
class LabelGeometry;

enum Arrangement { AroundPoint = 0, AlongLine = 1, Horizontal = 2, Free = 3, BothSidesOfLine = 4 };

class PlacedLabel
{
public:
    PlacedLabel(const double x[4], const double y[4], double rotation, const std::string& featureId,
                const std::string& layerName, LabelGeometry* geometry);

    // Corner i (0..3) in map units; -1 for any other i. Corner 3 is the top-left one.
    double cornerX(int i) const { return i >= 0 && i < 4 ? m_x[i] : -1; }
    double cornerY(int i) const { return i >= 0 && i < 4 ? m_y[i] : -1; }
    double angle() const { return m_rotation; }
    const std::string& featureId() const { return m_featureId; }
    const std::string& layerName() const { return m_layerName; }
    LabelGeometry* geometry() const { return m_geometry; }

private:
    double m_x[4];
    double m_y[4];
    double m_rotation;
    std::string m_featureId;
    std::string m_layerName;
    LabelGeometry* m_geometry; // not owned
};

class LabelPosition;

// What the conflict test of a turned rectangle reads, copied side by side so that a search
// over many candidates reads one array instead of objects spread over the heap.
struct TurnedShape
{
    double cx, cy, ux, uy, w, h, tolerance;
    const LabelPosition* position; // the corners, for near-touching pairs
};

class LabelPosition
{
public:
    // The anchor is corner 0; labels that would read upside down are turned round.
    LabelPosition(int id, double x1, double y1, double w, double h, double alpha, double cost,
                  Feature* feature);

    // A dense frame makes hundreds of thousands of candidates and frees them all again; they
    // come from a pool that keeps its memory for the next frame.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    bool isInsideExtent(double xmin, double ymin, double xmax, double ymax) const;
    bool conflictsWith(const LabelPosition& other) const
    {
        if (featureIndex == other.featureIndex)
            return false;
        // Two upright rectangles: the edge test comes down to strict overlap on both axes.
        if (axisAligned && other.axisAligned)
            return other.x[1] > x[0] && other.x[0] < x[1] && other.y[3] > y[0] && other.y[0] < y[3];
        return conflictsTurned(other);
    }
    void boundingBox(double min[2], double max[2]) const
    {
        if (axisAligned) {
            min[0] = x[0];
            min[1] = y[0];
            max[0] = x[2];
            max[1] = y[2];
            return;
        }
        min[0] = std::min(std::min(x[0], x[1]), std::min(x[2], x[3]));
        max[0] = std::max(std::max(x[0], x[1]), std::max(x[2], x[3]));
        min[1] = std::min(std::min(y[0], y[1]), std::min(y[2], y[3]));
        max[1] = std::max(std::max(y[0], y[1]), std::max(y[2], y[3]));
    }
    TurnedShape turnedShape() const { return {cx, cy, ux, uy, w, h, tolerance, this}; }
    void insertIntoIndex(RTree<LabelPosition*>* index);
    void removeFromIndex(RTree<LabelPosition*>* index);
    std::unique_ptr<PlacedLabel> toPlacedLabel() const;

    int id;
    double cost;
    double x[4];
    double y[4];
    double alpha;
    Feature* feature;
    int featureIndex = -1;
    int nbOverlap = 0;
    double w;
    double h;
    // Set once made, for the conflict test: corners exactly on the axes (corner 0 lower
    // left, corner 2 upper right); the centre; the direction of side 0-1; the distance below
    // which rounding decides whether two rectangles touch.
    bool axisAligned = false;
    double cx = 0, cy = 0;
    double ux = 1, uy = 0;
    double tolerance = 0;

private:
    bool conflictsTurned(const LabelPosition& other) const;
};

// The conflict test of two rectangles of which at least one is turned (S: a candidate or
// its turned shape): 1 when they clearly overlap, -1 when clearly apart, 0 when they nearly
// touch and only the exact edge test can tell. The answer does not depend on the order of
// the two.
template <class S>
inline int projectedOverlap(const S& a, const S& b)
{
    // How far the projections of the two rectangles overlap on each of the four side
    // directions (negative: apart, 0: touching). A rectangle's half extent on its own side
    // is half that side; on the other's sides it follows from the cosine and sine of the
    // angle between them.
    const double tol = std::max(a.tolerance, b.tolerance);
    const double cosine = std::fabs(a.ux * b.ux + a.uy * b.uy);
    const double sine = std::fabs(a.ux * b.uy - a.uy * b.ux);
    const double dx = b.cx - a.cx, dy = b.cy - a.cy;
    const double aw = a.w / 2, ah = a.h / 2, bw = b.w / 2, bh = b.h / 2;
    double least = aw + bw * cosine + bh * sine - std::fabs(dx * a.ux + dy * a.uy);
    least = std::min(least, ah + bw * sine + bh * cosine - std::fabs(dy * a.ux - dx * a.uy));
    if (least >= -tol) {
        least = std::min(least, bw + aw * cosine + ah * sine - std::fabs(dx * b.ux + dy * b.uy));
        least = std::min(least, bh + aw * sine + ah * cosine - std::fabs(dy * b.ux - dx * b.uy));
    }
    return least > tol ? 1 : least < -tol ? -1 : 0;
}

// Whether two rectangles overlap, by their edges: none of them separates the two.
bool edgesConflict(const LabelPosition& a, const LabelPosition& b);

// LabelPosition::conflictsWith for candidates of different feature parts, at least one of
// them turned. Pass a turned one first: the sides of the first are tried first, and an
// upright one's bounding box already settles its own sides.
inline bool turnedShapesConflict(const TurnedShape& a, const TurnedShape& b)
{
    const int overlap = projectedOverlap(a, b);
    return overlap == 0 ? edgesConflict(*a.position, *b.position) : overlap > 0;
}

} // namespace lbl
