/*
 * Turns one map feature into rated label rectangles and holds its vertices in memory while
 * somebody uses them. makeCandidates converts the label size to map units, picks the point, line
 * or polygon generator by geometry type, discards rectangles outside the view and hands over the
 * rest from cheapest to dearest. loadCoordinates and unloadCoordinates share a use count under the
 * feature's mutex; they must be called in pairs, and the vertices may be read only in between. The
 * box, the point count and the hole shells outlive the vertices.
 */
#include "lbl/feature.h"
#include "lbl/diagnostics.h"

#include "lbl/geomfunctions.h"
#include "lbl/labelengine.h"
#include "lbl/labelgeometry.h"
#include "lbl/layer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <chrono>
#include <iostream>

namespace lbl {

namespace {

const double kPi = std::acos(-1.0);

// Far more positions along one line than a view shows labels.
constexpr double kMaxLinePositions = 4096;

// A monotonic clock read without a system call: the coordinates are fetched for every
// feature of a frame, and the process's processor clock costs a kernel entry each time.
double clockMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The result holds 0 to count - 1 once each, the early entries far apart. For count 5 the
// fractions give 0, 2, 1 and 3, then repeats for k = 4 to 6, then 4 at k = 7. lineCandidates makes
// its positions in this order and the stable sorts keep it among equal costs, so a cap on the
// number of candidates still leaves them scattered along the line.
std::vector<int> spreadOrder(int count)
{
    // Positions at the fractions 0, 1/2, 1/4, 3/4, 1/8, ... of the range (base-2 radical
    // inverse), each taken once; whatever those miss follows in order.
    std::vector<int> order;
    order.reserve(count);
    std::vector<char> taken(count > 0 ? count : 0, 0);
    for (unsigned k = 0; static_cast<int>(order.size()) < count && k < 4u * static_cast<unsigned>(count); ++k) {
        double f = 0, bit = 0.5;
        // The lowest bit of k is worth 0.5, the next 0.25: k = 3 gives 0.75 and k = 4 gives 0.125.
        for (unsigned v = k; v; v >>= 1, bit /= 2)
            if (v & 1)
                f += bit;
        const int p = static_cast<int>(std::lround(f * (count - 1)));
        if (!taken[p]) {
            taken[p] = 1;
            order.push_back(p);
        }
    }
    for (int p = 0; p < count; ++p)
        if (!taken[p])
            order.push_back(p);
    return order;
}

// Takes the part's box and size but not its vertices. loadCoordinates fetches those later by
// partIndex, so the geometry has to split into the same parts in the same order each time.
Feature::Feature(const GeometryPart& part, Layer* layer_, int partIndex_, int partCount_,
                 LabelGeometry* geometry_)
    : uid(part.uid)
    , layer(layer_)
    , partCount(partCount_)
    , partIndex(partIndex_)
    , geometry(geometry_)
{
    type = part.type;
    nbPoints = part.nbPoints;
    xmin = part.xmin;
    xmax = part.xmax;
    ymin = part.ymin;
    ymax = part.ymax;
    // Holes keep their boxes and lose their points. Swapping with an empty vector gives the memory
    // back, which clear() need not do.
    for (const auto& h : part.holes) {
        auto hole = std::make_unique<PointSet>(*h);
        hole->holeOf = this;
        std::vector<double>().swap(hole->x);
        std::vector<double>().swap(hole->y);
        holes.push_back(std::move(hole));
    }
}

Feature::~Feature()
{
    if (hasCoordinates())
        diagnosticOut() << "Warning: coordinates not released: " << (layer ? layer->name() : std::string())
                  << "/" << uid << std::endl;
    for (const auto& h : holes)
        if (h->hasCoordinates())
            diagnosticOut() << "Warning: hole coordinates not released" << std::endl;
}

void Feature::dropCoordinates()
{
    std::vector<double>().swap(x);
    std::vector<double>().swap(y);
    for (auto& h : holes) {
        std::vector<double>().swap(h->x);
        std::vector<double>().swap(h->y);
    }
}

// The first user acquires the geometry, splits it and swaps its own part's points in; later users
// just raise the count. Holes are matched to the freshly split ones by position.
void Feature::loadCoordinates()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LabelEngine* engine = layer ? layer->engine() : nullptr;
    // Adding minus the start time here and plus the end time below makes the total grow by the
    // time spent.
    if (engine)
        engine->addAccessTime(-clockMs());
    if (!hasCoordinates() && geometry) {
        geos = geometry->acquireGeometry();
        auto parts = splitGeometry(geos, uid);
        if (partIndex >= 0 && partIndex < static_cast<int>(parts.size())) {
            GeometryPart& part = *parts[partIndex];
            x.swap(part.x);
            y.swap(part.y);
            for (size_t k = 0; k < holes.size() && k < part.holes.size(); ++k) {
                holes[k]->x.swap(part.holes[k]->x);
                holes[k]->y.swap(part.holes[k]->y);
                holes[k]->holeOf = this;
            }
        }
    }
    ++useCount;
    if (engine)
        engine->addAccessTime(clockMs());
}

void Feature::unloadCoordinates()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested before the count drops, so 1 means that the caller is the last user. The points and
    // the acquired geometry go together.
    if (hasCoordinates() && useCount == 1) {
        dropCoordinates();
        if (geometry)
            geometry->releaseGeometry(geos);
        geos = nullptr;
    }
    --useCount;
}

// Appends to out and returns how many were appended. shape is the piece to label, usually clipped
// to the view; a line or polygon without one yields nothing, while a point needs just its own box.
// The layer must be set.
int Feature::makeCandidates(double scale, std::vector<std::unique_ptr<LabelPosition>>& out,
                            const double bboxMin[2], const double bboxMax[2], PointSet* shape,
                            RTree<LabelPosition*>* index)
{
    LabelEngine* engine = layer->engine();
    const int mapUnit = engine->distanceUnit();
    const int dpi = engine->screenDpi();
    const double extentWidth = bboxMax[0] - bboxMin[0];
    const double w = convertUnits(labelWidth, layer->labelUnit(), mapUnit, dpi, scale, extentWidth);
    const double h = convertUnits(labelHeight, layer->labelUnit(), mapUnit, dpi, scale, extentWidth);
    const double d = convertUnits(labelDistance, Pixel, mapUnit, dpi, scale, extentWidth);
    // A label that the scale makes larger than any map (or not a number) is not placed.
    if (!isUsableCoordinate(w) || !isUsableCoordinate(h) || !isUsableCoordinate(d))
        return 0;

    std::vector<std::unique_ptr<LabelPosition>> made;
    switch (type) {
    case PointType:
        // A point's box is the point: kept while its coordinates are dropped, it spares
        // reading the geometry again for every point of every frame.
        if (nbPoints >= 1)
            pointCandidates(xmin, ymin, w, h, d, made);
        break;
    case LineType:
        if (shape)
            lineCandidates(*shape, w, h, d, made);
        break;
    case PolygonType:
        if (!shape)
            break;
        switch (layer->arrangement()) {
        case AroundPoint: {
            // The holes' coordinates come with a fetch of the feature.
            loadCoordinates();
            double px, py;
            shape->interiorPoint(px, py, &holes);
            unloadCoordinates();
            pointCandidates(px, py, w, h, d, made);
            break;
        }
        case AlongLine:
        case BothSidesOfLine: {
            PointSet ring(*shape);
            ring.type = LineType;
            lineCandidates(ring, w, h, d, made);
            break;
        }
        default:
            polygonCandidates(*shape, w, h, made);
            break;
        }
        break;
    default:
        break;
    }

    // DBL_MAX marks a rectangle that is not inside the view. The sort below moves these to the
    // end, where the last loop stops at the first of them.
    for (auto& lp : made) {
        if (!lp->isInsideExtent(bboxMin[0], bboxMin[1], bboxMax[0], bboxMax[1]))
            lp->cost = DBL_MAX;
        else if (index)
            lp->insertIntoIndex(index);
    }
    std::stable_sort(made.begin(), made.end(),
                     [](const std::unique_ptr<LabelPosition>& a, const std::unique_ptr<LabelPosition>& b) {
                         return a->cost < b->cost;
                     });
    int kept = 0;
    for (auto& lp : made) {
        if (lp->cost == DBL_MAX)
            break;
        out.push_back(std::move(lp));
        ++kept;
    }
    return kept;
}

// Places n rectangles at equal angles around the point, starting at 45 degrees and going
// counterclockwise. Near the axes the label slides along its side facing the point; in the four
// diagonal sectors its nearest corner sits on a circle of radius d.
void Feature::pointCandidates(double x0, double y0, double w, double h, double d,
                              std::vector<std::unique_ptr<LabelPosition>>& out)
{
    const int n = layer->engine()->maxPointCandidates();
    if (n <= 0)
        return;
    // Half-widths of the side sectors (g1) and of the top and bottom sectors (g2). They are capped
    // at 30 degrees, so the diagonal sectors keep at least 30 degrees between them.
    double g1 = kPi / 6, g2 = kPi / 6;
    if (d > 0) {
        g1 = std::atan2(h / 2, w / 2 + d);
        g2 = std::atan2(w / 2, h / 2 + d);
    }
    g1 = std::min(g1, kPi / 6);
    g2 = std::min(g2, kPi / 6);
    const int half = (n + 1) / 2;
    for (int i = 0; i < n; ++i) {
        double t = kPi / 4 + i * 2 * kPi / n;
        if (t > 2 * kPi)
            t -= 2 * kPi;
        double ax, ay;
        // The right-hand sector straddles angle 0, hence the two tests. f runs from 0 to 2 * g1
        // and lifts the label from y0 - h to y0; at angle 0 it is centred at y0 - h / 2.
        if (t < g1 || t > 2 * kPi - g1) {
            const double f = t > 2 * kPi - g1 ? t + g1 - 2 * kPi : t + g1;
            ax = x0 + d;
            ay = y0 - h + f * h / (2 * g1);
        } else if (t < kPi / 2 - g2) {
            ax = x0 + d * std::cos(t);
            ay = y0 + d * std::sin(t);
        } else if (t < kPi / 2 + g2) {
            ax = x0 - (t - kPi / 2 + g2) * w / (2 * g2);
            ay = y0 + d;
        } else if (t < kPi - g1) {
            ax = x0 + d * std::cos(t) - w;
            ay = y0 + d * std::sin(t);
        } else if (t < kPi + g1) {
            ax = x0 - d - w;
            ay = y0 - (t - kPi + g1) * h / (2 * g1);
        } else if (t < 3 * kPi / 2 - g2) {
            ax = x0 + d * std::cos(t) - w;
            ay = y0 + d * std::sin(t) - h;
        } else if (t < 3 * kPi / 2 + g2) {
            ax = x0 - w + (t - 3 * kPi / 2 + g2) * w / (2 * g2);
            ay = y0 - d - h;
        } else {
            ax = x0 + d * std::cos(t);
            ay = y0 + d * std::sin(t) - h;
        }
        // Ranks rise over the first half and come back down over the odd values.
        const int rank = i < half ? 2 * i : 2 * (n - i) - 1;
        // With n = 8 the ranks are 0, 2, 4, 6, 7, 5, 3, 1: the upper right is cheapest, then the
        // places beside it, and the far side is dearest. Costs run from 0.0001 to 0.0021.
        const double cost = n == 1 ? 0.0001 : 0.0001 + rank * 0.002 / (n - 1);
        out.push_back(std::make_unique<LabelPosition>(i, ax, ay, w, h, 0.0, cost, this));
    }
}

void Feature::lineCandidates(const PointSet& line, double w, double h, double d,
                             std::vector<std::unique_ptr<LabelPosition>>& out)
{
    const int m = line.nbPoints;
    if (m < 2 || w <= 0)
        return;
    std::vector<double> dist(m, 0.0);
    for (int i = 1; i < m; ++i)
        dist[i] = dist[i - 1] + std::hypot(line.x[i] - line.x[i - 1], line.y[i] - line.y[i - 1]);
    const double total = dist[m - 1];
    // A length that is not finite (a NaN vertex, or an overflow) places nothing: the searches
    // below need the distances in order and a count of positions that ends.
    if (!std::isfinite(total) || !std::isfinite(w) || !std::isfinite(h))
        return;

    const double chordX = line.x[m - 1] - line.x[0];
    const double chordY = line.y[m - 1] - line.y[0];
    const double chordLen = std::hypot(chordX, chordY);
    // Maps a distance along the line to a point. Before the start it continues backwards along the
    // chord from first to last vertex; past the end it stays on the last vertex.
    auto pointAt = [&](double t, double& px, double& py) {
        if (t < 0) {
            const double ux = chordLen > 0 ? chordX / chordLen : 0;
            const double uy = chordLen > 0 ? chordY / chordLen : 0;
            px = line.x[0] + t * ux;
            py = line.y[0] + t * uy;
            return;
        }
        if (t >= total) {
            px = line.x[m - 1];
            py = line.y[m - 1];
            return;
        }
        // upper_bound finds the last vertex at or before t, which steps over zero-length segments
        // made by repeated vertices.
        const int seg = std::clamp(
            static_cast<int>(std::upper_bound(dist.begin(), dist.end(), t) - dist.begin()) - 1, 0, m - 2);
        const double len = dist[seg + 1] - dist[seg];
        const double f = len > 0 ? (t - dist[seg]) / len : 0;
        px = line.x[seg] + f * (line.x[seg + 1] - line.x[seg]);
        py = line.y[seg] + f * (line.y[seg + 1] - line.y[seg]);
    };

    std::vector<double> positions;
    // Positions lie one step apart: a line of 10 with a label 4 by 1 gets starts 0 to 5.
    double step = h < w ? h : w;
    // However long the line against its label, the positions are at most kMaxLinePositions,
    // spread over the whole line.
    if (step > 0 && (total - w) / step > kMaxLinePositions)
        step = (total - w) / kMaxLinePositions;
    if (total / w >= 1 && step > 0)
        for (double t = 0; t < total - w; t += step)
            positions.push_back(t);
    // A line no longer than its label (or exactly as long) gets the label centred on it.
    const bool single = positions.empty();
    // Half the excess goes before the start: a line of 6 with a label 10 wide starts at -2.
    if (single)
        positions.push_back(-(w - total) / 2);

    const bool bothSides = layer->arrangement() == BothSidesOfLine;
    for (const int p : spreadOrder(static_cast<int>(positions.size()))) {
        const double t = positions[p];
        double sx, sy, ex, ey;
        pointAt(t, sx, sy);
        pointAt(t + w, ex, ey);
        double a = 0;
        if (std::fabs(sx - ex) < 1e-9 && std::fabs(sy - ey) < 1e-9) {
            diagnosticOut() << "EPSILON " << uid << " " << sx << " " << sy << " " << t << " " << total << std::endl;
        } else {
            a = std::atan2(ey - sy, ex - sx);
        }
        // The straighter the line under the label, the closer the chord comes to w and the lower
        // the cost. A chord of 9 under a label of 10 costs 0.001.
        const double chord = single ? chordLen : std::hypot(ex - sx, ey - sy);
        const double cost = chord / w > 0.98 ? 0.0001 : (1 - chord / w) / 100;
        // The unit normal points to the left of the label's direction. Origins are lower left
        // corners, so the right-hand label moves back by d + h, and a label on the line by h / 2
        // to have the line run through its middle.
        const double nx = std::cos(a + kPi / 2), ny = std::sin(a + kPi / 2);
        const int id = p;
        if (bothSides) {
            out.push_back(std::make_unique<LabelPosition>(id, sx + d * nx, sy + d * ny, w, h, a, cost, this));
            out.push_back(std::make_unique<LabelPosition>(id, sx - (d + h) * nx, sy - (d + h) * ny, w, h, a,
                                                          cost, this));
        } else {
            out.push_back(std::make_unique<LabelPosition>(id, sx - h / 2 * nx, sy - h / 2 * ny, w, h, a, cost,
                                                          this));
        }
    }
}

} // namespace lbl
