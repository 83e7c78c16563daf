/*
 * Declares the owner of a map item's layers and groups. Callers receive plain pointers: a layer's
 * lasts until removeAllLayers() or the end of the bag, a group's until the end of the bag.
 */
#pragma once
// The groups and layers of one map item, by name and in drawing order.

#include <QString>

#include <map>
#include <vector>

#include "vyklayer.h"

namespace vyk {

class GisMapNotifications;
class Source;

class LayerBag : public LayerBagNotifications
{
public:
    explicit LayerBag(GisMapNotifications* notifications);
    ~LayerBag() override;
    LayerBag(const LayerBag&) = delete;
    LayerBag& operator=(const LayerBag&) = delete;

    LayerGroup* createGroup(const QString& name);
    // Throws for an unknown name, where getLayer() returns null.
    LayerGroup* geGroup(const QString& name);
    LayerRaster* createLayerRaster(const QString& name, Source* source, const QString& groupName);
    LayerVector* createLayerVector(const QString& name, Source* source, const QString& groupName);
    Layer* getLayer(const QString& name) const;
    void getGroups(std::vector<LayerGroup*>& groups);
    void getGroupLayers(const QString& groupName, std::vector<Layer*>& layers) const;
    // Drawing order, first drawn first.
    const std::vector<Layer*>& getLayersInOrder() const { return m_order; }

    void setLayerVisible(Layer* layer, bool visible);
    void refreshIfDirty();
    void markDirty() override { m_dirty = true; }
    void removeAllLayers();

private:
    LayerGroup* groupFor(const QString& groupName);
    void checkNewLayer(const char* operation, const QString& name) const;
    void addLayer(Layer* layer);
    void sortLayers();
    void applyExclusive(const LayerGroup* group);

    GisMapNotifications* m_notifications; // the map; not owned
    // Passed to each new layer; removeAllLayers() does not reset it, so later layers get higher
    // numbers.
    int m_layerCounter = 0;
    // Owns the layers.
    std::map<QString, Layer*> m_layers;
    std::map<QString, LayerGroup> m_groups;
    // Takes the layers created with an empty group name.
    LayerGroup m_defaultGroup;
    // The pointers of m_layers, sorted with Layer::lessThan().
    std::vector<Layer*> m_order;
    // m_order needs a new sort.
    bool m_dirty = false;
};

} // namespace vyk
