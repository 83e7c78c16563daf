#pragma once
// A set of features labelled under one rule (arrangement, label unit, scale range, priority).

#include "lbl/feature.h"
#include "lbl/geomfunctions.h"
#include "lbl/labelposition.h"
#include "lbl/rtree.h"
#include "vykrtree.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lbl {

class LabelEngine;
class LabelGeometry;

class Layer
{
public:
    Layer(const std::string& name, double minScale, double maxScale, Arrangement arrangement,
          Units labelUnit, double priority, bool obstacle, bool active, bool toLabel,
          LabelEngine* engine);
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Registers the parts of one map feature; throws LabelException::FeatureExists for an id
    // already held and InternalException::UnknownGeometry for an unreadable geometry.
    void insertFeature(const char* id, LabelGeometry* geometry, double labelWidth, double labelHeight);

    // A feature registered in an earlier pass of the engine takes part in this pass too, with
    // the label size given (the geometry it was registered with must still be alive). False
    // when the id is not held or the size is not usable (the feature then stays as it was).
    bool keepFeature(const char* id, double labelWidth, double labelHeight);
    // Forgets the parts registered under the id; false when it is not held.
    bool removeFeature(const char* id);
    // Forgets every feature neither registered nor kept in the engine's current pass, so
    // that the geometries they read may go; returns how many parts went.
    int removeStaleFeatures();

    bool isScaleValid(double scale) const;

    const std::string& name() const { return m_name; }
    LabelEngine* engine() const { return m_engine; }
    double priority() const { return m_priority; }
    bool isObstacle() const { return m_obstacle; }
    bool isActive() const { return m_active; }
    bool isToLabel() const { return m_toLabel; }
    Units labelUnit() const { return m_labelUnit; }
    double minScale() const { return m_minScale; }
    double maxScale() const { return m_maxScale; }
    Arrangement arrangement() const { return m_arrangement; }
    // In no set order once features have been removed.
    const std::vector<std::unique_ptr<Feature>>& features() const { return m_features; }
    // The index of every feature held; features registered since its last use enter it now,
    // all at once (packed with those it holds when they are many). Called with the layer's
    // mutex held.
    vyk::RTree<Feature*>& featureIndex();
    std::mutex& mutex() { return m_mutex; }
    // The feature of the first part registered under an id, or null.
    Feature* featureById(const std::string& id) const;

private:
    static constexpr unsigned kBuckets = 5281;
    static unsigned bucketOf(const std::string& id);
    struct IdEntry
    {
        std::string id;
        std::vector<Feature*> parts; // the first one registered first
    };
    IdEntry* entryOf(const std::string& id);
    // Takes the feature out of the index and the list and destroys it.
    void dropPart(Feature* feature);
    void stamp(Feature* feature);

    std::string m_name;
    std::vector<std::unique_ptr<Feature>> m_features;
    LabelEngine* m_engine;
    double m_priority;
    bool m_obstacle;
    bool m_active;
    bool m_toLabel;
    Units m_labelUnit;
    double m_minScale;
    double m_maxScale;
    Arrangement m_arrangement;
    vyk::RTree<Feature*> m_featureIndex;
    std::vector<Feature*> m_unindexed; // registered since the index was last used
    std::vector<std::vector<IdEntry>> m_idTable;
    std::mutex m_mutex;
};

} // namespace lbl
