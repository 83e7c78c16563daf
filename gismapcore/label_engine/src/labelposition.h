#pragma once
// One candidate rectangle for a feature's label, and the placed label the map reads back.

#include "rtree.h"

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
    void boundingBox(double min[2], double max[2]) const;
    TurnedShape turnedShape() const;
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

// LabelPosition::conflictsWith for candidates of different feature parts, at least one of
// them turned.
bool turnedShapesConflict(const TurnedShape& a, const TurnedShape& b);

} // namespace lbl
