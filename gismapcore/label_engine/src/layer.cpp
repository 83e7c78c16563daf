/*
 * Keeps a layer's labelled features: an id becomes one feature per usable part of its geometry,
 * owned by one list and found again through a hash table of ids. New parts wait in a pending list
 * until featureIndex() enters them into the spatial index in one batch. With an engine, parts
 * carry the pass in which they were last inserted or kept, and removeStaleFeatures() drops those
 * left from another pass. Inserting, keeping and removing hold the layer's mutex.
 */
#include "lbl/layer.h"

#include "labelexceptions.h"
#include "lbl/labelengine.h"
#include "lbl/labelgeometry.h"

#include <cstddef>
#include <cstdint>

namespace lbl {

// The priority is brought into 0.0001 to 1, so 0 is stored as 0.0001 and 5 as 1.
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

// Both limits are inclusive and -1 switches one off: with a minimum of 1000 and a maximum of -1, a
// scale of 500 fails and 1000 passes.
bool Layer::isScaleValid(double scale) const
{
    return (scale >= m_minScale || m_minScale == -1) && (scale <= m_maxScale || m_maxScale == -1);
}

// Unsigned arithmetic lets the hash wrap harmlessly. The id "a" (byte 97) gives 5381 * 33 + 97 =
// 177670 before the remainder.
unsigned Layer::bucketOf(const std::string& id)
{
    uint32_t hash = 5381;
    for (unsigned char c : id)
        hash = hash * 33 + c;
    return hash % kBuckets;
}

Layer::IdEntry* Layer::entryOf(const std::string& id)
{
    for (auto& entry : m_idTable[bucketOf(id)])
        if (entry.id == id)
            return &entry;
    return nullptr;
}

// Gives the first part only. It takes no lock, because insertFeature() calls it while already
// holding the mutex.
Feature* Layer::featureById(const std::string& id) const
{
    for (const auto& entry : m_idTable[bucketOf(id)])
        if (entry.id == id)
            return entry.parts.front();
    return nullptr;
}

void Layer::stamp(Feature* feature)
{
    if (m_engine) {
        feature->pass = m_engine->currentPass();
        feature->sequence = m_engine->nextSequence();
    }
}

void Layer::insertFeature(const char* id, LabelGeometry* geometry, double labelWidth, double labelHeight)
{
    // Written as !(width >= 0) so that NaN is refused along with negative sizes.
    if (!id || !geometry || !(labelWidth >= 0) || !(labelHeight >= 0) || !isUsableCoordinate(labelWidth)
        || !isUsableCoordinate(labelHeight))
        return;
    const std::string uid(id);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (featureById(uid))
        throw LabelException::FeatureExists();
    if (m_engine)
        m_engine->noteChange();

    // The geometry is handed back on every path, also when the split throws.
    struct Acquired
    {
        LabelGeometry* g;
        const GEOSGeometry* handle;
        ~Acquired() { g->releaseGeometry(handle); }
    } acquired{geometry, geometry->acquireGeometry()};

    // The parts point into the acquired geometry; declared after the guard, they are destroyed
    // before it hands the handle back.
    auto parts = splitGeometry(acquired.handle, uid);
    const int count = static_cast<int>(parts.size());
    IdEntry* entry = nullptr;
    for (int p = 0; p < count; ++p) {
        const GeometryPart& part = *parts[p];
        // Parts too short are passed over, though p and count still refer to the full split. If
        // none remains, the id is not registered and can be inserted again.
        if (part.type == LineType && part.nbPoints < 2)
            continue;
        if (part.type == PolygonType && part.nbPoints < 3)
            continue;
        if (part.type == PointType && part.nbPoints < 1)
            continue;
        auto feature = std::make_unique<Feature>(part, this, p, count, geometry);
        feature->labelWidth = labelWidth;
        feature->labelHeight = labelHeight;
        Feature* f = feature.get();
        stamp(f);
        // Both slots must match the part's place in its list, since dropPart() goes straight
        // there.
        f->slot = m_features.size();
        m_features.push_back(std::move(feature));
        if (!entry) {
            auto& bucket = m_idTable[bucketOf(uid)];
            bucket.push_back(IdEntry{uid, {}});
            entry = &bucket.back();
        }
        entry->parts.push_back(f);
        f->pendingSlot = m_unindexed.size();
        m_unindexed.push_back(f);
    }
}

bool Layer::keepFeature(const char* id, double labelWidth, double labelHeight)
{
    if (!id || !(labelWidth >= 0) || !(labelHeight >= 0) || !isUsableCoordinate(labelWidth)
        || !isUsableCoordinate(labelHeight))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    IdEntry* entry = entryOf(id);
    if (!entry)
        return false;
    for (Feature* f : entry->parts) {
        // The old stamp and size must reach noteKept() before they are overwritten.
        const long long oldPass = f->pass, oldSequence = f->sequence;
        stamp(f);
        if (m_engine)
            m_engine->noteKept(oldPass, oldSequence, f->sequence,
                               f->labelWidth == labelWidth && f->labelHeight == labelHeight);
        f->labelWidth = labelWidth;
        f->labelHeight = labelHeight;
    }
    return true;
}

vyk::RTree<Feature*>& Layer::featureIndex()
{
    if (m_unindexed.empty())
        return m_featureIndex;
    std::vector<vyk::RTree<Feature*>::Entry> entries;
    entries.reserve(m_unindexed.size());
    for (Feature* f : m_unindexed) {
        entries.push_back({{{f->xmin, f->ymin}, {f->xmax, f->ymax}}, f});
        // From here on dropPart() has to take the part out of the tree instead of the pending
        // list.
        f->pendingSlot = Feature::kIndexed;
    }
    m_featureIndex.InsertMany(entries);
    m_unindexed.clear();
    return m_featureIndex;
}

void Layer::dropPart(Feature* feature)
{
    if (feature->pendingSlot != Feature::kIndexed) {
        // Not in the index yet: out of the list of those waiting for it.
        const std::size_t pending = feature->pendingSlot;
        if (pending + 1 != m_unindexed.size()) {
            // The last waiting part fills the gap: dropping place 1 of five moves the part at 4 to
            // 1.
            m_unindexed[pending] = m_unindexed.back();
            m_unindexed[pending]->pendingSlot = pending;
        }
        m_unindexed.pop_back();
    } else {
        // The tree is given the box the part was entered with, so an indexed part's bounds must
        // not change.
        const double mn[2] = {feature->xmin, feature->ymin};
        const double mx[2] = {feature->xmax, feature->ymax};
        m_featureIndex.Remove(mn, mx, feature);
    }
    // The last feature takes the freed place in the list.
    const std::size_t slot = feature->slot;
    if (slot + 1 != m_features.size()) {
        std::swap(m_features[slot], m_features.back());
        m_features[slot]->slot = slot;
    }
    // The list owns the feature, so the pointer passed in is dead after this.
    m_features.pop_back();
}

bool Layer::removeFeature(const char* id)
{
    if (!id)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& bucket = m_idTable[bucketOf(id)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if (it->id != id)
            continue;
        for (Feature* f : it->parts)
            dropPart(f);
        bucket.erase(it);
        if (m_engine)
            m_engine->noteChange();
        return true;
    }
    return false;
}

// Returns the number of parts removed, not of ids; without an engine there is no pass to compare
// and nothing goes.
int Layer::removeStaleFeatures()
{
    if (!m_engine)
        return 0;
    const long long pass = m_engine->currentPass();
    std::lock_guard<std::mutex> lock(m_mutex);
    int removed = 0;
    for (auto& bucket : m_idTable) {
        for (std::size_t i = 0; i < bucket.size();) {
            // The parts of an id are registered and kept together.
            if (bucket[i].parts.front()->pass == pass) {
                ++i;
                continue;
            }
            for (Feature* f : bucket[i].parts) {
                dropPart(f);
                ++removed;
            }
            // The next entry slides into place i, so i advances only past kept entries.
            bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (removed > 0 && m_engine)
        m_engine->noteChange();
    return removed;
}

} // namespace lbl
