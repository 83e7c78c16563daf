#include "testserver.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <algorithm>

namespace kvtest {

namespace {

// 3x5 glyphs, one row per entry, most significant of the three bits on the left.
const unsigned char kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
const unsigned char kSlash[5] = {1, 1, 2, 4, 4};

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

} // namespace

// Drawn without fonts so that the server needs no GUI platform and every tile is the same
// on every machine.
std::string drawTilePng(int z, int x, int y, int size)
{
    QImage img(size, size, QImage::Format_RGB32);
    img.fill((x + y) % 2 ? qRgb(205, 222, 240) : qRgb(236, 232, 214));
    const QRgb ink = qRgb(40, 40, 60);
    fillRect(img, 0, 0, size, 2, ink);
    fillRect(img, 0, 0, 2, size, ink);

    const std::string text = std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
    const int chars = int(text.size());
    const int scale = std::max(1, std::min(6, (size - 8) / (chars * 4)));
    const int advance = 4 * scale;
    int px = (size - chars * advance + scale) / 2;
    const int py = (size - 5 * scale) / 2;
    for (char c : text) {
        const unsigned char* glyph = c == '/' ? kSlash : kDigits[c - '0'];
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (glyph[row] & (4 >> col))
                    fillRect(img, px + col * scale, py + row * scale, scale, scale, ink);
        px += advance;
    }

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes.toStdString();
}

} // namespace kvtest
