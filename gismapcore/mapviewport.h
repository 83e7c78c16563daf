#pragma once
// The map view: centre (EPSG:3857 metres), zoom, rotation and size, with the derived
// resolution, scale, transforms between world and item pixels, and the visible envelope.

#include <QString>

#include <geos/geom/Coordinate.h>
#include <geos/geom/Envelope.h>

#include "vykproj.h"

class QImage;
class QPixmap;

namespace geos {
namespace geom {
class GeometryFactory;
}
} // namespace geos

namespace vyk {

class GisMapNotifications;

// 3x3 matrix on row vectors: (x, y) maps to (m11 x + m21 y + dx, m12 x + m22 y + dy).
// Each operation multiplies in front of the current matrix, so the last applied acts first.
class AffineTransform
{
public:
    AffineTransform() { reset(); }
    void reset();
    void multiply(const AffineTransform& other);
    void rotate(double degrees);
    void scale(double sx, double sy);
    void flipY(bool enabled);
    void translate(double dx, double dy);
    void map(double& x, double& y) const;
    void map(double x, double y, double out[2]) const;
    void map(const geos::geom::Coordinate& point, double out[2]) const;

    double m[9];
};

class MapViewport
{
public:
    MapViewport(GisMapNotifications* notifications, const geos::geom::GeometryFactory* factory, Proj& projections);
    ~MapViewport();
    MapViewport(const MapViewport&) = delete;
    MapViewport& operator=(const MapViewport&) = delete;

    const geos::geom::Coordinate& getCenter() const { return m_center; }
    void setCenter(double x, double y);
    void pan(double dx, double dy);
    int getZoom() const { return m_zoom; }
    // Map units per pixel at a zoom level.
    static double resolutionAt(int zoom);
    double getRotation() const { return m_rotation; }
    double getResolution() const { return m_resolution; }
    double getScaleDenominator() const { return m_scaleDenominator; }
    double getPixelRatio() const { return m_pixelRatio; }
    int getMaxZoom() const { return m_maxZoom; }
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    const geos::geom::Envelope& getEnvelope() const { return m_envelope; }
    const ProjEntry& getMapProjection() const { return m_mapProjection; }
    const ProjEntry& getGeoProjection() const { return m_geoProjection; }
    const geos::geom::GeometryFactory* getGeometryFactory() const { return m_geometryFactory; }
    // kind 1: screen to world; any other: world to screen.
    const AffineTransform& getTransform(int kind) const;
    QPixmap* getRasterPixmap() const { return m_rasterPixmap; }
    // An image, not a pixmap: the map draws large layers into it from several threads.
    QImage* getVectorImage() const { return m_vectorImage; }

    void setRotation(double degrees);
    void setMaxZoom(int zoom);
    bool zoomIn(int steps);
    bool zoomOut(int steps);
    void clampZoomDelta(int& delta) const;
    bool zoomAt(int delta, const double point[2]);
    void fitEnvelope(double minX, double minY, double maxX, double maxY);
    void setSize(int width, int height, double dpi, double pixelRatio);
    QString toJson() const;
    bool fromJson(const QString& text);
    void clearPixmaps();

private:
    void recompute();
    void notify();

    GisMapNotifications* m_notifications; // not owned
    const geos::geom::GeometryFactory* m_geometryFactory; // not owned
    int m_zoom = 15;
    double m_rotation = 0;
    geos::geom::Coordinate m_center;
    bool m_flipY = true;
    int m_maxZoom = 19;
    int m_width = 0;
    int m_height = 0;
    double m_dpi = 96;
    double m_pixelRatio = 1;
    AffineTransform m_worldToScreen;
    AffineTransform m_screenToWorld;
    geos::geom::Envelope m_envelope;
    double m_scale = 1;
    double m_scaleDenominator = 1;
    double m_resolution = 1;
    ProjEntry m_mapProjection;
    ProjEntry m_geoProjection;
    QPixmap* m_rasterPixmap = nullptr;
    QImage* m_vectorImage = nullptr;
};

} // namespace vyk
