/*
 * Checks how LayerBag and SourceBag work together: the order of groups and layers, the rule for
 * visible basemap layers, refused calls, the emptying of a hidden raster source, metadata and
 * change notification. Before each test a new pair of bags is built, bound to the same counting
 * map, with one non-raster and one raster source. The tests create layers over these sources and
 * read the result back from both bags. The map outlives the bags, so its count runs on from one
 * test to the next.
 */
#include <QtTest>
#include "kvtestmain.h"

#include "gismapnotifications.h"
#include "layerbag.h"
#include "maptestutil.h"
#include "sourcebag.h"
#include "vykexception.h"

using namespace vyk;

namespace {

struct CountingMap : GisMapNotifications
{
    int sourcesChangedCount = 0;
    void sourcesChanged() override { ++sourcesChangedCount; }
};

QStringList names(const std::vector<Layer*>& layers)
{
    QStringList out;
    for (const Layer* l : layers)
        out << l->getName();
    return out;
}

} // namespace

class TestLayerBag : public QObject
{
    Q_OBJECT

    geos::geom::GeometryFactory::Ptr m_factory = geos::geom::GeometryFactory::create();
    // Declared before the bags because members are destroyed in reverse order and both bags are
    // given its address.
    CountingMap m_map;
    std::unique_ptr<SourceBag> m_sources;
    std::unique_ptr<LayerBag> m_layers;
    Source* m_vector = nullptr;
    Source* m_raster = nullptr;

private slots:
    void init()
    {
        // The next line replaces the old SourceBag, so a LayerBag still using it has to be gone by
        // then.
        m_layers.reset();
        m_sources = std::make_unique<SourceBag>(&m_map, m_factory.get());
        m_layers = std::make_unique<LayerBag>(&m_map);
        m_vector = m_sources->createSource("nodes", SourceLoader(), 0);
        m_raster = m_sources->createSourceOfType("osm", false, SourceLoader());
    }

    void cleanup()
    {
        m_layers.reset(); // layers go before their sources
        m_sources.reset();
    }

    void groupsByNameAndLayersByDrawingOrder()
    {
        std::vector<LayerGroup*> groups;
        m_layers->getGroups(groups);
        QStringList groupNames;
        for (const LayerGroup* g : groups)
            groupNames << g->name;
        // A new bag already has these three groups, and getGroups lists them by name, which is not
        // their drawing order.
        QCOMPARE(groupNames, (QStringList{"basemap", "overlay", "vectormap"}));

        m_layers->createLayerVector("top", m_vector, "overlay");
        m_layers->createLayerVector("roads", m_vector, "vectormap");
        m_layers->createLayerRaster("photo", m_raster, "vectormap"); // later, but raster first
        m_layers->createLayerRaster("base", m_raster, "basemap");
        // The group decides first: basemap, then vectormap, then overlay, so "top" comes last
        // although it was created first. Inside vectormap the lower z is drawn first, photo with 0
        // before roads with 1000.
        QCOMPARE(names(m_layers->getLayersInOrder()), (QStringList{"base", "photo", "roads", "top"}));
        std::vector<Layer*> inGroup;
        m_layers->getGroupLayers("vectormap", inGroup);
        QCOMPARE(names(inGroup), (QStringList{"photo", "roads"}));
        QCOMPARE(m_layers->getLayer("roads")->getZ(), 1000);
        QCOMPARE(m_layers->getLayer("photo")->getZ(), 0);
    }

    void basemapGroupKeepsOneLayerVisible()
    {
        Source* other = m_sources->createSourceOfType("bing", false, SourceLoader());
        Layer* first = m_layers->createLayerRaster("osm", m_raster, "basemap");
        Layer* second = m_layers->createLayerRaster("bing", other, "basemap");
        QVERIFY(first->isVisible());
        QVERIFY(!second->isVisible()); // created after a visible one
        m_layers->setLayerVisible(second, true);
        QVERIFY(!first->isVisible());
        QVERIFY(second->isVisible());

        Layer* a = m_layers->createLayerVector("a", m_vector, "vectormap");
        Layer* b = m_layers->createLayerVector("b", m_vector, "vectormap");
        // Outside the basemap group layers do not affect each other: hiding and showing a leaves b
        // visible, and the source counts both.
        m_layers->setLayerVisible(a, false);
        m_layers->setLayerVisible(a, true);
        QVERIFY(b->isVisible());
        QCOMPARE(m_vector->hasVisibleLayers(), 2);
    }

    void refusalsKeepTheBagAndCountCreation()
    {
        // Returns the message of a VykException, or a null string when f does not throw, so a
        // missing refusal fails the comparison. Other exceptions pass through.
        auto text = [](const std::function<void()>& f) {
            try {
                f();
            } catch (const VykException& e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        };
        QCOMPARE(text([&] { m_layers->createLayerVector("v", m_raster, "vectormap"); }),
                 QStringLiteral("Error on vyk::LayerBag::createLayerVector: only non raster sources can create LayerVector"));
        QCOMPARE(text([&] { m_layers->createLayerRaster("r", m_vector, "vectormap"); }),
                 QStringLiteral("Error on vyk::LayerBag::createLayerRaster: only raster sources can create LayerRaster"));
        QCOMPARE(text([&] { m_layers->createLayerVector("v", m_vector, "nosuchgroup"); }),
                 QStringLiteral("Error on vyk::LayerBag::geGroup: group nosuchgroup does not exists"));
        QVERIFY(!m_layers->getLayer("v"));
        Layer* next = m_layers->createLayerVector("v", m_vector, "");
        // The bag holds one layer here but its number is 2, so a creation number is not a count of
        // the layers held.
        QCOMPARE(next->getCreationNumber(), 2);
        QCOMPARE(next->getGroup()->name, QString());
        QCOMPARE(text([&] { m_layers->createLayerVector("v", m_vector, "overlay"); }),
                 QStringLiteral("Error on vyk::LayerBag::createLayerVector: layer v already exists"));
        QCOMPARE(text([&] { m_layers->createGroup("overlay"); }),
                 QStringLiteral("Error on vyk::LayerBag::createGroup: group overlay already exists"));
        // Only the accepted layer is registered with the source; the refused calls left nothing
        // behind.
        QCOMPARE(m_vector->getLayers().size(), size_t(1));
    }

    void hidingOnlyBasemapLayerEmptiesItsSource()
    {
        Layer* base = m_layers->createLayerRaster("osm", m_raster, "basemap");
        QCOMPARE(m_raster->hasVisibleLayers(), 1);
        m_raster->setLoaded(true);
        FeatureRaster* tile = m_raster->createFeatureRaster(geos::geom::Envelope(0, 1, 0, 1), 0);
        QPixmap* pooled = m_sources->takePixmap();
        // The tile now holds a pixmap from the pool, so emptying the source has to give it back
        // for the check below to get the same pointer.
        tile->setPixmap(pooled);
        m_raster->addFeature(tile);

        m_layers->setLayerVisible(base, false);
        QCOMPARE(m_raster->countFeatures(), 0);
        QVERIFY(!m_raster->isLoaded());
        QCOMPARE(m_sources->takePixmap(), pooled); // handed back to the pool
        // The check above took the pixmap out of the pool again.
        m_sources->releasePixmap(pooled);
        m_layers->setLayerVisible(base, true);
        QCOMPARE(m_raster->hasVisibleLayers(), 1);
    }

    void metadataAndRefresh()
    {
        Layer* l = m_layers->createLayerVector("v", m_vector, "vectormap");
        l->metadataDescriptor().create("description,description_original");
        // Values are set by position in the comma-separated list, so 0 is "description". A field
        // without a value and an unknown field both read as null.
        l->metadataValues().setValue(0, QStringLiteral("Nodi"));
        QCOMPARE(l->getMetadata("description").toString(), QStringLiteral("Nodi"));
        QVERIFY(l->getMetadata("description_original").isNull());
        QVERIFY(l->getMetadata("unknown").isNull());
        QCOMPARE(static_cast<LayerVector*>(l)->selectedStyle.pen.color(), QColor(Qt::yellow));

        const int before = m_map.sourcesChangedCount;
        m_layers->markDirty();
        m_layers->refreshIfDirty();
        m_layers->refreshIfDirty();
        // The three calls give two notifications, not three: a repeated refresh must not notify
        // again.
        QCOMPARE(m_map.sourcesChangedCount, before + 2);
    }
};

KV_TEST_MAIN(TestLayerBag)
#include "tst_layerbag.moc"
