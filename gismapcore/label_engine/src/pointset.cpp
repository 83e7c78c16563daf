/*
 * Geometry behind the labelling: bounds, hulls, tightest boxes, interior points and distances for
 * a vertex list, and the conversion of a GEOS geometry into such lists. A polygon's edges wrap
 * from the last vertex to the first, while a line stops at its last vertex. splitGeometry() opens
 * multi-geometries, reads each simple member, drops repeated vertices and leaves out members it
 * cannot use, so one bad member does not cost the others. The hull is kept as vertex numbers and
 * computed on demand by computeHullBox().
 */
#include "lbl/pointset.h"
#include "lbl/diagnostics.h"

#include "lbl/geomfunctions.h"
#include "labelexceptions.h"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <numeric>

namespace lbl {

PointSet::PointSet() = default;

PointSet::PointSet(int n, const double* px, const double* py)
    : nbPoints(n)
    , x(px, px + n)
    , y(py, py + n)
    , type(PolygonType)
{
    computeBBox();
}

// A single point is its own box and its own hull, so computeHullBox() finds a hull ready and does
// not compute one.
PointSet::PointSet(double px, double py)
    : nbPoints(1)
    , x{px}
    , y{py}
    , cHull{0}
    , cHullSize(1)
    , type(PointType)
    , xmin(px)
    , xmax(px)
    , ymin(py)
    , ymax(py)
{
}

// Without vertices the bounds keep the values they had.
void PointSet::computeBBox()
{
    if (x.empty())
        return;
    xmin = *std::min_element(x.begin(), x.end());
    xmax = *std::max_element(x.begin(), x.end());
    ymin = *std::min_element(y.begin(), y.end());
    ymax = *std::max_element(y.begin(), y.end());
}

// The hull refers to vertices by number, so it has to be computed again after the vertices change;
// computeHullBox() does so only when it is empty.
void PointSet::computeHull()
{
    std::vector<int> index(nbPoints);
    std::iota(index.begin(), index.end(), 0);
    std::vector<int> positions;
    cHullSize = convexHull(index.data(), x.data(), y.data(), nbPoints, positions);
    cHull = positions; // the index array is the identity
}

// Tries each whole degree from 0 to 89 and keeps the box of least area; a quarter turn would only
// swap the two axes. The hull vertices are projected on the direction u and its perpendicular v,
// and the extremes give the sides. Length is the side along u, which need not be the longer one.
// An upright rectangle 4 wide and 2 high gives area 8 at 0 degrees, with alpha 0, length 4 and
// width 2.
RotatedBox PointSet::computeHullBox()
{
    if (cHull.empty())
        computeHull();
    const double pi = std::acos(-1.0);
    RotatedBox box;
    double bestArea = std::numeric_limits<double>::max();
    for (int deg = 0; deg < 90; ++deg) {
        const double theta = deg * pi / 180.0;
        const double ux = std::cos(theta), uy = std::sin(theta);
        const double vx = -uy, vy = ux;
        double minU = std::numeric_limits<double>::max(), maxU = -minU;
        double minV = minU, maxV = -minU;
        for (int k = 0; k < cHullSize; ++k) {
            const double px = x[cHull[k]], py = y[cHull[k]];
            const double u = px * ux + py * uy;
            const double v = px * vx + py * vy;
            minU = std::min(minU, u);
            maxU = std::max(maxU, u);
            minV = std::min(minV, v);
            maxV = std::max(maxV, v);
        }
        const double area = (maxU - minU) * (maxV - minV);
        // The small margin keeps rounding noise from replacing an earlier angle by one that is
        // equally good.
        if (area < bestArea - 1e-9) {
            bestArea = area;
            // Corner 0 reaches corner 1 along u and corner 3 against v.
            const double us[4] = {minU, maxU, maxU, minU};
            // Turns the corners back from u and v to x and y. At 0 degrees they run top left, top
            // right, bottom right, bottom left.
            const double vs[4] = {maxV, maxV, minV, minV};
            for (int c = 0; c < 4; ++c) {
                box.x[c] = us[c] * ux + vs[c] * vx;
                box.y[c] = us[c] * uy + vs[c] * vy;
            }
            box.alpha = theta;
            box.length = maxU - minU;
            box.width = maxV - minV;
        }
    }
    return box;
}

namespace {

// The result is a squared distance, which is enough for comparing. Three vertices make three edges
// in a polygon and two in a line; with no edge the result is the largest double.
double edgeDistance(const PointSet& ps, double px, double py)
{
    const int n = ps.nbPoints;
    const int edges = ps.type == PolygonType ? n : n - 1;
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < edges; ++i) {
        const int j = (i + 1) % n;
        best = std::min(best, squaredSegmentDistance(ps.x[i], ps.y[i], ps.x[j], ps.y[j], px, py));
    }
    return best;
}

// Inside means within the ring and in none of the holes; holes without coordinates are ignored.
bool insideShape(const PointSet& ring, const std::vector<std::unique_ptr<PointSet>>* holes, double px,
                 double py)
{
    if (!isPointInPolygon(ring.nbPoints, ring.x.data(), ring.y.data(), px, py))
        return false;
    if (holes)
        for (const auto& h : *holes)
            if (h && h->hasCoordinates()
                && isPointInPolygon(h->nbPoints, h->x.data(), h->y.data(), px, py))
                return false;
    return true;
}

// Crossings of the horizontal line at py with the ring and holes, with the same half-open
// rule as the even-odd test, so that the midpoint of an odd interval is inside.
void scanlineCrossings(const PointSet& ps, double py, std::vector<double>& xs)
{
    const int n = ps.nbPoints;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const double yi = ps.y[i], yj = ps.y[j];
        // One end of the edge counts and the other does not, so a vertex where the outline passes
        // through the line is met once. Horizontal edges fail both tests, which also keeps the
        // division below from having a zero divisor. The edge (0,0) to (4,2) crosses height 1 at x
        // = 2.
        if ((yi <= py && py < yj) || (yj <= py && py < yi))
            xs.push_back((ps.x[j] - ps.x[i]) * (py - yi) / (yj - yi) + ps.x[i]);
    }
}

} // namespace

// For a polygon, looks on a grid for the inside point farthest from the ring and hole borders, and
// falls back to scanlines when no grid point serves. Without vertices the result is (0, 0), and a
// point gives itself.
void PointSet::interiorPoint(double& px, double& py,
                             const std::vector<std::unique_ptr<PointSet>>* holes) const
{
    if (nbPoints <= 0) {
        px = py = 0;
        return;
    }
    if (type == PointType || nbPoints == 1) {
        px = x[0];
        py = y[0];
        return;
    }
    const bool polygon = type == PolygonType;
    auto borderDistance = [&](double gx, double gy) {
        double d = edgeDistance(*this, gx, gy);
        if (polygon && holes)
            for (const auto& h : *holes)
                if (h && h->hasCoordinates())
                    d = std::min(d, edgeDistance(*h, gx, gy));
        return d;
    };

    // Grid search, refined a bounded number of times; only grid points inside the shape
    // and outside its holes count. A step below the spacing of doubles at the shape's
    // position cannot tell grid points apart: the scanline fallback takes over. The grid
    // points are counted, never accumulated, so each pass ends whatever the rounding.
    constexpr int kRefinements = 3;
    constexpr double kMaxGridPoints = 250000;
    // The gap between neighbouring doubles at the largest coordinate: about 1.2e-10 at 1,000,000.
    // Finer steps could land on the same number twice.
    const double far = std::max({std::fabs(xmin), std::fabs(xmax), std::fabs(ymin), std::fabs(ymax)});
    const double spacing = std::nextafter(far, std::numeric_limits<double>::infinity()) - far;
    // Ten steps across the shorter side. A box without width or height gives step 0, which skips
    // the grid altogether.
    double step = std::min(xmax - xmin, ymax - ymin) / 10;
    for (int pass = 0; pass <= kRefinements && step > spacing && std::isfinite(step); ++pass, step /= 10) {
        const double columns = std::floor((xmax - xmin) / step) + 1;
        const double rows = std::floor((ymax - ymin) / step) + 1;
        // A square box needs 11 x 11 = 121 points, then 101 x 101 = 10201; the next pass would
        // need over a million and ends the search. The negated test also stops on NaN.
        if (!(columns * rows <= kMaxGridPoints))
            break;
        double best = 0;
        bool found = false;
        for (int i = 0; i < columns; ++i)
            for (int j = 0; j < rows; ++j) {
                const double gx = xmin + i * step, gy = ymin + j * step;
                if (!(gx < xmax) || !(gy < ymax))
                    continue;
                if (polygon && !insideShape(*this, holes, gx, gy))
                    continue;
                const double d = borderDistance(gx, gy);
                // Starting from 0 with a strict comparison, a point lying on a border is never
                // chosen.
                if (d > best) {
                    best = d;
                    px = gx;
                    py = gy;
                    found = true;
                }
            }
        // The first pass that finds a point decides, so finer grids serve only shapes the coarser
        // ones missed.
        if (found)
            return;
    }
    if (!polygon) {
        px = x[0];
        py = y[0];
        return;
    }

    // Fallback: the middle of the widest inside interval on a scanline between two
    // consecutive vertex heights; inside by the same even-odd rule.
    std::vector<double> ys(y);
    if (holes)
        for (const auto& h : *holes)
            if (h && h->hasCoordinates())
                ys.insert(ys.end(), h->y.begin(), h->y.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    const size_t bands = ys.size() > 1 ? ys.size() - 1 : 0;
    // Limits the work on detailed outlines by skipping bands: 200 bands give a stride of 3 and 67
    // scanlines, while up to 127 bands are all visited.
    const size_t stride = bands > 64 ? bands / 64 : 1;
    double bestWidth = -1;
    // Stands as the answer when all vertices share one height and there is no band to scan.
    px = x[0];
    py = y[0];
    std::vector<double> xs;
    for (size_t b = 0; b < bands; b += stride) {
        // Halfway between two neighbouring vertex heights, the line stays clear of the vertices
        // unless rounding puts it on one.
        const double sy = (ys[b] + ys[b + 1]) / 2;
        xs.clear();
        scanlineCrossings(*this, sy, xs);
        if (holes)
            for (const auto& h : *holes)
                if (h && h->hasCoordinates())
                    scanlineCrossings(*h, sy, xs);
        std::sort(xs.begin(), xs.end());
        // Sorted crossings pair up as entry and exit, with the holes' crossings cutting the
        // intervals. A ring crossed at 0 and 10 with a hole from 4 to 7 leaves 0 to 4 and 7 to 10;
        // the first is wider, so x becomes 2.
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            const double w = xs[k + 1] - xs[k];
            if (w > bestWidth) {
                bestWidth = w;
                px = (xs[k] + xs[k + 1]) / 2;
                py = sy;
            }
        }
    }
}

// Measures to the outline, so a position inside a polygon gets its distance to the nearest edge,
// not 0. The nearest point is written to nx and ny where given; an empty set leaves them alone and
// returns the largest double.
double PointSet::squaredDistanceTo(double px, double py, double* nx, double* ny) const
{
    if (nbPoints <= 0)
        return std::numeric_limits<double>::max();
    if (nbPoints == 1 || type == PointType) {
        if (nx)
            *nx = x[0];
        if (ny)
            *ny = y[0];
        return (px - x[0]) * (px - x[0]) + (py - y[0]) * (py - y[0]);
    }
    const int edges = type == PolygonType ? nbPoints : nbPoints - 1;
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < edges; ++i) {
        const int j = (i + 1) % nbPoints;
        double qx, qy;
        const double d = squaredSegmentDistance(x[i], y[i], x[j], y[j], px, py, &qx, &qy);
        // Of equally near edges the first one wins.
        if (d < best) {
            best = d;
            if (nx)
                *nx = qx;
            if (ny)
                *ny = qy;
        }
    }
    return best;
}

namespace {

// On failure the lists end up empty when they came in empty, as they do from splitGeometry(),
// where the vertex counts then sort the part out.
void readSequence(const GEOSGeometry* g, std::vector<double>& xs, std::vector<double>& ys)
{
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq(g);
    unsigned int size = 0;
    if (!seq || !GEOSCoordSeq_getSize(seq, &size))
        return;
    xs.resize(size);
    ys.resize(size);
    if (size > 0 && !GEOSCoordSeq_copyToArrays(seq, xs.data(), ys.data(), nullptr, nullptr)) {
        xs.clear();
        ys.clear();
    }
}

// Empty lists pass; too few vertices is a matter for later checks.
bool usable(const std::vector<double>& xs, const std::vector<double>& ys)
{
    for (size_t k = 0; k < xs.size(); ++k)
        if (!isUsableCoordinate(xs[k]) || !isUsableCoordinate(ys[k]))
            return false;
    return true;
}

void bbox(const std::vector<double>& xs, const std::vector<double>& ys, double& xmin, double& ymin,
          double& xmax, double& ymax)
{
    if (xs.empty())
        return;
    xmin = *std::min_element(xs.begin(), xs.end());
    xmax = *std::max_element(xs.begin(), xs.end());
    ymin = *std::min_element(ys.begin(), ys.end());
    ymax = *std::max_element(ys.begin(), ys.end());
}

// Compares each pair of edges that are not neighbours, so the cost grows with the square of the
// vertex count. Four vertices leave two pairs, edges 0 and 2 and edges 1 and 3; a triangle has
// none. The ring must come without its closing vertex, because indexes wrap round by themselves.
bool selfIntersects(const std::vector<double>& xs, const std::vector<double>& ys)
{
    const int n = static_cast<int>(xs.size());
    auto pt = [&](int k, double out[2]) {
        k %= n;
        out[0] = xs[k];
        out[1] = ys[k];
    };
    for (int i = 0; i < n; ++i) {
        double s1[2], s2[2], s3[2];
        pt(i, s1);
        // The vertex after each edge goes along, since the intersection test takes three points
        // per side.
        pt(i + 1, s2);
        pt(i + 2, s3);
        for (int j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1)
                continue; // the first and the closing edge are adjacent
            double t1[2], t2[2], t3[2];
            pt(j, t1);
            pt(j + 1, t2);
            pt(j + 2, t3);
            if (vertexAwareIntersection(s1, s2, s3, t1, t2, t3, nullptr, nullptr))
                return true;
        }
    }
    return false;
}

} // namespace

// The returned parts borrow pointers into the input geometry, which must therefore outlive them. A
// null geometry gives an empty result, as does one whose members are all left out.
std::vector<std::unique_ptr<GeometryPart>> splitGeometry(const GEOSGeometry* geometry,
                                                         const std::string& uid)
{
    std::vector<const GEOSGeometry*> simple;
    // Collections are opened in turn, their members queued after what is queued already.
    std::vector<const GEOSGeometry*> queue;
    if (geometry)
        queue.push_back(geometry);
    // Runs by index because the queue grows during the loop, which would invalidate iterators.
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const GEOSGeometry* g = queue[next];
        switch (GEOSGeomTypeId(g)) {
        case GEOS_POINT:
        case GEOS_LINESTRING:
        case GEOS_POLYGON:
            simple.push_back(g);
            break;
        case GEOS_MULTIPOINT:
        case GEOS_MULTILINESTRING:
        case GEOS_MULTIPOLYGON: {
            const int count = GEOSGetNumGeometries(g);
            for (int i = 0; i < count; ++i)
                queue.push_back(GEOSGetGeometryN(g, i));
            break;
        }
        default:
            // Other types, such as a geometry collection or a bare linear ring, refuse the whole
            // input before a single part is made.
            throw InternalException::UnknownGeometry();
        }
    }

    std::vector<std::unique_ptr<GeometryPart>> parts;
    for (const GEOSGeometry* g : simple) {
        auto part = std::make_unique<GeometryPart>();
        part->geos = g;
        part->uid = uid;
        const int typeId = GEOSGeomTypeId(g);
        part->type = typeId == GEOS_POINT ? PointType : typeId == GEOS_LINESTRING ? LineType : PolygonType;
        // Nothing below copes with NaN (orderings, hulls) or with coordinates whose lengths
        // overflow; a part with such a vertex, in a hole too, is left out like an invalid
        // polygon.
        bool partUsable = true;
        if (part->type == PolygonType) {
            readSequence(GEOSGetExteriorRing(g), part->x, part->y);
            partUsable = usable(part->x, part->y);
            const int holes = GEOSGetNumInteriorRings(g);
            for (int h = 0; h < holes && partUsable; ++h) {
                auto hole = std::make_unique<PointSet>();
                readSequence(GEOSGetInteriorRingN(g, h), hole->x, hole->y);
                partUsable = usable(hole->x, hole->y);
                if (!partUsable)
                    break;
                // Only the outer vertices go through the removal of repeats below, so a hole's
                // count still includes its closing vertex.
                hole->nbPoints = static_cast<int>(hole->x.size());
                hole->type = PolygonType;
                hole->computeBBox();
                if (hole->nbPoints > 0)
                    orientRing(hole->nbPoints, hole->x.data(), hole->y.data());
                part->holes.push_back(std::move(hole));
            }
        } else {
            readSequence(g, part->x, part->y);
            partUsable = usable(part->x, part->y);
        }
        if (!partUsable) {
            diagnosticOut() << "Geometry " << uid << " has a coordinate that is not usable" << std::endl;
            continue;
        }

        // Drop repeated vertices (this also drops a ring's closing vertex). A lone point
        // would be compared with itself, so it stays.
        const size_t n = part->x.size();
        if (n > 1) {
            // In place: a vertex is compared with the next one as read (the last with the
            // first), before anything kept is written over it.
            std::vector<double>& xs = part->x;
            std::vector<double>& ys = part->y;
            // The first vertex is saved because its place may be overwritten before the last
            // vertex is compared with it.
            const double firstX = xs[0], firstY = ys[0];
            size_t kept = 0;
            for (size_t k = 0; k < n; ++k) {
                const double nextX = k + 1 < n ? xs[k + 1] : firstX;
                const double nextY = k + 1 < n ? ys[k + 1] : firstY;
                // Of a run of equal vertices the last stays. The ring (0,0), (4,0), (4,0), (4,3),
                // (0,0) becomes (0,0), (4,0), (4,3): the second vertex equals its successor and
                // the last equals the first.
                if (std::fabs(xs[k] - nextX) < 1e-7 && std::fabs(ys[k] - nextY) < 1e-7)
                    continue;
                xs[kept] = xs[k];
                ys[kept] = ys[k];
                ++kept;
            }
            xs.resize(kept);
            ys.resize(kept);
        }
        part->nbPoints = static_cast<int>(part->x.size());
        bbox(part->x, part->y, part->xmin, part->ymin, part->xmax, part->ymax);

        if (part->type == PolygonType) {
            // Only polygons are counted here; points and lines that are too short still go into
            // the result, and Layer::insertFeature() passes over them.
            if (part->nbPoints < 3) {
                diagnosticOut() << "Geometry " << uid << " is invalid (less than 3 real points)" << std::endl;
                continue;
            }
            if (orientRing(part->nbPoints, part->x.data(), part->y.data()) != 0) {
                diagnosticOut() << "Geometry " << uid << " Unable to reorder the polygon ..." << std::endl;
                continue;
            }
            // Has to follow the removal of repeats, as a closing vertex left in would upset which
            // edges count as neighbours.
            if (selfIntersects(part->x, part->y))
                continue;
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

} // namespace lbl
