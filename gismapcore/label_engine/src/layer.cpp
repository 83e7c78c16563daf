#include "lbl/layer.h"

#include "labelexceptions.h"
#include "lbl/labelgeometry.h"

#include <cstdint>

namespace lbl {

Layer::Layer(const std::string& name, double minScale, double maxScale, Arrangement arrangement,
             Units labelUnit, double priority, bool obstacle, bool active, bool toLabel,
             LabelEngine* engine)
    : m_name(name)
    , m_engine(engine)
    , m_priority(priority < 0.0001 ? 0.0001 : priority > 1 ? 1 : priority)
    , m_obstacle(obstacle)
    , m_active(active)
    , m_toLabel(toLabel)
    , m_labelUnit(labelUnit)
    , m_minScale(minScale)
    , m_maxScale(maxScale)
    , m_arrangement(arrangement)
    , m_idTable(kBuckets)
{
}

Layer::~Layer() = default;

bool Layer::isScaleValid(double scale) const
{
    return (scale >= m_minScale || m_minScale == -1) && (scale <= m_maxScale || m_maxScale == -1);
}

unsigned Layer::bucketOf(const std::string& id)
{
    uint32_t hash = 5381;
    for (unsigned char c : id)
        hash = hash * 33 + c;
    return hash % kBuckets;
}

Feature* Layer::featureById(const std::string& id) const
{
    for (const auto& entry : m_idTable[bucketOf(id)])
        if (entry.first == id)
            return entry.second;
    return nullptr;
}

void Layer::insertFeature(const char* id, LabelGeometry* geometry, double labelWidth, double labelHeight)
{
    if (!id || !geometry || !(labelWidth >= 0) || !(labelHeight >= 0) || !isUsableCoordinate(labelWidth)
        || !isUsableCoordinate(labelHeight))
        return;
    const std::string uid(id);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (featureById(uid))
        throw LabelException::FeatureExists();

    // The geometry is handed back on every path, also when the split throws.
    struct Acquired
    {
        LabelGeometry* g;
        const GEOSGeometry* handle;
        ~Acquired() { g->releaseGeometry(handle); }
    } acquired{geometry, geometry->acquireGeometry()};

    auto parts = splitGeometry(acquired.handle, uid);
    const int count = static_cast<int>(parts.size());
    bool first = true;
    for (int p = 0; p < count; ++p) {
        const GeometryPart& part = *parts[p];
        if (part.type == LineType && part.nbPoints < 2)
            continue;
        if (part.type == PolygonType && part.nbPoints < 3)
            continue;
        if (part.type == PointType && part.nbPoints < 1)
            continue;
        auto feature = std::make_unique<Feature>(part, this, p, count, geometry);
        feature->dropCoordinates();
        feature->labelWidth = labelWidth;
        feature->labelHeight = labelHeight;
        Feature* f = feature.get();
        m_features.push_back(std::move(feature));
        if (first) {
            m_idTable[bucketOf(uid)].emplace_back(uid, f);
            first = false;
        }
        const double mn[2] = {f->xmin, f->ymin};
        const double mx[2] = {f->xmax, f->ymax};
        m_featureIndex.insert(mn, mx, f);
    }
}

} // namespace lbl
