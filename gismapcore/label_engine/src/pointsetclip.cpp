// Clipping shapes to the map extent and splitting polygons at deep concavities.

#include "lbl/diagnostics.h"
#include "lbl/geomfunctions.h"
#include "lbl/pointset.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace lbl {

// Clips lines and polygons to a four-cornered extent and splits polygons whose concavities outsize
// a label. Classification copies a shape and gives each vertex a status, and both clippers read
// those statuses to know where the shape lies relative to the border. Shapes handed over by
// unique_ptr are consumed, and the resulting parts are appended to the caller's vector. Polygon
// clipping and concave splitting both work from a queue, cutting a shape in two and looking at the
// pieces again. The extent corners must be ordered so that cross() is positive inside for all four
// sides.
std::unique_ptr<PointSet> PointSet::classifyAgainstExtent(const double cx[4], const double cy[4],
                                                          bool& allOutside, bool& allInside) const
{
    // A fresh PointSet receives just the fields set below; the parent link and hull data of this
    // shape do not carry over.
    auto copy = std::make_unique<PointSet>();
    copy->nbPoints = nbPoints;
    copy->x = x;
    copy->y = y;
    copy->type = type;
    copy->xmin = xmin;
    copy->xmax = xmax;
    copy->ymin = ymin;
    copy->ymax = ymax;
    copy->status.assign(nbPoints, OutsideExtent);
    // Both flags start true and are cleared by the first vertex that disproves them, so a shape
    // without vertices comes back with both set. A vertex on the border clears allOutside but
    // leaves allInside alone.
    allOutside = true;
    allInside = true;
    for (int i = 0; i < nbPoints; ++i) {
        double c[4];
        for (int k = 0; k < 4; ++k) {
            const int k1 = (k + 1) % 4;
            c[k] = cross(cx[k], cy[k], cx[k1], cy[k1], x[i], y[i]);
        }
        int st = OutsideExtent;
        if (c[0] > 1e-6 && c[1] > 1e-6 && c[2] > 1e-6 && c[3] > 1e-6) {
            st = InsideExtent;
        } else {
            for (int k = 0; k < 4; ++k) {
                // a, b and d are the other three sides in ring order. Requiring them to be
                // positive keeps a point that lies on the line of side k but beyond its ends
                // classified as outside.
                const int a = (k + 1) % 4, b = (k + 2) % 4, d = (k + 3) % 4;
                if (std::fabs(c[k]) < 1e-6 && c[a] > 1e-6 && c[b] > 1e-6 && c[d] > 1e-6) {
                    st = OnSide0 + k;
                    break;
                }
                // Two adjacent sides k and k+1: a corner.
                if (std::fabs(c[k]) < 1e-6 && std::fabs(c[a]) < 1e-6 && c[b] > 1e-6 && c[d] > 1e-6) {
                    st = OnCorner;
                    break;
                }
            }
        }
        copy->status[i] = st;
        if (st != OutsideExtent)
            allOutside = false;
        else
            allInside = false;
    }
    return copy;
}

namespace {

// Takes over the coordinate and status vectors. An empty status vector is allowed and is what
// clipped lines get, while polygon pieces bring one status per vertex.
std::unique_ptr<PointSet> makeShape(int type, std::vector<double>&& xs, std::vector<double>&& ys,
                                    std::vector<int>&& st)
{
    auto ps = std::make_unique<PointSet>();
    ps->type = type;
    // The count has to be read before xs is moved from.
    ps->nbPoints = static_cast<int>(xs.size());
    ps->x = std::move(xs);
    ps->y = std::move(ys);
    ps->status = std::move(st);
    ps->computeBBox();
    return ps;
}

std::unique_ptr<PointSet> extentRectangle(const double cx[4], const double cy[4])
{
    auto ps = std::make_unique<PointSet>(4, cx, cy);
    ps->status.assign(4, ExtentVertex);
    return ps;
}

} // namespace

// Collects the crossings of the line with the four sides, orders them along the line, then walks
// them with an inside/outside state and emits one line per inside run. A line without crossings
// adds nothing, even one lying wholly inside, so such a line has to be kept by the caller.
void PointSet::clipLineToExtent(std::unique_ptr<PointSet> line,
                                std::vector<std::unique_ptr<PointSet>>& out, const double cx[4],
                                const double cy[4])
{
    if (!line || line->nbPoints < 2)
        return;
    // Crossings in the order the line meets them. Whether a crossing enters or leaves is
    // told by the segment's direction across that side and by where the line is: telling
    // it from the segment's start vertex alone loses a segment that crosses the whole
    // extent, and a border vertex or an extent corner would count twice.
    struct Crossing
    {
        int segment;
        double t;
        double x, y;
        bool outward;
    };
    std::vector<Crossing> crossings;
    const int n = line->nbPoints;
    for (int i = 0; i + 1 < n; ++i) {
        // Marks where this segment's crossings begin. Sorting that tail is enough, since segments
        // are visited in order and earlier crossings already precede it.
        const size_t first = crossings.size();
        const double dx = line->x[i + 1] - line->x[i], dy = line->y[i + 1] - line->y[i];
        const double len2 = dx * dx + dy * dy;
        for (int l = 0; l < 4; ++l) {
            const int l1 = (l + 1) % 4;
            double px, py;
            if (!segmentIntersection(line->x[i], line->y[i], line->x[i + 1], line->y[i + 1], cx[l], cy[l],
                                     cx[l1], cy[l1], &px, &py))
                continue;
            const double before = cross(cx[l], cy[l], cx[l1], cy[l1], line->x[i], line->y[i]);
            const double after = cross(cx[l], cy[l], cx[l1], cy[l1], line->x[i + 1], line->y[i + 1]);
            // Position along the segment, from 0 at its start to 1 at its end, by projecting the
            // point onto it; a zero-length segment gives 0 instead of dividing by zero.
            const double t = len2 > 0 ? ((px - line->x[i]) * dx + (py - line->y[i]) * dy) / len2 : 0;
            // cross() falls towards the outside of a side, so a decrease means leaving. For the
            // extent 0..10 in both axes, the segment (-5,5) to (15,5) enters at t = 5/20 = 0.25
            // and leaves at t = 15/20 = 0.75, which yields the run (0,5) to (10,5).
            crossings.push_back({i, t, px, py, after < before});
        }
        // Where a segment grazes an extent corner from outside, it leaves one side and enters
        // the other at the same point: taking the entry first makes that an empty run instead
        // of an entry that is never closed.
        std::stable_sort(crossings.begin() + first, crossings.end(), [](const Crossing& a, const Crossing& b) {
            if (std::fabs(a.t - b.t) > 1e-12)
                return a.t < b.t;
            return !a.outward && b.outward;
        });
    }
    if (crossings.empty())
        return;

    auto emit = [&](std::vector<double>&& xs, std::vector<double>&& ys) {
        double length = 0;
        for (size_t k = 1; k < xs.size(); ++k)
            length += std::hypot(xs[k] - xs[k - 1], ys[k] - ys[k - 1]);
        if (xs.size() < 2 || length <= 1e-6) // a touch, not a run
            return;
        out.push_back(makeShape(LineType, std::move(xs), std::move(ys), {}));
    };
    // Status of the first vertex sets the starting state; without statuses the line is taken to
    // start inside. A start on the border also counts as inside, and if the line leaves right
    // there the run has no length and emit drops it.
    bool inside = line->status.empty() || line->status[0] != OutsideExtent;
    double startX = line->x[0], startY = line->y[0];
    int next = 1;
    // A crossing that does not change the state is ignored, so a border vertex reported by two
    // segments, or a corner reported by two sides, does not open or close a run twice.
    for (const Crossing& c : crossings) {
        if (inside && c.outward) {
            std::vector<double> xs{startX}, ys{startY};
            // Adds the original vertices between the run's start and this crossing. A run starting
            // at vertex 0 and leaving on segment 2 takes vertices 1 and 2 here, then the crossing
            // point.
            for (int k = next; k <= c.segment; ++k) {
                xs.push_back(line->x[k]);
                ys.push_back(line->y[k]);
            }
            xs.push_back(c.x);
            ys.push_back(c.y);
            emit(std::move(xs), std::move(ys));
            inside = false;
        } else if (!inside && !c.outward) {
            startX = c.x;
            startY = c.y;
            next = c.segment + 1;
            inside = true;
        }
    }
    // The line ended without leaving the extent, so the open run is closed with its remaining
    // vertices.
    if (inside) {
        std::vector<double> xs{startX}, ys{startY};
        for (int k = next; k < n; ++k) {
            xs.push_back(line->x[k]);
            ys.push_back(line->y[k]);
        }
        emit(std::move(xs), std::move(ys));
    }
}

// Repeatedly cuts the polygon along the stretch of border between two neighbouring crossings. Each
// cut gives two rings sharing that stretch; rings with outside vertices are queued again, the
// others are output. A polygon wholly inside must be handled before this call, because without
// crossings an incoming polygon is judged by the extent's centre alone.
void PointSet::clipPolygonToExtent(std::unique_ptr<PointSet> classified,
                                   std::vector<std::unique_ptr<PointSet>>& out, const double cx[4],
                                   const double cy[4])
{
    if (!classified)
        return;
    struct Crossing
    {
        int edge;
        double x, y;
        int side;
        int corner;
        int dir;
        double key;
    };
    // Offsets for ordering crossings around the border from corner 0. They add up squared side
    // lengths, which suffices because a squared distance along a side cannot exceed the side's own
    // square. With sides 10, 5, 10, 5 the offsets are 0, 100, 125, 225, and a crossing 3 along
    // side 1 gets the key 100 + 9 = 109.
    double sideOffset[4];
    sideOffset[0] = 0;
    for (int l = 1; l < 4; ++l) {
        const double dx = cx[l] - cx[l - 1], dy = cy[l] - cy[l - 1];
        sideOffset[l] = sideOffset[l - 1] + dx * dx + dy * dy;
    }
    const double centreX = (cx[0] + cx[2]) / 2, centreY = (cy[0] + cy[2]) / 2;

    auto hasOutside = [](const PointSet& p) {
        return std::find(p.status.begin(), p.status.end(), static_cast<int>(OutsideExtent)) != p.status.end();
    };
    auto emitPiece = [&](std::unique_ptr<PointSet> p) {
        if (p->nbPoints >= 3)
            out.push_back(std::move(p));
    };
    // Used when the border gives no usable cut: a polygon covering the extent's centre is taken to
    // cover all of it and yields the full rectangle, otherwise it yields nothing.
    auto centreTest = [&](const PointSet& p) {
        if (isPointInPolygon(p.nbPoints, p.x.data(), p.y.data(), centreX, centreY))
            out.push_back(extentRectangle(cx, cy));
    };

    std::deque<std::unique_ptr<PointSet>> queue;
    queue.push_back(std::move(classified));
    bool fromCaller = true;
    // A guard against shapes that the walk cannot resolve. Every step cuts a polygon at one
    // pair of crossings, settles a piece or marks one double contact; a ring of n vertices
    // has at most 4n crossings, so this bound is never reached by a shape the walk resolves.
    const long budget = 16L * (queue.front()->nbPoints + 4) + 1000;
    long steps = 0;
    while (!queue.empty()) {
        if (steps++ == budget) {
            diagnosticErr() << "Polygon clipping stopped after " << budget << " steps, " << queue.size()
                      << " pieces not resolved" << std::endl;
            // Pieces still queued are dropped; those already in out remain.
            break;
        }
        std::unique_ptr<PointSet> poly = std::move(queue.front());
        queue.pop_front();
        const bool first = fromCaller;
        fromCaller = false;
        const int n = poly->nbPoints;
        if (n < 3)
            continue;
        if (static_cast<int>(poly->status.size()) != n)
            poly->status.assign(n, OutsideExtent);
        const std::vector<int>& st = poly->status;

        std::vector<Crossing> crossings;
        for (int k = 0; k < n; ++k) {
            const int k1 = (k + 1) % n;
            for (int l = 0; l < 4; ++l) {
                const int l1 = (l + 1) % 4;
                double px, py;
                if (!segmentIntersection(poly->x[k], poly->y[k], poly->x[k1], poly->y[k1], cx[l], cy[l],
                                         cx[l1], cy[l1], &px, &py))
                    continue;
                // An edge starting on the line of this side does not count as crossing it.
                if (std::fabs(cross(cx[l], cy[l], cx[l1], cy[l1], poly->x[k], poly->y[k])) <= 1e-5)
                    continue;
                // Cut points get a side or corner status when a piece is built. Skipping edges
                // that end at them keeps an earlier cut from being found again, which would
                // requeue the same piece. OnCorner rules out all four sides, OnSide0 + l just side
                // l.
                if (st[k] == OnSide0 + l || st[k] == OnCorner || st[k1] == OnSide0 + l || st[k1] == OnCorner)
                    continue;
                Crossing c;
                c.edge = k;
                c.x = px;
                c.y = py;
                c.side = l;
                // dir is -1 where the edge enters the extent and 1 where it leaves; an edge
                // running through corner l itself gets 1. It is also the direction along the
                // border, in corner order, from the crossing to the corner chosen next.
                c.dir = cross(poly->x[k], poly->y[k], poly->x[k1], poly->y[k1], cx[l], cy[l]) <= 0 ? 1 : -1;
                c.corner = c.dir == 1 ? l1 : l;
                const double dx = px - cx[l], dy = py - cy[l];
                c.key = sideOffset[l] + dx * dx + dy * dy;
                crossings.push_back(c);
            }
        }

        // The incoming polygon then either surrounds the extent or misses it, which the centre
        // decides. A piece from an earlier step is kept when it has no outside vertex and dropped
        // otherwise.
        if (crossings.empty()) {
            if (first)
                centreTest(*poly);
            else if (!hasOutside(*poly))
                emitPiece(std::move(poly));
            continue;
        }
        if (crossings.size() == 1) {
            diagnosticOut() << "WARN : one crossing !!!!! " << std::endl;
            if (!hasOutside(*poly))
                emitPiece(std::move(poly));
            else
                centreTest(*poly);
            continue;
        }

        std::stable_sort(crossings.begin(), crossings.end(),
                         [](const Crossing& a, const Crossing& b) { return a.key < b.key; });
        const Crossing A = crossings.front();
        // B is A's neighbour on the border in the direction A.dir. With dir 1 that is the next
        // key; with dir -1 the walk goes back past corner 0, so it is the largest key.
        const Crossing B = A.dir == 1 ? crossings[1] : crossings.back();

        if (std::fabs(A.x - B.x) <= 1e-5 && std::fabs(A.y - B.y) <= 1e-5) {
            // A double contact at one point: mark the vertex there so it is not counted again.
            const int ends[4] = {A.edge, (A.edge + 1) % n, B.edge, (B.edge + 1) % n};
            bool marked = false;
            for (int v : ends)
                if (std::fabs(poly->x[v] - A.x) <= 1e-5 && std::fabs(poly->y[v] - A.y) <= 1e-5) {
                    poly->status[v] = OnSide0 + A.side;
                    marked = true;
                    break;
                }
            if (!marked) {
                // The edge passes through an extent corner: make that point a vertex.
                const int at = A.edge + 1;
                poly->x.insert(poly->x.begin() + at, A.x);
                poly->y.insert(poly->y.begin() + at, A.y);
                poly->status.insert(poly->status.begin() + at, A.side == B.side ? OnSide0 + A.side : OnCorner);
                ++poly->nbPoints;
            }
            queue.push_back(std::move(poly));
            continue;
        }

        // h is the number of extent corners on the border path from A to B. If A leaves through
        // side 0, its corner is 1: an entry B on side 1 has the same corner, so h = 1, and one on
        // side 2 has corner 2, so h = 2.
        int h;
        if (A.corner == B.corner) {
            h = 1;
        } else {
            const int steps = A.dir == 1 ? (B.corner - A.corner + 4) % 4 : (A.corner - B.corner + 4) % 4;
            h = steps + 1;
            // Four corners come up when both crossings lie on the same side. If B's edge crosses
            // the stretch from A to its corner, B is reached before any corner and h is 0;
            // otherwise the path goes around the whole extent.
            if (h == 4) {
                const int b1 = (B.edge + 1) % n;
                if (segmentsCross(A.x, A.y, cx[A.corner], cy[A.corner], poly->x[B.edge], poly->y[B.edge],
                                  poly->x[b1], poly->y[b1]))
                    h = 0;
            }
        }

        // One edge may cross the border twice. The crossing it meets first must close the vertex
        // run, and that is the entering one: B when A leaves (dir 1), else A.
        const bool sameEdge = A.edge == B.edge;
        const bool swapRoles = sameEdge && A.dir == 1;
        const Crossing& first1 = swapRoles ? B : A; // the crossing that closes the vertex run
        const Crossing& last1 = swapRoles ? A : B;

        auto appendCorners = [&](std::vector<double>& xs, std::vector<double>& ys, std::vector<int>& ss,
                                 const Crossing& from) {
            int c = from.corner;
            for (int k = 0; k < h; ++k) {
                xs.push_back(cx[c]);
                ys.push_back(cy[c]);
                ss.push_back(OnCorner);
                // Adding 4 keeps the index non-negative when walking back from corner 0, giving 3.
                c = (c + from.dir + 4) % 4;
            }
        };
        auto appendVertices = [&](std::vector<double>& xs, std::vector<double>& ys, std::vector<int>& ss,
                                  int from, int count) {
            for (int k = 0; k < count; ++k) {
                const int v = (from + k) % n;
                xs.push_back(poly->x[v]);
                ys.push_back(poly->y[v]);
                ss.push_back(poly->status[v]);
            }
        };
        // Piece one: the ring from B's edge + 1 to A's edge, then A, corners, B.
        const int run1 = sameEdge ? n : (A.edge - (B.edge + 1) + n) % n + 1;
        const int run2 = sameEdge ? 0 : (B.edge - (A.edge + 1) + n) % n + 1;
        std::vector<double> x1, y1, x2, y2;
        std::vector<int> s1, s2;
        appendVertices(x1, y1, s1, B.edge + 1, run1);
        x1.push_back(first1.x);
        y1.push_back(first1.y);
        s1.push_back(OnSide0 + first1.side);
        appendCorners(x1, y1, s1, first1);
        x1.push_back(last1.x);
        y1.push_back(last1.y);
        s1.push_back(OnSide0 + last1.side);

        appendVertices(x2, y2, s2, A.edge + 1, run2);
        x2.push_back(last1.x);
        y2.push_back(last1.y);
        s2.push_back(OnSide0 + last1.side);
        // Walks the same corners as piece one but from the other crossing, so the two rings run
        // along the shared border in opposite directions.
        appendCorners(x2, y2, s2, last1);
        x2.push_back(first1.x);
        y2.push_back(first1.y);
        s2.push_back(OnSide0 + first1.side);

        // A piece with a vertex outside the extent is looked at again (cut further, or
        // dropped when nothing of it crosses into the extent); the others lie inside.
        // Telling this from the statuses of the cut edges' start vertices fails for an
        // edge that crosses the border twice.
        auto dispatch = [&](std::unique_ptr<PointSet> piece) {
            if (hasOutside(*piece))
                queue.push_back(std::move(piece));
            else
                emitPiece(std::move(piece));
        };
        dispatch(makeShape(PolygonType, std::move(x1), std::move(y1), std::move(s1)));
        dispatch(makeShape(PolygonType, std::move(x2), std::move(y2), std::move(s2)));
    }
}

// Takes shapes from in until it is empty. Each one either moves to out or is cut from its deepest
// concave vertex to the opposite side, with both pieces going back to in. Pieces hold a raw
// pointer to the uncut original, so retired must outlive them.
void PointSet::splitConcave(std::deque<std::unique_ptr<PointSet>>& in,
                            std::vector<std::unique_ptr<PointSet>>& out, double labelWidth,
                            double labelHeight, std::vector<std::unique_ptr<PointSet>>& retired)
{
    while (!in.empty()) {
        std::unique_ptr<PointSet> shape = std::move(in.front());
        in.pop_front();
        const int n = shape->nbPoints;
        if (n < 4) {
            out.push_back(std::move(shape));
            continue;
        }
        shape->computeHull();
        const auto& X = shape->x;
        const auto& Y = shape->y;

        int deepest = -1, hullA = -1, hullB = -1;
        double bestValue = 0;
        for (int i = 0; i < shape->cHullSize; ++i) {
            const int a = shape->cHull[i];
            const int b = shape->cHull[(i + 1) % shape->cHullSize];
            // Hull neighbours that are also ring neighbours enclose no pocket.
            if (b == a || b == (a + 1) % n)
                continue;
            int v = -1;
            double bestCross = 0;
            for (int k = (a + 1) % n; k != b; k = (k + 1) % n) {
                // For a fixed hull edge this grows with the distance from it, so the largest value
                // marks the pocket's deepest vertex; near ties keep the earlier one.
                const double c = std::fabs(cross(X[a], Y[a], X[b], Y[b], X[k], Y[k]));
                if (v == -1 || c > bestCross + 1e-9) {
                    v = k;
                    bestCross = c;
                }
            }
            if (v == -1)
                continue;
            const double la = std::hypot(X[b] - X[a], Y[b] - Y[a]);
            const double lb = std::hypot(X[v] - X[b], Y[v] - Y[b]);
            const double lc = std::hypot(X[a] - X[v], Y[a] - Y[v]);
            const double s = (la + lb + lc) / 2;
            // Heron's formula without the root, so value is the squared area of the triangle a, b,
            // v. Pockets can be compared this way, and one root is taken at the end.
            const double value = s * (s - la) * (s - lb) * (s - lc);
            if (value > bestValue + 1e-9) {
                bestValue = value;
                deepest = v;
                hullA = a;
                hullB = b;
            }
        }
        // Splitting stops once the largest pocket triangle is no bigger than one label. A hull
        // edge of 10 with a pocket 3 deep gives 15: a 5 by 2 label still causes a split, a 5 by 4
        // label does not.
        if (deepest == -1 || std::sqrt(bestValue) <= labelWidth * labelHeight) {
            out.push_back(std::move(shape));
            continue;
        }

        const int R = deepest;
        int cutM = -1, cutO = -1;
        double cutX = 0, cutY = 0, cutDist = 0;
        // Far side: the ring edges between the vertex after b and the vertex before a.
        const int farVertices = (hullA - hullB - 1 + n) % n;
        for (int e = 0; e + 1 < farVertices; ++e) {
            const int m = (hullB + 1 + e) % n;
            const int o = (m + 1) % n;
            const double ex = X[o] - X[m], ey = Y[o] - Y[m];
            const double len = std::hypot(ex, ey);
            int candM = m, candO = o;
            double px, py;
            auto nearerEnd = [&]() {
                const double dm = (X[m] - X[R]) * (X[m] - X[R]) + (Y[m] - Y[R]) * (Y[m] - Y[R]);
                const double dn = (X[o] - X[R]) * (X[o] - X[R]) + (Y[o] - Y[R]) * (Y[o] - Y[R]);
                const int v = dm <= dn ? m : o;
                // Equal candidates mean the cut ends at an existing vertex, so no extra point is
                // added to the pieces later.
                candM = candO = v;
                px = X[v];
                py = Y[v];
            };
            if (len < 1e-9) {
                nearerEnd();
            } else {
                // Foot of the perpendicular from R.
                double fx, fy;
                // The second line runs through R at right angles to the edge. A foot farther from
                // the edge's midpoint than half its length lies beyond the edge, and the nearer
                // end is used instead.
                if (!lineIntersection(X[m], Y[m], X[o], Y[o], X[R], Y[R], X[R] - ey, Y[R] + ex, &fx, &fy)
                    || std::hypot(fx - (X[m] + X[o]) / 2, fy - (Y[m] + Y[o]) / 2) > len / 2) {
                    nearerEnd();
                } else {
                    px = fx;
                    py = fy;
                }
            }
            bool valid = true;
            // The cut must not cross the pocket's own outline, or the pieces would overlap the
            // outside of the shape.
            for (int k = hullA; k != hullB && valid; k = (k + 1) % n) {
                const int k1 = (k + 1) % n;
                if (segmentsCross(X[R], Y[R], px, py, X[k], Y[k], X[k1], Y[k1]))
                    valid = false;
            }
            if (!valid)
                continue;
            const double d = (px - X[R]) * (px - X[R]) + (py - Y[R]) * (py - Y[R]);
            if (cutM == -1 || d < cutDist) {
                cutM = candM;
                cutO = candO;
                cutX = px;
                cutY = py;
                cutDist = d;
            }
        }
        if (cutM == -1) {
            // No valid cut: keep the shape whole rather than lose its labels.
            out.push_back(std::move(shape));
            continue;
        }

        // v is the end of the cut edge reached first going forward from R. Normally that is the
        // smaller index, but not for the wrapping edge: with n = 8, R = 4 and edge 7-0, the larger
        // one, 7, is right.
        const bool sameSide = (cutM < R && cutO < R) || (cutM > R && cutO > R);
        const int v = sameSide ? std::min(cutM, cutO) : std::max(cutM, cutO);
        const int other = v == cutM ? cutO : cutM;
        // R belongs to both pieces. In that example piece one is 4, 5, 6, 7 and piece two is 0, 1,
        // 2, 3, 4, each followed by the cut point.
        const int count1 = (v - R + n) % n + 1;
        const int count2 = (R - other + n) % n + 1;
        const int extra = cutM != cutO ? 1 : 0;
        // Both pieces need at least three points and fewer than the shape had. Without the second
        // condition a piece could return to the queue no smaller, and the loop might not end.
        if (v == R || count1 + extra <= 2 || count2 + extra <= 2 || count1 + extra == n || count2 + extra == n) {
            out.push_back(std::move(shape));
            continue;
        }
        // Pieces of pieces refer to the first uncut shape, not to the intermediate one, which is
        // destroyed after its own cut.
        PointSet* origin = shape->parent ? shape->parent : shape.get();
        auto makePiece = [&](int from, int count) {
            auto piece = std::make_unique<PointSet>();
            piece->type = PolygonType;
            for (int k = 0; k < count; ++k) {
                const int idx = (from + k) % n;
                piece->x.push_back(X[idx]);
                piece->y.push_back(Y[idx]);
            }
            if (extra) {
                piece->x.push_back(cutX);
                piece->y.push_back(cutY);
            }
            piece->nbPoints = static_cast<int>(piece->x.size());
            piece->parent = origin;
            piece->computeBBox();
            return piece;
        };
        in.push_back(makePiece(R, count1));
        in.push_back(makePiece(other, count2));
        // An uncut original is kept alive here because its pieces point to it; moving the
        // unique_ptr leaves the object's address unchanged.
        if (!shape->parent)
            retired.push_back(std::move(shape));
    }
}

} // namespace lbl
