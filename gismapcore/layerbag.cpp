/*
 * Creates, orders, shows and deletes the layers of a map. m_layers holds them by name and m_order
 * holds the same pointers sorted for drawing. A new layer passes the source and name checks, gets
 * its group, and is then inserted, sorted and put under the group's exclusive rule. A change
 * reported through markDirty() takes effect on the order at the next refreshIfDirty().
 */
#include "layerbag.h"

#include <algorithm>

#include "gismapnotifications.h"
#include "source.h"
#include "vykexception.h"

namespace vyk {

LayerBag::LayerBag(GisMapNotifications* notifications) : m_notifications(notifications)
{
    const struct
    {
        const char* name;
        const char* title;
        bool exclusive;
        bool basemap;
        int order;
    } builtIn[] = {
        {"basemap", "Basemap", true, true, 0},
        {"vectormap", "Map", false, false, 1},
        {"overlay", "Overlay", false, false, 2},
    };
    // Of these groups only "basemap" is exclusive: showing one of its layers hides the others,
    // while layers of the other two can be visible together.
    for (const auto& g : builtIn) {
        LayerGroup* group = createGroup(QLatin1String(g.name));
        group->title = QLatin1String(g.title);
        group->exclusive = g.exclusive;
        group->basemap = g.basemap;
        group->order = g.order;
    }
}

LayerBag::~LayerBag()
{
    removeAllLayers();
}

LayerGroup* LayerBag::createGroup(const QString& name)
{
    if (m_groups.count(name)) {
        throw VykException(QStringLiteral("Error on %1: group %2 already exists")
                               .arg(QStringLiteral("vyk::LayerBag::createGroup"), name));
    }
    // Map nodes do not move when others are added, so layers can keep this pointer for the life of
    // the bag.
    LayerGroup& group = m_groups[name];
    group.name = name;
    return &group;
}

LayerGroup* LayerBag::geGroup(const QString& name)
{
    auto it = m_groups.find(name);
    if (it == m_groups.end()) {
        throw VykException(QStringLiteral("Error on %1: group %2 does not exists")
                               .arg(QStringLiteral("vyk::LayerBag::geGroup"), name));
    }
    return &it->second;
}

LayerGroup* LayerBag::groupFor(const QString& groupName)
{
    // The default group lives outside m_groups, so getGroups() does not list it.
    return groupName.isEmpty() ? &m_defaultGroup : geGroup(groupName);
}

void LayerBag::checkNewLayer(const char* operation, const QString& name) const
{
    if (m_layers.count(name)) {
        throw VykException(QStringLiteral("Error on %1: layer %2 already exists")
                               .arg(QLatin1String(operation), name));
    }
}

LayerRaster* LayerBag::createLayerRaster(const QString& name, Source* source, const QString& groupName)
{
    if (!source->isRaster()) {
        throw VykException(QStringLiteral("Error on %1: only raster sources can create LayerRaster")
                               .arg(QStringLiteral("vyk::LayerBag::createLayerRaster")));
    }
    checkNewLayer("vyk::LayerBag::createLayerRaster", name);
    ++m_layerCounter;
    // An unknown group throws here, before the layer is allocated; the counter has already moved,
    // so its values can have gaps.
    LayerGroup* group = groupFor(groupName);
    auto* layer = new LayerRaster(name, source, m_layerCounter, group, this);
    addLayer(layer);
    return layer;
}

LayerVector* LayerBag::createLayerVector(const QString& name, Source* source, const QString& groupName)
{
    if (source->isRaster()) {
        throw VykException(QStringLiteral("Error on %1: only non raster sources can create LayerVector")
                               .arg(QStringLiteral("vyk::LayerBag::createLayerVector")));
    }
    checkNewLayer("vyk::LayerBag::createLayerVector", name);
    ++m_layerCounter;
    LayerGroup* group = groupFor(groupName);
    auto* layer = new LayerVector(name, source, m_layerCounter, group, this);
    addLayer(layer);
    return layer;
}

void LayerBag::addLayer(Layer* layer)
{
    // emplace() would leave an existing entry in place and the new layer without an owner, hence
    // checkNewLayer() first. The sort must precede applyExclusive(), which walks m_order.
    m_layers.emplace(layer->getName(), layer);
    sortLayers();
    applyExclusive(layer->getGroup());
}

Layer* LayerBag::getLayer(const QString& name) const
{
    auto it = m_layers.find(name);
    return it == m_layers.end() ? nullptr : it->second;
}

void LayerBag::getGroups(std::vector<LayerGroup*>& groups)
{
    groups.clear();
    for (auto& item : m_groups)
        groups.push_back(&item.second);
}

void LayerBag::getGroupLayers(const QString& groupName, std::vector<Layer*>& layers) const
{
    // Appends without clearing, unlike getGroups().
    for (Layer* layer : m_order) {
        if (layer->getGroup()->name == groupName)
            layers.push_back(layer);
    }
}

void LayerBag::sortLayers()
{
    m_order.clear();
    for (auto& item : m_layers)
        m_order.push_back(item.second);
    std::sort(m_order.begin(), m_order.end(), [](const Layer* a, const Layer* b) { return a->lessThan(b); });
}

// Leaves the first visible layer in drawing order and hides the rest: if A, B and C are visible in
// that order, A stays. A new layer that sorts after a visible one is therefore hidden.
void LayerBag::applyExclusive(const LayerGroup* group)
{
    if (!group->exclusive)
        return;
    bool seenVisible = false;
    for (Layer* layer : m_order) {
        if (layer->getGroup() != group || !layer->isVisible())
            continue;
        if (seenVisible)
            layer->setVisible(false);
        seenVisible = true;
    }
}

void LayerBag::setLayerVisible(Layer* layer, bool visible)
{
    LayerGroup* group = layer->getGroup();
    // The others are hidden first, so the group does not have two visible layers in between.
    if (group->exclusive && visible) {
        for (Layer* other : m_order) {
            if (other->getGroup() == group && other->isVisible() && other != layer)
                other->setVisible(false);
        }
    }
    layer->setVisible(visible);
}

void LayerBag::refreshIfDirty()
{
    if (m_dirty) {
        sortLayers();
        m_dirty = false;
    }
    // Sent even when the order was not dirty.
    if (m_notifications)
        m_notifications->sourcesChanged();
}

void LayerBag::removeAllLayers()
{
    for (auto& item : m_layers) {
        {
            // The source must still exist here. It drops its pointer to the layer before the layer
            // is deleted, and the guard's scope ends before the delete.
            SourceGuard hold(item.second->getSource(), BusyGui);
            item.second->getSource()->removeLayer(item.second);
        }
        delete item.second;
    }
    m_layers.clear();
    m_order.clear();
}

} // namespace vyk
