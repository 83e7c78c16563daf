#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>

#include "metadata.h"
#include "tilekey.h"

class QPixmap;

namespace geos {
namespace geom {
class Geometry;
}
} // namespace geos

namespace vyk {

// One geometry with an identifier and attribute values. The geometry belongs to the
// source that holds the feature (it destroys it through its geometry factory).
class Feature
{
public:
    Feature(int featureId, geos::geom::Geometry* featureGeometry)
        : id(featureId), geometry(featureGeometry) {}
    virtual ~Feature() = default;
    Feature(const Feature&) = delete;
    Feature& operator=(const Feature&) = delete;

    // A number no other feature geometry of the process ever had: a new feature gets one,
    // and so does a geometry put in place of another. What is worked out from a feature's
    // geometry holds while its revision stays.
    static quint64 nextRevision();

    int id = 0; // 0: the source assigns one when the feature is added
    MetadataValues values; // by the source's attribute descriptor
    geos::geom::Geometry* geometry = nullptr; // not owned
    quint64 revision = nextRevision();
};

// A map tile. Its pixmap is its own, or borrowed from the source bag's pool and then
// handed back there when the tile is removed.
class FeatureRaster : public Feature
{
public:
    FeatureRaster(int featureId, geos::geom::Geometry* featureGeometry)
        : Feature(featureId, featureGeometry) {}
    ~FeatureRaster() override;

    // A pool pixmap (borrowed), or null to ask for an own one. Clears the loaded flag.
    bool setPixmap(QPixmap* pixmap);
    bool loadFromData(const QByteArray& data);
    bool setFromImage(const QImage& image);
    bool loadFromFile(const QString& path);

    void setTileInfo(int rasterId, const TileKey& key)
    {
        m_rasterId = rasterId;
        m_tileKey = key;
    }
    int rasterId() const { return m_rasterId; }
    const TileKey& tileKey() const { return m_tileKey; }

    QPixmap* pixmap() const { return m_pixmap; }
    bool isBorrowed() const { return m_borrowed; }
    bool isLoaded() const { return m_loaded.load(); }
    void setLoaded(bool loaded) { m_loaded.store(loaded); }

private:
    void ensureOwnPixmap();

    QPixmap* m_pixmap = nullptr;
    bool m_borrowed = false;
    std::atomic<bool> m_loaded{false};
    int m_rasterId = 0;
    TileKey m_tileKey;
};

} // namespace vyk
