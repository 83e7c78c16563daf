#pragma once
// A map item whose initMap runs a test's set-up, with the protected input handlers opened up,
// and small builders for vector sources.

#include <QMouseEvent>

#include <functional>
#include <string>

#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/io/WKTReader.h>

#include "gismap.h"
#include "vyklayer.h"
#include "source.h"

class TestMap : public vyk::GisMap
{
public:
    explicit TestMap(QQuickItem* parent = nullptr) : vyk::GisMap(parent) {}

    std::function<void(TestMap&)> setUp;
    int initCalls = 0;
    int pendingJobsDuringInit = -1;

    void initMap() override
    {
        ++initCalls;
        if (setUp)
            setUp(*this);
        pendingJobsDuringInit = sources().pendingJobs();
    }

    using vyk::GisMap::mousePressEvent;
    using vyk::GisMap::mouseMoveEvent;
    using vyk::GisMap::mouseReleaseEvent;
    using vyk::GisMap::wheelEvent;
    using vyk::GisMap::touchEvent;
};

// A vector source (load mode 0: filled by the test) with one layer in the group.
inline vyk::LayerVector* addVectorLayer(vyk::GisMap& map, const QString& name, int geometryType,
                                        const QString& group, const QString& attributes = QString())
{
    vyk::Source* source = map.sources().createSource(name, vyk::SourceLoader(), geometryType);
    if (!attributes.isEmpty())
        source->attributeDescriptor().create(attributes);
    return map.layers().createLayerVector(name, source, group);
}

// Adds a feature from WKT with attribute values; returns its id.
inline int addFeature(vyk::Source* source, const std::string& wkt, const QVariantList& values = {})
{
    geos::io::WKTReader reader(source->getGeometryFactory());
    vyk::Feature* f = source->createFeature(0, reader.read(wkt).release());
    for (int i = 0; i < values.size(); ++i)
        f->values.setValue(i, values.at(i));
    source->addFeature(f);
    return f->id;
}

inline QString pointWkt(const QPointF& p)
{
    return QStringLiteral("POINT(%1 %2)").arg(p.x(), 0, 'f', 3).arg(p.y(), 0, 'f', 3);
}
