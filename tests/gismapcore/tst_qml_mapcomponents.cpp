#include "kvtestmain.h"
#include <QtQuickTest>

#include "mapitemtestutil.h"
#include "quicksetup.h"

// A map with layers in the three groups: two basemaps (one shown at a time), a road layer
// that needs zoom 18, and two overlay layers.
class LayeredMap : public vyk::GisMap
{
    Q_OBJECT
public:
    explicit LayeredMap(QQuickItem* parent = nullptr) : vyk::GisMap(parent) {}

    void initMap() override
    {
        for (const char* name : {"ortho", "streets"}) {
            vyk::Source* s = sources().createSourceOfType(name, false, vyk::SourceLoader());
            vyk::Layer* l = layers().createLayerRaster(name, s, "basemap");
            l->metadataDescriptor().create("description");
            l->metadataValues().setValue(0, QString(name).toUpper());
        }
        addVectorLayer(*this, "roads", geos::geom::GEOS_LINESTRING, "vectormap")->setMinZoom(18);
        addVectorLayer(*this, "nodes", geos::geom::GEOS_POINT, "overlay");
        vyk::LayerVector* cables = addVectorLayer(*this, "cables", geos::geom::GEOS_LINESTRING, "overlay");
        cables->metadataDescriptor().create("description");
        cables->metadataValues().setValue(0, QStringLiteral("Cavi"));
    }
};

class Setup : public kvtest::QuickSetup
{
    void applicationAvailable() override
    {
        QuickSetup::applicationAvailable();
        qmlRegisterType<vyk::GisMap>("VykGis", 1, 0, "GisMap");
        qmlRegisterType<LayeredMap>("MapTest", 1, 0, "LayeredMap");
        // The icons are drawn with a plain font here.
        publish(QStringLiteral("FaVariables"), QVariantMap{{QStringLiteral("solid"), QStringLiteral("DejaVu Sans")}});
    }
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_mapcomponents, Setup)

#include "tst_qml_mapcomponents.moc"
