/*
 * Derives the resolution, the two opposite transforms and the visible envelope from centre, zoom,
 * rotation, size and dpi. The setters store checked values and end in notify(), which recomputes
 * everything derived before it calls viewChanged(), so the map is not told of a view with old
 * transforms. The object also owns the raster pixmap and the vector image, which setSize()
 * replaces when the size, dpi or pixel ratio changes.
 */
#include "mapviewport.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <cmath>

#include "geometryhelpers.h"
#include "gismapnotifications.h"

namespace vyk {

namespace {

constexpr double kZoom0Resolution = 156543.03;
// A stored zoom may lie above the current limit (the limit follows the basemaps), never
// beyond any map's: past it the resolution is too fine for the screen arithmetic.
constexpr int kMaxStoredZoom = 30;

} // namespace

double MapViewport::resolutionAt(int zoom)
{
    // Each level halves the value: 156543.03 at zoom 0, 78271.515 at zoom 1.
    return kZoom0Resolution / std::pow(2.0, zoom);
}

void AffineTransform::reset()
{
    for (double& v : m)
        v = 0;
    m[0] = m[4] = m[8] = 1;
}

void AffineTransform::multiply(const AffineTransform& other)
{
    // A separate result is needed because m is read until the last cell is computed.
    double r[9];
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += other.m[row * 3 + k] * m[k * 3 + col];
            r[row * 3 + col] = sum;
        }
    }
    for (int i = 0; i < 9; ++i)
        m[i] = r[i];
}

void AffineTransform::rotate(double degrees)
{
    // Also keeps a zero angle out of the division below.
    if (std::abs(degrees) <= 2.220446049250313e-16)
        return;
    // Degrees to radians: 90 gives 6.283185308 / 4, about 1.5708.
    const double a = 6.283185308 / (360.0 / degrees);
    AffineTransform t;
    t.m[0] = std::cos(a);
    t.m[1] = std::sin(a);
    t.m[3] = -std::sin(a);
    t.m[4] = std::cos(a);
    multiply(t);
}

void AffineTransform::scale(double sx, double sy)
{
    AffineTransform t;
    t.m[0] = sx;
    t.m[4] = sy;
    multiply(t);
}

void AffineTransform::flipY(bool enabled)
{
    if (!enabled)
        return;
    AffineTransform t;
    t.m[4] = -1;
    multiply(t);
}

void AffineTransform::translate(double dx, double dy)
{
    AffineTransform t;
    t.m[6] = dx;
    t.m[7] = dy;
    multiply(t);
}

void AffineTransform::map(double& x, double& y) const
{
    const double nx = m[0] * x + m[3] * y + m[6];
    const double ny = m[1] * x + m[4] * y + m[7];
    x = nx;
    y = ny;
}

void AffineTransform::map(double x, double y, double out[2]) const
{
    map(x, y);
    out[0] = x;
    out[1] = y;
}

void AffineTransform::map(const geos::geom::Coordinate& point, double out[2]) const
{
    map(point.x, point.y, out);
}

MapViewport::MapViewport(GisMapNotifications* notifications, const geos::geom::GeometryFactory* factory,
                         Proj& projections)
    : m_notifications(notifications),
      m_geometryFactory(factory),
      m_center(0, 0),
      m_mapProjection(projections.getProjection(3857)),
      m_geoProjection(projections.getProjection(4326))
{
    recompute();
}

MapViewport::~MapViewport()
{
    clearPixmaps();
}

const AffineTransform& MapViewport::getTransform(int kind) const
{
    return kind == 1 ? m_screenToWorld : m_worldToScreen;
}

void MapViewport::recompute()
{
    m_resolution = resolutionAt(m_zoom);
    m_scale = 1.0 / m_resolution;
    m_scaleDenominator = m_dpi * 39.37 * m_resolution;

    // Same scale, rotation and flip as the real transform, without the shift: f is where the
    // centre would land. Shifting by half the size minus f brings it to the middle; with width 800
    // and f[0] 1000 the shift is -600, and the centre lands at 400.
    AffineTransform aux;
    aux.scale(m_scale, m_scale);
    aux.rotate(m_rotation);
    aux.flipY(m_flipY);
    double f[2];
    aux.map(m_center, f);

    m_worldToScreen.reset();
    m_worldToScreen.translate(m_width * 0.5 - f[0], m_height * 0.5 - f[1]);
    m_worldToScreen.scale(m_scale, m_scale);
    m_worldToScreen.rotate(m_rotation);
    m_worldToScreen.flipY(m_flipY);

    // The inverse: opposite steps called in the opposite order. A step added to one transform
    // needs its counterpart in the other.
    m_screenToWorld.reset();
    m_screenToWorld.flipY(m_flipY);
    m_screenToWorld.rotate(-m_rotation);
    m_screenToWorld.scale(1.0 / m_scale, 1.0 / m_scale);
    m_screenToWorld.translate(-(m_width * 0.5 - f[0]), -(m_height * 0.5 - f[1]));

    const double w = m_width, h = m_height;
    const double corners[8][2] = {{0, 0},     {w, h},         {w / 2, 0}, {w, 0},
                                  {w, h / 2}, {w / 2, h},     {0, h},     {0, h / 2}};
    // The box around the screen's outline in world coordinates; when the view is rotated it covers
    // more than the screen shows. With a zero size it is just the centre point.
    m_envelope.setToNull();
    for (const auto& c : corners) {
        double p[2];
        m_screenToWorld.map(c[0], c[1], p);
        m_envelope.expandToInclude(p[0], p[1]);
    }
}

void MapViewport::notify()
{
    recompute();
    if (m_notifications)
        m_notifications->viewChanged();
}

// A centre, rotation or envelope no map can hold is refused (logged): every screen position
// is computed from them, so one NaN would leave nothing on the map drawable.
void MapViewport::setCenter(double x, double y)
{
    if (!isUsableCoordinate(x, y)) {
        qDebug() << "vyk::MapViewport::setCenter refused" << x << y;
        return;
    }
    m_center.x = x;
    m_center.y = y;
    notify();
}

void MapViewport::pan(double dx, double dy)
{
    // The deltas are in map units and are subtracted, so a positive dx moves the centre towards
    // smaller x.
    if (!isUsableCoordinate(m_center.x - dx, m_center.y - dy))
        return;
    m_center.x -= dx;
    m_center.y -= dy;
    notify();
}

void MapViewport::setRotation(double degrees)
{
    if (!std::isfinite(degrees)) {
        qDebug() << "vyk::MapViewport::setRotation refused" << degrees;
        return;
    }
    m_rotation = degrees;
    notify();
}

void MapViewport::setMaxZoom(int zoom)
{
    m_maxZoom = zoom;
    // Only a limit below the current zoom changes the view; raising it sends no notification.
    if (m_zoom > zoom) {
        m_zoom = zoom;
        notify();
    }
}

bool MapViewport::zoomIn(int steps)
{
    int zoom = m_zoom + steps;
    // A stored zoom may exceed the limit, and zooming in must not pull it down. With limit 19,
    // zoom 18 plus 3 steps gives 19, while zoom 21 stays and the call returns false.
    if (zoom > m_maxZoom)
        zoom = m_zoom < m_maxZoom ? m_maxZoom : m_zoom;
    if (zoom == m_zoom)
        return false;
    m_zoom = zoom;
    notify();
    return true;
}

bool MapViewport::zoomOut(int steps)
{
    int zoom = m_zoom - steps;
    if (zoom < 0)
        zoom = m_zoom > 0 ? 0 : m_zoom;
    if (zoom == m_zoom)
        return false;
    m_zoom = zoom;
    notify();
    return true;
}

void MapViewport::clampZoomDelta(int& delta) const
{
    // With limit 19, zoom 17 turns a delta of 5 into 2. From zoom 21 a delta of 1 becomes -2,
    // matching the clamp in zoomAt().
    if (delta > 0 && delta > m_maxZoom - m_zoom)
        delta = m_maxZoom - m_zoom;
    else if (m_zoom + delta < 0)
        delta = -m_zoom;
}

bool MapViewport::zoomAt(int delta, const double point[2])
{
    int zoom = m_zoom + delta;
    zoom = std::max(0, std::min(zoom, m_maxZoom));
    if (zoom == m_zoom)
        return false;
    // Keeps the world position under the point fixed. The first recompute() applies the new zoom
    // without notifying; the centre then moves by the difference. If x was 100 and is now 90, the
    // centre moves by +10.
    double before[2];
    m_screenToWorld.map(point[0], point[1], before);
    m_zoom = zoom;
    recompute();
    double after[2];
    m_screenToWorld.map(point[0], point[1], after);
    m_center.x -= after[0] - before[0];
    m_center.y -= after[1] - before[1];
    notify();
    return true;
}

void MapViewport::fitEnvelope(double minX, double minY, double maxX, double maxY)
{
    if (!isUsableCoordinate(minX, minY) || !isUsableCoordinate(maxX, maxY)) {
        qDebug() << "vyk::MapViewport::fitEnvelope refused" << minX << minY << maxX << maxY;
        return;
    }
    // Finds the finest zoom at which the extent is smaller than the view. For 10000 units on 800
    // pixels, zoom 14 shows about 7644 and zoom 13 about 15287, so the result is 13.
    auto fit = [this](double extent, int pixels) {
        for (int z = m_maxZoom; z >= 2; --z) {
            if (extent < resolutionAt(z) * pixels)
                return z;
        }
        return 1;
    };
    const int zx = fit(maxX - minX, m_width);
    const int zy = fit(maxY - minY, m_height);
    // The smaller zoom fits both axes. The limit is applied again because fit() returns at least
    // 1, even when the limit is 0.
    m_zoom = std::min(std::min(zx, zy), m_maxZoom);
    m_center.x = (minX + maxX) / 2;
    m_center.y = (minY + maxY) / 2;
    notify();
}

void MapViewport::setSize(int width, int height, double dpi, double pixelRatio)
{
    // An unchanged size keeps the existing pixmap and image.
    if (width == m_width && height == m_height && std::abs(dpi - m_dpi) <= 0.0001
        && std::abs(pixelRatio - m_pixelRatio) <= 0.0001)
        return;
    m_width = width;
    m_height = height;
    m_dpi = dpi;
    m_pixelRatio = pixelRatio;
    recompute();
    // Pointers handed out earlier by getRasterPixmap() and getVectorImage() end here; with a zero
    // or negative size both stay null.
    clearPixmaps();
    if (width > 0 && height > 0) {
        // Buffers are sized in device pixels: width 400 at ratio 1.5 gives 600.
        const int pw = int(width * pixelRatio);
        const int ph = int(height * pixelRatio);
        m_rasterPixmap = new QPixmap(pw, ph);
        m_rasterPixmap->setDevicePixelRatio(pixelRatio);
        m_vectorImage = new QImage(pw, ph, QImage::Format_ARGB32_Premultiplied);
        m_vectorImage->setDevicePixelRatio(pixelRatio);
    }
    notify();
}

QString MapViewport::toJson() const
{
    // QString::number() ignores the locale, so the decimal sign is the point JSON requires.
    return QStringLiteral("{\"x\":%1,\"y\":%2,\"zoom\":%3,\"rotation\":%4}")
        .arg(QString::number(m_center.x, 'f', 6), QString::number(m_center.y, 'f', 6),
             QString::number(m_zoom), QString::number(m_rotation, 'f', 6));
}

bool MapViewport::fromJson(const QString& text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // Only unreadable text fails; fields missing from valid JSON keep their current values.
    if (doc.isNull())
        return false;
    const QJsonObject o = doc.object();
    // A stored view is read like any outside input: a value no map can hold keeps the one
    // in place.
    if (o.contains(QLatin1String("x")) && o.contains(QLatin1String("y"))) {
        const double x = o.value(QLatin1String("x")).toDouble();
        const double y = o.value(QLatin1String("y")).toDouble();
        if (isUsableCoordinate(x, y)) {
            m_center.x = x;
            m_center.y = y;
        }
    }
    // Clamped to kMaxStoredZoom, not m_maxZoom: 25 is kept under a limit of 19. A value that is
    // not a whole number reads as 0.
    if (o.contains(QLatin1String("zoom")))
        m_zoom = std::max(0, std::min(o.value(QLatin1String("zoom")).toInt(), kMaxStoredZoom));
    if (o.contains(QLatin1String("rotation")) && std::isfinite(o.value(QLatin1String("rotation")).toDouble()))
        m_rotation = o.value(QLatin1String("rotation")).toDouble();
    notify();
    return true;
}

void MapViewport::clearPixmaps()
{
    delete m_rasterPixmap;
    // Nulling the pointers makes repeated calls harmless.
    m_rasterPixmap = nullptr;
    delete m_vectorImage;
    m_vectorImage = nullptr;
}

} // namespace vyk
