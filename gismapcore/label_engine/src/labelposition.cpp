#include "lbl/labelposition.h"

#include "lbl/feature.h"
#include "lbl/geomfunctions.h"
#include "lbl/layer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KV_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KV_POISON(p, n) ((void)(p), (void)(n))
#define KV_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace lbl {

namespace {

// Fixed-size slots handed out from large blocks. Blocks are never given back: memory fresh
// from the system costs a page fault per page, and the next frame needs as many candidates
// again. Under AddressSanitizer a free slot is poisoned, so that a use after free is still
// reported.
class PositionPool
{
public:
    static constexpr std::size_t kSlot = (sizeof(LabelPosition) + alignof(std::max_align_t) - 1)
        / alignof(std::max_align_t) * alignof(std::max_align_t);
    static constexpr std::size_t kSlotsPerBlock = 4096;

    void* take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.empty()) {
            char* block = static_cast<char*>(::operator new(kSlot * kSlotsPerBlock));
            m_blocks.push_back(block);
            for (std::size_t i = kSlotsPerBlock; i-- > 0;)
                m_free.push_back(block + i * kSlot);
            KV_POISON(block, kSlot * kSlotsPerBlock);
        }
        void* p = m_free.back();
        m_free.pop_back();
        KV_UNPOISON(p, kSlot);
        return p;
    }

    void put(void* p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        KV_POISON(p, kSlot);
        m_free.push_back(p);
        // With every slot free again (the candidates of a placement all gone), the next are
        // handed out in memory order: candidates made one after the other, those of a
        // feature among them, then lie side by side, and a search over them reads fewer
        // cache lines than over slots scattered by the frames before.
        if (m_free.size() == m_blocks.size() * kSlotsPerBlock) {
            m_free.clear();
            for (auto block = m_blocks.rbegin(); block != m_blocks.rend(); ++block)
                for (std::size_t i = kSlotsPerBlock; i-- > 0;)
                    m_free.push_back(*block + i * kSlot);
        }
    }

private:
    std::mutex m_mutex;
    std::vector<void*> m_free;
    std::vector<char*> m_blocks;
};

PositionPool& positionPool()
{
    // Never destroyed: candidates may still be freed while the program ends.
    static PositionPool* pool = new PositionPool;
    return *pool;
}

} // namespace

void* LabelPosition::operator new(std::size_t size)
{
    if (size != sizeof(LabelPosition))
        return ::operator new(size);
    return positionPool().take();
}

void LabelPosition::operator delete(void* p, std::size_t size) noexcept
{
    if (!p)
        return;
    if (size != sizeof(LabelPosition)) {
        ::operator delete(p);
        return;
    }
    positionPool().put(p);
}

PlacedLabel::PlacedLabel(const double x[4], const double y[4], double rotation,
                         const std::string& featureId, const std::string& layerName,
                         LabelGeometry* geometry)
    : m_rotation(rotation)
    , m_featureId(featureId)
    , m_layerName(layerName)
    , m_geometry(geometry)
{
    std::copy(x, x + 4, m_x);
    std::copy(y, y + 4, m_y);
}

LabelPosition::LabelPosition(int id_, double x1, double y1, double w_, double h_, double alpha_,
                             double cost_, Feature* feature_)
    : id(id_)
    , cost(cost_)
    , alpha(alpha_)
    , feature(feature_)
    , w(w_)
    , h(h_)
{
    // Once for all candidates: a dense frame makes hundreds of thousands.
    static const double pi = std::acos(-1.0);
    while (alpha < 0)
        alpha += 2 * pi;
    while (alpha > 2 * pi)
        alpha -= 2 * pi;
    // Most candidates are upright: their sines and cosines, the same values, worked out once.
    static const double upX = std::cos(pi / 2), upY = std::sin(pi / 2);
    const bool upright = alpha == 0;
    const double cosA = upright ? 1.0 : std::cos(alpha), sinA = upright ? 0.0 : std::sin(alpha);
    const double vx = upright ? upX : std::cos(alpha + pi / 2), vy = upright ? upY : std::sin(alpha + pi / 2);
    x[0] = x1;
    y[0] = y1;
    x[1] = x1 + w * cosA;
    y[1] = y1 + w * sinA;
    x[2] = x[1] + h * vx;
    y[2] = y[1] + h * vy;
    x[3] = x1 + h * vx;
    y[3] = y1 + h * vy;
    if (alpha > pi / 2 && alpha <= 3 * pi / 2) {
        std::swap(x[0], x[2]);
        std::swap(y[0], y[2]);
        std::swap(x[1], x[3]);
        std::swap(y[1], y[3]);
        alpha = alpha < pi ? alpha + pi : alpha - pi;
    }
    axisAligned = x[0] == x[3] && x[1] == x[2] && y[0] == y[1] && y[2] == y[3] && x[1] > x[0] && y[3] > y[0];
    cx = (x[0] + x[2]) / 2;
    cy = (y[0] + y[2]) / 2;
    ux = alpha == 0 ? 1.0 : std::cos(alpha);
    uy = alpha == 0 ? 0.0 : std::sin(alpha);
    tolerance = 1e-8 * std::max({1.0, std::fabs(cx), std::fabs(cy), w, h});
}

bool edgesConflict(const LabelPosition& a, const LabelPosition& b)
{
    // Separating-edge test: an edge with all corners of the other rectangle on or to its right.
    auto separates = [](const LabelPosition& p, int i, const LabelPosition& q) {
        const int j = (i + 1) % 4;
        for (int k = 0; k < 4; ++k)
            if (cross(p.x[i], p.y[i], p.x[j], p.y[j], q.x[k], q.y[k]) > 0)
                return false;
        return true;
    };
    for (int i = 0; i < 4; ++i)
        if (separates(a, i, b) || separates(b, i, a))
            return false;
    return true;
}

bool LabelPosition::isInsideExtent(double xmin, double ymin, double xmax, double ymax) const
{
    for (int i = 0; i < 4; ++i)
        if (x[i] >= xmin && x[i] <= xmax && y[i] >= ymin && y[i] <= ymax)
            return true;
    return false;
}

bool LabelPosition::conflictsTurned(const LabelPosition& o) const
{
    const int overlap = projectedOverlap(*this, o);
    return overlap == 0 ? edgesConflict(*this, o) : overlap > 0;
}

void LabelPosition::insertIntoIndex(RTree<LabelPosition*>* index)
{
    double mn[2], mx[2];
    boundingBox(mn, mx);
    index->insert(mn, mx, this);
}

void LabelPosition::removeFromIndex(RTree<LabelPosition*>* index)
{
    double mn[2], mx[2];
    boundingBox(mn, mx);
    index->remove(mn, mx, this);
}

std::unique_ptr<PlacedLabel> LabelPosition::toPlacedLabel() const
{
    if (!feature)
        return std::make_unique<PlacedLabel>(x, y, alpha, std::string(), std::string(), nullptr);
    return std::make_unique<PlacedLabel>(x, y, alpha, feature->uid,
                                         feature->layer ? feature->layer->name() : std::string(),
                                         feature->geometry);
}

} // namespace lbl
