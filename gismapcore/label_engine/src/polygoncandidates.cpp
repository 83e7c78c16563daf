// Candidates inside polygons (Horizontal and Free arrangements) and their rating by the free
// room around each of them.

#include "lbl/feature.h"
#include "lbl/geomfunctions.h"
#include "labelproblem.h"
#include "lbl/layer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>

namespace lbl {

namespace {

// The arc cosine of -1 is pi, which spares the code any reliance on a platform macro.
const double kPi = std::acos(-1.0);

// Each pass halves the grid step, so the tenth pass walks at 1/512 of the first step.
constexpr int kGridPasses = 10;
constexpr double kAreaCandidateCost = 0.0001;
// The dearest candidate costs 0.0021 and the roomiest 0.0021 - 0.002 = 0.0001, which equals
// kAreaCandidateCost. The three values have to change together to keep that match.
constexpr double kMaxRatedCost = 0.0021;
constexpr double kRatedCostSpan = 0.002;
// A floor for each factor in result(): one blocked direction makes the product small but never
// zero, so such candidates can still be told apart by their other directions.
constexpr double kMinClearance = 0.1;
// Grid points tried in one box in one pass; a view's polygons need far fewer.
constexpr double kMaxGridPoints = 1 << 16;

// Free room around one candidate, measured along eight rays from its centre.
class Clearance
{
public:
    // Ray 0 runs along the label's baseline and each next ray is turned 45 degrees further, so the
    // rays rotate with the label. The centre is the midpoint of the opposite corners 0 and 2,
    // which holds at any angle.
    explicit Clearance(const LabelPosition& lp)
        : m_alpha(lp.alpha)
        , m_cx((lp.x[0] + lp.x[2]) / 2)
        , m_cy((lp.y[0] + lp.y[2]) / 2)
        , m_halfW(lp.w / 2)
        , m_halfH(lp.h / 2)
        , m_halfDiag((lp.w / 2) / std::cos(kPi / 4))
    {
        const Feature* f = lp.feature;
        // The rays are finite segments. Ten times the larger side of the feature's extent takes
        // them well past its own border from a centre inside it.
        const double reach = 10 * std::max(f->xmax - f->xmin, f->ymax - f->ymin);
        for (int k = 0; k < 8; ++k) {
            m_endX[k] = m_cx + reach * std::cos(m_alpha + k * kPi / 4);
            m_endY[k] = m_cy + reach * std::sin(m_alpha + k * kPi / 4);
            m_dist[k] = DBL_MAX;
            m_hit[k] = false;
        }
    }

    // Distances only ever shrink here, and each shape is judged by its own hits, so shapes can be
    // applied in any order.
    void apply(const PointSet& ps)
    {
        if (ps.nbPoints <= 0 || ps.x.empty())
            return;
        if (ps.type == PointType || ps.nbPoints == 1) {
            applyPoint(ps.x[0], ps.y[0]);
            return;
        }
        const int n = ps.nbPoints;
        // A polygon has a closing edge from its last point back to point 0; a line with n points
        // has only n - 1 edges.
        const int edges = ps.type == PolygonType ? n : n - 1;
        double nearestHit = DBL_MAX;
        for (int i = 0; i < edges; ++i) {
            const int j = (i + 1) % n;
            for (int k = 0; k < 8; ++k) {
                double ix, iy;
                if (!segmentIntersection(m_cx, m_cy, m_endX[k], m_endY[k], ps.x[i], ps.y[i], ps.x[j], ps.y[j],
                                         &ix, &iy))
                    continue;
                // Kept squared, in the same measure as squaredDistanceTo, with which it is
                // compared after the loop.
                const double d = (ix - m_cx) * (ix - m_cx) + (iy - m_cy) * (iy - m_cy);
                if (d < m_dist[k]) {
                    m_dist[k] = d;
                    m_hit[k] = true;
                }
                // Taken over all rays and edges of this shape, including hits that did not improve
                // a ray because an earlier shape was closer.
                nearestHit = std::min(nearestHit, d);
            }
        }
        // A border that comes close between two rays still limits the room.
        double nx = 0, ny = 0;
        if (nearestHit > ps.squaredDistanceTo(m_cx, m_cy, &nx, &ny))
            applyPoint(nx, ny);
    }

    double result() const
    {
        double c[8];
        for (int k = 0; k < 8; ++k) {
            const double margin = k % 2 ? m_halfDiag : (k % 4 == 0 ? m_halfW : m_halfH);
            c[k] = m_hit[k] ? m_dist[k] - margin : kMinClearance;
            if (c[k] < kMinClearance)
                c[k] = kMinClearance;
        }
        // Opposite rays are paired and the tighter one counts, so a label pushed against one side
        // gains nothing from a wide gap on the other. With every direction at the floor the
        // product is 0.1 to the fourth power, 0.0001.
        return std::min(c[1], c[5]) * std::min(c[0], c[4]) * std::min(c[2], c[6]) * std::min(c[3], c[7]);
    }

private:
    // Lets a single point limit the two rays on either side of it. Each is cut by the line from
    // the point to the far end of the ray's perpendicular. With the centre at 0,0, ray 0 ending at
    // 100,0 and the point at 3,1, the cut lies at about 3.03, close to the point's projection.
    void applyPoint(double px, double py)
    {
        double a = std::atan2(py - m_cy, px - m_cx) - m_alpha;
        if (!std::isfinite(a))
            return; // no direction to measure along
        if (a < -4 * kPi)
            a = std::fmod(a, 2 * kPi); // a turned angle: the loop below ends in a step or two
        while (a < 0)
            a += 2 * kPi;
        // For an unrotated label a point at 100 degrees falls in sector 2, between rays 2 and 3.
        // The remainder wraps angles of a full turn or more, and below it pairs ray 7 with ray 0.
        const int sector = static_cast<int>(a / (kPi / 4)) % 8;
        for (int k : {sector, (sector + 1) % 8}) {
            const double ex = m_endX[k], ey = m_endY[k];
            double ix, iy;
            if (!lineIntersection(m_cx, m_cy, ex, ey, px, py, m_cx - (ey - m_cy), m_cy + (ex - m_cx), &ix, &iy))
                continue; // parallel: the ray keeps its distance
            const double d = (ix - m_cx) * (ix - m_cx) + (iy - m_cy) * (iy - m_cy);
            if (d < m_dist[k]) {
                m_dist[k] = d;
                m_hit[k] = true;
            }
        }
    }

    double m_alpha;
    double m_cx, m_cy;
    double m_halfW, m_halfH, m_halfDiag;
    double m_endX[8], m_endY[8];
    double m_dist[8];
    bool m_hit[8];
};

} // namespace

// Splits the shape into pieces, boxes each piece and walks a grid over the boxes, halving the step
// until a pass yields candidates. They are appended to out and their number is returned, 0 if no
// grid point ever lies inside.
int Feature::polygonCandidates(const PointSet& shape, double w, double h,
                               std::vector<std::unique_ptr<LabelPosition>>& out)
{
    std::deque<std::unique_ptr<PointSet>> in;
    // The queue owns what it holds, so the split gets a copy; the shape itself is needed again for
    // the inside test.
    auto whole = std::make_unique<PointSet>(shape);
    whole->parent = nullptr;
    whole->cHull.clear();
    whole->cHullSize = 0;
    in.push_back(std::move(whole));
    std::vector<std::unique_ptr<PointSet>> pieces, retired;
    PointSet::splitConcave(in, pieces, w, h, retired);
    if (pieces.empty())
        return 0;

    std::vector<RotatedBox> boxes;
    boxes.reserve(pieces.size());
    for (auto& piece : pieces)
        boxes.push_back(piece->computeHullBox());
    pieces.clear();
    retired.clear();

    const Arrangement arrangement = layer->arrangement();
    const double featureArea = (xmax - xmin) * (ymax - ymin);
    const double halfDiag = std::hypot(w, h) / 2;
    const double diagAngle = std::atan2(h, w);
    // The vector may already hold candidates, so success and the returned count are measured from
    // here.
    const int first = static_cast<int>(out.size());
    int id = 0;
    // A label of 40 by 10 starts at a step of 5, then 2.5, then 1.25. A label without width or
    // height gives 0 and skips the loop, which could not advance.
    double step = std::min(w, h) / 2;
    for (int pass = 0; pass < kGridPasses && step > 0; ++pass, step /= 2) {
        for (const RotatedBox& box : boxes) {
            if (box.length * box.width > 5 * featureArea)
                continue;
            double angle = 0;
            if (arrangement == Free) {
                const double cx = (box.x[0] + box.x[2]) / 2, cy = (box.y[0] + box.y[2]) / 2;
                bool fits = true;
                // The corners tested lie a full w and h from the box centre, so the label stays
                // horizontal only if an unrotated rectangle of twice its size fits in the box.
                for (int sx : {-1, 1})
                    for (int sy : {-1, 1})
                        fits = fits && isPointInPolygon(4, box.x, box.y, cx + sx * w, cy + sy * h);
                if (!fits) {
                    angle = box.alpha;
                    // With room for either direction, the one nearer to horizontal is taken: a box
                    // at 60 degrees gives a label at -30.
                    if (1.5 * w < box.length && 1.5 * w < box.width) {
                        if (box.alpha > kPi / 4)
                            angle -= kPi / 2;
                    } else if (box.length < box.width) {
                        // The box is shorter along its own angle, so the label is turned to run
                        // along the longer side.
                        angle -= kPi / 2;
                    }
                }
            }
            // The two axes start at corner 0: length runs along the box angle, width 90 degrees
            // clockwise from it.
            const double ux = std::cos(box.alpha), uy = std::sin(box.alpha);
            const double vx = std::cos(box.alpha - kPi / 2), vy = std::sin(box.alpha - kPi / 2);
            // A box huge against its label would take forever to walk at the label's step:
            // its grid is thinned to at most kMaxGridPoints, once (a finer pass would walk the
            // same grid again).
            double boxStep = step;
            const double points = (box.length / boxStep + 2) * (box.width / boxStep + 2);
            // Written as a negation so that a count that is not a number also ends up here.
            if (!(points <= kMaxGridPoints)) {
                if (pass > 0)
                    continue;
                // The root of the limit is 256, so the longer side is cut into 128 steps: a side
                // of 1000 gives a step of about 7.8.
                boxStep = std::max(box.length, box.width) / std::sqrt(kMaxGridPoints) * 2;
            }
            if (!(boxStep > 0) || !std::isfinite(boxStep))
                continue;
            // The start is chosen so that the grid passes through the middle of the box. A length
            // of 12 with step 5 gives -4, 1, 6 and 11, where 6 is the middle.
            for (double a = box.length / 2 - std::ceil(box.length / 2 / boxStep) * boxStep; a <= box.length;
                 a += boxStep)
                for (double b = box.width / 2 - std::ceil(box.width / 2 / boxStep) * boxStep; b <= box.width;
                     b += boxStep) {
                    const double gx = box.x[0] + a * ux + b * vx;
                    const double gy = box.y[0] + a * uy + b * vy;
                    // The grid point becomes the label's centre, and only that centre has to lie
                    // inside the shape.
                    if (!isPointInPolygon(shape.nbPoints, shape.x.data(), shape.y.data(), gx, gy))
                        continue;
                    // Goes back half a diagonal from the centre to the label's corner. A 40 by 30
                    // label has a half diagonal of 25, so unrotated its corner is 20 to the left
                    // and 15 below.
                    const double ax = gx - halfDiag * std::cos(diagAngle + angle);
                    const double ay = gy - halfDiag * std::sin(diagAngle + angle);
                    out.push_back(std::make_unique<LabelPosition>(id++, ax, ay, w, h, angle, kAreaCandidateCost, this));
                }
        }
        // Checked after all boxes have been walked, so every piece gets its chance at the same
        // step.
        if (static_cast<int>(out.size()) > first)
            break;
    }
    return static_cast<int>(out.size()) - first;
}

// Sorts the first count candidates by falling room and then prices the first kept of them. Those
// beyond kept are sorted too but keep their cost.
void rateAreaCandidates(std::vector<std::unique_ptr<LabelPosition>>& candidates, int count, int kept,
                        RTree<PointSet*>* obstacles, const double cornerX[4], const double cornerY[4])
{
    count = std::min(count, static_cast<int>(candidates.size()));
    if (count <= 0)
        return;
    // The four corners act as one more border, so room beyond them does not count.
    PointSet extent(4, cornerX, cornerY);
    std::vector<std::pair<double, int>> rated; // (room, position)
    rated.reserve(count);
    for (int i = 0; i < count; ++i) {
        LabelPosition& lp = *candidates[i];
        Feature* f = lp.feature;
        Clearance room(lp);
        f->loadCoordinates();
        room.apply(*f);
        room.apply(extent);
        if (obstacles) {
            const double mn[2] = {f->xmin, f->ymin};
            const double mx[2] = {f->xmax, f->ymax};
            obstacles->search(mn, mx, [&](PointSet* o) {
                // The feature itself has been applied already, and holes of other features do not
                // matter; its own holes do limit the room.
                if (o == f || (o->holeOf && o->holeOf != f))
                    return true;
                if (o->holeOf) {
                    room.apply(*o);
                } else {
                    // The cast relies on the index holding nothing but features and holes.
                    // Coordinates must be loaded before measuring and released afterwards.
                    Feature* other = static_cast<Feature*>(o);
                    other->loadCoordinates();
                    room.apply(*other);
                    other->unloadCoordinates();
                }
                return true;
            });
        }
        rated.emplace_back(room.result(), i);
        f->unloadCoordinates();
    }

    // The stable sort leaves candidates with equal room in the order they were made, which keeps
    // results repeatable.
    std::stable_sort(rated.begin(), rated.end(),
                     [](const std::pair<double, int>& a, const std::pair<double, int>& b) { return a.first > b.first; });
    // Goes through a second vector, because moving within the first would overwrite candidates
    // still waiting for their turn.
    std::vector<std::unique_ptr<LabelPosition>> sorted;
    sorted.reserve(count);
    for (const auto& r : rated)
        sorted.push_back(std::move(candidates[r.second]));
    for (int i = 0; i < count; ++i)
        candidates[i] = std::move(sorted[i]);

    kept = std::min(kept, count);
    if (kept <= 0)
        return;
    // Costs are spread linearly between the roomiest and the tightest kept candidate. Rooms of 9,
    // 5 and 1 cost 0.0001, 0.0011 and 0.0021; when they are practically equal, dividing by the
    // span is avoided and all get the same cost.
    const double hi = rated.front().first;
    const double lo = rated[kept - 1].first;
    for (int i = 0; i < kept; ++i)
        candidates[i]->cost = hi - lo > 1e-9
            ? kMaxRatedCost - (rated[i].first - lo) * kRatedCostSpan / (hi - lo)
            : kAreaCandidateCost;
}

} // namespace lbl
