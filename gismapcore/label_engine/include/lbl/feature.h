#pragma once
// One simple part of a map feature that wants a label. Its coordinates are read from the
// map's geometry only between a fetch and the matching release.

#include "lbl/labelposition.h"
#include "lbl/pointset.h"
#include "lbl/rtree.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lbl {

class Layer;
class LabelGeometry;

// 0..count-1 in an order whose every prefix is spread over the whole range, so that the
// first few of many equally good line positions are not all at the line's start.
std::vector<int> spreadOrder(int count);

class Feature : public PointSet
{
public:
    // Of the part's bounds and sizes, without its coordinates (nor its holes'): they are read
    // from the geometry again while a problem needs them (loadCoordinates).
    Feature(const GeometryPart& part, Layer* layer, int partIndex, int partCount,
            LabelGeometry* geometry);
    virtual ~Feature();
    Feature(const Feature&) = delete;
    Feature& operator=(const Feature&) = delete;

    void dropCoordinates();
    void loadCoordinates();
    void unloadCoordinates();

    // Candidates for `shape` (this feature or a piece of it clipped to the extent), sorted
    // by cost; those inside the extent are also entered into `index` when one is given.
    int makeCandidates(double scale, std::vector<std::unique_ptr<LabelPosition>>& out,
                       const double bboxMin[2], const double bboxMax[2], PointSet* shape,
                       RTree<LabelPosition*>* index);

    double labelWidth = -1;
    double labelHeight = -1;
    std::vector<std::unique_ptr<PointSet>> holes;
    std::string uid;
    Layer* layer;
    int labelDistance = 0; // pixels
    const GEOSGeometry* geos = nullptr;
    int useCount = 0;
    int partCount;
    int partIndex;
    LabelGeometry* geometry; // not owned
    // The engine's pass in which the feature was last registered or kept, and its place in
    // that pass's registration order: a problem numbers its features in that order, however
    // long the feature has been held.
    long long pass = 0;
    long long sequence = 0;
    std::size_t slot = 0; // in its layer's feature list
    // In its layer's list of features its index has not taken yet; kIndexed once taken.
    static constexpr std::size_t kIndexed = static_cast<std::size_t>(-1);
    std::size_t pendingSlot = kIndexed;

private:
    void pointCandidates(double x0, double y0, double w, double h, double d,
                         std::vector<std::unique_ptr<LabelPosition>>& out);
    void lineCandidates(const PointSet& line, double w, double h, double d,
                        std::vector<std::unique_ptr<LabelPosition>>& out);
    // Candidates inside a polygon for the Horizontal and Free arrangements.
    int polygonCandidates(const PointSet& shape, double w, double h,
                          std::vector<std::unique_ptr<LabelPosition>>& out);

    std::mutex m_mutex;
};

} // namespace lbl
