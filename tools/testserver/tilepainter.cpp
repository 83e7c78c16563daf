#include "testserver.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "projectroutes.h"
#include "sampleproject.h"

namespace kvtest {

namespace {

// 3x5 glyphs, one row per entry, most significant of the three bits on the left.
const unsigned char kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
const unsigned char kSlash[5] = {1, 1, 2, 4, 4};
const unsigned char kLetters[26][5] = {
    {2, 5, 7, 5, 5}, {6, 5, 6, 5, 6}, {3, 4, 4, 4, 3}, {6, 5, 5, 5, 6}, {7, 4, 6, 4, 7}, {7, 4, 6, 4, 4},
    {3, 4, 5, 5, 3}, {5, 5, 7, 5, 5}, {7, 2, 2, 2, 7}, {1, 1, 1, 5, 2}, {5, 5, 6, 5, 5}, {4, 4, 4, 4, 7},
    {5, 7, 7, 5, 5}, {6, 5, 5, 5, 5}, {2, 5, 5, 5, 2}, {6, 5, 6, 4, 4}, {2, 5, 5, 6, 3}, {6, 5, 6, 5, 5},
    {3, 4, 2, 1, 6}, {7, 2, 2, 2, 2}, {5, 5, 5, 5, 7}, {5, 5, 5, 5, 2}, {5, 5, 7, 7, 5}, {5, 5, 2, 5, 5},
    {5, 5, 2, 2, 2}, {7, 1, 2, 4, 7},
};
const unsigned char kUnderscore[5] = {0, 0, 0, 0, 7};
const unsigned char kDash[5] = {0, 0, 7, 0, 0};
const unsigned char kDot[5] = {0, 0, 0, 0, 2};
const unsigned char kBlank[5] = {0, 0, 0, 0, 0};
const unsigned char kApostrophe[5] = {2, 2, 0, 0, 0};
const unsigned char kUnknown[5] = {7, 1, 2, 0, 2};

const unsigned char* glyphOf(char c)
{
    if (c >= '0' && c <= '9')
        return kDigits[c - '0'];
    if (c >= 'a' && c <= 'z')
        c = char(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return kLetters[c - 'A'];
    switch (c) {
    case '/':
        return kSlash;
    case '_':
        return kUnderscore;
    case '-':
        return kDash;
    case '.':
        return kDot;
    case ' ':
        return kBlank;
    case '\'':
        return kApostrophe;
    default:
        return kUnknown;
    }
}

void fillRect(QImage& img, int x0, int y0, int w, int h, QRgb colour)
{
    const int x1 = std::min(img.width(), x0 + w);
    const int y1 = std::min(img.height(), y0 + h);
    for (int y = std::max(0, y0); y < y1; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = std::max(0, x0); x < x1; ++x)
            line[x] = colour;
    }
}

void drawGlyphs(QImage& img, const std::string& text, int px, int py, int scale, QRgb ink)
{
    for (char c : text) {
        const unsigned char* glyph = glyphOf(c);
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (glyph[row] & (4 >> col))
                    fillRect(img, px + col * scale, py + row * scale, scale, scale, ink);
        px += 4 * scale;
    }
}

// Draws text centred on the image, as large as fits.
void drawText(QImage& img, const std::string& text, QRgb ink)
{
    const int chars = std::max(1, int(text.size()));
    const int scale = std::max(1, std::min(6, (img.width() - 8) / (chars * 4)));
    drawGlyphs(img, text, (img.width() - chars * 4 * scale + scale) / 2, (img.height() - 5 * scale) / 2, scale, ink);
}

std::string encoded(const QImage& img, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format);
    return bytes.toStdString();
}

// --- the demonstration area: DEMO0's streets and buildings, and the same street grid
// around them (every generated project lies on it), up to the edge of the town.

constexpr double kOriginShift = 20037508.342789244; // half the Web Mercator world, in metres
constexpr double kStreetWidth = 10;                  // metres, kerb to kerb
constexpr double kTownMargin = 1500;                 // metres of town around the area

struct Area
{
    sampleproject::StreetMap streets;
    QRectF demo; // what DEMO0's streets cover, to the middle of the blocks beyond them
    QRectF town;
};

const Area& area()
{
    static const Area a = [] {
        sampleproject::Options options;
        options.nodes = kDemoNodes;
        options.seed = kDemoSeed;
        Area out;
        out.streets = sampleproject::streetMap(options);
        QRectF box;
        for (const auto& street : out.streets.streets)
            for (const QPointF& p : street.line)
                box = box.isNull() ? QRectF(p, QSizeF(0.001, 0.001)) : box.united(QRectF(p, QSizeF(0.001, 0.001)));
        const double half = out.streets.spacing / 2;
        out.demo = box.adjusted(-half, -half, half, half);
        out.town = box.adjusted(-kTownMargin, -kTownMargin, kTownMargin, kTownMargin);
        return out;
    }();
    return a;
}

// A number in [0, 1) fixed by two integers: the same on every machine and in every run.
double hashUnit(qint64 a, qint64 b)
{
    quint64 h = quint64(a) * 0x9E3779B97F4A7C15ULL ^ (quint64(b) + 0x632BE59BD9B4E019ULL);
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
    return double((h ^ (h >> 31)) >> 11) / 9007199254740992.0;
}

// Smooth noise over the ground: the value at cell corners `cell` metres apart, blended.
double groundNoise(double x, double y, double cell)
{
    const double gx = x / cell;
    const double gy = y / cell;
    const qint64 ix = qint64(std::floor(gx));
    const qint64 iy = qint64(std::floor(gy));
    const double fx = gx - double(ix);
    const double fy = gy - double(iy);
    const double sx = fx * fx * (3 - 2 * fx);
    const double sy = fy * fy * (3 - 2 * fy);
    const double top = hashUnit(ix, iy) * (1 - sx) + hashUnit(ix + 1, iy) * sx;
    const double bottom = hashUnit(ix, iy + 1) * (1 - sx) + hashUnit(ix + 1, iy + 1) * sx;
    return top * (1 - sy) + bottom * sy;
}

QRgb mix(QRgb a, QRgb b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return qRgb(int(qRed(a) + (qRed(b) - qRed(a)) * t), int(qGreen(a) + (qGreen(b) - qGreen(a)) * t),
                int(qBlue(a) + (qBlue(b) - qBlue(a)) * t));
}

struct Palette
{
    QColor land;
    QColor countryside;
    QColor kerb;
    QColor road;
    QColor roof;
    QColor roofEdge;
};

const Palette kStreetPalette{QColor(242, 239, 233), QColor(228, 236, 214), QColor(200, 193, 182), Qt::white,
                             QColor(217, 208, 201), QColor(190, 178, 167)};
const Palette kAerialPalette{QColor(0, 0, 0), QColor(0, 0, 0), QColor(150, 148, 140), QColor(92, 94, 96),
                             QColor(172, 96, 64), QColor(120, 62, 44)};

// The tile's view of the world: EPSG:3857 metres to pixels.
struct View
{
    double minX = 0;
    double maxY = 0;
    double metresPerPixel = 1;
    int size = 256;
    QRectF rect() const
    {
        return QRectF(minX, maxY - size * metresPerPixel, size * metresPerPixel, size * metresPerPixel);
    }
    QPointF pixel(const QPointF& world) const
    {
        return QPointF((world.x() - minX) / metresPerPixel, (maxY - world.y()) / metresPerPixel);
    }
};

// Imagery: fields and gardens outside the streets, with their grain.
void paintGround(QImage& img, const View& v, const Area& a)
{
    const QRgb grass = qRgb(96, 122, 70);
    const QRgb trees = qRgb(52, 78, 44);
    const QRgb soil = qRgb(150, 136, 104);
    for (int py = 0; py < img.height(); ++py) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(py));
        const double wy = v.maxY - (py + 0.5) * v.metresPerPixel;
        for (int px = 0; px < img.width(); ++px) {
            const double wx = v.minX + (px + 0.5) * v.metresPerPixel;
            const double coarse = groundNoise(wx, wy, 60);
            const double fine = groundNoise(wx, wy, 6);
            QRgb c = mix(grass, trees, coarse * 1.4 - 0.3);
            if (!a.town.contains(wx, wy))
                c = mix(c, soil, groundNoise(wx + 7e5, wy, 180) * 1.6 - 0.6); // ploughed fields
            line[px] = mix(c, qRgb(200, 200, 170), (fine - 0.5) * 0.25);
        }
    }
}

void strokeStreet(QPainter& p, const View& v, const QPolygonF& line, const Palette& colours)
{
    const double width = std::max(1.0, kStreetWidth / v.metresPerPixel);
    QPolygonF pixels;
    for (const QPointF& w : line)
        pixels << v.pixel(w);
    p.setPen(QPen(colours.kerb, width + 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPolyline(pixels);
    p.setPen(QPen(colours.road, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPolyline(pixels);
}

void fillBuilding(QPainter& p, const View& v, const QRectF& outline, const Palette& colours, bool aerial)
{
    const QRectF r(v.pixel(outline.topLeft()), v.pixel(outline.bottomRight()));
    QColor roof = colours.roof;
    if (aerial) {
        // Tiles in several shades, and here and there a flat roof.
        const double t = hashUnit(qint64(outline.center().x()), qint64(outline.center().y()));
        roof = t < 0.25 ? QColor(158, 156, 150) : QColor(mix(colours.roof.rgb(), qRgb(196, 128, 92), t));
    }
    p.setPen(QPen(colours.roofEdge, 1));
    p.setBrush(roof);
    p.drawRect(r.normalized());
}

// DEMO0's streets reach the edge of its box: its outermost ones go on to the grid around it.
QPolygonF reaching(const std::vector<QPointF>& line, const QRectF& box)
{
    QPolygonF out;
    for (const QPointF& p : line)
        out << p;
    if (out.size() < 2)
        return out;
    const bool eastWest = std::abs(out.last().x() - out.first().x()) > std::abs(out.last().y() - out.first().y());
    if (eastWest) {
        out.prepend(QPointF(box.left(), out.first().y()));
        out.append(QPointF(box.right(), out.last().y()));
    } else {
        out.prepend(QPointF(out.first().x(), box.top()));
        out.append(QPointF(out.last().x(), box.bottom()));
    }
    return out;
}

// The grid around DEMO0: a street every `spacing` metres, a building in each block.
void paintSurroundings(QPainter& p, const View& v, const Area& a, const Palette& colours, bool aerial)
{
    const QRectF tile = v.rect().intersected(a.town);
    if (tile.isEmpty())
        return;
    QPainterPath outside;
    outside.addRect(QRectF(v.pixel(a.town.topLeft()), v.pixel(a.town.bottomRight())).normalized());
    QPainterPath inside;
    inside.addRect(QRectF(v.pixel(a.demo.topLeft()), v.pixel(a.demo.bottomRight())).normalized());
    p.save();
    p.setClipPath(outside.subtracted(inside));
    const double s = a.streets.spacing;
    const QPointF o = a.streets.origin;
    const qint64 i0 = qint64(std::floor((tile.left() - o.x()) / s)) - 1;
    const qint64 i1 = qint64(std::ceil((tile.right() - o.x()) / s)) + 1;
    const qint64 j0 = qint64(std::floor((tile.top() - o.y()) / s)) - 1;
    const qint64 j1 = qint64(std::ceil((tile.bottom() - o.y()) / s)) + 1;
    for (qint64 i = i0; i <= i1; ++i) {
        for (qint64 j = j0; j <= j1; ++j) {
            const QPointF centre(o.x() + (double(i) + 0.5) * s, o.y() + (double(j) + 0.5) * s);
            const double hx = 8 + 14 * hashUnit(i, j);
            const double hy = 6 + 12 * hashUnit(j, i);
            const QRectF outline(centre.x() - hx, centre.y() - hy, 2 * hx, 2 * hy);
            if (!outline.intersects(a.demo)) // no building cut in half where DEMO0's plan begins
                fillBuilding(p, v, outline, colours, aerial);
        }
    }
    for (qint64 i = i0; i <= i1; ++i) {
        const double x = o.x() + double(i) * s;
        strokeStreet(p, v, QPolygonF() << QPointF(x, a.town.top()) << QPointF(x, a.town.bottom()), colours);
    }
    for (qint64 j = j0; j <= j1; ++j) {
        const double y = o.y() + double(j) * s;
        strokeStreet(p, v, QPolygonF() << QPointF(a.town.left(), y) << QPointF(a.town.right(), y), colours);
    }
    p.restore();
}

// Street names in the glyph font, on the street between two crossings: drawn from the
// world position, so a name cut by a tile edge goes on in the next tile.
void labelStreets(QImage& img, const View& v, const Area& a, int scale)
{
    const QRgb ink = qRgb(90, 86, 80);
    const double s = a.streets.spacing;
    for (const auto& street : a.streets.streets) {
        if (street.line.size() < 2)
            continue;
        std::string text = street.name.normalized(QString::NormalizationForm_D).toUpper().toLatin1().toStdString();
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '?'; }), text.end());
        const QPointF first = street.line.front();
        const QPointF last = street.line.back();
        const bool eastWest = std::abs(last.x() - first.x()) >= std::abs(last.y() - first.y());
        const int length = int(text.size()) * 4 * scale - scale;
        // A name in every second block, starting half a block in.
        const double from = eastWest ? first.x() : first.y();
        const double to = eastWest ? last.x() : last.y();
        for (double at = from + s / 2; at < to; at += 2 * s) {
            const QPointF world = eastWest ? QPointF(at, first.y()) : QPointF(first.x(), at);
            const QPointF centre = v.pixel(world);
            if (centre.x() < -length || centre.x() > v.size + length || centre.y() < -length
                || centre.y() > v.size + length)
                continue;
            if (eastWest) {
                drawGlyphs(img, text, int(centre.x()) - length / 2, int(centre.y()) - 5 * scale / 2, scale, ink);
                continue;
            }
            // Upwards, as a map writes a north-south street.
            QImage word(length, 5 * scale, QImage::Format_ARGB32);
            word.fill(Qt::transparent);
            drawGlyphs(word, text, 0, 0, scale, ink);
            QPainter p(&img);
            p.translate(centre);
            p.rotate(-90);
            p.drawImage(QPointF(-length / 2.0, -5 * scale / 2.0), word);
        }
    }
}

} // namespace

// Drawn without fonts so that the server needs no GUI platform and every tile is the same
// on every machine. The street map and the imagery show the same town: DEMO0's streets and
// buildings (the network of every generated project runs along them) in the street grid.
std::string drawTilePng(int z, int x, int y, int size, TileStyle style)
{
    const Area& a = area();
    View v;
    v.size = size;
    v.metresPerPixel = 2 * kOriginShift / double(1LL << z) / size;
    v.minX = x * size * v.metresPerPixel - kOriginShift;
    v.maxY = kOriginShift - y * size * v.metresPerPixel;
    const bool aerial = style == TileStyle::Aerial;
    const Palette& colours = aerial ? kAerialPalette : kStreetPalette;

    QImage img(size, size, QImage::Format_RGB32);
    if (aerial)
        paintGround(img, v, a);
    else
        img.fill(a.town.intersects(v.rect()) ? colours.land : colours.countryside);
    // Below the zoom at which a street is a pixel wide, the town is a patch of colour.
    if (v.metresPerPixel < kStreetWidth * 2 && a.town.intersects(v.rect())) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        if (!aerial) {
            // The town's blocks are land, the country around them fields.
            p.setPen(Qt::NoPen);
            p.setBrush(colours.countryside);
            QPainterPath country;
            country.addRect(QRectF(0, 0, size, size));
            QPainterPath town;
            town.addRect(QRectF(v.pixel(a.town.topLeft()), v.pixel(a.town.bottomRight())).normalized());
            p.drawPath(country.subtracted(town));
        }
        paintSurroundings(p, v, a, colours, aerial);
        for (const QRectF& building : a.streets.buildings)
            fillBuilding(p, v, building, colours, aerial);
        for (const auto& street : a.streets.streets)
            strokeStreet(p, v, reaching(street.line, a.demo), colours);
        p.end();
        if (!aerial && z >= 16)
            labelStreets(img, v, a, z >= 18 ? 2 : 1);
    }
    return encoded(img, "PNG");
}

std::string drawCodeJpeg(const std::string& code)
{
    QImage img(320, 240, QImage::Format_RGB32);
    img.fill(qRgb(250, 246, 232));
    drawText(img, code, qRgb(30, 60, 110));
    return encoded(img, "JPEG");
}

} // namespace kvtest
