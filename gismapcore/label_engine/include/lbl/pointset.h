#pragma once
// The engine's own geometry: a vertex array with a type, a bounding box, optional vertex
// status codes (set by clipping) and an optional convex hull.

#include <deque>
#include <memory>
#include <string>
#include <vector>

typedef struct GEOSGeom_t GEOSGeometry;

namespace lbl {

// Type ids as GEOS numbers them.
enum GeometryType { EmptyType = -1, PointType = 0, LineType = 1, PolygonType = 3 };

// Vertex status relative to the map extent.
enum VertexStatus {
    InsideExtent = -1,
    OutsideExtent = 1,
    OnSide0 = 10, // 10 + side
    OnCorner = 15,
    ExtentVertex = 0
};

struct RotatedBox
{
    double x[4] = {0, 0, 0, 0};
    double y[4] = {0, 0, 0, 0};
    double alpha = 0;  // direction from corner 0 to corner 1
    double length = 0; // extent along alpha
    double width = 0;  // extent along alpha minus a quarter turn
};

class PointSet
{
public:
    PointSet();
    PointSet(int n, const double* x, const double* y);
    PointSet(double x, double y);
    PointSet(const PointSet&) = default;
    PointSet& operator=(const PointSet&) = default;

    bool hasCoordinates() const { return !x.empty(); }
    void computeBBox();
    void computeHull();
    RotatedBox computeHullBox();
    // A point inside the shape and outside the given holes, far from the border.
    void interiorPoint(double& px, double& py,
                       const std::vector<std::unique_ptr<PointSet>>* holes = nullptr) const;
    double squaredDistanceTo(double px, double py, double* nx = nullptr, double* ny = nullptr) const;

    // Clipping against the extent rectangle given by its corners 0..3.
    std::unique_ptr<PointSet> classifyAgainstExtent(const double cx[4], const double cy[4],
                                                    bool& allOutside, bool& allInside) const;
    static void clipLineToExtent(std::unique_ptr<PointSet> classified,
                                 std::vector<std::unique_ptr<PointSet>>& out, const double cx[4],
                                 const double cy[4]);
    static void clipPolygonToExtent(std::unique_ptr<PointSet> classified,
                                    std::vector<std::unique_ptr<PointSet>>& out,
                                    const double cx[4], const double cy[4]);
    // Split shapes that were not pieces themselves move to `retired`: the pieces keep
    // pointing at them as their parent.
    static void splitConcave(std::deque<std::unique_ptr<PointSet>>& in,
                             std::vector<std::unique_ptr<PointSet>>& out, double labelWidth,
                             double labelHeight, std::vector<std::unique_ptr<PointSet>>& retired);

    int nbPoints = 0;
    std::vector<double> x;
    std::vector<double> y;
    std::vector<int> status;   // empty when none
    std::vector<int> cHull;    // vertex indices in hull order; empty when not computed
    int cHullSize = 0;
    int type = EmptyType;
    PointSet* holeOf = nullptr; // not owned
    PointSet* parent = nullptr; // not owned
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
};

// One simple geometry read from GEOS.
struct GeometryPart
{
    const GEOSGeometry* geos = nullptr; // owned by the geometry it came from
    std::string uid;
    int type = EmptyType;
    int nbPoints = 0;
    std::vector<double> x;
    std::vector<double> y;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    std::vector<std::unique_ptr<PointSet>> holes;
};

// Flattens a GEOS geometry into its simple parts, dropping invalid polygons.
std::vector<std::unique_ptr<GeometryPart>> splitGeometry(const GEOSGeometry* geometry,
                                                         const std::string& uid);

} // namespace lbl
