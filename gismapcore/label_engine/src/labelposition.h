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

class LabelPosition
{
public:
    // The anchor is corner 0; labels that would read upside down are turned round.
    LabelPosition(int id, double x1, double y1, double w, double h, double alpha, double cost,
                  Feature* feature);

    bool isInsideExtent(double xmin, double ymin, double xmax, double ymax) const;
    bool conflictsWith(const LabelPosition& other) const;
    void boundingBox(double min[2], double max[2]) const;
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
};

} // namespace lbl
