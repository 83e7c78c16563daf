/*
 * Registers a layer with its source, keeps the source's counts of visible layers in step with the
 * layer's own flag, and ranks layers for drawing. Construction, a change of visibility and the
 * destruction of a visible layer each move one of two counters, basemap or ordinary, while a
 * SourceGuard holds the source. A vector layer also picks the style of a feature, selected or not.
 */
#include "vyklayer.h"

#include "source.h"

namespace vyk {

Layer::Layer(const QString& name, Source* source, int kind, int creationNumber, LayerGroup* group,
             LayerBagNotifications* /*bag: the bag notifies for its layers*/)
    : m_name(name),
      m_kind(kind),
      m_source(source),
      m_z(kind == Vector ? 1000 : 0),
      m_creationNumber(creationNumber),
      m_group(group)
{
    // Loaders read the source's layers: change them only while holding the source.
    SourceGuard hold(m_source, BusyGui);
    m_source->addLayer(this);
    // m_visible starts out true, so a new layer counts at once; the destructor takes the count
    // back only if the layer is still visible.
    countVisible(+1);
}

Layer::~Layer()
{
    if (m_visible) {
        SourceGuard hold(m_source, BusyGui);
        countVisible(-1);
    }
}

void Layer::countVisible(int delta)
{
    if (m_group && m_group->basemap)
        m_source->addVisibleBasemapLayers(delta);
    else
        m_source->addVisibleLayers(delta);
}

void Layer::setVisible(bool visible)
{
    // Without this return a repeated call would count the layer twice.
    if (visible == m_visible)
        return;
    // Hiding the last basemap layer frees the source's tiles, which a loader may be filling.
    SourceGuard hold(m_source, BusyGui);
    m_visible = visible;
    countVisible(visible ? +1 : -1);
}

IdFilter& Layer::startFeatureFilter(IdFilter* previous)
{
    m_showAll = false;
    // The swap brings the caller's old identifiers in here, so the clear has to come after it.
    if (previous)
        previous->swap(m_featureFilter);
    m_featureFilter.clear();
    return m_featureFilter;
}

QVariant Layer::getMetadata(const QString& name) const
{
    const QVariant value = m_metadataValues.value(m_metadataDescriptor.indexOf(name));
    return value.isValid() ? value : QVariant(QString());
}

bool Layer::lessThan(const Layer* other) const
{
    // A layer without a group ranks as group order 0.
    const int groupOrder = m_group ? m_group->order : 0;
    const int otherGroupOrder = other->m_group ? other->m_group->order : 0;
    if (groupOrder != otherGroupOrder)
        return groupOrder < otherGroupOrder;
    // At equal group order a raster layer (z 0) comes before a vector layer (z 1000).
    if (m_z != other->m_z)
        return m_z < other->m_z;
    return m_creationNumber < other->m_creationNumber;
}

LayerVector::LayerVector(const QString& name, Source* source, int creationNumber, LayerGroup* group,
                         LayerBagNotifications* bag)
    : Layer(name, source, Vector, creationNumber, group, bag)
{
    selectedStyle.pen.setColor(Qt::yellow);
}

const VectorStyle* LayerVector::styleFor(Feature* feature)
{
    if (styleCallback) {
        if (const VectorStyle* style = styleCallback(this, feature))
            return style;
    }
    return &defaultStyle;
}

const VectorStyle* LayerVector::selectedStyleFor(Feature* feature)
{
    if (selectedStyleCallback) {
        if (const VectorStyle* style = selectedStyleCallback(this, feature))
            return style;
    }
    return &selectedStyle;
}

} // namespace vyk
