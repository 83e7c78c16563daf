#pragma once
// One way of drawing one source: a vector layer with styles or a raster layer of tiles.

#include <QString>
#include <QVariant>

#include <functional>

#include "idfilter.h"
#include "metadata.h"
#include "vectorstyle.h"

namespace vyk {

class Feature;
class Source;

struct LayerGroup
{
    QString name;
    QString title;
    bool exclusive = false; // at most one visible layer
    bool basemap = false; // drawn into the basemap image
    int order = 0; // groups are drawn in ascending order
};

// Through which a layer announces a change of drawing order.
class LayerBagNotifications
{
public:
    virtual ~LayerBagNotifications() = default;
    virtual void markDirty() = 0;
};

class Layer
{
public:
    enum Kind { Vector = 0, Raster = 1 };

    Layer(const QString& name, Source* source, int kind, int creationNumber, LayerGroup* group,
          LayerBagNotifications* bag);
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    const QString& getName() const { return m_name; }
    int getKind() const { return m_kind; }
    int getZ() const { return m_z; }
    int getCreationNumber() const { return m_creationNumber; }

    void setVisible(bool visible);
    bool isVisible() const { return m_visible; }
    void setMinZoom(int zoom) { m_minZoom = zoom; }
    int getMinZoom() const { return m_minZoom; }
    void setOverlay(bool overlay) { m_overlay = overlay; }
    bool isOverlay() const { return m_overlay; }
    Source* getSource() const { return m_source; }
    LayerGroup* getGroup() const { return m_group; }
    int getPaintedCount() const { return m_paintedCount; }
    void setPaintedCount(int count) { m_paintedCount = count; }

    // From now on the layer draws only the identifiers put into the returned set. The
    // previous identifiers are freed, or moved into `previous` when it is given.
    IdFilter& startFeatureFilter(IdFilter* previous = nullptr);
    // The filter as it stands, for a load that adds features beside those the source holds
    // (a layer that shows all goes on showing all).
    IdFilter& extendFeatureFilter() { return m_featureFilter; }
    bool showsAll() const { return m_showAll; }
    const IdFilter& getFeatureFilter() const { return m_featureFilter; }

    MetadataDescriptor& metadataDescriptor() { return m_metadataDescriptor; }
    MetadataValues& metadataValues() { return m_metadataValues; }
    QVariant getMetadata(const QString& name) const;

    // Drawing order: group order, then z, then creation number.
    bool lessThan(const Layer* other) const;

private:
    void countVisible(int delta);

    QString m_name;
    MetadataDescriptor m_metadataDescriptor;
    MetadataValues m_metadataValues;
    int m_kind;
    Source* m_source; // not owned
    int m_z;
    int m_creationNumber;
    bool m_visible = true;
    int m_minZoom = 0;
    int m_paintedCount = 0;
    LayerGroup* m_group;
    bool m_overlay = false;
    bool m_showAll = true;
    IdFilter m_featureFilter;
};

class LayerRaster : public Layer
{
public:
    LayerRaster(const QString& name, Source* source, int creationNumber, LayerGroup* group,
                LayerBagNotifications* bag)
        : Layer(name, source, Raster, creationNumber, group, bag) {}
};

class LayerVector : public Layer
{
public:
    using StyleCallback = std::function<VectorStyle*(Layer*, Feature*)>;

    LayerVector(const QString& name, Source* source, int creationNumber, LayerGroup* group,
                LayerBagNotifications* bag);

    // Style of an unselected feature: the callback's answer, else the default style.
    const VectorStyle* styleFor(Feature* feature);

    VectorStyle defaultStyle;
    VectorStyle selectedStyle; // yellow pen
    StyleCallback styleCallback; // returned styles live as long as the layer
    // Style of a selected feature: the callback's answer, else selectedStyle.
    StyleCallback selectedStyleCallback;
    const VectorStyle* selectedStyleFor(Feature* feature);
};

} // namespace vyk
